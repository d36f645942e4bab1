// The equation display of multivariate and cross-classified models on a
// recording canvas, and what their command files carry.
#include <gtest/gtest.h>

#include <algorithm>

#include "cmdfile/command_file.h"
#include "fake_services.h"
#include "wtrv_process.h"
#include "model/equation_display.h"
#include "model/hit_tests.h"
#include "recording_canvas.h"

namespace wtrv_test {
namespace model_types_display_test {

using namespace trv::wtrv;

DrawArea wideArea() {
  DrawArea a;
  a.left = 50;
  a.right = 2000;
  a.clientHeight = 2000;
  return a;
}

// The model of outcome 1 on the header of fixture `file` (testdata/headers/make_headers.py).
Context fixtureModel(const char* file) {
  Context ctx;
  FakeServices ui;
  EXPECT_EQ(ReadMdmHeader(ctx, ui, (fixtures / "headers" / file).string()), 0);
  AllocItemTables(ctx);
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  return ctx;
}

// The model of fixture `file` with its first level-2 variable in the intercept's equation.
Context withFirstLevel2Term(const char* file) {
  Context ctx = fixtureModel(file);
  FakeServices ui;
  ctx.model.selectedLevel = 1;
  ctx.model.selectedItem = 1;
  EXPECT_EQ(AddLevel2Term(ctx, ui, 115), 1);
  return ctx;
}

// devuz2.mdm: a TRVN model Y1 = INTRCPT1 over two occasions IND1, IND2; Y2 an indicator.
Context trvnModel() { return fixtureModel("devuz2.mdm"); }

std::vector<std::string> texts(const RecordingCanvas& c) {
  std::vector<std::string> out;
  for (const Piece& p : c.pieces) out.push_back(p.text);
  return out;
}

TEST(ModelTypesDisplay, MultivariateStructures) {
  Context ctx = trvnModel();
  FakeServices ui;
  FixedMetrics metrics;
  const DrawArea area = wideArea();
  ctx.model.settings.reModel = 420;
  RecordingCanvas unrestricted;
  ASSERT_EQ(ctx.model.modelType, 3);
  ASSERT_TRUE(DrawModel(ctx, unrestricted, metrics, area));
  std::vector<std::string> t = texts(unrestricted);
  EXPECT_EQ(t.front(), "UNRESTRICTED MODEL ");
  EXPECT_EQ(t.back(), "\u0394");
  EXPECT_EQ(unrestricted.count("HOMOGENEOUS MODEL"), 0);
  // The measurement line: Y1 = (IND1)*Y1*... + (IND2)*Y1*...
  EXPECT_EQ(unrestricted.count("IND1"), 1);
  EXPECT_EQ(unrestricted.count("IND2"), 1);
  // One coefficient of two occasions: the residual stays, Var(epsilon).
  const std::vector<std::string> var = unrestricted.textsBetween("Var(", "\u0394");
  EXPECT_EQ(var, (std::vector<std::string>{"\u03b5", ")", "  =  "}));

  // As many coefficients as occasions: no residual, every level-2 equation ends with u, Var(u) = Delta.
  ctx.model.selectedLevel = 0;
  ctx.model.selectedItem = 2;
  ASSERT_NE(AddLevel1Term(ctx, ui, 111), no_node);
  RecordingCanvas allRandom;
  ASSERT_TRUE(DrawModel(ctx, allRandom, metrics, area));
  EXPECT_EQ(allRandom.count("u"), 3);  // two equations and the Var line
  EXPECT_EQ(allRandom.textsBetween("Var(", "\u0394"), (std::vector<std::string>{"u", ")", "  =  "}));

  // Log-linear with the unrestricted model skipped: the homogeneous preface and the log line.
  ctx.model.settings.reModel = 423;
  ctx.model.settings.skipUnrestricted = 1;
  ctx.model.items[0][2].varianceCovariate = 1;
  RecordingCanvas logLinear;
  ASSERT_TRUE(DrawModel(ctx, logLinear, metrics, area));
  t = texts(logLinear);
  EXPECT_EQ(t.front(), "HOMOGENEOUS MODEL");
  EXPECT_EQ(logLinear.count("LOG-LINEAR MODEL"), 1);
  EXPECT_EQ(logLinear.count("UNRESTRICTED MODEL "), 0);
  EXPECT_EQ(logLinear.count("and log("), 1);
  EXPECT_EQ(logLinear.count("\u03b1"), 2);  // alpha0 and alpha1 of Y2
}

// devuz3.mdm: a TRVN2 model; W in the intercept's level-2 equation, whose
// level-3 random term is off. The unrestricted block leaves it out, the
// homogeneous block's level-3 equations show it in the switched-off colour.
TEST(ModelTypesDisplay, ThreeLevelUnrestrictedBlockLeavesOutSwitchedOffTerms) {
  Context ctx = withFirstLevel2Term("devuz3.mdm");
  ModelState& m = ctx.model;
  ASSERT_EQ(m.modelType, 4);
  ctx.prefs.useLevelSubscripts = 1;
  m.settings.reModel = 421;
  m.settings.skipUnrestricted = 0;
  FixedMetrics metrics;
  const DrawArea area = wideArea();
  RecordingCanvas c;
  ASSERT_TRUE(DrawModel(ctx, c, metrics, area));
  using Texts = std::vector<std::string>;
  const Texts unrestricted = c.textsBetween("LEVEL 3 MODEL  ", "HOMOGENEOUS MODEL");
  EXPECT_EQ(unrestricted, (Texts{"\u03b2", "00j", "  =  ", "\u03b3", "000", " + ", "u", "00j", "\u03b2", "01j", "  =  ",
                                 "\u03b3", "010"}));
  bool inUnrestricted = false;
  int greyBefore = 0;
  Texts greyAfter;
  for (const Piece& p : c.pieces) {
    if (p.text == "UNRESTRICTED MODEL ") inUnrestricted = true;
    if (p.text == "HOMOGENEOUS MODEL") inUnrestricted = false;
    if (p.ink != Ink::SwitchedOff) continue;
    if (inUnrestricted) ++greyBefore;
    if (!inUnrestricted && greyAfter.size() < 3) greyAfter.push_back(p.text);
  }
  EXPECT_EQ(greyBefore, 0);
  EXPECT_EQ(greyAfter, (Texts{" + ", "u", "01k"}));  // W's level-3 random term
}

TEST(ModelTypesDisplay, LogLinearWithoutPredictorsWritesNoStructure) {
  Context ctx = trvnModel();
  FakeServices ui;
  ctx.model.settings.reModel = 423;
  std::vector<std::string> lines;
  ASSERT_TRUE(ComposeCommandFile(ctx, ui, lines));
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Log-linear specified, but nothing in C!"});
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("r_e_model:", 0) == 0; }));
}

TEST(ModelTypesDisplay, CrossClassifiedEquationAndRowColumnLine) {
  // txk2.mdm: Y, rows R1, columns C1.
  Context ctx = withFirstLevel2Term("txk2.mdm");
  FakeServices ui;
  ModelState& m = ctx.model;
  ASSERT_EQ(m.modelType, 5);
  m.selectedLevel = 2;
  m.selectedItem = 1;
  ASSERT_EQ(AddLevel2Term(ctx, ui, 377), 1);
  FixedMetrics metrics;
  const DrawArea area = wideArea();
  RecordingCanvas first;
  ASSERT_TRUE(DrawModel(ctx, first, metrics, area));
  EXPECT_EQ(m.gammaCount, 3);  // theta, gamma and beta
  EXPECT_EQ(first.count("\u03b8"), 2);  // the selected equation is drawn once more on its highlight
  // A click on R1's paired random effect switches it on.
  int r1 = no_node;
  for (int n = m.currentLevel2Equation; n != no_node; n = m.pool[static_cast<std::size_t>(n)].next) {
    if (m.pool[static_cast<std::size_t>(n)].name == "R1") r1 = n;
  }
  ASSERT_NE(r1, no_node);
  const auto r = m.pool[static_cast<std::size_t>(r1)].toggleRect;
  ASSERT_GT(r[2], r[0]);
  EXPECT_TRUE(HitLevel2Equation(ctx, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2).toggled);
  RecordingCanvas second;
  ASSERT_TRUE(DrawModel(ctx, second, metrics, area));
  EXPECT_EQ(second.textsBetween("\u03b3", ")"), (std::vector<std::string>{"01", " + ", "c", "01"}));
  EXPECT_EQ(m.level2RandomCount, 1);  // the intercept's row effect
  EXPECT_GT(second.highlightFills, 0);  // the selected equation

  // The combined model: theta, gamma R1, beta C1, the row and column effects and c with R1.
  RecordingCanvas mixed;
  ASSERT_TRUE(DrawMixedModel(ctx, mixed, metrics, area));
  const std::vector<std::string> t = texts(mixed);
  EXPECT_EQ(t.front(), "Y");
  EXPECT_EQ(t.back(), " + e");
  EXPECT_EQ(mixed.textsBetween("\u03b3", " + "), (std::vector<std::string>{"01", "R1"}));
  EXPECT_EQ(mixed.textsBetween("\u03b2", " + "), (std::vector<std::string>{"01", "C1"}));
  EXPECT_EQ(mixed.textsBetween("c", " + e"), (std::vector<std::string>{"00", " + ", "c", "01", "R1"}));

  std::vector<std::string> lines;
  ASSERT_TRUE(ComposeCommandFile(ctx, ui, lines));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "rowcol:INTRCPT1=theta+R1(RANDOM)+C1(FIXED),2+randomb+randomc"),
            lines.end());
}

}  // namespace model_types_display_test
}  // namespace wtrv_test
