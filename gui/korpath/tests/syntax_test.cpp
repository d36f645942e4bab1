// KORVEL and TALMORE command files written from a model and run by korvel87, the project
// file and the bringing of a document's files into step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_run.h"
#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "korutils/byte_stream.h"
#include "test_dir.h"

namespace korpath {
namespace {

namespace fs = std::filesystem;

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(Text(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct Messages : CKorpathServices {
  std::vector<std::string> said;
  int answer = 1;
  void Message(const std::string& text, int) override { said.push_back(text); }
  int Ask(const std::string& text) override {
    said.push_back(text);
    return answer;
  }
  void OpenDocument(const std::string&) override {}
};

struct Installed {
  explicit Installed(CKorpathServices* s) { SetServices(s); }
  ~Installed() { SetServices(nullptr); }
};

// The nine-test model estimated by korvel87 from hs1939.ks8, read from its files.
void EstimatedHs1939(const TestDir& dir, CKorstruct& k) {
  dir.copy("hs1939/hs1939.ks8");
  dir.copy("hs1939/hs1939.dat");
  ASSERT_EQ(RunKorvel(dir, {"hs1939.ks8", "hs1939.out"}), 0);
  ASSERT_EQ(k.ReadSystemFiles(dir.file("hs1939.MSF").c_str(), 1, 1, 1), 1);
}

TEST(Syntax, KorvelAndTalmoreFilesOfTheNineTestModelRunToLavaan) {
  TestDir dir;
  CKorstruct k;
  EstimatedHs1939(dir, k);
  const std::vector<Estimate> ref = Reference();

  fs::copy_file(dir.file("hs1939.DSF"), dir.file("built.DSF"));
  ASSERT_EQ(k.BuildKorvelSyntax(dir.file("built.ks8").c_str(), 0), 1);
  const std::vector<std::string> lines = Lines(dir.file("built.ks8"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "TI CFA of three correlated factors (visual, textual, speed), 301 children");
  EXPECT_EQ(lines[1], "!DA NI=9 NO=301 MA=CM");
  EXPECT_EQ(lines[2], "SY='" + dir.file("built.DSF") + "'");
  EXPECT_FALSE(Has(Text(dir.file("built.ks8")), "\r"));
  ASSERT_EQ(RunKorvel(dir, {"built.ks8", "built.out"}), 0) << Text(dir.file("built.ks8"));
  CKorstruct korvel;
  ASSERT_EQ(korvel.ReadSystemFiles(dir.file("built.MSF").c_str(), 1, 1, 1), 1);
  ExpectEstimates(korvel, ref, 1e-4);

  fs::copy_file(dir.file("hs1939.DSF"), dir.file("plain.DSF"));
  ASSERT_EQ(k.BuildTalmoreSyntax(dir.file("plain.spl").c_str(), 1), 1);
  const std::vector<std::string> plain = Lines(dir.file("plain.spl"));
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0], "CFA of three correlated factors (visual, textual, speed), 301 children");
  EXPECT_EQ(plain.back(), "End of Problem ");
  ASSERT_EQ(RunKorvel(dir, {"plain.spl", "plain.out"}), 0) << Text(dir.file("plain.spl"));
  CKorstruct talmore;
  ASSERT_EQ(talmore.ReadSystemFiles(dir.file("plain.MSF").c_str(), 1, 1, 1), 1);
  ExpectEstimates(talmore, ref, 1e-4);
}

}  // namespace
}  // namespace korpath
