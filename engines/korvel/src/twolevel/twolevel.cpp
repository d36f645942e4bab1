#include "twolevel.h"

#include <cmath>
#include <numbers>

#include "shared/fortran_format.h"
#include "shared/multilevel.h"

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

Sq mul(const Sq& a, const Sq& b) {
  Sq c(a.n);
  for (int j = 0; j < a.n; ++j)
    for (int k = 0; k < a.n; ++k) {
      const double bk = b(k, j);
      if (bk == 0.0) continue;
      for (int i = 0; i < a.n; ++i) c(i, j) += a(i, k) * bk;
    }
  return c;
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

// tr(X·E)  and  tr(E_k·X·E_l·Y)  for the symmetric unit matrices of index pairs
inline double trE(const Sq& x, Pair e) {
  return e.a == e.b ? x(e.a, e.a) : x(e.a, e.b) + x(e.b, e.a);
}
// the ordered index pairs (a, b) of E = sum e_a e_b'
inline int orderedPairs(Pair e, int (&a)[2], int (&b)[2]) {
  a[0] = e.a;
  b[0] = e.b;
  if (e.a == e.b) return 1;
  a[1] = e.b;
  b[1] = e.a;
  return 2;
}
// tr(E_k·X·E_l·Y), using tr(e_a e_b' X e_c e_d' Y) = X(b,c)·Y(d,a)
inline double trEE(const Sq& x, const Sq& y, Pair k, Pair l) {
  int ka[2], kb[2], lc[2], ld[2];
  const int nk = orderedPairs(k, ka, kb), nl = orderedPairs(l, lc, ld);
  double s = 0.0;
  for (int u = 0; u < nk; ++u)
    for (int v = 0; v < nl; ++v) s += x(kb[u], lc[v]) * y(ld[v], ka[u]);
  return s;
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
  std::vector<double> sel(static_cast<size_t>(p + q));
  bool haveCurrent = false;
  double current = 0.0;  // identifier of the current run of cases
  double seq = 0.0;      // case sequence number within it
  // per record: identifier and sequence number, for the clusters and cases below
  std::vector<double> ids, seqs;
  for (size_t c = 0; c < ncase; ++c) {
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
  std::string label = name.substr(0, 8);
  label.resize(8, ' ');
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
                 ClusterSums& out, std::string& what) {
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
  std::vector<double> sub, res, xrow;
  for (int g = 0; g < d.G; ++g) {
    const int ncases = d.nlev2[static_cast<size_t>(g)];
    Sq A(p);
    std::vector<double> c(static_cast<size_t>(p), 0.0), cy(static_cast<size_t>(p), 0.0);
    std::vector<Sq> What;  // lifted W_u per case
    std::vector<std::vector<double>> ahat;  // S_u' W_u r_u per case
    std::vector<double> B(static_cast<size_t>(nf) * p, 0.0);  // X'WS, nfix×p column-major
    double lnW = 0.0, rWr = 0.0;
    int T = 0;
    for (int u = 0; u < ncases; ++u, ++caseNo) {
      const int m = d.nlev1[caseNo];
      T += m;
      idx.assign(static_cast<size_t>(m), 0);
      for (int k = 0; k < m; ++k) idx[static_cast<size_t>(k)] = d.iselect[rec + static_cast<size_t>(k)];
      sub.assign(static_cast<size_t>(m) * (m + 1) / 2, 0.0);
      for (int a = 1; a <= m; ++a)
        for (int b = 1; b <= a; ++b) sub[pk(a, b)] = par.phi2[pk(idx[static_cast<size_t>(a - 1)], idx[static_cast<size_t>(b - 1)])];
      double ld = 0.0;
      if (!inverse(sub, m, ld)) {
        what = "PHI2";
        return false;
      }
      lnW += ld;
      Sq Wl(p);
      res.assign(static_cast<size_t>(m), 0.0);
      for (int a = 0; a < m; ++a) {
        const double* ra = d.dataset.data() + (rec + static_cast<size_t>(a)) * w;
        double fit = 0.0;
        for (int k = 0; k < nf; ++k) fit += ra[k + 1] * par.alpha[static_cast<size_t>(k)];
        res[static_cast<size_t>(a)] = ra[0] - fit;
        for (int b = 0; b < m; ++b) Wl(idx[static_cast<size_t>(a)] - 1, idx[static_cast<size_t>(b)] - 1) = sub[pk(a + 1, b + 1)];
      }
      std::vector<double> ah(static_cast<size_t>(p), 0.0);
      for (int a = 0; a < m; ++a) {
        double wr = 0.0, wy = 0.0;
        for (int b = 0; b < m; ++b) {
          const double wab = sub[pk(a + 1, b + 1)];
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
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b) {
            const double wab = sub[pk(a + 1, b + 1)];
            const double* rb = d.dataset.data() + (rec + static_cast<size_t>(b)) * w;
            for (int k = 0; k < nf; ++k) xrow[static_cast<size_t>(k) + static_cast<size_t>(a) * nf] += rb[k + 1] * wab;
          }
        for (int a = 0; a < m; ++a) {
          const double* ra = d.dataset.data() + (rec + static_cast<size_t>(a)) * w;
          const size_t ia = static_cast<size_t>(idx[static_cast<size_t>(a)] - 1);
          for (int k = 0; k < nf; ++k) {
            const double xw = xrow[static_cast<size_t>(k) + static_cast<size_t>(a) * nf];
            out.xvy[static_cast<size_t>(k)] += xw * ra[0];
            B[static_cast<size_t>(k) + ia * nf] += xw;
            for (int l = 0; l <= k; ++l) out.xvx[pk(k + 1, l + 1)] += xw * ra[l + 1];
          }
        }
      }
      for (size_t e = 0; e < A.v.size(); ++e) A.v[e] += Wl.v[e];
      What.push_back(std::move(Wl));
      ahat.push_back(std::move(ah));
      rec += static_cast<size_t>(m);
    }
    // M = (PHI3^-1 + A)^-1
    std::vector<double> mp(static_cast<size_t>(p) * (p + 1) / 2);
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= i; ++j) mp[pk(i, j)] = phi3inv[pk(i, j)] + A(i - 1, j - 1);
    double ldm = 0.0;
    if (!inverse(mp, p, ldm)) {
      what = "PHI3 + AI";
      return false;
    }
    const Sq M = unpack(mp, p);
    auto mv = [&](const Sq& X, const std::vector<double>& v) {
      std::vector<double> o(static_cast<size_t>(p), 0.0);
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) o[static_cast<size_t>(i)] += X(i, j) * v[static_cast<size_t>(j)];
      return o;
    };
    const std::vector<double> Mc = mv(M, c);
    double cMc = 0.0;
    for (int i = 0; i < p; ++i) cMc += c[static_cast<size_t>(i)] * Mc[static_cast<size_t>(i)];
    out.deviance += T * ln2pi + lnW + ld3 + ldm + rWr - cMc;

    if (wantFixed) {
      // subtract B M B' and B M cy
      std::vector<double> BM(static_cast<size_t>(nf) * p, 0.0);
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
    const Sq AM = mul(A, M);
    const Sq AMA = mul(AM, A);
    Sq Q3(p);
    for (size_t e = 0; e < Q3.v.size(); ++e) Q3.v[e] = A.v[e] - AMA.v[e];
    std::vector<double> g3 = c;
    const std::vector<double> AMc = mv(AM, c);
    for (int i = 0; i < p; ++i) g3[static_cast<size_t>(i)] -= AMc[static_cast<size_t>(i)];
    // within: Q2 - R2 = sum over cases of W - W M W - h h',  h = S'Wr - W M c
    Sq Q2(p);
    std::vector<Sq> Bk(static_cast<size_t>(P2), Sq(p)), Ck(static_cast<size_t>(P2), Sq(p));
    std::vector<double> tensor(static_cast<size_t>(p) * p * p * p, 0.0);  // sum K(b,c)K(a,d)
    // the terms of W_u alone are the same for every complete case: they are formed once and
    // weighted by the number of complete cases
    bool completeDone = false;
    for (size_t u = 0; u < What.size(); ++u) {
      const Sq& Wu = What[u];
      const Sq MW = mul(M, Wu);
      std::vector<double> h = ahat[u];
      const std::vector<double> WMc = mv(Wu, Mc);
      for (int i = 0; i < p; ++i) h[static_cast<size_t>(i)] -= WMc[static_cast<size_t>(i)];
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) Q2(i, j) -= h[static_cast<size_t>(i)] * h[static_cast<size_t>(j)];
      const bool isComplete = d.nlev1[caseNo - What.size() + u] == p;
      if (isComplete) {
        if (completeDone) continue;
        completeDone = true;
      }
      double wt = 1.0;
      if (isComplete) {
        wt = 0.0;  // weighted after the loop
        for (size_t v = u; v < What.size(); ++v)
          if (d.nlev1[caseNo - What.size() + v] == p) wt += 1.0;
      }
      const Sq WMW = mul(Wu, MW);
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) Q2(i, j) += wt * (Wu(i, j) - WMW(i, j));
      // K_u = W_u - A M W_u
      Sq K = Wu;
      const Sq AMW = mul(AM, Wu);
      for (size_t e = 0; e < K.v.size(); ++e) K.v[e] -= AMW.v[e];
      for (int a = 0; a < p; ++a)
        for (int b = 0; b < p; ++b)
          for (int cc = 0; cc < p; ++cc)
            for (int dd = 0; dd < p; ++dd)
              tensor[((static_cast<size_t>(a) * p + b) * p + cc) * p + dd] += wt * K(b, cc) * K(a, dd);
      for (int k = 0; k < P2; ++k) {
        const Pair e = el[static_cast<size_t>(k)];
        Sq Gm(p);  // W E_k W
        for (int i = 0; i < p; ++i)
          for (int j = 0; j < p; ++j) {
            double v = Wu(i, e.a) * Wu(e.b, j);
            if (e.a != e.b) v += Wu(i, e.b) * Wu(e.a, j);
            Gm(i, j) = v;
          }
        const Sq GMW = mul(Gm, MW);
        for (size_t x = 0; x < Gm.v.size(); ++x) {
          Bk[static_cast<size_t>(k)].v[x] += wt * Gm.v[x];
          Ck[static_cast<size_t>(k)].v[x] += wt * GMW.v[x];
        }
      }
    }
    std::vector<Sq> MB(static_cast<size_t>(P2));
    for (int k = 0; k < P2; ++k) MB[static_cast<size_t>(k)] = mul(M, Bk[static_cast<size_t>(k)]);
    auto T4 = [&](int a, int b, int cc, int dd) {
      return tensor[((static_cast<size_t>(a) * p + b) * p + cc) * p + dd];
    };
    for (int k = 0; k < P2; ++k) {
      const Pair ek = el[static_cast<size_t>(k)];
      double gq = g3[static_cast<size_t>(ek.a)] * g3[static_cast<size_t>(ek.b)];
      if (ek.a != ek.b) gq *= 2.0;
      out.gradient[static_cast<size_t>(k)] += trE(Q3, ek) - gq;
      out.gradient[static_cast<size_t>(P2 + k)] += trE(Q2, ek);
      for (int l = 0; l <= k; ++l) {
        const Pair ell = el[static_cast<size_t>(l)];
        out.info[pk(k + 1, l + 1)] += trEE(Q3, Q3, ek, ell);
        double ww = trE(Bk[static_cast<size_t>(k)], ell) - 2.0 * trE(Ck[static_cast<size_t>(k)], ell);
        double t4 = 0.0;
        for (int i = 0; i < p; ++i)
          for (int j = 0; j < p; ++j) t4 += MB[static_cast<size_t>(k)](i, j) * MB[static_cast<size_t>(l)](j, i);
        ww += t4;
        out.info[pk(P2 + k + 1, P2 + l + 1)] += ww;
      }
      // between k, within l: sum over cases of tr(E_k K E_l K')
      for (int l = 0; l < P2; ++l) {
        const Pair ell = el[static_cast<size_t>(l)];
        int ka[2], kb[2], lc[2], ld[2];
        const int nk = orderedPairs(ek, ka, kb), nl = orderedPairs(ell, lc, ld);
        double s = 0.0;
        for (int u = 0; u < nk; ++u)
          for (int v = 0; v < nl; ++v) s += T4(ka[u], kb[u], lc[v], ld[v]);
        out.info[pk(P2 + l + 1, k + 1)] += s;
      }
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

namespace {

bool positiveDefinite(const std::vector<double>& s, int p) {
  std::vector<double> t = s;
  double ld = 0.0;
  return inverse(t, p, ld);
}

// solves the packed system H·x = b over the marked rows; false when H is singular there
bool solveFree(const std::vector<double>& H, const std::vector<double>& b,
               const std::vector<int>& rows, std::vector<double>& x) {
  const int n = static_cast<int>(rows.size());
  std::vector<double> h(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) h[pk(i, j)] = H[pk(rows[static_cast<size_t>(i - 1)], rows[static_cast<size_t>(j - 1)])];
  double ld = 0.0;
  if (!inverse(h, n, ld)) return false;
  x.assign(static_cast<size_t>(n), 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) x[static_cast<size_t>(i - 1)] += h[pk(i, j)] * b[static_cast<size_t>(rows[static_cast<size_t>(j - 1)] - 1)];
  return true;
}

}  // namespace

FitResult optimsem(const Data& d, Params& par, int maxit, double tol, bool fresh,
                   const ModelMap* model, std::vector<double>* theta) {
  FitResult fr;
  const int p = d.p, nf = d.nfix, P2 = p * (p + 1) / 2;
  std::vector<double> J;
  if (model != nullptr) (*model)(*theta, par.phi3, par.phi2, J);
  for (int iter = 1; iter <= maxit; ++iter) {
    fr.iterations = iter;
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
      if (!clusterPass(d, par, true, false, sums, fr.failure)) return fr;
      inv = sums.xvx;
      double ld = 0.0;
      if (!inverse(inv, nf, ld)) {
        fr.failure = "X(F)T*VINV*X(F)";
        return fr;
      }
      for (int i = 1; i <= nf; ++i)
        for (int j = 1; j <= nf; ++j) beta[static_cast<size_t>(i - 1)] += inv[pk(i, j)] * sums.xvy[static_cast<size_t>(j - 1)];
    }
    fr.table = fixedTable(beta, inv, nf, s2);
    const std::vector<double> oldAlpha = par.alpha;
    par.alpha = beta;

    // random part at the new fixed coefficients
    if (!clusterPass(d, par, false, true, sums, fr.failure)) return fr;
    fr.deviance = sums.deviance;
    std::vector<double> step;
    std::vector<int> rows;
    std::vector<double> grad, info;
    if (model == nullptr) {
      for (int k = 1; k <= 2 * P2; ++k)
        if (par.indvec[static_cast<size_t>(k - 1)] > 0) rows.push_back(k);
      grad = sums.gradient;
      info = sums.info;
    } else {
      // chain rule through the model's Jacobian
      const int n = static_cast<int>(theta->size()), m = 2 * P2;
      grad.assign(static_cast<size_t>(n), 0.0);
      info.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
      std::vector<double> IJ(static_cast<size_t>(m) * n, 0.0);
      for (int a = 1; a <= m; ++a)
        for (int b = 1; b <= m; ++b) {
          const double v = sums.info[pk(a, b)];
          if (v == 0.0) continue;
          for (int t = 0; t < n; ++t) IJ[static_cast<size_t>(a - 1) + static_cast<size_t>(t) * m] += v * J[static_cast<size_t>(b - 1) + static_cast<size_t>(t) * m];
        }
      for (int t = 0; t < n; ++t) {
        for (int a = 0; a < m; ++a) grad[static_cast<size_t>(t)] += J[static_cast<size_t>(a) + static_cast<size_t>(t) * m] * sums.gradient[static_cast<size_t>(a)];
        for (int s = 0; s <= t; ++s) {
          double v = 0.0;
          for (int a = 0; a < m; ++a) v += J[static_cast<size_t>(a) + static_cast<size_t>(t) * m] * IJ[static_cast<size_t>(a) + static_cast<size_t>(s) * m];
          info[pk(t + 1, s + 1)] = v;
        }
        rows.push_back(t + 1);
      }
    }
    if (!rows.empty() && !solveFree(info, grad, rows, step)) {
      fr.failure = "INFORMATION MATRIX";
      return fr;
    }
    // the scoring step, halved while a matrix leaves the positive-definite cone
    const std::vector<double> old3 = par.phi3, old2 = par.phi2;
    std::vector<double> oldTheta = theta != nullptr ? *theta : std::vector<double>();
    double f = 1.0;
    for (int h = 0; h < 30; ++h, f *= 0.5) {
      if (model == nullptr) {
        par.phi3 = old3;
        par.phi2 = old2;
        for (size_t r = 0; r < rows.size(); ++r) {
          const int k = rows[r];
          if (k <= P2) par.phi3[static_cast<size_t>(k - 1)] -= f * step[r];
          else par.phi2[static_cast<size_t>(k - P2 - 1)] -= f * step[r];
        }
      } else {
        for (size_t r = 0; r < rows.size(); ++r) (*theta)[r] = oldTheta[r] - f * step[r];
        (*model)(*theta, par.phi3, par.phi2, J);
      }
      if (positiveDefinite(par.phi3, p) && positiveDefinite(par.phi2, p)) break;
    }
    // converge
    bool done = true;
    for (int i = 0; i < nf; ++i)
      if (!(std::fabs(oldAlpha[static_cast<size_t>(i)] - par.alpha[static_cast<size_t>(i)]) < tol)) done = false;
    if (model == nullptr) {
      for (size_t r = 0; r < rows.size(); ++r)
        if (!(std::fabs(f * step[r]) < tol)) done = false;
    } else {
      for (int i = 0; i < P2; ++i)
        if (!(std::fabs(par.phi3[static_cast<size_t>(i)] - old3[static_cast<size_t>(i)]) < tol) ||
            !(std::fabs(par.phi2[static_cast<size_t>(i)] - old2[static_cast<size_t>(i)]) < tol))
          done = false;
    }
    if (done && iter > 1) {
      fr.converged = true;
      break;
    }
  }
  return fr;
}

}  // namespace korvel::twolevel
