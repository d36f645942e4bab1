// The launcher end to end: stub engines that log their arguments and working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <sstream>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "qt_app.h"
#include "recording_services.h"
#include "test_files.h"

namespace {

using korapp_test::ScratchDir;

using korapp_test::RecordingServices;

QApplication& app() { return korapp_test::qtApp(); }

// Puts copies of one stub script under the four engine names and points the launcher at their
// folder through the environment. Since the copies are alike, the engine line of the log tells
// which name was started.
class RunServer : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    // The launcher keeps a pointer to a member of this fixture, so TearDown has to clear it before
    // the fixture is destroyed.
    korapp::setServices(&services);
    std::filesystem::create_directories(engines.path(""));
    for (const char* name : {"korvel87", "galvir27", "nivostat7", "DesignFit"})
      std::filesystem::copy_file(std::string(SUITE_TEST_DIR) + "/tests/testdata/stub_engine.sh", engines.path(name));
    setenv("KORWIN32_ENGINE_DIR", engines.folder().c_str(), 1);
    setenv("STUB_LOG", work.path("log").c_str(), 1);
    // TearDown leaves this variable set, so a ready line from an earlier test must be cleared
    // here.
    unsetenv("STUB_READY");
  }
  void TearDown() override {
    korapp::setServices(nullptr);
    unsetenv("KORWIN32_ENGINE_DIR");
  }
  void ready(const char* name, const char* line) {
    setenv("STUB_READY_NAME", name, 1);
    setenv("STUB_READY", line, 1);
  }
  int run(const std::string& input, unsigned kind, int noSys = 0, int empty = 0, int noIter = 0) {
    return util.RunServer(QString::fromStdString(work.path(input)), QString::fromStdString(work.path("m.OUT")),
                          kind, noSys, empty, noIter);
  }
  std::string log() { return work.read("log"); }

  ScratchDir engines, work;
  RecordingServices services;
  korapp::CKorAppUtil util;
};

TEST_F(RunServer, KorvelRunsWithTheirSwitchesAndBackups) {
  work.write("m.ks8", "TI model\n");
  work.write("m.MSF", "model system");
  work.write("m.DSF", "data system");
  ready("KORREADY.FIL", "1 0");
  EXPECT_EQ(run("m.ks8", 0, 1, 0, 1), 2);
  EXPECT_EQ(log(), "engine=korvel87\narg=" + work.path("m.ks8") + "\narg=" + work.path("m.OUT") +
                       "\narg=-WIN\narg=-NOSYS\narg=-NOITER\ncwd=" + std::filesystem::current_path().string() + "\n");
  EXPECT_EQ(work.read("m.^MF"), "model system");
  EXPECT_EQ(work.read("m.^DF"), "data system");
  EXPECT_TRUE(work.exists("KORREADY.FIL"));  // the ready file stays for the editor view

  std::filesystem::remove(work.path("m.^MF"));
  std::filesystem::remove(work.path("m.^DF"));
  ready("korready.fil", "0 3");
  EXPECT_EQ(run("m.ks8", 0), 3);
  EXPECT_FALSE(work.exists("m.^MF"));
  EXPECT_FALSE(work.exists("m.^DF"));
  EXPECT_FALSE(work.exists("KORREADY.FIL"));  // the old one was removed before the start

  unsetenv("STUB_READY");
  // Read as a fresh result this line would give 2. The expected 0 shows that it is deleted before
  // the start and that an engine leaving no ready file counts as failed here.
  work.write("korready.fil", "1 0\n");  // an old result
  EXPECT_EQ(run("m.ks8", 0), 0);
  EXPECT_FALSE(work.exists("korready.fil"));
  EXPECT_TRUE(services.messages.empty());
}

TEST_F(RunServer, KeywordsChooseTheEngineAndItsFolder) {
  work.write("c.gv2", "title\n catfirm: y1 y2\n");
  ready("galready.fil", "0");
  EXPECT_EQ(run("c.gv2", 1), 1);
  // the engine works in the command file's folder, where the file's relative names point
  const std::string folder = std::filesystem::path(work.path("c.gv2")).parent_path().string();
  EXPECT_EQ(log(), "engine=nivostat7\narg=" + work.path("c.gv2") + "\narg=-CATF\ncwd=" + folder + "\n");

  std::filesystem::remove(work.path("log"));
  // The OPTIONS line comes first and selects nivostat7; the GZLMOPTIONS line further down would
  // have selected DesignFit.
  work.write("g.gv2", "OPTIONS\nx\nGZLMOPTIONS\n");
  ready("GALREADY.FIL", "2");
  EXPECT_EQ(run("g.gv2", 1), 0);  // a first number other than 0
  EXPECT_NE(log().find("engine=nivostat7\n"), std::string::npos);
  EXPECT_NE(log().find("arg=-WIN\n"), std::string::npos);

  ready("galready.fil", "0");
  EXPECT_EQ(run("g.gv2", 2), 1);  // kind 2 reads galready.fil as kind 1 does
  EXPECT_EQ(run("g.gv2", 3), 0);  // kind 3 reads none
}

// An input that cannot be read stops the run before any engine starts, with two messages in a
// fixed order. A missing engine gives a single message instead.
TEST_F(RunServer, UnreadableInputAndMissingEngine) {
  EXPECT_EQ(run("missing.gv2", 1), 0);
  ASSERT_EQ(services.messages.size(), 2u);
  EXPECT_EQ(services.messages[0], "Error in attempting to read file");
  EXPECT_EQ(services.messages[1], "Unable to run input file");
  EXPECT_FALSE(work.exists("log"));

  services.messages.clear();
  std::filesystem::remove(engines.path("korvel87"));
  // The input is readable this time, so the failure can come from the missing engine alone.
  work.write("m.ks8", "TI\n");
  EXPECT_EQ(run("m.ks8", 0), 0);
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0], QString("Run - Unable to run %1\n\nNo such file or directory     \"korvel87\"")
                                      .arg(QString::fromStdString(work.path("m.ks8"))));
}

}  // namespace
