#include "estimation/iv_tsls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "estimation/fit_functions.h"
#include "output/messages.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

bool isZero(double v) { return std::fabs(v) <= kZero; }

// Fixes parameter position k (mode 1: this position only; 0: every position of its number),
// keeping NOI and NOI2 in step.
void fixPosition(State& st, Params& par, int64_t k, int mode) {
  Dim& d = st.dim;
  const int len = d.slot(slot::NPRG) + st.constr.nap();
  std::vector<int> ilo(static_cast<size_t>(len));
  for (int p = 1; p <= len; ++p) ilo[p - 1] = par.pat(p);
  int noi = d.slot(slot::NOI);
  engines::fixilo(ilo, static_cast<int>(k), noi, len, mode);
  for (int p = 1; p <= len; ++p) par.setPat(p, ilo[p - 1]);
  d.slot(slot::NOI) = noi;
  d.slot(slot::NOI2) = noi * (noi + 1) / 2;
}

GroupMatrix matrixOf(const State& st, int m, int slotNo, int64_t isol) {
  const Dim& d = st.dim;
  GroupMatrix g;
  const int32_t off = d.slot(slotNo);
  g.rows = d.desc(m, 1);
  g.colsWord = d.desc(m, 2);
  g.symmetric = m >= mat::PH;
  g.cols = g.symmetric ? g.rows : (g.colsWord > 0 ? g.colsWord : g.rows);
  if (off > 0 && g.rows > 0 && d.mpat(m) >= 0 && d.desc(m, 3) > 0) g.first = off - isol + 1;
  return g;
}

// Packed inverse with its failing step (0 when it succeeded).
int invert(int n, std::vector<double>& a, double tol) {
  if (n <= 0) return 0;
  double logdet = 0.0;
  int ier = 0;
  engines::ismsl(n, a, a, logdet, tol, ier);
  return ier;
}

// The first step k whose pivot of the packed matrix a (order n), eliminated in order, is
// below tol * d_k^2, that is the pivot of D^-1 a D^-1 below tol: a test that does not depend
// on the units of the variables. d holds the scale of each row (a scale that is not positive
// counts as 1). 0 when every pivot passes.
int scaledPivotFails(int n, const std::vector<double>& a, std::span<const double> d, double tol) {
  std::vector<double> w(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n) * (n + 1) / 2);
  auto at = [&](int i, int j) -> double& { return w[engines::isx(i, j) - 1]; };
  for (int k = 1; k <= n; ++k) {
    const double s = d[k - 1] > 0.0 ? d[k - 1] : 1.0;
    const double p = at(k, k);
    if (!(p >= tol * s * s) || !(p > 0.0)) return k;
    for (int i = k + 1; i <= n; ++i) {
      const double f = at(i, k) / p;
      for (int j = k + 1; j <= i; ++j) at(i, j) -= f * at(j, k);
    }
  }
  return 0;
}

// Packed inverse of a (order n) whose pivots are tested as in scaledPivotFails; returns the
// failing step, 0 when a holds the inverse.
int invertScaled(int n, std::vector<double>& a, std::span<const double> d, double tol) {
  if (n <= 0) return 0;
  const int k = scaledPivotFails(n, a, d, tol);
  return k != 0 ? k : invert(n, a, 0.0);
}

// A pivot below this fraction of its variable's variance (in correlation form: 1 - R^2 of the
// variable on those before it) is a linear dependence, not a near one.
constexpr double kSingular = 1.0e-10;

// The packed inverse of a (order n) where the moments a hold are of full rank, the rank judged
// in correlation form by a Cholesky factorisation with diagonal pivoting (the largest
// remaining pivot first: for a moment matrix what a pivoted QR is for the data): d holds the
// scale of each row (its diagonal is not below kSingular * d_k^2), and every pivot of the
// matrix in units of its own diagonal stays above kSingular. Nonzero where the matrix is
// singular.
int invertOfFullRank(int n, std::vector<double>& a, std::span<const double> d) {
  if (n <= 0) return 0;
  std::vector<double> c(static_cast<size_t>(n) * (n + 1) / 2), root(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const double v = a[engines::isx(i, i) - 1], s = d[i - 1] > 0.0 ? d[i - 1] : 1.0;
    if (!(v > kSingular * s * s) || !std::isfinite(v)) return i;
    root[i - 1] = std::sqrt(v);
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) c[engines::isx(i, j) - 1] = a[engines::isx(i, j) - 1] / (root[i - 1] * root[j - 1]);
  auto at = [&](int i, int j) -> double& { return c[engines::idx(i, j) - 1]; };
  std::vector<char> done(static_cast<size_t>(n), 0);
  for (int step = 1; step <= n; ++step) {
    int k = 0;
    for (int i = 1; i <= n; ++i)
      if (done[i - 1] == 0 && (k == 0 || at(i, i) > at(k, k))) k = i;
    const double p = at(k, k);
    if (!(p > kSingular)) return k;
    done[k - 1] = 1;
    for (int i = 1; i <= n; ++i) {
      if (done[i - 1] != 0) continue;
      const double f = at(i, k) / p;
      for (int j = 1; j <= i; ++j)
        if (done[j - 1] == 0) at(i, j) -= f * at(j, k);
    }
  }
  return invert(n, a, 0.0);
}

// Root of a diagonal moment (0 when it is not positive: invertScaled then takes 1).
double rootOf(double v) { return v > 0.0 ? std::sqrt(v) : 0.0; }

std::string trimmed(std::string s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  s = s.substr(b);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

int64_t GroupMatrix::pos(int i, int j) const {
  if (symmetric) return first + engines::idx(i, j) - 1;
  return first + static_cast<int64_t>(i - 1) * cols + (j - 1);
}

GroupModel GroupModel::current(const State& st) {
  const Dim& d = st.dim;
  GroupModel g;
  g.ip = d.slot(slot::IP);
  g.iq = d.slot(slot::IQ);
  g.m = d.slot(slot::M);
  g.n = d.slot(slot::N);
  g.ippq = d.slot(slot::IPPQ);
  const int64_t isol = d.slot(slot::ISOL);
  g.ly = matrixOf(st, mat::LY, slot::AY, isol);
  g.lx = matrixOf(st, mat::LX, slot::AX, isol);
  g.be = matrixOf(st, mat::BE, slot::B, isol);
  g.ga = matrixOf(st, mat::GA, slot::GA, isol);
  g.ph = matrixOf(st, mat::PH, slot::PHI, isol);
  g.ps = matrixOf(st, mat::PS, slot::PSI, isol);
  // one joint matrix of all error variances and covariances
  g.te.symmetric = true;
  g.te.rows = g.te.cols = g.ippq;
  if (d.slot(slot::TE) > 0 && g.ippq > 0 && (d.mpat(mat::TE) >= 0 || d.mpat(mat::TD) >= 0))
    g.te.first = d.slot(slot::TE) - isol + 1;
  return g;
}

double& PackedMatrix::at(int i, int j) { return a[engines::idx(i, j) - 1]; }
double PackedMatrix::at(int i, int j) const { return a[engines::idx(i, j) - 1]; }

void setgam(Params& par, const GroupMatrix& ga) {
  if (!ga.stored()) return;
  for (int i = 1; i <= ga.rows; ++i)
    for (int j = 1; j <= ga.cols; ++j) {
      const int64_t p = ga.pos(i, j);
      if (par.pat(p) > 0 && std::fabs(par.val(p)) < kZero) par.val(p) = 0.5;
    }
}

void sochk(State& st, Params& par, const GroupModel& g, int limit, std::span<double> record) {
  const GroupMatrix& ly = g.ly;
  for (int j = 1; j <= g.m; ++j) {
    record[j - 1] = 0.0;
    if (!g.ps.stored() || !ly.stored()) continue;
    const int64_t psjj = g.ps.pos(j, j);
    const int pnum = par.pat(psjj);
    if (!((pnum > 0 && pnum <= limit) || (pnum == 0 && par.val(psjj) == 0.0))) continue;
    auto defines = [&](int64_t p) {
      return (par.pat(p) == 0 && par.val(p) != 0.0) || par.pat(p) > limit;
    };
    bool defined = false;
    if (g.be.stored())
      for (int i = 1; i <= g.be.rows && !defined; ++i)
        if (i != j && (g.be.colsWord > 0)) defined = defines(g.be.pos(i, j));
    for (int i = 1; i <= ly.rows && !defined; ++i) defined = defines(ly.pos(i, j));
    if (defined) continue;

    auto shared = [&](int i) {  // another loading of column j carries the same number
      const int q = par.pat(ly.pos(i, j));
      for (int r = 1; r <= ly.rows; ++r)
        if (r != i && par.pat(ly.pos(r, j)) == q) return true;
      return false;
    };
    auto alone = [&](int i) {  // no other element of row i is free or non-zero
      for (int k = 1; k <= ly.cols; ++k) {
        if (k == j) continue;
        const int64_t p = ly.pos(i, k);
        if (par.pat(p) > 0 || par.val(p) != 0.0) return false;
      }
      return true;
    };
    int chosen = 0;
    for (int i = 1; i <= ly.rows && chosen == 0; ++i)
      if (par.pat(ly.pos(i, j)) > 0 && alone(i) && !shared(i)) chosen = i;
    for (int i = 1; i <= ly.rows && chosen == 0; ++i)
      if (par.pat(ly.pos(i, j)) > 0 && !shared(i)) chosen = i;
    if (chosen != 0) {
      const int64_t p = ly.pos(chosen, j);
      par.val(p) = 1.0;
      fixPosition(st, par, p, 1);
      record[j - 1] = chosen;
      continue;
    }
    // the variance sets the scale
    record[j - 1] = -j;
    par.val(psjj) = 1.0;
    fixPosition(st, par, psjj, 1);
    int lastFree = 0;
    for (int i = 1; i <= ly.rows; ++i)
      if (par.pat(ly.pos(i, j)) > 0) lastFree = par.pat(ly.pos(i, j));
    if (lastFree > 0)
      for (int i = 1; i <= ly.rows; ++i)
        if (par.pat(ly.pos(i, j)) == lastFree) par.val(ly.pos(i, j)) = 1.0;
  }
}

namespace {

// A free parameter at position p that a group before the current one carries too.
bool inEarlierGroup(const State& st, const Params& par, int64_t p) {
  const int32_t q = par.pat(p);
  if (q <= 0) return false;
  const int64_t earlier = static_cast<int64_t>(st.group.w(1) - 1) * st.dim.slot(slot::NPAR);
  for (int64_t l = 1; l <= earlier; ++l)
    if (par.pat(l) == q) return true;
  return false;
}

}  // namespace

int phist(State& st, Params& par, const GroupModel& g, const GroupMatrix& load, int mode) {
  if (st.outp.w(19) == 1) return 0;
  st.outp.w(13) = 0;
  const GroupMatrix& ph = g.ph;
  if (!ph.stored() || !load.stored()) return 0;
  const Dim& d = st.dim;
  for (int j = 1; j <= std::min(load.cols, ph.rows); ++j) {
    const int64_t phjj = ph.pos(j, j);
    if (par.pat(phjj) == 0 && mode == 1) {
      for (int i = 1; i <= load.rows; ++i) {
        const int64_t p = load.pos(i, j);
        if (par.pat(p) != 0 || isZero(par.val(p))) continue;
        const std::string r = std::to_string(i), c = std::to_string(j);
        if (st.units.connected(st.lunits.report)) {
          st.units.writeLine(st.lunits.report, "");
          st.units.writeLine(st.lunits.report, std::string(" W_A_R_N_I_N_G : Both LX(") + r + "," + c +
                                                   ") and PH(" + c + "," + c +
                                                   ") are fixed non-zero values.");
          st.units.writeLine(st.lunits.report, std::string(17, ' ') +
                                                   "KORVEL is unable to generate Starting "
                                                   "Values for this model.");
          st.units.writeLine(st.lunits.report, std::string(17, ' ') +
                                                   "The model will be estimated using the NS "
                                                   "option.");
        }
        st.outp.w(10) = 1;
      }
      continue;
    }
    bool any = false;
    for (int i = 1; i <= load.rows && !any; ++i) any = !isZero(par.val(load.pos(i, j)));
    // loadings equal to those of an earlier group take their scale from that group
    for (int i = 1; i <= load.rows && !any; ++i) any = inEarlierGroup(st, par, load.pos(i, j));
    if (any) continue;
    // a ksi without loadings: its variance is fixed at 1 in every group sharing it
    const int q = par.pat(phjj);
    if (q <= 0) continue;
    const int64_t npar = d.slot(slot::NPAR);
    const int64_t base = phjj - static_cast<int64_t>(st.group.w(1) - 1) * npar;
    for (int gr = 0; gr < d.slot(slot::NG); ++gr) {
      const int64_t p = base + gr * npar;
      if (par.pat(p) != q) continue;
      par.val(p) = 1.0;
      // a sentence that set this variance free in a later group is not applied
      for (const auto& f : st.talmore.freedLater) {
        if (f.position != p || !st.units.connected(st.lunits.report)) continue;
        const std::string at = f.line > 0 ? "Line " + std::to_string(f.line) + ": " : std::string();
        st.units.writeLine(st.lunits.report, " W_A_R_N_I_N_G : " + at + "the variance of " + f.name +
                                                 " in group " + std::to_string(gr + 1) + " is not set free:");
        st.units.writeLine(st.lunits.report, std::string(17, ' ') + "no loading of " + f.name +
                                                 " has a value, so its variance is fixed at 1 in every group.");
        st.units.writeLine(st.lunits.report, std::string(17, ' ') + "To free it, fix one of its loadings at 1 (Y = 1*" + f.name +
                                                 ") instead of its variance in group 1.");
      }
    }
    fixPosition(st, par, phjj, 0);
  }
  if (d.mpat(mat::PH) == 10) {
    // PH given as a correlation matrix (PH=ST): when loadings are still to be estimated,
    // they are estimated against a reference variable, and the variance step then scales
    // them to the unit variances; loadings that all have values are kept as they are
    bool estimated = false;
    for (int i = 1; i <= load.rows && !estimated; ++i)
      for (int j = 1; j <= load.cols && !estimated; ++j) {
        const int64_t p = load.pos(i, j);
        estimated = par.pat(p) > 0 && isZero(par.val(p));
      }
    if (estimated) st.outp.w(13) = 1;
    return 0;
  }
  if (st.outp.w(10) == 1) return 1;
  bool standard = true;
  for (int j = 1; j <= ph.rows && standard; ++j)
    for (int k = 1; k <= j && standard; ++k) {
      const int64_t p = ph.pos(j, k);
      standard = j == k ? std::fabs(par.val(p) - 1.0) <= kZero : par.pat(p) > 0;
    }
  if (standard) {
    st.outp.w(13) = 1;
    st.dim.mpat(mat::PH) = 10;
  }
  return 0;
}

void inssel(Params& par, const GroupMatrix& load, int nv, int nf, int offset,
            std::span<const double> s, int ippq, PackedMatrix& t, std::vector<int>& refs,
            int& composites) {
  refs.assign(static_cast<size_t>(std::max(nf, 0)), 0);
  if (nf <= 0) return;
  if (!load.stored()) {
    for (int j = 1; j <= nf; ++j) refs[j - 1] = offset + j;
    return;
  }
  auto lam = [&](int i, int j) -> double& { return par.val(load.pos(i, j)); };
  auto isFree = [&](int i, int j) { return par.pat(load.pos(i, j)) > 0; };
  auto S = [&](int a, int b) { return s[engines::idx(a, b) - 1]; };
  const int rows = std::min(nv, load.rows), cols = std::min(nf, load.cols);

  bool fallback = false;
  // preparation: a tentative reference and start values of lone loadings
  std::vector<int> prep;
  for (int j = 1; j <= cols && !fallback; ++j) {
    int nfree = 0;
    for (int i = 1; i <= rows; ++i) nfree += isFree(i, j) ? 1 : 0;
    const auto taken = [&](int i) { return std::find(prep.begin(), prep.end(), i) != prep.end(); };
    int r = 0;
    for (int i = 1; i <= rows && r == 0; ++i)
      if (std::fabs(lam(i, j)) >= kZero && !taken(i)) r = i;
    for (int i = 1; i <= rows && r == 0; ++i) {
      if (!isFree(i, j) || taken(i)) continue;
      bool other = false;
      for (int k = 1; k <= cols; ++k) other = other || (k != j && isFree(i, k));
      if (other) continue;
      r = i;
      lam(i, j) = 0.9 * std::sqrt(std::max(0.0, S(offset + i, offset + i)));
    }
    if (r == 0) {
      fallback = true;
      break;
    }
    prep.push_back(r);
    if (nfree == 1) {
      const double srr = S(offset + r, offset + r);
      for (int k = 1; k <= rows; ++k)
        if (isFree(k, j) && lam(k, j) == 0.0) {
          if (srr > 0.0) lam(k, j) = std::sqrt(S(offset + k, offset + k) / srr) * lam(r, j);
          break;
        }
    }
  }
  if (cols < nf) fallback = true;

  // assignment of the references, keeping their loading rows independent
  if (!fallback) {
    int assigned = 0;
    for (int i = 1; i <= rows && assigned < nf; ++i) {
      bool freeZero = false;
      for (int k = 1; k <= nf; ++k) freeZero = freeZero || (isFree(i, k) && isZero(lam(i, k)));
      if (freeZero) continue;
      int cand = 0;
      for (int k = 1; k <= nf; ++k)
        if (std::fabs(lam(i, k)) > kZero && refs[k - 1] == 0) cand = k;
      if (cand == 0) continue;
      refs[cand - 1] = i;
      std::vector<int> rr;
      for (int k = 1; k <= nf; ++k)
        if (refs[k - 1] != 0) rr.push_back(refs[k - 1]);
      const int q = static_cast<int>(rr.size());
      std::vector<double> gram(static_cast<size_t>(q) * (q + 1) / 2);
      for (int a = 1; a <= q; ++a)
        for (int b = 1; b <= a; ++b) {
          double sum = 0.0;
          for (int k = 1; k <= nf; ++k) sum += lam(rr[a - 1], k) * lam(rr[b - 1], k);
          gram[engines::isx(a, b) - 1] = sum;
        }
      std::vector<double> norms(static_cast<size_t>(q));
      for (int a = 1; a <= q; ++a) norms[a - 1] = rootOf(gram[engines::isx(a, a) - 1]);
      if (invertScaled(q, gram, norms, 1.0e-4) != 0)
        refs[cand - 1] = 0;
      else
        ++assigned;
    }
    if (assigned < nf) fallback = true;
  }

  if (!fallback) {
    // W = inverse of the loading rows of the references
    std::vector<double> a(static_cast<size_t>(nf) * nf), w(a.size());
    for (int j = 1; j <= nf; ++j)
      for (int k = 1; k <= nf; ++k)
        a[(j - 1) * nf + (k - 1)] = (j == k ? 1.0 : 0.0) - lam(refs[j - 1], k);
    int ier = 0;
    engines::inv(nf, a, w, ier);
    if (ier == 0) {
      for (int& r : refs) r += offset;
      auto W = [&](int j, int k) { return w[(j - 1) * nf + (k - 1)]; };
      for (int j = 1; j <= nf; ++j)
        for (int k = 1; k <= j; ++k) {
          double sum = 0.0;
          for (int x = 1; x <= nf; ++x)
            for (int y = 1; y <= nf; ++y) sum += W(j, x) * S(refs[x - 1], refs[y - 1]) * W(k, y);
          t.at(refs[j - 1], refs[k - 1]) = sum;
        }
      for (int i = 1; i <= ippq; ++i) {
        if (std::find(refs.begin(), refs.end(), i) != refs.end()) continue;
        for (int k = 1; k <= nf; ++k) {
          double sum = 0.0;
          for (int x = 1; x <= nf; ++x) sum += W(k, x) * S(i, refs[x - 1]);
          t.at(i, refs[k - 1]) = sum;
        }
      }
      return;
    }
    refs.assign(static_cast<size_t>(nf), 0);
  }

  // composites of the indicators
  std::vector<std::vector<double>> wts(static_cast<size_t>(nf), std::vector<double>(rows, 0.0));
  for (int j = 1; j <= nf; ++j)
    for (int i = 1; i <= rows; ++i) {
      if (j > cols) break;
      const double l = lam(i, j);
      wts[j - 1][i - 1] = std::fabs(l) > kZero ? l : (isFree(i, j) && isZero(l) ? 1.0 : 0.0);
    }
  std::vector<int> c(static_cast<size_t>(nf));
  for (int j = 1; j <= nf; ++j) c[j - 1] = ippq + composites + j;
  for (int j = 1; j <= nf; ++j) {
    const auto& wj = wts[j - 1];
    for (int v = 1; v <= ippq; ++v) {
      double sum = 0.0;
      for (int i = 1; i <= rows; ++i) sum += wj[i - 1] * S(offset + i, v);
      t.at(c[j - 1], v) = sum;
    }
    for (int k = 1; k <= j; ++k) {
      double sum = 0.0;
      for (int i = 1; i <= rows; ++i)
        for (int l = 1; l <= rows; ++l) sum += wj[i - 1] * wts[k - 1][l - 1] * S(offset + i, offset + l);
      t.at(c[j - 1], c[k - 1]) = sum;
    }
  }
  std::vector<double> dj(static_cast<size_t>(nf));
  for (int j = 1; j <= nf; ++j) {
    const double v = std::sqrt(std::fabs(t.at(c[j - 1], c[j - 1])));
    dj[j - 1] = v < 1.0e-10 ? 1.0 : v;
  }
  for (int j = 1; j <= nf; ++j) {
    for (int v = 1; v <= ippq; ++v) t.at(c[j - 1], v) /= dj[j - 1];
    for (int k = 1; k <= j; ++k) t.at(c[j - 1], c[k - 1]) /= dj[j - 1] * dj[k - 1];
  }
  refs = c;
  composites += nf;
}

void stasub(const Params& par, const GroupMatrix& mat, int row, int columns,
            std::span<const int> refs, bool skipDiagonal, Equation& eq) {
  for (int k = 1; k <= columns; ++k) {
    if (skipDiagonal && k == row) continue;
    const int var = refs[k - 1];
    if (!mat.stored()) {
      if (k == row) {
        eq.knownVar.push_back(var);
        eq.knownCoef.push_back(1.0);
      }
      continue;
    }
    if (!(mat.colsWord > 0 || k == row) || k > mat.cols || row > mat.rows) continue;
    const int64_t p = mat.pos(row, k);
    const double v = par.val(p);
    if (par.pat(p) > 0 && isZero(v)) {
      eq.unknownVar.push_back(var);
      eq.unknownPos.push_back(p);
    } else if (v != 0.0) {
      eq.knownVar.push_back(var);
      eq.knownCoef.push_back(v);
    }
  }
}

int elrins(const Equation& eq, int y, std::span<const int> instruments, const PackedMatrix& moments,
           bool iv, bool standardized, std::vector<double>& b) {
  const int u = static_cast<int>(eq.unknownVar.size());
  b.assign(static_cast<size_t>(u), 0.0);
  if (u == 0) return 0;
  std::vector<int> z;
  for (int v : instruments)
    if (v != y) z.push_back(v);
  const int h = static_cast<int>(z.size());
  if (h == 0) return 1;
  auto M = [&](int a, int c) { return moments.at(a, c); };
  // the singularity tests see the moments in the units of standard deviations
  std::vector<double> dz(static_cast<size_t>(h)), dx(static_cast<size_t>(u));
  for (int k = 0; k < h; ++k) dz[k] = rootOf(M(z[k], z[k]));
  for (int i = 0; i < u; ++i) dx[i] = rootOf(M(eq.unknownVar[i], eq.unknownVar[i]));
  // A = Sxz Szz^-1 (TSLS), Sxz (IV) or Sxz Dz^-2 (IV standardized: each instrument in units
  // of its standard deviation, so that the estimates do not depend on the units of an
  // instrument), u x h by rows
  std::vector<double> a(static_cast<size_t>(u) * h);
  for (int i = 0; i < u; ++i)
    for (int k = 0; k < h; ++k)
      a[i * h + k] = M(eq.unknownVar[i], z[k]) / (iv && standardized && dz[k] > 0.0 ? dz[k] * dz[k] : 1.0);
  if (!iv) {
    std::vector<double> szz(static_cast<size_t>(h) * (h + 1) / 2);
    for (int k = 1; k <= h; ++k)
      for (int l = 1; l <= k; ++l) szz[engines::isx(k, l) - 1] = M(z[k - 1], z[l - 1]);
    if (invertOfFullRank(h, szz, dz) != 0) return 1;
    std::vector<double> prod(a.size(), 0.0);
    for (int i = 0; i < u; ++i)
      for (int k = 1; k <= h; ++k) {
        double sum = 0.0;
        for (int l = 1; l <= h; ++l) sum += a[i * h + (l - 1)] * szz[engines::idx(l, k) - 1];
        prod[i * h + (k - 1)] = sum;
      }
    a = prod;
  }
  // Q = A Szx; under TSLS its diagonal is the part of each x that the instruments explain
  // (under IV the sum of its squared correlations with them times its variance), tested
  // against the variance of x
  std::vector<double> q(static_cast<size_t>(u) * (u + 1) / 2);
  for (int i = 1; i <= u; ++i)
    for (int j = 1; j <= i; ++j) {
      double sum = 0.0;
      for (int k = 0; k < h; ++k) sum += a[(i - 1) * h + k] * M(z[k], eq.unknownVar[j - 1]);
      q[engines::isx(i, j) - 1] = sum;
    }
  if (iv && !standardized) {
    // the start of ULS: an equation whose Q of the standardised variables has a pivot below
    // 0.01 is left to the least-squares fit on its own regressors
    std::vector<double> qs(q.size());
    auto scale = [](double v) { return v > 0.0 ? v : 1.0; };
    for (int i = 1; i <= u; ++i)
      for (int j = 1; j <= i; ++j) {
        double sum = 0.0;
        for (int k = 0; k < h; ++k)
          sum += M(eq.unknownVar[i - 1], z[k]) * M(z[k], eq.unknownVar[j - 1]) /
                 (scale(dz[k]) * scale(dz[k]));
        qs[engines::isx(i, j) - 1] = sum / (scale(dx[i - 1]) * scale(dx[j - 1]));
      }
    if (scaledPivotFails(u, qs, std::vector<double>(static_cast<size_t>(u), 1.0), 0.01) != 0 ||
        invert(u, q, 0.0) != 0)
      return 1;
  } else if (invertOfFullRank(u, q, dx) != 0) {
    return 1;
  }
  std::vector<double> r(static_cast<size_t>(h));
  for (int k = 0; k < h; ++k) {
    double v = M(z[k], y);
    for (size_t w = 0; w < eq.knownVar.size(); ++w)
      if (eq.knownVar[w] != y) v -= eq.knownCoef[w] * M(z[k], eq.knownVar[w]);
    r[k] = v;
  }
  std::vector<double> ar(static_cast<size_t>(u));
  for (int i = 0; i < u; ++i) {
    double sum = 0.0;
    for (int k = 0; k < h; ++k) sum += a[i * h + k] * r[k];
    ar[i] = sum;
  }
  for (int i = 1; i <= u; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= u; ++j) sum += q[engines::idx(i, j) - 1] * ar[j - 1];
    b[i - 1] = sum;
  }
  return 0;
}

void unsolved(State& st, const Params& par, std::span<const int64_t> positions) {
  for (const int64_t p : positions) {
    const int32_t k = par.pat(p);
    if (k > 0 && std::find(st.unsolvedStart.begin(), st.unsolvedStart.end(), k) == st.unsolvedStart.end())
      st.unsolvedStart.push_back(k);
  }
}

int omega(State& st, Params& par, const GroupModel& g, PackedMatrix& c, int reportSwitch) {
  const Dim& d = st.dim;
  const int mn = g.m + g.n, ippq = g.ippq, ppq2 = ippq * (ippq + 1) / 2;
  c = PackedMatrix(mn);
  const int64_t sOff = d.slot(slot::S);
  auto S = [&](int i, int j) { return st.work[sOff + engines::idx(i, j) - 1]; };
  auto te = [&](int i, int j) -> double { return g.te.stored() ? par.val(g.te.pos(i, j)) : 0.0; };

  if (g.ly.rows == 0 && g.lx.rows == 0) {
    for (int i = 1; i <= std::min(mn, ippq); ++i)
      for (int j = 1; j <= i; ++j) c.at(i, j) = S(i, j) - te(i, j);
    // with identity loadings the ksi-variables are the x-variables
    if ((g.m == 0 || g.m == g.ip) && g.ph.stored())
      for (int i = 1; i <= g.ph.rows && g.ip + i <= ippq; ++i)
        for (int j = 1; j <= i; ++j) {
          const int64_t p = g.ph.pos(i, j);
          if (par.pat(p) > 0 && isZero(par.val(p))) par.val(p) = S(g.ip + i, g.ip + j);
        }
    return 0;
  }

  // residuals at the current values; each is weighted by 1 / (sd_a sd_b), so that the
  // least-squares fit below sees the moments in the units of standard deviations
  std::vector<double> res(static_cast<size_t>(ppq2)), weight(static_cast<size_t>(ppq2));
  {
    std::vector<double> sd(static_cast<size_t>(ippq));
    for (int i = 1; i <= ippq; ++i) {
      const double v = S(i, i);
      sd[i - 1] = v > 0.0 ? std::sqrt(v) : 1.0;
    }
    for (int a = 1; a <= ippq; ++a)
      for (int b = 1; b <= a; ++b) weight[engines::isx(a, b) - 1] = 1.0 / (sd[a - 1] * sd[b - 1]);
  }
  {
    const int saved = st.outp.ime();
    st.outp.ime() = 1;
    int status = 0;
    double f = 0.0;
    sigma(st, status, f);
    st.outp.ime() = saved;
    const int64_t sig = d.slot(slot::SIG);
    for (int k = 1; k <= ppq2; ++k)
      res[k - 1] = st.work[sOff + k - 1] - (status == 0 ? st.work[sig + k - 1] : 0.0);
  }

  // the unknowns: latent pairs (i, j) with an eta, PH elements, TE elements
  struct Unknown {
    int kind;  // 0 latent with an eta, 1 PH, 2 TE
    int i, j;
  };
  std::vector<Unknown> unk;
  for (int i = 1; i <= mn; ++i)
    for (int j = 1; j <= std::min(i, g.m); ++j) unk.push_back({0, i, j});
  if (g.ph.stored())
    for (int i = 1; i <= g.ph.rows; ++i)
      for (int j = 1; j <= i; ++j) {
        const int64_t p = g.ph.pos(i, j);
        if (st.outp.w(13) == 1 || (par.pat(p) > 0 && isZero(par.val(p))))
          unk.push_back({1, g.m + i, g.m + j});
      }
  int nLatent = static_cast<int>(unk.size());
  if (g.te.stored())
    for (int i = 1; i <= ippq; ++i)
      for (int j = 1; j <= i; ++j) {
        const int64_t p = g.te.pos(i, j);
        if (par.pat(p) > 0 && isZero(par.val(p))) unk.push_back({2, i, j});
      }
  // the position of a PH or TE unknown
  const auto position = [&](const Unknown& u) {
    return u.kind == 1 ? g.ph.pos(u.i - g.m, u.j - g.m) : g.te.pos(u.i, u.j);
  };
  if (static_cast<int>(unk.size()) > ppq2) {
    for (size_t k = static_cast<size_t>(ppq2); k < unk.size(); ++k)
      if (unk[k].kind != 0) unsolved(st, par, std::vector<int64_t>{position(unk[k])});
    unk.resize(static_cast<size_t>(ppq2));
  }
  nLatent = std::min(nLatent, static_cast<int>(unk.size()));

  // loadings of observed variable v on latent variable e (identity for a block without rows)
  auto lambda = [&](int v, int e) -> double {
    if (v <= g.ip) {
      if (e > g.m) return 0.0;
      if (g.ly.rows == 0) return v == e ? 1.0 : 0.0;
      return e <= g.ly.cols && g.ly.stored() ? par.val(g.ly.pos(v, e)) : 0.0;
    }
    if (e <= g.m) return 0.0;
    const int x = v - g.ip, k = e - g.m;
    if (g.lx.rows == 0) return x == k ? 1.0 : 0.0;
    return k <= g.lx.cols && g.lx.stored() ? par.val(g.lx.pos(x, k)) : 0.0;
  };
  auto column = [&](const Unknown& u, std::vector<double>& col) {
    col.assign(static_cast<size_t>(ppq2), 0.0);
    if (u.kind == 2) {
      col[engines::idx(u.i, u.j) - 1] = 1.0;
      return;
    }
    for (int a = 1; a <= ippq; ++a)
      for (int b = 1; b <= a; ++b) {
        double v = lambda(a, u.i) * lambda(b, u.j);
        if (u.i != u.j) v += lambda(a, u.j) * lambda(b, u.i);
        col[engines::isx(a, b) - 1] = v;
      }
  };

  std::vector<double> sol;
  int failedAt = 0;  // 0, or the unknown whose pivot failed
  bool fellBack = false;  // no solution: sol holds the right-hand sides
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int nu = static_cast<int>(unk.size());
    std::vector<std::vector<double>> cols(static_cast<size_t>(nu));
    for (int k = 0; k < nu; ++k) {
      column(unk[k], cols[k]);
      for (int p = 0; p < ppq2; ++p) cols[k][p] *= weight[p];
    }
    std::vector<double> ne(static_cast<size_t>(nu) * (nu + 1) / 2), rhs(static_cast<size_t>(nu));
    std::vector<double> norms(static_cast<size_t>(nu));
    for (int k = 1; k <= nu; ++k) {
      double r = 0.0;
      for (int p = 0; p < ppq2; ++p) r += cols[k - 1][p] * weight[p] * res[p];
      rhs[k - 1] = r;
      for (int l = 1; l <= k; ++l) {
        double s = 0.0;
        for (int p = 0; p < ppq2; ++p) s += cols[k - 1][p] * cols[l - 1][p];
        ne[engines::isx(k, l) - 1] = s;
      }
      norms[k - 1] = rootOf(ne[engines::isx(k, k) - 1]);
    }
    const int ier = invertScaled(nu, ne, norms, 5.0e-12);
    if (ier == 0) {
      sol.assign(static_cast<size_t>(nu), 0.0);
      for (int k = 1; k <= nu; ++k) {
        double s = 0.0;
        for (int l = 1; l <= nu; ++l) s += ne[engines::idx(k, l) - 1] * rhs[l - 1];
        sol[k - 1] = s;
      }
      break;
    }
    failedAt = ier;
    if (ier > nLatent && attempt == 0) {
      // without the TE unknowns, which keep their values
      for (size_t k = static_cast<size_t>(nLatent); k < unk.size(); ++k)
        unsolved(st, par, std::vector<int64_t>{position(unk[k])});
      unk.resize(static_cast<size_t>(nLatent));
      continue;
    }
    sol = rhs;
    fellBack = true;
    break;
  }
  // a fit that could not be solved leaves no estimates
  bool latentUnsolved = false;
  if (fellBack)
    for (const Unknown& u : unk) {
      if (u.kind == 0) latentUnsolved = true;
      else unsolved(st, par, std::vector<int64_t>{position(u)});
    }

  bool phFailed = false;
  for (size_t k = 0; k < unk.size(); ++k) {
    const Unknown& u = unk[k];
    if (u.kind == 2) {
      par.val(g.te.pos(u.i, u.j)) += sol[k];
    } else if (u.kind == 1) {
      par.val(g.ph.pos(u.i - g.m, u.j - g.m)) += sol[k];
      if (failedAt == static_cast<int>(k) + 1) phFailed = true;
    } else {
      c.at(u.i, u.j) = sol[k];
    }
  }
  if (phFailed && reportSwitch == 1) {
    const Unknown& u = unk[static_cast<size_t>(failedAt - 1)];
    const int64_t vl = d.slot(slot::VL) + ippq - 1;
    auto name = [&](int e) {
      const int64_t k = vl + e;
      return k >= 1 && k <= st.labels.size() ? trimmed(st.labels[k]) : std::string();
    };
    if (u.i == u.j) {
      er(st, 2, 1, std::string("The Error Variance for ") + name(u.i) + " may not be identified.");
    } else {
      er(st, 2, 0, std::string("The Error Covariance for ") + name(u.i) + " and " + name(u.j));
      er(st, 2, 3, "may not be identified.");
    }
    return 1;
  }

  // PH after the step: positive diagonal, scales, correlations when standardised
  if (g.ph.stored()) {
    const GroupMatrix& ph = g.ph;
    bool positive = false;
    for (int j = 1; j <= ph.rows; ++j) positive = positive || par.val(ph.pos(j, j)) > 0.0;
    if (!positive)
      for (int j = 1; j <= ph.rows; ++j)
        for (int k = 1; k <= j; ++k) par.val(ph.pos(j, k)) = -par.val(ph.pos(j, k));
    std::vector<double> dj(static_cast<size_t>(ph.rows));
    for (int j = 1; j <= ph.rows; ++j) {
      double& v = par.val(ph.pos(j, j));
      if (failedAt != 0 && std::fabs(v) < kZero) v = 1.0;
      double dd = v >= 0.0 ? std::sqrt(v) : -std::sqrt(-v);
      if (std::fabs(dd) <= 1.0e-10) dd = 1.0;
      dj[j - 1] = dd;
    }
    if (st.outp.w(13) == 1 && g.lx.stored()) {
      for (int j = 1; j <= std::min(ph.rows, g.lx.cols); ++j)
        for (int i = 1; i <= g.lx.rows; ++i) par.val(g.lx.pos(i, j)) *= dj[j - 1];
      for (int j = 1; j <= ph.rows; ++j)
        for (int k = 1; k <= j; ++k) par.val(ph.pos(j, k)) /= dj[j - 1] * dj[k - 1];
    }
    for (int j = 1; j <= std::min(ph.rows, g.n); ++j)
      for (int k = 1; k <= j; ++k) c.at(g.m + j, g.m + k) = par.val(ph.pos(j, k));
  }
  return latentUnsolved ? 2 : 0;
}

}  // namespace korvel
