// TRV3S result files against lme4's fit of mlmRev::egsingle
// (testdata/egsingle/make_residuals.R): the residual files of the three levels
// in free format, SPSS and Stata form, and the start-value file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"

namespace residual_files_test {

using namespace trv3_test;

// Checks the residual, graph and start-value files of TRV3S against reference estimates and
// against each other. The first test builds the MDM once and then runs several command files on it
// in the same folder, each made by eg_command with other directives. The tables read from the
// free-format run (t1, t2, t3) stay in memory as the reference for the SAS, graph and Stata files,
// so that run has to come first. The second test gives each faulty input a fresh folder and checks
// status and message.
const std::string eg_model =
    "LEVEL1:MATH=INTRCPT1+YEAR+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:YEAR=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n";

// Puts `extra` between the model and the closing directives. It must end with a newline, or
// HYPOTH:n would run on in its last line. STOPVAL is 1e-10, far below the tolerances of the
// comparisons.
std::string eg_command(const std::string& extra, const std::string& output) {
  return "NUMIT:500\nSTOPVAL:0.0000000001\nNONLIN:n\n" + eg_model + extra +
         "HYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:eg\nOUTPUT:" + output + "\n";
}


TEST(Trv3sResultFiles, EgsingleResidualFilesAndStartValues) {
  Workspace ws("egsingle");
  // Answers the dialogue from eg.mdmt; the later runs name eg.mdm, so the test cannot go on if
  // this one fails.
  ASSERT_EQ(ws.run({"-r", "eg.mdmt"}).status, 0);
  write_file(ws / "f.cmd", eg_command("RESFIL1:Y\nRESFIL2:Y\nRESFIL3:Y\nRESFILTYPE:FREEFORMAT\n", "f.out"));
  RunResult r = ws.run({"eg.mdm", "f.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;

  // Level 1: residual plus fitted value is the raw score; fitted(m) of lme4.
  const Table t1 = read_csv(read_file(ws / "resfil1.dat"));
  ASSERT_EQ(t1.size(), 7231u);
  // the model's level-1 variables are copied into the level-1 file
  EXPECT_EQ(t1[0], (std::vector<std::string>{"L3ID", "L2ID", "L1RESID", "FITVAL", "SIGMA", "YEAR", "MATH"}));
  std::istringstream raw(read_file(ws / "eg1.dat"));
  double fsum = 0.0, fss = 0.0;
  // Row i of the table belongs to line i of eg1.dat counted from 1, because row 0 is the heading
  // and the raw file has none. The loop thus also proves that the records keep the order of the
  // raw data.
  for (std::size_t i = 1; i < t1.size(); ++i) {
    std::string school, child;
    double year = 0, math = 0;
    raw >> school >> child >> year >> math;
    ASSERT_EQ(t1[i].size(), 7u);
    EXPECT_NEAR(num(t1[i][6]), math, 1e-6);
    // character IDs as stored: right-aligned in 12 characters
    EXPECT_EQ(t1[i][0], std::string(12 - school.size(), ' ') + school);
    // The padding needs an ID of at most 12 characters, since 12 - size() is unsigned; the child
    // 273026452 has 9 and gets 3 blanks.
    EXPECT_EQ(t1[i][1], std::string(12 - child.size(), ' ') + child);
    EXPECT_NEAR(num(t1[i][2]) + num(t1[i][3]), math, 1e-5) << i;
    // SIGMA is a standard deviation, so the level-1 variance goes under the root: sqrt(0.30144348)
    // is about 0.54904.
    EXPECT_NEAR(num(t1[i][4]), std::sqrt(0.30144348), 1e-3);
    fsum += num(t1[i][3]);
    fss += num(t1[i][3]) * num(t1[i][3]);
  }
  EXPECT_NEAR(num(t1[1][3]), 0.518142, 1e-4);
  EXPECT_NEAR(num(t1[2][3]), 1.475366, 1e-4);
  EXPECT_NEAR(num(t1[1000][3]), -0.060132, 1e-4);
  EXPECT_NEAR(num(t1[7230][3]), -0.465494, 1e-4);
  EXPECT_NEAR(fsum, -3881.963000, 1e-2);
  EXPECT_NEAR(fss, 16381.824184, 0.1);

  // Level 2: the child EB estimates of lme4.
  const Table t2 = read_csv(read_file(ws / "resfil2.dat"));
  ASSERT_EQ(t2.size(), 1722u);
  EXPECT_EQ(t2[0], (std::vector<std::string>{"L3ID", "L2ID", "NJK", "EBINTRCP", "EBYEAR  ", "OLINTRCP", "OLYEAR  ",
                                             "FVINTRCP", "FVYEAR  ", "ECINTRCP", "ECYEAR  ", "PV200", "PV210",
                                             "PV211"}));
  EXPECT_NEAR(num(t2[1][3]), 0.244785, 1e-4);
  EXPECT_NEAR(num(t2[1][4]), 0.004113, 1e-4);
  EXPECT_NEAR(num(t2[500][3]), -0.471520, 1e-4);
  EXPECT_NEAR(num(t2[500][4]), -0.047140, 1e-4);
  double ss0 = 0.0, ss1 = 0.0;
  for (std::size_t i = 1; i < t2.size(); ++i) {
    ASSERT_EQ(t2[i].size(), t2[0].size());
    ss0 += num(t2[i][3]) * num(t2[i][3]);
    ss1 += num(t2[i][4]) * num(t2[i][4]);
    // EC = FV + EB for random coefficients
    EXPECT_NEAR(num(t2[i][9]), num(t2[i][7]) + num(t2[i][3]), 2e-6);
  }
  EXPECT_NEAR(ss0, 956.560874, 1e-2);
  EXPECT_NEAR(ss1, 7.549514, 1e-3);

  // Level 3: the school EB estimates.
  const Table t3 = read_csv(read_file(ws / "resfil3.dat"));
  ASSERT_EQ(t3.size(), 61u);
  EXPECT_EQ(t3[0], (std::vector<std::string>{"L3ID", "NK", "EB00", "EB10", "OL00", "OL10", "FV00", "FV10", "EC00",
                                             "EC10", "PV30000", "PV31000", "PV31010"}));
  EXPECT_NEAR(num(t3[1][2]), 0.574051, 1e-4);
  EXPECT_NEAR(num(t3[1][3]), 0.190084, 1e-4);
  EXPECT_NEAR(num(t3[60][2]), -0.184475, 1e-4);
  EXPECT_NEAR(num(t3[60][3]), -0.112392, 1e-4);
  // Without level-3 predictors the fitted values of a school are the fixed effects, so FV00 and
  // FV10 are the two gammas that the graph file and sv.txt show again below.
  EXPECT_NEAR(num(t3[1][6]), -0.77930571, 1e-4);
  EXPECT_NEAR(num(t3[1][7]), 0.76302714, 1e-4);

  // SPSS and Stata files: the same columns and records.
  write_file(ws / "s.cmd", eg_command("RESFIL1:Y\nRESFIL2:Y\nRESFIL3:Y\nRESFILTYPE:SPSS\nGRAPHGAMMAS:g.geq\n", "s.out"));
  r = ws.run({"eg.mdm", "s.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string sav = read_file(ws / "resfil2.sav");
  ASSERT_GT(sav.size(), 176u);
  EXPECT_EQ(sav.substr(0, 38), "$FL2@(#) SPSS DATA FILE from TRV3 vers");
  // A slot holds 8 bytes. Two IDs of 12 characters need 2 slots each, NJK 1 and the other numeric
  // columns 11, so a case has 16 slots or 128 bytes.
  const int slots = i32_at(sav, 68);
  EXPECT_EQ(slots, 2 * 2 + 1 + 11);  // character IDs take two slots each
  EXPECT_EQ(i32_at(sav, 80), 1721);
  EXPECT_EQ(sav.substr(176 + 24, 8), "L3ID    ");
  EXPECT_EQ(sav.substr(176 + 4 * 32 + 24, 8), "NJK     ");
  // 4 ID records, NJK, then 11 numeric columns each with one missing value
  const std::size_t dict_end = 176 + 5 * 32 + 11 * 40;
  // dict_end is 176 + 160 + 440 = 776: a variable record has 32 bytes, and 8 more where it carries
  // a missing value. The 999 record takes 8 bytes, so the cases start at 784 and the file ends at
  // 784 + 1721 * 128 = 221072.
  EXPECT_EQ(i32_at(sav, dict_end), 999);
  const std::size_t case_bytes = static_cast<std::size_t>(slots) * 8;
  EXPECT_EQ(sav.size(), dict_end + 8 + 1721 * case_bytes);
  const std::size_t first = dict_end + 8;
  EXPECT_EQ(sav.substr(first, 16), "2020            ");
  EXPECT_NEAR(f64_at(sav, first + 32 + 8), 0.244785, 1e-4);  // EBINTRCP after the IDs and NJK
  EXPECT_EQ(i32_at(read_file(ws / "resfil1.sav"), 80), 7230);

  // SAS data step and SYSTAT command file: header, then the records on the lines it declares.
  write_file(ws / "t.cmd", eg_command("RESFIL1:N\nRESFIL2:Y\nRESFIL3:Y\nRESFILTYPE:SAS\n", "t.out"));
  r = ws.run({"eg.mdm", "t.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string sas = read_file(ws / "resfil2.sas");
  const std::string sas_head =
      "libname dir \".\";\ndata dir.resfil2;\ninfile cards;\nINPUT (L3ID L2ID NJK\n"
      "EBINTRCP EBYEAR   \nOLINTRCP OLYEAR   \nFVINTRCP FVYEAR   \nECINTRCP ECYEAR   \nPV200 PV210 PV211 \n"
      ") ($12. $12. 5.\n#2  2*11.5 \n#3  2*11.5 \n#4  2*11.5 \n#5  2*11.5 \n#6  3*11.6 \n"
      ");\narray v NJK -- OLYEAR  ;\ndo over v;\nif v=-99 then v=.;\nend;\ncards;\n";
  ASSERT_EQ(sas.substr(0, sas_head.size()), sas_head);
  std::istringstream records(sas.substr(sas_head.size()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(records, line);) lines.push_back(line);
  // Each child takes the six lines that the INPUT statement declares (the IDs with NJK, then #2 to
  // #6), and one closing line holds the semicolon: 1721 * 6 + 1 = 10327.
  ASSERT_EQ(lines.size(), 1721u * 6 + 1);
  EXPECT_EQ(lines.back(), ";");
  EXPECT_EQ(lines[0], "        2020   273026452    " + t2[1][2]);
  EXPECT_NEAR(num(lines[1]), 0.244785, 1e-4);
  EXPECT_EQ(lines[1].size(), 22u);
  EXPECT_EQ(lines[5].size(), 33u);
  write_file(ws / "y.cmd", eg_command("RESFIL1:N\nRESFIL2:N\nRESFIL3:Y\nRESFILTYPE:SYSTAT\n", "y.out"));
  r = ws.run({"eg.mdm", "y.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string syc = read_file(ws / "RESFIL3.CMD");
  const std::string syc_head =
      "BASIC\nSAVE RESFIL3\nINPUT (L3ID$,NK,\nEB00,EB10,\nOL00,OL10,\nFV00,FV10,\nEC00,EC10,\n"
      "PV30000,PV31000,PV31010,\n),($12,#5/ 2*#11/,\n 2*#11/,\n 2*#11/,\n 2*#11/,\n 3*#11,\n)\n"
      "if OL00 =-99 then let OL00 =.\nif OL10 =-99 then let OL10 =.\nRUN\n";
  ASSERT_EQ(syc.substr(0, syc_head.size()), syc_head);
  EXPECT_EQ(syc.substr(syc.size() - 2), "~\n");
  EXPECT_EQ(std::count(syc.begin() + static_cast<long>(syc_head.size()), syc.end(), '\n'), 60 * 6 + 1);

  // Graph file: magic, version, gammas, then the level-1 predictor block of YEAR.
  const std::string geq = read_file(ws / "g.geq");
  // The parts with a fixed place take 871 bytes: 30 up to the end of the gammas, 4 for the
  // predictor count, 13 for the name, 16 for mean and deviation and 101 * 8 for the quantiles. The
  // check keeps the reads below inside the string.
  ASSERT_GT(geq.size(), 30u + 4 + 13 + 16 + 808);
  EXPECT_EQ(geq.substr(0, 10), std::string("GRTRV3\xec\x51\xc0\x40", 10));
  EXPECT_EQ(i32_at(geq, 10), 2);
  EXPECT_NEAR(f64_at(geq, 14), -0.77930571, 1e-4);
  EXPECT_NEAR(f64_at(geq, 22), 0.76302714, 1e-4);
  EXPECT_EQ(i32_at(geq, 30), 1);
  // the 13-byte field as the MDM stores it
  EXPECT_EQ(geq.substr(34, 13), std::string("    YEAR    \0", 13));
  std::vector<double> years;
  std::istringstream eg1(read_file(ws / "eg1.dat"));
  for (std::string a, b; eg1 >> a >> b;) {
    double year = 0, math = 0;
    eg1 >> year >> math;
    years.push_back(year);
  }
  ASSERT_EQ(years.size(), 7230u);
  double mean = 0.0, ss = 0.0;
  for (double y : years) mean += y / 7230.0;
  for (double y : years) ss += (y - mean) * (y - mean);
  std::sort(years.begin(), years.end());
  EXPECT_NEAR(f64_at(geq, 47), mean, 1e-9);
  EXPECT_NEAR(f64_at(geq, 55), std::sqrt(ss / 7229.0), 1e-9);
  // The 101 quantiles are picked from the sorted values by integer division, without
  // interpolation: k = 1 gives index 72 and k = 50 index 3615. For k = 100 the index would be
  // 7230, one past the end, so the largest value is taken. They are data values, not computed
  // ones, hence the exact comparison.
  for (std::size_t k = 0; k <= 100; ++k) {
    const double expected = k == 100 ? years.back() : years[k * 7230 / 100];
    EXPECT_EQ(f64_at(geq, 63 + 8 * k), expected) << k;
  }
  // level-2 and level-3 blocks are empty (intercepts only); then flags, units and N fitted values
  std::size_t at = 63 + 808;
  EXPECT_EQ(i32_at(geq, at), 0);
  EXPECT_EQ(i32_at(geq, at + 4), 0);
  at += 8;
  EXPECT_EQ(i32_at(geq, at), 0);  // both level-1 coefficients random
  // From here `at` steps over whole blocks: 16 bytes of flags and units, eight doubles for each of
  // the 60 schools, then eight for each of the 1721 children. It goes from 879 to 895, 4735 and
  // 114879.
  at += 4 * 2 + 4 * 2;
  EXPECT_NEAR(f64_at(geq, at), num(t3[1][2]), 1e-5);  // EB00 of the first school
  at += 60 * 8 * (2 + 2 + 2 + 2);
  EXPECT_NEAR(f64_at(geq, at), num(t2[1][3]), 1e-5);  // EB of the first child
  at += 1721 * 8 * (2 + 2 + 2 + 2);
  EXPECT_EQ(i32_at(geq, at), 7230);
  ASSERT_EQ(geq.size(), at + 4 + 7230 * 8);
  EXPECT_NEAR(f64_at(geq, at + 4), num(t1[1][3]), 1e-5);
  EXPECT_NEAR(f64_at(geq, at + 4 + 7229 * 8), num(t1[7230][3]), 1e-5);

  // Start values at the converged estimates: at most four iterations (the small
  // change of the second confirmed by a Fisher step in the third).
  write_file(ws / "sv.txt",
             "#sigma2 given\n0.30144348\n#TAUPI\n0.64044500\n0.04678365\t0.01125430\n#TAUBETA\n0.16529913\n"
             "0.01704749 0.01101691\n#GAMMA\n-0.77930571\n0.76302714\n");
  std::string v_cmd = eg_command("STARTVALS:sv.txt\nRESFIL1:N\nRESFIL2:N\nRESFIL3:Y\nRESFILTYPE:STATA\n", "v.out");
  // The lengths 10 and 20 are those of the texts searched for, so a changed text in eg_command
  // needs a changed number here; if find has no match, replace throws std::out_of_range.
  v_cmd.replace(v_cmd.find("LVR-BETA:N"), 10, "LVR-BETA:O,P");
  v_cmd.replace(v_cmd.find("STOPVAL:0.0000000001"), 20, "STOPVAL:0.000001");
  write_file(ws / "v.cmd", v_cmd);
  r = ws.run({"eg.mdm", "v.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "v.out");
  const std::size_t last = report.find("\f******* ITERATION");
  ASSERT_NE(last, std::string::npos);
  EXPECT_LE(num(report.substr(last + 19)), 4.0) << report.substr(last, 40);
  EXPECT_NE(report.find(" Sigma_squared(0) =      0.30144\n"), std::string::npos) << report.substr(0, 4000);
  // Values read from the file are not announced as computed.
  EXPECT_EQ(report.find(" For starting values, data from "), std::string::npos);
  EXPECT_EQ(r.console.find("Starting values computed."), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n"),
            std::string::npos) << r.console;
  // a tab separates the values of a Tau row like a blank
  const std::size_t tpi0 = report.find("\nTau(pi)(0)\n");
  ASSERT_NE(tpi0, std::string::npos);
  std::istringstream tpi(report.substr(report.find("YEAR,P1", tpi0) + 7));
  double p10 = 0, p11 = 0;
  tpi >> p10 >> p11;
  EXPECT_NEAR(p10, 0.04678, 1e-5);
  EXPECT_NEAR(p11, 0.01125, 1e-5);
  const std::size_t fixed = report.find(" Final estimation of fixed effects:\n");
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_NEAR(num(report.substr(report.find("G000   ", fixed) + 7)), -0.77931, 2e-5);

  // LVR-BETA:O,P: the school intercept effect regressed on the school slope effect.
  const std::size_t tb = report.rfind("\nTau(beta)\n");
  ASSERT_NE(tb, std::string::npos);
  std::istringstream taus(report.substr(report.find("B10\n", tb) + 4));
  double t00 = 0, t01 = 0, t10 = 0, t11 = 0;
  taus >> t00 >> t01 >> t10 >> t11;
  const std::size_t lvr = report.find("\n\nLatent Variable Regression Results\n\n");
  ASSERT_NE(lvr, std::string::npos);
  EXPECT_NE(report.find("\tB00 = G000* + G001*(B10) + U00*\n", lvr), std::string::npos) << report.substr(lvr, 600);
  const std::size_t row = report.find("B10,G001*", lvr);
  ASSERT_NE(row, std::string::npos);
  std::istringstream est(report.substr(row + 9));
  double b = 0, b_se = 0, t = 0;
  est >> b >> b_se >> t;
  // The slope is the covariance over the variance of the predicting effect: 0.01704749 /
  // 0.01101691 = 1.547393 from the lme4 values. Comparing the ratio with 1 makes the tolerance
  // relative.
  EXPECT_NEAR(b / (t01 / t11), 1.0, 1e-3);  // four digits of the printed Tau(beta)
  EXPECT_NEAR(b, 1.547393, 0.05);  // lme4
  EXPECT_GT(b_se, 0.0);
  EXPECT_NEAR(t, b / b_se, 2e-3);
  const std::size_t vu = report.find("\nVar(u*)\n", lvr);
  ASSERT_NE(vu, std::string::npos);
  std::istringstream var(report.substr(report.find("B00\n", vu) + 4));
  double v = 0;
  var >> v;
  // The variance that the slope leaves unexplained; the lme4 values give 0.16529913 - 0.01704749 *
  // 1.547393 = 0.138920.
  EXPECT_NEAR(v, t00 - t01 * t01 / t11, 1e-4);
  EXPECT_NEAR(v, 0.138920, 5e-3);  // lme4

  // The Stata level-3 file of the same run.
  const std::string dta = read_file(ws / "resfil3.dta");
  ASSERT_GT(dta.size(), 109u);
  EXPECT_EQ(static_cast<unsigned char>(dta[0]), 0x6C);
  const int nvar = static_cast<unsigned char>(dta[4]) | static_cast<unsigned char>(dta[5]) << 8;
  EXPECT_EQ(nvar, 13);
  EXPECT_EQ(i32_at(dta, 6), 60);
  EXPECT_EQ(static_cast<unsigned char>(dta[109]), 0x8B);
  EXPECT_EQ(static_cast<unsigned char>(dta[110]), 0x6C);
  EXPECT_EQ(dta.substr(109 + 13 + 9 * 2, 5), std::string("EB00\0", 5));
  const std::size_t obs = 109 + 13 + 9 * 13 + 23 * 13 + 2 + 81 * 13 + 3;
  const std::size_t rec = 12 + 4 + 11 * 8;
  // obs is 1596 and rec is 12 + 4 + 88 = 104, so 60 schools give a file of 7836 bytes. In a record
  // the string ID comes first, then the integer NK at 12 and the 11 doubles from 16.
  ASSERT_EQ(dta.size(), obs + 60 * rec);
  EXPECT_EQ(i32_at(dta, obs + 12), std::stoi(t3[1][1]));
  for (int c = 0; c < 11; ++c) {
    const std::string& text = t3[1][static_cast<std::size_t>(c + 2)];
    const double v = f64_at(dta, obs + 16 + static_cast<std::size_t>(c) * 8);
    if (text == ".") {
      // A value that the free-format file shows as a dot is stored here as this one large number,
      // compared exactly because it is a code and not an estimate.
      EXPECT_EQ(v, 8.98846567431158e307);
    } else {
      EXPECT_NEAR(v, num(text), 1e-4) << c;
    }
  }
}

// Each case pairs a start-value file and directives with text the console must contain. The model
// has intercepts only, so it needs one gamma, and a file that stops at #GAMMA is one line short.
TEST(Trv3sResultFiles, StartValueAndResidualFileErrors) {
  struct Case {
    std::string file, extra, message;
  };
  const Case cases[] = {
      {"#SIGMA2\n1\n#TAUPI\n1\n#TAUBETA\n1\n#GAMMA\n", "STARTVALS:sv.txt\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\n",
       "There are not enough lines in the starting value file: sv.txt\nThere should be 1 lines after the #GAMMA line.\n"},
      {"1\n", "STARTVALS:sv.txt\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\n", "sigma2 value must be preceded with a line #SIGMA2\n"},
      {"#SIGMA2\n1\n#TAUPI\n1\n#TAUBETA\n1\n#GAMA\n1\n", "STARTVALS:sv.txt\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\n",
       "gamma values must be preceded with a line #GAMMA\n"},
      // a line of 3000 columns is read whole: the file ends early, its lines are not cut
      {"#SIGMA2\n" + std::string(3000, ' ') + "1\n#TAUPI\n1\n#TAUBETA\n1\n#GAMMA\n",
       "STARTVALS:sv.txt\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\n",
       "There are not enough lines in the starting value file: sv.txt\nThere should be 1 lines after the #GAMMA line.\n"},
      {"", "STARTVALS:none.txt\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\n", "none.txt"},
      {"", "RESFIL1:N\nRESFIL2:Y\nRESFIL3:N\nRESFILTYPE:FREEFORMAT\nRESFIL2NAME:nodir/r2.dat\n", "nodir/r2.dat"},
  };
  for (const Case& c : cases) {
    Workspace ws("estimation");
    // An empty text means that no sv.txt is written: those two cases are about a file name in the
    // directives.
    if (!c.file.empty()) write_file(ws / "sv.txt", c.file);
    write_file(ws / "b.cmd", "NUMIT:50\nNONLIN:n\nLEVEL1:STRENGTH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                             "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n" + c.extra + "HYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:b\nOUTPUT:b.out\n");
    const RunResult r = ws.run({"pastes.mdm", "b.cmd"});
    EXPECT_NE(r.status, 0) << c.extra;
    // Status 1 is required only where a start-value file was written; for the other cases any
    // nonzero status will do.
    if (!c.file.empty()) { EXPECT_EQ(r.status, 1); }
    EXPECT_NE(r.console.find(c.message), std::string::npos) << c.message << "\n" << r.console;
    EXPECT_TRUE(ws.tmp_empty());
  }
}

}  // namespace residual_files_test
