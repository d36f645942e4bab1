/*
 * Runs a table of argument lists through checkCommandLine and compares the returned status and the
 * message text with the expected ones.
 */
#include "shared/usage.h"

#include <gtest/gtest.h>

namespace engines {
namespace {

struct UsageCase {
  std::vector<std::string> args;
  bool terminal;
  // -1 lets the program go on; 0 and 1 come with a usage text, for a help request and for misuse.
  int status;
  const char* message;
};

TEST(CommandLineCheck, UsageAndSwitches) {
  const UsageCase cases[] = {
      {{}, true, 1, "usage: p CMD OUT\n"},
      {{}, false, -1, ""},  // no terminal: the program asks for the names on its input
      {{"a.ks8"}, true, -1, ""},
      {{"-h"}, false, 0, "usage: p CMD OUT\n"},  // a request, not a misuse
      {{"a", "b", "--help"}, false, 0, "usage: p CMD OUT\n"},
      {{"-h", "-NWN"}, false, 0, "usage: p CMD OUT\n"},
      {{"a", "b", "-NWIN", "-SIZE=40"}, false, -1, ""},
      {{"a", "b", "-NWN"}, false, 1, "p: unknown switch -NWN\nusage: p CMD OUT\n"},
      {{"a", "b", "-NWINX"}, false, 1, "p: unknown switch -NWINX\nusage: p CMD OUT\n"},
      {{"a", "b", "-SIZE"}, false, 1, "p: unknown switch -SIZE\nusage: p CMD OUT\n"},
      {{"a", "b", "-"}, false, -1, ""},
  };
  for (const UsageCase& c : cases) {
    std::string message;
    // "SIZE=" takes a value, so -SIZE=40 passes and -SIZE is unknown; "NWIN" must match whole, so
    // -NWINX is refused.
    const int status = checkCommandLine(c.args, "p", "p CMD OUT", {"NWIN", "SIZE="}, c.terminal, message);
    EXPECT_EQ(status, c.status) << (c.args.empty() ? "(none)" : c.args.back());
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace engines
