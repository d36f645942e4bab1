#include "estimation/information.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/files.h"
#include "estimation/derivatives.h"
#include "estimation/fit_functions.h"
#include "input/korinp.h"
#include "output/equations.h"
#include "output/labels.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

constexpr double kMetricTolerance = 5.0e-12;
// The smallest pivot of an information matrix whose rank was judged on another scale.
constexpr double kRankedTolerance = 1.0e-300;

// Element (i, j) of the packed e, one-based.
double& el(std::span<double> e, int i, int j) {
  return e[static_cast<size_t>(engines::idx(i, j) - 1)];
}

// The warning of a failed inversion recorded in err, and the switches that keep the results
// phase from printing what depends on the inverse.
void report(State& st, std::span<double> e, int err) {
  if (err == 0) return;
  const std::string indent(16, ' ');
  reportLine(st, "");
  if (err > 0) {
    int matrix = 0, row = 0, col = 0;
    std::string text = parl(st, err, st.dim.slot(slot::IP), matrix, row, col, 1);
    st.ident.matrix = matrix;
    st.ident.word6 = row;
    st.ident.word7 = col;
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? std::string() : text.substr(first);
    // a plain-language model names the parameter in words
    if (equationForm(st) && matrix >= mat::LY && matrix <= mat::KA) {
      std::string rowName, colName;
      text = pathvar(st, matrix, row, col, LabelList::ofGroup(st), rowName, colName, true);
    }
    text.resize(std::min<size_t>(text.size(), 46));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    reportLine(st, " W_A_R_N_I_N_G: " + text + " may not be identified.");
    reportLine(st, indent + "Standard Errors, T-Values, Modification Indices,");
  } else {
    reportLine(st, " W_A_R_N_I_N_G: Fitted Covariance matrix is not positive definite.");
    reportLine(st, indent + "Chi-Square, Standard Errors, T-Values, Modification Indices,");
  }
  reportLine(st, indent + "and Standardized Residuals cannot be computed.");
  st.dim.slot(slot::LSE) = 0;
  st.dim.slot(slot::LTV) = 0;
  st.dim.slot(slot::LEC) = 0;
  st.outp.w(6) = 0;
  std::fill(e.begin(), e.end(), 0.0);
}

// The constraint Jacobian: the derivative table of the compiled nonlinear constraints, or
// that of the CO and IR constraints (after the information matrix).
std::span<const double> jacobian(State& st) {
  const int noi = st.dim.slot(slot::NOI), ncon = st.constr.ncon();
  if (st.nlcon.present > 0) return st.nlcon.cdelt;
  const int64_t off = static_cast<int64_t>(st.dim.slot(slot::E)) + st.dim.slot(slot::NOI2);
  return piece(st.work, off, static_cast<int64_t>(noi - ncon) * ncon);
}

}  // namespace

double meanInformationWeight(const State& st, int g) {
  if (st.outp.w(14) != 1 || st.means.w(1) == 0) return 1.0;
  const int ime = st.outp.ime() % 10;
  if (ime != 0 && ime != 2) return 1.0;
  if (g < 1 || g > st.work.size()) return 1.0;
  // the group's cases less one: its share of NOBS, the cases less one of all groups
  const double n1 = std::round(st.work[g] * st.dim.slot(slot::NOBS));
  return n1 >= 1.0 && std::isfinite(n1) ? (n1 + 1.0) / n1 : 1.0;
}

void omw(std::span<double> a, std::span<const double> b, int n) {
  for (int i = 0; i < n; ++i) a[static_cast<size_t>(i)] *= b[static_cast<size_t>(i)];
}

void rede(std::span<double> e, std::span<const double> dc, int noi, int ncon, int mode) {
  if (ncon <= 0) return;
  const int m = noi - ncon;
  if (m <= 0) return;
  const auto d = [&](int i, int c) { return dc[static_cast<size_t>(c - 1) * m + (i - 1)]; };
  std::vector<double> t(static_cast<size_t>(noi) + 1, 0.0);
  if (mode == 0) {
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= i; ++j) {
        for (int k = m + 1; k <= noi; ++k) {
          double s = 0.0;
          for (int l = m + 1; l <= noi; ++l) s += d(j, l - m) * el(e, k, l);
          t[static_cast<size_t>(k)] = s;
        }
        double add = 0.0;
        for (int k = m + 1; k <= noi; ++k)
          add += (t[static_cast<size_t>(k)] + el(e, k, j)) * d(i, k - m) + el(e, i, k) * d(j, k - m);
        el(e, i, j) += add;
      }
    return;
  }
  for (int i = m + 1; i <= noi; ++i) {
    for (int l = 1; l <= m; ++l) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += d(k, i - m) * el(e, k, l);
      t[static_cast<size_t>(l)] = s;
    }
    for (int j = 1; j <= i; ++j) {
      if (j <= m) {
        el(e, i, j) = t[static_cast<size_t>(j)];
      } else {
        double s = 0.0;
        for (int k = 1; k <= m; ++k) s += t[static_cast<size_t>(k)] * d(k, j - m);
        el(e, i, j) = s;
      }
    }
  }
}

namespace {

// The information matrix of every group into e (packed, order NOI), summed over the groups with
// their weights; false (err -1) when Sigma of a group fails.
bool fillInformation(State& st, int mode, bool estimates, int& err, std::span<double> e,
                     std::vector<double>& judged) {
  Dim& d = st.dim;
  WorkArray& xw = st.work;
  const int noi = d.slot(slot::NOI);
  const int64_t noi2 = static_cast<int64_t>(noi) * (noi + 1) / 2;
  std::fill(e.begin(), e.end(), 0.0);
  const int ng = std::max(d.slot(slot::NG), 1);
  const int ime = st.outp.ime() % 10 > 5 ? 4 : st.outp.ime() % 10;
  const int64_t ilo = d.slot(slot::ILO);
  const int ppq2 = d.slot(slot::PPQ2), ippq = d.slot(slot::IPPQ);
  const int64_t len = static_cast<int64_t>(ppq2) + ippq + 1;
  const std::span<double> res = piece(xw, d.slot(slot::RES), len);
  const std::span<double> i4 = piece(xw, d.slot(slot::I4), len);
  const std::span<double> work = piece(xw, d.slot(slot::I10), static_cast<int64_t>(ippq) * ippq);
  // ULS judges identification with the rows of D divided by the standard deviations of their
  // variables (the moments in correlation units): its own information D'D mixes moments whose
  // units may differ by many orders of magnitude
  const bool rowScaled = ime == 1 && mode > -3;
  judged.assign(rowScaled ? static_cast<size_t>(noi2) : 0, 0.0);
  std::vector<double> rowWeight, scaledI4;

  for (int g = 1; g <= ng; ++g) {
    if (g > 1) move(st, 1, true);
    err = 0;
    int status = 0;
    double scratch = 0.0;
    sigma(st, status, scratch);
    if (status != 0) {
      err = -1;
      move(st, -g, true);
      return false;
    }
    const double wg = xw[d.slot(slot::OBS)];
    const double meanWeight = estimates && !rowScaled ? meanInformationWeight(st, g) : 1.0;
    const int64_t wslot = d.slot(slot::W);
    const std::span<const double> weights =
        wslot >= 2 ? std::span<const double>(piece(xw, wslot, st.lw.w(1))) : std::span<const double>();
    const bool elementwise = mode == -5 && weights.size() >= static_cast<size_t>(ppq2);
    const std::span<const double> v =
        mode > -4 ? piece(xw, d.slot(slot::SIGI), ppq2) : piece(xw, d.slot(slot::SIG), ppq2);

    if (rowScaled) {
      // 1 / (s_ii s_jj) for a covariance, 1 / s_ii for a mean
      const std::span<const double> sm = piece(xw, d.slot(slot::S), ppq2);
      std::vector<double> var(static_cast<size_t>(ippq), 1.0);
      for (int i = 1; i <= ippq; ++i) {
        const double sii = sm[static_cast<size_t>(engines::isx(i, i) - 1)];
        if (sii > 0.0 && std::isfinite(sii)) var[static_cast<size_t>(i - 1)] = sii;
      }
      rowWeight.assign(static_cast<size_t>(len), 1.0);
      for (int i = 1; i <= ippq; ++i) {
        for (int j = 1; j <= i; ++j)
          rowWeight[static_cast<size_t>(engines::isx(i, j) - 1)] =
              1.0 / (var[static_cast<size_t>(i - 1)] * var[static_cast<size_t>(j - 1)]);
        rowWeight[static_cast<size_t>(ppq2 + i - 1)] = 1.0 / var[static_cast<size_t>(i - 1)];
      }
      scaledI4.resize(static_cast<size_t>(len));
    }
    // ULS with means moved off the sample means: the covariance residuals S - Sigma + dd' move
    // with the means as well, by dmu d' + d dmu' (d = m - mu)
    const bool coupled = ime == 1 && st.means.w(1) != 0 && st.information.meansMoved;
    std::vector<double> dm;
    if (coupled) dm.assign(res.begin() + ppq2, res.begin() + ppq2 + ippq);
    const int64_t base = static_cast<int64_t>(g - 1) * d.slot(slot::NPAR);
    const DeltaContext cx0(st);
    int64_t pos1 = base;
    for (int k1 = 1; k1 <= 12; ++k1) {
      MatrixShape s1;
      if (kkc(st, k1, s1) != 0) {
        pos1 += std::max(s1.size, 0);
        continue;
      }
      for (int i1 = 1; i1 <= s1.rows; ++i1)
        for (int j1 = 1; j1 <= (s1.sym ? i1 : s1.cols); ++j1) {
          ++pos1;
          const int32_t p1 = xw.getInt(ilo, pos1);
          if (p1 <= 0 || p1 > noi) continue;
          delta(st, cx0, k1, i1, j1, res, -1);
          if (coupled)
            for (int a = 1; a <= ippq; ++a)
              for (int b = 1; b <= a; ++b)
                res[static_cast<size_t>(engines::isx(a, b) - 1)] +=
                    res[static_cast<size_t>(ppq2 + a - 1)] * dm[static_cast<size_t>(b - 1)] +
                    dm[static_cast<size_t>(a - 1)] * res[static_cast<size_t>(ppq2 + b - 1)];
          if (elementwise) omw(res, weights, ppq2);
          wres(st, ppq2, ippq, weights, res, i4, v, work, d.slot(slot::MA), ime, k1);
          if (elementwise) omw(i4, weights, ppq2);
          if (meanWeight != 1.0)
            for (int a = 0; a < ippq; ++a) i4[static_cast<size_t>(ppq2 + a)] *= meanWeight;
          const double f = (k1 == mat::PH || k1 == mat::PS) && i1 == j1 ? 0.5 : 1.0;
          if (rowScaled)
            for (size_t q = 0; q < scaledI4.size(); ++q) scaledI4[q] = i4[q] * rowWeight[q];
          if (coupled) {
            // the weighted residual derivatives contracted with the mean derivatives of the
            // second parameter take in its share dmu d' + d dmu' of the covariance residuals
            const auto couple = [&](auto& w) {
              for (int a = 1; a <= ippq; ++a) {
                double s = 0.0;
                for (int b = 1; b <= ippq; ++b) {
                  const double o = w[static_cast<size_t>(engines::idx(a, b) - 1)];
                  s += (a == b ? 2.0 * o : o) * dm[static_cast<size_t>(b - 1)];
                }
                w[static_cast<size_t>(ppq2 + a - 1)] += s;
              }
            };
            couple(i4);
            if (rowScaled) couple(scaledI4);
          }
          const DeltaContext cx1(st);

          // the second sweep, up to and including pos1
          int64_t pos2 = base;
          for (int k2 = 1; k2 <= k1 && pos2 < pos1; ++k2) {
            MatrixShape s2;
            if (kkc(st, k2, s2) != 0) {
              pos2 += std::max(s2.size, 0);
              continue;
            }
            for (int i2 = 1; i2 <= s2.rows && pos2 < pos1; ++i2)
              for (int j2 = 1; j2 <= (s2.sym ? i2 : s2.cols) && pos2 < pos1; ++j2) {
                ++pos2;
                const int32_t p2 = xw.getInt(ilo, pos2);
                if (p2 <= 0 || p2 > noi) continue;
                double t = f * delta(st, cx1, k2, i2, j2, i4, 1);
                if (pos2 != pos1 && p2 == p1) t *= 2.0;
                el(e, p1, p2) += wg * t;
                if (rowScaled) {
                  double u = f * delta(st, cx1, k2, i2, j2, scaledI4, 1);
                  if (pos2 != pos1 && p2 == p1) u *= 2.0;
                  el(judged, p1, p2) += wg * u;
                }
              }
          }
        }
    }
  }
  move(st, -ng, true);
  return true;
}

}  // namespace

void info(State& st, int mode, int& err, int console, bool reuse, bool estimates) {
  Dim& d = st.dim;
  WorkArray& xw = st.work;
  const int noi = d.slot(slot::NOI);
  if (noi <= 0) return;
  const int64_t noi2 = static_cast<int64_t>(noi) * (noi + 1) / 2;
  std::span<double> e = piece(xw, d.slot(slot::E), noi2);

  if (st.mlmiss.pass() == 2) {
    if (mode >= 1) {
      const size_t n = std::min(e.size(), st.mlmiss.information.size());
      for (size_t i = 0; i < n; ++i) e[i] = st.mlmiss.scale * st.mlmiss.information[i];
    }
    return;
  }
  if (mode >= 1) {
    report(st, e, err);
    return;
  }

  const double tol = mode == -2 ? st.conv.ic : kMetricTolerance;
  const int ncon = st.constr.ncon();
  const bool reduce = (st.constr.nth() > 0 || st.nlcon.present > 0) && ncon > 0;
  // the matrix before its inversion is kept with the parameter area it was computed at (not
  // where the constraints reduce it: their Jacobian is not in that area)
  const int64_t npos = static_cast<int64_t>(d.slot(slot::NPRG)) + st.constr.nap();
  const std::span<const double> area = piece(xw, d.slot(slot::ISOL), npos);
  InformationCache& kept = st.information;
  // ULS judges identification on a row-scaled copy made beside the information: not kept
  const int ime = st.outp.ime() % 10 > 5 ? 4 : st.outp.ime() % 10;
  const bool rowScaled = ime == 1 && mode > -3;
  std::vector<double> judged;
  const bool keep = mode >= -3 && !reduce && !rowScaled && !area.empty();
  if (console == 1) scp(st, "Computing Information Matrix");
  const bool meansAsCases = estimates && meanInformationWeight(st, 1) != 1.0;
  if (reuse && keep && kept.valid && kept.method == st.outp.ime() && kept.pass == st.mlmiss.pass() &&
      kept.meansAsCases == meansAsCases && kept.matrix.size() == e.size() && kept.at.size() == area.size() &&
      std::memcmp(kept.at.data(), area.data(), area.size_bytes()) == 0) {
    std::copy(kept.matrix.begin(), kept.matrix.end(), e.begin());
    err = 0;
  } else {
    kept.valid = false;
    if (!fillInformation(st, mode, meansAsCases, err, e, judged)) return;
    if (reduce) rede(e, jacobian(st), noi, ncon, 0);
    if (reduce && rowScaled) rede(judged, jacobian(st), noi, ncon, 0);
    if (keep) {
      kept.at.assign(area.begin(), area.end());
      kept.matrix.assign(e.begin(), e.end());
      kept.method = st.outp.ime();
      kept.pass = st.mlmiss.pass();
      kept.meansAsCases = meansAsCases;
      kept.valid = true;
    }
  }
  if (mode <= -3) return;

  if (console == 1) scp(st, "Inverting Information Matrix");
  const int order = noi - std::max(ncon, 0);
  if (order > 0) {
    std::span<double> lead = e.first(static_cast<size_t>(order) * (order + 1) / 2);
    // inverted as a correlation-like matrix, so that the pivot test measures dependence
    // among the parameters whatever the units of the data
    std::vector<double> scale(static_cast<size_t>(order), 1.0);
    for (int i = 1; i <= order; ++i) {
      const double eii = el(e, i, i);
      if (eii > 0.0 && std::isfinite(eii)) scale[static_cast<size_t>(i - 1)] = 1.0 / std::sqrt(eii);
    }
    const auto rescale = [&] {
      for (int i = 1; i <= order; ++i)
        for (int j = 1; j <= i; ++j)
          el(e, i, j) *= scale[static_cast<size_t>(i - 1)] * scale[static_cast<size_t>(j - 1)];
    };
    rescale();
    double logdet = 0.0;
    int ier = 0;
    if (rowScaled) {
      // identified when the row-scaled information is; D'D is then of full rank, and only a
      // pivot that is not positive stops its inversion
      std::span<double> jl = std::span<double>(judged).first(lead.size());
      std::vector<double> unit(static_cast<size_t>(order), 1.0);
      for (int i = 1; i <= order; ++i) {
        const double jii = el(judged, i, i);
        if (jii > 0.0 && std::isfinite(jii)) unit[static_cast<size_t>(i - 1)] = 1.0 / std::sqrt(jii);
      }
      for (int i = 1; i <= order; ++i)
        for (int j = 1; j <= i; ++j) el(judged, i, j) *= unit[static_cast<size_t>(i - 1)] * unit[static_cast<size_t>(j - 1)];
      engines::ismsl(order, jl, jl, logdet, tol, ier);
      if (ier == 0) engines::ismsl(order, lead, lead, logdet, kRankedTolerance, ier);
    } else {
      engines::ismsl(order, lead, lead, logdet, tol, ier);
    }
    rescale();
    err = ier;
    // the parameters held on a bound of their interval are fixed: the covariance matrix of the
    // others given them (the Schur complement), and theirs 0
    if (ier == 0)
      for (const int32_t k : st.heldOnBound) {
        if (k < 1 || k > order || !(el(e, k, k) > 0.0)) continue;
        std::vector<double> column(static_cast<size_t>(order));
        for (int i = 1; i <= order; ++i) column[static_cast<size_t>(i - 1)] = el(e, i, k);
        const double ekk = el(e, k, k);
        for (int i = 1; i <= order; ++i)
          for (int j = 1; j <= i; ++j)
            el(e, i, j) -= column[static_cast<size_t>(i - 1)] * column[static_cast<size_t>(j - 1)] / ekk;
        for (int i = 1; i <= order; ++i) el(e, i, k) = 0.0;
      }
  }
  if (reduce) rede(e, jacobian(st), noi, ncon, 1);
}

}  // namespace korvel
