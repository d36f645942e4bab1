/*
 * Provides number, integration, text, folder and timing helpers, and sorts files of fixed-length
 * records. The file sort reads only the keys at first, orders them together with their record
 * numbers through KeySort, then copies the records in that order to a temporary file that replaces
 * the original. quad_simpson drives quad_trapzd, whose state must be carried from one refinement
 * to the next.
 */
#include "korutils/utils.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "korutils/gvd_file.h"

namespace korutils {

// The result for -7 and 3 is -1, not 2; b must not be zero.
int mod(int a, int b) { return a % b; }

int sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

int approx(double x) {
  // The cast drops the fraction, and the rest decides the step: 2.5 leaves 0.5 and gives 3, -2.5
  // gives -3. x must lie within the range of int.
  int i = static_cast<int>(x);
  double rest = x - i;
  if (rest >= 0.5) ++i;
  else if (rest <= -0.5) --i;
  return i;
}

// The product wraps before it is halved, so for n from 0 the result is exact only up to 65535.
int Sum2(int n) {
  // 32-bit arithmetic with wrap-around, as the callers' packed indices expect
  return static_cast<int>(static_cast<std::uint32_t>(n) * static_cast<std::uint32_t>(n + 1) / 2u);
}

int compareInt(const void* a, const void* b) {
  std::int32_t x, y;
  // Copying the bytes puts no alignment demand on the caller's pointers.
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compareLong(const void* a, const void* b) { return compareInt(a, b); }

int compareDouble(const void* a, const void* b) {
  double x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (std::isnan(x) || std::isnan(y)) return -1;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int farcompareDouble(const void* a, const void* b) { return compareDouble(a, b); }

int maximumOf(const std::vector<int>& values) {
  int m = INT_MIN;
  for (int v : values) m = v > m ? v : m;
  return m;
}

double normal(double x) { return std::exp(-x * x / 2.0) / std::sqrt(6.28318530718); }

double quad_trapzd(QuadFn f, double a, double b, int n, TrapezoidState& state) {
  if (n <= 1) {
    state.estimate = 0.5 * (b - a) * (f(a) + f(b));
    return state.estimate;
  }
  // n = 2, 3, 4 add 1, 2 and 4 points, the midpoints of the intervals so far: over 0..1, n = 3
  // takes 0.25 and 0.75.
  long points = 1L << (n - 2);
  double del = (b - a) / static_cast<double>(points);
  double x = a + 0.5 * del;
  double sum = 0.0;
  for (long k = 0; k < points; ++k, x += del) sum += f(x);
  // Averages the previous estimate with the one from the new points, so a skipped n gives a wrong
  // result. For x*x over 0..1, n = 1 gives 0.5 and n = 2 gives (0.5 + 0.25) / 2 = 0.375.
  state.estimate = 0.5 * (state.estimate + (b - a) * sum / static_cast<double>(points));
  return state.estimate;
}

double quad_simpson(QuadFn f, double a, double b) {
  TrapezoidState state;
  // The huge start values keep the first two rounds from passing the test below, so the earliest
  // return is in round 3.
  double ost = -1.0e30, os = -1.0e30, s = os;
  for (int j = 1; j <= 4; ++j) {
    double t = quad_trapzd(f, a, b, j, state);
    // Combines two trapezoid values into Simpson's: 0.5 and 0.375 give (1.5 - 0.5) / 3 = 1/3,
    // exact for x*x over 0..1.
    s = (4.0 * t - ost) / 3.0;
    if (std::fabs(s - os) < 1.0e-6 * std::fabs(os)) return s;
    os = s;
    ost = t;
  }
  // After four rounds the last value is returned even if the results have not settled.
  return s;
}

namespace {

// The records' keys and places, sorted in memory by the passes of the file sort: a quicksort
// (median of three) that leaves ranges of fewer than 11 records alone, then a straight insertion
// pass.  Equal keys end where these passes put them.
class KeySort {
 public:
  // Both vectors belong to the caller and are sorted in place; they must have the same length.
  KeySort(std::vector<double>& keys, std::vector<std::int64_t>& places, int order)
      : keys_(keys), places_(places), order_(order) {}

  void run() {
    quick(0, static_cast<long>(keys_.size()) - 1);
    insertion();
  }

 private:
  int cmp(double x, double y) const {
    // Descending order reverses the comparison, not the finished list, so equal keys go through
    // the same passes either way.
    int c = compareDouble(&x, &y);
    return order_ == 1 ? -c : c;
  }
  // Key and place move together, so places[i] tells which record of the file belongs at position
  // i.
  void swap(long i, long j) {
    std::swap(keys_[static_cast<std::size_t>(i)], keys_[static_cast<std::size_t>(j)]);
    std::swap(places_[static_cast<std::size_t>(i)], places_[static_cast<std::size_t>(j)]);
  }
  double key(long i) const { return keys_[static_cast<std::size_t>(i)]; }
  // The two parts of a range are sorted apart from each other, so the order in which they are
  // taken does not change the result: the smaller one first, the larger one in the loop, which
  // bounds the depth of the recursion.
  void quick(long lo, long hi) {
    // The range includes both ends, so hi = lo + 10 is the smallest one split, with 11 keys.
    while (hi >= lo + 10) {
      long mid = (lo + hi) / 2;
      // These three comparisons leave the median of the first, middle and last key in the middle.
      if (cmp(key(lo), key(mid)) > 0) swap(lo, mid);
      if (cmp(key(lo), key(hi)) > 0) swap(lo, hi);
      if (cmp(key(mid), key(hi)) > 0) swap(mid, hi);
      const double v = key(hi - 1);
      // The pivot is parked beside the end; the scans step before they compare, so they start just
      // inside lo and hi - 1.
      swap(mid, hi - 1);
      long i = lo, j = hi - 1;
      for (;;) {
        // Both scans also stop at keys equal to the pivot and swap them, so equal keys may change
        // their order.
        while (cmp(key(++i), v) < 0) {}
        while (cmp(key(--j), v) > 0) {}
        if (i >= j) break;
        swap(i, j);
      }
      // The pivot reaches its final position i and is left out of both parts.
      swap(i, hi - 1);
      if (i - lo < hi - i) {
        quick(lo, i - 1);
        lo = i + 1;
      } else {
        quick(i + 1, hi);
        hi = i - 1;
      }
    }
  }
  void insertion() {
    const long count = static_cast<long>(keys_.size());
    for (long i = 1; i < count; ++i) {
      const double k = key(i);
      const std::int64_t place = places_[static_cast<std::size_t>(i)];
      long j = i - 1;
      // Only strictly greater keys are shifted, so this pass keeps equal keys in the order it
      // finds them.
      for (; j >= 0 && cmp(key(j), k) > 0; --j) {
        keys_[static_cast<std::size_t>(j + 1)] = keys_[static_cast<std::size_t>(j)];
        places_[static_cast<std::size_t>(j + 1)] = places_[static_cast<std::size_t>(j)];
      }
      keys_[static_cast<std::size_t>(j + 1)] = k;
      places_[static_cast<std::size_t>(j + 1)] = place;
    }
  }

  std::vector<double>& keys_;
  std::vector<std::int64_t>& places_;
  int order_;
};

// Records between two reports of the progress.
constexpr long kProgressStride = 4096;

}  // namespace

// Returns 0 whatever the outcome; callers that must know of a failure use the overload with
// `progress`.
int fqsort(const std::string& path, int count, int recordLength, int keyIndex, int order) {
  fqsort(path, count, recordLength, keyIndex, order, ProgressFn());
  return 0;
}

int fqsort(const std::string& path, int count, int recordLength, int keyIndex, int order,
           const ProgressFn& progress) {
  // The key must lie wholly inside the record: index 2 needs at least 24 bytes.
  if (count <= 1 || keyIndex < 0 || recordLength < (keyIndex + 1) * static_cast<int>(sizeof(double)))
    return 0;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return 0;
  // records beyond the end of the file are not sorted; the bytes after the records stay
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  if (size < 0) {
    std::fclose(in);
    return -1;
  }
  // A partial record at the end is not counted: 1000 bytes at 300 each give 3 records.
  const long records = std::min<long>(count, size / recordLength);
  if (records <= 1) {
    std::fclose(in);
    return 0;
  }
  // the steps: the records read, sorted (one step), written
  const long total = 2 * records + 1;
  // An empty callback means go on. With 10000 records the reports are 0, 4096 and 8192 while
  // reading, 10000 after the sort, then 10001, 14097 and 18193 of 20001 while writing.
  auto going = [&](long done) { return !progress || progress(done, total); };
  const std::size_t len = static_cast<std::size_t>(recordLength);
  std::vector<double> keys(static_cast<std::size_t>(records));
  std::vector<std::int64_t> places(static_cast<std::size_t>(records));
  std::vector<unsigned char> record(len);
  std::rewind(in);
  for (long i = 0; i < records; ++i) {
    if (i % kProgressStride == 0 && !going(i)) {
      std::fclose(in);
      return 1;
    }
    if (std::fread(record.data(), 1, len, in) != len) {
      std::fclose(in);
      return -1;
    }
    // The key may be unaligned in the byte buffer, so it is copied rather than read through a
    // double pointer.
    std::memcpy(&keys[static_cast<std::size_t>(i)], record.data() + static_cast<std::size_t>(keyIndex) * sizeof(double),
                sizeof(double));
    places[static_cast<std::size_t>(i)] = i;
  }
  KeySort(keys, places, order).run();
  if (!going(records)) {
    std::fclose(in);
    return 1;
  }
  // the sorted records into a new file beside the old one, which it replaces once it is whole
  const std::string temp = TempFileBeside(path);
  std::FILE* out = temp.empty() ? nullptr : std::fopen(temp.c_str(), "wb");
  bool ok = out != nullptr;
  bool stopped = false;
  // the records are taken from memory when they fit in it (up to 256 MB), else one by one
  constexpr std::size_t kInMemory = std::size_t{256} << 20;
  const std::size_t bytes = static_cast<std::size_t>(records) * len;
  std::vector<unsigned char> all;
  if (ok && bytes <= kInMemory) {
    all.resize(bytes);
    ok = std::fseek(in, 0, SEEK_SET) == 0 && std::fread(all.data(), 1, bytes, in) == bytes;
  }
  // pread takes its own offset, so single records can be fetched in any order without moving the
  // stream.
  const int fd = ::fileno(in);
  for (long i = 0; ok && i < records; ++i) {
    if (i % kProgressStride == 0 && !going(records + 1 + i)) {
      stopped = true;
      break;
    }
    const auto from = static_cast<std::size_t>(places[static_cast<std::size_t>(i)]);
    const unsigned char* data = record.data();
    // `all` is empty only when the records were too large to hold in memory, as there are at least
    // two of them here.
    if (!all.empty()) data = all.data() + from * len;
    else ok = ::pread(fd, record.data(), len, static_cast<off_t>(from * len)) == static_cast<ssize_t>(len);
    ok = ok && std::fwrite(data, 1, len, out) == len;
  }
  if (ok && !stopped) {
    // what follows the sorted records, as it is
    ok = std::fseek(in, records * recordLength, SEEK_SET) == 0;
    char buf[65536];
    for (std::size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ok = std::fwrite(buf, 1, n, out) == n;
    ok = ok && std::ferror(in) == 0;
  }
  std::fclose(in);
  if (out != nullptr) ok = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0 && std::fclose(out) == 0 && ok;
  std::error_code ec;
  // The new file has been flushed, synced and closed before it takes over the name, so until then
  // the path leads to the old contents.
  if (ok && !stopped) std::filesystem::rename(temp, path, ec);
  // A failed rename also ends here, and the temporary file is removed.
  if (!ok || stopped || ec) {
    if (!temp.empty()) std::filesystem::remove(temp, ec);
    return stopped ? 1 : -1;
  }
  return 0;
}

std::string GetQuotedLabel(const std::string& label) {
  std::size_t b = label.find_first_not_of(' ');
  // A label that is empty or all blanks gives an empty string, without quotes.
  if (b == std::string::npos) return "";
  std::size_t e = label.find_last_not_of(' ');
  std::string t = label.substr(b, e - b + 1);
  if (t.find_first_of(" +-*/^") != std::string::npos) return "'" + t + "'";
  return t;
}

void StripNewline(std::string& text) {
  // The length stays the same: "ab\r\n" ends in two blanks.
  for (std::size_t i = text.size(); i > 0 && (text[i - 1] == '\n' || text[i - 1] == '\r'); --i)
    text[i - 1] = ' ';
}

void FortString(std::string& text, int width) {
  StripNewline(text);
  // Text already longer than `width` is not cut.
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) text.resize(width, ' ');
}

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Last white-space index in [from, at], or npos.
std::size_t lastWhite(const std::string& s, std::size_t from, std::size_t at) {
  // i runs one above the index examined, so the unsigned count can go down to zero without
  // wrapping.
  for (std::size_t i = at + 1; i > from; --i)
    if (isWhite(s[i - 1])) return i - 1;
  return std::string::npos;
}

}  // namespace

void SplitLine(std::string& text, int width, int limit, const std::string& prefix) {
  if (width <= 0) return;
  const std::size_t w = static_cast<std::size_t>(width);
  std::size_t pos = 0, lineStart = 0;  // a continuation line's own text starts after the prefix
  while (text.size() - pos > w && static_cast<long>(text.size() - pos) > limit) {
    // Starting one past the line's own text skips blanks in the prefix and leaves at least one
    // character on the line. With width 5, limit 0 and a prefix of two blanks, "aaa bbb ccc"
    // breaks at 3, then at 9 of the lengthened text.
    std::size_t at = lastWhite(text, lineStart + 1, pos + w);
    if (at == std::string::npos) {
      // no blank to break at: cut the stretch at `width`
      std::size_t cut = std::max(pos + w, lineStart + 1);
      if (cut >= text.size()) break;
      text.insert(cut, "\n" + prefix);
      // The next line begins after the inserted newline; its prefix counts towards the width, so
      // "abcdefgh" at width 4 with prefix ">" becomes "abcd", ">efg", ">h".
      pos = cut + 1;
    } else {
      text[at] = '\n';
      text.insert(at + 1, prefix);
      pos = at + 1;
    }
    lineStart = pos + prefix.size();
  }
}

void SplitLine(std::string& text, int width, int limit, const std::string& prefix,
               std::vector<std::string>& lines) {
  if (text.empty()) return;
  // A width of zero or less works as 1 here, while the in-place version does nothing.
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 1;
  std::size_t lineStart = 0;
  // Only `limit` decides whether to go on; the width just sets where to cut.
  while (static_cast<long>(text.size()) > limit) {
    std::size_t at = text.size() > lineStart + 1 ? lastWhite(text, lineStart + 1, std::min(w, text.size() - 1))
                                                 : std::string::npos;
    std::size_t cut = at;
    if (at == std::string::npos) {
      // no blank to break at: cut the stretch at `width`
      cut = std::max(w, lineStart + 1);
      // When the prefix fills the width, the cut lies one character past it, so each round uses up
      // text; with nothing beyond the cut, the rest stays one line.
      if (cut >= text.size()) break;
      lines.push_back(text.substr(0, cut));
      text = prefix + text.substr(cut);
    } else {
      lines.push_back(text.substr(0, at));
      // The blank at the break is dropped: "aaa bbb ccc" with width 5, limit 5 and no prefix gives
      // "aaa", "bbb" and "ccc".
      text = prefix + text.substr(at + 1);
    }
    lineStart = prefix.size();
  }
  lines.push_back(text);
  text.clear();
}

int SetCurDir(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  // The separator is kept so that "/file" leads to "/" and not to an empty name. Without a
  // separator the whole text is taken as the folder.
  std::string dir = cut == std::string::npos ? path : path.substr(0, cut + 1);
  if (dir.empty()) return -1;
  return ::chdir(dir.c_str()) == 0 ? 0 : -1;
}

std::string GetTempName(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (dir.size() > 260) return "";
  std::string name = dir + "/" + prefix + "XXXXXX";
  // mkstemp writes the final name over the six X's, so it needs a writable, terminated buffer. The
  // file it creates remains on disk for the caller to use and remove.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return "";
  ::close(fd);
  return std::string(buf.data());
}

long Delay(unsigned ms, void (*pump)()) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  auto end = start + std::chrono::milliseconds(ms);
  // Each round pumps and then sleeps 10 ms, so the wait can overshoot: 25 ms takes about 30. With
  // 0 ms `pump` is not called.
  while (clock::now() < end) {
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
}

}  // namespace korutils
