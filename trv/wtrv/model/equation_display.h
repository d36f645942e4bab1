// The model drawn as level-1, level-2 and level-3 equations.  The drawing
// records the rectangles that clicks select and switch, and counts the
// model's parameters; it goes through `Canvas` and `TextMetrics`, so it
// paints a window, writes an SVG file or records the pieces for tests.
#pragma once

#include <string_view>

#include "model/context.h"

namespace trv::wtrv {

// Heights of a font as the drawing uses them.
struct FontHeights {
  int height = 0;            // ascent + descent
  int internalLeading = 0;
  int externalLeading = 0;
};

class TextMetrics {
 public:
  virtual ~TextMetrics() = default;
  // Drawn width in pixels of `text` (UTF-8) in `font`.
  virtual int textWidth(Font font, std::string_view text) = 0;
  virtual FontHeights fontHeights(Font font) = 0;
};

// What a piece of text is drawn in: the text colour, or the colour of a
// switched-off random term.
enum class Ink { Text, SwitchedOff };
enum class Fill { Background, Highlight };

class Canvas {
 public:
  virtual ~Canvas() = default;
  // Clears the equation area with the background.
  virtual void clear() = 0;
  // Text with its top-left corner at (x, y).
  virtual void drawText(int x, int y, Font font, std::string_view text, Ink ink) = 0;
  virtual void drawLine(int x1, int y1, int x2, int y2) = 0;
  virtual void fillRect(int left, int top, int right, int bottom, Fill fill) = 0;
  // Text that follows is drawn on the highlight colour (on) or as before (off).
  virtual void setHighlightBackground(bool on) = 0;
};

// Where a drawing goes.
struct DrawArea {
  int left = 0, right = 0;  // the equation area
  int clientHeight = 0;
  bool metafile = false;    // exported: no selection, switched-off random terms left out
};

// Lines of a drawing.
struct DrawMetrics {
  int subscriptDrop = 0;     // half the normal font's height
  int lineHeight = 0;        // three subscript drops
  int level2Indent = 0;      // height + external leading
  int internalLeading = 0, externalLeading = 0;
  int wWidth = 0;            // "W" in the normal font
  int subscriptHeight = 0;   // the small italic font
};
DrawMetrics ComputeDrawMetrics(TextMetrics& metrics);

// Draws the model (TRV2, TRV3 and the frame of TRVN, TRVN2).  Writes the
// band rectangles, the random-effect boxes, the counts, `linesBelowMain` and
// `drawnHeight`.  False when the drawing stopped at the guard of 15001
// line-break checks (the model is unchanged).
bool DrawModel(Context& ctx, Canvas& canvas, TextMetrics& metrics, const DrawArea& area);

// The combined model of a TRV2, TRV3 or TXK2 model on one equation: fixed part,
// switched-on random effects, residual.  Writes `linesBelowMixed` and
// `mixedDrawnHeight`; false when stopped at the line-break guard.
bool DrawMixedModel(Context& ctx, Canvas& canvas, TextMetrics& metrics, const DrawArea& area);

// The exploratory view below `top` (the return button's height): one box per
// random coefficient with its candidates; writes each box into its term's
// `rect` and `linesBelowMain`.
bool DrawExploratoryPane(Context& ctx, Canvas& canvas, TextMetrics& metrics, const DrawArea& area, int top);

// The outcome and link-function lines from (x, y); x and y end where the
// first level-1 term follows.  `coefficientToken` is the level-1 coefficient symbol.
void DrawLinkLines(Context& ctx, Canvas& canvas, TextMetrics& metrics, int& x, int& y, int leftMargin,
                   int coefficientToken);
// Frame of the rectangle: down the left side, across the bottom, up the right side, back across the top.
void DrawFrameRect(Canvas& canvas, int left, int top, int right, int bottom);
// The band of an equation head filled with the highlight and framed.
void HighlightEquation(const EquationNode& head, Canvas& canvas);
// Text with a bar over it (a mean); the text's width.
int DrawBarredText(Canvas& canvas, TextMetrics& metrics, int x, int y, Font font, std::string_view text, Ink ink);

// The line-break rule of the drawings: the item of `itemWidth` at x either
// fits before `right` (0) or x moves to `indent` on the next line (1), the
// part from `eraseFrom` (0: nothing) cleared.  The check is counted in
// `lineBreakChecks`; past 15001 checks of one drawing it returns 0 and sets `abandoned`.
struct LineBreak {
  Context& ctx;
  Canvas& canvas;
  const DrawArea& area;
  int lineHeight;
  bool highlighted = false;  // the selected equation is being drawn
  bool abandoned = false;
  int BreakLineIfNeeded(int& x, int& y, int right, int indent, int itemWidth, int kind, int eraseFrom);
};

}  // namespace trv::wtrv
