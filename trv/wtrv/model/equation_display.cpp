/*
 * Draws the model's equations on a Canvas by walking the node pool: the outcome heads a list of
 * level-1 terms, whose `sub` entries head level-2 equations, whose terms lead to level-3 ones
 * through sub[0]. A Drawer lives for one drawing and moves a pen, x_ and y_, along the text. On
 * the way it writes click rectangles, term counts and scroll extents back into the model, so
 * drawing changes state that other code can read. LineBreak wraps long equations and stops a
 * runaway drawing, which the entry functions report as false. Selected equations are drawn a
 * second time at the end.
 */
#include "model/equation_display.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "model/model_edit.h"

namespace trv::wtrv {

namespace {

// BreakLineIfNeeded counts its calls against this, so a drawing that would not end, for instance
// over terms linked in a ring, is given up.
constexpr int max_line_break_checks = 15000;

// Thrown when a drawing reaches the line-break guard; caught by DrawModel.
struct Abandoned {};

std::string number(int n) { return std::to_string(n); }
// Leading blanks removed, cut at the first blank.
std::string firstWordOf(const std::string& s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  // Two words after leading blanks give the first one; a text with no further blank is taken to
  // its end.
  return s.substr(b, s.find(' ', b) == std::string::npos ? std::string::npos : s.find(' ', b) - b);
}
std::string category(int m) { return "(" + number(m) + ")"; }

// The counts a drawing writes, kept around the second drawing of the selection.
struct Counts {
  int gammas, level3Equations, level2Random, level3Random, linesBelow, checks;
};

// Holds the pen and the numbering rules of one drawing. `put`, `token` and `sub` draw at the pen
// and move x_ on; the block methods move y_ down. Most terms are drawn in a loop over `again`:
// when a check breaks the line, the started term has been erased and the pen is on the next line,
// so the whole term is drawn once more without further checks. That second pass cannot break, so
// even a term wider than the view ends the loop.
class Drawer {
 public:
  // `area` is kept by reference and must outlive the Drawer. The symbols follow the model: a plain
  // two-level model uses beta, gamma and u, the others pi, beta and r. The subscripts are empty
  // while level subscripts are off, so callers can append them untested; otherwise a case is ij
  // with two levels, ti in a growth model and ijk with three levels.
  Drawer(Context& ctx, Canvas& canvas, TextMetrics& metrics, const DrawArea& area)
      : m_(ctx.model), canvas_(canvas), metrics_(metrics), area_(area), d_(ComputeDrawMetrics(metrics)),
        breaks_{ctx, canvas, area, d_.lineHeight} {
    subs_ = ctx.prefs.useLevelSubscripts != 0;
    three_ = m_.levelCount >= 3;
    growth_ = m_.growthModel != 0 && !three_;
    const bool beta = m_.levelCount == 2 && !m_.growthModel && !m_.isMultivariate;
    level1Symbol_ = beta ? TokenBeta : TokenPi;
    level2Symbol_ = beta ? TokenGamma : TokenBeta;
    randomToken_ = beta ? TokenU : TokenR;
    unitSub_ = subs_ ? std::string(growth_ ? "i" : "j") + (three_ ? "k" : "") : "";
    caseSub_ = subs_ ? std::string(growth_ ? "ti" : "ij") + (three_ ? "k" : "") : "";
    // At least one equation, so that the loops over categories run and the product in level1Block
    // is not zero when the model's count is 0.
    equations_ = std::max(m_.level1EquationCount, 1);
    x0_ = area.left + 10;
  }

  void draw();
  void drawMixed();
  void drawExploratory(int top);
  void linkLines(int& x, int& y, int leftMargin, int coefficientToken);

 private:
  EquationNode& node(int i) { return m_.pool[static_cast<std::size_t>(i)]; }
  int width(Font f, std::string_view s) { return s.empty() ? 0 : metrics_.textWidth(f, s); }
  void put(Font f, std::string_view s, Ink ink = Ink::Text) {
    if (s.empty()) return;
    if (!hidden_) canvas_.drawText(x_, y_, f, s, ink);
    // The pen moves on even while hidden_ is set, so text above the view wraps just as it would
    // when drawn.
    x_ += width(f, s);
  }
  void token(int id, Ink ink = Ink::Text) { put(node(id).font, node(id).name, ink); }
  int tokenWidth(int id) { return width(node(id).font, node(id).name); }
  // A subscript of the text at the current line; its width.
  int sub(std::string_view s, Ink ink = Ink::Text) {
    if (s.empty()) return 0;
    const int w = width(Font::SmallItalic, s);
    if (!hidden_) canvas_.drawText(x_, y_ + d_.subscriptDrop, Font::SmallItalic, s, ink);
    // One pixel of space follows the subscript but is not part of the returned width.
    x_ += w + 1;
    return w;
  }
  void sup(std::string_view s) {
    canvas_.drawText(x_, y_ - d_.subscriptDrop / 2, Font::SmallItalic, s, Ink::Text);
    x_ += width(Font::SmallItalic, s) + 1;
  }
  // `itemWidth` is the room needed from x_ on. `eraseFrom` is where a half-drawn term began, or 0
  // when there is nothing to erase. `kind` picks the selected node whose rectangle is mended after
  // erasing: 0 a level-1 term, 1 a level-2 equation, 2 a level-3 equation. True means that x_ and
  // y_ are already on the next line.
  bool check(int indent, int itemWidth, int kind, int eraseFrom) {
    const int broke = breaks_.BreakLineIfNeeded(x_, y_, area_.right, indent, itemWidth, kind, eraseFrom);
    // A drawing that is given up returns 0 just like an item that fits, so the flag has to be
    // tested separately.
    if (breaks_.abandoned) throw Abandoned{};
    return broke != 0;
  }
  // Centring shows as bold (group mean) or bold italic (grand mean) names while level subscripts are off.
  Font nameFont(const EquationNode& n) const {
    // With subscripts on, centring is written out as the name minus its barred mean, so the node
    // keeps its own font.
    if (n.centering == 0 || subs_) return n.font;
    return n.centering == 1 ? Font::Bold : Font::BoldItalic;
  }
  static bool isIntercept(const EquationNode& n) { return n.token == 0 && n.nameLength == 0; }
  // An intercept takes number 0 and the predictors after it 1, 2 and so on; an equation without
  // one starts at 1. An absent equation (no_node) also gives 1, without a look into the pool.
  int firstNumber(int head) { return head != no_node && isIntercept(node(head)) ? 0 : 1; }
  void setHighlight(bool on) {
    // Canvas and LineBreak must agree: LineBreak erases with the highlight colour only when its
    // own flag is set, and would otherwise leave a background patch in a selected equation.
    canvas_.setHighlightBackground(on);
    breaks_.highlighted = on;
  }
  void newLine(int x) {
    y_ += d_.lineHeight;
    x_ = x;
    // Lines that start at or below the client height are counted, as they have to be reached by
    // scrolling.
    if (y_ >= area_.clientHeight) ++m_.linesBelowMain;
  }
  Counts counts() const {
    return {m_.gammaCount, m_.level3EquationCount, m_.level2RandomCount, m_.level3RandomCount, m_.linesBelowMain,
            m_.lineBreakChecks};
  }
  void restore(const Counts& c) {
    m_.gammaCount = c.gammas;
    m_.level3EquationCount = c.level3Equations;
    m_.level2RandomCount = c.level2Random;
    m_.level3RandomCount = c.level3Random;
    m_.linesBelowMain = c.linesBelow;
    m_.lineBreakChecks = c.checks;
  }
  void heading(const char* text, const char* legend, int legendX) {
    x_ = x0_ - 5;
    put(Font::Bold, text);
    // The legend explains the bold fonts, which carry the centring only while subscripts are off.
    if (!subs_ && legend != nullptr) canvas_.drawText(legendX, y_ + 1, Font::Small, legend, Ink::Text);
  }
  // " - ", the barred name and the mean dots of a centred name.
  bool centred(const EquationNode& n, Font f, int indent, int kind, int start, bool again, const char* dots,
               const std::string& groupSub);

  // A variable of the combined model: "(" when centred with subscripts,
  // the name, its subscript and the centring; false when it broke the line.
  bool mixedVariable(const EquationNode& n, const std::string& subscript, const char* grandDots,
                     const std::string& groupSub, int indent, int start, bool again);
  void mixedTwoLevel();
  void mixedThreeLevel();
  void mixedCrossClassified();
  // "+" before every product of the combined model but the first (when `wanted`).
  void mixedPlus(int indent, bool& first, bool wanted) {
    if (!first && wanted) {
      check(indent, tokenWidth(TokenPlus), 1, 0);
      token(TokenPlus);
    }
    // Cleared even when no plus was wanted, so that the next product can get one.
    first = false;
  }
  // One box of the exploratory view for `term`, candidates of `level` (1 or 2).
  void exploratoryBox(int term, int level, int symbol, const std::string& subscript, int labelX, bool selected,
                      int top);
  // Cross-classified models: level-1 block and the row/column level-2 equations.
  void crossClassified();
  void crossEquation(int head, int coefficient, bool again = false);
  // Multivariate models: the blocks by covariance structure.
  void multivariate();
  void measurementLine();
  void unrestrictedBlock();
  void combinedAndVariance(int structure, bool allRandom, bool varOnly);
  void multivariateVariable(const EquationNode& n, const std::string& subscript);
  void sigmaSquared(const std::string& subscript);
  void rule();
  void level1Block();
  void level1Term(int t, int equation, int& coefficient, int& threshold, int indent);
  void heteroscedasticLine();
  void level2Block();
  void level3Block();
  // A level-2 equation, or the level-3 equation of level-2 term `term`.
  void equation(int level, int head, int coefficient, int term, int k);
  // The band of a level-2 or level-3 equation from the line top y_ (`again`: the selection drawn on top).
  void band(int head, int level, int coefficient, int term, int k, bool again = false);
  void randomTerm(int t, const std::string& subscript, int k, int indent, int kind);

  ModelState& m_;
  Canvas& canvas_;
  TextMetrics& metrics_;
  const DrawArea& area_;
  DrawMetrics d_;
  LineBreak breaks_;
  bool subs_ = false, three_ = false, growth_ = false;
  // The level-3 equations of the unrestricted multivariate block: unit "j",
  // switched-off random terms left out.
  bool unrestrictedLevel3_ = false;
  // Text is laid out but not drawn (exploratory boxes above the view).
  bool hidden_ = false;
  int level1Symbol_ = TokenBeta, level2Symbol_ = TokenGamma, randomToken_ = TokenU;
  std::string unitSub_, caseSub_;
  int equations_ = 1;
  int x0_ = 0, x_ = 0, y_ = 0, legendX_ = 0;
  // The selected level-2 and level-3 equations (screen), drawn again on top at the end.
  struct Selection {
    int head = no_node, top = 0, coefficient = 0, term = 0, k = 0;
    // The state of unrestrictedLevel3_ at the first drawing, so that the second uses the same
    // subscripts and leaves out the same terms.
    bool unrestricted = false;
  };
  std::array<Selection, 2> selections_;
};

void Drawer::draw() {
  m_.lineBreakChecks = 0;
  m_.linesBelowMain = 0;
  // From the second drawing on this takes the gamma count of the drawing before, so it must be
  // read before gammaCount is zeroed. A first drawing finds 0 here and stores its own count at the
  // end.
  if (m_.previousFixedEffects != 0) m_.previousFixedEffects = m_.gammaCount;
  m_.gammaCount = m_.level1TermCount = m_.level3EquationCount = 0;
  m_.level2RandomCount = m_.level3RandomCount = 0;
  const int scroll = area_.metafile ? 0 : m_.mainScrollPos;
  // With a drop of 8, a line height of 24 and a scroll of 2, the first line starts at 8 - 48 =
  // -40, above the view. A metafile is drawn unscrolled.
  y_ = d_.subscriptDrop - scroll * d_.lineHeight;
  canvas_.clear();
  if (m_.isCrossClassified) {
    crossClassified();
  } else if (m_.isMultivariate) {
    multivariate();
  } else {
    level1Block();
    level2Block();
    if (three_) level3Block();
  }
  // The selected equations on their highlight, framed, drawn once more on top; the counts stay those of the drawing.
  for (std::size_t level = 0; level < selections_.size(); ++level) {
    const Selection& sel = selections_[level];
    if (sel.head == no_node) continue;
    // Drawing an equation again raises the gamma, random-effect and line counts a second time, so
    // they are saved here and put back after it.
    const Counts kept = counts();
    const int y = y_;
    // Uses the rectangle left by the first drawing, wrapped lines included. The fill has to come
    // before the text, and the text has to start from the same top to land inside it.
    HighlightEquation(node(sel.head), canvas_);
    y_ = sel.top;
    if (m_.isCrossClassified) {
      crossEquation(sel.head, sel.coefficient, true);
    } else {
      unrestrictedLevel3_ = sel.unrestricted;
      // Entry 0 holds the level-2 selection and entry 1 the level-3 one, hence the + 2.
      band(sel.head, static_cast<int>(level) + 2, sel.coefficient, sel.term, sel.k, true);
      unrestrictedLevel3_ = false;
    }
    restore(kept);
    y_ = y;
  }
  if (m_.previousFixedEffects == 0) m_.previousFixedEffects = m_.gammaCount;
  // Lines scrolled off above the view count too, so the scroll range does not shrink as the view
  // moves down.
  m_.linesBelowMain += scroll;
  m_.drawnHeight = y_ + d_.lineHeight + scroll * d_.lineHeight;
}

// Draws the link lines and then the level-1 equations. level2Block builds on what is left here:
// the column legendX_ for its legend and the starting value of level2RandomCount.
void Drawer::level1Block() {
  static const char* const legend = "(bold: group-mean centering; bold italic: grand-mean centering)";
  legendX_ = area_.left + width(Font::Bold, "LEVEL 1 MODEL ") + 5;
  heading("LEVEL 1 MODEL ", legend, legendX_);
  y_ += d_.lineHeight;
  if (m_.isMultivariate) {
    measurementLine();
    y_ += d_.lineHeight;
  }

  EquationNode& outcome = node(m_.outcomeNode);
  // The bottom is filled in at the end of the block, when the number of wrapped lines is known.
  outcome.rect = {x0_, y_, area_.right, 0};
  x_ = x0_;
  // linkLines takes the pen itself by reference and leaves it where the first term goes; that
  // column becomes the indent of wrapped lines.
  linkLines(x_, y_, x0_, level1Symbol_);
  const int indent = x_;

  // An ordinal outcome has one cumulative logit fewer than it has categories: 4 categories give 3
  // equations, all drawn from the same list of terms.
  const int count = m_.ordinal ? m_.categoryCount - 1 : equations_;
  int threshold = 2, coefficients = 0;
  for (int eq = 1; eq <= count; ++eq) {
    if (eq > 1) newLine(x0_);
    if (m_.distribution == 3) {
      char text[64];
      if (m_.ordinal) {
        std::snprintf(text, sizeof text, "Log[P'(%d)/(1 - P'(%d)] = ", eq, eq);
      } else {
        std::snprintf(text, sizeof text, "Log[P(%d)/P(%d)] = ", eq, m_.categoryCount);
      }
      put(Font::Normal, text);
    }
    const int first = firstNumber(outcome.next);
    int coefficient = first;
    for (int t = outcome.next; t != no_node; t = node(t).next) level1Term(t, eq, coefficient, threshold, indent);
    // The equations share one list of terms, so the coefficients of the first stand for those of
    // the others.
    if (eq == 1) coefficients = coefficient - first;
  }
  if (m_.settings.heteroL1Var != 0) heteroscedasticLine();
  node(m_.outcomeNode).rect[3] = y_ + d_.lineHeight;
  // With 3 coefficients and 2 equations this is 6. level2RandomCount starts at the same number,
  // and level2Block takes one off for each equation without a random effect.
  m_.level1TermCount = coefficients * equations_;
  m_.level2RandomCount = m_.level1TermCount;
}

// Returns true when the line broke, which tells the caller to draw the whole term again; what was
// drawn from `start` on has then been erased. A group mean (centering 1) also takes `groupSub`,
// while a grand mean is told by its dots alone.
bool Drawer::centred(const EquationNode& n, Font f, int indent, int kind, int start, bool again, const char* dots,
                     const std::string& groupSub) {
  const int minus = width(Font::Normal, " - ");
  put(Font::Normal, " - ");
  if (!again && check(indent, minus, kind, start)) return true;
  x_ += DrawBarredText(canvas_, metrics_, x_, y_, f, n.name, Ink::Text);
  canvas_.drawText(x_, y_ + d_.subscriptDrop / 2, Font::Bold, dots, Ink::Text);
  x_ += width(Font::Bold, dots);
  if (n.centering == 1) sub(groupSub);
  return false;
}

// Draws one term of equation number `equation`. `threshold` is shared by the equations of a
// drawing and lets one threshold through in each from the second on: in equation 2 the first
// threshold node draws delta(2) and raises it to 3, so the remaining threshold nodes are passed
// over, and equation 3 then draws delta(3). Thresholds do not use up a coefficient number.
void Drawer::level1Term(int t, int equation, int& coefficient, int& threshold, int indent) {
  const EquationNode& n = node(t);
  const bool residual = n.token != 0;
  // The level-1 residual is left out when sigma squared is fixed, and in cross-classified models
  // with a distribution other than 0.
  if (residual && (m_.settings.fixsigma2 != 0.0 || (m_.isCrossClassified && m_.distribution != 0))) return;
  if (n.isThreshold && (equation < 2 || threshold != equation)) return;
  if (n.plus) {
    check(indent, tokenWidth(TokenPlus), 0, 0);
    token(TokenPlus);
  }
  const int start = x_;
  for (bool again = false;; again = true) {
    if (!residual) {
      if (n.isThreshold) {
        token(TokenDelta);
        sub(category(threshold));
      } else {
        token(level1Symbol_);
        sub(number(coefficient) + unitSub_);
      }
      if (equations_ > 1) sub(category(equation));
    }
    // An intercept is the bare coefficient and a threshold the bare delta, so no name in brackets
    // follows.
    if (n.isThreshold || (!residual && isIntercept(n))) break;
    if (!residual) put(Font::Normal, "(");
    const Font f = nameFont(n);
    // Tested after the coefficient is drawn, so that a break takes the coefficient along and keeps
    // it beside its variable.
    if (!again && check(indent, width(f, n.name), 0, start)) continue;
    put(f, n.name);
    if (subs_) {
      sub(caseSub_);
      // A grand mean gets one dot for each index, three for ijk and two for ij; a group mean gets
      // one dot followed by the subscript of its unit.
      const char* dots = n.centering == 1 ? "." : (three_ ? "..." : "..");
      if (n.centering != 0 && centred(n, f, indent, 0, start, again, dots, unitSub_)) continue;
    }
    if (!residual) put(Font::Normal, ")");
    break;
  }
  if (n.isThreshold) {
    ++threshold;
  } else if (!residual) {
    ++coefficient;
  }
}

void Drawer::heteroscedasticLine() {
  y_ += d_.lineHeight + d_.subscriptDrop;
  x_ = x0_;
  const std::string obs = subs_ ? (growth_ ? "ti" : "ij") : "";
  put(Font::Normal, "Var(");
  put(Font::Italic, growth_ ? "e" : "r");
  sub(obs);
  put(Font::Normal, ")");
  put(Font::Normal, "  =  ");
  auto sigmaSquared = [&] {
    put(Font::Symbol, "\u03c3");
    // The pen returns here after the superscript, so that the subscript stands below it and not
    // after it.
    const int x = x_;
    sup("2");
    if (!obs.empty()) {
      x_ = x;
      sub(obs);
    }
  };
  sigmaSquared();
  put(Font::Normal, " and log(");
  sigmaSquared();
  put(Font::Normal, ") = ");
  put(Font::Symbol, "\u03b1");
  sub("0");
  int k = 0;
  const auto& items = m_.items[0];
  // Starts at 1 to leave out the intercept. The alphas are numbered by chosen covariate, not by
  // variable index: covariates at 2 and 5 become alpha 1 and alpha 2.
  for (std::size_t v = 1; v < items.size() && v < m_.names[0].size(); ++v) {
    if (!items[v].varianceCovariate) continue;
    put(Font::Normal, " + ");
    put(Font::Symbol, "\u03b1");
    sub(number(++k));
    put(Font::Normal, "(");
    put(Font::Normal, m_.names[0][v].str());
    sub(obs);
    put(Font::Normal, ")");
  }
}

// Writes how the outcome depends on its mean and leaves the pen where the terms of the level-1
// equation go. Distributions 1 and 2 take three lines: the mean, its log link and the start of the
// equation for eta. Distribution 3 writes a line for each category and ends on an empty line,
// because level1Block puts a logit text in front of each equation. Any other value gives just the
// outcome and an equals sign.
void Drawer::linkLines(int& x, int& y, int leftMargin, int coefficientToken) {
  x_ = x;
  y_ = y;
  const EquationNode& outcome = node(m_.outcomeNode);
  const std::string subj = subs_ ? std::string(growth_ ? "i" : "j") + (three_ ? "k" : "") : "";
  auto line = [&] {
    y_ += d_.lineHeight;
    x_ = leftMargin;
  };
  auto greek = [&](const char* letter) {
    put(Font::Symbol, letter);
    sub(caseSub_);
  };
  auto trialsName = [&] {
    token(TokenStar);
    const std::size_t v = static_cast<std::size_t>(m_.nonlinVarIndex);
    // An index outside the name list draws the star alone.
    if (v < m_.names[0].size()) put(Font::Normal, m_.names[0][v].str());
  };
  const char* phi = "\u03d5";
  const char* eta = "\u03b7";
  const char* lambda = "\u03bb";
  switch (m_.distribution) {
    case 1:
    case 2: {
      // Bernoulli or binomial (phi), Poisson (lambda); a trials or exposure variable ends line 1.
      const bool poisson = m_.distribution == 2;
      const char* mean = poisson ? lambda : phi;
      // With a trials variable the outcome is a count whose mean is phi times the trials, so the
      // expectation replaces the probability.
      put(Font::Normal, poisson || m_.nonlinVarIndex != 0 ? "E(" : "Prob(");
      put(outcome.font, outcome.name);
      sub(caseSub_);
      put(Font::Normal, poisson ? "|" : "=1|");
      token(coefficientToken);
      sub(poisson ? caseSub_ : subj);
      put(Font::Normal, ") = ");
      greek(mean);
      if (m_.nonlinVarIndex != 0) trialsName();
      line();
      put(Font::Normal, "Log[");
      greek(mean);
      // The logit divides by 1 - phi; the log link of a Poisson mean has no divisor.
      if (!poisson) {
        put(Font::Normal, "/(1 - ");
        greek(phi);
      }
      put(Font::Normal, poisson ? "] = " : ")] = ");
      greek(eta);
      line();
      greek(eta);
      put(Font::Normal, "  =  ");
      break;
    }
    case 3: {
      const int c = m_.categoryCount;
      char text[96];
      for (int k = 1; k <= c; ++k) {
        if (k > 1) line();
        if (m_.ordinal) {
          std::snprintf(text, sizeof text, "Prob[R <= %d|", k);
        } else {
          std::snprintf(text, sizeof text, "Prob[%s(%d)=1|", outcome.name.c_str(), k);
        }
        put(Font::Normal, text);
        token(coefficientToken);
        sub(subj);
        if (m_.ordinal) {
          // The cumulative probability is spelled out as a sum: with 3 categories the second line
          // ends P'(2) = P(1) + P(2). The last line is 1.0 because the sum then covers every
          // category.
          if (k < c) {
            std::snprintf(text, sizeof text, "] = P'(%d) = P(1)", k);
            put(Font::Normal, text);
            for (int p = 2; p <= k; ++p) put(Font::Normal, " + P(" + number(p) + ")");
          } else {
            put(Font::Normal, "] = 1.0");
          }
        } else {
          put(Font::Normal, "] = P(" + number(k) + ")");
          // The last category is what the others leave over: with 3 categories P(3) = 1 - P(1) -
          // P(2).
          if (k == c) {
            put(Font::Normal, " = 1");
            for (int p = 1; p < c; ++p) put(Font::Normal, " - P(" + number(p) + ")");
          }
        }
      }
      // The cumulative lines above are written in terms of P(1), P(2) and so on; these lines
      // define them for each category but the last.
      if (m_.ordinal) {
        for (int k = 1; k < c; ++k) {
          line();
          std::snprintf(text, sizeof text, "P(%d) = Prob[%s(%d)=1|", k, outcome.name.c_str(), k);
          put(Font::Normal, text);
          token(coefficientToken);
          sub(subj);
          put(Font::Normal, "]");
        }
      }
      // The equations begin on the next line with their own logit texts.
      line();
      break;
    }
    default:
      put(outcome.font, outcome.name);
      sub(caseSub_);
      put(Font::Normal, "  =  ");
      break;
  }
  x = x_;
  y = y_;
}

// Puts one level-2 or level-3 equation into its strip, which spans the width of the view. The
// strip's bottom is set after the text, as wrapping can move y_ down by several lines, and the
// next strip starts there. A metafile has no selection, so nothing in it is highlighted.
void Drawer::band(int head, int level, int coefficient, int term, int k, bool again) {
  EquationNode& h = node(head);
  const int top = y_;
  h.rect = {area_.left, top, area_.right, 0};
  const int current = level == 2 ? m_.currentLevel2Equation : m_.currentLevel3Equation;
  const bool selected = !area_.metafile && head == current;
  setHighlight(selected);
  y_ = top + d_.internalLeading;
  equation(level, head, coefficient, term, k);
  setHighlight(false);
  const int bottom = y_ + d_.externalLeading + d_.lineHeight;
  node(head).rect[3] = bottom;
  y_ = bottom;
  if (y_ >= area_.clientHeight) ++m_.linesBelowMain;
  if (selected && !again) {
    // The running numbers are kept with the head, because the pool does not hold them and the
    // second drawing could not find them again. The second drawing itself records nothing.
    selections_[static_cast<std::size_t>(level - 2)] = {head, top, coefficient, term, k, unrestrictedLevel3_};
  }
}

// Draws the effect with its subscript and completes the rectangle that `equation` opened at the
// plus sign. If the subscript does not fit, the name is erased and the rectangle's left and top
// move to the new line. Right and bottom are set once the last subscript is drawn.
void Drawer::randomTerm(int t, const std::string& subscript, int k, int indent, int kind) {
  EquationNode& n = node(t);
  const Ink ink = n.randomOn ? Ink::Text : Ink::SwitchedOff;
  const int start = x_;
  for (bool again = false;; again = true) {
    put(n.font, n.name, ink);
    if (!again && check(indent, width(Font::SmallItalic, subscript), kind, start)) {
      n.toggleRect[0] = x_;
      n.toggleRect[1] = y_;
      continue;
    }
    int last = sub(subscript, ink);
    if (equations_ > 1) last = sub(category(k + 1), ink);
    n.toggleRect[2] = x_ + last;
    n.toggleRect[3] = y_ + d_.subscriptDrop + d_.subscriptHeight;
    return;
  }
}

// Follows each level-1 term to its level-2 equation, one for each category in sub[k]. A term
// without an equation still uses up its coefficient number, so the symbols here match those drawn
// by level1Term. level1Block must have run before, as it sets legendX_.
void Drawer::level2Block() {
  y_ += d_.subscriptDrop + d_.lineHeight;
  static const char* const grand = "(bold italic: grand-mean centering)";
  static const char* const full = "(bold: group-mean centering; bold italic: grand-mean centering)";
  heading("LEVEL 2 MODEL  ", three_ ? full : grand, legendX_);
  y_ += d_.level2Indent;
  const int outcome = node(m_.outcomeNode).next;
  // `sub` has max_categories entries, so the second bound keeps k inside it.
  for (int k = 0; k < equations_ && k < max_categories; ++k) {
    if (equations_ > 1 && !three_) {
      if (k > 0) y_ += d_.subscriptDrop;
      char text[32];
      std::snprintf(text, sizeof text, "For category %1d", k + 1);
      canvas_.drawText(x0_ + d_.level2Indent - d_.wWidth, y_, node(m_.outcomeNode).font, text, Ink::Text);
      y_ += d_.level2Indent;
    }
    int coefficient = firstNumber(outcome), threshold = 2;
    for (int t = outcome; t != no_node; t = node(t).next) {
      const EquationNode& term = node(t);
      if (term.token != 0) continue;
      // A threshold has no equation at level 2: its delta stands alone on a line, takes no
      // coefficient number and counts as one fixed effect.
      if (term.isThreshold) {
        x_ = x0_ + d_.level2Indent;
        const int top = y_;
        y_ += d_.subscriptDrop;
        token(TokenDelta);
        sub(category(threshold++));
        y_ = top + d_.internalLeading + d_.externalLeading + d_.lineHeight;
        ++m_.gammaCount;
        continue;
      }
      const int eq = term.sub[static_cast<std::size_t>(k)];
      if (eq != no_node) {
        band(eq, 2, coefficient, 0, k);
        if (!EquationHasRandomEffect(breaks_.ctx, eq, randomToken_)) --m_.level2RandomCount;
      }
      ++coefficient;
    }
  }
}

// Draws the level-2 equation of a coefficient, or the level-3 equation of its term number `term`.
// Numbers build up along the levels: with intercepts, the equation of coefficient 1 has terms 10
// and 11, and the level-3 equation of term 11 has terms 110 and 111. The caller sets y_; x_ starts
// here, and wrapped lines go on at the column after the equals sign.
void Drawer::equation(int level, int head, int coefficient, int term, int k) {
  const bool two = level == 2;
  // Level 2 wraps as kind 1 and level 3 as kind 2, the codes by which BreakLineIfNeeded finds the
  // selected equation.
  const int kind = level - 1;
  // The equation's symbol, also the subscript of its random term.
  const std::string level3Unit = unrestrictedLevel3_ ? "j" : "k";
  const std::string symbolSub = two ? number(coefficient) + unitSub_
                                    : number(coefficient) + number(term) + (subs_ ? level3Unit : "");
  x_ = x0_ + d_.level2Indent;
  token(two ? level1Symbol_ : level2Symbol_);
  sub(symbolSub);
  if (equations_ > 1) sub(category(k + 1));
  put(Font::Normal, "  =  ");
  const int indent = x_;
  int q = firstNumber(head);
  for (int t = head; t != no_node; t = node(t).next) {
    EquationNode& n = node(t);
    const bool random = n.token != 0;
    // A switched-off effect stays visible on screen in its own ink, but is left out of a metafile
    // and of the level-3 equations of the unrestricted model. On screen its rectangle is then
    // emptied, so that none is left over from an earlier drawing.
    if (random && !n.randomOn && (area_.metafile || (!two && unrestrictedLevel3_))) {
      if (!area_.metafile) n.toggleRect = {0, 0, 0, 0};
      continue;
    }
    const Ink ink = random && !n.randomOn ? Ink::SwitchedOff : Ink::Text;
    if (n.plus) {
      check(indent, tokenWidth(TokenPlus), kind, 0);
      // Taken after the check, which may have moved the pen to a new line. The plus sign belongs
      // to the rectangle.
      if (random) n.toggleRect = {x_, y_, 0, 0};
      token(TokenPlus, ink);
    } else if (random) {
      n.toggleRect = {x_, y_, 0, 0};
    }
    if (random) {
      randomTerm(t, symbolSub, k, indent, kind);
      if (!two && n.randomOn) ++m_.level3RandomCount;
      continue;
    }
    const int start = x_;
    for (bool again = false;; again = true) {
      token(two ? level2Symbol_ : TokenGamma);
      sub(two ? number(coefficient) + number(q) + (three_ && subs_ ? "k" : "")
              : number(coefficient) + number(term) + number(q));
      if (equations_ > 1) sub(category(k + 1));
      if (isIntercept(n)) break;
      put(Font::Normal, "(");
      const Font f = nameFont(n);
      if (!again && check(indent, width(f, n.name), kind, start)) continue;
      put(f, n.name);
      if (subs_) {
        sub(two ? unitSub_ : level3Unit);
        // In a three-level model the grand mean of a level-2 variable runs over j and k and gets
        // two dots. In the other cases one index is averaged and one dot is enough.
        const char* dots = two && three_ && n.centering == 2 ? ".." : ".";
        if (n.centering != 0 && centred(n, f, indent, kind, start, again, dots, two ? "k" : "")) continue;
      }
      put(Font::Normal, ")");
      break;
    }
    // Fixed effects are counted in the equations of the highest level: level 2 of a two-level
    // model, level 3 of a three-level one. Each level-2 term also counts as one level-3 equation.
    if (!two || !three_) ++m_.gammaCount;
    if (two) ++m_.level3EquationCount;
    ++q;
  }
}

// Visits each level-2 term of each level-1 term. `coefficient` and `term` run alongside, so the
// equation for term 1 of the intercept is numbered 01. A term without a level-3 equation draws
// nothing but keeps its number. Categories split only at the level-1 term, through sub[k]; below
// that sub[0] is the entry used.
void Drawer::level3Block() {
  y_ += d_.subscriptDrop;
  heading("LEVEL 3 MODEL  ", "(bold italic: grand-mean centering)", x0_ + width(Font::Bold, "LEVEL 3 MODEL  "));
  y_ += d_.level2Indent;
  const int outcome = node(m_.outcomeNode).next;
  for (int k = 0; k < equations_ && k < max_categories; ++k) {
    int coefficient = firstNumber(outcome);
    for (int t = outcome; t != no_node; t = node(t).next) {
      const EquationNode& l1 = node(t);
      if (l1.token != 0 || l1.isThreshold) continue;
      const int eq2 = l1.sub[static_cast<std::size_t>(k)];
      int term = firstNumber(eq2);
      for (int n = eq2; n != no_node; n = node(n).next) {
        if (node(n).token != 0) continue;
        const int eq3 = node(n).sub[0];
        if (eq3 != no_node) {
          band(eq3, 3, coefficient, term, k);
        }
        ++term;
      }
      ++coefficient;
    }
  }
}

// False is possible only on the first pass, when the name did not fit, and tells the caller to
// start the product again from its coefficient. On the second pass nothing is checked and the
// result is true, which ends the caller's loop.
bool Drawer::mixedVariable(const EquationNode& n, const std::string& subscript, const char* grandDots,
                           const std::string& groupSub, int indent, int start, bool again) {
  const Font f = nameFont(n);
  const bool open = n.centering != 0 && subs_;
  token(TokenStar);
  if (!again && check(indent, width(f, n.name), 1, start)) return false;
  if (open) put(Font::Normal, "(");
  put(f, n.name);
  if (subs_) sub(subscript);
  if (n.centering != 0 && subs_) {
    put(Font::Normal, " - ");
    x_ += DrawBarredText(canvas_, metrics_, x_, y_, f, n.name, Ink::Text);
    const char* dots = n.centering == 1 ? "." : grandDots;
    canvas_.drawText(x_, y_ + d_.subscriptDrop / 2, Font::Bold, dots, Ink::Text);
    x_ += width(Font::Bold, dots);
    if (n.centering == 1) sub(groupSub);
    put(Font::Normal, ")");
  }
  return true;
}

// Substitutes the equations of the upper levels into the level-1 equation and draws the result as
// one long equation. On the way it uses linesBelowMain, into which the line-break code counts, and
// drawnHeight; DrawMixedModel gives both back to the main view.
void Drawer::drawMixed() {
  m_.linesBelowMixed = 0;
  m_.mixedLineBreakChecks = 0;
  m_.lineBreakChecks = 0;
  const int scroll = area_.metafile ? 0 : m_.mixedScrollPos;
  y_ = d_.subscriptDrop - scroll * d_.lineHeight;
  x_ = area_.left + 10;
  canvas_.clear();
  const EquationNode& outcome = node(m_.outcomeNode);
  // With a distribution other than 0 the equation is for the linear predictor eta and not for the
  // outcome itself.
  if (m_.distribution != 0) {
    put(Font::Symbol, "\u03b7");
  } else {
    put(outcome.font, outcome.name);
  }
  if (subs_) sub(caseSub_);
  put(Font::Normal, "  =  ");
  if (m_.isCrossClassified) {
    mixedCrossClassified();
  } else if (three_) {
    mixedThreeLevel();
  } else {
    mixedTwoLevel();
  }
  m_.linesBelowMixed = m_.linesBelowMain;
  m_.linesBelowMain = 0;
  if (y_ + d_.subscriptDrop >= area_.clientHeight) ++m_.linesBelowMixed;
  m_.linesBelowMixed += scroll;
  m_.drawnHeight = y_ + 2 * d_.lineHeight + scroll * d_.lineHeight;
}

// Multiplies the model out: first each level-2 coefficient with its level-2 and level-1 variables,
// then the random effects, then the residual. With intercepts throughout, X at level 1 and W in
// both level-2 equations, this gives gamma00 + gamma01*W + gamma10*X + gamma11*W*X + u0 + u1*X +
// r.
void Drawer::mixedTwoLevel() {
  const int indent = x_;
  const int outcome = node(m_.outcomeNode).next;
  const std::string group = subs_ ? (growth_ ? "i" : "j") : "";
  const std::string obs = subs_ ? (growth_ ? "ti" : "ij") : "";
  const int gammaSymbol = growth_ ? TokenBeta : TokenGamma;
  bool first = true;
  auto plus = [&] { mixedPlus(indent, first, true); };
  for (int k = 0; k < equations_ && k < max_categories; ++k) {
    const std::string cat = equations_ > 1 ? category(k + 1) : "";
    int p = firstNumber(outcome), threshold = 2;
    for (int t = outcome; t != no_node; t = node(t).next) {
      const EquationNode& l1 = node(t);
      if (l1.token != 0) continue;
      if (l1.isThreshold) {
        plus();
        token(TokenDelta);
        sub(category(threshold++));
        continue;
      }
      int q = firstNumber(l1.sub[static_cast<std::size_t>(k)]);
      for (int n = l1.sub[static_cast<std::size_t>(k)]; n != no_node; n = node(n).next) {
        const EquationNode& l2 = node(n);
        if (l2.token != 0) continue;
        plus();
        const int start = x_;
        for (bool again = false;; again = true) {
          token(gammaSymbol);
          sub(number(p) + number(q) + cat);
          // `continue` starts the product again at its coefficient on the new line. q has not
          // moved yet, so the number stays the same.
          if (!isIntercept(l2) && !mixedVariable(l2, group, ".", "", indent, start, again)) continue;
          if (!isIntercept(l1) && !mixedVariable(l1, obs, "..", group, indent, start, again)) continue;
          break;
        }
        ++q;
      }
      ++p;
    }
  }
  for (int k = 0; k < equations_ && k < max_categories; ++k) {
    const std::string cat = equations_ > 1 ? category(k + 1) : "";
    // Numbering starts over, so that a random effect carries the number of the coefficient it
    // belongs to.
    int p = firstNumber(outcome);
    for (int t = outcome; t != no_node; t = node(t).next) {
      const EquationNode& l1 = node(t);
      if (l1.token != 0 || l1.isThreshold) continue;
      for (int n = l1.sub[static_cast<std::size_t>(k)]; n != no_node; n = node(n).next) {
        const EquationNode& r = node(n);
        if (r.token == 0 || !r.randomOn) continue;
        plus();
        const int start = x_;
        for (bool again = false;; again = true) {
          put(r.font, r.name);
          sub(number(p) + group + cat);
          if (!isIntercept(l1) && !mixedVariable(l1, obs, "..", group, indent, start, again)) continue;
          break;
        }
      }
      ++p;
    }
  }
  if (m_.settings.fixsigma2 == 0.0) {
    put(Font::Italic, growth_ ? " + e" : " + r");
    sub(obs);
  }
}

// Draws three groups of products: a theta for each level-1 term, then the row (gamma) and column
// (beta) predictors, then the random effects, first those over rows and then those over columns.
// Row and column terms share the one list in sub[0] and are told apart by levelCode, 1 for a row
// predictor.
void Drawer::mixedCrossClassified() {
  const int indent = x_;
  const int outcome = node(m_.outcomeNode).next;
  const std::string obs = subs_ ? "ijk" : "";
  bool first = true;
  auto plus = [&](bool wanted) { mixedPlus(indent, first, wanted); };
  // The predictor itself, with no star before it.
  auto predictor = [&](const EquationNode& e) {
    const bool row = e.levelCode == 1;
    const bool open = e.centering != 0 && subs_;
    const Font f = nameFont(e);
    if (open) put(Font::Normal, "(");
    put(f, e.name);
    if (subs_) sub(row ? "j" : "k");
    if (open) {
      put(Font::Normal, " - ");
      x_ += DrawBarredText(canvas_, metrics_, x_, y_, f, e.name, Ink::Text);
      put(Font::Bold, e.centering == 1 ? "." : "...");
      if (e.centering == 1) sub("jk");
      put(Font::Normal, ")");
    }
  };
  auto level1Variable = [&](const EquationNode& l1, int start, bool again) {
    // An intercept has nothing to draw and counts as done, so only a real variable can send the
    // product to a new line.
    return isIntercept(l1) || mixedVariable(l1, obs, "...", subs_ ? "jk" : "", indent, start, again);
  };
  int p = firstNumber(outcome);
  for (int t = outcome; t != no_node; t = node(t).next) {
    const EquationNode& l1 = node(t);
    if (l1.token != 0) continue;
    plus(true);
    const int start = x_;
    for (bool again = false;; again = true) {
      put(Font::Symbol, "\u03b8");
      sub(number(p));
      if (!level1Variable(l1, start, again)) continue;
      break;
    }
    ++p;
  }
  p = firstNumber(outcome);
  for (int t = outcome; t != no_node; t = node(t).next) {
    const EquationNode& l1 = node(t);
    if (l1.token != 0) continue;
    // Row and column predictors are numbered apart, both from 1, since number 0 belongs to the
    // intercept.
    int rowNumber = 1, columnNumber = 1;
    for (int n = l1.sub[0]; n != no_node; n = node(n).next) {
      const EquationNode& e = node(n);
      if (e.token != 0 || isIntercept(e)) continue;
      const bool row = e.levelCode == 1;
      plus(e.plus != 0);
      const int start = x_;
      for (bool again = false;; again = true) {
        token(row ? TokenGamma : TokenBeta);
        sub(number(p) + number(row ? rowNumber : columnNumber));
        predictor(e);
        if (!level1Variable(l1, start, again)) continue;
        break;
      }
      (row ? rowNumber : columnNumber)++;
    }
    ++p;
  }
  for (int side = 0; side < 2; ++side) {
    const int effect = side == 0 ? TokenRowB : TokenColumnC;
    p = firstNumber(outcome);
    for (int t = outcome; t != no_node; t = node(t).next) {
      const EquationNode& l1 = node(t);
      if (l1.token != 0) continue;
      const int head = l1.sub[0];
      int number2 = head != no_node && isIntercept(node(head)) ? 0 : 1;
      for (int n = head; n != no_node; n = node(n).next) {
        const EquationNode& e = node(n);
        if (e.token != effect || !e.randomOn) continue;
        plus(true);
        const int start = x_;
        for (bool again = false;; again = true) {
          put(e.font, e.name);
          sub(number(p) + number(number2) + (subs_ ? (side == 0 ? "j" : "k") : ""));
          if (!level1Variable(l1, start, again)) continue;
          break;
        }
        ++number2;
      }
      for (int n = head; n != no_node; n = node(n).next) {
        const EquationNode& e = node(n);
        // The effect of a column predictor varies over rows and is a b; that of a row predictor
        // varies over columns and is a c. Each side therefore takes the predictors of the other.
        if (e.token != 0 || isIntercept(e) || e.levelCode != (side == 0 ? 2 : 1)) continue;
        if (!e.randomOn) {
          // A switched-off effect still uses up its number, so that the effects after it do not
          // shift.
          ++number2;
          continue;
        }
        plus(true);
        const int start = x_;
        for (bool again = false;; again = true) {
          put(Font::Italic, side == 0 ? "b" : "c");
          sub(number(p) + number(number2) + (subs_ ? (side == 0 ? "j" : "k") : ""));
          predictor(e);
          if (!level1Variable(l1, start, again)) continue;
          break;
        }
        ++number2;
      }
      ++p;
    }
  }
  if (m_.settings.fixsigma2 == 0.0) {
    put(Font::Italic, " + e");
    sub(obs);
  }
}

// A fixed product has up to three variables, drawn in the order level 2, level 3, level 1, behind
// a gamma with one number for each level: gamma111 stands before term 1 of all three. The level-2
// random effects follow in a first pass and the level-3 ones in a second, so the two kinds do not
// mix. Thresholds are left out.
void Drawer::mixedThreeLevel() {
  const int indent = x_;
  const int outcome = node(m_.outcomeNode).next;
  const std::string s1 = subs_ ? "ijk" : "", s2 = subs_ ? "jk" : "", s3 = subs_ ? "k" : "";
  bool first = true;
  auto plus = [&] { mixedPlus(indent, first, true); };
  for (int k = 0; k < equations_ && k < max_categories; ++k) {
    const std::string cat = equations_ > 1 ? category(k + 1) : "";
    int p = firstNumber(outcome);
    for (int t = outcome; t != no_node; t = node(t).next) {
      const EquationNode& l1 = node(t);
      if (l1.token != 0 || l1.isThreshold) continue;
      const int eq2 = l1.sub[static_cast<std::size_t>(k)];
      int q = firstNumber(eq2);
      for (int n = eq2; n != no_node; n = node(n).next) {
        const EquationNode& l2 = node(n);
        if (l2.token != 0) continue;
        int r = firstNumber(l2.sub[0]);
        for (int n3 = l2.sub[0]; n3 != no_node; n3 = node(n3).next) {
          const EquationNode& l3 = node(n3);
          if (l3.token != 0) continue;
          plus();
          const int start = x_;
          for (bool again = false;; again = true) {
            token(TokenGamma);
            sub(number(p) + number(q) + number(r) + cat);
            if (!isIntercept(l2) && !mixedVariable(l2, s2, "..", s3, indent, start, again)) continue;
            if (!isIntercept(l3) && !mixedVariable(l3, s3, ".", "", indent, start, again)) continue;
            if (!isIntercept(l1) && !mixedVariable(l1, s1, "...", s2, indent, start, again)) continue;
            break;
          }
          ++r;
        }
        ++q;
      }
      ++p;
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < equations_ && k < max_categories; ++k) {
      const std::string cat = equations_ > 1 ? category(k + 1) : "";
      int p = firstNumber(outcome);
      for (int t = outcome; t != no_node; t = node(t).next) {
        const EquationNode& l1 = node(t);
        if (l1.token != 0 || l1.isThreshold) continue;
        const int eq2 = l1.sub[static_cast<std::size_t>(k)];
        int q = firstNumber(eq2);
        for (int n = eq2; n != no_node; n = node(n).next) {
          const EquationNode& l2 = node(n);
          if (pass == 0 && l2.token != 0 && l2.randomOn) {
            plus();
            const int start = x_;
            for (bool again = false;; again = true) {
              put(l2.font, l2.name);
              sub(number(p) + s2 + cat);
              if (!isIntercept(l1) && !mixedVariable(l1, s1, "...", s2, indent, start, again)) continue;
              break;
            }
          }
          if (l2.token != 0) continue;
          // Level-3 effects hang on the level-2 terms and need q as their second number, so they
          // are reached through this loop, and only in the second pass.
          for (int n3 = l2.sub[0]; pass == 1 && n3 != no_node; n3 = node(n3).next) {
            const EquationNode& u = node(n3);
            if (u.token == 0 || !u.randomOn) continue;
            plus();
            const int start = x_;
            for (bool again = false;; again = true) {
              put(u.font, u.name);
              sub(number(p) + number(q) + s3 + cat);
              if (!isIntercept(l2) && !mixedVariable(l2, s2, "..", s3, indent, start, again)) continue;
              if (!isIntercept(l1) && !mixedVariable(l1, s1, "...", s2, indent, start, again)) continue;
              break;
            }
          }
          ++q;
        }
        ++p;
      }
    }
  }
  if (m_.settings.fixsigma2 == 0.0) {
    put(Font::Italic, " + e");
    sub(s1);
  }
}

// Draws one box: a label with the term's name and coefficient, then the candidate variables,
// wrapped at the column after the label. A box that does not start below `top` is only laid out:
// its text would run into the title, but y_ has to advance as if it had been drawn.
void Drawer::exploratoryBox(int term, int level, int symbol, const std::string& subscript, int labelX,
                            bool selected, int top) {
  const int rowStep = static_cast<int>(1.5 * d_.level2Indent);
  EquationNode& n = node(term);
  const int boxTop = y_;
  const bool shown = y_ > top;
  // Set for a hidden box too; its height is two row steps, however many lines the names take.
  n.rect = {area_.left, boxTop, area_.right - 3, boxTop + 2 * rowStep};
  y_ = boxTop + d_.internalLeading;
  // A box above the view is laid out like a drawn one, its wrapped lines included.
  hidden_ = !shown;
  selected = selected && shown;
  if (selected) {
    canvas_.fillRect(n.rect[0], n.rect[1], n.rect[2], n.rect[3], Fill::Highlight);
    DrawFrameRect(canvas_, n.rect[0], n.rect[1], n.rect[2], n.rect[3]);
  } else if (shown) {
    canvas_.fillRect(n.rect[0], n.rect[1], n.rect[2], n.rect[3], Fill::Background);
  }
  setHighlight(selected);
  x_ = labelX;
  put(Font::Normal, n.name);
  put(Font::Normal, ",");
  token(symbol);
  sub(subscript);
  put(Font::Normal, ":");
  x_ += d_.wWidth;
  const int column = x_;
  const NameList& names = m_.names[static_cast<std::size_t>(level)];
  // A LineBreak of its own, because the names wrap by level2Indent and not by the line height of
  // the equations. It carries its own `abandoned` flag, which `check` does not see, so that flag
  // is tested after each call.
  LineBreak wrap{breaks_.ctx, canvas_, area_, d_.level2Indent};
  wrap.highlighted = selected;
  for (std::size_t v = 0; v < n.nextLevelFlags.size() && v < names.size(); ++v) {
    // 1 marks a candidate; 255, a variable already in the equation, is passed over like 0.
    if (n.nextLevelFlags[v] != 1) continue;
    const std::string name = names[v].str();
    wrap.BreakLineIfNeeded(x_, y_, area_.right, column, width(Font::Normal, name), m_.exploratoryLevel, 0);
    if (wrap.abandoned) throw Abandoned{};
    put(Font::Normal, name);
    put(Font::Normal, ",");
  }
  setHighlight(false);
  hidden_ = false;
  y_ += 2 * rowStep;
  // A box is two rows high, so it adds two lines to the scroll range.
  if (y_ >= area_.clientHeight) m_.linesBelowMain += 2;
}

// Lists equations by their random effects. With exploratoryLevel 2 it draws boxes for the level-2
// terms whose level-3 equation has one, under a heading line for the level-1 term; otherwise it
// draws boxes for the level-1 terms whose level-2 equation has one. Terms without a box keep their
// place in the numbering. Scrolling goes by row steps here, not by line heights.
void Drawer::drawExploratory(int top) {
  m_.linesBelowMain = 0;
  m_.lineBreakChecks = 0;
  const int rowStep = static_cast<int>(1.5 * d_.level2Indent);
  canvas_.clear();
  canvas_.drawText(area_.left + 10, 5, Font::Bold, "Select Variables For Exploratory Analysis", Ink::Text);
  canvas_.drawLine(area_.left - 5, top - 1, area_.right, top - 1);
  canvas_.fillRect(area_.left, top, area_.right, area_.clientHeight, Fill::Background);
  const int scroll = area_.metafile ? 0 : m_.mainScrollPos;
  y_ = top + d_.subscriptDrop - scroll * rowStep;
  const bool levelThree = m_.exploratoryLevel == 2;
  // The level-2 random effect is r in three-level and growth models and u in the others, so the
  // test has to look for the right token.
  const int tested = three_ || m_.growthModel ? TokenR : TokenU;
  const int level1Symbol = three_ ? TokenPi : TokenBeta;
  const int outcome = node(m_.outcomeNode).next;
  for (int c = 0; c < equations_ && c < max_categories; ++c) {
    if (c > 0) y_ += rowStep;
    const std::string cat = equations_ > 1 ? category(c + 1) : "";
    if (equations_ > 1) {
      char text[32];
      std::snprintf(text, sizeof text, "For category %1d", c + 1);
      if (y_ > top) canvas_.drawText(area_.left + 5, y_, Font::Bold, text, Ink::Text);
      y_ += rowStep;
      if (y_ >= area_.clientHeight) ++m_.linesBelowMain;
    }
    int q = firstNumber(outcome);
    for (int t = outcome; t != no_node; t = node(t).next) {
      const EquationNode& l1 = node(t);
      if (l1.token != 0) continue;
      const int eq = l1.sub[static_cast<std::size_t>(c)];
      const bool random = eq != no_node && EquationHasRandomEffect(breaks_.ctx, eq, tested);
      if (random && levelThree) {
        if (y_ > top) {
          x_ = area_.left + 5;
          put(Font::Normal, l1.name);
          put(Font::Normal, ",");
          token(TokenPi);
          sub(number(q) + cat);
          put(Font::Normal, ":");
        }
        y_ += rowStep;
        if (y_ >= area_.clientHeight) ++m_.linesBelowMain;
        int s = firstNumber(eq);
        for (int n = eq; n != no_node; n = node(n).next) {
          if (node(n).token != 0) continue;
          const int eq3 = node(n).sub[0];
          if (eq3 != no_node && EquationHasRandomEffect(breaks_.ctx, eq3, TokenU)) {
            // Taken now because exploratoryBox moves y_ down.
            const bool below = y_ + d_.internalLeading >= area_.clientHeight;
            exploratoryBox(n, 2, TokenBeta, number(q) + number(s) + cat, area_.left + d_.wWidth + 5,
                           n == m_.currentLevel2Equation, top);
            if (below) m_.linesBelowMain += 2;
          }
          ++s;
        }
      } else if (random) {
        exploratoryBox(t, 1, level1Symbol, number(q) + cat, area_.left + 3, t == m_.currentLevel1Term, top);
      }
      ++q;
    }
  }
  m_.linesBelowMain += scroll;
}

void Drawer::crossClassified() {
  level1Block();
  // level1Block has filled these by the rules of the nested models. crossEquation uses them
  // differently, level1TermCount for row effects and level3EquationCount for column effects, so
  // they start again from zero.
  m_.gammaCount = m_.level1TermCount = m_.level3EquationCount = 0;
  m_.level2RandomCount = m_.level3RandomCount = 0;
  y_ += d_.subscriptDrop + d_.lineHeight;
  heading("LEVEL 2 MODEL  ", "(bold italic: grand-mean centering)", legendX_);
  y_ += d_.level2Indent;
  const int outcome = node(m_.outcomeNode).next;
  int coefficient = firstNumber(outcome);
  for (int t = outcome; t != no_node; t = node(t).next) {
    if (node(t).token != 0) continue;
    const int eq = node(t).sub[0];
    if (eq != no_node) crossEquation(eq, coefficient);
    ++coefficient;
  }
  m_.level3RandomCount = 0;
}

// Does for these models what `band` and `equation` do for the nested ones. The coefficient pi is
// written as theta plus a row effect b and a column effect c; the predictors follow, each with a
// random effect of its own. With subscripts on, coefficient 0 with an intercept and one row
// predictor W reads theta0 + b00j + c00k, and on the next line + (gamma01 + c01k)W.
void Drawer::crossEquation(int head, int coefficient, bool again) {
  EquationNode& h = node(head);
  const int top = y_;
  h.rect = {area_.left, top, area_.right - 1, 0};
  const bool selected = !area_.metafile && head == m_.currentLevel2Equation;
  setHighlight(selected);
  y_ = top + d_.internalLeading;
  x_ = x0_ + d_.level2Indent;
  token(TokenPi);
  sub(number(coefficient) + (subs_ ? "jk" : ""));
  put(Font::Normal, "  =  ");
  const int indent = x_;
  const bool intercept = isIntercept(h);
  // Starting at 0 gives the intercept's b and c the number 0 and raises each side to 1 for its
  // first predictor. Without an intercept the numbers start at 1 directly.
  int rowNumber = intercept ? 0 : 1, columnNumber = intercept ? 0 : 1;
  // The parameter `token` hides the method of that name, hence this->token below. A switched-off
  // effect is skipped in a metafile, but its number is used up all the same.
  auto paired = [&](EquationNode& n, const char* letter, int number2, const char* unit, bool token) {
    const Ink ink = n.randomOn ? Ink::Text : Ink::SwitchedOff;
    if (!n.randomOn && area_.metafile) return;
    // Set afresh on each pass, so after a line break the rectangle is that of the final place.
    n.toggleRect = {x_, y_, 0, 0};
    this->token(TokenPlus, ink);
    if (token) {
      put(n.font, n.name, ink);
    } else {
      put(Font::Italic, letter, ink);
    }
    const int w = sub(number(coefficient) + number(number2) + (subs_ ? unit : ""), ink);
    n.toggleRect[2] = x_ + w;
    n.toggleRect[3] = y_ + d_.subscriptDrop + d_.subscriptHeight;
  };
  bool predictors = false;
  if (intercept) {
    put(Font::Symbol, "\u03b8");
    sub(number(coefficient));
    ++m_.gammaCount;
    for (int n = h.next; n != no_node; n = node(n).next) {
      EquationNode& r = node(n);
      if (r.token == 0) continue;
      const bool row = r.token == TokenRowB;
      paired(r, "", row ? rowNumber++ : columnNumber++, row ? "j" : "k", true);
      if (row) {
        ++m_.level1TermCount;
        if (r.randomOn) ++m_.level2RandomCount;
      } else {
        ++m_.level3EquationCount;
        if (r.randomOn) ++m_.level3RandomCount;
      }
    }
  }
  // Predictors go on a second line, below the intercept's effects. Whether there are any is known
  // only after the loop; if there are none, the pen comes back to this place, so that the strip is
  // not one line too tall.
  const int firstLineX = x_, firstLineY = y_;
  if (intercept) {
    y_ += d_.lineHeight;
    x_ = indent;
  }
  for (int n = intercept ? h.next : head; n != no_node; n = node(n).next) {
    EquationNode& e = node(n);
    if (e.token != 0 || isIntercept(e)) continue;
    predictors = true;
    const bool row = e.levelCode == 1;
    if (e.plus) {
      check(indent, tokenWidth(TokenPlus), 1, 0);
      token(TokenPlus);
    }
    const int start = x_;
    for (bool again = false;; again = true) {
      put(Font::Normal, "(");
      token(row ? TokenGamma : TokenBeta);
      // A row predictor pairs with a column effect c and is therefore numbered on the column side;
      // a column predictor pairs with b and is numbered on the row side.
      const int number2 = row ? columnNumber : rowNumber;
      sub(number(coefficient) + number(number2));
      paired(e, row ? "c" : "b", number2, row ? "k" : "j", false);
      put(Font::Normal, ")");
      const Font f = nameFont(e);
      if (!again && check(indent, width(f, e.name), 1, start)) continue;
      const bool open = e.centering != 0 && subs_;
      if (open) put(Font::Normal, "(");
      put(f, e.name);
      if (subs_) sub(row ? "j" : "k");
      if (open) {
        put(Font::Normal, " - ");
        x_ += DrawBarredText(canvas_, metrics_, x_, y_, f, e.name, Ink::Text);
        put(Font::Bold, e.centering == 1 ? "." : "...");
        if (e.centering == 1) sub("jk");
        put(Font::Normal, ")");
      }
      break;
    }
    (row ? columnNumber : rowNumber)++;
    ++m_.gammaCount;
  }
  if (intercept && !predictors) {
    x_ = firstLineX;
    y_ = firstLineY;
  }
  setHighlight(false);
  const int bottom = y_ + d_.externalLeading + d_.lineHeight;
  node(head).rect[3] = bottom;
  y_ = bottom;
  if (y_ >= area_.clientHeight) ++m_.linesBelowMain;
  if (selected && !again) selections_[0] = {head, top, coefficient, 0, 0};
}

void Drawer::rule() { canvas_.drawLine(area_.left, y_, area_.right, y_); }

// Stacks the blocks that reModel asks for. 420 draws the unrestricted model alone; the others draw
// it first unless it is to be skipped. 422 to 424 then show the homogeneous model as a single
// variance line before their own structure in full, while 421 goes straight to its full form.
void Drawer::multivariate() {
  const RunSettings& st = m_.settings;
  const int structure = st.reModel;
  if (!st.skipUnrestricted || structure == 420) {
    unrestrictedBlock();
    if (structure == 420) return;
    y_ += d_.lineHeight / 2;
    rule();
    y_ += d_.lineHeight / 2;
  }
  if (structure == 422 || structure == 423 || structure == 424) {
    x_ = x0_ - 5;
    put(Font::Bold, "HOMOGENEOUS MODEL");
    y_ += d_.lineHeight;
    x_ = x0_;
    put(Font::Normal, "Same as below, but  ");
    // With `varOnly` just the variance is written, on the same line after the text above.
    combinedAndVariance(421, false, true);
    rule();
    y_ += d_.lineHeight / 2;
  }
  // The level blocks below count these for the structure being drawn, whatever the unrestricted
  // block has left in them.
  m_.level2RandomCount = m_.level1TermCount = m_.level3EquationCount = 0;
  x_ = x0_ - 5;
  const char* heading = structure == 422   ? "HETEROGENEOUS MODEL"
                        : structure == 423 ? "LOG-LINEAR MODEL"
                        : structure == 424 ? "AUTOREGRESSIVE MODEL"
                                           : "HOMOGENEOUS MODEL";
  put(Font::Bold, heading);
  y_ += d_.lineHeight;
  level1Block();
  level2Block();
  const int n = m_.level1TermCount;
  // level1Block has just set the count in n. When it equals maxGroupSize, for example 4 and 4, the
  // combined line is drawn without epsilon and the variance is given as that of u.
  combinedAndVariance(structure, n == breaks_.ctx.mdm.maxGroupSize, false);
  if (three_) level3Block();
}

// Writes the observed outcome as a sum of products, one for each indicator: the indicator in
// brackets times the starred outcome with the same number. Each product moves to the next line as
// a whole when one of its pieces does not fit.
void Drawer::measurementLine() {
  // The guard's count restarts here, so it limits the drawing from this point on and not the sum
  // of the multivariate blocks.
  m_.lineBreakChecks = 0;
  const EquationNode& outcome = node(m_.outcomeNode);
  const std::string j = three_ ? "j" : "";
  x_ = x0_;
  put(outcome.font, outcome.name);
  if (subs_) sub("mi" + j);
  put(Font::Normal, "  =  ");
  const int indent = x_;
  const MdmInfo& mdm = breaks_.ctx.mdm;
  // The list of indicator names may be shorter than maxGroupSize, so both bound k. k counts from 1
  // for the subscript, while the names count from 0.
  for (int k = 1; k <= mdm.maxGroupSize && k <= static_cast<int>(mdm.indicatorNames.size()); ++k) {
    if (k > 1) {
      check(indent, tokenWidth(TokenPlus), 0, 0);
      token(TokenPlus);
    }
    std::string name = firstWordOf(mdm.indicatorNames[static_cast<std::size_t>(k - 1)].str());
    const int start = x_;
    for (bool again = false;; again = true) {
      put(Font::Normal, "(");
      put(Font::Normal, name);
      sub("mi" + j);
      put(Font::Normal, ")");
      if (!again && check(indent, tokenWidth(TokenStar), 0, start)) continue;
      put(Font::Symbol, "*");
      if (!again && check(indent, width(outcome.font, outcome.name), 0, start)) continue;
      put(outcome.font, outcome.name);
      // The star and the subscript start at the same x, one above the other, and the pen then
      // moves past the wider of the two.
      const int at = x_;
      canvas_.drawText(at, y_ - d_.subscriptDrop / 2, Font::Symbol, "*", Ink::Text);
      const std::string subscript = std::to_string(k) + "i" + j;
      canvas_.drawText(at, y_ + d_.subscriptDrop, Font::SmallItalic, subscript, Ink::Text);
      x_ = at + std::max(width(Font::Symbol, "*"), width(Font::SmallItalic, subscript) + 1);
      break;
    }
  }
}

// Writes the model with an unstructured covariance matrix. It has simpler level-1 and level-2
// lines of its own instead of those of level1Block and level2Block: switched-off effects do not
// appear, and a u stands for the random part when there are as many coefficients as maxGroupSize.
void Drawer::unrestrictedBlock() {
  m_.lineBreakChecks = 0;
  const std::string j = three_ ? "j" : "";
  const EquationNode& outcome = node(m_.outcomeNode);
  int n = 0;
  // Counts up to the first token node, so the residual has to be last in the list.
  for (int t = outcome.next; t != no_node && node(t).token == 0; t = node(t).next) ++n;
  const bool allRandom = n == breaks_.ctx.mdm.maxGroupSize;
  m_.level1TermCount = m_.level2RandomCount = n;
  m_.linesBelowMain = 0;
  static const char* const legend = "(bold: group-mean centering; bold italic: grand-mean centering)";
  x_ = x0_ - 5;
  put(Font::Bold, "UNRESTRICTED MODEL ");
  y_ += d_.lineHeight;
  heading("LEVEL 1 MODEL ", legend, area_.left + width(Font::Bold, "LEVEL 1 MODEL ") + 5);
  y_ += d_.lineHeight;
  measurementLine();
  y_ += d_.lineHeight;
  x_ = x0_;
  put(outcome.font, outcome.name);
  {
    const int at = x_;
    canvas_.drawText(at, y_, outcome.font, "*", Ink::Text);
    const std::string below = subs_ ? "ti" + j : "";
    if (!below.empty()) canvas_.drawText(at, y_ + d_.subscriptDrop, Font::SmallItalic, below, Ink::Text);
    x_ = at + std::max(width(outcome.font, "*"), width(Font::SmallItalic, below));
  }
  put(Font::Normal, "  =  ");
  const int indent = x_;
  int p = firstNumber(outcome.next);
  for (int t = outcome.next; t != no_node; t = node(t).next) {
    const EquationNode& e = node(t);
    const bool residual = e.token != 0;
    // When allRandom is set, the u in each level-2 equation below takes the place of this
    // residual.
    if (residual && (allRandom || m_.settings.fixsigma2 != 0.0)) continue;
    if (e.plus) {
      check(indent, tokenWidth(TokenPlus), 0, 0);
      token(TokenPlus);
    }
    if (residual) {
      token(TokenEpsilon);
      sub(subs_ ? "ti" + j : "");
      break;
    }
    token(TokenPi);
    sub(number(p) + (subs_ ? "i" + j : ""));
    if (!isIntercept(e)) {
      put(Font::Normal, "(");
      put(nameFont(e), e.name);
      if (subs_) sub("t" + j);
      put(Font::Normal, ")");
    }
    ++p;
  }
  y_ += d_.subscriptDrop + d_.lineHeight;
  heading("LEVEL 2 MODEL  ", "(bold italic: grand-mean centering)", legendX_);
  y_ += d_.level2Indent;
  p = firstNumber(outcome.next);
  for (int t = outcome.next; t != no_node && node(t).token == 0; t = node(t).next) {
    const int eq = node(t).sub[0];
    const int top = y_;
    const bool selected = m_.settings.reModel == 420 && !area_.metafile && eq == m_.currentLevel2Equation;
    // Only with 420 do these lines own the rectangles of the equations. For the other structures
    // level2Block draws the same nodes again further down and sets the rectangles there.
    if (m_.settings.reModel == 420 && eq != no_node) {
      node(eq).rect = {area_.left, top, area_.right, top + d_.lineHeight};
      // Highlighted here, before its text, and not entered in selections_, so draw() does not draw
      // it a second time.
      if (selected) HighlightEquation(node(eq), canvas_);
    }
    setHighlight(selected);
    y_ = top + d_.internalLeading;
    x_ = x0_ + d_.level2Indent;
    token(TokenPi);
    sub(number(p) + (subs_ ? "i" + j : ""));
    put(Font::Normal, "  =  ");
    const int eqIndent = x_;
    int q = firstNumber(eq);
    for (int n2 = eq; n2 != no_node; n2 = node(n2).next) {
      const EquationNode& e = node(n2);
      if (e.token != 0) continue;
      if (e.plus) {
        check(eqIndent, tokenWidth(TokenPlus), 1, 0);
        token(TokenPlus);
      }
      token(TokenBeta);
      sub(number(p) + number(q) + (subs_ ? j : ""));
      if (!isIntercept(e)) {
        put(Font::Normal, "(");
        put(nameFont(e), e.name);
        if (subs_) {
          sub("i" + j);
          if (e.centering != 0) {
            put(Font::Normal, " - ");
            x_ += DrawBarredText(canvas_, metrics_, x_, y_, nameFont(e), e.name, Ink::Text);
            // With three levels a group mean shows one dot and j, a grand mean two dots. With two
            // levels there is one index fewer, so the group mean shows just its i and the grand
            // mean one dot.
            const char* dots = three_ ? (e.centering == 1 ? "." : "..") : (e.centering == 1 ? "" : ".");
            put(Font::Bold, dots);
            if (e.centering == 1) sub(three_ ? "j" : "i");
          }
        }
        put(Font::Normal, ")");
      }
      ++m_.gammaCount;
      ++q;
    }
    if (allRandom) {
      token(TokenPlus);
      put(Font::Italic, "u");
      sub(number(p) + (subs_ ? "i" + j : ""));
    }
    setHighlight(false);
    y_ = top + d_.internalLeading + d_.externalLeading + d_.lineHeight;
    ++p;
  }
  combinedAndVariance(420, allRandom, false);
  if (three_) {
    // `band` copies this flag into the selection, so it can be cleared as soon as the block is
    // done.
    unrestrictedLevel3_ = true;
    level3Block();
    unrestrictedLevel3_ = false;
  }
}

// Unlike mixedVariable this tests for no line break, so its callers need no second pass.
void Drawer::multivariateVariable(const EquationNode& n, const std::string& subscript) {
  token(TokenStar);
  const Font f = nameFont(n);
  const bool open = n.centering != 0 && subs_;
  if (open) put(Font::Normal, "(");
  put(f, n.name);
  sub(subscript);
  if (open) {
    put(Font::Normal, " - ");
    x_ += DrawBarredText(canvas_, metrics_, x_, y_, f, n.name, Ink::Text);
    put(Font::Bold, n.centering == 1 ? "." : "..");
    put(Font::Normal, ")");
  }
}

void Drawer::sigmaSquared(const std::string& subscript) {
  put(Font::Symbol, "\u03c3");
  const int at = x_;
  sup("2");
  if (!subscript.empty()) {
    // The subscript goes back to stand below the superscript; the pen must then end after the
    // wider of the two, or the next text would overlap it.
    const int after = x_;
    x_ = at;
    sub(subscript);
    x_ = std::max(x_, after);
  }
}

// Writes up to three parts: the combined model, the line that splits epsilon into random effects
// and e (not for 420), and the variance. `allRandom` drops epsilon from the combined line and puts
// u into the variance. `varOnly` writes the variance alone, starting at the present place of the
// pen.
void Drawer::combinedAndVariance(int structure, bool allRandom, bool varOnly) {
  m_.lineBreakChecks = 0;
  const std::string j = three_ ? "j" : "";
  const EquationNode& outcome = node(m_.outcomeNode);
  const int t0 = outcome.next;
  if (!varOnly) {
    y_ += d_.lineHeight;
    x_ = x0_ - 5;
    put(Font::Bold, three_ ? "Combined level-1 and level-2 Model" : "Combined Model");
    y_ += d_.lineHeight;
    x_ = x0_;
    put(outcome.font, outcome.name);
    put(Font::Normal, "*");
    sub(subs_ ? (three_ ? "mij" : "ti") : "");
    put(Font::Normal, "  =  ");
    const int indent = x_;
    bool first = true;
    int p = firstNumber(t0);
    for (int t = t0; t != no_node && node(t).token == 0; t = node(t).next) {
      const EquationNode& l1 = node(t);
      int q = firstNumber(l1.sub[0]);
      for (int n = l1.sub[0]; n != no_node; n = node(n).next) {
        const EquationNode& l2 = node(n);
        if (l2.token != 0) continue;
        if (!first) {
          check(indent, tokenWidth(TokenPlus), 1, 0);
          token(TokenPlus);
        }
        first = false;
        token(TokenBeta);
        sub(number(p) + number(q));
        if (!isIntercept(l2)) multivariateVariable(l2, subs_ ? "i" + j : "");
        if (!isIntercept(l1)) multivariateVariable(l1, subs_ ? "i" + j : "");
        ++q;
      }
      ++p;
    }
    if (!allRandom) {
      token(TokenPlus);
      put(Font::BoldSymbol, "\u03b5");
      sub(subs_ ? "ti" + j : "");
    }
    y_ += d_.lineHeight;
    x_ = x0_;
    if (structure != 420) {
      put(Font::BoldSymbol, "\u03b5");
      sub(subs_ ? "ti" + j : "");
      put(Font::Normal, "  =  ");
      bool firstRandom = true;
      p = firstNumber(t0);
      for (int t = t0; t != no_node && node(t).token == 0; t = node(t).next) {
        const EquationNode& l1 = node(t);
        for (int n = l1.sub[0]; n != no_node; n = node(n).next) {
          const EquationNode& r = node(n);
          if (r.token == 0 || !r.randomOn) continue;
          // The plus goes between effects only, as the first one follows the equals sign.
          if (!firstRandom) token(TokenPlus);
          firstRandom = false;
          put(r.font, r.name);
          sub(number(p) + (subs_ ? "i" + j : ""));
          if (!isIntercept(l1)) multivariateVariable(l1, subs_ ? "t" : "");
        }
        ++p;
      }
      put(Font::Normal, " + e");
      sub(subs_ ? "ti" + j : "");
      // The autoregressive variance has an exponent raised by a full subscript drop, so its line
      // needs that much more room above.
      y_ += d_.lineHeight + (structure == 424 ? d_.subscriptDrop : 0);
    }
    x_ = x0_;
  }
  put(Font::Normal, "Var(");
  if (allRandom) {
    put(Font::Italic, "u");
  } else {
    put(Font::BoldSymbol, "\u03b5");
  }
  sub(subs_ ? "i" + j : "");
  put(Font::Normal, ")");
  put(Font::Normal, "  =  ");
  if (structure != 420) {
    put(Font::Normal, "Var(");
    put(Font::Bold, "Ar");
    sub("i");
    put(Font::Normal, " + e");
    sub("i");
    put(Font::Normal, ")");
    put(Font::Normal, "  =  ");
  }
  put(Font::BoldSymbol, "\u0394");
  if (structure != 420) {
    put(Font::Normal, "  =  ");
    put(Font::Bold, "A");
    put(Font::BoldSymbol, "\u03c4");
    if (three_) sub("\u03c0");
    put(Font::Bold, "A");
    put(Font::Normal, "' + ");
    const int T = breaks_.ctx.mdm.maxGroupSize;
    switch (structure) {
      case 421:
        sigmaSquared("");
        put(Font::Bold, "I");
        break;
      case 422:
      case 423:
        put(Font::Normal, "diag(");
        sigmaSquared("1");
        put(Font::Normal, ",...,");
        sigmaSquared(number(T));
        put(Font::Normal, ")");
        break;
      case 424:
        sigmaSquared("");
        put(Font::Symbol, "\u03c1");
        canvas_.drawText(x_, y_ - d_.subscriptDrop, Font::SmallItalic, "|t - t' |", Ink::Text);
        x_ += width(Font::SmallItalic, "|t - t' |");
        break;
      default: break;
    }
    // 423 shares the diagonal of 422 and adds the formula for its logarithms. As in
    // heteroscedasticLine, the alphas are numbered by chosen covariate.
    if (structure == 423) {
      y_ += d_.lineHeight;
      x_ = x0_ + 5;
      put(Font::Normal, "and log(");
      put(Font::Symbol, "\u03c3");
      {
        const int at = x_;
        canvas_.drawText(at, y_ - d_.subscriptDrop, Font::SmallItalic, "2", Ink::Text);
        sub("t");
        x_ = std::max(x_, at + width(Font::SmallItalic, "2") + 1);
      }
      put(Font::Normal, ") = ");
      put(Font::Symbol, "\u03b1");
      sub("0");
      int k = 0;
      const auto& items = m_.items[0];
      for (std::size_t v = 1; v < items.size() && v < m_.names[0].size(); ++v) {
        if (!items[v].varianceCovariate) continue;
        token(TokenPlus);
        put(Font::Symbol, "\u03b1");
        sub(number(++k));
        put(Font::Normal, "(");
        put(Font::Normal, m_.names[0][v].str());
        sub("t");
        put(Font::Normal, ")");
      }
    }
  }
  y_ += d_.lineHeight;
}

}  // namespace

// True also when there is nothing to draw; false means that the line-break guard stopped the
// drawing.
bool DrawExploratoryPane(Context& ctx, Canvas& canvas, TextMetrics& metrics, const DrawArea& area, int top) {
  ModelState& m = ctx.model;
  if (m.pool.empty() || m.outcomeNode == no_node || !m.exploratoryMode) return true;
  Drawer drawer(ctx, canvas, metrics, area);
  try {
    drawer.drawExploratory(top);
  } catch (const Abandoned&) {
    // The exception has skipped the call that turns the highlight off, and the canvas outlives the
    // Drawer.
    canvas.setHighlightBackground(false);
    return false;
  }
  return true;
}

bool DrawMixedModel(Context& ctx, Canvas& canvas, TextMetrics& metrics, const DrawArea& area) {
  ModelState& m = ctx.model;
  if (m.pool.empty() || m.outcomeNode == no_node || m.isMultivariate || m.modelType == 6) return true;
  // drawMixed works in these two fields, so the main view's values are set aside first. The
  // exception is caught inside, so that they are put back after an abandoned drawing too.
  const int below = m.linesBelowMain, drawn = m.drawnHeight;
  Drawer drawer(ctx, canvas, metrics, area);
  bool ok = true;
  try {
    drawer.drawMixed();
  } catch (const Abandoned&) {
    ok = false;
  }
  // The main window's own counts stay those of its drawing.
  m.mixedDrawnHeight = m.drawnHeight;
  m.linesBelowMain = below;
  m.drawnHeight = drawn;
  return ok;
}

// The drop is cut to a whole number: a font height of 17 gives a drop of 8 and a line height of
// 24, which leaves room for subscripts between lines. level2Indent is one text row and serves both
// as a horizontal indent and as a vertical step.
DrawMetrics ComputeDrawMetrics(TextMetrics& metrics) {
  const FontHeights normal = metrics.fontHeights(Font::Normal);
  DrawMetrics d;
  d.subscriptDrop = static_cast<int>(normal.height * 0.5);
  d.lineHeight = 3 * d.subscriptDrop;
  d.level2Indent = normal.height + normal.externalLeading;
  d.internalLeading = normal.internalLeading;
  d.externalLeading = normal.externalLeading;
  d.wWidth = metrics.textWidth(Font::Normal, "W");
  d.subscriptHeight = metrics.fontHeights(Font::SmallItalic).height;
  return d;
}

bool DrawModel(Context& ctx, Canvas& canvas, TextMetrics& metrics, const DrawArea& area) {
  ModelState& m = ctx.model;
  if (m.pool.empty() || m.outcomeNode == no_node) return true;
  Drawer drawer(ctx, canvas, metrics, area);
  try {
    drawer.draw();
  } catch (const Abandoned&) {
    canvas.setHighlightBackground(false);
    // The counts and node rectangles are now those of a part-finished drawing.
    return false;
  }
  return true;
}

void DrawLinkLines(Context& ctx, Canvas& canvas, TextMetrics& metrics, int& x, int& y, int leftMargin,
                   int coefficientToken) {
  // linkLines checks for no line break and takes its margin as an argument, so a default area will
  // do. The pool and the outcome node must exist, as they are not tested here the way DrawModel
  // tests them.
  const DrawArea area;
  Drawer(ctx, canvas, metrics, area).linkLines(x, y, leftMargin, coefficientToken);
}

void DrawFrameRect(Canvas& canvas, int left, int top, int right, int bottom) {
  canvas.drawLine(left, top, left, bottom);
  canvas.drawLine(left, bottom, right, bottom);
  canvas.drawLine(right, bottom, right, top);
  canvas.drawLine(right, top, left, top);
}

void HighlightEquation(const EquationNode& head, Canvas& canvas) {
  const auto& r = head.rect;
  // The fill comes first, or it would cover the frame. The rectangle's bottom must already be set,
  // which happens at the end of an equation's drawing.
  canvas.fillRect(r[0], r[1], r[2], r[3], Fill::Highlight);
  DrawFrameRect(canvas, r[0], r[1], r[2], r[3]);
}

int DrawBarredText(Canvas& canvas, TextMetrics& metrics, int x, int y, Font font, std::string_view text, Ink ink) {
  const int w = metrics.textWidth(font, text);
  canvas.drawText(x, y, font, text, ink);
  canvas.drawLine(x, y, x + w, y);
  // The pen belongs to the caller, who adds this width to its x.
  return w;
}

// Counts the call and moves x and y to the next line when the item does not fit. An item that just
// reaches `right` still fits: with right 500 and x 460, a width of 40 stays and 41 breaks. The
// result is 1 for a break and 0 otherwise; a drawing over the limit also gets 0, so the caller
// must look at `abandoned`.
int LineBreak::BreakLineIfNeeded(int& x, int& y, int right, int indent, int itemWidth, int kind, int eraseFrom) {
  ModelState& m = ctx.model;
  const int before = m.lineBreakChecks++;
  if (ctx.prefs.showMixed) ++m.mixedLineBreakChecks;
  // `before` leaves out the present call, so 15001 calls pass and the next one gives up.
  if (before > max_line_break_checks) {
    abandoned = true;
    return 0;
  }
  if (x + itemWidth <= right) return 0;
  // Paints out the started term from its first pixel to the right edge, on the current line only.
  // The caller then draws it again from its beginning.
  if (eraseFrom != 0) {
    if (highlighted) {
      canvas.fillRect(eraseFrom, y, right, y + lineHeight, Fill::Highlight);
      int selectedHead = no_node;
      switch (kind) {
        case 0: selectedHead = m.currentLevel1Term; break;
        case 1: selectedHead = m.currentLevel2Equation; break;
        case 2: selectedHead = m.currentLevel3Equation; break;
        default: selectedHead = m.currentLevel4Equation; break;
      }
      if (selectedHead != no_node && selectedHead < static_cast<int>(m.pool.size())) {
        const auto& r = m.pool[static_cast<std::size_t>(selectedHead)].rect;
        canvas.fillRect(r[0], r[3] - 1, r[2], r[3], Fill::Highlight);
        // The paint reaches the right edge of the view, so that side of the equation's frame is
        // drawn again.
        if (kind >= 1) canvas.drawLine(r[2], r[1], r[2], r[3]);
      }
    } else {
      canvas.fillRect(eraseFrom, y, right, y + lineHeight, Fill::Background);
    }
  }
  x = indent;
  y += lineHeight;
  // A wrapped line below the view adds to the scroll range just as a new line does.
  if (y >= area.clientHeight) ++m.linesBelowMain;
  return 1;
}

}  // namespace trv::wtrv
