#include "linear/random.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "linear/traces.h"
#include "matrix/packed.h"
#include "shared/multilevel.h"
#include "shared/packed.h"

namespace nivostat {

namespace {

using Vec = std::vector<double>;

// x'·E_a·x
double quadE(const Param& a, const double* x) {
  const double p = x[a.c] * x[a.d];
  return a.c == a.d ? p : 2.0 * p;
}

// Record values of a list of terms, n records of q values one after another in the storage v
// (kept across the steps of a problem).
class TermRows {
public:
  TermRows(std::vector<double>& v, size_t n, int q) : q_(static_cast<size_t>(q)) {
    v.resize(n * q_);
    v_ = v.data();
  }
  double* operator[](size_t i) { return v_ + i * q_; }
  const double* operator[](size_t i) const { return v_ + i * q_; }

private:
  size_t q_;
  double* v_;
};

template <class M>
void zero(M& m) {
  std::fill(m.v.begin(), m.v.end(), 0.0);
}

// m += a - b, in place
template <class M, class A, class B>
void accumulateDifference(M& m, const A& a, const B& b) {
  for (size_t k = 0; k < m.v.size(); ++k) m.v[k] += a.v[k] + -1.0 * b.v[k];
}

// x·y' of an r×c matrix at v accumulated with weight s, the orders fixed at compile time when
// R and C are not 0
template <int R, int C>
[[gnu::always_inline]] inline void outerN(double* v, int rn, int cn, const double* x, const double* y, double s) {
  const int r = R ? R : rn, c = C ? C : cn;
  for (int j = 0; j < c; ++j, v += r) {
    const double sy = s * y[j];
    for (int i = 0; i < r; ++i) v[i] += sy * x[i];
  }
}

// a(i, j) += v and, off the diagonal, a(j, i) += v
inline void addSymmetric(Mat& a, int i, int j, double v) {
  a(i, j) += v;
  if (i != j) a(j, i) += v;
}

// The level-1 sums of genrand3's second pass, one set per level-1 parameter.
template <class M22, class M23, class M32>
struct LevelOneSums {
  M22* s2;
  M23* c23;
  M22* r2;
  M32* q32;
  Mat* pa;
};
// The matrices of the level-2 unit the records belong to (column major): HIJ (q2×q3),
// (I - FIJ)' and T2^-1 (q2×q2), T2^-1·Z2'Wr (q2), and of the level-3 unit T3^-1 (q3×q3), T3^-1·x (q3).
struct LevelOneUnit {
  const double *hij, *ifij, *t2i, *tz, *t3i, *bx;
};
// Room for u and b (q2 values), a (q3) and the level-1 derivatives (t1).
struct LevelOneBuffers {
  double *u, *av, *b, *g;
};

// The n records of a level-2 unit: their terms of the level-1 information and
// right-hand side and the sums that the unit's cross terms are formed from. Q2, Q3 and T1 fix the
// orders and the number of level-1 parameters at compile time for the usual random-slope model
// (0: those given at run time).
template <int Q2, int Q3, int T1, class Sums>
void levelOneRecords(size_t n, const double* w, const double* resid,
                     const TermRows& z1, const TermRows& z2, const TermRows& z3, const LevelOneUnit& m,
                     const std::vector<Param>& p1, int o1, const LevelOneBuffers& buf, const Sums& sums,
                     RandomUnit& out, int q2n, int q3n) {
  const int q2 = Q2 ? Q2 : q2n, q3 = Q3 ? Q3 : q3n;
  const int t1 = T1 ? T1 : static_cast<int>(p1.size());
  // With every order fixed and one level-1 parameter the sums are taken in local arrays (the
  // same additions in the same order), stored back at the end.
  constexpr bool local = Q2 > 0 && Q3 > 0 && T1 == 1;
  constexpr int n22 = local ? Q2 * Q2 : 1, n23 = local ? Q2 * Q3 : 1, n33 = local ? Q3 * Q3 : 1;
  double lu[local ? Q2 : 1], lav[local ? Q3 : 1], lb[local ? Q2 : 1], lg[1];
  double ls2[n22], lc23[n23], lr2[n22], lq32[n23], lpa[n33], lrhs = 0.0, linfo = 0.0;
  if constexpr (local) {
    std::copy_n(sums.s2[0].v.data(), n22, ls2), std::copy_n(sums.c23[0].v.data(), n23, lc23);
    std::copy_n(sums.r2[0].v.data(), n22, lr2), std::copy_n(sums.q32[0].v.data(), n23, lq32);
    std::copy_n(sums.pa[0].v.data(), n33, lpa);
    lrhs = out.rhs[static_cast<size_t>(o1)], linfo = out.info(o1, o1);
  }
  double *const u = local ? lu : buf.u, *const av = local ? lav : buf.av, *const b = local ? lb : buf.b,
                *const g = local ? lg : buf.g;
  for (size_t i = 0; i < n; ++i) {
    const double* z2i = z2[i];
    const double* z3i = z3[i];
    // u = w z2, a = w (z3 - HIJ' z2), b = (I - FIJ)' u, and the record's element of V^-1 r
    for (int c = 0; c < q2; ++c) u[c] = w[i] * z2i[c];
    for (int c = 0; c < q3; ++c) {
      double hz = 0.0;
      for (int k = 0; k < q2; ++k) hz += m.hij[c * q2 + k] * z2i[k];
      av[c] = w[i] * (z3i[c] - hz);
    }
    for (int c = 0; c < q2; ++c) {
      double t = 0.0;
      for (int k = 0; k < q2; ++k) t += m.ifij[k * q2 + c] * u[k];
      b[c] = t;
    }
    double uau = 0.0, aba = 0.0, ut = 0.0, ab = 0.0;
    for (int c = 0; c < q2; ++c)
      for (int k = 0; k < q2; ++k) uau += u[c] * m.t2i[k * q2 + c] * u[k];
    for (int c = 0; c < q3; ++c)
      for (int k = 0; k < q3; ++k) aba += av[c] * m.t3i[k * q3 + c] * av[k];
    for (int c = 0; c < q2; ++c) ut += u[c] * m.tz[c];
    for (int c = 0; c < q3; ++c) ab += av[c] * m.bx[c];
    const double vr = w[i] * resid[i] - ut - ab;
    for (int a = 0; a < t1; ++a) g[a] = quadE(p1[static_cast<size_t>(a)], z1[i]);
    if constexpr (local) {
      const double ga = g[0];
      lrhs += vr * vr * ga;
      linfo += ga * g[0] * w[i] * (w[i] - 2.0 * uau - 2.0 * aba);
      outerN<Q2, Q2>(ls2, q2, q2, u, u, ga);
      outerN<Q2, Q3>(lc23, q2, q3, u, av, ga);
      outerN<Q2, Q2>(lr2, q2, q2, b, b, ga);
      outerN<Q3, Q2>(lq32, q3, q2, av, b, ga);
      outerN<Q3, Q3>(lpa, q3, q3, av, av, ga);
      continue;
    }
    for (int a = 0; a < t1; ++a) {
      const double ga = g[a];
      out.rhs[static_cast<size_t>(o1 + a)] += vr * vr * ga;
      for (int bb = 0; bb <= a; ++bb) addSymmetric(out.info, o1 + a, o1 + bb, ga * g[bb] * w[i] * (w[i] - 2.0 * uau - 2.0 * aba));
      outerN<Q2, Q2>(sums.s2[a].v.data(), q2, q2, u, u, ga);
      outerN<Q2, Q3>(sums.c23[a].v.data(), q2, q3, u, av, ga);
      outerN<Q2, Q2>(sums.r2[a].v.data(), q2, q2, b, b, ga);
      outerN<Q3, Q2>(sums.q32[a].v.data(), q3, q2, av, b, ga);
      outerN<Q3, Q3>(sums.pa[a].v.data(), q3, q3, av, av, ga);
    }
  }
  if constexpr (local) {
    std::copy_n(ls2, n22, sums.s2[0].v.data()), std::copy_n(lc23, n23, sums.c23[0].v.data());
    std::copy_n(lr2, n22, sums.r2[0].v.data()), std::copy_n(lq32, n23, sums.q32[0].v.data());
    std::copy_n(lpa, n33, sums.pa[0].v.data());
    out.rhs[static_cast<size_t>(o1)] = lrhs, out.info(o1, o1) = linfo;
  }
}

// The sums of genrand3's first pass over the records of a level-2 unit (column major):
// Z2'WZ2, Z2'WZ3, Z3'WZ3, Z2'Wr, Z3'Wr and r'Wr.
struct LevelTwoSums {
  double *a22, *a23, *a33, *b2, *b3, *rwr;
};

// Adds the n records of a level-2 unit to the sums; Q2 and Q3 as for levelOneRecords.
template <int Q2, int Q3>
void levelTwoRecords(size_t n, const double* w, const double* resid,
                     const TermRows& z2, const TermRows& z3, const LevelTwoSums& o, int q2n, int q3n) {
  const int q2 = Q2 ? Q2 : q2n, q3 = Q3 ? Q3 : q3n;
  for (size_t i = 0; i < n; ++i) {
    const double* z2i = z2[i];
    const double* z3i = z3[i];
    outerN<Q2, Q2>(o.a22, q2, q2, z2i, z2i, w[i]);
    outerN<Q2, Q3>(o.a23, q2, q3, z2i, z3i, w[i]);
    outerN<Q3, Q3>(o.a33, q3, q3, z3i, z3i, w[i]);
    for (int c = 0; c < q2; ++c) o.b2[c] += w[i] * z2i[c] * resid[i];
    for (int c = 0; c < q3; ++c) o.b3[c] += w[i] * z3i[c] * resid[i];
    *o.rwr += w[i] * resid[i] * resid[i];
  }
}

}  // namespace

RandomUnit genrand3(const State& st, const Estimation& e, const Level3Unit& unit, const Vec& resid, const Vec& phi2inv,
                    const Vec& phi3inv) {
  RandomWork work;
  return genrand3(st, e, unit, resid, phi2inv, phi3inv, work);
}

namespace {

// The terms and the level-1 weight of records of a unit, and the sum of ln s when asked; Q2 and
// Q3 as for levelOneRecords.
template <int Q2, int Q3>
struct RecordRows {
  const Level3Unit& unit;
  const Terms &t1, &t2, &t3;
  const Mat& phi1;
  int r, q1;
  bool weighted;
  double lastS = 0.0, lastLog = 0.0;  // s > 1e-6 at every use

  void fill(size_t from, size_t count, bool logs, TermRows& z1, TermRows& z2, TermRows& z3, double* w, double& sumLogS) {
    if (Q2 > 0 && Q3 > 0 && q1 == 1 && t1.plain && t2.plain && t3.plain)
      rows<true>(from, count, logs, z1, z2, z3, w, sumLogS);
    else
      rows<false>(from, count, logs, z1, z2, z3, w, sumLogS);
  }

  // Plain: one level-1 term, Q2 and Q3 terms, none a product
  template <bool Plain>
  void rows(size_t from, size_t count, bool logs, TermRows& z1, TermRows& z2, TermRows& z3, double* w, double& sumLogS) {
    const PlainTerms<1> p1(t1);
    const PlainTerms<Q2> p2(t2);
    const PlainTerms<Q3> p3(t3);
    const double* const design = unit.design.data();
    const size_t stride = unit.stride;
    const int rc = r, q = q1;
    const bool wt = weighted;
    const double ph1 = q == 1 ? phi1(0, 0) : 0.0;
    double ls = lastS, ll = lastLog, sum = sumLogS;
    for (size_t i = 0; i < count; ++i) {
      const double* d = design + (from + i) * stride;
      if constexpr (Plain) {
        p1.values(d, wt ? d[rc] : 1.0, z1[i]);
        p2.values(d, wt ? d[rc + 1] : 1.0, z2[i]);
        p3.values(d, wt ? d[rc + 2] : 1.0, z3[i]);
      } else {
        t1.values(d, wt ? d[rc] : 1.0, z1[i]);
        t2.values(d, wt ? d[rc + 1] : 1.0, z2[i]);
        t3.values(d, wt ? d[rc + 2] : 1.0, z3[i]);
      }
      const double* const z1i = z1[i];
      double s = 0.0;
      if (q == 1)
        s += z1i[0] * ph1 * z1i[0];
      else
        for (int c = 0; c < q; ++c)
          for (int k = 0; k < q; ++k) s += z1i[c] * phi1(c, k) * z1i[k];
      if (s > 1.0e-6) {
        w[i] = 1.0 / s;
        if (logs) {
          // records of the same level-1 variance share ln s
          if (s != ls) ls = s, ll = std::log(s);
          sum += ll;
        }
      } else {
        w[i] = 1.0e-6;
      }
    }
    lastS = ls, lastLog = ll, sumLogS = sum;
  }
};

// genrand3 with the orders q2 and q3 fixed at compile time when Q2 and Q3 are not 0.
template <int Q2, int Q3>
RandomUnit genrandOrders(const State& st, const Estimation& e, const Level3Unit& unit, const Vec& resid,
                         const Vec& phi2inv, const Vec& phi3inv, RandomWork& units) {
  constexpr bool F = Q2 > 0 && Q3 > 0;
  using M22 = SmallOr<F, Q2, Q2>;
  using M23 = SmallOr<F, Q2, Q3>;
  using M32 = SmallOr<F, Q3, Q2>;
  using M33 = SmallOr<F, Q3, Q3>;
  using M21 = SmallOr<F, Q2, 1>;
  using M31 = SmallOr<F, Q3, 1>;
  using M11 = SmallOr<F, 1, 1>;
  const int q1 = e.q1, q2 = e.q2, q3 = e.q3, r = st.iws[25];
  const Terms z1Terms(st, 12, q1), z2Terms(st, 13, q2), z3Terms(st, 14, q3);
  const bool weighted = st.weights.on == 1;
  const Mat phi1 = unpack(e.phi1, q1);
  const int J = static_cast<int>(unit.sizes.size());
  const size_t n = resid.size();

  // per record of one level-2 unit at a time: z vectors and the level-1 weight (the sum of ln s
  // taken in pass 1)
  size_t most = 0;
  for (int size : unit.sizes) most = std::max(most, static_cast<size_t>(size));
  TermRows z1(units.z1, most, q1), z2(units.z2, most, q2), z3(units.z3, most, q3);
  Vec& w = units.w;
  w.resize(most);
  RandomUnit out;
  RecordRows<Q2, Q3> rows{unit, z1Terms, z2Terms, z3Terms, phi1, r, q1, weighted};
  auto recordRows = [&](size_t from, size_t count, bool logs) {
    rows.fill(from, count, logs, z1, z2, z3, w.data(), out.sumLogS);
  };

  // pass 1: the level-2 units and the level-3 unit
  const Mat p3i = unpack(phi3inv, q3);
  M22 p2i(q2, q2);
  assign(p2i, unpack(phi2inv, q2));
  const size_t units2 = static_cast<size_t>(J);
  units.t2i.resize(units2, q2, q2), units.fij.resize(units2, q2, q2), units.hij.resize(units2, q2, q3);
  units.lam.resize(units2, q2, q2), units.y3.resize(units2, q3, q2), units.tz.resize(units2, q2, 1);
  out.v2.resize(units2, q2, 1);  // Z2'Wr - Z2'WZ2·T2^-1·Z2'Wr here, the level-3 term taken off below
  // the matrices of one level-2 unit
  M22 t2ij(q2, q2), fijj(q2, q2), lamj(q2, q2), a22(q2, q2), d22(q2, q2), s22(q2, q2);
  M23 hijj(q2, q3), a23(q2, q3);
  M32 y3j(q3, q2), a32(q3, q2), p32(q3, q2);
  M33 m3(q3, q3), a33(q3, q3), s33(q3, q3);
  std::vector<double> gAp, gGp, gW;
  M31 xei(q3, 1), b3(q3, 1), s31(q3, 1);
  M21 b2(q2, 1), tb(q2, 1), s21(q2, 1), v2j(q2, 1);
  M11 s11(1, 1);
  double rdr = 0.0;
  size_t first = 0;
  InverseWork work;
  for (int j = 0; j < J; ++j) {
    const size_t nj = static_cast<size_t>(unit.sizes[static_cast<size_t>(j)]);
    recordRows(first, nj, true);
    zero(a22), zero(a23), zero(a33), zero(b2), zero(b3);
    double rwr = 0.0;
    const LevelTwoSums sums{a22.v.data(), a23.v.data(), a33.v.data(), b2.v.data(), b3.v.data(), &rwr};
    levelTwoRecords<Q2, Q3>(nj, w.data(), resid.data() + first, z2, z3, sums, q2, q3);
    const size_t js = static_cast<size_t>(j);
    double ld = 0.0;
    addInto(d22, p2i, a22);
    if constexpr (F)
      inverseInto(t2ij, d22, work, &ld);
    else
      inverseOfBlock(t2ij, d22, e, 2, work, &ld);
    out.sumLogdetT2 += ld;
    mulInto(fijj, t2ij, a22);
    mulInto(hijj, t2ij, a23);
    mulInto(s22, a22, fijj);
    addInto(lamj, a22, s22, -1.0);
    transposeInto(a32, a23);
    mulTInto(p32, a23, fijj);
    addInto(y3j, a32, p32, -1.0);  // Z3'WZ2 (I - FIJ)
    grammFull(s33, a32, t2ij, gAp, gGp, gW);  // G_j = Z3'WZ2·T2^-1·Z2'WZ3
    accumulateDifference(m3, a33, s33);
    mulTInto(s31, hijj, b2);
    accumulateDifference(xei, b3, s31);
    mulInto(tb, t2ij, b2);
    mulTInto(s11, b2, tb);
    rdr += rwr - s11(0, 0);
    mulInto(s21, a22, tb);
    addInto(v2j, b2, s21, -1.0);
    units.t2i.store(js, t2ij), units.fij.store(js, fijj), units.hij.store(js, hijj);
    units.lam.store(js, lamj), units.y3.store(js, y3j);
    out.v2.store(js, v2j);
    units.tz.store(js, tb);
    first += nj;
  }
  if (first < n) {  // records past the level-2 units (none while the counts agree)
    const size_t rest = n - first;
    z1 = TermRows(units.z1, rest, q1), z2 = TermRows(units.z2, rest, q2), z3 = TermRows(units.z3, rest, q3);
    w.resize(rest);
    recordRows(first, rest, true);
  }
  const Mat& m3m = toMat(m3);
  const Mat& xeim = toMat(xei);
  Mat t3i;
  inverseOfBlock(t3i, add(p3i, m3m), e, 3, work, &out.logdetT3);
  Mat si(q3, q3);
  for (int c = 0; c < q3; ++c) si(c, c) = 1.0;
  si = add(si, mul(t3i, m3m), -1.0);
  const Mat s3 = mul(m3m, si);
  const Mat bx = mul(t3i, xeim);
  out.quad = rdr - mul(xeim, bx, true)(0, 0);
  out.v3 = mul(si, xeim, true).v;
  out.t3inv = t3i;
  M33 t3iu(q3, q3), siu(q3, q3);
  M31 bxu(q3, 1);
  assign(t3iu, t3i), assign(siu, si), assign(bxu, bx);

  const auto p3 = params(q3, 3), p2 = params(q2, 2), p1 = params(q1, 1);
  const int t3 = static_cast<int>(p3.size()), t2 = static_cast<int>(p2.size()), t1 = static_cast<int>(p1.size());
  const int nr = t3 + t2 + t1;
  out.info = Mat(nr, nr);
  out.rhs.assign(static_cast<size_t>(nr), 0.0);
  auto set = [&](int a, int b, double v) { addSymmetric(out.info, a, b, v); };
  // level 3 with level 3 and the level-3 right-hand side
  std::vector<double> s3p;
  packInto(s3p, s3, q3);
  for (int a = 0; a < t3; ++a) {
    out.rhs[static_cast<size_t>(a)] = quadE(p3[static_cast<size_t>(a)], out.v3);
    for (int b = 0; b <= a; ++b) set(a, b, trEESym(p3[static_cast<size_t>(a)], p3[static_cast<size_t>(b)], s3p));
  }
  // level 2: A_b = sum_j Y_j E_b Y_j'
  std::vector<Mat> abig(static_cast<size_t>(t2), Mat(q3, q3));
  if (units.keepZ2vz2) out.z2vz2.resize(units2, q2, q2);
  M32 k3(q3, q2), ty(q3, q2);
  M23 k3t(q2, q3);
  M22 kj(q2, q2), lk(q2, q2), z22(q2, q2);
  M21 yb(q2, 1);
  std::vector<double> yey(static_cast<size_t>(q3 * (q3 + 1) / 2)), lamp, lkp;
  for (int j = 0; j < J; ++j) {
    const size_t js = static_cast<size_t>(j);
    units.y3.load(js, y3j);
    units.lam.load(js, lamj);
    mulTInto(k3, siu, y3j);  // Z3'V^-1 Z2_j
    transposeInto(k3t, k3);
    mulInto(ty, t3iu, y3j);
    mulTInto(kj, y3j, ty);
    addInto(lk, lamj, kj, -2.0);
    double* const v2 = out.v2.at(js);
    mulTInto(yb, y3j, bxu);
    for (int c = 0; c < q2; ++c) v2[static_cast<size_t>(c)] -= yb(c, 0);
    packMean(lamp, lamj, q2);
    packMean(lkp, lk, q2);
    for (int a = 0; a < t2; ++a) {
      const Param& pa = p2[static_cast<size_t>(a)];
      out.rhs[static_cast<size_t>(t3 + a)] += quadE(pa, v2);
      for (int b = 0; b < t3; ++b) set(t3 + a, b, trEE(p3[static_cast<size_t>(b)], pa, k3, k3t));
      for (int b = 0; b <= a; ++b) set(t3 + a, t3 + b, trEESym(pa, p2[static_cast<size_t>(b)], lamp, lkp));
      // Y E_a Y' with Y the q3×q2 matrix of the unit
      Mat& ab = abig[static_cast<size_t>(a)];
      engines::aeieja(std::span<const double>(y3j.v.data(), y3j.v.size()), q3, pa.c + 1, pa.d + 1, yey);
      for (int kk = 0; kk < q3; ++kk)
        for (int ii = 0; ii < q3; ++ii) ab(ii, kk) += yey[static_cast<size_t>(engines::idx(ii + 1, kk + 1) - 1)];
    }
    if (units.keepZ2vz2) {
      addInto(z22, lamj, kj, -1.0);
      out.z2vz2.store(js, z22);
    }
  }
  // tr(T3^-1·A_a·T3^-1·A_b) = tr(B_a·A_b), B_a = T3^-1·A_a·T3^-1
  std::vector<std::vector<double>> ap(static_cast<size_t>(t2)), bap(static_cast<size_t>(t2));
  for (int a = 0; a < t2; ++a) {
    const Mat& ab = abig[static_cast<size_t>(a)];
    packInto(ap[static_cast<size_t>(a)], ab, q3);
    packInto(bap[static_cast<size_t>(a)], mul(mul(t3i, ab), t3i), q3);
  }
  for (int a = 0; a < t2; ++a)
    for (int b = 0; b <= a; ++b)
      set(t3 + a, t3 + b, traceSym(q3, bap[static_cast<size_t>(a)], ap[static_cast<size_t>(b)]));

  // level 1: pass 2 over the records with per-record sums
  if (t1 > 0 && e.q1 > 0) {
    const int o1 = t3 + t2;
    const size_t t1s = static_cast<size_t>(t1);
    std::vector<Mat> pa(t1s, Mat(q3, q3));
    Vec g(t1s);
    first = 0;
    std::vector<M22> s2(t1s, M22(q2, q2)), r2(t1s, M22(q2, q2));
    std::vector<M23> c23(t1s, M23(q2, q3));
    std::vector<M32> q32(t1s, M32(q3, q2));
    M22 id(q2, q2), ifij(q2, q2);
    M21 tz(q2, 1);
    M23 yt(q2, q3);
    M32 c32(q3, q2);
    std::vector<M22> yq(t1s, M22(q2, q2));
    M22 ts(q2, q2), tst(q2, q2);
    // T2^-1·S_a·T2^-1 and S_a of each level-1 parameter, packed
    std::vector<std::vector<double>> tsp(t1s), s2p(t1s);
    std::vector<M23> tc(t1s, M23(q2, q3));
    std::vector<M32> tct(t1s, M32(q3, q2));
    for (int c = 0; c < q2; ++c) id(c, c) = 1.0;
    Vec u(static_cast<size_t>(q2)), av(static_cast<size_t>(q3)), b(static_cast<size_t>(q2));
    for (int j = 0; j < J; ++j) {
      const size_t js = static_cast<size_t>(j), nj = static_cast<size_t>(unit.sizes[js]);
      recordRows(first, nj, false);
      for (size_t as = 0; as < t1s; ++as) zero(s2[as]), zero(c23[as]), zero(r2[as]), zero(q32[as]);
      units.fij.load(js, fijj);
      units.t2i.load(js, t2ij);
      units.tz.load(js, tz);
      units.y3.load(js, y3j);
      addInto(d22, id, fijj, -1.0);
      transposeInto(ifij, d22);  // (I - FIJ)'
      const LevelOneSums<M22, M23, M32> sums{s2.data(), c23.data(), r2.data(), q32.data(), pa.data()};
      const LevelOneUnit lu{units.hij.at(js), ifij.v.data(), t2ij.v.data(), tz.v.data(), t3i.v.data(), bx.v.data()};
      const LevelOneBuffers buf{u.data(), av.data(), b.data(), g.data()};
      if (Q2 > 0 && t1 == 1)
        levelOneRecords<Q2, Q3, 1>(nj, w.data(), resid.data() + first, z1, z2, z3, lu, p1, o1, buf, sums, out, q2, q3);
      else
        levelOneRecords<Q2, Q3, 0>(nj, w.data(), resid.data() + first, z1, z2, z3, lu, p1, o1, buf, sums, out, q2, q3);
      mulTInto(yt, y3j, t3iu);  // Y_j' T3^-1 (q2×q3)
      // the products of each level-1 parameter's sums, formed once for every pair they enter
      for (size_t as = 0; as < t1s; ++as) {
        mulInto(ts, t2ij, s2[as]);
        mulInto(tst, ts, t2ij);
        packInto(tsp[as], tst, q2);
        packInto(s2p[as], s2[as], q2);
        mulInto(tc[as], t2ij, c23[as]);
        transposeInto(c32, c23[as]);
        mulInto(tct[as], t3iu, c32);
        mulInto(yq[as], yt, q32[as]);
      }
      for (int a = 0; a < t1; ++a) {
        const size_t as = static_cast<size_t>(a);
        for (int bb = 0; bb <= a; ++bb) {
          const size_t bs = static_cast<size_t>(bb);
          const double cross = trace(tc[bs], tct[as]);
          set(o1 + a, o1 + bb, traceSym(q2, tsp[as], s2p[bs]) + 2.0 * cross);
        }
        for (int b2i = 0; b2i < t2; ++b2i) {
          const Param& pb = p2[static_cast<size_t>(b2i)];
          set(o1 + a, t3 + b2i, trE(pb, r2[as]) - 2.0 * trE(pb, yq[as]));
        }
      }
      first += nj;
    }
    // P_a and T3^-1·P_a·T3^-1 of each level-1 parameter, packed
    std::vector<std::vector<double>> pap(t1s), bpp(t1s);
    for (int a = 0; a < t1; ++a) {
      const Mat& P = pa[static_cast<size_t>(a)];
      const Mat sps = mul(si, mul(P, si), true);
      for (int b = 0; b < t3; ++b) set(o1 + a, b, trE(p3[static_cast<size_t>(b)], sps));
      packInto(pap[static_cast<size_t>(a)], P, q3);
      packInto(bpp[static_cast<size_t>(a)], mul(mul(t3i, P), t3i), q3);
      for (int b = 0; b < t2; ++b)
        set(o1 + a, t3 + b, traceSym(q3, bap[static_cast<size_t>(b)], pap[static_cast<size_t>(a)]));
      for (int b = 0; b <= a; ++b)
        set(o1 + a, o1 + b, traceSym(q3, bpp[static_cast<size_t>(a)], pap[static_cast<size_t>(b)]));
    }
  }
  return out;
}

}  // namespace

RandomUnit genrand3(const State& st, const Estimation& e, const Level3Unit& unit, const Vec& resid, const Vec& phi2inv,
                    const Vec& phi3inv, RandomWork& units) {
  if (e.q2 == 2 && e.q3 == 1 && !heldAtZero(e.zero2) && e.singular.offset != e.t3) return genrandOrders<2, 1>(st, e, unit, resid, phi2inv, phi3inv, units);
  return genrandOrders<0, 0>(st, e, unit, resid, phi2inv, phi3inv, units);
}

}  // namespace nivostat
