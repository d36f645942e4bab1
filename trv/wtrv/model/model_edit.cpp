/*
 * Builds the model as linked nodes in a pool and edits it term by term. Level-1 terms follow the
 * outcome node in a list ordered by `varIndex`; `sub[k]` of a term is the head of its level-2
 * equation for category k, and in deeper models `sub[0]` of a level-2 term is the head of a
 * level-3 equation. CreateModel has to run first; adding and deleting then work on the item
 * selected in the variable list and on the current equations. Each edit has to keep links, plus
 * signs, selection indices, `nextLevelFlags` and the item's `state` in step.
 */
#include "model/model_edit.h"

#include "model/common.h"
#include "model/model_state.h"

namespace trv::wtrv {

namespace {

// The index is not checked, so `no_node` has to be ruled out first. The reference points into a
// vector, which is why nodes are looked up again by index after TakeNode instead of being held
// across it.
EquationNode& node(Context& ctx, int i) { return ctx.model.pool[static_cast<std::size_t>(i)]; }
const EquationNode& node(const Context& ctx, int i) { return ctx.model.pool[static_cast<std::size_t>(i)]; }

// Three levels count only without cross-classification, while four levels count with or without
// it.
bool hasThirdEquationLevel(const ModelState& m) {
  return (m.levelCount == 3 && !m.isCrossClassified) || m.levelCount == 4;
}

// Null when no valid item is selected, which callers take as nothing to do. `selectedLevel` itself
// is not checked and must be a valid index of `items`.
VarListItem* selected(Context& ctx) {
  ModelState& m = ctx.model;
  auto& items = m.items[static_cast<std::size_t>(m.selectedLevel)];
  if (m.selectedItem < 0 || m.selectedItem >= static_cast<int>(items.size())) return nullptr;
  return &items[static_cast<std::size_t>(m.selectedItem)];
}

// The name list is chosen by the item's `levelCode`, not by the list the item stands in. An index
// outside the names gives an empty string.
std::string itemName(const Context& ctx, const VarListItem& item) {
  const NameList& names = ctx.model.names[static_cast<std::size_t>(item.levelCode)];
  return item.name >= 0 && item.name < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(item.name)].str()
                                                                      : std::string();
}

int centeringOf(int command) {
  switch (command) {
    case 112: case 375: return 1;
    case 113: case 116: case 377: return 2;
    default: return 0;
  }
}

// Index of a higher-level item's variable as terms store it.
int termIndex(const Context& ctx, const VarListItem& item) {
  const int level = item.levelCode;
  int v = FindVariable(ctx.model, level, itemName(ctx, item));
  // Equations of a cross-classified model mix variables of several levels, so the level is put
  // into the index: variable 5 of level 2 becomes 205. The ranges stay apart as long as indices
  // within a level are below 100. The intercept stays 0 and a negative result stays negative.
  if (ctx.model.isCrossClassified && v > 0) v += 100 * level;
  return v;
}

// In `nextLevelFlags` 255 marks a variable as present in the equation below and 0 as absent.
// Indices outside the vector are ignored.
void markFlag(std::vector<unsigned char>& flags, int v, unsigned char value) {
  if (v >= 0 && v < static_cast<int>(flags.size())) flags[static_cast<std::size_t>(v)] = value;
}

// A new level-2 or level-3 term node for `item` (index v), or no_node.
int takeHigherLevelTerm(Context& ctx, Services& ui, const VarListItem& item, int v, int command) {
  // The node comes back unlinked: the caller has to link it or release it.
  const int n = TakeNode(ctx, ui);
  if (n == no_node) return no_node;
  EquationNode& nn = node(ctx, n);
  nn.name = itemName(ctx, item);
  nn.font = Font::Normal;
  nn.randomOn = 0;
  nn.varIndex = v;
  nn.levelCode = item.levelCode;
  if (v != 0) {
    nn.nameLength = static_cast<int>(nn.name.size());
    nn.centering = centeringOf(command);
  }
  return n;
}

// Links `n` after the first term C of the list at `head` with C < v < next
// (a missing next counts as 1000); false when v is already a term.
bool insertSorted(Context& ctx, int head, int n, int v) {
  // With terms 0, 3 and 7, v = 5 fails at 0 because 5 is not below 3, then fits between 3 and 7. A
  // second 3 fits nowhere. A v below the head's index is not inserted either, so callers handle a
  // new head themselves.
  for (int c = head; c != no_node; c = node(ctx, c).next) {
    const int next = node(ctx, c).next;
    const int nextIndex = next == no_node ? 1000 : node(ctx, next).varIndex;
    if (v > node(ctx, c).varIndex && v < nextIndex) {
      node(ctx, n).prev = c;
      node(ctx, n).next = next;
      node(ctx, c).next = n;
      if (next != no_node) node(ctx, next).prev = n;
      return true;
    }
  }
  return false;
}

int findTerm(const Context& ctx, int head, int v) {
  for (int t = head; t != no_node; t = node(ctx, t).next) {
    if (node(ctx, t).varIndex == v) return t;
  }
  return no_node;
}

// The list also holds the level-1 error term, so callers that want predictors only have to skip
// nodes whose `token` is not 0.
int firstLevel1Term(const Context& ctx) {
  return ctx.model.outcomeNode == no_node ? no_node : node(ctx, ctx.model.outcomeNode).next;
}

// Category of the current level-2 equation within the current level-1 term (0 if none).
int currentCategory(const Context& ctx) {
  const ModelState& m = ctx.model;
  if (m.currentLevel1Term == no_node) return 0;
  for (int k = 0; k < m.level1EquationCount && k < max_categories; ++k) {
    if (node(ctx, m.currentLevel1Term).sub[static_cast<std::size_t>(k)] == m.currentLevel2Equation) return k;
  }
  return 0;
}

// The level-3 equation that level-code-2 operations of univariate models work on.
int selectedLevel3Equation(const Context& ctx) {
  const ModelState& m = ctx.model;
  const int k = currentCategory(ctx);
  // In category 0 the current level-3 equation is used as it stands. In other categories it is the
  // one below the first term of that category's level-2 equation.
  if (k == 0 || m.currentLevel1Term == no_node) return m.currentLevel3Equation;
  const int eq = node(ctx, m.currentLevel1Term).sub[static_cast<std::size_t>(k)];
  return eq == no_node ? no_node : node(ctx, eq).sub[0];
}

void setRandom(Context& ctx, int levelCode, int token, int byName, int on) {
  ModelState& m = ctx.model;
  if (m.pool.empty()) return;
  const int eq = (levelCode == 2 && m.isUnivariate) ? selectedLevel3Equation(ctx) : m.currentLevel2Equation;
  if (eq == no_node) return;
  // By name, the term is found through the selected list item, and the level has to match too,
  // since the same name may occur on two levels.
  if (byName) {
    const VarListItem* item = selected(ctx);
    if (item == nullptr) return;
    const std::string name = itemName(ctx, *item);
    for (int t = eq; t != no_node; t = node(ctx, t).next) {
      if (node(ctx, t).name == name && node(ctx, t).levelCode == item->levelCode) {
        node(ctx, t).randomOn = on;
        return;
      }
    }
    return;
  }
  for (int t = eq; t != no_node; t = node(ctx, t).next) {
    // Switching on requires the level to match as well; switching off takes the first term with
    // the token whatever its level.
    if (node(ctx, t).token == token && (!on || node(ctx, t).levelCode == levelCode)) {
      node(ctx, t).randomOn = on;
      return;
    }
  }
}

// Unlinks level-1 term `t` and releases it with its level-2 equations.
void removeLevel1Term(Context& ctx, int t) {
  ModelState& m = ctx.model;
  const int prev = node(ctx, t).prev;
  const int next = node(ctx, t).next;
  if (prev != no_node) node(ctx, prev).next = next;
  if (next != no_node) node(ctx, next).prev = prev;
  // The term that now comes first must not be drawn with a leading plus.
  if (prev == m.outcomeNode && next != no_node) node(ctx, next).plus = 0;
  // Read after the unlinking, so it cannot be `t` itself and can take over the selection.
  const int first = firstLevel1Term(ctx);
  for (int k = 0; k < m.level1EquationCount && k < max_categories; ++k) {
    const int eq = node(ctx, t).sub[static_cast<std::size_t>(k)];
    if (eq == no_node) continue;
    // Selections that point at a dying equation move to the same category of the first term before
    // the equation is freed. The current one moves first because the previous one then copies it.
    if (m.currentLevel2Equation == eq && first != no_node) {
      m.currentLevel2Equation = node(ctx, first).sub[static_cast<std::size_t>(k)];
      if (hasThirdEquationLevel(m) && m.currentLevel2Equation != no_node) {
        m.currentLevel3Equation = node(ctx, m.currentLevel2Equation).sub[0];
      }
    }
    if (m.previousLevel2Equation == eq) m.previousLevel2Equation = m.currentLevel2Equation;
    FreeLevel2Equation(ctx, eq);
  }
  if (m.currentLevel1Term == t) m.currentLevel1Term = first;
  if (m.previousLevel1Term == t) m.previousLevel1Term = first;
  ReleaseNode(ctx, t);
}

}  // namespace

int CountLevel1Terms(const Context& ctx) {
  // Counts one per term and category: three terms besides the error in a model with two categories
  // give 6.
  int terms = 0;
  for (int t = firstLevel1Term(ctx); t != no_node; t = node(ctx, t).next) {
    if (node(ctx, t).token == 0) ++terms;
  }
  return terms * ctx.model.level1EquationCount;
}

void CountRandomEquations(Context& ctx) {
  ModelState& m = ctx.model;
  m.level2RandomCount = m.level3RandomCount = 0;
  if (m.pool.empty() || m.outcomeNode == no_node) return;
  for (int t = firstLevel1Term(ctx); t != no_node; t = node(ctx, t).next) {
    for (int k = 0; k < m.level1EquationCount && k < max_categories; ++k) {
      const int eq = node(ctx, t).sub[static_cast<std::size_t>(k)];
      if (node(ctx, t).token != 0 || eq == no_node) continue;
      // With a separate third level, level-2 random effects carry `TokenR` and level-3 ones
      // `TokenU`; otherwise level 2 itself uses `TokenU`. An equation counts once however many of
      // its effects are switched on.
      if (EquationHasRandomEffect(ctx, eq, m.levelCount >= 3 && !m.isCrossClassified ? TokenR : TokenU)) {
        ++m.level2RandomCount;
      }
      if (m.levelCount < 3 || m.isCrossClassified) continue;
      for (int n = eq; n != no_node; n = node(ctx, n).next) {
        if (node(ctx, n).sub[0] != no_node && EquationHasRandomEffect(ctx, node(ctx, n).sub[0], TokenU)) {
          ++m.level3RandomCount;
        }
      }
    }
  }
}

bool EnterExploratoryMode(Context& ctx, int level) {
  ModelState& m = ctx.model;
  if (m.pool.empty() || m.outcomeNode == no_node) return false;
  // The counts are refreshed first because random terms may have been switched since. With nothing
  // random at the wanted level the mode is refused and the selection stays.
  CountRandomEquations(ctx);
  if ((level == 1 ? m.level2RandomCount : m.level3RandomCount) == 0) return false;
  m.exploratoryMode = 1;
  m.exploratoryLevel = level;
  if (level == 2) m.currentLevel1Term = firstLevel1Term(ctx);
  const int token = m.levelCount >= 3 && !m.isCrossClassified ? TokenR : TokenU;
  // There is no early exit, so the last match wins: if the first and third terms have random
  // effects, the third ends up current. When none matches, the selection made above stays.
  for (int k = 0; k < m.level1EquationCount && k < max_categories; ++k) {
    for (int t = firstLevel1Term(ctx); t != no_node; t = node(ctx, t).next) {
      const int eq = node(ctx, t).sub[static_cast<std::size_t>(k)];
      if (node(ctx, t).token != 0 || eq == no_node || !EquationHasRandomEffect(ctx, eq, token)) continue;
      m.currentLevel1Term = t;
      if (level == 2) m.currentLevel2Equation = eq;
    }
  }
  return true;
}

int EquationHasRandomEffect(const Context& ctx, int head, int token) {
  for (int t = head; t != no_node; t = node(ctx, t).next) {
    if (node(ctx, t).token == token && node(ctx, t).randomOn) return 1;
  }
  return 0;
}

void CreateModel(Context& ctx, Services& ui) {
  ModelState& m = ctx.model;
  InitNodePool(ctx, ui);
  const int o = TakeNode(ctx, ui);
  const int b = TakeNode(ctx, ui);
  const int e = TakeNode(ctx, ui);
  // `outcomeNode` is set only once all three nodes exist.
  if (o == no_node || b == no_node || e == no_node) return;
  node(ctx, o).next = b;
  node(ctx, b).prev = o;
  node(ctx, b).next = e;
  node(ctx, e).prev = b;
  m.outcomeNode = o;

  const NameList& l1 = m.names[0];
  EquationNode& on = node(ctx, o);
  on.name = m.outcomeIndex < static_cast<int>(l1.size()) ? l1[static_cast<std::size_t>(m.outcomeIndex)].str() : "";
  on.nameLength = ui.textWidth(Font::Normal, on.name);
  on.font = Font::Normal;
  // Negative so that the outcome sorts before the terms: with outcome index 4 the list starts -4,
  // 0, and a deleted intercept, index 0, can be inserted again right after the outcome.
  on.varIndex = -m.outcomeIndex;
  EquationNode& bn = node(ctx, b);
  bn.name = l1.empty() ? std::string() : l1[0].str();
  bn.nameLength = 0;
  bn.font = Font::Normal;
  bn.varIndex = 0;
  bn.indicator = 1;
  bn.levelCode = 0;

  for (int k = 0; k < m.level1EquationCount && k < max_categories; ++k) {
    const int h = TakeNode(ctx, ui);
    if (h == no_node) return;
    node(ctx, b).sub[static_cast<std::size_t>(k)] = h;
    NewLevel2Equation(ctx, ui, h, 1, k);
  }
  if (!m.items[0].empty()) m.items[0][0].state = 1;
  if (m.isUnivariate) {
    // One flag for each level-2 variable plus one for the intercept at index 0, which starts out
    // present.
    node(ctx, b).nextLevelFlags.assign(static_cast<std::size_t>(m.counts[1]) + 1, 0);
    node(ctx, b).nextLevelFlags[0] = 255;
  }

  m.currentLevel1Term = m.previousLevel1Term = b;
  m.currentLevel2Equation = m.previousLevel2Equation = node(ctx, b).sub[0];
  if (m.levelCount >= 3 && m.currentLevel2Equation != no_node) {
    m.currentLevel3Equation = m.previousLevel3Equation = node(ctx, m.currentLevel2Equation).sub[0];
  }

  // The error term copies its look from a display node but keeps its own token and index.
  const EquationNode& display = node(ctx, Level1ErrorDisplayToken(m));
  EquationNode& en = node(ctx, e);
  en.plus = display.plus;
  en.name = display.name;
  en.nameLength = display.nameLength;
  en.font = display.font;
  en.token = TokenE;
  en.randomOn = 1;
  // Keeps the error at the end of the level-1 list: variables with smaller indices are inserted
  // before it.
  en.varIndex = 999;

  // Reached only when the nodes above could be taken; the early returns leave the commands and
  // menus as they were.
  ui.enableCommand(156, true);
  ui.enableCommand(108, true);
  ui.enableTopMenu(TopMenu::OtherSettings, true);
  ui.enableTopMenu(TopMenu::Help, true);
}

int AddLevel1Term(Context& ctx, Services& ui, int command) {
  ModelState& m = ctx.model;
  VarListItem* item = selected(ctx);
  if (m.outcomeNode == no_node || item == nullptr) return no_node;
  const int v = FindVariable(m, 0, itemName(ctx, *item));
  if (v < 0) return no_node;

  int c = m.outcomeNode;
  // Starts at the outcome, so a term can also become the first one. With indices -4, 0, 3 and 999,
  // v = 5 stops at 3, while a second 3 runs off the end and is refused.
  for (; c != no_node; c = node(ctx, c).next) {
    const int next = node(ctx, c).next;
    if (v > node(ctx, c).varIndex && (next == no_node || v < node(ctx, next).varIndex)) break;
  }
  if (c == no_node) return no_node;  // already a term

  const int n = TakeNode(ctx, ui);
  if (n == no_node) return no_node;
  EquationNode& nn = node(ctx, n);
  nn.name = itemName(ctx, *item);
  nn.nameLength = v == 0 ? 0 : static_cast<int>(nn.name.size());
  nn.font = Font::Normal;
  nn.varIndex = v;
  nn.levelCode = item->levelCode;
  nn.isThreshold = item->isThreshold;
  nn.indicator = item->indicator;
  nn.centering = centeringOf(command);
  const int next = node(ctx, c).next;
  // A new first term has no plus, and the node it pushes back gets one.
  if (c == m.outcomeNode) {
    node(ctx, n).plus = 0;
    if (next != no_node) node(ctx, next).plus = 1;
  } else {
    node(ctx, n).plus = 1;
  }
  node(ctx, n).prev = c;
  node(ctx, n).next = next;
  node(ctx, c).next = n;
  if (next != no_node) node(ctx, next).prev = n;
  item->state = 1;

  for (int k = 0; k < m.level1EquationCount && k < max_categories; ++k) {
    const int h = TakeNode(ctx, ui);
    if (h == no_node) {
      // Undoes the half-built term: it is unlinked, the equations already made for earlier
      // categories are freed, and the item is unmarked. The selection has not moved yet at this
      // point.
      removeLevel1Term(ctx, n);
      item->state = 0;
      return no_node;
    }
    node(ctx, n).sub[static_cast<std::size_t>(k)] = h;
    NewLevel2Equation(ctx, ui, h, 0, k);
  }
  if (m.isUnivariate) {
    node(ctx, n).nextLevelFlags.assign(static_cast<std::size_t>(m.counts[1]) + 1, 0);
    node(ctx, n).nextLevelFlags[0] = 255;
  }
  // Thresholds leave the selection where it was; other new terms make their category 0 equation
  // current.
  if (!node(ctx, n).isThreshold) {
    m.previousLevel2Equation = m.currentLevel2Equation;
    m.currentLevel2Equation = node(ctx, n).sub[0];
    if (m.levelCount >= 3) {
      m.previousLevel3Equation = m.currentLevel3Equation;
      m.currentLevel3Equation = node(ctx, m.currentLevel2Equation).sub[0];
    }
  }
  if (m.isMultivariate) {
    // Comes after the selection has moved because both calls work on the current level-2 equation.
    // The second can undo the first, so setting 420 leaves the effect on.
    if (!node(ctx, n).indicator || node(ctx, n).centering == 1) SetRandomOff(ctx, 1, TokenU, 0);
    if (m.settings.reModel == 420) SetRandomOn(ctx, 1, TokenU, 0);
  }
  return n;
}

int AddLevel2Term(Context& ctx, Services& ui, int command) {
  ModelState& m = ctx.model;
  VarListItem* item = selected(ctx);
  if (m.currentLevel1Term == no_node || m.currentLevel2Equation == no_node || item == nullptr) return 0;
  // Only two-level models are checked here; deeper ones meet the limit when a level-3 term is
  // added.
  if (m.levelCount == 2 && m.gammaCount >= max_gammas) {
    ui.showMessage("This model has too many gammas");
    return 0;
  }
  const int v = termIndex(ctx, *item);
  if (v < 0) return 0;
  const int first = m.currentLevel2Equation;
  // Tested before a node is taken, so a duplicate needs no undoing. It also lets the result of
  // insertSorted below be ignored.
  if (findTerm(ctx, first, v) != no_node) return 0;  // already a term

  const int n = takeHigherLevelTerm(ctx, ui, *item, v, command);
  if (n == no_node) return 0;
  // With a third level, each level-2 term owns a level-3 equation of its own, which becomes the
  // current one.
  if (hasThirdEquationLevel(m)) {
    const int below = TakeNode(ctx, ui);
    if (below == no_node) {
      ReleaseNode(ctx, n);
      return 0;
    }
    node(ctx, n).sub[0] = below;
    NewLevel3Equation(ctx, ui, below, v == 0 ? 1 : 0);
    if (m.isUnivariate) {
      node(ctx, n).nextLevelFlags.assign(static_cast<std::size_t>(m.counts[2]) + 1, 0);
      node(ctx, n).nextLevelFlags[0] = 255;
    }
    m.currentLevel3Equation = below;
  }
  if (m.isUnivariate) markFlag(node(ctx, m.currentLevel1Term).nextLevelFlags, v, 255);
  item->state = 1;

  // Behind the head, the equation keeps its head and the link from level 1 stays valid. A smaller
  // index makes a new head, and that link has to change.
  if (v >= node(ctx, first).varIndex) {
    node(ctx, n).plus = 1;
    insertSorted(ctx, first, n, v);
    return 1;
  }
  // The intercept comes back to an equation whose intercept was deleted.
  for (int t = firstLevel1Term(ctx); t != no_node; t = node(ctx, t).next) {
    // Searches the terms and categories for the link that points at the old head, since an
    // equation is known by its head's index. That link and the current selection both move to the
    // new node.
    for (int k = 0; k < m.level1EquationCount && k < max_categories; ++k) {
      if (node(ctx, t).sub[static_cast<std::size_t>(k)] != first) continue;
      node(ctx, n).plus = 0;
      node(ctx, n).next = first;
      node(ctx, first).prev = n;
      node(ctx, first).plus = 1;
      node(ctx, t).sub[static_cast<std::size_t>(k)] = n;
      m.currentLevel2Equation = n;
      return 1;
    }
  }
  if (node(ctx, n).sub[0] != no_node) FreeEquation(ctx, node(ctx, n).sub[0]);
  ReleaseNode(ctx, n);
  ui.showMessage("Hmm. Cannot find l2 equation");
  return 0;
}

int AddLevel3Term(Context& ctx, Services& ui, int command) {
  ModelState& m = ctx.model;
  VarListItem* item = selected(ctx);
  if (m.currentLevel2Equation == no_node || m.currentLevel1Term == no_node || item == nullptr) return 0;
  if (m.gammaCount >= max_gammas) {
    ui.showMessage("This model has too many gammas");
    return 0;
  }
  const int v = FindVariable(m, 2, itemName(ctx, *item));
  const int target = selectedLevel3Equation(ctx);
  if (v < 0 || target == no_node || findTerm(ctx, target, v) != no_node) return 0;

  const int n = takeHigherLevelTerm(ctx, ui, *item, v, command);
  if (n == no_node) return 0;
  // A variable goes behind the head. The intercept, index 0, becomes the new head instead, so the
  // level-2 term that owns the equation has to be found and relinked.
  if (v != 0) {
    if (m.isUnivariate) markFlag(node(ctx, m.currentLevel2Equation).nextLevelFlags, v, 255);
    node(ctx, n).plus = 1;
    insertSorted(ctx, target, n, v);
    item->state = 1;
    return 1;
  }
  const int old = m.currentLevel3Equation;
  for (int t = m.currentLevel2Equation; t != no_node && old != no_node; t = node(ctx, t).next) {
    if (node(ctx, t).sub[0] != old) continue;
    if (m.isUnivariate) markFlag(node(ctx, m.currentLevel2Equation).nextLevelFlags, v, 255);
    node(ctx, n).plus = 0;
    node(ctx, n).next = old;
    node(ctx, old).prev = n;
    node(ctx, old).plus = 1;
    node(ctx, t).sub[0] = n;
    m.currentLevel3Equation = n;
    item->state = 1;
    return 1;
  }
  ReleaseNode(ctx, n);
  ui.showMessage("Hmm. Cannot find l3 equation");
  return 0;
}

void DeleteLevel1Term(Context& ctx, Services& ui) {
  ModelState& m = ctx.model;
  VarListItem* item = selected(ctx);
  if (m.outcomeNode == no_node || item == nullptr) return;
  // At least one ordinary level-1 term has to stay; thresholds are exempt from this limit.
  if (!item->isThreshold && m.level1TermCount < 2) {
    ui.showMessage("You cannot delete everything!");
    return;
  }
  const int v = FindVariable(m, 0, itemName(ctx, *item));
  const int t = findTerm(ctx, firstLevel1Term(ctx), v);
  // Random terms such as the level-1 error cannot be deleted this way.
  if (v < 0 || t == no_node || node(ctx, t).token != 0) return;
  removeLevel1Term(ctx, t);
  item->state = 0;
}

void DeleteHigherLevelTerm(Context& ctx, Services& ui, int level) {
  ModelState& m = ctx.model;
  VarListItem* item = selected(ctx);
  if (m.outcomeNode == no_node || item == nullptr) return;
  if (m.currentLevel1Term == no_node) m.currentLevel1Term = firstLevel1Term(ctx);
  // A cross-classified model keeps its higher-level variables in the level-2 equation, so a
  // level-3 request is handled there, with the level-coded index.
  const bool level3 = level == 3 && !m.isCrossClassified;
  const int v = level3 ? FindVariable(m, 2, itemName(ctx, *item)) : termIndex(ctx, *item);
  const int eq = level3 ? m.currentLevel3Equation : m.currentLevel2Equation;
  const int t = v < 0 ? no_node : findTerm(ctx, eq, v);
  if (t == no_node) return;
  // Taken while the current equation is still linked, since the category is found by comparing its
  // head with the links of the level-1 term.
  const int k = currentCategory(ctx);

  const int prev = node(ctx, t).prev;
  const int next = node(ctx, t).next;
  if (prev != no_node) {
    node(ctx, prev).next = next;
    if (next != no_node) node(ctx, next).prev = prev;
  } else {
    // Deleting the head must leave something in the equation. An intercept followed by a
    // switched-off random term is refused, but with that term on it may go. Cross-classified
    // models look at two following nodes: both must exist, and at least one must not be a
    // switched-off random term.
    auto offRandom = [&](int i) { return i != no_node && node(ctx, i).token != 0 && !node(ctx, i).randomOn; };
    bool refuse = next == no_node;
    if (!refuse && m.isCrossClassified) {
      const int after = node(ctx, next).next;
      refuse = after == no_node || (offRandom(next) && offRandom(after));
    } else if (!refuse) {
      refuse = offRandom(next);
    }
    if (refuse) {
      ui.showMessage("You cannot remove everything!");
      return;
    }
    node(ctx, next).plus = 0;
    node(ctx, next).prev = no_node;
    if (level3) {
      // The links from above still name the deleted head and have to point at its successor.
      for (int o = m.currentLevel2Equation; o != no_node; o = node(ctx, o).next) {
        if (node(ctx, o).sub[0] == t) node(ctx, o).sub[0] = next;
      }
      m.currentLevel3Equation = next;
    } else {
      node(ctx, m.currentLevel1Term).sub[static_cast<std::size_t>(k)] = next;
      m.currentLevel2Equation = next;
    }
  }
  if (m.isUnivariate) {
    markFlag(level3 ? node(ctx, m.currentLevel2Equation).nextLevelFlags : node(ctx, m.currentLevel1Term).nextLevelFlags, v,
             0);
  }
  if (!level3) {
    if (node(ctx, t).sub[0] != no_node) FreeEquation(ctx, node(ctx, t).sub[0]);
    if (m.currentLevel2Equation == t) m.currentLevel2Equation = m.previousLevel2Equation;
    // After a head deletion the current equation is already the successor, so a previous selection
    // that still names `t` moves there too.
    if (m.previousLevel2Equation == t) m.previousLevel2Equation = m.currentLevel2Equation;
    // Reads `sub[0]` of `t`, so it has to come before `t` is released. If the level-3 equation
    // just freed was current, the one below the head of the current level-2 equation takes its
    // place.
    if (hasThirdEquationLevel(m) && m.currentLevel2Equation != no_node &&
        m.currentLevel3Equation == node(ctx, t).sub[0]) {
      m.currentLevel3Equation = node(ctx, m.currentLevel2Equation).sub[0];
    }
  } else {
    if (m.currentLevel3Equation == t) m.currentLevel3Equation = m.previousLevel3Equation;
    if (m.previousLevel3Equation == t) m.previousLevel3Equation = m.currentLevel3Equation;
  }
  ReleaseNode(ctx, t);
  item->state = 0;
}

void SetRandomOff(Context& ctx, int levelCode, int token, int byName) { setRandom(ctx, levelCode, token, byName, 0); }
void SetRandomOn(Context& ctx, int levelCode, int token, int byName) { setRandom(ctx, levelCode, token, byName, 1); }

int IsInCurrentEquation(const Context& ctx, int level, int itemIndex) {
  const ModelState& m = ctx.model;
  const auto& items = m.items[static_cast<std::size_t>(level)];
  if (m.pool.empty() || itemIndex < 0 || itemIndex >= static_cast<int>(items.size())) return 0;
  const VarListItem& item = items[static_cast<std::size_t>(itemIndex)];
  int eq = no_node;
  if (item.levelCode == 1 || m.isCrossClassified) {
    eq = m.currentLevel2Equation;
  } else if (item.levelCode == 2) {
    eq = m.currentLevel3Equation;
  }
  if (eq == no_node) return 0;
  // Uses the same level-coded index that the terms store. Level and token are compared too, so a
  // random term is not mistaken for the variable.
  const int v = termIndex(ctx, item);
  for (int t = eq; t != no_node; t = node(ctx, t).next) {
    if (node(ctx, t).varIndex == v && node(ctx, t).levelCode == item.levelCode && node(ctx, t).token == 0) return 1;
  }
  return 0;
}

}  // namespace trv::wtrv
