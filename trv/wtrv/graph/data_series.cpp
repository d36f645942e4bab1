/*
 * Turns the model's data and estimates into the series a graph draws. `ComputeDataSeries` and
 * `ComputeIntervalSeries` both begin with `PlanGroups`, which picks the units, writes the
 * selection list and sets the legend. They then walk the units j in stored order, skip those with
 * a negative marker, and store unit k of the drawn ones in `curvePoints`, `pointsPerGroup` and
 * `groupColourIndexes`. Unit blocks are read in sequence, so undrawn units must be read too.
 * `OrderDrawnGroups` may finally reorder the selection and colours.
 */
#include "graph/data_series.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/base/byte_stream.h"
#include "core/base/errors.h"
#include "graph/graph_stats.h"
#include "mdm/unit_records.h"
#include "model/common.h"

namespace trv::wtrv {

namespace {

constexpr int type_trv2 = 1, type_trv3 = 2;
// The colour index of a series when no Z variable, or no known Z split, applies.
constexpr int no_z_colour = 20;
// Start of the minimum searches, and negated of the maximum searches. A value of 1.0e36 or more is
// not picked up as a minimum.
constexpr double search_start = 1.0e36;

const char* const unreadable = "Unable to read mdm data";
const char* const level1_only = "Can only use level-1 variables!";
const char* const other_model = " is the output of another model. Please re-run this analysis.";

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Level-3 unit of every level-2 unit (three-level data), from the scan.
std::vector<int> level3UnitOf(const MdmInfo& d, int n) {
  // Relies on level-2 units being stored together by level-3 unit. Counts {2, 3} with n = 5 give
  // {0, 0, 1, 1, 1}; units beyond the counts keep 0.
  std::vector<int> of(static_cast<std::size_t>(n), 0);
  int j = 0;
  for (std::size_t t = 0; t < d.unitsPerLevel3Unit.size(); ++t) {
    for (int c = 0; c < d.unitsPerLevel3Unit[t] && j < n; ++c) of[static_cast<std::size_t>(j++)] = static_cast<int>(t);
  }
  return of;
}

// An index past the end reads as 0.0, so a table that is empty or too short acts as zeros and does
// not stop the graph.
double item(const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0; }

// Colour of a group with Z value z.
int zColour(const GraphState& g, const QuartileRecord& q, double z) {
  const auto c = [&](int i) { return g.defaultColourIndexes[static_cast<std::size_t>(i)]; };
  // For a two-valued Z the quartiles hold the two values themselves, so equality with `q1` is
  // enough to choose the colour.
  if (q.twoValued == 1) return z == q.q1 ? c(0) : c(1);
  // Both quartiles belong to the middle band: with q1 = 2 and q3 = 5, z = 5 takes the second
  // colour and z = 5.1 the third. In the split below, a value equal to the median counts as upper
  // half.
  if (g.zRange == 714) return z < q.q1 ? c(0) : z <= q.q3 ? c(1) : c(2);
  if (g.zRange == 715) return z < q.median ? c(0) : c(1);
  return no_z_colour;
}

void zLegend(GraphState& g, const std::string& name, const QuartileRecord& q) {
  // The cases must match those of `zColour`. The two-valued case uses text 0 as a heading and
  // starts its entries at 1, whereas the other cases start their entries at 0.
  if (q.twoValued == 1) {
    g.legendTexts[0] = name;
    AppendValueLabel(g.legendTexts[1], name, q.q1);
    AppendValueLabel(g.legendTexts[2], name, q.q3);
  } else if (g.zRange == 714) {
    g.legendTexts[0] = name + ": lower";
    g.legendTexts[1] = name + ": mid 50%";
    g.legendTexts[2] = name + ": upper";
  } else if (g.zRange == 715) {
    g.legendTexts[0] = name + ": lower half";
    g.legendTexts[1] = name + ": upper half";
  }
}

double medianOf(const std::vector<CurvePoint>& pts, int count) {
  std::vector<std::pair<double, double>> pairs;
  for (int p = 0; p < count && p < static_cast<int>(pts.size()); ++p) {
    pairs.emplace_back(pts[static_cast<std::size_t>(p)].x, pts[static_cast<std::size_t>(p)].y);
  }
  return pairs.empty() ? 0.0 : MedianOfPairs(pairs);
}

// Selection sort of entries [from, to) by `keys` (first of equal minima
// first), swapping the entries of `lists` alike.
void sortEntries(std::vector<double> keys, int from, int to, const std::vector<std::vector<int>*>& lists,
                 const std::vector<int>& offsets) {
  // `keys` is a copy, so the caller's values keep their order. Keys 3, 1, 2 become 1, 3, 2 after
  // the first round and 1, 2, 3 after the second, with the same swaps made in each list.
  for (int a = from; a < to; ++a) {
    int best = a;
    double low = search_start;
    for (int b = a; b < to; ++b) {
      if (keys[static_cast<std::size_t>(b)] < low) {
        low = keys[static_cast<std::size_t>(b)];
        best = b;
      }
    }
    if (best == a) continue;
    std::swap(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(best)]);
    for (std::size_t l = 0; l < lists.size(); ++l) {
      std::vector<int>& v = *lists[l];
      // Each list has its own offset, so the same vector may be passed twice to have two of its
      // sections reordered together.
      const std::size_t i = static_cast<std::size_t>(offsets[l] + a), j = static_cast<std::size_t>(offsets[l] + best);
      if (i < v.size() && j < v.size()) std::swap(v[i], v[j]);
    }
  }
}

double backTransform(const ModelState& m, double y) {
  // The logistic curve turns 0 into 0.5. Both this and the exponential rise with y, so the upper
  // and lower ends of an interval keep their order after the change.
  if (m.distribution == 1 || (m.distribution == 3 && m.ordinal == 1)) return 1.0 / (1.0 + std::exp(-y));
  if (m.distribution == 2) return std::exp(y);
  return y;
}

// One term of the level-1 equation as the equation graph evaluates it.
struct EquationTerm {
  int coefficient = 0;  // its position among the coefficients
  int graphVar = -1;    // its level-1 graph variable; -1 the intercept
  int column = -1;      // its MDM column
  bool isX = false;
  bool centred = false;
};

// Follows the node chain after the outcome and numbers the terms as the coefficients are stored.
// An intercept and two predictors give coefficients 0, 1, 2 and graph variables -1, 0, 1, which
// assumes that the graph's level-1 list has its variables in equation order.
std::vector<EquationTerm> equationTerms(const ModelState& m, const std::string& xName) {
  std::vector<EquationTerm> terms;
  if (m.outcomeNode == no_node || m.pool.empty()) return terms;
  int coefficient = 0, graphVar = 0;
  for (int t = m.pool[static_cast<std::size_t>(m.outcomeNode)].next; t != no_node;
       t = m.pool[static_cast<std::size_t>(t)].next) {
    const EquationNode& node = m.pool[static_cast<std::size_t>(t)];
    // Skipped before the counters move, so nodes with another token and thresholds take up no
    // coefficient number.
    if (node.token != 0 || node.isThreshold) continue;
    EquationTerm term;
    term.coefficient = coefficient++;
    if (node.varIndex != 0) {
      term.graphVar = graphVar++;
      term.column = FindVariable(m, 0, node.name) - 1;
      // The comparison ignores case but requires equal length, so a name that merely begins with
      // the X name does not match.
      term.isX = node.name.size() == xName.size() &&
                 std::equal(xName.begin(), xName.end(), node.name.begin(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
                 });
      term.centred = node.centering != 0;
    }
    terms.push_back(term);
  }
  return terms;
}

// The graph file's per-unit blocks of a three-level model: R EB residuals,
// R OLS residuals, C fixed parts and R variances per level-2 unit.
class UnitBlocks {
 public:
  UnitBlocks(const Context& ctx, const GraphState& g)
      : file_(OpenFileHandle(ctx.model.graphFileName, false), std::fclose),
        c_(std::max(ctx.model.level1TermCount, 0)),
        r_(std::max(ctx.model.level2RandomCount, 0)) {
    // If the file could not be opened the reader stays null, which is what `open` reports.
    if (!file_) return;
    in_ = std::make_unique<ByteReader>(file_.get(), ctx.model.graphFileName);
    // The flags are cut to the number of coefficients; `next` treats a coefficient without a flag
    // as fixed.
    flags_.assign(g.fixedCoefficientFlags.begin(),
                  g.fixedCoefficientFlags.begin() +
                      std::min<std::ptrdiff_t>(c_, static_cast<std::ptrdiff_t>(g.fixedCoefficientFlags.size())));
    // From here on the blocks are read one after another without seeking, so `next` must be called
    // exactly once per level-2 unit, drawn or not.
    in_->seek(static_cast<std::uint64_t>(std::max<std::int64_t>(g.unitDataOffset, 0)));
  }
  bool open() const { return in_ != nullptr; }
  // The next unit's EB and OLS estimates of every level-1 coefficient and its
  // variances; false when the block cannot be read.
  bool next(std::vector<double>& eb, std::vector<double>& ols, std::vector<double>& variances) {
    // A block is c + 3r doubles. With c = 3 and r = 2 it has 9: EB residuals at 0 and 1, OLS
    // residuals at 2 and 3, fixed parts at 4 to 6, variances at 7 and 8.
    const std::size_t size = static_cast<std::size_t>(c_ + 3 * r_);
    if (in_ == nullptr || in_->remaining() / 8 < size) return false;
    block_.resize(size);
    for (double& v : block_) v = in_->read_f64();
    eb.assign(static_cast<std::size_t>(c_), 0.0);
    ols.assign(static_cast<std::size_t>(c_), 0.0);
    variances.assign(block_.begin() + 2 * r_ + c_, block_.end());
    int random = 0;
    for (int q = 0; q < c_; ++q) {
      const double fixed = block_[static_cast<std::size_t>(2 * r_ + q)];
      eb[static_cast<std::size_t>(q)] = ols[static_cast<std::size_t>(q)] = fixed;
      // The residuals are stored for random coefficients alone, so `random` advances just for
      // those. With flags {0, 1, 0} coefficients 0 and 2 take residuals 0 and 1, and coefficient 1
      // keeps its fixed part in both estimates.
      if (q >= static_cast<int>(flags_.size()) || flags_[static_cast<std::size_t>(q)] != 0 || random >= r_) continue;
      eb[static_cast<std::size_t>(q)] += block_[static_cast<std::size_t>(random)];
      const double o = block_[static_cast<std::size_t>(r_ + random)];
      // A missing code must not be added to the fixed part, as the sum would pass for an ordinary
      // estimate.
      ols[static_cast<std::size_t>(q)] = IsMissingCode(o) ? graph_missing : fixed + o;
      ++random;
    }
    return true;
  }

 private:
  // Declared before the reader so that it is destroyed after it: the reader uses this handle.
  File file_;
  std::unique_ptr<ByteReader> in_;
  int c_, r_;
  std::vector<int> flags_;
  std::vector<double> block_;
};

// Fills the points of level-1 equation `s` of one unit (kind 2): x the X
// values of its records, y the unit's fitted equation, in x order.
void equationPoints(const Context& ctx, const GraphState& g, const std::vector<EquationTerm>& terms,
                    const std::vector<double>& coefficients, std::vector<CurvePoint>& pts) {
  const MdmInfo& d = ctx.mdm;
  // The caller takes the first and last point as the ends of a straight line, which needs the
  // points in x order. The x values arrive already centred if X is centred in the model.
  std::stable_sort(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  for (std::size_t p = 0; p < pts.size(); ++p) {
    const double x = pts[p].x;
    double y = 0.0;
    for (const EquationTerm& t : terms) {
      const double b = item(coefficients, static_cast<std::size_t>(t.coefficient));
      if (t.graphVar < 0) {
        y += b;
        continue;
      }
      if (t.isX) {
        y += b * x;
        continue;
      }
      const std::vector<GraphVariable>& vars = g.lists[0].vars;
      // A term with no entry in the graph's list falls back to a default variable.
      const GraphVariable v = t.graphVar < static_cast<int>(vars.size()) ? vars[static_cast<std::size_t>(t.graphVar)]
                                                                         : GraphVariable();
      switch (v.transformKind) {
        case 0:
          // A centred predictor's mean is 0.
          if (g.holdAtZero == 0 && !t.centred && t.column >= 0) y += b * item(d.varValues, static_cast<std::size_t>(t.column));
          break;
        // A transform that is not of X adds just b, as if its value were 1. For one of X with b =
        // 2, x = 3 and exponent 2 the term adds 18.
        case 2: y += v.ofX == 1 ? b * std::pow(x, v.exponent) : b; break;
        case 3: y += v.ofX == 1 ? b * std::sqrt(x) : b; break;
        case 4: y += v.ofX == 1 ? b * std::log(x) : b; break;
        case 5: {
          // Here the position of the point matters and not its x: point p belongs to entry p of
          // the category list. With b = 4, minimum 0 and maximum 1, a member adds 4 at its own
          // point and 0 at the others.
          const bool member = p < g.categoricalMembers.size() && g.categoricalMembers[p] == t.graphVar;
          y += b * (member ? v.maximum : v.minimum);
          break;
        }
        default: y += b; break;
      }
    }
    pts[p].y = y;
  }
}

}  // namespace

int NextRandom(GraphState& g) {
  // Seeded on first use. `WTRV_SEED` makes the draws repeatable; without it the seed is the clock
  // time.
  if (!g.randomSeeded) {
    const char* seed = std::getenv("WTRV_SEED");
    g.randomState = seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10))
                                    : static_cast<std::uint32_t>(std::time(nullptr));
    g.randomSeeded = true;
  }
  // A linear congruential step whose bits 16 to 30 are the result, 0 to 32767. State 1 becomes
  // 2745024 and yields 41. Every call moves the state, so an additional draw anywhere changes the
  // selections that follow.
  g.randomState = g.randomState * 214013u + 2531011u;
  return static_cast<int>((g.randomState >> 16) & 0x7fff);
}

std::vector<int> SelectGroups(GraphState& g, int g0) {
  // Returns candidate indexes in ascending order: the first ten for choice 711, a random share for
  // 712, otherwise all.
  std::vector<int> chosen;
  if (g0 <= 0) return chosen;
  if (g.groupChoice == 711) {
    for (int i = 0; i < std::min(g0, 10); ++i) chosen.push_back(i);
  } else if (g.groupChoice == 712) {
    // The share is rounded down, so 25 candidates at 0.3 give 7. The cap at g0 is also what lets
    // the loop below end, since it collects distinct candidates until m are found.
    const int m = std::min(g0, static_cast<int>(std::trunc(g0 * g.selectionProbability)));
    std::vector<char> taken(static_cast<std::size_t>(g0), 0);
    // Past 32767 candidates a draw joins two generator values.
    const bool wide = g0 > 32767;
    const double top = wide ? 32768.0 * 32768.0 - 1.0 : 32767.0;
    while (static_cast<int>(chosen.size()) < m) {
      const double r = wide ? NextRandom(g) * 32768.0 + NextRandom(g) : NextRandom(g);
      // Scales a draw to the candidates: with g0 = 10, 20000 gives 6. The top value lands on g0
      // itself, which is no candidate, so it is drawn again, as is one already taken.
      const double draw = std::trunc(r * g0 / top);
      if (draw >= g0 || taken[static_cast<std::size_t>(draw)] != 0) continue;
      taken[static_cast<std::size_t>(draw)] = 1;
      chosen.push_back(static_cast<int>(draw));
    }
    std::sort(chosen.begin(), chosen.end());
  } else {
    for (int i = 0; i < g0; ++i) chosen.push_back(i);
  }
  return chosen;
}

GroupPlan PlanGroups(const Context& ctx, GraphState& g) {
  const MdmInfo& d = ctx.mdm;
  GroupPlan plan;
  plan.threeLevel = ctx.model.modelType == type_trv3;
  plan.level3Groups = plan.threeLevel && g.groupAtLevel3 == 1;
  // The units walked are the level-2 units in both models; in a two-level model these are the top
  // units.
  const int n = std::max(plan.threeLevel ? d.numLevel2Units : d.numTopUnits, 0);
  plan.units = n;
  const int n1 = std::max(d.numVars[0], 0);
  if (plan.threeLevel) plan.level3Of = level3UnitOf(d, n);
  // What is chosen from differs from what is walked when grouping at level 3: candidates are then
  // level-3 units, while the markers still refer to level-2 units.
  plan.candidates = plan.level3Groups ? std::max(d.numTopUnits, 0) : n;
  const std::vector<int> chosen = SelectGroups(g, plan.candidates);
  plan.groups = static_cast<int>(chosen.size());
  plan.marker.assign(static_cast<std::size_t>(n), -1);
  std::vector<char> chosenTop(static_cast<std::size_t>(plan.candidates), 0);
  for (int c : chosen) chosenTop[static_cast<std::size_t>(c)] = 1;
  for (int j = 0; j < n; ++j) {
    const int group = plan.level3Groups ? plan.level3Of[static_cast<std::size_t>(j)] : j;
    if (group < plan.candidates && chosenTop[static_cast<std::size_t>(group)] != 0) plan.marker[static_cast<std::size_t>(j)] = j;
  }
  // Choosing level-3 units draws all their level-2 units, so the count is taken again from the
  // markers. With counts {2, 3} and just the first level-3 unit chosen, `groups` is 2 and not 1.
  if (plan.level3Groups) {
    plan.groups = 0;
    for (int v : plan.marker) plan.groups += v >= 0 ? 1 : 0;
  }
  // The selection list, then the positions of the drawn series.
  g.selectedGroups.assign(2 * static_cast<std::size_t>(n) + 2 * static_cast<std::size_t>(n1), 0);
  // Entries 0 to n - 1 hold the chosen candidates and entries n to 2n - 1 the positions 0, 1, 2
  // and so on, which `OrderDrawnGroups` permutes later.
  for (std::size_t i = 0; i < chosen.size() && i < static_cast<std::size_t>(n); ++i) g.selectedGroups[i] = chosen[i];
  for (int i = 0; i < n; ++i) g.selectedGroups[static_cast<std::size_t>(n + i)] = i;
  const int selected = static_cast<int>(chosen.size());
  // Pagination 2 rounds the chart count up to whole pages: 9 charts at 8 to a page would give last
  // page 1. Pagination 3 uses one page per selection. With nothing selected both give -1, which
  // the next step lifts to 0.
  g.lastPageIndex = g.pagination == 2 ? (selected + charts_per_page - 1) / charts_per_page - 1
                    : g.pagination == 3 ? selected - 1
                                        : 0;
  g.lastPageIndex = std::max(g.lastPageIndex, 0);

  // Cleared first because `zLegend` sets just the texts its case needs and would leave the others
  // from an earlier graph.
  ClearLegendTexts(g);
  if (g.zIndex >= 0 && (g.zLevel == 1 || g.zLevel == 2)) {
    const std::vector<QuartileRecord>& q = g.zLevel == 1 ? g.level2Quartiles : g.level3Quartiles;
    const GraphVarList& list = g.lists[static_cast<std::size_t>(g.zLevel)];
    if (static_cast<std::size_t>(g.zIndex) < q.size()) {
      // Points into a vector of the graph state, so that vector must not be resized while the plan
      // is in use. A null pointer means there is no Z colouring.
      plan.zQuartiles = &q[static_cast<std::size_t>(g.zIndex)];
      const std::string name = g.zIndex < static_cast<int>(list.names.size())
                                   ? std::string(list.names[static_cast<std::size_t>(g.zIndex)].view())
                                   : "";
      zLegend(g, name, *plan.zQuartiles);
    }
  }
  return plan;
}

int GroupColour(const Context& ctx, const GraphState& g, const GroupPlan& plan, int j) {
  if (plan.zQuartiles == nullptr) return no_z_colour;
  const MdmInfo& d = ctx.mdm;
  const std::size_t n2 = static_cast<std::size_t>(std::max(d.numVars[1], 0));
  double z = 0.0;
  // Unit data is stored row by row: with 4 level-2 variables, unit 3 and Z index 1 the value is at
  // 3 * 4 + 1 = 13. A level-3 Z is looked up through the level-3 unit that contains j.
  if (g.zLevel == 1) {
    z = item(plan.threeLevel ? d.scanUnitData : d.topUnitData, static_cast<std::size_t>(j) * n2 + g.zIndex);
  } else if (plan.threeLevel && j < static_cast<int>(plan.level3Of.size())) {
    z = item(d.topUnitData, static_cast<std::size_t>(plan.level3Of[static_cast<std::size_t>(j)]) *
                                static_cast<std::size_t>(std::max(d.numVars[2], 0)) + g.zIndex);
  }
  return zColour(g, *plan.zQuartiles, z);
}

void OrderDrawnGroups(GraphState& g, const GroupPlan& plan, const std::vector<double>& keys,
                      const std::vector<int>& topOf) {
  const int k = static_cast<int>(keys.size()), n = plan.units;
  // The curve points stay where they are; the permuted positions tell which series comes where.
  // Keys {5, 2} turn positions {0, 1} into {1, 0}, and the colours are swapped along with them.
  if (!plan.level3Groups) {
    sortEntries(keys, 0, k, {&g.selectedGroups, &g.selectedGroups, &g.groupColourIndexes}, {0, n, 0});
    return;
  }
  // Sorts within each run of equal level-3 units, so that no series moves to another unit's chart.
  // The front of the selection list is left alone here, because it holds level-3 choices and not
  // drawn series.
  for (int from = 0; from < k;) {
    int to = from + 1;
    while (to < k && topOf[static_cast<std::size_t>(to)] == topOf[static_cast<std::size_t>(from)]) ++to;
    sortEntries(keys, from, to, {&g.selectedGroups, &g.groupColourIndexes}, {n, 0});
    from = to;
  }
}

void ComputeDataSeries(const Context& ctx, GraphState& g, Services& ui) {
  // Builds the points for graphs of the level-1 records, fitted equations and residuals. Each
  // failure shows a message and returns at once, so the state may then be partly filled.
  const ModelState& m = ctx.model;
  const MdmInfo& d = ctx.mdm;
  const int kind = g.graphKind;
  if (g.xLevel != 0) {
    ui.showMessage(level1_only);
    return;
  }
  const UnitRecordReader read =
      m.modelType == type_trv2 || m.modelType == type_trv3 ? UnitRecordReaderOf(m.modelType) : nullptr;
  if (read == nullptr) {
    ui.showMessage("cannot graph this module yet");
    return;
  }
  GroupPlan plan = PlanGroups(ctx, g);
  const int n = plan.units;
  const int n1 = std::max(d.numVars[0], 0);

  // The columns that matter.
  int xColumn = g.xIndex, yColumn = g.yIndex;
  std::vector<EquationTerm> terms;
  if (kind == 2) {
    const NameList& names = g.lists[0].names;
    const std::string xName =
        g.xIndex >= 0 && g.xIndex < static_cast<int>(names.size()) ? std::string(names[static_cast<std::size_t>(g.xIndex)].view()) : "";
    terms = equationTerms(m, xName);
    // The X column comes from the equation. If X is not one of its terms the column stays -1 and
    // the check below ends the run.
    xColumn = -1;
    for (const EquationTerm& t : terms) {
      if (t.isX) xColumn = t.column;
    }
    yColumn = -1;
  } else if (kind == 15 || kind == 16) {
    xColumn = -1;
    // Entry 0 of the level-1 names is the intercept.
    yColumn = m.outcomeNode == no_node ? -1 : FindVariable(m, 0, m.pool[static_cast<std::size_t>(m.outcomeNode)].name) - 1;
  } else if (kind == 6 || kind == 7) {
    yColumn = g.xIndex;
  }
  const auto inColumns = [&](int c) { return c >= 0 && c < n1; };
  if ((kind != 15 && kind != 16 && !inColumns(xColumn)) || (kind != 2 && !inColumns(yColumn))) {
    ui.showMessage(unreadable);
    return;
  }
  // `used` tells `DeleteMissingRows` which columns matter, so a gap in a variable that is not
  // plotted does not cost a record.
  std::vector<int> used(static_cast<std::size_t>(n1), 0), centred(static_cast<std::size_t>(n1), 0);
  if (inColumns(xColumn)) used[static_cast<std::size_t>(xColumn)] = 1;
  if (inColumns(yColumn)) used[static_cast<std::size_t>(yColumn)] = 1;
  for (const EquationTerm& t : terms) {
    // X alone is centred in the records. `equationPoints` covers the other centred predictors by
    // taking their mean as 0.
    if (t.isX && t.centred) centred[static_cast<std::size_t>(xColumn)] = 1;
  }

  // Kind 2 makes one pass per level-1 equation, each with its own section of n slots: with n = 30,
  // equation 1 and drawn unit 4 use slot 34.
  const int passes = kind == 2 ? std::max(m.level1EquationCount, 1) : 1;
  const std::size_t slots = static_cast<std::size_t>(passes) * static_cast<std::size_t>(n);
  g.curvePoints.assign(slots, std::vector<CurvePoint>());
  g.pointsPerGroup.assign(slots, 0);
  g.groupColourIndexes.assign(static_cast<std::size_t>(n), no_z_colour);
  const bool box = kind == 6 || kind == 7 || kind == 15;
  std::vector<double> medians;
  std::vector<int> topOf;
  std::vector<double> eb, ols, variances;
  for (int s = 0; s < passes; ++s) {
    // Opened anew for each pass, since the records are read straight through from the data offset.
    // The same holds for the unit blocks below.
    File file(OpenFileHandle(m.mdmFileName, false), std::fclose);
    if (!file) {
      ui.showMessage(unreadable);
      return;
    }
    std::unique_ptr<UnitBlocks> blocks;
    if (kind == 2 && plan.threeLevel) {
      blocks = std::make_unique<UnitBlocks>(ctx, g);
      if (!blocks->open()) {
        ui.showMessage("Hmm.  Cannot open graph file.  Why?");
        return;
      }
    }
    const std::size_t base = static_cast<std::size_t>(s) * static_cast<std::size_t>(n);
    double xmin = search_start, xmax = -search_start, ymin = search_start, ymax = -search_start;
    int k = 0, groups = plan.groups;
    std::size_t o = 0;
    medians.clear();
    topOf.clear();
    // A fresh copy for each pass, because units without usable records are struck out while
    // reading.
    std::vector<int> marker = plan.marker;
    try {
      ByteReader in(file.get(), m.mdmFileName);
      in.seek(d.dataOffset);
      UnitRecord u;
      for (int j = 0; j < n; ++j) {
        if (!read(in, d, false, n1, u)) {
          ui.showMessage(unreadable);
          return;
        }
        if (blocks && !blocks->next(eb, ols, variances)) {
          ui.showMessage(m.graphFileName + other_model);
          return;
        }
        int rows = u.count;
        if (d.level1Missing == 1 && d.deletionTime == 0) DeleteMissingRows(u.rows, n1, rows, used);
        // Taken before a single record is doubled below, since `fittedValues` has one entry per
        // real record.
        const std::size_t recordCount = static_cast<std::size_t>(rows);
        int& mark = marker[static_cast<std::size_t>(j)];
        // Neither k nor the fitted offset moves for a unit without rows, so drawn units stay
        // packed without gaps.
        if (rows == 0) {
          if (mark >= 0) --groups;
          mark = -1;
          continue;
        }
        if (mark < 0) {
          // The fitted values also cover units that are not drawn, so their entries have to be
          // stepped over for the next drawn unit to find its own.
          o += recordCount;
          continue;
        }
        // One record is repeated so that a series has at least two points. The cap on `rec` below
        // then gives the copy the same fitted value: with one record, row 1 reads entry 0.
        if (rows == 1) {
          u.rows.resize(2 * static_cast<std::size_t>(n1));
          std::copy_n(u.rows.begin(), n1, u.rows.begin() + n1);
          rows = 2;
        }
        for (int c = 0; c < n1; ++c) {
          if (centred[static_cast<std::size_t>(c)] == 0) continue;
          for (int r = 0; r < rows; ++r) u.rows[static_cast<std::size_t>(r * n1 + c)] -= item(d.varValues, static_cast<std::size_t>(c));
        }
        std::vector<CurvePoint>& pts = g.curvePoints[base + static_cast<std::size_t>(k)];
        pts.resize(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
          const double* row = u.rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n1);
          const std::size_t rec = std::min(static_cast<std::size_t>(r), recordCount - 1);
          const double fitted = item(g.fittedValues, o + rec);
          const double x = kind == 15 || kind == 16 ? fitted : row[xColumn];
          xmin = std::min(xmin, x);
          xmax = std::max(xmax, x);
          double y = kind == 2 ? 0.0 : row[yColumn];
          if (kind == 15 || kind == 16) y -= fitted;
          // Box graphs put the whole unit at position k. The x range above was still taken from
          // the data value.
          pts[static_cast<std::size_t>(r)] = {box ? static_cast<double>(k) : x, y};
        }
        if (kind == 2) {
          std::vector<double> own;
          if (plan.threeLevel) {
            own = eb;
          } else {
            // The unit's row of the coefficient table; equation s follows equations 0 to s - 1 when the row holds them.
            const std::size_t units = static_cast<std::size_t>(std::max(d.numTopUnits, 1));
            // The row width is derived from the table's size: 60 values for 10 units give 6. With
            // 3 terms per equation, equation 1 starts at offset 3 in the row; in a row of just 3
            // values it starts at 0 like equation 0.
            const std::size_t width = g.ebCoefficients.size() / units;
            const std::size_t perEquation = static_cast<std::size_t>(std::max(m.level1TermCount, 0));
            const std::size_t from = static_cast<std::size_t>(j) * width +
                                     ((static_cast<std::size_t>(s) + 1) * perEquation <= width ? static_cast<std::size_t>(s) * perEquation : 0);
            for (std::size_t c = 0; c < perEquation && from + c < g.ebCoefficients.size(); ++c) {
              own.push_back(g.ebCoefficients[from + c]);
            }
          }
          equationPoints(ctx, g, terms, own, pts);
          if (m.distribution == 0) {
            // Without transformed terms the curve is a straight line in x, so its two ends are
            // enough.
            if (HasTransformedTerm(ctx, g) == 0) {
              pts = {pts.front(), pts.back()};
              g.pointsPerCurve = 2;
            } else {
              g.pointsPerCurve = 2;
              ThinCurves(g, static_cast<int>(pts.size()), 0);
            }
          } else {
            ThinCurves(g, static_cast<int>(pts.size()), 0);
            for (CurvePoint& p : pts) p.y = backTransform(m, p.y);
          }
        }
        // The y range is taken after any back-transformation, so it is on the scale that is drawn.
        for (const CurvePoint& p : pts) {
          ymin = std::min(ymin, p.y);
          ymax = std::max(ymax, p.y);
        }
        if (box) {
          // Ordered by value for the box graphs, and before the median is taken as the unit's sort
          // key.
          std::stable_sort(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.y < b.y; });
          medians.push_back(medianOf(pts, static_cast<int>(pts.size())));
        }
        if (kind == 15 || kind == 16) o += recordCount;
        g.pointsPerGroup[base + static_cast<std::size_t>(k)] += static_cast<int>(pts.size());
        g.groupColourIndexes[static_cast<std::size_t>(k)] = GroupColour(ctx, g, plan, j);
        if (plan.level3Groups) {
          const int top = plan.level3Of[static_cast<std::size_t>(j)];
          topOf.push_back(top);
          if (static_cast<std::size_t>(top) < g.chartSlots.size()) ++g.chartSlots[static_cast<std::size_t>(top)].curveCount;
        }
        ++k;
      }
    } catch (const IoError&) {
      ui.showMessage(unreadable);
      return;
    }
    g.computedRange = {xmin, xmax, ymin, ymax};
    // Added to and not set, like the level-3 curve counts above, so an earlier total carries over
    // unless it was cleared before the call.
    g.seriesCount += groups;
    if (g.plotStyle == 6) {
      g.computedRange[0] = 0.0;
      // Leaves a margin at both ends of the axis: 5 drawn units give 0 to 6. With level-3 groups
      // the largest unit sets a common width for the charts.
      g.computedRange[1] = plan.level3Groups ? d.largestLevel3Unit : k + 1;
    }
    if (!plan.level3Groups && static_cast<std::size_t>(s) < g.chartSlots.size()) {
      g.chartSlots[static_cast<std::size_t>(s)].curveCount = groups;
    }
    if (g.plotStyle == 6 && g.sortByMedian == 1) OrderDrawnGroups(g, plan, medians, topOf);
  }
}

void ComputeIntervalSeries(const Context& ctx, GraphState& g, Services& ui) {
  const ModelState& m = ctx.model;
  const MdmInfo& d = ctx.mdm;
  GroupPlan plan = PlanGroups(ctx, g);
  const int n = plan.units;
  const std::size_t coefficient = static_cast<std::size_t>(std::max(g.xIndex, 0));
  const std::size_t width = static_cast<std::size_t>(std::max(plan.threeLevel ? m.level3EquationCount : m.level1TermCount, 0));
  std::vector<int> marker = plan.marker;
  int groups = plan.groups;
  // Units without an OLS estimate are not drawn.
  if (!plan.threeLevel) {
    for (int j = 0; j < n; ++j) {
      const std::size_t at = static_cast<std::size_t>(j) * width + coefficient;
      // A unit drops out when its OLS estimate of the chosen coefficient is missing, even if the
      // graph shows the EB estimates.
      if (marker[static_cast<std::size_t>(j)] >= 0 && (at >= g.olsCoefficients.size() || IsMissingCode(g.olsCoefficients[at]))) {
        marker[static_cast<std::size_t>(j)] = -1;
        --groups;
      }
    }
  }
  if (g.xLevel != 0) {
    ui.showMessage(level1_only);
    return;
  }
  // The chosen coefficient's place among the random ones.
  const std::vector<int>& flags = g.fixedCoefficientFlags;
  int r = 0;
  // Variances exist for random coefficients alone, so the chosen coefficient has to be turned into
  // its rank among them. With flags {0, 1, 0} and coefficient 2, r is 1.
  for (std::size_t q = 0; q < coefficient && q < flags.size(); ++q) r += flags[q] == 0 ? 1 : 0;
  const bool random = coefficient < flags.size() && flags[coefficient] == 0;
  const int randomCount = std::max(m.level2RandomCount, 0);
  const std::vector<double>& unitVariances =
      m.modelType == type_trv2 && m.settings.mlf == 0 && !g.unitVariancesReml.empty() ? g.unitVariancesReml : g.unitVariances;

  std::unique_ptr<UnitBlocks> blocks;
  if (plan.threeLevel) {
    blocks = std::make_unique<UnitBlocks>(ctx, g);
    if (!blocks->open()) {
      ui.showMessage("Hmm.  Cannot open graph file.  Why?");
      return;
    }
  }
  g.curvePoints.assign(static_cast<std::size_t>(n), std::vector<CurvePoint>());
  g.pointsPerGroup.assign(static_cast<std::size_t>(n), 0);
  g.groupColourIndexes.assign(static_cast<std::size_t>(n), no_z_colour);
  g.pointsPerCurve = 3;
  double ymin = search_start, ymax = -search_start;
  std::vector<double> estimates, eb, ols, variances;
  std::vector<int> topOf;
  int k = 0;
  for (int j = 0; j < n; ++j) {
    double e = 0.0, v = 0.0;
    if (plan.threeLevel) {
      // Read before the marker is tested, so that the file position keeps step with j.
      if (!blocks->next(eb, ols, variances)) {
        ui.showMessage(m.graphFileName + other_model);
        return;
      }
      if (marker[static_cast<std::size_t>(j)] < 0) continue;
      // Stricter than the two-level check: one missing OLS estimate among all the coefficients
      // drops the unit.
      if (std::any_of(ols.begin(), ols.end(), IsMissingCode)) {
        --groups;
        continue;
      }
      e = item(g.residualType == 2 ? ols : eb, coefficient);
      v = item(variances, static_cast<std::size_t>(r));
    } else {
      if (marker[static_cast<std::size_t>(j)] < 0) continue;
      const std::size_t at = static_cast<std::size_t>(j) * width + coefficient;
      e = item(g.residualType == 2 ? g.olsCoefficients : g.ebCoefficients, at);
      v = item(unitVariances, static_cast<std::size_t>(j) * static_cast<std::size_t>(randomCount) + static_cast<std::size_t>(r));
    }
    // A fixed coefficient has no variance of its own, and r would point at that of another one.
    // Zero makes the interval shrink to the estimate.
    if (!random) v = 0.0;
    // The half-width of a 95% normal interval. Variance 0.25 gives 0.98, so an estimate of 2 runs
    // from 1.02 to 2.98. A negative variance counts as 0.
    const double h = 1.96 * std::sqrt(std::max(v, 0.0));
    const double x = k + 1;
    std::vector<CurvePoint>& pts = g.curvePoints[static_cast<std::size_t>(k)];
    // The order is upper end, lower end, estimate. The range update for distribution 0 relies on
    // it by reading entry 1 for the minimum and entry 0 for the maximum.
    pts = {{x, e + h}, {x, e - h}, {x, e}};
    if (m.distribution != 0) {
      for (CurvePoint& p : pts) {
        // Applied to the finished ends and not to the half-width, so the drawn interval need not
        // be symmetric about its estimate.
        p.y = backTransform(m, p.y);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
      }
    } else {
      ymin = std::min(ymin, pts[1].y);
      ymax = std::max(ymax, pts[0].y);
    }
    g.pointsPerGroup[static_cast<std::size_t>(k)] = 3;
    g.groupColourIndexes[static_cast<std::size_t>(k)] = GroupColour(ctx, g, plan, j);
    estimates.push_back(e);
    if (plan.level3Groups) {
      const int top = plan.level3Of[static_cast<std::size_t>(j)];
      topOf.push_back(top);
      if (static_cast<std::size_t>(top) < g.chartSlots.size()) ++g.chartSlots[static_cast<std::size_t>(top)].curveCount;
    }
    ++k;
  }
  // Units stand at x = 1, 2, 3 and so on, and k is now their number, so three units get a range of
  // 0 to 4.
  g.computedRange = {0.0, plan.level3Groups ? static_cast<double>(d.largestLevel3Unit) : k + 1.0, ymin, ymax};
  g.seriesCount += groups;
  if (!plan.level3Groups) g.chartSlots[0].curveCount = groups;
  // Here the sort key is the estimate before back-transformation, not a median.
  if (g.sortByMedian == 1) OrderDrawnGroups(g, plan, estimates, topOf);
}

}  // namespace trv::wtrv
