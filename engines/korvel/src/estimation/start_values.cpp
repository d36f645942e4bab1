/*
 * Prepares the moment matrices of a multi-group structural equation model and computes first
 * values for its free parameters. korsta walks the groups by moving the per-group slots of State:
 * it turns sample sizes into weights, tests and where asked ridges S, gathers the fit constant,
 * lists the matrix and calls start. start works on the group the slots stand at, in an order its
 * steps depend on: loadings, latent covariances, structural coefficients, then structural error
 * covariances. S is handled as a view into the shared work array, so a change korsta makes to it
 * is what later steps read. The slots must stand at group 1 when korsta begins, and its returns
 * put them there again.
 */
#include "estimation/start_values.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <vector>

#include "driver/dump.h"
#include "driver/files.h"
#include "estimation/efa.h"
#include "estimation/fit_functions.h"
#include "estimation/iv_tsls.h"
#include "input/korinp.h"
#include "output/messages.h"
#include "output/technical.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

std::span<double> wspan(State& st, int64_t first, int64_t n) {
  if (first < 1 || n <= 0) return {};
  assert(first + n - 1 <= st.work.size());
  return std::span<double>(st.work.at(first), static_cast<size_t>(n));
}

void toGroup(State& st, int from, int to) {
  const int k = to - from;
  if (k == 0) return;
  // A backward step is passed one larger in size than the distance: from group 3 to group 1, k is
  // -2 and the argument is -3, while from 1 to 2 it is simply 1.
  move(st, k < 0 ? k - 1 : k, true);
}

std::span<double> scaleRecord(State& st) {
  const int64_t mn = st.dim.slot(slot::M) + st.dim.slot(slot::N);
  // With /GROUP/ word 2 at 101 and M + N = 5 the record covers 96 to 100. It is empty when the
  // model has no latent variables.
  return wspan(st, st.group.w(2) - mn, mn);
}

namespace {

// Keeps the method code for the duration of a scope.
struct MethodGuard {
  State& st;
  int saved;
  // The code is read once at construction, so the guard must be made before the scope changes it.
  explicit MethodGuard(State& s) : st(s), saved(s.outp.ime()) {}
  ~MethodGuard() { st.outp.ime() = saved; }
};

// The inverse of the current group's S into SIGI; returns the failure indicator.
int invertS(State& st, double& logdet) {
  const Dim& d = st.dim;
  const int ippq = d.slot(slot::IPPQ), ppq2 = ippq * (ippq + 1) / 2;
  auto s = wspan(st, d.slot(slot::S), ppq2);
  auto sigi = wspan(st, d.slot(slot::SIGI), ppq2);
  int ier = 0;
  logdet = 0.0;
  // An order of zero counts as success with a log determinant of 0.
  if (ppq2 == 0) return 0;
  ismslScaled(ippq, s, sigi, logdet, 5.0e-12, ier);
  return ier;
}

void report(State& st, const std::string& line) {
  if (st.units.connected(st.lunits.report)) st.units.writeLine(st.lunits.report, line);
}

// Why the moment matrix s of order n is not positive definite, on the correlation scale: the
// first variable whose variance is not positive, or that the variables before it determine.
std::string notPositiveDefinite(const State& st, std::span<const double> s, int n, int ma,
                                bool ridgeTaken) {
  const std::string matrix = ma == 2 ? "covariance" : ma == 3 ? "correlation" : "moment";
  const int64_t vl = st.dim.slot(slot::VL);
  const auto name = [&](int i) {
    // vl is a one-based offset into the labels. A label outside the table, or one that is all
    // blanks, falls back to a name such as VAR 3.
    std::string l = vl > 0 && vl + i - 1 <= st.labels.size() ? st.labels[vl + i - 1] : std::string();
    l.erase(0, l.find_first_not_of(' '));
    l.erase(l.find_last_not_of(' ') + 1);
    return l.empty() ? "VAR " + std::to_string(i) : l;
  };
  std::string why;
  double logdet = 0.0;
  int ier = 0;
  std::vector<double> inv(s.size());
  ismslScaled(n, s, inv, logdet, 5.0e-12, ier);
  // Only a code from 1 to n is read as the number of a variable. With other codes the reason stays
  // empty and the message goes out without the part in parentheses.
  if (ier >= 1 && ier <= n) {
    const double v = s[static_cast<size_t>(engines::isx(ier, ier) - 1)];
    // the variance of variable ier left by the variables before it, on the correlation scale
    double left = 1.0;
    // The value left is 1 - r' inv(L) r / v, where L is the block of the earlier variables and r
    // the row of variable ier. With two unit variances, a covariance of 1 leaves 1 - 1 = 0, so the
    // variable is called a linear function of the others; a covariance of 1.2 leaves 1 - 1.44 =
    // -0.44, which no real data can give, so it contradicts the earlier one.
    if (v > 0.0 && ier > 1) {
      const int k = ier - 1;
      std::vector<double> lead(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k) * (k + 1) / 2);
      int leadIer = 0;
      ismslScaled(k, lead, lead, logdet, 5.0e-12, leadIer);
      for (int i = 1; i <= k && leadIer == 0; ++i)
        for (int j = 1; j <= k; ++j)
          left -= s[static_cast<size_t>(engines::idx(ier, i) - 1)] * lead[static_cast<size_t>(engines::idx(i, j) - 1)] *
                  s[static_cast<size_t>(engines::idx(ier, j) - 1)] / v;
    }
    if (!(v > 0.0))
      why = name(ier) + " has a variance of " + (v == 0.0 ? "zero" : "less than zero");
    else if (left > -1.0e-8)
      why = name(ier) + " is a linear function of the others";
    else
      why = name(ier) + " contradicts the variables before it";
  }
  std::string text = "the " + matrix + " matrix is not positive definite";
  if (!why.empty()) text += " (" + why + ")";
  if (!ridgeTaken) text += "; add RO for the ridge option";
  return text;
}

// korsta's start values of the default model from the moments of group 1.
void defaultModel(State& st) {
  Dim& d = st.dim;
  Params par(st.work, d);
  const GroupModel g = GroupModel::current(st);
  const int64_t sOff = d.slot(slot::S);
  auto S = [&](int i, int j) { return st.work[sOff + engines::idx(i, j) - 1]; };
  // With word 14 at 0, TE starts at the full observed variances and the PS diagonal only receives
  // free parameter numbers; its values are left to start. Otherwise PS and PH are copied straight
  // from S.
  if (st.outp.w(14) == 0) {
    for (int i = 1; i <= g.ippq; ++i) {
      if (g.te.stored()) par.val(g.te.pos(i, i)) = S(i, i);
      if (i <= g.m && g.ps.stored()) {
        // Each new free PS element takes the next parameter number, and NOI2 must follow as the
        // packed size for NOI: going from 10 to 11 parameters makes NOI2 = 11 * 12 / 2 = 66.
        const int noi = d.slot(slot::NOI) + 1;
        d.slot(slot::NOI) = noi;
        d.slot(slot::NOI2) = noi * (noi + 1) / 2;
        par.setPat(g.ps.pos(i, i), noi);
      }
    }
    if (g.ph.stored())
      for (int j = 1; j <= g.ph.rows; ++j) par.val(g.ph.pos(j, j)) = 1.0;
  } else {
    for (int i = 1; i <= std::min(g.ip, g.m); ++i)
      if (g.ps.stored()) {
        par.val(g.ps.pos(i, i)) = S(i, i);
        for (int j = 1; j < i; ++j) par.val(g.ps.pos(i, j)) = 0.0;
      }
    if (g.ph.stored())
      for (int i = 1; i <= std::min(g.iq, g.ph.rows); ++i)
        for (int j = 1; j <= i; ++j) par.val(g.ph.pos(i, j)) = S(g.ip + i, g.ip + j);
  }
}

}  // namespace

int korsta(State& st, int talmore, int& ridge, int& estimate, int& startFailure, int modelMode,
           std::vector<int32_t>& ivpar) {
  (void)ivpar;
  Dim& d = st.dim;
  dump(st, "KORTART loaded");
  if (modelMode == 0) {
    auto rec = scaleRecord(st);
    std::fill(rec.begin(), rec.end(), 0.0);
  }
  // This must come before the sample-size warning and before start, since it can raise NOI, which
  // both of them read.
  if (modelMode == 1) defaultModel(st);

  // once for the problem
  if (st.spssInfo.w(3) == 2 || st.spssInfo.w(3) == 3) d.slot(slot::MA) = st.spssInfo.w(3);
  const int ma = d.slot(slot::MA);
  st.lamm.w(1) = ma == 5 ? 1 : 0;
  const int nd = d.slot(slot::ND);
  std::string format = nd > 8 ? std::string("(D11.3)") : std::string("(F11.3)");
  // Index 5 is the digit after the point, so ND = 5 turns (F11.3) into (F11.5). A negative ND is
  // clamped to 0.
  if (nd <= 8) format[5] = static_cast<char>('0' + std::clamp(nd, 0, 9));
  format.resize(16, ' ');
  st.form.numberFormat = format;
  st.form.w(11) = nd;
  double accum = 0.0;
  int64_t nobs = 0;
  startFailure = 0;
  st.unsolvedStart.clear();
  const int ng = d.slot(slot::NG);
  const int ime = st.outp.ime();
  for (int g = 1; g <= ng; ++g) {
    // The total has to be complete before the group loop, which divides each group's record by it:
    // sizes 60 and 40 become the weights 0.6 and 0.4.
    double& rec = st.work[g];
    if (ime > 9 && rec <= 0.0) rec = 100.0;
    nobs += static_cast<int64_t>(std::llround(rec));
  }
  // The slot holds 32 bits, so it is capped; the arithmetic below goes on with the 64-bit nobs.
  d.slot(slot::NOBS) = static_cast<int32_t>(std::min<int64_t>(nobs, INT32_MAX));
  if (ng + nobs < d.slot(slot::NOI)) {
    report(st, "");
    report(st, " W_A_R_N_I_N_G: Total sample size is smaller than the number of parameters.");
    report(st, std::string(16, ' ') + "Parameter estimates are unreliable.");
  }

  const int efap2 = st.efap.w(2);
  const int ippq = d.slot(slot::IPPQ);
  const int method = ime % 10;
  // On entry this field is the ridge constant; before the normal return it is overwritten with the
  // constant of the fit function. The copy keeps the ridge value for all groups.
  const double rc = st.form.constant;
  for (int g = 1; g <= ng; ++g) {
    st.group.w(1) = g;
    const int ppq2 = ippq * (ippq + 1) / 2;
    auto s = wspan(st, d.slot(slot::S), ppq2);
    const int64_t obs = d.slot(slot::OBS);  // this group's record
    double w = st.work[obs];
    const bool weighted = !(estimate == 0 && ime < 10);  // no model: no weight, no test
    if (weighted) {
      w = nobs > 0 ? st.work[obs] / static_cast<double>(nobs) : 0.0;
      st.work[obs] = w;
    }

    // positive definiteness and ridge
    int pd = 0;
    double logdet = 0.0;
    // When this test is skipped, pd and logdet stay 0, so the matrix passes and adds nothing to
    // the fit constant, unless the ridge below inverts it.
    if (weighted && st.conv.w(8) == 0 && (method == 0 || method == 2)) pd = invertS(st, logdet);
    // the ridge only when asked for: RO always, RC= for a matrix that is not positive definite
    if (weighted && (ridge == 1 || (pd != 0 && rc > 0.0 && st.form.ridgeAsked))) {
      // the ridged matrix is the one analysed: start values, fit and standard errors all
      // see it (no error variance takes the amount added back out of the model)
      double c = rc;
      // Only the diagonal grows. The first pass multiplies it by 1 + rc; each later pass raises c
      // tenfold and divides out the previous factor, so the factors do not pile up. With rc = 1
      // the totals are 2, 11, 101, 1001 and 10001, after which c = 100000 ends the search even if
      // the matrix still fails.
      for (;;) {
        for (int i = 1; i <= ippq; ++i) {
          double& sii = s[engines::isx(i, i) - 1];
          if (c == rc)
            sii = (1.0 + c) * sii;
          else
            sii = (1.0 + c) * sii / (1.0 + c / 10.0);
        }
        logdet = 0.0;
        pd = invertS(st, logdet);
        if (ridge == 1) break;
        c = 10.0 * c;
        if (!(pd != 0 && c < 100000.0 * rc)) break;
      }
      report(st, "");
      report(st, "");
      // The search has already multiplied c by 10 when it stops, so the constant in effect is c /
      // 10. The RO pass breaks out before that step and prints c itself.
      if (ridge != 1) {
        for (const auto& l : engines::fwrite(
                 "(1X,A,/,17X,A,F8.3)",
                 {std::string("W_A_R_N_I_N_G: Matrix to be analyzed is not positive definite,"),
                  std::string("ridge option taken with ridge constant ="), c / 10.0}))
          report(st, l);
      } else {
        // RO: the matrix analysed is the ridged one, and the report says by what constant
        report(st, engines::fwrite("(1X,A,F8.3)", {std::string("Ridge option taken with ridge constant ="), c})[0]);
      }
    }

    // kind of the printed matrix
    int kind = ma == 5 ? 1 : std::min(ma, 3);

    // x-variables that are their own ksi-variables: PH is their covariance matrix, held there
    // when they are fixed (FI), else the start of its free elements (the user's fixed values stay)
    const GroupModel gm = GroupModel::current(st);
    Params par(st.work, d);
    // This follows the ridge on purpose of order: the variances copied into PH include the amount
    // added to the diagonal.
    if (d.slot(slot::LFI) != 0 && gm.ph.stored()) {
      const int ip = d.slot(slot::IP);
      const bool fixedX = d.slot(slot::LFI) == 1;
      for (int i = 1; i <= gm.ph.rows && ip + i <= ippq; ++i)
        for (int j = 1; j <= i; ++j)
          if (fixedX || par.pat(gm.ph.pos(i, j)) > 0)
            par.val(gm.ph.pos(i, j)) = s[engines::idx(ip + i, ip + j) - 1];
    }
    if (gm.ph.stored())
      for (int j = 1; j <= gm.ph.rows; ++j)
        if (st.outp.w(13) == 1 && std::fabs(par.val(gm.ph.pos(j, j))) < kZero)
          par.val(gm.ph.pos(j, j)) = 1.0;

    // a correlation matrix under WLS or DWLS keeps its variances aside
    bool variances = false;
    // The diagonal is set to exactly 1 while the old values are collected. If one of them differed
    // from 1 by more than kZero, all are put back and variances is set, which also keeps start
    // from being called for this group.
    std::vector<double> saved;
    if (ma == 3 && method > 3) {
      bool differs = false;
      for (int i = 1; i <= ippq; ++i) {
        double& sii = s[engines::isx(i, i) - 1];
        saved.push_back(sii);
        differs = differs || std::fabs(sii - 1.0) > kZero;
        sii = 1.0;
      }
      if (differs) {
        for (int i = 1; i <= ippq; ++i) s[engines::isx(i, i) - 1] = saved[i - 1];
        variances = true;
      }
    }
    // The title depends on the diagonal: a correlation matrix whose diagonal is no longer exactly
    // 1, for instance after the ridge, is listed as a covariance matrix.
    for (int i = 1; i <= ippq; ++i)
      if (s[engines::isx(i, i) - 1] != 1.0 && kind == 3) kind = 2;

    // fit constants
    accum -= static_cast<double>(nobs) * w * logdet;
    // The group's share of the fit constant: with 4 variables, logdet = -1.5 and w = 0.6 it is 2.5
    // * 0.6 = 1.5.
    st.work[obs + ng] = (ippq + logdet) * w;

    // listing
    report(st, "");
    std::string titleLine(1, ' ');
    titleLine.append(st.labels.text80(d.slot(slot::TXT)));
    report(st, titleLine);
    int shown = ippq;
    if (st.efap.w(4) != 0) shown = st.efap.w(4);
    static const char* titles[3] = {"Moment Matrix", "Covariance Matrix", "Correlation Matrix"};
    const std::string title = kind == 1 && ma == 5 ? "Augmented Moment Matrix" : titles[kind - 1];
    showMatrix(st, s, std::min(shown, ippq), title, d.slot(slot::VL), 0);
    if (ma != 5) {
      // The means lie directly behind the packed triangle of S, so with 3 variables they begin 6
      // places after its first element.
      if (st.means.w(1) != 0)
        showMatrix(st, wspan(st, d.slot(slot::S) + ppq2, ippq), ippq, "Means", d.slot(slot::VL), 1);
      if (variances) showMatrix(st, saved, ippq, "Variances", d.slot(slot::VL), 1);
    }
    // The failure is acted on only after the listing, so the user sees the matrix that failed. The
    // slots go back to group 1 before leaving.
    if (pd != 0) {
      er(st, 2, 0, "Matrix to be analyzed is not positive definite.");
      er(st, 2, 3, notPositiveDefinite(st, s, ippq, ma, ridge == 1));
      startFailure = 1;
      toGroup(st, g, 1);
      return 0;
    }

    // exploratory factor analysis
    if (st.efap.w(1) != 0 || efap2 != 0) {
      const int nv = ippq != 0 ? ippq : d.slot(slot::NV);
      d.slot(slot::NV2) = nv * (nv + 1) / 2;
      const int64_t cases = ng == 1 ? nobs : std::llround(nobs * st.work[obs]);
      int factors = 0;
      int failed = 0;
      if (st.efap.w(2) != 0) {
        if (st.efap.w(2) < 0) st.efap.w(2) = ippq;
        failed |= efapsub(st, factors, nv, cases);
        st.efap.w(2) = 0;
      }
      if (st.efap.w(1) < 0) failed |= efapsub(st, factors, nv, cases);
      if (st.efap.w(1) > 0) factors = st.efap.w(1);
      if (factors != 0) failed |= efapsub(st, factors, nv, cases);
      if (failed != 0) st.factorAnalysisFailed = true;
    }

    // initial estimates
    if (estimate != 0 && ime < 10 && st.outp.w(10) != 1 && !variances) {
      if (start(st, talmore == 1 ? 1 : 0) == 1) {
        startFailure = 1;
        toGroup(st, g, 1);
        return 0;
      }
      // start can change word 10, hence the second test. Overwriting logdet does no harm here
      // because accum has already taken it in.
      if (st.outp.w(10) != 1 && method == 2) invertS(st, logdet);
    }
    if (g < ng) toGroup(st, g, g + 1);
  }
  // The move back must precede the clearing loop below, which counts the group constants from the
  // OBS slot of group 1.
  toGroup(st, ng, 1);
  st.form.constant = 0.0;
  if (method == 0 && st.conv.w(8) == 0 && nobs > 0) {
    // This is minus the weighted sum of ippq + logdet. With 100 cases, 4 variables, weights 0.6
    // and 0.4 and log determinants -1.5 and -2, accum is 90 + 80 = 170 and the constant 1.7 - 4 =
    // -2.3, the negative of the group constants 1.5 + 0.8.
    st.form.constant = accum / static_cast<double>(nobs) - ippq;
  } else {
    for (int g = 1; g <= ng; ++g) st.work[d.slot(slot::OBS) + ng + g - 1] = 0.0;
  }
  return 0;
}

int start(State& st, int reportSwitch) {
  Dim& d = st.dim;
  if (st.noscale.w(1) != 0) st.outp.w(19) = 1;
  if (d.slot(slot::NOI) == 0) return 0;
  scp(st, "Computing Initial Estimates");
  // start has several early returns, and the guard puts the method code back on each of them after
  // the next line may have set it to 0.
  MethodGuard guard(st);
  if (st.outp.ime() > 3) st.outp.ime() = 0;
  const int ime = st.outp.ime();
  const bool iv = ime == 1 || st.outp.w(18) == 1;
  // the IV estimates that are the fit (ME=IV) do not depend on the units of an instrument; the
  // start of ULS keeps the plain cross products
  const bool standardized = st.outp.w(18) == 1;

  Params par(st.work, d);
  GroupModel g = GroupModel::current(st);
  const int ippq = g.ippq, mn = g.m + g.n;
  const int64_t sOff = d.slot(slot::S);
  const int ppq2 = ippq * (ippq + 1) / 2;
  auto s = wspan(st, sOff, ppq2);
  // working moments: S, then room for composites
  PackedMatrix t(ippq + mn);
  // t is a copy, so composites can be added behind the observed variables without touching S.
  for (int i = 1; i <= ippq; ++i)
    for (int j = 1; j <= i; ++j) t.at(i, j) = s[engines::isx(i, j) - 1];

  if (!(st.outp.w(14) == 1 || (g.m == 0 && g.lx.rows == 0))) {
    // scales of the latent variables
    if (g.ga.stored() && g.iq == 0) {
      phist(st, par, g, g.ga, 0);
      setgam(par, g.ga);
    }
    // With fewer observed than latent variables on either side there cannot be a reference
    // variable for each latent one, so start stops without estimates and without an error.
    if ((g.ip > 0 && g.ip < g.m) || (g.iq > 0 && g.iq < g.n)) return 0;
    if (g.ly.stored() && st.outp.w(19) != 1 && d.slot(slot::NG) == 1 && g.ps.stored())
      sochk(st, par, g, d.slot(slot::NOI) - st.constr.ncon(), scaleRecord(st));

    // reference variables
    int composites = 0;
    std::vector<int> etaRefs, ksiRefs;
    inssel(par, g.ly, g.ip, g.m, 0, s, ippq, t, etaRefs, composites);
    if (g.lx.stored() && g.ph.stored()) {
      phist(st, par, g, g.lx, 1);
      if (st.outp.w(10) == 1) return 0;
    }
    inssel(par, g.lx, g.iq, g.n, g.ip, s, ippq, t, ksiRefs, composites);

    // instruments: the observed variables that stand for no latent variable
    std::vector<int> refsAll(etaRefs);
    refsAll.insert(refsAll.end(), ksiRefs.begin(), ksiRefs.end());
    std::vector<int> instruments;
    for (int i = 1; i <= ippq; ++i)
      if (std::find(refsAll.begin(), refsAll.end(), i) == refsAll.end()) instruments.push_back(i);

    // intercepts and loadings
    for (int i = 1; i <= ippq; ++i) {
      if (st.means.w(1) != 0) {
        const int v = i <= g.ip ? 0 : 1;
        const int64_t first = st.means.w(2 + v);
        const int k = i <= g.ip ? i : i - g.ip;
        if (first > 0 && d.mpat(mat::TY + v) >= 0) {
          // Turns an absolute work offset into a parameter position: first = 501, ISOL = 401 and k
          // = 2 give 102. Only a free intercept still at 0 receives the observed mean.
          const int64_t p = first - d.slot(slot::ISOL) + k;
          if (par.pat(p) > 0 && std::fabs(par.val(p)) < kZero) par.val(p) = s.empty() ? 0.0 : st.work[sOff + ppq2 + i - 1];
        }
      }
      if (i <= g.ip && !g.ly.stored()) continue;
      if (i > g.ip && !g.lx.stored()) break;
      if (std::find(refsAll.begin(), refsAll.end(), i) != refsAll.end()) continue;
      const bool yVar = i <= g.ip;
      Equation eq;
      stasub(par, yVar ? g.ly : g.lx, yVar ? i : i - g.ip, yVar ? g.m : g.n,
             yVar ? std::span<const int>(etaRefs) : std::span<const int>(ksiRefs), false, eq);
      if (eq.unknownVar.empty()) continue;
      std::vector<double> b;
      int fail = elrins(eq, i, instruments, t, iv, standardized, b);
      // The second try uses the equation's own right-hand variables as instruments. If that fails
      // too, the positions are handed to unsolved.
      if (fail != 0) fail = elrins(eq, i, eq.unknownVar, t, iv, standardized, b);
      if (fail == 0)
        for (size_t k = 0; k < b.size(); ++k) par.val(eq.unknownPos[k]) = b[k];
      else
        unsolved(st, par, eq.unknownPos);
    }
  }

  // variances and covariances
  PackedMatrix c(mn);
  bool latentUnsolved = false;  // the covariances of the latent variables are not estimates
  {
    const int saved = st.means.w(1);
    st.means.w(1) = 0;
    const int r = omega(st, par, g, c, reportSwitch);
    // The means flag was zeroed only for omega and must be restored before the return below, or
    // the rest of the run would see a model without means.
    st.means.w(1) = saved;
    if (r == 1) return 1;
    latentUnsolved = r == 2;
  }

  // structural coefficients
  if (g.m > 0) {
    std::vector<int> latent(static_cast<size_t>(mn));
    for (int k = 0; k < mn; ++k) latent[k] = k + 1;
    // Latent variables are numbered as in c, etas 1 to m and then ksis m + 1 to m + n. The ksis
    // serve as the first choice of instruments.
    std::vector<int> ksis(latent.begin() + g.m, latent.end());
    for (int i = 1; i <= g.m; ++i) {
      Equation eq;
      stasub(par, g.be, i, g.m, std::span<const int>(latent).first(g.m), true, eq);
      stasub(par, g.ga, i, g.n, std::span<const int>(latent).subspan(g.m), false, eq);
      if (eq.unknownVar.empty()) continue;
      std::vector<double> b;
      int fail = elrins(eq, i, ksis, c, iv, standardized, b);
      if (fail != 0) fail = elrins(eq, i, eq.unknownVar, c, iv, standardized, b);
      if (fail == 0)
        for (size_t k = 0; k < b.size(); ++k) par.val(eq.unknownPos[k]) = b[k];
      // Coefficients computed from latent covariances that are not estimates are reported as well,
      // even though the equation itself was solved.
      if (fail != 0 || latentUnsolved) unsolved(st, par, eq.unknownPos);
    }
  }

  // structural error covariances: PS = A C A', A = [I - BE, -GA]
  if (g.ps.stored() && g.m > 0) {
    std::vector<double> a(static_cast<size_t>(g.m) * mn, 0.0);
    auto A = [&](int i, int j) -> double& { return a[(i - 1) * mn + (j - 1)]; };
    for (int i = 1; i <= g.m; ++i) {
      for (int j = 1; j <= g.m; ++j) {
        double be = 0.0;
        // When colsWord is not positive only the diagonal of BE is read, and the other elements
        // count as 0.
        if (g.be.stored() && (g.be.colsWord > 0 || i == j)) be = par.val(g.be.pos(i, j));
        A(i, j) = (i == j ? 1.0 : 0.0) - be;
      }
      for (int j = 1; j <= g.n; ++j)
        A(i, g.m + j) = g.ga.stored() ? -par.val(g.ga.pos(i, j)) : (i == j ? 1.0 : 0.0);
    }
    for (int i = 1; i <= g.m; ++i)
      for (int j = 1; j <= i; ++j) {
        const int64_t p = g.ps.pos(i, j);
        // Fixed elements and values already set are kept. BE and GA must have their start values
        // by now, since A is built from them.
        if (par.pat(p) <= 0 || std::fabs(par.val(p)) >= kZero) continue;
        if (latentUnsolved) unsolved(st, par, std::vector<int64_t>{p});
        // With one eta and one ksi, BE = 0 and GA = 0.5, A is [1, -0.5]. For unit variances and a
        // covariance of 0.6 the sum is 1 - 0.3 - 0.3 + 0.25 = 0.65.
        double sum = 0.0;
        for (int k = 1; k <= mn; ++k)
          for (int l = 1; l <= mn; ++l) sum += A(i, k) * c.at(k, l) * A(j, l);
        par.val(p) = sum;
      }
  }
  return 0;
}

}  // namespace korvel
