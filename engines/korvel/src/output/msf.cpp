/*
 * Gathers the model, its solution and the fit statistics from the run state into an MsfFile and
 * writes it, or puts new element values into an existing file. msfout drives the first path:
 * wrtmsf fills the model record, msfScales pools the scales over the groups, wrtsol builds the
 * element records, and a second wrtmsf adds the parts whose sizes follow from the model record.
 * writemsf is the second path; it reads the file, replaces the values and passes the result
 * through a scratch copy.
 */
#include "output/msf.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "driver/files.h"
#include "estimation/fit_functions.h"
#include "estimation/start_values.h"
#include "output/each_group.h"
#include "output/solution.h"
#include "output/stability.h"
#include "shared/characters.h"
#include "shared/filenames.h"
#include "shared/io_error.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// Strips blanks from both ends; a text of blanks gives an empty string.
std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// Work-array element k, or 0 outside the array.
double cell(const State& st, int64_t k) {
  return k >= 1 && k <= st.work.size() ? st.work[k] : 0.0;
}

// Outside the label array this gives a field of blanks, so the caller still has a label of full
// width.
std::string label(const State& st, int64_t k) {
  return k >= 1 && k <= st.labels.size() ? st.labels[k] : std::string(kMsfLabelWidth, ' ');
}

// Entry k (one-based) of a vector, 1 outside it.
double scaleAt(std::span<const double> s, int64_t k) {
  // The neutral value is 1, not 0, because the result is used as a factor and a divisor.
  return k >= 1 && k <= static_cast<int64_t>(s.size()) ? s[static_cast<size_t>(k - 1)] : 1.0;
}

// The factor that expresses element (i, j) of matrix code in the common metric.
double scaleFactor(std::span<const double> s, int code, int i, int j, int ip, int ippq, int m) {
  // The scales lie in the order y, x, eta, ksi. With ip = 4, ippq = 6 and m = 2 the blocks start
  // at entries 1, 5, 7 and 9.
  const auto y = [&](int k) { return scaleAt(s, k); };
  const auto x = [&](int k) { return scaleAt(s, int64_t{ip} + k); };
  const auto eta = [&](int k) { return scaleAt(s, int64_t{ippq} + k); };
  const auto ksi = [&](int k) { return scaleAt(s, int64_t{ippq} + m + k); };
  switch (code) {
    // A loading of 0.8 with scales 0.5 for y and 1.5 for eta becomes 0.8 * 0.5 * 1.5 = 0.6.
    case mat::LY: return y(i) * eta(j);
    case mat::LX: return x(i) * ksi(j);
    case mat::BE: return eta(j) / eta(i);
    case mat::GA: return ksi(j) / eta(i);
    case mat::PH: return 1.0 / (ksi(i) * ksi(j));
    // The latent scales divide here: a PS variance of 0.9 with an eta scale of 1.5 becomes 0.9 /
    // 2.25 = 0.4.
    case mat::PS: return 1.0 / (eta(i) * eta(j));
    case mat::TE: return y(i) * y(j);
    case mat::TD: return x(i) * x(j);
    case mat::TY: return y(i);
    case mat::TX: return x(i);
    case mat::AL: return eta(i);
    case mat::KA: return ksi(i);
    case 13: return 1.0 / (eta(i) * eta(j));
    case 14: return eta(i);
    default: return 1.0;
  }
}

// The whole file on the open unit, from its start.
void writeOn(State& st, int unit, const MsfFile& f) {
  engines::ByteWriter& out = st.units.writer(unit);
  writeMsf(out, f);
  // The end is set right after the last value, since the unit may hold an earlier file that msfout
  // has merely rewound.
  st.units.endfile(unit);
  st.units.flush(unit);
}

// The file on the unit, read from its start with perGroup element records per group.
MsfFile readFrom(State& st, int unit, int64_t perGroup) {
  // The size is asked of the file system, so pending output has to reach the file first; writemsf
  // reads its copy right after writing it.
  st.units.flush(unit);
  st.units.rewind(unit);
  const std::string path = st.units.name(unit);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw engines::IoError("cannot find the size of the MSF file " + path);
  return readMsf(st.units.reader(unit), size, perGroup);
}

}  // namespace

// Works in two passes over the same f. Mode 1 fills f.model and returns; any other mode reads
// f.model to size the constraint code, the program and the groups, so it must come second.
void wrtmsf(const State& st, std::span<const int32_t> ix, int mode, int talmore, MsfFile& f) {
  const Dim& d = st.dim;
  // a loaded program of CZ constraints; the file holds it, and a negative NCON says so, only
  // when both are there, so that a reader takes the tail as it was written
  const Nlcon& nl = st.nlcon;
  // The program counts as present only if both arrays are long enough, one operation and two
  // components per entry. The copy in step 2 depends on this when it indexes them.
  const bool nonlinear = nl.present > 0 && nl.nrec >= 1 && st.constr.w(1) >= 1 &&
                         nl.oper.size() >= static_cast<size_t>(nl.nrec) &&
                         nl.comp.size() >= 2 * static_cast<size_t>(nl.nrec);
  const int programEntries = nonlinear ? nl.nrec : 0;

  if (mode == 1) {
    MsfModel& m = f.model;
    m.ip = d.slot(slot::IP);
    m.iq = d.slot(slot::IQ);
    m.m = d.slot(slot::M);
    m.n = d.slot(slot::N);
    m.nobs = d.slot(slot::NOBS);
    m.ng = d.slot(slot::NG);
    m.noi = d.slot(slot::NOI);
    m.lw = st.lw.w(1);
    // One field serves both kinds of constraint: the number of program entries if there is a
    // program, otherwise the length word of the linear code. The sign of ncon below tells a reader
    // which it is.
    m.constraintLength = programEntries >= 1 ? programEntries : st.constr.w(2);
    m.nap = st.constr.w(4);
    for (int k = 0; k < 16; ++k) m.options[static_cast<size_t>(k)] = d.slot(slot::LFI + k);
    // Overwrites the value the loop has just copied for this option, so it has to stay behind the
    // loop.
    m.options[static_cast<size_t>(slot::LUN - slot::LFI)] = st.lw.w(2);
    for (int k = 0; k < 24; ++k) m.patterns[static_cast<size_t>(k)] = d.slot(slot::MPAT + k);
    // A matrix whose first descriptor word is below 1 is marked -1; wrtsol skips the elements of
    // matrices with a negative pattern.
    for (int mt = mat::LY; mt <= mat::TE; ++mt)
      if (d.desc(mt, 1) < 1) m.patterns[static_cast<size_t>(mt - 1)] = -1;
    for (int k = 0; k < 17; ++k) m.outp[static_cast<size_t>(k)] = st.outp.w(3 + k);
    if (talmore == 1) m.outp[16] = 2;
    m.form = {st.form.w(7), st.form.w(9), st.form.w(10)};
    m.conv = {st.conv.ep, st.conv.ic};
    for (int k = 0; k < 5; ++k) m.convWords[static_cast<size_t>(k)] = st.conv.w(5 + k);
    m.timeLimit = st.xtime.limit;
    m.dauto = {st.dauto.d[1], st.dauto.d[2]};
    for (int k = 0; k < 5; ++k) m.dautoWords[static_cast<size_t>(k)] = st.dauto.w(7 + k);
    m.lwAgain = st.lw.w(1);
    m.rep = {st.rep.w(1), st.rep.w(5), st.rep.w(6)};
    m.ppath = st.ppath.values;
    m.ncon = nonlinear ? -st.constr.w(1) : st.constr.w(1);
    return;
  }

  const MsfModel& m = f.model;
  // 1. the linear constraint code
  f.constraintCode.assign(static_cast<size_t>(msfConstraintDoubles(m)), 0.0);
  // The code is found through a start position in the work array. The range is tested for every
  // value, and a bad one ends the writing with an error instead of storing foreign numbers.
  const int64_t code = st.constr.w(3);
  for (size_t k = 0; k < f.constraintCode.size(); ++k) {
    const int64_t at = code + static_cast<int64_t>(k);
    if (at < 1 || at > st.work.size())
      throw engines::IoError("the constraint code lies outside the work array");
    f.constraintCode[k] = st.work[at];
  }
  // 2. the nonlinear-constraint program
  f.program.clear();
  for (int64_t r = 0; r < msfProgramEntries(m); ++r)
    f.program.push_back({nl.oper[static_cast<size_t>(r)], nl.comp[static_cast<size_t>(2 * r)],
                         nl.comp[static_cast<size_t>(2 * r + 1)]});
  // 3. per group: data-file indices, titles, latent labels
  const int ippq = std::max(0, m.ip + m.iq), latent = std::max(0, m.m + m.n);
  const int64_t vl = d.slot(slot::VL);
  f.groups.assign(static_cast<size_t>(std::max(0, m.ng)), MsfGroup{});
  for (int g = 1; g <= m.ng; ++g) {
    MsfGroup& grp = f.groups[static_cast<size_t>(g - 1)];
    grp.variables.assign(static_cast<size_t>(ippq), 0);
    // The same index list goes into every group. Entries beyond the end of ix stay 0.
    for (int i = 0; i < ippq && i < static_cast<int>(ix.size()); ++i)
      grp.variables[static_cast<size_t>(i)] = ix[static_cast<size_t>(i)];
    for (int c = 0; c < kMsfTitleCells; ++c)
      grp.title[static_cast<size_t>(c)] = label(st, int64_t{kMsfTitleCells} * (g - 1) + c + 1);
    // A group's labels form one block, the observed variables first and the latent ones behind
    // them. With 6 observed and 2 latent variables, the latent labels of group 2 start at vl + 8 +
    // 6.
    const int64_t first = vl + int64_t{g - 1} * (ippq + latent) + ippq;
    // (the file keeps 8 bytes of a label: its whole characters that fit in them)
    for (int k = 0; k < latent; ++k) grp.latent.push_back(engines::fieldInBytes(label(st, first + k), kMsfLabelWidth));
  }
  // 4. the matrix output files
  f.files.clear();
  // Takes in every unit number up to the highest in use.
  for (int k = kMsfFirstFileUnit; k <= st.lunmax.highest; ++k)
    f.files.push_back({k, trimmed(st.units.name(k))});
}

// Collects the variances of the latent and observed variables, the diagonals of the matrices at I9
// and S, group by group, and lets cscale pool them in cs. The slots are read inside the callback
// because they belong to the group being visited.
std::vector<double> msfScales(State& st) {
  Dim& d = st.dim;
  const int ng = std::max(1, int{d.slot(slot::NG)});
  const int ippq = d.slot(slot::IPPQ), nl = d.slot(slot::M) + d.slot(slot::N);
  CommonScale cs;
  std::vector<double> latent(static_cast<size_t>(std::max(nl, 0))),
      observed(static_cast<size_t>(std::max(ippq, 0)));
  eachGroup(st, ng, [&](int g) {
    const int64_t i9 = d.slot(slot::I9), s = d.slot(slot::S), obs = d.slot(slot::OBS);
    for (int i = 1; i <= nl; ++i)
      latent[static_cast<size_t>(i - 1)] = i9 >= 1 ? cell(st, i9 + engines::idx(i, i) - 1) : 0.0;
    for (int i = 1; i <= ippq; ++i)
      observed[static_cast<size_t>(i - 1)] = cell(st, s + engines::idx(i, i) - 1);
    // A single group needs no weighting, so its share is 1 whatever the slot holds.
    const double share = ng > 1 ? cell(st, obs) : 1.0;
    cscale(cs, latent, observed, share, g, ng);
  });
  // y, x, then eta, ksi
  std::vector<double> out(cs.pooled.begin() + nl, cs.pooled.end());
  out.insert(out.end(), cs.pooled.begin(), cs.pooled.begin() + nl);
  return out;
}

// Builds one record for each element that belongs to a matrix in use. The position e runs on
// through the groups, so it fits the descriptors, the pattern integers, the solution and the index
// arrays from fmod alike.
std::vector<MsfElement> wrtsol(State& st, std::span<const int32_t> descriptors,
                               std::span<const double> scales, std::span<const double> mi,
                               std::span<const double> change, double divisor,
                               const std::array<int32_t, 24>& patterns, int io) {
  Dim& d = st.dim;
  std::vector<MsfElement> out;
  const int ng = d.slot(slot::NG);
  if (ng <= 0) return out;
  const int npar = d.slot(slot::NPAR), ip = d.slot(slot::IP), ippq = d.slot(slot::IPPQ);
  const int m = d.slot(slot::M), m2 = d.slot(slot::M2), noi = d.slot(slot::NOI);
  const int64_t ilo = d.slot(slot::ILO), isol = d.slot(slot::ISOL);
  const int64_t e0 = d.slot(slot::E);
  const int64_t noi2 = int64_t{noi} * (noi + 1) / 2;
  const int64_t nprg = int64_t{ng} * std::max(npar, 0);
  // the pattern integers of the positions lie inside the work array
  const auto spec = [&](int64_t e) {
    // Two pattern integers share one cell of the work array, hence the halving: position 5 lies in
    // cell ilo + 2. Outside the array the element counts as fixed.
    return ilo >= 1 && ilo + (e - 1) / 2 <= st.work.size() ? st.work.getInt(ilo, e) : 0;
  };
  const auto value = [&](int64_t e) { return isol >= 1 ? cell(st, isol + e - 1) : 0.0; };
  const auto at = [](std::span<const double> v, int64_t e) {
    return e >= 1 && e <= static_cast<int64_t>(v.size()) ? v[static_cast<size_t>(e - 1)] : 0.0;
  };

  int64_t e = 0;
  eachGroup(st, ng, [&](int) {
    const int64_t i9 = d.slot(slot::I9);
    for (int k = 1; k <= npar; ++k) {
      ++e;
      // Leaves the loop of this group when the descriptors or the positions run out, before
      // anything is read beyond them.
      if (5 * e > static_cast<int64_t>(descriptors.size()) || e > nprg) break;
      const size_t base = static_cast<size_t>(5 * (e - 1));
      // A position has five descriptor integers, of which the third to fifth are used: matrix
      // code, row and column.
      const int code = descriptors[base + 2];
      if (code <= 0 || code > 14 || (code <= 12 && patterns[static_cast<size_t>(code - 1)] < 0))
        continue;
      MsfElement r;
      r.spec = spec(e);
      r.matrix = code;
      r.row = descriptors[base + 3];
      r.column = descriptors[base + 4];
      if (code == 13)
        r.value = i9 >= 1 && r.row >= 1 && r.column >= 1
                      ? cell(st, i9 + engines::idx(r.row, r.column) - 1)
                      : 0.0;
      else if (code == 14)
        r.value = e - m2 >= 1 ? value(e - m2) : 0.0;
      else
        r.value = value(e);
      // With io equal to 1 the record keeps just the value; t, index, change and standardized
      // value stay at their defaults.
      if (io != 1) {
        if (code <= 12 && r.spec >= 1 && r.spec <= noi && e0 >= 1 && noi2 >= 1) {
          // The variance is the diagonal of the inverse information over the divisor. A diagonal
          // of 0.5 with divisor 200 gives 0.0025, so the standard error is 0.05 and a value of 0.4
          // has t = 8. If the variance is not positive, t is left alone.
          const double v = cell(st, e0 + engines::idx(r.spec, r.spec) - 1) / divisor;
          if (v > 0.0) r.t = value(e) / std::sqrt(v);
        }
        r.mi = at(mi, e);
        r.change = at(change, e);
        r.standardized = scaleFactor(scales, code, r.row, r.column, ip, ippq, m) * r.value;
      }
      out.push_back(r);
    }
  });
  return out;
}

void msfout(State& st, const std::string& msfName, const std::string& outputName,
            std::span<const int32_t> ix, std::span<const int32_t> descriptors, int talmore,
            int prev) {
  MsfFile f;
  f.header.dump = st.idump.w(1);
  f.header.output = trimmed(outputName);
  f.header.df = st.ident.df;
  f.header.chisq = st.ident.chisq;
  f.header.pathFlag = st.ppath.diagram;
  // Must come before wrtsol, which reads the patterns set here, and before the second call, which
  // takes its sizes from the model record.
  wrtmsf(st, ix, 1, talmore, f);
  const std::vector<double> scales = msfScales(st);
  f.elements = wrtsol(st, descriptors, scales, st.elementMi, st.elementChange, seDivisor(st),
                      f.model.patterns, st.outp.w(11));
  wrtmsf(st, ix, 2, talmore, f);

  const std::string name = trimmed(msfName);
  if (prev == 0 || !st.units.connected(kMsfUnit)) {
    // always a new file: an old one of this name (in any case) goes first
    const std::string path = engines::resolveName(name, st.curdir.text);
    if (st.units.connected(kMsfUnit)) st.units.close(kMsfUnit);
    const std::string old = engines::findExisting(path);
    std::error_code ec;
    // Removed only when its name differs from the wanted path, for example in case. A file with
    // exactly that path is left to the staged opening.
    if (old != path && std::filesystem::is_regular_file(old, ec)) std::filesystem::remove(old, ec);
    // the earlier file is kept aside until the new one is complete
    st.units.openStaged(kMsfUnit, path, engines::UnitTable::Form::Binary);
  } else {
    // With prev not 0 and the unit still connected, the open file is written over from its start.
    st.units.rewind(kMsfUnit);
  }
  writeOn(st, kMsfUnit, f);
  st.units.close(kMsfUnit);
}

// Puts the values of est into the element records in file order and gives the number of groups
// back in nb. Here na is the number of element records per group, which the reader needs to split
// the file.
void writemsf(State& st, const std::string& name, std::span<const double> est, int64_t na,
              int& nb) {
  const std::string msf = trimmed(name);
  openbin(st, kMsfUnit, msf);
  MsfFile f = readFrom(st, kMsfUnit, std::max<int64_t>(na, 0));
  nb = f.model.ng;
  // Checked before anything is written, so a short est leaves the file as it was. Surplus values
  // are ignored.
  if (static_cast<int64_t>(est.size()) < static_cast<int64_t>(f.elements.size()))
    throw engines::IoError("MSF file: " + std::to_string(f.elements.size()) +
                           " element values wanted, " + std::to_string(est.size()) + " given");
  for (size_t k = 0; k < f.elements.size(); ++k) f.elements[k].value = est[k];

  // the copy, made new
  const std::string copy = scratchFile(st, "Estimated.msf");
  std::error_code ec;
  const std::string old = engines::findExisting(copy);
  // An earlier copy goes first, also one whose name findExisting matches in another spelling.
  if (std::filesystem::is_regular_file(old, ec)) std::filesystem::remove(old, ec);
  st.units.open(kEstimatedMsfUnit, copy, engines::UnitTable::Form::Binary,
                engines::UnitTable::Status::Replace);
  writeOn(st, kEstimatedMsfUnit, f);

  // the MSF again, from the copy
  const std::string path = st.units.name(kMsfUnit);
  st.units.close(kMsfUnit, true);
  // The new file is written from what was read back, not from f, so the copy must be complete and
  // readable before the MSF is made anew.
  const MsfFile back = readFrom(st, kEstimatedMsfUnit, std::max<int64_t>(na, 0));
  st.units.open(kMsfUnit, path, engines::UnitTable::Form::Binary,
                engines::UnitTable::Status::Replace);
  writeOn(st, kMsfUnit, back);
  st.units.close(kEstimatedMsfUnit, true);
  // The MSF unit stays open at its start for the caller, while the unit of the copy has been
  // closed.
  st.units.rewind(kMsfUnit);
}

}  // namespace korvel
