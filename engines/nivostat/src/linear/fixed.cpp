/*
 * Updates the fixed coefficients once per iteration by generalised least squares, or by ordinary
 * least squares at a requested start, and reports them. `fixed` inverts the PHI matrices, then
 * gathers the level-3 units one after another, turns each into X'V^-1X and X'V^-1y, and sums the
 * information and score of the free coefficients. It merges coefficients with equal codes, solves
 * for the step, and writes the covariance and the table. Units must be visited from 1 to n3 with
 * j2 starting at 0, since j2 locates the level-2 sizes. The Estimation object carries the inverses
 * and the unit buffer between calls.
 */
#include "linear/fixed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "driver/messages.h"
#include "linear/eqcon.h"
#include "linear/logmodel.h"
#include "matrix/dense.h"
#include "matrix/invhs.h"
#include "matrix/packed.h"
#include "shared/fortran_format.h"
#include "shared/multilevel.h"

namespace nivostat {

namespace {

using Vec = std::vector<double>;

// The message goes out before erstop ends the run; callers have no path for a return from here.
void invhsStop(State& st, std::initializer_list<std::string> lines) {
  for (const auto& l : lines) out(st, l);
  erstop(st);
}

std::string f14(double v, int w = 14) { return apart(v, w, 5); }

}  // namespace

// Does nothing when the unit is not connected. Row i holds its i values up to the diagonal, and a
// row longer than the format allows runs on: with ten values per line, row 12 takes two lines.
void writePacked(State& st, int unit, const std::vector<double>& m, int n, const char* format) {
  if (!st.units.connected(unit)) return;
  st.units.rewind(unit);
  const engines::FortranFormat g = engines::FortranFormat::compile(format);
  for (int i = 1; i <= n; ++i) {
    std::vector<engines::FItem> row;
    for (int j = 1; j <= i; ++j) row.emplace_back(m[static_cast<size_t>(isym(i, j) - 1)]);
    for (const auto& line : g.write(row)) st.units.writeLine(unit, line);
  }
}

namespace {

// gatherUnit into u, whose storage is reused.
void gatherInto(State& st, int k, int& j2, Level3Unit& u) {
  // Clearing keeps the capacity, so the buffer is not allocated again for each unit.
  u.design.clear();
  u.sizes.clear();
  u.resp.clear();
  u.number = k;
  const int r = st.iws[25];
  const bool factorsKept = st.weights.on == 1;  // the factors are read only then
  u.stride = static_cast<size_t>(r) + (factorsKept ? 3 : 0);
  // nlev2 holds two tables end to end: entries 1 to n3 are the numbers of level-2 units, entries
  // n3 + 1 to 2·n3 the numbers of records.
  const int units = st.nlev2[static_cast<size_t>(k)];
  // the first record of the unit: the records of the units before it
  long long first = 0;
  for (int i = 1; i < k; ++i) first += st.nlev2[static_cast<size_t>(st.n3 + i)];
  const long long n = st.nlev2[static_cast<size_t>(st.n3 + k)];
  u.design.reserve(static_cast<size_t>(n) * u.stride);
  const long long inMemory = static_cast<long long>(st.dataset.size()) / r;
  // A unit may straddle the two sources. With 100 records in the store, a unit with first = 90 and
  // n = 20 takes 10 from the store and 10 from the file.
  if (first + n > inMemory) {
    // records beyond the store come from the spill file, in order
    st.units.rewind(12);
    auto& in = st.units.reader(12);
    // The file is read sequentially, so the spilled records of earlier units are read and dropped.
    // The loop is empty when the unit starts inside the store.
    for (long long m = inMemory; m < first; ++m)
      for (int c = 0; c < r; ++c) in.f64();
  }
  // the weight factors: per record, or per level-2 unit for model code 4
  const auto& factors = st.weights.factors;
  const bool perUnit = st.model == kShifted;
  // j2 counts the level-2 units already passed. It is therefore the 0-based index of this unit's
  // first one, whose size is the one-based nlev1[j2 + 1].
  size_t unit2 = static_cast<size_t>(j2);
  int left = units > 0 ? st.nlev1[unit2 + 1] : 0;
  for (long long m = first; m < first + n; ++m) {
    if (m < inMemory) {
      const double* rec = st.dataset.data() + m * r;
      u.design.insert(u.design.end(), rec, rec + r);
    } else {
      auto& in = st.units.reader(12);
      for (int c = 0; c < r; ++c) u.design.push_back(in.f64());
    }
    const size_t at = 3 * (perUnit ? unit2 : static_cast<size_t>(m));
    // A record without a complete triple in the factor table gets 1.0 three times, which leaves
    // its random terms unscaled.
    if (factorsKept)
      for (size_t c = 0; c < 3; ++c) u.design.push_back(at + 2 < factors.size() ? factors[at + c] : 1.0);
    if (!st.iselect.empty()) u.resp.push_back(st.iselect[static_cast<size_t>(m)]);
    // Moves on to the next level-2 unit once the current one is used up. The test on m keeps the
    // last record of the unit from reading a size beyond it.
    if (--left == 0 && m + 1 < first + n) left = st.nlev1[++unit2 + 1];
  }
  // The pass above worked on a copy of the counter; only here does j2 advance, ready for the next
  // level-3 unit.
  for (int j = 0; j < units; ++j) u.sizes.push_back(st.nlev1[static_cast<size_t>(++j2)]);
}

}  // namespace

// Returns a separate copy and reads the records from st.dataset. It must not be mixed with the
// buffered overload below once that one has taken the store over, because the store is then empty.
Level3Unit gatherUnit(State& st, int k, int& j2) {
  Level3Unit u;
  gatherInto(st, k, j2, u);
  return u;
}

const Level3Unit& gatherUnit(State& st, Estimation& e, int k, int& j2) {
  if (!e.unit) e.unit = std::make_shared<Level3Unit>();
  Level3Unit& u = *e.unit;
  // The kept records serve every later call, but j2 must still advance as if they had been
  // gathered, since callers count on it.
  if (e.unitKept && u.number == k) {
    j2 += static_cast<int>(u.sizes.size());
    return u;
  }
  e.unitKept = st.n3 == 1;  // the data of a problem stay as the data step left them
  const int r = st.iws[25];
  const size_t n = static_cast<size_t>(st.nlev2[static_cast<size_t>(st.n3 + k)]);
  // The store can be taken over only when it holds exactly the n·r values of the unit, with no
  // spilled records, no response list and no factors per level-2 unit. Otherwise the records are
  // copied, still just once when there is a single unit.
  if (!e.unitKept || r <= 0 || st.dataset.size() != n * static_cast<size_t>(r) || !st.iselect.empty() ||
      st.model == kShifted) {
    gatherInto(st, k, j2, u);
    return u;
  }
  // The single unit holds every record, all in the store: the store becomes the unit's records,
  // with sampling weights spread out in place from the last record back to take the factors
  // (nothing reads the store again in this problem).
  const size_t rs = static_cast<size_t>(r);
  std::vector<double>& d = st.dataset;
  u.stride = rs;
  if (st.weights.on == 1) {
    const size_t stride = rs + 3;
    u.stride = stride;
    d.resize(n * stride);
    const auto& factors = st.weights.factors;
    // Going from the last record down, no record is overwritten before it has moved. With r = 4
    // and stride 7, record 1 goes from 4..7 to 7..10, overlapping itself at 7, which is why the
    // copy also runs backward; its factors land in 11..13.
    for (size_t m = n; m-- > 0;) {
      double* const to = d.data() + m * stride;
      std::copy_backward(d.data() + m * rs, d.data() + (m + 1) * rs, to + rs);
      const size_t at = 3 * m;
      for (size_t c = 0; c < 3; ++c) to[rs + c] = at + 2 < factors.size() ? factors[at + c] : 1.0;
    }
  }
  // The swap hands over the storage without a copy, so the problem's data are not held in memory
  // twice.
  u.design.swap(d);
  d.clear();
  u.sizes.clear();
  u.resp.clear();
  u.number = k;
  const int units = st.nlev2[static_cast<size_t>(k)];
  for (int j = 0; j < units; ++j) u.sizes.push_back(st.nlev1[static_cast<size_t>(++j2)]);
  return u;
}

namespace {

// The weighted cross-product sums of the records of a level-2 unit (column-major, as the Mats
// they belong to).
struct FixedSums {
  double *xwy, *xwx, *z2wx, *z3wx, *z2wy, *z2wz2, *z2wz3, *z3wy, *z3wz3;
};

// Adds n records (stride values apart) from rec on to the sums; buf has room for the record's p + q1 + q2 + q3 values.
// P, Q1, Q2, Q3 fix the orders at compile time for the usual model (0: the order given at run time).
template <int P, int Q1, int Q2, int Q3>
void fixedRecords(const Terms* const terms[4], const double* rec, int n, int r, size_t stride, int ycol, bool weighted,
                  const Mat& phi1,
                  int pn, int q1n, int q2n, int q3n, double* buf, const FixedSums& o) {
  // A template order of 0 falls back to the run-time argument. Otherwise the constant is used, and
  // the argument must agree with it.
  const int p = P ? P : pn, q1 = Q1 ? Q1 : q1n, q2 = Q2 ? Q2 : q2n, q3 = Q3 ? Q3 : q3n;
  // with every order fixed and no term a product the record's values are read straight into a
  // local array
  constexpr bool fixedOrders = P > 0 && Q1 > 0 && Q2 > 0 && Q3 > 0;
  double local[fixedOrders ? P + Q1 + Q2 + Q3 : 1];
  const bool plain = fixedOrders && terms[0]->plain && terms[1]->plain && terms[2]->plain && terms[3]->plain;
  const PlainTerms<P> xPlain(*terms[0]);
  const PlainTerms<Q1> z1Plain(*terms[1]);
  const PlainTerms<Q2> z2Plain(*terms[2]);
  const PlainTerms<Q3> z3Plain(*terms[3]);
  // The four value lists lie end to end in one block, in the order x, z1, z2, z3, so the buffer
  // needs p + q1 + q2 + q3 places.
  double* const xp = plain ? local : buf;
  double* const z1p = xp + p;
  double* const z2p = z1p + q1;
  double* const z3p = z2p + q2;
  const double* ph = phi1.v.data();
  for (int i = 0; i < n; ++i, rec += stride) {
    if (plain) {
      xPlain.values(rec, 1.0, xp);
      // The weight factors follow the r data values of the record: rec[r] scales the level-1
      // terms, rec[r + 1] the level-2 terms and rec[r + 2] the level-3 terms. The fixed terms are
      // never scaled.
      z1Plain.values(rec, weighted ? rec[r] : 1.0, z1p);
      z2Plain.values(rec, weighted ? rec[r + 1] : 1.0, z2p);
      z3Plain.values(rec, weighted ? rec[r + 2] : 1.0, z3p);
    } else {
      terms[0]->values(rec, 1.0, xp);
      terms[1]->values(rec, weighted ? rec[r] : 1.0, z1p);
      terms[2]->values(rec, weighted ? rec[r + 1] : 1.0, z2p);
      terms[3]->values(rec, weighted ? rec[r + 2] : 1.0, z3p);
    }
    const double y = rec[ycol - 1];
    // s = z1'·PHI1·z1 is the level-1 variance of the record and w its reciprocal; the tiny
    // constant avoids a division by zero when s is 0. With z1 = 1 and PHI1 = 4, w is 0.25, and a
    // record with x = 2 and y = 3 adds 1.5 to xwy and 1.0 to xwx.
    double s = 0.0;
    for (int c = 0; c < q1; ++c)
      for (int dd = 0; dd < q1; ++dd) s += z1p[c] * ph[dd * q1 + c] * z1p[dd];
    const double w = 1.0 / (std::fabs(s) + 1.0e-50);
    for (int a = 0; a < p; ++a) {
      const double xa = w * xp[a];
      o.xwy[a] += xa * y;
      for (int b = 0; b < p; ++b) o.xwx[b * p + a] += xa * xp[b];
      // Matrices are stored by column, so z2wx(c, a) sits at a·q2 + c. The leading dimension is
      // the row count of each matrix, also for z2wz3 with its q2 rows.
      for (int c = 0; c < q2; ++c) o.z2wx[a * q2 + c] += xa * z2p[c];
      for (int c = 0; c < q3; ++c) o.z3wx[a * q3 + c] += xa * z3p[c];
    }
    for (int c = 0; c < q2; ++c) {
      const double zc = w * z2p[c];
      o.z2wy[c] += zc * y;
      for (int dd = 0; dd < q2; ++dd) o.z2wz2[dd * q2 + c] += zc * z2p[dd];
      for (int dd = 0; dd < q3; ++dd) o.z2wz3[dd * q2 + c] += zc * z3p[dd];
    }
    for (int c = 0; c < q3; ++c) {
      const double zc = w * z3p[c];
      o.z3wy[c] += zc * y;
      for (int dd = 0; dd < q3; ++dd) o.z3wz3[dd * q3 + c] += zc * z3p[dd];
    }
  }
}

}  // namespace

namespace {

// genfix3 with the orders p, q2 and q3 fixed at compile time when P, Q2 and Q3 are not 0: the
// matrices of a level-2 unit are then Small ones.
template <int P, int Q2, int Q3>
void genfixOrders(const State& st, const Estimation& e, const Level3Unit& unit, const Vec& phi2inv, const Vec& phi3inv,
                  Vec& xvx, Vec& xvy) {
  // The small fixed-size matrices are used only when all three orders are known; one order of 0
  // switches the whole function to run-time sizes.
  constexpr bool F = P > 0 && Q2 > 0 && Q3 > 0;
  using MPP = SmallOr<F, P, P>;
  using M22 = SmallOr<F, Q2, Q2>;
  using M33 = SmallOr<F, Q3, Q3>;
  using M23 = SmallOr<F, Q2, Q3>;
  using M2P = SmallOr<F, Q2, P>;
  using M3P = SmallOr<F, Q3, P>;
  using MP2 = SmallOr<F, P, Q2>;
  using MP3 = SmallOr<F, P, Q3>;
  using MP1 = SmallOr<F, P, 1>;
  using M21 = SmallOr<F, Q2, 1>;
  using M31 = SmallOr<F, Q3, 1>;
  const int p = e.p, q1 = e.q1, q2 = e.q2, q3 = e.q3, r = st.iws[25];
  const int ycol = st.iws[static_cast<size_t>(st.iws[16])];
  const Terms fixedTerms(st, 15, p), z1Terms(st, 12, q1), z2Terms(st, 13, q2), z3Terms(st, 14, q3);
  const bool weighted = st.weights.on == 1;
  // These totals run over the level-2 units: xvxm, pm and m3 gather X'V2^-1X, X'V2^-1Z3 and
  // Z3'V2^-1Z3, while xvym and u gather X'V2^-1y and Z3'V2^-1y. V2 is the covariance without the
  // level-3 term.
  Mat xvxm(p, p), pm(p, q3), m3(q3, q3);
  Vec xvym(static_cast<size_t>(p), 0.0), u(static_cast<size_t>(q3), 0.0);
  const Mat phi1 = unpack(e.phi1, q1), p3i = unpack(phi3inv, q3);
  M22 p2i(q2, q2);
  assign(p2i, unpack(phi2inv, q2));
  const Terms* terms[] = {&fixedTerms, &z1Terms, &z2Terms, &z3Terms};
  Vec buf(static_cast<size_t>(p + q1 + q2 + q3));
  size_t rec = 0;
  MPP xwx(p, p), bz(p, p);
  M22 z2wz2(q2, q2), t2(q2, q2), t2i(q2, q2);
  M33 z3wz3(q3, q3), g(q3, q3);
  M23 z2wz3(q2, q3), cm(q2, q3);
  SmallOr<F, Q3, Q2> z3wz2(q3, q2);
  std::vector<double> gAp, gGp, gW;
  M2P z2wx(q2, p);
  M3P z3wx(q3, p);
  M21 z2wy(q2, 1);
  M31 z3wy(q3, 1), cy(q3, 1);
  MP2 b(p, q2);
  MP3 xz2c(p, q3);
  MP1 by(p, 1);
  Vec xwy(static_cast<size_t>(p), 0.0);
  InverseWork work;
  for (int n : unit.sizes) {
    // The cross-products belong to one level-2 unit and must start from zero, unlike the totals
    // above. The work matrices are overwritten instead.
    std::fill(xwx.v.begin(), xwx.v.end(), 0.0), std::fill(z2wz2.v.begin(), z2wz2.v.end(), 0.0);
    std::fill(z3wz3.v.begin(), z3wz3.v.end(), 0.0), std::fill(z2wz3.v.begin(), z2wz3.v.end(), 0.0);
    std::fill(z2wx.v.begin(), z2wx.v.end(), 0.0), std::fill(z3wx.v.begin(), z3wx.v.end(), 0.0);
    std::fill(z2wy.v.begin(), z2wy.v.end(), 0.0), std::fill(z3wy.v.begin(), z3wy.v.end(), 0.0);
    std::fill(xwy.begin(), xwy.end(), 0.0);
    const FixedSums sums{xwy.data(), xwx.v.data(), z2wx.v.data(), z3wx.v.data(), z2wy.v.data(), z2wz2.v.data(),
                         z2wz3.v.data(), z3wy.v.data(), z3wz3.v.data()};
    const double* first = unit.design.data() + rec * unit.stride;
    // The compiled record loop also needs q1 = 1; other level-1 orders take the general loop even
    // when p, q2 and q3 are fixed.
    if (F && q1 == 1)
      fixedRecords<P, 1, Q2, Q3>(terms, first, n, r, unit.stride, ycol, weighted, phi1, p, q1, q2, q3, buf.data(), sums);
    else
      fixedRecords<0, 0, 0, 0>(terms, first, n, r, unit.stride, ycol, weighted, phi1, p, q1, q2, q3, buf.data(), sums);
    rec += static_cast<size_t>(n);
    // T2 = PHI2^-1 + Z2'WZ2, and V2^-1 = W - WZ2·T2^-1·Z2'W. For one record with w = 0.25, x = z2
    // = 1 and PHI2 = 1, T2 is 1.25 and X'V2^-1X is 0.25 - 0.25·0.8·0.25 = 0.20, which is 1 / (4 +
    // 1).
    t2 = p2i;
    for (size_t k = 0; k < t2.v.size(); ++k) t2.v[k] += z2wz2.v[k];
    // genfix3 picks fixed orders only when PHI2 has no held coefficient and is not the singular
    // block, so a plain inverse is enough here. The general case leaves those restrictions to
    // inverseOfBlock.
    if constexpr (F)
      inverseInto(t2i, t2, work);
    else
      inverseOfBlock(t2i, t2, e, 2, work);
    mulTInto(b, z2wx, t2i);  // X'WZ2·T2^-1 (p×q2)
    mulInto(bz, b, z2wx);
    mulInto(by, b, z2wy);
    for (int a = 0; a < p; ++a) {
      xvym[static_cast<size_t>(a)] += xwy[static_cast<size_t>(a)] - by(a, 0);
      for (int c = 0; c < p; ++c) xvxm(a, c) += xwx(a, c) - bz(a, c);
    }
    mulInto(cm, t2i, z2wz3);  // T2^-1·Z2'WZ3 (q2×q3)
    mulTInto(xz2c, z2wx, cm);
    mulTInto(cy, cm, z2wy);
    transposeInto(z3wz2, z2wz3);
    grammFull(g, z3wz2, t2i, gAp, gGp, gW);  // G = Z3'WZ2·T2^-1·Z2'WZ3
    for (int c = 0; c < q3; ++c) {
      u[static_cast<size_t>(c)] += z3wy(c, 0) - cy(c, 0);
      for (int a = 0; a < p; ++a) pm(a, c) += z3wx(c, a) - xz2c(a, c);
      for (int dd = 0; dd < q3; ++dd) m3(c, dd) += z3wz3(c, dd) - g(c, dd);
    }
  }
  // The same formula one level up: T3 = PHI3^-1 + Z3'V2^-1Z3, with m3 already summed over all
  // level-2 units. It can therefore be formed only after the loop.
  Mat t3 = p3i;
  for (size_t k = 0; k < t3.v.size(); ++k) t3.v[k] += m3.v[k];
  Mat t3i;
  inverseOfBlock(t3i, t3, e, 3, work);
  const Mat ematrix = mul(pm, t3i);  // P·T3^-1 (p×q3)
  xvx.assign(static_cast<size_t>(p * (p + 1) / 2), 0.0);
  xvy.assign(static_cast<size_t>(p), 0.0);
  // Takes the level-3 correction off both totals: P·T3^-1·u from X'V2^-1y and P·T3^-1·P' from
  // X'V2^-1X. Only the lower triangle is formed, since the result is symmetric and packed.
  for (int a = 1; a <= p; ++a) {
    double eu = 0.0;
    for (int k = 0; k < q3; ++k) eu += ematrix(a - 1, k) * u[static_cast<size_t>(k)];
    xvy[static_cast<size_t>(a - 1)] = xvym[static_cast<size_t>(a - 1)] - eu;
    for (int c = 1; c <= a; ++c) {
      double epp = 0.0;
      for (int k = 0; k < q3; ++k) epp += ematrix(a - 1, k) * pm(c - 1, k);
      xvx[static_cast<size_t>(isym(a, c) - 1)] = xvxm(a - 1, c - 1) - epp;
    }
  }
}

}  // namespace

void genfix3(const State& st, const Estimation& e, const Level3Unit& unit, const Vec& phi2inv, const Vec& phi3inv,
             Vec& xvx, Vec& xvy) {
  // Both branches apply the same formulas. The fast one also requires that PHI2 is inverted in
  // full, because it bypasses inverseOfBlock at level 2.
  if (e.p == 2 && e.q2 == 2 && e.q3 == 1 && !heldAtZero(e.zero2) && e.singular.offset != e.t3)
    return genfixOrders<2, 2, 1>(st, e, unit, phi2inv, phi3inv, xvx, xvy);
  genfixOrders<0, 0, 0>(st, e, unit, phi2inv, phi3inv, xvx, xvy);
}

void fixed(State& st, Estimation& e, int iteration) {
  const int p = e.p;
  // the inverse of PHI without its coefficients held at 0, and the log-determinant of the rest
  zeroCoefficients(st, e);
  auto invertPhi = [&](const Vec& phi, int q, const std::vector<char>& zero, Vec& inv, double& logdet, const char* l3,
                       const char* l4) {
    // Inverts only the rows and columns that are not held. With q = 3 and the second coefficient
    // held, kept is {0, 2} and element (2, 1) of the reduced matrix is PHI(3, 1).
    std::vector<int> kept;
    for (int i = 0; i < q; ++i)
      if (static_cast<size_t>(i) >= zero.size() || !zero[static_cast<size_t>(i)]) kept.push_back(i);
    const int m = static_cast<int>(kept.size());
    Vec left(static_cast<size_t>(m * (m + 1) / 2));
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= i; ++j)
        left[static_cast<size_t>(isym(i, j) - 1)] =
            phi[static_cast<size_t>(isym(kept[static_cast<size_t>(i - 1)] + 1, kept[static_cast<size_t>(j - 1)] + 1) - 1)];
    Vec leftInv = left;
    std::vector<int> iw(static_cast<size_t>(std::max(m, 1)));
    // With no coefficient left, invhs is skipped and the determinant stays 1, giving a
    // log-determinant of 0.
    double det = 1.0;
    int nzero = 0, nneg = 0;
    if (m > 0) invhs(left, m, leftInv, 1, det, iw, nzero, nneg);
    if (nneg > 0)
      invhsStop(st, {" ***********************************", "  ERROR IN CALL TO SUBROUTINE INVHS ", l3, l4,
                     " ***********************************"});
    logdet = std::log(det);
    // Held coefficients keep zero rows and columns in the inverse, so it retains the full order q
    // that genfix3 unpacks.
    inv.assign(phi.size(), 0.0);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= i; ++j)
        inv[static_cast<size_t>(isym(kept[static_cast<size_t>(i - 1)] + 1, kept[static_cast<size_t>(j - 1)] + 1) - 1)] =
            leftInv[static_cast<size_t>(isym(i, j) - 1)];
  };
  // a block held at its rank: the inverse and log-determinant on its column space
  auto invertSingular = [&](const Vec& phi, Vec& inv, double& logdet) {
    const Estimation::Singular& s = e.singular;
    Mat u(s.q, s.r), out;
    u.v = s.basis;
    InverseWork work;
    inverseOn(out, unpack(phi, s.q), u, work, &logdet);  // u·S^-1·u' and ln|S|, S = u'PHI u
    inv = pack(out);
  };
  // The block's offset tells which PHI is singular: t3 means PHI2, 0 means PHI3. When t3 is 0 the
  // two coincide, and the extra test makes that case PHI2.
  const bool singular2 = e.singular.offset == e.t3, singular3 = e.singular.offset == 0 && e.t3 > 0;
  if (singular2)
    invertSingular(e.phi2, e.phi2inv, e.logdetPhi2);
  else
    invertPhi(e.phi2, e.q2, e.zero2, e.phi2inv, e.logdetPhi2, "    THIS OCCURRED IN FIXED PART     ",
              "      DURING INVERSION OF PHI2      ");
  if (singular3)
    invertSingular(e.phi3, e.phi3inv, e.logdetPhi3);
  else
    invertPhi(e.phi3, e.q3, e.zero3, e.phi3inv, e.logdetPhi3, "   THIS OCCURRED IN FIXED PART      ",
              "     DURING INVERSION OF PHI3       ");
  // With this start option the first iteration sets only the inverses and log-determinants; the
  // coefficients keep their present values and no table is written.
  if (iteration == 1 && st.opti.ols == 2) return;

  std::vector<int> sel;
  // A code below 1 holds the coefficient at its current value. sel maps the reduced index to the
  // 0-based coefficient, and with nothing free the step ends before the table.
  for (int i = 0; i < p; ++i)
    if (e.indfix[static_cast<size_t>(i)] >= 1) sel.push_back(i);
  const int pf = static_cast<int>(sel.size());
  if (pf == 0) return;
  const bool ols = iteration == 1 && st.opti.ols == 1;
  Vec total(static_cast<size_t>(pf * (pf + 1) / 2), 0.0), score(static_cast<size_t>(pf), 0.0);
  const bool weighted = st.weights.on == 1;
  const double pop = st.model == kGeneral ? st.weights.popFactor[0] : 1.0;
  Vec sandwich(weighted ? total.size() : 0, 0.0), gradient(static_cast<size_t>(pf));
  int j2 = 0;
  const int ycol = st.iws[static_cast<size_t>(st.iws[16])];
  for (int k = 1; k <= st.n3; ++k) {
    const Level3Unit& unit = gatherUnit(st, e, k, j2);
    Vec xvx, xvy;
    if (ols) {
      // X'X and X'y of the unit
      const Terms fixedTerms(st, 15, p);
      xvx.assign(static_cast<size_t>(p * (p + 1) / 2), 0.0);
      xvy.assign(static_cast<size_t>(p), 0.0);
      Vec x(static_cast<size_t>(p));
      for (size_t rec = 0; rec * unit.stride < unit.design.size(); ++rec) {
        const double* d = unit.design.data() + rec * unit.stride;
        fixedTerms.values(d, 1.0, x.data());
        for (int a = 1; a <= p; ++a) {
          xvy[static_cast<size_t>(a - 1)] += x[static_cast<size_t>(a - 1)] * d[ycol - 1];
          for (int b = 1; b <= a; ++b) xvx[static_cast<size_t>(isym(a, b) - 1)] += x[static_cast<size_t>(a - 1)] * x[static_cast<size_t>(b - 1)];
        }
      }
    } else {
      if (st.model == kGeneral)
        genfix3(st, e, unit, e.phi2inv, e.phi3inv, xvx, xvy);
      else
        logFixed(st, e, unit, e.phi3inv, xvx, xvy);  // the multivariate model through multfix2's formulas
    }
    for (int a = 0; a < pf; ++a) {
      const int ia = sel[static_cast<size_t>(a)] + 1;
      double prod = 0.0;
      // The product runs over all p coefficients, so the held ones act as a known offset in the
      // residual. Only the rows of the free ones enter the score.
      for (int b = 1; b <= p; ++b) prod += xvx[static_cast<size_t>(isym(ia, b) - 1)] * e.alphahat[static_cast<size_t>(b - 1)];
      gradient[static_cast<size_t>(a)] = xvy[static_cast<size_t>(ia - 1)] - prod;
      score[static_cast<size_t>(a)] += gradient[static_cast<size_t>(a)];
      for (int b = 0; b <= a; ++b)
        total[static_cast<size_t>(isym(a + 1, b + 1) - 1)] += xvx[static_cast<size_t>(isym(ia, sel[static_cast<size_t>(b)] + 1) - 1)];
    }
    if (weighted) grmcv(sandwich, sandwich, gradient, pop, pf);  // the unit's score outer product
  }
  // coefficients with equal FIXPAT codes are one parameter
  std::vector<int> codes;
  for (int a : sel) codes.push_back(e.indfix[static_cast<size_t>(a)]);
  // Equal codes shrink score and total to order pe. The sandwich matrix was summed in order pf and
  // needs the same reduction before it can be combined with them.
  const EqualityMap em = eqcon(codes, score, total);
  if (weighted) eqconMatrix(em, sandwich);
  const int pe = em.neq;
  // the inverse, repaired once when it has a negative pivot
  Vec c = total;
  std::vector<int> iw(static_cast<size_t>(pe));
  int nzero = 0, nneg = 0;
  invhsCorrelation(total, pe, c, iw, nzero, nneg);
  if (nneg > 0) {
    ldltmodCorrelation(total, pe, 1.0e-5);
    invhsCorrelation(total, pe, c, iw, nzero, nneg);
    if (nneg > 0)
      invhsStop(st, {" ************************************", "  ERROR IN CALL TO SUBROUTINE INVHS  ",
                     "    THIS OCCURRED IN FIXED  PART     ", "  DURING INVERSION OF X(F)T*VINV*X(F)",
                     " ************************************"});
  }
  // The step is A^-1 times the score at the current coefficients. As the model is linear in them,
  // one step solves the normal equations: with A = 4 and a score of 2, the coefficient moves by
  // 0.5.
  Vec delta(static_cast<size_t>(pe), 0.0);
  for (int a = 0; a < pe; ++a)
    for (int b = 0; b < pe; ++b)
      delta[static_cast<size_t>(a)] += c[static_cast<size_t>(isym(a + 1, b + 1) - 1)] * score[static_cast<size_t>(b)];
  // Coefficients sharing a code receive the same step, so they stay equal only if they were equal
  // before it.
  for (int a = 0; a < pf; ++a)
    e.alphahat[static_cast<size_t>(sel[static_cast<size_t>(a)])] += delta[static_cast<size_t>(em.map[static_cast<size_t>(a)])];
  // This must follow the step, because c changes here from A^-1 to the robust covariance used for
  // the standard errors. If S equals A, trace(A C) is pe and the design factor is 1; if S is 2A,
  // the factor is 0.5.
  if (weighted) {
    // the sandwich A^-1 S A^-1, and the design factor pe / trace(A C)
    const Mat ainv = unpack(c, pe), a = unpack(total, pe), sm = unpack(sandwich, pe);
    const Mat cov = mul(mul(ainv, sm), ainv);
    double tr = 0.0;
    for (int x = 0; x < pe; ++x)
      for (int y = 0; y < pe; ++y) tr += a(x, y) * cov(y, x);
    st.weights.design[0] = tr != 0.0 ? pe / tr : 1.0;
    for (int x = 0; x < pe; ++x)
      for (int y = 0; y <= x; ++y) c[static_cast<size_t>(isym(x + 1, y + 1) - 1)] = cov(x, y);
  }
  // the covariance of all p coefficients (0 for the held ones)
  double s = 1.0;
  if (ols) {
    // residual variance of the least squares fit
    double ss = 0.0;
    long long n = 0;
    const Terms fixedTerms(st, 15, p);
    Vec x(static_cast<size_t>(p));
    // A second pass over the data, needed because the residuals use the coefficients just updated;
    // j2 therefore starts again from 0.
    j2 = 0;
    for (int k = 1; k <= st.n3; ++k) {
      const Level3Unit& unit = gatherUnit(st, e, k, j2);
      for (size_t rec = 0; rec * unit.stride < unit.design.size(); ++rec, ++n) {
        const double* d = unit.design.data() + rec * unit.stride;
        fixedTerms.values(d, 1.0, x.data());
        double fit = 0.0;
        for (int a = 0; a < p; ++a) fit += x[static_cast<size_t>(a)] * e.alphahat[static_cast<size_t>(a)];
        ss += (d[ycol - 1] - fit) * (d[ycol - 1] - fit);
      }
    }
    // The divisor counts all p coefficients, held ones included: 10 records, p = 2 and ss = 16
    // give 2. With no more records than coefficients the variance is set to 0.
    s = n > p ? ss / static_cast<double>(n - p) : 0.0;
  }
  e.fixedCov.assign(static_cast<size_t>(p * (p + 1) / 2), 0.0);
  // Spreads the reduced covariance back over the coefficients. With codes {1, 2, 1} the first and
  // third both read element (1, 1), so their variances and their covariance are equal.
  for (int a = 0; a < pf; ++a)
    for (int b = 0; b <= a; ++b)
      e.fixedCov[static_cast<size_t>(isym(sel[static_cast<size_t>(a)] + 1, sel[static_cast<size_t>(b)] + 1) - 1)] =
          s * c[static_cast<size_t>(isym(em.map[static_cast<size_t>(a)] + 1, em.map[static_cast<size_t>(b)] + 1) - 1)];

  writePacked(st, 68, e.fixedCov, p);
  // the table: the listing in the first iteration, unit 114 (only the latest) after
  std::vector<std::string>* const table = iteration == 1 || !st.tables.open ? nullptr : &st.tables.fixed;
  if (table) table->clear();
  auto put = [&](const std::string& line) {
    if (table) {
      table->push_back(line);
    } else if (iteration == 1) {
      out(st, line);
    }
  };
  put("");
  put(" " + trim(st.title));
  if (iteration == 1 && st.noDummies.count > 0) {
    put("");
    put("");
    put("   Note: The number of dummy variables created= " + num(st.noDummies.count, 3));
    put("   The names of these dummy variables are: " + st.noDummies.first + " ,..., " + st.noDummies.last);
    put("");
  }
  put("");
  put(" ITERATION NUMBER " + num(iteration, 5));
  put("");
  put("");
  put("                       +-----------------------+ ");
  put("                       | FIXED PART OF MODEL   | ");
  put("                       +-----------------------+ ");
  put("");
  const std::string dash(78, '-');
  put("");
  put(dash);
  std::string heading = "  COEFFICIENTS ";
  for (auto [col, label] : {std::pair{28, "BETA-HAT"}, {42, "STD.ERR."}, {56, "Z-VALUE "}, {70, "PR > |Z|"}}) {
    // Pads to one place before the column, so that each label starts exactly at it: BETA-HAT at
    // 28, STD.ERR. at 42.
    heading.resize(static_cast<size_t>(col - 1), ' ');
    heading += label;
  }
  put(heading);
  put(dash);
  e.noStandardError.clear();
  for (int a = 0; a < p; ++a) {
    double v = e.fixedCov[static_cast<size_t>(isym(a + 1, a + 1) - 1)];
    // The negated test also catches a NaN variance. Held coefficients have variance 0 by design
    // and are left out of this list.
    if (!(v > 0) && e.indfix[static_cast<size_t>(a)] > 0) e.noStandardError.push_back(trim(e.fixnames[static_cast<size_t>(a)]));
    if (v < 0) v = 0;
    const double se = std::sqrt(v), est = e.alphahat[static_cast<size_t>(a)];
    // Without a positive variance there is no test, and both columns show 0; a probability of 0
    // beside a zero standard error does not mean significance.
    const double z = v > 0 ? est / se : 0.0, pr = v > 0 ? engines::normprob(z) : 0.0;
    put("  " + field(e.fixnames[static_cast<size_t>(a)], 17) + " " + f14(est) + f14(se) + f14(z) + f14(pr));
  }
}

}  // namespace nivostat
