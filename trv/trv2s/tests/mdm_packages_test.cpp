// TRV2S makes MDM files from the sleepstudy data written as ASCII files and by
// three package writers and a python SYSTAT writer (testdata/mdm_packages,
// make_packages.R and make_systat.py; R's means in expected.txt).
#include <gtest/gtest.h>

#include "process_support.h"

#include <string>
#include <vector>

namespace {

using namespace trv2s_test;

// Offsets of the sleepstudy MDM: n1 = 2, n2 = 1, J = 18.
constexpr std::size_t means_at = 46 + 13 * 3 + 13 * 2 + 4 + 2 * 260;
constexpr std::size_t ids_at = means_at + 8 * 3;
constexpr std::size_t groups = 18;

std::string package_template(const std::string& type, const std::string& l1, const std::string& l2,
                             const std::string& mdm) {
  return "#TRV2 MDM CREATION TEMPLATE\nrawdattype:" + type + "\nl1fname:" + l1 + "\nl2fname:" + l2 +
         "\nl1missing:n\ntimeofdeletion:now\nmdmname:" + mdm +
         "\n*begin l1vars\nlevel2id:SUBJECT\nreaction\ndays\n*end l1vars\n"
         "*begin l2vars\nlevel2id:subject\nnumber\n*end l2vars\n";
}

TEST(MdmPackages, SleepstudyOfEveryWriterGivesTheMdmOfTheAsciiPath) {
  RunDir dir("mdm_packages");
  write_file(dir / "ascii.mdmt",
             "#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:2\nnuml2var:1\nl1fname:sleep1.dat\n"
             "l2fname:sleep2.dat\nl1format:(A4,F25.0,F25.0)\nl2format:(A4,F25.0)\nl1missing:n\n"
             "timeofdeletion:now\nmdmname:ascii.mdm\n*begin l1vars\nreaction\ndays\n*end l1vars\n"
             "*begin l2vars\nnumber\n*end l2vars\n");
  const RunResult ascii_run = run_engine(dir.path(), {"-r", "ascii.mdmt"});
  ASSERT_EQ(ascii_run.status, 0) << ascii_run.console;
  const std::string ascii = read_file(dir / "ascii.mdm");
  ASSERT_GT(ascii.size(), ids_at + 13 * groups);

  struct Writer {
    std::string type, l1, l2;
    int raw_type;
  };
  const std::vector<Writer> writers = {{"stata", "sleep1.dta", "sleep2.dta", -8},
                                       {"spss", "sleep1.sav", "sleep2.sav", -6},
                                       {"sas", "sleep1.xpt", "sleep2.xpt", -5},
                                       {"dbms", "sleep1.sav", "sleep2.dta", -7},
                                       {"systat", "sleep1.sys", "sleep2.sys", -3}};
  std::string first;
  for (const Writer& w : writers) {
    write_file(dir / (w.type + ".mdmt"), package_template(w.type, w.l1, w.l2, w.type + ".mdm"));
    const RunResult run = run_engine(dir.path(), {"-r", w.type + ".mdmt"});
    ASSERT_EQ(run.status, 0) << w.type << run.console;
    EXPECT_NE(run.console.find("    180 level-1 records have been processed\n"
                               "     18 level-2 records have been processed\n"),
              std::string::npos)
        << w.type << run.console;
    if (w.type == "dbms") {
      // The outside reader takes any of its formats at either level; the
      // template is written back with its word.
      EXPECT_NE(read_file(dir / "creatmdm.mdmt").find("rawdattype:dbms\nl1fname:sleep1.sav\nl2fname:sleep2.dta\n"),
                std::string::npos);
    }
    const std::string made = read_file(dir / (w.type + ".mdm"));
    const Bytes mdm(made);
    EXPECT_EQ(mdm.i32(38), w.raw_type) << w.type;
    ASSERT_GT(made.size(), ids_at + 8 * groups) << w.type;
    // From the means on the package MDMs are identical to one another.
    if (first.empty()) {
      first = made.substr(means_at);
    } else {
      EXPECT_TRUE(made.substr(means_at) == first) << w.type;
    }
    // Against the ASCII path: the means, then (after the IDs, doubles here and
    // texts there) the level-2 data and the group records.
    EXPECT_TRUE(made.substr(means_at, ids_at - means_at) == ascii.substr(means_at, ids_at - means_at)) << w.type;
    EXPECT_TRUE(made.substr(ids_at + 8 * groups) == ascii.substr(ids_at + 13 * groups)) << w.type;
    for (std::size_t g = 0; g < groups; ++g) {
      EXPECT_EQ(mdm.f64(ids_at + 8 * g), std::stod(ascii.substr(ids_at + 13 * g, 12))) << w.type << g;
    }
  }
  // The means are R's.
  FixtureDir expected("mdm_packages", "ascii.mdmt", [&](const fs::path& p) {
    fs::copy_file(dir / "ascii.mdmt", p / "ascii.mdmt");
  });
  const Bytes mdm(read_file(dir / "stata.mdm"));
  EXPECT_NEAR(mdm.f64(means_at), expected.expected("mean_reaction"), 1e-10);
  EXPECT_EQ(mdm.f64(means_at + 8), expected.expected("mean_days"));
  EXPECT_EQ(mdm.f64(means_at + 16), expected.expected("mean_number"));

  // The template written back by the SYSTAT run (names in the order chosen)
  // makes the same MDM again.
  const std::string rewritten = read_file(dir / "creatmdm.mdmt");
  EXPECT_NE(rewritten.find("rawdattype:systat\nl1fname:sleep1.sys\nl2fname:sleep2.sys\nl1missing:n\n"
                           "timeofdeletion:now\nmdmname:systat.mdm\n*begin l1vars\nlevel2id:SUBJECT\n"
                           "REACTION    \n    DAYS    \n*end l1vars\n"),
            std::string::npos)
      << rewritten;
  const std::string before = read_file(dir / "systat.mdm");
  fs::rename(dir / "creatmdm.mdmt", dir / "again.mdmt");
  const RunResult again = run_engine(dir.path(), {"-r", "again.mdmt"});
  ASSERT_EQ(again.status, 0) << again.console;
  EXPECT_TRUE(read_file(dir / "systat.mdm") == before);
}

TEST(MdmPackages, MissingLevel2ValuesAndBadInputs) {
  RunDir dir("mdm_packages");
  write_file(dir / "na.mdmt", package_template("spss", "sleep1.sav", "sleep2na.sav", "na.mdm"));
  const RunResult run = run_engine(dir.path(), {"-r", "na.mdmt"});
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_NE(run.console.find("    170 level-1 records have been processed\n"
                             "     17 level-2 records have been processed\n"
                             "1 level-2 cases were deleted due to missing data.\n"),
            std::string::npos)
      << run.console;
  EXPECT_NE(read_file(dir / "TRV2MDM.STS").find(" Group          310 not in level-2 file.\n"), std::string::npos);

  // A missing level-1 value under l1missing:n: the file, the record, the variable and the line that
  // lets it go on; with l1missing:y (no code line for an SPSS file) its record is left out.
  write_file(dir / "na1.mdmt", package_template("spss", "sleep1na.sav", "sleep2.sav", "na1.mdm"));
  const RunResult refused = run_engine(dir.path(), {"-r", "na1.mdmt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.console.find("Missing data found at level-1! Unable to continue.\n"
                                 "sleep1na.sav, record 5: REACTION is missing, and level 1 may hold no missing values "
                                 "(l1missing:n, the default, in na1.mdmt).\nWrite l1missing:y there"),
            std::string::npos)
      << refused.console;
  EXPECT_FALSE(fs::exists(dir / "na1.mdm"));
  std::string lets_go = package_template("spss", "sleep1na.sav", "sleep2.sav", "na1.mdm");
  lets_go.replace(lets_go.find("l1missing:n"), 11, "l1missing:y");
  write_file(dir / "na1.mdmt", lets_go);
  const RunResult kept = run_engine(dir.path(), {"-r", "na1.mdmt"});
  ASSERT_EQ(kept.status, 0) << kept.console;
  EXPECT_NE(kept.console.find("    179 level-1 records have been processed\n"), std::string::npos) << kept.console;

  // A file of another type: the reader's message, status 1 and no MDM file.
  write_file(dir / "bad.mdmt", package_template("stata", "sleep1.sav", "sleep2.dta", "bad.mdm"));
  const RunResult bad = run_engine(dir.path(), {"-r", "bad.mdmt"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.console.find("The level-1 file does not seem to be a Stata file!\nsleep1.sav is not a Stata file: it is "
                             "an SPSS system file.\n"),
            std::string::npos)
      << bad.console;
  EXPECT_FALSE(fs::exists(dir / "bad.mdm"));

  // A transport file of version 8 (make_other_versions.R) says so and how to write version 5 (the
  // version sleep1.xpt holds, read above); a Stata 14 file cut short says how much of it is there
  // (its map gives the file's end), where the whole file is read.
  write_file(dir / "v8.mdmt", package_template("sas", "sleep1_v8.xpt", "sleep2.xpt", "v8.mdm"));
  const RunResult v8 = run_engine(dir.path(), {"-r", "v8.mdmt"});
  EXPECT_EQ(v8.status, 1);
  EXPECT_NE(v8.console.find("sleep1_v8.xpt is a SAS transport file of version 8 (LIBV8), and only version 5 is read: "
                            "write it as version 5 (in R haven::write_xpt(data, \"sleep1_v8.xpt\", version = 5); in SAS "
                            "through the XPORT engine).\n"),
            std::string::npos)
      << v8.console;
  EXPECT_FALSE(fs::exists(dir / "v8.mdm"));
  const std::string whole = read_file(dir / "sleep1_14.dta");
  write_file(dir / "cut14.dta", whole.substr(0, whole.size() * 2 / 3));
  write_file(dir / "cut.mdmt", package_template("stata", "cut14.dta", "sleep2.dta", "cut.mdm"));
  const RunResult cut = run_engine(dir.path(), {"-r", "cut.mdmt"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.console.find("cut14.dta is cut short: it holds " + std::to_string(whole.size() * 2 / 3) + " of its " +
                             std::to_string(whole.size()) + " bytes.\n"),
            std::string::npos)
      << cut.console;
  EXPECT_FALSE(fs::exists(dir / "cut.mdm"));
  write_file(dir / "whole.mdmt", package_template("stata", "sleep1_14.dta", "sleep2.dta", "whole.mdm"));
  const RunResult read = run_engine(dir.path(), {"-r", "whole.mdmt"});
  EXPECT_EQ(read.status, 0) << read.console;
  EXPECT_NE(read.console.find("    180 level-1 records have been processed\n"), std::string::npos) << read.console;

  // A file the outside reader cannot read.
  write_file(dir / "dbms.mdmt", package_template("dbms", "sleep1.dat", "sleep2.dta", "dbms.mdm"));
  const RunResult unread = run_engine(dir.path(), {"-r", "dbms.mdmt"});
  EXPECT_EQ(unread.status, 1);
  EXPECT_NE(unread.console.find("DBMSCOPY routines cannot read this!\n"), std::string::npos) << unread.console;
  EXPECT_FALSE(fs::exists(dir / "dbms.mdm"));
}

TEST(MdmPackages, ConsoleDialogueOfAStataPair) {
  RunDir dir("mdm_packages");
  // Raw data, not variance-known, no growth model; type 5 (Stata); the files; level 1: ID 1, variables 2 and 3; level 2: ID 1, variable 2;
  // no missing data; the MDM name.
  write_file(dir / "answers.txt", "y\nn\nn\n5\nsleep1.dta\nsleep2.dta\n1\n2\n3\n1\n2\nn\ndialogue.mdm\n");
  const RunResult run = run_engine(dir.path(), {}, (dir / "answers.txt").string());
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_NE(run.console.find(" The available level-1 variables are:\n"
                             " For  SUBJECT  enter  1    For REACTION  enter  2    For     DAYS  enter  3\n"),
            std::string::npos)
      << run.console;
  write_file(dir / "stata.mdmt", package_template("stata", "sleep1.dta", "sleep2.dta", "stata.mdm"));
  ASSERT_EQ(run_engine(dir.path(), {"-r", "stata.mdmt"}).status, 0);
  const std::string a = read_file(dir / "dialogue.mdm");
  const std::string b = read_file(dir / "stata.mdm");
  EXPECT_TRUE(a.substr(means_at) == b.substr(means_at));
}

}  // namespace
