// Estimation runs of TXK2S on the Penicillin fixture against lme4 (the values
// printed by testdata/penicillin/estimation.R), the start-value file, the
// deflection kinds and the column products of one row.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/package_readers.h"
#include "data/raw_data.h"
#include "base/console.h"
#include "base/matrix.h"
#include "estimation/em.h"
#include "estimation/crossed_model.h"
#include "estimation/dense_tail.h"
#include "shared/tests/support/self_check.h"
#include "txk2_run_support.h"

namespace estimation_test {

using namespace txk2_test;

const std::string pen_model =
    "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nNUMIT:2000,N\n"
    "STOPVAL:0.0000000001\nHYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:pen\n";

void make_pen_mdm(const Workspace& ws) { ASSERT_EQ(ws.run({"-r", "penicillin.mdmt"}).status, 0); }

// The first number printed after `key` (searched from `from`) on its line, as printed; "nan" where
// there is none.
std::string printed_after(const std::string& report, const std::string& key, std::size_t from = 0) {
  const std::size_t at = report.find(key, from);
  const std::string rest = at == std::string::npos ? std::string() : report.substr(at + key.size());
  const auto n = engines::testsupport::numbersAfter(rest.substr(0, rest.find('\n')), "");
  return n.empty() ? std::string("nan") : n[0];
}

// A linear fit settles (by Newton steps, to the rounding of the arithmetic) before it prints: at
// loose criteria and with any acceleration every printed digit of
// the variances, the gamma and its standard error and the deviance is lme4's (estimation.R; and on
// the crossed design where EM crawls, make_crossed.R).
TEST(Txk2sEstimation, SettledDigitsWhateverTheCriteria) {
  {
    Workspace crawl("crossed_slow");
    ASSERT_EQ(crawl.run({"-r", "crossed.mdmt"}).status, 0);
    for (const char* setting : {"NUMIT:5000,N\nACCEL:3\n", "NUMIT:5000,N\nSTOPVAL:0.01\n",
                                "NUMIT:5000,N\nACCEL:3\nSTOPVAL:0.01\n"}) {
      SCOPED_TRACE(std::string("crossed_slow ") + setting);
      write_file(crawl / "fit.cmd",
                 std::string("LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nROWCOL:X=theta\n") +
                     setting + "HYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:crawl\nOUTPUT:fit.out\n");
      const RunResult r = crawl.run({"crossed.mdm", "fit.cmd"});
      ASSERT_EQ(r.status, 0) << r.console;
      const std::string report = read_file(crawl / "fit.out");
      const auto after = [&report](const std::string& key, std::size_t from = 0) {
        return printed_after(report, key, from);
      };
      EXPECT_TRUE(engines::testsupport::printedIs(after(" Deviance                       = "), 4348.823329));
      EXPECT_TRUE(engines::testsupport::printedIs(after(" Sigma_squared = "), 2.031164));
      EXPECT_TRUE(engines::testsupport::printedIs(after("b00\n", report.find("\nTau(rows)\n")), 0.073016));
      EXPECT_TRUE(engines::testsupport::printedIs(after("c00\n", report.find("\nTau(columns)\n")), 0.242864));
      EXPECT_TRUE(engines::testsupport::printedIs(after("INTERCEPT,theta0"), 4.973904));
      EXPECT_TRUE(engines::testsupport::printedIs(after("INTERCEPT,theta1"), 0.500431));
    }
  }
  Workspace ws;
  make_pen_mdm(ws);
  const char* const settings[] = {"NUMIT:2000,N\n", "NUMIT:2000,N\nACCEL:3\n", "NUMIT:2000,N\nACCEL:20\n",
                                  "NUMIT:2000,N\nSTOPVAL:0.01\n", "NUMIT:2000,N\nACCEL:3\nSTOPVAL:0.01\n"};
  const std::string model = "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nHYPOTH:N\n"
                            "RESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:pen\nOUTPUT:fit.out\n";
  std::string results;  // of the default criteria, from sigma^2 on: every setting prints them
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    write_file(ws / "fit.cmd", model + setting);
    const RunResult r = ws.run({"pen.mdm", "fit.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string report = read_file(ws / "fit.out");
    EXPECT_FALSE(contains(report, "W_A_R_N_I_N_G")) << report;
    const std::size_t from = report.find(" Sigma_squared = ");
    ASSERT_NE(from, std::string::npos) << report;
    if (results.empty()) results = report.substr(from);
    EXPECT_EQ(report.substr(from), results);
    // the numbers printed after a key, on its line (a Tau on the line after its label)
    const auto printed = [&report](const std::string& key, std::size_t from = 0) {
      const std::size_t at = report.find(key, from);
      if (at == std::string::npos) return std::vector<std::string>{};
      const std::string rest = report.substr(at + key.size());
      return engines::testsupport::numbersAfter(rest.substr(0, rest.find('\n')), "");
    };
    const struct {
      std::vector<std::string> numbers;
      std::size_t index;
      double expected;
    } rows[] = {
        {printed(" Deviance                       = "), 0, 332.188349},
        {printed(" Sigma_squared = "), 0, 0.302425},
        {printed("INTERCEPT,theta0"), 0, 22.972222},
        {printed("INTERCEPT,theta0"), 1, 0.744596},
        {printed("b00\n", report.find("\nTau(rows)\n")), 0, 0.714993},
        {printed("c00\n", report.find("\nTau(columns)\n")), 0, 3.135192},
    };
    for (const auto& row : rows) {
      ASSERT_GT(row.numbers.size(), row.index) << report;
      EXPECT_TRUE(engines::testsupport::printedIs(row.numbers[row.index], row.expected))
          << row.numbers[row.index] << " for " << row.expected;
    }
  }
}

// The values of a start-value file in the order of its lines, sections checked.
std::vector<double> start_file_values(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  std::string line;
  const char* const headers[] = {"#SIGMA2", "#TAU(ROWS)", "#TAU(COLUMNS)", "#GAMMA"};
  std::size_t section = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') {
      if (section >= 4 || line != headers[section++]) return {};
      continue;
    }
    std::istringstream words(line);
    for (double v; words >> v;) values.push_back(v);
  }
  return section == 4 ? values : std::vector<double>{};
}

TEST(Txk2sEstimation, PenicillinAgainstLme4) {
  Workspace ws;
  make_pen_mdm(ws);
  write_file(ws / "fit.cmd", pen_model + "DOFISHER:Y\nGAMMA1:1\nSTARTVALS:start.txt\nOUTPUT:fit.out\n");
  const RunResult r = ws.run({"pen.mdm", "fit.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "fit.out");
  struct Value {
    const char* key;
    double expected, tolerance;
  };
  const std::size_t rows_at = report.find("\nTau(rows)\n");
  const std::size_t columns_at = report.find("\nTau(columns)\n");
  ASSERT_NE(rows_at, std::string::npos) << report;
  const Value values[] = {
      {" Deviance                       = ", 332.188349, 2e-6},  // lme4 deviance(), estimation.R
      {" Sigma_squared = ", 0.302425, 1e-5},
      {"\n Standard Error of Sigma_squared = ", 0.039883, 1e-5},
      {"INTERCEPT,theta0    ", 22.972222, 1e-6},
      {"Chi-square statistic = ", 951.84, 0.01},
      {" Number of estimated parameters = ", 4, 0},
  };
  for (const Value& v : values) EXPECT_NEAR(number_after(report, v.key), v.expected, v.tolerance) << v.key << "\n" << report;
  EXPECT_NEAR(number_after(report, "22.972222"), 0.744596, 1e-6);
  EXPECT_NEAR(number_after(report, "b00\n", rows_at), 0.714993, 1e-5);
  EXPECT_NEAR(number_after(report, "c00\n", columns_at), 3.135192, 1e-5);
  EXPECT_NEAR(number_after(report, "Standard Errors of Tau(rows)\n INTRCPT1    \n  ICPTROW,b00\n"), 0.225787, 1e-5);
  EXPECT_NEAR(number_after(report, "Standard Errors of Tau(columns)\n INTRCPT1    \n  ICPTCOL,c00\n"), 1.833449, 1e-5);
  EXPECT_TRUE(contains(report, "\f For starting values, data from 144 level-1 and 24 level-2 records were used\n"));
  EXPECT_TRUE(contains(report, "\nIterations stopped due to small change in likelihood function\n\f******* ITERATION "));
  // Variance components: 24 - 1 and 6 - 1 degrees of freedom.
  EXPECT_TRUE(contains(report, " INTRCPT1,       b00       0.84557       0.71499    23 ")) << report;
  EXPECT_TRUE(contains(report, "  level-1,       e         0.54993       0.30243\n")) << report;
  EXPECT_TRUE(contains(report, " INTRCPT1,       c00       1.77065       3.13519     5 ")) << report;

  // The start-value file, then a run that reads it.
  const std::vector<double> start = start_file_values(read_file(ws / "start.txt"));
  ASSERT_EQ(start.size(), 4u) << read_file(ws / "start.txt");
  EXPECT_NEAR(start[0], 0.302425, 1e-5);
  EXPECT_NEAR(start[1], 0.714993, 1e-5);
  EXPECT_NEAR(start[2], 3.135192, 1e-5);
  EXPECT_NEAR(start[3], 22.972222, 1e-6);
  const double deviance = number_after(report, " Deviance                       = ");
  const RunResult again = ws.run({"pen.mdm", "fit.cmd"});
  ASSERT_EQ(again.status, 0) << again.console;
  const std::string second = read_file(ws / "fit.out");
  EXPECT_FALSE(contains(second, "For starting values")) << second;
  EXPECT_NEAR(number_after(second, " Deviance                       = "), deviance, 1e-5);

  // The in-memory option changes nothing in the report.
  fs::remove(ws / "start.txt");
  write_file(ws / "fit.cmd", pen_model + "DOFISHER:Y\nGAMMA1:1\nOUTPUT:fit.out\n");
  ASSERT_EQ(ws.run({"pen.mdm", "fit.cmd"}).status, 0);
  const std::string without = read_file(ws / "fit.out");
  ASSERT_EQ(ws.run({"-i1", "pen.mdm", "fit.cmd"}).status, 0);
  const std::string with = read_file(ws / "fit.out");
  EXPECT_EQ(with.substr(with.find("\f For starting")), without.substr(without.find("\f For starting")));
  write_file(ws / "fit.cmd", pen_model + "DOFISHER:Y\nGAMMA1:1\nSTARTVALS:start.txt\nOUTPUT:fit.out\n");

  // FIXTAU:5 shows a usable Tau(rows)(0) and asks once (a response file answers); the
  // automatic choice keeps it.
  fs::remove(ws / "start.txt");
  write_file(ws / "fix.cmd", pen_model + "FIXTAU:5\nOUTPUT:fix.out\n");
  write_file(ws / "answers.txt", "3\n");
  const RunResult fixed = ws.run({"-r", "answers.txt", "pen.mdm", "fix.cmd"});
  ASSERT_EQ(fixed.status, 0) << fixed.console;
  EXPECT_TRUE(contains(fixed.console, "\n Tau(rows)(0)\n INTRCPT1       0.68449 \n\nDo you wish to:\n")) << fixed.console;
  EXPECT_EQ(fixed.console.find("Do you wish to:", fixed.console.find("Do you wish to:") + 1), std::string::npos);
  EXPECT_NEAR(number_after(read_file(ws / "fix.out"), " Deviance                       = "), deviance, 1e-5);
  // Without anyone to ask the automatic fix-up is made, said on the console and in the report.
  const std::string unasked = "\nThe starting Tau(rows)(0) is to be repaired.\nStandard input is not a terminal, so no "
                              "one is asked: the automatic fix-up is made (the answer 3).\n";
  const RunResult unanswered = ws.run({"pen.mdm", "fix.cmd"}, "4\n");
  ASSERT_EQ(unanswered.status, 0) << unanswered.console;
  EXPECT_FALSE(contains(unanswered.console, "Do you wish to:")) << unanswered.console;
  EXPECT_TRUE(contains(unanswered.console, unasked)) << unanswered.console;
  EXPECT_TRUE(contains(read_file(ws / "fix.out"), unasked));
  EXPECT_NEAR(number_after(read_file(ws / "fix.out"), " Deviance                       = "), deviance, 1e-5);

  // Start-value files the engine refuses.
  const struct {
    std::string text, message;
  } bad[] = {
      {"#SIGMA2\n0.3\n#TAU(ROWS)\n0.7\n#TAU(COLUMNS)\n3.1\n22.9\n", "gamma values must be preceded with a line #GAMMA\n"},
      {"#SIGMA2\n0.3\n#TAU(ROWS)\n0.7\n#TAU(COLUMNS)\n3.1\n#GAMMA\n",
       "There are not enough lines in the starting value file: start.txt\nThere should be 1 lines after the #GAMMA line.\n"},
      {"0.3\n", "sigma2 value must be preceded with a line #SIGMA2\n"},
      // a line of 3000 columns is read whole: the file ends early, its lines are not cut
      {"#SIGMA2\n" + std::string(3000, ' ') + "0.3\n#TAU(ROWS)\n0.7\n#TAU(COLUMNS)\n3.1\n#GAMMA\n",
       "There are not enough lines in the starting value file: start.txt\nThere should be 1 lines after the #GAMMA line.\n"},
  };
  for (const auto& b : bad) {
    write_file(ws / "start.txt", b.text);
    const RunResult refused = ws.run({"pen.mdm", "fit.cmd"});
    EXPECT_NE(refused.status, 0) << b.message;
    EXPECT_TRUE(contains(refused.console, b.message)) << refused.console;
  }
}

// The start-value file keeps every value whole, so that a run started from it begins at the
// maximum the run before left: with the diameters in thousandths (where five decimals would give
// sigma^2 as 0.00000) and in thousands the file holds lme4's estimates (estimation.R) in those
// units, and a second run started from it prints the estimates, tests and deviance of the first.
TEST(Txk2sEstimation, StartValuesRoundTripInAnyUnits) {
  for (const double scale : {0.001, 1000.0}) {
    SCOPED_TRACE(scale);
    Workspace ws;
    std::istringstream cells(read_file(ws / "cells.dat"));
    std::string scaled;
    for (std::string row, column, value; cells >> row >> column >> value;) {
      scaled += row + " " + column + " " + trv::format_text("%14.6f", std::stod(value) * scale) + "\n";
    }
    write_file(ws / "cells.dat", scaled);
    std::string t = read_file(ws / "penicillin.mdmt");
    t.replace(t.find("(A1,1X,A1,1X,F2.0)"), 18, "(A1,1X,A1,1X,F14.6)");
    write_file(ws / "penicillin.mdmt", t);
    make_pen_mdm(ws);
    write_file(ws / "fit.cmd", pen_model + "STARTVALS:sv.txt\nOUTPUT:fit.out\n");
    const RunResult first = ws.run({"pen.mdm", "fit.cmd"});
    ASSERT_EQ(first.status, 0) << first.console;
    const std::string report = read_file(ws / "fit.out");
    const std::vector<double> sv = start_file_values(read_file(ws / "sv.txt"));
    ASSERT_EQ(sv.size(), 4u) << read_file(ws / "sv.txt");
    const double expected[] = {0.302425 * scale * scale, 0.714993 * scale * scale, 3.135192 * scale * scale,
                               22.972222 * scale};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(sv[k] / expected[k], 1.0, 4e-6) << k;
    const RunResult second = ws.run({"pen.mdm", "fit.cmd"});
    ASSERT_EQ(second.status, 0) << second.console;
    const std::string again = read_file(ws / "fit.out");
    EXPECT_FALSE(contains(again, "For starting values")) << again;
    const std::size_t from = report.find(" Sigma_squared = "), from_again = again.find(" Sigma_squared = ");
    ASSERT_NE(from_again, std::string::npos) << again;
    EXPECT_EQ(again.substr(from_again), report.substr(from));
  }
}

// Ctrl-C during the iterations: the question where someone can answer it (a
// response file), and answer 0 stops after the iteration; without anyone to
// ask, the run ends with status 1, said, and the earlier report stays.
TEST(Txk2sEstimation, InterruptAsksOnlyWithSomeoneToAnswer) {
  Workspace ws;
  make_pen_mdm(ws);
  write_file(ws / "i.cmd", "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nNUMIT:100000,N\n"
                           "STOPVAL:1e-300\nHYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:i\nOUTPUT:i.out\n");
  write_file(ws / "answers.txt", "0\n");
  for (const bool answered : {true, false}) {
    write_file(ws / "i.out", "earlier report\n");
    const auto estimate = [&](trv::Engine& e, trv::txk2::RunSettings& s) {
      trv_test::interrupt_at_second_iteration();
      trv::txk2::estimate_crossed_model(e, s);
    };
    std::vector<std::string> args = {"TXK2S", "pen.mdm", "i.cmd"};
    if (answered) args.insert(args.begin() + 1, {"-r", "answers.txt"});
    const RunResult r = ws.run_engine(trv::txk2::txk2_params(), "0\n",
                                      [&](trv::Engine& e) { return trv::txk2::run_txk2s(e, args, estimate); });
    engines::armSignalPoint(0, 0);
    trv::clear_interrupt_request();  // an interrupt that ended the run is still pending
    const std::string report = read_file(ws / "i.out");
    if (answered) {
      EXPECT_EQ(r.status, 0) << r.console;
      EXPECT_TRUE(contains(r.console, "Enter 0 to stop iterating, 1 to exit now")) << r.console;
      EXPECT_TRUE(contains(report, "Iterations terminated prematurely from the keyboard")) << report;
    } else {
      EXPECT_EQ(r.status, 1) << r.console;
      EXPECT_FALSE(contains(r.console, "Enter 0 to stop iterating")) << r.console;
      EXPECT_TRUE(contains(r.console, "\nThe iterations were interrupted.\nStandard input is not a terminal, so no one "
                                      "is asked: the run ends here (the answer 1).\n"))
          << r.console;
      EXPECT_EQ(report, "earlier report\n");
    }
  }
}

// The records of an SPSS (6) or Stata (8) file read by the package readers:
// per record the numeric values by variable name.
std::vector<std::map<std::string, double>> read_package(const fs::path& file, int kind) {
  trv::Engine e(trv::txk2::txk2_params());
  e.run.raw_data_type = kind;
  trv::RawData raw;
  raw.level[0].file_name = file.string();
  trv::open_package_level(e, raw, 0);
  trv::PackageFile& f = *raw.level[0].package;
  std::vector<std::map<std::string, double>> records;
  while (f.read_record(e, 0) == 0) {
    std::map<std::string, double> record;
    for (std::size_t v = 0; v < f.vars.size(); ++v) {
      if (!f.vars[v].listed) continue;
      if (!f.vars[v].numeric) continue;
      std::string name = f.vars[v].name.str();
      name = name.substr(name.find_first_not_of(' '));
      record[name.substr(0, name.find(' '))] = f.values[v];
    }
    records.push_back(std::move(record));
  }
  trv::close_package_level(raw, 0);
  return records;
}

double value_of(const std::map<std::string, double>& record, const std::string& name) {
  const auto at = record.find(name);
  return at == record.end() ? std::nan("") : at->second;
}

// Residual files of both kinds against lme4's ranef(condVar = TRUE) and
// fitted(); the graph file of a model without predictors.
TEST(Txk2sEstimation, ResidualAndGraphFiles) {
  Workspace ws;
  make_pen_mdm(ws);
  for (const auto& [kind, suffix] : {std::pair{6, "sav"}, std::pair{8, "dta"}}) {
    std::string cmd = pen_model + "RESFIL1:Y\nRESROW:Y\nRESCOL:Y\nGRAPHGAMMAS:pen.geq\nOUTPUT:res.out\n" +
                      "RESFILTYPE:" + (kind == 6 ? "SPSS" : "STATA") + "\n";
    for (const char* drop : {"RESROW:N\n", "RESCOL:N\n"}) cmd.erase(cmd.find(drop), std::strlen(drop));
    write_file(ws / "res.cmd", cmd);
    const RunResult r = ws.run({"pen.mdm", "res.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const auto rows = read_package(ws / (std::string("resrow.") + suffix), kind);
    const auto columns = read_package(ws / (std::string("rescol.") + suffix), kind);
    const auto cells = read_package(ws / (std::string("resfil1.") + suffix), kind);
    ASSERT_EQ(rows.size(), 24u) << kind;
    ASSERT_EQ(columns.size(), 6u) << kind;
    ASSERT_EQ(cells.size(), 144u) << kind;
    EXPECT_NEAR(value_of(rows[0], "EB0"), 0.804404, 1e-5) << kind;
    EXPECT_NEAR(value_of(rows[0], "PV0"), 0.073314, 1e-5) << kind;
    EXPECT_NEAR(value_of(columns[0], "EB0"), 2.185660, 1e-5) << kind;
    EXPECT_NEAR(value_of(columns[0], "PV0"), 0.040516, 1e-5) << kind;
    double nk = 0.0;
    for (const auto& row : rows) nk += value_of(row, "NK");
    EXPECT_EQ(nk, 144.0) << kind;
    EXPECT_EQ(value_of(columns[0], "NQ"), 24.0) << kind;
    EXPECT_NEAR(value_of(cells.front(), "FITVAL"), 25.962286, 1e-5) << kind;
    EXPECT_NEAR(value_of(cells.back(), "FITVAL"), 18.750818, 1e-5) << kind;
    const std::vector<double> diameters = expected_values("cells");
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_NEAR(value_of(cells[i], "L1RESID") + value_of(cells[i], "FITVAL"), diameters[i], 1e-9) << kind << " " << i;
      EXPECT_NEAR(value_of(cells[i], "SIGMA"), 0.549932, 1e-6) << kind;
    }
  }
  // The text kinds: the heads and the first records.
  for (const auto& [kind, file, start] :
       {std::tuple{"SYSTAT", "RESROW.CMD",
                   "BASIC\nSAVE RESROW\nINPUT (ROWID$,NJ,\nEB0,\nPV0,\n),($12,#5/ 1*#11/,\n 1*#11,\n)\nRUN\n"
                   "           A    6\n    0.80440\n   0.073314\n"},
        std::tuple{"SAS", "rescol.sas",
                   "libname dir \".\";\ndata dir.rescol;\ninfile cards;\nINPUT (COLID NQ\nEB0 \nPV0 \n) ($12. 5.\n"
                   "#2  1*11.5 \n#3  1*11.6 \n);\ncards;\n           A   24\n    2.18566\n   0.040516\n"}}) {
    write_file(ws / "res.cmd", pen_model + "RESROW:Y\nRESCOL:Y\nOUTPUT:res.out\nRESFILTYPE:" + kind + "\n");
    ASSERT_EQ(ws.run({"pen.mdm", "res.cmd"}).status, 0) << kind;
    const std::string text = read_file(ws / file);
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), std::string(kind) == "SAS" ? ";\n" : "~\n");
  }

  // A residual file that cannot be written.
  write_file(ws / "res.cmd", pen_model + "RESROW:Y\nRESROWNAME:nodir/resrow.sav\nOUTPUT:res.out\n");
  const RunResult unwritable = ws.run({"pen.mdm", "res.cmd"});
  EXPECT_NE(unwritable.status, 0);
  EXPECT_TRUE(contains(unwritable.console, "Unable to open nodir/resrow.sav for writing\n")) << unwritable.console;

  const std::string graph = read_file(ws / "pen.geq");
  ASSERT_EQ(graph.size(), 6u + 4 + 4 + 8 + 12);
  EXPECT_EQ(graph.substr(0, 10), std::string("GRTXK2\xd7\xa3\xc0\x40", 10));
  EXPECT_EQ(i32_at(graph, 10), 1);
  EXPECT_NEAR(f64_at(graph, 14), 22.972222, 1e-6);
  for (std::size_t at = 22; at < 34; at += 4) EXPECT_EQ(i32_at(graph, at), 0);
}

// 143 cases (the last cell left out): the deviance is lme4's -2 log L
// (estimation.R, odd_deviance), half of ln 2 pi for every case.
TEST(Txk2sEstimation, OddCaseCountDevianceEqualsLme4) {
  Workspace ws;
  std::string cells = read_file(ws / "cells.dat");
  cells.erase(cells.rfind("x F"));
  write_file(ws / "cells.dat", cells);
  make_pen_mdm(ws);
  write_file(ws / "odd.cmd", pen_model + "OUTPUT:odd.out\n");
  const RunResult r = ws.run({"pen.mdm", "odd.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "odd.out");
  EXPECT_NE(report.find("The maximum number of level-1 units      = 143"), std::string::npos) << report;
  EXPECT_NEAR(number_after(report, " Deviance                       = "), 329.023380, 2e-6);
}

// A crossed design on which EM crawls (two cells per row, a small row
// variance): the default criteria stop at lme4's maximum (make_crossed.R,
// expected.txt), for Tau(rows) to all printed digits.
TEST(Txk2sEstimation, DefaultCriteriaReachTheMaximumWhenEmCrawls) {
  Workspace ws("crossed_slow");
  ASSERT_EQ(ws.run({"-r", "crossed.mdmt"}).status, 0);
  write_file(ws / "fit.cmd",
             "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nROWCOL:X=theta\nNUMIT:5000,N\n"
             "HYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:crawl\nOUTPUT:fit.out\n");
  const RunResult r = ws.run({"crossed.mdm", "fit.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "fit.out");
  ASSERT_TRUE(contains(report, "\nIterations stopped due to small change in likelihood function\n")) << report;
  const std::size_t rows_at = report.find("\nTau(rows)\n"), columns_at = report.find("\nTau(columns)\n");
  ASSERT_NE(columns_at, std::string::npos) << report;
  EXPECT_NEAR(number_after(report, " Deviance                       = "), 4348.823329, 1e-5);
  EXPECT_NEAR(number_after(report, " Sigma_squared = "), 2.031164, 1e-5);
  EXPECT_NEAR(number_after(report, "b00\n", rows_at), 0.073016, 1e-5);
  EXPECT_NEAR(number_after(report, "c00\n", columns_at), 0.242864, 1e-5);
  EXPECT_NEAR(number_after(report, "INTERCEPT,theta0    "), 4.973904, 1e-5);
}

// A crossed design whose likelihood flattens while the estimates still move
// (make_early.R, with the maximum of lme4's profiled deviance): at the default
// criteria every printed digit of the variances, the gamma and the deviance is
// that of the maximum.
TEST(Txk2sEstimation, DefaultCriteriaSettleThePrintedDigits) {
  Workspace ws("crossed_early");
  ASSERT_EQ(ws.run({"-r", "early.mdmt"}).status, 0);
  write_file(ws / "fit.cmd",
             "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nNUMIT:1000,N\n"
             "HYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:early\nOUTPUT:fit.out\n");
  const RunResult r = ws.run({"early.mdm", "fit.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "fit.out");
  const std::size_t rows_at = report.find("\nTau(rows)\n"), columns_at = report.find("\nTau(columns)\n");
  ASSERT_NE(columns_at, std::string::npos) << report;
  EXPECT_NEAR(number_after(report, " Deviance                       = "), 2109.486366, 1e-9);
  EXPECT_NEAR(number_after(report, " Sigma_squared = "), 1.37309, 1e-9);
  EXPECT_NEAR(number_after(report, "b00\n", rows_at), 0.08047, 1e-9);
  EXPECT_NEAR(number_after(report, "c00\n", columns_at), 0.26165, 1e-9);
  EXPECT_NEAR(number_after(report, "INTERCEPT,theta0    "), 3.136890, 1e-9);
}

// The final-point test of the linear fit, with the expected information (DOFISHER:Y) or, for these
// 630 row and column effects without it, the score's derivative by differences: at the maximum
// (lme4's deviance, as above) it prints nothing; a fit that a loose STOPVAL stops 0.026 short of it
// in deviance is not stationary, takes the test's Newton step and goes on to the maximum; one whose
// iterations run out after that step says so and ends with status 1. (The expected information of
// 630 effects is slow under the sanitizers: one case has it.)
TEST(Txk2sEstimation, FinalPointTestTakesAFitStoppedShortOn) {
  Workspace ws("crossed_slow");
  ASSERT_EQ(ws.run({"-r", "crossed.mdmt"}).status, 0);
  struct Case {
    const char* settings;
    int status;
  };
  const Case cases[] = {
      {"NUMIT:5000,N\nDOFISHER:Y\nSTOPVAL:1\n", 0},
      {"NUMIT:5000,N\n", 0},
      {"NUMIT:5000,N\nSTOPVAL:1\n", 0},
      // Newton steps settle the fit within ten iterations; five end short of the maximum
      {"NUMIT:10,N\nSTOPVAL:1\n", 0},
      {"NUMIT:5,N\nSTOPVAL:1\n", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.settings);
    write_file(ws / "fit.cmd", std::string("LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\n"
                                           "ROWCOL:X=theta\nHYPOTH:N\nRESROW:N\nRESCOL:N\n"
                                           "DEFLECTION:INDEPENDENT\nTITLE:crawl\nOUTPUT:fit.out\n") +
                                   k.settings);
    const RunResult r = ws.run({"crossed.mdm", "fit.cmd"});
    EXPECT_EQ(r.status, k.status) << r.console;
    const std::string report = read_file(ws / "fit.out");
    EXPECT_FALSE(contains(report, "W_A_R_N_I_N_G")) << report;
    EXPECT_FALSE(contains(r.console, "not a solution")) << r.console;
    if (k.status == 0) {
      EXPECT_NEAR(number_after(report, " Deviance                       = "), 4348.823329, 1e-5);
    } else {
      EXPECT_TRUE(contains(report, "\nWARNING: the iterations were stopped prior to convergence.\n")) << report;
    }
  }
}

// Many columns of few cells (make_sparse.R): the column matrices are factored
// sparse, rows and columns together, and the default criteria give the
// maximum of lme4's profiled deviance to the printed digits.
TEST(Txk2sEstimation, SparseDesignAgainstLme4) {
  Workspace ws("crossed_sparse");
  ASSERT_EQ(ws.run({"-r", "sparse.mdmt"}).status, 0);
  write_file(ws / "fit.cmd",
             "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nROWCOL:X=theta\nNUMIT:1000,N\n"
             "HYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:sparse\nOUTPUT:fit.out\n");
  const RunResult r = ws.run({"sparse.mdm", "fit.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "fit.out");
  const std::size_t rows_at = report.find("\nTau(rows)\n"), columns_at = report.find("\nTau(columns)\n");
  ASSERT_NE(columns_at, std::string::npos) << report;
  EXPECT_NEAR(number_after(report, " Deviance                       = "), 1319.6053095, 1e-6);
  EXPECT_NEAR(number_after(report, " Sigma_squared = "), 1.02754, 1e-9);
  EXPECT_NEAR(number_after(report, "b00\n", rows_at), 0.29032, 1e-9);
  EXPECT_NEAR(number_after(report, "c00\n", columns_at), 0.48671, 1e-9);
  EXPECT_NEAR(number_after(report, "INTERCEPT,theta0    "), 2.048419, 1e-9);
  EXPECT_NEAR(number_after(report, "INTERCEPT,theta1    "), 0.496404, 1e-9);
}

// plm::SumHes, countries crossed with 26 years (the whole column matrices):
// the likelihood stands from the third iteration on, its changes rounding
// noise of either sign, which count as none once the estimates stand still.
// No extrapolation divides by a step of 0 ("WHOOPS! math err").  lme4's fit
// from reference.R (expected.txt).
TEST(Txk2sEstimation, LikelihoodAtItsRoundingEndsTheIterations) {
  Workspace ws("sumhes");
  ASSERT_EQ(ws.run({"-r", "sumhes.mdmt"}).status, 0);
  write_file(ws / "fit.cmd", "LEVEL1:LGDP=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nNUMIT:100,N\n"
                             "HYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:sumhes\nOUTPUT:fit.out\n");
  const RunResult r = ws.run({"sumhes.mdm", "fit.cmd"});
  const std::string report = read_file(ws / "fit.out");
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_FALSE(contains(r.console, "WHOOPS")) << r.console;
  ASSERT_TRUE(contains(report, "\nIterations stopped due to small change in likelihood function\n")) << report;
  EXPECT_LE(number_after(report, "******* ITERATION "), 12) << report;
  const std::size_t rows_at = report.find("\nTau(rows)\n"), columns_at = report.find("\nTau(columns)\n");
  ASSERT_NE(columns_at, std::string::npos) << report;
  EXPECT_NEAR(number_after(report, " Deviance                       = "), -1151.791601, 1.5e-6);
  EXPECT_NEAR(number_after(report, " Sigma_squared = "), 0.030598, 1e-5);
  EXPECT_NEAR(number_after(report, "b00\n", rows_at), 0.920281, 1e-5);
  EXPECT_NEAR(number_after(report, "c00\n", columns_at), 0.035035, 1e-5);
  EXPECT_NEAR(number_after(report, "INTERCEPT,theta0    "), 7.657222, 1.5e-6);
}

// plm::EmplUK, 9 years crossed with 140 firms and a random slope over the
// firms: every pair of firms shares a year, so the years and firms are
// factored together and U'U is held by its 2 x 2 diagonal blocks.  The
// default criteria reach the maximum of lme4's profiled deviance
// (reference.R, expected.txt) to the printed digits.
TEST(Txk2sEstimation, PanelWithAColumnSlopeAgainstLme4) {
  Workspace ws("empluk");
  ASSERT_EQ(ws.run({"-r", "empluk.mdmt"}).status, 0);
  write_file(ws / "fit.cmd", "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nROWCOL:X=theta+RANDOMC\n"
                             "NUMIT:1000,N\nHYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:empluk\n"
                             "OUTPUT:fit.out\n");
  const RunResult r = ws.run({"empluk.mdm", "fit.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "fit.out");
  ASSERT_TRUE(contains(report, "\nIterations stopped due to small change in likelihood function\n")) << report;
  const std::size_t rows_at = report.find("\nTau(rows)\n"), columns_at = report.find("\nTau(columns)\n");
  ASSERT_NE(columns_at, std::string::npos) << report;
  EXPECT_NEAR(number_after(report, " Deviance                       = "), 44.1345209, 1.5e-6);
  EXPECT_NEAR(number_after(report, " Sigma_squared = "), 0.02085776, 1e-5);
  EXPECT_NEAR(number_after(report, "b00\n", rows_at), 0.01469094, 1e-5);
  EXPECT_TRUE(contains(report.substr(columns_at), "c10\n   14.37730     -4.17570  \n   -4.17570      1.38422  \n"))
      << report;
  EXPECT_NEAR(number_after(report, "INTERCEPT,theta0    "), 1.49727811, 1.5e-6);
  EXPECT_NEAR(number_after(report, "INTERCEPT,theta1    "), -0.12719250, 1.5e-6);
}

// Settling by each of its ways, at the default criteria, a loose STOPVAL and with acceleration:
// EmplUK with random intercepts only, where an EM iteration from the point the rate extrapolates
// to is within the distance (empluk/intercepts.R), and the Males log wages with a random slope over
// the men, 553 effects whose information is the score's derivative by differences, where Newton
// steps settle (males_wage/reference.R). Every printed digit is lme4's maximum.
TEST(Txk2sEstimation, SettlingReachesTheMaximumsDigits) {
  struct Case {
    const char* fixture;
    const char* mdm;
    const char* model;
    double deviance, sigma2, tau_rows, tau_columns, gamma;
  };
  const Case cases[] = {
      {"empluk", "empluk", "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\n", 192.5216868, 0.02997840,
       0.01711306, 1.76491296, 1.06473382},
      {"males_wage", "males_wage",
       "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nROWCOL:X=theta+RANDOMC\n", 4432.7430490,
       0.10701219, 0.01858856, 0.14188782, 1.66635488},
  };
  for (const Case& k : cases) {
    Workspace ws(k.fixture);
    ASSERT_EQ(ws.run({"-r", std::string(k.mdm) + ".mdmt"}).status, 0);
    for (const char* setting : {"", "STOPVAL:0.01\n", "ACCEL:3\n"}) {
      SCOPED_TRACE(std::string(k.fixture) + " " + setting);
      write_file(ws / "fit.cmd", std::string(k.model) + "NUMIT:1000,N\nHYPOTH:N\nRESROW:N\nRESCOL:N\n" +
                                     "DEFLECTION:INDEPENDENT\nTITLE:settle\nOUTPUT:fit.out\n" + setting);
      const RunResult r = ws.run({std::string(k.mdm) + ".mdm", "fit.cmd"});
      ASSERT_EQ(r.status, 0) << r.console;
      const std::string report = read_file(ws / "fit.out");
      EXPECT_FALSE(contains(report, "W_A_R_N_I_N_G")) << report;
      using engines::testsupport::printedIs;
      EXPECT_TRUE(printedIs(printed_after(report, " Deviance                       = "), k.deviance));
      EXPECT_TRUE(printedIs(printed_after(report, " Sigma_squared = "), k.sigma2));
      EXPECT_TRUE(printedIs(printed_after(report, "b00\n", report.find("\nTau(rows)\n")), k.tau_rows));
      // the values of Tau(columns) on the third line of its table
      std::size_t line = report.find("\nTau(columns)\n");
      for (int i = 0; i < 3 && line != std::string::npos; ++i) line = report.find('\n', line + 1);
      EXPECT_TRUE(printedIs(printed_after(report, "\n", line), k.tau_columns));
      EXPECT_TRUE(printedIs(printed_after(report, "INTERCEPT,theta0"), k.gamma));
    }
  }
}

// A row variance whose maximum is 0 (lme4 reports a singular fit): EM
// approaches it ever more slowly, and the step to the boundary ends the crawl.
// The default criteria stop within a few dozen iterations at lme4's deviance;
// a tighter STOPVAL settles every printed digit at lme4's maximum
// (make_boundary.R, expected.txt).
TEST(Txk2sEstimation, ZeroVarianceMaximumIsReachedAtTheBoundary) {
  Workspace ws("crossed_boundary");
  ASSERT_EQ(ws.run({"-r", "boundary.mdmt"}).status, 0);
  struct Case {
    const char* stopval;
    double deviance, others;  // tolerances
  };
  for (const Case& k : {Case{"", 1e-5, 1e-4}, Case{"STOPVAL:0.0000000001\n", 2e-6, 1e-5}}) {
    write_file(ws / "fit.cmd", std::string("LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\n"
                                           "ROWCOL:X=theta\nNUMIT:5000,N\nHYPOTH:N\nRESROW:N\nRESCOL:N\n"
                                           "DEFLECTION:INDEPENDENT\nTITLE:boundary\nOUTPUT:fit.out\n") +
                                   k.stopval);
    const RunResult r = ws.run({"boundary.mdm", "fit.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string report = read_file(ws / "fit.out");
    ASSERT_TRUE(contains(report, "\nIterations stopped due to small change in likelihood function\n")) << report;
    EXPECT_LE(number_after(report, "******* ITERATION "), 40) << report;
    const std::size_t rows_at = report.find("\nTau(rows)\n"), columns_at = report.find("\nTau(columns)\n");
    ASSERT_NE(columns_at, std::string::npos) << report;
    EXPECT_TRUE(contains(report, "\nTau(rows)\n INTRCPT1    \n  ICPTROW,b00\n    0.00000  \n")) << report;
    EXPECT_NEAR(number_after(report, " Deviance                       = "), 2131.482719, k.deviance) << k.stopval;
    EXPECT_NEAR(number_after(report, " Sigma_squared = "), 1.959489, k.others) << k.stopval;
    EXPECT_NEAR(number_after(report, "b00\n", rows_at), 0.0, 5e-6);
    EXPECT_NEAR(number_after(report, "c00\n", columns_at), 0.165448, k.others) << k.stopval;
    EXPECT_NEAR(number_after(report, "INTERCEPT,theta0    "), 5.110045, k.others) << k.stopval;
    EXPECT_NEAR(number_after(report, "INTERCEPT,theta1    "), 0.428674, k.others) << k.stopval;
  }
}

// A slope variance whose maximum lies where Tau(columns) is singular with a
// correlation of -1 (not at a zero variance): the point with the slope
// variance and its covariance at 0 has a higher likelihood than EM reaches in
// many iterations, yet it is not the maximum and the fit must not stop there
// (its deviance is 331.572773; the maximum's is about 331.5486).
TEST(Txk2sEstimation, SingularTauWithCorrelationIsNotTakenForAZeroVariance) {
  Workspace ws("hostile/full_report");
  std::string cmd = read_file(ws / "m.cmd");
  cmd.replace(cmd.find("NUMIT:50"), 8, "NUMIT:300,N");
  write_file(ws / "m.cmd", cmd);
  const RunResult r = ws.run({"pen.mdm", "m.cmd"});
  const std::string report = read_file(ws / "m.out");
  const bool stopped = contains(report, "\nIterations stopped due to small change in likelihood function\n");
  ASSERT_TRUE(contains(report, " Deviance                       = ")) << r.console;
  EXPECT_TRUE(!stopped || number_after(report, " Deviance                       = ") < 331.56) << report;
}

// One cell per row: cumulative deflection fits what independent deflection fits.
TEST(Txk2sEstimation, CumulativeWithOneCellPerRow) {
  Workspace ws;
  const std::string cells = read_file(ws / "cells.dat");
  std::string single, rows;
  int n = 0;
  for (std::size_t at = 0; at < cells.size(); at = cells.find('\n', at) + 1) {
    char id[16];
    std::snprintf(id, sizeof id, "%03d", ++n);
    single += std::string(id) + cells.substr(at + 1, cells.find('\n', at) - at - 1) + "\n";
    rows += std::string(id) + " " + std::to_string(n % 7) + "\n";
  }
  write_file(ws / "single.dat", single);
  write_file(ws / "singlerows.dat", rows);
  std::string t = read_file(ws / "penicillin.mdmt");
  const auto replace = [&](const std::string& from, const std::string& to) { t.replace(t.find(from), from.size(), to); };
  replace("l1fname:cells.dat", "l1fname:single.dat");
  replace("rowfname:rows.dat", "rowfname:singlerows.dat");
  replace("l1format:(A1,", "l1format:(A3,");
  replace("rowformat:(A1,", "rowformat:(A3,");
  replace("mdmname:pen.mdm", "mdmname:single.mdm");
  write_file(ws / "single.mdmt", t);
  ASSERT_EQ(ws.run({"-r", "single.mdmt"}).status, 0);
  std::vector<std::string> reports;
  for (const char* kind : {"INDEPENDENT", "CUMULATIVE"}) {
    std::string cmd = pen_model + "FIXSIGMA2:0.3\nOUTPUT:single.out\n";
    cmd.replace(cmd.find("INDEPENDENT"), 11, kind);
    write_file(ws / "single.cmd", cmd);
    const RunResult r = ws.run({"single.mdm", "single.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string report = read_file(ws / "single.out");
    reports.push_back(report.substr(report.find("\f For starting values")));
    EXPECT_TRUE(contains(report, " Deviance ")) << report;
  }
  EXPECT_EQ(reports[0], reports[1]);
}

// A row with cells in columns a, b, a (c = 1, Z = 1, 2, 3; y = 1, 10, 100).
TEST(Txk2sEstimation, ColumnProductsOfOneRow) {
  const double zc[] = {1.0, 2.0, 3.0};
  const double y[] = {1.0, 10.0, 100.0};
  const std::int32_t columns[] = {0, 1, 0};
  struct Case {
    int deflection;
    std::vector<double> uty, utu;
  };
  const Case cases[] = {
      // independent: a gets Z0 y0 + Z2 y2, b gets Z1 y1
      {1, {1 + 300, 20}, {1 + 9, 0, 0, 4}},
      // cumulative: a gets Z0 (y0 + y1 + y2) + Z2 y2, b gets Z1 (y1 + y2);
      // U'U: Z0^2 3 + Z2^2 1 + 2 (0,2) 1 on (a, a), Z1^2 2 on (b, b), (0,1) 2 on (a, b)
      {2, {111 + 300, 220}, {3 + 9 + 2 * 3, 2 * 2 + 6, 2 * 2 + 6, 4 * 2}},
  };
  for (const Case& c : cases) {
    std::vector<double> uty(2, 0.0), utu(4, 0.0);
    trv::txk2::accumulate_column_products(c.deflection, 1, 3, zc, y, columns, uty.data(), utu.data(), 2);
    EXPECT_EQ(uty, c.uty) << c.deflection;
    EXPECT_EQ(utu, c.utu) << c.deflection;
  }
}

// The sparse column matrices against the whole matrix inverted by bordering:
// log-determinant, solve, product and the inverse on the pattern, for a
// positive-definite matrix and for indefinite ones with one and two negative
// eigenvalues (a negative determinant; a positive one with a pivot below 0).
TEST(Txk2sEstimation, SparseColumnMatricesAgreeWithTheWholeInverse) {
  const long K = 7;
  const int c = 2, n = static_cast<int>(K) * c;
  const std::vector<std::vector<std::int32_t>> rows = {{0, 3, 5}, {1, 3}, {2, 4, 6}, {5, 6}, {0, 1}, {4}};
  std::vector<const std::vector<std::int32_t>*> lists;
  for (const auto& r : rows) lists.push_back(&r);
  trv::txk2::ColumnFactor sparse;
  sparse.analyse(K, c, lists, 0);
  ASSERT_FALSE(sparse.dense());
  unsigned seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 2001) / 1000.0 - 1.0;
  };
  // A = sum over rows of B B' on the row's columns, plus a diagonal shift.
  std::vector<double> whole(static_cast<std::size_t>(n * n), 0.0);
  for (const auto& r : rows) {
    const int m = static_cast<int>(r.size()) * c;
    for (int t = 0; t < 3; ++t) {
      std::vector<double> b(static_cast<std::size_t>(m));
      for (double& v : b) v = next();
      for (int a = 0; a < m; ++a) {
        for (int d = 0; d < m; ++d) {
          const long ga = r[static_cast<std::size_t>(a / c)] * c + a % c, gd = r[static_cast<std::size_t>(d / c)] * c + d % c;
          whole[static_cast<std::size_t>(ga * n + gd)] += b[static_cast<std::size_t>(a)] * b[static_cast<std::size_t>(d)];
        }
      }
    }
  }
  struct Case {
    double shift;
    bool ok, bad_pivot;
  };
  for (const Case& cs : {Case{0.5, true, false}, Case{-0.35, true, true}, Case{-0.6, false, false}}) {
    std::vector<double> a = whole;
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i * n + i)] += cs.shift;
    std::vector<double> inv(a.size()), work(static_cast<std::size_t>(n * (n + 1) / 2));
    const int status = trv::sym_inverse_packed(n, a.data(), inv.data(), work.data(), n, n);
    ASSERT_NE(status, 1) << cs.shift;
    EXPECT_EQ(status == 0, cs.ok) << cs.shift;
    std::vector<double> values = sparse.zeros();
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        if (sparse.holds(i, j)) values[sparse.position(i, j)] = a[static_cast<std::size_t>(i * n + j)];
      }
    }
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (double& v : x) v = next();
    sparse.multiply(values, x.data(), y.data());
    for (int i = 0; i < n; ++i) {
      double expected = 0.0;
      for (int j = 0; j < n; ++j) expected += a[static_cast<std::size_t>(i * n + j)] * x[static_cast<std::size_t>(j)];
      EXPECT_NEAR(y[static_cast<std::size_t>(i)], expected, 1e-12);
    }
    const trv::txk2::ColumnFactor::Status st = sparse.factor(values);
    EXPECT_EQ(st.ok(), cs.ok) << cs.shift;
    EXPECT_EQ(st.bad_pivot, cs.bad_pivot) << cs.shift;
    if (!cs.ok) continue;
    if (!cs.bad_pivot) {
      EXPECT_NEAR(st.log_det, work[1], 1e-10);
    }
    std::vector<double> solved = x;
    sparse.solve(values, solved.data());
    std::vector<double> selected;
    sparse.selected_inverse(values, selected);
    for (int i = 0; i < n; ++i) {
      double expected = 0.0;
      for (int j = 0; j < n; ++j) expected += inv[static_cast<std::size_t>(i * n + j)] * x[static_cast<std::size_t>(j)];
      EXPECT_NEAR(solved[static_cast<std::size_t>(i)], expected, 1e-9) << cs.shift;
      for (int j = 0; j <= i; ++j) {
        if (!sparse.holds(i, j)) continue;
        EXPECT_NEAR(selected[sparse.position(i, j)], inv[static_cast<std::size_t>(i * n + j)], 1e-9) << i << " " << j;
      }
    }
  }
}

// The dense tail of the column factor (blocked kernels) and the products between it and the
// sparse columns before it, against the whole inverse at 50 digits
// (testdata/dense_tail/make_dense_tail.py): a tail of more than 64 columns, sparse columns with
// rows in it (four of them with the same rows), well conditioned and with a condition of about
// 4e9.  The 128-bit vectors give the same bits as the 256-bit ones.
TEST(Txk2sEstimation, DenseTailAgreesWithTheWholeInverse) {
  const long K = 100;
  const fs::path dir = fixtures / "dense_tail";
  std::vector<std::vector<std::int32_t>> rows;
  {
    std::istringstream in(read_file(dir / "rows.txt"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream cols(line);
      rows.emplace_back();
      for (std::int32_t c; cols >> c;) rows.back().push_back(c);
    }
  }
  ASSERT_EQ(rows.size(), 77u);
  std::vector<const std::vector<std::int32_t>*> lists;
  for (const auto& r : rows) lists.push_back(&r);
  trv::txk2::ColumnFactor f;
  f.analyse(K, 1, lists, 0);
  ASSERT_FALSE(f.dense());
  ASSERT_GT(f.order() - f.tail_start(), 64);
  ASSERT_GT(f.tail_start(), 4);
  std::vector<double> base(static_cast<std::size_t>(K * K), 0.0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& cols = rows[r];
    for (std::size_t x = 0; x < cols.size(); ++x) {
      for (std::size_t y = 0; y < cols.size(); ++y) {
        const double bx = static_cast<double>(static_cast<long>((7 * r + 3 * x) % 11) - 5);
        const double by = static_cast<double>(static_cast<long>((7 * r + 3 * y) % 11) - 5);
        base[static_cast<std::size_t>(cols[x] * K + cols[y])] += bx * by;
      }
    }
  }
  struct Case {
    const char* file;
    double tolerance;  // of the log-determinant and of the inverse relative to its largest element
  };
  for (const Case& c : {Case{"inverse_well.txt", 1e-12}, Case{"inverse_ill.txt", 1e-6}}) {
    std::istringstream in(read_file(dir / c.file));
    double shift = 0.0, log_det = 0.0, largest = 0.0;
    in >> shift >> log_det;
    std::vector<double> exact(static_cast<std::size_t>(K * K));
    for (long i = 0; i < K; ++i) {
      for (long j = 0; j <= i; ++j) {
        in >> exact[static_cast<std::size_t>(i * K + j)];
        largest = std::max(largest, std::fabs(exact[static_cast<std::size_t>(i * K + j)]));
      }
    }
    ASSERT_TRUE(in) << c.file;
    std::vector<double> values = f.zeros();
    for (long i = 0; i < K; ++i) {
      for (long j = 0; j <= i; ++j) {
        if (f.holds(i, j)) values[f.position(i, j)] = base[static_cast<std::size_t>(i * K + j)] + (i == j ? shift : 0.0);
      }
    }
    std::vector<double> factors[2], inverses[2];
    for (int wide = 0; wide < 2; ++wide) {
      trv::txk2::dense_tail::allow_wide_vectors(wide == 1);
      factors[wide] = values;
      const trv::txk2::ColumnFactor::Status st = f.factor(factors[wide]);
      ASSERT_TRUE(st.ok()) << c.file;
      EXPECT_FALSE(st.bad_pivot) << c.file;
      EXPECT_NEAR(st.log_det, log_det, c.tolerance * std::fabs(log_det)) << c.file;
      f.selected_inverse(factors[wide], inverses[wide]);
      for (long i = 0; i < K; ++i) {
        for (long j = 0; j <= i; ++j) {
          if (!f.holds(i, j)) continue;
          EXPECT_NEAR(inverses[wide][f.position(i, j)], exact[static_cast<std::size_t>(i * K + j)], c.tolerance * largest)
              << c.file << " " << i << " " << j;
        }
      }
    }
    trv::txk2::dense_tail::allow_wide_vectors(true);
    EXPECT_EQ(factors[0], factors[1]) << c.file;
    EXPECT_EQ(inverses[0], inverses[1]) << c.file;
  }
}

// The diagonal blocks alone (independent effects with V never formed): the
// pattern holds each column's c x c block and nothing else, and the factor
// gives the whole matrix's log-determinant, solve and inverse on the blocks.
TEST(Txk2sEstimation, DiagonalBlocksAgreeWithTheWholeInverse) {
  const long K = 5;
  const int c = 2, n = static_cast<int>(K) * c;
  trv::txk2::ColumnFactor blocks;
  blocks.analyse_blocks(K, c);
  ASSERT_EQ(blocks.order(), n);
  ASSERT_EQ(blocks.nonzeros(), static_cast<std::size_t>(K * 3));
  std::vector<double> a(static_cast<std::size_t>(n * n), 0.0);
  for (long k = 0; k < K; ++k) {
    const auto at = [&](int i, int j) { return static_cast<std::size_t>((k * c + i) * n + k * c + j); };
    a[at(0, 0)] = 2.0 + static_cast<double>(k);
    a[at(1, 1)] = 1.5 + 0.25 * static_cast<double>(k);
    a[at(0, 1)] = a[at(1, 0)] = 0.3 * static_cast<double>(k % 3) - 0.4;
  }
  std::vector<double> values = blocks.zeros();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      EXPECT_EQ(blocks.holds(i, j), i / c == j / c) << i << " " << j;
      if (blocks.holds(i, j)) values[blocks.position(i, j)] = a[static_cast<std::size_t>(i * n + j)];
    }
  }
  std::vector<double> inv(a.size()), work(static_cast<std::size_t>(n * (n + 1) / 2));
  ASSERT_EQ(trv::sym_inverse_packed(n, a.data(), inv.data(), work.data(), n, n), 0);
  std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = 0.5 * i - 2.0;
  blocks.multiply(values, x.data(), y.data());
  const trv::txk2::ColumnFactor::Status st = blocks.factor(values);
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st.bad_pivot);
  EXPECT_NEAR(st.log_det, work[1], 1e-12);
  std::vector<double> solved = x, selected;
  blocks.solve(values, solved.data());
  blocks.selected_inverse(values, selected);
  for (int i = 0; i < n; ++i) {
    double product = 0.0, expected = 0.0;
    for (int j = 0; j < n; ++j) {
      product += a[static_cast<std::size_t>(i * n + j)] * x[static_cast<std::size_t>(j)];
      expected += inv[static_cast<std::size_t>(i * n + j)] * x[static_cast<std::size_t>(j)];
    }
    EXPECT_NEAR(y[static_cast<std::size_t>(i)], product, 1e-12);
    EXPECT_NEAR(solved[static_cast<std::size_t>(i)], expected, 1e-12);
    for (int j = i / c * c; j <= i; ++j) {
      EXPECT_NEAR(selected[blocks.position(i, j)], inv[static_cast<std::size_t>(i * n + j)], 1e-12) << i << " " << j;
    }
  }
}

}  // namespace estimation_test

namespace estimation_test {

// Level-1 predictors that go with the rows and columns (make_predictors.R): the deviance
// printed is the -2 ln L of the point printed and the gammas are the GLS estimates at its
// variances, at the maximum (lme4's, expected.txt; also with Y times 1000 and X times 0.001)
// and where NUMIT stops the fit short (the exact likelihood at the printed variances,
// exact_likelihood.py: 1314.259604 with gammas 2.318015 0.968237 -0.304738).
TEST(Txk2sEstimation, DevianceAndGammasOfThePointPrinted) {
  Workspace ws("crossed_predictors");
  const std::string templ = read_file(ws / "predictors.mdmt");
  struct Case {
    const char* cells;
    const char* model;  // the predictors
    const char* numit;
    int status;
    double deviance, deviance_tolerance;
    std::vector<double> gammas;
    double gamma_tolerance;
  };
  const std::vector<Case> cases = {
      {"cells.dat", "X", "5000", 0, 1349.705109, 2e-6, {2.401035, 0.903265}, 2e-6},
      {"cells.dat", "X+Z", "5000", 0, 1307.629366, 2e-6, {2.325427, 0.882626, -0.337976}, 2e-6},
      {"cells_y1000.dat", "X", "5000", 0, 7318.005670, 2e-6, {2401.034511, 903.265314}, 2e-3},
      {"cells_x0001.dat", "X", "5000", 0, 1349.705109, 2e-6, {2.401035, 903.265314}, 2e-3},
      // the printed variances are rounded to 5 decimals
      {"cells.dat", "X+Z", "3", 1, 1314.259604, 1e-3, {2.318015, 0.968237, -0.304738}, 1e-5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.cells) + " " + k.model + " NUMIT:" + k.numit);
    std::string t = templ;
    t.replace(t.find("cells.dat"), 9, k.cells);
    write_file(ws / "p.mdmt", t);
    ASSERT_EQ(ws.run({"-r", "p.mdmt"}).status, 0);
    std::string model = std::string("LEVEL1:Y=INTRCPT1+") + k.model +
                        "+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nROWCOL:X=theta\n";
    if (std::string(k.model) == "X+Z") model += "ROWCOL:Z=theta\n";
    write_file(ws / "fit.cmd", model + "NUMIT:" + k.numit +
                                   ",N\nHYPOTH:N\nRESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:p\nOUTPUT:fit.out\n");
    const RunResult r = ws.run({"p.mdm", "fit.cmd"});
    EXPECT_EQ(r.status, k.status) << r.console;
    const std::string report = read_file(ws / "fit.out");
    EXPECT_NEAR(number_after(report, " Deviance                       = "), k.deviance, k.deviance_tolerance) << report;
    for (std::size_t g = 0; g < k.gammas.size(); ++g) {
      const std::string key = "INTERCEPT,theta" + std::to_string(g) + " ";
      EXPECT_NEAR(number_after(report, key), k.gammas[g], k.gamma_tolerance) << key;
    }
  }
}

}  // namespace estimation_test
