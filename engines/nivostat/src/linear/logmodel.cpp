/*
 * Computes what one level-3 unit contributes to the fixed-part and random-part equations without
 * forming the covariance matrix V of the whole unit. Records are read one level-2 unit at a time,
 * that unit's own covariance is inverted to Λ_j, and the sum M3 = Z3'ΛZ3 enters one small matrix
 * T3 = PHI3^-1 + M3. Its inverse corrects for the level-3 effects the level-2 units share: V^-1 =
 * Λ - ΛZ3·T3^-1·Z3'Λ. T3 needs the sum over the whole unit, so both entry points first loop to
 * collect products and apply the correction afterwards.
 */
#include "linear/logmodel.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "driver/messages.h"
#include "linear/traces.h"
#include "matrix/packed.h"
#include "shared/multilevel.h"

namespace nivostat {

namespace {

using Vec = std::vector<double>;

// H·E_a·H' for H of order q3×q2
Mat sandwichE(const Mat& h, const Param& a) {
  std::vector<double> packed(static_cast<size_t>(h.r * (h.r + 1) / 2));
  // Param counts its row and column from 0 and aeieja from 1, hence the + 1. The product is
  // symmetric, so the packed triangle holds all of it.
  engines::aeieja(h.v, h.r, a.c + 1, a.d + 1, packed);
  return unpack(packed, h.r);
}

// The records of one level-2 unit: one column per record.
struct Block {
  // Coefficients run down the rows, so x, z2 and z3 hold the transposed design matrices and
  // mul(b.x, lam) is already X'Λ; y is a single column of n values.
  Mat x, z2, z3, y;
};

// Turns the design rows of one level-3 unit into Blocks and inverts each block's covariance. It
// keeps references to the state, the estimates and the unit, so all three must outlive it.
class Reader {
public:
  Reader(const State& st, const Estimation& e, const Level3Unit& unit)
      : st_(st), e_(e), unit_(unit), fixed_(st, 15, e.p), z2_(st, 13, e.q2), z3_(st, 14, e.q3),
        r_(st.iws[25]), ycol_(st.iws[static_cast<size_t>(st.iws[16])]) {}

  // records first .. first + n - 1 of the unit
  Block read(size_t first, int n) const {
    const bool weighted = st_.weights.on == 1;
    Block b{Mat(e_.p, n), Mat(e_.q2, n), Mat(e_.q3, n), Mat(n, 1)};
    Vec v;
    for (int i = 0; i < n; ++i) {
      const double* d = unit_.design.data() + (first + static_cast<size_t>(i)) * unit_.stride;
      fixed_.values(d, 1.0, v);
      for (int a = 0; a < e_.p; ++a) b.x(a, i) = v[static_cast<size_t>(a)];
      b.y(i, 0) = d[ycol_ - 1];
      if (multivariate()) {
        // the record's response loads on its own element of both levels
        const int k = unit_.resp[first + static_cast<size_t>(i)] - 1;
        // Only this row of the column is set; the rest must be the zeros the Mat starts with. A
        // record of response 2 gets a 1 in row 1 of both matrices, and the continue passes over
        // the weight factors.
        b.z2(k, i) = 1.0;
        b.z3(k, i) = 1.0;
        continue;
      }
      // With weights on, the level-2 and level-3 coefficients each take their own factor from the
      // record, while the fixed terms are read with 1.0.
      z2_.values(d, weighted ? d[r_ + 1] : 1.0, v);
      for (int a = 0; a < e_.q2; ++a) b.z2(a, i) = v[static_cast<size_t>(a)];
      z3_.values(d, weighted ? d[r_ + 2] : 1.0, v);
      for (int a = 0; a < e_.q3; ++a) b.z3(a, i) = v[static_cast<size_t>(a)];
    }
    return b;
  }

  bool multivariate() const { return st_.model == kMultivariate; }

  // Λ_j of the level-2 unit j (from 0) starting at record `first`: the inverse of Z2_j·PHI2·Z2_j'
  // (accepted pivots), for the multivariate model through selectvar
  Mat lambda(State& st, const Block& b, const Mat& phi2, size_t first, int j, double* logdet) const {
    if (!multivariate()) return inverse(mul(b.z2, mul(phi2, b.z2), true), logdet);
    std::vector<int> idx;
    for (int i = 0; i < b.y.r; ++i) idx.push_back(unit_.resp[first + static_cast<size_t>(i)]);
    // selectvar adds to its last argument, so the sum starts at 0 here and the caller receives
    // this unit's value alone, as in the other branch.
    double ld = 0.0;
    const Mat s = selectvar(st, idx, e_.phi2, unit_.number, j + 1, ld);
    if (logdet) *logdet = ld;
    return s;
  }

private:
  const State& st_;
  const Estimation& e_;
  const Level3Unit& unit_;
  const Terms fixed_, z2_, z3_;
  const int r_, ycol_;
};

// T3 = PHI3^-1 + M3 inverted; for the multivariate model a rejected pivot stops the run
Mat invertT3(State& st, const Mat& t3, const Estimation& e, double* logdet, bool fixedPart) {
  int nzero = 0;
  Mat inv;
  InverseWork work;
  // Offset 0 means that the block held at its rank is the top one: T3 is then inverted on that
  // block's column space and nzero stays 0, so the stop below is not reached. Otherwise the
  // coefficients marked in zero3 are left out and rejected pivots are counted.
  if (e.singular.offset == 0)
    inverseOfBlock(inv, t3, e, 3, work, logdet);
  else
    inverseWithout(inv, t3, e.zero3, work, logdet, &nzero);
  if (nzero > 0 && st.model == kMultivariate) {
    const int w = fixedPart ? 35 : 36;
    out(st, " " + std::string(static_cast<size_t>(w), '*'));
    if (fixedPart) {
      out(st, "  ERROR IN CALL TO SUBROUTINE INVHS ");
      out(st, "    THIS OCCURRED IN FIXED  PART    ");
      out(st, "     WHEN INVERTING (PHI3 + AI)     ");
    } else {
      out(st, "   ERROR IN CALL TO SUBROUTINE INVHS ");
      out(st, "     THIS OCCURRED IN RANDOM PART    ");
      out(st, "      WHEN INVERTING (PHI3 + AI)     ");
    }
    out(st, " " + std::string(static_cast<size_t>(w), '*'));
    erstop(st);
  }
  return inv;
}

}  // namespace

Mat selectvar(State& st, const std::vector<int>& idx, const Vec& phi2, int g, int i, double& logdet) {
  const int n = static_cast<int>(idx.size());
  Mat sigma(n, n);
  // isym wants the larger index first and counts from 1. For idx = (1, 3) the elements (1,1),
  // (3,1) and (3,3) come from positions 0, 3 and 5 of phi2.
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      sigma(a, b) = phi2[static_cast<size_t>(isym(std::max(idx[static_cast<size_t>(a)], idx[static_cast<size_t>(b)]),
                                                  std::min(idx[static_cast<size_t>(a)], idx[static_cast<size_t>(b)])) -
                                             1)];
  int nzero = 0;
  double ld = 0.0;
  Mat inv = inverse(sigma, &ld, &nzero);
  if (nzero > 0) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "   LEVEL 3 UNIT = %5d LEVEL 2 UNIT = %5d", g, i);
    out(st, " ***********************************************");
    out(st, "   ERROR IN CALL TO SUBROUTINE INVHS WHILE ");
    out(st, "   INVERTING SIJT*PHI2IJ*SIJ : ");
    out(st, buf);
    out(st, " ***********************************************");
    erstop(st);
  }
  logdet += ld;
  return inv;
}

void logFixed(State& st, const Estimation& e, const Level3Unit& unit, const Vec& phi3inv, Vec& xvx, Vec& xvy) {
  const int p = e.p, q3 = e.q3;
  const Reader reader(st, e, unit);
  const Mat phi2 = unpack(e.phi2, e.q2);
  Mat xvxm(p, p), xlz3(p, q3), m3(q3, q3), xly(p, 1), z3ly(q3, 1);
  std::vector<Mat> xlyj, z3lyj;
  size_t first = 0;
  for (size_t j = 0; j < unit.sizes.size(); ++j) {
    const int n = unit.sizes[j];
    const Block b = reader.read(first, n);
    const Mat lam = reader.lambda(st, b, phi2, first, static_cast<int>(j), nullptr);
    first += static_cast<size_t>(n);
    const Mat xl = mul(b.x, lam);  // X_j'Λ_j (p×n_j)
    xlz3 = add(xlz3, mul(xl, transpose(b.z3)));
    xlyj.push_back(mul(xl, b.y));
    xvxm = add(xvxm, mul(xl, transpose(b.x)));
    const Mat zl = mul(b.z3, lam);  // Z3_j'Λ_j (q3×n_j)
    z3lyj.push_back(mul(zl, b.y));
    m3 = add(m3, mul(zl, transpose(b.z3)));
  }
  const Mat t3i = invertT3(st, add(unpack(phi3inv, q3), m3), e, nullptr, true);
  const Mat w = mul(xlz3, t3i);  // (p×q3)
  // X'V^-1X is X'ΛX less X'ΛZ3·T3^-1·Z3'ΛX; w already holds the first two factors and serves
  // X'V^-1y below as well.
  xvxm = add(xvxm, mul(w, transpose(xlz3)), -1.0);
  for (size_t j = 0; j < xlyj.size(); ++j) xly = add(xly, add(xlyj[j], mul(w, z3lyj[j]), -1.0));
  xvx = pack(xvxm);
  xvy = xly.v;
}

RandomUnit logRand(State& st, const Estimation& e, const Level3Unit& unit, const Vec& resid,
                   const Vec& phi3inv) {
  const int q2 = e.q2, q3 = e.q3, t2 = e.t2, t3 = e.t3;
  const Reader reader(st, e, unit);
  const Mat phi2 = unpack(e.phi2, q2);
  const std::vector<Param> p2 = params(q2, 2), p3 = params(q3, 3);
  // This local hides the message function out() for the rest of the body.
  RandomUnit out;
  out.info = Mat(t3 + t2, t3 + t2);
  out.rhs.assign(static_cast<size_t>(t3 + t2), 0.0);

  // per level-2 unit: X2LAMX2_j, X3LAMX2_j, X2LAMEIJ_j; over the unit: M3 and u
  std::vector<Mat> x2lx2, x3lx2, x2le;
  Mat m3(q3, q3), u(q3, 1);
  size_t first = 0;
  for (size_t j = 0; j < unit.sizes.size(); ++j) {
    const int n = unit.sizes[j];
    const Block b = reader.read(first, n);
    Mat r(n, 1);
    for (int i = 0; i < n; ++i) r(i, 0) = resid[first + static_cast<size_t>(i)];
    double logdet = 0.0;
    const Mat lam = reader.lambda(st, b, phi2, first, static_cast<int>(j), &logdet);
    first += static_cast<size_t>(n);
    out.sumLogS += logdet;
    const Mat lr = mul(lam, r);
    out.quad += mul(r, lr, true)(0, 0);
    const Mat z3l = mul(b.z3, lam), z2l = mul(b.z2, lam);
    m3 = add(m3, mul(z3l, transpose(b.z3)));
    // These products are kept per level-2 unit because the second loop needs them together with
    // T3^-1, which exists only after M3 is complete.
    x3lx2.push_back(mul(z3l, transpose(b.z2)));
    u = add(u, mul(b.z3, lr));
    x2le.push_back(mul(b.z2, lr));
    x2lx2.push_back(mul(z2l, transpose(b.z2)));
  }
  const Mat t3i = invertT3(st, add(unpack(phi3inv, q3), m3), e, &out.logdetT3, false);
  out.t3inv = t3i;
  // Multiplying by SI turns a product formed with Λ into one formed with V^-1. With q3 = 1,
  // PHI3^-1 = 1 and M3 = 3, T3 is 4, SI is 1 - 3/4 = 0.25 and S3 below is 3·0.25 = 0.75.
  Mat si = mul(t3i, m3);
  for (auto& v : si.v) v = -v;
  for (int c = 0; c < q3; ++c) si(c, c) += 1.0;  // I - T3^-1·M3
  const Mat tu = mul(t3i, u);
  out.quad -= mul(u, tu, true)(0, 0);
  const Mat g = mul(si, u, true);  // Z3'V^-1 r
  out.v3 = g.v;
  // Only the right-hand side depends on the number of level-3 units; the level-3 information is
  // formed in either case.
  if (st.n3 > 1)
    for (int a = 0; a < t3; ++a) out.rhs[static_cast<size_t>(a)] = quadE(p3[static_cast<size_t>(a)], g.v);
  const size_t J = unit.sizes.size();
  for (size_t j = 0; j < J; ++j) {
    const Mat gj = add(x2le[j], mul(x3lx2[j], tu, true), -1.0);  // Z2_j'V^-1 r
    if (j == 0) out.v2.resize(J, gj.r, gj.c);
    out.v2.store(j, gj);
    for (int a = 0; a < t2; ++a) out.rhs[static_cast<size_t>(t3 + a)] += quadE(p2[static_cast<size_t>(a)], gj.v);
  }

  // Adds to the element and its mirror image, a diagonal element once. Callers pass one triangle
  // only, since passing both would double the entries; the level-2 elements build up over several
  // calls.
  auto set = [&](int a, int b, double v) {
    out.info(a, b) += v;
    if (a != b) out.info(b, a) += v;
  };
  // level 3 × level 3: tr(E_a·S3·E_b·S3), S3 = M3·SI = Z3'V^-1Z3
  const Mat s3 = mul(m3, si);
  for (int a = 0; a < t3; ++a)
    for (int b = 0; b <= a; ++b) set(a, b, trEE(p3[static_cast<size_t>(a)], p3[static_cast<size_t>(b)], s3, s3));
  std::vector<Mat> cij(static_cast<size_t>(t2), Mat(q3, q3));
  for (size_t j = 0; j < J; ++j) {
    // C_j = SI'·X3LAMX2_j = Z3'V^-1Z2_j (q3×q2)
    const Mat cj = mul(si, x3lx2[j], true), cjt = transpose(cj);
    for (int a = 0; a < t3; ++a)
      for (int b = 0; b < t2; ++b)
        set(t3 + b, a, trEE(p3[static_cast<size_t>(a)], p2[static_cast<size_t>(b)], cj, cjt));
    // K_j is the part of Z2_j'ΛZ2_j that the shared level-3 effects take away.
    const Mat kj = mul(x3lx2[j], mul(t3i, x3lx2[j]), true);
    const Mat z2vz2 = add(x2lx2[j], kj, -1.0);
    if (j == 0) out.z2vz2.resize(J, z2vz2.r, z2vz2.c);
    out.z2vz2.store(j, z2vz2);
    // The trace wanted for unit j uses A - K on both sides, with A = X2LAMX2_j. Its K·K term is
    // left to the sum over cij after the loop, which leaves (A - 2K) against A. With scalars A = 3
    // and K = 1, this gives 1·3 = 3, the later sum adds 1, and the total is (3 - 1)² = 4.
    const Mat d = add(x2lx2[j], kj, -2.0);
    for (int a = 0; a < t2; ++a)
      for (int b = 0; b <= a; ++b)
        set(t3 + a, t3 + b, trEE(p2[static_cast<size_t>(a)], p2[static_cast<size_t>(b)], d, x2lx2[j]));
    for (int a = 0; a < t2; ++a)
      cij[static_cast<size_t>(a)] = add(cij[static_cast<size_t>(a)], sandwichE(x3lx2[j], p2[static_cast<size_t>(a)]));
  }
  for (int a = 0; a < t2; ++a) {
    // Covers the pairs of level-2 units in one product: the trace of T3^-1·C_a·T3^-1·C_b, with C_a
    // summed over the units, equals the double sum over units j and k, including the j = k terms
    // left out above. This avoids a loop over pairs.
    const Mat pa = mul(t3i, mul(cij[static_cast<size_t>(a)], t3i));
    for (int b = 0; b <= a; ++b) set(t3 + a, t3 + b, trace(pa, cij[static_cast<size_t>(b)]));
  }
  return out;
}

}  // namespace nivostat
