// The option scan of TRV2S, in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/base_test_support.h"
#include "driver.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;

struct Scan {
  DriverState run;
  std::vector<std::string> operands;
  std::string out;
};

Scan scan(std::vector<std::string> args) {
  args.insert(args.begin(), "TRV2S");
  Engine e(trv2_params());
  MemoryConsole con(e);
  Scan s;
  s.operands = scan_options(e, args).operands;
  s.run = e.run;
  s.out = con.out();
  return s;
}

TEST(ScanOptions, MultipleImputationSettings) {
  Scan s = scan({"-mi0", "-w", "a.mdm", "b.trv"});
  EXPECT_EQ(s.run.mi_run, 1);
  EXPECT_EQ(s.run.mi_dataset, 0);
  EXPECT_EQ(s.run.mi_first_dataset, 1);
  EXPECT_EQ(s.run.front_end_wait, 1);
  EXPECT_EQ(s.operands, (std::vector<std::string>{"a.mdm", "b.trv"}));

  s = scan({"-mi4", "-w", "-e", "a.mdm"});
  EXPECT_EQ(s.run.mi_dataset, 4);
  EXPECT_EQ(s.run.mi_first_dataset, 0);
  EXPECT_EQ(s.run.mi_last_run, 1);
  EXPECT_EQ(s.run.mi_dataset_count, 4);  // the last run writes 4 + 1 data sets

  s = scan({"-e", "-mi4"});
  EXPECT_EQ(s.run.mi_dataset_count, 4);  // -e before -m: the same count

  s = scan({"-M", "i", "-m", "x7"});
  EXPECT_EQ(s.run.mi_run, 1);
  EXPECT_EQ(s.run.mi_dataset, 0);  // no digits read as 0; other texts are ignored
}

TEST(ScanOptions, ArgumentsAttachedGroupedOrSeparate) {
  Scan s = scan({"-i5", "-I", "x", "-wW", "-Wi", "0", "-", "rest"});
  EXPECT_EQ(s.run.units_in_memory, 0);  // the last -i began with "0"
  EXPECT_EQ(s.run.front_end_wait, 3);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.operands, (std::vector<std::string>{"-", "rest"}));  // "-" alone ends the scan

  s = scan({"-i", "7", "-i1", "a.mdm", "-v"});
  EXPECT_EQ(s.run.units_in_memory, 2);
  EXPECT_EQ(s.operands, (std::vector<std::string>{"a.mdm", "-v"}));  // no options after the first name
  EXPECT_EQ(s.out, "");
}

TEST(ScanOptions, ErrorsEndWithTheUsageLine) {
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-x"}, "unknown switch -x\n"},
           {{"--bogus"}, "unknown switch --bogus\n"},
           {{"-v:"}, "TRV2 version 6.02\n\nunknown switch -v:\n"},
           {{"-v", "-r"}, "TRV2 version 6.02\n\noption requires an argument -- r\n"}}) {
    std::vector<std::string> full = args;
    full.insert(full.begin(), "TRV2S");
    Engine e(trv2_params());
    e.run.program_name = "TRV2S";
    MemoryConsole con(e);
    EXPECT_EQ(run_end_status([&] { scan_options(e, full); }), 1);
    EXPECT_EQ(con.out(), message + "usage: TRV2S [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n");
  }
}

// -v, alone or among other options, prints the version and ends the run as
// done (status 0): nothing is asked or run.
TEST(ScanOptions, VersionIsTheAnswer) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"TRV2S", "-v"}, {"TRV2S", "-wV", "a.mdm", "b.trv"}, {"TRV2S", "-i", "1", "-v"}}) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    EXPECT_EQ(run_end_status([&] { scan_options(e, args); }), 0) << args[1];
    EXPECT_EQ(con.out(), "TRV2 version 6.02\n\n") << args[1];
  }
}

}  // namespace
}  // namespace trv
