// The goodness-of-fit section, its line printer and the chi-square variants it reports.
// Expected numbers: closed forms, or tests/testdata/r2_independence (make_expected.py, mpmath).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "output/chi_square.h"
#include "output/fit_statistics.h"
#include "output/fit_table.h"
#include "r2_fixture.h"
#include "shared/distributions.h"
#include "shared/packed.h"

namespace korvel {
namespace {

using r2test::caseS;
using r2test::expectRel;
using r2test::lineWith;

// ---- cntout -------------------------------------------------------------------------------

TEST(Cntout, LineShapesCentringAndSaveSlots) {
  struct Case {
    std::string label;
    // A negative k leaves the label as it stands; with k >= 0 the count goes into the line. In
    // mode 1 k itself is the printed value, otherwise it is followed by "Degree of Freedom" for 1
    // and "Degrees of Freedom" for more.
    int k;
    double x1, x2;
    // In these cases 0 prints x1 with x2 as its P-value, 1 prints one value, 2 prints x1 and x2 as
    // an interval, and 3 prints x1 alone but still saves x2. kProbability prints x1 itself with
    // the decimals of a P-value.
    int mode;
    std::string line;
    int saved;  // number of save slots written
  };
  const std::vector<Case> cases = {
      {"Degrees of Freedom = ", 24, 0.0, 0.0, 1, "Degrees of Freedom = 24", 1},
      {"Chi-Square Difference with ", 1, 3.5, 0.5, 0,
       "Chi-Square Difference with 1 Degree of Freedom = 3.500 (P = 0.500)", 2},
      {"Chi-Square Difference with ", 2, 3.5, 0.5, 0,
       "Chi-Square Difference with 2 Degrees of Freedom = 3.500 (P = 0.500)", 2},
      {"Chi-Square for Independence Model with ", 3, 50.0, 0.0, 3,
       "Chi-Square for Independence Model with 3 Degrees of Freedom = 50.000", 2},
      {"90 Percent Confidence Interval for NCP", -1, 1.25, 7.5, 2,
       "90 Percent Confidence Interval for NCP = (1.250 ; 7.500)", 2},
      {"Model AIC", -1, 12.0, 99.0, 1, "Model AIC = 12.000", 1},
      // p-values too small for the fixed-point form of the decimals show eight, all alike
      {"Minimum Fit Function Chi-Square", -1, 61.2, 9.5e-9, 0,
       "Minimum Fit Function Chi-Square = 61.200 (P = 0.00000001)", 2},
      {"Normal Theory Weighted Least Squares Chi-Square", -1, 57.3, 4.0641083e-8, 0,
       "Normal Theory Weighted Least Squares Chi-Square = 57.300 (P = 0.00000004)", 2},
      {"Satorra-Bentler Scaled Chi-Square", -1, 99.0, 1.0e-30, 0,
       "Satorra-Bentler Scaled Chi-Square = 99.000 (P = 0.00000000)", 2},
      {"Satorra-Bentler Scaled Chi-Square", -1, 9.0, 0.00012, 0,
       "Satorra-Bentler Scaled Chi-Square = 9.000 (P = 0.000120)", 2},
      {"P-Value for Test of Close Fit (RMSEA < 0.05)", -1, 2.0e-7, 0.0, kProbability,
       "P-Value for Test of Close Fit (RMSEA < 0.05) = 0.00000020", 2},
      {"P-Value for Test of Close Fit (RMSEA < 0.05)", -1, 0.25, 0.0, kProbability,
       "P-Value for Test of Close Fit (RMSEA < 0.05) = 0.250", 2},
  };
  for (const Case& c : cases) {
    // A fresh state for each case keeps earlier lines out of the report, so exactly one line must
    // be there.
    r2test::ReportState rs;
    std::string line;
    // No case passes -1 as x1 or x2, so a slot that still holds -1 afterwards was not written.
    std::vector<double> save{-1.0, -1.0};
    cntout(rs.st, line, c.label, c.k, c.x1, c.x2, c.mode, save);
    EXPECT_EQ(line, c.line);
    const auto rep = rs.report();
    ASSERT_EQ(rep.size(), 1u);
    // The line is centred about column 41, with an odd length rounded up before halving. "Degrees
    // of Freedom = 24" has 23 characters, so the indent is 41 - 12 = 29; "Model AIC = 12.000" has
    // 18 and gets 41 - 9 = 32.
    const size_t indent = static_cast<size_t>(41 - (static_cast<int>(c.line.size()) + 1) / 2);
    EXPECT_EQ(rep[0], std::string(indent, ' ') + c.line) << c.line;
    EXPECT_EQ(save[0], c.x1);
    // The AIC case passes x2 = 99 in mode 1, so this also shows that an x2 which is not printed
    // does not reach the second slot.
    EXPECT_EQ(save[1], c.saved == 2 ? c.x2 : -1.0) << c.line;
  }
}

TEST(Cntout, EchoesToTheFitFileWhenThePathDiagramIsOn) {
  r2test::ReportState rs;
  rs.st.units.open(98, rs.dir.file("model.FIT"), engines::UnitTable::Form::Text,
                   engines::UnitTable::Status::Replace);
  rs.st.ppath.diagram = 1;
  std::string line;
  // The save argument is empty here: a caller that does not keep the values may pass no slots at
  // all.
  cntout(rs.st, line, "Model AIC", -1, 12.0, 0.0, 1, {});
  // The unit stays open, so its buffered text has to be written out before the file is read back
  // by name.
  rs.st.units.flush(98);
  EXPECT_EQ(drivertest::readFile(rs.dir.file("model.FIT")), rs.report()[0] + "\n");
}

// ---- the independence model of the fixture ------------------------------------------------

// S, the fitted independence matrix diag(S), its inverse and the residuals at the slots of
// one group, as the estimation leaves them.
struct IndependenceState : r2test::ReportState {
  IndependenceState() {
    // The slots hold 1-based positions in the work array. A packed symmetric matrix of order 3
    // takes 6 cells, so starts at 10, 20, 30 and 40 leave the four matrices apart, and 80 cells
    // cover the last one, which ends at 45.
    Dim& d = st.dim;
    d.slot(slot::IPPQ) = 3;
    d.slot(slot::PPQ2) = 6;
    d.slot(slot::NG) = 1;
    d.slot(slot::NOBS) = 100;
    d.slot(slot::NOI) = 3;
    d.slot(slot::OBS) = 1;
    d.slot(slot::S) = 10;
    d.slot(slot::SIG) = 20;
    d.slot(slot::SIGI) = 30;
    d.slot(slot::RES) = 40;
    st.outp.ime() = method::ML;
    // A fatal ASSERT cannot be used in a constructor because it expands to a return statement,
    // hence the EXPECT. The writes below rely on the allocation having succeeded.
    EXPECT_TRUE(st.work.allocate(80));
    st.work.zero(1, 80);
    st.work[1] = 1.0;
    const auto s = caseS();
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= i; ++j) {
        // idx counts the packed lower triangle from 1, row by row: (1,1) is 1, (2,1) is 2, (3,3)
        // is 6. Both the std::vector, which counts from 0, and the block starts therefore need the
        // -1.
        const int k = engines::idx(i, j);
        const double sij = s[static_cast<size_t>(k - 1)];
        st.work[10 + k - 1] = sij;
        st.work[20 + k - 1] = i == j ? sij : 0.0;
        st.work[30 + k - 1] = i == j ? 1.0 / sij : 0.0;
        // The residual is S - diag(S): zero on the diagonal and the covariance itself elsewhere.
        // It must stay consistent with the S and SIG blocks filled above, because the statistics
        // read all of them.
        st.work[40 + k - 1] = i == j ? 0.0 : sij;
      }
  }
};

TEST(IndependenceModel, GroupStatisticsFromTheWorkArray) {
  const auto e = r2test::expected("r2_independence");
  IndependenceState is;
  const GroupFit g = groupFit(is.st);
  expectRel(g.rmr, e.at("RMR"), 1e-12, "RMR");
  expectRel(g.srmr, e.at("SRMR"), 1e-12, "SRMR");
  // groupFit hands back the two parts of the GFI ratio rather than the index, so the quotient is
  // formed here.
  expectRel(1.0 - g.gfiNumerator / g.gfiDenominator, e.at("GFI"), 1e-12, "GFI");
  // groupC2 is per unit of sample size and is multiplied by n = 100. For diag(S) it equals the sum
  // of squared correlations, 0.50222, which gives the 50.222 seen in the report.
  expectRel(100.0 * groupC2(is.st), e.at("C2"), 1e-12, "C2");
  std::vector<double> sigma0;
  int ier = 0;
  // indest takes the sample size as its first argument and returns a value already scaled by it,
  // unlike groupC2. An error code of 0 in ier says that the computation went through.
  expectRel(indest(100.0, 3, method::ML, caseS(), {}, sigma0, ier), e.at("C1"), 1e-12, "C1");
  EXPECT_EQ(ier, 0);
}

// The fit record the output phase forms for the fixture's model.
FitRecord independenceRecord(const std::map<std::string, double>& e) {
  // The fitted model is the independence model itself, so the model and the independence entries
  // describe the same fit. Three variances are estimated from 6 moments, which leaves df = 6 - 3 =
  // 3. The record is filled by hand so that gof is tested apart from the estimation.
  FitRecord rec;
  rec.chisq[0] = e.at("C1");
  rec.chisq[1] = e.at("C2");
  rec.pvalue[0] = 1.0 - engines::chicen(3, rec.chisq[0]);
  rec.pvalue[1] = 1.0 - engines::chicen(3, rec.chisq[1]);
  rec.df = 3;
  rec.t = 3;
  rec.nprime = 100.0;
  // The non-centrality measures start from this value: NCP = 50.222 - 3 = 47.222, and RMSEA =
  // sqrt(47.222 / (100 * 3)) = 0.397.
  rec.reference = rec.chisq[1];
  // This is F_I, taken from C2, while under ML the model's own F_M comes from C1. NFI is therefore
  // 1 - 0.46027 / 0.50222 = 0.084 and not 0, although both describe the same model.
  rec.indFit = rec.chisq[1] / 100.0;
  rec.indChisq = rec.chisq[1];
  rec.indDf = 3;
  return rec;
}

TEST(IndependenceModel, EveryMeasureMatchesTheIndependentComputation) {
  const auto e = r2test::expected("r2_independence");
  IndependenceState is;
  const GofContext ctx = gofContext(is.st, 1);
  EXPECT_EQ(ctx.pstar, 6);
  EXPECT_EQ(ctx.n, 100.0);
  FitRecord rec = independenceRecord(e);
  const GroupFit grp = groupFit(is.st);
  std::string line;
  // Besides printing the section, gof stores each measure in rec.measures under its fitm index.
  // The checks below read those unrounded numbers, so rec must be the object passed here and not a
  // copy.
  gof(is.st, line, ctx, rec, grp);

  const std::vector<std::pair<int, std::string>> measures = {
      {fitm::NCP, "NCP"},       {fitm::FMIN, "FMIN"},         {fitm::F0, "F0"},
      {fitm::RMSEA, "RMSEA"},   {fitm::ECVI, "ECVI"},
      {fitm::ECVI_SAT, "ECVI_SAT"}, {fitm::ECVI_IND, "ECVI_IND"},
      {fitm::CHI_IND, "CHI_IND"}, {fitm::AIC_IND, "AIC_IND"}, {fitm::AIC, "AIC"},
      {fitm::AIC_SAT, "AIC_SAT"}, {fitm::CAIC_IND, "CAIC_IND"}, {fitm::CAIC, "CAIC"},
      {fitm::CAIC_SAT, "CAIC_SAT"}, {fitm::RMR, "RMR"},      {fitm::SRMR, "SRMR"},
      {fitm::GFI, "GFI"},       {fitm::AGFI, "AGFI"},         {fitm::PGFI, "PGFI"},
      {fitm::NFI, "NFI"},       {fitm::NNFI, "NNFI"},         {fitm::PNFI, "PNFI"},
      {fitm::CFI, "CFI"},       {fitm::IFI, "IFI"},           {fitm::RFI, "RFI"},
  };
  for (const auto& [slotNo, name] : measures)
    expectRel(rec.measures[static_cast<size_t>(slotNo)], e.at(name), 1e-6, name);
  // the interval limits rest on a Poisson mixture summed to 5e-7; the critical value on a
  // search to 1e-5 in probability
  for (const auto& [slotNo, name] : std::vector<std::pair<int, std::string>>{
           {fitm::NCP_LO, "NCP_LO"}, {fitm::NCP_HI, "NCP_HI"}, {fitm::RMSEA_LO, "RMSEA_LO"},
           {fitm::RMSEA_HI, "RMSEA_HI"}, {fitm::F0_LO, "F0_LO"}, {fitm::F0_HI, "F0_HI"},
           {fitm::ECVI_LO, "ECVI_LO"}, {fitm::ECVI_HI, "ECVI_HI"}})
    EXPECT_NEAR(rec.measures[static_cast<size_t>(slotNo)], e.at(name), 1e-4) << name;
  EXPECT_NEAR(rec.measures[fitm::PCLOSE], e.at("PCLOSE"), 1e-6);
  // The critical value's search error is magnified by the division by the fit value, so the
  // tolerance is wider here. The size is 11.345 / 0.46027 + 1 = 25.65, printed as 25.6.
  EXPECT_NEAR(rec.measures[fitm::CN], e.at("CN"), 0.01);
  // The RMSEA also goes into the shared state in single precision, so the expected value is
  // narrowed before comparing.
  EXPECT_FLOAT_EQ(is.st.ident.rmsea, static_cast<float>(e.at("RMSEA")));
}

TEST(IndependenceModel, TheSectionShowsTheValuesAtThePrintedPrecision) {
  const auto e = r2test::expected("r2_independence");
  IndependenceState is;
  FitRecord rec = independenceRecord(e);
  std::string line;
  gof(is.st, line, gofContext(is.st, 1), rec, groupFit(is.st));
  const auto rep = is.report();
  ASSERT_GE(rep.size(), 4u);
  EXPECT_EQ(rep[2], std::string(27, ' ') + "Goodness of Fit Statistics");
  // The two chi-square entries stop at "(P = " and so leave the digits of the very small P-values
  // unchecked. The others can be checked by hand: the RMSEA limits are the NCP limits divided by
  // 300 and rooted, sqrt(27.861 / 300) = 0.305 and sqrt(74.018 / 300) = 0.497.
  for (const std::string want : {
           "Degrees of Freedom = 3",
           "Minimum Fit Function Chi-Square = 46.027 (P = ",
           "Normal Theory Weighted Least Squares Chi-Square = 50.222 (P = ",
           "Estimated Non-centrality Parameter (NCP) = 47.222",
           "90 Percent Confidence Interval for NCP = (27.861 ; 74.018)",
           "Root Mean Square Error of Approximation (RMSEA) = 0.397",
           "90 Percent Confidence Interval for RMSEA = (0.305 ; 0.497)",
           "Chi-Square for Independence Model with 3 Degrees of Freedom = 50.222",
           "Goodness of Fit Index (GFI) = 0.749",
           "Adjusted Goodness of Fit Index (AGFI) = 0.498",
           "Critical N (CN) = 25.6",
       })
    EXPECT_NE(lineWith(rep, want), "") << want;
  // A single group gets no group heading, and with no asymptotic matrix supplied there is no
  // scaled chi-square to show.
  EXPECT_EQ(lineWith(rep, "Group Goodness"), "");
  EXPECT_EQ(lineWith(rep, "Satorra"), "");
  EXPECT_FALSE(r2test::hasNonFinite(is.text()));
}

// ---- the program on the fixture's command files ------------------------------------------

TEST(IndependenceModelRun, ReportFitTableAndReadyFileAgree) {
  const auto e = r2test::expected("r2_independence");
  drivertest::TempDir dir;
  // The run writes the report, the fit table and the ready file into the temporary directory. The
  // rest of the test only reads them, so a failed run has to end it here.
  ASSERT_EQ(r2test::runKorvel(dir, "r2_independence", "indep.ks8", "indep.out"), 0);
  const std::string text = drivertest::readFile(dir.file("indep.out"));
  const auto rep = drivertest::lines(text);
  for (const std::string want : {
           "Minimum Fit Function Chi-Square = 46.027 (P = ",
           "Normal Theory Weighted Least Squares Chi-Square = 50.222 (P = ",
           "90 Percent Confidence Interval for NCP = (27.861 ; 74.018)",
           "Root Mean Square Error of Approximation (RMSEA) = 0.397",
           "90 Percent Confidence Interval for RMSEA = (0.305 ; 0.497)",
           "Goodness of Fit Index (GFI) = 0.749",
           "Critical N (CN) = 25.6",
       })
    EXPECT_NE(lineWith(rep, want), "") << want;
  EXPECT_FALSE(r2test::hasNonFinite(text));

  // the fit table: the C2 column carries the printed chi-square, RMSEA and GFI
  const auto ftb = drivertest::lines(drivertest::readFile(dir.file("indep.FTB")));
  ASSERT_GE(ftb.size(), 24u);
  EXPECT_EQ(ftb[0], " Method of Estimation:  Maximum Likelihood (ML)" + std::string(19, ' '));
  // A table line is a 50-character label field followed by columns 12 wide. Column 1 starts at
  // offset 62, and the line must have at least 74 characters to hold it; a missing or short line
  // gives an empty string, which fails the comparison instead of throwing from substr.
  const auto cell = [&](const std::string& label, int col) {
    const std::string l = lineWith(ftb, label);
    return l.size() >= 50u + 12u * static_cast<size_t>(col + 1) ? l.substr(50 + 12 * static_cast<size_t>(col), 12) : std::string();
  };
  EXPECT_EQ(cell(" Chi-Square for Model (CM)", 0), "      46.027");
  EXPECT_EQ(cell(" Chi-Square for Model (CM)", 1), "      50.222");
  EXPECT_EQ(cell(" Root Mean Square Error of Approximation", 1), "       0.397");
  EXPECT_EQ(cell(" Goodness of Fit Index (GFI)", 1), "       0.749");

  // the ready file: df, the model chi-square, its p-value and the RMSEA of the report
  std::istringstream ready(drivertest::readFile(dir.file("KORREADY.FIL")));
  // The start values are ones the checks below reject. If the file is missing or empty the
  // extractions leave them untouched, and a status of -1 cannot pass for the expected 0.
  long path = -1, status = -1, df = -1;
  double chisq = 0.0, pvalue = -1.0, rmsea = 0.0;
  // The fields are read by position, separated by white space, so this order has to follow the
  // order in which the program writes them. The first field is only skipped over.
  ready >> path >> status >> df >> chisq >> pvalue >> rmsea;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(df, 3);
  expectRel(chisq, e.at("C2"), 1e-9, "ready chi-square");
  EXPECT_NEAR(pvalue, e.at("P2"), 1e-12);
  EXPECT_NEAR(rmsea, e.at("RMSEA"), 1e-6);
}

// A minimisation stopped by its iteration limit: the preliminary estimates with the warning,
// no fit values, the reason on the console and a failure status.
TEST(IndependenceModelRun, NonConvergedModelPrintsNoFitAndFails) {
  drivertest::TempDir dir;
  // The command file is copied so that the run works in its own directory and leaves the source
  // tree unchanged.
  std::filesystem::copy_file(std::string(SUITE_TEST_DIR) + "/tests/testdata/r2_independence/notconv.ks8",
                             dir.file("notconv.ks8"));
  drivertest::Streams io;
  io.output = dir.file("console.txt");
  io.error = dir.file("errors.txt");
  ASSERT_EQ(drivertest::runKorvel(dir, {"notconv.ks8", "notconv.out"}, io), 1);
  const std::string text = drivertest::readFile(dir.file("notconv.out"));
  const auto rep = drivertest::lines(text);
  // lineWith gives an empty string when no line matches, so NE means present and EQ means absent.
  // The chi-square, df and RMR lines must all be gone, not merely set to zero.
  EXPECT_NE(lineWith(rep, " W_A_R_N_I_N_G: The solution has not converged after"), "");
  EXPECT_NE(lineWith(rep, " No Goodness of Fit Statistics: the minimization did not end normally."), "");
  EXPECT_EQ(lineWith(rep, "Degrees of Freedom ="), "");
  EXPECT_EQ(lineWith(rep, "Chi-Square"), "");
  EXPECT_EQ(lineWith(rep, "Root Mean Square Residual (RMR) = "), "");
  EXPECT_FALSE(r2test::hasNonFinite(text));
  // on the console (the error stream when the run has no console)
  EXPECT_NE((drivertest::readFile(dir.file("console.txt")) + drivertest::readFile(dir.file("errors.txt")))
                .find("The solution has not converged within the iteration limit."),
            std::string::npos);
}

// ---- edge cases of the section -------------------------------------------------------------

GofContext oneGroup() {
  // The base context for the tests that build a record by hand: 3 variables, 3 * 4 / 2 = 6
  // moments, ML, one group. Tests change single fields of their own copy.
  GofContext c;
  c.method = method::ML;
  c.p = 3;
  c.pstar = 6;
  c.n = 100.0;
  c.freeParameters = 5;
  return c;
}

FitRecord record(double c1, double c2, int df) {
  FitRecord r;
  r.chisq[0] = c1;
  r.chisq[1] = c2;
  r.reference = c2;
  r.df = df;
  // df + t = 6 matches the pstar of oneGroup, so the two helpers belong together. With df = 4
  // there are t = 2 parameters.
  r.t = 6 - df;
  r.nprime = 100.0;
  // F_I = 0.5 and its chi-square 100 * 0.5 = 50 agree with each other, and the round value makes
  // the expected incremental indices easy to work out.
  r.indFit = 0.5;
  r.indChisq = 50.0;
  r.indDf = 3;
  return r;
}

// Returns the first line that contains the label, or null if there is none. The pointer refers
// into the given vector: with a temporary vector it may be used only within the same full
// expression. A short label can match several lines, which is useful for showing absence; to pick
// one index, include its abbreviation, as in "(NFI)".
const GofLine* find(const std::vector<GofLine>& lines, const std::string& label) {
  for (const auto& l : lines)
    if (l.text.find(label) != std::string::npos) return &l;
  return nullptr;
}

TEST(GofSection, SaturatedModelWithATinyChiSquare) {
  const auto lines = gofLines(oneGroup(), record(0.001, 0.001, 0), GroupFit{});
  ASSERT_NE(find(lines, "The Model is Saturated, the Fit is Perfect !"), nullptr);
  EXPECT_EQ(find(lines, "The Model is Saturated")->text,
            std::string(18, ' ') + "The Model is Saturated, the Fit is Perfect !");
  EXPECT_EQ(find(lines, "RMSEA"), nullptr);
  EXPECT_EQ(find(lines, "Root Mean Square Residual"), nullptr);
  // The same tiny chi-square with df = 2 is a perfect fit but not a saturated model, so the
  // message changes.
  const auto perfect = gofLines(oneGroup(), record(0.001, 0.001, 2), GroupFit{});
  EXPECT_NE(find(perfect, std::string(30, ' ') + "The Fit is Perfect !"), nullptr);
}

TEST(GofSection, ChiSquareBelowItsDegreesOfFreedom) {
  // NCP 0, RMSEA 0, ECVI (p* G + t) / n'
  const auto lines = gofLines(oneGroup(), record(1.5, 1.6, 4), GroupFit{});
  EXPECT_EQ(find(lines, "Estimated Non-centrality")->x1, 0.0);
  EXPECT_EQ(find(lines, "Root Mean Square Error of Approximation")->x1, 0.0);
  // Below its degrees of freedom the chi-square of 1.6 is replaced by df = 4: (4 + 2 * 2) / 100 =
  // 0.08, the same as (6 + 2) / 100. The raw chi-square would give 0.056.
  EXPECT_DOUBLE_EQ(find(lines, "Expected Cross-Validation Index")->x1, (6.0 + 2.0) / 100.0);
}

TEST(GofSection, GroupsHeadingsAndContributions) {
  GofContext c = oneGroup();
  c.groups = 2;
  GroupFit g;
  // The contribution is in chi-square units and is related to C1: 30 of 60 is 50 percent. C2 is
  // set to 61 so that taking the wrong chi-square would show.
  g.contribution = 30.0;
  FitRecord r = record(60.0, 61.0, 10);
  // The lines for the whole model come only with the last group. For group 1 of 2 just the group
  // block appears, and the adjusted index is left out of it.
  c.group = 1;
  const auto first = gofLines(c, r, g);
  EXPECT_EQ(find(first, "Global Goodness"), nullptr);
  EXPECT_EQ(find(first, "Degrees of Freedom"), nullptr);
  ASSERT_NE(find(first, "Group Goodness of Fit Statistics"), nullptr);
  EXPECT_DOUBLE_EQ(find(first, "Percentage Contribution to Chi-Square")->x1, 50.0);
  EXPECT_EQ(find(first, "Adjusted Goodness"), nullptr);
  c.group = 2;
  const auto last = gofLines(c, r, g);
  EXPECT_EQ(find(last, "Global Goodness")->text, std::string(24, ' ') + "Global Goodness of Fit Statistics");
  EXPECT_NE(find(last, "Degrees of Freedom"), nullptr);
  // one group: no group heading at all
  EXPECT_EQ(find(gofLines(oneGroup(), r, g), "Group Goodness"), nullptr);
}

TEST(GofSection, VanishingDenominatorsLeaveTheirLinesOut) {
  // one variable: no independence degrees of freedom; no sample size; a zero independence value
  GofContext c = oneGroup();
  c.p = 1;
  c.pstar = 1;
  c.n = 1.0;
  FitRecord r = record(2.0, 2.0, 1);
  r.indDf = 0;
  r.indFit = 0.0;
  r.indChisq = 0.0;
  r.nprime = 1.0;
  GroupFit g;
  // The flag alone removes the standardized RMR line. The rest of g keeps its defaults, with which
  // no GFI line is formed either.
  g.srmrValid = false;
  auto lines = gofLines(c, r, g);
  for (const char* gone : {"Normed Fit", "Non-Normed", "Parsimony Normed", "Relative Fit",
                           "Goodness of Fit Index", "Standardized RMR"})
    EXPECT_EQ(find(lines, gone), nullptr) << gone;
  r.indFit = 0.7;  // an independence value with dfi = 0: PNFI would divide by zero
  lines = gofLines(c, r, g);
  EXPECT_NE(find(lines, "Normed Fit Index (NFI)"), nullptr);
  EXPECT_EQ(find(lines, "Parsimony Normed"), nullptr);
  r2test::ReportState rs;
  std::string line;
  // The same context and record go through the printing path as well, to show that no infinity or
  // NaN reaches the report text.
  gof(rs.st, line, c, r, g);
  EXPECT_FALSE(r2test::hasNonFinite(rs.text()));
}

TEST(GofSection, NotesOnTheChiSquare) {
  GofContext c = oneGroup();
  c.method = method::ULS;
  // C1 is 0 here and C2 is 20. Were F_M taken from C1, NFI would be exactly 1; from C2 it is 1 -
  // (20 / 100) / 0.5 = 0.6.
  auto lines = gofLines(c, record(0.0, 20.0, 4), GroupFit{});
  ASSERT_NE(find(lines, "W_A_R_N_I_N_G: Chi-square, standard errors"), nullptr);
  EXPECT_EQ(find(lines, "Minimum Fit Function Chi-Square"), nullptr);
  // ULS takes its model value from C2: the incremental indices are not all perfect
  EXPECT_LT(find(lines, "Normed Fit Index (NFI)")->x1, 1.0);
  // Switching the adjustment off replaces the warning by a note and brings back the minimum fit
  // function line, while the normal theory line disappears.
  c.noAdjust = true;
  lines = gofLines(c, record(0.0, 20.0, 4), GroupFit{});
  EXPECT_NE(find(lines, " NOTE: Chi-square has not been adjusted."), nullptr);
  // ULS keeps no C1: the line shows the minimum fit function chi-square 2 n F, not a zero
  ASSERT_NE(find(lines, "Minimum Fit Function Chi-Square"), nullptr);
  EXPECT_EQ(find(lines, "Minimum Fit Function Chi-Square")->x1, 20.0);
  EXPECT_EQ(find(lines, "Normal Theory"), nullptr);
}

// F_M: the scaled chi-square C3 only where adjchi formed it (an asymptotic matrix, adjustment
// allowed, no inversion failure), otherwise C1 (C2 for ULS and DWLS); n = 100.
TEST(GofSection, ModelFitValueTakesTheChiSquareThatWasFormed) {
  struct Case {
    const char* name;
    int method;
    // gamma says that an asymptotic matrix was supplied, noAdjust that the adjustment was
    // declined, and adjusted that adjchi ran. A nonzero failure cancels the last of these.
    bool gamma, noAdjust, adjusted;
    int failure;
    double want;
  } cases[] = {
      {"ML", method::ML, false, false, false, 0, 0.30},
      {"ML with AC", method::ML, true, false, true, 0, 0.50},
      {"ML with AC and XA", method::ML, true, true, false, 0, 0.30},
      {"ML with AC, adjchi failed", method::ML, true, false, true, 1, 0.30},
      {"ML with AC, adjchi did not run", method::ML, true, false, false, 0, 0.30},
      {"ULS", method::ULS, false, false, false, 0, 0.40},
      {"ULS with AC and XA", method::ULS, true, true, false, 0, 0.40},
      {"DWLS with AC", method::DWLS, true, false, true, 0, 0.50},
      {"WLS", method::WLS, true, false, true, 0, 0.30},
  };
  for (const Case& c : cases) {
    GofContext ctx = oneGroup();
    ctx.method = c.method;
    ctx.gamma = c.gamma;
    ctx.noAdjust = c.noAdjust;
    // The three chi-squares are 30, 40 and 50, so with n = 100 the result 0.30, 0.40 or 0.50 names
    // the one that was chosen. C3 is set in every case, also where it must be ignored; WLS stays
    // with C1 even when all conditions for C3 hold.
    FitRecord r = record(30.0, 40.0, 4);
    r.chisq[2] = 50.0;
    r.adjusted = c.adjusted;
    r.adjFailure = c.failure;
    EXPECT_DOUBLE_EQ(modelFitValue(ctx, r), c.want) << c.name;
    // NFI = 1 - F_M / F_I with F_I = 0.5
    EXPECT_DOUBLE_EQ(find(gofLines(ctx, r, GroupFit{}), "Normed Fit Index (NFI)")->x1, 1.0 - c.want / 0.5) << c.name;
  }
}

TEST(GofSection, DevianceModeWritesOneLine) {
  GofContext c = oneGroup();
  c.deviance = true;
  // The record has t = 6 - 2 = 4 while the context has 5 free parameters. The printed 5 shows that
  // the deviance line takes its count from the context.
  FitRecord r = record(0.0, 0.0, 2);
  r.reference = 123.4567;
  const auto lines = gofLines(c, r, GroupFit{});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text,
            std::string(15, ' ') + "Deviance=   123.457, Number of Free Parameters=  5");
  EXPECT_EQ(find(lines, "Degrees of Freedom"), nullptr);
}

TEST(GofSection, FullInformationBlock) {
  FimlContext f;
  f.df = 5;
  f.saturated = 1000.0;
  f.fitted = 1012.5;
  // The chi-square is the difference of the two -2ln(L) values, 1012.5 - 1000. With df = 5 the
  // non-centrality is 7.5, so the RMSEA is sqrt(7.5 / 1000) = 0.0866.
  f.chisq = 12.5;
  f.nprime = 200.0;
  const auto lines = fimlLines(f);
  EXPECT_NE(find(lines, std::string(14, ' ') + "Global Goodness of Fit Statistics, Missing Data Case"), nullptr);
  EXPECT_EQ(find(lines, "-2ln(L) for the fitted model")->text,
            std::string(16, ' ') + "-2ln(L) for the fitted model    =        1012.500");
  EXPECT_DOUBLE_EQ(find(lines, "Root Mean Square Error")->x1, std::sqrt(7.5 / (200.0 * 5)));
  EXPECT_NEAR(find(lines, "Full Information ML Chi-Square")->x2, 0.0285, 1e-4);  // 1 - F(12.5; 5)
}

// The test of close fit keeps the digits of a small upper tail (1 - F lost them below about
// 1e-6): R's pchisq(x, df, ncp = 0.0025 * n * df, lower.tail = FALSE), and for the last, where
// R gives up, 4.3e-331 by the mpmath sum of ../../shared/tests/testdata/distributions.
TEST(GofSection, CloseFitKeepsTheDigitsOfASmallTail) {
  // The tail is that of a non-central chi-square whose non-centrality corresponds to RMSEA = 0.05:
  // 0.0025 * n * df, or 18 for n = 300 and df = 24.
  struct Case {
    double chisq;
    int df;
    double n, want;
  };
  for (const Case& c : std::vector<Case>{{60.0, 24, 300.0, 6.129901901457324e-02},
                                         {90.0, 24, 300.0, 2.376647383868063e-04},
                                         {700.0, 51, 3891.0, 8.006298029782366e-04},
                                         {3819.96, 51, 3891.0, 0.0}}) {
    FimlContext f;
    f.df = c.df;
    f.chisq = c.chisq;
    f.nprime = c.n;
    const double p = find(fimlLines(f), "P-Value for Test of Close Fit")->x1;
    // A value near 1e-331 lies below the smallest double, so the table holds 0 and no ratio can be
    // formed. This case asks only for a nonnegative, vanishing result; the others are compared by
    // relative error, since an absolute tolerance would hide lost digits in a small tail.
    if (c.want == 0.0)
      EXPECT_TRUE(p >= 0.0 && p < 1.0e-300) << p;
    else
      EXPECT_NEAR(p / c.want, 1.0, 1.0e-10) << c.chisq;
  }
}

// ---- weight matrices, adjusted chi-squares -------------------------------------------------

// full product of two packed symmetric matrices of order m
std::vector<double> product(const std::vector<double>& a, const std::vector<double>& b, int m) {
  // The result is stored in full, row by row, because the product of two symmetric matrices need
  // not be symmetric. idx is called with its arguments in either order, so one packed triangle
  // serves for both halves.
  std::vector<double> c(static_cast<size_t>(m) * m, 0.0);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j)
      for (int k = 1; k <= m; ++k)
        c[static_cast<size_t>((i - 1) * m + j - 1)] +=
            a[static_cast<size_t>(engines::idx(i, k) - 1)] * b[static_cast<size_t>(engines::idx(k, j) - 1)];
  return c;
}

TEST(WeightMatrices, TheWeightFormInvertsTheCovarianceForm) {
  // Sigma and its inverse (closed form of [[2,1],[1,2]]: [[2,-1],[-1,2]]/3)
  const std::vector<double> sigma{2.0, 1.0, 2.0}, sigmaInv{2.0 / 3, -1.0 / 3, 2.0 / 3};
  for (const int m : {method::ML, method::ULS})
    for (const bool means : {false, true}) {
      if (m == method::ULS && means) continue;
      std::vector<double> w0, w1;
      // The last argument chooses the form: 0 builds the covariance matrix of the moments from
      // Sigma, 1 builds the weight matrix and must be given the inverse of Sigma instead. Their
      // product is the identity only if each call gets its own matrix.
      setww(2, means, sigma, w0, {}, m, 2, 0);
      setww(2, means, sigmaInv, w1, {}, m, 2, 1);
      const int k = momentCount(2, means);
      const auto c = product(w0, w1, k);
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
          EXPECT_NEAR(c[static_cast<size_t>(i * k + j)], i == j ? 1.0 : 0.0, 1e-14)
              << "method " << m << " means " << means;
    }
  // the normal-theory covariance of a variance is 2 sigma^2; a correlation matrix's diagonal
  // moments carry no weight
  EXPECT_DOUBLE_EQ(we({}, method::ML, 2, sigma, 1, 1, 1, 1, 0, 2), 8.0);
  EXPECT_DOUBLE_EQ(we({}, method::ML, 3, sigma, 1, 1, 2, 1, 0, 2), 0.0);
  // DWLS: the supplied variances, inverted in the weight form
  const std::vector<double> v{4.0, 5.0, 8.0};
  // The variances are indexed like packed moments: (2,1) is the second, 5, and (2,2) the third, 8,
  // which becomes 1 / 8 = 0.125 in the weight form. Two different moments give 0 because DWLS is
  // diagonal.
  EXPECT_DOUBLE_EQ(we(v, method::DWLS, 2, sigma, 2, 1, 2, 1, 0, 2), 5.0);
  EXPECT_DOUBLE_EQ(we(v, method::DWLS, 2, sigma, 2, 2, 2, 2, 1, 2), 0.125);
  EXPECT_DOUBLE_EQ(we(v, method::DWLS, 2, sigma, 2, 1, 1, 1, 1, 2), 0.0);
}

// The independence model's derivatives: one unit column per variance.
std::vector<double> independenceDelta() {
  // Stored row by row, with 6 moments down and 3 parameters across. The variances are packed
  // elements 1, 3 and 6, hence rows 0, 2 and 5; the covariance rows stay zero because this model
  // fixes them at 0.
  std::vector<double> d(6 * 3, 0.0);
  d[0 * 3 + 0] = 1.0;  // moment (1,1)
  d[2 * 3 + 1] = 1.0;  // moment (2,2)
  d[5 * 3 + 2] = 1.0;  // moment (3,3)
  return d;
}

TEST(Adjchi, NormalTheoryChiSquareAndItsScalings) {
  const auto e = r2test::expected("r2_independence");
  const auto s = caseS();
  std::vector<double> sigma(6, 0.0), res(6, 0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) {
      // Each element of S goes to exactly one place, the diagonal to sigma and the rest to res, so
      // sigma + res = S.
      const size_t k = static_cast<size_t>(engines::idx(i, j) - 1);
      (i == j ? sigma[k] : res[k]) = s[k];
    }
  const auto delta = independenceDelta();
  GroupMoments g{sigma, {}, res, {}, {}, 1.0};
  AdjchiResult r = adjchi(3, false, 2, std::span<const GroupMoments>(&g, 1), delta, 3, 3);
  ASSERT_TRUE(r.ran);
  // adjchi works per unit of sample size, so the caller multiplies by n. The group carries no
  // inverse of Sigma here; the covariance alone is enough.
  expectRel(100.0 * r.c2, e.at("C2"), 1e-10, "C2");
  EXPECT_EQ(r.c3, 0.0);  // without gamma
  EXPECT_EQ(r.c4, 0.0);
  EXPECT_EQ(r.trace, 0.0);

  // gamma equal to c times the normal-theory covariance: P = c df, C3 = C4 = C5 = C2 / c
  for (const double c : {1.0, 2.0}) {
    std::vector<double> gamma;
    setww(3, false, sigma, gamma, {}, method::ML, 2, 0);
    for (double& x : gamma) x *= c;
    g.gamma = gamma;
    r = adjchi(3, false, 2, std::span<const GroupMoments>(&g, 1), delta, 3, 3);
    // C3 is C2 * df / trace. For c = 2 the trace is 6 and C3 = C2 * 3 / 6, half of C2. A plain
    // multiple of the normal-theory matrix leaves the adjusted degrees of freedom at (3c)^2 /
    // (3c^2) = 3.
    EXPECT_NEAR(r.trace, 3.0 * c, 1e-10);
    EXPECT_NEAR(r.c3 * r.trace, r.c2 * 3, 1e-12);
    EXPECT_NEAR(r.c3, r.c2 / c, 1e-12);
    EXPECT_NEAR(r.c4, r.c2 / c, 1e-12);
    EXPECT_NEAR(r.dfAdjusted, 3.0, 1e-10);
    EXPECT_NEAR(r.c5, r.c2 / c, 1e-12);
  }
  // q >= k: nothing to do
  EXPECT_FALSE(adjchi(1, false, 2, std::span<const GroupMoments>(&g, 1), std::vector<double>{1.0}, 1, 0).ran);
}

TEST(Compe, NormalTheoryGammaGivesTheInformationOfTheVariances) {
  const auto s = caseS();
  std::vector<double> sigma(6, 0.0), inv(6, 0.0);
  for (int i = 1; i <= 3; ++i) {
    const size_t k = static_cast<size_t>(engines::idx(i, i) - 1);
    sigma[k] = s[k];
    inv[k] = 1.0 / s[k];
  }
  GroupMoments g{sigma, inv, {}, {}, {}, 1.0};
  const std::vector<double> scale{1.0};
  const auto b = compe(3, false, 2, method::ML, std::span<const GroupMoments>(&g, 1), scale,
                       independenceDelta(), 3);
  ASSERT_EQ(b.size(), 6u);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) {
      const double sii = s[static_cast<size_t>(engines::idx(i, i) - 1)];
      // For a variance the normal-theory weight is 1 / (2 sigma^2), so a variance of 2 gives 0.5 /
      // 4 = 0.125. Different variances share no information when Sigma is diagonal.
      EXPECT_NEAR(b[static_cast<size_t>(engines::idx(i, j) - 1)], i == j ? 0.5 / (sii * sii) : 0.0, 1e-14);
    }
  // For WLS compe returns an empty vector, so a caller has to test for that before indexing.
  EXPECT_TRUE(compe(3, false, 2, method::WLS, std::span<const GroupMoments>(&g, 1), scale,
                    independenceDelta(), 3).empty());
}

// The ULS sandwich of a saturated model, D square: W D E = D^-T, and E B E = D^-1 Gamma D^-T,
// which with D = diag(c) A and Gamma = diag(c) Gamma* diag(c) (c the units of the moments) is
// A^-1 Gamma* A^-T in any units: the first variable times 1, 10^4 and 10^-4.
TEST(Compe, TheUlsSandwichKeepsItsDigitsWithAVariableInOtherUnits) {
  const double a[3][3] = {{1, 1, 0}, {1, 2, 1}, {0, 1, 3}};
  // The inverse is written out so that the expected values carry no error from a numerical
  // inversion.
  const double ainv[3][3] = {{2.5, -1.5, 0.5}, {-1.5, 1.5, -0.5}, {0.5, -0.5, 0.5}};
  // normal-theory Gamma* of the moments (1,1), (2,1), (2,2) of the correlation matrix of 0.5
  const double gstar[3][3] = {{2, 1, 0.5}, {1, 1.25, 1}, {0.5, 1, 2}};
  const double w1[3] = {0.5, 1.0, 0.5};  // the ULS weight
  for (const double c1 : {1.0, 1.0e4, 1.0e-4}) {
    SCOPED_TRACE(c1);
    // The moments (1,1), (2,1) and (2,2) scale with the square, the first power and the zeroth
    // power of the factor. With 1e4 the rows of delta differ by 1e8, which is what puts the digits
    // at risk.
    const double cm[3] = {c1 * c1, c1, 1.0};
    std::vector<double> delta(9), e(6);
    for (int m = 0; m < 3; ++m)
      for (int c = 0; c < 3; ++c) delta[static_cast<size_t>(m * 3 + c)] = cm[m] * a[m][c];
    // E = (D'WD)^-1 = A^-1 diag(1 / (c^2 w)) A^-T
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= i; ++j) {
        double v = 0.0;
        for (int m = 0; m < 3; ++m) v += ainv[i - 1][m] * ainv[j - 1][m] / (cm[m] * cm[m] * w1[m]);
        e[static_cast<size_t>(engines::idx(i, j) - 1)] = v;
      }
    const std::vector<double> sigma{c1 * c1, 0.5 * c1, 1.0};
    GroupMoments g{sigma, {}, {}, {}, {}, 1.0};
    const std::vector<double> scale{1.0};
    // Passing e makes compe return the sandwich E B E; without it, as in the test above, the
    // result is B alone.
    const auto c = compe(2, false, 2, method::ULS, std::span<const GroupMoments>(&g, 1), scale, delta, 3, e);
    ASSERT_EQ(c.size(), 6u);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= i; ++j) {
        // The expected value does not contain c1, so all three units must give the same matrix.
        // None of its six elements is zero, for instance (1,1) is 8.0625, so the purely relative
        // tolerance below is meaningful.
        double expected = 0.0;
        for (int m = 0; m < 3; ++m)
          for (int n = 0; n < 3; ++n) expected += ainv[i - 1][m] * gstar[m][n] * ainv[j - 1][n];
        EXPECT_NEAR(c[static_cast<size_t>(engines::idx(i, j) - 1)], expected, 1e-10 * std::fabs(expected))
            << i << "," << j;
      }
  }
}

TEST(ChiSquareHelpers, UlsindAndCriticalValues) {
  // The argument is a packed identity matrix: with no off-diagonal elements the sum of squared
  // correlations is exactly 0.
  EXPECT_EQ(ulsind(3, std::vector<double>{1, 0, 1, 0, 0, 1}), 0.0);
  // squared correlations of the fixture's S
  EXPECT_NEAR(ulsind(3, caseS()), 0.64 / 3.0 + 0.36 / 2.4 + 0.25 / 1.8, 1e-15);
  const auto e = r2test::expected("r2_independence");
  // The second argument is the upper tail probability, so 0.01 asks for the 99th percentile. The
  // tolerances allow for a search that stops on probability, not on the critical value; zero
  // degrees of freedom return 0 at once.
  EXPECT_NEAR(chiinv(1, 0.01), 6.634897, 2e-3);   // 99th percentile of chi2(1)
  EXPECT_NEAR(chiinv(3, 0.01), e.at("CRIT"), 5e-3);
  EXPECT_EQ(chiinv(0, 0.01), 0.0f);
}

}  // namespace
}  // namespace korvel
