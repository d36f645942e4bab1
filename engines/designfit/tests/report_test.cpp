// The results report: matrix printers, the design-based covariance and whole runs on survey
// data. Reference values: testdata/report/make_report.R (its output is kept beside it as
// reference.txt, the residuals as expected_res.txt), testdata/ordinal/reference.R (output in
// reference.txt) and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "dfit_test.h"
#include "dfitdata.h"
#include "dfitutils.h"

namespace {

using designfit::testing::fixture;
using designfit::testing::Folder;
using designfit::testing::runProgram;

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The numbers after the label of the first report line whose first word is the label.
std::vector<double> row(const std::vector<std::string>& lines, const std::string& label) {
  for (const std::string& l : lines) {
    std::istringstream in(l);
    std::string first;
    if (!(in >> first) || first != label) continue;
    std::vector<double> v;
    for (std::string w; in >> w;) {
      if (w == "DF" || w.find_first_of("0123456789") == std::string::npos) continue;
      v.push_back(std::stod(w));
    }
    return v;
  }
  return {};
}

TEST(DesignFitReport, MatrixPrintersAndIntegerTexts) {
  Folder dir;
  engines::UnitTable u;
  u.open(3, dir / "r.out", engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  const double m[] = {0.25, 0.5, 4.0};
  designfit::printsymmat(u, 3, m, 2, 6, 0, {"A", "B"});
  designfit::printsymmat(u, 3, m, 2, 6, 1, {"A", "B"});
  const double big[] = {12345678.9, -1.0, 2.0};
  designfit::printsymmat(u, 3, big, 2, 6, 0);
  const double g[] = {1.5, -2.0, 3.0, 4.25};  // 2 by 2, column-major
  designfit::printgenmat(u, 3, g, 2, 2, 2, {"r1", "r2"}, {"c1", "c2"});
  const int gi[] = {7, -30, 5, 100};
  designfit::printgenintmat(u, 3, gi, 2, 2, {}, {"c1", "c2"});
  u.closeAll();
  const std::vector<std::string> expected = {
      std::string(22, ' ') + "A" + std::string(11, ' ') + "B",
      "A              0.250000",
      "B              0.500000    4.000000",
      std::string(22, ' ') + "A" + std::string(11, ' ') + "B",
      "A              0.250000    0.500000",
      "B              0.500000    4.000000",
      "12345678.900000",  // width 15 from eight digits and six decimals
      "      -1.000000       2.000000",
      std::string(21, ' ') + "c1" + std::string(10, ' ') + "c2",
      "r1                 1.50        3.00",
      "r2                -2.00        4.25",
      std::string(10, ' ') + "c1" + std::string(10, ' ') + "c2",
      "           7           5",
      "         -30         100"};
  EXPECT_EQ(split(dir.get("r.out")), expected);

  struct IntText {
    long long value;
    int length;
    std::string text;
    int status;
  };
  for (const IntText& c : std::vector<IntText>{
           {0, 3, "0  ", 0}, {-45, 3, "-45", 0}, {-456, 3, "***", 1}, {1234, 3, "***", 1}, {42, 5, "42   ", 0}}) {
    std::string text;
    EXPECT_EQ(designfit::int2str(c.value, text, c.length), c.status) << c.value;
    EXPECT_EQ(text, c.text) << c.value;
  }
  struct TextInt {
    std::string text;
    long long value;
    int status;
  };
  for (const TextInt& c : std::vector<TextInt>{{"12   ", 12, 0}, {"1-2", 8, 0}, {"1.5", 0, 1}, {"   ", 0, 0}}) {
    long long v = -1;
    EXPECT_EQ(designfit::str2int(c.text, v, static_cast<int>(c.text.size())), c.status) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(DesignFitReport, DesignBasedCovariance) {
  // one parameter, Q = 1: the covariance is V itself
  const double Q1[] = {1.0};
  double out[3] = {0.0, 0.0, 0.0};
  {
    // two strata of two PSUs (sizes 2, 1 | 1, 2) and fractions 0.2 and 1: lambda = 2 (1 - f), so
    // the first stratum gives (1 - 0.2) (t1 - t2)^2 and the second nothing
    designfit::SampleDesign d{1, {2, 2}, {2, 1, 1, 2}, {0.2, 1.0}};
    const double S[] = {1.0, 2.0, 7.0, 4.0, 5.0, 9.0};
    const double F[] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(designfit::cupshat(d, F, 1.0, S, Q1, 6, 1, 1, 1, 0, out), 0);
    EXPECT_NEAR(out[0], 0.8 * (3.0 - 7.0) * (3.0 - 7.0), 1e-12);
    // a stratum of one PSU adds nothing and the PSUs after it keep their cases
    designfit::SampleDesign one{1, {1, 2}, {3, 1, 2}, {0.0, 0.0}};
    EXPECT_EQ(designfit::cupshat(one, F, 1.0, S, Q1, 6, 1, 1, 1, 0, out), 0);
    EXPECT_NEAR(out[0], (4.0 - 14.0) * (4.0 - 14.0), 1e-12);
  }
  {
    // no clusters: every case its own group, frequencies weigh the stratum mean and the divisor
    designfit::SampleDesign d{2, {3}, {0}, {0.5}};
    const double S[] = {1.0, 2.0, 6.0};
    const double F[] = {1.0, 2.0, 1.0};
    designfit::cupshat(d, F, 1.0, S, Q1, 3, 1, 1, 1, 0, out);
    const double mean = 9.0 / 4.0, lambda = 0.5 * 4.0 / 3.0;
    const double v = lambda * ((1 - mean) * (1 - mean) + (2 - mean) * (2 - mean) / 2.0 + (6 - mean) * (6 - mean));
    EXPECT_NEAR(out[0], v, 1e-12);
  }
  {
    // two parameters, Q = diag(2, 3): Q V Q; every stratum with one PSU gives V = 0, which is not
    // positive definite, and the small-sample adjustment then gives delta kappa Q with kappa = 1
    // and delta = 0.5 (D = 2 - 2 + 1 is below 3 m (r + 1) - 2)
    const double Q[] = {2.0, 0.0, 3.0};
    const double S[] = {1.0, 2.0, 3.0, 4.0};
    const double F[] = {1, 1};
    designfit::SampleDesign single{1, {1, 1}, {1, 1}, {0.0, 0.0}};
    EXPECT_EQ(designfit::cupshat(single, F, 1.0, S, Q, 2, 1, 1, 2, 0, out), 1);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(designfit::cupshat(single, F, 1.0, S, Q, 2, 1, 1, 2, 1, out), 0);
    EXPECT_NEAR(out[0], 1.0, 1e-12);
    EXPECT_NEAR(out[2], 1.5, 1e-12);
    // one stratum of two PSUs: deviations -+(0.5, 0.5) and lambda = 2 give V = 1 in every entry,
    // Q V Q = (4, 6, 9); with the adjustment kappa = tr(Q V) / (m (r + 1)) = (2 + 3) / 2 and
    // delta = 0.5
    designfit::SampleDesign two{3, {2}, {1, 1}, {0.0}};
    EXPECT_EQ(designfit::cupshat(two, F, 1.0, S, Q, 2, 1, 1, 2, 0, out), 1);  // rank one
    EXPECT_NEAR(out[0], 4.0, 1e-12);
    EXPECT_NEAR(out[1], 6.0, 1e-12);
    EXPECT_NEAR(out[2], 9.0, 1e-12);
    EXPECT_EQ(designfit::cupshat(two, F, 1.0, S, Q, 2, 1, 1, 2, 1, out), 0);
    EXPECT_NEAR(out[0], 4.0 + 0.5 * 2.5 * 2.0, 1e-12);
    EXPECT_NEAR(out[1], 6.0, 1e-12);
    EXPECT_NEAR(out[2], 9.0 + 0.5 * 2.5 * 3.0, 1e-12);
    // a small trace keeps kappa at 1
    const double tiny[] = {1.0, 1.0 + 1e-3, 3.0, 3.0 + 1e-3};
    designfit::cupshat(two, F, 1.0, tiny, Q, 2, 1, 1, 2, 1, out);
    EXPECT_NEAR(out[0], 4.0 * 1e-6 + 0.5 * 2.0, 1e-9);
  }
}

TEST(DesignFitReport, SurveyFits) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> lines;                        // exact report lines
    std::vector<std::pair<std::string, std::vector<double>>> rows;  // numbers of labelled rows
  };
  const std::string strata = "    Number of Strata              = ";
  const std::string psus = "    Number of Clusters (PSUs)     = ";
  const std::string cases = "    Number of Observations        = ";
  // apistrat (reference.txt): svyglm estimates and SEs; W and F from its vcov
  const std::vector<std::pair<std::string, std::vector<double>>> apistratRows = {
      {"intcept", {820.88731591, 10.07773595}},
      {"ell", {-0.48058661, 0.39197340}},
      {"meals", {-3.14153531, 0.28394651}},
      {"mobility", {0.22571321, 0.39321836}},
      {"Adjusted", {135.1058564, 3, 195, 0.0}},
      {"Wald", {409.4746726, 3, 0.0}},
  };
  std::vector<Case> table = {
      {"apistrat",
       {"apistrat.dat", "popsizes.txt"},
       {strata + "3", psus + "200", cases + "200", "    Sum of Weights                = 6194.0000",
        "    -2 Log Likelihood Function           31886365.1333",
        " Note: The Wald F Test and Chi-square Statistics are statistics to test the"},
       apistratRows},
      {"apistrat_ml",
       {"apistrat.dat", "popsizes.txt"},
       {"    DISPERSN      5146.1062       489.8158     10.5062    0.0000"},
       apistratRows},
      {"apiclus1",
       {"apiclus1.dat"},
       {strata + "1", psus + "15", cases + "183", "    -2 Log Likelihood Function               4515.5739",
        // the model describes the last response category; small values keep five digits
        " | DesignFit Results for Dependent Variable = yes |",
        " Note: The statistics above are on the weighted scale: each case counts as many",
        "       times as its weight (Sum of Weights = 6194.0003).",
        "    ell          3.9925E-02     1.2568E-02      3.1768    0.0015"},
       {{"intcept", {1.899556911, 0.5150431689}}, {"ell", {0.039925411, 0.0125678087}},
        {"meals", {-0.019114682, 0.0089142033}}}},
      {"nhanes",
       {"nhanes.dat"},
       {strata + "15", psus + "31", cases + "7846"},
       // at the converged estimates (glm's default tolerance gives W = 49.38711)
       {{"intcept", {-2.562389821, 0.138174353}},
        {"race1", {0.031367458, 0.111099389}},
        {"race2", {0.230886394, 0.089389413}},
        {"race3", {-0.262621482, 0.104342749}},
        {"sex", {0.231838157, 0.076760940}},
        {"Adjusted", {10.03174008, 4, 13, 0.0006275279335}},
        {"Wald", {49.38702807, 4, 4.848044769e-10}}}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Folder dir;
    for (const std::string& f : c.files) dir.put(f, fixture("report/" + f));
    dir.put("model.syn", fixture("report/" + c.name + ".syn"));
    const auto r = runProgram(dir, {"model.syn"});
    const std::string text = dir.get("model.OUT");
    EXPECT_EQ(r.status, 0) << r.console << text;
    const std::vector<std::string> out = split(text);
    for (const std::string& l : c.lines) EXPECT_TRUE(hasLine(out, l)) << l << "\n" << text;
    for (const auto& [label, expected] : c.rows) {
      const std::vector<double> got = row(out, label);
      ASSERT_GE(got.size(), expected.size()) << label << "\n" << text;
      for (size_t i = 0; i < expected.size(); ++i) {
        const double half = label == "Adjusted" || label == "Wald" ? (i + 1 == expected.size() ? 5e-7 : 5e-5) : 5e-5;
        EXPECT_NEAR(got[i], expected[i], half + 1e-12) << label << " " << i;
      }
    }
    EXPECT_EQ(text.find("ERROR"), std::string::npos);
    if (c.name == "apistrat_ml") {
      // sigma = sqrt(5146.106157)
      EXPECT_NEAR(row(out, "SCALE").at(0), 71.73636565, 5e-5);
    }
    if (c.name == "apiclus1") {
      EXPECT_EQ(text.find("Wald"), std::string::npos);  // one stratum: no tests
    }
    if (c.name == "apistrat") {
      const std::vector<std::string> rows = split(dir.get("model_RES.CSV"));
      ASSERT_EQ(rows.size(), 201u);
      EXPECT_EQ(rows[0], "\"Raw\",\"Pearson\",\"Deviance\",\"Lilelihd\",\"SPearson\",\"SDevianc\"");
      EXPECT_EQ(dir.get("model_RES.CSV").find('\0'), std::string::npos);  // text only
      std::istringstream expected(fixture("report/expected_res.txt"));
      double smallest = 0.0;
      for (size_t i = 1; i < rows.size(); ++i) {
        std::string cells = rows[i];
        std::replace(cells.begin(), cells.end(), ',', ' ');
        std::istringstream in(cells);
        for (int j = 0; j < 6; ++j) {
          double got = 0.0, want = 0.0;
          in >> got;
          expected >> want;
          EXPECT_NEAR(got, want, 1e-7 * std::fabs(want) + 1e-9) << "row " << i << " column " << j;
          if (j == 0) smallest = std::min(smallest, got);
        }
      }
      EXPECT_NEAR(smallest, -277.42764, 5e-6);
    }
  }
}

// A logit model of survey::nhanes (strata, PSUs, weights) with the cholesterol indicator as its
// single 0/1 response column (the modelled category is 1), race and age group categorical and
// 745 cases without the indicator: svyglm(quasibinomial) to the printed digits
// (testdata/nhanes/make_nhanes.R, expected.txt).
TEST(DesignFitReport, BernoulliSingleResponseColumn) {
  Folder dir;
  for (const char* f : {"nhanes.dat", "model.syn"}) dir.put(f, fixture(std::string("nhanes/") + f));
  const auto r = runProgram(dir, {"model.syn"});
  const std::string text = dir.get("model.OUT");
  ASSERT_EQ(r.status, 0) << r.console << text;
  const std::vector<std::string> out = split(text);
  EXPECT_TRUE(hasLine(out, " | DesignFit Results for Dependent Variable = hichol |")) << text;
  EXPECT_TRUE(hasLine(out, "    Number of Observations        = 7846"));
  EXPECT_TRUE(hasLine(out, " Note: 745 of the 8591 cases read were left out: a value the model uses is missing."));
  EXPECT_TRUE(hasLine(out, "       0 of the 31 PSUs of the data file kept no case and are not part of the design."));
  std::istringstream expected(fixture("nhanes/expected.txt"));
  std::string line;
  std::getline(expected, line);
  EXPECT_EQ(line, "cases 7846 of 8591");
  std::getline(expected, line);
  EXPECT_EQ(line, "psus 31 of 31");
  int rows = 0;
  std::vector<std::pair<std::string, double>> contrasts;
  for (std::string label; expected >> label;) {
    double est = 0.0, se = 0.0;
    expected >> est >> se;
    SCOPED_TRACE(label);
    if (label.find('-') != std::string::npos) {
      contrasts.emplace_back(label, est);
      continue;
    }
    const std::vector<double> got = row(out, label);
    ASSERT_GE(got.size(), 2u) << text;
    // half a unit of the last printed digit: four decimals, or four after the point of the
    // exponent form
    auto half = [](double v) {
      const double a = std::fabs(v);
      return a >= 0.1 && a < 1e4 ? 5e-5 : 5e-5 * std::pow(10.0, std::floor(std::log10(a)));
    };
    EXPECT_NEAR(got[0], est, half(est) + 1e-12);
    EXPECT_NEAR(got[1], se, half(se) + 1e-12);
    ++rows;
  }
  EXPECT_EQ(rows, 8);
  // the note tells how to get a contrast with the last category from the printed effects: that
  // of race j with race 4 is b_j + (b_1 + b_2 + b_3), R's coefficient with race 4 as reference
  EXPECT_TRUE(hasLine(out, " * Categorical covariates: sum-to-zero effects; the last is minus their sum. *")) << text;
  EXPECT_TRUE(hasLine(out, " * Category j minus the last category: b_j + (b_1 + ... + b_L-1).            *")) << text;
  ASSERT_EQ(contrasts.size(), 3u);
  const double sum = row(out, "race1").at(0) + row(out, "race2").at(0) + row(out, "race3").at(0);
  for (int j = 0; j < 3; ++j)
    EXPECT_NEAR(row(out, "race" + std::to_string(j + 1)).at(0) + sum, contrasts[j].second, 4 * 5e-5)
        << contrasts[j].first;
}

// An intercept-only model needs no COVARS= statement: a Poisson rate with an offset, whose
// estimate is ln(sum y / sum exp(offset)) and whose standard error is 1 / sqrt(sum y).
TEST(DesignFitReport, InterceptOnlyModel) {
  Folder dir;
  const std::string data = fixture("glm/ships.dat");
  dir.put("ships.dat", data);
  dir.put("m.syn",
          "GZLMOPTIONS ;\nINFILE = ships.dat ;\nINPUT = y typ yr per lserv ;\nDISTRIBUTION = POI ; LINK = LOG ;\n"
          "INTERCEPT = YES ; OFFSET = lserv ; DEPVAR = y ;\n");
  const auto r = runProgram(dir, {"m.syn"});
  const std::string text = dir.get("m.OUT");
  ASSERT_EQ(r.status, 0) << r.console << text;
  double sumY = 0.0, sumE = 0.0;
  std::istringstream in(data);
  for (double y, t, yr, p, l; in >> y >> t >> yr >> p >> l;) {
    sumY += y;
    sumE += std::exp(l);
  }
  const std::vector<double> got = row(split(text), "intcept");
  ASSERT_GE(got.size(), 2u) << text;
  EXPECT_NEAR(got[0], std::log(sumY / sumE), 5e-5);
  EXPECT_NEAR(got[1], 1.0 / std::sqrt(sumY), 5e-5 * std::pow(10.0, std::floor(std::log10(1.0 / std::sqrt(sumY)))));
}

// A gamma model with the dispersion: Newton-Raphson fits the gamma family (not a Poisson model)
// and both methods give svyglm's estimates (testdata/report/gamma.R, gamma.txt) to four digits.
// The standard errors come from the observed information of the estimates with the dispersion,
// where svyglm takes the expected information of the mean alone: they agree within 1%.
TEST(DesignFitReport, GammaByNewtonAndFisher) {
  const std::vector<std::pair<std::string, std::vector<double>>> reference = {
      {"intcept", {6.7320254604142, 0.0122928282239}},
      {"ell", {-0.0009984070416, 0.0006721365120}},
      {"meals", {-0.0046696600498, 0.0004556015864}}};
  std::vector<std::vector<double>> estimates;
  for (const std::string method : {"FISHER", "NEWTON"}) {
    SCOPED_TRACE(method);
    Folder dir;
    for (const std::string f : {"apistrat.dat", "popsizes.txt"}) dir.put(f, fixture("report/" + f));
    dir.put("gamma.syn", "GZLMOPTIONS METHOD = " + method + " ;\nINFILE = apistrat.dat ;\n"
                         "INPUT = stype pw ell meals mobility api00 ;\n"
                         "STRATUM = stype ; WEIGHT = pw ; POPULATIONSIZES = popsizes.txt ; FPC = YES ;\n"
                         "DISTRIBUTION = GAM ; LINK = LOG ; DISPERSION = YES ;\n"
                         "INTERCEPT = YES ; COVARS = ell meals ; DEPVAR = api00 ;\n");
    const auto r = runProgram(dir, {"gamma.syn"});
    const std::string text = dir.get("gamma.OUT");
    EXPECT_EQ(r.status, 0) << text;
    EXPECT_EQ(text.find("Poisson"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;  // the dispersion is the gamma family's own
    const std::vector<std::string> out = split(text);
    std::vector<double> mine;
    for (const auto& [label, want] : reference) {
      const std::vector<double> got = row(out, label);
      ASSERT_GE(got.size(), 2u) << label << "\n" << text;
      EXPECT_NEAR(got[0], want[0], 5e-5 * std::fabs(want[0])) << label;
      EXPECT_NEAR(got[1], want[1], 1e-2 * want[1]) << label;
      mine.push_back(got[0]);
    }
    // the dispersion of the gamma likelihood's maximum
    EXPECT_NEAR(row(out, "DISPERSN").at(0), 1.2617e-2, 1e-6);
    estimates.push_back(mine);
  }
  ASSERT_EQ(estimates.size(), 2u);
  EXPECT_EQ(estimates[0], estimates[1]);
}

TEST(DesignFitReport, MultinomialResidualExport) {
  // the raw residuals of the first two of three categories (reference.txt: polr's fitted values)
  Folder dir;
  dir.put("housing.dat", fixture("glm/housing.dat"));
  std::string syn = fixture("glm/housing.syn");
  syn.replace(syn.find("ITERDETAILS = YES"), 17, "OUTPUT = RESIDUALS");
  dir.put("model.syn", syn);
  const auto r = runProgram(dir, {"model.syn"});
  EXPECT_EQ(r.status, 0) << r.console << dir.get("model.OUT");
  const std::vector<std::string> rows = split(dir.get("model_RES.CSV"));
  ASSERT_EQ(rows.size(), 73u);
  EXPECT_EQ(rows[0], "\"1\",\"2\"");
  auto values = [](std::string row) {
    std::replace(row.begin(), row.end(), ',', ' ');
    std::istringstream in(row);
    double a = 0.0, b = 0.0;
    in >> a >> b;
    return std::vector<double>{a, b};
  };
  const std::vector<double> first = values(rows[1]), last = values(rows[72]);
  EXPECT_NEAR(first[0], 0.6215506938, 1e-6);
  EXPECT_NEAR(first[1], -0.2876751647, 1e-6);
  EXPECT_NEAR(last[0], -0.2584148693, 1e-6);
  EXPECT_NEAR(last[1], -0.2746916178, 1e-6);
}

TEST(DesignFitReport, OrdinalModelStandardErrors) {
  // one run of the syntax file in dir: the estimates (when given) and standard errors of the rows
  Folder dir;
  auto check = [&](const std::string& syntax, const std::vector<std::string>& labels,
                   const std::vector<double>& estimates, const std::vector<double>& se) {
    SCOPED_TRACE(syntax);
    const auto r = runProgram(dir, {syntax, "o.out"});
    const std::string text = dir.get("o.out");
    EXPECT_EQ(r.status, 0) << r.console << text;
    const std::vector<std::string> out = split(text);
    for (size_t k = 0; k < labels.size(); ++k) {
      const std::vector<double> got = row(out, labels[k]);
      ASSERT_GE(got.size(), 2u) << labels[k] << "\n" << text;
      if (!estimates.empty()) {
        EXPECT_NEAR(got[0], estimates[k], 1e-4 * std::fabs(estimates[k])) << labels[k];
      }
      EXPECT_NEAR(got[1], se[k], 2e-4 * se[k]) << labels[k];
    }
  };
  // a cumulative logit on apisrs (testdata/ordinal/reference.R): the design-based errors are
  // the sandwich of the observed information, as svyolr's; without a design those of polr
  for (const char* name : {"apisrs.dat", "popsize.txt", "cluster.syn", "fpc.syn", "srs.syn"})
    dir.put(name, fixture(std::string("ordinal/") + name));
  const std::vector<std::string> api = {"Alpha1", "Alpha2", "ell", "meals"};
  const std::vector<double> estimates = {-4.94413010666, -1.80977167190, 0.03025397860, 0.06475276115};
  check("cluster.syn", api, estimates, {0.561482661, 0.347403679, 0.016694131, 0.011375787});
  check("fpc.syn", api, estimates, {0.552343335, 0.341748945, 0.016422398, 0.011190622});
  check("srs.syn", api, estimates, {0.5240147726, 0.3292244886, 0.0124299663, 0.0090776505});
  // the three cumulative links without a design: polr's standard errors (glm/make_glm.R)
  const std::vector<std::pair<std::string, std::vector<double>>> links = {
      {"OLOGIT", {0.060354163, 0.057962530, 0.065657898, 0.063789617, 0.086399008, 0.070159018, 0.098979258,
                  0.047767906}},
      {"OPROBIT", {0.036230027, 0.035361665, 0.039850092, 0.038901203, 0.052302396, 0.042908209, 0.060775947,
                   0.029061334}},
      {"OCLL", {0.048098205, 0.038959409, 0.045094499, 0.045604280, 0.061797831, 0.048476102, 0.069368543,
                0.032552803}},
  };
  dir.put("housing.dat", fixture("glm/housing.dat"));
  for (const auto& [link, se] : links) {
    std::string syn = fixture("glm/housing.syn");
    syn.replace(syn.find("OLOGIT"), 6, link);
    dir.put(link + ".syn", syn);
    check(link + ".syn", {"Alpha1", "Alpha2", "infl1", "infl2", "type1", "type2", "type3", "cont1"}, {}, se);
  }
}

TEST(DesignFitReport, CumulativeComplementaryLogLogWithADesign) {
  // testdata/ordinal/cloglog.R (output in cloglog.txt): apistrat in strata of school type,
  // districts as PSUs, weights and the districts' finite-population correction, against an
  // independent sandwich (svyolr agrees on the categories in reverse order); without the
  // design polr's maximum. Scoring and Newton-Raphson both reach it, with standard errors.
  Folder dir;
  for (const char* name : {"apistrat.dat", "districts.txt", "cloglog.syn"})
    dir.put(name, fixture(std::string("ordinal/") + name));
  const std::string design = fixture("ordinal/cloglog.syn");
  std::string srs = design;
  srs.erase(srs.find("STRATUM"), srs.find('\n', srs.find("STRATUM")) + 1 - srs.find("STRATUM"));
  struct Case {
    std::string name, syntax;
    std::vector<std::string> labels;
    std::vector<double> estimates, se;
    double m2l, wald;  // -2 log L (0: not checked) and the Wald chi-square of the slopes (0: no test)
  };
  auto oneCovariate = [](std::string syn) { return syn.replace(syn.find("COVARS = ell meals"), 18, "COVARS = meals"); };
  const std::vector<std::string> two = {"Alpha1", "Alpha2", "ell", "meals"}, one = {"Alpha1", "Alpha2", "meals"};
  const std::vector<Case> cases = {
      {"design", design, two, {-4.141424614239, -1.713460865689, 0.005022520259, 0.052168056611},
       {0.3651792794, 0.2220938801, 0.0075558434, 0.0068328654}, 0.0, 100.7704},
      {"design, one covariate", oneCovariate(design), one, {-4.14920178807, -1.73230416681, 0.05474261647},
       {0.3662417987, 0.2198845868, 0.0054979917}, 0.0, 99.138635},
      {"no design", srs, two, {-3.346849711452, -1.156920568827, 0.009284145723, 0.042281785128},
       {0.3308927263, 0.1986024181, 0.0069916354, 0.0056319388}, 285.287762, 0.0},
      {"no design, one covariate", oneCovariate(srs), one, {-3.34149116290, -1.17861498662, 0.04662391238},
       {0.3291330366, 0.1987693124, 0.0046274903}, 287.0541333, 0.0},
  };
  for (const Case& c : cases)
    for (const std::string method : {"", "METHOD = NEWTON "}) {
      SCOPED_TRACE(c.name + " " + method);
      std::string syn = c.syntax;
      syn.insert(syn.find(';'), method);
      dir.put("c.syn", syn);
      const auto r = runProgram(dir, {"c.syn", "c.out"});
      const std::string text = dir.get("c.out");
      EXPECT_EQ(r.status, 0) << r.console << text;
      const std::vector<std::string> out = split(text);
      for (size_t k = 0; k < c.labels.size(); ++k) {
        const std::vector<double> got = row(out, c.labels[k]);
        ASSERT_GE(got.size(), 4u) << c.labels[k] << "\n" << text;
        // to the printed digits: four decimals, or five significant ones in the exponent form
        auto near = [](double want) { return std::fabs(want) < 0.1 ? 5e-5 * std::fabs(want) : 0.50001e-4; };
        EXPECT_NEAR(got[0], c.estimates[k], near(c.estimates[k])) << c.labels[k];
        EXPECT_NEAR(got[1], c.se[k], near(c.se[k])) << c.labels[k];
      }
      if (c.m2l != 0.0) {
        EXPECT_NEAR(row(out, "-2").at(0), c.m2l, 1e-4);
      }
      if (c.wald != 0.0) {
        EXPECT_NEAR(row(out, "Wald").at(0), c.wald, 1e-5 * c.wald) << text;
      }
    }
}

TEST(DesignFitReport, WideZValuesInTheExponentForm) {
  // R: glm(y ~ x, poisson) gives z 17829.6732 and 1796.0451
  Folder dir;
  dir.put("z.dat", "1000000 1\n2000000 2\n2900000 3\n4100000 4\n5000000 5\n");
  dir.put("z.syn", "GZLMOPTIONS ;\nINFILE = z.dat ;\nINPUT = y x ;\nDISTRIBUTION = POI ; LINK = LOG ;\n"
                   "INTERCEPT = YES ; COVARS = x ; DEPVAR = y ;\n");
  const auto r = runProgram(dir, {"z.syn"});
  const std::string text = dir.get("z.OUT");
  EXPECT_EQ(r.status, 0) << r.console << text;
  const std::vector<std::string> out = split(text);
  EXPECT_TRUE(hasLine(out, "    intcept         13.7277     7.6993E-04  1.7830E+04    0.0000")) << text;
  EXPECT_TRUE(hasLine(out, "    x                0.3547     1.9746E-04  1.7960E+03    0.0000")) << text;
}

TEST(DesignFitReport, DegenerateDesigns) {
  Folder dir;
  dir.put("apistrat.dat", fixture("report/apistrat.dat"));
  // every case of every stratum sampled: no between-PSU variance at all
  dir.put("popsizes.txt", "100\n50\n50\n");
  std::string syn = fixture("report/apistrat.syn");
  dir.put("model.syn", syn);
  auto r = runProgram(dir, {"model.syn"});
  std::string text = dir.get("model.OUT");
  EXPECT_EQ(r.status, 0) << r.console << text;
  std::vector<std::string> out = split(text);
  EXPECT_TRUE(hasLine(out, "    ell             -0.4806         0.0000")) << text;
  EXPECT_NE(text.find(" * definite. The Morel (1989) variance adjustment may resolve this problem.     *"),
            std::string::npos)
      << text;
  // the zero covariance of the slopes: a generalized inverse, said so below the tests
  EXPECT_TRUE(hasLine(out, "    Wald Chi-square              0.0000           3               1.000000")) << text;
  EXPECT_TRUE(hasLine(
      out, " The covariance matrix of the tested parameters is singular: its generalized inverse is used."));
  EXPECT_NE(text.find(" | DesignFit used "), std::string::npos);

  // two strata of two PSUs and three slopes: d - k + 1 = 0, a rank-two covariance of order four
  std::string data;
  for (int i = 0; i < 12; ++i) {
    const int stratum = i / 6 + 1, psu = i / 3 + 1;
    const double x1 = i % 5, x2 = (i * 7) % 11, x3 = (i * i) % 7;
    data += std::to_string(stratum) + " " + std::to_string(psu) + " " + std::to_string(x1) + " " +
            std::to_string(x2) + " " + std::to_string(x3) + " " + std::to_string(3.0 + x1 - 0.5 * x2 + (i % 3)) + "\n";
  }
  dir.put("small.dat", data);
  dir.put("small.syn",
          "GZLMOPTIONS ;\nINFILE = small.dat ;\nINPUT = s p x1 x2 x3 y ;\nSTRATUM = s ; CLUSTER = p ;\n"
          "INTERCEPT = YES ; COVARS = x1 x2 x3 ; DEPVAR = y ;\n");
  r = runProgram(dir, {"small.syn"});
  text = dir.get("small.OUT");
  EXPECT_EQ(r.status, 0) << r.console << text;
  out = split(text);
  EXPECT_TRUE(hasLine(out, " No Wald test is possible: no tested parameters, too few PSUs or a singular covariance matrix."))
      << text;
  EXPECT_NE(text.find("The asymptotic covariance matrix of the parameter estimators is not positive"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// Every estimator tests its final point before it reports. A loose CONVERGE (0.5) is met after 9
// iterations, short of the maximum: the iterations go on until the test passes (12, at R's glm
// of testdata/glm/srs_reference.R: -2 log L 136.5615, intercept -5.9176 with error 9.8402E-02),
// or to MAXITER, where the point reached is said in a warning before the estimates and ends the
// run with status 1; so are standard errors of 0 from a design whose PSUs agree in each stratum.
// A fit at its maximum passes and its report says nothing new. The negative binomial fit of
// quine with CONVERGE = 0.1 is finished the same way, by scoring with its dispersion phase run
// again, and by Newton-Raphson (R's glm.nb, testdata/glm/expected.txt: -2 log L 1093.1510).
TEST(DesignFitReport, FinalPointTest) {
  Folder dir;
  dir.put("ships.dat", fixture("glm/ships.dat"));
  std::string twin;  // two strata, each of two PSUs that hold the same cases
  const char* const cases[] = {"1 1.78", "1 1.11", "4 1.42", "4 0.2", "0 2.73", "2 0.5", "6 2.9", "3 1.6"};
  for (int s = 1; s <= 2; ++s)
    for (int p = 1; p <= 2; ++p)
      for (int i = 0; i < 4; ++i)
        twin += std::to_string(s) + " " + std::to_string(10 * s + p) + " " + cases[4 * (s - 1) + i] + "\n";
  dir.put("twin.dat", twin);
  dir.put("quine.dat", fixture("glm/quine.dat"));
  const std::string ships = fixture("glm/ships.syn");
  std::string quine = fixture("glm/quine.syn");
  quine.replace(0, quine.find('\n'), "GZLMOPTIONS ;");  // the fixture's own options left out
  const std::string twins = "GZLMOPTIONS ;\nINFILE = twin.dat ;\nINPUT = st psu y x ;\nSTRATUM = st ; CLUSTER = psu ;\n"
                            "DISTRIBUTION = POI ; LINK = LOG ;\nINTERCEPT = YES ; COVARS = x ; DEPVAR = y ;\n";
  struct Row {
    std::string name, syntax, options;
    int status;
    std::string reason;  // "" for a fit that passes
  };
  const std::vector<Row> rows = {
      {"at the maximum", ships, "", 0, ""},
      {"finished by iterating on", ships, "CONVERGE = 0.5", 0, ""},
      {"finished at the limit", ships, "CONVERGE = 0.5 MAXITER = 12", 0, ""},
      {"short of the maximum at the limit", ships, "CONVERGE = 0.5 MAXITER = 9", 1,
       "(not stationary): the step of intcept is 2.341 standard errors"},
      {"still short at the limit", ships, "CONVERGE = 0.5 MAXITER = 11", 1,
       "(not stationary): the step of yr1 is 0.06638 standard errors"},
      {"dispersion finished by iterating on", quine, "CONVERGE = 0.1", 0, ""},
      {"twin PSUs", twins, "", 1, "(not estimable): the standard error of intcept is 0"},
  };
  for (const Row& row : rows)
    for (const std::string method : {"", " METHOD = NEWTON"}) {
      SCOPED_TRACE(row.name + method);
      std::string syn = row.syntax;
      syn.insert(syn.find(';'), " " + row.options + method + " ");
      dir.put("f.syn", syn);
      const auto r = runProgram(dir, {"f.syn", "f.out"});
      const std::string text = dir.get("f.out");
      EXPECT_EQ(r.status, row.status) << r.console << text;
      const size_t estimates = text.find("Estimated Regression Weights");
      EXPECT_NE(estimates, std::string::npos) << text;  // what the fit reached is printed
      // the criterion was met: the limit is no failure of its own
      EXPECT_EQ(text.find("without converging"), std::string::npos) << text;
      if (row.reason.empty()) {
        EXPECT_EQ(text.find("final point"), std::string::npos) << text;
        if (row.syntax == ships) {
          EXPECT_NE(text.find("\n    -2 Log Likelihood Function                136.5615\n"), std::string::npos) << text;
          EXPECT_NE(text.find("\n    intcept         -5.9176     9.8402E-02 "), std::string::npos) << text;
        }
        if (row.syntax == quine) {
          EXPECT_NE(text.find("\n    -2 Log Likelihood Function               1093.1510\n"), std::string::npos) << text;
        }
        continue;
      }
      const size_t warning = text.find(" * The final point is not a solution " + row.reason.substr(0, row.reason.find(':') + 1));
      EXPECT_NE(warning, std::string::npos) << text;
      EXPECT_LT(warning, estimates) << text;
      EXPECT_NE(r.console.find("DesignFit: The final point is not a solution " + row.reason), std::string::npos)
          << r.console;
    }
}

// A report under a title names the response in its model block; without a title the heading
// names it and the block stays as it was.
TEST(DesignFitReport, TitleNamesTheResponse) {
  Folder dir;
  dir.put("ships.dat", fixture("glm/ships.dat"));
  dir.put("housing.dat", fixture("glm/housing.dat"));
  const std::string ships = fixture("glm/ships.syn"), housing = fixture("glm/housing.syn");
  auto titled = [](std::string syn, const std::string& title) {
    return syn.insert(syn.find(';') + 1, "\nTITLE = " + title + " ;");
  };
  struct Case {
    std::string syntax, heading, response;  // response "": no line of its own
  };
  const std::vector<Case> cases = {
      {titled(ships, "Ship damage"), " | Ship damage |", "    Dependent Variable            = y"},
      {titled(housing, "Housing satisfaction"), " | Housing satisfaction |",
       "    Dependent Variable            = low medium high"},
      {ships, " | DesignFit Results for Dependent Variable = y |", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    dir.put("t.syn", c.syntax);
    const auto r = runProgram(dir, {"t.syn", "t.out"});
    const std::string text = dir.get("t.out");
    EXPECT_EQ(r.status, 0) << r.console << text;
    const std::vector<std::string> out = split(text);
    EXPECT_TRUE(hasLine(out, c.heading)) << text;
    if (!c.response.empty()) {
      EXPECT_TRUE(hasLine(out, c.response)) << text;
    } else {
      EXPECT_EQ(text.find("    Dependent Variable "), std::string::npos) << text;
    }
  }
}

}  // namespace
