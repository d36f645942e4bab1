/*
 * Turns a text file of KEYWORD:VALUE lines into a model and its run settings. The whole file is
 * loaded and cut into lines first; the header lines then settle which data file is used and the
 * item tables are made, before a main loop hands lines to a keyword dispatcher. A level-1 equation
 * line pulls the higher-level equation lines below it from the same line cursor, so the dispatcher
 * does not see them. Results go straight into the shared context, whose counters and
 * current-equation indices carry the position between steps. A fatal problem shows its message and
 * throws up to the reading method, which closes a half-built model.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "cmdfile/command_file.h"
#include "mdm/mdm_header.h"
#include "model/common.h"
#include "model/model_edit.h"
#include "model/model_state.h"

namespace trv::wtrv {

namespace {

// Compares the first key.size() characters after folding both sides to upper case. The casts to
// unsigned char are needed because toupper is undefined for a negative char, which accented
// letters can be.
bool startsWithNoCase(std::string_view s, std::string_view key) {
  if (s.size() < key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(key[i]))) return false;
  }
  return true;
}

bool equalNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && startsWithNoCase(a, b); }

std::string trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  // Without this exit a string of blanks would pass npos to substr, which throws.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// Keeps empty fields and gives back at least one element, so callers may use element 0 unchecked:
// "A,,B" gives three fields and "" gives one empty field.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A term and its centering option: the character after a final ",".
struct Term {
  std::string name;
  // A blank means that the term has no centering option.
  char option = ' ';
};

// Exactly one character may follow the last comma for it to count as an option. "SES,2" gives the
// name SES and option '2'; in "SES,22" the whole text stays the name, which the variable lookup
// then has to judge.
Term splitTerm(const std::string& text) {
  Term t;
  const std::size_t comma = text.rfind(',');
  if (comma != std::string::npos && comma + 2 == text.size()) {
    t.name = trim(text.substr(0, comma));
    t.option = text[comma + 1];
  } else {
    t.name = trim(text);
  }
  return t;
}

// A printf format with one %d for the line number. Reader::prefix and CommandFileError both print
// it into 80 characters, so it must stay short.
const char* const kPrefix = "Problem at line %d in the command file\n";

// Thrown to end the reading after its message.
struct Stop {};

// Reads one file per object: the line cursor, the equation counter and the flags start at their
// initial values and are not reset. The context, services and hooks are held by reference and must
// outlive the reading.
class Reader {
 public:
  Reader(Context& ctx, Services& ui, const CommandFileHooks& hooks) : ctx_(ctx), m_(ctx.model), ui_(ui), hooks_(hooks) {}
  int read();

 private:
  // The index is not checked here, so one that may be no_node has to be tested by the caller.
  EquationNode& node(int i) { return m_.pool[static_cast<std::size_t>(i)]; }
  std::string prefix() const {
    char buf[80];
    std::snprintf(buf, sizeof buf, kPrefix, m_.commandFileLine);
    return buf;
  }
  // Does not return, so code after a failed check may rely on the checked value. The Stop is
  // caught in read(), whatever the depth of the call.
  [[noreturn]] void fail(const std::string& text) {
    ui_.showMessage(prefix() + text);
    throw Stop{};
  }
  // Ends the reading as fail does, but shows the text without the line-number prefix.
  [[noreturn]] void failBare(const std::string& text) {
    ui_.showMessage(text);
    throw Stop{};
  }
  // Shows the message and returns; whether the reading goes on is up to the caller, and the
  // equation readers mostly follow it with a false result.
  void warn(const std::string& text) { ui_.showMessage(prefix() + text); }
  bool nextLine(std::string& line);
  void checkPath(const std::string& path) {
    // A name of exactly path_capacity characters is refused too, so the longest accepted one is a
    // character shorter.
    if (static_cast<int>(path.size()) >= path_capacity) fail("File name too long");
  }
  void openMdm();
  void keyword(const std::string& line);
  void nonlin(const std::string& value);
  void lvr(const std::string& value);
  void gamma(const std::string& line);
  void residual(const std::string& value, int file);
  void weight(const std::string& value, int level, int& setting);
  void level1(const std::string& value);
  bool level2Line(const std::string& expected);
  bool level3Line(const std::string& expected);
  void finishEquation(int level, int token, bool random, bool intercept, int& randomCount);
  bool rowColLine(const std::string& expected);
  void markSlash(int level, const std::string& list, EquationNode& owner);
  // The add and delete operations take no variable as an argument; they work on this selection, so
  // it has to be set before they are called.
  void selectItem(int level, int index) {
    m_.selectedLevel = level;
    m_.selectedItem = index;
  }
  // Tells the commands that depend on the model's shape whether equations have been read. A
  // separate level-3 equation is required only from three levels up and not for cross-classified
  // models, whose ROWCOL line covers both sides. The flags are not cleared again, so the first
  // full set of equations is enough.
  bool complete() const { return level1Read_ && level2Read_ && (m_.levelCount < 3 || m_.isCrossClassified || level3Read_); }
  std::string equationLine(const char* keyword, std::string& text);

  Context& ctx_;
  ModelState& m_;
  Services& ui_;
  const CommandFileHooks& hooks_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  // Index of the current LEVEL1 line, -1 before the first. It also picks the entry of a term's sub
  // array that holds the equation for this line.
  int k_ = -1;
  // reModelRead_ lets lvr insist on its order, and mlfRead_ keeps an explicit MLF setting from
  // being reset at the end of read().
  bool level1Read_ = false, level2Read_ = false, level3Read_ = false, reModelRead_ = false, mlfRead_ = false;
  // Number of LEVEL1 lines without INTRCPT1. The intercept is deleted after the last line and not
  // at once, because later equations start their walk from it.
  int noIntercept_ = 0;
  // Set once the item tables exist; a failure before that has no model to close.
  bool tablesMade_ = false;
};

// Moves the cursor but not commandFileLine, which callers advance themselves so that messages name
// the right line.
bool Reader::nextLine(std::string& line) {
  if (next_ >= lines_.size()) return false;
  line = lines_[next_++];
  return true;
}

// Settles the MDM file from the header line or from the chooser, lets multiple-imputation lines
// replace it, and then reads its header. The tables are allocated after the header and the level
// tabs are built last.
void Reader::openMdm() {
  std::string first;
  if (!nextLine(first)) {
    ui_.showMessage(prefix() + m_.commandFileName + " is an empty file");
    throw Stop{};
  }
  if (startsWithNoCase(first, "#WTRV CMD FILE FOR")) {
    m_.commandFileLine = 1;
    // The marker is 18 characters long and a separator follows it, so the path starts at offset
    // 19; a shorter line gives an empty path.
    const std::string path = first.size() > 19 ? first.substr(19) : std::string();
    checkPath(path);
    // The file is opened just to learn whether it can be, and closed at once.
    if (std::FILE* f = OpenFileHandle(path, false)) {
      std::fclose(f);
      m_.mdmFileName = path;
    } else {
      warn("Cannot open " + path);
      // An unopenable file is not yet fatal: the user may pick another. Cancelling, or having no
      // chooser, gives an empty name and ends the reading.
      const std::string chosen = hooks_.chooseMdm ? hooks_.chooseMdm() : std::string();
      if (chosen.empty()) fail("Cannot open " + path);
      m_.mdmFileName = chosen;
    }
  } else {
    // The line was not a header, so the cursor goes back and the main loop reads it as a command.
    next_ = 0;
    const std::string chosen = hooks_.chooseMdm ? hooks_.chooseMdm() : std::string();
    if (chosen.empty()) fail("Cannot open " + m_.mdmFileName);
    m_.mdmFileName = chosen;
  }
  // These lines begin with '#', which the main loop skips as a comment, so they have to be taken
  // here, directly after the header. Both markers are 25 characters long, hence the substr offset
  // below.
  while (next_ < lines_.size() && (startsWithNoCase(lines_[next_], "#MULTIPLE IMPUTATION SSM:") ||
                                   startsWithNoCase(lines_[next_], "#MULTIPLE IMPUTATION MDM:"))) {
    const std::string path = lines_[next_++].substr(25);
    checkPath(path);
    std::FILE* f = OpenFileHandle(path, false);
    if (f == nullptr) fail("Cannot open " + path);
    std::fclose(f);
    // Checked before the write, since the name goes into the next slot of a list that is not grown
    // here.
    if (m_.miMdmCount >= static_cast<int>(m_.miMdmFileNames.size())) fail("Too many multiple imputation files");
    m_.miMdmFileNames[static_cast<std::size_t>(m_.miMdmCount++)] = path;
  }
  // With imputed files the first one supplies the header that the model is built on, whatever the
  // header line named.
  if (m_.miMdmCount > 0) m_.mdmFileName = m_.miMdmFileNames[0];
  if (ReadMdmHeader(ctx_, ui_, m_.mdmFileName) != 0) throw Stop{};
  AllocItemTables(ctx_);
  tablesMade_ = true;
  // An empty std::function throws when called, so an unset hook is tested first.
  if (hooks_.levelTabsCreated) hooks_.levelTabsCreated();
}

// Looks up the name before the first comma and stores its index in `setting`. NONE leaves the
// setting as it was, and index 0, the intercept's place in the lists, is refused along with
// unknown names.
void Reader::weight(const std::string& value, int level, int& setting) {
  if (startsWithNoCase(value, "NONE")) return;
  const std::string name = value.substr(0, value.find(','));
  const int v = FindVariable(m_, level, name);
  if (v < 1) fail("Invalid command word: " + value);
  setting = v;
}

// Takes the distribution from the first field. The second field is a category count for the
// multinomial and ordinal types and an optional variable name for the others. A value beginning
// with N changes nothing.
void Reader::nonlin(const std::string& value) {
  if (startsWithNoCase(value, "N")) return;
  const std::vector<std::string> parts = split(value, ',');
  const std::string type = trim(parts[0]);
  if (equalNoCase(type, "BINOMIAL") || equalNoCase(type, "BERNOULLI")) {
    m_.distribution = 1;
  } else if (equalNoCase(type, "POISSON")) {
    m_.distribution = 2;
  } else if (equalNoCase(type, "MULTINOMIAL")) {
    m_.distribution = 3;
  } else if (equalNoCase(type, "ORDINAL")) {
    // Refused after an equation because the category and threshold counts set below shape the
    // model and the level-1 name lookup.
    if (level1Read_ || level2Read_) failBare("nonlin:ordinal must be specified before model");
    m_.distribution = 3;
    m_.ordinal = 1;
  } else {
    fail("Invalid type of non-linear analysis: ");
  }
  if (m_.distribution == 3) {
    // A missing or non-numeric count becomes 0 and fails the check below. For "MULTINOMIAL,4" the
    // model gets 3 level-1 equations; for "ORDINAL,4" it gets 3 thresholds and keeps the single
    // equation set in read().
    const int count = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 0;
    if (count < 2 || count > max_categories) failBare("For multnomial/ordinal models, you must specify the number of categories!");
    m_.categoryCount = count;
    if (m_.ordinal) {
      m_.thresholdCount = count - 1;
    } else {
      m_.level1EquationCount = count - 1;
    }
    ui_.enableCommand(140, false);
    if (m_.levelCount > 2) ui_.enableCommand(390, false);
  } else if (parts.size() > 1) {
    const std::string name = trim(parts[1]);
    const int v = FindVariable(m_, 0, name);
    if (v < 1) fail("Invalid command word: " + name);
    VarListItem& item = m_.items[0][static_cast<std::size_t>(v)];
    // State 0 means that the variable has no role yet. Level-1 terms and outcomes have state 1, so
    // a variable already in the model cannot also be taken here.
    if (item.state != 0) fail("Variable already used: " + name);
    m_.nonlinVarIndex = v;
    item.state = 3;
  }
  ui_.enableCommand(370, false);
}

// Reads one role letter per random effect of the top level, once the model is complete and their
// number is known. The setting is switched on after the roles have been accepted.
void Reader::lvr(const std::string& value) {
  if (startsWithNoCase(value, "N")) return;
  if (!complete()) failBare("lvr must be specified after complete model");
  int count = 0;
  // For a multivariate model the number of roles depends on reModel, so R_E_MODEL has to be read
  // first; otherwise the default from read() would decide it.
  if (m_.isMultivariate && !reModelRead_) {
    ui_.showMessage("LVR must be specified after R_E_MODEL");
    if (hooks_.editCommandFile) hooks_.editCommandFile();
    throw Stop{};
  }
  if (m_.isMultivariate && m_.settings.reModel == 420) {
    // With reModel 420 there is one role for each position up to the largest group size, not one
    // for each random term.
    count = ctx_.mdm.maxGroupSize;
  } else {
    count = m_.levelCount >= 3 ? m_.level3RandomCount : m_.level2RandomCount;
  }
  if (count <= 0) failBare("There is no tau, so lvr cannot be used!\n");
  for (int i = 0; i < count; ++i) {
    // Letters stand at even positions with a separator between them: in "p,o,i" they are at 0, 2
    // and 4. The separator is not looked at. A value that is too short ends the loop and leaves
    // the remaining roles unchanged.
    const std::size_t at = static_cast<std::size_t>(2 * i);
    if (at >= value.size() || static_cast<std::size_t>(i) >= m_.lvrRoles.size()) break;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(value[at])));
    const int role = c == 'I' ? 0 : c == 'O' ? 1 : c == 'P' ? 2 : -1;
    if (role < 0) failBare("lvr must be specifed as o, p or i");
    m_.lvrRoles[static_cast<std::size_t>(i)] = role;
  }
  m_.settings.lvr = 1;
}

// Adds one row of contrast coefficients to a hypothesis. The number between GAMMA and the colon
// picks the slot, counted from 1; a number outside the slots is ignored. The model must be
// complete because gammaCount gives the row length.
void Reader::gamma(const std::string& line) {
  if (!complete()) failBare("Gammas must be specified after complete model\n");
  const std::size_t colon = line.find(':');
  const int k = std::atoi(line.substr(5, colon - 5).c_str());
  if (k < 1 || k > hypothesis_slots) return;
  const int g = m_.gammaCount;
  auto& slot = ctx_.tests.hypotheses[static_cast<std::size_t>(k - 1)];
  // A hypothesis holds at most as many rows as there are gammas; further lines for it are dropped
  // silently.
  if (g <= 0 || slot.rows >= g) return;
  const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
  // The first row clears the whole square matrix, so coefficients that a line leaves out stay 0.
  if (slot.rows == 0) slot.coefficients.assign(cells, 0.0);
  // rows of a hypothesis begun before the model's gammas changed
  if (slot.coefficients.size() != cells) fail("Did not expect to find: " + line);
  const std::vector<std::string> values = split(line.substr(colon + 1), ',');
  // Cells are stored row by row. With 3 gammas, the second line for a slot fills cells 3, 4 and 5.
  // Values beyond the last gamma are ignored.
  for (int c = 0; c < g && c < static_cast<int>(values.size()); ++c) {
    slot.coefficients[static_cast<std::size_t>(slot.rows) * static_cast<std::size_t>(g) + static_cast<std::size_t>(c)] =
        std::atof(values[static_cast<std::size_t>(c)].c_str());
  }
  ++slot.rows;
}

// file 1, 2, 3 (level-3 / column) or 4 (cluster).
void Reader::residual(const std::string& value, int file) {
  // A value beginning with N leaves the file switched off and its selection untouched.
  if (startsWithNoCase(value, "N")) return;
  RunSettings& s = m_.settings;
  // Lists the levels in the order of the slash sections of the value, so the order of the entries
  // matters.
  std::vector<int> levels;
  std::array<std::vector<unsigned char>, 4>* flags = &s.resfilSelection;
  switch (file) {
    case 1:
      s.resfil1 = 1;
      levels = {0, 1};
      if (m_.levelCount >= 3) levels.push_back(2);
      if (m_.levelCount == 4) levels.push_back(3);
      break;
    case 2:
      s.resfil2 = 1;
      flags = &s.resfil2Selection;
      levels = {1};
      if (!m_.isCrossClassified && m_.levelCount >= 3) levels.push_back(2);
      break;
    case 3:
      s.resfil3 = 1;
      flags = &s.resfil3Selection;
      levels = {2};
      break;
    default:
      s.resclus = 1;
      // Shares the selection of file 3 without a clash: that one uses entry 2 of the array and
      // this one entry 3.
      flags = &s.resfil3Selection;
      levels = {3};
      break;
  }
  // Drops the answer letter and cuts at the slashes. "Y/SES,AGE/SIZE" gives an empty section 0,
  // then "SES,AGE" for the first level and "SIZE" for the second. Section 0 is skipped, as are
  // sections beyond the last level.
  const std::vector<std::string> sections = split(value.size() > 1 ? value.substr(1) : std::string(), '/');
  for (std::size_t sct = 1; sct < sections.size() && sct - 1 < levels.size(); ++sct) {
    const int level = levels[sct - 1];
    const std::string& section = sections[sct];
    // An empty section still uses up its level, so "Y//SIZE" selects from the second level alone.
    if (trim(section).empty()) continue;
    // Offset of the current name in the section, so that the message can quote the text from the
    // bad name onward. The equation readers keep such an offset too.
    std::size_t from = 0;
    for (const std::string& raw : split(section, ',')) {
      const std::string name = trim(raw);
      const int v = FindVariable(m_.names[static_cast<std::size_t>(level)], m_.counts[static_cast<std::size_t>(level)], name);
      if (v < 0) fail(section.substr(from) + " is not a valid variable name");
      auto& f = (*flags)[static_cast<std::size_t>(level)];
      // Flags are indexed by variable number, from 0 up to and including the count, hence the
      // extra element. Resizing keeps marks made earlier.
      if (f.size() < static_cast<std::size_t>(m_.counts[static_cast<std::size_t>(level)]) + 1) {
        f.resize(static_cast<std::size_t>(m_.counts[static_cast<std::size_t>(level)]) + 1, 0);
      }
      f[static_cast<std::size_t>(v)] = 1;
      from += raw.size() + 1;
    }
  }
}

// Marks the variables named after the slash of an equation in the flags of the node that owns it.
// An unknown name gives a warning and ends the list, but names before it stay marked and the
// equation is still read.
void Reader::markSlash(int level, const std::string& list, EquationNode& owner) {
  const int count = m_.counts[static_cast<std::size_t>(level)];
  for (const std::string& raw : split(list, ',')) {
    const std::string name = trim(raw);
    if (name.empty()) continue;
    const int v = FindVariable(m_.names[static_cast<std::size_t>(level)], count, name);
    if (v < 0) {
      warn(name + " is not a valid variable name");
      return;
    }
    if (owner.nextLevelFlags.size() < static_cast<std::size_t>(count) + 1) {
      owner.nextLevelFlags.resize(static_cast<std::size_t>(count) + 1, 0);
    }
    owner.nextLevelFlags[static_cast<std::size_t>(v)] = 1;
  }
}

// The next line that is not a comment, which must begin with `keyword`; its
// text after the keyword in `text`.  False at the end of the file.
std::string Reader::equationLine(const char* keyword, std::string& text) {
  std::string line;
  // Comment lines between equations are passed over but counted. A blank line is not passed over;
  // it fails the keyword check below.
  do {
    // An empty result stands for failure. It cannot be confused with success, since an accepted
    // line begins with the keyword.
    if (!nextLine(line)) return "";
    ++m_.commandFileLine;
  } while (!line.empty() && line[0] == '#');
  if (!startsWithNoCase(line, keyword)) {
    warn("Did not expect to find: " + line);
    return "";
  }
  // LEVEL2:, LEVEL3: and ROWCOL: are each 7 characters long; a keyword of another length would
  // need another offset.
  text = line.substr(7);
  if (text.find('=') == std::string::npos) {
    warn("No colon in line");
    return "";
  }
  return line;
}

// Reads the level-2 equation for `expected` into the current level-2 equation, which must be set
// before. In a three-level model the LEVEL3 lines are nested: after
// "LEVEL2:INTRCPT1=INTRCPT2+SIZE+RANDOM" come the lines for INTRCPT2 and then SIZE, read while the
// terms are being walked.
bool Reader::level2Line(const std::string& expected) {
  std::string text;
  if (equationLine("LEVEL2:", text).empty()) return false;
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    if (m_.isUnivariate) markSlash(1, text.substr(slash + 1), node(m_.currentLevel1Term));
    // The slash list is cut off before the terms are split, or it would become part of the last
    // term.
    text.resize(slash);
  }
  const std::size_t eq = text.find('=');
  if (!equalNoCase(trim(text.substr(0, eq)), expected)) {
    warn("Did not expect to find: " + text);
    return false;
  }
  const bool three = m_.levelCount >= 3 && !m_.isCrossClassified;
  const std::vector<std::string> terms = split(text.substr(eq + 1), '+');
  bool random = false, intercept = false;
  std::size_t from = eq + 1;
  // The step uses terms[i] before ++i changes it, so `from` stays the offset of term i, also after
  // a continue.
  for (std::size_t i = 0; i < terms.size(); from += terms[i].size() + 1, ++i) {
    const Term t = splitTerm(terms[i]);
    if (i == 0 && startsWithNoCase(t.name, "INTRCPT2")) {
      // The intercept is already in the equation, so naming it adds nothing; finishEquation
      // removes it when it was not named.
      intercept = true;
      if (three) {
        if (!level3Line("INTRCPT2")) {
          warn("Model incompletely specified: INTRCPT2");
          return false;
        }
        level3Read_ = true;
      }
      continue;
    }
    if (startsWithNoCase(t.name, "RANDOM")) {
      random = true;
      continue;
    }
    if (t.name.empty()) continue;
    const int v = FindVariable(m_.names[1], m_.counts[1], t.name);
    if (v < 0) {
      warn(text.substr(from) + " is not a valid variable name");
      return false;
    }
    selectItem(1, v);
    // The option picks the editing command: none gives 115, '1' gives 375 and '2' gives 116.
    // Another option is reported and the term is not added.
    const int command = t.option == ' ' ? 115 : t.option == '1' ? 375 : t.option == '2' ? 116 : 0;
    if (command == 0) {
      warn(std::string("Invalid centering option: ") + t.option);
    } else {
      if (!AddLevel2Term(ctx_, ui_, command)) return false;
      ++m_.gammaCount;
    }
    if (three) {
      // Has to follow AddLevel2Term, because level3Line looks for the term by name in the current
      // level-2 equation.
      if (!level3Line(t.name)) {
        warn("Model incompletely specified: " + t.name);
        return false;
      }
      level3Read_ = true;
    }
  }
  ++m_.level1TermCount;
  const int token = (m_.levelCount == 3 || m_.growthModel) && !m_.isCrossClassified ? TokenR : TokenU;
  // The random count is passed by reference, so the shared closing step raises the counter of the
  // right level.
  finishEquation(1, token, random, intercept, m_.level2RandomCount);
  return true;
}

// The end of a level-2 (list level 1) or level-3 (list level 2) equation:
// its random term switched, and the intercept removed when the line had none.
void Reader::finishEquation(int level, int token, bool random, bool intercept, int& randomCount) {
  if (random) {
    SetRandomOn(ctx_, level, token, 0);
    ++randomCount;
  } else {
    SetRandomOff(ctx_, level, token, 0);
  }
  if (!intercept) {
    // Item 0 is the intercept. The deletion is told the equation level, which is one above the
    // list level. The gamma taken off next is the one counted in advance for this intercept.
    selectItem(level, 0);
    DeleteHigherLevelTerm(ctx_, ui_, level + 1);
    --m_.gammaCount;
  }
}

// Reads the level-3 equation of one level-2 term. It finds the term first and makes its
// sub-equation current, since the terms added below go there.
bool Reader::level3Line(const std::string& expected) {
  std::string text;
  if (equationLine("LEVEL3:", text).empty()) return false;
  // The level-2 term whose line this is: the last term of the current level-2 equation named `expected`.
  int owner = no_node;
  for (int n = m_.currentLevel2Equation; n != no_node; n = node(n).next) {
    // Nodes that carry a token are not variable terms and are passed over even when the name fits.
    if (equalNoCase(node(n).name, expected) && node(n).token == 0) owner = n;
  }
  if (owner != no_node) m_.currentLevel3Equation = node(owner).sub[0];
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    if (m_.isUnivariate && owner != no_node) markSlash(2, text.substr(slash + 1), node(owner));
    text.resize(slash);
  }
  const std::size_t eq = text.find('=');
  // The owner is tested here as well: without one, no level-3 equation has been made current and
  // adding terms would change another equation.
  if (!equalNoCase(trim(text.substr(0, eq)), expected) || owner == no_node) {
    warn("Did not expect to find: " + text);
    return false;
  }
  const std::vector<std::string> terms = split(text.substr(eq + 1), '+');
  bool random = false, intercept = false;
  std::size_t from = eq + 1;
  for (std::size_t i = 0; i < terms.size(); from += terms[i].size() + 1, ++i) {
    const Term t = splitTerm(terms[i]);
    if (i == 0 && startsWithNoCase(t.name, "INTRCPT3")) {
      intercept = true;
      continue;
    }
    if (startsWithNoCase(t.name, "RANDOM")) {
      random = true;
      continue;
    }
    if (t.name.empty()) continue;
    const int v = FindVariable(m_.names[2], m_.counts[2], t.name);
    if (v < 0) {
      warn(text.substr(from) + " is not a valid variable name");
      return false;
    }
    selectItem(2, v);
    const int command = t.option == ' ' ? 376 : t.option == '2' ? 377 : 0;
    if (command == 0) {
      warn(std::string("Invalid centering option: ") + t.option);
      // Leaves out this term and goes on with the rest of the line, whereas an unknown variable
      // gives up the equation.
      continue;
    }
    if (!AddLevel3Term(ctx_, ui_, command)) return false;
    ++m_.gammaCount;
  }
  ++m_.level3EquationCount;
  finishEquation(2, TokenU, random, intercept, m_.level3RandomCount);
  return true;
}

// Reads the single ROWCOL line that takes the place of the level-2 and level-3 lines in a
// cross-classified model. Random effects come off the end of the text first, then the terms are
// looked up in both variable lists.
bool Reader::rowColLine(const std::string& expected) {
  std::string text;
  if (equationLine("ROWCOL:", text).empty()) return false;
  const std::size_t eq = text.find('=');
  if (!equalNoCase(trim(text.substr(0, eq)), expected)) {
    warn("Did not expect to find: " + text);
    return false;
  }
  std::string body = trim(text.substr(eq + 1));
  // Cuts a 7-character word and the '+' before it from the end of the body.
  // "theta+SES+RANDOMB+RANDOMC" becomes "theta+SES". RANDOMC is tried first, so it has to stand
  // last, with RANDOMB before it.
  auto cutWord = [&](const char* word) {
    if (body.size() < 7 || !equalNoCase(body.substr(body.size() - 7), word)) return false;
    body.resize(body.size() - 7);
    if (!body.empty() && body.back() == '+') body.pop_back();
    return true;
  };
  const bool column = cutWord("RANDOMC");
  const bool row = cutWord("RANDOMB");
  // Both effects are switched explicitly, on or off, so the outcome does not depend on how the
  // equation was created.
  if (row) {
    SetRandomOn(ctx_, 1, TokenRowB, 0);
  } else {
    SetRandomOff(ctx_, 1, TokenRowB, 0);
  }
  if (column) {
    SetRandomOn(ctx_, 2, TokenColumnC, 0);
  } else {
    SetRandomOff(ctx_, 2, TokenColumnC, 0);
  }
  std::vector<std::string> terms = split(body, '+');
  const bool intercept = startsWithNoCase(body, "theta");
  if (intercept) terms.erase(terms.begin());
  int lastLevel = 1;
  // When the intercept term was removed, the offset starts after the 6 characters of "theta+".
  std::size_t from = intercept ? 6 : 0;
  for (std::size_t i = 0; i < terms.size(); from += terms[i].size() + 1, ++i) {
    const Term t = splitTerm(terms[i]);
    if (t.name.empty()) continue;
    const bool fixed = t.name.find("(FIXED)") != std::string::npos;
    // The name ends at the first parenthesis; without one, substr takes the whole text.
    const std::string name = trim(t.name.substr(0, t.name.find('(')));
    int level = 1;
    int v = FindVariable(m_.names[1], m_.counts[1], name);
    // List 1 is searched first, so a name that stands in both lists is taken from there.
    if (v < 1) {
      level = 2;
      v = FindVariable(m_.names[2], m_.counts[2], name);
    }
    if (v < 1) {
      warn(body.substr(std::min(from, body.size())) + " is not a valid variable name");
      return false;
    }
    const int base = level == 1 ? 115 : 376;
    // Option '2' is the command after the plain one: 116 for list 1 and 377 for list 2.
    const int command = t.option == ' ' ? base : t.option == '2' ? base + 1 : 0;
    if (command == 0) {
      warn(std::string("Invalid centering option: ") + t.option);
      continue;
    }
    selectItem(level, v);
    if (!AddLevel2Term(ctx_, ui_, command)) return false;
    ++m_.gammaCount;
    lastLevel = level;
    // The counters are crossed: an unfixed term from list 1 adds to the level-3 random count, and
    // one from list 2 to the level-2 count.
    if (level == 1) {
      (fixed ? SetRandomOff : SetRandomOn)(ctx_, 1, 0, 1);
      if (!fixed) ++m_.level3RandomCount;
    } else {
      (fixed ? SetRandomOff : SetRandomOn)(ctx_, 1, 0, 1);
      if (!fixed) ++m_.level2RandomCount;
    }
  }
  if (!intercept) {
    // The intercept is removed through the list of the last term added, or through list 1 when
    // there was none.
    selectItem(lastLevel, 0);
    DeleteHigherLevelTerm(ctx_, ui_, lastLevel == 1 ? 2 : 3);
    --m_.gammaCount;
  }
  return true;
}

// Handles one LEVEL1 line and the equation lines that belong to it. The first such line creates
// the model and adds its terms. Later ones walk the existing terms and fill in just the
// higher-level equation with index k_.
void Reader::level1(const std::string& value) {
  ++k_;
  level1Read_ = true;
  const std::size_t eq = value.find('=');
  if (eq == std::string::npos) fail("No colon in line");
  const std::string outcome = trim(value.substr(0, eq));
  const int o = FindVariable(m_.names[0], m_.counts[0] + 1, outcome);
  if (o < 1) fail(value + " is not a valid variable name");
  // Keeps k_ in range before it is used as an index into the sub arrays.
  if (k_ >= max_categories) fail("");
  m_.outcomeIndex = o;
  // State 1 marks the variable as part of the model, which the NONLIN, PLAUSVALS and
  // LEVEL1DELETION commands check.
  m_.items[0][static_cast<std::size_t>(o)].state = 1;
  if (k_ == 0) {
    CreateModel(ctx_, ui_);
    if (m_.outcomeNode == no_node) fail("");
  } else {
    // Starts at the intercept node, so the first step in the loop below lands on the first real
    // term.
    m_.currentLevel1Term = node(m_.outcomeNode).next;
  }
  // Counts the gamma of the intercept's equation in advance; it is taken back below when the line
  // has no intercept.
  ++m_.gammaCount;
  const std::string rhs = value.substr(eq + 1);
  const std::vector<std::string> terms = split(rhs, '+');
  std::size_t first = 0;
  // The helper has already shown the detailed warning; this adds which equation is incomplete and
  // ends the reading. The flag is set on success alone.
  auto readLevel2 = [&](const std::string& name) {
    const bool ok = m_.isCrossClassified ? rowColLine(name) : level2Line(name);
    if (!ok) fail("Model incompletely specified: " + name);
    level2Read_ = true;
  };
  if (!startsWithNoCase(trim(terms[0]), "INTRCPT1")) {
    --m_.gammaCount;
    // Counted here because level2Line, which counts the other terms, is not called for a missing
    // intercept.
    ++m_.level1TermCount;
    ++noIntercept_;
    if (terms.size() == 1) fail("Model incompletely specified: " + rhs);
  } else {
    first = 1;
    const int intercept = node(m_.outcomeNode).next;
    m_.currentLevel1Term = intercept;
    m_.currentLevel2Equation = node(intercept).sub[static_cast<std::size_t>(k_)];
    // Name 0 of the level-1 list is the intercept's, so the next equation line must have it on its
    // left side.
    readLevel2(m_.names[0][0].str());
  }
  std::size_t from = first == 1 ? terms[0].size() + 1 : 0;
  for (std::size_t i = first; i < terms.size(); from += terms[i].size() + 1, ++i) {
    const Term t = splitTerm(terms[i]);
    if (startsWithNoCase(t.name, "RANDOM")) continue;
    // The searched range is widened by the category count, so a NONLIN line has to come before
    // equations that use names in that part.
    const int v = FindVariable(m_.names[0], m_.counts[0] + m_.categoryCount + 1, t.name);
    if (v < 1) fail(rhs.substr(from) + " is not a valid variable name");
    VarListItem& item = m_.items[0][static_cast<std::size_t>(v)];
    item.state = 1;
    selectItem(0, v);
    if (k_ == 0) {
      const int command = t.option == ' ' ? 111 : t.option == '1' ? 112 : t.option == '2' ? 113 : 0;
      if (command == 0) fail(std::string("Invalid centering option: ") + t.option);
      const int added = AddLevel1Term(ctx_, ui_, command);
      if (added == no_node) fail("");
      m_.currentLevel1Term = added;
    } else {
      // Matches terms by position and not by name, so later equations have to list them in the
      // order of the first. The last node of the chain is not accepted as a term, which stops an
      // equation that has more terms than the first.
      const int nextTerm = m_.currentLevel1Term == no_node ? no_node : node(m_.currentLevel1Term).next;
      if (nextTerm == no_node || node(nextTerm).next == no_node) fail("");
      m_.currentLevel1Term = nextTerm;
      m_.currentLevel2Equation = node(nextTerm).sub[static_cast<std::size_t>(k_)];
    }
    ++m_.gammaCount;
    readLevel2(t.name);
  }
}

// Tries the keywords in turn and runs the first whose key begins the line. The colon kept in a key
// stops RESFIL: from catching RESFIL1: or RESFIL1NAME:. NOBASE:, HYPOTH: and DEBUG: lines are
// accepted without effect. An unknown word gives a warning and the reading goes on.
void Reader::keyword(const std::string& line) {
  RunSettings& s = m_.settings;
  auto is = [&](const char* key) { return startsWithNoCase(line, key); };
  // Text from offset n, or an empty string past the end, where substr could throw.
  auto after = [&](std::size_t n) { return n < line.size() ? line.substr(n) : std::string(); };
  auto yes = [](const std::string& v) { return !v.empty() && std::toupper(static_cast<unsigned char>(v[0])) == 'Y'; };
  // Reads the letter after the first comma: "NUMIT:100,Y" sets numitAnswer to 1, N sets it to 2,
  // and another letter or no comma leaves it alone. The atoi calls stop at that comma and yield
  // 100.
  auto answer = [&](const std::string& v) {
    const std::size_t comma = v.find(',');
    if (comma == std::string::npos) return;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(comma + 1 < v.size() ? v[comma + 1] : ' ')));
    if (c == 'N') s.numitAnswer = 2;
    if (c == 'Y') s.numitAnswer = 1;
  };
  auto path = [&](std::size_t n) {
    const std::string p = after(n);
    checkPath(p);
    return p;
  };
  // a name relative to the command file's folder, named whole as WTRV shows and opens it
  auto besideCommandFile = [&](const std::string& p) {
    // Empty and absolute names are returned as they are. With the command file in /data/run,
    // "../out.txt" becomes /data/out.txt; the dots are resolved in the text alone, without
    // touching the disk.
    if (p.empty() || p[0] == '/') return p;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(m_.commandFileName, ec).parent_path();
    return ec ? p : (folder / p).lexically_normal().string();
  };
  if (is("ACCEL:")) {
    s.accel = std::atoi(after(6).c_str());
  } else if (is("NUMIT:")) {
    answer(after(6));
    s.numit = std::atoi(after(6).c_str());
    // Zero, a negative number and text that is not a number end up as the default.
    if (s.numit <= 0) s.numit = 100;
  } else if (is("MACROIT:")) {
    answer(after(8));
    s.macroit = std::atoi(after(8).c_str());
  } else if (is("MICROIT:")) {
    s.numit = std::atoi(after(8).c_str());
    if (s.numit <= 0) s.numit = 14;
  } else if (is("LAPLACE6:")) {
    const std::string v = after(9);
    if (!v.empty() && v[0] == 'Y') {
      s.laplace6 = 1;
      if (const std::size_t c = v.find(','); c != std::string::npos) s.laplace6Iterations = std::atoi(v.c_str() + c + 1);
    }
  } else if (is("LAPLACE:")) {
    const std::string v = after(8);
    if (!v.empty() && v[0] == 'Y') {
      s.laplace = 1;
      if (const std::size_t c = v.find(','); c != std::string::npos) s.laplaceIterations = std::atoi(v.c_str() + c + 1);
    }
  } else if (is("EMLAPLACE")) {
    // The key has no colon, so the value is found by searching for one; read() has already made
    // sure that it exists.
    const std::string v = after(line.find(':') + 1);
    if (yes(v)) {
      s.laplace = 1;
      if (const std::size_t c = v.find(','); c != std::string::npos) s.laplaceIterations = std::atoi(v.c_str() + c + 1);
    }
  } else if (is("PLAUSVALS:")) {
    if (!complete()) failBare("plausvals must be specified after complete model\n");
    // A repeated line replaces the list, and the emptied list is also what marks the first name in
    // the loop below.
    s.plausvals.clear();
    const std::string v = after(10);
    std::size_t from = 0;
    for (const std::string& raw : split(v, ',')) {
      const int idx = FindVariable(m_.names[0], m_.counts[0], trim(raw));
      if (idx < 1) fail(v.substr(from) + " is not a valid variable name");
      // Needs the model's variables to be marked already, which is why the command is refused
      // before a complete model.
      if (s.plausvals.empty() && m_.items[0][static_cast<std::size_t>(idx)].state != 1) {
        failBare("The first plausible variable must be in the level-1 model!");
      }
      s.plausvals.push_back(idx);
      m_.items[0][static_cast<std::size_t>(idx)].plausibleValue = 1;
      from += raw.size() + 1;
    }
  } else if (is("NONLIN:")) {
    nonlin(after(7));
  } else if (is("LEVEL1WEIGHT:")) {
    weight(after(13), 0, s.level1Weight);
  } else if (is("LEVEL2WEIGHT:")) {
    weight(after(13), 1, s.level2Weight);
  } else if (is("LEVEL3WEIGHT:")) {
    weight(after(13), 2, s.level3Weight);
  } else if (is("VARIANCEKNOWN:")) {
    weight(after(14), 0, s.varianceKnown);
  } else if (is("LEVEL1DELETION:")) {
    const std::string v = after(15);
    if (startsWithNoCase(v, "NONE")) return;
    for (const std::string& raw : split(v, ',')) {
      const int idx = FindVariable(m_.names[0], m_.counts[0], trim(raw));
      if (idx < 1) fail("Invalid command word: " + line.substr(line.find(':')));
      // a variable of the model (its lines come first) leaves its records out as long as it is in
      // the model; the mark is for the others
      VarListItem& item = m_.items[0][static_cast<std::size_t>(idx)];
      // Works with the roles known at this point: a level-1 weight read earlier is left unmarked
      // too.
      if (item.state == 0 && idx != m_.settings.level1Weight) item.deletionMark = 1;
    }
  } else if (is("MLF:")) {
    mlfRead_ = true;
    // Sets the Fisher type as well, so a DOFISHER: or FISHERTYPE: line takes effect when it comes
    // after this one.
    s.mlf = s.fisherType = yes(after(4)) ? 1 : 0;
  } else if (is("PRINTVARIANCE-COVARIANCE:")) {
    s.printVarianceCovariance = 1;
  } else if (is("GRAPHGAMMAS:")) {
    m_.graphFileName = besideCommandFile(path(12));
    ctx_.prefs.graphFileWanted = 1;
    ui_.enableCommand(155, true);
    if (m_.isUnivariate) {
      for (int id : {277, 282, 283, 284}) ui_.enableCommand(id, true);
    }
  } else if (is("DOFISHER:")) {
    s.fisherType = yes(after(9)) ? 1 : 0;
  } else if (is("FISHERTYPE:")) {
    const char c = line.size() > 11 ? line[11] : ' ';
    if (c >= '0' && c <= '2') s.fisherType = c - '0';
  } else if (is("POPAVIT:")) {
    const std::string v = after(8);
    if (startsWithNoCase(v, "N")) return;
    s.popavit = yes(v) ? 1 : std::atoi(v.c_str());
  } else if (is("STOPVAL:")) {
    s.stopval = std::atof(after(8).c_str());
  } else if (is("STOPMICR")) {
    // The key is matched on 8 characters, but the value is taken from offset 10, after the ten
    // characters of STOPMICRO:.
    s.stopval = std::atof(after(10).c_str());
  } else if (is("STOPMACR")) {
    s.stopmacro = std::atof(after(10).c_str());
  } else if (is("LVR-BETA:")) {
    lvr(after(9));
  } else if (is("LVR:")) {
    lvr(after(4));
  } else if (is("LEV1OLS:") && m_.levelCount < 3) {
    s.lev1ols = std::atoi(after(8).c_str());
  } else if (is("NOBASE:") || is("HYPOTH:") || is("DEBUG:")) {
  } else if (is("HOMVAR:")) {
    if (yes(after(7))) s.homvar = 1;
  } else if (is("FIXSIGMA2:")) {
    const std::string v = after(10);
    if (!startsWithNoCase(v, "N")) s.fixsigma2 = std::atof(v.c_str());
  } else if (is("DEFLECTION:")) {
    const std::string v = after(11);
    if (startsWithNoCase(v, "INDEPENDENT")) s.deflection = 0;
    if (startsWithNoCase(v, "CUMULATIVE")) s.deflection = 1;
  } else if (is("CONSTRAIN:")) {
    std::vector<int>& c = ctx_.tests.constrain;
    c.clear();
    const std::string v = after(10);
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(v.empty() ? ' ' : v[0])));
    if (first == 'N') return;
    if (first == 'Y') {
      // A lone -1 stands for the answer Y, as distinct from a list with one number for each gamma.
      c.assign(1, -1);
      return;
    }
    // One entry per gamma, so the line belongs after the equations. With 4 gammas, "1,1,0" gives
    // 1, 1, 0, 0, and surplus numbers are ignored. The max guards against a negative count turning
    // into a huge size.
    c.assign(static_cast<std::size_t>(std::max(m_.gammaCount, 0)), 0);
    const std::vector<std::string> values = split(v, ',');
    for (std::size_t i = 0; i < values.size() && i < c.size(); ++i) c[i] = std::atoi(values[i].c_str());
    CountGammaConstraints(ctx_);
  } else if (is("GAMMA")) {
    gamma(line);
  } else if (is("DEVIANCE:")) {
    s.deviance = std::atof(after(9).c_str());
  } else if (is("DF:")) {
    s.df = std::atoi(after(3).c_str());
  } else if (is("TITLE:")) {
    s.title = after(6).substr(0, 63);
  } else if (is("OUTPUT:")) {
    m_.outputFileName = besideCommandFile(path(7));
  } else if (is("FULLOUTPUT:")) {
    s.fullOutput = yes(after(11)) ? 1 : 0;
  } else if (is("FIXTAU:") || is("FIXTAU2:")) {
    s.fixtau = std::atoi(after(line.find(':') + 1).c_str());
  } else if (is("FIXTAU3:")) {
    s.fixtau3 = std::atoi(after(8).c_str());
  } else if (is("FIXDELTA:") || is("FIXDELTA1:")) {
    s.fixdelta1 = std::atoi(after(line.find(':') + 1).c_str());
  } else if (is("FIXDELTA2:")) {
    s.fixtau3 = std::atoi(after(10).c_str());
  } else if (is("HETEROL1VAR:")) {
    if (m_.modelType != 1) failBare("Heterogeneous sigma^2 only available with TRV2!");
    const std::string v = after(12);
    // Compared as a whole, because the value is otherwise a list of names and a variable may begin
    // with N.
    if (equalNoCase(v, "N")) return;
    std::size_t from = 0;
    for (const std::string& raw : split(v, ',')) {
      const int idx = FindVariable(m_.names[0], m_.counts[0] + 1, trim(raw));
      if (idx < 0) fail(v.substr(from) + " is not a valid variable name");
      m_.items[0][static_cast<std::size_t>(idx)].varianceCovariate = 1;
      // A count above 0 makes read() force both the Fisher type and mlf to 1 for model type 1.
      ++s.heteroL1Var;
      from += raw.size() + 1;
    }
  } else if (is("R_E_MODEL:")) {
    reModelRead_ = true;
    // The starting choice, kept when none of the words below fits.
    s.reModel = 420;
    const std::string v = after(10);
    if (equalNoCase(v, "HOMOL1VAR")) s.reModel = 421;
    if (equalNoCase(v, "HETL1VAR")) s.reModel = 422;
    if (equalNoCase(v, "AUTOREG")) s.reModel = 424;
    if (startsWithNoCase(v, "LOGLIN")) {
      s.reModel = 423;
      // LOGLIN has 6 letters, so the slash must be at offset 6 and the names start at 7, as in
      // "LOGLIN/TIME,AGE".
      if (v.size() <= 6 || v[6] != '/') fail("Invalid command word: " + (v.size() > 7 ? v.substr(7) : std::string()));
      const std::string list = v.substr(7);
      int found = 0;
      std::size_t from = 0;
      for (const std::string& raw : split(list, ',')) {
        if (trim(raw).empty()) continue;
        const int idx = FindVariable(m_.names[0], m_.counts[0] + 1, trim(raw));
        if (idx < 0) fail(list.substr(from) + " is not a valid variable name");
        m_.items[0][static_cast<std::size_t>(idx)].varianceCovariate = 1;
        ++s.heteroL1Var;
        ++found;
        from += raw.size() + 1;
      }
      if (found == 0) failBare("If loglin specifed, at least one time-related variable must be specified\n");
      ui_.enableCommand(391, true);
    }
  } else if (is("UNRESTRICTED:N")) {
    s.skipUnrestricted = 1;
  } else if (is("LEVEL1:")) {
    // Also consumes the equation lines that follow, so the main loop resumes after the last of
    // them.
    level1(after(7));
  } else if (is("RESFIL1:")) {
    residual(after(8), 1);
  } else if (is("RESFIL2:") || is("RESROW:")) {
    residual(after(line.find(':') + 1), 2);
  } else if (is("RESFIL:")) {
    residual(after(7), 2);
  } else if (is("RESFIL3:") || is("RESCOL:")) {
    residual(after(line.find(':') + 1), 3);
  } else if (is("RESCLUS:")) {
    residual(after(8), 4);
  } else if (is("RESFIL1NAME:")) {
    s.resfilNames[0] = path(12);
  } else if (is("RESFIL2NAME:") || is("RESFILNAME:") || is("RESROWNAME:")) {
    s.resfilNames[1] = path(line.find(':') + 1);
  } else if (is("RESFIL3NAME:") || is("RESCOLNAME:") || is("RESCLUSNAME:")) {
    // Level-3, column and cluster files share one name slot, so the last of these lines wins.
    s.resfilNames[2] = path(line.find(':') + 1);
  } else if (is("RESFILTYPE:")) {
    const std::string v = after(11);
    if (startsWithNoCase(v, "SYSTAT")) {
      s.resfilType = 3;
    } else if (startsWithNoCase(v, "SAS")) {
      s.resfilType = 5;
    } else if (startsWithNoCase(v, "SPSS")) {
      s.resfilType = 6;
    } else if (startsWithNoCase(v, "STAT")) {
      s.resfilType = 8;
    } else if (startsWithNoCase(v, "FREEFO")) {
      s.resfilType = 2;
    } else {
      warn("Unrecognized residual file type: " + v);
    }
  } else {
    warn("Invalid command word: " + line);
  }
}

// Loads the text, splits it, resets the counters, runs the header and keyword steps and then
// reconciles settings that depend on each other. Stop ends the middle part early, but the final
// adjustments still run.
int Reader::read() {
  std::string text;
  {
    // The pointer closes the file on each way out of this block, before the model is built.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenFileHandle(m_.commandFileName, false), std::fclose);
    if (!in) {
      ui_.showMessage(CannotOpenMessage(m_.commandFileName));
      return 0;
    }
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
      text.append(buffer, n);
      // Checked after each chunk, so at most one buffer beyond the limit is held in memory.
      if (text.size() > max_command_file_bytes) {
        ui_.showMessage(m_.commandFileName + " is too large for a command file");
        return 0;
      }
    }
    // fread returns 0 both at the end and on an error; this tells them apart, so a partly read
    // file is not taken for a whole one.
    if (std::ferror(in.get())) {
      ui_.showMessage("Cannot read " + m_.commandFileName);
      return 0;
    }
  }
  // Lines end with LF, CR LF or CR; a last line needs no line end.
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      // CR LF is swallowed as one line end; otherwise it would add an empty line and shift the
      // line numbers in messages. Real empty lines are kept for the same reason.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines_.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines_.push_back(line);

  m_.commandFileLine = 0;
  m_.settings.lvr = 0;
  // The reader raises these counts as it goes, so leftovers from an earlier model would distort
  // them.
  m_.gammaCount = m_.level3RandomCount = m_.level2RandomCount = m_.level3EquationCount = m_.level1TermCount = 0;
  m_.categoryCount = 0;
  // One equation and one threshold unless a NONLIN line says otherwise.
  m_.level1EquationCount = 1;
  m_.thresholdCount = 1;
  m_.settings.reModel = 421;
  m_.miMdmCount = 0;
  int result = 0;
  try {
    openMdm();
    while (nextLine(line)) {
      ++m_.commandFileLine;
      if (static_cast<int>(line.size()) > max_command_line) fail("Line too long");
      // Empty lines, comments and lines that start with a blank are skipped but have been counted.
      if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) fail("No colon in line");
      // A value must follow the colon directly. TITLE is exempt, since a title may be empty or
      // begin with a blank.
      if ((colon + 1 == line.size() || line[colon + 1] == ' ') && !startsWithNoCase(line, "TITLE")) {
        fail(line + " is an incomplete line");
      }
      keyword(line);
    }
    // The deletion put off by level1: it is done once, however many equations had no intercept,
    // now that none of them needs the node.
    if (noIntercept_ > 0 && m_.outcomeNode != no_node) {
      selectItem(0, 0);
      DeleteLevel1Term(ctx_, ui_);
    }
    ui_.enableCommand(152, true);
    result = m_.outcomeNode != no_node ? 1 : 0;
  } catch (const Stop&) {
    result = 0;
  }
  RunSettings& s = m_.settings;
  // Done after the reading because the lines may come in different orders: with LAPLACE:Y, even a
  // later DOFISHER:N ends up as Fisher type 1.
  if (m_.modelType == 1 && (s.lvr || s.laplace || s.laplace6 || s.heteroL1Var)) s.fisherType = 1;
  if (m_.isUnivariate && m_.distribution == 3) {
    ui_.enableCommand(282, false);
    ui_.enableCommand(283, false);
  }
  // Without an MLF line the setting falls back to 0. The next line must come second, because
  // heterogeneous variance requires 1 whatever the file said.
  if (m_.modelType == 1 && !mlfRead_) s.mlf = 0;
  if (m_.modelType == 1 && s.heteroL1Var) s.mlf = 1;
  if (result == 1) {
    // Moves the current equations from the last ones read back to those of the first level-1 term,
    // looked up afresh because the intercept may have been deleted.
    const int t = node(m_.outcomeNode).next;
    m_.currentLevel1Term = t;
    m_.currentLevel2Equation = node(t).sub[0];
    if (m_.levelCount >= 3 && m_.currentLevel2Equation != no_node) {
      m_.currentLevel3Equation = m_.previousLevel3Equation = node(m_.currentLevel2Equation).sub[0];
    }
  }
  if (result == 0 && tablesMade_) CloseModel(ctx_, ui_);
  return result;
}

}  // namespace

// Builds the same kind of message as Reader::fail for callers that have just a code. Codes 402 and
// 413 ignore `text`, and an unknown code shows the prefix alone.
void CommandFileError(Context& ctx, Services& ui, int code, std::string_view text) {
  char buf[80];
  std::snprintf(buf, sizeof buf, kPrefix, ctx.model.commandFileLine);
  std::string t(text);
  std::string body;
  switch (code) {
    case 401: body = t + " does not exist"; break;
    case 402: body = "No colon in line"; break;
    case 403: body = t + " is an empty file"; break;
    case 404: body = "Cannot open " + t; break;
    case 405: body = t + " is not a valid variable name"; break;
    case 406: body = t + " is an incomplete line"; break;
    case 407: body = "Invalid centering option: " + t; break;
    case 408: body = "Invalid command word: " + t; break;
    case 409: body = "Did not expect to find: " + t; break;
    case 410: body = "Model incompletely specified: " + t; break;
    case 411: body = "Unrecognized residual file type: " + t; break;
    case 412: body = "Variable already used: " + t; break;
    case 413: body = "Invalid type of non-linear analysis: "; break;
    default: break;
  }
  ui.showMessage(buf + body);
}

int ReadCommandFile(Context& ctx, Services& ui, const CommandFileHooks& hooks) {
  // A new Reader for each call, so no flag or equation index carries over from an earlier file.
  return Reader(ctx, ui, hooks).read();
}

// Decides on the first line that is neither blank nor a comment and does not read beyond it. `why`
// is left alone when the answer is true.
bool LooksLikeCommandFile(const std::string& path, std::string& why) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileHandle(path, false), std::fclose);
  if (!file) {
    why = "it cannot be opened";
    return false;
  }
  std::string line;
  int number = 0;
  // c is an int so that EOF differs from every byte value; the loop ends after the last line has
  // been judged.
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = std::fgetc(file.get())) != EOF && c != '\n' && c != '\r') {
      // A null byte does not occur in a text file, so the search stops at the first one.
      if (c == '\0') {
        why = "it is not a text file";
        return false;
      }
      // The rest of a long line is read but not kept, which bounds the memory used on a file
      // without line ends.
      if (line.size() < 256) line.push_back(static_cast<char>(c));
    }
    ++number;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::size_t end = first;
    // The underscore and hyphen are needed for keywords such as R_E_MODEL and LVR-BETA. Blanks may
    // stand before the colon, and the first character must be a letter.
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_' || line[end] == '-'))
      ++end;
    while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
    if (end > first && std::isalpha(static_cast<unsigned char>(line[first])) && end < line.size() && line[end] == ':')
      return true;
    why = "line " + std::to_string(number) + " is not a KEYWORD:VALUE line";
    return false;
  }
  // Reached for an empty file and for one that holds nothing but blank lines and comments.
  why = "it holds no command line";
  return false;
}

}  // namespace trv::wtrv
