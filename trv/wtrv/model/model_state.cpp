/*
 * Keeps a model's equations as linked lists of nodes that share one fixed pool and refer to each
 * other by index, with no_node ending a chain. Each level-1 term reaches its level-2 equation for
 * category c through sub[c], and a level-2 node reaches its level-3 equation through sub[0]. The
 * pool must be initialised before nodes are taken, because random terms copy their look from the
 * token entries filled in there. The model type has to be set before equations are built, since it
 * decides how many random terms they get and how deep they go.
 */
#include "model/model_state.h"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <system_error>

namespace trv::wtrv {

namespace {

// The special tokens: drawn text (the Greek letters as Unicode in the text
// face), drawing font, `plus`, and the font and text their width is measured with.
struct TokenSpec {
  int id;
  const char* text;
  Font font;
  int plus;
  Font measureFont;
  const char* measured;
};

// c1 and c2 are measured as a bare c, so their nameLength leaves out the digit.
const TokenSpec kTokens[] = {
    {TokenRowB, "b", Font::Italic, 1, Font::Italic, "b"},
    {TokenEpsilon, "\u03b5", Font::Normal, 1, Font::Normal, "\u03b5"},
    {TokenStar, "*", Font::Normal, 0, Font::Normal, "*"},
    {TokenC2, "c2", Font::Italic, 1, Font::Italic, "c"},
    {TokenC1, "c1", Font::Italic, 1, Font::Italic, "c"},
    {TokenColumnC, "c", Font::Italic, 1, Font::Italic, "c"},
    {TokenDelta, "\u03b4", Font::Normal, 0, Font::Normal, "\u03b4"},
    {TokenE, "e", Font::Italic, 1, Font::Italic, "e"},
    {TokenPi, "\u03c0", Font::Normal, 0, Font::Normal, "\u03c0"},
    {TokenOpen, "(", Font::Normal, 0, Font::Italic, "("},
    {TokenClose, ")", Font::Normal, 0, Font::Italic, ")"},
    {TokenU, "u", Font::Italic, 1, Font::Italic, "u"},
    {TokenR, "r", Font::Italic, 1, Font::Italic, "r"},
    {TokenPlus, " + ", Font::Normal, 0, Font::Normal, " + "},
    {TokenGamma, "\u03b3", Font::Normal, 0, Font::Normal, "\u03b3"},
    {TokenBeta, "\u03b2", Font::Normal, 0, Font::Normal, "\u03b2"},
};

// Row modelType - 1 describes the type, so the order is fixed. The first number is levelCount, the
// second the family: 0 univariate, 1 multivariate, 2 cross-classified.
const ModelTypeInfo kTypes[] = {
    {"trv2", 2, 0, "TRV2S"}, {"trv3", 3, 0, "TRV3S"}, {"trvn", 2, 1, "TRVN"},
    {"trvn2", 3, 1, "TRVN2"}, {"txk2", 3, 2, "TXK2S"}, {"txk3", 4, 2, "TXK3S"},
};

// No range check: callers must rule out no_node first. The reference survives TakeNode, which
// never resizes the pool.
EquationNode& node(Context& ctx, int i) { return ctx.model.pool[static_cast<std::size_t>(i)]; }

// Resets everything except the indicator, which stays with the slot and passes to its next user.
void clearNode(EquationNode& n) {
  const int indicator = n.indicator;
  n = EquationNode();
  n.sub.fill(no_node);
  n.indicator = indicator;
}

// Gives a random or error term the look of display token `display`.
void lookLike(Context& ctx, int term, int display) {
  const EquationNode& t = node(ctx, display);
  EquationNode& n = node(ctx, term);
  n.plus = t.plus;
  n.name = t.name;
  n.nameLength = t.nameLength;
  n.font = t.font;
}

// Entry 0 is a 255 marker and entries 1 to count start at 0, so a count of 3 gives 255, 0, 0, 0. A
// negative count leaves just the marker.
std::vector<unsigned char> newFlags(int count) {
  std::vector<unsigned char> flags(static_cast<std::size_t>(std::max(count, 0)) + 1, 0);
  flags[0] = 255;
  return flags;
}

// Type 5 has levelCount 3 but is cross-classified: its rows and columns share one level-2
// equation, so nothing lies below it.
bool hasThirdEquationLevel(const ModelState& m) {
  return (m.levelCount == 3 && !m.isCrossClassified) || m.levelCount == 4;
}

// Copies the list at `from` node by node; returns the head of the copy or no_node.
int copyList(Context& ctx, Services& ui, int from, bool withNextLevel) {
  int head = no_node, last = no_node;
  for (int f = from; f != no_node; f = node(ctx, f).next) {
    const int n = TakeNode(ctx, ui);
    // A full pool ends the copy early; what was copied so far is already linked and terminated, so
    // it can be walked and freed.
    if (n == no_node) return head;
    // The whole-node copy brings the source's links along. They are replaced at once, because a
    // shared next or sub would let freeing one list release nodes of the other.
    node(ctx, n) = node(ctx, f);
    node(ctx, n).prev = last;
    node(ctx, n).next = no_node;
    node(ctx, n).sub.fill(no_node);
    if (last != no_node) node(ctx, last).next = n;
    if (head == no_node) head = n;
    last = n;
    const int below = node(ctx, f).sub[0];
    // The recursive call passes false, so copying goes exactly one level down.
    if (withNextLevel && below != no_node) node(ctx, n).sub[0] = copyList(ctx, ui, below, false);
  }
  return head;
}

}  // namespace

const ModelTypeInfo& modelTypeInfo(int modelType) {
  assert(modelType >= 1 && modelType <= 6);
  return kTypes[modelType - 1];
}

// k counts from 0 and is not checked: up to 2 for the trv types, up to 3 for the cross-classified
// ones. Type 5 with k = 1 gives the Row label.
std::string levelTabLabel(int modelType, int k) {
  static const char* trv[] = {">> Level-1 <<", " Level-2 ", " Level-3 "};
  static const char* txk[] = {">> Level-1 <<", " Row ", " Column ", " Cluster "};
  return modelTypeInfo(modelType).family == 2 ? txk[k] : trv[k];
}

// Discards all existing nodes, so any index held from before becomes meaningless. TakeNode and
// ReleaseNode both stop at first_token, which keeps entries from there up out of circulation.
void InitNodePool(Context& ctx, Services& ui) {
  ModelState& m = ctx.model;
  m.pool.assign(pool_size, EquationNode());
  for (EquationNode& n : m.pool) n.sub.fill(no_node);
  for (const TokenSpec& t : kTokens) {
    EquationNode& n = node(ctx, t.id);
    n.inUse = 1;
    n.name = t.text;
    n.font = t.font;
    n.plus = t.plus;
    n.nameLength = ui.textWidth(t.measureFont, t.measured);
  }
}

// Hands out the lowest free slot and sets only inUse. When none is left the user is told and
// no_node comes back, which each caller has to test before indexing.
int TakeNode(Context& ctx, Services& ui) {
  for (int i = 0; i < first_token && i < static_cast<int>(ctx.model.pool.size()); ++i) {
    if (!node(ctx, i).inUse) {
      node(ctx, i).inUse = 1;
      return i;
    }
  }
  ui.showMessage("Wtrv cannot handle a model this big");
  return no_node;
}

// Indices outside the range TakeNode serves are ignored. Links from other nodes are not touched;
// the caller must drop them.
void ReleaseNode(Context& ctx, int i) {
  if (i < 0 || i >= first_token) return;
  assert(node(ctx, i).inUse);
  clearNode(node(ctx, i));
}

int NodesInUse(const Context& ctx) {
  int n = 0;
  for (int i = 0; i < first_token && i < static_cast<int>(ctx.model.pool.size()); ++i) {
    n += ctx.model.pool[static_cast<std::size_t>(i)].inUse;
  }
  return n;
}

// Pairs with the level-2 choice in NewLevel2Equation so both levels differ: a two-level univariate
// model shows r and u, its growth form e and r.
int Level1ErrorDisplayToken(const ModelState& m) {
  if (m.isMultivariate) return TokenEpsilon;
  if (m.isCrossClassified) return TokenE;
  if (m.levelCount == 2) return m.growthModel ? TokenE : TokenR;
  return TokenE;
}

// The caller supplies a head that is already taken. The finished list is the head followed by one
// random term, or by two or three for cross-classified models.
void NewLevel2Equation(Context& ctx, Services& ui, int head, int random, int /*category*/) {
  ModelState& m = ctx.model;
  int terms[3] = {no_node, no_node, no_node};
  const int termCount = m.isCrossClassified ? (m.levelCount == 4 ? 3 : 2) : 1;
  for (int k = 0; k < termCount; ++k) {
    terms[k] = TakeNode(ctx, ui);
    // No link is written until all terms are in hand, so a full pool leaves the head as it was.
    if (terms[k] == no_node) return;
  }
  int last = head;
  for (int k = 0; k < termCount; ++k) {
    node(ctx, last).next = terms[k];
    node(ctx, terms[k]).prev = last;
    last = terms[k];
  }
  node(ctx, last).next = no_node;

  EquationNode& h = node(ctx, head);
  h.name = m.names[1].empty() ? std::string() : m.names[1][0].str();
  h.nameLength = 0;
  h.font = Font::Normal;
  h.varIndex = 0;
  h.levelCode = 1;

  for (int k = 0; k < termCount; ++k) {
    int display = 0, id = 0;
    if (m.isCrossClassified) {
      static const int txk2[] = {TokenRowB, TokenColumnC};
      static const int txk3[] = {TokenRowB, TokenC1, TokenC2};
      display = id = (m.levelCount == 4 ? txk3 : txk2)[k];
    } else if (m.levelCount == 2) {
      // Look and identity differ only for the two-level multivariate type: the term is drawn as r
      // but carries TokenU, so searches by token must use TokenU there.
      const bool growth = m.isUnivariate && m.growthModel;
      display = growth ? TokenR : (m.isUnivariate ? TokenU : TokenR);
      id = growth ? TokenR : TokenU;
    } else {
      display = id = TokenR;
    }
    lookLike(ctx, terms[k], display);
    EquationNode& r = node(ctx, terms[k]);
    r.token = id;
    r.randomOn = random;
    // 999 marks a term without a variable; real variables count from 0, which is the head's.
    r.varIndex = 999;
    r.levelCode = k + 1;
  }

  if (hasThirdEquationLevel(m)) {
    const int below = TakeNode(ctx, ui);
    if (below == no_node) return;
    node(ctx, head).sub[0] = below;
    NewLevel3Equation(ctx, ui, below, random);
    if (m.isUnivariate) node(ctx, head).nextLevelFlags = newFlags(m.counts[2]);
  } else {
    node(ctx, head).sub[0] = no_node;
  }
}

// Builds a two-node list, head and u term. The term is taken first, so a full pool returns before
// the head changes.
void NewLevel3Equation(Context& ctx, Services& ui, int head, int random) {
  const int r = TakeNode(ctx, ui);
  if (r == no_node) return;
  EquationNode& h = node(ctx, head);
  h.next = r;
  h.name = ctx.model.names[2].empty() ? std::string() : ctx.model.names[2][0].str();
  h.nameLength = 0;
  h.font = Font::Normal;
  h.varIndex = 0;
  h.levelCode = 2;
  lookLike(ctx, r, TokenU);
  EquationNode& t = node(ctx, r);
  t.prev = head;
  t.next = no_node;
  t.token = TokenU;
  t.randomOn = random;
  t.varIndex = 999;
  t.levelCode = 2;
}

void FreeEquation(Context& ctx, int head) {
  for (int i = head; i != no_node;) {
    // Read before the release, which wipes the link.
    const int next = node(ctx, i).next;
    ReleaseNode(ctx, i);
    i = next;
  }
}

// Finds the tail, then releases backwards through prev. The head's prev must therefore be no_node,
// or the walk would run on past it.
void FreeLevel2Equation(Context& ctx, int head) {
  if (head == no_node) return;
  int last = head;
  while (node(ctx, last).next != no_node) last = node(ctx, last).next;
  for (int i = last; i != no_node;) {
    const int prev = node(ctx, i).prev;
    // The level-3 list goes first, because releasing the node erases the only index leading to it.
    if (node(ctx, i).sub[0] != no_node) FreeEquation(ctx, node(ctx, i).sub[0]);
    ReleaseNode(ctx, i);
    i = prev;
  }
}

// Category 0 is the master: with three level-1 equations, each term's sub[0] is copied to sub[1]
// and sub[2]. Those slots are overwritten without being freed, so earlier copies must go through
// FreeCategoryEquations first.
void CopyCategoryEquations(Context& ctx, Services& ui) {
  ModelState& m = ctx.model;
  if (m.outcomeNode == no_node || m.level1EquationCount < 2) return;
  const bool deeper = hasThirdEquationLevel(m);
  for (int c = 1; c < m.level1EquationCount && c < max_categories; ++c) {
    for (int t = node(ctx, m.outcomeNode).next; t != no_node; t = node(ctx, t).next) {
      if (node(ctx, t).sub[0] == no_node) continue;  // the error term owns none
      node(ctx, t).sub[static_cast<std::size_t>(c)] = copyList(ctx, ui, node(ctx, t).sub[0], deeper);
    }
  }
}

// Relies on level1EquationCount still being the count the copies were made with; call it before
// that is lowered or reset.
void FreeCategoryEquations(Context& ctx) {
  ModelState& m = ctx.model;
  if (m.outcomeNode == no_node) return;
  for (int t = node(ctx, m.outcomeNode).next; t != no_node; t = node(ctx, t).next) {
    for (int c = 1; c < m.level1EquationCount && c < max_categories; ++c) {
      // Taken by reference so the slot itself is cleared; a second call then finds no_node and
      // does nothing.
      int& sub = node(ctx, t).sub[static_cast<std::size_t>(c)];
      FreeLevel2Equation(ctx, sub);
      sub = no_node;
    }
  }
}

// Coefficients with the same positive number form a group, and a group of k adds k - 1
// constraints. With five coefficients and the list 0, 1, 1, 2, 2 the result is 2.
int CountGammaConstraints(const Context& ctx) {
  const std::vector<int>& list = ctx.tests.constrain;
  const int n = ctx.model.gammaCount;
  if (list.empty() || list[0] == -1 || n < 2) return 0;
  const auto used = list.begin() + std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(list.size()));
  int repeats = 0;
  for (int g = 1; g < n; ++g) {
    const auto c = static_cast<int>(std::count(list.begin(), used, g));
    // Groups must be numbered from 1 without gaps, as counting ends at the first unused number.
    if (c == 0) break;
    repeats += c - 1;
  }
  return repeats;
}

// Mode 1 also resets the lvr setting and roles; other modes leave them alone.
void ClearTestsAndConstraints(Context& ctx, int mode) {
  for (HypothesisTests::Slot& s : ctx.tests.hypotheses) s = HypothesisTests::Slot();
  ctx.tests.currentHypothesis = 0;
  ctx.tests.currentColumn = 0;
  ctx.tests.constrain.clear();
  if (mode == 1) {
    ctx.model.settings.lvr = 0;
    std::fill(ctx.model.lvrRoles.begin(), ctx.model.lvrRoles.end(), 0);
  }
}

void ResetModelSettings(Context& ctx) {
  ModelState& m = ctx.model;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  m.startDirectory = ec ? std::string(".") : cwd.string();

  const int fisherType = m.settings.fisherType;  // set by the MDM reader per model type
  // Replaces every run setting, so a value that must survive has to be saved beforehand, as
  // fisherType is.
  m.settings = RunSettings();
  m.settings.fisherType = fisherType;
  m.settings.resfilType = ctx.prefs.preferredDataType == 7 ? 2 : ctx.prefs.preferredDataType;
  m.distribution = 0;
  m.nonlinVarIndex = 0;
  m.ordinal = 0;
  m.level1EquationCount = 1;
  m.categoryCount = 0;
  m.graphFileName = m.startDirectory + "/grapheq.geq";
  m.lastRunFailed = false;
  m.deletionTime = 1;
  m.rawDataType = 2;
  for (std::string& s : m.miMdmFileNames) s.clear();
  m.miMdmCount = 0;
  ClearTestsAndConstraints(ctx, 1);
}

// Rows stand for the data files from level 1 up, columns for the IDs. In type 6 the column file's
// row 0, 1, 1 means it carries the column and cluster IDs but no row ID.
void SetDefaultLevelIdFlags(Context& ctx) {
  using Row = std::array<int, 3>;
  using Flags = std::array<Row, 4>;
  static const Flags twoLevel = {Row{1, 0, 0}, Row{1, 0, 0}, Row{0, 0, 0}, Row{0, 0, 0}};
  static const Flags threeLevel = {Row{1, 1, 0}, Row{1, 1, 0}, Row{1, 0, 0}, Row{0, 0, 0}};
  static const Flags txk2 = {Row{1, 1, 0}, Row{1, 0, 0}, Row{0, 1, 0}, Row{0, 0, 0}};
  static const Flags txk3 = {Row{1, 1, 1}, Row{1, 0, 0}, Row{0, 1, 1}, Row{0, 0, 1}};
  switch (ctx.model.modelType) {
    case 1: case 3: ctx.model.levelIdFlags = twoLevel; break;
    case 2: case 4: ctx.model.levelIdFlags = threeLevel; break;
    case 5: ctx.model.levelIdFlags = txk2; break;
    case 6: ctx.model.levelIdFlags = txk3; break;
    default: break;
  }
}

void SetModelType(Context& ctx, int modelType) {
  ModelState& m = ctx.model;
  const ModelTypeInfo& info = modelTypeInfo(modelType);
  m.modelType = modelType;
  m.levelCount = info.levelCount;
  m.isUnivariate = info.family == 0;
  m.isMultivariate = info.family == 1;
  m.isCrossClassified = info.family == 2;
  SetDefaultLevelIdFlags(ctx);  // the unit IDs each raw-data file of the type carries
}

void CloseModel(Context& ctx, Services& ui) {
  ModelState& m = ctx.model;
  for (NameList& n : m.names) n.clear();
  for (auto& t : m.items) t.clear();
  m.itemTablesAllocated = false;
  m.lvrRoles.clear();
  // Drops all equations at once instead of walking them. The node indices below must be reset with
  // it, and InitNodePool has to run before the next equation is built.
  m.pool.clear();
  ClearTestsAndConstraints(ctx, 2);
  MdmInfo& d = ctx.mdm;
  d.indicatorFlags.clear();
  d.indicatorValues.clear();
  d.varValues.clear();
  d.topUnitIds.clear();
  d.topUnitNames.clear();
  d.topUnitData.clear();
  d.columnIds.clear();
  d.columnNames.clear();
  d.columnData.clear();

  m.outputFileName.clear();
  m.outcomeIndex = 0;
  m.outcomeNode = no_node;
  m.currentLevel1Term = m.previousLevel1Term = no_node;
  m.currentLevel2Equation = m.previousLevel2Equation = no_node;
  m.currentLevel3Equation = m.previousLevel3Equation = no_node;
  m.currentLevel4Equation = no_node;
  m.selectedItem = -1;
  m.selectedLevel = 0;
  m.currentTab = 0;
  m.exploratoryMode = 0;
  m.exploratoryLevel = 0;
  m.scrollPos.fill(0);
  m.scrollMax.fill(0);
  m.mainScrollPos = 0;
  m.linesBelowMain = 0;

  ResetModelSettings(ctx);

  for (int id : {103, 104, 159, 285, 108, 156, 152, 277, 282, 283, 284}) ui.enableCommand(id, false);
  ui.enableTopMenu(TopMenu::OtherSettings, false);  // the Help menu stays: help is wanted most before a model exists
  // Has to follow ResetModelSettings, which replaces the settings object. Filling with zeros keeps
  // the tables' sizes.
  for (auto& s : m.settings.resfilSelection) std::fill(s.begin(), s.end(), 0);
  std::fill(m.plausibleValueTable.begin(), m.plausibleValueTable.end(), 0);
}

// Preferences outlive the reset; they are copied out first because the assignment overwrites them
// too.
void Context::reset() {
  const Preferences kept = prefs;
  *this = Context();
  prefs = kept;
}

}  // namespace trv::wtrv
