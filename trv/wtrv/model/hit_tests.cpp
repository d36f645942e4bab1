/*
 * Turns a point in the equation area into a selection by walking the model's nodes and testing the
 * rectangles stored in them by the last drawing. The walk goes from the outcome node along `next`
 * to the level-1 terms, through `sub[k]` to the level-2 equation of category k, and through a
 * level-2 term's `sub[0]` to its level-3 equation. The first match ends the walk, and the old
 * selection is saved before the current indices change.
 */
#include "model/hit_tests.h"

namespace trv::wtrv {

namespace {

EquationNode& node(Context& ctx, int i) { return ctx.model.pool[static_cast<std::size_t>(i)]; }

// Has to run before the current fields are overwritten. Without `level3` the previous level-3
// equation keeps its older value.
void saveSelection(ModelState& m, bool level3) {
  m.previousLevel1Term = m.currentLevel1Term;
  m.previousLevel2Equation = m.currentLevel2Equation;
  if (level3) m.previousLevel3Equation = m.currentLevel3Equation;
}

bool toggleAt(Context& ctx, int head, int x, int y) {
  bool toggled = false;
  for (int t = head; t != no_node; t = node(ctx, t).next) {
    // Random terms, and the paired random effect of a cross-classified predictor.
    const bool pairs = ctx.model.isCrossClassified && node(ctx, t).nameLength > 0;
    if ((node(ctx, t).token != 0 || pairs) && RectHolds(node(ctx, t).toggleRect, x, y)) {
      node(ctx, t).randomOn = !node(ctx, t).randomOn;
      toggled = true;
    }
  }
  return toggled;
}

// Calls f(term, category, equation) for every level-1 term (error excluded) and category.
template <class F>
bool forEachLevel2Equation(Context& ctx, F f) {
  // Categories form the outer loop, terms the inner one. The first call of f that returns true
  // stops the walk.
  ModelState& m = ctx.model;
  if (m.pool.empty() || m.outcomeNode == no_node) return false;
  for (int k = 0; k < m.level1EquationCount && k < max_categories; ++k) {
    for (int t = node(ctx, m.outcomeNode).next; t != no_node; t = node(ctx, t).next) {
      const int eq = node(ctx, t).sub[static_cast<std::size_t>(k)];
      if (node(ctx, t).token != 0 || eq == no_node) continue;
      if (f(t, k, eq)) return true;
    }
  }
  return false;
}

}  // namespace

// Right and bottom are exclusive, so touching rectangles never both match: for left 10 and right
// 20, x from 10 to 19 is inside and 20 belongs to the neighbour.
bool RectHolds(const std::array<int, 4>& r, int x, int y) { return x >= r[0] && x < r[2] && y >= r[1] && y < r[3]; }

Hit HitLevel1Equation(Context& ctx, int x, int y) {
  ModelState& m = ctx.model;
  Hit h;
  if (m.pool.empty() || m.outcomeNode == no_node) return h;
  for (int t = node(ctx, m.outcomeNode).next; t != no_node; t = node(ctx, t).next) {
    if (node(ctx, t).token != 0 || !RectHolds(node(ctx, t).rect, x, y)) continue;
    saveSelection(m, false);
    m.currentLevel1Term = t;
    // A level-1 term has one level-2 equation per category; a click on the term picks that of
    // category 0.
    m.currentLevel2Equation = node(ctx, t).sub[0];
    if (!m.exploratoryMode && m.levelCount >= 3 && !m.isCrossClassified && m.currentLevel2Equation != no_node) {
      m.currentLevel3Equation = node(ctx, m.currentLevel2Equation).sub[0];
    }
    h.hit = true;
    return h;
  }
  return h;
}

Hit HitLevel2Equation(Context& ctx, int x, int y) {
  ModelState& m = ctx.model;
  const bool three = m.levelCount >= 3 && !m.isCrossClassified;
  Hit h;
  h.hit = forEachLevel2Equation(ctx, [&](int t, int, int eq) {
    if (m.exploratoryMode) {
      for (int n = eq; n != no_node; n = node(ctx, n).next) {
        if (!RectHolds(node(ctx, n).rect, x, y)) continue;
        saveSelection(m, false);
        m.currentLevel2Equation = n;
        m.currentLevel1Term = t;
        return true;
      }
      return false;
    }
    if (!RectHolds(node(ctx, eq).rect, x, y)) return false;
    // Read before the selection changes: the first click on an equation just selects it, and a
    // later one can switch a random term.
    const bool wasCurrent = m.currentLevel2Equation == eq;
    saveSelection(m, three);
    m.currentLevel2Equation = eq;
    m.currentLevel1Term = t;
    if (three) m.currentLevel3Equation = node(ctx, eq).sub[0];
    if (wasCurrent) h.toggled = toggleAt(ctx, eq, x, y);
    return true;
  });
  return h;
}

Hit HitLevel3Equation(Context& ctx, int x, int y) {
  ModelState& m = ctx.model;
  Hit h;
  if (m.levelCount < 3) return h;
  h.hit = forEachLevel2Equation(ctx, [&](int t, int, int eq) {
    for (int n = eq; n != no_node; n = node(ctx, n).next) {
      const int e3 = node(ctx, n).sub[0];
      if (e3 == no_node || !RectHolds(node(ctx, e3).rect, x, y)) continue;
      const bool wasCurrent = m.currentLevel3Equation == e3;
      saveSelection(m, true);
      m.currentLevel3Equation = e3;
      // The selected level-2 equation is named by its head `eq`, not by the term `n` that owns the
      // level-3 equation.
      m.currentLevel2Equation = eq;
      m.currentLevel1Term = t;
      if (wasCurrent) h.toggled = toggleAt(ctx, e3, x, y);
      return true;
    }
    return false;
  });
  return h;
}

}  // namespace trv::wtrv
