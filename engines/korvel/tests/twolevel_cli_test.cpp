// korvel87 on two-level problems: lme4::sleepstudy as a GVD file (testdata/twolevel).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver_test_util.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";

void writeSleepStudy(const std::string& path) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/twolevel/sleepstudy.txt");
  engines::GvdFile f;
  f.vars = {{"Subject"}, {"Days"}, {"Reaction"}};
  for (double x; in >> x;) f.data.push_back(x);
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  engines::writeGvd(w, f);
}

// Each problem ends with a framed message, exit status 1, and no two-level scratch file.
TEST(TwoLevelCli, StopsLeaveNoScratchFiles) {
  struct Case {
    std::string cluster;
    std::string message;
  } cases[] = {
      {"Nobody", "FATAL ERROR"},
      // the structural phase is not built: the first phase runs, then the run stops
      {"Subject", "The structural two-level model is not available"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSleepStudy(dir.file("sleep.gvd"));
    writeFile(dir.file("sleep.spl"),
              "Sleep study two-level\nDA NI=3 NO=180 MA=CM\nRA FI=sleep.gvd\n$CLUSTER " +
                  c.cluster + "\n$PREDICT Days\nSE\nReaction /\nMO NX=1 NK=1 LX=ID TD=ZE PH=SY,FR\nOU ME=ML\n");
    const int status = drivertest::runProgram(
        {kProgram, dir.file("sleep.spl"), dir.file("sleep.out"), "-NWIN"}, dir.path());
    EXPECT_EQ(status, 1) << c.cluster;
    EXPECT_NE(readFile(dir.file("sleep.out")).find(c.message), std::string::npos) << c.cluster;
    for (const char* f : {"for87.tmp", "for109.tmp", "for114.tmp", "for115.tmp", "for116.tmp",
                          "mvr.tmp", "ids.tmp", "wrk.tmp"})
      EXPECT_FALSE(fs::exists(dir.file(f))) << c.cluster << " " << f;
  }
}

}  // namespace
}  // namespace korvel
