/*
 * Cuts command statements into words, file names, variable ranges and category pairs, working on a
 * 1-based scan position passed by reference, where a position above len means nothing is left.
 * Labels live in two places: lbread puts the 8-character form in the caller's vector and the full
 * text of longer ones in st.prob.wholeLabels, under the same index. labrng looks names up through
 * both, so it has to run after lbread and with the vector in the same order. fnam takes the number
 * of data files from the counts already stored in st.lda.file and records there what it opens.
 * catlab is built on nxtwd, while labrng and lbread take their words from anum.
 */
#include "language/names.h"

#include <algorithm>
#include <map>

#include "driver/files.h"
#include "driver/messages.h"
#include "driver/statements.h"
#include "driver/words.h"
#include "language/lexicon.h"
#include "language/numbers.h"
#include "language/text.h"
#include "shared/characters.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/scan.h"

namespace galvir {

using text::at;
using text::skipBlanks;

namespace {

// Compared with name.size() in fnam, so the limit counts bytes; a name of exactly 192 still
// passes.
constexpr int kNameField = 192;

// Gives a field five wide with the number at its right end: 12 becomes three blanks and "12".
std::string i5(int v) { return engines::fwrite("(I5)", {static_cast<int64_t>(v)}).front(); }

// Label field of a word: its first 8 characters, right-justified.
std::string labelOf(const std::string& word) { return rjust(text::trim(word), 8); }

// Records the label of variable i (0-based) as given where it is longer than the 8 characters that
// labels keep: names are matched with it whole.
void keepWhole(State& st, const std::vector<std::string>& labels, int i, const std::string& given) {
  // The list grows to the size of labels and is not shrunk here, so i has to be a valid index of
  // labels.
  if (st.prob.wholeLabels.size() < labels.size()) st.prob.wholeLabels.resize(labels.size());
  // An empty entry means the 8-character form is already the full label. Storing it also clears a
  // long label that an earlier reading left at this index.
  st.prob.wholeLabels[static_cast<size_t>(i)] = engines::characterCount(given) > kLabelLength ? given : std::string();
}

// The label of variable i (0-based) as given: the whole label where it is longer than 8.
std::string givenLabel(const State& st, const std::vector<std::string>& labels, size_t i) {
  // An index beyond both lists yields an empty string instead of an access out of range.
  if (i < st.prob.wholeLabels.size() && !st.prob.wholeLabels[i].empty()) return st.prob.wholeLabels[i];
  return i < labels.size() ? text::trim(labels[i]) : std::string();
}

bool sameName(std::string_view a, std::string_view b);

// Two labels that differ but become one when cut to 8 characters are refused, naming both (their
// 8-character forms would name one variable in the reports and files), and so are two that are one
// in the 8 bytes the files (GVD, matrix files) keep of a label, its whole characters that fit in
// them. Returns 0, or 2 after the message.
int distinctWhenCut(State& st, const std::vector<std::string>& labels, int nvar) {
  // A negative nvar becomes 0 before the cast; cast directly it would turn into a huge unsigned
  // count.
  const size_t n = std::min(labels.size(), static_cast<size_t>(std::max(nvar, 0)));
  // With j below i each pair is compared once, and the message names the lower-numbered variable
  // first. The first clash ends the check, so further ones are not told.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < i; ++j) {
      const std::string a = givenLabel(st, labels, j), b = givenLabel(st, labels, i);
      // Labels whose 8-character forms differ can still clash in bytes. Two labels that share four
      // two-byte letters and differ in the fifth take 10 bytes each, and only the shared four fit
      // in 8.
      if (!sameName(labels[i], labels[j])) {
        const std::string kept = engines::fieldInBytes(labels[i], kLabelLength);
        if (!sameName(engines::fieldInBytes(labels[j], kLabelLength), kept)) continue;
        const std::string& longer = text::trim(labels[i]).size() > kLabelLength ? b : a;
        report(st, "");
        report(st, " S_Y_N_T_A_X  E_R_R_O_R: The labels " + a + " (variable " + std::to_string(j + 1) + ") and " + b +
                       " (variable " + std::to_string(i + 1) + ") are both " + text::trim(kept) +
                       " in the 8 bytes the files keep of a label: " + longer + " takes " +
                       std::to_string(text::trim(rjust(longer)).size()) +
                       " bytes in UTF-8; give them labels that differ there.");
        scp(st, "S_Y_N_T_A_X  E_R_R_O_R: The labels " + a + " and " + b + " become one in the 8 bytes a file keeps.");
        return 2;
      }
      // Here the 8-character forms are equal. TEMPERATURE1 and TEMPERATURE2 both shorten to
      // TEMPERAT and are refused, but two labels equal in full, apart from case, pass; labrng then
      // finds the lower-numbered variable.
      if (sameName(a, b)) continue;
      report(st, "");
      report(st, " S_Y_N_T_A_X  E_R_R_O_R: The labels " + a + " (variable " + std::to_string(j + 1) + ") and " + b +
                     " (variable " + std::to_string(i + 1) + ") are both " + text::trim(labels[i]) +
                     " when cut to the 8 characters a label keeps; give them labels that differ in their first 8.");
      scp(st, "S_Y_N_T_A_X  E_R_R_O_R: The labels " + a + " and " + b + " become one when cut to 8 characters.");
      return 2;
    }
  return 0;
}

// Names match without regard to case.
bool sameName(std::string_view a, std::string_view b) {
  // Different lengths never match, which also keeps b[i] in range below. Padding counts as part of
  // a name, so callers must trim both sides or pad both alike.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (text::up(a[i]) != text::up(b[i])) return false;
  return true;
}

}  // namespace

void nxtwd(const std::string& line, int& pos, int len, std::string& word, int nw,
           std::string_view delims, char& term) {
  // The blank field is set before anything is read, so the return at the end of the text delivers
  // a blank word and a blank term.
  word.assign(static_cast<size_t>(std::max(nw, 0)), ' ');
  term = ' ';
  // Characters after the first blank in delims are ignored. A set without a blank is used whole,
  // and a blank then does not end a word.
  const size_t b = delims.find(' ');
  const std::string_view set = b == std::string_view::npos ? delims : delims.substr(0, b + 1);
  auto isDelim = [&](char c) { return set.find(c) != std::string_view::npos; };

  skipBlanks(line, pos, len);
  if (pos > len) return;
  std::string w;
  // Without a closing apostrophe the word runs to len. Delimiters inside the apostrophes are plain
  // text, but one that follows the closing apostrophe is still picked up as term by the loop at
  // the end.
  if (at(line, pos) == '\'') {
    int q = pos + 1;
    while (q <= len && at(line, q) != '\'') ++q;
    w = text::part(line, pos + 1, q - 1);
    pos = q + 1;
  } else {
    int q = pos;
    while (q <= len && !isDelim(at(line, q))) ++q;
    // Taking the delimiter as the word moves pos forward, so callers that loop until pos passes
    // len come to an end.
    if (q == pos) {  // a delimiter where the word should start: it is the word
      w = std::string(1, at(line, pos));
      pos = pos + 1;
    } else {
      w = text::part(line, pos, q - 1);
      if (q <= len) {
        term = at(line, q);
        pos = q + 1;
      } else {
        pos = q;
      }
    }
  }
  // A word longer than the field keeps its first nw characters: ABCDEF with nw = 4 gives ABCD.
  if (nw > 0) word = rjust(w.substr(0, static_cast<size_t>(nw)), static_cast<size_t>(nw));

  // Runs after skipBlanks, so two asterisks with blanks between them also count as the power sign.
  auto power = [&] {
    if (term == '*' && pos <= len && at(line, pos) == '*') {
      term = '^';
      ++pos;
      skipBlanks(line, pos, len);
    }
  };
  skipBlanks(line, pos, len);
  power();
  // Makes "X =5" read like "X=5": the blank ended the word, and the "=" behind it replaces the
  // blank term and is consumed. The loop stops once term is not blank, so a second delimiter stays
  // for the next call.
  while (term == ' ' && pos <= len && at(line, pos) != ' ' && isDelim(at(line, pos))) {
    term = at(line, pos);
    ++pos;
    skipBlanks(line, pos, len);
    power();
  }
}

void labrng(State& st, const std::string& stmt, int& pos, int len, int& first, int& last, int nvar,
            const std::vector<std::string>& labels, int& status, std::string_view lineText) {
  // the statement named with an unknown variable, on the report and the console
  const auto where = [&](const std::string& what) {
    const std::string line = text::trim(lineText.empty() ? std::string_view(stmt) : lineText);
    report(st, " IN THE LINE: " + line);
    scp(st, "S_Y_N_T_A_X  E_R_R_O_R: " + what + " IS NOT DEFINED IN THE LINE: " + line);
  };
  // This status stands when the list ends before an item is found; first is then 0 and last is
  // left as the caller had it.
  status = -1;
  first = 0;
  bool have = false;
  bool dash = false;
  for (;;) {
    skipBlanks(stmt, pos, len);
    if (pos > len) {
      // An open dash at the end reaches the last variable: with nvar = 10, "5-" gives 5 to 10.
      if (dash && have) last = nvar;
      if (have) status = 0;
      return;
    }
    const char c = at(stmt, pos);
    if (c == '-') {
      dash = true;
      ++pos;
      continue;
    }
    // A second item without a dash belongs to the next range and stays unread. "3 5-7" gives 3 to
    // 3 on the first call and 5 to 7 on the second.
    if (have && !dash) {
      status = 0;
      return;
    }
    int v = 0;
    if (text::isDigit(c)) {
      int err = 0;
      v = engines::itrunc(fnum(st, stmt, pos, len, err));
      if (err != 0) {
        status = 1;
        return;
      }
      // Each end is checked against 1..nvar, but not their order: "7-3" comes back as first 7 and
      // last 3.
      if (v < 1 || v > nvar) {
        message(st, Tag::Syntax, "VARIABLE NUMBER " + i5(v) + " IS NOT DEFINED.", 104);
        where("VARIABLE NUMBER " + std::to_string(v));
        status = 1;
        return;
      }
    } else {
      int commas = 0;
      std::string word(8, ' '), whole;
      anum(stmt, pos, len, commas, word, '-', &whole);
      const std::string w = text::trim(word);
      if (w == "/") {
        // Moving pos past the end makes the next call return -1, whatever text follows the slash.
        // An item read before the slash is still delivered by this call.
        pos = len + 1;
        if (have) status = 0;
        return;
      }
      // names are matched whole: a label longer than 8 by all of it, never by its first 8
      // characters, and a longer name matches no label of 8 or fewer
      const std::string name = whole.empty() ? w : whole;
      const int n = std::min(nvar, static_cast<int>(labels.size()));
      for (int i = 1; i <= n && v == 0; ++i)
        if (sameName(givenLabel(st, labels, static_cast<size_t>(i - 1)), name)) v = i;
      // Tested after the label search has failed, so a variable that is itself labelled ALL is
      // found as that variable. The word sets the range to 1..nvar even when an item was read
      // before it.
      if (v == 0 && w.size() <= 3 && text::upper(w).find("AL") != std::string::npos) {
        first = 1;
        last = nvar;
        status = 0;
        return;
      }
      if (v == 0) {
        message(st, Tag::Syntax, "VARIABLE LABEL " + (whole.size() > kLabelLength ? whole : word) + " IS NOT DEFINED.", 103);
        where("VARIABLE LABEL " + w);
        status = 1;
        return;
      }
    }
    // The first item is a complete range for now; the loop goes on to see whether a dash follows.
    if (!have) {
      first = last = v;
      have = true;
    } else {
      last = v;
      status = 0;
      return;
    }
  }
}

double varnr(const std::vector<std::string>& labels, const std::string& name, int nvar, int& errors,
             std::span<const std::string> whole) {
  const int n = std::min(nvar, static_cast<int>(labels.size()));
  // Without labels there is nothing to match, which counts as an error like an unknown name.
  if (n <= 0) {
    ++errors;
    return 0.0;
  }
  const bool constant = text::upper(name).find("CONST") != std::string::npos;
  for (int i = 1; i <= n; ++i) {
    const std::string& label = labels[static_cast<size_t>(i - 1)];
    // In this mode labels without CONST are passed over, even one that equals the name in full.
    if (constant) {
      if (text::upper(label).find("CONST") != std::string::npos) return i;
      continue;
    }
    // matched whole, as in labrng
    const size_t k = static_cast<size_t>(i - 1);
    const bool given = k < whole.size() && !whole[k].empty();
    // A long label is compared with the trimmed name, a short one with the name as passed. The
    // name therefore needs the same padding as the label: "X1" does not equal X1 behind six
    // blanks.
    if (given ? sameName(whole[k], text::trim(name)) : sameName(label, name)) return i;
  }
  ++errors;
  return 0.0;
}

int catlab(const std::string& stmt, int& pos, int len, int& listEnd, std::vector<std::string>& list) {
  const int start = pos;
  int eq = pos;
  while (eq <= len && at(stmt, eq) != '=') ++eq;
  if (eq > len) {  // no pairs: the whole statement is the variable list
    listEnd = len;
    return 0;
  }
  // Steps back from the first "=" over blanks and then over the value word. In "X1 X2 1=LOW
  // 2=HIGH" the "=" is at 8 and the value at 7, so listEnd becomes 6 and the pairs start at 7.
  int w = eq - 1;
  while (w >= start && at(stmt, w) == ' ') --w;
  while (w >= start && at(stmt, w) != ' ') --w;
  listEnd = w;  // the word in front of "=" starts at w + 1
  int p = w + 1;
  int count = 0;
  while (p <= len) {
    std::string value;
    std::string label;
    char term = ' ';
    nxtwd(stmt, p, len, value, 4, "= ", term);
    nxtwd(stmt, p, len, label, 4, " ", term);
    // Both parts are exactly four characters wide, which fixes the columns: 1=LOW is stored as "
    // 1 LOW". Pairs are appended, so entries already in the list stay.
    list.push_back(value + label);
    ++count;
  }
  // The pairs are consumed, but the caller still has to read the variable list in front of them,
  // from start to listEnd.
  pos = start;
  return count;
}

namespace {

// What an output file of the OU line holds, as the message that refuses a name two of them
// share says it ("the covariance matrix file (CM=)"); blank for the other files.
std::string outputUse(int key) {
  // The keys view string literals, so they stay valid for the life of the table. Five correlation
  // keywords share one wording; the keyword in brackets tells them apart.
  static const std::map<std::string_view, std::string_view> kinds = {
      {"MM", "moment matrix"},         {"CM", "covariance matrix"},
      {"KM", "correlation matrix"},    {"AM", "augmented moment matrix"},
      {"PM", "correlation matrix"},    {"OM", "correlation matrix"},
      {"TM", "correlation matrix"},    {"RM", "correlation matrix"},
      {"ME", "means"},                 {"SD", "standard deviations"},
      {"AC", "asymptotic covariance matrix"}, {"AV", "asymptotic variances"},
      {"TH", "thresholds"},            {"SM", "matrix"},
      {"SA", "asymptotic covariance matrix"}, {"SV", "asymptotic variances"}};
  const std::string_view name = keywordName(key);
  const auto it = kinds.find(name);
  if (it == kinds.end()) return {};
  return std::string(it->second) + " file (" + std::string(name) + "=)";
}

}  // namespace

int fnam(State& st, const std::string& stmt, int& pos, int len, int line, int key, int written) {
  // For these keys no file name is read: pos stays where it is and nothing is opened.
  if ((key >= 17 && key <= 22) || (key >= 32 && key <= 37)) return 0;
  while (pos <= len && (at(stmt, pos) == ' ' || at(stmt, pos) == '=')) ++pos;
  if (pos > len) {
    report(st, " No file name found. Program stopped");
    return 1;
  }
  // The slot is the index into st.prob.files. By the formula FI (12) gives 2, SR (14) gives 4 and
  // ME (25) gives 7; the tests below override it, and the SP, SY and SI lines come before the
  // keyword tests.
  int slot = key < 25 ? key - 10 : key - 18;
  if (line == kSP || line == kSY) slot = 2;
  else if (line == kSI) slot = 13;
  else if (key == kKeyBM) slot = 10;
  else if (key == kKeyTH) slot = 11;
  else if (key == kKeySE) slot = 12;
  else if (line == kLA) slot = 1;
  else if (line == kFT) slot = 9;
  // The formula would give these three keys slots 43 to 45. Their branch below returns before the
  // slot is used as an index, and they are kept out of the data files here.
  const bool yfile = key == kKeyYE || key == kKeyYS || key == kKeyYT;
  const bool dataFile = slot == 2 && !yfile;
  // Counts the files that were given a number of variables, so NI= has to be read before the file
  // names: NI=5,4 makes two names required. Without any count one name is read.
  int announced = 0;
  for (const DataFile& f : st.lda.file)
    if (f.nvar > 0) ++announced;
  const int names = dataFile ? std::max(announced, 1) : 1;

  for (int n = 1; n <= names; ++n) {
    skipBlanks(stmt, pos, len);
    if (pos > len) {
      report(st, " No file name found. Program stopped");
      return 1;
    }
    std::string name;
    if (at(stmt, pos) == '\'') {
      int q = pos + 1;
      while (q <= len && at(stmt, q) != '\'') ++q;
      name = text::part(stmt, pos + 1, q - 1);
      pos = q + 1;
    } else {
      // A bare name ends at a blank, semicolon or comma; a name that contains one of these has to
      // stand in apostrophes.
      int q = pos;
      while (q <= len && at(stmt, q) != ' ' && at(stmt, q) != ';' && at(stmt, q) != ',') ++q;
      name = text::part(stmt, pos, q - 1);
      pos = q;
    }
    if (static_cast<int>(name.size()) > kNameField) {
      report(st, " F_A_T_A_L  E_R_R_O_R: FILE NAME LONGER THAN 192 CHARACTERS: " + name.substr(0, 40) + "...");
      return 1;
    }
    // Checked before the open because nfile is used below as the index of the next free entry. The
    // count carries over from earlier file statements.
    if (dataFile && st.lda.nfile >= kMaxDataFiles) {
      report(st, " F_A_T_A_L  E_R_R_O_R: MORE THAN 10 DATA FILES SPECIFIED.");
      return 1;
    }
    double number = 0.0;
    // The apostrophes are already gone here, so a quoted '12' is taken as unit 12 just like a bare
    // 12.
    const bool isUnit = !name.empty() && engines::rconv(std::string_view(name), number);

    if (yfile) {
      // Bound by reference, so a unit number given in the statement goes straight into the
      // regression settings.
      int& unit = key == kKeyYE ? st.reg.iye : key == kKeyYS ? st.reg.iys : st.reg.iyt;
      if (isUnit) {
        unit = engines::itrunc(number);
        if (lfile(st, "", unit, 4) != 0) return 1;
      } else if (lfile(st, name, unit, 4) != 0) {
        return 1;
      }
      return 0;
    }
    // Here the name is only noted and the write request set; no file is opened and
    // st.prob.files[4] is unchanged. The length test keeps the subtraction from wrapping below
    // zero.
    if (slot == 4 && !isUnit && name.size() >= 4 && text::upper(name.substr(name.size() - 4)) == ".GVD") {
      st.gvdf.write = 1;
      st.gvdf.name = name;
    } else if (dataFile) {
      DataFile& f = st.lda.file[static_cast<size_t>(st.lda.nfile)];
      const bool spss = line == kSP || line == kSY;
      int unit = isUnit ? engines::itrunc(number) : f.unit;
      if (lfile(st, isUnit ? std::string() : name, unit, spss ? 55 : 2) != 0) return 1;
      f.unit = unit;
      // The name comes from the unit table instead of the statement, so an entry given as a unit
      // number gets its name the same way.
      f.name = st.units.name(unit);
      st.spss_info.fromFile = spss ? 1 : 0;
      // files[2] keeps the unit of the first data file; later ones are reached through
      // st.lda.file.
      if (st.lda.nfile == 0) st.prob.files[2] = unit;
      // Raised after a successful open, so a failed file does not count and its entry stays the
      // next free one.
      ++st.lda.nfile;
    } else {
      int unit = isUnit ? engines::itrunc(number) : st.prob.files[slot];
      if (!isUnit) unit = 0;
      // SM alone would not tell which matrix was asked for, so the keyword as written takes
      // precedence when it is given.
      if (lfile(st, isUnit ? std::string() : name, unit, slot, outputUse(written != 0 ? written : key)) != 0) return 1;
      st.prob.files[slot] = unit;
    }
    skipBlanks(stmt, pos, len);
    if (at(stmt, pos) == ';' || at(stmt, pos) == ',') ++pos;
  }
  return 0;
}

int lbread(State& st, int unit, std::vector<std::string>& labels, std::string& buf, int& pos, int& len,
           int nvar) {
  if (static_cast<int>(labels.size()) < nvar) labels.resize(static_cast<size_t>(nvar), std::string(8, ' '));
  std::string format = st.prob.format;
  if (text::blank(format)) {
    // The format line is read before any label. If format is still blank afterwards, the labels
    // are read word by word instead.
    if (fread(st, buf, pos, len, format, unit, kReadEcho) != 0) return 1;
  }
  if (!text::blank(format)) {
    std::vector<engines::FItem> items;
    try {
      const engines::FortranFormat f = engines::FortranFormat::compile(format);
      auto next = [&](std::string& record) {
        int p = 1;
        int l = 0;
        if (readc(st, record, p, l, unit, kReadLine) != 0) return false;
        return true;
      };
      // One character item is requested per variable, which is why each item is taken as a string
      // below. Fewer items than variables leave the remaining labels as they were.
      items = f.read(next, std::vector<char>(static_cast<size_t>(nvar), 'a'));
    } catch (const engines::FormatError&) {
      report(st, " F_A_T_A_L  E_R_R_O_R: INVALID FORMAT FOR LABELS: " + text::trim(format));
      return 1;
    } catch (const engines::IoError&) {
      return 1;  // end of file, reported by the reader
    }
    for (int i = 0; i < nvar && static_cast<size_t>(i) < items.size(); ++i) {
      const std::string label = text::trim(std::get<std::string>(items[static_cast<size_t>(i)]));
      labels[static_cast<size_t>(i)] = labelOf(label);
      keepWhole(st, labels, i, label);
    }
    // Marks the buffer as used up, so the caller goes on with a fresh record.
    pos = len + 1;
    return distinctWhenCut(st, labels, nvar);
  }
  // word by word; a label file starts on a new line
  if (unit != st.lunits.input) pos = len + 1;
  int i = 1;
  while (i <= nvar) {
    if (pos > len) {
      // Labels may run over several records; reading goes on until nvar labels are placed or a
      // slash is met.
      if (readc(st, buf, pos, len, unit, kReadEcho) != 0) return 1;
      continue;
    }
    int commas = 0;
    std::string word(8, ' '), whole;
    const int before = pos;
    anum(buf, pos, len, commas, word, ' ', &whole);
    if (pos <= before && pos <= len) pos = before + 1;  // never stall
    const std::string w = text::trim(word);
    // Leaves the loop but not the function, so the labels read so far still go through the clash
    // check.
    if (w == "/") break;
    if (!w.empty()) {
      labels[static_cast<size_t>(i - 1)] = labelOf(word);
      keepWhole(st, labels, i - 1, whole);
    }
    // Commas move the index and can skip variables: a word at variable 1 counted with two commas
    // moves i to 3, and variable 2 keeps its default label. An empty word without commas does not
    // advance i.
    i += w.empty() ? commas : std::max(commas, 1);
  }
  return distinctWhenCut(st, labels, nvar);
}

}  // namespace galvir
