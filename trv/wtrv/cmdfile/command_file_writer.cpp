/*
 * Turns the model held in a Context into the `key:value` lines of a command file and saves them.
 * ComposeCommandFile checks that there is a model, lets a Writer append lines to the caller's
 * vector, and discards the whole result if a line is too long. The Writer walks equations as
 * linked lists of pool indices that start after the outcome node and end at no_node, and a term's
 * `sub` entries lead to its equation one level up. WriteCommandFile composes first, then shortens
 * file paths, and clears the unsaved flag only after the text has been written.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cmdfile/command_file.h"
#include "model/common.h"

namespace trv::wtrv {

namespace {

// `fmt` must hold exactly one %d. An int takes at most 11 characters, so the fixed part has to
// stay within 20 to fit the buffer with its terminator; snprintf cuts off anything longer.
std::string format(const char* fmt, int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Holds references only, so the context, the services and the line vector must outlive it. The
// helpers append straight to `lines_`, which makes the order of calls in compose() the order of
// lines in the file.
class Writer {
 public:
  Writer(Context& ctx, Services& ui, std::vector<std::string>& lines) : ctx_(ctx), m_(ctx.model), ui_(ui), lines_(lines) {}
  bool compose();

 private:
  // Does not check the index, so test for no_node before calling.
  const EquationNode& node(int i) const { return m_.pool[static_cast<std::size_t>(i)]; }
  // An index outside the name list gives an empty string, but `level` itself is not checked.
  std::string name(int level, int index) const {
    const NameList& n = m_.names[static_cast<std::size_t>(level)];
    return index >= 0 && index < static_cast<int>(n.size()) ? n[static_cast<std::size_t>(index)].str() : std::string();
  }
  void add(std::string line) { lines_.push_back(std::move(line)); }
  std::string term(const EquationNode& n, bool level3) const;
  std::string slashList(const EquationNode& owner, int level) const;
  void level2Lines(int k);
  void rowColLines();
  void gammaLines();
  std::string selected(const std::vector<unsigned char>& flags, int level) const;
  std::string codedNames(const char* what) const;
  void residualLines();
  std::string lvrValue() const;

  Context& ctx_;
  ModelState& m_;
  Services& ui_;
  std::vector<std::string>& lines_;
};

// Builds one term with its sign and centering suffix. Code 1 is written as ",1" in a level-2
// equation but as ",2" in a level-3 one, while code 2 gives ",2" in both. A plus term AGE with
// centering 1 thus becomes "+AGE,1" or, with `level3`, "+AGE,2".
std::string Writer::term(const EquationNode& n, bool level3) const {
  std::string s = n.plus ? "+" + n.name : n.name;
  if (n.centering == 1) s += level3 ? ",2" : ",1";
  if (n.centering == 2) s += ",2";
  return s;
}

// "/" and the next-level variables marked 1 in the owner's flags, comma-separated.
std::string Writer::slashList(const EquationNode& owner, int level) const {
  std::string s = "/";
  // Starts at 0, unlike selected(), so entry 0 can be listed too. Entries beyond the end of the
  // flags count as unmarked.
  for (int v = 0; v <= m_.counts[static_cast<std::size_t>(level)]; ++v) {
    if (v < static_cast<int>(owner.nextLevelFlags.size()) && owner.nextLevelFlags[static_cast<std::size_t>(v)] == 1) {
      s += name(level, v) + ",";
    }
  }
  // The string starts with "/", so back() has a character to read even when nothing was marked;
  // the result is then just "/".
  if (s.back() == ',') s.pop_back();
  return s;
}

// Writes one level2 line for each level-1 term, followed by the level3 lines of that term's own
// predictors. `k` picks which of the parallel equation sets in `sub` is followed.
void Writer::level2Lines(int k) {
  const bool three = m_.levelCount >= 3 && !m_.isCrossClassified;
  // The last node of the level-1 list gets no equation of its own, just as compose() writes
  // "+RANDOM" in its place. If the outcome has no successor, `last` is no_node and the loop below
  // does nothing.
  const int last = [&] {
    int t = node(m_.outcomeNode).next;
    while (t != no_node && node(t).next != no_node) t = node(t).next;
    return t;
  }();
  for (int t = node(m_.outcomeNode).next; t != no_node && t != last; t = node(t).next) {
    const EquationNode& term1 = node(t);
    std::string line = "level2:" + term1.name + "=";
    // Collected separately because the level-2 line is still growing while its terms are visited,
    // and it has to come out before the level3 lines that belong to it.
    std::vector<std::string> level3;
    for (int n = term1.sub[static_cast<std::size_t>(k)]; n != no_node; n = node(n).next) {
      const EquationNode& term2 = node(n);
      // A token node closes the equation: it adds "random" only if switched on, and anything after
      // it is ignored.
      if (term2.token) {
        if (term2.randomOn) line += term2.plus ? "+random" : "random";
        break;
      }
      line += term(term2, false);
      if (!three || term2.sub[0] == no_node) continue;
      std::string l3 = "level3:" + term2.name + "=";
      for (int n3 = term2.sub[0]; n3 != no_node; n3 = node(n3).next) {
        const EquationNode& term3 = node(n3);
        if (term3.token) {
          if (term3.randomOn) l3 += term3.plus ? "+random" : "random";
          break;
        }
        l3 += term(term3, true);
      }
      if (m_.isUnivariate) l3 += slashList(term2, 2);
      level3.push_back(l3);
    }
    if (m_.isUnivariate) line += slashList(term1, 1);
    add(line);
    for (std::string& l : level3) add(std::move(l));
  }
}

// Writes one rowcol line per level-1 term of a cross-classified model. A nameless first node
// becomes "theta", and the random parts go last. With such a node, then X random with centering 2,
// then an active token of levelCode 1, the right-hand side is "theta+X(RANDOM),2+randomb".
void Writer::rowColLines() {
  for (int t = node(m_.outcomeNode).next; t != no_node && node(t).next != no_node; t = node(t).next) {
    const EquationNode& term1 = node(t);
    std::string line = "rowcol:" + term1.name + "=";
    std::string items;
    // Puts a plus between items but not before the first, whichever item that turns out to be.
    // This is why `items` is kept apart from the line head.
    auto join = [&](const std::string& s) { items += items.empty() ? s : "+" + s; };
    const int first = term1.sub[0];
    if (first != no_node && node(first).nameLength == 0) join("theta");
    bool row = false, column = false;
    for (int n = first; n != no_node; n = node(n).next) {
      const EquationNode& e = node(n);
      // Does not stop at a token as level2Lines() does, since a term can carry one token for rows
      // and another for columns. They are only noted here, so the output order is fixed whatever
      // their order in the list.
      if (e.token) {
        if (e.randomOn && e.levelCode == 1) row = true;
        if (e.randomOn && e.levelCode == 2) column = true;
        continue;
      }
      if (e.nameLength == 0 || e.name.empty()) continue;
      std::string s = e.name + (e.randomOn ? "(RANDOM)" : "(FIXED)");
      if (e.centering == 1) s += ",1";
      if (e.centering == 2) s += ",2";
      join(s);
    }
    if (row) join("randomb");
    if (column) join("randomc");
    add(line + items);
  }
}

void Writer::gammaLines() {
  const HypothesisTests& tests = ctx_.tests;
  const int g = m_.gammaCount;
  for (int k = 0; k < hypothesis_slots; ++k) {
    const auto& slot = tests.hypotheses[static_cast<std::size_t>(k)];
    // Slots are taken to be filled from the front: the first one without rows ends the output, and
    // later slots are not looked at.
    if (slot.rows <= 0) break;
    for (int r = 0; r < slot.rows; ++r) {
      std::string line = format("GAMMA%d:", k + 1);
      for (int c = 0; c < g; ++c) {
        // Coefficients are stored row by row with one entry per gamma. With g = 3, row 1 and
        // column 2 is entry 1 * 3 + 2 = 5. Entries past the end of the vector are written as zero,
        // so each line has g values.
        const std::size_t at = static_cast<std::size_t>(r) * static_cast<std::size_t>(g) + static_cast<std::size_t>(c);
        line += (c ? "," : "") + FixedDecimals(at < slot.coefficients.size() ? slot.coefficients[at] : 0.0, 4);
      }
      add(line);
    }
  }
}

// Names 1..N of `level` whose byte in `flags` is 1, comma-separated.
std::string Writer::selected(const std::vector<unsigned char>& flags, int level) const {
  std::string s;
  // Position 0 is skipped, so a mark on entry 0 has no effect here. A flag vector shorter than the
  // count leaves the remaining names out.
  for (int v = 1; v <= m_.counts[static_cast<std::size_t>(level)]; ++v) {
    if (v < static_cast<int>(flags.size()) && flags[static_cast<std::size_t>(v)] == 1) {
      s += (s.empty() ? "" : ",") + name(level, v);
    }
  }
  return s;
}

// Names of the level-1 items 0..N1 with `varianceCovariate` set.
std::string Writer::codedNames(const char* what) const {
  std::string s;
  for (int i = 0; i <= m_.counts[0] && i < static_cast<int>(m_.items[0].size()); ++i) {
    const VarListItem& item = m_.items[0][static_cast<std::size_t>(i)];
    // "covariate" selects by varianceCovariate; any other text selects by deletionMark.
    if (std::string(what) == "covariate" ? item.varianceCovariate != 0 : item.deletionMark != 0) {
      s += (s.empty() ? "" : ",") + name(0, i);
    }
  }
  return s;
}

// Writes the residual file lines level by level. A file that is switched on gets its name line
// first, if it has a name, and then ":y" with the selected variables; one that is switched off
// gets ":n".
void Writer::residualLines() {
  const RunSettings& s = m_.settings;
  const int levels = m_.levelCount;
  auto nameLine = [&](const char* key, int on, const std::string& file) {
    if (on && !file.empty()) add(std::string(key) + "name:" + file);
  };
  // The level serves twice, as the index into the flag array and as the name list to read from, so
  // the two cannot drift apart.
  auto sel = [&](const std::array<std::vector<unsigned char>, 4>& flags, int level) {
    return selected(flags[static_cast<std::size_t>(level)], level);
  };
  nameLine("resfil1", s.resfil1, s.resfilNames[0]);
  if (s.resfil1) {
    std::string v = "resfil1:y/" + sel(s.resfilSelection, 0) + "/" + sel(s.resfilSelection, 1);
    if (levels >= 3) v += "/" + sel(s.resfilSelection, 2);
    if (levels == 4) v += "/" + sel(s.resfilSelection, 3);
    add(v);
  } else {
    add("resfil1:n");
  }
  // The same settings serve both model kinds and only the key differs: resfil2 or resrow here,
  // resfil3 or rescol below. Other models get neither pair.
  if (m_.isUnivariate || m_.isCrossClassified) {
    const char* key = m_.isUnivariate ? "resfil2" : "resrow";
    nameLine(key, s.resfil2, s.resfilNames[1]);
    if (s.resfil2) {
      std::string v = std::string(key) + ":y/" + sel(s.resfil2Selection, 1);
      if (m_.isUnivariate && levels > 2) v += "/" + sel(s.resfil2Selection, 2);
      add(v);
    } else {
      add(std::string(key) + ":n");
    }
  }
  if (levels >= 3 && (m_.isUnivariate || m_.isCrossClassified)) {
    const char* key = m_.isUnivariate ? "resfil3" : "rescol";
    nameLine(key, s.resfil3, s.resfilNames[2]);
    add(s.resfil3 ? std::string(key) + ":y/" + sel(s.resfil3Selection, 2) : std::string(key) + ":n");
  }
}

// Gives "n" when the option is off, otherwise one letter per random effect in order.
std::string Writer::lvrValue() const {
  const RunSettings& s = m_.settings;
  if (!s.lvr) return "n";
  // The number of roles depends on the model: the largest group size for types 1 and 3 with
  // structure 420, else the level-3 count in three-level models, else the level-2 count. The loop
  // also stops at the end of lvrRoles.
  int count = m_.level2RandomCount;
  if ((m_.modelType == 1 || m_.modelType == 3) && s.reModel == 420) {
    count = ctx_.mdm.maxGroupSize;
  } else if (m_.levelCount == 3) {
    count = m_.level3RandomCount;
  }
  std::string v;
  for (int i = 0; i < count && i < static_cast<int>(m_.lvrRoles.size()); ++i) {
    const int role = m_.lvrRoles[static_cast<std::size_t>(i)];
    if (i > 0) v += ",";
    // The role is an index into "IOP". Roles 0, 2 give "I,P"; a role outside 0 to 2 writes no
    // letter but keeps its comma, so the later positions stay aligned.
    if (role >= 0 && role <= 2) v += "IOP"[role];
  }
  return v;
}

// Appends the whole command file in its fixed order. The result is always true; failures are
// detected by ComposeCommandFile, which checks the finished lines.
bool Writer::compose() {
  const RunSettings& s = m_.settings;
  const int type = m_.modelType;
  const bool uni = m_.isUnivariate, multi = m_.isMultivariate, cross = m_.isCrossClassified;
  // This changes the model itself: with multiple imputation, the first file of the list becomes
  // the current MDM file name and stays so after composing.
  if (m_.miMdmCount > 0) m_.mdmFileName = m_.miMdmFileNames[0];
  add("#WTRV CMD FILE FOR " + m_.mdmFileName);
  for (int i = 0; i < m_.miMdmCount && i < static_cast<int>(m_.miMdmFileNames.size()); ++i) {
    add("#MULTIPLE IMPUTATION MDM:" + m_.miMdmFileNames[static_cast<std::size_t>(i)]);
  }
  // Added to the macro iteration line in the first branch and to the plain iteration line in the
  // second; an answer other than 1 or 2 adds nothing.
  const std::string answer = s.numitAnswer == 1 ? ",y" : s.numitAnswer == 2 ? ",n" : "";
  // A normal outcome of type 1 with heterogeneous level-1 variance also takes this branch. It
  // keeps the kind "n" but needs separate micro and macro limits, so `numit` is written as microit
  // here and as numit below.
  if (m_.distribution != 0 || (type == 1 && s.heteroL1Var)) {
    std::string kind = "n";
    if (m_.distribution == 1) kind = "binomial";
    if (m_.distribution == 2) kind = "poisson";
    // With four categories this gives "ordinal,4" or "multinomial,4", and a count variable would
    // follow after another comma.
    if (m_.distribution == 3) kind = format(m_.ordinal ? "ordinal,%d" : "multinomial,%d", m_.categoryCount);
    if (m_.nonlinVarIndex != 0) kind += "," + name(0, m_.nonlinVarIndex);
    add("nonlin:" + kind);
    add(format("microit:%d", s.numit));
    add(format("macroit:%d", s.macroit) + answer);
    add("stopmicro:" + FixedDecimals(s.stopval, 10));
    add("stopmacro:" + FixedDecimals(s.stopmacro, 10));
  } else {
    if (uni || cross) add("nonlin:n");
    add(format("numit:%d", s.numit) + answer);
    add("stopval:" + FixedDecimals(s.stopval, 10));
  }

  const std::string level1Head = "level1:" + node(m_.outcomeNode).name + "=";
  std::string level1 = level1Head;
  // Stops before the last node, whose place is taken by the "+RANDOM" added after the loop.
  for (int t = node(m_.outcomeNode).next; t != no_node && node(t).next != no_node; t = node(t).next) {
    level1 += term(node(t), false);
  }
  level1 += "+RANDOM";
  if (cross) {
    add(level1);
    rowColLines();
  } else {
    // The level-1 line is repeated in front of each set of level-2 equations. An equation count of
    // 0 still gives one round, and max_categories bounds the index used in `sub`.
    for (int k = 0; k < std::max(m_.level1EquationCount, 1) && k < max_categories; ++k) {
      add(level1);
      level2Lines(k);
    }
  }

  if ((uni || cross) && s.fixsigma2 != 0.0) add("fixsigma2:" + FixedDecimals(s.fixsigma2, 6));
  if (uni || multi) {
    if (m_.levelCount >= 3) {
      add(format("fixtau2:%d", s.fixtau));
      add(format("fixtau3:%d", s.fixtau3));
    } else {
      add(format("fixtau:%d", s.fixtau));
    }
  } else {
    add(format("fixtau:%d", s.fixtau));
    if (m_.levelCount == 4) {
      add(format("fixdelta1:%d", s.fixdelta1));
      add(format("fixdelta2:%d", s.fixtau3));
    } else {
      add(format("fixdelta:%d", s.fixdelta1));
    }
  }
  if (type == 1) add(format("lev1ols:%d", s.lev1ols));
  add(format("accel:%d", s.accel));
  gammaLines();
  if (s.df != 0) {
    add("deviance:" + FixedDecimals(s.deviance, 6));
    add(format("df:%d", s.df));
  }
  // Index 0 means that no variable was chosen, so entry 0 can never be written as a weight.
  auto nameOrNone = [&](int level, int index) { return index == 0 ? std::string("none") : name(level, index); };
  if (uni) {
    add("level1weight:" + nameOrNone(0, s.level1Weight));
    add("level2weight:" + nameOrNone(1, s.level2Weight));
    if (m_.levelCount > 2) add("level3weight:" + nameOrNone(2, s.level3Weight));
    add("varianceknown:" + nameOrNone(0, s.varianceKnown));
    if (m_.deletionTime == 0) {
      // the MDM file keeps records with missing values, which the engine leaves out at analysis
      // time: those missing a variable of the model (the outcome, a predictor, the trials or the
      // level-1 weight) and those missing a variable marked in the deletion dialog
      std::string deleted;
      for (int i = 1; i <= m_.counts[0] && i < static_cast<int>(m_.items[0].size()); ++i) {
        const VarListItem& item = m_.items[0][static_cast<std::size_t>(i)];
        if (item.deletionMark || item.state != 0 || i == s.level1Weight)
          deleted += (deleted.empty() ? "" : ",") + name(0, i);
      }
      add("level1deletion:" + (deleted.empty() ? std::string("none") : deleted));
    }
  }
  add("hypoth:n");
  if (!multi) {
    const bool any = s.resfil1 || s.resfil2 || (s.resfil3 && m_.levelCount >= 3) || (s.resclus && m_.levelCount == 4);
    // Indexed by resfilType: 5 gives "sas", while a code with a null entry, such as 4, writes no
    // line at all.
    const char* kinds[] = {nullptr, nullptr, "freeformat", "systat", nullptr, "sas", "spss", nullptr, "stata"};
    if (any && s.resfilType >= 0 && s.resfilType <= 8 && kinds[s.resfilType]) {
      add(std::string("resfiltype:") + kinds[s.resfilType]);
    }
    residualLines();
    if (uni) {
      if (type == 1) add(s.homvar ? "homvar:y" : "homvar:n");
      const std::vector<int>& c = ctx_.tests.constrain;
      // Three forms: an empty vector gives N, a leading -1 gives y, and otherwise one number per
      // gamma is listed, as in "constrain:0,1,1".
      if (c.empty()) {
        add("constrain:N");
      } else if (c[0] == -1) {
        add("constrain:y");
      } else {
        std::string v = "constrain:";
        for (int g = 0; g < m_.gammaCount && g < static_cast<int>(c.size()); ++g) {
          v += (g ? "," : "") + format("%d", c[static_cast<std::size_t>(g)]);
        }
        add(v);
      }
      if (!s.plausvals.empty()) {
        std::string v = "plausvals:";
        for (std::size_t i = 0; i < s.plausvals.size(); ++i) v += (i ? "," : "") + name(0, s.plausvals[i]);
        add(v);
      }
      if (type == 1) {
        if (!s.heteroL1Var) {
          // With no covariate marked, the user gets a message, the heterol1var line is left out
          // and composing goes on.
          add("heterol1var:n");
        } else if (const std::string c1 = codedNames("covariate"); c1.empty()) {
          ui_.showMessage("Heterogeneous sigma^2 specified, but nothing in C!");
        } else {
          add("heterol1var:" + c1);
        }
      }
      // The laplace6 setting is written under the key "laplace" in three-level models and
      // "laplace6" in the others.
      if (s.laplace6) add(format(m_.levelCount == 3 ? "laplace:Y,%d" : "laplace6:Y,%d", s.laplace6Iterations));
      if (s.laplace) add(format("laplace:Y,%d", s.laplaceIterations));
      if (s.printVarianceCovariance) add("printvariance-covariance:Y");
    }
  }
  if (ctx_.prefs.graphFileWanted && !m_.graphFileName.empty()) add("graphgammas:" + m_.graphFileName);
  if (multi) {
    switch (s.reModel) {
      case 420: add("r_e_model:unrestricted"); break;
      case 421: add("r_e_model:homol1var"); break;
      case 422: add("r_e_model:hetl1var"); break;
      case 424: add("r_e_model:autoreg"); break;
      case 423:
        if (const std::string c1 = codedNames("covariate"); c1.empty()) {
          ui_.showMessage("Log-linear specified, but nothing in C!");
        } else {
          add("r_e_model:loglin/" + c1);
        }
        break;
      default: break;
    }
    if (s.skipUnrestricted) add("unrestricted:n");
  }
  if (uni || type == 3) add(std::string(type == 1 || type == 3 ? "lvr:" : "lvr-beta:") + lvrValue());
  if (cross) add(s.deflection ? "deflection:cumulative" : "deflection:independent");
  // Cutting from position 0 is valid for a title of any length, including an empty one.
  add("title:" + s.title.substr(0, 79));
  add("output:" + m_.outputFileName);
  add(s.fullOutput ? "fulloutput:y" : "fulloutput:n");
  if (type == 2) add(format("fishertype:%d", s.fisherType));
  if (type == 1) add(s.mlf ? "mlf:y" : "mlf:n");
  return true;
}

}  // namespace

// Fills `lines` completely or leaves it empty and returns false. A missing model fails without a
// message, an overlong line with one.
bool ComposeCommandFile(Context& ctx, Services& ui, std::vector<std::string>& lines) {
  lines.clear();
  ModelState& m = ctx.model;
  if (m.outcomeNode == no_node || m.pool.empty()) return false;
  Writer(ctx, ui, lines).compose();
  for (const std::string& line : lines) {
    if (static_cast<int>(line.size()) > max_command_line) {
      ui.showMessage("Command file line longer than 2047 characters: " + line.substr(0, 40) + "...");
      lines.clear();
      return false;
    }
  }
  return true;
}

// Nothing is written unless composing succeeds, and the model counts as saved only after the write
// has worked.
bool WriteCommandFile(Context& ctx, Services& ui, const std::string& path) {
  std::vector<std::string> lines;
  if (!ComposeCommandFile(ctx, ui, lines)) return false;
  // the report and the graph file in the command file's folder (or below it) are named from
  // there, so that a copy of the file in another folder writes its own
  const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
  for (std::string& line : lines) {
    for (const char* key : {"output:", "graphgammas:"}) {
      const std::size_t n = std::strlen(key);
      if (line.compare(0, n, key) != 0) continue;
      const std::filesystem::path file(line.substr(n));
      // A name that is already relative is left as it stands.
      if (!file.is_absolute()) continue;
      // Works on the path text alone, so the files need not exist. From the folder /w/a,
      // /w/a/out/r.txt becomes out/r.txt, whereas /w/b/r.txt would begin with ".." and stays
      // absolute. The result is empty if the paths have no common root.
      const std::filesystem::path relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
      if (!relative.empty() && *relative.begin() != "..") line = key + relative.string();
    }
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (!WriteFileWhole(path, text)) {
    ui.showMessage("Unable to write " + path);
    return false;
  }
  ctx.model.modelUnsaved = 0;
  ui.enableCommand(152, true);
  return true;
}

}  // namespace trv::wtrv
