/*
 * Takes the command lines held on unit 114, finds the weight, cluster, predictor and SE keywords,
 * checks their names against the observed variables and puts the result in the unit's file in
 * place of the lines. One pass over the lines gathers the keywords and the checks follow; outside
 * the matrix language a second pass collects the names after RAW DATA. Both passes work on a copy
 * in memory, since the unit is closed and replaced at the end. nextValue splits the text for the
 * list and name readers. Keywords match in any case, names only as typed.
 */
#include "missing/msemparser.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "driver/files.h"
#include "input/readli.h"
#include "missing/pattern_files.h"
#include "output/messages.h"
#include "state.h"

namespace korvel {

namespace {

constexpr int kLinesUnit = 114;
constexpr size_t kNameWidth = 8;
constexpr size_t kTokenWidth = 32;
constexpr size_t kLineWidth = 1024;

// Strips blanks only: a tab or carriage return stays part of the text. An all-blank string gives
// an empty one.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// An 8-character name, left-justified and blank-padded. A longer name stays whole: it is no
// variable's (a name is never cut into another).
std::string name8(const std::string& s) {
  std::string n = trimmed(s);
  if (n.size() > kNameWidth) return n;
  n.resize(kNameWidth, ' ');
  return n;
}

std::string upper(std::string s) {
  // Changes the text byte for byte, so a position found in the upper-case copy also holds in the
  // typed line. The cast keeps negative char values away from toupper, which is undefined for
  // them.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Callers rely on this not returning: the code after a failed check uses the checked name or
// number without a further test.
[[noreturn]] void fatal(State& st, const std::vector<std::string>& text) {
  const int rep = st.lunits.report;
  const std::string ten(10, ' ');
  st.units.writeLine(rep, "");
  st.units.writeLine(rep, "");
  st.units.writeLine(rep, ten + "FATAL ERROR:");
  st.units.writeLine(rep, ten + std::string(12, '-'));
  for (const std::string& t : text) st.units.writeLine(rep, ten + t);
  st.units.writeLine(rep, "");
  st.units.writeLine(rep, "");
  twolevel::erstop(st);
}

// The lines of the command file as the early scan copied them.
std::vector<std::string> commandLines(State& st) {
  std::vector<std::string> lines;
  st.units.rewind(kLinesUnit);
  std::string l;
  while (st.units.readLine(kLinesUnit, l)) {
    // Text beyond this width is dropped, so a keyword or name standing there is not seen.
    if (l.size() > kLineWidth) l.resize(kLineWidth);
    lines.push_back(l);
  }
  return lines;
}

// Values of one line from pos: the "$PREDICT" reading (one separator skipped after each
// value; a slash ends the list). Each value is cut to width.
std::vector<std::string> lineValues(const std::string& text, size_t pos, size_t width) {
  std::vector<std::string> values;
  std::string v;
  size_t end = 0;
  while (pos <= text.size() && nextValue(text, pos, v, end)) {
    values.push_back(v.substr(0, std::min(width, v.size())));
    if (end < text.size() && text[end] == '/') break;
    // Skips one separator only, so "A,B" gives two values, but "A , B" gives three: A, an empty
    // one for the comma behind the blank, then B.
    pos = end + 1;
  }
  return values;
}

// A free-format list over the lines from line k: at most n values, a slash ends it. k is
// left at the last line read.
std::vector<std::string> listValues(const std::vector<std::string>& lines, size_t& k, size_t n) {
  std::vector<std::string> values;
  for (; k < lines.size(); ++k) {
    const std::string& text = lines[k];
    size_t pos = 0, end = 0;
    std::string v;
    bool slash = false;
    while (values.size() < n && nextValue(text, pos, v, end)) {
      values.push_back(v);
      if (end < text.size() && text[end] == '/') {
        slash = true;
        break;
      }
      pos = end + 1;
    }
    // nextValue returns false both at the end of the line and at a slash before a value. In "1 2
    // /" the slash is met only here; without this test the list would run on into the next line.
    if (!slash) {
      const size_t p = text.find_first_not_of(' ', pos);
      slash = p != std::string::npos && text[p] == '/';
    }
    if (slash || values.size() >= n) return values;
  }
  // The lines ran out and k is one past the end. Stepping back keeps it on the last line read, so
  // the caller's own increment ends its loop.
  if (k > 0) --k;
  return values;
}

bool isInteger(const std::string& s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // A lone sign is refused here because std::stol would throw on it.
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The name read behind a keyword; empty when nothing readable follows.
std::string nameAfter(const std::string& text, size_t pos) {
  std::string v;
  size_t end = 0;
  // A comma as the first thing behind the keyword also leads to an empty name, as nextValue then
  // succeeds with an empty value.
  if (!nextValue(text, pos, v, end)) return {};
  return v;
}

// A line that begins with CASEWEIGHT or WEIGHT is that sentence when it names one word, a
// variable, or when its first word is no variable (then the name is refused as unknown): a
// list of names or a relationship that begins with such a word is not.
bool weightLine(const std::string& typed, const std::vector<std::string>& vars) {
  std::string keyword;
  size_t end = 0;
  // the keyword alone: the sentence without its name (refused as such)
  if (nextValue(typed, 0, keyword, end) && typed.find_first_not_of(' ', end) == std::string::npos)
    return true;
  const std::optional<std::string> word = weightingWord(typed);
  if (!word) return false;
  const auto known = [&](const std::string& w) {
    return std::find(vars.begin(), vars.end(), name8(w)) != vars.end();
  };
  if (known(*word)) return true;
  std::string first;
  nextValue(typed, 0, first, end);
  // The first word counts up to an equals sign: "WEIGHT=AGE" is tested as "WEIGHT". If that is an
  // observed variable, the line is taken as a relationship and not as the weight sentence.
  return !known(first.substr(0, first.find('=')));
}

}  // namespace

bool nextValue(const std::string& text, size_t pos, std::string& value, size_t& end) {
  value.clear();
  size_t p = pos;
  while (p < text.size() && text[p] == ' ') ++p;
  // On a false return value is empty and end keeps what the caller had in it, so end may be used
  // only after a true return.
  if (p >= text.size() || text[p] == '/') return false;
  if (text[p] == ',') {
    // end is the comma itself, so a caller that goes on at end + 1 moves past it and cannot loop
    // on the same spot.
    end = p;
    return true;
  }
  size_t q = p;
  while (q < text.size() && text[q] != ' ' && text[q] != ',' && text[q] != '/') ++q;
  value = text.substr(p, q - p);
  end = q;
  return true;
}

void msemparser(State& st, int ilang, const std::vector<std::string>& names, MsemKeywords& out) {
  // This return comes before the reset of out, which keeps the caller's contents.
  if (st.rep.w(2) > 1 || !st.units.connected(kLinesUnit)) return;
  const int nvar = static_cast<int>(names.size());
  if (nvar == 0) {
    st.units.writeLine(st.lunits.report, " Number of variables= 0 in MSEM procedure");
    twolevel::erstop(st);
  }
  out = MsemKeywords{};
  // One slot for each observed variable. The writes below stay inside because a selection holds at
  // most nvar entries and the space for cluster and predictors is checked before they are stored.
  out.iselvars.assign(static_cast<size_t>(nvar), 0);
  std::vector<std::string> vars(names.size());
  std::transform(names.begin(), names.end(), vars.begin(), name8);
  std::string weightName;
  bool weightSeen = false;
  const std::vector<std::string> lines = commandLines(st);

  // first pass: the keyword lines
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string typed = trimmed(lines[k]);
    const std::string line = upper(typed);
    if ((line.rfind("CASEWEIGHT", 0) == 0 || line.rfind("WEIGHT", 0) == 0) && weightLine(typed, vars)) {
      const bool caseWeight = line.rfind("CASEWEIGHT", 0) == 0;
      // 10 and 6 are the lengths of the two keywords. The name is read from the typed line to keep
      // its case.
      weightName = nameAfter(typed, caseWeight ? 10 : 6);
      if (weightName.empty())
        fatal(st, {caseWeight ? " CASE WEIGHT NAME not specified " : " WEIGHT NAME not specified "});
      st.weighting.w(3) = 1;
      // Word 4 is what designOf reads as normalize: the weights are then scaled to add up to the
      // number of accepted cases. CASEWEIGHT sets word 3 alone.
      if (!caseWeight) st.weighting.w(4) = 1;
      weightSeen = true;
    } else if (size_t c = line.find("$CLUSTER"); c != std::string::npos) {
      out.iclust = 1;
      const size_t from = c + 8;
      // A slash or comma in place of the name is refused at once, while a bare keyword leaves the
      // name empty for the check against the observed variables.
      if (typed.find_first_not_of(' ', from) != std::string::npos) {
        const std::string v = nameAfter(typed, from);
        if (v.empty()) fatal(st, {" CLUSTER NAME not specified "});
        out.cluster = v;
      } else {
        out.cluster.clear();
      }
    } else if (size_t p = line.find("$PREDICT"); p != std::string::npos) {
      for (const std::string& v : lineValues(typed, p + 8, kLineWidth)) {
        // Tested before the name is added, so npred never exceeds nvar. Names from several
        // $PREDICT lines add up.
        if (out.npred >= nvar) fatal(st, {"More predictor names than", "observed variables"});
        out.predictors.push_back(v);
        ++out.npred;
      }
    } else if (ilang == 1 && line == "SE") {
      // A later SE line discards the selection of an earlier one.
      out.nsel = 0;
      out.iseflag = 1;
      std::fill(out.iselvars.begin(), out.iselvars.end(), 0);
      ++k;
      // With no line behind SE the flag stays 1 and nsel 0; the checks and the end of the function
      // deal with that pair.
      if (k >= lines.size()) break;
      std::string first;
      size_t end = 0;
      // The first value decides whether the whole list is read as numbers or as names. A blank
      // first line counts as names.
      const bool numbers = nextValue(lines[k], 0, first, end) && isInteger(first);
      // Moves k to the last line of the list, so the loop goes on behind it and list lines are not
      // searched for keywords.
      const std::vector<std::string> values = listValues(lines, k, static_cast<size_t>(nvar));
      for (const std::string& v : values) {
        if (numbers) {
          if (!isInteger(v)) break;  // a read error ends the list
          const long n = std::stol(v);
          if (n < 1 || n > nvar)
            fatal(st, {"Variable number " + std::to_string(n) + " after SE",
                       "not in list of observed variables"});
          out.iselvars[static_cast<size_t>(out.nsel++)] = static_cast<int32_t>(n);
        } else {
          if (trimmed(v).empty()) continue;
          const std::string n8 = name8(v);
          const auto it = std::find(vars.begin(), vars.end(), n8);
          if (it == vars.end()) fatal(st, {n8 + " not in list of observed variables"});
          out.iselvars[static_cast<size_t>(out.nsel++)] = static_cast<int32_t>(it - vars.begin() + 1);
        }
      }
    }
  }

  // the names against the observed variables
  if (weightSeen) {
    int index = 0;
    for (int i = 1; i <= nvar; ++i)
      if (vars[static_cast<size_t>(i - 1)] == name8(weightName)) index = i;
    if (index == 0) fatal(st, {"Weight Name not in list of observed variables"});
    // Counted from 1, as the column that designOf takes from this word is.
    st.weighting.w(8) = index;
  }
  if (out.iclust == 1 &&
      std::find(vars.begin(), vars.end(), name8(out.cluster)) == vars.end())
    fatal(st, {"CLUSTER NAME not in list of observed variables"});
  if (out.iclust == 1 && out.npred > 0) {
    int pairs = 0;
    for (const std::string& p : out.predictors)
      pairs += static_cast<int>(std::count(vars.begin(), vars.end(), name8(p)));
    if (pairs != out.npred)
      fatal(st, {"At least one predictor name", "not in list of observed variables"});
  }
  if (ilang == 1 && out.iclust == 1 && (out.iseflag == 0 || out.nsel == 0))
    fatal(st, {"KORVEL syntax must contain the SE ",
               "command, followed by list of selected variable numbers ", "on next line"});

  if (ilang != 1) {
    // the plain language: the variables named after the "RAW DATA" line
    std::vector<std::string> tokens;
    bool on = false;
    for (const std::string& l : lines) {
      const std::string up = upper(l);
      if (up.find("RAW DATA") != std::string::npos) {
        // Only a line that begins with the words starts the list; one that has them further on is
        // passed over. Once on, the reading goes on to the last line.
        if (trimmed(up).rfind("RAW DATA", 0) == 0) on = true;
        continue;
      }
      if (!on) continue;
      for (const std::string& t : lineValues(l, 0, kTokenWidth)) {
        // Splitting at the dash makes "X1-X5" and "X1 - X5" the same three tokens, which the range
        // test below depends on.
        const size_t dash = t.find('-');
        std::vector<std::string> parts;
        if (dash == std::string::npos) {
          parts.push_back(t);
        } else {
          if (!trimmed(t.substr(0, dash)).empty()) parts.push_back(t.substr(0, dash));
          parts.push_back("-");
          if (!trimmed(t.substr(dash + 1)).empty()) parts.push_back(t.substr(dash + 1));
        }
        for (const std::string& p : parts) {
          if (tokens.size() >= static_cast<size_t>(kMaxTokens))
            fatal(st, {"More than " + std::to_string(kMaxTokens) + " names and words",
                       "after the RAW DATA line"});
          tokens.push_back(p);
        }
      }
    }
    // Lines such as $CLUSTER that follow RAW DATA yield tokens too, so the cluster and predictor
    // names must not count as analysed variables when they turn up there.
    const auto designVar = [&](int i) {
      const std::string& v = vars[static_cast<size_t>(i)];
      if (out.iclust == 1 && v == name8(out.cluster)) return true;
      for (const std::string& p : out.predictors)
        if (v == name8(p)) return true;
      return false;
    };
    std::vector<int> marked(static_cast<size_t>(nvar), 0);
    for (int i = 0; i < nvar; ++i) {
      if (designVar(i)) continue;
      for (size_t t = 0; t < tokens.size(); ++t) {
        std::string tok = trimmed(tokens[t]);
        // Lets a name written against an equals sign, such as "AGE=", match its variable.
        if (!tok.empty() && tok.back() == '=') tok.pop_back();
        if (tok.empty() || name8(tok) != vars[static_cast<size_t>(i)]) continue;
        if (t + 1 == tokens.size()) {
          marked[static_cast<size_t>(i)] = 1;
        } else if (tokens[t + 1].find('-') != std::string::npos) {
          if (t + 2 >= tokens.size()) continue;
          int last = -1;
          // The range ends at the last variable whose name is contained in the token. For X1 - X10
          // over X1 to X10 both X1 and X10 are contained in "X10"; the later one wins and all ten
          // are marked. With no match last stays -1 and nothing is marked.
          for (int j = i; j < nvar; ++j)
            if (tokens[t + 2].find(trimmed(vars[static_cast<size_t>(j)])) != std::string::npos) last = j;
          for (int j = i; j <= last; ++j) marked[static_cast<size_t>(j)] = 1;
        } else {
          marked[static_cast<size_t>(i)] = 1;
        }
      }
    }
    // Built from the marks, the selection is in the order of the observed variables and holds each
    // position once, however the names were typed.
    out.nsel = 0;
    for (int i = 0; i < nvar; ++i)
      if (marked[static_cast<size_t>(i)] != 0) out.iselvars[static_cast<size_t>(out.nsel++)] = i + 1;
  }

  // the cluster and predictor positions behind the selection
  if ((out.iclust == 1 || out.npred > 0) && out.nsel + 1 + out.npred > nvar)
    fatal(st, {"More selected and predictor variables", "than observed variables"});
  // With nsel 3 and npred 2 the cluster goes to index 3 and the predictors to 4 and 5, in their
  // $PREDICT order, which takes the six variables the check above asks for. Without a cluster its
  // slot stays 0.
  for (int i = 1; i <= nvar; ++i) {
    const std::string& v = vars[static_cast<size_t>(i - 1)];
    if (out.iclust == 1 && v == name8(out.cluster)) out.iselvars[static_cast<size_t>(out.nsel)] = i;
    for (int p = 1; p <= out.npred; ++p)
      if (v == name8(out.predictors[static_cast<size_t>(p - 1)]))
        out.iselvars[static_cast<size_t>(out.nsel + p)] = i;
  }

  // the result file
  st.units.close(kLinesUnit);
  st.units.open(kLinesUnit, scratchFile(st, "for114.tmp"), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Replace);
  const auto right8 = [](int v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 8 ? 8 - s.size() : 0, ' ') + s;
  };
  // The first line is eight blanks when there is no cluster. The two counts follow, then the
  // predictor names and the selected names, one to a line, so a reader needs the counts to tell
  // the names apart.
  st.units.writeLine(kLinesUnit, name8(out.cluster));
  st.units.writeLine(kLinesUnit, right8(out.npred) + right8(out.nsel));
  for (const std::string& p : out.predictors) st.units.writeLine(kLinesUnit, name8(p));
  for (int i = 0; i < out.nsel; ++i)
    st.units.writeLine(kLinesUnit, vars[static_cast<size_t>(out.iselvars[static_cast<size_t>(i)] - 1)]);
  st.units.flush(kLinesUnit);
  if (out.iseflag == 1 && out.nsel == 0) out.iseflag = 0;

  if (out.iclust == 1 && st.units.connected(patfile::kStatus)) {
    st.units.writeLine(patfile::kStatus, "$CLUSTER " + name8(out.cluster));
    std::string rec = "$PREDICT";
    int onRecord = 0;
    bool firstRecord = true;
    for (const std::string& p : out.predictors) {
      // The keyword takes the place of one name on the first record: 8 + 25 * 9 and 26 * 8 + 25
      // both come to 233 characters with 8-character names.
      const int limit = firstRecord ? 25 : 26;
      if (onRecord == limit) {
        st.units.writeLine(patfile::kStatus, rec);
        rec.clear();
        onRecord = 0;
        firstRecord = false;
      }
      rec += (rec.empty() ? "" : " ") + name8(p);
      ++onRecord;
    }
    // A full record is written only when another name follows, so this last one is never empty;
    // without predictors it is the bare keyword.
    st.units.writeLine(patfile::kStatus, rec);
    st.units.flush(patfile::kStatus);
  }
}

}  // namespace korvel
