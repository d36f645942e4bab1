// Readers of KORVEL and TALMORE command files: the title, comments, group data sources,
// matrix forms and modes, constraint lines and output options that the engine's system
// files do not carry.  Unknown statements and parameters are skipped.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korpath/keywords.h"
#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "text.h"

namespace korpath {

namespace {

// Set by a file name or format that the model's fields cannot keep whole; the read then fails.
bool g_fileNameTooLong = false;

// A file name or data format (`what`) of a command file into a field of the model, whole or
// not at all; the read's first text refused is named in a message with the limit and `advice`.
template <size_t N>
void CopyWhole(char (&dst)[N], const std::string& text, const char* what, const char* advice) {
  // The last of the N places is kept for the terminating zero, so a text of exactly N - 1
  // characters still fits.
  if (text.size() <= N - 1) {
    CopyText(dst, text);
    return;
  }
  // The field is emptied instead of being given a shortened name, which could point at some other
  // file.
  std::memset(dst, 0, N);
  if (!g_fileNameTooLong)
    ShowMessage("The " + std::string(what) + " " + text + " has " + std::to_string(text.size()) +
                " characters; a model keeps " + what + "s of at most " + std::to_string(N - 1) + ". " + advice);
  // Reading goes on after a refusal. ReadCommandFile looks at this flag once the reader is done
  // and then returns 0 in place of its result.
  g_fileNameTooLong = true;
}

template <size_t N>
void CopyFileName(char (&dst)[N], const std::string& name) {
  CopyWhole(dst, name, "file name",
            "Name the file relative to the command file's folder or move it to a shorter path.");
}

template <size_t N>
void CopyFormat(char (&dst)[N], const std::string& format) {
  CopyWhole(dst, format, "data format", "Shorten it, for instance with repeat counts.");
}

// One less than the 320 characters of AppendComment's array, which leaves room for the terminating
// zero.
constexpr size_t kCommentsLimit = 319;

// The result has as many characters as the input, so a position found in one holds in the other;
// ReadDataSentence and ReadTalmoreFile count on that. The cast to unsigned char is needed because
// toupper is undefined for negative values.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Just the text is raised to upper case, so `key` must be passed in upper case to match at all.
bool StartsWith(std::string_view text, std::string_view key) {
  if (text.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != key[i]) return false;
  return true;
}

// Returns s.size() when nothing but blanks is left, so callers compare the result with the size
// before they index.
size_t SkipBlanks(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

size_t SkipToken(std::string_view s, size_t pos) {
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
  return pos;
}

bool IsCommentLine(std::string_view line) {
  const size_t p = SkipBlanks(line, 0);
  // A blank line counts as a comment, which lets NextTextLine pass over it.
  if (p >= line.size()) return true;
  const char c = line[p];
  return c == '\r' || c == '\n' || c == '!' || (c == '/' && p + 1 < line.size() && line[p + 1] == '*');
}

// Lines of the file, whole, without their line ends (LF, CR LF or CR). A name that is no
// regular file (a folder, a pipe that would wait for a writer, a device) is not read.
bool ReadLines(const char* path, std::vector<std::string>& lines) {
  if (path == nullptr) return false;
  std::error_code ec;
  // The overload with an error code reports a missing or unreachable name as false instead of
  // throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // Binary mode keeps the line ends as they are in the file; the loop below does the splitting for
  // all three kinds.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.emplace_back(text, start, i - start);
      // CR LF is one line end: for "a\r\nb" the CR closes "a", the LF is stepped over and the next
      // line starts at "b". Without this step an empty line would come between them.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // A last line without a line end is still taken, while a text that ends in one adds no empty
  // line.
  if (start < text.size()) lines.emplace_back(text, start, text.size() - start);
  return true;
}

// One parameter NAME, NAME=VALUE or NAME:VALUE.
struct Param {
  std::string name;
  std::string value;
  // Stays false for "NAME=" with nothing after it, because NextParam sets it from the value being
  // non-empty. Code that sees true may therefore read value[0].
  bool hasValue = false;
};

// Statements of a command file: ";" ends one, a lone C at the end of a line continues it.
class StatementReader {
 public:
  // The end flag is the caller's own variable, held by reference, so it must outlive the reader.
  StatementReader(std::vector<std::string> lines, int32_t& eof) : lines_(std::move(lines)), eof_(eof) {}

  // The next line as it stands (comment lines included); false at the end.
  bool NextLine(std::string& line) {
    // The flag is set when a line is asked for beyond the last one, not when the last one is
    // handed out.
    if (next_ >= lines_.size()) {
      eof_ = 1;
      return false;
    }
    line = lines_[next_++];
    return true;
  }

  // The next line that is not a comment.
  bool NextTextLine(std::string& line) {
    while (NextLine(line))
      if (!IsCommentLine(line)) return true;
    return false;
  }

  // Gives back a line that the head loops have read too far; NextStatement takes it before any new
  // line. It replaces whatever was pending.
  void Push(std::string text) { pending_ = std::move(text); }

  // The rest of the current line after the statement, or "".
  std::string TakePending() {
    std::string p = pending_;
    // Once emptied, the rest of the line cannot come back as a statement; the format after "FO;"
    // is fetched this way.
    pending_.clear();
    return p;
  }

  // Text left after a ";" comes before the next line: "DA NI=6; MO NX=3" gives "DA NI=6" and then
  // " MO NX=3". The leading blank stays, so callers skip blanks first.
  bool NextStatement(std::string& statement) {
    std::string text;
    if (!Pending(text) && !NextTextLine(text)) return false;
    statement = Split(text);
    JoinContinuation(statement);
    return true;
  }

 private:
  bool Pending(std::string& text) {
    if (Trim(pending_).empty()) {
      pending_.clear();
      return false;
    }
    text = pending_;
    pending_.clear();
    return true;
  }

  // Both callers come here with pending_ empty, so storing the rest after the ";" overwrites
  // nothing.
  std::string Split(const std::string& text) {
    const size_t semi = text.find(';');
    if (semi == std::string::npos) return text;
    pending_ = text.substr(semi + 1);
    return text.substr(0, semi);
  }

  // A last token "C" (either case) continues the statement on the next line.
  void JoinContinuation(std::string& statement) {
    for (;;) {
      // Text after a ";" shows that the statement was ended there, so a C before it is not a
      // continuation mark.
      if (!pending_.empty()) return;
      std::string t = Trim(statement);
      if (t.size() < 1) return;
      const char last = t.back();
      // The C must stand alone: "NX=3 C" continues, "MA=C" does not.
      const bool lone = (last == 'C' || last == 'c') &&
                        (t.size() == 1 || t[t.size() - 2] == ' ' || t[t.size() - 2] == '\t');
      if (!lone || t.size() == 1) return;
      std::string more;
      if (!NextTextLine(more)) {
        // The file ended after the mark, so the statement is returned without its C.
        statement = t.substr(0, t.size() - 1);
        return;
      }
      // The loop then tests the joined text again, so a statement can run over several lines, each
      // ending in C.
      statement = t.substr(0, t.size() - 1) + " " + Split(more);
    }
  }

  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::string pending_;
  int32_t& eof_;
};

// The parameter at pos; pos moves past it.  False when no parameter is left.
// A value from pos: a quoted one ('my data.dat') to its closing quote, stored without the
// quotes; otherwise up to a blank, a tab or one of `stops`.  pos moves past it.
std::string TakeValue(std::string_view s, size_t& pos, const char* stops) {
  if (pos < s.size() && s[pos] == '\'') {
    const size_t close = s.find('\'', pos + 1);
    // Without a closing quote the value runs to the end of the text.
    const size_t end = close == std::string_view::npos ? s.size() : close;
    std::string v(s.substr(pos + 1, end - pos - 1));
    pos = close == std::string_view::npos ? s.size() : close + 1;
    return v;
  }
  // With `stops` empty, as NextParam passes it, commas and colons stay in the value: PH=SY,FR
  // gives "SY,FR".
  size_t v = pos;
  while (v < s.size() && s[v] != ' ' && s[v] != '\t' && std::strchr(stops, s[v]) == nullptr) ++v;
  std::string value(s.substr(pos, v - pos));
  pos = v;
  return value;
}

// Name, separator and value must touch: "NX=3" is one parameter, while "NX = 3" gives the names
// "NX" and "3", both without a value.
bool NextParam(std::string_view s, size_t& pos, Param& p) {
  pos = SkipBlanks(s, pos);
  if (pos >= s.size()) return false;
  p = Param{};
  size_t end = pos;
  while (end < s.size() && s[end] != '=' && s[end] != ':' && s[end] != ' ' && s[end] != '\t') ++end;
  p.name = std::string(s.substr(pos, end - pos));
  pos = end;
  if (pos < s.size() && (s[pos] == '=' || s[pos] == ':')) {
    ++pos;
    p.value = TakeValue(s, pos, "");
    p.hasValue = !p.value.empty();
  }
  // The name is empty when the text starts with a separator, as in "=5". That piece is dropped and
  // the next one read; pos has already moved past the separator, so the recursion comes to an end.
  if (p.name.empty()) return NextParam(s, pos, p);
  return true;
}

// A form or mode code in the first two characters of a value or after a ",".
int FindCode(const char (*table)[3], int count, const std::string& value) {
  int code = FindKey(table, count, value.c_str());
  if (code >= 0) return code;
  // Trying the text after each comma lets form and mode stand in either order. The first code
  // found wins; after a trailing comma the pointer is at the string's terminating zero.
  for (size_t c = value.find(','); c != std::string::npos; c = value.find(',', c + 1)) {
    code = FindKey(table, count, value.c_str() + c + 1);
    if (code >= 0) return code;
  }
  return -1;
}

// The result is stored as the form code 0 to 8 that LayOutRecords switches on, so the order of
// g_formKeys has to agree with its cases.
int FindForm(const std::string& value) { return FindCode(g_formKeys, 9, value); }
// The result is stored as the mode code 0 to 5 that ApplyMode switches on.
int FindMode(const std::string& value) { return FindCode(g_modeKeys, 6, value); }

// "(" ... matching ")" from pos; pos moves past it.
std::string TakeParenthesized(std::string_view s, size_t& pos) {
  const size_t open = s.find('(', pos);
  if (open == std::string_view::npos) return {};
  // Counting depth keeps nested groups whole: in "(2(F3.0,X))" the first ")" brings the depth from
  // 2 to 1 and the second to 0, which ends the text.
  int depth = 0;
  size_t i = open;
  for (; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    else if (s[i] == ')' && --depth == 0) break;
  }
  // When the closing parenthesis is lacking, all the rest is taken.
  const size_t end = i < s.size() ? i + 1 : s.size();
  pos = end;
  return std::string(s.substr(open, end - open));
}

// Places of the moment matrix, the means and the standard deviations among a group's lines.
void OrderMatrix(GROUPSTRUCT& g) { g.nMatrixOrder = static_cast<uint8_t>(1 + (g.nMeansOrder ? 1 : 0) + (g.nSDOrder ? 1 : 0)); }
// A place is one more than the number of the other two already placed, with 0 meaning not yet met:
// matrix, standard deviations, means in that order give 1, 2 and 3.
void OrderMeans(GROUPSTRUCT& g) { g.nMeansOrder = static_cast<uint8_t>(1 + (g.nMatrixOrder ? 1 : 0) + (g.nSDOrder ? 1 : 0)); }
void OrderSD(GROUPSTRUCT& g) { g.nSDOrder = static_cast<uint8_t>(1 + (g.nMatrixOrder ? 1 : 0) + (g.nMeansOrder ? 1 : 0)); }

void AppendComment(char (&comments)[320], const std::string& text) {
  const size_t have = std::strlen(comments);
  // A text that does not fit is left out whole instead of being cut; a shorter one after it may
  // still be added.
  if (have + text.size() > kCommentsLimit) return;
  std::memcpy(comments + have, text.data(), text.size());
  comments[have + text.size()] = '\0';
}

// The 52 entries of the OU line: 25 output keywords, 21 save keys, 6 methods.
void ReadOUParams(CKorstruct& k, std::string_view s, size_t pos, int entries) {
  Param p;
  while (NextParam(s, pos, p)) {
    int entry = -1;
    for (int e = 0; e < entries && entry < 0; ++e) {
      // The three tables are searched as one list, and the first match wins. Entry 27, for
      // instance, is g_matrixKeys[2] and belongs to m_bSave[2]. A caller passing 5 as `entries`
      // reaches the first five output keywords and nothing else.
      const char* key = e < 25 ? g_outputKeys[e] : (e < 46 ? g_matrixKeys[e - 25] : g_methodKeys[e - 46]);
      if (p.name.size() >= 2 && StartsWith(p.name, key)) entry = e;
    }
    if (entry < 0) continue;
    const char* v = p.value.c_str();
    if (entry == 0) {
      if (p.hasValue) {
        const int m = FindKey(g_methodKeys, 6, v);
        // An unknown method name is stored as 6, one past the codes 0 to 5 of g_methodKeys.
        k.m_nMethod = m >= 0 ? m : 6;
      }
    } else if (entry <= 10) {
      // Entries 1 to 10 are plain switches for m_bPrint[0] to m_bPrint[9]; one written with a
      // value is ignored.
      if (!p.hasValue) k.m_bPrint[entry - 1] = 1;
    } else if (entry >= 14 && entry <= 17) {
      if (!p.hasValue) {
        if (entry == 14) k.m_bNoStart = 1;
        if (entry == 15) k.m_bRidge = 1;
        if (entry == 16) k.m_bAutoModify = 1;
        if (entry == 17) k.m_bScalingOff = 1;
      }
    } else if (entry < 25) {
      // The remaining output keywords carry a number, so without a value the model keeps what it
      // had.
      if (!p.hasValue) continue;
      switch (entry) {
        case 11: k.m_nDecimals = std::atoi(v); break;
        case 12: k.m_dRidgeConst = std::atof(v); break;
        case 13: k.m_nSigLevel = std::atoi(v); break;
        case 18: k.m_fMaxTime = static_cast<float>(std::atof(v)); break;
        case 19: k.m_nIterations = std::atoi(v); break;
        // OFF is stored as 0.
        case 20: k.m_nAdmissibility = StartsWith(v, "OFF") ? 0 : std::atoi(v); break;
        case 21: k.m_dEpsilon = std::atof(v); break;
        default: break;  // SE TV MI
      }
    } else if (entry < 46) {
      // A save key takes effect through its file name; without one neither the flag nor the name
      // changes.
      if (p.hasValue) {
        k.m_bSave[entry - 25] = 1;
        CopyFileName(k.m_szSaveFile[entry - 25], p.value);
      }
    } else if (!p.hasValue) {
      // A method may also be named by itself, without the keyword of entry 0.
      k.m_nMethod = entry - 46;
    }
  }
}

}  // namespace

int CKorstruct::ReadCommandFile(const char* path, int bKorvel) {
  // The flag is one variable for all models, so a refusal in an earlier read must not count here,
  // and two reads must not run at the same time.
  g_fileNameTooLong = false;
  const int r = bKorvel ? ReadKorvelFile(path) : ReadTalmoreFile(path);
  if (g_fileNameTooLong) {
    g_fileNameTooLong = false;
    // The model keeps whatever else was read, so a return of 0 does not mean that it is unchanged.
    return 0;
  }
  return r;
}

// ---------------------------------------------------------------- KORVEL

int CKorstruct::ReadKorvelFile(const char* path) {
  std::vector<std::string> lines;
  // A file that cannot be read is refused before anything in the model is cleared.
  if (!ReadLines(path, lines)) return 0;
  m_bEOF = 0;
  std::memset(m_szComments, 0, sizeof m_szComments);
  // The groups must exist already: the reader fills them but does not create them or set their
  // number.
  for (GROUPSTRUCT& g : m_groups) {
    ClearGroupData(g);
    g.strConstraints.clear();
  }
  StatementReader rd(std::move(lines), m_bEOF);

  // head: title and comments up to the DA line
  std::string line;
  for (;;) {
    // NextLine is used instead of NextTextLine so that comment lines reach the model's comments. A
    // file that ends before a DA line still counts as read.
    if (!rd.NextLine(line)) {
      m_bSyntaxRead = 1;
      return 1;
    }
    const size_t p = SkipBlanks(line, 0);
    if (p >= line.size()) continue;
    if (StartsWith(std::string_view(line).substr(p), "DA")) {
      // The DA line is handed back so that the statement loop below meets it as its first
      // statement.
      rd.Push(line);
      break;
    }
    if (StartsWith(std::string_view(line).substr(p), "TI")) CopyText(m_szTitle, Trim(line));
    else AppendComment(m_szComments, line);
  }

  // Counts the groups closed by an OU line. Reading stops after the OU line of the last group, and
  // what follows it is not looked at.
  int g = 0;
  std::string st;
  while (g < m_nGroups && rd.NextStatement(st)) {
    const size_t p = SkipBlanks(st, 0);
    const int key = p < st.size() ? FindKey(g_lineKeys, 34, st.c_str() + p) : -1;
    // m_nGroups may be larger than the array, so the index is checked before use.
    if (g >= m_groups.GetSize()) break;
    GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
    if (key == 1) {  // DA
      size_t pos = SkipToken(st, p);
      Param prm;
      while (NextParam(st, pos, prm)) {
        if (!prm.hasValue) continue;
        const int da = FindKey(g_daKeys, 6, prm.name.c_str());
        if (da == 3) {
          static const char kinds[] = "ACKMOPRT";
          // Each code belongs to the letter at the same place in `kinds`: a value "KM" starts with
          // K, the third letter, and gives 3. The two lists must be changed together.
          static const uint8_t codes[] = {5, 2, 3, 1, 6, 4, 8, 7};
          const char* at = std::strchr(kinds, std::toupper(static_cast<unsigned char>(prm.value[0])));
          // strchr also finds the terminating zero of `kinds`, which has no code, hence the second
          // test.
          if (at != nullptr && *at != '\0') grp.nMatrixKind = codes[at - kinds];
        } else if (da == 5) {
          m_nReplications = std::atoi(prm.value.c_str());
        }
      }
    } else if (key == 2) {  // MO
      // A later group starts from the forms and modes of the group before it, and its own
      // parameters then replace some of them. Groups are read in order, so the previous one is
      // complete by now.
      if (g > 0) {
        const GROUPSTRUCT& prev = m_groups[static_cast<size_t>(g - 1)];
        std::memcpy(grp.form, prev.form, sizeof grp.form);
        std::memcpy(grp.mode, prev.mode, sizeof grp.mode);
      }
      size_t pos = SkipToken(st, p);
      Param prm;
      while (NextParam(st, pos, prm)) {
        const int m = FindKey(g_matrixKeys, 13, prm.name.c_str());
        if (m >= 0 && m <= kTD) {
          const int f = FindForm(prm.value);
          // The form is stored before the mode is judged, because the mode is kept just for forms
          // 1, 2 and 5, the ones whose records LayOutRecords sets by mode. A value holding a mode
          // alone is judged by the form already there.
          if (f >= 0) grp.form[m] = static_cast<uint8_t>(f);
          const int form = grp.form[m];
          const int md = FindMode(prm.value);
          if (md >= 0 && (form == 1 || form == 2 || form == 5)) grp.mode[m] = static_cast<uint8_t>(md);
        } else if (m >= kTY && m <= kKA) {
          const int md = FindMode(prm.value);
          if (md >= 0) grp.mode[m] = static_cast<uint8_t>(md);
        } else if (m < 0 && StartsWith(prm.name, "FI")) {
          // Form 5 with mode 0 is symmetric and fixed, in the codes that SetDefaultForms uses.
          grp.form[kPH] = 5;
          grp.mode[kPH] = 0;
        }
      }
    } else if (key >= 6 && key <= 19) {  // data lines
      // Keys 6 to 13 are matrix lines and give data kinds 0 to 7, 14 is the means, 15 the standard
      // deviations, and 16 to 19 give weight kinds 1 to 4.
      const bool matrixLine = key <= 13;
      if (matrixLine) {
        grp.nDataKind = static_cast<uint8_t>(key - 6);
        OrderMatrix(grp);
      } else if (key == 14) {
        OrderMeans(grp);
      } else if (key == 15) {
        OrderSD(grp);
      } else {
        grp.nWeightKind = static_cast<uint8_t>(key - 15);
      }
      const bool weight = key >= 16;
      // Starts at the line's own key word, not after it, because that word can carry the file name
      // itself, as in RA=name.
      size_t pos = p;
      Param prm;
      bool firstValue = true;
      while (NextParam(st, pos, prm)) {
        int code = FindKey(g_dataLineKeys, 5, prm.name.c_str());
        // Every data line accepts a file name; format and rewind are for lines other than weights;
        // the two storage words are for matrix lines except key 6.
        const bool allowed = code == 0 || (!weight && (code == 1 || code == 2)) ||
                             (matrixLine && key != 6 && (code == 3 || code == 4));
        // the first parameter with a value names the file when it is none of these (RA=name)
        if (!allowed && !(prm.hasValue && firstValue)) continue;
        if (!allowed) code = 0;
        if (prm.hasValue) firstValue = false;
        if (code == 0 && prm.hasValue) {
          if (matrixLine) {
            grp.bFromFile = 1;
            CopyFileName(grp.szDataFile, prm.value);
          } else if (weight) {
            CopyFileName(grp.szWeightFile, prm.value);
          }
        } else if (code == 1) {
          // The format is the rest of the line after the ";" or else the next text line. It is
          // consumed for means and standard deviations too, where it is not kept, since it would
          // otherwise be read as the next statement.
          std::string format = Trim(rd.TakePending());
          if (format.empty()) rd.NextTextLine(format);
          if (matrixLine) {
            grp.bFormat = 1;
            CopyFormat(grp.szFormat, Trim(format));
          }
        } else if (code == 2) {
          if (matrixLine) grp.bRewind = 1;
        } else if (code == 3 || code == 4) {
          grp.bFull = code == 4 ? 1 : 0;
        }
      }
    } else if (key >= 27 && key <= 29) {  // EQ CO IR
      // The constraint lines are kept as text, one per CR LF, in the order of the file.
      grp.strConstraints += Trim(st) + "\r\n";
    } else if (key == 32) {  // OU
      // The OU line closes its group. Its options belong to the whole model, so moving g on first
      // does not matter, and a later group's OU line overrides the same options of an earlier one.
      ++g;
      ReadOUParams(*this, st, SkipToken(st, p), 52);
    } else if (key == 33) {  // PD
      m_bPathDiagram = 1;
    }
  }
  m_bSyntaxRead = 1;
  return 1;
}

// ---------------------------------------------------------------- TALMORE

namespace {

// `length` is written by hand and must equal the length of `key`, which is in upper case like the
// text it is compared with.
struct Sentence {
  const char* key;
  size_t length;
};

// The place in this table is the sentence's code, so a new entry in the middle shifts the values
// of SentenceCode below.
const Sentence kSentences[36] = {
    {"TITLE", 5},     {"GROUP", 5},     {"OBSERVED", 8},  {"LABELS", 6},    {"REORDER V", 9},
    {"Y-VARIABL", 9}, {"RAW DATA", 8},  {"MOMENTS", 7},   {"COVARIANC", 9}, {"CORRELATI", 9},
    {"AUGMENTED", 9}, {"MEANS", 5},     {"STANDARD", 8},  {"SPSS-DATA", 9}, {"ASYMPTOTI", 9},
    {"LATENT", 6},    {"UNOBSERVE", 9}, {"ETA-VARIA", 9}, {"SAMPLE SI", 9}, {"RELATIONS", 9},
    {"LET", 3},       {"SET", 3},       {"EQUAL ERR", 9}, {"EQUAL VAR", 9}, {"PATH DIAG", 9},
    {"WIDE PRIN", 9}, {"METHOD", 6},    {"PRINT RES", 9}, {"NUMBER OF", 9}, {"ADMISSIBI", 9},
    {"ITERATION", 9}, {"SAVE SIGM", 9}, {"CROSSVALI", 9}, {"OPTIONS", 7},   {"KORVEL OU", 9},
    {"END OF PR", 9}};

// Table entries without a name here, such as LET or RELATIONS, are recognized but fall to the
// reader's default case and change nothing.
enum SentenceCode {
  kGroup = 1, kRawData = 6, kMoments, kCovariance, kCorrelation, kAugmented, kMeans, kStandard,
  kSpss, kAsymptotic, kPathDiagram = 24, kWidePrint, kMethod, kPrintResiduals, kNumberOf,
  kAdmissibility, kIterations, kSaveSigma, kCrossValidate, kOptions, kKorvelOutput
};

// The first integer from the tenth character of a statement; false without a digit.
bool IntegerAfter(const std::string& s, int& value) {
  // The first nine characters belong to the keyword. The number starts at its first digit, so a
  // sign before it is not read, and `value` stays as it was when there is no digit.
  for (size_t i = 9; i < s.size(); ++i)
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      value = std::atoi(s.c_str() + i);
      return true;
    }
  return false;
}

// Skips blanks, then one ":" or "=".
size_t SkipSeparator(std::string_view s, size_t pos) {
  pos = SkipBlanks(s, pos);
  if (pos < s.size() && (s[pos] == ':' || s[pos] == '=')) pos = SkipBlanks(s, pos + 1);
  return pos;
}

// `word` must be in upper case; a colon written directly after the word is accepted, as in
// "File:".
bool WordIs(std::string_view s, size_t pos, const char* word) {
  const size_t end = SkipToken(s, pos);
  const std::string w = Upper(s.substr(pos, end - pos));
  return w == word || w == std::string(word) + ":";
}

// The data sentences: "from file" name, format and storage.
void ReadDataSentence(GROUPSTRUCT& grp, int code, const std::string& st) {
  // The upper-case copy serves for matching, while names and formats are taken from st so that
  // their case is kept.
  const std::string u = Upper(st);
  size_t pos = SkipBlanks(st, 0);
  // the sentence's own words, which "from file" must follow directly
  pos = SkipBlanks(st, SkipToken(st, pos));
  if (code == kRawData) pos = SkipBlanks(st, SkipToken(st, pos));
  if (code == kAsymptotic || code == kAugmented) pos = SkipBlanks(st, SkipToken(st, pos));
  if ((code >= kMoments && code <= kAugmented) || code == kAsymptotic)
    if (StartsWith(std::string_view(u).substr(pos), "MATRIX")) pos = SkipBlanks(st, SkipToken(st, pos));
  if (code == kStandard && StartsWith(std::string_view(u).substr(pos), "DEVIATION"))
    pos = SkipBlanks(st, SkipToken(st, pos));
  // Without these words the group's file and format fields are left alone.
  if (!StartsWith(std::string_view(u).substr(pos), "FROM FILE")) return;
  pos = SkipSeparator(st, pos + 9);
  Param name;
  // Stopping at "(" separates a format that touches the name: ex1.dat(8F3.0) gives ex1.dat.
  name.value = TakeValue(st, pos, "(");
  if (name.value.empty()) return;
  if (code == kAsymptotic) {
    CopyFileName(grp.szWeightFile, name.value);
  } else if (code != kMeans && code != kStandard) {
    grp.bFromFile = 1;
    CopyFileName(grp.szDataFile, name.value);
  }
  pos = SkipBlanks(st, pos);
  if (pos < st.size() && st[pos] == '(' && code >= kRawData && code <= kAugmented) {
    const std::string format = TakeParenthesized(st, pos);
    grp.bFormat = 1;
    CopyFormat(grp.szFormat, format);
    // After the format the first S or F tells the storage, F for full; raw data have no such mark.
    if (code != kRawData)
      for (; pos < u.size(); ++pos)
        if (u[pos] == 'S' || u[pos] == 'F') {
          grp.bFull = u[pos] == 'F' ? 1 : 0;
          break;
        }
  }
}

}  // namespace

int CKorstruct::ReadTalmoreFile(const char* path) {
  std::vector<std::string> lines;
  if (!ReadLines(path, lines)) return 0;
  m_bEOF = 0;
  for (GROUPSTRUCT& g : m_groups) ClearGroupData(g);
  std::memset(m_szComments, 0, sizeof m_szComments);
  StatementReader rd(std::move(lines), m_bEOF);

  // head: title and comments up to the variable sentences
  std::string line;
  bool titled = false;
  int comments = 0;
  for (;;) {
    if (!rd.NextLine(line)) break;
    const size_t p = SkipBlanks(line, 0);
    if (p >= line.size()) continue;
    const std::string_view rest = std::string_view(line).substr(p);
    // The first of these sentences ends the head and is handed back for the sentence loop.
    if (StartsWith(rest, "OBSERVED") || StartsWith(rest, "LABELS")) {
      rd.Push(line);
      break;
    }
    // The first line that is not blank is the title even without the word TITLE; a later line
    // starting with TI replaces it.
    if (!titled || StartsWith(rest, "TI")) {
      CopyText(m_szTitle, Trim(line));
      titled = true;
    } else if (!StartsWith(rest, "GROUP")) {
      // The three cases place the line ends so that a single comment has none, while three
      // comments become A, B and C, each followed by CR LF.
      ++comments;
      if (comments == 1) AppendComment(m_szComments, line);
      else if (comments == 2) AppendComment(m_szComments, "\r\n" + line + "\r\n");
      else AppendComment(m_szComments, line + "\r\n");
    }
  }

  int g = 0;
  std::string st;
  while (g < m_nGroups && g < m_groups.GetSize() && rd.NextStatement(st)) {
    const size_t p = SkipBlanks(st, 0);
    const std::string u = Upper(std::string_view(st).substr(p));
    int code = -1;
    for (int i = 0; i < 36 && code < 0; ++i)
      if (u.compare(0, kSentences[i].length, kSentences[i].key) == 0) code = i;
    GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
    const std::string s = st.substr(p);
    switch (code) {
      // The head passes over GROUP lines, so one met here begins the following group.
      case kGroup: ++g; break;
      case kRawData:
      case kMoments:
      case kCovariance:
      case kCorrelation:
        grp.nDataKind = static_cast<uint8_t>(code - kRawData);
        OrderMatrix(grp);
        ReadDataSentence(grp, code, s);
        break;
      case kAugmented: ReadDataSentence(grp, code, s); break;
      case kMeans:
        OrderMeans(grp);
        ReadDataSentence(grp, code, s);
        break;
      case kStandard:
        OrderSD(grp);
        ReadDataSentence(grp, code, s);
        break;
      case kSpss:
        // One past the data kinds 0 to 7 that the KORVEL reader gives.
        grp.nDataKind = 8;
        ReadDataSentence(grp, code, s);
        break;
      case kAsymptotic: {
        // The second word chooses the weight kind: covariances give 1 and variances 2.
        const size_t w = SkipBlanks(s, SkipToken(s, 0));
        const std::string_view next = std::string_view(u).substr(std::min(w, u.size()));
        if (StartsWith(next, "COVARIANC")) grp.nWeightKind = 1;
        else if (StartsWith(next, "VARIANCES")) grp.nWeightKind = 2;
        ReadDataSentence(grp, code, s);
        break;
      }
      case kWidePrint: m_bWidePrint = 1; break;
      case kMethod: {
        size_t pos = SkipBlanks(s, 0);
        // Passes at most three words and stops early after a colon: in "Method of Estimation:
        // Maximum Likelihood" pos ends at "Maximum".
        for (int w = 0; w < 3; ++w) {
          while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t' && s[pos] != ':') ++pos;
          pos = SkipBlanks(s, pos);
          if (pos < s.size() && s[pos] == ':') {
            pos = SkipBlanks(s, pos + 1);
            break;
          }
        }
        static const char kMethods[7][3] = {"MA", "UN", "GE", "IN", "TW", "WE", "DI"};
        const int m = pos < s.size() ? FindKey(kMethods, 7, s.c_str() + pos) : -1;
        if (m >= 0) m_nMethod = m;
        break;
      }
      case kPrintResiduals: m_bPrint[1] = 1; break;
      case kNumberOf: IntegerAfter(s, m_nDecimals); break;
      case kIterations: IntegerAfter(s, m_nIterations); break;
      case kAdmissibility: {
        // Zero stands unless a number is found; the search ends at the first O, so "= OFF" leaves
        // it at 0 and "= 20" gives 20.
        m_nAdmissibility = 0;
        for (size_t i = 9; i < s.size(); ++i) {
          if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            m_nAdmissibility = std::atoi(s.c_str() + i);
            break;
          }
          if (s[i] == 'O' || s[i] == 'o') break;
        }
        break;
      }
      case kSaveSigma: {
        // Position 8 lies inside the second word, "Sigma", so this lands on the word after it; the
        // loop then passes up to two words, IN and FILE.
        size_t pos = SkipBlanks(s, SkipToken(s, std::min<size_t>(8, s.size())));
        for (int w = 1; w < 3 && pos < s.size(); ++w) {
          if (!WordIs(s, pos, "IN") && !WordIs(s, pos, "FILE")) break;
          pos = SkipBlanks(s, SkipToken(s, pos));
        }
        pos = SkipSeparator(s, pos);
        m_bSave[16] = 1;
        // The whole rest of the sentence is the name, inner blanks included.
        CopyFileName(m_szSaveFile[16], Trim(s.substr(std::min(pos, s.size()))));
        break;
      }
      case kCrossValidate: {
        size_t pos = SkipBlanks(s, SkipToken(s, 0));
        if (pos < s.size() && WordIs(s, pos, "FILE")) pos = SkipBlanks(s, SkipToken(s, pos));
        pos = SkipSeparator(s, pos);
        m_bCrossValidate = 1;
        CopyFileName(m_szCrossValidateFile, Trim(s.substr(std::min(pos, s.size()))));
        break;
      }
      // The OPTIONS sentence knows just the first five output keywords, the next sentence all 52
      // entries.
      case kOptions: ReadOUParams(*this, s, SkipToken(s, 0), 5); break;
      case kKorvelOutput: ReadOUParams(*this, s, SkipToken(s, 0), 52); break;
      case kPathDiagram: m_bPathDiagram = 1; break;
      default: break;
    }
  }
  // The KORVEL reader leaves 1 here, so the flag tells which of the two readers ran last.
  m_bSyntaxRead = 0;
  return 1;
}

}  // namespace korpath
