// Numeric, text and file helpers shared by the desktop libraries.  No Qt.
#pragma once

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace korutils {

// Numbers.
int mod(int a, int b);        // remainder of the truncating division (sign of a)
int sign(int v);              // 1, -1 or 0
int approx(double x);         // nearest integer, halves away from zero
int Sum2(int n);              // n(n+1)/2
int compareInt(const void* a, const void* b);     // -1, 0, 1 for qsort
int compareLong(const void* a, const void* b);    // same routine, 32-bit values
int compareDouble(const void* a, const void* b);  // -1 when either value is NaN
int farcompareDouble(const void* a, const void* b);
int maximumOf(const std::vector<int>& values);    // INT_MIN for an empty list

// Largest argument before the terminating -1 (INT_MIN when -1 comes first).
template <typename... Ints>
int maximum(Ints... args) {
  std::vector<int> values;
  bool ended = false;
  for (int v : {static_cast<int>(args)...}) {
    if (ended) break;
    if (v == -1) ended = true;
    else values.push_back(v);
  }
  return maximumOf(values);
}

double normal(double x);  // standard normal density

using QuadFn = double (*)(double);

// Extended trapezoidal rule: n = 1 gives (b-a)(f(a)+f(b))/2 and starts a new estimate;
// each later n (called in order 2, 3, ...) adds 2^(n-2) interior points and returns the
// refined estimate.  The running estimate lives in `state`.
struct TrapezoidState {
  double estimate = 0.0;
};
double quad_trapzd(QuadFn f, double a, double b, int n, TrapezoidState& state);
// Simpson's rule from at most four trapezoid refinements; stops when two successive
// values agree to 1e-6 relative.
double quad_simpson(QuadFn f, double a, double b);

// The progress of a long step: `done` of `total` steps; false stops the step.
using ProgressFn = std::function<bool(long done, long total)>;

// Sorts `count` records of `recordLength` bytes at the start of the file by the double at
// `keyIndex` (in doubles) of each record; descending for order 1.  Equal keys end in the order
// of the passes of a median-of-three quicksort that leaves ranges of fewer than 11 records
// alone, followed by a straight insertion pass.  The records are sorted by their keys in memory
// and written to a new file beside the old one, which replaces it once it is whole: a failed
// write or a stop leaves the file as it was.  Returns 0; nothing happens when the file cannot be
// opened or is too short.
int fqsort(const std::string& path, int count, int recordLength, int keyIndex, int order);
// The same, reporting its progress (the records read, the sort, the records written); 0 when
// sorted (or nothing to do), 1 when `progress` stopped it, -1 when the file could not be read
// or the sorted file not written (the file as it was in both cases).
int fqsort(const std::string& path, int count, int recordLength, int keyIndex, int order, const ProgressFn& progress);

// Text.
std::string GetQuotedLabel(const std::string& label);  // trimmed; quoted when it holds " +-*/^"
void StripNewline(std::string& text);                  // trailing CR/LF become blanks
void FortString(std::string& text, int width);         // StripNewline, blank-pad to width
// Wraps in place: breaks at the last blank at or before each `width`, `prefix` after each
// newline; a stretch without blanks is cut at `width`.  Nothing happens when the text is
// not longer than both `width` and `limit`.
void SplitLine(std::string& text, int width, int limit, const std::string& prefix);
// Cuts the text into lines appended to `lines` (continuations start with `prefix`); the
// text is emptied.
void SplitLine(std::string& text, int width, int limit, const std::string& prefix,
               std::vector<std::string>& lines);

// Files and time.
// chdir to the folder part of `path` (the whole path when it ends in a separator);
// 0 on success, -1 on failure.
int SetCurDir(const std::string& path);
// Creates an empty, uniquely named file in the temporary folder ($TMPDIR or /tmp) whose
// name starts with `prefix`; returns its path, or "" on failure.
std::string GetTempName(const std::string& prefix);
// Waits `ms` milliseconds on a steady clock, calling `pump` (when given) meanwhile so the
// caller's event loop keeps running.  Returns the milliseconds actually waited.
long Delay(unsigned ms, void (*pump)() = nullptr);

}  // namespace korutils
