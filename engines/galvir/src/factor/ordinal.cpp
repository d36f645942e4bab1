/*
 * Computes observed and fitted one-way and two-way tables of ordinal variables, their chi-square
 * contributions, and the likelihood of whole response patterns under one- or two-factor models.
 * The table functions share one cell layout, whose offsets come from ipoint. For the likelihood,
 * xfctgr unpacks a parameter vector into the model and sums patternProbability over the patterns
 * to get value, gradient and information. patternProbability takes the parameters as
 * unstandardized, so a standardized solution goes through unstand first and through stand
 * afterwards. Only the quadrature tables outlive a call; they are built once, on first use.
 */
#include "factor/ordinal.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "numeric/numeric.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

// Lower bound of one category's probability at one node. The node derivatives divide by this
// probability, so a difference of two cdf values that vanishes must not reach them as zero.
constexpr double kCellFloor = 5.0e-12;
// Lower bound of a whole pattern's probability, whose logarithm and reciprocal are taken in
// xfctgr.
constexpr double kPatternFloor = 1.0e-12;

// Packed lower-triangle index; it needs i >= j, since swapped arguments would address another
// margin.
int tri(int i, int j) { return i * (i + 1) / 2 + j; }

// Zero-based start of a variable's thresholds. A variable with K categories owns K - 1 of them, so
// k = {3, 4, 2} puts variable 2 at 2 + 3 = 5, and passing var = k.size() gives the total number.
int thresholdOffset(const std::vector<int>& k, int var) {
  int off = 0;
  for (int l = 0; l < var; ++l) off += k[l] - 1;
  return off;
}

// Gauss-Hermite rules for the standard normal density: positive nodes and their weights.
constexpr std::array<double, 15> kNodes30 = {
    0.2255570740, 0.6769081354, 1.1289732456, 1.5822392702, 2.0372102261,
    2.4944148064, 2.9544146061, 3.4178161621, 3.8852810860, 4.3575439453,
    4.8354310989, 5.3198847771, 5.8119997978, 6.3130698204, 6.8246512413};
// Each half table sums to about 0.5, so the mirrored rule has total weight 1 and the density needs
// no further factor.
constexpr std::array<double, 15> kWeights30 = {
    0.175463542342, 0.143282458186, 0.095463402569, 0.051805183291, 0.022838212550,
    0.008149696514, 0.002343082102, 0.000539586588, 0.000098818047, 0.000014266092,
    0.000001606394, 0.000000139279, 0.000000009154, 0.000000000447, 0.000000000016};
constexpr std::array<double, 4> kNodes8 = {0.5390797853, 1.6365190744, 2.8024859428, 4.1445469856};
constexpr std::array<double, 4> kWeights8 = {0.373012244701, 0.117239907384, 0.009635220282,
                                             0.000112614536};

struct Quadrature {
  std::vector<double> z1, z2, w;
};

// Mirrors a half rule into a full one with ascending nodes: the first loop runs from the outermost
// node inward with negated sign, the second outward again. M stored nodes become 2M points.
template <size_t M>
void symmetric(const std::array<double, M>& nodes, const std::array<double, M>& weights,
               std::vector<double>& z, std::vector<double>& w) {
  for (size_t i = M; i-- > 0;) {
    z.push_back(-nodes[i]);
    w.push_back(weights[i]);
  }
  for (size_t i = 0; i < M; ++i) {
    z.push_back(nodes[i]);
    w.push_back(weights[i]);
  }
}

// One factor uses 30 points with z2 held at zero; two factors use the 8 x 8 product grid of 64
// points, whose weights are products because the factors are independent standard normals. Any
// nfac other than 2 gets the one-factor rule.
const Quadrature& quadrature(int nfac) {
  static const Quadrature one = [] {
    Quadrature q;
    symmetric(kNodes30, kWeights30, q.z1, q.w);
    q.z2.assign(q.z1.size(), 0.0);
    return q;
  }();
  static const Quadrature two = [] {
    std::vector<double> z, w;
    symmetric(kNodes8, kWeights8, z, w);
    Quadrature q;
    for (size_t a = 0; a < z.size(); ++a)
      for (size_t b = 0; b < z.size(); ++b) {
        q.z1.push_back(z[a]);
        q.z2.push_back(z[b]);
        q.w.push_back(w[a] * w[b]);
      }
    return q;
  }();
  return nfac == 2 ? two : one;
}

// Position of loading (var, f) in the parameter vector, or -1 for the fixed loading (1, 2).
int loadingIndex(const OrdinalModel& m, int nth, int var, int f) {
  if (m.nfac == 1) return nth + var;
  if (var == 0) return f == 0 ? nth : -1;
  // The first variable has one free loading, so later rows start one place earlier than 2 * var.
  // With nth = 6, variable 0 sits at 6, variable 1 at 7 and 8, variable 2 at 9 and 10.
  return nth + 2 * var - 1 + f;
}

}  // namespace

// --- Marginal tables -----------------------------------------------------------------------

int ncell(const std::vector<int>& k) {
  // Sums K(i) for the one-way tables and K(i)K(j) for the pairs; k = {3, 4} gives 3 + 4 + 12 = 19.
  int total = 0;
  for (size_t i = 0; i < k.size(); ++i) {
    total += k[i];
    for (size_t j = 0; j < i; ++j) total += k[i] * k[j];
  }
  return total;
}

// The running offset passes all one-way blocks before the first pair block, while the result is
// indexed by triangle position. For k = {3, 4} the entries are {0, 7, 3}: variable 0 at 0, the
// pair at 7, variable 1 at 3.
std::vector<int> ipoint(const std::vector<int>& k) {
  const int nvar = static_cast<int>(k.size());
  std::vector<int> iptr(static_cast<size_t>(nvar) * (nvar + 1) / 2, 0);
  int off = 0;
  for (int i = 0; i < nvar; ++i) {
    iptr[tri(i, i)] = off;
    off += k[i];
  }
  for (int i = 1; i < nvar; ++i)
    for (int j = 0; j < i; ++j) {
      iptr[tri(i, j)] = off;
      off += k[i] * k[j];
    }
  return iptr;
}

std::vector<int32_t> marginCounts(const OrdinalPatterns& d, const std::vector<int>& iptr) {
  const int nvar = d.nvar();
  std::vector<int32_t> cnt(static_cast<size_t>(ncell(d.k)), 0);
  for (int p = 0; p < d.npat(); ++p) {
    const uint8_t* c = &d.pat[static_cast<size_t>(p) * nvar];
    for (int i = 0; i < nvar; ++i) {
      cnt[iptr[tri(i, i)] + c[i] - 1] += d.freq[p];
      // Within a pair block the category of the higher-numbered variable i runs fastest, so the
      // stride is k[i]. fit and efunct address cells the same way.
      for (int j = 0; j < i; ++j) cnt[iptr[tri(i, j)] + (c[j] - 1) * d.k[i] + c[i] - 1] += d.freq[p];
    }
  }
  return cnt;
}

std::vector<double> cc(const std::vector<int>& k, const std::vector<int>& iptr, const std::vector<double>& p) {
  const int nvar = static_cast<int>(k.size());
  std::vector<double> c(iptr.size(), 0.0);
  for (int i = 0; i < nvar; ++i)
    for (int j = 0; j <= i; ++j) {
      const int cells = i == j ? k[i] : k[i] * k[j];
      // The sum is kept in single precision on purpose of the stored constant; a double
      // accumulator would change its last digits.
      float s = 0.0f;
      for (int q = 0; q < cells; ++q) {
        const double v = p[iptr[tri(i, j)] + q];
        // An empty cell contributes nothing, the limit of v ln v at zero; evaluating it would give
        // NaN.
        if (v > 0.0) s += static_cast<float>(v * std::log(v));
      }
      c[tri(i, j)] = s;
    }
  return c;
}

// Both m and a count from one: for k = {3, 4}, threshold 1 of variable 2 is at position 2 + 1 = 3.
int itau(const std::vector<int>& k, int m, int a) { return thresholdOffset(k, m - 1) + a; }

// Both obs and exp hold proportions and must be positive, because each cell takes ln(o/e) and
// divides by e. With n = 100, o = 0.30 and e = 0.25, LR is 60 ln 1.2 = 10.94 and GF is 25/25 = 1.
// A single LR term is negative where o < e.
FitTotals fit(double n, const std::vector<int>& k, const std::vector<double>& obs,
              const std::vector<double>& exp, std::vector<std::string>* out) {
  using engines::fwrite;
  const int nvar = static_cast<int>(k.size());
  const std::vector<int> iptr = ipoint(k);
  FitTotals t;
  t.lr.assign(iptr.size(), 0.0);
  t.gf.assign(iptr.size(), 0.0);
  if (out) {
    out->push_back("");
    out->push_back("    I    J    A    B       Obs       Exp          LR          GF");
  }
  auto margin = [&](int i, int j) {
    double lr = 0.0, gf = 0.0;
    // A one-way margin is treated as a table with a single column, so the same cell formula serves
    // both kinds.
    const int ka = k[i], kb = i == j ? 1 : k[j];
    for (int b = 0; b < kb; ++b)
      for (int a = 0; a < ka; ++a) {
        const int cell = iptr[tri(i, j)] + b * ka + a;
        const double o = obs[cell], e = exp[cell];
        const double l = 2.0 * n * o * std::log(o / e);
        const double g = (n * o - n * e) * (n * o - n * e) / (n * e);
        lr += l;
        gf += g;
        if (out) {
          const int64_t bb = i == j ? a + 1 : b + 1;
          for (auto& s : fwrite("(4I5,I10,3F12.2)", {int64_t{i + 1}, int64_t{j + 1}, int64_t{a + 1}, bb,
                                                       static_cast<int64_t>(n * o), n * e, l, g}))
            out->push_back(s);
        }
      }
    if (out)
      for (auto& s : fwrite("(A,36X,2F12.2)", {std::string(" TOTAL"), lr, gf})) out->push_back(s);
    t.lr[tri(i, j)] = lr;
    t.gf[tri(i, j)] = gf;
  };
  for (int i = 0; i < nvar; ++i) margin(i, i);
  for (int i = 1; i < nvar; ++i)
    for (int j = 0; j < i; ++j) margin(i, j);
  for (size_t q = 0; q < iptr.size(); ++q) {
    t.lrTotal += t.lr[q];
    t.gfTotal += t.gf[q];
  }
  return t;
}

FitTotals chi2cb(const OrdinalPatterns& d, const std::vector<double>& obs, const std::vector<double>& exp,
                 std::vector<std::string>* out) {
  using engines::fwrite;
  const double n = d.n;
  FitTotals t;
  if (out) {
    out->push_back("  Contributions to Chi-square");
    out->push_back("");
    out->push_back("  Number      Obs       Exp         LR          GF       Pattern");
  }
  for (int p = 0; p < d.npat(); ++p) {
    const double o = obs[p], e = exp[p];
    const double l = 2.0 * n * o * std::log(o / e);
    const double g = (n * o - n * e) * (n * o - n * e) / (n * e);
    t.lr.push_back(l);
    t.gf.push_back(g);
    t.lrTotal += l;
    t.gfTotal += g;
    if (out) {
      std::vector<engines::FItem> items = {int64_t{p + 1}, n * o, n * e, l, g};
      for (int i = 0; i < d.nvar(); ++i)
        items.emplace_back(int64_t{d.pat[static_cast<size_t>(p) * d.nvar() + i]});
      for (auto& s : fwrite("(I8,F10.0,F10.2,2F12.2,4X,80I2)", items)) out->push_back(s);
    }
  }
  if (out)
    for (auto& s : fwrite("(A,22X,2F12.2)", {std::string(" TOTAL"), t.lrTotal, t.gfTotal})) out->push_back(s);
  return t;
}

// --- Response-pattern likelihood ----------------------------------------------------------

void logst(Link link, double x, double& cdf, double& density) {
  if (link == Link::Logistic) {
    // The bound on x keeps the exponential finite far out in the lower tail.
    cdf = 1.0 / (1.0 + std::exp(-std::max(x, -700.0)));
    density = cdf * (1.0 - cdf);
  } else {
    cdf = alnorm(x);
    density = sphi(x);
  }
}

// The two-factor count is one short of 2 * nvar because loading (1, 2) is fixed; it must agree
// with the positions given by loadingIndex.
int npf(const std::vector<int>& k, int nfac) {
  const int nvar = static_cast<int>(k.size());
  const int nth = thresholdOffset(k, nvar);
  return nfac == 1 ? nth + nvar : nth + 2 * nvar - 1;
}

// Thresholds come first, then the free loadings variable by variable. The fixed loading has no
// slot and is dropped; xtotla restores it from m.fixed.
std::vector<double> tlatox(const OrdinalModel& m) {
  const int nvar = static_cast<int>(m.k.size());
  const int nth = static_cast<int>(m.thr.size());
  std::vector<double> x(m.thr);
  x.resize(static_cast<size_t>(npf(m.k, m.nfac)));
  for (int i = 0; i < nvar; ++i)
    for (int f = 0; f < m.nfac; ++f) {
      const int at = loadingIndex(m, nth, i, f);
      if (at >= 0) x[at] = m.lam[static_cast<size_t>(i) * m.nfac + f];
    }
  return x;
}

void xtotla(OrdinalModel& m, const std::vector<double>& x) {
  const int nvar = static_cast<int>(m.k.size());
  const int nth = thresholdOffset(m.k, nvar);
  m.thr.assign(x.begin(), x.begin() + nth);
  m.lam.assign(static_cast<size_t>(nvar) * m.nfac, 0.0);
  for (int i = 0; i < nvar; ++i)
    for (int f = 0; f < m.nfac; ++f) {
      const int at = loadingIndex(m, nth, i, f);
      m.lam[static_cast<size_t>(i) * m.nfac + f] = at >= 0 ? x[at] : m.fixed;
    }
}

// Given the factors the responses are independent, so each node contributes its weight times the
// product of category probabilities. Leaving variables out of vars yields their marginal
// probability. The caller must clear dp, and codes must lie in 1..K.
double patternProbability(const OrdinalModel& m, const int* vars, const uint8_t* cats, int nv,
                          std::vector<double>* dp) {
  const Quadrature& q = quadrature(m.nfac);
  const int nth = static_cast<int>(m.thr.size());
  std::vector<int> off(static_cast<size_t>(nv));
  for (int v = 0; v < nv; ++v) off[v] = thresholdOffset(m.k, vars[v]);
  // derivative of ln prod P at one node: thresholds and loadings of the variables in the pattern
  std::vector<double> dth, dl;
  if (dp) {
    dth.resize(static_cast<size_t>(nv) * 2);
    dl.resize(static_cast<size_t>(nv) * 2);
  }
  double pp = 0.0;
  for (size_t n = 0; n < q.w.size(); ++n) {
    const double z[2] = {q.z1[n], q.z2[n]};
    double prod = 1.0;
    for (int v = 0; v < nv; ++v) {
      const int i = vars[v], a = cats[v], kk = m.k[i];
      double eta = 0.0;
      for (int f = 0; f < m.nfac; ++f) eta += m.lam[static_cast<size_t>(i) * m.nfac + f] * z[f];
      // These defaults serve the open ends: the top category has upper cdf 1 and the bottom one
      // lower cdf 0, both with zero density. With K = 3, category 2 uses thresholds 0 and 1 of the
      // variable, category 3 only threshold 1.
      double F1 = 1.0, f1 = 0.0, F2 = 0.0, f2 = 0.0;
      if (a < kk) logst(m.link, m.thr[off[v] + a - 1] - eta, F1, f1);
      if (a > 1) logst(m.link, m.thr[off[v] + a - 2] - eta, F2, f2);
      const double p = std::max(F1 - F2, kCellFloor);
      prod *= p;
      if (dp) {
        dth[2 * v] = f1 / p;
        dth[2 * v + 1] = -f2 / p;
        // A loading enters both cdf arguments through -eta, hence the factor -z on f1 and +z on
        // f2.
        for (int f = 0; f < m.nfac; ++f) dl[2 * v + f] = z[f] * (f2 - f1) / p;
      }
    }
    const double wp = q.w[n] * prod;
    pp += wp;
    if (dp) {
      std::vector<double>& g = *dp;
      for (int v = 0; v < nv; ++v) {
        const int i = vars[v], a = cats[v];
        if (a < m.k[i]) g[off[v] + a - 1] += wp * dth[2 * v];
        if (a > 1) g[off[v] + a - 2] += wp * dth[2 * v + 1];
        for (int f = 0; f < m.nfac; ++f) {
          const int at = loadingIndex(m, nth, i, f);
          // Multiplying the log-derivative by wp turns it back into the derivative of this node's
          // contribution to pp.
          if (at >= 0) g[at] += wp * dl[2 * v + f];
        }
      }
    }
  }
  return pp;
}

// Leaves m set to x, so after a search it holds the point evaluated last, which need not be the
// accepted one.
PatternFit xfctgr(OrdinalModel& m, const OrdinalPatterns& d, const std::vector<double>& x, double splnp) {
  xtotla(m, x);
  const int np = static_cast<int>(x.size());
  const int nvar = d.nvar();
  PatternFit r;
  r.f = splnp;
  r.g.assign(static_cast<size_t>(np), 0.0);
  r.h.assign(static_cast<size_t>(np) * (np + 1) / 2, 0.0);
  r.pp.resize(static_cast<size_t>(d.npat()));
  std::vector<int> vars(static_cast<size_t>(nvar));
  for (int i = 0; i < nvar; ++i) vars[i] = i;
  std::vector<double> dp(static_cast<size_t>(np));
  for (int p = 0; p < d.npat(); ++p) {
    std::fill(dp.begin(), dp.end(), 0.0);
    double pp = patternProbability(m, vars.data(), &d.pat[static_cast<size_t>(p) * nvar], nvar, &dp);
    pp = std::max(pp, kPatternFloor);
    r.pp[p] = pp;
    const double qp = d.freq[p] / d.n;
    r.f -= qp * std::log(pp);
    for (int a = 0; a < np; ++a) {
      r.g[a] -= qp / pp * dp[a];
      // Each pattern adds q times the outer product of its score dp/pp. Only first derivatives are
      // needed, and the weights q sum to one, so the matrix is information per case.
      const double s = qp / (pp * pp) * dp[a];
      for (int b = 0; b <= a; ++b) r.h[static_cast<size_t>(a) * (a + 1) / 2 + b] += s * dp[b];
    }
  }
  return r;
}

namespace {

// Uses the sum of squared loadings s of each variable, dividing by sqrt(1 - s) one way and by
// sqrt(1 + s) the other. A one-factor loading 0.6 gives s = 0.36 and c = 1.25, hence 0.75; back
// again, 1 + 0.5625 has root 1.25 and returns 0.6.
void rescale(OrdinalModel& m, bool toUnstandardized) {
  const int nvar = static_cast<int>(m.k.size());
  for (int i = 0; i < nvar; ++i) {
    float s = 0.0f;
    for (int f = 0; f < m.nfac; ++f) {
      const float l = static_cast<float>(m.lam[static_cast<size_t>(i) * m.nfac + f]);
      s += l * l;
    }
    float c;
    if (toUnstandardized) {
      // Without the cap, a communality of one or more would give a division by zero or the root of
      // a negative number. Capped variables do not return to their old values through stand.
      s = std::min(s, 0.999f);
      c = 1.0f / std::sqrt(1.0f - s);
    } else {
      c = 1.0f / std::sqrt(1.0f + s);
    }
    const int off = thresholdOffset(m.k, i);
    for (int a = 0; a < m.k[i] - 1; ++a) m.thr[off + a] *= c;
    for (int f = 0; f < m.nfac; ++f) m.lam[static_cast<size_t>(i) * m.nfac + f] *= c;
  }
}

}  // namespace

void unstand(OrdinalModel& m) { rescale(m, true); }

void stand(OrdinalModel& m) { rescale(m, false); }

// Calls patternProbability with one or two variables per cell, so each margin is integrated
// directly instead of being summed from full patterns. The model must be on the unstandardized
// scale.
std::vector<double> efunct(const OrdinalModel& m, const std::vector<int>& iptr) {
  const int nvar = static_cast<int>(m.k.size());
  std::vector<double> e(static_cast<size_t>(ncell(m.k)), 0.0);
  for (int i = 0; i < nvar; ++i) {
    for (int a = 1; a <= m.k[i]; ++a) {
      const uint8_t c = static_cast<uint8_t>(a);
      e[iptr[tri(i, i)] + a - 1] = patternProbability(m, &i, &c, 1, nullptr);
    }
  }
  for (int i = 1; i < nvar; ++i)
    for (int j = 0; j < i; ++j) {
      const int vars[2] = {i, j};
      for (int b = 1; b <= m.k[j]; ++b)
        for (int a = 1; a <= m.k[i]; ++a) {
          const uint8_t c[2] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
          e[iptr[tri(i, j)] + (b - 1) * m.k[i] + a - 1] = patternProbability(m, vars, c, 2, nullptr);
        }
    }
  return e;
}

}  // namespace galvir
