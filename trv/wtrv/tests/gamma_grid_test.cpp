// The row labels of the general linear hypothesis grid and of Constrain
// Gammas painted on a recording canvas, and both grids scrolled by their own
// bars in the dialogs (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "dialogs/settings_dialogs.h"
#include "fake_services.h"
#include "qt_app.h"
#include "model/equation_display.h"
#include "recording_canvas.h"
#include "shell/interaction.h"
#include "shell/painter_canvas.h"

namespace wtrv_test {
namespace gamma_grid_test {

using namespace trv::wtrv;

// the one application of the test program
QApplication& qtApp() { return korapp_test::qtApp(); }

// Answers each prompt at once without opening a window, so a dialog under test can't block the
// run. Texts from message and askYesNo are kept in order in messages, and a yes/no question is
// answered with no.
struct NoInteraction : Interaction {
  std::vector<QString> messages;
  void message(const QString& text) override { messages.push_back(text); }
  bool askYesNo(const QString& text) override {
    messages.push_back(text);
    return false;
  }
  QString chooseFile(bool, const QString&, const QString&, const QString&, const QString&) override { return {}; }
  int popup(const std::vector<PopupItem>&) override { return 0; }
  std::optional<QColor> chooseColour(const QColor&) override { return std::nullopt; }
  int runModal(WtrvDialog&) override { return 2; }
};

// REACTION = INTRCPT1 + DAYS with the level-2 variables `w` in the intercept's equation, drawn once (gammaCount).
Context levelTwoModel(int w) {
  // INTRCPT2 takes index 0 of the level-2 names, so variable W1 is item 1 and Wi is item i; the
  // selection loop below counts from 1 for that reason.
  std::vector<std::string> level2 = {"INTRCPT2"};
  for (int i = 1; i <= w; ++i) level2.push_back("W" + std::to_string(i));
  Context ctx = opened(1, {{"INTRCPT1", "REACTION", "DAYS"}, level2});
  FakeServices ui;
  withOutcome(ctx, ui);
  ModelState& m = ctx.model;
  // Pool nodes are linked by index: next of the outcome node is the intercept's term, and its
  // sub[0] is the level-2 equation that is to receive the W terms.
  const int intercept = m.pool[static_cast<std::size_t>(m.outcomeNode)].next;
  m.currentLevel2Equation = m.pool[static_cast<std::size_t>(intercept)].sub[0];
  for (int i = 1; i <= w; ++i) {
    m.selectedLevel = 1;
    m.selectedItem = i;
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so can't
    // stand in a function that returns a Context.
    EXPECT_EQ(AddLevel2Term(ctx, ui, 115), 1);
  }
  RecordingCanvas canvas;
  FixedMetrics metrics;
  DrawArea area{50, 2000, 2000, false};
  EXPECT_TRUE(DrawModel(ctx, canvas, metrics, area));
  return ctx;
}

// One piece of text as the canvas should have recorded it. The x position is left out here and
// checked by a formula for the first line's pieces.
struct LabelPiece {
  Font font;
  std::string text;
  int y;
};

// Each label line as one text, "#" before the lines of a grid row.
std::vector<std::string> lineTexts(const Context& ctx) {
  std::vector<std::string> out;
  for (const GammaLabelLine& l : GammaLabelLines(ctx)) {
    // A negative gamma marks a line without a grid row, such as a level-1 equation or a category
    // header.
    std::string text = l.gamma >= 0 ? "#" : "";
    for (const LabelRun& r : l.runs) text += r.text;
    out.push_back(text);
  }
  return out;
}

// Checks the label lines in two ways: painted piece by piece with fonts and positions for two- and
// three-level models, then as joined texts for models with thresholds and with several categories.
TEST(GammaGrid, LabelsInTheSymbolFontWithTheirSubscripts) {
  FakeServices ui;
  // Three levels: level-1 and level-2 lines carry no grid row, level-3 lines do.
  Context three = opened(2, {{"INTRCPT1", "Y", "X"}, {"INTRCPT2", "A"}, {"INTRCPT3", "Z"}});
  three.model.outcomeIndex = 1;
  CreateModel(three, ui);
  three.model.selectedLevel = 1;
  three.model.selectedItem = 1;
  ASSERT_EQ(AddLevel2Term(three, ui, 115), 1);
  three.model.selectedLevel = 2;
  three.model.selectedItem = 1;
  // Z has to come after A: the expected labels give it subscript 011, which puts it in the level-3
  // equation of A's coefficient 01, beside that equation's own intercept 010.
  ASSERT_EQ(AddLevel3Term(three, ui, 376), 1);

  const struct {
    Context ctx;
    int first;
    std::vector<int> gammas;
    std::vector<LabelPiece> painted;
  } cases[] = {
      {levelTwoModel(1), 0, {-1, 0, 1, -1, 2},
       {{Font::Normal, "INTRCPT1, ", 0}, {Font::Symbol, "\u03b2", 0}, {Font::SmallItalic, "0", 8},
        {Font::Normal, "INTRCPT2, ", 20}, {Font::Symbol, "\u03b3", 20}, {Font::SmallItalic, "00", 28},
        {Font::Normal, "W1, ", 40}, {Font::Symbol, "\u03b3", 40}, {Font::SmallItalic, "01", 48},
        {Font::Normal, "DAYS slope, ", 60}, {Font::Symbol, "\u03b2", 60}, {Font::SmallItalic, "1", 68},
        {Font::Normal, "INTRCPT2, ", 80}, {Font::Symbol, "\u03b3", 80}, {Font::SmallItalic, "10", 88}}},
      // Scrolled by three lines: the lines above the top are not painted.
      {levelTwoModel(1), 3, {-1, 0, 1, -1, 2},
       {{Font::Normal, "DAYS slope, ", 0}, {Font::Symbol, "\u03b2", 0}, {Font::SmallItalic, "1", 8},
        {Font::Normal, "INTRCPT2, ", 20}, {Font::Symbol, "\u03b3", 20}, {Font::SmallItalic, "10", 28}}},
      {std::move(three), 2, {-1, -1, 0, -1, 1, 2},
       {{Font::Normal, "INTRCPT3, ", 0}, {Font::Symbol, "\u03b3", 0}, {Font::SmallItalic, "000", 8},
        {Font::Normal, "A, ", 20}, {Font::Symbol, "\u03b2", 20}, {Font::SmallItalic, "01", 28},
        {Font::Normal, "INTRCPT3, ", 40}, {Font::Symbol, "\u03b3", 40}, {Font::SmallItalic, "010", 48},
        {Font::Normal, "Z, ", 60}, {Font::Symbol, "\u03b3", 60}, {Font::SmallItalic, "011", 68}}},
  };
  for (const auto& c : cases) {
    const std::vector<GammaLabelLine> lines = GammaLabelLines(c.ctx);
    std::vector<int> gammas;
    for (const GammaLabelLine& l : lines) gammas.push_back(l.gamma);
    EXPECT_EQ(gammas, c.gammas);
    RecordingCanvas canvas;
    FixedMetrics metrics;
    PaintGammaLabels(canvas, metrics, lines, c.first, 20, 1000);
    // Fatal on a mismatch, since the loop below indexes the recorded pieces by the expected count.
    ASSERT_EQ(canvas.pieces.size(), c.painted.size());
    for (std::size_t i = 0; i < c.painted.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(canvas.pieces[i].font, c.painted[i].font);
      EXPECT_EQ(canvas.pieces[i].text, c.painted[i].text);
      EXPECT_EQ(canvas.pieces[i].y, c.painted[i].y);
    }
    // The symbol follows its text, the subscript the symbol.
    EXPECT_EQ(canvas.pieces[1].x, 2 + 7 * static_cast<int>(c.painted[0].text.size()));
    // "INTRCPT1, " has 10 characters, so its symbol starts at 2 + 70 = 72 and the subscript at 79.
    // The Greek letter takes two bytes in UTF-8 but counts as one width of 7, so its size() would
    // give the wrong offset.
    EXPECT_EQ(canvas.pieces[2].x, canvas.pieces[1].x + 7);
  }

  // Thresholds are grid rows; several categories get headers and suffixes.
  Context ctx = sleepModel();
  withOutcome(ctx, ui);
  // Four categories give two threshold rows, THOLD2 and THOLD3, after the coefficient rows.
  ASSERT_TRUE(ok(ctx, ui, 403, "4"));
  EXPECT_EQ(lineTexts(ctx), (std::vector<std::string>{"INTRCPT1, \u03b20", "#INTRCPT2, \u03b300", "DAYS slope, \u03b21",
                                                       "#INTRCPT2, \u03b310", "#THOLD2, \u03b4(2)",
                                                       "#THOLD3, \u03b4(3)"}));
  // The same context changes its distribution: the threshold rows must go, and three categories
  // give two blocks of five lines, each with a header that carries no row.
  ASSERT_TRUE(ok(ctx, ui, 402, "3"));
  const std::vector<std::string> multinomial = lineTexts(ctx);
  EXPECT_EQ(multinomial, (std::vector<std::string>{"For Category 1", "INTRCPT1, \u03b20(1)", "#INTRCPT2, \u03b300(1)",
                                                    "DAYS slope, \u03b21(1)", "#INTRCPT2, \u03b310(1)",
                                                    "For Category 2",
                                                    "INTRCPT1, \u03b20(2)", "#INTRCPT2, \u03b300(2)",
                                                    "DAYS slope, \u03b21(2)", "#INTRCPT2, \u03b310(2)"}));
  // lineTexts drops the fonts, so the bold header is checked on the run itself.
  EXPECT_EQ(GammaLabelLines(ctx)[0].runs[0].font, Font::Bold);
}

TEST(GammaGrid, DialogsScrollTheirFieldsWithTheirOwnBars) {
  // Qt needs the application object before font metrics or widgets are made.
  qtApp();
  // The coefficient letters are in the face that paints them (the Symbol
  // face of some systems is symbol-encoded and has none).
  const FontSet fonts = EquationFonts();
  for (const std::size_t f : {static_cast<std::size_t>(Font::Symbol), static_cast<std::size_t>(Font::BoldSymbol)}) {
    const QFontMetrics face(fonts[f]);
    for (const uint letter : {0x03b2u, 0x03b3u, 0x03c0u, 0x03b4u}) EXPECT_TRUE(face.inFontUcs4(letter));
  }
  // 14 label lines (INTRCPT1, INTRCPT2, W1..W10, DAYS, INTRCPT2) for 12 gammas; 12 lines fit.
  Context ctx = levelTwoModel(10);
  // One INTRCPT2 and ten W in the intercept's equation plus the INTRCPT2 of DAYS make 12. The
  // control ids and bar ranges below hold for this count alone.
  ASSERT_EQ(ctx.model.gammaCount, 12);
  FakeServices services;
  NoInteraction ui;
  // Both dialogs work on this ctx, so what they store can be read back from ctx.tests.
  SettingsHooks hooks{ctx, services, ui, [] {}};

  ctx.tests.currentHypothesis = 0;
  ctx.tests.hypotheses[0].coefficients.assign(144, 0.0);
  GeneralHypothesisDialog hypothesis(hooks, nullptr);
  // The test calls this itself because it doesn't run the dialog modally; the controls are looked
  // up afterwards.
  hypothesis.onInitDialog();
  EXPECT_EQ(hypothesis.findChild<QScrollArea*>(), nullptr);
  auto* rows = qobject_cast<QScrollBar*>(hypothesis.control(156));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->orientation(), Qt::Vertical);
  // 14 lines less the 12 that fit.
  EXPECT_EQ(rows->maximum(), 2);
  EXPECT_EQ(rows->singleStep(), 1);
  EXPECT_EQ(rows->pageStep(), 5);
  auto* grid = hypothesis.findChild<GammaGrid*>();
  ASSERT_NE(grid, nullptr);
  const int h = grid->rowHeight();
  auto* gamma0 = qobject_cast<QLineEdit*>(hypothesis.control(1500));
  auto* gamma1 = qobject_cast<QLineEdit*>(hypothesis.control(1505));
  // Field ids run in fives: 1500 + 5 * gamma + column. Gamma 1 starts at 1505, and this is the
  // fifth field of gamma 11, id 1559.
  auto* last = qobject_cast<QLineEdit*>(hypothesis.control(1500 + 11 * 5 + 4));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(gamma0->y(), h + 1);  // beside line 1; line 0 is INTRCPT1's
  EXPECT_EQ(last->y(), 13 * h + 1);
  for (const auto& [value, first, y0, hidden0] : {std::tuple{1, 1, 1, false}, std::tuple{2, 2, 1 - h, true},
                                                 std::tuple{9, 2, 1 - h, true}, std::tuple{0, 0, h + 1, false}}) {
    SCOPED_TRACE(value);
    rows->setValue(value);
    EXPECT_EQ(grid->firstLine(), first);
    EXPECT_EQ(gamma0->y(), y0);
    // isVisible would be false for each field while the dialog itself isn't shown; isHidden tells
    // the state of the field alone.
    EXPECT_EQ(gamma0->isHidden(), hidden0);
    EXPECT_EQ(gamma1->y(), y0 + h);
  }

  // Constrain Gammas: five more steps; every scroll first reads the fields.
  ConstrainDialog constrain(hooks, nullptr);
  constrain.onInitDialog();
  EXPECT_EQ(constrain.findChild<QScrollArea*>(), nullptr);
  auto* bar = qobject_cast<QScrollBar*>(constrain.control(157));
  ASSERT_NE(bar, nullptr);
  // The 2 steps of the other grid plus five.
  EXPECT_EQ(bar->maximum(), 7);
  // Here each gamma has one field, so the id is 1500 + gamma and 1511 belongs to gamma 11.
  auto* field = qobject_cast<QLineEdit*>(constrain.control(1511));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("0"));
  field->setText(QStringLiteral("3"));
  // The typed 3 must reach ctx.tests.constrain through this scroll, with no OK pressed, and must
  // still stand in the field afterwards.
  bar->setValue(7);
  ASSERT_EQ(ctx.tests.constrain.size(), 12u);
  EXPECT_EQ(ctx.tests.constrain[11], 3);
  EXPECT_EQ(field->text(), QStringLiteral("3"));
  EXPECT_TRUE(qobject_cast<QLineEdit*>(constrain.control(1500))->isHidden());
  EXPECT_FALSE(field->isHidden());
}

}  // namespace gamma_grid_test
}  // namespace wtrv_test
