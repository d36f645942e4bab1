#include "linear/optim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/messages.h"
#include "linear/eqcon.h"
#include "linear/fixed.h"
#include "linear/logmodel.h"
#include "linear/random.h"
#include "matrix/dense.h"
#include "matrix/invhs.h"
#include "matrix/packed.h"
#include "matrix/prin12.h"
#include "shared/em_core.h"
#include "shared/fortran_format.h"
#include "shared/jacobi.h"
#include "shared/maprn.h"
#include "shared/multilevel.h"
#include "shared/units.h"

namespace nivostat {

namespace {

using Vec = std::vector<double>;

std::string fixedReal(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// a real and an integer as a list-directed write shows them
std::string listReal(double v) { return fixedReal("%25.16G", v); }
std::string listInt(int v) { return num(v, 12); }

// the raw residuals y - x'alpha of a unit's records into out, whose storage is reused
// y - x'alpha of each record into out; P fixes the number of plain terms at compile time (0: any
// terms, e.p of them).
template <int P>
void residualRows(const Terms& terms, const Level3Unit& unit, int ycol, const double* alpha, int p, Vec& out) {
  const PlainTerms<P> plain(terms);
  double x[P > 0 ? P : 1];
  Vec xs(P > 0 ? 0 : static_cast<size_t>(p));
  double* const xp = P > 0 ? x : xs.data();
  const double* const design = unit.design.data();
  const size_t stride = unit.stride, size = unit.design.size();
  for (size_t rec = 0; rec * stride < size; ++rec) {
    const double* d = design + rec * stride;
    if constexpr (P > 0)
      plain.values(d, 1.0, xp);
    else
      terms.values(d, 1.0, xp);
    double fit = 0.0;
    for (int a = 0; a < (P > 0 ? P : p); ++a) fit += xp[a] * alpha[a];
    out.push_back(d[ycol - 1] - fit);
  }
}

const Vec& unitResiduals(const State& st, const Estimation& e, const Level3Unit& unit, Vec& out) {
  const int ycol = st.iws[static_cast<size_t>(st.iws[16])];
  const Terms fixedTerms(st, 15, e.p);
  out.clear();
  out.reserve(unit.design.size() / unit.stride);
  const double* const alpha = e.alphahat.data();
  if (e.p == 2 && fixedTerms.plain)
    residualRows<2>(fixedTerms, unit, ycol, alpha, e.p, out);
  else
    residualRows<0>(fixedTerms, unit, ycol, alpha, e.p, out);
  return out;
}

// The smallest eigenvalue of the packed symmetric matrix s of order q, or 0 when every eigenvalue
// is no further below 0 than the rounding of the largest allows, or when the matrix is one that
// the repair takes for zero (every element below 1e-10 in magnitude).
double smallestEigenvalue(const Vec& s, int q) {
  if (q <= 0 || std::all_of(s.begin(), s.end(), [](double x) { return std::fabs(x) < 1.0e-10; })) return 0.0;
  std::vector<double> full(static_cast<size_t>(q * q)), values(static_cast<size_t>(q)), vectors(full.size());
  for (int i = 1; i <= q; ++i)
    for (int j = 1; j <= q; ++j) full[static_cast<size_t>((j - 1) * q + i - 1)] = s[static_cast<size_t>(isym(i, j) - 1)];
  if (q == 1)
    values[0] = full[0];
  else
    engines::jacvat(full, q, values, vectors);
  double most = 0.0;
  for (double v : values) most = std::max(most, std::fabs(v));
  const double least = *std::min_element(values.begin(), values.end());
  return least < -1.0e-10 * most ? least : 0.0;
}

// x with five significant digits
std::string shortG(double x) { return fixedReal("%.5G", x); }

std::vector<std::string> formatted(const char* format, const std::vector<engines::FItem>& items) {
  return engines::FortranFormat::compile(format).write(items);
}


std::string elementName(const State& st, const Estimation& e, int m);

// A variance of its own pattern code that the step took below 0 is held at the boundary: its
// element and the free covariances of its row leave the estimated parameters (a variance at
// 1e-10, as a held start value; the covariances at 0). A variance whose row shares a code with
// other elements stays free.
void holdAtBoundary(const State& st, Estimation& e, Vec& gamma) {
  auto own = [&](int m) {
    const int code = e.indvec[static_cast<size_t>(m)];
    return std::count(e.indvec.begin(), e.indvec.end(), code) == 1;
  };
  struct Block {
    int offset, q;
  };
  std::vector<Block> blocks = {{0, e.q3}, {e.t3, e.q2}};
  if (st.model == kGeneral && e.phi1Positive == 1) blocks.push_back({e.t3 + e.t2, e.q1});
  for (const Block& b : blocks)
    for (int i = 1; i <= b.q; ++i) {
      const int m = b.offset + isym(i, i) - 1;
      if (e.indvec[static_cast<size_t>(m)] == 0 || !own(m) || !(gamma[static_cast<size_t>(m)] < 0.0)) continue;
      bool row = true;
      for (int j = 1; j <= b.q; ++j) {
        const int c = b.offset + isym(i, j) - 1;
        if (j != i && e.indvec[static_cast<size_t>(c)] != 0 && !own(c)) row = false;
      }
      if (!row) continue;
      for (int j = 1; j <= b.q; ++j) {
        const int c = b.offset + isym(i, j) - 1;
        if (e.indvec[static_cast<size_t>(c)] == 0) continue;
        e.boundary.push_back({c, e.indvec[static_cast<size_t>(c)], j == i, elementName(st, e, c)});
        e.indvec[static_cast<size_t>(c)] = 0;
        e.logsel[static_cast<size_t>(c)] = 0;
        gamma[static_cast<size_t>(c)] = j == i ? 1.0e-10 : 0.0;
      }
    }
}

// The name of random element m in the report's terms: "one/lc (level 2)".
std::string elementName(const State& st, const Estimation& e, int m) {
  const bool shifted = st.model == kShifted;
  int k = m, names = 0;
  const char* level = shifted ? "level 2" : "level 3";
  if (k >= e.t3) {
    k -= e.t3;
    names = e.q3;
    level = shifted ? "level 1" : "level 2";
    if (k >= e.t2) {
      k -= e.t2;
      names += e.q2;
      level = "level 1";
    }
  }
  int i = 1;
  while ((i + 1) * i / 2 <= k) ++i;
  const int j = k - i * (i - 1) / 2 + 1;
  auto nameOf = [&](int c) {
    const size_t at = static_cast<size_t>(names + c - 1);
    return at < e.rannames.size() ? trim(e.rannames[at]) : std::to_string(c);
  };
  return nameOf(i) + "/" + nameOf(j) + " (" + level + ")";
}

}  // namespace

namespace {

// The random-part step of one iteration, in its steps: the units' sums, the point the step starts
// from, the deviance, the new parameters (with the design factor of weighted fits), their repair,
// and the tables and matrices of the report.
class RandomStep {
 public:
  RandomStep(State& st, Estimation& e, int iteration);
  void run() {
    sums();
    startPoint();
    head();
    solve();
    designFactor();
    repairs();
    tables();
    matrices();
  }

 private:
  void put(const std::string& line);
  void sums();
  void startPoint();
  void head();
  void solve();
  void designFactor();
  void repairs();
  void tables();
  void matrices();
  void singularPoint();
  void singularStep();

  State& st;
  Estimation& e;
  const int iteration;
  int nr = 0, nf = 0;
  std::vector<int> free;
  // the elements held at the boundary, then those of a block held at its rank (nb): their rows of
  // the information and right-hand side too
  size_t nh = 0, nb = 0;
  std::vector<int> extra;
  // a block held at its rank: L's free entries, and the information of the point's free
  // parameters and L's entries (order ne + nl)
  size_t nl = 0;
  Vec scoreInfo;
  // the derivatives of the block's elements by L's entries (nb × nl, by rows), and the sampling
  // variances of the elements through them
  Vec jacobian, blockVariance;
  Mat heldInfo;
  Vec heldRhs;
  Vec gamma;
  bool bayes = false, weighted = false;
  Mat phi2, phi3, info, sandwich;
  Vec rhs, gradient;
  double deviance = 0.0;
  Vec packedInfo, packedSandwich;
  EqualityMap em;
  int ne = 0, pe = 0;
  std::vector<std::string>* kept = nullptr;
  // the deviance and the information are those of the values the step starts from: in the first
  // iteration the start values, far from the estimates the step yields
  bool fromStart = false;
  Vec c, theta;  // the new parameters and their covariance 2C
  bool shifted = false;
  Vec est3, est2, est1;
  // category blocks of the logit layout: the leading h × h block of PHI2, then copies of one block
  bool blocks = false;
  int h = 0, blockOrder = 0;
};

RandomStep::RandomStep(State& st_, Estimation& e_, int iteration_) : st(st_), e(e_), iteration(iteration_) {
  nr = e.t3 + e.t2 + (st.model == kGeneral ? e.t1 : 0);
  for (int m = 0; m < nr; ++m)
    if (e.indvec[static_cast<size_t>(m)] != 0) free.push_back(m);
  nf = static_cast<int>(free.size());
  nh = e.boundary.size();
  for (const auto& held : e.boundary) extra.push_back(held.element);
  if (e.singular.offset >= 0) {
    nb = static_cast<size_t>(e.singular.q * (e.singular.q + 1) / 2);
    nl = e.singular.entries.size();
    for (size_t k = 0; k < nb; ++k) extra.push_back(e.singular.offset + static_cast<int>(k));
  }
  const int nx = static_cast<int>(extra.size());
  heldInfo = Mat(nx, nf + nx);
  heldRhs.assign(static_cast<size_t>(nx), 0.0);
  gamma = e.phi3;
  gamma.insert(gamma.end(), e.phi2.begin(), e.phi2.end());
  if (st.model == kGeneral) gamma.insert(gamma.end(), e.phi1.begin(), e.phi1.end());
  bayes = st.opti.output == 2 || st.opti.output == 3;
  if (bayes) e.viHat.clear(), e.varVi.clear(), e.uijHat.clear(), e.varUij.clear();
  phi2 = unpack(e.phi2, e.q2), phi3 = unpack(e.phi3, e.q3);
  info = Mat(nf, nf);
  rhs.assign(static_cast<size_t>(nf), 0.0);
  weighted = st.weights.on == 1;
  sandwich = Mat(weighted ? nf : 0, weighted ? nf : 0);
  gradient.assign(static_cast<size_t>(nf), 0.0);
  kept = iteration == 1 || !st.tables.open ? nullptr : &st.tables.random;
  if (kept) kept->clear();
  fromStart = iteration == 1;
  shifted = st.model == kShifted;
}

void RandomStep::put(const std::string& line) {
  if (kept) {
    kept->push_back(line);
  } else if (iteration == 1) {
    out(st, line);
  }
}

// Per level-3 unit: the information and right-hand side of the free and the held parameters, the
// deviance, the empirical Bayes estimates and, weighted, the units' scores.
void RandomStep::sums() {
  int j2 = 0;
  for (int k = 1; k <= st.n3; ++k) {
    const Level3Unit& unit = gatherUnit(st, e, k, j2);
    const Vec& resid = unitResiduals(st, e, unit, e.residuals);
    const bool general = st.model == kGeneral;
    if (general && !e.randomWork) e.randomWork = std::make_shared<RandomWork>();
    if (general) e.randomWork->keepZ2vz2 = bayes;
    const RandomUnit ru = general ? genrand3(st, e, unit, resid, e.phi2inv, e.phi3inv, *e.randomWork)
                                  : logRand(st, e, unit, resid, e.phi3inv);
    // ln|V| of the unit: through the level-2 inversion formula, or the sum of the ln|V_j| formed
    const double level2 = general ? static_cast<double>(unit.sizes.size()) * e.logdetPhi2 + ru.sumLogdetT2 : 0.0;
    deviance += e.logdetPhi3 + ru.logdetT3 + level2 + ru.quad + static_cast<double>(resid.size()) * engines::kLn2Pi +
                ru.sumLogS;
    if (bayes) {
      const Mat vi = mul(phi3, Mat{[&] {
                                Mat m(e.q3, 1);
                                m.v = ru.v3;
                                return m;
                              }()});
      for (int c = 0; c < e.q3; ++c) {
        e.viHat.push_back(vi(c, 0));
        e.varVi.push_back(ru.t3inv(c, c));
      }
      Mat v2, z2vz2;
      for (size_t j = 0; j < ru.v2.count; ++j) {
        ru.v2.load(j, v2);
        ru.z2vz2.load(j, z2vz2);
        const Mat u = mul(phi2, v2), pkp = mul(phi2, mul(z2vz2, phi2));
        for (int c = 0; c < e.q2; ++c) {
          e.uijHat.push_back(u(c, 0));
          e.varUij.push_back(phi2(c, c) - pkp(c, c));
        }
      }
    }
    for (int a = 0; a < nf; ++a) {
      rhs[static_cast<size_t>(a)] += ru.rhs[static_cast<size_t>(free[static_cast<size_t>(a)])];
      for (int b = 0; b < nf; ++b) info(a, b) += ru.info(free[static_cast<size_t>(a)], free[static_cast<size_t>(b)]);
    }
    for (size_t h = 0; h < extra.size(); ++h) {
      const int m = extra[h];
      heldRhs[h] += ru.rhs[static_cast<size_t>(m)];
      for (int b = 0; b < nf; ++b) heldInfo(static_cast<int>(h), b) += ru.info(m, free[static_cast<size_t>(b)]);
      for (size_t g = 0; g < extra.size(); ++g) heldInfo(static_cast<int>(h), nf + static_cast<int>(g)) += ru.info(m, extra[g]);
    }
    if (weighted) {
      // the unit score at the current parameters
      for (int a = 0; a < nf; ++a) {
        const int fa = free[static_cast<size_t>(a)];
        double g = ru.rhs[static_cast<size_t>(fa)];
        for (int b = 0; b < nf; ++b) {
          const int fb = free[static_cast<size_t>(b)];
          g -= ru.info(fa, fb) * gamma[static_cast<size_t>(fb)];
        }
        gradient[static_cast<size_t>(a)] = g;
      }
      mpyvt(gradient, gradient, sandwich.v, nf, nf);
    }
  }
}

// The equality constraints, and the point this step starts from.
void RandomStep::startPoint() {
  // parameters with equal pattern codes are one parameter
  std::vector<int> codes;
  for (int m : free) codes.push_back(e.indvec[static_cast<size_t>(m)]);
  packedInfo = pack(info);
  em = eqcon(codes, rhs, packedInfo);
  packedSandwich = weighted ? pack(sandwich) : Vec();
  if (weighted) eqconMatrix(em, packedSandwich);
  ne = em.neq;
  pe = e.pe;
  // the point this step starts from, for the test of the final point: the gradient of the
  // log-likelihood, (rhs - info theta) / 2, and its information, info / 2, whose Newton step is
  // the IGLS step; the deviance is printed in full, so no digit of it bounds the rise. In the
  // logit layout the same pair measures the step IGLS would still take in the standard errors
  // the report prints (its category blocks' step is no Newton step of one likelihood).
  e.finalPoint = {};
  {
    engines::FinalPoint& fp = e.finalPoint;
    const size_t n = static_cast<size_t>(ne) + nh + nb;
    fp.names.assign(n, "");
    fp.values.assign(n, 0.0);
    fp.gradient.assign(n, 0.0);
    fp.information.assign(n * n, 0.0);
    const size_t nr0 = static_cast<size_t>(ne);
    for (int a = 0; a < nf; ++a) {
      const size_t r = static_cast<size_t>(em.map[static_cast<size_t>(a)]);
      if (!fp.names[r].empty()) continue;
      const int m = free[static_cast<size_t>(a)];
      fp.values[r] = gamma[static_cast<size_t>(m)];
      fp.names[r] = elementName(st, e, m);
    }
    for (size_t r = 0; r < nr0; ++r)
      for (size_t c = 0; c < nr0; ++c)
        fp.information[r * n + c] =
            0.5 * packedInfo[static_cast<size_t>(isym(static_cast<int>(r) + 1, static_cast<int>(c) + 1) - 1)];
    // the held elements: each a parameter of its own on its bound (a variance at 0 from above, a
    // covariance of its row fixed with it), its terms with the reduced parameters summed over them
    if (nh > 0) fp.bounds.assign(n, engines::FinalPointBound::none);
    for (size_t h = 0; h < nh + nb; ++h) {
      const size_t r = nr0 + h;
      if (h < nh) {
        fp.names[r] = e.boundary[h].name;
        fp.bounds[r] = e.boundary[h].variance ? engines::FinalPointBound::lower : engines::FinalPointBound::fixed;
      } else {
        fp.names[r] = elementName(st, e, extra[h]);
        fp.values[r] = gamma[static_cast<size_t>(extra[h])];
      }
      for (int a = 0; a < nf; ++a) {
        const size_t c = static_cast<size_t>(em.map[static_cast<size_t>(a)]);
        const double x = 0.5 * heldInfo(static_cast<int>(h), a);
        fp.information[r * n + c] += x;
        fp.information[c * n + r] += x;
      }
      for (size_t g = 0; g < nh + nb; ++g) fp.information[r * n + nr0 + g] = 0.5 * heldInfo(static_cast<int>(h), nf + static_cast<int>(g));
    }
    for (size_t r = 0; r < n; ++r) {
      double g = 0.5 * (r < nr0 ? rhs[r] : heldRhs[r - nr0]);
      for (size_t c = 0; c < n; ++c) g -= fp.information[r * n + c] * fp.values[c];
      fp.gradient[r] = g;
    }
  }
  if (nb > 0) singularPoint();
  st.summary.deviance = deviance;
  st.summary.nfree = pe + ne + static_cast<int>(nl);
}

// A block held at its rank, PHI = L L': the point of the elements' coordinates (the reduced free
// parameters, the held elements, the block's elements) taken to those of the free parameters,
// L's entries and the held elements by the chain rule, with the curvature of L L' in the
// information of L's entries; and the likelihood's rise from PHI along the best direction of
// rank one outside its columns.
void RandomStep::singularPoint() {
  Estimation::Singular& s = e.singular;
  const engines::FinalPoint full = e.finalPoint;
  const size_t n0 = static_cast<size_t>(ne), np = full.names.size(), n = n0 + nl + nh;
  const int q = s.q;
  auto lAt = [&](int i, int c) { return s.l[static_cast<size_t>(c * q + i)]; };
  // J: rows the coordinates of the elements, columns those of L
  std::vector<double> jac(np * n, 0.0);
  jacobian.assign(nb * nl, 0.0);
  for (size_t r = 0; r < n0; ++r) jac[r * n + r] = 1.0;
  for (size_t h = 0; h < nh; ++h) jac[(n0 + h) * n + n0 + nl + h] = 1.0;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j) {
      const size_t k = static_cast<size_t>(isym(i + 1, j + 1) - 1);
      for (size_t t = 0; t < nl; ++t) {
        const auto [a, c] = s.entries[t];
        const double d = (a == i ? lAt(j, c) : 0.0) + (a == j ? lAt(i, c) : 0.0);
        jacobian[k * nl + t] = d;
        jac[(n0 + nh + k) * n + n0 + t] = d;
      }
    }
  engines::FinalPoint& fp = e.finalPoint;
  fp = {};
  fp.names.assign(n, "");
  fp.values.assign(n, 0.0);
  fp.gradient.assign(n, 0.0);
  fp.information.assign(n * n, 0.0);
  fp.bounds.assign(n, engines::FinalPointBound::none);
  const std::string level = " (" + s.level + ")";
  for (size_t r = 0; r < n0; ++r) fp.names[r] = full.names[r], fp.values[r] = full.values[r];
  for (size_t t = 0; t < nl; ++t) {
    const auto [a, c] = s.entries[t];
    fp.names[n0 + t] = "L " + s.names[static_cast<size_t>(a)] + "/" + std::to_string(c + 1) + level;
    fp.values[n0 + t] = lAt(a, c);
  }
  for (size_t h = 0; h < nh; ++h) {
    fp.names[n0 + nl + h] = full.names[n0 + h];
    fp.values[n0 + nl + h] = full.values[n0 + h];
    fp.bounds[n0 + nl + h] = full.bounds[n0 + h];
  }
  if (nh == 0) fp.bounds.clear();
  // J' g and J' I J
  std::vector<double> ij(np * n, 0.0);
  for (size_t a = 0; a < np; ++a)
    for (size_t b = 0; b < np; ++b) {
      const double x = full.information[a * np + b];
      if (x == 0.0) continue;
      for (size_t c = 0; c < n; ++c) ij[a * n + c] += x * jac[b * n + c];
    }
  for (size_t c = 0; c < n; ++c)
    for (size_t a = 0; a < np; ++a) {
      fp.gradient[c] += jac[a * n + c] * full.gradient[a];
      for (size_t d = 0; d < n; ++d) fp.information[c * n + d] += jac[a * n + c] * ij[a * n + d];
    }
  // the slopes of the block's elements as a symmetric matrix G (d/dt of the likelihood along
  // PHI + t·D is the sum of G·D over all pairs)
  Mat g(q, q);
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j) {
      const double x = full.gradient[n0 + nh + static_cast<size_t>(isym(i + 1, j + 1) - 1)];
      g(i, j) = g(j, i) = i == j ? x : 0.5 * x;
    }
  // the curvature of L L': the information of entries (a, c) and (b, c) less 2 G(a, b)
  scoreInfo.assign((n0 + nl) * (n0 + nl), 0.0);
  for (size_t a = 0; a < n0 + nl; ++a)
    for (size_t b = 0; b < n0 + nl; ++b) scoreInfo[a * (n0 + nl) + b] = fp.information[a * n + b];
  for (size_t t = 0; t < nl; ++t)
    for (size_t u = 0; u < nl; ++u)
      if (s.entries[t].second == s.entries[u].second)
        scoreInfo[(n0 + t) * (n0 + nl) + n0 + u] -= 2.0 * g(s.entries[t].first, s.entries[u].first);
  // the directions outside PHI's columns: an orthonormal basis W of their complement, the best
  // w = W v of the slopes W'GW, and the step along w w' with the point's parameters at their best
  std::vector<double> w;  // q × (q - r), column major
  for (int k = 0; k < q && static_cast<int>(w.size()) < q * (q - s.r); ++k) {
    std::vector<double> x(static_cast<size_t>(q), 0.0);
    x[static_cast<size_t>(k)] = 1.0;
    const size_t columns = w.size() / static_cast<size_t>(q);
    for (int pass = 0; pass < 2; ++pass) {
      auto project = [&](const double* u) {
        double dot = 0.0;
        for (int i = 0; i < q; ++i) dot += u[i] * x[static_cast<size_t>(i)];
        for (int i = 0; i < q; ++i) x[static_cast<size_t>(i)] -= dot * u[i];
      };
      for (int c = 0; c < s.r; ++c) project(s.basis.data() + c * q);
      for (size_t c = 0; c < columns; ++c) project(w.data() + c * static_cast<size_t>(q));
    }
    double norm = 0.0;
    for (double v : x) norm += v * v;
    if (norm < 0.25) continue;  // a unit vector half inside the columns already taken: another serves
    for (double& v : x) v /= std::sqrt(norm);
    w.insert(w.end(), x.begin(), x.end());
  }
  const int m = static_cast<int>(w.size()) / q;
  s.rise = s.riseStep = 0.0;
  s.direction.clear();
  if (m == 0) return;
  std::vector<double> wgw(static_cast<size_t>(m * (m + 1) / 2)), vec, values;
  for (int a = 0; a < m; ++a)
    for (int b = 0; b <= a; ++b) {
      double x = 0.0;
      for (int i = 0; i < q; ++i)
        for (int j = 0; j < q; ++j) x += w[static_cast<size_t>(a * q + i)] * g(i, j) * w[static_cast<size_t>(b * q + j)];
      wgw[static_cast<size_t>(isym(a + 1, b + 1) - 1)] = x;
    }
  engines::jacobi(m, wgw, vec, values, 1.0e-12);
  std::vector<double> dir(static_cast<size_t>(q), 0.0), d(np, 0.0);
  for (int i = 0; i < q; ++i)
    for (int a = 0; a < m; ++a) dir[static_cast<size_t>(i)] += w[static_cast<size_t>(a * q + i)] * vec[static_cast<size_t>(a)];
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j)
      d[n0 + nh + static_cast<size_t>(isym(i + 1, j + 1) - 1)] = dir[static_cast<size_t>(i)] * dir[static_cast<size_t>(j)];
  double slope = 0.0, own = 0.0;
  std::vector<double> id(np, 0.0), cross(n, 0.0);
  for (size_t a = 0; a < np; ++a) {
    slope += d[a] * full.gradient[a];
    for (size_t b = 0; b < np; ++b) id[a] += full.information[a * np + b] * d[b];
    own += d[a] * id[a];
  }
  for (size_t c = 0; c < n; ++c)
    for (size_t a = 0; a < np; ++a) cross[c] += jac[a * n + c] * id[a];
  s.direction = dir;
  s.rise = riseAlong(fp, slope, cross, own, &s.riseStep);
}

// A block held at its rank: one scoring step of the free parameters and L's entries; the block's
// elements from the new L. The covariance of the free parameters is that of the scoring step.
void RandomStep::singularStep() {
  Estimation::Singular& s = e.singular;
  const size_t n0 = static_cast<size_t>(ne), k = n0 + nl;
  const engines::FinalPoint& fp = e.finalPoint;
  auto inverseOf = [&](const Vec& full, Vec& inv) {
    Vec packed(k * (k + 1) / 2);
    for (size_t a = 0; a < k; ++a)
      for (size_t b = 0; b <= a; ++b)
        packed[static_cast<size_t>(isym(static_cast<int>(a) + 1, static_cast<int>(b) + 1) - 1)] = full[a * k + b];
    inv = packed;
    std::vector<int> iw(std::max<size_t>(k, 1));
    int nzero = 0, nneg = 0;
    invhsCorrelation(packed, static_cast<int>(k), inv, iw, nzero, nneg);
    return nneg == 0 && nzero == 0;
  };
  // the information with the curvature of L L' where it is positive definite (near the maximum),
  // else that of the elements alone (the scoring step, which always climbs at first)
  Vec inv;
  if (!inverseOf(scoreInfo, inv)) {
    Vec plain(k * k);
    const size_t n = fp.names.size();
    for (size_t a = 0; a < k; ++a)
      for (size_t b = 0; b < k; ++b) plain[a * k + b] = fp.information[a * n + b];
    inverseOf(plain, inv);
  }
  std::vector<double> next(k);
  for (size_t a = 0; a < k; ++a) {
    double step = 0.0;
    for (size_t b = 0; b < k; ++b)
      step += inv[static_cast<size_t>(isym(static_cast<int>(a) + 1, static_cast<int>(b) + 1) - 1)] * fp.gradient[b];
    next[a] = fp.values[a] + step;
  }
  theta.assign(next.begin(), next.begin() + static_cast<long>(n0));
  c.assign(n0 * (n0 + 1) / 2, 0.0);
  for (size_t a = 0; a < n0; ++a)
    for (size_t b = 0; b <= a; ++b) {
      const size_t at = static_cast<size_t>(isym(static_cast<int>(a) + 1, static_cast<int>(b) + 1) - 1);
      c[at] = 0.5 * inv[at];
    }
  blockVariance.assign(nb, 0.0);
  for (size_t kk = 0; kk < nb; ++kk)
    for (size_t t = 0; t < nl; ++t)
      for (size_t u = 0; u < nl; ++u)
        blockVariance[kk] += jacobian[kk * nl + t] * jacobian[kk * nl + u] *
                             inv[static_cast<size_t>(isym(static_cast<int>(n0 + t) + 1, static_cast<int>(n0 + u) + 1) - 1)];
  for (size_t t = 0; t < nl; ++t) {
    const auto [row, column] = s.entries[t];
    s.l[static_cast<size_t>(column * s.q + row)] = next[n0 + t];
  }
  Vec block(nb);
  singularBlock(s, block);
  for (size_t kk = 0; kk < nb; ++kk) gamma[static_cast<size_t>(s.offset) + kk] = block[kk];
}

void RandomStep::head() {
  put("");
  put("");
  put("                       +-----------------------+ ");
  put("                       |   -2 LOG-LIKELIHOOD   | ");
  put("                       +-----------------------+ ");
  put("");
  put(" DEVIANCE= -2*LOG(LIKELIHOOD) = " + listReal(deviance));
  if (fromStart) put("   (AT THE START VALUES OF THE RANDOM PART, NOT AT THE ESTIMATES BELOW)");
  put(" NUMBER OF FREE PARAMETERS =    " + listInt(pe + ne + static_cast<int>(nl)));
}

// The new parameters and their covariance 2C; variances the step takes below 0 are held.
void RandomStep::solve() {
  c = packedInfo;
  std::vector<int> iw(static_cast<size_t>(std::max(ne, 1)));
  int nzero = 0, nneg = 0;
  if (ne > 0) invhsCorrelation(packedInfo, ne, c, iw, nzero, nneg);
  if (nneg > 0) {
    ldltmodCorrelation(packedInfo, ne, 1.0e-5);
    invhsCorrelation(packedInfo, ne, c, iw, nzero, nneg);
    if (nneg > 0) {
      for (const char* l : {" *************************************", "  ERROR IN CALL TO SUBROUTINE INVHS   ",
                            "   THIS OCCURRED IN RANDOM PART       ", "  DURING INVERSION OF X(R)T*WINV*X(R) ",
                            " *************************************"})
        out(st, l);
      erstop(st);
    }
  }
  theta.assign(static_cast<size_t>(ne), 0.0);
  for (int a = 0; a < ne; ++a)
    for (int b = 0; b < ne; ++b) theta[static_cast<size_t>(a)] += c[static_cast<size_t>(isym(a + 1, b + 1) - 1)] * rhs[static_cast<size_t>(b)];
  if (nb > 0) singularStep();
  for (int a = 0; a < nf; ++a)
    gamma[static_cast<size_t>(free[static_cast<size_t>(a)])] = theta[static_cast<size_t>(em.map[static_cast<size_t>(a)])];
  // a variance that the step takes below 0 is held at the boundary from here on
  if (st.iws[32] == 0 && !weighted) holdAtBoundary(st, e, gamma);
}

// Weighted fits: the sandwich covariance and the design factor.
void RandomStep::designFactor() {
  if (weighted && ne > 0) {
    // C := 0.5·C·S·C, the design factor ne_r / trace(C·info)
    const Mat cm = unpack(c, ne);
    Mat sc = mul(mul(cm, unpack(packedSandwich, ne)), cm);
    int b1 = 0;
    if (st.model == kGeneral)
      for (int v : free) b1 += v >= e.t3 + e.t2 ? 1 : 0;
    if (st.model == kGeneral && b1 == 1) sc(ne - 1, ne - 1) *= st.weights.popFactor[0];
    const double scale = 0.5 * (st.model == kGeneral && st.n3 > 30 ? st.weights.popFactor[1] : 1.0);
    for (double& v : sc.v) v *= scale;
    c = pack(sc);
    const Mat ci = mul(sc, unpack(packedInfo, ne));
    double tr = 0.0;
    for (int a = 0; a < ne; ++a) tr += ci(a, a);
    st.weights.design[1] = tr != 0.0 ? ne / tr : 1.0;
    if (iteration > 1) {
      put("");
      put("  CHI-SQUARE SCALE FACTOR = " +
          fixedReal("%12.5f", 0.5 * (st.weights.design[0] + st.weights.design[1])));
    }
  }
}

void RandomStep::repairs() {
  // repair of the estimated matrices; the estimates themselves are what the tables show
  auto block = [&](int offset, int q, std::vector<double>& hat) {
    hat.assign(gamma.begin() + offset, gamma.begin() + offset + q * (q + 1) / 2);
  };
  const std::string topLevel = shifted ? "LEVEL 2" : "LEVEL 3", middleLevel = shifted ? "LEVEL 1" : "LEVEL 2";
  e.outside.clear();
  block(0, e.q3, est3);
  block(e.t3, e.q2, est2);
  e.phi3hat = est3;
  e.phi2hat = est2;
  // a block whose parameters start at position offset: one with an estimated element that is not
  // positive definite is noted before its repair
  auto repair = [&](const Vec& est, Vec& hat, int q, int offset, const std::string& level) {
    const auto first = e.indvec.begin() + offset, last = first + q * (q + 1) / 2;
    const bool estimated = std::any_of(first, last, [](int code) { return code != 0; });
    const double least = estimated ? smallestEigenvalue(est, q) : 0.0;
    if (least < 0.0) e.outside.emplace_back(level, least);
    if (offset == e.singular.offset) return;  // held at its rank: singular by design
    ldltmodCorrelation(hat, q, 5.0e-7);
  };
  if (e.q3 > 0) repair(est3, e.phi3hat, e.q3, 0, topLevel);
  if (e.q2 > 0) repair(est2, e.phi2hat, e.q2, e.t3, middleLevel);
  if (st.model == kGeneral) {
    block(e.t3 + e.t2, e.q1, est1);
    e.phi1hat = est1;
    if (e.phi1Positive == 1) repair(est1, e.phi1hat, e.q1, e.t3 + e.t2, "LEVEL 1");
  }
  e.randomCov.assign(c.begin(), c.end());
  for (double& v : e.randomCov) v *= 2.0;
  writePacked(st, 69, e.randomCov, ne);
}

void RandomStep::tables() {
  put("");
  put("");
  put("                       +-----------------------+ ");
  put("                       | RANDOM PART OF MODEL  | ");
  put("                       +-----------------------+ ");
  put("");
  const std::string dash(78, '-');
  blocks = st.iws[32] > 0;
  h = blocks ? e.q2 - st.iws[34] : e.q2;
  blockOrder = blocks ? (e.catMode == 2 ? st.iws[34] : st.iws[33]) : 0;
  struct Entry {
    int idx;
    std::string row, col;
  };
  // the elements (o + i, o + j), j <= i <= q, of the block at gamma position `at` with names from `names`
  auto elements = [&](int at, int q, int names, int o) {
    std::vector<Entry> v;
    for (int i = 1; i <= q; ++i)
      for (int j = 1; j <= i; ++j)
        v.push_back({at + isym(o + i, o + j) - 1, e.rannames[static_cast<size_t>(names + o + i - 1)],
                     e.rannames[static_cast<size_t>(names + o + j - 1)]});
    return v;
  };
  // the parameter of each element, numbered as the step numbers them (equal codes one parameter,
  // in the order of their first element); an element is printed at the first of its parameter
  std::vector<int> parameterOf(static_cast<size_t>(nr), -1);
  std::vector<bool> firstOf(static_cast<size_t>(nr), false);
  {
    std::vector<bool> seen(static_cast<size_t>(std::max(ne, 0)), false);
    for (int a = 0; a < nf; ++a) {
      const int m = free[static_cast<size_t>(a)], r = em.map[static_cast<size_t>(a)];
      parameterOf[static_cast<size_t>(m)] = r;
      firstOf[static_cast<size_t>(m)] = !seen[static_cast<size_t>(r)];
      seen[static_cast<size_t>(r)] = true;
    }
  }
  // an element of a block held at its rank: its place in the block (-1 where none)
  auto inBlock = [&](int idx) {
    const int k = idx - e.singular.offset;
    return nb > 0 && k >= 0 && static_cast<size_t>(k) < nb ? k : -1;
  };
  auto table = [&](const std::string& level, const std::vector<Entry>& entries) {
    bool any = false;
    for (const auto& en : entries) any = any || e.indvec[static_cast<size_t>(en.idx)] != 0 || inBlock(en.idx) >= 0;
    if (!any) return;
    put("");
    put(dash);
    std::string heading = level;
    for (auto [col, label] : {std::pair{34, "TAU-HAT "}, {47, "STD.ERR."}, {60, "Z-VALUE "}, {70, "PR > |Z|"}}) {
      if (fromStart && col > 34) break;
      heading.resize(static_cast<size_t>(col - 1), ' ');
      heading += label;
    }
    put(heading);
    put(dash);
    // standard errors at the start values would not belong to these estimates
    if (fromStart) put("  (STANDARD ERRORS FROM THE NEXT ITERATION ON)");
    for (const auto& en : entries) {
      const int k = inBlock(en.idx);
      if (k < 0 && (en.idx >= nr || !firstOf[static_cast<size_t>(en.idx)])) continue;
      const int shown = k < 0 ? parameterOf[static_cast<size_t>(en.idx)] : 0;
      double v = k >= 0 ? blockVariance[static_cast<size_t>(k)] : e.randomCov[static_cast<size_t>(isym(shown + 1, shown + 1) - 1)];
      if (!(v > 0) && !fromStart) e.noStandardError.push_back(trim(en.row) + "/" + trim(en.col));
      if (v < 0) v = 0;
      const double se = std::sqrt(v), est = k >= 0 ? gamma[static_cast<size_t>(en.idx)] : theta[static_cast<size_t>(shown)];
      const double z = v > 0 ? est / se : 0.0, pr = v > 0 ? engines::normprob(z) : 0.0;
      const std::string names = blocks ? field(en.row, 12) + "/" + field(en.col, 12)
                                       : field(en.row, 8) + "/" + field(en.col, 8) + std::string(8, ' ');
      if (fromStart)
        put("  " + names + apart(est, 13, 5));
      else
        put("  " + names + apart(est, 13, 5) + apart(se, 13, 5) + apart(z, 13, 5) + fixedReal("%10.5f", pr));
    }
  };
  table(shifted ? "  LEVEL 2" : "  LEVEL 3", elements(0, e.q3, 0, 0));
  table(shifted ? "  LEVEL 1" : "  LEVEL 2", elements(e.t3, h, e.q3, 0));
  if (st.model == kGeneral) table("  LEVEL 1", elements(e.t3 + e.t2, e.q1, e.q3 + e.q2, 0));
  if (blocks) table("  LEVEL 1", elements(e.t3, blockOrder, e.q3, h));

}

void RandomStep::matrices() {
  // the estimated covariance and correlation matrices (of a block of order q at offset o)
  auto outsideOf = [&](const std::string& level) {
    for (const auto& [l, least] : e.outside)
      if (l == level) return true;
    return false;
  };
  auto matrix = [&](const std::string& heading, const Vec& full, int q, int offset, int o, bool correlation,
                    int decimals, bool print) {
    put("");
    put("");
    put(heading);
    if (!print || q == 0) return;
    // a matrix that is not positive definite: correlations only between positive variances
    const bool notPositive = outsideOf(heading.substr(8, 7));
    if (correlation && notPositive)
      for (int i = 1; i <= q; ++i)
        if (!(full[static_cast<size_t>(isym(o + i, o + i) - 1)] > 0.0)) {
          put("");
          put("        NOT DEFINED: A VARIANCE IS NOT POSITIVE");
          return;
        }
    Vec m(static_cast<size_t>(q * (q + 1) / 2));
    for (int i = 1; i <= q; ++i)
      for (int j = 1; j <= i; ++j) m[static_cast<size_t>(isym(i, j) - 1)] = full[static_cast<size_t>(isym(o + i, o + j) - 1)];
    Vec shown = m;
    // a variance held at the boundary prints as the 0 it stands for (its stand-in is 1e-10)
    if (!correlation) {
      const int base = &full == &est3 ? 0 : &full == &est2 ? e.t3 : e.t3 + e.t2;
      for (const auto& held : e.boundary)
        for (int i = 1; i <= q; ++i)
          if (held.variance && held.element == base + isym(o + i, o + i) - 1) shown[static_cast<size_t>(isym(i, i) - 1)] = 0.0;
    }
    if (correlation)
      for (int i = 1; i <= q; ++i)
        for (int j = 1; j <= i; ++j) {
          const double di = m[static_cast<size_t>(isym(i, i) - 1)], dj = m[static_cast<size_t>(isym(j, j) - 1)];
          double& c = shown[static_cast<size_t>(isym(i, j) - 1)];
          if ((blocks && o > 0) || notPositive)
            c = di > 0 && dj > 0 ? m[static_cast<size_t>(isym(i, j) - 1)] / std::sqrt(di * dj) : 0.0;
          else
            c = m[static_cast<size_t>(isym(i, j) - 1)] / std::sqrt(std::max(di, 1.0e-20) * std::max(dj, 1.0e-20));
        }
    const std::vector<std::string> names(e.rannames.begin() + offset + o, e.rannames.begin() + offset + o + q);
    const auto lines = blocks ? prin12(shown, 0, q, q, decimals, names, names)
                              : engines::maprn(shown, 0, q, q, decimals, names, names);
    for (const auto& line : lines) put(line);
    if (notPositive && !correlation)
      for (const auto& [level, least] : e.outside)
        if (level == heading.substr(8, 7)) {
          put("");
          put("        NOT POSITIVE DEFINITE: SMALLEST EIGENVALUE " + shortG(least));
        }
  };
  const bool several = st.n3 > 1;
  const char* top = shifted ? "        LEVEL 2 " : "        LEVEL 3 ";
  const char* middle = shifted ? "        LEVEL 1 " : "        LEVEL 2 ";
  if (shifted || several) {
    matrix(std::string(top) + "COVARIANCE MATRIX", est3, e.q3, 0, 0, false, 5, several);
    if (several) writePacked(st, 66, e.phi3hat, e.q3, "(10F15.5)");
    matrix(std::string(top) + "CORRELATION MATRIX", est3, e.q3, 0, 0, true, 4, several);
  }
  matrix(std::string(middle) + "COVARIANCE MATRIX", est2, h, e.q3, 0, false, 5, true);
  writePacked(st, 67, e.phi2hat, e.q2, "(10F15.5)");
  matrix(std::string(middle) + "CORRELATION MATRIX", est2, h, e.q3, 0, true, 4, true);
  if (st.model == kGeneral) {
    matrix("        LEVEL 1 COVARIANCE MATRIX", est1, e.q1, e.q3 + e.q2, 0, false, 4, true);
    if (e.phi1Positive == 1)
      matrix("        LEVEL 1 CORRELATION MATRIX", est1, e.q1, e.q3 + e.q2, 0, true, 4, true);
  } else if (blocks) {
    matrix("        LEVEL 1 COVARIANCE MATRIX", est2, st.iws[33], e.q3, h, false, 4, true);
    matrix("        LEVEL 1 CORRELATION MATRIX", est2, st.iws[33], e.q3, h, true, 4, true);
  }
  put("     ");
}

}  // namespace

void rand(State& st, Estimation& e, int iteration) { RandomStep(st, e, iteration).run(); }


void optim(State& st, Estimation& e) {
  const std::string base = st.pathnam.empty() ? "" : st.pathnam.substr(0, st.pathnam.size() - 1);
  using engines::UnitTable;
  if (st.summary.acm == 1) {
    st.units.openStaged(68, base + "_fixed.acm", UnitTable::Form::Text);
    st.units.openStaged(69, base + "_random.acm", UnitTable::Form::Text);
  }
  if (st.summary.covbw == 1 && st.model == kMultivariate) {
    st.units.openStaged(66, base + "_between.cov", UnitTable::Form::Text);
    st.units.openStaged(67, base + "_within.cov", UnitTable::Form::Text);
  }
  e.iteration = 0;
  e.endFlag = 0;
  do {
    if (e.iteration < e.maxiter) {
      ++e.iteration;
      fixed(st, e, e.iteration);
      if (e.iteration == 1 && st.opti.ols == 2) e.alphahat = e.alpha;
      rand(st, e, e.iteration);
    } else {
      e.endFlag = 2;
    }
    converge(st, e);
  } while (e.endFlag == 0 && e.iteration < e.maxiter);
  // a maximum on the boundary of the parameter space: said before the estimates
  if (!e.boundaryNote.empty()) {
    std::string names;
    for (size_t k = 0; k < e.boundaryNote.size(); ++k)
      names += (k == 0 ? "" : k + 1 == e.boundaryNote.size() ? " and " : ", ") + e.boundaryNote[k];
    const bool one = e.boundaryNote.size() == 1;
    out(st, "");
    out(st, std::string(" The likelihood is greatest on the boundary of the parameter space: the variance") + (one ? "" : "s"));
    out(st, " " + names + (one ? " is" : " are") + " held at 0 (a boundary maximum).");
  }
  if (!e.singularNote.empty()) {
    out(st, "");
    for (const auto& line : e.singularNote) out(st, line);
  }
  // a final point that is no solution: said before the estimates
  if (!e.finalFailure.empty()) {
    out(st, "");
    out(st, " W_A_R_N_I_N_G: " + e.finalFailure);
    limitReached(st, " " + e.finalFailure);
  }
  // the tables of the last iteration
  if (e.iteration > 1) {
    for (const auto& line : st.tables.fixed) out(st, line);
    for (const auto& line : st.tables.random) out(st, line);
  }
  // an estimate without a standard error is no sound result
  if (!e.noStandardError.empty()) {
    std::string names;
    for (const auto& n : e.noStandardError) names += (names.empty() ? "" : ", ") + n;
    box(st, 2, 70,
        {"   NO STANDARD ERROR: THE SAMPLING VARIANCE OF THESE ESTIMATES IS NOT",
         "   POSITIVE, SO THEY ARE NO SOUND RESULT: " + names});
    limitReached(st, " NO STANDARD ERROR: THE SAMPLING VARIANCE OF " + names + " IS NOT POSITIVE");
  }
  // estimates outside the parameter space are no maximum of the likelihood: the run fails
  for (const auto& [level, least] : e.outside) {
    const std::string reason = "THE ESTIMATED " + level + " COVARIANCE MATRIX IS NOT POSITIVE DEFINITE (SMALLEST EIGENVALUE " +
                               shortG(least) + ")";
    box(st, 2, 70,
        {"   THE ESTIMATED " + level + " COVARIANCE MATRIX IS NOT POSITIVE DEFINITE",
         "   (SMALLEST EIGENVALUE " + shortG(least) + "): THE ESTIMATES LIE OUTSIDE THE",
         "   PARAMETER SPACE AND ARE NO MAXIMUM OF THE LIKELIHOOD, WHICH LIES ON",
         "   THE BOUNDARY: HOLD THE MATRIX AT ZERO (COV" + level.substr(6) + "PAT AND COV" + level.substr(6) +
             "VAL OF ZEROS)",
         "   OR FIT THE MODEL WITH FEWER " + level + " RANDOM TERMS."});
    limitReached(st, " " + reason);
  }
  const int output = st.opti.output;
  if (output >= 1 && output <= 5) engines::string(st.units, st.console, "      CREATING THE OUTPUT FILES ...");
  if (output == 1 || output == 3) {
    // the residual file: record, level-3 unit, level-2 unit within it, record within that
    st.units.openStaged(19, st.pathnam + "RES", UnitTable::Form::Text);
    int j2 = 0, n = 0;
    const int ycol = st.iws[static_cast<size_t>(st.iws[16])];
    for (int k = 1; k <= st.n3; ++k) {
      const Level3Unit& unit = gatherUnit(st, e, k, j2);
      const Vec& resid = unitResiduals(st, e, unit, e.residuals);
      size_t rec = 0;
      for (size_t jj = 0; jj < unit.sizes.size(); ++jj)
        for (int ii = 1; ii <= unit.sizes[jj]; ++ii, ++rec) {
          const double y = unit.design[rec * unit.stride + static_cast<size_t>(ycol - 1)];
          for (const auto& line : formatted("(4I10,3G15.5)", {int64_t{++n}, int64_t{k}, int64_t(jj + 1), int64_t{ii}, y,
                                                              y - resid[rec], resid[rec]}))
            st.units.writeLine(19, line);
        }
    }
  }
  if (output == 2 || output == 3) {
    st.units.openStaged(17, st.pathnam + "BA3", UnitTable::Form::Text);
    st.units.openStaged(18, st.pathnam + "BA2", UnitTable::Form::Text);
    for (int k = 1; k <= st.n3; ++k)
      for (int i = 1; i <= e.q3; ++i) {
        const size_t at = static_cast<size_t>((k - 1) * e.q3 + i - 1);
        for (const auto& line : formatted("(2I10,2G15.5,2X,A8)", {int64_t{k}, int64_t{i}, e.viHat[at], e.varVi[at],
                                                                 field(e.rannames[static_cast<size_t>(i - 1)], 8)}))
          st.units.writeLine(17, line);
      }
    int j = 0;
    for (int k = 1; k <= st.n3; ++k)
      for (int jj = 1; jj <= st.nlev2[static_cast<size_t>(k)]; ++jj) {
        ++j;
        for (int i = 1; i <= e.q2; ++i) {
          const size_t at = static_cast<size_t>((j - 1) * e.q2 + i - 1);
          for (const auto& line :
               formatted("(4I8,2G15.5,2X,A8)", {int64_t{k}, int64_t{jj}, int64_t{st.nlev1[static_cast<size_t>(j)]}, int64_t{i},
                                               e.uijHat[at], e.varUij[at], field(e.rannames[static_cast<size_t>(e.q3 + i - 1)], 8)}))
            st.units.writeLine(18, line);
        }
      }
    st.units.close(17);
    st.units.close(18);
  }
  // the result files hold this problem's last matrices; a later problem of the file that does
  // not ask for them must find the units free
  for (const int unit : {19, 66, 67, 68, 69}) st.units.close(unit);
}

}  // namespace nivostat
