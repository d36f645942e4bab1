// The least a reader of a raw data file does: the file read in blocks of 1 MiB, each number
// converted by std::from_chars; prints the count of numbers and their sum. The yardstick of
// korvel87's complete-data run in run.sh (its time against this program's).
// Usage: parse_numbers FILE
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parse_numbers FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<char> buffer(kBlock + 256);
  size_t kept = 0;  // the part of a number that the last block cut
  long long count = 0;
  double sum = 0.0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data() + kept, kBlock);
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    const size_t size = kept + static_cast<size_t>(got);
    const char* p = buffer.data();
    const char* const end = buffer.data() + size;
    // the numbers that end inside the buffer (all of them at the end of the file)
    const char* stop = end;
    if (got > 0)
      while (stop > p && static_cast<unsigned char>(stop[-1]) > ' ') --stop;
    while (p < stop) {
      while (p < stop && static_cast<unsigned char>(*p) <= ' ') ++p;
      if (p == stop) break;
      double x = 0.0;
      const auto r = std::from_chars(p, stop, x);
      if (r.ec != std::errc()) {
        std::fprintf(stderr, "not a number at byte %td\n", p - buffer.data());
        return 1;
      }
      sum += x;
      ++count;
      p = r.ptr;
    }
    kept = static_cast<size_t>(end - stop);
    std::memmove(buffer.data(), stop, kept);
    if (got == 0) break;
  }
  ::close(fd);
  std::printf("%lld numbers, sum %.17g\n", count, sum);
  return 0;
}
