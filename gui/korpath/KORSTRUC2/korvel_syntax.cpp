// The KORVEL command file of a model: one block per group from the group heading to the OU
// line, with the FI, FR, VA and EQ lines of the parameter records.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "korpath/keywords.h"
#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "korutils/replace_ext.h"
#include "korutils/utils.h"
#include "text.h"

namespace korpath {

namespace {

// Keywords of the data kinds a group stores (code 8, SPSS data, is read as a system file).
const char kDataLineKeys[8][3] = {"RA", "MM", "CM", "KM", "PM", "OM", "TM", "RM"};
// Offset for records that WriteEQLines has already dealt with. Taking a number from kMarked is its
// own inverse: 5 becomes -1000000005, and the same step gives 5 again. The results stay within 32
// bits for numbers up to about 1.1 thousand million.
constexpr int kMarked = -1000000000;

}  // namespace

// Holds at most 511 characters; longer text is cut. Long lines are therefore put together from
// several calls.
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Reads no further than n characters, so a fixed-size field that is full and has no closing zero
// byte can be passed.
std::string Cut(const char* text, size_t n) { return std::string(text, strnlen(text, n)); }

// ---------------------------------------------------------------- shared pieces

int ReadsSystemFile(const GROUPSTRUCT& grp) {
  // True for kind 8, and for other kinds except raw data when the group is not marked as read from
  // a file. The DA, data and weight lines all ask this, so they agree about the source.
  return grp.nDataKind == 8 || (grp.nDataKind != 0 && grp.bFromFile == 0) ? 1 : 0;
}

// A missing variable still gives a pair of quotes, which keeps the later names of a list in their
// places.
std::string QuotedName(const VARSTRUCT* v) {
  return v == nullptr ? std::string("''") : korutils::GetQuotedLabel(Cut(v->szName, sizeof v->szName));
}

// Matrices before TY take row and column; TY and the mean vectors after it take the row alone.
// Numbers are printed as passed, so callers supply them counted from 1.
std::string ElementText(int m, int row, int col) {
  if (m < kTY) return Format("%s(%d,%d) ", g_matrixKeys[m], row, col);
  return Format("%s(%d) ", g_matrixKeys[m], row);
}

// Whole numbers lose their decimals: 1.0 gives "1 ", while 0.356 with two decimals gives "0.36 ".
// The closing blank separates the value from the element that follows.
std::string ValueText(double v, int decimals) {
  if (std::fabs(v - std::trunc(v)) < VALUE_TOLERANCE) return Format("%.0f ", v);
  return Format("%.*f ", decimals, v);
}

// With a null file nothing is written, yet the number of breaks is still returned.
int CKorstruct::WriteLine(const char* text, std::FILE* file, int breaks) {
  if (file != nullptr) {
    std::fputs(text, file);
    for (int i = 0; i < breaks; ++i) std::fputc('\n', file);
  }
  return breaks;
}

// ---------------------------------------------------------------- the file

int CKorstruct::BuildKorvelSyntax(const char* path, int source) {
  // With a source above 0 the stored constraint text is not carried over, so the user is asked
  // once if any group has some. A refusal ends the call before a file is opened.
  if (source > 0) {
    for (int g = 0; g < m_nGroups; ++g)
      if (!m_groups[static_cast<size_t>(g)].strConstraints.empty()) {
        if (AskYesNo("You are building KORVEL syntax from path diagram or TALMORE,\nthe general "
                     "constraints if any will be lost!\nDo you want to continue?") == 0)
          return 0;
        m_bDropConstraints = 1;
        break;
      }
  }
  // The system data file carries the name of the command file with another extension, and a path
  // the check refuses stops the build before any output.
  const std::string dsf = korutils::ReplaceExt(path, ".DSF");
  if (!SyntaxPathUsable(dsf)) return 0;
  CSyntaxFile out(path);
  if (out.file() == nullptr) return 0;
  std::FILE* f = out.file();

  for (int g = 0; g < m_nGroups; ++g) {
    GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
    // A group without a data file reads the system data file (the SY line): it counts as a
    // moment matrix before its DA line is written, so that the DA line is a comment. An active
    // DA line makes korvel87 pass the SY line over and store empty moments in that file.
    if (grp.szDataFile[0] == '\0' && grp.nDataKind == 0) grp.nDataKind = 2;
    // The calls below set the order of the lines in a group block, so moving one moves its line in
    // the command file.
    WriteGroupHeading(f, g);
    WriteDALine(f, g, dsf.c_str());
    if (grp.bFromFile == 1 || (dsf.empty() && grp.szDataFile[0] == '\0')) WriteLabels(f, g);
    WriteDataLine(f, g, dsf.c_str());
    WriteExtraLines(f, g);
    WriteMeansLine(f, g);
    WriteSDLine(f, g);
    WriteWeightLine(f, g);
    WriteSELine(f, g);
    WriteMOLine(f, g);
    WriteLatentLabels(f, g);
    WriteFILines(f, g);
    WriteFRLines(f, g);
    WriteVALines(f, g);
    std::string& constraints = m_groups[static_cast<size_t>(g)].strConstraints;
    // Constraint text kept by the group is written as it stands. Carriage returns are removed and
    // closing line breaks dropped, because WriteLine adds its own.
    if (source == 0 && !constraints.empty()) {
      std::string text;
      for (char c : constraints)
        if (c != '\r') text += c;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      WriteLine(text.c_str(), f, 1);
    } else {
      // The text is emptied first because WriteEQLines appends to it. The call with a null file
      // rebuilds the text in memory, and the second call writes the same lines to the file. That
      // works because the first call restores the parameter numbers it marks.
      constraints.clear();
      WriteEQLines(nullptr, g);
      if (!(m_bDropConstraints && m_nGroups > 1)) WriteEQLines(f, g);
    }
    // The options are stated once, in the first group; later groups close with a bare OU line.
    if (g >= 1) {
      WriteLine("OU ", f, 1);
    } else {
      if (m_bPathDiagram || source == 2) WriteLine("PD", f, 1);
      WriteOULine(f, 1);
    }
  }
  // What follows depends on this result: after a failed commit the change flags, the recorded file
  // time and the companion files stay as they were.
  const bool written = out.Commit();
  m_bDropConstraints = 0;
  if (!written) return 0;
  if (m_bRebuild[0]) WriteMSF(korutils::ReplaceExt(path, ".MSF").c_str(), m_bPathDiagram);
  SetChangeFlags(0, -1, -1);
  // Read after the commit, so that it is the time of the file just written.
  m_nFileTime[0] = FileTime(path);
  WritePJF(korutils::ReplaceExt(path, ".PJF").c_str(), 0);
  return 1;
}

int CKorstruct::WriteGroupHeading(std::FILE* f, int g) {
  // With several groups the group name comes before the title, which only the first group writes.
  // Names are cut to 79 characters, and a title to 76 when "TI " is put before it, so both lines
  // have the same limit.
  if (m_nGroups > 1) WriteLine(Cut(m_groups[static_cast<size_t>(g)].szName, 79).c_str(), f, 1);
  if (g != 0) return 1;
  if (std::strncmp(m_szTitle, "TI", 2) == 0)
    WriteLine(Cut(m_szTitle, 79).c_str(), f, 1);
  else
    WriteLine(("TI " + Cut(m_szTitle, 76)).c_str(), f, 1);
  if (m_szComments[0] != '\0') WriteLine(Cut(m_szComments, sizeof m_szComments).c_str(), f, 1);
  return 1;
}

int CKorstruct::WriteDALine(std::FILE* f, int g, const char* /*dsf*/) {
  const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  // The exclamation mark turns the line into a comment when a system file supplies the data.
  // Otherwise six variables, 200 cases and matrix kind 2 in a single group give "DA NI=6 NO=200
  // MA=CM".
  std::string line = ReadsSystemFile(grp) ? "!DA " : "DA ";
  line += Format("NI=%d ", m_nObserved);
  line += Format("NO=%d ", grp.nObs);
  if (m_nGroups != 1) line += Format("NG=%d ", m_nGroups);
  // A kind beyond the 15 keys falls back to CM instead of reading past the table.
  line += Format("MA=%s", grp.nMatrixKind < 15 ? g_dataKindKeys[grp.nMatrixKind] : "CM");
  WriteLine(line.c_str(), f, 1);
  return 1;
}

// Names in lines of ten, then nine: a break after name i when i > 0 and i % 9 == 0.
std::string CKorstruct::NameList(const CVarArray& vars, int count) const {
  std::string text;
  bool ended = false;
  for (int i = 0; i < count; ++i) {
    text += QuotedName(&vars[static_cast<size_t>(i)]) + " ";
    // Remembers whether the last name closed its line. With ten names the loop ends at i = 9,
    // where the break is already in place, and no second one is added.
    ended = i > 0 && i % 9 == 0;
    if (ended) text += "\n";
  }
  text += " ";
  if (!ended) text += "\n";
  return text;
}

int CKorstruct::WriteLabels(std::FILE* f, int /*g*/) {
  WriteLine("LA", f, 1);
  WriteLine(NameList(m_observed, m_nObserved).c_str(), f, 0);
  return 1;
}

int CKorstruct::WriteDataLine(std::FILE* f, int g, const char* dsf) {
  GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  // Without a data file of its own the group points to the system data file, and NG is added only
  // for several groups.
  if (grp.szDataFile[0] == '\0') {
    std::string line = Format("SY='%s'", dsf);
    if (ReadsSystemFile(grp) && m_nGroups > 1) line += Format(" NG=%d", m_nGroups);
    WriteLine(line.c_str(), f, 1);
    return 1;
  }
  const std::string file = Cut(grp.szDataFile, sizeof grp.szDataFile);
  // Kind 8 takes the SY branch, so the key table is read only for kinds 0 to 7.
  std::string line = ReadsSystemFile(grp)
                         ? Format("SY='%s' NG=%d", file.c_str(), m_nGroups)
                         : Format("%s FI='%s' ", kDataLineKeys[grp.nDataKind % 8], file.c_str());
  if (grp.bRewind) line += "RE ";
  // FU marks a full matrix. A matrix from a file that is not full is marked SY, and raw data get
  // neither word.
  if (grp.bFull) line += "FU ";
  else if (grp.nDataKind != 0 && grp.bFromFile == 1) line += "SY ";
  // The format itself goes on a line of its own below the one that ends in FO.
  if (grp.bFormat) {
    line += "FO ";
    WriteLine(line.c_str(), f, 1);
    WriteLine((" " + Cut(grp.szFormat, sizeof grp.szFormat)).c_str(), f, 1);
  } else {
    WriteLine(line.c_str(), f, 1);
  }
  return 1;
}

int CKorstruct::WriteExtraLines(std::FILE* f, int /*g*/) {
  // The extra lines belong to the model and not to a group, so they are repeated in each group
  // block.
  for (const std::string& s : m_extraLines) WriteLine(s.c_str(), f, 1);
  return 1;
}

int CKorstruct::WriteMeansLine(std::FILE* f, int g) {
  const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  // Means get a line only when the data come from a file, means are present and no standard
  // deviations are. The line names the data file again and repeats its format.
  if (grp.bFromFile != 1 || grp.nMeansOrder == 0 || grp.nSDOrder != 0) return 1;
  std::string line = "ME " + Format("FILE=%s ", Cut(grp.szDataFile, sizeof grp.szDataFile).c_str());
  if (grp.bFormat) {
    WriteLine((line + "FO ").c_str(), f, 1);
    WriteLine((" " + Cut(grp.szFormat, sizeof grp.szFormat)).c_str(), f, 1);
  } else {
    WriteLine(line.c_str(), f, 1);
  }
  return 1;
}

int CKorstruct::WriteSDLine(std::FILE* /*f*/, int /*g*/) { return 1; }

int CKorstruct::WriteWeightLine(std::FILE* f, int g) {
  const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  if (grp.nWeightKind < 1 || grp.nWeightKind > 4) return 1;
  // Kinds 1 to 4 become AC, AV, WM and DM: kind 3 reads position 13, WM. Any other kind has left
  // the method above.
  std::string line = Format("%s FI=%s", g_dataKindKeys[10 + grp.nWeightKind],
                            Cut(grp.szWeightFile, sizeof grp.szWeightFile).c_str());
  if (ReadsSystemFile(grp)) line = "!" + line;
  WriteLine(line.c_str(), f, 1);
  return 1;
}

// Lists the observed variables in model order, y before x, by their position counted from 1. If
// the second and third variables are y and the first is x, the list is 2 3 1.
int CKorstruct::WriteSELine(std::FILE* f, int /*g*/) {
  std::vector<int> sel;
  for (int k = 0; k < m_nNY; ++k)
    for (int i = 0; i < m_nObserved; ++i)
      if (m_observed[static_cast<size_t>(i)].nOrder == kEndogenous + k) sel.push_back(i + 1);
  for (int k = 0; k < m_nNX; ++k)
    for (int i = 0; i < m_nObserved; ++i)
      if (m_observed[static_cast<size_t>(i)].nOrder == k) sel.push_back(i + 1);
  // A selection that already runs 1, 2, 3 and so on needs no SE line. If a position has no
  // variable the list is too short to pass this test, and the line is written.
  bool identity = static_cast<int>(sel.size()) == m_nNY + m_nNX;
  for (size_t i = 0; identity && i < sel.size(); ++i) identity = sel[i] == static_cast<int>(i) + 1;
  if (identity) return 1;
  std::string text = "SE\n ";
  for (size_t i = 0; i < sel.size(); ++i) {
    // Eighteen numbers a line; the slash below ends the list.
    if (i > 0 && i % 18 == 0) text += "\n";
    text += Format("%d ", sel[i]);
  }
  text += "/";
  WriteLine(text.c_str(), f, 1);
  return 1;
}

int CKorstruct::WriteMOLine(std::FILE* f, int g) {
  const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  // When constraints are dropped in a model of several groups with latent means, the means are
  // fixed in the first group and free in the others.
  const bool divided = m_bDropConstraints && m_bLatentMeans && m_nGroups > 1;
  std::string line = "MO ";
  if (m_nNX > 0) line += Format("NX=%d ", m_nNX);
  if (m_nNY > 0) line += Format("NY=%d ", m_nNY);
  if (m_nNK > 0) line += Format(divided ? (g == 0 ? "NK=%d KA=FI " : "NK=%d KA=FR ") : "NK=%d ", m_nNK);
  if (m_nNE > 0) line += Format(divided ? (g == 0 ? "NE=%d AL=FI " : "NE=%d AL=FR ") : "NE=%d ", m_nNE);
  for (int m = 0; m <= kKA; ++m) {
    // Empty matrices, TH and a BE of a single element are not mentioned on the line.
    if (m_dim[m].size <= 0 || m == kTH || (m == kBE && m_dim[m].size == 1)) continue;
    // Codes outside the keyword tables are replaced by FI for the mode and FU for the form, so the
    // lookups stay in range.
    const int mode = grp.mode[m] < 6 ? grp.mode[m] : 0;
    const int form = grp.form[m] < 9 ? grp.form[m] : 2;
    const char* key = g_matrixKeys[m];
    // Mean vectors have no form to state, only a mode.
    if (m >= kTY) {
      line += Format("%s=%s ", key, g_modeKeys[mode]);
    } else if (mode >= 2) {
      // Modes from IN upward refer to another group, so the first group leaves them out.
      if (g == 0) continue;
      if (m == kPH && m_bDropConstraints && m_nNK + m_nNE == 0)
        line += "PH=FR ";
      else
        line += Format("%s=%s ", key, g_modeKeys[mode]);
    } else if (form == 1 || form == 2 || form == 5) {
      // The pieces state the engine's default modes; another mode is stated after the form.
      switch (m) {
        case kLY: case kLX: case kBE: case kGA:
          // For LY and LX only a free mode is stated: a full free LY gives "LY=FU,FR ", a fixed
          // one gives nothing. BE and GA are named even when fixed, as "BE=FU " and "GA=FI ".
          if (mode == 1) line += Format("%s=%s,FR ", key, g_formKeys[form]);
          else if (m == kBE) line += Format("%s=FU ", key);
          else if (m == kGA) line += Format("%s=FI ", key);
          break;
        case kPH:
          // PH is the reverse case: it is stated when fixed and left out when free.
          if (mode == 0) line += Format("%s=%s,FI ", key, g_formKeys[form]);
          break;
        default:  // PS TE TD
          line += mode == 0 ? Format("%s=%s,FI ", key, g_formKeys[form]) : Format("%s=SY ", key);
          break;
      }
    } else {
      // Forms such as ID, ZE or SD are stated without a mode.
      line += Format("%s=%s ", key, g_formKeys[form]);
    }
  }
  if (m_nAP > 0) line += Format("AP=%d", m_nAP);
  WriteLine(line.c_str(), f, 1);
  return 1;
}

int CKorstruct::WriteLatentLabels(std::FILE* f, int g) {
  // Both blocks run through one loop; the kinds 0 and 1 are those of GetVarByKind, so the names
  // come out in model position and not in array order.
  const struct {
    int count;
    int kind;
    const char* key;
  } blocks[2] = {{m_nNE, 0, "LE"}, {m_nNK, 1, "LK"}};
  for (const auto& b : blocks) {
    if (b.count <= 0) continue;
    WriteLine(b.key, f, 1);
    std::string text;
    for (int k = 0; k < b.count; ++k) {
      text += QuotedName(GetVarByKind(g, b.kind, k)) + " ";
      // One test covers both the ninth name and the last, so a list of exactly nine gets a single
      // break.
      if ((k + 1) % 9 == 0 || k == b.count - 1) text += "\n";
    }
    WriteLine(text.c_str(), f, 0);
  }
  return 1;
}

// ---------------------------------------------------------------- parameter lines

namespace {

// Appends an element to a FI or FR line: nine elements a line.
void AppendElement(std::string& line, int& count, const char* key, const std::string& text) {
  // The break goes before the tenth element and not after the ninth, so a list of exactly nine
  // leaves no line with only a keyword.
  if (count > 0 && count % 9 == 0) line += std::string("\n") + key + " ";
  line += text;
  ++count;
}

}  // namespace

// Lists elements that are fixed although the MO line says otherwise. A matrix of mode 0 is fixed
// already and is passed over.
int CKorstruct::WriteFILines(std::FILE* f, int g) {
  const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  std::string line = "FI ";
  int count = 0;
  for (int m = 0; m <= kKA; ++m) {
    if (m_dim[m].size <= 0 || grp.mode[m] == 0) continue;
    const int mode = grp.mode[m], form = grp.form[m];
    const int base = GetMatrixBase(g, m);
    for (int k = 0; k < m_dim[m].size; ++k) {
      const PARAMSTRUCT& p = m_params[static_cast<size_t>(base + k)];
      if (p.nNumber != 0) continue;
      if (mode == 2 || mode == 3 || mode == 5) {
        // Modes tied to another group count only where the same element was free one group
        // earlier. The test for the first group must come first, since the index would otherwise
        // fall before the array.
        if (g == 0 || m_params[static_cast<size_t>(base + k - m_nParamsPerGroup)].nNumber <= 0) continue;
      } else if (mode != 1 && mode != 4) {
        continue;
      }
      bool keep = false;
      // The form decides which elements could have been free: the diagonal for DI, all of them for
      // FU and SY, and the part below the diagonal of BE for SD. Elements that the form itself
      // fixes are not listed.
      switch (form) {
        case 1: keep = p.nRow == p.nCol; break;
        case 2: case 5: keep = true; break;
        case 7: keep = m == kBE && p.nRow > p.nCol; break;
        default: break;
      }
      if (!keep) continue;
      AppendElement(line, count, "FI", ElementText(m, p.nRow, p.nCol));
    }
  }
  if (count > 0) WriteLine(line.c_str(), f, 1);
  return 1;
}

int CKorstruct::WriteFRLines(std::FILE* f, int g) {
  const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  const int latent = m_nNK + m_nNE;
  // In this case the first loop stops at PH, and PS, TE and TD are left to the error loop below.
  const bool divided = m_bDropConstraints && m_nGroups > 1 && latent > 0;
  std::string line = "FR ";
  int count = 0;
  for (int m = 0; m <= (divided ? kPH : kKA); ++m) {
    if (m_dim[m].size <= 0 || grp.mode[m] == 1) continue;
    const int mode = grp.mode[m];
    const int base = GetMatrixBase(g, m);
    for (int k = 0; k < m_dim[m].size; ++k) {
      const PARAMSTRUCT& p = m_params[static_cast<size_t>(base + k)];
      if (p.nNumber <= 0) continue;
      if (mode == 2 || mode == 3 || mode == 5) {
        // An element with the same number as one group earlier is the same parameter, so it is not
        // freed again.
        if (g == 0 || m_params[static_cast<size_t>(base + k - m_nParamsPerGroup)].nNumber == p.nNumber)
          continue;
      } else if (mode != 0 && mode != 4) {
        continue;
      }
      if (m <= kTH && latent == 0 && g > 0 && (m == kPH || m == kPS) && m_bDropConstraints) continue;
      AppendElement(line, count, "FR", ElementText(m, p.nRow, p.nCol));
    }
  }
  // Error covariances, named by the error matrix of the row variable.
  for (int m = kPS; m <= kTD; ++m) {
    if (m_dim[m].size <= 0) continue;
    for (int r = 0; r < m_dim[m].rows; ++r)
      for (int c = 0; c <= r; ++c) {
        // The lookup counts from 0 and the printed element from 1, hence the r + 1 and c + 1
        // below.
        const int idx = GetParamIndex(g, m, r, c);
        const PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
        if (p.nNumber <= 0) continue;
        // The first group lists only elements off the diagonal here. Later groups also list a
        // variance, provided its number differs from that of the group before.
        if (g == 0 && r == c) continue;
        if (g > 0 && m_params[static_cast<size_t>(idx - m_nParamsPerGroup)].nNumber == p.nNumber) continue;
        std::string name;
        GetRowVar(g, m, r, &name);
        // Without latent variables GetRowVar answers TE for the rows of PS, but such a model has
        // no TE matrix. The name is changed back, and variances are passed over.
        if (latent == 0 && name == "TE") {
          if (r == c) continue;
          name = "PS";
        }
        AppendElement(line, count, "FR", Format("%s(%d,%d) ", name.c_str(), r + 1, c + 1));
      }
  }
  if (count > 0) WriteLine(line.c_str(), f, 1);
  return 1;
}

int CKorstruct::WriteVALines(std::FILE* f, int g) {
  const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  for (int m = 0; m <= kKA; ++m) {
    if (m_dim[m].size <= 0) continue;
    const int mode = grp.mode[m], form = grp.form[m];
    // Only the forms DI, FU, SY and SD get values; the others are passed over.
    if (form == 0 || form == 3 || form == 4 || form == 6 || form == 8) continue;
    const int base = GetMatrixBase(g, m);
    for (int k = 0; k < m_dim[m].size; ++k) {
      const PARAMSTRUCT& p = m_params[static_cast<size_t>(base + k)];
      if (std::fabs(p.dValue) < VALUE_TOLERANCE) continue;
      // Fixed values are written whenever they are not zero, so a loading fixed at 1 gives "VA 1
      // LY(1,1) ". The value of a free parameter is written as well only when m_bNoStart is set,
      // and negative numbers are skipped.
      if (p.nNumber < 0 || (p.nNumber > 0 && !m_bNoStart)) continue;
      // For modes IN, SS and PS a value equal to that of the group before is not repeated.
      if (g > 0 && (mode == 2 || mode == 4 || mode == 5) &&
          std::fabs(p.dValue - m_params[static_cast<size_t>(base + k - m_nParamsPerGroup)].dValue) <
              VALUE_TOLERANCE)
        continue;
      WriteLine(("VA " + ValueText(p.dValue, m_nDecimals) + ElementText(m, p.nRow, p.nCol)).c_str(), f, 1);
    }
  }
  return 1;
}

// Equal parameters carry the same number. Each record of the group, from the last back to the
// first, is a target, and earlier records with its number, including those of earlier groups, are
// listed behind it.
int CKorstruct::WriteEQLines(std::FILE* f, int g) {
  const int per = m_nParamsPerGroup;
  const int first = g * per;
  std::string& constraints = m_groups[static_cast<size_t>(g)].strConstraints;
  bool on = true;
  std::string line = "EQ ";
  // A piece of a line goes to the file, or into the constraint text.
  const auto emit = [&](const std::string& text, bool lineEnd) {
    // Text that does not go to the file is added to the constraints of the group, with the line
    // ends the stored text uses.
    if (f != nullptr && on) {
      WriteLine(text.c_str(), f, lineEnd ? 1 : 0);
    } else {
      constraints += text;
      if (lineEnd) constraints += "\r\n";
    }
  };
  for (int j = first + per - 1; j >= first; --j) {
    const PARAMSTRUCT& pj = m_params[static_cast<size_t>(j)];
    const int m = pj.nMatrix - 1;
    // The matrix code in a record counts from 1, so a cleared record gives -1 and is skipped. So
    // are the eta covariances and means, which lie beyond KA.
    if (m < 0 || m > kKA || m_dim[m].size <= 0 || pj.nNumber <= 0) continue;
    const std::string target = ElementText(m, pj.nRow, pj.nCol);
    line += target;
    int count = 0;
    for (int i = 0; i < j; ++i) {
      PARAMSTRUCT& pi = m_params[static_cast<size_t>(i)];
      if (pi.nNumber != pj.nNumber) continue;
      // Under mode IN the equality with the same element of earlier groups is already stated on
      // the MO line. A distance that is a multiple of the block length means the same element.
      if (m_groups[static_cast<size_t>(g)].mode[m] == 2 && g > 0 && (j - i) % per == 0 &&
          m_params[static_cast<size_t>(j - per)].nNumber == pj.nNumber)
        continue;
      std::string text;
      if (i < first) {
        // Elements of earlier groups are written with their group, counted from 1: with 36
        // parameters a group, record 40 is in group 2.
        const int G = i / per + 1;
        text = m < kTY ? Format("%s(%d,%d,%d) ", g_matrixKeys[m], G, pi.nRow, pi.nCol)
                       : Format("%s(%d,%d) ", g_matrixKeys[m], G, pi.nRow);
        if (G == 1 && m_bDropConstraints) on = false;
      } else {
        text = ElementText(pi.nMatrix - 1, pi.nRow, pi.nCol);
      }
      // Marking keeps a record from being matched or used as a target again. If a, b and c share
      // number 7, target c lists a and b, and neither starts a line of its own.
      pi.nNumber = kMarked - pi.nNumber;
      line += text;
      ++count;
      emit(line, count % 9 == 0);
      // After nine elements the target is repeated to open a new line. If no further element
      // follows, that opening is thrown away when the next target starts.
      line = count % 9 == 0 ? "EQ " + target : "";
    }
    // Closes a line that is not full; one with exactly nine elements was already closed.
    if (count > 0 && count % 9 != 0) emit("", true);
    line = "EQ ";
  }
  for (int i = 0; i < first + per && i < m_params.GetSize(); ++i) {
    PARAMSTRUCT& p = m_params[static_cast<size_t>(i)];
    // Marked numbers lie below kMarked, since only positive ones are marked. They must be
    // restored, as the second pass and the FI, FR and VA lines of the next group read the numbers.
    if (p.nNumber < kMarked) p.nNumber = kMarked - p.nNumber;
  }
  return 1;
}

int CKorstruct::WriteOULine(std::FILE* f, int bKorvel) {
  std::string line = bKorvel ? "OU " : "KORVEL OUTPUT: ";
  // The length is tested before the text is added: a line past 70 characters ends in C, the mark
  // for continuation, and the text opens the next one. A piece is thus never split, though a line
  // may run well past 70.
  const auto piece = [&](const std::string& text) {
    if (line.size() > 70) {
      line += " C";
      WriteLine(line.c_str(), f, 1);
      line.clear();
    }
    line += text;
  };
  // Method 0, ML, is left out; most options below also appear only when they differ from their
  // default.
  if (m_nMethod != 0 && m_nMethod < 7) line += Format("ME=%s ", g_methodKeys[m_nMethod]);
  if (m_nSigLevel != 1) line += Format("SL=%d ", m_nSigLevel);
  if (m_bRidge) line += Format("RO RC=%5.3f ", m_dRidgeConst);
  if (m_bNoStart) line += "NS ";
  if (m_bAutoModify) line += "AM ";
  if (m_bScalingOff) line += "SO ";
  // Flag 9 stands for all output and replaces the single keywords.
  if (m_bPrint[9]) {
    line += "ALL ";
  } else {
    for (int i = 0; i < 9; ++i)
      if (m_bPrint[i]) line += Format("%s ", g_outputKeys[i + 1]);
  }
  if (m_nDecimals != 2) piece(Format("ND=%d ", m_nDecimals));
  if (m_fMaxTime != kDefaultMaxTime) piece(Format("TM=%.1f ", static_cast<double>(m_fMaxTime)));
  // Both 0 and -1 leave the iterations unstated.
  if (m_nIterations != 0 && m_nIterations != -1) {
    if (line.size() > 70) piece("");
    if (m_nIterations != kDefaultIterations) line += Format("IT=%d ", m_nIterations);
  }
  // A limit of 0 is written as the word OFF, not as a number.
  if (m_nAdmissibility != kDefaultAdmissibility)
    piece(m_nAdmissibility == 0 ? std::string("AD=OFF ") : Format("AD=%d ", m_nAdmissibility));
  if (std::fabs(m_dEpsilon - kDefaultEpsilon) > VALUE_TOLERANCE) piece(Format(" EP=%12.10f", m_dEpsilon));
  // The save flags and file names share their index with the 21 matrix keys, so position 0 writes
  // "LY=" and the name of its file.
  for (int i = 0; i <= 20; ++i)
    if (m_bSave[i]) piece(Format(" %s=%s", g_matrixKeys[i], Cut(m_szSaveFile[i], 64).c_str()));
  WriteLine(line.c_str(), f, 1);
  return 1;
}

}  // namespace korpath
