/*
 * Looks names up, reads and writes files, and turns the text of settings into numbers for the rest
 * of the front end. The routines keep no state between calls and report failure through their
 * return value; PathTooLong alone also shows a message. Opening a file and explaining a refusal go
 * together: FileProblem tries OpenFileHandle itself, and CannotOpenMessage wraps its answer.
 * WriteFileWhole leaves the target alone until a complete new file stands beside it, so a reader
 * finds either the old text or the new.
 */
#include "model/common.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/filenames.h"

namespace trv::wtrv {

int FindVariable(const NameList& names, int count, std::string_view name, int extra) {
  if (count < 0) return -1;
  const std::string_view key = name.substr(0, 8);
  // Both ends count because entry 0 is the intercept: count 3 with extra 2 searches 0..5. The
  // list's own size caps the range, and an empty list gives -1, so nothing is read.
  const int last = std::min(count + extra, static_cast<int>(names.size()) - 1);
  for (int i = 0; i <= last; ++i) {
    const std::string_view v = names[static_cast<std::size_t>(i)].view().substr(0, 8);
    // Equal lengths after the cut are needed, so AGE does not find AGEGRP, while names that differ
    // only from the ninth character on do match.
    if (v.size() == key.size() &&
        std::equal(v.begin(), v.end(), key.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        })) {
      return i;
    }
  }
  return -1;
}

int FindVariable(const ModelState& m, int level, std::string_view name) {
  // An ordinal outcome with 4 categories adds 3 entries to the search; the floor of 0 covers a
  // category count of 0.
  const int extra = (level == 0 && m.ordinal) ? std::max(m.categoryCount - 1, 0) : 0;
  return FindVariable(m.names[static_cast<std::size_t>(level)], m.counts[static_cast<std::size_t>(level)], name, extra);
}

void TrimVariableNames(int count, NameList& names) { trv::trim_name_list(count, names); }

void RightJustifyUpper(NameField& name, int width) { trv::justify_name_right(name, width); }

bool ReadTextLine(std::FILE* file, std::string& line, int size) {
  line.clear();
  if (size < 1 || file == nullptr) return false;
  for (;;) {
    const int c = std::fgetc(file);
    // Characters gathered before the end of the file stay in `line`, though the result is false.
    if (c == EOF) return false;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  // Characters before the line feed, a carriage return included, must fit.
  const bool fits = static_cast<long>(line.size()) <= size - 1;
  // Removed only after the length test: with size 5, abcd passes but abcd plus a carriage return
  // does not. An overlong line has been read to its end, so the next call starts on the following
  // line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return fits;
}

std::FILE* OpenFileHandle(const std::string& path, bool write) {
  if (write) return std::fopen(path.c_str(), "wb");
  // Opened without blocking, so that a pipe with no writer is refused rather than waited for.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The type is tested on the open descriptor, not on the path, so the file tested is the file
  // read. F_SETFL with 0 takes O_NONBLOCK off again before the stream is made.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  // The stream owns the descriptor only once fdopen has succeeded.
  if (file == nullptr) ::close(fd);
  return file;
}

std::string FileProblem(const std::string& path) {
  struct stat st {};
  if (path.empty()) return "no file named";
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (std::FILE* f = OpenFileHandle(path, false)) {
    std::fclose(f);
    return "";
  }
  return std::strerror(errno);
}

std::string CannotOpenMessage(const std::string& path) { return "Cannot open " + path + ": " + FileProblem(path); }

std::size_t WriteBytes(std::FILE* file, const void* buffer, std::size_t count) {
  const std::size_t n = std::fwrite(buffer, 1, count, file);
  // A short write is reported as 0, not as the part written.
  return n == count ? n : 0;
}

std::size_t ReadBytes(std::FILE* file, void* buffer, std::size_t count) { return std::fread(buffer, 1, count, file); }

bool WriteFileWhole(const std::string& path, const std::string& text, WholeFileFailure* failure) {
  if (failure != nullptr) *failure = WholeFileFailure::None;
  const auto fail = [failure](WholeFileFailure why) {
    if (failure != nullptr) *failure = why;
    return false;
  };
  // A new file beside the target under a name no file has (never through a link or over another
  // file), with the permissions of the file it replaces or of a new file.
  struct stat old {};
  const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::minstd_rand next(seed());
  std::string partial;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    partial = path + ".";
    // The terminating zero of kChars is left out of the draw, which picks from 62 characters.
    for (int q = 0; q < 6; ++q) partial += kChars[next() % (sizeof kChars - 1)];
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Another random name helps only when this one was taken; other errors end the search.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(WholeFileFailure::Create);
  // The mode given to open is cut by the umask, so the old file's permissions are set explicitly.
  bool ok = !replacing || ::fchmod(fd, old.st_mode & 07777) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    // write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call
    // is repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the rename waits for its result.
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(partial.c_str(), path.c_str()) == 0) return true;
  ::unlink(partial.c_str());
  return fail(WholeFileFailure::Write);
}

bool PathTooLong(Services& ui, std::string_view path) {
  if (static_cast<int>(path.size()) < path_capacity - 1) return false;
  ui.showMessage("File name too long");
  return true;
}

std::string DirectoryOf(std::string_view path) {
  std::string dir = engines::directoryPart(engines::toSlashes(path));
  if (dir.empty()) return ".";
  // The root / keeps its slash, while dir/ becomes dir.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string BaseNameOf(std::string_view path) {
  const std::string p = engines::toSlashes(path);
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

namespace {

// `text` without the blanks around it.
std::string_view trimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
  const std::string t(trimBlanks(text));
  std::size_t i = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i]))) {
      digits = true;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      // strtod would also take 1e5, 0x10 or inf, so these are refused before it is called.
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  const double v = std::strtod(t.c_str(), nullptr);
  // A long enough row of digits overflows to infinity and is refused here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> ParseWholeNumber(std::string_view text) {
  const std::string t(trimBlanks(text));
  const std::size_t first = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // Covers an empty text as well as a lone sign.
  if (first == t.size()) return std::nullopt;
  for (std::size_t i = first; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  }
  // strtol sets errno only on failure, so an older ERANGE must be cleared first. The int limits
  // matter where long is wider than int.
  errno = 0;
  const long v = std::strtol(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(v);
}

std::string FixedDecimals(double v, int decimals) {
  std::string text;
  // With 2 decimals 0.0001 first gives 0.00, which reads back as 0, then 0.000, then 0.0001, which
  // ends the loop. Infinities and NaN stop at the first pass. `decimals` must not exceed 340, or
  // no text is made.
  for (int d = decimals; d <= 340; ++d) {
    const int n = std::snprintf(nullptr, 0, "%.*f", d, v);
    // One byte more for the terminating zero that snprintf writes, cut off again below.
    text.assign(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", d, v);
    text.resize(static_cast<std::size_t>(n));
    if (!std::isfinite(v) || std::strtod(text.c_str(), nullptr) == v) break;
  }
  return text;
}

}  // namespace trv::wtrv
