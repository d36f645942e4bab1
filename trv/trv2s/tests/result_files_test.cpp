// Result files of a linear TRV2S run: residual files, the graph file, the
// variance-covariance files and the averages of multiple-imputation and
// plausible-value series, checked against lme4::lmer on nlme::Oxboys
// (lmm_oxboys: make_fixture.R).
#include <gtest/gtest.h>

#include "process_support.h"
#include "results/graph_file.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trv2s_test;

std::string command_file(const std::string& outcome, const std::string& extra) {
  return "LEVEL1:" + outcome +
         "=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:AGE=INTRCPT2+RANDOM/\n"
         "NUMIT:5000\nSTOPVAL:0.0000000001\nLEV1OLS:0\nMLF:N\nHYPOTH:N\nHETEROL1VAR:N\nHOMVAR:N\nCONSTRAIN:N\n"
         "LVR:N\nFULLOUTPUT:N\nTITLE:oxboys\n" +
         (extra.find("RESFIL1:") == std::string::npos ? "RESFIL1:N\n" : "") +
         (extra.find("RESFIL2:") == std::string::npos ? "RESFIL2:N\n" : "") + extra;
}

// The comma-separated fields of each line after the header.
std::vector<std::vector<std::string>> csv_rows(const std::string& text, std::string& header) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::getline(in, header);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, ',')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

double f64_at(const std::string& bytes, std::size_t at) {
  double v = 0.0;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}
std::int32_t i32_at(const std::string& bytes, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Free-format residual files, the graph file and the variance files of one
// REML fit against lmer: fitted values, residuals, random effects,
// coefficients, gamma and its covariance; MDIST recomputed from the printed
// Tau and sigma^2 and the PV columns.
TEST(ResultFiles, FreeFormatResidualsGraphAndVarianceFilesMatchLmer) {
  FixtureDir dir("lmm_oxboys", "ox.mdmt");
  write_file(dir.path() / "ox.trv",
             command_file("HEIGHT",
                          "RESFIL1:Y/AGE\nRESFIL2:Y\nRESFILTYPE:FREEFORMAT\nGRAPHGAMMAS:o.geq\n"
                          "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:ox.out\n"));
  const RunResult run = run_engine(dir.path(), {"ox.mdm", "ox.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "ox.out");

  std::string header;
  const auto l1 = csv_rows(read_file(dir.path() / "resfil1.dat"), header);
  EXPECT_TRUE(header.starts_with("L2ID,L1RESID,FITVAL,SIGMA,")) << header;
  ASSERT_EQ(l1.size(), 234u);
  for (std::size_t i = 0; i < l1.size(); ++i) {
    ASSERT_GE(l1[i].size(), 4u);
    EXPECT_NEAR(std::stod(l1[i][2]), dir.expected("fit_" + std::to_string(i + 1)), 1e-4) << i;
    EXPECT_NEAR(std::stod(l1[i][1]), dir.expected("res_" + std::to_string(i + 1)), 1e-4) << i;
  }

  const auto l2 = csv_rows(read_file(dir.path() / "resfil2.dat"), header);
  EXPECT_EQ(header,
            "ID,NJ,CHIPCT,MDIST,LNTOTVAR,OLSRSVAR,MDRSVAR,EBINTRCP,EBAGE,OLINTRCP,OLAGE,FVINTRCP,FVAGE,ECINTRCP,"
            "ECAGE,PV00,PV10,PV11,PVC00,PVC10,PVC11");
  ASSERT_EQ(l2.size(), 26u);
  const std::string tau_text = section(report, "\n Tau\n");
  const double t00 = number_after(tau_text, "INTRCPT1,B0");
  std::istringstream tau_row(tau_text.substr(tau_text.find("AGE,B1") + 6));
  double t10 = NAN, t11 = NAN;
  tau_row >> t10 >> t11;
  for (std::size_t j = 0; j < l2.size(); ++j) {
    const auto& r = l2[j];
    ASSERT_EQ(r.size(), 21u);
    const std::string n = std::to_string(j + 1);
    EXPECT_NEAR(std::stod(r[7]), dir.expected("eb0_" + n), 1e-4);
    EXPECT_NEAR(std::stod(r[8]), dir.expected("eb1_" + n), 1e-4);
    EXPECT_NEAR(std::stod(r[13]), dir.expected("ec0_" + n), 1e-4);
    EXPECT_NEAR(std::stod(r[14]), dir.expected("ec1_" + n), 1e-4);
    EXPECT_NEAR(std::stod(r[6]), dir.expected("mdrs_" + n), 1e-4);  // unit_variances.R
    // u' (T - s2 D)^-1 u with s2 D the PV columns.
    const double a = t00 - std::stod(r[15]), b = t10 - std::stod(r[16]), c = t11 - std::stod(r[17]);
    const double u0 = std::stod(r[7]), u1 = std::stod(r[8]);
    const double det = a * c - b * b;
    const double mdist = (c * u0 * u0 - 2.0 * b * u0 * u1 + a * u1 * u1) / det;
    EXPECT_NEAR(std::stod(r[3]), mdist, 2e-3 * std::max(1.0, mdist)) << j;
  }

  std::istringstream gamvc(read_file(dir.path() / "gamvc.dat"));
  double g0 = NAN, g1 = NAN, v00 = NAN, v01 = NAN, v10 = NAN, v11 = NAN;
  gamvc >> g0 >> g1 >> v00 >> v01 >> v10 >> v11;
  EXPECT_NEAR(g0, dir.expected("gamma0"), 1e-5 * std::fabs(g0));
  EXPECT_NEAR(g1, dir.expected("gamma1"), 1e-5 * std::fabs(g1));
  EXPECT_NEAR(v00, dir.expected("v00"), 1e-5 * v00);
  EXPECT_NEAR(v01, dir.expected("v01"), 1e-5 * v01);
  EXPECT_NEAR(v10, dir.expected("v01"), 1e-5 * v01);
  EXPECT_NEAR(v11, dir.expected("v11"), 1e-5 * v11);
  EXPECT_NE(report.find("gamvc.dat, containing the variance-covariance matrix of gamma has been created.\n"),
            std::string::npos);
  EXPECT_NE(report.find("The above files have been created with a (nE15.7,1X) format.\n"), std::string::npos);

  // Graph file: magic, version, g, growth flag, gamma, one level-1 summary.
  const std::string geq = read_file(dir.path() / "o.geq");
  ASSERT_GT(geq.size(), 10u + 8 + 16 + 4 + 13 + 16 + 808u);
  EXPECT_EQ(geq.substr(0, 6), "GRTRV2");
  EXPECT_EQ(geq.substr(6, 4), std::string("\xd7\xa3\xc0\x40", 4));
  EXPECT_EQ(i32_at(geq, 10), 2);
  EXPECT_EQ(i32_at(geq, 14), 0);
  EXPECT_NEAR(f64_at(geq, 18), dir.expected("gamma0"), 1e-5 * std::fabs(g0));
  EXPECT_NEAR(f64_at(geq, 26), dir.expected("gamma1"), 1e-5 * std::fabs(g1));
  EXPECT_EQ(i32_at(geq, 34), 1);
  EXPECT_EQ(std::string(geq.data() + 38, 12), "     AGE    ");
  // The mean as the file sums the values; the largest value exactly.
  double sum = 0.0;
  std::istringstream l1dat(read_file(dir.path() / "l1.dat"));
  std::string line;
  long n = 0;
  while (std::getline(l1dat, line)) {
    sum += std::stod(line.substr(12, 8));
    ++n;
  }
  EXPECT_EQ(f64_at(geq, 51), sum / static_cast<double>(n));
  EXPECT_NEAR(f64_at(geq, 51), dir.expected("age_mean"), 1e-12);
  EXPECT_EQ(f64_at(geq, 67), dir.expected("age_min"));
  EXPECT_EQ(f64_at(geq, 67 + 100 * 8), dir.expected("age_max"));
  // The file ends with N and the N fitted values of the level-1 file.
  const std::size_t tail = geq.size() - 234 * 8;
  EXPECT_EQ(i32_at(geq, tail - 4), 234);
  EXPECT_NEAR(f64_at(geq, tail), dir.expected("fit_1"), 1e-4);
  EXPECT_NEAR(f64_at(geq, geq.size() - 8), dir.expected("fit_234"), 1e-4);
}

// The numbers of the data lines of a SYSTAT or SAS file: after the line
// `start`, up to the line `end`.
std::vector<double> data_numbers(const std::string& text, const std::string& start, const std::string& end) {
  std::vector<double> v;
  const std::size_t from = text.find(start);
  if (from == std::string::npos) return v;
  std::istringstream in(text.substr(from + start.size()));
  std::string line;
  while (std::getline(in, line) && line != end) {
    std::istringstream words(line);
    double x = 0.0;
    while (words >> x) v.push_back(x);
  }
  return v;
}

// SPSS and Stata files hold the values of the free-format file: the data
// section of each is its last cases x width bytes.  The SYSTAT and SAS data
// lines hold them too, with -99 for a missing value.
TEST(ResultFiles, SpssStataSystatAndSasLevel2FilesHoldTheFreeFormatValues) {
  FixtureDir dir("lmm_oxboys", "ox.mdmt");
  std::string header;
  std::vector<std::vector<std::string>> text;
  std::string sav, dta;
  for (const char* kind : {"FREEFORMAT", "SPSS", "STATA", "SYSTAT", "SAS"}) {
    write_file(dir.path() / "ox.trv", command_file("HEIGHT", std::string("RESFIL2:Y\nRESFILTYPE:") + kind +
                                                                 "\nOUTPUT:ox.out\n"));
    const RunResult run = run_engine(dir.path(), {"ox.mdm", "ox.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
  }
  text = csv_rows(read_file(dir.path() / "resfil2.dat"), header);
  sav = read_file(dir.path() / "resfil2.sav");
  dta = read_file(dir.path() / "resfil2.dta");
  ASSERT_EQ(text.size(), 26u);
  const std::string systat = read_file(dir.path() / "RESFIL2.CMD");
  const std::string sas = read_file(dir.path() / "resfil2.sas");
  EXPECT_TRUE(systat.starts_with("BASIC\nSAVE RESFIL2\nINPUT (ID$,NJ,CHIPCT,MDIST,LNTOTVAR,OLSRSVAR,MDRSVAR,\n"));
  EXPECT_TRUE(sas.starts_with("libname dir \".\";\ndata dir.resfil2;\ninfile cards;\nINPUT (ID NJ CHIPCT MDIST"));
  const std::vector<double> sys_values = data_numbers(systat, "if OLAGE   =-99 then let OLAGE   =.\nRUN\n", "~");
  const std::vector<double> sas_values = data_numbers(sas, "cards;\n", ";");
  ASSERT_EQ(sys_values.size(), 26u * 21);
  ASSERT_EQ(sas_values.size(), 26u * 21);
  for (std::size_t j = 0; j < 26; ++j) {
    for (std::size_t k = 0; k < 21; ++k) {
      const double want = text[j][k] == "." ? -99.0 : std::stod(text[j][k]);
      EXPECT_NEAR(sys_values[j * 21 + k], want, 1e-5) << j << " " << k;
      EXPECT_NEAR(sas_values[j * 21 + k], want, 1e-5) << j << " " << k;
    }
  }
  // SPSS: ID in two slots, then 20 doubles; -1e36 declared on every numeric variable.
  EXPECT_EQ(sav.substr(0, 4), "$FL2");
  EXPECT_EQ(i32_at(sav, 68), 22);
  EXPECT_EQ(i32_at(sav, 80), 26);
  const std::size_t sav_data = sav.size() - 26 * 22 * 8;
  EXPECT_EQ(i32_at(sav, sav_data - 8), 999);
  // Stata: a 12-byte ID, NJ as int32, 19 doubles per observation.
  EXPECT_EQ(static_cast<unsigned char>(dta[0]), 110);
  const std::size_t row = 12 + 4 + 19 * 8;
  const std::size_t dta_data = dta.size() - 26 * row;
  for (std::size_t j = 0; j < 26; ++j) {
    const auto& t = text[j];
    const std::size_t s = sav_data + j * 22 * 8 + 16;
    const std::size_t d = dta_data + j * row + 12;
    EXPECT_EQ(f64_at(sav, s), std::stod(t[1]));
    EXPECT_EQ(i32_at(dta, d), std::stoi(t[1]));
    for (std::size_t k = 2; k < t.size(); ++k) {
      const double sv = f64_at(sav, s + (k - 1) * 8);
      const double dv = f64_at(dta, d + 4 + (k - 2) * 8);
      if (t[k] == ".") {
        EXPECT_EQ(sv, -1e36);
        EXPECT_EQ(dv, std::ldexp(1.0, 1023));
      } else {
        EXPECT_NEAR(sv, std::stod(t[k]), 1e-6 * std::max(1.0, std::fabs(sv))) << j << " " << k;
        EXPECT_NEAR(dv, std::stod(t[k]), 1e-6 * std::max(1.0, std::fabs(dv))) << j << " " << k;
      }
    }
  }
}

// The rows of the first fixed-effects table after `heading`.
std::vector<TableRow> averaged_rows(const std::string& avg, const char* heading) {
  const std::string tail = section(avg, heading);
  EXPECT_FALSE(tail.empty()) << avg;
  return table_rows(section(tail, "Final estimation of fixed effects"));
}

// Rubin's rules over three noisy copies of the heights, as a
// multiple-imputation series of three runs and as one plausible-value run.
TEST(ResultFiles, MultipleImputationAndPlausibleValueAveragesFollowRubinsRules) {
  FixtureDir dir("lmm_oxboys", "ox.mdmt");
  for (const char* t : {"mi1.mdmt", "mi2.mdmt", "mi3.mdmt"}) ASSERT_EQ(run_engine(dir.path(), {"-r", t}).status, 0);
  write_file(dir.path() / "mi.trv", command_file("HEIGHT", "OUTPUT:res.out\n"));
  const std::vector<std::vector<std::string>> runs{{"-w", "-mi0", "mi1.mdm", "mi.trv"},
                                                   {"-w", "-mi1", "mi2.mdm", "mi.trv"},
                                                   {"-e", "-mi2", "mi3.mdm", "mi.trv"}};
  for (const auto& args : runs) {
    const RunResult run = run_engine(dir.path(), args);
    ASSERT_EQ(run.status, 0) << run.console;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "mixyzzy.dat"));
  const std::string mi = read_file(dir.path() / "res.avg");
  EXPECT_NE(mi.find("  Output file name"), std::string::npos);
  const std::vector<TableRow> rows = averaged_rows(mi, "THE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN");
  ASSERT_GE(rows.size(), 2u) << mi;
  // Rubin's rules on lme4's fits, to the printed digit: T = W + (1 + 1/M) B, W the mean of the fits'
  // own covariances.
  EXPECT_NEAR(rows[0].coefficient, dir.expected("mi_gamma0"), 1.5e-6);
  EXPECT_NEAR(rows[1].coefficient, dir.expected("mi_gamma1"), 1.5e-6);
  EXPECT_NEAR(rows[0].se, dir.expected("mi_se0"), 1.5e-6);
  EXPECT_NEAR(rows[1].se, dir.expected("mi_se1"), 1.5e-6);

  write_file(dir.path() / "pv.trv", command_file("H1", "PLAUSVALS:H1,H2,H3\nOUTPUT:pv.out\n"));
  const RunResult run = run_engine(dir.path(), {"ox.mdm", "pv.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string pv = read_file(dir.path() / "pv.avg");
  const std::vector<TableRow> pv_rows = averaged_rows(pv, "THE AVERAGED RESULTS FOR THIS PLAUSIBLE VALUE RUN");
  ASSERT_GE(pv_rows.size(), 2u) << pv;
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(pv_rows[k].coefficient, rows[k].coefficient, 1e-3);
    EXPECT_NEAR(pv_rows[k].se, rows[k].se, 1e-3);
  }
}

// A series of one data set is refused; a damaged average file stops with
// code 4; a residual file that cannot be created stops the run.
TEST(ResultFiles, BadSeriesAndUnwritableFilesStopTheRun) {
  FixtureDir dir("lmm_oxboys", "ox.mdmt");
  write_file(dir.path() / "mi.trv", command_file("HEIGHT", "OUTPUT:res.out\n"));
  RunResult one = run_engine(dir.path(), {"-mi0", "-e", "ox.mdm", "mi.trv"});
  EXPECT_NE(one.status, 0) << one.console;
  // A stream cut short after its count.
  ASSERT_EQ(run_engine(dir.path(), {"-mi0", "ox.mdm", "mi.trv"}).status, 0);
  const std::string bytes = read_file(dir.path() / "mixyzzy.dat");
  ASSERT_GT(bytes.size(), 40u);
  write_file(dir.path() / "mixyzzy.dat", bytes.substr(0, 40));
  const RunResult cut = run_engine(dir.path(), {"-mi1", "-e", "ox.mdm", "mi.trv"});
  EXPECT_EQ(cut.status, 4) << cut.console;
  EXPECT_NE(cut.console.find("mixyzzy.dat"), std::string::npos) << cut.console;

  write_file(dir.path() / "ox.trv",
             command_file("HEIGHT", "RESFIL2:Y\nRESFILTYPE:FREEFORMAT\nRESFIL2NAME:no/such/dir/r2.dat\nOUTPUT:ox.out\n"));
  const RunResult bad = run_engine(dir.path(), {"ox.mdm", "ox.trv"});
  EXPECT_NE(bad.status, 0) << bad.console;
}

// A heterogeneous-variance series of two copies of the data averages to the
// fit with the final variances (model-based and robust tables); the level-2
// file of its last pass has no level-1 variance columns.
TEST(ResultFiles, HeterogeneousSeriesAveragesToItsFit) {
  FixtureDir dir("lmm_orthodont", "orth.mdmt");
  write_file(dir.path() / "h.trv",
             "LEVEL1:DISTANCE=INTRCPT1+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:AGE=INTRCPT2/\n"
             "HETEROL1VAR:MALE\nMACROIT:100\nMICROIT:500\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\nHYPOTH:N\n"
             "CONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:Y\nRESFILTYPE:FREEFORMAT\nLEV1OLS:0\nFULLOUTPUT:N\n"
             "OUTPUT:het.out\nTITLE:het\n");
  ASSERT_EQ(run_engine(dir.path(), {"-mi0", "orth.mdm", "h.trv"}).status, 0);
  ASSERT_EQ(run_engine(dir.path(), {"-mi1", "-e", "orth.mdm", "h.trv"}).status, 0);
  const std::string fit = section(read_file(dir.path() / "het.2"), "RESULTS FOR HETEROGENEOUS SIGMA-SQUARED");
  const std::string avg = section(read_file(dir.path() / "het.avg"), "THE AVERAGED RESULTS");
  const std::string fit_tables = section(fit, "Final estimation of fixed effects");
  const std::string avg_tables = section(avg, "Final estimation of fixed effects");
  for (const std::string* tables : {&fit_tables, &avg_tables}) ASSERT_FALSE(tables->empty());
  const std::vector<TableRow> fit_model = table_rows(fit_tables), avg_model = table_rows(avg_tables);
  const std::vector<TableRow> fit_robust = table_rows(section(fit_tables.substr(1), "Final estimation of fixed effects"));
  const std::vector<TableRow> avg_robust = table_rows(section(avg_tables.substr(1), "Final estimation of fixed effects"));
  ASSERT_EQ(avg_model.size(), 2u) << avg;
  ASSERT_EQ(avg_robust.size(), 2u) << avg;
  ASSERT_EQ(fit_model.size(), 2u) << fit;
  ASSERT_EQ(fit_robust.size(), 2u) << fit;
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(avg_model[k].coefficient, fit_model[k].coefficient, 1e-6);
    EXPECT_NEAR(avg_model[k].se, fit_model[k].se, 1e-6);
    EXPECT_NEAR(avg_robust[k].se, fit_robust[k].se, 1e-6);
  }
  std::string header;
  EXPECT_EQ(csv_rows(read_file(dir.path() / "resfil2.dat"), header).size(), 27u);
  EXPECT_EQ(header, "ID,NJ,CHIPCT,MDIST,EBINTRCP,OLINTRCP,FVINTRCP,FVAGE,ECINTRCP,ECAGE,PV00");
}

// A nonlinear run of `model` with the iteration settings of a PQL fit.
std::string nonlinear_command(const std::string& model, const std::string& extra, const std::string& output) {
  return model +
         "MACROIT:100\nMICROIT:500\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\nHYPOTH:N\nCONSTRAIN:N\n"
         "HETEROL1VAR:N\nLVR:N\nLEV1OLS:0\nFULLOUTPUT:N\nTITLE:nl\n" +
         extra + "OUTPUT:" + output + "\n";
}

// A binomial run leaves its level-2 file at the end of the unit-specific
// phase (no level-1 variance columns), the binary list of variance files,
// and a graph file with the unit-specific and Laplace gammas before gamma.
TEST(ResultFiles, BinomialRunLeavesItsFilesInTheirLayouts) {
  FixtureDir dir("nl_cbpp", "cbpp.mdmt");
  const std::string model =
      "LEVEL1:INCID=INTRCPT1+P2+P3+P4\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:P2=INTRCPT2/\n"
      "LEVEL2:P3=INTRCPT2/\nLEVEL2:P4=INTRCPT2/\nNONLIN:BINOMIAL,SIZE\n";
  write_file(dir.path() / "m.trv",
             nonlinear_command(model,
                               "RESFIL1:N\nRESFIL2:Y\nRESFILTYPE:FREEFORMAT\nGRAPHGAMMAS:c.geq\n"
                               "PRINTVARIANCE-COVARIANCE:Y\n",
                               "m.out"));
  const RunResult run = run_engine(dir.path(), {"cbpp.mdm", "m.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  std::string header;
  const auto l2 = csv_rows(read_file(dir.path() / "resfil2.dat"), header);
  EXPECT_EQ(header, "ID,NJ,CHIPCT,MDIST,EBINTRCP,OLINTRCP,FVINTRCP,FVP2,FVP3,FVP4,ECINTRCP,ECP2,ECP3,ECP4,PV00,PVC00");
  EXPECT_EQ(l2.size(), 15u);
  const std::string report = read_file(dir.path() / "m.out");
  EXPECT_NE(report.find("gamvcpar.dat, containing the robust population average variance-covariance\n"),
            std::string::npos);
  for (const char* f : {"tauvc.dat", "gamvcus.dat", "gamvcpa.dat", "gamvcpar.dat"}) {
    EXPECT_TRUE(fs::exists(dir.path() / f)) << f;
  }
  trv::GraphShape shape;
  shape.macro_phases = true;
  shape.units = 15;
  shape.positions = 4;
  shape.positions_per_set = 4;
  shape.random = 1;
  trv::GraphContents c;
  ASSERT_TRUE(trv::parse_graph_file(read_file(dir.path() / "c.geq"), shape, c));
  EXPECT_EQ(c.level1.size(), 3u);
  EXPECT_EQ(c.fitted_values.size(), 56u);
  EXPECT_EQ(c.fixed_flags, (std::vector<std::int32_t>{0, 1, 1, 1}));

  // A series of two copies of the data: the averages are the fit itself
  // (no between-set variance), unit-specific and population-average.
  write_file(dir.path() / "mi.trv", nonlinear_command(model, "RESFIL1:N\nRESFIL2:N\n", "mi.out"));
  for (const char* k : {"-mi0", "-mi1"}) {
    std::vector<std::string> args{"-w", k, "cbpp.mdm", "mi.trv"};
    if (std::string(k) == "-mi1") args.insert(args.begin(), "-e");
    const RunResult step = run_engine(dir.path(), args);
    ASSERT_EQ(step.status, 0) << step.console;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "mixyzzy.dat"));
  const std::string avg = read_file(dir.path() / "mi.avg");
  const std::vector<TableRow> rows =
      table_rows(section(section(avg, "THE AVERAGED RESULTS"), "Final estimation of fixed effects"));
  ASSERT_EQ(rows.size(), 4u) << avg;
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(rows[k].coefficient, dir.expected("pql_gamma" + std::to_string(k)), 1e-3);
  const std::string fit = read_file(dir.path() / "mi.2");
  const std::vector<TableRow> pa_fit = table_rows(section(fit, "\nPopulation Average Model\n"));
  const std::vector<TableRow> pa_avg = table_rows(section(section(avg, "THE AVERAGED RESULTS"), "Population Average Model"));
  ASSERT_EQ(pa_avg.size(), 4u) << avg;
  ASSERT_EQ(pa_fit.size(), 4u) << fit;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(pa_avg[k].coefficient, pa_fit[k].coefficient, 1e-6);
    EXPECT_NEAR(pa_avg[k].se, pa_fit[k].se, 1e-6);
  }
}

// The Laplace-6 stage leaves its Tau with the inverse information of Tau
// and its gamma with the covariance whose diagonal gives the standard errors
// of its table; the list of files names the tau file the stage wrote.
TEST(ResultFiles, LaplaceStageWritesItsVarianceFilesAndAverages) {
  FixtureDir dir("nl_contraception", "con.mdmt");
  write_file(dir.path() / "l.trv",
             nonlinear_command("LEVEL1:USE=INTRCPT1+URBAN+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                               "LEVEL2:URBAN=INTRCPT2/\nLEVEL2:AGE=INTRCPT2/\nNONLIN:BERNOULLI\n",
                               "LAPLACE6:Y,100\nPRINTVARIANCE-COVARIANCE:Y\nRESFIL1:N\nRESFIL2:N\n", "l.out"));
  const RunResult run = run_engine(dir.path(), {"con.mdm", "l.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "l.out");
  const std::vector<TableRow> rows = table_rows(section(report, " Final estimation of fixed effects\n (Laplace)"));
  ASSERT_EQ(rows.size(), 3u) << report;
  std::istringstream gamma(read_file(dir.path() / "gamvcl.dat"));
  std::vector<double> v(12);
  for (double& x : v) gamma >> x;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(v[k], rows[k].coefficient, 1e-6);
    EXPECT_NEAR(std::sqrt(v[3 + 4 * k]), rows[k].se, 1e-6);
  }
  std::istringstream tau(read_file(dir.path() / "tauvcl6.dat"));
  double t = NAN, info = NAN, extra = NAN;
  tau >> t >> info;
  EXPECT_NEAR(t, number_after(section(report, "Laplace-6 Model"), " INTRCPT1,B0"), 1e-5);
  EXPECT_GT(info, 0.0);
  EXPECT_FALSE(tau >> extra);
  EXPECT_NE(report.find("tauvcl6.dat, containing the Laplace tau and its variance-covariance\nmatrix has been created.\n"
                        "gamvcus.dat"),
            std::string::npos);

  // A series of two copies: the averaged Laplace results are the fit's.
  write_file(dir.path() / "mi.trv",
             nonlinear_command("LEVEL1:USE=INTRCPT1+URBAN+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                               "LEVEL2:URBAN=INTRCPT2/\nLEVEL2:AGE=INTRCPT2/\nNONLIN:BERNOULLI\n",
                               "LAPLACE6:Y,100\nRESFIL1:N\nRESFIL2:N\n", "mi.out"));
  ASSERT_EQ(run_engine(dir.path(), {"-mi0", "con.mdm", "mi.trv"}).status, 0);
  ASSERT_EQ(run_engine(dir.path(), {"-mi1", "-e", "con.mdm", "mi.trv"}).status, 0);
  const std::string avg = section(read_file(dir.path() / "mi.avg"), "\nLaplace Results\n");
  const std::vector<TableRow> averaged = table_rows(section(avg, " Final estimation of fixed effects\n (Laplace)"));
  ASSERT_EQ(averaged.size(), 3u) << avg;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(averaged[k].coefficient, rows[k].coefficient, 1e-6);
    EXPECT_NEAR(averaged[k].se, rows[k].se, 1e-6);
  }
  EXPECT_NEAR(number_after(avg, " INTRCPT1,B0"), t, 1e-5);
  EXPECT_NE(avg.find("\nPopulation Average Model\n"), std::string::npos);
}

// Multinomial and ordinal runs: the graph file holds, per level-1 record, the
// linear predictors of its M - 1 equations; without random effects they equal
// those of nnet::multinom and MASS::polr record by record (nl_housing:
// graph_fitted.R), with a random intercept they are those of the unit's own
// coefficients (fields of the same file).
TEST(ResultFiles, CategoricalGraphFilesHoldEachRecordsLinearPredictors) {
  FixtureDir dir("nl_housing", "hous.mdmt");
  std::vector<int> unit, cont;  // of each record, in unit order
  std::istringstream l1(read_file(dir.path() / "l1.dat"));
  for (std::string line; std::getline(l1, line);) {
    unit.push_back(std::stoi(line.substr(0, 4)) - 1);
    cont.push_back(std::stoi(line.substr(6, 2)));
  }
  ASSERT_EQ(cont.size(), 1681u);
  const std::string settings = "MACROIT:50\nMICROIT:100\nSTOPMACRO:0.000001\nHYPOTH:N\nCONSTRAIN:N\n"
                               "HETEROL1VAR:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nLEV1OLS:0\nTITLE:housing\n"
                               "GRAPHGAMMAS:h.geq\nOUTPUT:h.out\n";
  const std::string slope = "LEVEL2:CONT=INTRCPT2/\n";
  struct Case {
    const char* kind;
    std::string model;
    int positions, random;
  };
  const Case cases[] = {
      {"mn", "NONLIN:MULTINOMIAL,3\nLEVEL1:SAT=INTRCPT1+CONT\nLEVEL2:INTRCPT1=INTRCPT2/\n" + slope +
                 "LEVEL1:SAT=INTRCPT1+CONT\nLEVEL2:INTRCPT1=INTRCPT2/\n" + slope, 4, 0},
      {"ord", "NONLIN:ORDINAL,3\nLEVEL1:SAT=INTRCPT1+CONT+THOLD2\nLEVEL2:INTRCPT1=INTRCPT2/\n" + slope +
                  "LEVEL2:THOLD2=INTRCPT2/\n", 3, 0},
      {"ord_random", "NONLIN:ORDINAL,3\nLEVEL1:SAT=INTRCPT1+CONT+THOLD2\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n" +
                         slope + "LEVEL2:THOLD2=INTRCPT2/\n", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    write_file(dir.path() / "h.trv", c.model + settings);
    const RunResult run = run_engine(dir.path(), {"hous.mdm", "h.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string bytes = read_file(dir.path() / "h.geq");
    ASSERT_GT(bytes.size(), 8u * 2 * 1681 + 4);
    EXPECT_EQ(bytes.substr(0, 6), "GRTRV2");
    EXPECT_EQ(i32_at(bytes, bytes.size() - 8 * 2 * 1681 - 4), 1681);
    trv::GraphShape shape;
    shape.units = 12;
    shape.positions = c.positions;
    shape.positions_per_set = 2;  // INTRCPT1 and CONT (an ordinal threshold follows them)
    shape.random = c.random;
    shape.values_per_record = 2;
    trv::GraphContents g;
    ASSERT_TRUE(trv::parse_graph_file(bytes, shape, g));
    ASSERT_EQ(g.fitted_values.size(), 2u * 1681u);
    ASSERT_EQ(g.level1.size(), 1u);  // CONT
    EXPECT_EQ(g.fixed_flags, (std::vector<std::int32_t>{c.random == 0 ? 1 : 0, 1}));
    const std::string kind = c.random == 0 ? c.kind : "ord";
    double sum[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < 1681; ++i) {
      for (std::size_t k = 0; k < 2; ++k) {
        const double eta = g.fitted_values[2 * i + k];
        sum[k] += eta;
        const std::string name = kind + "_eta" + std::to_string(k + 1);
        if (c.random == 0) {
          ASSERT_NEAR(eta, dir.expected(name + "_cont" + std::to_string(cont[i])), 1e-4) << i;
        } else {
          // c_j = W_j gamma + u_j: intercept + u_j, slope, threshold of equation 2.
          const std::size_t j = static_cast<std::size_t>(unit[i]);
          const double* w = &g.fitted_coefficients[3 * j];
          ASSERT_NEAR(eta, w[0] + g.eb_residuals[j] + w[1] * cont[i] + (k == 1 ? w[2] : 0.0), 1e-9) << i;
        }
      }
    }
    if (c.random == 0) {
      for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(sum[k], dir.expected(kind + "_eta" + std::to_string(k + 1) + "_sum"), 0.1);
      }
    }
  }
}

}  // namespace
