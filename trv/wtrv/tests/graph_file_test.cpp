// The graph-file reader and the model-graph curves against graph files
// written by testdata/graph/make_graph_files.py from the file layout.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "fake_services.h"
#include "graph_model.h"
#include "graph/graph_file_reader.h"
#include "graph/graph_stats.h"
#include "wtrv_process.h"

namespace wtrv_test {
namespace {

using namespace trv::wtrv;

// Flattens a curve into plain pairs, so that a test can compare the point count, the order and
// both coordinates in one EXPECT_EQ. The index is unchecked, so `curve` has to be below
// curvePoints.size().
std::vector<std::pair<double, double>> points(const GraphState& g, int curve) {
  std::vector<std::pair<double, double>> out;
  for (const CurvePoint& p : g.curvePoints[static_cast<std::size_t>(curve)]) out.emplace_back(p.x, p.y);
  return out;
}

TEST(GraphFile, NormalModelFileGivesTheFittedLineOverTheTenthToNinetiethPercentiles) {
  FakeServices ui;
  Context ctx = graphModel(ui, "normal.geq");
  // The per-unit tables checked below have one residual and one variance per unit because there is
  // one level-2 random effect. With another count their sizes would differ, so the test stops
  // here.
  ASSERT_EQ(ctx.model.level2RandomCount, 1);
  GraphState g;
  InitGraphSettings(g);
  ResetGraphSelection(g);
  // The result 1 means the file was accepted. On a failure the first message the reader gave is
  // printed, if there was one, which tells which check refused the file.
  ASSERT_EQ(ReadGraphFile(ctx, g, ui, 155), 1) << (ui.messages.empty() ? "" : ui.messages[0]);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_NEAR(g.fileVersion, 6.02, 1e-6);
  // The gammas stand in the order of the model's terms: intercept 2.0, W 0.5, X 1.5. The expected
  // points further down are worked out from these.
  EXPECT_EQ(g.gammaVectors[0], (std::vector<double>{2.0, 0.5, 1.5}));
  ASSERT_EQ(g.lists[0].count, 1);
  EXPECT_EQ(g.lists[0].names[0].view(), "X");
  EXPECT_EQ(g.lists[1].names[0].view(), "W");
  EXPECT_EQ(g.lists[1].means[0], 4.0);
  EXPECT_EQ(g.lists[0].vars[0].maximum, 100.0);
  EXPECT_EQ(g.lists[0].vars[0].twoValued, 0);
  // Per-unit tables: flags, 2 x 2 fitted coefficients, residuals of r = 1, fitted values.
  EXPECT_EQ(g.fixedCoefficientFlags, (std::vector<int>{0, 1}));
  // Two units times two level-1 coefficients give four values, while the fitted values below have
  // one entry per record, also four.
  EXPECT_EQ(g.fittedCoefficients, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(IsMissingCode(g.olsResiduals[1]));
  EXPECT_EQ(g.unitVariancesReml, (std::vector<double>{0.11, 0.21}));
  EXPECT_EQ(g.fittedValues, (std::vector<double>{1, 2, 3, 4}));

  // Turns the gamma vector and the model into a list of terms, so it has to run after the file is
  // read and before ComputeModelSeries. The count is asserted first because terms[1] and terms[2]
  // are indexed next.
  PrepareModelGraph(ctx, g);
  ASSERT_EQ(g.termsPerCategory[0], 3);
  // Terms (INTRCPT1, INTRCPT2), (INTRCPT1, W), (X, INTRCPT2): graph variable W is 0 at level 2, X is 0 at level 1.
  EXPECT_EQ(g.terms[1].modelVar[1], 1);
  // The model's variable numbers count the intercept and the outcome, the graph lists leave both
  // out. W is therefore 1 in the model and 0 in the graph, and X is 2 in the model and 0 in the
  // graph.
  EXPECT_EQ(g.terms[1].graphVar[1], 0);
  EXPECT_EQ(g.terms[2].modelVar[0], 2);
  EXPECT_EQ(g.terms[2].graphVar[0], 0);

  // The X focus is named by graph list and index, here X in the level-1 list. Choice 700 runs it
  // from the 10th to the 90th percentile, 10 to 90 in this file.
  g.xLevel = 0;
  g.xIndex = 0;
  g.groupChoice = 700;
  ComputeModelSeries(ctx, g);
  // 2.0 + 0.5 * mean(W) 4 + 1.5 x: a straight line kept as its two ends.
  EXPECT_EQ(g.pointsPerCurve, 2);
  // At x = 10 the sum is 2 + 2 + 15 = 19, at x = 90 it is 2 + 2 + 135 = 139. These numbers have
  // exact binary forms, so the pairs can be compared without a tolerance.
  EXPECT_EQ(points(g, 0), (std::vector<std::pair<double, double>>{{10, 19}, {90, 139}}));
  EXPECT_EQ(g.legendTexts[0], "");

  // Held at zero instead of the mean: W's term drops out.
  g.holdAtZero = 1;
  // The hold setting is read when the series is computed, so the terms need not be prepared again.
  // The line drops by 0.5 * 4 = 2, to 17 and 137.
  ComputeModelSeries(ctx, g);
  EXPECT_EQ(points(g, 0), (std::vector<std::pair<double, double>>{{10, 17}, {90, 137}}));
}

TEST(GraphFile, BernoulliCurvesAreThinnedAndBackTransformed) {
  FakeServices ui;
  Context ctx = graphModel(ui, "bernoulli.geq", false, 1);
  GraphState g;
  InitGraphSettings(g);
  ResetGraphSelection(g);
  ASSERT_EQ(ReadGraphFile(ctx, g, ui, 155), 1) << (ui.messages.empty() ? "" : ui.messages[0]);
  // Stored unit-specific, Laplace, final: vectors 0, 2, 1.
  EXPECT_EQ(g.gammaVectors[0], (std::vector<double>{-3.0, 0.2, 0.05}));
  // The checks follow the order in the file: the second stored vector lands in slot 2 and the
  // third in slot 1. A reader that filled the slots in sequence would swap these two.
  EXPECT_EQ(g.gammaVectors[2], (std::vector<double>{-2.0, 0.1, 0.04}));
  EXPECT_EQ(g.gammaVectors[1], (std::vector<double>{-1.0, 0.3, 0.03}));
  PrepareModelGraph(ctx, g);
  g.xLevel = 0;
  g.xIndex = 0;
  g.groupChoice = 700;
  ComputeModelSeries(ctx, g);
  // 81 points thinned with step 10, then the last again; y = 1/(1+exp(-(-3 + 0.2*4 + 0.05x))).
  ASSERT_EQ(g.pointsPerCurve, 10);
  const auto curve = points(g, 0);
  ASSERT_EQ(curve.size(), 10U);
  for (std::size_t i = 0; i < curve.size(); ++i) {
    // Points 0, 10, ..., 80 of the 81 are kept, which is nine, and the ninth is already the last
    // point. Adding the last again makes ten, with x = 90 at both i = 8 and i = 9.
    const double x = i < 9 ? 10.0 * static_cast<double>(i + 1) : 90.0;
    EXPECT_EQ(curve[i].first, x);
    // The constant -2.2 is -3 + 0.2 * 4, with W at its mean. At x = 10 the predictor is -1.7 and
    // the curve about 0.154.
    EXPECT_NEAR(curve[i].second, 1.0 / (1.0 + std::exp(-(-2.2 + 0.05 * x))), 1e-12);
  }

  // +/- 2 s.e.'s of X (mean 10, spread 2): 50 points 6.00 + 0.16 i, thinned with step 6.
  g.groupChoice = 703;
  ComputeModelSeries(ctx, g);
  const auto wide = points(g, 0);
  ASSERT_EQ(wide.size(), 10U);
  // Point numbers 0, 6, ..., 48 are kept, so neighbours lie 6 * 0.16 = 0.96 apart. Number 48 is at
  // 13.68, and the added last point, number 49, is at 13.84; here the two differ, unlike in the
  // percentile range above.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(wide[i].first, 6.0 + 0.96 * static_cast<double>(i), 1e-12);
  EXPECT_NEAR(wide[8].first, 13.68, 1e-12);
  EXPECT_NEAR(wide[9].first, 13.84, 1e-12);

  // A Poisson outcome: exp of the linear predictor.
  ctx.model.distribution = 2;
  // The percentile range is put back, since the choice of the previous step stays in the state.
  // The changed distribution takes effect without reading the file again.
  g.groupChoice = 700;
  ComputeModelSeries(ctx, g);
  ASSERT_EQ(g.pointsPerCurve, 10);
  EXPECT_NEAR(points(g, 0)[0].second, std::exp(-2.2 + 0.5), 1e-12);

  // The population-average vector when chosen.
  g.fixedEffectSource = 1;
  // The gammas are copied into the terms here, so a new choice of vector shows only after another
  // call. The value -1.0 is the first entry of gammaVectors[1].
  PrepareModelGraph(ctx, g);
  EXPECT_EQ(g.terms[0].gamma, -1.0);
}

TEST(GraphFile, TwoZFociGiveSixLabelledCurvesInOrder) {
  FakeServices ui;
  Context ctx = graphModel(ui, "two_z.geq", true);
  GraphState g;
  InitGraphSettings(g);
  ResetGraphSelection(g);
  ASSERT_EQ(ReadGraphFile(ctx, g, ui, 155), 1) << (ui.messages.empty() ? "" : ui.messages[0]);
  PrepareModelGraph(ctx, g);
  g.xLevel = 0;
  g.xIndex = 0;
  g.groupChoice = 700;
  // The y fields hold the first Z focus and the z fields the second. Range 706 takes three
  // percentiles of W (2.5, 5, 7.5) and 705 takes two of V (25, 75).
  g.yLevel = 1;
  g.yIndex = 0;  // W: percentiles k / 10
  g.yRange = 706;
  g.zLevel = 1;
  g.zIndex = 1;  // V: percentiles k
  g.zRange = 705;
  ComputeModelSeries(ctx, g);
  ASSERT_EQ(g.zValueCount, 3);
  ASSERT_EQ(g.z2ValueCount, 2);
  // Three values of W times two of V give six curves. The second focus changes fastest, so curve s
  // has W value s / 2 and V value s % 2.
  ASSERT_EQ(g.curvePoints.size(), 6U);
  const std::vector<std::string> labels = {"W = 2.500,V = 25", "W = 2.500,V = 75", "W = 5,V = 25",
                                           "W = 5,V = 75",     "W = 7.500,V = 25", "W = 7.500,V = 75"};
  const double w[] = {2.5, 2.5, 5, 5, 7.5, 7.5}, v[] = {25, 75, 25, 75, 25, 75};
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(g.legendTexts[static_cast<std::size_t>(s)], labels[static_cast<std::size_t>(s)]);
    // 1.0 + 2.0 w + 0.1 v + 1.5 x at x = 10 and 90.
    const auto c = points(g, s);
    ASSERT_EQ(c.size(), 2U);
    // For s = 0 the ends are 1 + 5 + 2.5 + 15 = 23.5 and 1 + 5 + 2.5 + 135 = 143.5.
    EXPECT_NEAR(c[0].second, 1.0 + 2.0 * w[s] + 0.1 * v[s] + 15.0, 1e-12);
    EXPECT_NEAR(c[1].second, 1.0 + 2.0 * w[s] + 0.1 * v[s] + 135.0, 1e-12);
    // The colour tells the W values apart and the line style the V values, so both can be read
    // from one curve.
    EXPECT_EQ(g.curveColourIndexes[static_cast<std::size_t>(s)], (std::vector<int>{9, 12, 2})[static_cast<std::size_t>(s / 2)]);
    EXPECT_EQ(g.curveLineStyles[static_cast<std::size_t>(s)], s % 2);
  }
  EXPECT_EQ(g.legendTexts[6], "");
}

TEST(GraphFile, ForeignStaleAndDamagedFilesAreRefused) {
  const std::string other = " is the output of another model. Please re-run this analysis.";
  // Each row gives a file, the expected result and the message. The accepted row has an empty
  // message and so expects none at all.
  const struct {
    const char* file;
    int accepted;
    std::string message;  // after the path when it starts with a blank
  } cases[] = {
      {"old_version.geq", 0, "geq file out of date.  Please re-run the analysis"},
      {"float_5349.geq", 0, "geq file out of date.  Please re-run the analysis"},
      {"version_535.geq", 1, ""},
      {"trv3_magic.geq", 0, " is not a TRV2S graph file!"},
      {"wrong_count.geq", 0, other},
      {"many_level1.geq", 0, other},
      {"many_records.geq", 0, "Hmm.  The T's do not match"},
      {"foreign.geq", 0, " was not made with TRV2S. Unable to continue"},
      {"missing.geq", 0, "Hmm.  Cannot open graph file.  Why?"},
  };
  // Services, model and state are made anew for each file, so neither messages nor tables of one
  // case reach the next.
  for (const auto& c : cases) {
    FakeServices ui;
    Context ctx = graphModel(ui, c.file);
    GraphState g;
    EXPECT_EQ(ReadGraphFile(ctx, g, ui, 155), c.accepted) << c.file;
    const std::string expected =
        c.message.empty() ? "" : c.message[0] == ' ' ? ctx.model.graphFileName + c.message : c.message;
    EXPECT_EQ(ui.messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected})
        << c.file;
  }
  // The data graphs go on without a graph file, silently.
  FakeServices ui;
  Context ctx = graphModel(ui, "missing.geq");
  GraphState g;
  // The result is 0 here too, as for a refused file; what differs for command 278 is that no
  // message is shown.
  EXPECT_EQ(ReadGraphFile(ctx, g, ui, 278), 0);
  EXPECT_TRUE(ui.messages.empty());

  // Every truncation of a good file is refused as another model's output.
  const std::string whole = read_file(graph_data / "normal.geq");
  const fs::path dir = scratch("graph_truncated");
  FakeServices cutUi;
  Context cut = graphModel(cutUi, "normal.geq");
  // The model still matches normal.geq and just the path is changed, so the missing bytes are the
  // one reason for a refusal. The fixture itself is not written to.
  cut.model.graphFileName = (dir / "cut.geq").string();
  // Sizes 0 to 24 are tried one by one, then 85, 146 and so on in steps of 61. The full size is
  // left out, as that file would be accepted.
  for (std::size_t size = 0; size < whole.size(); size += size < 24 ? 1 : 61) {
    write_file(dir / "cut.geq", whole.substr(0, size));
    // The services are shared by the rounds, so without this the count of one message would fail
    // from the second round on.
    cutUi.messages.clear();
    GraphState cg;
    EXPECT_EQ(ReadGraphFile(cut, cg, cutUi, 155), 0) << size;
    EXPECT_EQ(cutUi.messages.size(), 1U) << size;
  }
}

TEST(GraphFile, CategoricalXSetsOneMemberPerPoint) {
  // Members A (the X focus), B and C of a categorical level-1 variable; y = 1 + 2 A + 3 B + 4 C.
  Context ctx;
  GraphState g;
  InitGraphSettings(g);
  ResetGraphSelection(g);
  GraphVarList& list = g.lists[0];
  list.count = 3;
  list.names = {trv::name_from_text("A"), trv::name_from_text("B"), trv::name_from_text("C")};
  // The first argument is the index of the last name, not the number of names: 2 for three names.
  trv::trim_name_list(2, list.names);
  list.means = {0.2, 0.3, 0.4};
  list.percentiles.assign(3, PercentileTable{});
  GraphVariable member;
  member.minimum = 0.0;
  member.maximum = 1.0;
  member.twoValued = 1;
  list.vars.assign(3, member);
  list.vars[1].transformKind = list.vars[2].transformKind = 5;
  g.categoricalLevel = 0;
  // One entry per point along the axis: -1 is the reference category, the others are indexes into
  // the level-1 graph list.
  g.categoricalMembers = {-1, 0, 1, 2};
  g.terms.assign(4, ModelGraphTerm());
  for (int t = 0; t < 4; ++t) {
    // Term t has the gamma t + 1 and the graph variable t - 1, so the intercept gets -1, meaning
    // no variable, and A, B and C get 0, 1 and 2.
    g.terms[static_cast<std::size_t>(t)].gamma = t + 1;
    g.terms[static_cast<std::size_t>(t)].factorCount = 2;
    g.terms[static_cast<std::size_t>(t)].modelVar = {t, 0, 0};
    g.terms[static_cast<std::size_t>(t)].graphVar = {t - 1, 0, 0};
  }
  g.termsPerCategory = {4};
  g.xLevel = 0;
  g.xIndex = 0;
  g.xTwoValued = 1;
  ComputeModelSeries(ctx, g);
  // Each point adds the gamma of one member to the intercept: 1, 1 + 2, 1 + 3, 1 + 4. The means
  // 0.2, 0.3 and 0.4 must not enter, or the other members would shift each point.
  EXPECT_EQ(points(g, 0), (std::vector<std::pair<double, double>>{{0, 1}, {1, 3}, {2, 4}, {3, 5}}));
  EXPECT_EQ(g.xCategoryLabels, (std::vector<std::string>{"Ref", "A", "B", "C"}));
}

TEST(GraphFile, InterceptOnlyLevelOneReadsNoSummaries) {
  FakeServices ui;
  Context ctx = graphModel(ui, "intercept_only.geq", false, 0, false);
  GraphState g;
  ASSERT_EQ(ReadGraphFile(ctx, g, ui, 155), 1) << (ui.messages.empty() ? "" : ui.messages[0]);
  EXPECT_EQ(g.lists[0].count, 0);
  // The name list keeps one entry although the count is 0, so loops over the variables have to go
  // by count and not by names.size().
  EXPECT_EQ(g.lists[0].names.size(), 1U);
  EXPECT_EQ(g.lists[1].count, 1);
  EXPECT_EQ(g.fixedCoefficientFlags, (std::vector<int>{0}));
  EXPECT_EQ(g.fittedCoefficients, (std::vector<double>{1, 2}));
  EXPECT_EQ(g.fittedValues, (std::vector<double>{1, 2, 3, 4}));
}

TEST(GraphFile, ConstrainedGammasTakeTheirGroupsFirstValue) {
  FakeServices ui;
  Context ctx = graphModel(ui, "wrong_count.geq");
  // Gammas 0 and 2 constrained equal: two stored values for three gammas.
  ctx.tests.constrain = {1, 0, 1};
  GraphState g;
  ASSERT_EQ(ReadGraphFile(ctx, g, ui, 155), 1) << (ui.messages.empty() ? "" : ui.messages[0]);
  // The stored values 2.0 and 0.5 go to gammas 0 and 1; gamma 2 is in the group of gamma 0 and
  // repeats 2.0. Without the constraint the same file is refused for its count.
  EXPECT_EQ(g.gammaVectors[0], (std::vector<double>{2.0, 0.5, 2.0}));
  // A free gamma before the group.
  ctx.tests.constrain = {0, 1, 1};
  ASSERT_EQ(ReadGraphFile(ctx, g, ui, 155), 1);
  // Gamma 0 is free and takes 2.0, gamma 1 opens the group with 0.5 and gamma 2 repeats it. The
  // second read into the same state replaces the vector rather than adding to it.
  EXPECT_EQ(g.gammaVectors[0], (std::vector<double>{2.0, 0.5, 0.5}));
}

}  // namespace
}  // namespace wtrv_test
