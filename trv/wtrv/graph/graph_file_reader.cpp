/*
 * Loads a finished run's results from the graph file into GraphState and turns the model's
 * equation tree into the terms that a model graph sums. ReadGraphFile goes through the file
 * strictly in stored order: header, gamma vectors, variable summaries per level, then unit tables
 * and fitted values for the two model types that have them. The counts found are checked against
 * the model and the MDM, so both must already describe the run that wrote the file.
 * PrepareModelGraph comes after it, since it needs the gamma vectors and variable lists left in
 * GraphState. A refused file can leave GraphState partly filled.
 */
#include "graph/graph_file_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "model/common.h"
#include "model/model_edit.h"
#include "model/model_state.h"
#include "shared/bytestream.h"

namespace trv::wtrv {

namespace gf = trv::graphfile;

namespace {

// ReadGraphFile compares these with ModelState::modelType, and a file without a magic begins with
// the same number, so the values are tied to the file format.
constexpr int type_trv2 = 1, type_trv3 = 2, type_trvn = 3, type_trvn2 = 4, type_txk2 = 5;

// Each argument replaces the first "%s" found; a pattern with a single one leaves the loop at the
// second argument.
std::string format(const char* pattern, const std::string& a, const std::string& b = std::string()) {
  std::string out(pattern);
  for (const std::string* arg : {&a, &b}) {
    const std::size_t at = out.find("%s");
    if (at == std::string::npos) break;
    out.replace(at, 2, *arg);
  }
  return out;
}

// The open graph file: reads that stop short of a count throw, and counts
// are checked against the bytes left before anything is allocated for them.
class GraphFileInput {
 public:
  explicit GraphFileInput(std::ifstream& in) : in_(in), reader_(in) {
    in.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
  }
  engines::ByteReader& read() { return reader_; }
  // True when `count` items of `width` bytes are left in the file.
  bool holds(std::int64_t count, std::uint64_t width) {
    // Counts come from the file or from products of model counts, so a negative one is refused
    // before the cast would make it huge.
    if (count < 0) return false;
    // Dividing the bytes left, instead of multiplying the count, cannot overflow: with 20 bytes
    // left and width 8 the limit is 2, so a count of 3 is refused.
    return static_cast<std::uint64_t>(count) <= (size_ - reader_.position()) / width;
  }
  void doubles(std::vector<double>& out, std::int64_t count) {
    if (!holds(count, 8)) throw engines::IoError("short graph file");
    out.assign(static_cast<std::size_t>(count), 0.0);
    if (count > 0) reader_.f64s(out.data(), out.size());
  }
  void ints(std::vector<int>& out, std::int64_t count) {
    if (!holds(count, 4)) throw engines::IoError("short graph file");
    out.assign(static_cast<std::size_t>(count), 0);
    for (int& v : out) v = reader_.i32();
  }
  std::istream& stream() { return in_; }

 private:
  std::ifstream& in_;
  engines::ByteReader reader_;
  std::uint64_t size_ = 0;
};

// Needs a valid outcomeNode, which ReadGraphFile checks first. The intercept is recognised as a
// token 0 node with variable index 0.
bool firstLevel1TermIsIntercept(const Context& ctx) {
  const ModelState& m = ctx.model;
  const int first = m.pool[static_cast<std::size_t>(m.outcomeNode)].next;
  return first != no_node && m.pool[static_cast<std::size_t>(first)].token == 0 &&
         m.pool[static_cast<std::size_t>(first)].varIndex == 0;
}

// Level-1 coefficients of one equation (error term excluded).
int level1Coefficients(const Context& ctx) {
  const ModelState& m = ctx.model;
  int count = 0;
  for (int t = m.pool[static_cast<std::size_t>(m.outcomeNode)].next; t != no_node;
       t = m.pool[static_cast<std::size_t>(t)].next) {
    if (m.pool[static_cast<std::size_t>(t)].token == 0) ++count;
  }
  return count;
}

// One level's summaries; false when the count exceeds the MDM's variables or
// the file.  Without `summaries` only the count is read.
bool readLevel(GraphFileInput& in, GraphVarList& list, int mdmVars, bool summaries) {
  // The count is read even without summaries, because it is in the file either way and the next
  // level starts after it.
  const int n = in.read().i32();
  list = GraphVarList();
  if (!summaries) {
    list.names.assign(1, trv::blank_name());
    return true;
  }
  if (n < 0 || n > mdmVars) return false;
  // At least one blank name is kept, so that index 0 exists for a level without variables.
  list.names.assign(static_cast<std::size_t>(std::max(n, 1)), trv::blank_name());
  if (n == 0) return true;
  // One test covers the whole block: per variable a name record, a mean, a spread and its
  // percentiles. The file holds these by kind, all names first, then all means, all spreads and
  // the percentile tables.
  if (!in.holds(n, gf::name_record_size + 8 * (2 + gf::percentile_count))) return false;
  for (int i = 0; i < n; ++i) {
    NameField& name = list.names[static_cast<std::size_t>(i)];
    in.read().bytes(name.data(), gf::name_record_size);
    // The last byte is overwritten so that a name filling its whole record still ends in a null.
    name.bytes[gf::name_record_size - 1] = '\0';
  }
  TrimVariableNames(n - 1, list.names);
  in.doubles(list.means, n);
  in.doubles(list.spreads, n);
  list.percentiles.assign(static_cast<std::size_t>(n), PercentileTable{});
  for (PercentileTable& p : list.percentiles) in.read().f64s(p.data(), p.size());
  list.count = n;
  FillGraphVariables(list);
  return true;
}

// Constrained gammas share stored values, so the file has fewer than the model: 6 gammas with a
// constraint count of 2 must be stored as 4.
int storedGammaCount(const Context& ctx) { return ctx.model.gammaCount - CountGammaConstraints(ctx); }

// Without constraints the stored vector is the full one; otherwise ReadGammaVector spreads it out.
// A short file throws in the first case and returns false in the second, which the caller turns
// into the same exception.
bool readGammas(const Context& ctx, GraphFileInput& in, int n, std::vector<double>& out) {
  if (CountGammaConstraints(ctx) == 0) {
    in.doubles(out, n);
    return true;
  }
  if (!in.holds(n, 8)) return false;
  return ReadGammaVector(ctx, n, out, in.stream());
}

}  // namespace

// Expands n stored values to gammaCount. The first member of a constraint group takes the next
// stored value and later members copy it: groups {0, 1, 0, 1} with stored 2.0, 0.5, 1.5 give 2.0,
// 0.5, 1.5, 0.5. Returns false when the stream or the stored values run out; surplus values are
// ignored.
bool ReadGammaVector(const Context& ctx, int n, std::vector<double>& out, std::istream& in) {
  std::vector<double> stored(static_cast<std::size_t>(std::max(n, 0)));
  if (n > 0) {
    try {
      engines::ByteReader(in).f64s(stored.data(), stored.size());
    } catch (const engines::IoError&) {
      return false;
    }
  }
  const int count = ctx.model.gammaCount;
  const std::vector<int>& groups = ctx.tests.constrain;
  const bool constrained = !groups.empty() && groups[0] != -1;
  out.assign(static_cast<std::size_t>(count), 0.0);
  std::map<int, double> groupValue;
  std::size_t next = 0;
  for (int i = 0; i < count; ++i) {
    // Group 0 means unconstrained, and gammas past the end of the constraint list count as such.
    const int group = constrained && i < static_cast<int>(groups.size()) ? groups[static_cast<std::size_t>(i)] : 0;
    const auto found = group > 0 ? groupValue.find(group) : groupValue.end();
    if (found != groupValue.end()) {
      out[static_cast<std::size_t>(i)] = found->second;
      continue;
    }
    if (next >= stored.size()) return false;
    out[static_cast<std::size_t>(i)] = stored[next++];
    if (group > 0) groupValue[group] = out[static_cast<std::size_t>(i)];
  }
  return true;
}

// Returns 1 when the whole file was accepted, else 0. Commands 278 and 279 get no message when the
// file cannot be opened, because the caller can then draw from the MDM data; later refusals are
// reported for every command.
int ReadGraphFile(Context& ctx, GraphState& g, Services& ui, int commandId) {
  ModelState& m = ctx.model;
  // The helpers index the pool with outcomeNode unchecked, so a state without a model must leave
  // here.
  if (m.outcomeNode == no_node || m.pool.empty()) return 0;
  const std::string& path = m.graphFileName;
  // A pipe or a device is not opened: it could keep the window waiting for ever.
  std::ifstream file;
  if (FileProblem(path).empty()) file.open(path, std::ios::binary);
  if (!file.is_open() || !file) {
    if (commandId != 278 && commandId != 279) ui.showMessage("Hmm.  Cannot open graph file.  Why?");
    return 0;
  }
  const std::string engine = modelTypeInfo(m.modelType).engine;
  const std::string otherModel = format("%s is the output of another model. Please re-run this analysis.", path);
  GraphFileInput in(file);
  try {
    char magic[gf::magic_size] = {};
    in.read().bytes(magic, sizeof magic);
    g.fileVersion = 0.0f;
    // The magic is not null-terminated, so both sides of the comparison carry an explicit length.
    const std::string_view stored(magic, sizeof magic);
    static const std::pair<const char*, int> magics[] = {{gf::magic_trv2, type_trv2},
                                                         {gf::magic_trv3, type_trv3},
                                                         {gf::magic_trvn, type_trvn},
                                                         {gf::magic_trvn2, type_trvn2},
                                                         {gf::magic_txk2, type_txk2}};
    int fileType = 0;
    for (const auto& [text, type] : magics) {
      if (stored == std::string_view(text, gf::magic_size)) fileType = type;
    }
    if (fileType != 0) {
      if (fileType != m.modelType) {
        ui.showMessage(format("%s is not a %s graph file!", path, engine));
        return 0;
      }
      g.fileVersion = in.read().f32();
      if (fileType == type_trv2 && static_cast<double>(g.fileVersion) < gf::oldest_trv2_version) {
        ui.showMessage("geq file out of date.  Please re-run the analysis");
        return 0;
      }
    } else {
      // These bytes were no magic, so the file is read again from its start, where the model type
      // is then expected as a plain number. fileVersion stays 0.
      file.clear();
      file.seekg(0);
      if (in.read().i32() != m.modelType) {
        ui.showMessage(format("%s was not made with %s. Unable to continue", path, engine));
        return 0;
      }
    }
    const int n = in.read().i32();
    // Read and dropped only to keep the following reads aligned; the other model types have no
    // such field.
    if (m.modelType == type_trv2) in.read().i32();  // growth flag
    if (n != storedGammaCount(ctx)) {
      ui.showMessage(otherModel);
      return 0;
    }

    // All three are zeroed first, so that a vector the file does not hold reads as zeros of full
    // length.
    for (std::vector<double>& v : g.gammaVectors) v.assign(static_cast<std::size_t>(m.gammaCount), 0.0);
    const bool threeVectors = (m.isUnivariate && (m.distribution == 1 || m.distribution == 2)) ||
                              m.settings.heteroL1Var != 0;
    // The file's second vector goes to slot 2 and its third to slot 1.
    const int order[] = {0, 2, 1};
    for (int k = 0; k < (threeVectors ? 3 : 1); ++k) {
      if (!readGammas(ctx, in, n, g.gammaVectors[static_cast<std::size_t>(order[k])])) throw engines::IoError("");
    }
    g.terms.assign(static_cast<std::size_t>(m.gammaCount), ModelGraphTerm());
    const std::vector<double>& chosen = g.gammaVectors[static_cast<std::size_t>(std::clamp(g.fixedEffectSource, 0, 2))];
    for (std::size_t i = 0; i < g.terms.size(); ++i) g.terms[i].gamma = chosen[i];

    for (GraphVarList& list : g.lists) list = GraphVarList();
    const int levels = std::min(m.levelCount, 3);
    for (int level = 0; level < levels; ++level) {
      // Level-1 summaries are skipped only when the intercept is the sole level-1 coefficient;
      // intercept plus one variable counts 2 and has them.
      const bool summaries = level > 0 || !firstLevel1TermIsIntercept(ctx) || level1Coefficients(ctx) > 1;
      if (!readLevel(in, g.lists[static_cast<std::size_t>(level)], ctx.mdm.numVars[static_cast<std::size_t>(level)],
                     summaries)) {
        ui.showMessage(otherModel);
        return 0;
      }
    }

    const std::int64_t units = ctx.mdm.numTopUnits;
    if (m.modelType == type_trv2 || m.modelType == type_trv3) {
      if (m.modelType == type_trv2) {
        int k = m.level1TermCount;
        // Several categories share the level-1 terms, so the row width is derived. With 3
        // categories, 6 terms at ordinal 0 give 6 / 2 = 3; 4 terms at ordinal 1 give 4 + 2 - 3 =
        // 3, and at other values 4 + 3 - 3 = 4.
        if (m.distribution == 3 && m.categoryCount > 1) {
          if (m.ordinal == 0) k /= m.categoryCount - 1;
          else if (m.ordinal == 1) k = k + 2 - m.categoryCount;
          else k = k + 3 - m.categoryCount;
          m.level1TermCount = k;
        }
        const std::int64_t r = m.level2RandomCount;
        in.ints(g.fixedCoefficientFlags, k);
        in.doubles(g.fittedCoefficients, units * k);
        in.doubles(g.ebResiduals, units * r);
        in.doubles(g.olsResiduals, units * r);
        in.doubles(g.unitVariances, units * r);
        if (m.settings.mlf == 0) in.doubles(g.unitVariancesReml, units * r);
      } else {
        const std::int64_t k = m.level3EquationCount, r = m.level3RandomCount;
        // The level-1 flags come first and the level-3 ones after them, which is why
        // MakeUnitCoefficientTables starts at level1TermCount for this type. Here the residuals
        // precede the fitted coefficients, unlike in the branch above.
        in.ints(g.fixedCoefficientFlags, m.level1TermCount + k);
        in.doubles(g.ebResiduals, units * r);
        in.doubles(g.olsResiduals, units * r);
        in.doubles(g.fittedCoefficients, units * k);
        in.doubles(g.unitVariances, units * r);
        // The level-2 unit block is passed over, with its start kept. With 2 level-1 terms and 1
        // random effect it has 2 + 3 = 5 doubles per unit, so 100 units take 4000 bytes.
        g.unitDataOffset = static_cast<std::int64_t>(in.read().position());
        const std::int64_t skip =
            (static_cast<std::int64_t>(m.level1TermCount) + 3 * m.level2RandomCount) * ctx.mdm.numLevel2Units;
        if (!in.holds(skip, 8)) throw engines::IoError("");
        in.read().skip(static_cast<std::uint64_t>(skip) * 8);
      }
      if (m.distribution != 3) {
        const int t = in.read().i32();
        // Fewer fitted values than MDM records are accepted; a negative count fails in doubles().
        if (t > ctx.mdm.numLevel1Records) {
          ui.showMessage("Hmm.  The T's do not match");
          return 0;
        }
        in.doubles(g.fittedValues, t);
      }
    }
  } catch (const engines::IoError&) {
    // A file that ends too early is reported like one whose counts do not fit.
    ui.showMessage(otherModel);
    return 0;
  }
  return 1;
}

// Walks the equation tree and makes one term per path from a level-1 node down to its last level.
// Term i takes gamma i, so the order of the walk must stay that of the stored gammas.
void PrepareModelGraph(Context& ctx, GraphState& g) {
  const ModelState& m = ctx.model;
  g.termsPerCategory.assign(static_cast<std::size_t>(std::max(m.gammaCount, 1)), 0);
  g.terms.resize(static_cast<std::size_t>(m.gammaCount));
  const std::vector<double>& chosen = g.gammaVectors[static_cast<std::size_t>(std::clamp(g.fixedEffectSource, 0, 2))];
  // Taken again from the vectors, so a changed fixedEffectSource needs no new read of the file.
  for (std::size_t i = 0; i < g.terms.size(); ++i) g.terms[i].gamma = i < chosen.size() ? chosen[i] : 0.0;
  if (m.outcomeNode == no_node || m.pool.empty()) return;
  const auto at = [&](int i) -> const EquationNode& { return m.pool[static_cast<std::size_t>(i)]; };
  // Removes the level offset used in cross-classified models: index 203 at level code 2 becomes 3.
  // The intercept's 0 carries no offset and must not go negative.
  const auto index = [](const EquationNode& n) { return n.varIndex == 0 ? 0 : n.varIndex - 100 * n.levelCode; };
  std::size_t t = 0;
  // Per term, the level whose names hold its second factor (a column factor
  // of a cross-classified model is found among the column names).
  std::vector<int> secondLevel(g.terms.size(), 1);
  const auto add = [&](int c, int factors, std::array<int, 3> vars, int second = 1) {
    // Paths beyond the number of gammas are dropped, which keeps the writes inside terms.
    if (t >= g.terms.size()) return;
    secondLevel[t] = second;
    ModelGraphTerm& term = g.terms[t++];
    term.factorCount = factors;
    term.modelVar = vars;
    term.factorIsX.fill(0);
    term.factorIsY.fill(0);
    ++g.termsPerCategory[static_cast<std::size_t>(c)];
  };
  for (int c = 0; c < m.level1EquationCount && c < max_categories; ++c) {
    g.termsPerCategory[static_cast<std::size_t>(c)] = 0;
    for (int l1 = at(m.outcomeNode).next; l1 != no_node; l1 = at(l1).next) {
      if (at(l1).token != 0) continue;
      for (int l2 = at(l1).sub[static_cast<std::size_t>(c)]; l2 != no_node && at(l2).token == 0; l2 = at(l2).next) {
        if (m.isCrossClassified) {
          if (m.levelCount == 3) add(c, 2, {index(at(l1)), index(at(l2)), 0}, at(l2).levelCode == 2 ? 2 : 1);
        } else if (m.levelCount >= 3) {
          // The level-3 chain hangs on sub[0] whatever the category. A level-1 node with two
          // level-2 nodes, holding 1 and 2 level-3 nodes, gives 3 terms.
          for (int l3 = at(l2).sub[0]; l3 != no_node && at(l3).token == 0; l3 = at(l3).next) {
            add(c, 3, {at(l1).varIndex, at(l2).varIndex, at(l3).varIndex});
          }
        } else {
          add(c, 2, {at(l1).varIndex, at(l2).varIndex, 0});
        }
      }
    }
  }
  // Translates model variable numbers into positions in the graph file's lists: 0 for the
  // intercept, -1 when the variable is not found.
  for (std::size_t i = 0; i < g.terms.size(); ++i) {
    ModelGraphTerm& term = g.terms[i];
    for (int j = 0; j < term.factorCount && j < 3; ++j) {
      const int var = term.modelVar[static_cast<std::size_t>(j)];
      int& slot = term.graphVar[static_cast<std::size_t>(j)];
      if (var == 0) {
        slot = 0;
        continue;
      }
      const int level = j == 1 ? secondLevel[i] : j;
      const NameList& mdmNames = m.names[static_cast<std::size_t>(level)];
      const GraphVarList& list = g.lists[static_cast<std::size_t>(level)];
      // Matched by name, since a variable's position in the graph file's list need not be its
      // position in the model.
      slot = var >= 0 && var < static_cast<int>(mdmNames.size())
                 ? FindVariable(list.names, list.count - 1, mdmNames[static_cast<std::size_t>(var)].view())
                 : -1;
    }
  }
}

}  // namespace trv::wtrv
