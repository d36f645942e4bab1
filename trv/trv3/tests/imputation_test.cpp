// Multiple-imputation and plausible-value series of TRV3S: three perturbed
// copies of egsingle averaged against lme4 fits of the same copies
// (testdata/egsingle/imputation.R), a Poisson series of identical data sets,
// and the series that stop.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"

namespace imputation_test {

using namespace trv3_test;

// Command-file text shared by the egsingle runs. The %s is a plain marker that with_outcome fills
// in, not a printf format. No OUTPUT line is set here, so each caller appends its own after the
// final newline.
const std::string imputation_model =
    "NUMIT:500\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:%s=INTRCPT1+YEAR+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:YEAR=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:series\n";

std::string with_outcome(const std::string& outcome) {
  std::string text = imputation_model;
  // Needs exactly one marker in the template: with none, find returns npos and replace throws
  // std::out_of_range; a second one would stay in the command file.
  text.replace(text.find("%s"), 2, outcome);
  return text;
}

// The perturbed scores of imputation.R: copy m of record i adds
// ((i (37 + 12 m)) mod 41 - 20) / 100.  Writes one file per copy and one with
// the three copies side by side, with their creation templates.
void write_series_data(const Workspace& ws) {
  std::istringstream in(read_file(ws / "eg1.dat"));
  std::string copies[3], side_by_side;
  std::string line;
  // i is the zero-based line number and also advances over lines that are skipped, so the
  // perturbation depends on a record's position in the file.
  for (long i = 0; std::getline(in, line); ++i) {
    // Columns 0-19 are carried over unchanged and columns 20-25 hold the score, so a usable line
    // has at least 26 characters.
    if (line.size() < 26) continue;
    const double math = std::strtod(line.substr(20, 6).c_str(), nullptr);
    side_by_side += line.substr(0, 20);
    for (int m = 0; m < 3; ++m) {
      char value[16];
      // Record 1 gets 37 mod 41 - 20 = 17, or +0.17, in copy 0; 49 mod 41 - 20 = -12, or -0.12, in
      // copy 1; and 0 in copy 2. Shifts stay within 0.20 either way. Width 6 keeps the score in
      // its fixed columns.
      std::snprintf(value, sizeof value, "%6.3f", math + static_cast<double>((i * (37 + 12 * m)) % 41 - 20) / 100.0);
      copies[m] += line.substr(0, 20) + value + "\n";
      // The blank goes only before the second and third scores, which is what the 1X items in the
      // widened format of pv.mdmt skip.
      side_by_side += (m > 0 ? " " : "") + std::string(value);
    }
    side_by_side += "\n";
  }
  const std::string mdmt = read_file(ws / "eg.mdmt");
  for (int m = 0; m < 3; ++m) {
    const std::string n = std::to_string(m);
    write_file(ws / ("mi" + n + ".dat"), copies[m]);
    write_file(ws / ("mi" + n + ".mdmt"), replaced(replaced(mdmt, "eg1.dat", "mi" + n + ".dat"), "eg.mdm", "mi" + n + ".mdm"));
  }
  write_file(ws / "pv.dat", side_by_side);
  std::string pv = replaced(replaced(mdmt, "eg1.dat", "pv.dat"), "eg.mdm", "pv.mdm");
  // One score becomes three, so the level-1 variable count rises from 2 to 4. Count, format and
  // name list describe the same columns and have to change together.
  pv = replaced(pv, "numl1var:2", "numl1var:4");
  pv = replaced(pv, "F6.3)", "F6.3,1X,F6.3,1X,F6.3)");
  pv = replaced(pv, "math\n", "m1\nm2\nm3\n");
  write_file(ws / "pv.mdmt", pv);
}

// The averaged fixed-effect rows (coefficient, SE, t, df) of an averages file.
std::vector<double> averaged_row(const std::string& text, const std::string& heading, const std::string& row,
                                 const std::string& table) {
  // The heading is located first and the table only after it, so a table with the same title
  // earlier in the text is not read by mistake.
  const std::size_t at = text.find(heading);
  EXPECT_NE(at, std::string::npos) << heading;
  return row_after(text, row, 4, text.find(table, at));
}

// Runs the three copies as a -mi series and checks the averages against the reference, then runs
// the same scores as plausible values and compares the two averaged texts.
TEST(Trv3sImputation, EgsingleSeriesAgainstLme4) {
  Workspace ws("egsingle");
  write_series_data(ws);
  for (const char* t : {"mi0.mdmt", "mi1.mdmt", "mi2.mdmt", "pv.mdmt"}) ASSERT_EQ(ws.run({"-r", t}).status, 0) << t;
  write_file(ws / "mi.cmd", with_outcome("MATH") + "OUTPUT:mi.out\n");
  // One command file serves all three runs, as only the MDM differs. The order matters: the series
  // starts at -mi0, and mi.avg is read after the last run, the one given -e.
  ASSERT_EQ(ws.run({"-mi0", "mi0.mdm", "mi.cmd"}).status, 0);
  ASSERT_EQ(ws.run({"-mi1", "mi1.mdm", "mi.cmd"}).status, 0);
  const RunResult last = ws.run({"-mi2", "-e", "mi2.mdm", "mi.cmd"});
  ASSERT_EQ(last.status, 0) << last.console;
  const std::string mi = read_file(ws / "mi.avg");
  const std::string mi_heading = "\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n\n Sigma_squared =      0.31520\n";
  // imputation.R: mean gamma -0.7790477452 0.7629910753, SE 0.05789409196
  // 0.01561312071, df 59 59 (the complete-data value), mean sigma2 0.3151955162.
  const struct {
    const char* row;
    double gamma, se;
  } expected[] = {{"INTRCPT3, G000 ", -0.7790477452, 0.05789409196}, {"INTRCPT3, G100 ", 0.7629910753, 0.01561312071}};
  for (const char* table : {" Final estimation of fixed effects:\n", "(with robust standard errors)\n"}) {
    for (const auto& x : expected) {
      const std::vector<double> v = averaged_row(mi, mi_heading, x.row, table);
      EXPECT_NEAR(v[0], x.gamma, 2e-5) << x.row;
      EXPECT_NEAR(v[1], x.se, 2e-5) << x.row;
      EXPECT_EQ(v[3], 59.0);
    }
  }
  EXPECT_NEAR(row_after(mi, "\nTau(pi)\n INTRCPT1,P0", 2, mi.find(mi_heading))[0], 0.6399013254, 2e-5);
  // Intercept and YEAR both vary at level 3, so Tau(beta) is 2 by 2 and the last of the four
  // numbers is the YEAR variance.
  EXPECT_NEAR(row_after(mi, "INTRCPT2,B10\n", 4, mi.find("\nTau(beta)\n", mi.find(mi_heading)))[3], 0.01108433533, 2e-5);
  for (const char* report : {"mi.1", "mi.2", "mi.3"}) EXPECT_TRUE(fs::exists(ws / report)) << report;

  // The same copies as plausible values of one MDM give the same numbers.
  write_file(ws / "pv.cmd", with_outcome("M1") + "PLAUSVALS:M1,M2,M3\nOUTPUT:pv.out\n");
  const RunResult pv_run = ws.run({"pv.mdm", "pv.cmd"});
  ASSERT_EQ(pv_run.status, 0) << pv_run.console;
  const std::string pv = read_file(ws / "pv.avg");
  const std::string pv_heading = "\fTHE AVERAGED RESULTS FOR THIS PLAUSIBLE VALUE RUN\n\n";
  // Stops the test here because npos plus the heading length would wrap round to a small offset,
  // and substr would then return the wrong part without an error.
  ASSERT_NE(pv.find(pv_heading), std::string::npos);
  const std::string mi_part = mi.substr(mi.find(mi_heading) + mi_heading.size());
  std::string pv_part = pv.substr(pv.find(pv_heading) + pv_heading.size());
  EXPECT_NE(pv_part.find(" The outcome variables are:       M1,      M2,      M3\n\n Final estimation of fixed effects:"),
            std::string::npos);
  const std::string series_line = " The outcome variables are:       M1,      M2,      M3\n";
  // Gives the plausible-value text the outcome line of the other series. The replacement does not
  // contain the searched line, so the loop ends.
  for (std::size_t at; (at = pv_part.find(series_line)) != std::string::npos;) {
    pv_part.replace(at, series_line.size(), " The outcome variable is     MATH\n");
  }
  std::erase(pv_part, '\f');
  // mi_heading already took in the Sigma_squared line, so it is dropped from the other side too.
  // The rest must match character for character.
  EXPECT_EQ(replaced(pv_part, " Sigma_squared =      0.31520\n", ""), mi_part);
}

// The rows of the fixed-effect and ratio tables of a report from `from` on.
std::vector<std::string> gamma_rows(const std::string& text, std::size_t from) {
  const std::string row = "\n      INTRCPT3, G";
  std::vector<std::string> rows;
  // The pattern begins with a newline, so only line starts match. Searching on from at + 1 still
  // finds an adjacent row, because the newline ending one row begins the next.
  for (std::size_t at = text.find(row, from); at != std::string::npos; at = text.find(row, at + 1)) {
    rows.push_back(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
  }
  return rows;
}

// Two identical Poisson data sets: no between-set variance, so the averaged
// unit-specific and population-average tables and the contrast test are those
// of one data set, with the complete-data degrees of freedom.
TEST(Trv3sImputation, IdenticalPoissonDataSets) {
  Workspace ws("nonlinear");
  write_file(ws / "p.cmd",
             "MICROIT:100\nMACROIT:100\nNONLIN:POISSON,EXPECTED\nLEVEL1:DEATHS=INTRCPT1+UVB+RANDOM\n"
             "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:UVB=INTRCPT2/\n"
             "LEVEL3:INTRCPT2=INTRCPT3/\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nGAMMA1:0,1\nCONSTRAIN:N\nLVR-BETA:N\n"
             "TITLE:fit\nOUTPUT:p.out\n");
  // Both runs read the same MDM, which is what makes the between-set variance zero.
  ASSERT_EQ(ws.run({"-mi0", "mmmec.mdm", "p.cmd"}).status, 0);
  const RunResult r = ws.run({"-mi1", "-e", "mmmec.mdm", "p.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string one = read_file(ws / "p.2"), avg = read_file(ws / "p.avg");
  const std::size_t at = avg.find("THE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n");
  ASSERT_NE(at, std::string::npos);
  const std::vector<std::string> averaged = gamma_rows(avg, at), single = gamma_rows(one, 0);
  // Unit-specific and population-average: model-based and robust tables, each with its ratios.
  ASSERT_EQ(averaged.size(), 16U);
  ASSERT_GE(single.size(), averaged.size());
  // Two coefficients in two models, each with model-based and robust tables and their ratio
  // tables, give 2 x 2 x 2 x 2 = 16 rows. The single report may hold rows of earlier fits, so its
  // last 16 are compared, as printed text.
  EXPECT_EQ(averaged, std::vector<std::string>(single.end() - 16, single.end()));
  EXPECT_NE(avg.find(" Final estimation of fixed effects: (Population-average model)\n", at), std::string::npos);
  const std::size_t us = one.find("Unit-Specific Model");
  EXPECT_EQ(row_after(avg, " Sigma_squared =", 1, at)[0], row_after(one, " Sigma_squared =", 1, us)[0]);
  // GAMMA1:0,1 with the averaged covariance: the data set's unit-specific test.
  const double chi = row_after(avg, "Chi-square statistic = ", 1, at)[0];
  EXPECT_EQ(chi, row_after(one, "Chi-square statistic = ", 1, us)[0]);
  const std::vector<double> g100 = row_after(avg, "INTRCPT3, G100 ", 3, at);
  // A contrast on one coefficient has a chi-square equal to its squared t ratio. The tolerance is
  // relative because both numbers are read back from rounded print.
  EXPECT_NEAR(chi, g100[2] * g100[2], 2e-3 * chi);
}

TEST(Trv3sImputation, SeriesThatStop) {
  Workspace ws;
  // The raw four bytes of an int32 in the machine's own byte order, used as the start of the
  // average file.
  const auto counter = [](std::int32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
  struct Case {
    const char* name;
    std::string stream;  // "mixyzzy.dat" before the run ("-" none)
    std::vector<std::string> args;
    const char* console;
    bool locked;
  };
  // A count of 1 with nothing after it makes the read of the record fail, while "ab" is too short
  // even for the four-byte count. The first case needs no file, since -mi0 begins a series.
  const std::vector<Case> cases = {
      {"one data set", "-", {"-mi0", "-e", "small.mdm", "t.cmd"},
       "Averages need at least two data sets; mixyzzy.dat holds 1.\n", false},
      {"record missing", counter(1), {"-mi1", "-e", "small.mdm", "t.cmd"}, " Unexpected end of file on read: mixyzzy.dat\n",
       false},
      {"short counter", "ab", {"-mi1", "small.mdm", "t.cmd"}, " Unexpected end of file on read: mixyzzy.dat\n", false},
      {"locked", counter(1), {"-mi1", "small.mdm", "t.cmd"}, "The average file mixyzzy.dat is in use by another run.\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left behind, so that "-" really means no file.
    fs::remove(ws / "mixyzzy.dat");
    if (c.stream != "-") write_file(ws / "mixyzzy.dat", c.stream);
    // flock locks belong to an open file description, so this one conflicts with the run's own
    // open of the file. It has to be held until the run returns; closing the descriptor releases
    // it.
    const int fd = c.locked ? ::open((ws / "mixyzzy.dat").c_str(), O_RDWR) : -1;
    if (c.locked) {
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    const RunResult r = ws.run(c.args);
    if (fd >= 0) ::close(fd);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.console.find(c.console), std::string::npos) << r.console;
  }
  // A plausible-value series of one variable.
  write_file(ws / "pv.cmd", replaced(read_file(ws / "t.cmd"), "OUTPUT:t.out", "PLAUSVALS:Y\nOUTPUT:pv.out"));
  const RunResult r = ws.run({"small.mdm", "pv.cmd"});
  EXPECT_NE(r.status, 0);
  // This message names a stream instead of a file, unlike the one for the -mi series in the table
  // above.
  EXPECT_NE(r.console.find("Averages need at least two data sets; the plausible-value average stream holds 1.\n"),
            std::string::npos)
      << r.console;
}

}  // namespace imputation_test
