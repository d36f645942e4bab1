// Sanitizer settings of the test binaries and of the programs they start.
//
// The suite starts many thousands of short processes; the leak checker's scan at
// every exit doubled the cost of each. Leak checking stays available: a value of
// ASAN_OPTIONS in the environment is kept as it is (ASAN_OPTIONS=detect_leaks=1).
#include <cstdlib>

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// the programs a test starts inherit the setting
[[maybe_unused]] const bool inherited = [] {
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
  return true;
}();

}  // namespace
