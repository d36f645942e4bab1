#include "input/msf_input.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/dump.h"
#include "driver/files.h"
#include "estimation/nonlinear_constraints.h"
#include "input/asymptotic.h"
#include "input/dsf.h"
#include "output/messages.h"
#include "output/msf_format.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/packed.h"
#include "workarray/partition.h"

namespace korvel {

namespace {

namespace fs = std::filesystem;
using engines::IoError;

constexpr int kPositionsPerBlock = 40;    // DUMP lines of parameter positions per block
constexpr uint64_t kDsfHeaderWidth = 64;  // header text of a system data file block

// The fatal message of a file that cannot be used (er keeps 128 characters of a line).
int refuse(State& st, const std::string& first, const std::string& detail) {
  er(st, 2, 0, first);
  return er(st, 2, 3, detail);
}

int damaged(State& st, const std::string& detail) {
  return refuse(st, "The model/moment system file (MSF) cannot be used:", detail);
}

// Bytes from the unit's position to the end of its file.
uint64_t remaining(State& st, int unit) {
  const uint64_t at = st.units.reader(unit).position();
  std::error_code ec;
  const uintmax_t size = fs::file_size(st.units.name(unit), ec);
  if (ec) throw IoError("the size of " + st.units.name(unit) + " is unknown");
  return size > at ? size - at : 0;
}

std::string trimmedName(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string label8(const std::string& s) {
  std::string t = s.substr(0, std::min<size_t>(s.size(), LabelArray::kWidth));
  t.resize(LabelArray::kWidth, ' ');
  return t;
}

// The dimensions the partition is made from.
void applyDimensions(State& st, const MsfModel& m) {
  Dim& d = st.dim;
  d.slot(slot::IP) = m.ip;
  d.slot(slot::IQ) = m.iq;
  d.slot(slot::M) = m.m;
  d.slot(slot::N) = m.n;
  d.slot(slot::NOBS) = m.nobs;
  d.slot(slot::NG) = m.ng;
  d.slot(slot::NOI) = m.noi;
  st.lw.w(1) = m.lw;
  st.constr.nth() = m.constraintLength;
  st.constr.nap() = m.nap;
}

// The option words (everything of the model block but the dimensions and NCON).
void applyOptions(State& st, const MsfModel& m) {
  Dim& d = st.dim;
  d.slot(slot::LFI) = m.options[0];
  d.slot(slot::MA) = m.options[1];
  // the word in W's place: 1 makes the diagonal weight factor 1.0
  st.noinv.first = m.options[2] == 1 ? 1.0 : 0.5;
  for (int s = slot::LPT; s <= slot::LEC; ++s)
    d.slot(s) = m.options[static_cast<size_t>(s - slot::LFI)];
  for (int i = 0; i < 24; ++i) d.slot(slot::MPAT + i) = m.patterns[static_cast<size_t>(i)];
  for (int w = 3; w <= 19; ++w) st.outp.w(w) = m.outp[static_cast<size_t>(w - 3)];
  if (st.outp.w(19) == 2) st.talmore.w(1) = 1;
  st.form.w(7) = m.form[0];
  st.form.w(9) = m.form[1];
  st.form.w(10) = m.form[2];
  st.conv.ep = m.conv[0];
  st.conv.ic = m.conv[1];
  for (int w = 5; w <= 9; ++w) st.conv.w(w) = m.convWords[static_cast<size_t>(w - 5)];
  st.xtime.limit = m.timeLimit;
  st.dauto.d[1] = m.dauto[0];
  st.dauto.d[2] = m.dauto[1];
  for (int w = 7; w <= 11; ++w) st.dauto.w(w) = m.dautoWords[static_cast<size_t>(w - 7)];
  st.rep.w(1) = m.rep[0];
  st.rep.w(5) = m.rep[1];
  st.rep.w(6) = m.rep[2];
  for (int i = 0; i < 6; ++i) st.ppath.values[static_cast<size_t>(i)] = m.ppath[static_cast<size_t>(i)];
  if (st.opts.w(2) == 0) st.opts.w(2) = d.slot(slot::LTT);
  st.lw.w(2) = d.slot(slot::LUN);
}

// The model description: form words, descriptors from the default codes, /KFIX/.
void describe(State& st, const MsfModel& m) {
  Dim& d = st.dim;
  st.constr.ncon() = m.ncon;
  d.slot(slot::IPPQ) = m.ip + m.iq;
  for (int j = 1; j <= 8; ++j) {
    d.slot(slot::FLY + j - 1) = j <= 5 ? 3 : 2;
    const DefaultDescriptor& dd = defaultDescriptor(j);
    const bool present = d.mpat(j) >= 0;
    const int rows = dd.rows >= 1 && present ? d.slot(35 + dd.rows) : 0;
    const int cols = dd.cols >= 1 ? d.slot(35 + dd.cols) : 0;
    d.desc(j, 1) = rows;
    d.desc(j, 2) = cols;
    d.desc(j, 3) = cols == 0 ? rows * (rows + 1) / 2 : rows * cols;
    for (int w = 0; w < 6; ++w) d.desc(j, 4 + w) = dd.refs[w];
  }
  for (int k = 1; k <= 24; ++k) st.kfix.w(k) = kfixDefault(k);
}

// The whole file as the unit holds it (the unit is left after its tail).
MsfFile readWhole(State& st, int64_t perGroup = -1) {
  st.units.rewind(kMsfInputUnit);
  auto& in = st.units.reader(kMsfInputUnit);
  return readMsf(in, remaining(st, kMsfInputUnit), perGroup);
}

// Units the engine keeps for its own files: the path diagram, "constr.fil", this file and its
// system data file, the copy "Estimated.msf", the ready file, the scratch files.
bool engineUnit(int64_t u) {
  return u == 37 || u == 56 || (u >= 77 && u <= 80) || u == 87 || (u >= 89 && u <= 97) ||
         (u >= 101 && u <= 106) || (u >= 112 && u <= 116);
}

// The output units of the model block (matrix files, estimates, standard errors, t-values,
// moments, covariances of the estimates, fit record) are written to as they are: none may be a
// unit the engine holds for a file of its own. Other units are harmless: a unit without a
// file is skipped. A word need not name a unit of the file list: a file rewritten by a run
// started from an MSF file keeps the first run's units but lists units 10 to 12, which that
// run did not reopen, with empty names.
std::string strayUnit(const MsfModel& m) {
  static constexpr const char* kMatrices[12] = {"LY", "LX", "BE", "GA", "PH", "PS",
                                                "TE", "TD", "TY", "TX", "AL", "KA"};
  std::vector<std::pair<std::string, int32_t>> words;
  for (int k = 0; k < 12; ++k) words.emplace_back(kMatrices[k], m.patterns[static_cast<size_t>(12 + k)]);
  words.emplace_back("TV", m.options[static_cast<size_t>(slot::LTV - slot::LFI)]);
  words.emplace_back("MA", m.options[static_cast<size_t>(slot::LMA - slot::LFI)]);
  words.emplace_back("EC", m.options[static_cast<size_t>(slot::LEC - slot::LFI)]);
  words.emplace_back("GF", m.form[2]);
  words.emplace_back("PV", m.rep[1]);
  words.emplace_back("SV", m.rep[2]);
  for (const auto& [what, word] : words)
    if (engineUnit(word < 0 ? -int64_t{word} : int64_t{word}))
      return "MSF file: the output unit of " + what + " is " + std::to_string(word) +
             ", a unit the engine keeps for a file of its own";
  return {};
}

// The counts and codes of the model block that sizes, indices and loops are made from: each
// within what a run from a command file can write.
std::string badWord(const MsfModel& m) {
  const auto outside = [](const char* what, int64_t v, int64_t lo, int64_t hi) -> std::string {
    if (v >= lo && v <= hi) return {};
    return "MSF file: " + std::string(what) + " is " + std::to_string(v) + ", outside " +
           std::to_string(lo) + " .. " + std::to_string(hi);
  };
  const int64_t ippq = int64_t{m.ip} + m.iq;
  const int64_t moments = ippq * (ippq + 1) / 2 * m.ng;
  const int64_t positions = msfElementsPerGroup(m) * m.ng;
  for (const std::string& bad :
       {outside("the number of observed variables", ippq, 1, kMsfLargestDimension),
        outside("the number of groups", m.ng, 1, kMsfLargestDimension),
        outside("the number of free parameters", m.noi, 0, positions + m.nap),
        outside("the matrix kind MA", m.options[1], 1, 5),
        outside("the line-width word", m.form[0], 0, 1),
        outside("the degrees-of-freedom adjustment", m.form[1], -(moments + positions), moments + positions),
        outside("the repetition count", m.rep[0], 1, 1)})
    if (!bad.empty()) return bad;
  return {};
}

// Mode 1 and 2: the model block after the header.
int modelBlock(State& st, int mode) {
  MsfModel m;
  try {
    // the whole file is checked before anything is taken from it
    const MsfFile f = readWhole(st);
    m = f.model;
  } catch (const IoError& e) {
    return damaged(st, e.what());
  }
  if (m.ng < 1) return damaged(st, "MSF file: the model has no group");
  if (m.ip + m.iq < 1) return damaged(st, "MSF file: the model has no observed variable");
  if (m.nap < 0) return damaged(st, "MSF file: negative number of additional parameters");
  if (const std::string stray = strayUnit(m); !stray.empty()) return damaged(st, stray);
  if (const std::string bad = badWord(m); !bad.empty()) return damaged(st, bad);
  if (mode != 2) applyDimensions(st, m);
  applyOptions(st, m);
  if (mode == 2) return 0;
  describe(st, m);
  return 0;
}

// A parameter position's pattern code from its specification code: the NF mark -1 stays,
// other negative numbers (a position tied to an earlier number) are taken positive.
int32_t patternCode(int32_t spec) { return spec < -1 ? -spec : spec; }

void dumpPositions(State& st, const std::vector<MsfElement>& elements) {
  const int unit = st.lunits.report;
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k % kPositionsPerBlock == 0)
      st.units.writeLine(unit, " Position    Code     0  Matrix   Row Column       Value");
    const MsfElement& e = elements[k];
    for (const auto& r : engines::fwrite(
             "(1X,I8,5I7,G16.7)",
             {static_cast<int64_t>(k + 1), int64_t{e.spec}, int64_t{e.reserved}, int64_t{e.matrix},
              int64_t{e.row}, int64_t{e.column}, e.value}))
      st.units.writeLine(unit, r);
  }
}

// The parameter positions and values; NOI from the numbers used.
int positions(State& st, const MsfFile& f, std::vector<int32_t>& ivpar) {
  const Dim& d = st.dim;
  const int64_t npar = d.slot(slot::NPAR), nprg = d.slot(slot::NPRG);
  if (npar != msfElementsPerGroup(f.model) ||
      static_cast<int64_t>(f.elements.size()) != nprg)
    return damaged(st, "MSF file: the parameter records do not match the model's matrices");
  // the positions the model's matrices give, in the order of the records
  std::vector<int32_t> expected;
  setivpar(d, st.work, st.means, expected);
  const int64_t ilo = d.slot(slot::ILO), isol = d.slot(slot::ISOL);
  const int32_t headerNoi = d.slot(slot::NOI);
  const int32_t ncon = st.constr.ncon();
  // the numbers a position may carry: free parameters, and the defined parameters of
  // nonlinear constraints after them
  const int64_t largest = int64_t{headerNoi} + (ncon < 0 ? -int64_t{ncon} : 0);
  int32_t noi = 0;
  ivpar.assign(static_cast<size_t>(5 * nprg), 0);
  for (int64_t k = 1; k <= nprg; ++k) {
    const MsfElement& e = f.elements[static_cast<size_t>(k - 1)];
    const size_t at = static_cast<size_t>(5 * (k - 1));
    if (e.matrix != expected[at + 2] || e.row != expected[at + 3] ||
        e.column != expected[at + 4])
      return damaged(st, "MSF file: parameter record " + std::to_string(k) +
                             " does not belong to the model's position " + std::to_string(k));
    const int32_t p = patternCode(e.spec);
    if (p < -1 || p > largest)
      return damaged(st, "MSF file: parameter record " + std::to_string(k) +
                             " has the number " + std::to_string(e.spec));
    st.work.setInt(ilo, k, p);
    // codes 13 and 14 are the etas' implied covariances and means, not parameters: their
    // places stay 0 as in a run from a command file; with a mean structure the implied
    // moments put the eta means into the first of them, where code-14 records are taken from
    const bool derived = e.matrix == 13 || e.matrix == 14;
    st.work[isol + k - 1] = derived || (p >= 1 && st.opts.w(2) == 1) ? 0.0 : e.value;
    ivpar[at] = p;
    ivpar[at + 1] = e.reserved;
    ivpar[at + 2] = e.matrix;
    ivpar[at + 3] = e.row;
    ivpar[at + 4] = e.column;
    if (p <= headerNoi) noi = std::max(noi, p);
  }
  if (st.idump.w(1) == 1) dumpPositions(st, f.elements);
  st.dim.slot(slot::NOI) = noi;
  st.dim.slot(slot::NOI2) = static_cast<int32_t>(int64_t{noi} * (noi + 1) / 2);
  return 0;
}

// The parameter operands ("#") of the nonlinear-constraint program must be parameter
// positions, and the program must assign each of the nnlc defined parameters ("SX#").
std::string badProgram(const State& st, const std::vector<MsfProgramEntry>& program, int32_t nnlc) {
  const int64_t positions = int64_t{st.dim.slot(slot::NPRG)} + st.constr.w(4);
  int64_t assigned = 0;
  for (size_t r = 0; r < program.size(); ++r) {
    const MsfProgramEntry& e = program[r];
    if (e.code == "SX#") ++assigned;
    for (int s = 0; s < 2; ++s) {
      if (e.code.size() < 3 || e.code[static_cast<size_t>(1 + s)] != '#') continue;
      const double v = s == 0 ? e.first : e.second;
      if (!std::isfinite(v) || v != std::trunc(v) || v < 1.0 || v > static_cast<double>(positions)) {
        std::ostringstream text;
        text << "MSF file: entry " << r + 1 << " of the nonlinear-constraint program names the "
             << "parameter position " << v << " of " << positions;
        return text.str();
      }
    }
  }
  if (assigned != nnlc)
    return "MSF file: the nonlinear-constraint program assigns " + std::to_string(assigned) +
           " parameters, the model block has " + std::to_string(nnlc);
  return {};
}

// The linear constraint code, or the nonlinear program linked to the parameters.
int constraints(State& st, const MsfFile& f) {
  if (!f.constraintCode.empty()) {
    const int64_t ithka = st.constr.ithka();
    const int64_t n = static_cast<int64_t>(f.constraintCode.size());
    if (ithka < 1 || ithka + n - 1 > st.work.size())
      return damaged(st, "MSF file: the constraint code does not fit the work array");
    for (int64_t i = 0; i < n; ++i) st.work[ithka + i] = f.constraintCode[static_cast<size_t>(i)];
    if (st.idump.w(1) == 1) dumpcon(st);
  }
  if (!f.program.empty()) {
    // the program's entries follow the parameter records directly
    const int32_t nnlc = -st.constr.ncon();
    if (const std::string bad = badProgram(st, f.program, nnlc); !bad.empty()) return damaged(st, bad);
    st.constr.ncon() = nnlc;
    st.constr.nth() = 0;
    st.nlcon = Nlcon{};
    st.nlcon.nrec = static_cast<int32_t>(f.program.size());
    st.nlcon.nnlc = nnlc;
    try {
      st.units.rewind(kMsfInputUnit);
      st.units.reader(kMsfInputUnit)
          .skip(static_cast<uint64_t>(kMsfSolutionOffset) +
                static_cast<uint64_t>(f.elements.size()) * kMsfElementBytes);
      setdelta(st, kMsfInputUnit, st.dim.slot(slot::NOI) - nnlc);
    } catch (const IoError& e) {
      return damaged(st, e.what());
    }
  } else if (st.constr.ncon() < 0) {
    st.constr.ncon() = -st.constr.ncon();
  }
  return 0;
}

// One group's block of the system data file and its part of the MSF tail.
int group(State& st, int g, const MsfGroup& mg, std::vector<int32_t>& selection) {
  Dim& d = st.dim;
  const std::string dsfName = st.units.name(kMsfDataUnit);
  DsfBlock b;
  try {
    // the header text is not examined
    auto& in = st.units.reader(kMsfDataUnit);
    const uint64_t left = remaining(st, kMsfDataUnit);
    if (left < kDsfHeaderWidth) throw IoError("system data file: block too short");
    const std::string header = in.text(kDsfHeaderWidth);
    b = readDsfData(in, left - kDsfHeaderWidth);
    b.header = header;
    readDsfTrailer(in, b);
  } catch (const IoError& e) {
    return refuse(st, "The system data file of the MSF file cannot be read:",
                  "group " + std::to_string(g) + ": " + e.what());
  }
  const int ippq = d.slot(slot::IPPQ), m = d.slot(slot::M), n = d.slot(slot::N);
  const int nv = b.n;

  // which variable of the file each model variable is
  std::vector<int32_t> map(static_cast<size_t>(nv) + 1, 0);
  for (int j = 1; j <= ippq; ++j) {
    const int32_t v = mg.variables[static_cast<size_t>(j - 1)];
    if (v < 1 || v > nv || map[static_cast<size_t>(v)] != 0)
      return damaged(st, "MSF file: group " + std::to_string(g) + ", model variable " +
                             std::to_string(j) + " is variable " + std::to_string(v) +
                             " of a system data file of " + std::to_string(nv));
    map[static_cast<size_t>(v)] = j;
  }
  if (g == 1) selection.assign(mg.variables.begin(), mg.variables.end());
  const size_t tableAt = static_cast<size_t>(g - 1) * static_cast<size_t>(ippq);
  if (st.selectionTable.size() < tableAt + static_cast<size_t>(ippq))
    st.selectionTable.resize(tableAt + static_cast<size_t>(ippq), -999);
  std::copy(mg.variables.begin(), mg.variables.end(),
            st.selectionTable.begin() + static_cast<std::ptrdiff_t>(tableAt));

  // sample size, titles, labels
  st.work[d.slot(slot::OBS) + g - 1] = static_cast<double>(b.storedCases) - 1.0;
  const int64_t txt = d.slot(slot::TXT) + 10 * int64_t{g - 1};
  for (int i = 0; i < 10; ++i) st.labels[txt + i] = label8(mg.title[static_cast<size_t>(i)]);
  const int64_t vl = d.slot(slot::VL) + int64_t{g - 1} * (ippq + m + n);
  for (int i = 1; i <= nv; ++i)
    if (map[static_cast<size_t>(i)] >= 1)
      st.labels[vl + map[static_cast<size_t>(i)] - 1] = label8(b.labels[static_cast<size_t>(i - 1)]);
  for (int i = 0; i < m + n; ++i) st.labels[vl + ippq + i] = label8(mg.latent[static_cast<size_t>(i)]);

  // moments and means of the selected variables
  const int64_t ppq2 = d.slot(slot::PPQ2);
  const int64_t base = d.slot(slot::S) + int64_t{g - 1} * (ppq2 + ippq + 1);
  size_t k = 0;
  for (int i = 1; i <= nv; ++i)
    for (int j = 1; j <= i; ++j, ++k) {
      const int a = map[static_cast<size_t>(i)], c = map[static_cast<size_t>(j)];
      if (a >= 1 && c >= 1) st.work[base + engines::idx(a, c) - 1] = b.moments[k];
    }
  for (int i = 1; i <= nv; ++i)
    if (map[static_cast<size_t>(i)] >= 1)
      st.work[base + ppq2 + map[static_cast<size_t>(i)] - 1] = b.means[static_cast<size_t>(i - 1)];
  st.work[base + ppq2 + ippq] = 1.0;

  // the asymptotic matrix of the group, in the room the partition left for it (the file's
  // /LW/ word 1 per group, behind the groups' moments)
  if (b.code >= 1) {
    const int64_t room = st.lw.w(1), w = d.slot(slot::W);
    const int64_t need = st.lw.w(2) != 0 ? ppq2 * (ppq2 + 1) / 2 : ppq2;
    if (room < need || w < 1)
      return damaged(st, "MSF file: no room for the asymptotic matrix of group " +
                             std::to_string(g) + " (/LW/ word 1 is " + std::to_string(room) + ")");
    d.slot(slot::MA) = b.code == 5 ? 3 : b.code;
    const std::string name = trimmedName(b.acName);
    if (wwread(st, name, nv, std::span<const int32_t>(map.data() + 1, static_cast<size_t>(nv)),
               ippq, w + int64_t{g - 1} * room, d.slot(slot::MA), st.outp.ime()) != 0)
      return 1;
  }

  if (st.idump.w(1) == 1) {
    std::string titles;
    for (int i = 0; i < 10; ++i) titles += st.labels[txt + i];
    dumpsub(st, "Group " + std::to_string(g) + ": " + titles, mg.variables);
    std::string names;
    for (int i = 0; i < ippq + m + n; ++i) names += st.labels[vl + i];
    dumpsub(st, names, {});
    dumpw(st, std::span<const double>(st.work.at(base), static_cast<size_t>(ppq2 + ippq)),
          static_cast<int>(ppq2 + ippq), ippq, "Moments and means");
  }
  return 0;
}

// The matrix output files of the run that wrote the file, on their units again.
int reopen(State& st, const MsfFile& f) {
  for (const MsfUnitFile& u : f.files) {
    std::string name = u.name;
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (name.empty() || name.find(".DSF") != std::string::npos) continue;
    if (u.unit >= 10 && u.unit <= 12) continue;
    if (st.units.connected(u.unit)) continue;  // a unit the engine holds keeps its file
    try {
      st.units.open(u.unit, engines::resolveName(name, st.curdir.text),
                    engines::UnitTable::Form::Text, engines::UnitTable::Status::Unknown);
    } catch (const IoError& e) {
      return refuse(st, "A matrix file of the MSF file cannot be opened:", e.what());
    }
  }
  st.lunmax.highest = static_cast<int>(f.files.size()) + 9;
  return 0;
}

int arrays(State& st, std::vector<int32_t>& selection, std::vector<int32_t>& ivpar) {
  const Dim& d = st.dim;
  MsfFile f;
  try {
    f = readWhole(st, d.slot(slot::NPAR));
  } catch (const IoError& e) {
    return damaged(st, e.what());
  }
  if (f.model.ng != d.slot(slot::NG) || f.model.ip != d.slot(slot::IP) ||
      f.model.iq != d.slot(slot::IQ) || f.model.m != d.slot(slot::M) ||
      f.model.n != d.slot(slot::N))
    return damaged(st, "MSF file: the file changed while it was read");
  if (st.labels.size() < int64_t{d.slot(slot::VL)} - 1 +
                             int64_t{d.slot(slot::NG)} *
                                 (d.slot(slot::IPPQ) + d.slot(slot::M) + d.slot(slot::N)))
    return damaged(st, "MSF file: the label array is too small for the model");
  if (positions(st, f, ivpar) != 0) return 1;
  if (constraints(st, f) != 0) return 1;
  if (!st.units.connected(kMsfDataUnit))
    return refuse(st, "The system data file of the MSF file is not open:", st.wfile.name2);
  st.units.rewind(kMsfDataUnit);
  for (int g = 1; g <= d.slot(slot::NG); ++g)
    if (group(st, g, f.groups[static_cast<size_t>(g - 1)], selection) != 0) return 1;
  return reopen(st, f);
}

}  // namespace

int readmsf(State& st, int mode, std::vector<int32_t>& selection, std::vector<int32_t>& ivpar) {
  if (mode == 1 || mode == 2) {
    if (modelBlock(st, mode) != 0) return 1;
    if (mode == 1) {
      // the system data file must exist: the driver opens it next (created when missing)
      std::string dsf = st.wfile.name2;
      try {
        dsf = engines::findExisting(engines::resolveName(st.wfile.name2, st.curdir.text));
      } catch (const IoError&) {
        // the name stays as it is and is not found below
      }
      std::error_code ec;
      if (!fs::is_regular_file(dsf, ec))
        return refuse(st, "The system data file of the MSF file is missing:", dsf);
      st.wfile.name2 = dsf;
    }
    return 0;
  }
  if (mode == 3) return arrays(st, selection, ivpar);

  // everything: the header, the partition, the arrays
  if (modelBlock(st, 1) != 0) return 1;
  int64_t n0 = 1;
  int kilo = st.group.w(2);
  allo(st, n0, kilo);
  st.group.w(2) = kilo;
  const Dim& d = st.dim;
  const int64_t labels = int64_t{d.slot(slot::NOI)} +
                         (int64_t{d.slot(slot::IPPQ)} + 10 + d.slot(slot::M) + d.slot(slot::N)) *
                             d.slot(slot::NG);
  const int64_t missing = std::max<int64_t>(msfWorkCount(d, n0) - st.work.size(), 0);
  if (missing > 0 || labels > st.labels.size()) {
    er(st, 2, 0, "Insufficient workspace. The problem requires at least");
    return er(st, 2, 3, std::to_string(8 * missing) + " more bytes. Program stopped.");
  }
  return arrays(st, selection, ivpar);
}

}  // namespace korvel
