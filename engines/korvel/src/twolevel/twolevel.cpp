#include "twolevel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <unordered_map>

#include "estimation/final_point.h"
#include "estimation/stpcon.h"
#include "shared/characters.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/multilevel.h"
#include "shared/settle.h"
#include "state.h"

namespace korvel::twolevel {

namespace {

constexpr double kDeletionCode = -999999.0;

// packed position (0-based) of (i, j), 1-based indices
inline size_t pk(int i, int j) {
  if (i < j) std::swap(i, j);
  return static_cast<size_t>(i) * (i - 1) / 2 + static_cast<size_t>(j) - 1;
}

// full p×p matrices column after column, 0-based element access
struct Sq {
  int n = 0;
  std::vector<double> v;
  explicit Sq(int n_ = 0) : n(n_), v(static_cast<size_t>(n_) * n_, 0.0) {}
  double& operator()(int i, int j) { return v[static_cast<size_t>(i) + static_cast<size_t>(j) * n]; }
  double operator()(int i, int j) const {
    return v[static_cast<size_t>(i) + static_cast<size_t>(j) * n];
  }
};

// c = a·b into c's storage (c distinct from a and b)
void mulInto(Sq& c, const Sq& a, const Sq& b) {
  c.n = a.n;
  c.v.assign(static_cast<size_t>(a.n) * a.n, 0.0);
  for (int j = 0; j < a.n; ++j)
    for (int k = 0; k < a.n; ++k) {
      const double bk = b(k, j);
      if (bk == 0.0) continue;
      for (int i = 0; i < a.n; ++i) c(i, j) += a(i, k) * bk;
    }
}

Sq unpack(const std::vector<double>& s, int n) {
  Sq f(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) f(i - 1, j - 1) = s[pk(i, j)];
  return f;
}

// the index pair (a, b), a >= b, 0-based, of packed element k (0-based)
struct Pair {
  int a, b;
};
std::vector<Pair> pairs(int p) {
  std::vector<Pair> out;
  for (int i = 0; i < p; ++i)
    for (int j = 0; j <= i; ++j) out.push_back({i, j});
  return out;
}

// tr(X·E) for the symmetric unit matrix of an index pair
inline double trE(const Sq& x, Pair e) {
  return e.a == e.b ? x(e.a, e.a) : x(e.a, e.b) + x(e.b, e.a);
}

// packed inverse with log-determinant; false when not positive definite
bool inverse(std::vector<double>& a, int n, double& logdet) {
  if (n == 0) {
    logdet = 0.0;
    return true;
  }
  return engines::invhs_new(a, n, a, logdet) == 0;
}

}  // namespace

Data input_msem(const std::vector<double>& cases, int nvar, const std::vector<int32_t>& collist,
                int p, int q, double misscode) {
  Data d;
  d.p = p;
  d.q = q;
  d.nfix = p + q;
  d.ipatw.assign(static_cast<size_t>(p), 0);
  const size_t ncase = nvar > 0 ? cases.size() / static_cast<size_t>(nvar) : 0;
  // the cases grouped by their identifier, the clusters in the order of their first case and
  // the cases of a cluster in file order: a cluster whose cases are not adjacent in the file
  // is still one cluster
  std::vector<size_t> order(ncase);
  {
    std::unordered_map<double, size_t> first;  // identifier -> rank of its cluster
    std::vector<size_t> rank(ncase);
    for (size_t c = 0; c < ncase; ++c) {
      const double id = cases[c * static_cast<size_t>(nvar) + static_cast<size_t>(collist[0] - 1)];
      rank[c] = first.try_emplace(id == 0.0 ? 0.0 : id, first.size()).first->second;
      order[c] = c;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
  }
  std::vector<double> sel(static_cast<size_t>(p + q));
  bool haveCurrent = false;
  double current = 0.0;  // identifier of the current run of cases
  double seq = 0.0;      // case sequence number within it
  // per record: identifier and sequence number, for the clusters and cases below
  std::vector<double> ids, seqs;
  for (size_t c : order) {
    const double* row = cases.data() + c * static_cast<size_t>(nvar);
    bool drop = false;
    for (int k = 0; k < p + q; ++k) {
      sel[static_cast<size_t>(k)] = row[collist[static_cast<size_t>(k + 1)] - 1];
      if (sel[static_cast<size_t>(k)] == kDeletionCode && k < q) drop = true;
    }
    for (int k = 0; k < q; ++k)
      if (sel[static_cast<size_t>(k)] == misscode) drop = true;
    if (drop) continue;
    const double id = row[collist[0] - 1];
    if (haveCurrent && id == current) {
      seq += 1.0;
    } else {
      seq = 1.0;
      current = id;
      haveCurrent = true;
    }
    for (int i = 1; i <= p; ++i) {
      const double y = sel[static_cast<size_t>(q + i - 1)];
      if (y == misscode) continue;
      ++d.N1;
      d.iselect.push_back(i);
      d.dataset.push_back(y);
      for (int k = 1; k <= p; ++k) d.dataset.push_back(k == i ? 1.0 : 0.0);
      for (int k = 0; k < q; ++k) d.dataset.push_back(sel[static_cast<size_t>(k)]);
      ids.push_back(id);
      seqs.push_back(seq);
    }
  }
  // clusters: runs of equal identifiers among the records; cases: runs of equal sequence numbers
  std::vector<int> cases2, recs;  // per cluster
  for (int r = 0; r < d.N1; ++r) {
    const bool newCluster = r == 0 || ids[static_cast<size_t>(r)] != ids[static_cast<size_t>(r - 1)];
    const bool newCase = newCluster || seqs[static_cast<size_t>(r)] != seqs[static_cast<size_t>(r - 1)];
    if (newCluster) {
      cases2.push_back(0);
      recs.push_back(0);
    }
    if (newCase) {
      ++cases2.back();
      d.nlev1.push_back(0);
    }
    ++d.nlev1.back();
    ++recs.back();
  }
  d.G = static_cast<int>(cases2.size());
  d.N2 = static_cast<int>(d.nlev1.size());
  d.nlev2 = cases2;
  d.nlev2.insert(d.nlev2.end(), recs.begin(), recs.end());

  // responses without variation within a cluster
  const size_t w = static_cast<size_t>(d.width());
  size_t r = 0;
  for (int g = 0; g < d.G; ++g) {
    std::vector<double> lo(static_cast<size_t>(p), 1.0e20), hi(static_cast<size_t>(p), -1.0e20);
    for (int k = 0; k < recs[static_cast<size_t>(g)]; ++k, ++r) {
      const size_t i = static_cast<size_t>(d.iselect[r] - 1);
      lo[i] = std::min(lo[i], d.dataset[r * w]);
      hi[i] = std::max(hi[i], d.dataset[r * w]);
    }
    for (size_t i = 0; i < static_cast<size_t>(p); ++i)
      if (std::fabs(hi[i] - lo[i]) < 1.0e-15) ++d.ipatw[i];
  }
  // average cluster size; one cluster gives 0
  double n = 0.0, s = 0.0;
  for (int g = 0; g < d.G; ++g) {
    const double ng = d.nlev2[static_cast<size_t>(g)];
    n += ng;
    s += ng * ng;
  }
  d.avgSize = d.G > 1 ? static_cast<int>((n * n - s) / (n * (d.G - 1))) : 0;
  return d;
}

std::vector<std::string> dataSummary(const Data& d, const std::string& name) {
  using engines::FortranFormat;
  const std::string label = engines::fitCharacters(name, 8);
  auto i8 = [](int v) {
    std::string s = std::to_string(v);
    return s.size() < 8 ? std::string(8 - s.size(), ' ') + s : std::string(8, '*');
  };
  auto i7 = [](int v) {
    std::string s = std::to_string(v);
    return s.size() < 7 ? std::string(7 - s.size(), ' ') + s : std::string(7, '*');
  };
  std::vector<std::string> out{"", " Data Summary for Multilevel Structural Equations Model ", ""};
  out.push_back(" Total number of between " + label + " units : " + i8(d.G));
  out.push_back(" Total number of within  " + label + " units : " + i8(d.N2));
  out.push_back(" Total number of level-1 observations   : " + i8(d.N1));
  out.push_back("");
  for (int g0 = 0; g0 < d.G; g0 += 10) {
    std::string a = " " + label + " ", b = " Within   ", c = " Level-1  ";
    for (int g = g0; g < std::min(d.G, g0 + 10); ++g) {
      a += i7(g + 1);
      b += i7(d.nlev2[static_cast<size_t>(g)]);
      c += i7(d.nlev2[static_cast<size_t>(d.G + g)]);
    }
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
    out.push_back("");
  }
  out.push_back("    ");
  return out;
}

int withinMarks(const Data& d, std::vector<int>& indvec) {
  const int p = d.p, P2 = p * (p + 1) / 2;
  auto constant = [&](int i) { return d.ipatw[static_cast<size_t>(i - 1)] >= d.G - 1; };
  int fixedCount = 0;
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) {
      const int k = P2 + i * (i - 1) / 2 + j;
      const bool fixed = constant(i) || constant(j);
      indvec[static_cast<size_t>(k - 1)] = fixed ? 0 : k;
      fixedCount += fixed ? 1 : 0;
    }
  return fixedCount;
}

std::vector<double> responseScales(const Data& d) {
  const size_t p = static_cast<size_t>(d.p), w = static_cast<size_t>(d.width());
  std::vector<double> mean(p, 0.0), ss(p, 0.0), n(p, 0.0), sd(p, 1.0);
  for (size_t r = 0; r < static_cast<size_t>(d.N1); ++r) {
    const size_t i = static_cast<size_t>(d.iselect[r] - 1);
    const double y = d.dataset[r * w];
    n[i] += 1.0;
    const double delta = y - mean[i];
    mean[i] += delta / n[i];
    ss[i] += delta * (y - mean[i]);
  }
  for (size_t i = 0; i < p; ++i) {
    const double v = n[i] > 1.0 ? ss[i] / (n[i] - 1.0) : 0.0;
    if (v > 0.0 && std::isfinite(v)) sd[i] = std::sqrt(v);
  }
  return sd;
}

void olsSums(const Data& d, std::vector<double>& xx, std::vector<double>& xy) {
  const int nf = d.nfix;
  xx.assign(static_cast<size_t>(nf) * (nf + 1) / 2, 0.0);
  xy.assign(static_cast<size_t>(nf), 0.0);
  const size_t w = static_cast<size_t>(d.width());
  for (size_t r = 0; r < static_cast<size_t>(d.N1); ++r) {
    const double* rec = d.dataset.data() + r * w;
    for (int i = 1; i <= nf; ++i) {
      xy[static_cast<size_t>(i - 1)] += rec[i] * rec[0];
      for (int j = 1; j <= i; ++j) xx[pk(i, j)] += rec[i] * rec[j];
    }
  }
}

bool clusterPass(const Data& d, const Params& par, bool wantFixed, bool wantRandom,
                 ClusterSums& out, std::string& what, bool wantInformation) {
  const int p = d.p, nf = d.nfix;
  const size_t w = static_cast<size_t>(d.width());
  const std::vector<Pair> el = pairs(p);
  const int P2 = static_cast<int>(el.size());
  out.deviance = 0.0;
  out.xvx.assign(static_cast<size_t>(nf) * (nf + 1) / 2, 0.0);
  out.xvy.assign(static_cast<size_t>(nf), 0.0);
  out.gradient.assign(static_cast<size_t>(2 * P2), 0.0);
  out.info.assign(static_cast<size_t>(2 * P2) * (2 * P2 + 1) / 2, 0.0);

  std::vector<double> phi3inv = par.phi3;
  double ld3 = 0.0;
  if (!inverse(phi3inv, p, ld3)) {
    what = "PHI3";
    return false;
  }
  const Sq I3 = unpack(phi3inv, p);
  const double ln2pi = std::log(2.0 * std::numbers::pi);

  size_t rec = 0, caseNo = 0;
  std::vector<int> idx;
  std::vector<double> res, xrow;
  // the per-case and per-cluster work space, kept from cluster to cluster
  std::vector<const Sq*> What;            // lifted W_u per case
  std::vector<Sq> ownW;                   // where a case's W_u is not kept by its pattern
  std::vector<std::vector<double>> ahat;  // S_u' W_u r_u per case
  Sq A(p), MW(p), WMW(p), K(p), AMW(p), Kt(p);
  std::vector<double> c, cy, B, h, WMc;
  // the inverse of a case's PHI2 block: full (m×m, row after row), lifted to order p, and its
  // log-determinant
  struct Inverted {
    std::vector<double> w;
    Sq lifted;
    double ld = 0.0;
  };
  std::unordered_map<std::uint64_t, Inverted> byPattern;
  Inverted unkeyed;
  // the cluster's matrices, kept from cluster to cluster
  const size_t up = static_cast<size_t>(p), uP2 = static_cast<size_t>(P2);
  std::vector<double> mp(up * (up + 1) / 2), Mc(up), BM(static_cast<size_t>(nf) * up), g3(up), AMc(up);
  std::vector<double> within(uP2 * (uP2 + 1) / 2), cross(uP2 * uP2), wew(uP2), yp(uP2), wp(uP2), q3(uP2);
  std::vector<std::vector<double>> G(uP2, std::vector<double>(uP2)), MGM(uP2, std::vector<double>(uP2));
  Sq M(p), AM(p), AMA(p), Q3(p), Q2(p), Gk(p), GM(p), MGMk(p);
  const auto mv = [&](const Sq& X, const std::vector<double>& v, std::vector<double>& o) {
    for (int i = 0; i < p; ++i) {
      double sum = 0.0;
      for (int j = 0; j < p; ++j) sum += X(i, j) * v[static_cast<size_t>(j)];
      o[static_cast<size_t>(i)] = sum;
    }
  };
  for (int g = 0; g < d.G; ++g) {
    const int ncases = d.nlev2[static_cast<size_t>(g)];
    std::fill(A.v.begin(), A.v.end(), 0.0);
    c.assign(static_cast<size_t>(p), 0.0);
    cy.assign(static_cast<size_t>(p), 0.0);
    B.assign(static_cast<size_t>(nf) * p, 0.0);  // X'WS, nfix×p column-major
    if (What.size() < static_cast<size_t>(ncases)) {
      What.resize(static_cast<size_t>(ncases), nullptr);
      ownW.resize(static_cast<size_t>(ncases), Sq(p));
      ahat.resize(static_cast<size_t>(ncases));
    }
    double lnW = 0.0, rWr = 0.0;
    int T = 0;
    for (int u = 0; u < ncases; ++u, ++caseNo) {
      const int m = d.nlev1[caseNo];
      T += m;
      idx.assign(static_cast<size_t>(m), 0);
      for (int k = 0; k < m; ++k) idx[static_cast<size_t>(k)] = d.iselect[rec + static_cast<size_t>(k)];
      // W_u depends only on the responses the case observed (in increasing order): it is
      // inverted once per such set
      std::uint64_t key = 0;
      bool keyed = p < 64;
      for (int k = 0; k < m && keyed; ++k) {
        const int r = idx[static_cast<size_t>(k)];
        keyed = r >= 1 && r <= p && (k == 0 || r > idx[static_cast<size_t>(k - 1)]);
        if (keyed) key |= std::uint64_t{1} << (r - 1);
      }
      const auto known = keyed ? byPattern.find(key) : byPattern.end();
      const Inverted* inv = known != byPattern.end() ? &known->second : nullptr;
      if (inv == nullptr) {
        Inverted& fresh = keyed ? byPattern[key] : unkeyed;
        std::vector<double> sub(static_cast<size_t>(m) * (m + 1) / 2, 0.0);
        for (int a = 1; a <= m; ++a)
          for (int b = 1; b <= a; ++b) sub[pk(a, b)] = par.phi2[pk(idx[static_cast<size_t>(a - 1)], idx[static_cast<size_t>(b - 1)])];
        if (!inverse(sub, m, fresh.ld)) {
          what = "PHI2";
          return false;
        }
        fresh.w.assign(static_cast<size_t>(m) * m, 0.0);
        fresh.lifted = Sq(p);
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b) {
            const double v = sub[pk(a + 1, b + 1)];
            fresh.w[static_cast<size_t>(a) * m + static_cast<size_t>(b)] = v;
            fresh.lifted(idx[static_cast<size_t>(a)] - 1, idx[static_cast<size_t>(b)] - 1) = v;
          }
        inv = &fresh;
        if (!keyed) {
          ownW[static_cast<size_t>(u)] = fresh.lifted;
          What[static_cast<size_t>(u)] = &ownW[static_cast<size_t>(u)];
        }
      }
      if (keyed) What[static_cast<size_t>(u)] = &inv->lifted;
      const double* wf = inv->w.data();  // W_u, full m×m
      lnW += inv->ld;
      res.resize(static_cast<size_t>(m));
      for (int a = 0; a < m; ++a) {
        const double* ra = d.dataset.data() + (rec + static_cast<size_t>(a)) * w;
        double fit = 0.0;
        for (int k = 0; k < nf; ++k) fit += ra[k + 1] * par.alpha[static_cast<size_t>(k)];
        res[static_cast<size_t>(a)] = ra[0] - fit;
      }
      std::vector<double>& ah = ahat[static_cast<size_t>(u)];
      ah.assign(static_cast<size_t>(p), 0.0);
      for (int a = 0; a < m; ++a) {
        double wr = 0.0, wy = 0.0;
        for (int b = 0; b < m; ++b) {
          const double wab = wf[static_cast<size_t>(a) * m + static_cast<size_t>(b)];
          wr += wab * res[static_cast<size_t>(b)];
          wy += wab * d.dataset[(rec + static_cast<size_t>(b)) * w];
        }
        const size_t ia = static_cast<size_t>(idx[static_cast<size_t>(a)] - 1);
        ah[ia] = wr;
        c[ia] += wr;
        cy[ia] += wy;
        rWr += res[static_cast<size_t>(a)] * wr;
      }
      if (wantFixed) {
        // X_u' W_u  (nfix × m), then X'WX, X'Wy and X'WS
        xrow.assign(static_cast<size_t>(nf) * m, 0.0);
        for (int a = 0; a < m; ++a) {
          double* xa = xrow.data() + static_cast<size_t>(a) * nf;
          for (int b = 0; b < m; ++b) {
            const double wab = wf[static_cast<size_t>(a) * m + static_cast<size_t>(b)];
            const double* rb = d.dataset.data() + (rec + static_cast<size_t>(b)) * w + 1;
            for (int k = 0; k < nf; ++k) xa[k] += rb[k] * wab;
          }
        }
        for (int a = 0; a < m; ++a) {
          const double* ra = d.dataset.data() + (rec + static_cast<size_t>(a)) * w;
          const double* xa = xrow.data() + static_cast<size_t>(a) * nf;
          double* ba = B.data() + static_cast<size_t>(idx[static_cast<size_t>(a)] - 1) * nf;
          double* row = out.xvx.data();  // row k of the packed lower triangle
          for (int k = 0; k < nf; row += ++k) {
            const double xw = xa[k];
            out.xvy[static_cast<size_t>(k)] += xw * ra[0];
            ba[k] += xw;
            for (int l = 0; l <= k; ++l) row[l] += xw * ra[l + 1];
          }
        }
      }
      const Sq& Wl = *What[static_cast<size_t>(u)];
      for (size_t e = 0; e < A.v.size(); ++e) A.v[e] += Wl.v[e];
      rec += static_cast<size_t>(m);
    }
    // M = (PHI3^-1 + A)^-1
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= i; ++j) mp[pk(i, j)] = phi3inv[pk(i, j)] + A(i - 1, j - 1);
    double ldm = 0.0;
    if (!inverse(mp, p, ldm)) {
      what = "PHI3 + AI";
      return false;
    }
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= p; ++j) M(i - 1, j - 1) = mp[pk(i, j)];
    mv(M, c, Mc);
    double cMc = 0.0;
    for (int i = 0; i < p; ++i) cMc += c[static_cast<size_t>(i)] * Mc[static_cast<size_t>(i)];
    out.deviance += T * ln2pi + lnW + ld3 + ldm + rWr - cMc;

    if (wantFixed) {
      // subtract B M B' and B M cy
      std::fill(BM.begin(), BM.end(), 0.0);
      for (int k = 0; k < nf; ++k)
        for (int j = 0; j < p; ++j)
          for (int i = 0; i < p; ++i)
            BM[static_cast<size_t>(k) + static_cast<size_t>(j) * nf] += B[static_cast<size_t>(k) + static_cast<size_t>(i) * nf] * M(i, j);
      for (int k = 0; k < nf; ++k) {
        double s = 0.0;
        for (int j = 0; j < p; ++j) s += BM[static_cast<size_t>(k) + static_cast<size_t>(j) * nf] * cy[static_cast<size_t>(j)];
        out.xvy[static_cast<size_t>(k)] -= s;
        for (int l = 0; l <= k; ++l) {
          double t = 0.0;
          for (int j = 0; j < p; ++j) t += BM[static_cast<size_t>(k) + static_cast<size_t>(j) * nf] * B[static_cast<size_t>(l) + static_cast<size_t>(j) * nf];
          out.xvx[pk(k + 1, l + 1)] -= t;
        }
      }
    }
    if (!wantRandom) continue;

    // between: Q3 = A - A M A, g3 = c - A M c
    mulInto(AM, A, M);
    mulInto(AMA, AM, A);
    for (size_t e = 0; e < Q3.v.size(); ++e) Q3.v[e] = A.v[e] - AMA.v[e];
    mv(AM, c, AMc);
    for (int i = 0; i < p; ++i) g3[static_cast<size_t>(i)] = c[static_cast<size_t>(i)] - AMc[static_cast<size_t>(i)];
    // within: Q2 - R2 = sum over cases of W - W M W - h h',  h = S'Wr - W M c
    std::fill(Q2.v.begin(), Q2.v.end(), 0.0);
    // G_k = sum over cases of W E_k W (packed); the within-within block of the information
    // is the sum over cases of tr(Y_u E_k W_u E_l), Y_u = W_u - 2 W_u M W_u, plus the
    // cross-case term tr(M G_k M G_l)
    for (std::vector<double>& gk : G) std::fill(gk.begin(), gk.end(), 0.0);
    std::fill(within.begin(), within.end(), 0.0);
    // between k, within l: the sum over cases of tr(E_k K E_l K')
    std::fill(cross.begin(), cross.end(), 0.0);
    // the terms of W_u alone are the same for every complete case: they are formed once and
    // weighted by the number of complete cases
    bool completeDone = false;
    const size_t nc = static_cast<size_t>(ncases);
    for (size_t u = 0; u < nc; ++u) {
      const Sq& Wu = *What[u];
      h = ahat[u];
      WMc.assign(static_cast<size_t>(p), 0.0);
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) WMc[static_cast<size_t>(i)] += Wu(i, j) * Mc[static_cast<size_t>(j)];
      for (int i = 0; i < p; ++i) h[static_cast<size_t>(i)] -= WMc[static_cast<size_t>(i)];
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) Q2(i, j) -= h[static_cast<size_t>(i)] * h[static_cast<size_t>(j)];
      const bool isComplete = d.nlev1[caseNo - nc + u] == p;
      if (isComplete) {
        if (completeDone) continue;
        completeDone = true;
      }
      double wt = 1.0;
      if (isComplete) {
        wt = 0.0;  // weighted after the loop
        for (size_t v = u; v < nc; ++v)
          if (d.nlev1[caseNo - nc + v] == p) wt += 1.0;
      }
      mulInto(MW, M, Wu);
      mulInto(WMW, Wu, MW);
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) Q2(i, j) += wt * (Wu(i, j) - WMW(i, j));
      if (!wantInformation) continue;
      // K_u = W_u - A M W_u
      K.v = Wu.v;
      mulInto(AMW, AM, Wu);
      for (size_t e = 0; e < K.v.size(); ++e) K.v[e] -= AMW.v[e];
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) Kt(i, j) = K(j, i);
      for (int k = 0; k < P2; ++k) {
        const Pair ek = el[static_cast<size_t>(k)];
        for (int l = 0; l < P2; ++l) {
          const Pair ell = el[static_cast<size_t>(l)];
          cross[static_cast<size_t>(k) * P2 + l] +=
              wt * engines::kronfull(Kt.v, p, K.v, p, ek.a + 1, ek.b + 1, ell.a + 1, ell.b + 1);
        }
      }
      for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= i; ++j) {
          wp[pk(i, j)] = Wu(i - 1, j - 1);
          yp[pk(i, j)] = Wu(i - 1, j - 1) - 2.0 * WMW(i - 1, j - 1);
        }
      for (int k = 0; k < P2; ++k) {
        const Pair ek = el[static_cast<size_t>(k)];
        for (int l = 0; l <= k; ++l) {
          const Pair ell = el[static_cast<size_t>(l)];
          within[pk(k + 1, l + 1)] +=
              wt * engines::kronsymab(yp, wp, ek.a + 1, ek.b + 1, ell.a + 1, ell.b + 1);
        }
        engines::aeieja(Wu.v, p, ek.a + 1, ek.b + 1, wew);
        std::vector<double>& gk = G[static_cast<size_t>(k)];
        for (int x = 0; x < P2; ++x) gk[static_cast<size_t>(x)] += wt * wew[static_cast<size_t>(x)];
      }
    }
    // M G_k M, packed
    for (int k = 0; k < P2 && wantInformation; ++k) {
      const std::vector<double>& gk = G[static_cast<size_t>(k)];
      for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= p; ++j) Gk(i - 1, j - 1) = gk[pk(i, j)];
      mulInto(GM, Gk, M);
      mulInto(MGMk, M, GM);
      for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= i; ++j) MGM[static_cast<size_t>(k)][pk(i, j)] = MGMk(i - 1, j - 1);
    }
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= i; ++j) q3[pk(i, j)] = Q3(i - 1, j - 1);
    for (int k = 0; k < P2; ++k) {
      const Pair ek = el[static_cast<size_t>(k)];
      double gq = g3[static_cast<size_t>(ek.a)] * g3[static_cast<size_t>(ek.b)];
      if (ek.a != ek.b) gq *= 2.0;
      out.gradient[static_cast<size_t>(k)] += trE(Q3, ek) - gq;
      out.gradient[static_cast<size_t>(P2 + k)] += trE(Q2, ek);
      if (!wantInformation) continue;
      for (int l = 0; l <= k; ++l) {
        const Pair ell = el[static_cast<size_t>(l)];
        out.info[pk(k + 1, l + 1)] += engines::kronsymm(q3, ek.a + 1, ek.b + 1, ell.a + 1, ell.b + 1,
                                                         ek.a == ek.b ? 1.0 : 0.0,
                                                         ell.a == ell.b ? 1.0 : 0.0);
        double cases = 0.0;
        engines::trsym(p, P2, MGM[static_cast<size_t>(k)], G[static_cast<size_t>(l)], cases);
        out.info[pk(P2 + k + 1, P2 + l + 1)] += within[pk(k + 1, l + 1)] + cases;
      }
      for (int l = 0; l < P2; ++l)
        out.info[pk(P2 + l + 1, k + 1)] += cross[static_cast<size_t>(k) * P2 + l];
    }
  }
  return true;
}

std::vector<double> fixedTable(const std::vector<double>& beta, const std::vector<double>& inv,
                               int nfix, double s2) {
  std::vector<double> t(static_cast<size_t>(nfix) * 4, 0.0);
  for (int i = 1; i <= nfix; ++i) {
    double v = s2 * inv[pk(i, i)];
    if (!(v >= 0.0)) v = 0.0;
    const size_t r = static_cast<size_t>(i - 1), n = static_cast<size_t>(nfix);
    t[r] = beta[r];
    t[r + n] = std::sqrt(v);
    if (v > 0.0) {
      t[r + 2 * n] = beta[r] / std::sqrt(v);
      t[r + 3 * n] = engines::normprob(t[r + 2 * n]);
    }
  }
  return t;
}

int eqcon(const std::vector<int>& indvec, std::vector<int>& indpar, std::vector<double>& b,
          std::vector<double>& h) {
  std::vector<int> indtem;
  long long sum = 0;
  for (int v : indvec)
    if (v != 0) {
      indtem.push_back(v);
      sum += v;
    }
  const int q = static_cast<int>(indtem.size());
  indpar.assign(static_cast<size_t>(q), 0);
  if (sum == static_cast<long long>(q) * (q + 1) / 2) {
    for (int k = 0; k < q; ++k) indpar[static_cast<size_t>(k)] = k + 1;
    return q;
  }
  // every free element points to the first free element with its number
  std::vector<int> rep(static_cast<size_t>(q), -1);
  for (int k = 0; k < q; ++k) {
    if (rep[static_cast<size_t>(k)] >= 0) continue;
    rep[static_cast<size_t>(k)] = k;
    for (int k2 = k + 1; k2 < q; ++k2)
      if (indtem[static_cast<size_t>(k2)] == indtem[static_cast<size_t>(k)]) rep[static_cast<size_t>(k2)] = k;
  }
  std::vector<int> number(static_cast<size_t>(q), 0);
  int s = 0;
  for (int k = 0; k < q; ++k)
    if (rep[static_cast<size_t>(k)] == k) number[static_cast<size_t>(k)] = ++s;
  for (int k = 0; k < q; ++k)
    indpar[static_cast<size_t>(k)] = number[static_cast<size_t>(rep[static_cast<size_t>(k)])];
  std::vector<double> nb(static_cast<size_t>(s), 0.0), nh(static_cast<size_t>(s) * (s + 1) / 2, 0.0);
  for (int u = 0; u < q; ++u) {
    const int ku = indpar[static_cast<size_t>(u)];
    nb[static_cast<size_t>(ku - 1)] += b[static_cast<size_t>(u)];
    for (int v = 0; v < q; ++v) {
      const int kv = indpar[static_cast<size_t>(v)];
      if (ku >= kv) nh[pk(ku, kv)] += h[pk(u + 1, v + 1)];
    }
  }
  b = std::move(nb);
  h = std::move(nh);
  return s;
}

bool reorderdata(Data& d, Params& par, std::vector<std::string>& fixnames,
                 const std::vector<int32_t>& oldList, const std::vector<int32_t>& newList) {
  const int p = d.p;
  if (static_cast<int>(oldList.size()) != p || static_cast<int>(newList.size()) != p) return false;
  if (oldList == newList) return true;
  // isel(i): old position of the new i-th response; ireorder(j): new position of the old j-th
  std::vector<int> isel(static_cast<size_t>(p), 0), ireorder(static_cast<size_t>(p), 0);
  int matches = 0;
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j)
      if (newList[static_cast<size_t>(i)] == oldList[static_cast<size_t>(j)]) {
        ++matches;
        isel[static_cast<size_t>(i)] = j + 1;
        ireorder[static_cast<size_t>(j)] = i + 1;
      }
  // a repeated position leaves an old response without a new place
  if (matches != p || std::find(ireorder.begin(), ireorder.end(), 0) != ireorder.end()) return false;

  const std::vector<double> alpha = par.alpha, phi3 = par.phi3, phi2 = par.phi2;
  const std::vector<std::string> names = fixnames;
  const std::vector<int> ipatw = d.ipatw;
  for (int i = 1; i <= p; ++i) {
    const int k = isel[static_cast<size_t>(i - 1)];
    par.alpha[static_cast<size_t>(i - 1)] = alpha[static_cast<size_t>(k - 1)];
    fixnames[static_cast<size_t>(i - 1)] = names[static_cast<size_t>(k - 1)];
    d.ipatw[static_cast<size_t>(i - 1)] = ipatw[static_cast<size_t>(k - 1)];
    for (int j = 1; j <= i; ++j) {
      const size_t from = pk(k, isel[static_cast<size_t>(j - 1)]);
      par.phi3[pk(i, j)] = phi3[from];
      par.phi2[pk(i, j)] = phi2[from];
    }
  }
  withinMarks(d, par.indvec);

  // the records of each case, sorted by their new response number
  const size_t w = static_cast<size_t>(d.width());
  std::vector<double> rows(static_cast<size_t>(p) * w);
  std::vector<char> present(static_cast<size_t>(p));
  size_t rec = 0;
  for (int m : d.nlev1) {
    std::fill(present.begin(), present.end(), 0);
    for (int r = 0; r < m; ++r) {
      const int n = ireorder[static_cast<size_t>(d.iselect[rec + static_cast<size_t>(r)] - 1)];
      present[static_cast<size_t>(n - 1)] = 1;
      std::copy_n(d.dataset.begin() + static_cast<std::ptrdiff_t>((rec + static_cast<size_t>(r)) * w), w,
                  rows.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(n - 1) * w));
    }
    for (int n = 1; n <= p; ++n) {
      if (present[static_cast<size_t>(n - 1)] == 0) continue;
      d.iselect[rec] = n;
      double* out = d.dataset.data() + rec * w;
      std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(n - 1) * w), w, out);
      for (int k = 1; k <= p; ++k) out[k] = k == n ? 1.0 : 0.0;
      ++rec;
    }
  }
  return true;
}

namespace {

constexpr double kUnbounded = 1.0e20;
constexpr double kRepairTolerance = 5.0e-7;
constexpr double kNoMeans = 1.0e-11;
constexpr double kNoStandardError = 1.0e-4;  // the settled change where no standard error is at hand  // sum of squares of the implied means of a model without means

// A covariance matrix (packed, order p) made positive definite in the units of the responses'
// standard deviations sd, so that the repair does not depend on the units of a response.
void repair(std::span<double> s, int p, const std::vector<double>& sd) {
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) s[pk(i, j)] /= sd[static_cast<size_t>(i - 1)] * sd[static_cast<size_t>(j - 1)];
  engines::ldltmod(s, p, kRepairTolerance);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) s[pk(i, j)] *= sd[static_cast<size_t>(i - 1)] * sd[static_cast<size_t>(j - 1)];
}

// The bounded step on 1/2 d'Hd - a'd (H packed order n) from x within [lo, hi]; on return h
// holds the inverse of H over the parameters that moved freely. A refused input gives d = 0.
std::vector<double> boundedStep(State& st, std::vector<double>& h, const std::vector<double>& a,
                                std::vector<double>& x, const std::vector<double>& lo,
                                const std::vector<double>& hi, double constant) {
  const int n = static_cast<int>(x.size());
  std::vector<double> d(static_cast<size_t>(n) + 1, 0.0);
  if (n == 0) return d;
  // the step is taken in units of each parameter's information (a unit diagonal), so that it
  // does not depend on the units of the data
  std::vector<double> c(static_cast<size_t>(n), 1.0);
  for (int t = 1; t <= n; ++t) {
    const double v = h[pk(t, t)];
    if (v > 0.0 && std::isfinite(v)) c[static_cast<size_t>(t - 1)] = 1.0 / std::sqrt(v);
  }
  std::vector<double> m(static_cast<size_t>(n + 1) * (n + 2) / 2, 0.0);
  for (int t = 1; t <= n; ++t)
    for (int u = 1; u <= t; ++u) m[pk(t, u)] = h[pk(t, u)] * c[static_cast<size_t>(t - 1)] * c[static_cast<size_t>(u - 1)];
  for (int t = 1; t <= n; ++t) m[pk(n + 1, t)] = a[static_cast<size_t>(t - 1)] * c[static_cast<size_t>(t - 1)];
  m[pk(n + 1, n + 1)] = constant;
  std::vector<double> xs(static_cast<size_t>(n)), los(static_cast<size_t>(n)), his(static_cast<size_t>(n));
  for (size_t t = 0; t < static_cast<size_t>(n); ++t) {
    xs[t] = x[t] / c[t];
    los[t] = lo[t] / c[t];
    his[t] = hi[t] / c[t];
  }
  std::vector<double> scale(static_cast<size_t>(n));
  std::vector<int> in(static_cast<size_t>(n)), ist(static_cast<size_t>(n));
  int c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0;
  stpcon(st, m, d, xs, los, his, n + 1, 0, scale, c1, c2, c3, c4, c5, in, ist);
  for (int t = 1; t <= n; ++t)
    for (int u = 1; u <= t; ++u) h[pk(t, u)] = m[pk(t, u)] * c[static_cast<size_t>(t - 1)] * c[static_cast<size_t>(u - 1)];
  for (size_t t = 0; t < static_cast<size_t>(n); ++t) d[t] *= c[t];
  return d;
}

// A variance within this many of its standard errors of 0 lies on its bound.
constexpr double kOnBound = 1.0e-3;

// The final-point test of the point par (theta with a model), from the sums of a full pass
// there: the fixed coefficients (unless the model's means give them) and the random part, in
// the units of D/2 (D = -2 ln L), whose information is the inverse covariance matrix of the
// estimates. Without a model PHI3 and PHI2 must be positive semi-definite, and a variance at
// its bound of 0 is held there with the covariances of its row. With a model, info receives
// the information of its parameters (packed, of D). point receives the point as tested last
// (its values: the fixed coefficients unless the model's means give them, then the model's
// parameters or the independent parameters of the free elements). Without test the point is
// only laid out (its gradient, from sums without the information, is all a step needs) and
// verdict is left as it is.
void testPoint(const Data& d, const Params& par, const ClusterSums& sums, const ModelMap* model,
               const std::vector<double>* theta, bool meanStructure, const std::vector<int>& freeEl,
               const std::vector<std::string>* names, const std::vector<char>* variances, double digit,
               engines::FinalPointVerdict& verdict, std::vector<double>& info, engines::FinalPoint& point,
               bool test = true) {
  const int p = d.p, nf = d.nfix, P2 = p * (p + 1) / 2, nr = 2 * P2;
  const int q = static_cast<int>(freeEl.size());
  std::vector<double> g(static_cast<size_t>(q)), h(static_cast<size_t>(q) * (q + 1) / 2);
  for (int a = 1; a <= q; ++a) {
    g[static_cast<size_t>(a - 1)] = sums.gradient[static_cast<size_t>(freeEl[static_cast<size_t>(a - 1)] - 1)];
    for (int b = 1; b <= a; ++b)
      h[pk(a, b)] = sums.info[pk(freeEl[static_cast<size_t>(a - 1)], freeEl[static_cast<size_t>(b - 1)])];
  }
  // the residual cross products of the fixed part: X'V^-1(y - X alpha)
  std::vector<double> r = sums.xvy;
  for (int i = 1; i <= nf; ++i)
    for (int j = 1; j <= nf; ++j) r[static_cast<size_t>(i - 1)] -= sums.xvx[pk(i, j)] * par.alpha[static_cast<size_t>(j - 1)];

  // the random part: gradient gr and information hr (packed) of D, values, names, bounds
  std::vector<double> gr, hr, values;
  std::vector<std::string> rnames;
  std::vector<engines::FinalPointBound> rbounds;
  std::vector<char> variance;            // the parameter is a variance
  std::vector<std::vector<int>> mates;   // the covariances it holds when held (unrestricted)
  const auto elementName = [&](int k) {  // free element k, 1-based, PHI3 first
    const int e = k <= P2 ? k : k - P2;
    int i = 1;
    while (i * (i + 1) / 2 < e) ++i;
    const int j = e - i * (i - 1) / 2;
    return std::string(k <= P2 ? "the between-cluster covariance " : "the within-cluster covariance ") +
           std::to_string(i) + "," + std::to_string(j);
  };
  const auto element = [&](int k) {
    return k <= P2 ? par.phi3[static_cast<size_t>(k - 1)] : par.phi2[static_cast<size_t>(k - P2 - 1)];
  };
  if (model == nullptr) {
    std::vector<int> indpar;
    const int s = eqcon(par.indvec, indpar, g, h);
    gr = g;
    hr = h;
    values.assign(static_cast<size_t>(s), 0.0);
    rnames.assign(static_cast<size_t>(s), "");
    rbounds.assign(static_cast<size_t>(s), engines::FinalPointBound::none);
    std::vector<int> count(static_cast<size_t>(s), 0);
    for (int k = 0; k < q; ++k) ++count[static_cast<size_t>(indpar[static_cast<size_t>(k)] - 1)];
    for (int k = 0; k < q; ++k) {
      const size_t j = static_cast<size_t>(indpar[static_cast<size_t>(k)] - 1);
      const int el = freeEl[static_cast<size_t>(k)];
      if (!rnames[j].empty()) continue;
      rnames[j] = elementName(el);
      values[j] = element(el);
    }
    // a variance of its own parameter may lie on its bound of 0; held there, it holds the
    // covariances of its row, which the space then allows to move only with it
    variance.assign(static_cast<size_t>(s), 0);
    mates.assign(static_cast<size_t>(s), {});
    std::vector<int> rowOf(static_cast<size_t>(s), 0);  // base (0 PHI3, P2 PHI2) + row
    for (int k = 0; k < q; ++k) {
      const int el = freeEl[static_cast<size_t>(k)];
      const int base = el <= P2 ? 0 : P2, e = el - base;
      int i = 1;
      while (i * (i + 1) / 2 < e) ++i;
      const size_t j = static_cast<size_t>(indpar[static_cast<size_t>(k)] - 1);
      if (e == i * (i + 1) / 2 && count[j] == 1) {
        variance[j] = 1;
        rowOf[j] = base + i;
      }
    }
    for (int k = 0; k < q; ++k) {
      const int el = freeEl[static_cast<size_t>(k)];
      const int base = el <= P2 ? 0 : P2, e = el - base;
      int i = 1;
      while (i * (i + 1) / 2 < e) ++i;
      const int c = e - i * (i - 1) / 2;
      const int t = indpar[static_cast<size_t>(k)] - 1;
      if (i == c) continue;
      for (int v = 0; v < s; ++v)
        if (variance[static_cast<size_t>(v)] != 0 && (rowOf[static_cast<size_t>(v)] == base + i || rowOf[static_cast<size_t>(v)] == base + c))
          mates[static_cast<size_t>(v)].push_back(t);
    }
  } else {
    std::vector<double> J, mu, Jmu, n3 = par.phi3, n2 = par.phi2;
    (*model)(*theta, n3, n2, J, mu, Jmu);
    const int n = static_cast<int>(theta->size());
    const auto jac = [&](int row, int t) {
      return J[static_cast<size_t>(freeEl[static_cast<size_t>(row)] - 1) + static_cast<size_t>(t) * nr];
    };
    gr.assign(static_cast<size_t>(n), 0.0);
    hr.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    for (int t = 0; t < n; ++t) {
      for (int a = 0; a < q; ++a) gr[static_cast<size_t>(t)] += jac(a, t) * g[static_cast<size_t>(a)];
      for (int u = 0; u <= t; ++u) {
        double v = 0.0;
        for (int a = 0; a < q; ++a)
          for (int b = 0; b < q; ++b) v += jac(a, t) * h[pk(a + 1, b + 1)] * jac(b, u);
        hr[pk(t + 1, u + 1)] = v;
      }
    }
    if (meanStructure) {
      // d(-2 ln L)/d mu = -2 X'V^-1(y - X alpha), its expected second derivatives 2 X'V^-1 X
      const auto jm = [&](int i, int col) { return Jmu[static_cast<size_t>(i) + static_cast<size_t>(col) * p]; };
      for (int t = 0; t < n; ++t) {
        for (int i = 0; i < p; ++i) gr[static_cast<size_t>(t)] -= 2.0 * jm(i, t) * r[static_cast<size_t>(i)];
        for (int u = 0; u <= t; ++u) {
          double v = 0.0;
          for (int i = 0; i < p; ++i)
            for (int j = 0; j < p; ++j) v += jm(i, t) * sums.xvx[pk(i + 1, j + 1)] * jm(j, u);
          hr[pk(t + 1, u + 1)] += 2.0 * v;
        }
      }
    }
    values = *theta;
    info = hr;
    // a parameter that moves no free element and no mean (a mean of the within level, a
    // within loading of a response constant within the clusters) is not one of the
    // likelihood's: it is held where it is
    rbounds.assign(static_cast<size_t>(n), engines::FinalPointBound::none);
    for (int t = 0; t < n; ++t) {
      bool enters = false;
      for (int a = 0; a < q && !enters; ++a) enters = jac(a, t) != 0.0;
      if (meanStructure)
        for (int i = 0; i < p && !enters; ++i) enters = Jmu[static_cast<size_t>(i) + static_cast<size_t>(t) * p] != 0.0;
      if (!enters) rbounds[static_cast<size_t>(t)] = engines::FinalPointBound::fixed;
    }
    variance.assign(static_cast<size_t>(n), 0);
    mates.assign(static_cast<size_t>(n), {});
    for (int t = 0; t < n; ++t) {
      const size_t at = static_cast<size_t>(d.nfix + t);
      if (variances != nullptr && at < variances->size()) variance[static_cast<size_t>(t)] = (*variances)[at];
    }
    for (int t = 0; t < n; ++t) {
      const size_t at = static_cast<size_t>(nf + t);
      rnames.push_back(names != nullptr && at < names->size() && !(*names)[at].empty()
                           ? (*names)[at]
                           : "parameter " + std::to_string(t + 1));
    }
  }

  // the point, as D/2: the fixed coefficients first (gradient -X'V^-1(y - X alpha), information
  // X'V^-1 X, none between them and the random part)
  engines::FinalPoint fp;
  const int nfix = meanStructure ? 0 : nf;
  const int nrand = static_cast<int>(values.size()), n = nfix + nrand;
  fp.information.assign(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < nfix; ++i) {
    fp.names.push_back(names != nullptr && static_cast<size_t>(i) < names->size() && !(*names)[static_cast<size_t>(i)].empty()
                           ? (*names)[static_cast<size_t>(i)]
                           : "fixed coefficient " + std::to_string(i + 1));
    fp.values.push_back(par.alpha[static_cast<size_t>(i)]);
    fp.gradient.push_back(-r[static_cast<size_t>(i)]);
    fp.bounds.push_back(engines::FinalPointBound::none);
    for (int j = 0; j < nfix; ++j)
      fp.information[static_cast<size_t>(i) * n + static_cast<size_t>(j)] = sums.xvx[pk(i + 1, j + 1)];
  }
  for (int a = 0; a < nrand; ++a) {
    fp.names.push_back(rnames[static_cast<size_t>(a)]);
    fp.values.push_back(values[static_cast<size_t>(a)]);
    fp.gradient.push_back(0.5 * gr[static_cast<size_t>(a)]);
    fp.bounds.push_back(rbounds[static_cast<size_t>(a)]);
    for (int b = 0; b < nrand; ++b)
      fp.information[static_cast<size_t>(nfix + a) * n + static_cast<size_t>(nfix + b)] = 0.5 * hr[pk(a + 1, b + 1)];
  }
  if (model == nullptr)
    for (int level = 0; level < 2; ++level) {
      engines::FinalPointMatrix m;
      m.name = level == 0 ? "the between-cluster covariance matrix" : "the within-cluster covariance matrix";
      m.order = p;
      m.values = unpack(level == 0 ? par.phi3 : par.phi2, p).v;
      fp.psd.push_back(std::move(m));
    }
  fp.minimised = true;
  fp.printed_digit = digit;
  if (!test) {
    point = std::move(fp);
    return;
  }
  verdict = engines::test_final_point(fp);
  if (verdict.passed()) {
    point = std::move(fp);
    return;
  }
  // a variance within 0.001 of its standard errors of 0 (or below it, where the repair of the
  // matrices keeps the model's) lies on its bound: held there, the point may be a boundary
  // maximum
  bool held = false;
  for (int a = 0; a < nrand; ++a) {
    const size_t k = static_cast<size_t>(nfix + a);
    if (variance[static_cast<size_t>(a)] == 0 || fp.bounds[k] != engines::FinalPointBound::none) continue;
    const double se = verdict.standard_errors[k];
    if (!(fp.values[k] <= kOnBound * se)) continue;
    fp.bounds[k] = engines::FinalPointBound::lower;
    for (int t : mates[static_cast<size_t>(a)])
      if (fp.bounds[static_cast<size_t>(nfix + t)] == engines::FinalPointBound::none)
        fp.bounds[static_cast<size_t>(nfix + t)] = engines::FinalPointBound::fixed;
    held = true;
  }
  if (held) verdict = engines::test_final_point(fp);
  point = std::move(fp);
}

// Twice the inverse of the information (packed order n) over the parameters it bears on (a
// parameter without information keeps rows of 0); false when that part cannot be inverted.
bool covarianceOf(const std::vector<double>& info, int n, std::vector<double>& covariance) {
  std::vector<int> on;
  for (int t = 1; t <= n; ++t)
    if (info[pk(t, t)] > 0.0) on.push_back(t);
  const int m = static_cast<int>(on.size());
  std::vector<double> sub(static_cast<size_t>(m) * (m + 1) / 2);
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= a; ++b) sub[pk(a, b)] = info[pk(on[static_cast<size_t>(a - 1)], on[static_cast<size_t>(b - 1)])];
  double ld = 0.0;
  if (!inverse(sub, m, ld)) return false;
  covariance.assign(info.size(), 0.0);
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= a; ++b)
      covariance[pk(on[static_cast<size_t>(a - 1)], on[static_cast<size_t>(b - 1)])] = 2.0 * sub[pk(a, b)];
  return true;
}

// Moves the fit to values, laid out as testPoint's point (the fixed coefficients unless the
// model's means give them, then the model's parameters or the independent parameters of the
// free elements), and gives D/2 there; false where a matrix cannot be inverted.
bool moveTo(const Data& d, Params& par, const ModelMap* model, std::vector<double>* theta, bool meanStructure,
            const std::vector<int>& freeEl, const std::vector<double>& sd, const std::vector<double>& values,
            double& objective) {
  const int p = d.p, P2 = p * (p + 1) / 2;
  const size_t nfix = meanStructure ? 0 : static_cast<size_t>(d.nfix);
  std::copy_n(values.begin(), nfix, par.alpha.begin());
  if (model != nullptr) {
    theta->assign(values.begin() + static_cast<std::ptrdiff_t>(nfix), values.end());
    std::vector<double> n3 = par.phi3, n2 = par.phi2, J, mu, Jmu;
    (*model)(*theta, n3, n2, J, mu, Jmu);
    for (int k : freeEl) {
      if (k <= P2) par.phi3[static_cast<size_t>(k - 1)] = n3[static_cast<size_t>(k - 1)];
      else par.phi2[static_cast<size_t>(k - P2 - 1)] = n2[static_cast<size_t>(k - P2 - 1)];
    }
    if (meanStructure) std::copy_n(mu.begin(), p, par.alpha.begin());
  } else {
    std::vector<int> indpar;
    std::vector<double> g(freeEl.size()), h(freeEl.size() * (freeEl.size() + 1) / 2);
    eqcon(par.indvec, indpar, g, h);
    for (size_t k = 0; k < freeEl.size(); ++k) {
      const int el = freeEl[k];
      const double v = values[nfix + static_cast<size_t>(indpar[k] - 1)];
      if (el <= P2) par.phi3[static_cast<size_t>(el - 1)] = v;
      else par.phi2[static_cast<size_t>(el - P2 - 1)] = v;
    }
  }
  // a variance on its bound of 0 leaves the matrix singular: repaired as the iterations repair it
  repair(par.phi3, p, sd);
  repair(par.phi2, p, sd);
  ClusterSums sums;
  std::string what;
  if (!clusterPass(d, par, false, false, sums, what)) return false;
  objective = 0.5 * sums.deviance;
  return std::isfinite(objective);
}

}  // namespace

FitResult optimsem(State& st, const Data& d, Params& par, int maxit, double tol, bool fresh,
                   const ModelMap* model, std::vector<double>* theta, const std::vector<std::string>* names,
                   double digit, const std::vector<char>* variances) {
  FitResult fr;
  const int p = d.p, nf = d.nfix, P2 = p * (p + 1) / 2, nr = 2 * P2;
  std::vector<double> J, mu, Jmu;
  // the model's between means, when they do not all vanish, are the intercepts
  auto takeMeans = [&] {
    double ss = 0.0;
    for (double m : mu) ss += m * m;
    if (ss > kNoMeans) fr.meanStructure = true;
    if (fr.meanStructure) std::copy_n(mu.begin(), p, par.alpha.begin());
  };
  if (model != nullptr) {
    (*model)(*theta, par.phi3, par.phi2, J, mu, Jmu);
    takeMeans();
  }
  std::vector<int> freeEl;  // the free elements, 1-based, PHI3 first
  for (int k = 1; k <= nr; ++k)
    if (par.indvec[static_cast<size_t>(k - 1)] > 0) freeEl.push_back(k);
  const int q = static_cast<int>(freeEl.size());
  const std::vector<double> sd = responseScales(d);

  // the full pass of a point the test sent on: the next iteration starts at the same point
  ClusterSums carried;
  bool haveCarried = false;
  // the random part's information is kept from the pass that formed it while the steps it
  // gives shrink to at most half the one before (in standard errors); the passes between
  // form the gradient alone
  std::vector<double> heldInfo;
  bool holdInfo = false;
  double lastStep = -1.0;  // the largest move of the random part, in standard errors (-1: none yet)
  for (int iter = 1; iter <= maxit; ++iter) {
    fr.iterations = iter;
    const std::vector<double> oldAlpha = par.alpha;
    ClusterSums sums;
    std::vector<double> beta(static_cast<size_t>(nf), 0.0), inv;
    double s2 = 1.0;
    if (iter == 1 && fresh) {
      std::vector<double> xy;
      olsSums(d, inv, xy);
      double ld = 0.0;
      if (!inverse(inv, nf, ld)) {
        fr.failure = "X(F)T*VINV*X(F)";
        return fr;
      }
      for (int i = 1; i <= nf; ++i)
        for (int j = 1; j <= nf; ++j) beta[static_cast<size_t>(i - 1)] += inv[pk(i, j)] * xy[static_cast<size_t>(j - 1)];
      double rss = 0.0;
      const size_t w = static_cast<size_t>(d.width());
      for (size_t r = 0; r < static_cast<size_t>(d.N1); ++r) {
        double e = d.dataset[r * w];
        for (int k = 0; k < nf; ++k) e -= d.dataset[r * w + 1 + static_cast<size_t>(k)] * beta[static_cast<size_t>(k)];
        rss += e * e;
      }
      s2 = d.N1 > nf ? rss / (d.N1 - nf) : 0.0;
    } else {
      if (haveCarried) sums = carried;
      else if (!clusterPass(d, par, true, false, sums, fr.failure)) return fr;
      inv = sums.xvx;
      double ld = 0.0;
      if (!inverse(inv, nf, ld)) {
        fr.failure = "X(F)T*VINV*X(F)";
        return fr;
      }
      for (int i = 1; i <= nf; ++i)
        for (int j = 1; j <= nf; ++j) beta[static_cast<size_t>(i - 1)] += inv[pk(i, j)] * sums.xvy[static_cast<size_t>(j - 1)];
    }
    // with a mean structure the fixed part keeps its values, and the GLS gradient
    // X'V^-1(y - X alpha) of the intercepts enters the random-part step
    std::vector<double> grad2;
    if (fr.meanStructure) {
      beta = par.alpha;
      grad2 = sums.xvy;
      for (int i = 1; i <= nf; ++i)
        for (int j = 1; j <= nf; ++j) grad2[static_cast<size_t>(i - 1)] -= sums.xvx[pk(i, j)] * beta[static_cast<size_t>(j - 1)];
    }
    fr.table = fixedTable(beta, inv, nf, s2);
    // a fit that goes on from saved estimates starts from their fixed part
    if (iter == 1 && !fresh) beta = par.alpha;
    par.alpha = beta;

    // random part at the new fixed coefficients: the gradient and information of the free
    // elements (with the model's means, the pass the test sent on is at this point); the
    // information of the means is X'V^-1 X of the fixed-part pass
    if (haveCarried && fr.meanStructure) {
      sums = carried;
    } else {
      std::vector<double> xvx = std::move(sums.xvx);
      if (!clusterPass(d, par, false, true, sums, fr.failure, !holdInfo || haveCarried)) return fr;
      if (!xvx.empty()) sums.xvx = std::move(xvx);
    }
    if (holdInfo && !haveCarried) sums.info = heldInfo;
    else heldInfo = sums.info;
    haveCarried = false;
    fr.deviance = sums.deviance;
    std::vector<double> g(static_cast<size_t>(q)), h(static_cast<size_t>(q) * (q + 1) / 2);
    for (int a = 1; a <= q; ++a) {
      g[static_cast<size_t>(a - 1)] = sums.gradient[static_cast<size_t>(freeEl[static_cast<size_t>(a - 1)] - 1)];
      for (int b = 1; b <= a; ++b)
        h[pk(a, b)] = sums.info[pk(freeEl[static_cast<size_t>(a - 1)], freeEl[static_cast<size_t>(b - 1)])];
    }
    std::vector<double> gamma = par.phi3;
    gamma.insert(gamma.end(), par.phi2.begin(), par.phi2.end());
    std::vector<double> x, H, a, lo, hi;
    std::vector<int> indpar;
    if (model == nullptr) {
      const int s = eqcon(par.indvec, indpar, g, h);
      x.assign(static_cast<size_t>(s), 0.0);
      std::vector<char> seen(static_cast<size_t>(s), 0);
      for (int k = 0; k < q; ++k) {
        const size_t j = static_cast<size_t>(indpar[static_cast<size_t>(k)] - 1);
        if (seen[j] == 0) x[j] = gamma[static_cast<size_t>(freeEl[static_cast<size_t>(k)] - 1)];
        seen[j] = 1;
      }
      H = std::move(h);
      a.resize(g.size());
      for (size_t t = 0; t < g.size(); ++t) a[t] = -g[t];
      lo.assign(x.size(), -kUnbounded);
      hi.assign(x.size(), kUnbounded);
      // a variance of its own parameter stays at 0 or above: on that bound the other
      // parameters take their step beside it
      std::vector<int> count(x.size(), 0);
      for (int k = 0; k < q; ++k) ++count[static_cast<size_t>(indpar[static_cast<size_t>(k)] - 1)];
      for (int k = 0; k < q; ++k) {
        const int el = freeEl[static_cast<size_t>(k)], e = el <= P2 ? el : el - P2;
        const size_t j = static_cast<size_t>(indpar[static_cast<size_t>(k)] - 1);
        int i = 1;
        while (i * (i + 1) / 2 < e) ++i;
        if (e == i * (i + 1) / 2 && count[j] == 1 && x[j] >= 0.0) {
          lo[j] = 0.0;
          // within 0.001 standard errors of 0 (where the repair of the matrix left it) it is
          // on its bound, where the step holds it and the others move beside it
          const double hjj = H[pk(static_cast<int>(j) + 1, static_cast<int>(j) + 1)];
          if (hjj > 0.0 && x[j] <= kOnBound * std::sqrt(2.0 / hjj)) x[j] = 0.0;
        }
      }
    } else {
      // through the model's Jacobian, over the free elements
      const int n = static_cast<int>(theta->size());
      auto jac = [&](int row, int t) {
        return J[static_cast<size_t>(freeEl[static_cast<size_t>(row)] - 1) + static_cast<size_t>(t) * nr];
      };
      a.assign(static_cast<size_t>(n), 0.0);
      H.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
      std::vector<double> HJ(static_cast<size_t>(q) * n, 0.0);  // h·J, q×n
      for (int r = 0; r < q; ++r)
        for (int c = 0; c < q; ++c) {
          const double v = h[pk(r + 1, c + 1)];
          if (v == 0.0) continue;
          for (int t = 0; t < n; ++t) HJ[static_cast<size_t>(r) + static_cast<size_t>(t) * q] += v * jac(c, t);
        }
      for (int t = 0; t < n; ++t) {
        for (int r = 0; r < q; ++r) a[static_cast<size_t>(t)] -= jac(r, t) * g[static_cast<size_t>(r)];
        for (int u = 0; u <= t; ++u) {
          double v = 0.0;
          for (int r = 0; r < q; ++r) v += jac(r, t) * HJ[static_cast<size_t>(r) + static_cast<size_t>(u) * q];
          H[pk(t + 1, u + 1)] = v;
        }
      }
      if (fr.meanStructure) {
        // d(-2 ln L)/d mu = -2 grad2, its expected second derivatives 2 X'V^-1X
        for (int t = 0; t < n; ++t) {
          auto jm = [&](int i, int col) { return Jmu[static_cast<size_t>(i) + static_cast<size_t>(col) * p]; };
          for (int i = 0; i < p; ++i) a[static_cast<size_t>(t)] += 2.0 * jm(i, t) * grad2[static_cast<size_t>(i)];
          for (int u = 0; u <= t; ++u) {
            double v = 0.0;
            for (int i = 0; i < p; ++i)
              for (int j = 0; j < p; ++j) v += jm(i, t) * sums.xvx[pk(i + 1, j + 1)] * jm(j, u);
            H[pk(t + 1, u + 1)] += 2.0 * v;
          }
        }
      }
      x = *theta;
      lo.resize(x.size());
      hi.resize(x.size());
      for (size_t t = 0; t < x.size(); ++t) {
        const double r = 0.5 * std::fabs(x[t]) + 1.5;
        lo[t] = x[t] - r;
        hi[t] = x[t] + r;
        // a variance stays at 0 or above; within 0.001 standard errors of 0 it is on that bound
        const size_t at = static_cast<size_t>(nf) + t;
        if (variances != nullptr && at < variances->size() && (*variances)[at] != 0 && x[t] >= 0.0) {
          lo[t] = 0.0;
          const double htt = H[pk(static_cast<int>(t) + 1, static_cast<int>(t) + 1)];
          if (htt > 0.0 && x[t] <= kOnBound * std::sqrt(2.0 / htt)) x[t] = 0.0;
        }
      }
    }
    const double constant = d.N2 > 0 ? std::fabs(fr.deviance / d.N2) : 0.0;
    const std::vector<double> step = boundedStep(st, H, a, x, lo, hi, constant);
    for (size_t t = 0; t < x.size(); ++t) x[t] += step[t];
    // a model's variance on its bound keeps the smallest positive value: a free value of 0 is
    // read as one not given when the estimates are read back
    if (model != nullptr)
      for (size_t t = 0; t < x.size(); ++t)
        if (lo[t] == 0.0 && !(x[t] > 0.0)) x[t] = std::numeric_limits<double>::min();

    // the new elements: the free ones from the step, made positive definite
    if (model == nullptr) {
      for (int k = 0; k < q; ++k)
        gamma[static_cast<size_t>(freeEl[static_cast<size_t>(k)] - 1)] = x[static_cast<size_t>(indpar[static_cast<size_t>(k)] - 1)];
    } else {
      fr.covariance.assign(H.size(), 0.0);
      for (size_t e = 0; e < H.size(); ++e) fr.covariance[e] = 2.0 * H[e];
      *theta = x;
      std::vector<double> n3 = par.phi3, n2 = par.phi2;
      (*model)(*theta, n3, n2, J, mu, Jmu);
      takeMeans();
      for (int k : freeEl)
        gamma[static_cast<size_t>(k - 1)] = k <= P2 ? n3[static_cast<size_t>(k - 1)] : n2[static_cast<size_t>(k - P2 - 1)];
    }
    repair(std::span<double>(gamma).first(static_cast<size_t>(P2)), p, sd);
    repair(std::span<double>(gamma).subspan(static_cast<size_t>(P2)), p, sd);

    // converge: every fixed coefficient and every parameter of the random part moves by at
    // most tol of its standard error (H now holds the inverse information of the parameters
    // that moved freely, of D; a change below the rounding of the value is none)
    double largest = 0.0;  // move of the random part, in standard errors
    const auto small = [&](double change, double var, double value) {
      const double limit = var > 0.0 ? tol * std::sqrt(var) : kNoStandardError;
      return std::fabs(change) <= std::max(limit, 1.0e-13 * std::fabs(value));
    };
    bool done = true;
    for (int i = 0; i < nf; ++i) {
      const double se = fr.table[static_cast<size_t>(nf + i)];
      if (!small(par.alpha[static_cast<size_t>(i)] - oldAlpha[static_cast<size_t>(i)], se * se,
                 par.alpha[static_cast<size_t>(i)]))
        done = false;
    }
    if (model == nullptr) {
      for (int k = 0; k < q; ++k) {
        const int el = freeEl[static_cast<size_t>(k)];
        const double old = el <= P2 ? par.phi3[static_cast<size_t>(el - 1)] : par.phi2[static_cast<size_t>(el - P2 - 1)];
        const int j = indpar[static_cast<size_t>(k)];
        const double change = gamma[static_cast<size_t>(el - 1)] - old, var = 2.0 * H[pk(j, j)];
        if (var > 0.0) largest = std::max(largest, std::fabs(change) / std::sqrt(var));
        if (!small(change, var, old)) done = false;
      }
    } else {
      for (size_t t = 0; t < x.size(); ++t) {
        const int j = static_cast<int>(t) + 1;
        const double var = 2.0 * H[pk(j, j)];
        if (var > 0.0) largest = std::max(largest, std::fabs(step[t]) / std::sqrt(var));
        if (!small(step[t], var, x[t])) done = false;
      }
    }
    holdInfo = lastStep >= 0.0 && largest <= 0.5 * lastStep;
    lastStep = largest;
    par.phi3.assign(gamma.begin(), gamma.begin() + P2);
    par.phi2.assign(gamma.begin() + P2, gamma.end());
    if (done || iter == maxit) {
      // the rule says when to test the point; the test says whether it is the maximum. The
      // report's deviance, fixed part and covariance matrix are those of the point reached
      // (the iteration's were formed before its step).
      std::string what;
      ClusterSums at;
      std::vector<double> info;
      if (!clusterPass(d, par, true, true, at, what)) {
        fr.converged = done;
        break;
      }
      engines::FinalPointVerdict verdict;
      engines::FinalPoint tested;
      testPoint(d, par, at, model, theta, fr.meanStructure, freeEl, names, variances, digit, verdict, info,
                tested);
      if (done && verdict.failed == engines::FinalPointPart::stationary && iter < maxit) {
        carried = std::move(at);
        haveCarried = true;
        continue;
      }
      // a point that passed is settled: scoring steps of its own information to the solution,
      // so that every printed number is the solution's; the sums, the verdict and the
      // information are then those of the settled point. The tested point is the first;
      // the steps after it keep its information while they shrink (the gradient alone at
      // the points between).
      if (done && verdict.passed()) {
        // the last point computed in full, while the steps since have been taken from it
        struct Evaluated {
          Params par;
          std::vector<double> theta;
          ClusterSums sums;
          engines::FinalPointVerdict verdict;
          std::vector<double> info;
        };
        Evaluated last{par, theta != nullptr ? *theta : std::vector<double>{}, at, verdict, info};
        bool lastIsCurrent = true;
        engines::SettleFit fit;
        fit.start = &tested;
        fit.start_objective = 0.5 * at.deviance;
        fit.point = [&](engines::FinalPoint& point, double& objective, std::string& why) {
          Evaluated here{par, theta != nullptr ? *theta : std::vector<double>{}, {}, {}, {}};
          if (!clusterPass(d, par, true, true, here.sums, why)) return false;
          testPoint(d, par, here.sums, model, theta, fr.meanStructure, freeEl, names, variances, digit,
                    here.verdict, here.info, point);
          objective = 0.5 * here.sums.deviance;
          last = std::move(here);
          lastIsCurrent = true;
          return true;
        };
        fit.gradient = [&](std::vector<double>& gradient, std::string& why) {
          ClusterSums here;
          if (!clusterPass(d, par, true, true, here, why, false)) return false;
          engines::FinalPointVerdict unused;
          std::vector<double> noInfo;
          engines::FinalPoint point;
          testPoint(d, par, here, model, theta, fr.meanStructure, freeEl, names, variances, digit, unused, noInfo,
                    point, false);
          gradient = std::move(point.gradient);
          lastIsCurrent = false;
          return true;
        };
        fit.move = [&](const std::vector<double>& values, double& objective) {
          return moveTo(d, par, model, theta, fr.meanStructure, freeEl, sd, values, objective);
        };
        const engines::SettleResult settled = engines::settle(fit, settleCriteria(st));
        if (!settled.settled) fr.unsettled = settled.reason.empty() ? "its steps did not settle" : settled.reason;
        if (settled.settled && lastIsCurrent) {
          // the last point computed in full is settled (its own step is within the
          // criterion): the report is that point's, from its pass
          par = std::move(last.par);
          if (theta != nullptr) *theta = std::move(last.theta);
          at = std::move(last.sums);
          verdict = std::move(last.verdict);
          info = std::move(last.info);
        } else {
          if (!clusterPass(d, par, true, true, at, what)) {
            fr.failure = what;
            return fr;
          }
          testPoint(d, par, at, model, theta, fr.meanStructure, freeEl, names, variances, digit, verdict, info,
                    tested);
        }
        if (model != nullptr) {
          std::vector<double> n3 = par.phi3, n2 = par.phi2;
          (*model)(*theta, n3, n2, J, mu, Jmu);
        }
      }
      fr.converged = done;
      fr.tested = done;
      if (done) fr.verdict = verdict;
      fr.deviance = at.deviance;
      std::vector<double> inv = at.xvx;
      double ld = 0.0;
      if (inverse(inv, nf, ld)) {
        if (!fr.meanStructure) {
          // the fixed coefficients take the test's step, to their GLS estimates at the random
          // part reached: r = X'V^-1(y - X alpha), the step (X'V^-1 X)^-1 r, and -2 ln L falls
          // by r' times the step
          std::vector<double> r = at.xvy;
          for (int i = 1; i <= nf; ++i)
            for (int j = 1; j <= nf; ++j) r[static_cast<size_t>(i - 1)] -= at.xvx[pk(i, j)] * par.alpha[static_cast<size_t>(j - 1)];
          for (int i = 1; i <= nf; ++i) {
            double step = 0.0;
            for (int j = 1; j <= nf; ++j) step += inv[pk(i, j)] * r[static_cast<size_t>(j - 1)];
            par.alpha[static_cast<size_t>(i - 1)] += step;
            fr.deviance -= r[static_cast<size_t>(i - 1)] * step;
          }
        }
        fr.table = fixedTable(par.alpha, inv, nf, 1.0);
      }
      if (model != nullptr) covarianceOf(info, static_cast<int>(theta->size()), fr.covariance);
      break;
    }
  }
  return fr;
}

}  // namespace korvel::twolevel
