/*
 * Runs small three-character-coded programs that compute some parameters from others, and
 * differentiates the results numerically. setdelta fills the tables in State::nlcon and must come
 * first: the evaluator takes its entries and temporary count from them, and the derivative code
 * its targets and dependency list. applyNonlinear then works directly on the parameter values in
 * the work array, computing the defined parameters before their derivatives. Positions,
 * temporaries and pattern codes are counted from 1, so 0 serves as "none" throughout.
 */
#include "estimation/nonlinear_constraints.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/fortran_format.h"

namespace korvel {

namespace {

constexpr double kStep = 0.01;  // difference step of the derivatives

int64_t positions(const State& st) {
  return static_cast<int64_t>(st.dim.slot(slot::NPRG)) + st.constr.w(4);
}

// Pattern code of position k (0 outside the pattern piece).
int32_t code(const State& st, int64_t k) {
  // Two 4-byte pattern integers share one 8-byte work element, so the bound is checked in bytes.
  // With ilo = 3 and k = 5 the integer ends at byte 16 + 20 = 36, which needs a work array of at
  // least 5 elements.
  const int64_t ilo = st.dim.slot(slot::ILO);
  if (ilo < 1 || k < 1 || k > positions(st)) return 0;
  if ((ilo - 1) * 8 + k * 4 > st.work.size() * 8) return 0;
  return st.work.getInt(ilo, k);
}

// A non-finite operand becomes 0, which the range checks on positions and temporaries reject.
int64_t nearest(double v) { return std::isfinite(v) ? std::llround(v) : 0; }

void reportLine(State& st, const std::string& text) {
  if (st.units.connected(st.lunits.report)) st.units.writeLine(st.lunits.report, text);
}

}  // namespace

void setdelta(State& st, int unit, int noi) {
  Nlcon& nl = st.nlcon;
  const int nrec = std::max(nl.nrec, 0), nnlc = std::max(nl.nnlc, 0);
  nl.oper.assign(static_cast<size_t>(nrec), std::string(3, ' '));
  nl.comp.assign(static_cast<size_t>(2 * nrec), 0.0);
  nl.ncond.assign(static_cast<size_t>(nnlc), 0);
  nl.lcond.assign(static_cast<size_t>(nnlc), 0);
  nl.ldep.clear();
  // Room for noi + nnlc rows per constraint; cmpdelta packs its columns more tightly and checks
  // each cell against this size.
  nl.cdelt.assign(static_cast<size_t>(std::max(noi, 0) + nnlc) * nnlc, 0.0);

  // the entries
  if (unit == kConstraintUnit) st.units.rewind(unit);
  auto& in = st.units.reader(unit);
  for (int r = 0; r < nrec; ++r) {
    nl.oper[static_cast<size_t>(r)] = in.text(3);
    nl.comp[static_cast<size_t>(2 * r)] = in.f64();
    nl.comp[static_cast<size_t>(2 * r + 1)] = in.f64();
  }
  if (unit == kConstraintUnit) st.units.close(unit, true);

  // the defined parameters, the dependencies and the temporaries
  const auto temporary = [&](double v) {
    const int64_t t = nearest(v);
    // The ceiling nrec + 1 keeps a damaged entry from making cmpcnstr allocate a huge table of
    // temporaries.
    if (t > nl.ntemp && t <= nrec + 1) nl.ntemp = static_cast<int32_t>(t);
  };
  // k is the constraint whose entries are being read. The entry "SX#" stores its result and so
  // closes it; operands after that count towards the next one.
  int k = 1;
  for (int r = 0; r < nrec; ++r) {
    std::string op = nl.oper[static_cast<size_t>(r)];
    op.resize(3, ' ');
    const double v[2] = {nl.comp[static_cast<size_t>(2 * r)], nl.comp[static_cast<size_t>(2 * r + 1)]};
    if (op == "SX#") {
      temporary(v[0]);
      if (k <= nnlc) nl.ncond[static_cast<size_t>(k - 1)] = static_cast<int32_t>(nearest(v[1]));
      ++k;
      continue;
    }
    if (op == "SX ") {
      temporary(v[0]);
      continue;
    }
    if (op == "EX " || op == "LX ") temporary(v[0]);
    if (op == "S#X" || op == "SCX" || op == "SXX") temporary(v[1]);
    for (int s = 0; s < 2; ++s) {
      const char c = op[static_cast<size_t>(1 + s)];
      if (c == 'X') temporary(v[s]);
      if (c != '#' || k > nnlc) continue;
      const double t = std::trunc(v[s]);
      const int64_t p = std::isfinite(t) ? static_cast<int64_t>(t) : 0;
      const int32_t c2 = code(st, p);
      // Code 0 (not estimated) and codes above noi are not dependencies. A parameter read twice is
      // listed twice, which is harmless because cmpdelta assigns its cell instead of adding to it.
      if (c2 > 0 && c2 <= noi) {
        ++nl.lcond[static_cast<size_t>(k - 1)];
        // ldep holds the dependencies of all constraints end to end, and lcond gives the length of
        // each run. Readers must therefore walk both in constraint order.
        nl.ldep.push_back(static_cast<int32_t>(p));
      }
    }
  }

  // the defined parameters follow the free ones
  const int64_t ilo = st.dim.slot(slot::ILO);
  // Done after the scan above, which tests the codes as they stood before. With noi = 3 the second
  // defined parameter gets code 5.
  for (int j = 1; j <= nnlc; ++j) {
    const int64_t p = nl.ncond[static_cast<size_t>(j - 1)];
    if (p >= 1 && p <= positions(st)) st.work.setInt(ilo, p, noi + j);
  }
  nl.present = nnlc > 0 ? 1 : 0;

  if (st.idump.w(1) == 1) {
    reportLine(st, " Dependencies:");
    size_t at = 0;
    for (int j = 0; j < nnlc; ++j) {
      std::string text = " parameter" + engines::fwrite("(I6)", {int64_t{nl.ncond[static_cast<size_t>(j)]}})[0] +
                         " on free parameters ";
      for (int i = 0; i < nl.lcond[static_cast<size_t>(j)] && at < nl.ldep.size(); ++i, ++at)
        text += engines::fwrite("(I6)", {int64_t{nl.ldep[at]}})[0];
      reportLine(st, text);
    }
  }
}

void cmpcnstr(const Nlcon& nl, std::span<double> par) {
  std::vector<double> temp(static_cast<size_t>(std::max(nl.ntemp, 0)) + 1, 0.0);
  const auto tmp = [&](double v) -> double* {
    const int64_t t = nearest(v);
    return t >= 1 && t < static_cast<int64_t>(temp.size()) ? &temp[static_cast<size_t>(t)] : nullptr;
  };
  const auto prm = [&](double v) -> double* {
    const int64_t p = nearest(v);
    return p >= 1 && p <= static_cast<int64_t>(par.size()) ? &par[static_cast<size_t>(p - 1)] : nullptr;
  };
  // These registers live across entries: an operation leaves its result in r, and a later "SX " or
  // "SX#" entry picks it up.
  double a = 0.0, b = 0.0, r = 0.0, sign = 1.0;
  const size_t n = std::min(nl.oper.size(), nl.comp.size() / 2);
  for (size_t i = 0; i < n; ++i) {
    const std::string& op = nl.oper[i];
    if (op.size() < 3) continue;
    const double v1 = nl.comp[2 * i], v2 = nl.comp[2 * i + 1];
    // A blank operand, or one out of range, leaves the register at its earlier value. Loading
    // happens before the switch for every entry, so store entries change a and b too.
    const auto load = [&](char c, double v, double& slot) {
      double* q = c == '#' ? prm(v) : c == 'X' ? tmp(v) : nullptr;
      if (q) slot = *q;
      else if (c == 'C') slot = v;
    };
    load(op[1], v1, a);
    load(op[2], v2, b);
    switch (op[0]) {
      // sign comes from the entry before this one. With a = 2, b = 3 and a preceding entry ending
      // in '-', the result is 2^-3 = 0.125.
      case '^': r = std::pow(a, sign * b); break;
      case '*': r = a * b; break;
      case '/': r = a / b; break;
      case '+': r = a + b; break;
      case '-': r = a - b; break;
      case 'E':
        if (double* t = tmp(v1)) *t = std::exp(*t);
        break;
      case 'L':
        if (double* t = tmp(v1)) *t = std::log(*t);
        break;
      case 'S':
        if (op == "SX ") {
          if (double* t = tmp(v1)) *t = r;
        } else if (op == "S#X") {
          double* t = tmp(v2);
          double* p = prm(v1);
          if (t && p) *t = *p;
        } else if (op == "SCX") {
          if (double* t = tmp(v2)) *t = v1;
        } else if (op == "SXX") {
          double* t = tmp(v2);
          double* s = tmp(v1);
          if (t && s) *t = *s;
        } else if (op == "SX#") {
          double* p = prm(v2);
          double* t = tmp(v1);
          if (p && t) *p = *t;
        }
        break;
      default: break;
    }
    // Set after the switch so that it acts on the next entry, and is back to +1 unless that
    // entry's predecessor ends in '-'.
    sign = op[2] == '-' ? -1.0 : 1.0;
  }
}

void cmpdelta(State& st, std::span<double> par, int nt) {
  Nlcon& nl = st.nlcon;
  std::fill(nl.cdelt.begin(), nl.cdelt.end(), 0.0);
  // Column length of the table, the number of free parameters. With nt = 5 and two constraints it
  // is 3, so code 2 of constraint 2 lands in cell 2 + 3 = 5, index 4.
  const int stride = nt - nl.nnlc;
  size_t at = 0;
  for (int k = 1; k <= nl.nnlc; ++k) {
    const int64_t target = nl.ncond[static_cast<size_t>(k - 1)];
    const bool valid = target >= 1 && target <= static_cast<int64_t>(par.size());
    // Taken before any shift, so par must already hold the constrained values.
    const double base = valid ? par[static_cast<size_t>(target - 1)] : 0.0;
    for (int i = 0; i < nl.lcond[static_cast<size_t>(k - 1)] && at < nl.ldep.size(); ++i, ++at) {
      const int64_t p = nl.ldep[at];
      // at still advances on this skip, which keeps later constraints aligned with their own part
      // of ldep.
      if (!valid || p < 1 || p > static_cast<int64_t>(par.size())) continue;
      double& x = par[static_cast<size_t>(p - 1)];
      const double saved = x;
      x += kStep;
      cmpcnstr(nl, par);
      const int64_t cell = static_cast<int64_t>(code(st, p)) + static_cast<int64_t>(k - 1) * stride;
      // The difference is one-sided, so curvature shows: for a square at x = 3 it gives (9.0601 -
      // 9) / 0.01 = 6.01 instead of 6.
      if (cell >= 1 && cell <= static_cast<int64_t>(nl.cdelt.size()))
        nl.cdelt[static_cast<size_t>(cell - 1)] = (par[static_cast<size_t>(target - 1)] - base) / kStep;
      x = saved;
      // Restoring x alone would leave the defined parameters at their shifted values, so the
      // program runs again. Each dependency thus costs two full runs.
      cmpcnstr(nl, par);
    }
  }
}

void applyNonlinear(State& st) {
  if (st.nlcon.present <= 0) return;
  const int64_t isol = st.dim.slot(slot::ISOL), npos = positions(st);
  if (isol < 1 || npos < 1 || isol + npos - 1 > st.work.size()) return;
  // A view, not a copy: the defined values are written straight into the work array.
  std::span<double> par(st.work.at(isol), static_cast<size_t>(npos));
  cmpcnstr(st.nlcon, par);
  cmpdelta(st, par, st.dim.slot(slot::NOI));
}

}  // namespace korvel
