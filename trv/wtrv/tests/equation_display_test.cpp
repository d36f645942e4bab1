// The equation display on a recording canvas with fixed-width metrics:
// the pieces drawn, the rectangles that clicks use, and the counts.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_services.h"
#include "model/basic_specs.h"
#include "model/equation_display.h"
#include "model/hit_tests.h"
#include "model/model_edit.h"
#include "recording_canvas.h"
#include "wtrv_process.h"

namespace wtrv_test {
namespace {

using namespace trv::wtrv;
using Texts = std::vector<std::string>;

const EquationNode& at(const Context& ctx, int i) { return ctx.model.pool[static_cast<std::size_t>(i)]; }

// The random term of the equation at `head`.
const EquationNode& randomOf(const Context& ctx, int head) {
  int t = head;
  while (at(ctx, t).token == 0) t = at(ctx, t).next;
  return at(ctx, t);
}

RecordingCanvas draw(Context& ctx, int right = 600, bool metafile = false, int clientHeight = 400) {
  RecordingCanvas canvas;
  FixedMetrics metrics;
  EXPECT_TRUE(DrawModel(ctx, canvas, metrics, DrawArea{0, right, clientHeight, metafile}));
  return canvas;
}

// Normal font 16 high (3 internal, 1 external leading), 7 pixels a character:
// subscript drop 8, line height 24, level-2 indent 17.
TEST(EquationDisplay, SleepModelWithLevelSubscripts) {
  Context ctx = sleepModel();
  FakeServices ui;
  withOutcome(ctx, ui);
  SetRandomOn(ctx, 1, TokenU, 0);  // DAYS's equation is the current one
  ctx.prefs.useLevelSubscripts = 1;
  const RecordingCanvas c = draw(ctx);
  EXPECT_EQ(c.textsBetween("LEVEL 1 MODEL ", "LEVEL 2 MODEL  "),
            (Texts{"REACTION", "ij", "  =  ", "\u03b2", "0j", " + ", "\u03b2", "1j", "(", "DAYS", "ij", ")", " + ",
                   "r", "ij"}));
  const Texts intercept{"\u03b2", "0j", "  =  ", "\u03b3", "00", " + ", "u", "0j"};
  const Texts days{"\u03b2", "1j", "  =  ", "\u03b3", "10", " + ", "u", "1j"};
  Texts level2 = intercept;
  level2.insert(level2.end(), days.begin(), days.end());
  level2.insert(level2.end(), days.begin(), days.end());  // the selected equation once more, on its highlight
  EXPECT_EQ(c.textsBetween("LEVEL 2 MODEL  ", ""), level2);
  EXPECT_FALSE(c.pieces[c.pieces.size() - 17].highlighted);
  EXPECT_TRUE(c.pieces.back().highlighted);
  EXPECT_EQ(c.highlightFills, 1);
  EXPECT_EQ(ctx.model.gammaCount, 2);
  EXPECT_EQ(ctx.model.level1TermCount, 2);
  EXPECT_EQ(ctx.model.level2RandomCount, 2);

  // Heading at y 8; the level-1 block one line lower; the level-2 heading a
  // drop and a line below that, its first equation 17 lower; bands end 1 + 24
  // below their text top (3 below the band top).
  const int interceptTerm = at(ctx, ctx.model.outcomeNode).next;
  const int daysTerm = at(ctx, interceptTerm).next;
  EXPECT_EQ(at(ctx, ctx.model.outcomeNode).rect, (std::array<int, 4>{10, 32, 600, 56}));
  const int eq0 = at(ctx, interceptTerm).sub[0], eq1 = at(ctx, daysTerm).sub[0];
  EXPECT_EQ(at(ctx, eq0).rect, (std::array<int, 4>{0, 81, 600, 109}));
  EXPECT_EQ(at(ctx, eq1).rect, (std::array<int, 4>{0, 109, 600, 137}));
  // The box of u: from its plus (x 27 + β 7 + "0j" 15 + "  =  " 35 + γ 7 + "00" 15)
  // to after its subscript plus that subscript's width again; down to drop + small height.
  EXPECT_EQ(randomOf(ctx, eq0).toggleRect, (std::array<int, 4>{106, 84, 163, 105}));

  // A click in the box of the selected equation switches its random term; elsewhere it selects.
  const auto& box = randomOf(ctx, eq1).toggleRect;
  Hit h = HitLevel2Equation(ctx, box[0] + 2, box[1] + 2);
  EXPECT_TRUE(h.toggled);
  EXPECT_EQ(randomOf(ctx, eq1).randomOn, 0);
  h = HitLevel2Equation(ctx, 300, 90);
  EXPECT_TRUE(h.hit);
  EXPECT_FALSE(h.toggled);
  EXPECT_EQ(ctx.model.currentLevel2Equation, eq0);

  // Switched off: grey on screen, left out (with its plus) of an exported drawing.
  const RecordingCanvas screen = draw(ctx);
  EXPECT_EQ(ctx.model.level2RandomCount, 1);
  int grey = 0;
  for (const Piece& p : screen.pieces) grey += p.ink == Ink::SwitchedOff;
  EXPECT_EQ(grey, 3);  // " + ", "u", "1j"
  const RecordingCanvas exported = draw(ctx, 600, true);
  EXPECT_EQ(exported.count("u"), 1);
  EXPECT_EQ(exported.textsBetween("LEVEL 2 MODEL  ", ""),
            (Texts{"\u03b2", "0j", "  =  ", "\u03b3", "00", " + ", "u", "0j", "\u03b2", "1j", "  =  ", "\u03b3", "10"}));
  EXPECT_EQ(exported.highlightFills, 0);

  // Scrolled down one line in a window 100 high: the bands move up 24; the
  // last one starts below the window (one line) and the scroll position adds one.
  EXPECT_EQ(ctx.model.drawnHeight, 137 + 24);
  ctx.model.mainScrollPos = 1;
  draw(ctx, 600, false, 100);
  EXPECT_EQ(at(ctx, eq1).rect, (std::array<int, 4>{0, 85, 600, 113}));
  EXPECT_EQ(ctx.model.linesBelowMain, 2);
  EXPECT_EQ(ctx.model.drawnHeight, 137 + 24);

  // Level-1 variance predicted by DAYS: a line of its own below the equation.
  ctx.model.mainScrollPos = 0;
  ctx.model.settings.heteroL1Var = 1;
  ctx.model.items[0][2].varianceCovariate = 1;
  const RecordingCanvas hetero = draw(ctx);
  EXPECT_EQ(hetero.textsBetween(")", "LEVEL 2 MODEL  "),
            (Texts{" + ", "r", "ij", "Var(", "r", "ij", ")", "  =  ", "\u03c3", "2", "ij", " and log(", "\u03c3", "2",
                   "ij", ") = ", "\u03b1", "0", " + ", "\u03b1", "1", "(", "DAYS", "ij", ")"}));
  const auto var = std::find_if(hetero.pieces.begin(), hetero.pieces.end(), [](const Piece& p) { return p.text == "Var("; });
  EXPECT_EQ(var->y, 32 + 24 + 8);
}

TEST(EquationDisplay, CentringWithAndWithoutLevelSubscripts) {
  struct Case {
    int subscripts;
    Texts level1;
    Font nameFont;
  };
  const Case cases[] = {
      {1, {"REACTION", "ij", "  =  ", "\u03b2", "0j", " + ", "\u03b2", "1j", "(", "DAYS", "ij", " - ", "DAYS", ".",
           "j", ")", " + ", "r", "ij"}, Font::Normal},
      {0, {"(bold: group-mean centering; bold italic: grand-mean centering)", "REACTION", "  =  ", "\u03b2", "0", " + ",
           "\u03b2", "1", "(", "DAYS", ")", " + ", "r"}, Font::Bold},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.subscripts);
    Context ctx = sleepModel();
    FakeServices ui;
    withOutcome(ctx, ui, 112);
    ctx.prefs.useLevelSubscripts = k.subscripts;
    const RecordingCanvas c = draw(ctx);
    EXPECT_EQ(c.textsBetween("LEVEL 1 MODEL ", "LEVEL 2 MODEL  "), k.level1);
    for (const Piece& p : c.pieces) {
      if (p.text == "DAYS") {
        EXPECT_EQ(p.font, k.nameFont);
      }
    }
    EXPECT_EQ(c.lines, k.subscripts == 1 ? 1 + 4 : 4);  // the bar over the mean, the selection's frame
    EXPECT_EQ(c.count("(bold italic: grand-mean centering)"), 1 - k.subscripts);
  }
}

TEST(EquationDisplay, LinkLinesOfBinaryAndCountOutcomes) {
  const Texts terms{"  =  ", "\u03b2", "0j", " + ", "\u03b2", "1j", "(", "DAYS", "ij", ")"};
  struct Case {
    int button;
    const char* count;
    Texts lines;
  };
  const char* phi = "\u03d5";
  const char* eta = "\u03b7";
  const char* lambda = "\u03bb";
  const Case cases[] = {
      {398, "None", {"Prob(", "REACTION", "ij", "=1|", "\u03b2", "j", ") = ", phi, "ij",
                     "Log[", phi, "ij", "/(1 - ", phi, "ij", ")] = ", eta, "ij", eta, "ij"}},
      {399, "EXPO", {"E(", "REACTION", "ij", "=1|", "\u03b2", "j", ") = ", phi, "ij", "*", "EXPO",
                     "Log[", phi, "ij", "/(1 - ", phi, "ij", ")] = ", eta, "ij", eta, "ij"}},
      {400, "None", {"E(", "REACTION", "ij", "|", "\u03b2", "ij", ") = ", lambda, "ij",
                     "Log[", lambda, "ij", "] = ", eta, "ij", eta, "ij"}},
      {401, "EXPO", {"E(", "REACTION", "ij", "|", "\u03b2", "ij", ") = ", lambda, "ij", "*", "EXPO",
                     "Log[", lambda, "ij", "] = ", eta, "ij", eta, "ij"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.button);
    Context ctx = sleepModel();
    FakeServices ui;
    withOutcome(ctx, ui);
    ctx.prefs.useLevelSubscripts = 1;
    ASSERT_TRUE(ok(ctx, ui, k.button, "", k.count));
    const RecordingCanvas c = draw(ctx);
    Texts expected = k.lines;
    expected.insert(expected.end(), terms.begin(), terms.end());  // sigma^2 fixed: no level-1 error
    EXPECT_EQ(c.textsBetween("LEVEL 1 MODEL ", "LEVEL 2 MODEL  "), expected);
    // The equation follows on the third line of the outcome's band.
    const int top = ctx.model.pool[static_cast<std::size_t>(ctx.model.outcomeNode)].rect[1];
    const auto last = std::find_if(c.pieces.begin(), c.pieces.end(), [](const Piece& p) { return p.text == "DAYS"; });
    EXPECT_EQ(last->y, top + 2 * 24);
  }
}

TEST(EquationDisplay, OrdinalAndMultinomialOutcomes) {
  Context ctx = sleepModel();
  FakeServices ui;
  withOutcome(ctx, ui);
  ctx.prefs.useLevelSubscripts = 1;
  ASSERT_TRUE(ok(ctx, ui, 403, "4"));
  RecordingCanvas c = draw(ctx);
  EXPECT_EQ(c.textsBetween("LEVEL 1 MODEL ", "LEVEL 2 MODEL  "),
            (Texts{"Prob[R <= 1|", "\u03b2", "j", "] = P'(1) = P(1)",
                   "Prob[R <= 2|", "\u03b2", "j", "] = P'(2) = P(1)", " + P(2)",
                   "Prob[R <= 3|", "\u03b2", "j", "] = P'(3) = P(1)", " + P(2)", " + P(3)",
                   "Prob[R <= 4|", "\u03b2", "j", "] = 1.0",
                   "P(1) = Prob[REACTION(1)=1|", "\u03b2", "j", "]",
                   "P(2) = Prob[REACTION(2)=1|", "\u03b2", "j", "]",
                   "P(3) = Prob[REACTION(3)=1|", "\u03b2", "j", "]",
                   "Log[P'(1)/(1 - P'(1)] = ", "\u03b2", "0j", " + ", "\u03b2", "1j", "(", "DAYS", "ij", ")",
                   "Log[P'(2)/(1 - P'(2)] = ", "\u03b2", "0j", " + ", "\u03b2", "1j", "(", "DAYS", "ij", ")", " + ",
                   "\u03b4", "(2)",
                   "Log[P'(3)/(1 - P'(3)] = ", "\u03b2", "0j", " + ", "\u03b2", "1j", "(", "DAYS", "ij", ")", " + ",
                   "\u03b4", "(3)"}));
  // Two thresholds, each a line of its own and a gamma.
  EXPECT_EQ(c.count("\u03b4"), 4);
  EXPECT_EQ(ctx.model.gammaCount, 4);
  EXPECT_EQ(ctx.model.level1TermCount, 2);

  ASSERT_TRUE(ok(ctx, ui, 402, "3"));
  c = draw(ctx);
  const Texts level1 = c.textsBetween("LEVEL 1 MODEL ", "LEVEL 2 MODEL  ");
  const Texts head(level1.begin(), level1.begin() + 15);
  EXPECT_EQ(head, (Texts{"Prob[REACTION(1)=1|", "\u03b2", "j", "] = P(1)", "Prob[REACTION(2)=1|", "\u03b2", "j",
                         "] = P(2)", "Prob[REACTION(3)=1|", "\u03b2", "j", "] = P(3)", " = 1", " - P(1)", " - P(2)"}));
  EXPECT_EQ(Texts(level1.begin() + 15, level1.begin() + 19), (Texts{"Log[P(1)/P(3)] = ", "\u03b2", "0j", "(1)"}));
  EXPECT_EQ(c.count("For category 1"), 1);
  EXPECT_EQ(c.count("For category 2"), 1);
  EXPECT_EQ(c.count("For category 3"), 0);
  EXPECT_EQ(ctx.model.level1TermCount, 4);
  EXPECT_EQ(ctx.model.gammaCount, 4);
}

TEST(EquationDisplay, NarrowWindowsAndModelsWithoutIntercept) {
  Context ctx = sleepModel();
  FakeServices ui;
  withOutcome(ctx, ui);
  ctx.model.selectedItem = 0;
  ctx.model.level1TermCount = CountLevel1Terms(ctx);
  DeleteLevel1Term(ctx, ui);
  // Narrower than one term: an item that does not fit moves to a new line
  // once (the started term erased and drawn again there) and runs past the edge.
  const RecordingCanvas c = draw(ctx, 40);
  EXPECT_EQ(c.textsBetween("LEVEL 1 MODEL ", "LEVEL 2 MODEL  "),
            (Texts{"(bold: group-mean centering; bold italic: grand-mean centering)", "REACTION", "  =  ", "\u03b2",
                   "1", "(", "\u03b2", "1", "(", "DAYS", ")", " + ", "r"}));
  EXPECT_LT(ctx.model.lineBreakChecks, 20);
  EXPECT_EQ(ctx.model.gammaCount, 1);
  EXPECT_EQ(ctx.model.level1TermCount, 1);
  const auto days = std::find_if(c.pieces.begin(), c.pieces.end(), [](const Piece& p) { return p.text == "DAYS"; });
  EXPECT_EQ(days->y, 56);
  EXPECT_EQ(days->x, 101 + 7 + 8 + 7);  // after "REACTION  =  ", the coefficient and "("
}

TEST(EquationDisplay, ThreeLevelsCountGammasAtLevelThree) {
  Context ctx = opened(2, {{"INTRCPT1", "Y", "X"}, {"INTRCPT2", "A"}, {"INTRCPT3", "Z"}});
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  ctx.model.selectedLevel = 1;
  ctx.model.selectedItem = 1;
  ASSERT_EQ(AddLevel2Term(ctx, ui, 115), 1);  // A in the intercept's equation
  ctx.model.selectedLevel = 2;
  ctx.model.selectedItem = 1;
  ASSERT_EQ(AddLevel3Term(ctx, ui, 376), 1);  // Z in A's level-3 equation
  ctx.prefs.useLevelSubscripts = 1;
  const RecordingCanvas c = draw(ctx);
  EXPECT_EQ(c.textsBetween("LEVEL 1 MODEL ", "LEVEL 2 MODEL  "),
            (Texts{"Y", "ijk", "  =  ", "\u03c0", "0jk", " + ", "e", "ijk"}));
  const Texts level3 = c.textsBetween("LEVEL 3 MODEL  ", "");
  EXPECT_EQ(Texts(level3.begin(), level3.begin() + 21),
            (Texts{"\u03b2", "00k", "  =  ", "\u03b3", "000", " + ", "u", "00k",
                   "\u03b2", "01k", "  =  ", "\u03b3", "010", " + ", "\u03b3", "011", "(", "Z", "k", ")", " + "}));
  EXPECT_EQ(ctx.model.gammaCount, 3);
  EXPECT_EQ(ctx.model.level3EquationCount, 2);
  EXPECT_EQ(ctx.model.level2RandomCount, 1);
  EXPECT_EQ(ctx.model.level3RandomCount, 1);  // A's u is off
}

TEST(EquationDisplay, LineBreakGuardStopsTheDrawing) {
  Context ctx = sleepModel();
  RecordingCanvas canvas;
  const DrawArea area{0, 100, 400, false};
  for (const int before : {15000, 15001}) {
    ctx.model.lineBreakChecks = before;
    LineBreak lb{ctx, canvas, area, 24};
    int x = 90, y = 10;
    const int broke = lb.BreakLineIfNeeded(x, y, 100, 20, 50, 0, 0);
    EXPECT_EQ(broke, before == 15000 ? 1 : 0);
    EXPECT_EQ(lb.abandoned, before > 15000);
    EXPECT_EQ(x, before == 15000 ? 20 : 90);
  }
}

// Occurrences of `piece` as the whole text of an SVG text element.
int svgTexts(const std::string& svg, const std::string& piece) {
  int n = 0;
  const std::string element = ">" + piece + "</text>";
  for (std::size_t at = svg.find(element); at != std::string::npos; at = svg.find(element, at + 1)) ++n;
  return n;
}

// Clicks on the drawn equations through wtrv-script, and the model saved as SVG (command 159).
TEST(EquationDisplayScript, SvgThatCannotBeWrittenWholeLeavesTheEarlierFile) {
  const fs::path dir = sleep_dir("equation_svg_full");
  const std::string model = "popup 110\nclick REACTION\npopup 111\nclick DAYS\n";
  const Outcome whole = run_script(dir, model + "file whole.svg\ncommand 159\n", {"sleep.mdm"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::size_t size = read_file(dir / "whole.svg").size();
  ASSERT_GT(size, 4096u);
  // a disk that takes 4096 bytes a file: the drawing is refused naming the file, the earlier one stays
  write_file(dir / "m.svg", "earlier\n");
  const Outcome full = run_script(dir, model + "file m.svg\nmessage ok\ncommand 159\n", {"sleep.mdm"}, 4096);
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_NE(full.out.find("message: Unable to write m.svg\n"), std::string::npos) << full.out;
  EXPECT_EQ(read_file(dir / "m.svg"), "earlier\n");
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().rfind("m.svg.", 0), std::string::npos) << e.path();
}

TEST(EquationDisplayScript, ToggledRandomEffectIsSavedAndLeftOutOfTheSvg) {
  const fs::path dir = sleep_dir("equation_toggle");
  const std::string model = "popup 110\nclick REACTION\npopup 111\nclick DAYS\ncommand 393 2495\n";
  const Outcome r = run_script(dir,
                               model + "menu 159\nfile before.svg\ncommand 159\nfile -\ncommand 159\n"
                                       "equation 2 INTRCPT1\nequation 2 DAYS\ntoggle 2 DAYS\nfile m.trv\ncommand 104\n"
                                       "file after\ncommand 159\nfile nosuch/x.svg\nmessage ok\ncommand 159\n",
                               {"sleep.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("menu 159: 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("message: Cannot create .emf file!\n"), std::string::npos);
  const std::string trv = read_file(dir / "m.trv");
  EXPECT_NE(trv.find("\nlevel2:INTRCPT1=INTRCPT2+random/\nlevel2:DAYS=INTRCPT2/\n"), std::string::npos) << trv;
  const std::string before = read_file(dir / "before.svg"), after = read_file(dir / "after.svg");
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(svgTexts(before, "u"), 2);
  EXPECT_EQ(svgTexts(after, "u"), 1);
  EXPECT_EQ(svgTexts(before, "REACTION"), 1);
  EXPECT_EQ(svgTexts(before, "\u03b3"), 2);
  // Only the two files asked for: a cancelled chooser and a folder that does not exist write none.
  int svgs = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) svgs += e.path().extension() == ".svg";
  EXPECT_EQ(svgs, 2);

  // An equation that the model does not have ends the script.
  const Outcome bad = run_script(dir, model + "equation 2 NOSUCH\n", {"sleep.mdm"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("script line 6: no level-2 equation NOSUCH drawn"), std::string::npos) << bad.err;

  // Three levels: A's level-3 equation selected and its random term switched on; the level-2 one switched off.
  const Outcome three = run_script(dir,
                                   "popup 110\nclick Y\ncommand 464\npopup 115\nclick A\n"
                                   "equation 3 INTRCPT1 A\ntoggle 3 INTRCPT1 A\nequation 2 INTRCPT1\ntoggle 2 INTRCPT1\n"
                                   "file m3.trv\ncommand 104\n",
                                   {(fixtures / "headers" / "trv3_5305.mdm").string()});
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_NE(read_file(dir / "m3.trv")
                .find("\nlevel1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+A/\nlevel3:INTRCPT2=INTRCPT3+random/\n"
                      "level3:A=INTRCPT3+random/\n"),
            std::string::npos);
}

}  // namespace
}  // namespace wtrv_test
