#include "korutils/utils.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace korutils {

int mod(int a, int b) { return a % b; }

int sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

int approx(double x) {
  int i = static_cast<int>(x);
  double rest = x - i;
  if (rest >= 0.5) ++i;
  else if (rest <= -0.5) --i;
  return i;
}

int Sum2(int n) {
  // 32-bit arithmetic with wrap-around, as the callers' packed indices expect
  return static_cast<int>(static_cast<std::uint32_t>(n) * static_cast<std::uint32_t>(n + 1) / 2u);
}

int compareInt(const void* a, const void* b) {
  std::int32_t x, y;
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
  long points = 1L << (n - 2);
  double del = (b - a) / static_cast<double>(points);
  double x = a + 0.5 * del;
  double sum = 0.0;
  for (long k = 0; k < points; ++k, x += del) sum += f(x);
  state.estimate = 0.5 * (state.estimate + (b - a) * sum / static_cast<double>(points));
  return state.estimate;
}

double quad_simpson(QuadFn f, double a, double b) {
  TrapezoidState state;
  double ost = -1.0e30, os = -1.0e30, s = os;
  for (int j = 1; j <= 4; ++j) {
    double t = quad_trapzd(f, a, b, j, state);
    s = (4.0 * t - ost) / 3.0;
    if (std::fabs(s - os) < 1.0e-6 * std::fabs(os)) return s;
    os = s;
    ost = t;
  }
  return s;
}

namespace {

// One open data file of fixed-length records keyed by a double.
class RecordFile {
 public:
  RecordFile(std::FILE* f, int length, int key, int order)
      : f_(f), len_(length), key_(key), order_(order), a_(length), b_(length) {}

  void read(long i, std::vector<unsigned char>& r) {
    std::fseek(f_, i * len_, SEEK_SET);
    if (std::fread(r.data(), 1, r.size(), f_) != r.size()) ok_ = false;
  }
  void write(long i, const std::vector<unsigned char>& r) {
    std::fseek(f_, i * len_, SEEK_SET);
    if (std::fwrite(r.data(), 1, r.size(), f_) != r.size()) ok_ = false;
  }
  double key(const std::vector<unsigned char>& r) const {
    double v;
    std::memcpy(&v, r.data() + static_cast<std::size_t>(key_) * sizeof v, sizeof v);
    return v;
  }
  double keyAt(long i) {
    read(i, a_);
    return key(a_);
  }
  int cmp(double x, double y) const {
    int c = compareDouble(&x, &y);
    return order_ == 1 ? -c : c;
  }
  void swap(long i, long j) {
    read(i, a_);
    read(j, b_);
    write(i, b_);
    write(j, a_);
  }
  void quick(long lo, long hi) {
    if (!ok_ || hi < lo + 10) return;
    long mid = (lo + hi) / 2;
    if (cmp(keyAt(lo), keyAt(mid)) > 0) swap(lo, mid);
    if (cmp(keyAt(lo), keyAt(hi)) > 0) swap(lo, hi);
    if (cmp(keyAt(mid), keyAt(hi)) > 0) swap(mid, hi);
    double v = keyAt(hi - 1);
    swap(mid, hi - 1);
    long i = lo, j = hi - 1;
    for (;;) {
      while (cmp(keyAt(++i), v) < 0) {}
      while (cmp(keyAt(--j), v) > 0) {}
      if (i >= j) break;
      swap(i, j);
    }
    swap(i, hi - 1);
    quick(lo, i - 1);
    quick(i + 1, hi);
  }
  void insertion(long count) {
    std::vector<unsigned char> held(len_);
    for (long i = 1; i < count && ok_; ++i) {
      read(i, held);
      double k = key(held);
      long j = i - 1;
      for (; j >= 0 && cmp(keyAt(j), k) > 0; --j) write(j + 1, a_);
      write(j + 1, held);
    }
  }

 private:
  std::FILE* f_;
  long len_;
  int key_;
  int order_;
  std::vector<unsigned char> a_, b_;
  bool ok_ = true;
};

}  // namespace

int fqsort(const std::string& path, int count, int recordLength, int keyIndex, int order) {
  if (count <= 1 || keyIndex < 0 || recordLength < (keyIndex + 1) * static_cast<int>(sizeof(double)))
    return 0;
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return 0;
  // records beyond the end of the file are not sorted
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  if (size / recordLength < count) count = static_cast<int>(size / recordLength);
  RecordFile file(f, recordLength, keyIndex, order);
  file.quick(0, count - 1);
  file.insertion(count);
  std::fclose(f);
  return 0;
}

std::string GetQuotedLabel(const std::string& label) {
  std::size_t b = label.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  std::size_t e = label.find_last_not_of(' ');
  std::string t = label.substr(b, e - b + 1);
  if (t.find_first_of(" +-*/^") != std::string::npos) return "'" + t + "'";
  return t;
}

void StripNewline(std::string& text) {
  for (std::size_t i = text.size(); i > 0 && (text[i - 1] == '\n' || text[i - 1] == '\r'); --i)
    text[i - 1] = ' ';
}

void FortString(std::string& text, int width) {
  StripNewline(text);
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) text.resize(width, ' ');
}

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Last white-space index in [from, at], or npos.
std::size_t lastWhite(const std::string& s, std::size_t from, std::size_t at) {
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
    std::size_t at = lastWhite(text, lineStart + 1, pos + w);
    if (at == std::string::npos) {
      // no blank to break at: cut the stretch at `width`
      std::size_t cut = std::max(pos + w, lineStart + 1);
      if (cut >= text.size()) break;
      text.insert(cut, "\n" + prefix);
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
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 1;
  std::size_t lineStart = 0;
  while (static_cast<long>(text.size()) > limit) {
    std::size_t at = text.size() > lineStart + 1 ? lastWhite(text, lineStart + 1, std::min(w, text.size() - 1))
                                                 : std::string::npos;
    std::size_t cut = at;
    if (at == std::string::npos) {
      // no blank to break at: cut the stretch at `width`
      cut = std::max(w, lineStart + 1);
      if (cut >= text.size()) break;
      lines.push_back(text.substr(0, cut));
      text = prefix + text.substr(cut);
    } else {
      lines.push_back(text.substr(0, at));
      text = prefix + text.substr(at + 1);
    }
    lineStart = prefix.size();
  }
  lines.push_back(text);
  text.clear();
}

int SetCurDir(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  std::string dir = cut == std::string::npos ? path : path.substr(0, cut + 1);
  if (dir.empty()) return -1;
  return ::chdir(dir.c_str()) == 0 ? 0 : -1;
}

std::string GetTempName(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (dir.size() > 260) return "";
  std::string name = dir + "/" + prefix + "XXXXXX";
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
  while (clock::now() < end) {
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
}

}  // namespace korutils
