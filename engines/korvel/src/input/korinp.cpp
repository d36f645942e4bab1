#include "input/korinp.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "driver/dump.h"
#include "driver/files.h"
#include "estimation/nonlinear_constraints.h"
#include "input/asymptotic.h"
#include "input/constraints.h"
#include "input/data_lines.h"
#include "input/dsf.h"
#include "input/model_setup.h"
#include "input/moments.h"
#include "input/parameter_keywords.h"
#include "input/patterns.h"
#include "input/scanning.h"
#include "input/spss.h"
#include "output/korout.h"
#include "output/messages.h"
#include "output/title.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

namespace {

constexpr int kRegressionUnit = 80;
constexpr int kFormatEntries = 80;  // the data-format area at the end of the label array

char charAt(std::string_view line, int col, int len) {
  if (col < 1 || col > len || col > static_cast<int>(line.size())) return ' ';
  return line[static_cast<size_t>(col - 1)];
}

std::string upper2(std::string_view line, int pos, int len) {
  std::string w{charAt(line, pos, len), charAt(line, pos + 1, len)};
  for (char& c : w)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return w;
}

std::string trim(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// line(1:len), without what lies beyond the string.
std::string statement(const std::string& line, int len) {
  return line.substr(0, static_cast<size_t>(std::clamp(len, 0, static_cast<int>(line.size()))));
}

template <size_t N>
int position(const std::array<std::string_view, N>& table, std::string_view word) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == word) return static_cast<int>(i) + 1;
  return 0;
}

// Column width for a number that should take at least width columns.
int widthFor(int64_t value, int width) {
  return std::max(width, static_cast<int>(std::to_string(value).size()));
}

// The PS line: the name of the data file of the data-preparation program.
void gvdName(State& st, MatrixInput& in) {
  const std::string text = statement(in.line, in.len);
  std::string name;
  const size_t firstQuote = text.find('\'');
  if (!text.empty() && text.back() == '\'' && firstQuote != text.size() - 1) {
    name = text.substr(firstQuote + 1, text.size() - firstQuote - 2);
  } else {
    const size_t blank = text.find(' ');
    name = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  }
  if (const size_t eq = text.find('='); eq != std::string::npos) {
    name = text.substr(eq + 1);
    if (!name.empty() && name.back() == '\'') name.pop_back();
    if (const size_t q = name.find('\''); q != std::string::npos) name.erase(0, q + 1);
  }
  name = trim(name);
  if (name.find(':') == std::string::npos && !engines::hasPath(name) && st.curdir.length() > 0)
    name = st.curdir.text + name;
  if (static_cast<int>(name.size()) > st.limits.name) name.resize(static_cast<size_t>(st.limits.name));
  st.gvdfile.name = name;
  st.gvdfile.name.resize(static_cast<size_t>(st.limits.name), ' ');
  in.pos = in.len + 2;
}

// The RG line: kept for the regressions in "KORVEL.TMP" on unit 80.
void regressionLine(State& st, MatrixInput& in) {
  if (st.regr.w(1) == 0) {
    st.regr.w(1) = 1;
    st.units.open(kRegressionUnit, scratchFile(st, "KORVEL.TMP"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  const std::string text = statement(in.line, in.len);
  const std::string rest = in.pos >= 1 && static_cast<size_t>(in.pos) <= text.size()
                               ? text.substr(static_cast<size_t>(in.pos - 1))
                               : std::string();
  st.units.writeLine(kRegressionUnit,
                     engines::fwrite("(I4,A)", {int64_t{st.group.w(1)}, rest})[0]);
  in.pos = in.len + 1;
}

// The workspace lines and the sample-size message of an abandoned problem. Returns 1.
int abandon(State& st, const MatrixInput& in) {
  if (in.need > in.mem) {
    constexpr int64_t kMostBytes = std::numeric_limits<int64_t>::max();
    const int64_t needBytes = in.need > kMostBytes / 8 ? kMostBytes : in.need * 8;
    const int64_t memBytes = in.mem * 8;
    const std::string format =
        "(/,11X,'The problem requires a workspace of at least ',I" +
        std::to_string(widthFor(needBytes, 8)) + ",' bytes',/,' ',10X,'only ',I" +
        std::to_string(widthFor(memBytes, 6)) + ",' available')";
    for (const auto& rec : engines::fwrite(format, {needBytes, memBytes}))
      st.units.writeLine(st.lunits.report, rec);
    const int64_t noi2 = st.dim.slot(slot::NOI2);
    if (st.outp.w(10) == 0 && noi2 + st.dim.slot(slot::E) <= in.mem) {
      for (const auto& rec : engines::fwrite(
               "(/,26X,'However, the problem can be solved by specifying',/,26X,"
               "'starting values and adding \"NS\" on the OU line')",
               {}))
        st.units.writeLine(st.lunits.report, rec);
    }
  }
  // a data line or a keyword value refused has said why; the sample size is no second cause
  if (st.dim.slot(slot::NOBS) == 0 && in.lineRefused == 0) er(st, 2, 1, "Sample size not specified.");
  return 1;
}

// The search for the first line of a group after the first: its title, then comment or other
// lines up to the DA (SY=, SP=) line. Returns 0 with the line in in.line, else 1.
int groupFirstLine(State& st, MatrixInput& in, int g) {
  bool first = true;
  for (;;) {
    in.pos = in.len + 1;
    if (readc(st, in.pos, in.line, in.len, st.lunits.command) != 0) break;
    const std::string text = statement(in.line, in.len);
    if (first) {
      int counter = g - 1;
      title(st, 1, counter, text);
      first = false;
    }
    std::string head = text.substr(0, std::min<size_t>(text.size(), 3));
    for (char& c : head)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (head.rfind("OU", 0) == 0) break;
    if (head.rfind("DA", 0) == 0 || head == "SY=" || head == "SP=") {
      in.pos = 1;
      return 0;
    }
  }
  const std::string number = engines::fwrite("(I3)", {int64_t{g}})[0];
  return er(st, 2, 1, "No DA-line found in group" + number);
}

// What a group's system data file or SPSS file delivered, until the moment block is laid out.
struct FileData {
  int nv = 0;
  int64_t o = 0;       // the block spssdat filled
  double cases = 0.0;  // number of cases less one
  int sdflag = 0;
  int meanflag = 0;
  engines::GvdFile incomplete;  // an SPSS file's cases when one holds a missing value
};

// The group's data from a system data file or an SPSS system file named on its first line
// (SY=, SP=). The trailing records of a system data file name an asymptotic matrix file,
// which becomes an AC line for the group's line loop. Returns 0, or 1 after a message.
int readSystemFile(State& st, MatrixInput& in, FileData& data) {
  int unit = 0;
  std::string name = trim(in.name);
  if (lfile(st, unit, name, 32) != 0) return 1;
  st.dim.slot(slot::LUN) = unit;
  st.opts.w(3) = 1;
  in.systemFile = 1;
  constexpr std::string_view kFailed = "Error occured when reading a SYSTEM data file.";
  // the labels land in the entries from VL; placeSystemFile moves them behind the model's
  int sysflag = 1;
  if (spssdat(st, unit, data.nv, st.dim.slot(slot::VL), data.cases, data.o, in.mem,
              st.group.w(1), 0, data.sdflag, data.meanflag, 0, sysflag, &data.incomplete) != 0)
    return er(st, 2, 1, kFailed);
  st.dim.slot(slot::NV) = data.nv;
  st.dim.slot(slot::NOBS) = static_cast<int32_t>(std::clamp(data.cases + 1.0, -2147483648.0, 2147483647.0));
  in.pos = in.len + 1;
  if (sysflag == 0) {
    st.opts.w(3) = 2;
    DsfBlock trailer;
    try {
      readDsfTrailer(st.units.reader(unit), trailer);
    } catch (const engines::IoError&) {
      return er(st, 2, 1, kFailed);
    }
    if (trailer.code != 0) {
      st.dim.slot(slot::MA) = trailer.code == 5 ? 3 : trailer.code;
      in.line = "AC='" + trim(trailer.acName) + "'";
      in.len = static_cast<int>(in.line.size());
      in.pos = 1;
    }
  }
  if (in.reWord != 0 && unit > 0) st.units.rewind(unit);
  return 0;
}

// Moves what spssdat left in its block into the group's moment block and the labels behind
// the model's: the means, the standard deviations (1 when the file gave none) and the
// moments (spssdat's moment matrix lies where the layout wants it).
void placeSystemFile(State& st, MatrixInput& in, const FileData& data) {
  const int nv = data.nv;
  const int64_t vl = st.dim.slot(slot::VL);
  std::vector<std::string> labels(static_cast<size_t>(nv));
  for (int i = 0; i < nv; ++i) labels[static_cast<size_t>(i)] = st.labels[vl + i];
  for (int i = 0; i < nv; ++i)
    if (vl + nv + i <= st.labels.size()) st.labels[vl + nv + i] = labels[static_cast<size_t>(i)];
  std::vector<double> means(static_cast<size_t>(nv)), sds(static_cast<size_t>(nv));
  for (int i = 0; i < nv; ++i) {
    means[static_cast<size_t>(i)] = st.work[data.o + i];
    sds[static_cast<size_t>(i)] = data.sdflag == 1 ? st.work[data.o + nv + i] : 1.0;
  }
  const int64_t nv2 = static_cast<int64_t>(nv) * (nv + 1) / 2;
  if (data.o + 2 * nv != in.s) {
    std::vector<double> s(static_cast<size_t>(nv2));
    for (int64_t k = 0; k < nv2; ++k) s[static_cast<size_t>(k)] = st.work[data.o + 2 * nv + k];
    for (int64_t k = 0; k < nv2; ++k) st.work[in.s + k] = s[static_cast<size_t>(k)];
  }
  for (int i = 0; i < nv; ++i) {
    st.work[in.me + i] = means[static_cast<size_t>(i)];
    st.work[in.sd + i] = sds[static_cast<size_t>(i)];
  }
  st.work[in.me + nv] = 1.0;  // the mean of the constant
  st.work[in.sd + nv] = 1.0;
  if (data.meanflag == 1) in.meansPresent = 1;
  in.sdPresent = data.sdflag;
  const int64_t obs = st.dim.slot(slot::OBS);
  if (obs >= 1 && obs <= st.work.size()) st.work[obs] = data.cases;
}

// The group's weight matrix after its lines: the place of the weight matrices of all groups
// (group 1), the diagonal weight /NOINV/, and wsel's check and selection. Returns 0, or 1
// after a message (the workspace lines when the weight matrices do not fit).
int weightMatrix(State& st, MatrixInput& in, int g) {
  Dim& d = st.dim;
  const int method = st.outp.ime() % 10;
  const int nv = d.slot(slot::NV);
  if (st.lw.w(1) > 0) {
    if (method == 4 && in.acSize < d.slot(slot::NV2) && nv > 2) in.acSize = 0;
    if (g == 1) {
      d.slot(slot::W) = static_cast<int32_t>(in.need);
      if (method != 4) st.noinv.first = 1.0;
      in.need += static_cast<int64_t>(st.lw.w(1)) * d.slot(slot::NG);
      // the weight matrices may not reach the group's data at the top of the work array
      if (in.need > in.last) in.need += in.mem - in.last;
      if (in.need > in.mem) return abandon(st, in);
    }
    in.acKind = st.lw.w(2) > 0 ? 1 : -1;
    if (st.outp.ime() <= 3) st.noinv.first = 1.0;
  }
  const int ippq = d.slot(slot::IPPQ);
  std::vector<int32_t> selection(static_cast<size_t>(std::max(ippq, 0)));
  for (int i = 1; i <= ippq; ++i) selection[static_cast<size_t>(i - 1)] = st.work.getInt(in.sel, i);
  return wsel(st, in.acSize, std::max<int64_t>(d.slot(slot::W), 1), in.last, nv, selection, ippq,
              in.acKind, d.slot(slot::MA), st.outp.ime(), g);
}

// The settings of the descriptors for estimation after the last group.
void settleDescriptors(State& st) {
  Dim& d = st.dim;
  for (int m = mat::LY; m <= mat::GA; ++m)
    if (d.desc(m, 2) < 0) d.desc(m, 2) = d.desc(m, 1);
  for (int m = mat::PH; m <= mat::TD; ++m) d.desc(m, 2) = 0;
  if (!(d.mpat(mat::TE) < 0 && d.mpat(mat::TD) < 0)) d.mpat(mat::TE) = 0;
  if (d.slot(slot::TE) == 0 && d.slot(slot::TD) != 0) d.slot(slot::TE) = d.slot(slot::TD);
  d.desc(mat::TE, 1) = d.slot(slot::IPPQ);
  d.desc(mat::TE, 2) = 0;
  d.desc(mat::TE, 3) = d.slot(slot::PPQ2);
  d.desc(mat::TD, 1) = 0;
  d.desc(mat::TD, 3) = 0;
  st.parm.w(2) = d.slot(slot::NV);
  st.parm.w(3) = d.slot(slot::N) + d.slot(slot::M);
  st.parm.w(4) = d.slot(slot::IP);
  st.parm.w(5) = d.slot(slot::IQ);
  st.parm.w(6) = d.slot(slot::M);
  st.parm.w(7) = d.slot(slot::N);
}

// A problem uses either CO and IR lines or CZ lines: the constraint code counts its own
// constraints, and the two kinds together would count them twice. Also, both need the MO line.
bool constraintKindsMixed(State& st, const MatrixInput& in, int kind) {
  if (in.estimate == 0) {
    er(st, 2, 1, "MO line missing or out of order");
    return true;
  }
  const bool other = kind == lk::CZ ? st.constr.nth() > 0 : st.nlcon.nnlc > 0 || st.nlcon.nrec > 0;
  if (!other) return false;
  er(st, 2, 0, "CO or IR lines and CZ lines cannot be used together in one problem.");
  er(st, 2, 3, "Use either CO and IR lines or CZ lines for the constraints.");
  return true;
}

// A further DA line of a group that gives another NI or NG than the group's first line (second
// set), or a DA line after the group's SY= or SP= line that gives another NI than its file: the
// group's data were laid out for those, so the line is refused with both. Returns 1.
int secondDaLine(State& st, const MatrixInput& in, int ni, int ng, bool second) {
  const int cmd = st.lunits.command;
  const int64_t at = currentLine(st, cmd);
  const std::string file = trim(st.units.name(cmd));
  const std::string where = at > 0 ? "Line " + std::to_string(at) + " of " + file : "A line of " + file;
  const bool niChanged = st.dim.slot(slot::NV) != ni;
  const std::string key = niChanged ? "NI" : "NG";
  const int given = niChanged ? st.dim.slot(slot::NV) : st.dim.slot(slot::NG);
  const int before = niChanged ? ni : ng;
  const std::string first = in.firstKind == lk::SP ? "the group's data file" : "the group's DA line";
  const std::string firstAt = in.firstLineAt > 0 ? " (line " + std::to_string(in.firstLineAt) + ")" : "";
  if (!second) {
    er(st, 2, 0, where + " gives group " + std::to_string(st.group.w(1)) + " NI=" + std::to_string(given) + ", where " +
                     first + firstAt + " holds " + std::to_string(before) + " variables.");
    return er(st, 2, 3, "Give NI=" + std::to_string(before) + " or leave NI out: the variables are the file's.");
  }
  er(st, 2, 0, where + " is a second DA line of group " + std::to_string(st.group.w(1)) + " with " + key + "=" +
                   std::to_string(given) + ", where " + first + firstAt + " gave " + key + "=" +
                   std::to_string(before) + ".");
  return er(st, 2, 3, "A group has one DA line: remove this one, or give it " + key + "=" + std::to_string(before) + ".");
}

// The rest of a line of a separate data file that a data line left unread (its values ended
// inside the line, as NO= cases may): kept for the unit, so that a later line or problem that
// reads on in the same file starts at the value after the last one read. Anything else that
// moves the file (a rewind, a close, other reading) makes the rest void.
void holdRest(State& st, int unit, const ReadState& rs) {
  st.heldReads.erase(unit);
  if (!st.units.connected(unit) || st.units.form(unit) != engines::UnitTable::Form::Text) return;
  if (rs.form != 1 || rs.end != 0 || rs.pos > rs.len) return;
  const std::string rest = rs.line.substr(0, static_cast<size_t>(std::clamp(rs.len, 0, static_cast<int>(rs.line.size()))));
  if (rest.find_first_not_of(" ,", static_cast<size_t>(std::max(rs.pos, 1) - 1)) == std::string::npos) return;
  try {
    st.heldReads[unit] = HeldRead{st.units.name(unit), st.units.tell(unit), rs};
  } catch (const engines::IoError&) {
    st.heldReads.erase(unit);
  }
}

// The reading state a line starts with on unit: the rest held for it while the file stands
// where it was left, else a new one.
ReadState heldRest(State& st, int unit) {
  const auto it = st.heldReads.find(unit);
  if (it == st.heldReads.end()) return ReadState{};
  HeldRead held = it->second;
  st.heldReads.erase(it);
  try {
    if (st.units.connected(unit) && st.units.name(unit) == held.name && st.units.tell(unit) == held.at)
      return held.rs;
  } catch (const engines::IoError&) {
  }
  return ReadState{};
}

// Where the group's labels of the eta- or ksi-variables come from: its own LE or LK line, else
// the first group's, else the default ones.
int latentSource(const State& st, int given, int givenInGroup1) {
  if (given != 0) return kLabelsGiven;
  return st.group.w(1) > 1 && givenInGroup1 != 0 ? kLabelsOfGroup1 : kLabelsDefault;
}

// The CZ line: compiled into the program on "constr.fil" (opened for the first one).
int czLine(State& st, MatrixInput& in) {
  if (constraintKindsMixed(st, in, lk::CZ)) return 1;
  if (!st.units.connected(kConstraintUnit))
    st.units.open(kConstraintUnit, scratchFile(st, "constr.fil"), engines::UnitTable::Form::Binary,
                  engines::UnitTable::Status::Replace);
  std::string text = statement(in.line, in.len);
  upcase(st, text, text, static_cast<int>(text.size()));
  intpcon(st, in.off, text);
  in.pos = in.len + 2;
  st.constr.nth() = 0;
  in.kind = lk::CZ;
  return 0;
}

}  // namespace

int likind(State& st, int& kind, std::string& line, int& pos, int len, int quiet) {
  const std::string w = upper2(line, pos, len);
  const bool galvirName = position(kGalvirLineNames, w) != 0;
  if (st.galvir.w(1) == 0 && !galvirName) st.galvir.w(1) = 1;
  kind = position(kLineNames, w);
  if (kind == 0) {
    if (galvirName && st.galvir.w(1) == 0) galvirStop(st, statement(line, len));
    if (quiet == 1) return 1;
    return er(st, 2, 1, w + " is not a valid line name.");
  }
  switch (kind) {
    case lk::OM: case lk::PM: case lk::RM: case lk::TM: case lk::AM: kind = lk::CM; break;
    case lk::SY: kind = lk::SP; break;
    case lk::WM: kind = lk::AC; st.noinv.first = 1.0; break;
    default: break;
  }
  while (pos <= len && charAt(line, pos, len) != ' ' && charAt(line, pos, len) != '=') ++pos;
  if (kind <= lk::OU || (kind >= lk::EQ && kind <= lk::PL)) return 0;
  while (pos <= len && charAt(line, pos, len) == ' ') ++pos;
  if (charAt(line, pos, len) == '=' && pos >= 3) {
    line[static_cast<size_t>(pos - 3)] = 'F';
    line[static_cast<size_t>(pos - 2)] = 'I';
    pos -= 2;
  }
  if (kind == lk::PA && upper2(line, pos, len) == "DI") kind = lk::PD;
  return 0;
}

int insub(State& st, MatrixInput& in) {
  in.name.assign(static_cast<size_t>(st.limits.name), ' ');
  if (likind(st, in.kind, in.line, in.pos, in.len, 0) != 0) return 1;
  int& kind = in.kind;
  switch (kind) {
    case lk::CZ:
      return czLine(st, in);
    case lk::RG:
      return 0;
    case lk::PS:
      gvdName(st, in);
      return 0;
    case lk::AC:
      if (st.outp.ime() == 5) kind = lk::AV;
      else st.lw.w(2) = 1;
      break;
    case lk::DM:
      st.outp.ime() = 6;
      kind = lk::AV;
      break;
    case lk::RC:
      st.form.constant = fnumb(st, in.line, in.pos, in.len);
      st.form.ridgeAsked = true;
      break;
    case lk::PD: {
      int pathKind = 8, unit = st.lunits.command;
      options(st, {}, pathKind, in.line, in.pos, in.len, st.dim.slot(slot::LSS),
              st.dim.slot(slot::ND), unit, 1);
      break;
    }
    case lk::CO:
    case lk::IR:
      if (constraintKindsMixed(st, in, kind)) return 1;
      if (cnstrd(st, kind, in.off, in.line, in.pos, in.len) != 0) return 1;
      break;
    default:
      break;
  }
  if (kind >= lk::RC && kind <= lk::IR) kind = lk::DA;
  if (kind == lk::FA) st.efap.w(1) = -1;
  if (kind == lk::PC) st.efap.w(2) = -1;

  if (kind >= lk::EQ && kind <= lk::PL) {
    const int action = kind - lk::EQ + 1;
    if (kind == lk::VA) kind = lk::ST;
    if (in.estimate == 0) return er(st, 2, 1, "MO line missing or out of order");
    return elementLine(st, action, in.off, in.line, in.pos, in.len);
  }
  for (;;) {
    int key = 0;
    double value = 1.0;
    const Ipval rc = ipval(st, key, in.line, in.pos, in.len, value, in.name, kind,
                           st.dim.slot(slot::IPUN), 1);
    if (rc == Ipval::Exhausted) return 0;
    if (rc == Ipval::Failed) return 1;
    if (rc == Ipval::Refused) {
      in.lineRefused = 1;
      return 1;
    }
    if (kind == lk::DA && (key == kw::WE || key == kw::WT || key == kw::ST || key == kw::CL))
      in.designColumns.emplace_back(key, value);
    if (kind == lk::DA && key == kw::NO) in.noGiven = 1;
    if (applyKeyword(st, kind, key, value, in.formWord, in.foFlag, in.reWord, in.ridge) != 0)
      return 1;
  }
}

int init(State& st, MatrixInput& in) {
  const int cmd = st.lunits.command;
  startGroupData(st, in);
  in.dataGiven = in.firstKind == lk::SP ? 1 : 0;
  in.rawData = 0;
  for (;;) {
    // the file of the previous line
    const int lun = st.dim.slot(slot::LUN);
    if (lun != cmd && lun > 0 && st.units.connected(lun)) {
      if (in.reWord == 1) st.units.rewind(lun);
      if (in.reWord == 2) st.units.close(lun);
    }
    // a file read on by a later line (or problem) starts where this line's values ended,
    // unless the line rewound or closed it
    if (lun != cmd && lun > 0) {
      if (in.reWord == 0) holdRest(st, lun, in.rs);
      else st.heldReads.erase(lun);
    }
    in.formLetter = 'X';
    in.foFlag = 0;
    in.reWord = 0;
    st.dim.slot(slot::LUN) = cmd;
    in.formWord = 0;
    in.rs = ReadState{};
    if (readc(st, in.pos, in.line, in.len, cmd) != 0) {
      // the lines ran out before the OU line: say so, the problem cannot be run
      st.lineof.problemEnd = 1;
      er(st, 2, 0, "Unexpected End of File encountered in file " + trim(st.units.name(cmd)));
      return er(st, 2, 3, "before the OU line of the problem.");
    }
    const int nvBefore = st.dim.slot(slot::NV), ngBefore = st.dim.slot(slot::NG);
    if (insub(st, in) != 0) return 1;
    const int kind = in.kind;
    if (kind == lk::DA) {
      // the DA line after a group's SY= or SP= line may not change the file's NI; a second DA
      // line may change neither NI nor NG
      const bool second = in.daSeen != 0;
      in.daSeen = 1;
      if (st.dim.slot(slot::NV) != nvBefore || (second && st.dim.slot(slot::NG) != ngBefore)) {
        in.lineRefused = 1;
        return secondDaLine(st, in, nvBefore, ngBefore, second);
      }
    }
    if (kind == lk::PS || kind == lk::CZ) continue;
    if (kind == lk::RG) {
      regressionLine(st, in);
      continue;
    }

    if (kind != lk::AC && kind != lk::AV && kind != lk::SP && !trim(in.name).empty()) {
      // an output line names no input file: never create or empty a file here
      const int fileKind = kind == lk::OU ? kLfileTextIn : kind;
      int unit = 0;
      std::string name = trim(in.name);
      if (lfile(st, unit, name, fileKind) != 0) return 1;
      st.dim.slot(slot::LUN) = unit;
      in.rs = heldRest(st, unit);
    }
    in.format = "*";
    if (in.formWord == 1) in.formLetter = 'S';
    if (in.formWord == 2) in.formLetter = 'F';
    if (in.foFlag != 0) {
      in.pos = in.len + 1;
      if (readc(st, in.pos, in.line, in.len, cmd) != 0) return 1;
      if (fmtrd(st, cmd, in.line, in.pos, in.len, in.format, in.formLetter) != 0) return 1;
    }
    if (st.labels.size() >= kFormatEntries)
      st.labels[st.labels.size() - kFormatEntries + 1] = "*       ";

    switch (kind) {
      case lk::DA:
        // a further DA line of the group (with the group's NI and NG)
        break;
      case lk::SP:
        // read here, the file would replace the data of the lines before it
        in.lineRefused = 1;
        er(st, 2, 0, "The line naming the system data file " + trim(in.name) + " is misplaced:");
        return er(st, 2, 3, "SY= and SP= name a group's data on its first line, before the DA line.");
      case lk::FA: case lk::PC:
      case lk::EQ: case lk::FI: case lk::FR: case lk::ST: case lk::NF: case lk::PL:
        break;
      case lk::MO:
        switch (moStep(st, statement(in.line, in.len), in.len, in.estimate, in.need, in.mem,
                       in.last, in.meansPresent, in.off)) {
          case MoOutcome::Fatal: return 1;
          case MoOutcome::NoRoom: return 0;
          case MoOutcome::Continue: break;
        }
        break;
      case lk::OU:
        st.lineof.problemEnd = 1;
        if (in.dataGiven == 0) {
          // moments that were never read are zeros: nothing to analyse
          in.lineRefused = 1;
          return er(st, 2, 1, "no data for group " + std::to_string(st.group.w(1)) +
                                  ": no RA, CM, KM, MM, SY or SP line");
        }
        if (prepareMoments(st, in) != 0) return 1;
        return ouModel(st, in.estimate, in.need, in.off, latentSource(st, in.leGiven, in.leGroup1),
                       latentSource(st, in.lkGiven, in.lkGroup1));
      case lk::PA:
      case lk::MA:
        if (paMaStep(st, kind, in.formWord, in.estimate, in.off, st.dim.slot(slot::LUN),
                     in.line, in.pos, in.len, in.format, in.formLetter, in.rs) != 0)
          return 1;
        break;
      case lk::LA: case lk::RA: case lk::MM: case lk::CM: case lk::KM: case lk::SD:
      case lk::ME: case lk::SE: case lk::LE: case lk::LK: case lk::AC: case lk::AV:
        if (dataLine(st, in, kind) != 0) {
          in.lineRefused = 1;
          return 1;
        }
        if (kind == lk::RA || kind == lk::MM || kind == lk::CM || kind == lk::KM) in.dataGiven = 1;
        break;
      default:
        break;
    }
  }
}

void move(State& st, int k, bool withParameters) {
  if (k == -1) return;
  if (k < 0) k += 1;
  Dim& d = st.dim;
  const int ippq = d.slot(slot::IPPQ), ppq2 = d.slot(slot::PPQ2);
  d.slot(slot::TXT) += 10 * k;
  d.slot(slot::OBS) += k;
  d.slot(slot::VL) += k * (ippq + d.slot(slot::M) + d.slot(slot::N));
  d.slot(slot::S) += k * (ippq + ppq2 + 1);
  d.slot(slot::SIGI) += k * ppq2;
  if (d.slot(slot::W) >= 1) d.slot(slot::W) += k * st.lw.w(1);
  if (!withParameters) return;
  const int npar = d.slot(slot::NPAR);
  for (int s = slot::AY; s <= slot::TD; ++s)
    if (d.slot(s) >= 1) d.slot(s) += k * npar;
  for (int w = 2; w <= 6; ++w)
    if (st.means.w(w) >= 1) st.means.w(w) += k * npar;
}

int korinp(State& st, int64_t& ntot, int& ridge, int& estimate, int& len, std::string& line,
           std::string& nameBuffer) {
  Dim& d = st.dim;
  MatrixInput in;
  in.line = line;
  in.len = len;
  in.pos = 1;
  in.mem = st.work.size();
  in.t = st.labels.size();
  in.name.assign(static_cast<size_t>(st.limits.name), ' ');

  // start of the problem
  dump(st, "KORINP loaded");
  st.group.w(1) = 0;
  d.slot(slot::NOBS) = 0;
  st.longNames.clear();
  estimate = 0;
  st.opts.w(3) = 0;

  // matrix-language defaults: BE absent, PS, TE, TD diagonal, TE over y, TD over x
  d.mpat(mat::BE) = -1;
  d.desc(mat::PS, 2) = -1;
  d.desc(mat::TE, 1) = 1;
  d.desc(mat::TE, 2) = -1;
  d.desc(mat::TD, 1) = 2;
  d.desc(mat::TD, 2) = -1;

  // the problem's title from the end of the label array; no plot ranges
  if (in.t >= 20)
    for (int64_t i = 0; i < 10; ++i) st.labels[1 + i] = st.labels[in.t - 9 + i];
  st.plt.lower.fill(0.0f);
  st.plt.upper.fill(0.0f);

  const auto finish = [&](int rc) {
    ridge = in.ridge;
    estimate = in.estimate;
    nameBuffer = in.name;
    line = in.line;
    len = in.len;
    return rc;
  };

  // the groups
  for (int g = 1;; ++g) {
    st.group.w(1) = g;
    if (g >= 2 && groupFirstLine(st, in, g) != 0) return finish(abandon(st, in));

    // the group's first line
    in.pos = 1;
    in.noGiven = 0;
    in.firstLineAt = currentLine(st, st.lunits.command);
    if (insub(st, in) != 0) return finish(abandon(st, in));
    in.firstKind = in.kind;
    in.daSeen = in.kind == lk::DA ? 1 : 0;
    if (g == 1) {
      // the number of groups sizes the label area: checked before any arithmetic on it
      const int64_t ng = d.slot(slot::NG);
      if (ng < 1) return finish(er(st, 2, 1, "NG less than 1."));
      if (10 * ng + 1 >= in.t - 79)
        return finish(er(st, 2, 1, "Not enough space for variable labels."));
      d.slot(slot::VL) = static_cast<int32_t>(10 * ng + 1);
    }

    // a system or SPSS data file
    FileData fileData;
    const bool fromFile = in.kind == lk::SP;
    if (fromFile && readSystemFile(st, in, fileData) != 0) return finish(1);

    // the number of input variables
    const int nv = d.slot(slot::NV);
    if (nv < 0) return finish(er(st, 2, 1, "NI less than 0."));
    if (nv == 0) return finish(er(st, 2, 1, "NI not specified."));
    if (static_cast<int64_t>(nv) + d.slot(slot::VL) + nv >= in.t - 79)
      return finish(er(st, 2, 1, "Not enough space for variable labels."));
    // a design variable is one of the NI variables
    for (const auto& [key, value] : in.designColumns)
      if (!(value >= 1.0 && value <= nv)) {
        in.lineRefused = 1;
        return finish(er(st, 2, 1, std::string(kParameterKeywords[static_cast<size_t>(key - 1)]) + "=" +
                                       std::to_string(static_cast<long long>(value)) + " is not valid: " +
                                       std::string(kParameterKeywords[static_cast<size_t>(key - 1)]) +
                                       " must be a variable number from 1 to NI (" + std::to_string(nv) + ")."));
      }
    in.designColumns.clear();
    d.slot(slot::NV2) = static_cast<int32_t>(static_cast<int64_t>(nv) * (nv + 1) / 2);

    // the moment block at the top of the work array
    layoutMomentBlock(in, nv);
    const int64_t floor = 3 * static_cast<int64_t>(d.slot(slot::NG)) + 1;
    if (in.last < floor) {
      in.need = in.mem + (floor - in.last);
      return finish(abandon(st, in));
    }

    // the system file's data; an SPSS file's cases with missing values as raw data
    if (fromFile) placeSystemFile(st, in, fileData);
    if (fromFile && !fileData.incomplete.data.empty() && spssRawData(st, in, fileData.incomplete) != 0)
      return finish(1);

    // the rest of the group
    in.acSize = 0;
    if (init(st, in) != 0) return finish(abandon(st, in));

    // checks
    if (in.last < in.need || in.need > in.mem || d.slot(slot::NOBS) == 0)
      return finish(abandon(st, in));
    if (weightMatrix(st, in, g) != 0) return finish(1);
    {
      std::string n1 = trim(st.wfile.name1);
      n1.resize(static_cast<size_t>(st.limits.name), ' ');
      st.wfile.name1 = n1;
    }
    // the group's moment matrix to the file of the OU line's MA keyword (MV)
    if (int unit = st.outp.w(17); unit != 0) {
      const int64_t s = d.slot(slot::S), n = d.slot(slot::PPQ2);
      std::string written;
      if (s >= 1 && n >= 1 && s + n - 1 <= st.work.size())
        pu(st, 13, std::span<const double>(st.work.at(s), static_cast<size_t>(n)), unit, 0,
           written);
    }

    // the next group, or the end of the problem
    if (g < d.slot(slot::NG)) {
      move(st, 1, false);
      continue;
    }
    move(st, -d.slot(slot::NG), false);
    if (in.estimate == 0) return finish(0);
    ntot = in.need;
    settleDescriptors(st);
    return finish(0);
  }
}

}  // namespace korvel
