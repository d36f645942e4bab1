// The design: sort by stratum and PSU, the design summary file, the design set-up with
// finite-population fractions; the categorical coding; the model check; the command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include "designfit.h"
#include "dfit_test.h"
#include "dfitdata.h"
#include "dfitparser.h"
#include "dfitutils.h"

namespace {

using designfit::Design;
using designfit::Model;
using designfit::testing::Folder;
using engines::UnitTable;

// A run whose model holds working records (y, trials, offset, x, freq, weight, stratum, psu).
struct DesignRun {
  // Declared before run, so it is built first and destroyed last: the units in run have files open
  // inside this folder.
  Folder dir;
  designfit::Run run;
  Model m;
  // Each (stratum, PSU) pair becomes one record of eight values. Case i gets y = 3i and x = 10i,
  // so after a sort the x column still tells which case a row came from: the second pair {1, 2} is
  // stored as 6, 4, 0, 20, 1, 2, 1, 2.
  DesignRun(const std::vector<std::pair<double, double>>& strataPsu, int dist = 6) {
    run.scratch = dir.path().string();
    run.syntaxDir = dir.path().string() + "/";
    run.units.open(designfit::kReport, dir / "r.out", UnitTable::Form::Text, UnitTable::Status::Replace);
    run.units.open(designfit::kWork, dir / "designfit@@.dat", UnitTable::Form::Binary, UnitTable::Status::Replace);
    run.units.open(designfit::kDesign, dir / "SURVEYDATA.INF", UnitTable::Form::Binary, UnitTable::Status::Replace);
    int i = 0;
    for (const auto& [s, p] : strataPsu) {
      ++i;
      for (double x : {3.0 * i, 4.0, 0.0, 10.0 * i, 1.0, 2.0, s, p}) m.work.push_back(x);
    }
    m.iws[3] = 1;
    m.iws[4] = 1;
    // iws[41] holds the number of records and iws[42] the values per record. Both must agree with
    // what the loop above pushes, so a field added to the record needs the 8 changed too.
    m.iws[41] = static_cast<int>(strataPsu.size());
    m.iws[42] = 8;
    m.dist = dist;
    m.cws[1] = "y        ";
  }
  // Reads the design summary back as a plain run of 4-byte integers. The flush comes first because
  // values still buffered in the unit would be missing from the file.
  std::vector<int32_t> summary() {
    run.units.flush(designfit::kDesign);
    const std::string bytes = dir.get("SURVEYDATA.INF");
    std::vector<int32_t> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
  }
};

// The sorted order is cases 2, 4, 1, 3, since stratum decides first and PSU only within stratum 3.
TEST(DesignFitDesign, SortAndSummary) {
  DesignRun d({{3, 1}, {1, 2}, {3, 3}, {2, 4}});
  designfit::Data data;
  designfit::gzlmdata(d.run, d.m, data);
  // Captures data by reference and copies data.n values, so it may be called only after gzlmdata
  // has filled data.
  auto col = [&](const double* c) { return std::vector<double>(c, c + data.n); };
  // The summary starts with the number of strata, 3. Each stratum then gives its number, its count
  // of PSUs, its count of cases and the size of each PSU, so the strata read 1 1 1 1, then 2 1 1
  // 1, then 3 2 2 1 1. A stratum's entry thus has a length that depends on its PSU count.
  EXPECT_EQ(d.summary(), (std::vector<int32_t>{3, 1, 1, 1, 1, 2, 1, 1, 1, 3, 2, 2, 1, 1}));
  EXPECT_EQ(col(data.STRATA()), (std::vector<double>{1, 2, 3, 3}));
  EXPECT_EQ(col(data.PSU()), (std::vector<double>{2, 4, 1, 3}));
  // every column follows the records in the sorted order
  EXPECT_EQ(col(data.N()), (std::vector<double>{4, 4, 4, 4}));
  EXPECT_EQ(col(data.W()), (std::vector<double>{2, 2, 2, 2}));
  EXPECT_EQ(col(data.X()), (std::vector<double>{20, 40, 10, 30}));
  // With this distribution y is passed on undivided although the trials are 4; the binomial test
  // below shows the other case.
  EXPECT_EQ(col(data.Y()), (std::vector<double>{6, 12, 3, 9}));
  EXPECT_EQ(data.label, "y        ");
}

// Cases 1, 2 and 4 share stratum 1 and PSU 5 and must keep that order behind case 3, whose PSU is
// 2. This gives x = 30, 10, 20, 40, and a sort that is not stable on ties would fail here.
TEST(DesignFitDesign, TiesKeepCaseOrderAndBinomialProportions) {
  DesignRun d({{1, 5}, {1, 5}, {1, 2}, {1, 5}}, designfit::BIN);
  designfit::Data data;
  designfit::gzlmdata(d.run, d.m, data);
  auto col = [&](const double* c) { return std::vector<double>(c, c + data.n); };
  // One stratum, numbered 1, with 2 PSUs and 4 cases; the PSU sizes are 1 (PSU 2) and 3 (PSU 5).
  EXPECT_EQ(d.summary(), (std::vector<int32_t>{1, 1, 2, 4, 1, 3}));
  EXPECT_EQ(col(data.X()), (std::vector<double>{30, 10, 20, 40}));
  // For BIN the response becomes y divided by trials: case 3 has y = 9 and 4 trials, hence 2.25.
  EXPECT_EQ(col(data.Y()), (std::vector<double>{9.0 / 4, 3.0 / 4, 6.0 / 4, 12.0 / 4}));
  // Values that differ by 1e-7 are separate strata, and the 1.0 that returns at the end is not
  // counted again. The temporary vector lives until the full expression ends, so its data pointer
  // stays valid during the call.
  EXPECT_EQ(designfit::numberofstrata(std::vector<double>{1.0, 1.0000001, 1.0}.data(), 3), 2);
  EXPECT_EQ(designfit::numberofpsus(std::vector<double>{7, 7, 7}.data(), 3), 1);
  EXPECT_EQ(designfit::numberofpsus(std::vector<double>{1, 2, 2, 5}.data(), 4), 3);  // sorted
  // Unsorted input counts distinct values: the second 5 adds nothing, whereas counting changes
  // between neighbours would give 4.
  EXPECT_EQ(designfit::numberofpsus(std::vector<double>{5, 2, 5, 1}.data(), 4), 3);
}

TEST(DesignFitDesign, TransposeInPlace) {
  // The shapes cover a single row, a single column, a square and oblong matrices up to 2049 rows,
  // as an in-place transpose moves elements along different cycles for each shape.
  for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{1, 4}, {4, 1}, {2, 2}, {3, 11}, {7, 5}, {512, 3}, {1024, 11}, {1500, 11}, {2049, 2}}) {
    std::vector<double> a(static_cast<size_t>(rows) * cols);
    // Each element holds its own row-major position, so any misplaced value shows where it came
    // from. In the 3 x 11 case, row 2 and column 4 hold 26, which must end at 4 * 3 + 2 = 14.
    std::iota(a.begin(), a.end(), 0.0);
    designfit::transpose(a.data(), rows, cols);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) EXPECT_EQ(a[static_cast<size_t>(j) * rows + i], i * cols + j) << rows << "x" << cols;
  }
}

// Covers the sorting layers from the bottom up: the key sort, the row reorder with its two files,
// and the full survey sort behind gzlmdata.
TEST(DesignFitDesign, SortServices) {
  // sortri: ascending keys; equal keys ordered by their companions (the case numbers)
  std::vector<double> keys = {2, 1, 2, 1, 3, 2};
  std::vector<int32_t> idx = {1, 2, 3, 4, 5, 6};
  designfit::sortri(6, keys.data(), idx.data());
  EXPECT_EQ(keys, (std::vector<double>{1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(idx, (std::vector<int32_t>{2, 4, 1, 3, 6, 5}));
  // sortdata: run lengths on the run-length unit, rows reordered in memory
  DesignRun d({});
  // DesignRun does not open the run-length unit, so it has to be opened here before sortdata can
  // write to it.
  d.run.units.open(designfit::kRunLengths, d.dir / "tempfile.108", UnitTable::Form::Binary,
                   UnitTable::Status::Replace);
  std::vector<double> rows = {7, 10, 5, 11, 7, 12, 5, 13, 9, 14};  // (key, tag) rows
  std::vector<int32_t> index = {1, 2, 3, 4, 5};
  std::vector<double> work(5);
  // The arguments 2 and 5 are the values per row and the number of rows, and the 1 picks the first
  // column as key, counted from one. The work array has one double per row. The result is the
  // number of distinct keys: 5, 7 and 9 give 3.
  EXPECT_EQ(designfit::sortdata(d.run, designfit::kWork, designfit::kRunLengths, 2, 5, rows.data(), index.data(), 1,
                                work.data()),
            3);
  EXPECT_EQ(rows, (std::vector<double>{5, 11, 5, 13, 7, 10, 7, 12, 9, 14}));
  // On return, index[k] is the original one-based number of the row now at place k: the first
  // sorted row (5, 11) was row 2.
  EXPECT_EQ(index, (std::vector<int32_t>{2, 4, 1, 3, 5}));
  d.run.units.flush(designfit::kRunLengths);
  const std::string bytes = d.dir.get("tempfile.108");
  std::vector<int32_t> lengths(bytes.size() / 4);
  std::memcpy(lengths.data(), bytes.data(), lengths.size() * 4);
  // The file holds only the run lengths as 4-byte integers, without a leading count: two rows of
  // key 5, two of key 7, one of key 9.
  EXPECT_EQ(lengths, (std::vector<int32_t>{2, 2, 1}));
  // several cycles of the permutation, and the reorder file holds the rows in the new order
  std::vector<double> many = {3, 0, 1, 1, 2, 2, 3, 3, 1, 4, 2, 5, 0, 6, 0, 7, 3, 8};
  std::vector<int32_t> order = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<double> work9(9);
  EXPECT_EQ(designfit::sortdata(d.run, designfit::kWork, designfit::kRunLengths, 2, 9, many.data(), order.data(), 1,
                                work9.data()),
            4);
  const std::vector<double> expected = {0, 6, 0, 7, 1, 1, 1, 4, 2, 2, 2, 5, 3, 0, 3, 3, 3, 8};
  EXPECT_EQ(many, expected);
  // Read as a permutation, this has a cycle through places 1 and 7, a longer one through 2, 8, 4,
  // 5 and 3, and rows 6 and 9 that stay put. A reorder that followed only one cycle would leave
  // rows in the wrong place.
  EXPECT_EQ(order, (std::vector<int32_t>{7, 8, 2, 5, 3, 6, 1, 4, 9}));
  d.run.units.flush(designfit::kWork);
  const std::string reordered = d.dir.get("designfit@@.dat");
  // Stops the test before the copy below could read past the end of a short file. The comparison
  // starts at byte 0 because the rows must stand at the front of the unit, even though the
  // five-row call was given the same unit earlier.
  ASSERT_GE(reordered.size(), expected.size() * 8);
  std::vector<double> filed(expected.size());
  std::memcpy(filed.data(), reordered.data(), filed.size() * 8);
  EXPECT_EQ(filed, expected);
  // one key throughout: order kept, one run
  std::vector<double> same = {4, 3, 4, 1, 4, 2};
  std::vector<int32_t> one = {1, 2, 3};
  EXPECT_EQ(designfit::sortdata(d.run, designfit::kWork, designfit::kRunLengths, 2, 3, same.data(), one.data(), 1,
                                work.data()),
            1);
  // The second column 3, 1, 2 is left alone, which shows that it plays no part in the ordering.
  EXPECT_EQ(same, (std::vector<double>{4, 3, 4, 1, 4, 2}));
  // without a reorder unit the rows are reordered in memory only
  std::vector<double> unfiled = {2, 1, 1, 2};
  std::vector<int32_t> two = {1, 2};
  // Flushing before the snapshot puts earlier buffered output into it; otherwise such output would
  // look like a write made by the next call.
  d.run.units.flush(designfit::kWork);
  const std::string before = d.dir.get("designfit@@.dat");
  // Unit number 0 stands for no reorder file; the run lengths still go to their own unit.
  EXPECT_EQ(designfit::sortdata(d.run, 0, designfit::kRunLengths, 2, 2, unfiled.data(), two.data(), 1, work.data()), 2);
  EXPECT_EQ(unfiled, (std::vector<double>{1, 2, 2, 1}));
  d.run.units.flush(designfit::kWork);
  EXPECT_EQ(d.dir.get("designfit@@.dat"), before);
  // surveysort removes its run-length file
  DesignRun full({{3, 1}, {1, 2}});
  designfit::Data data;
  designfit::gzlmdata(full.run, full.m, data);
  // This checks the folder of full, not that of d, where the test itself opened a file of the same
  // name.
  EXPECT_FALSE(designfit::testing::exists(full.dir, "tempfile.108"));
  EXPECT_EQ(data.scale, 1.0);
  EXPECT_EQ(data.psiSelector, 1);
}

// The type follows from the number of strata and whether a stratum has more than one PSU. Several
// strata give type 1 with clusters and type 2 without; one stratum gives type 3, and srsdesign
// turns to 2 when that stratum has only one PSU.
TEST(DesignFitDesign, DesignTypes) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> cases;
    int type, srs, hstrata, npsu;
    // NH counts the PSUs of each stratum, NOBS its cases, and M the cases of each PSU in sorted
    // order. Where several strata have no clusters, the cases act as PSUs: NH equals NOBS, npsu is
    // the number of cases, and M holds a zero per stratum.
    std::vector<int> NH, NOBS, M;
  };
  const std::vector<Case> cases = {
      // a PSU value used in two strata forms one PSU in each
      {"strata and clusters", {{1, 1}, {1, 2}, {2, 1}, {2, 3}, {2, 3}}, 1, 1, 2, 4, {2, 2}, {2, 3}, {1, 1, 1, 2}},
      {"strata without clusters", {{1, 1}, {1, 1}, {2, 1}}, 2, 1, 2, 3, {2, 1}, {2, 1}, {0, 0}},
      {"one stratum", {{5, 1}, {5, 2}, {5, 2}}, 3, 1, 1, 2, {2}, {3}, {1, 2}},
      {"simple random sample", {{1, 1}, {1, 1}}, 3, 2, 1, 1, {1}, {2}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesignRun d(c.cases);
    designfit::Data data;
    designfit::gzlmdata(d.run, d.m, data);
    const Design g = designfit::designfits(d.run, d.m, data);
    EXPECT_EQ(g.designtype, c.type);
    EXPECT_EQ(g.srsdesign, c.srs);
    EXPECT_EQ(g.hstrata, c.hstrata);
    EXPECT_EQ(g.npsu, c.npsu);
    EXPECT_EQ(g.NH, c.NH);
    EXPECT_EQ(g.NOBS, c.NOBS);
    EXPECT_EQ(g.M, c.M);
    EXPECT_EQ(g.npar, 1);
    EXPECT_EQ(g.ntri, 1);
    // No iws[49] is set in this test, so no fraction file is asked for and the fractions stay
    // zero.
    for (double f : g.FH) EXPECT_EQ(f, 0.0);
  }
}

// Population sizes become sampled units over population units: 2 PSUs of 10 give 0.2 and 2 of 40
// give 0.05. Without clusters the cases are counted, so 2 of 8 and 1 of 4 both give 0.25. Rates
// are taken as they stand.
TEST(DesignFitDesign, FinitePopulationFractions) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> cases;
    int kind;
    std::string file;
    // One value per stratum, except with a single stratum, where the fraction is repeated for each
    // PSU: 3 of 12 gives 0.25 three times.
    std::vector<double> FH;
  };
  const std::vector<Case> cases = {
      {"sizes, clusters", {{1, 1}, {1, 2}, {2, 1}, {2, 3}}, 2, "10\n40\n", {0.2, 0.05}},
      {"sizes, no clusters", {{1, 1}, {1, 1}, {2, 1}}, 2, "8 4", {0.25, 0.25}},
      {"sizes, one stratum", {{1, 1}, {1, 2}, {1, 3}}, 2, "12", {0.25, 0.25, 0.25}},
      {"rates", {{1, 1}, {1, 2}, {2, 1}, {2, 3}}, 1, "0.1 0.3", {0.1, 0.3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesignRun d(c.cases);
    d.dir.put("fpc.txt", c.file);
    // The kind decides which file name counts: 1 reads sampling rates from samplingFile, 2 reads
    // population sizes from populationFile. The numbers may be parted by blanks or line ends.
    d.m.iws[49] = c.kind;
    (c.kind == 1 ? d.m.samplingFile : d.m.populationFile) = "fpc.txt";
    designfit::Data data;
    designfit::gzlmdata(d.run, d.m, data);
    const Design g = designfit::designfits(d.run, d.m, data);
    // Asserted rather than expected, since the loop below indexes both vectors by the expected
    // length.
    ASSERT_EQ(g.FH.size(), c.FH.size());
    for (size_t i = 0; i < c.FH.size(); ++i) EXPECT_DOUBLE_EQ(g.FH[i], c.FH[i]);
  }
  // too few, not positive, not whole or out of range: refused with a message
  for (const auto& [kind, text] : std::vector<std::pair<int, std::string>>{
           {2, "10"}, {2, "10 0"}, {2, "10 2.5"}, {1, "0.5 1.5"}, {1, "x y"}}) {
    // In order, the texts fail for one size where two strata need two, a size of zero, a
    // fractional size, a rate above 1, and words that are not numbers.
    SCOPED_TRACE(text);
    DesignRun d({{1, 1}, {1, 2}, {2, 1}, {2, 3}});
    d.dir.put("fpc.txt", text);
    d.m.iws[49] = kind;
    (kind == 1 ? d.m.samplingFile : d.m.populationFile) = "fpc.txt";
    designfit::Data data;
    designfit::gzlmdata(d.run, d.m, data);
    EXPECT_THROW(designfit::designfits(d.run, d.m, data), designfit::Stop);
    // The report unit must be closed before its file is read, or the message that names the
    // fraction file could still be buffered.
    d.run.units.closeAll();
    EXPECT_NE(d.dir.get("r.out").find("fpc.txt"), std::string::npos);
  }
}

// Levels are taken in ascending order and the last one is the reference. For 10, 20 and 30 the
// codes are (1, 0), (0, 1) and (-1, -1). The second variable has a single level and so adds no
// column, which leaves two values per case.
TEST(DesignFitDesign, EffectCoding) {
  Folder dir;
  designfit::Run run;
  run.units.open(designfit::kCodedRows, dir / "c.bin", UnitTable::Form::Binary, UnitTable::Status::Replace);
  const std::vector<std::vector<double>> values = {{20, 5}, {10, 5}, {30, 5}, {20, 5}};
  EXPECT_EQ(designfit::categorical_vars(run, values, 2), (std::vector<int>{3, 1}));
  run.units.closeAll();
  const std::string bytes = dir.get("c.bin");
  std::vector<double> rows(bytes.size() / 8);
  std::memcpy(rows.data(), bytes.data(), bytes.size());
  EXPECT_EQ(rows, (std::vector<double>{0, 1, 1, 0, -1, -1, 0, 1}));
}

TEST(DesignFitDesign, ResponseIndicators) {
  Folder dir;
  designfit::Run run;
  run.units.open(designfit::kKeptCases, dir / "k.bin", UnitTable::Form::Binary, UnitTable::Status::Replace);
  run.units.open(designfit::kTempData, dir / "t.bin", UnitTable::Form::Binary, UnitTable::Status::Replace);
  const std::vector<double> responses = {3, 1, 1.6, 3};
  // Each kept record is a single double, matching the 4 records of 1 value passed to dummy_vars.
  // The same responses are also passed in memory.
  for (double r : responses) run.units.writer(designfit::kKeptCases).f64(r);
  EXPECT_EQ(designfit::dummy_vars(run, 4, 1, responses, false), 3);
  run.units.closeAll();
  const std::string bytes = dir.get("t.bin");
  std::vector<double> rows(bytes.size() / 8);
  std::memcpy(rows.data(), bytes.data(), bytes.size());
  // Each row is the kept record, a 1, and one indicator per distinct response in ascending order.
  // The value 1.6 is a level of its own between 1 and 3, neither rounded nor truncated, so its
  // indicators are 0, 1, 0.
  EXPECT_EQ(rows, (std::vector<double>{3, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1.6, 1, 0, 1, 0, 3, 1, 0, 0, 1}));
}

// gzlmspec reports each objection in its own box and sets one flag for the whole model. POI with
// CLL and a dispersion therefore prints two boxes while refused is still 1.
TEST(DesignFitDesign, ModelCheck) {
  using namespace designfit;
  struct Case {
    int dist, link, intercept, dispersion, scale, refused;
    std::vector<std::string> firstLines;
  };
  const std::string both = "The Dispersion=Yes specification is inappropriate for the";
  const std::vector<Case> cases = {
      {POI, LOGIT, 0, 0, 2, 1, {"The Logistic (Logit) link is not available for the"}},
      {BIN, PROBIT, 0, 0, 2, 0, {}},
      {BER, LOG, 0, 0, 2, 0, {}},
      {MUL, OCLL, 1, 0, 2, 0, {}},
      {MUL, IDEN, 0, 0, 2, 1, {"The Identity link is not available for the"}},
      {MUL, PWR, 0, 0, 2, 1, {"The Power link is not available for the"}},
      {GAM, PWR, 0, 0, 2, 0, {}},
      {BER, OCLL, 0, 0, 2, 1, {"The Cumulative Complementary Log-Log link is not available for the"}},
      // what cannot be fitted is refused: an intercept beside the thresholds, a dispersion the
      // family has not, a scale of the Bernoulli and multinomial families
      {MUL, OLOGIT, 1, 0, 2, 1, {"The Intercept=Yes specification is inappropriate for the"}},
      {POI, CLL, 0, 1, 2, 1, {"The Complementary Log-Log link is not available for the", both}},
      {BER, LOGIT, 0, 0, 2, 0, {}},
      {BER, LOGIT, 0, 0, 3, 1, {"Estimates of scale (Scale=DEVIANCE) are not available for the"}},
      {NBIN, LOG, 0, 1, 2, 0, {}},
      {GAM, LOG, 0, 1, 2, 0, {}},
      {INVG, PWR, 0, 1, 2, 0, {}},
      {POI, LOG, 0, 1, 2, 1, {both}},
      {NOR, IDEN, 0, 1, 2, 1, {both}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dist) + "/" + std::to_string(c.link));
    Folder dir;
    engines::UnitTable u;
    u.open(3, dir / "r.out", UnitTable::Form::Text, UnitTable::Status::Replace);
    int refused = 0;
    gzlmspec(u, 3, c.dist, c.link, c.intercept, c.dispersion, c.scale, refused);
    u.closeAll();
    EXPECT_EQ(refused, c.refused);
    const std::string r = dir.get("r.out");
    size_t boxes = 0;
    // Counting the boxes catches an extra message that a search for the expected lines alone would
    // miss; an accepted model must print none.
    for (size_t p = r.find("* ERROR:"); p != std::string::npos; p = r.find("* ERROR:", p + 1)) ++boxes;
    EXPECT_EQ(boxes, c.firstLines.size()) << r;
    for (const std::string& l : c.firstLines) EXPECT_NE(r.find("* " + l + " "), std::string::npos) << r;
  }
}

// An output word counts only if its file name has an extension; otherwise the syntax name up to
// its last dot gets OUT appended, and with no dot there either the output is just OUT. A dot in a
// folder name does not count, as dir.v2/model shows. The mode becomes 0 when a word contains NWIN
// in capitals, even inside x/NWINy; lower-case -nwin leaves it at 1.
TEST(DesignFitDesign, CommandLine) {
  struct Case {
    std::vector<std::string> words;
    std::string syntax, output, stem;
    int winmode;
  };
  const std::vector<Case> cases = {
      {{"C:\\work\\model.syn"}, "C:\\work\\model.syn", "C:\\work\\model.OUT", "C:\\work\\model.", 1},
      {{"model.syn", "results.txt", "-WIN"}, "model.syn", "results.txt", "results.", 1},
      {{"model.syn"}, "model.syn", "model.OUT", "model.", 1},
      {{"model.syn", "results"}, "model.syn", "model.OUT", "model.", 1},
      {{"model", "-NWIN"}, "model", "OUT", "", 0},
      {{"-NWIN"}, "", "OUT", "", 0},
      {{"model.syn", "out.txt", "-nwin"}, "model.syn", "out.txt", "out.", 1},
      {{"model.syn", "out.txt", "x/NWINy"}, "model.syn", "out.txt", "out.", 0},
      {{"dir.v2/model", "dir.v2/res"}, "dir.v2/model", "OUT", "", 1},
  };
  for (const Case& c : cases) {
    // A new Run for each case keeps names and mode from one command line out of the next.
    designfit::Run run;
    designfit::commandLine(run, c.words);
    EXPECT_EQ(run.syntaxName, c.syntax);
    EXPECT_EQ(run.outputName, c.output);
    EXPECT_EQ(run.stemname, c.stem);
    // The stem runs through the last dot of the output name, so stempos is also that dot's place
    // counted from one: 8 for results.txt, and 0 when there is no stem.
    EXPECT_EQ(run.stempos, static_cast<int>(c.stem.size()));
    EXPECT_EQ(run.winmode, c.winmode);
  }
}

}  // namespace

TEST(DesignFitDesign, CaseVectorGrowsAcrossTheLargeBlockSize) {
  // growth from small blocks to large ones keeps the values; large blocks are aligned to 2 MiB
  designfit::CaseVector v;
  // At eight bytes each, 600000 values take 4.8 million bytes, well past the 2097152 bytes of 2
  // MiB, so the vector has to regrow from small blocks into large ones.
  for (int i = 0; i < 600000; ++i) v.push_back(i);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % (uintptr_t{1} << 21), 0u);
  designfit::CaseVector moved = std::move(v);
  moved.resize(10);
  // Ten values no longer need a large block, so the move, resize and shrink together test that the
  // contents survive the way back down.
  moved.shrink_to_fit();
  EXPECT_EQ(moved, (designfit::CaseVector{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A quarter of the size_t range times eight bytes would wrap around to a wrong, smaller size, so
  // the count has to be checked before it is multiplied.
  EXPECT_THROW(designfit::CaseAllocator<double>().allocate(std::numeric_limits<size_t>::max() / 4),
               std::bad_array_new_length);
}
