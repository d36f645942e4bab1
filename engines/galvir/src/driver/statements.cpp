/*
 * Applies the statements of one problem to the state and then checks that the problem can run.
 * init1 sets the variable count and default labels, then alternates readc and insub up to the OU
 * line, reading formats and labels straight after the statement that announces them. insub
 * classifies a statement and either finishes it in a branch of its own or leaves the remainder to
 * keywords. Errors are as a rule counted in st.prob.errors while reading goes on; the value -10
 * there tells init1 to stop.
 */
#include "driver/statements.h"

#include <cstdio>
#include <sstream>

#include "driver/messages.h"
#include "driver/words.h"
#include "language/lexicon.h"
#include "language/names.h"
#include "language/numbers.h"
#include "language/recode.h"
#include "language/text.h"
#include "state.h"
#include "sysfile/spssdat.h"
#include "transform/program.h"

namespace galvir {

namespace {

// Each line named here must also be in hasVariableList, since insub reaches variableList only
// through that test.
bool makesDeclaration(int line) {
  switch (line) {
    case kOR: case kCO: case kWE: case kET: case kFT: case kNE: case kHT: case kBO:
    case kFI: case kMT: case kNS: case kCG: case kSE: case kSD:
      return true;
    default:
      return false;
  }
}

bool hasVariableList(int line) {
  switch (line) {
    case kOR: case kMI: case kCO: case kWE: case kRE: case kPO: case kLO: case kSC: case kSD:
    case kET: case kFT: case kNE: case kHT: case kBO: case kCL: case kFI: case kMT: case kSE:
    case kNS: case kCG:
      return true;
    default:
      return false;
  }
}

// SD gives a select step here and is in makesDeclaration too, so each of its ranges makes both.
// The 0 tells variableList that no step is stored.
int opcode(int line) {
  switch (line) {
    case kMI: case kRE: return kOpRecode;
    case kPO: return kOpPower;
    case kLO: return kOpLog;
    case kSC: case kSD: return kOpSelect;
    default: return 0;
  }
}

// Value of AL=, GA= or BE= of a PO or LO statement, `fallback` when absent.
float transformValue(State& st, std::string& stmt, int len, std::string_view key, float fallback) {
  double low = fallback, high = fallback;
  int after = 0, status = 0;
  // A return of 0 means the key is absent. Only the low end is used; a bad value is counted, yet a
  // number still goes back to the caller.
  if (instr(st, key, low, high, stmt, after, len, 0, status) == 0) return fallback;
  if (status != 0) ++st.prob.errors;
  return static_cast<float>(low);
}

// The variable ranges of a list statement and what they make (steps of one statement).
void variableList(State& st, std::string& stmt, int& pos, int listEnd, int line,
                  const std::vector<float>& groups, float a, float b, float c) {
  const int ni = st.para.ni;
  const int op = opcode(line);
  bool firstRange = true;
  // Apart from the empty-list return, the loop ends only on status -1, so labrng has to move pos
  // on even when it reports a bad range.
  for (;;) {
    int first = 0, last = 0, status = 0;
    labrng(st, stmt, pos, listEnd, first, last, ni, st.prob.labels, status);
    if (status == -1) break;
    if (status == 1) {
      ++st.prob.errors;
      continue;
    }
    if (firstRange && first == 0 && last == 0 && (op != 0 || line == kCL)) {
      message(st, Tag::Warning, "No varlist specified in line above.", 220);
      return;
    }
    // Judged for each range alone: with ni = 5, "1 to 5" changes the default type, but 1 to 3
    // followed by 4 to 5 does not.
    const bool all = first == 1 && last == ni;
    if (line == kOR && all) st.para.deftype = -1;
    if ((line == kCO || line == kNS) && all) st.para.deftype = 0;
    if (makesDeclaration(line)) {
      // The minus sign marks the first good range of a statement: ranges 2-3 and 5-5 on an ET line
      // are stored as (-2, 3) and (5, 5), so the start of each statement can be told in the flat
      // list.
      const bool negate = firstRange && (line == kET || line == kFT || line == kHT);
      st.prob.decl.insert(st.prob.decl.end(),
                          {static_cast<float>(line), static_cast<float>(negate ? -first : first),
                           static_cast<float>(last)});
      if (line == kHT) st.prob.htPairs += 2;
    }
    switch (op) {
      case kOpRecode: putRecode(st.prob.program, first, last, groups); break;
      case kOpPower:
      case kOpLog: putTransform(st.prob.program, op, first, last, a, b, c); break;
      case kOpSelect: putSelect(st.prob.program, first, last, a, b); break;
      default: break;
    }
    if (line == kCL) {
      char range[16];
      // The remainders keep each number within four columns, so the entry is 8 characters: 3 and
      // 12 give "   3  12".
      std::snprintf(range, sizeof range, "%4d%4d", first % 10000, last % 10000);
      st.prob.catlab.emplace_back(range);
    }
    firstRange = false;
  }
}

}  // namespace

// Variable 12 becomes "  VAR 12". Eight characters hold numbers up to 9999, and the label room
// check in init1 keeps ni far below that.
std::string defaultLabel(int i) { return rjust("VAR " + std::to_string(i)); }

// The order of the branches matters: file, censored and regression lines return early, while the
// switch prepares the others for the list or keyword step further down. `line` stays as classified
// for the return value, and `kind` steers the processing.
int insub(State& st, std::string& stmt, int& pos, int& len) {
  const int line = likind(st, stmt, pos, len);
  if (line == kFS) {
    // The clamps keep substr from throwing when pos is past the end and keep the length from going
    // negative.
    fsfiles(st, rtrim(std::string_view(stmt).substr(std::min<size_t>(static_cast<size_t>(pos - 1), stmt.size()),
                                                   static_cast<size_t>(std::max(0, len - pos + 1)))));
    pos = len + 1;
    return kFS;
  }
  if (line == kSP || line == kSI) {
    const size_t eq = stmt.find('=');
    if (eq == std::string::npos || static_cast<int>(eq) >= len) {
      message(st, Tag::None, " No file name found. Program stopped", 0, MessageOptions(CodeAt::None));
      ++st.prob.errors;
      pos = len + 1;
      return line;
    }
    // eq counts from 0 and pos from 1, so pos lands on the "=" itself: "SI=x" gives eq 2 and pos
    // 3. After fnam, SP finishes below, while SI goes on to the later steps.
    pos = static_cast<int>(eq) + 1;
    if (fnam(st, stmt, pos, len, line, kKeyFI) != 0) {
      ++st.prob.errors;
      pos = len + 1;
      return line;
    }
    if (line == kSP) {
      if (spssdat(st, stmt, pos, len) != 0) {
        st.prob.errors = -10;  // the reason is given; the problem cannot run without its data
        return -1;
      }
      st.para.no = 0;
      st.lda.file[0].needsFormat = 0;
      pos = len + 1;
      return line;
    }
  }
  if (line < 0) {
    // Assigned, not added, because init1 tests for exactly -10.
    st.prob.errors = -10;
    return -1;
  }
  // A file name given directly after the line name is turned into an FI keyword: "RA=x.dat" with
  // pos 3 becomes "FI=x.dat" with pos 1. The test pos >= 3 makes sure there are two characters to
  // overwrite.
  if (line != kSP && line != kSI && pos >= 3 && pos <= len && stmt[static_cast<size_t>(pos - 1)] == '=') {
    stmt.replace(static_cast<size_t>(pos - 3), 2, "FI");
    pos -= 2;
  }

  int kind = line;  // the index the statement is processed under
  if (line == kCB || line == kCA || line == kCE) {
    // a censored line over the statement's variables (all of them when it names none); an
    // unknown name stops the problem
    const std::string list = text::trim(text::part(stmt, pos, len));
    int errors = 0;
    // the regressors of a censored regression stand on a CR line only
    {
      std::istringstream words(text::upper(list));
      for (std::string w; words >> w;)
        if (w == "ON" || w == "WITH") {
          const std::string name(lineName(line));
          message(st, Tag::Syntax,
                  w + " is not read on a " + name + " line: a " + name +
                      " line names censored variables only; a censored regression on other variables is a CR "
                      "line (CR Y ON X1 X2).",
                  0, MessageOptions(CodeAt::None));
          st.prob.errors += 1;
          pos = len + 1;
          return line;
        }
    }
    // A trial pass that only checks the names: it moves `at`, not pos, and drops the ranges found.
    // The test on `from` ends the loop if labrng makes no progress.
    for (int at = pos;;) {
      const int from = at;
      int first = 0, last = 0, status = 0;
      labrng(st, stmt, at, len, first, last, st.para.ni, st.prob.labels, status);
      if (status == -1) break;
      if (status == 1) ++errors;
      if (at <= from) break;
    }
    if (errors != 0) {
      st.prob.errors += errors;
      pos = len + 1;
      return line;
    }
    // "CB Y1 Y2" becomes "cr Y1 Y2", with pos 3 just after the line name, and goes to regstm as a
    // CR line. The caller still gets CB back.
    stmt = "cr " + (list.empty() ? std::string("all") : list);
    pos = 3;
    len = static_cast<int>(stmt.size());
    kind = kCR;
  }
  if (kind == kRG || kind == kPR || kind == kLR || kind == kCR) {
    st.prob.errors += regstm(st, stmt, pos, len, kind);
    pos = len + 1;
    return line;
  }

  // The calls below can move listEnd, so that value groups or category labels after the variables
  // are not read as variable names.
  int listEnd = len;
  std::vector<float> groups;
  float a = 0.0f, b = 1.0f, c = 1.0f;
  switch (kind) {
    case kMI:
      mitran(stmt, pos, len);
      break;
    case kFT:
      if (st.prob.files[9] == 0) {
        double value = 0.0;
        int key = 0, status = 0;
        ipval(st, stmt, pos, len, value, key, status, kind);
        if (status == 1) ++st.prob.errors;
      }
      break;
    case kNE:
    case kLG:
    case kDI: {
      // Counted before newvar runs, so a failed NE or LG counts as well. init1 uses nnew to accept
      // a problem without NI or without a data file.
      if (kind != kDI) ++st.nwar.nnew;
      int error = 0;
      newvar(st, stmt, pos, len, error, kind == kNE ? kModeNE : kind == kLG ? kModeLG : kModeDI);
      if (error != 0) ++st.prob.transErrors;
      break;
    }
    case kCL:
      catlab(stmt, pos, len, listEnd, st.prob.catlab);
      break;
    case kSE: st.nwar.ise = 0; break;
    // Minus one means an analysis is wanted but no number was given; efapsub skips the analysis on
    // 0. It is set before keywords runs, so a number stored there is not overwritten.
    case kFA: st.efap.nf = -1; break;
    case kPC: st.efap.nc = -1; break;
    default: break;
  }

  if (kind == kMI || kind == kRE) {
    const int errs = valueGroups(st, stmt, pos, len, kind, listEnd, groups);
    st.prob.errors += errs;
    // Leaving here keeps a recode step with faulty groups out of the program.
    if (errs != 0) {
      pos = len + 1;
      return line;
    }
  } else if (kind == kPO || kind == kLO) {
    a = transformValue(st, stmt, len, "AL=", 0.0f);
    b = transformValue(st, stmt, len, "GA=", 1.0f);
    c = transformValue(st, stmt, len, "BE=", 1.0f);
  } else if (kind == kSC || kind == kSD) {
    int errs = 0;
    const int byCase = scanab(st, stmt, pos, len, listEnd, a, b, errs);
    st.prob.errors += errs;
    // A result of 1 ends the statement without a variable list; otherwise a and b go into the
    // select step of each range.
    if (byCase == 1) {
      pos = len + 1;
      return line;
    }
  }

  if (hasVariableList(kind)) {
    variableList(st, stmt, pos, listEnd, kind, groups, a, b, c);
    pos = len + 1;
    return line;
  }
  if (kind == kIM) {
    int count = 0, status = 0;
    implis(st, stmt, pos, len, st.prob.labels, st.prob.decl, st.para.ni, count, status);
    if (status != 0) {
      ++st.prob.errors;
      pos = len + 1;
      return line;
    }
  }
  std::string miStatement;
  st.prob.errors += keywords(st, stmt, pos, len, kind, miStatement);
  // keywords can hand back a further statement. It runs through insub with its own text and
  // position, and its errors are added to the same count.
  if (!miStatement.empty()) {
    std::string mi = miStatement;
    int mpos = 1, mlen = static_cast<int>(mi.size());
    insub(st, mi, mpos, mlen);
  }
  pos = len + 1;
  return line;
}

int init1(State& st, std::string& buf, int& pos, int& len) {
  st.para.ni = 0;
  st.nwar.nnew = 0;
  int nfiles = 0;
  int64_t ni = 0;  // summed wide: the files' counts come from the command file
  for (DataFile& f : st.lda.file) {
    // The first file without variables ends the list; files after it are not counted.
    if (f.nvar <= 0) break;
    ni += f.nvar;
    f.needsFormat = 1;
    ++nfiles;
  }
  nfiles = std::max(nfiles, st.lda.nfile);

  // The names array holds the labels, ten entries and 80 for each data file.
  const auto noLabelRoom = [&st](int64_t count, int files) {
    // With one data file the limit is 2048 - 10 - 80 = 1958 variables. The wide count is checked
    // before it is narrowed to int for st.para.ni.
    if (kNamesCapacity >= count + 10 + 80 * int64_t{files}) return false;
    char text[32];
    std::snprintf(text, sizeof text, "%16lld", static_cast<long long>(count));
    report(st, "F_A_T_A_L  E_R_R_O_R: NOT ENOUGH MEMORY AVAILABLE TO STORE LABELS FOR");
    report(st, std::string(10, ' ') + text + " VARIABLES");
    return true;
  };
  if (noLabelRoom(ni, nfiles)) return kSetupNoLabelRoom;
  st.para.ni = static_cast<int>(ni);
  if (st.spss_info.fromFile == 0) {
    st.prob.labels.resize(static_cast<size_t>(st.para.ni));
    for (int i = 1; i <= st.para.ni; ++i) st.prob.labels[static_cast<size_t>(i - 1)] = defaultLabel(i);
    st.prob.wholeLabels.clear();
  }

  for (;;) {
    // Reset for each statement, so a nonzero fo after insub can only come from the statement just
    // applied.
    st.prob.format.assign(127, ' ');
    st.para.qq5 = 5;
    st.para.fo = 0;
    if (readc(st, buf, pos, len, st.lunits.input, kReadEcho) != 0) return kSetupCannotRun;
    const int line = insub(st, buf, pos, len);
    if (st.prob.errors == -10) return kSetupCannotRun;
    // Without the max, a negative ni would turn into a huge size_t and pass this test.
    if (st.prob.labels.size() < static_cast<size_t>(std::max(st.para.ni, 0))) {
      // NI given after the first statement: default labels for the new variables.
      if (noLabelRoom(st.para.ni, std::max(nfiles, st.lda.nfile))) return kSetupNoLabelRoom;
      for (int i = static_cast<int>(st.prob.labels.size()) + 1; i <= st.para.ni; ++i)
        st.prob.labels.push_back(defaultLabel(i));
    }
    if (st.para.fo != 0) {
      if (line == kRA) {
        // One format is read for each data file, and one even when nfile is 0.
        for (int k = 0; k < std::max(1, st.lda.nfile) && k < kMaxDataFiles; ++k) {
          DataFile& f = st.lda.file[static_cast<size_t>(k)];
          if (fread(st, buf, pos, len, f.format, st.lunits.input, kReadLine, 640) != 0) return kSetupCannotRun;
          f.needsFormat = 0;
        }
      } else if (fread(st, buf, pos, len, st.prob.format, st.lunits.input, kReadLine, 127) != 0) {
        return kSetupCannotRun;
      }
    }
    if (line == kLA) {
      if (st.prob.labels.size() < static_cast<size_t>(st.para.ni)) st.prob.labels.resize(static_cast<size_t>(st.para.ni));
      const int unit = st.prob.files[1] != 0 ? st.prob.files[1] : st.lunits.input;
      if (const int read = lbread(st, unit, st.prob.labels, buf, pos, len, st.para.ni); read != 0)
        return read == 2 ? kSetupRefused : kSetupCannotRun;
    }
    if (line == kOU) break;
  }

  if (st.para.ma == 4) {
    // The constant is added as if the user had written this NE line, after all statements are in;
    // p = 3 stands just after the line name.
    std::string stmt = "NE CONST.=1";
    int p = 3, error = 0;
    newvar(st, stmt, p, static_cast<int>(stmt.size()), error, kModeNE);
    ++st.nwar.nnew;
  }
  if (st.para.ma == 7) {
    st.tech.xt = 1;
    st.tech.xm = 1;
  }
  if (st.para.ni == 0 && st.nwar.nnew == 0) {
    report(st, "");
    report(st, "");
    report(st, "F_A_T_A_L  E_R_R_O_R: NI MUST BE SPECIFIED. PROGRAM STOPPED.");
    report(st, std::string(23, ' ') + errorCode(402));
    scp(st, "F_A_T_A_L  E_R_R_O_R: NI MUST BE SPECIFIED.");
    return kSetupCannotRun;
  }
  // Without a unit for the first data file, only a problem that makes new variables can go on.
  if (st.lda.file[0].unit == 0 && st.nwar.nnew == 0) return kSetupCannotRun;
  return kSetupDone;
}

}  // namespace galvir
