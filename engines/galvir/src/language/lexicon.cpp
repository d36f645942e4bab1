/*
 * Reads command statements: likind names the line, keywords walks through its keywords, ipval
 * reads one keyword with its value, inRange refuses bad values and applyKeyword stores good ones
 * in State. Positions in a statement count from 1, and the readers move pos on. st.korvel.flag
 * stays 0 while the names met so far also belong to the KORVEL lists; an unknown name found at 0
 * ends the run as a KORVEL file, one found later is an ordinary error. regstm queues regression
 * statements in a scratch file.
 */
#include "language/lexicon.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "driver/files.h"
#include "driver/messages.h"
#include "language/names.h"
#include "language/numbers.h"
#include "language/text.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/scan.h"
#include "transform/program.h"

namespace galvir {

using text::at;
using text::skipBlanks;

namespace {

// The index of a line is its position here counted from 1 (DA 1, OU 2, RG 17) and is compared with
// constants such as kCO and kEQ, so an entry cannot be moved or inserted without them.
constexpr std::array<std::string_view, kLineNames> kLineTable = {
    "DA", "OU", "RA", "LA", "OR", "MI", "CO", "WE", "CB", "CA", "CE", "RE", "PO", "LO",
    "SC", "SD", "RG", "ET", "FT", "NE", "HT", "BO", "CL", "FI", "MT", "IM", "SP", "SI",
    "SE", "FA", "PC", "EQ", "FS", "NS", "SY", "PR", "LR", "CR", "LG", "CG", "DI"};

struct KeywordEntry {
  std::string_view name;
  ValueKind kind;
};

using VK = ValueKind;
// Positions count from 1 and are the case numbers of ipval and applyKeyword: NI is 1, PR 70, IT
// 81. QQ stands at 5 and 8; a search by name finds 5. An entry put in the middle would renumber
// all that follow.
constexpr std::array<KeywordEntry, kKeywords> kKeywordTable = {{
    {"NI", VK::List},   {"NO", VK::Number}, {"MA", VK::Number}, {"TR", VK::Number},
    {"QQ", VK::Number}, {"FO", VK::Flag},   {"MC", VK::Ignored}, {"QQ", VK::Number},
    {"MI", VK::List},   {"WP", VK::Flag},   {"PT", VK::Flag},   {"FI", VK::File},
    {"SM", VK::File},   {"SR", VK::File},   {"SA", VK::File},   {"SV", VK::File},
    {"PA", VK::Flag},   {"PV", VK::Flag},   {"MS", VK::Ignored}, {"PK", VK::Flag},
    {"BT", VK::Flag},   {"XT", VK::Flag},   {"AC", VK::File},   {"AV", VK::File},
    {"ME", VK::File},   {"SD", VK::File},   {"CM", VK::File},   {"PM", VK::File},
    {"KM", VK::File},   {"OM", VK::File},   {"RA", VK::File},   {"WI", VK::Number},
    {"ND", VK::Number}, {"TM", VK::File},   {"BS", VK::Number}, {"IX", VK::Number},
    {"SF", VK::Number}, {"BM", VK::File},   {"RM", VK::File},   {"TH", VK::File},
    {"RP", VK::Number}, {"XD", VK::Flag},   {"RE", VK::Flag},   {"VR", VK::Number},
    {"XN", VK::Number}, {"XL", VK::Number}, {"EP", VK::Number}, {"XM", VK::Flag},
    {"AM", VK::File},   {"MM", VK::File},   {"RC", VK::Number}, {"EW", VK::Number},
    {"XS", VK::Number}, {"SE", VK::File},   {"SI", VK::Number}, {"CP", VK::Flag},
    {"XU", VK::Number}, {"SP", VK::Flag},   {"XO", VK::Number}, {"NF", VK::Number},
    {"YE", VK::File},   {"YS", VK::File},   {"YT", VK::File},   {"FS", VK::Flag},
    {"NC", VK::Number}, {"PS", VK::Flag},   {"MP", VK::Number}, {"XB", VK::Flag},
    {"NP", VK::Number}, {"PR", VK::Flag},   {"LR", VK::Flag},   {"AP", VK::Flag},
    {"MR", VK::Flag},   {"UB", VK::Flag},   {"PO", VK::Flag},   {"ML", VK::Flag},
    {"EO", VK::Number}, {"ST", VK::Number}, {"CL", VK::Number}, {"WT", VK::Number},
    {"IT", VK::Number},
}};

// Value words and their codes (PA and LI stand 7th and 8th but give 0 and 1).
constexpr std::array<std::pair<std::string_view, int>, 10> kValueWords = {{
    {"MM", 1}, {"CM", 2}, {"KM", 3}, {"AM", 4}, {"PM", 5}, {"OM", 6}, {"PA", 0}, {"LI", 1},
    {"TM", 9}, {"RM", 10}}};

// Names of two letters with one blank between them, also across the joined literals; inList steps
// by 3 and relies on that.
constexpr std::string_view kKorvelLines =
    "DA MO OU PA MA LA RA MM CM KM SD ME SE EQ FI FR ST VA NF PL LE LK AC AV OM PM DM RC PD CO "
    "IR RM TM AM WM SP SY FA PC RG PS";

constexpr std::string_view kKorvelKeywords =
    "NY NX NI TO NE NK NO NG LY LX BE GA PH PS TE TD FI MA PP PT SE TV PC MR FS FD SS ND WP UN "
    "SI EC SY FU FO RE RS EF VA MI IM IS UL NS IO RM FA RG RR AL MV XM TM SL AM EP IT GL IC IV "
    "TS MF ML WL DW ME AD MT TY TX AL KA RC RO SO SC DF GF RP OT ER AP PV SV XL XI FM DE XO TH "
    "NF YE YS YT NC DT XA";

bool inList(std::string_view list, std::string_view name) {
  if (name.size() != 2) return false;
  for (size_t i = 0; i + 1 < list.size(); i += 3)
    if (list.substr(i, 2) == name) return true;
  return false;
}

// Two-character name at pos (a blank stands in for a missing second character), upper case.
std::string nameAt(const std::string& stmt, int pos) {
  return text::upper(std::string{at(stmt, pos), at(stmt, pos + 1)});
}

// Stops the run on a command file of the structural-equation language.
[[noreturn]] void korvelStop(State& st, const std::string& stmt) {
  if (st.units.connected(st.lunits.input)) st.units.close(st.lunits.input);
  if (st.units.connected(st.lunits.report)) st.units.close(st.lunits.report);
  scp(st, "Calling KORVEL when line");
  scp(st, stmt);
  scp(st, "was read");
  throw KorvelCommandFile{stmt};
}

int keywordIndex(std::string_view name) {
  for (int k = 1; k <= kKeywords; ++k)
    if (kKeywordTable[static_cast<size_t>(k - 1)].name == name) return k;
  return 0;
}

// Moves pos past the rest of a word (up to a blank or "=").
void skipWord(const std::string& stmt, int& pos, int len) {
  while (pos <= len && at(stmt, pos) != ' ' && at(stmt, pos) != '=') ++pos;
}

// The keyword and its value as the line gives them ("IT=abc"); empty for a keyword without a value.
std::string writtenValue(const std::string& stmt, int from, int to, int key) {
  const std::string part = text::part(stmt, from, std::min(to - 1, static_cast<int>(stmt.size())));
  const size_t eq = part.find('=');
  if (eq == std::string::npos) return {};
  std::string value = part.substr(eq + 1);
  const size_t first = value.find_first_not_of(' ');
  value = first == std::string::npos ? std::string() : value.substr(first);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  // the keyword as the line gives it (SI= stands for BS=, RA= for SR=)
  const size_t start = part.find_first_not_of(' ');
  // Two letters must fit in front of the "=". The text " SI=500" gives "SI=500" although key is BS
  // by now.
  const std::string name = start != std::string::npos && start + 2 <= eq ? text::upper(part.substr(start, 2)) : "";
  return (keywordIndex(name) != 0 ? name : std::string(keywordName(key))) + "=" + value;
}

// A value outside what the keyword takes is refused with the keyword and the value as written.
bool inRange(State& st, int key, double value, const std::string& written) {
  struct Range {
    int key;
    double low, high;  // whole numbers from low to high
  };
  static constexpr double kNone = 1.0e300;
  static constexpr std::array<Range, 12> kRanges = {{
      {kKeyNO, 0, kNone}, {kKeyRP, 1, kNone}, {kKeyXO, 0, kNone}, {kKeyMP, 0, kNone}, {kKeyWI, 1, 99},
      {kKeyND, 0, kNone}, {kKeyNP, 0, kNone}, {kKeyST, 1, kNone}, {kKeyCL, 1, kNone},
      {kKeyWT, 1, kNone}, {kKeyBS, 1, kNone}, {kKeyIT, 1, kNone}}};
  const std::string given = written.substr(0, written.find('='));
  auto refuse = [&](const std::string& why) {
    message(st, Tag::Syntax, written + " is refused: " + given + " must be " + why + ".", 0,
            MessageOptions(CodeAt::None));
    return false;
  };
  if (key == kKeyEP) return value > 0.0 ? true : refuse("a number greater than 0");
  // a sample of SF percent of the cases: none below, and a count of cases above
  if (key == kKeySF)
    return value > 0.0 && value <= kLargestSampleFraction ? true
           : refuse(value > 0.0 ? "a number of at most 214748364700 (percent of the cases)"
                                : "a number above 0 (percent of the cases)");
  // the value words of the other keyword ("MA=LI", "TR=CM") are not taken for their codes
  const std::string word = text::upper(written.substr(std::min(written.size(), written.find('=') + 1), 2));
  const bool treatment = word == "LI" || word == "PA";
  if (key == kKeyMA) {
    const bool code = value == std::trunc(value) && ((value >= 1.0 && value <= 6.0) || value == 9.0 || value == 10.0);
    return code && !treatment ? true : refuse("one of MM, CM, KM, AM, PM, OM, TM, RM");
  }
  // TR=1 passes because a single character is no value word; MM has code 1 as well, but TR=MM is
  // refused for its word.
  if (key == kKeyTR)
    return (value == 0.0 || value == 1.0) && (treatment || valueWord(word) < 0) ? true : refuse("LI or PA");
  // A keyword without an entry in kRanges is accepted with any value. Fractions and values below
  // the low end are refused first: WI=2.5 and WI=0 get the "or more" text, WI=120 the "at most 99"
  // one.
  for (const Range& r : kRanges) {
    if (r.key != key) continue;
    const bool whole = value == std::trunc(value);
    if (!whole || value < r.low)
      return refuse("a whole number of " + std::to_string(static_cast<int>(r.low)) + " or more" +
                    (r.high < kNone ? " and at most " + std::to_string(static_cast<int>(r.high)) : std::string()));
    if (value > std::min(r.high, 2147483647.0))
      return refuse("a whole number of at most " +
                    (r.high < kNone ? std::to_string(static_cast<int>(r.high)) : std::string("2147483647")));
  }
  return true;
}

}  // namespace

std::string_view lineName(int index) {
  return index >= 1 && index <= kLineNames ? kLineTable[static_cast<size_t>(index - 1)] : "";
}

std::string_view keywordName(int index) {
  return index >= 1 && index <= kKeywords ? kKeywordTable[static_cast<size_t>(index - 1)].name : "";
}

ValueKind keywordKind(int index) {
  return index >= 1 && index <= kKeywords ? kKeywordTable[static_cast<size_t>(index - 1)].kind
                                          : ValueKind::Ignored;
}

bool isKorvelLine(std::string_view name) { return inList(kKorvelLines, name); }
bool isKorvelKeyword(std::string_view name) { return inList(kKorvelKeywords, name); }

// Upper and lower case are both taken. -1 stands for no value word, as 0 is the code of PA.
int valueWord(std::string_view word) {
  if (word.size() != 2) return -1;
  const std::string w = text::upper(word);
  for (const auto& [name, code] : kValueWords)
    if (name == w) return code;
  return -1;
}

// pos enters at the line name and leaves at the first non-blank after the whole word. The result
// is the index in kLineTable once synonyms are folded, or -1 for an unknown name.
int likind(State& st, const std::string& stmt, int& pos, int len) {
  const std::string name = nameAt(stmt, pos);
  // Must come before the lookup. DA is in both languages and leaves the flag at 0; if MO follows,
  // it is unknown here but known to KORVEL, so the flag is still 0 and korvelStop throws. After an
  // OR line the flag is 1 and MO is a plain error.
  if (st.korvel.flag == 0 && !isKorvelLine(name)) st.korvel.flag = 1;
  int index = 0;
  for (int i = 1; i <= kLineNames && index == 0; ++i)
    if (kLineTable[static_cast<size_t>(i - 1)] == name) index = i;
  if (index == 0) {
    report(st, "");
    report(st, "");
    report(st, " F_A_T_A_L  E_R_R_O_R: " + name + " IS NOT A VALID LINE NAME. PROGRAM STOPPED.");
    report(st, std::string(23, ' ') + "ERROR CODE 404.");
    scp(st, " F_A_T_A_L  E_R_R_O_R: " + name + " IS NOT A VALID LINE NAME.");
    if (st.korvel.flag == 0) korvelStop(st, text::part(stmt, 1, len));
    return -1;
  }
  bool hasV = false;
  while (pos <= len && at(stmt, pos) != ' ' && at(stmt, pos) != '=') {
    if (text::up(at(stmt, pos)) == 'V') hasV = true;
    ++pos;
  }
  // A V anywhere in the word turns CO into FI: COVARIATES is read as FI, CONTINUOUS stays CO.
  if (index == kCO && hasV) index = kFI;
  skipBlanks(stmt, pos, len);
  if (index == kEQ) index = kRG;
  if (index == kSY) index = kSP;
  return index;
}

// Reads the next keyword from pos. status is -1 when the line is used up, 0 for a keyword read and
// 1 for an error; the return value is the keyword after remapping, or 0. Flags settled inside the
// loop do not end the call.
int ipval(State& st, std::string& stmt, int& pos, int len, double& value, int& key, int& status, int line) {
  status = -1;
  key = 0;
  for (;;) {
    skipBlanks(stmt, pos, len);
    if (pos > len) return 0;
    const std::string name = nameAt(stmt, pos);
    if (st.korvel.flag == 0 && !isKorvelKeyword(name)) st.korvel.flag = 1;
    int k = keywordIndex(name);
    if (k == 0) {
      if (st.korvel.flag == 0) korvelStop(st, text::part(stmt, 1, len));
      message(st, Tag::Syntax, name + " IS NOT A VALID PARAMETER NAME.", 101);
      // skip the word and a value given to it
      skipWord(stmt, pos, len);
      // p looks ahead so that a word without a value leaves pos right behind the word. In "ZZ = 5
      // NI=3" reading resumes after the 5, in "ZZ NI=3" at the blank before NI.
      int p = pos;
      skipBlanks(stmt, p, len);
      if (at(stmt, p) == '=') {
        ++p;
        skipBlanks(stmt, p, len);
        while (p <= len && at(stmt, p) != ' ') ++p;
        pos = p;
      }
      status = 1;
      return 0;
    }
    const int written = k;  // the keyword as written names its file in messages
    // remapping before the value is read
    switch (k) {
      // These set the matrix code listed in kValueWords and are then read as SM: CM=file acts like
      // MA=CM with SM=file.
      case 27: st.para.ma = 2; k = kKeySM; break;   // CM
      case 28: st.para.ma = 5; k = kKeySM; break;   // PM
      case 29: st.para.ma = 3; k = kKeySM; break;   // KM
      case 30: st.para.ma = 6; k = kKeySM; break;   // OM
      case 34: st.para.ma = 9; k = kKeySM; break;   // TM
      case 39: st.para.ma = 10; k = kKeySM; break;  // RM
      case 49: st.para.ma = 4; k = kKeySM; break;   // AM
      case 50: st.para.ma = 1; k = kKeySM; break;   // MM
      case kKeyRA: k = kKeySR; break;
      case kKeyAC: k = kKeySA; break;
      case kKeyAV: k = kKeySV; break;
      case kKeySI: st.simul.isim = 1; k = kKeyBS; break;
      case 56: st.cp.icp = 1; break;                 // CP
      // Applied at once, since keywords passes over 70, 71, 73 and 76 when it stores values.
      case 70: case 71: case 73: case 76: applyKeyword(st, k, 1.0, line); break;  // PR LR MR ML
      default: break;
    }
    // Consumed with anything up to the next blank, after which the loop goes on, so the caller
    // sees the keyword behind them. NO is a flag on FA lines and takes a number elsewhere.
    if (k == 74 || k == 75 || (k == kKeyNO && line == kFA)) {  // UB, PO, NO on FA: flags
      if (k == kKeyNO) {
        st.efap.imr = 0;
        st.efap.iml = 1;
        st.ioun.ipom = 0;
      } else {
        applyKeyword(st, k, 1.0, line);
      }
      while (pos <= len && at(stmt, pos) != ' ') ++pos;
      continue;
    }
    key = k;
    // Values for a keyword given without "=". A bare BS is stored as -1, which its range would
    // refuse; keywords tests the range of written values only.
    value = k == kKeyBS ? -1.0 : 1.0;
    pos += 2;
    skipWord(stmt, pos, len);
    int p = pos;
    skipBlanks(stmt, p, len);
    const bool hasValue = at(stmt, p) == '=';
    const ValueKind kind = keywordKind(k);
    status = 0;
    if (kind == ValueKind::File) {
      if (!hasValue) {
        report(st, " No file name found. Program stopped");
        status = 1;
        return 0;
      }
      pos = p;
      status = fnam(st, stmt, pos, len, line, k, written);
      return status == 0 ? key : 0;
    }
    if (!hasValue) return key;
    pos = p;
    // The part kept starts with the "=" and ends before the next letter: "MI=-9,-8 NO=100" keeps
    // "=-9,-8 ".
    if (k == kKeyMI) {  // value list up to the next letter, kept for the MI statement
      int q = pos;
      while (q <= len && !text::isLetter(at(stmt, q))) ++q;
      st.lex.daMissing = text::part(stmt, pos, q - 1);
      pos = q;
      return key;
    }
    int err = 0;
    value = fnum(st, stmt, pos, len, err, name);
    // NI may list one count per data file. NI=3,4 stores 3 and 4 for the first two files and 0 for
    // the rest, and gives 7 as the value.
    if (k == kKeyNI) {
      std::array<int, kMaxDataFiles> counts{};
      int n = 0;
      double sum = 0.0;
      bool tooMany = false, negative = false;
      for (;;) {
        if (n < kMaxDataFiles) counts[static_cast<size_t>(n)] = engines::itrunc(value);
        else tooMany = true;
        negative = negative || engines::itrunc(value) < 0;
        ++n;
        sum += engines::itrunc(value);
        if (err != 0 || at(stmt, pos) != ',') break;
        value = fnum(st, stmt, pos, len, err, "NI");
      }
      // A list with too many or negative counts leaves the counts in st.lda unchanged.
      if (tooMany) {
        report(st, " S_Y_N_T_A_X  E_R_R_O_R: AT MOST 10 DATA FILES CAN BE SPECIFIED WITH NI.");
        err = 1;
      } else if (negative) {
        // a negative count would size the labels and the work arrays below zero
        report(st, " S_Y_N_T_A_X  E_R_R_O_R: NI CANNOT BE NEGATIVE.");
        err = 1;
      } else {
        for (int i = 0; i < kMaxDataFiles; ++i) st.lda.file[static_cast<size_t>(i)].nvar = counts[static_cast<size_t>(i)];
      }
      value = sum;
    }
    status = err != 0 ? 1 : 0;
    return status == 0 ? key : 0;
  }
}

// key is a 1-based place in kKeywordTable. iv drops the fraction, so keywords with a real value,
// such as SF, VR, EP and EO, read value itself.
void applyKeyword(State& st, int key, double value, int line) {
  const int iv = engines::itrunc(value);
  switch (key) {
    case 1: st.para.ni = iv; break;
    case 2: st.para.no = iv; break;
    case 3: st.para.ma = iv; break;
    case 4: st.para.tr = iv; break;
    case 5: st.para.qq5 = iv; break;
    case 6: st.para.fo = 1; break;
    case 7:
      report(st, " W_A_R_N_I_N_G: Keyword MC is no longer supported in GALVIR 2.");
      report(st, std::string(17, ' ') + "Use a variable type command instead (CO, OR, etc.).");
      report(st, std::string(17, ' ') + "Above specification of MC will be disregarded.");
      break;
    case 8: st.para.qq8 = iv; break;
    case 10: st.para.wp = 0; break;
    case 11: st.tech.pt = 1; break;
    case 17: st.para.pa = 1; break;
    case 18: st.para.pv = 1; break;
    case 19: report(st, " W_A_R_N_I_N_G: Keyword MS is no longer supported in GALVIR 2."); break;
    case 21: st.tech.bt = 0; break;
    case 22: st.tech.xt = 1; break;
    case 32: st.para.wi = std::max(1, iv); break;
    case 33: st.para.nd = iv; break;
    case 35: st.memread.bs = iv; break;
    case 36:
      if (st.rep.irep == 1) st.memread.ix = iv;
      break;
    // Percent to fraction: SF=25 is stored as 0.25.
    case 37: st.memread.sf = static_cast<float>(0.01 * value); break;
    case 41: st.rep.rp = iv; break;
    case 42: st.rep.xd = 1; break;
    case 43: st.memread.re = 1; break;
    case 44: st.para.vr = static_cast<float>(value); break;
    case 45: st.memread.xn = iv; break;
    case 46: st.memread.xl = iv; break;
    case 47: st.tech.ep = static_cast<float>(value); break;
    case 48: st.tech.xm = 1; break;
    case 51: st.wpar.rc = 0.1 * value; break;
    case 52: st.wpar.ew = value; break;
    case 53: st.tech.xs = iv; break;
    case 56: st.cp.icp = 1; break;
    case 57: st.tech.xu = iv; break;
    case 58: st.altpar.iap = 0; break;
    case 59: st.rep.xo = iv; break;
    case 60: st.efap.nf = iv; break;
    case 64:
      st.efap.ifs = 1;
      scoreFile(st, ".FSC");
      break;
    case 65: st.efap.nc = iv; break;
    case 66:
      st.efap.ifs = 1;
      scoreFile(st, ".PSC");
      break;
    case 67:
      // MP also puts tr back to 0, the code of PA. A TR after MP on the line overrides that; one
      // before it is lost.
      st.mispat.mp = iv;
      st.para.tr = 0;
      break;
    case 69: st.numbd.np = iv; break;
    case 70: st.iregr.ilogit = 0; break;
    case 71: st.iregr.ilogit = 1; break;
    case 72: st.altpar.iap = 1; break;
    case 73:
      // imr and iml form one choice: MR gives 1 and 0, UB and PO give 0 and 1, ML gives 0 and -1.
      // The last of them on the line wins.
      st.efap.imr = 1;
      st.efap.iml = 0;
      break;
    case 74:
      st.efap.imr = 0;
      st.efap.iml = 1;
      st.ioun.iub = 1;
      st.ioun.ipom = 0;
      break;
    case 75:
      st.efap.imr = 0;
      st.efap.iml = 1;
      st.ioun.ipom = 1;
      break;
    case 76:
      st.efap.iml = -1;
      st.efap.imr = 0;
      break;
    case 77: st.fspor.eo = value; break;
    case 78: st.weighting.ist = iv; break;
    case 79: st.weighting.icl = iv; break;
    case 80: st.weighting.iwt = iv; break;
    case kKeyIT: st.efap.it = iv; break;
    default: break;  // PK, XB: accepted; file keywords: opened by fnam
  }
  (void)line;
}

// Handles the rest of a line and returns the number of errors. An error does not end the loop, so
// later keywords are still read and checked. miStatement stays empty unless the line has a list
// for MI.
int keywords(State& st, std::string& stmt, int& pos, int len, int line, std::string& miStatement) {
  int errors = 0;
  miStatement.clear();
  st.lex.daMissing.clear();
  std::vector<std::pair<int, std::string>> variables;  // WT, ST, CL as written: checked against NI
  for (;;) {
    double value = 1.0;
    int key = 0;
    int status = -1;
    const int before = pos;
    ipval(st, stmt, pos, len, value, key, status, line);
    if (status == -1) break;
    if (status == 1) {
      ++errors;
    } else if (keywordKind(key) != ValueKind::File && key != kKeyMI && key != 70 && key != 71 && key != 73 &&
               key != 76) {
      // The text from before to pos is what this call consumed. A keyword without "=" gives an
      // empty string and is applied with its default, without a range test.
      const std::string written = writtenValue(stmt, before, pos, key);
      if (!written.empty() && (key == kKeyST || key == kKeyCL || key == kKeyWT)) variables.emplace_back(key, written);
      if (!written.empty() && !inRange(st, key, value, written)) ++errors;
      else applyKeyword(st, key, value, line);
    }
    if (pos <= before) ++pos;  // never stall
  }
  // Done after the loop because NI may stand behind them: in "WT=5 NI=4" the 5 is refused. Without
  // a positive NI there is nothing to compare with.
  for (const auto& [key, written] : variables) {
    const double v = key == kKeyST ? st.weighting.ist : key == kKeyCL ? st.weighting.icl : st.weighting.iwt;
    if (st.para.ni > 0 && v > st.para.ni) {
      message(st, Tag::Syntax, written + " is not a variable number: NI=" + std::to_string(st.para.ni) + ".", 0,
              MessageOptions(CodeAt::None));
      ++errors;
    }
  }
  if (!st.lex.daMissing.empty()) {
    // The kept "=-9,-8 " becomes "MI -9,-8  ALL", which the caller gets in the form of an MI
    // statement.
    std::string s = "MI" + st.lex.daMissing + " ALL";
    for (char& c : s)
      if (c == '=') c = ' ';
    miStatement = s;
    st.lex.daMissing.clear();
  }
  return errors;
}

// Each record holds the line index, the number of the residual variable (0 for none) and the
// statement's text without its RES part. The return value counts errors, and a record is written
// even when the residual name fails.
int regstm(State& st, std::string& stmt, int& pos, int len, int line) {
  constexpr int kScratch = 80;
  const bool first = st.reg.nreg == 0;
  ++st.reg.nreg;
  if (line == kPR || line == kLR || line == kCR) ++st.reg.nspec;
  // The first statement replaces an existing scratch file; later ones go behind it while the unit
  // stays connected.
  if (first || !st.units.connected(kScratch))
    st.units.open(kScratch, scratchFile(st, "KORVEL.TMP"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  const std::string up = text::upper(text::part(stmt, 1, len));
  // the text written ends in front of " RES=" (or "RES =")
  size_t cut = up.find(" RES=");
  // cut is the length of the text kept, r the 0-based place of the R. In "Y ON X RES=E" they are 6
  // and 7, so textEnd is 6 and resAt 8.
  size_t r = cut == std::string::npos ? std::string::npos : cut + 1;
  if (r == std::string::npos) cut = r = up.find("RES =");
  int textEnd = len;
  int resVar = 0;
  int errors = 0;
  if (r != std::string::npos) {
    const int resAt = static_cast<int>(r) + 1;
    textEnd = static_cast<int>(cut);
    int p = resAt + 3;
    while (p <= len && at(stmt, p) != '=') ++p;
    ++p;
    int err = 0;
    const int v = newvar(st, stmt, p, len, err, line);
    if (err != 0 || v == 0) {
      ++errors;
    } else {
      ++st.nwar.nnew;
      ++st.reg.nres;
      putResidual(st.prob.program, v);
      // The new variable gets a CO declaration, with its number in both places after the type.
      st.prob.decl.insert(st.prob.decl.end(), {static_cast<float>(kCO), static_cast<float>(v), static_cast<float>(v)});
      resVar = v;
    }
  }
  // Two columns of width 4: 17 and 12 give "  17  12", and the text begins in column 9. It is cut
  // from stmt and not from up, so it keeps its upper and lower case.
  std::string record = engines::fwrite("(2I4)", {static_cast<int64_t>(line), static_cast<int64_t>(resVar)}).front();
  record += text::part(stmt, pos, textEnd);
  st.units.writeLine(kScratch, record);
  pos = len + 1;
  return errors;
}

// With "job" as the stem, .PSC gives job.PSC on the unit iupsc; another extension goes to iufsc.
// The result of lfile is passed on, and fsfiles takes a value other than 0 from it as failure.
int scoreFile(State& st, std::string_view extension) {
  const std::string stem = engines::stemOf(st.inputName);
  int& unit = extension == ".PSC" ? st.fscore.iupsc : st.fscore.iufsc;
  return lfile(st, stem + std::string(extension), unit, 4);
}

int fsfiles(State& st, const std::string& name) {
  if (lfile(st, text::trim(name), st.fscore.iufs, 5) != 0) return 1;
  return scoreFile(st, ".FSC");
}

}  // namespace galvir
