/*
 * Fits a Bernoulli or Poisson model with the random effects left out, by Newton steps on gamma,
 * and finds whether the likelihood would rise if Tau moved away from zero. Data arrive through a
 * sweep, a callable that visits the units one after another, so an evaluation of the likelihood is
 * one full pass over them. The fitted result can then be put into the estimation state in two
 * ways: held with Tau at exactly zero, or used to begin iterating from a small positive diagonal
 * Tau.
 */
#include "estimation/zero_tau.h"

#include <algorithm>
#include <cmath>

#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/final_point.h"
#include "estimation/unit_data.h"
#include "shared/jacobi.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// Newton steps end when none moves a gamma by more than this part of its standard error.
constexpr double settled_step_se = 1e-10;
constexpr int max_newton_steps = 100;
// An eigenvalue of G above this part of the records' information in Tau is a rise; below it the
// difference of G's two sums is their rounding.
constexpr double rise_threshold = 1e-10;

// The records' log-likelihood at gamma, its gradient and information, and (with `slope`) G and
// the diagonal of the summed Z'WZ.
struct Evaluation {
  double loglik = 0.0;
  std::vector<double> score, information, slope, scale, tau_information;
};

// Sums log-likelihood, gradient and information over all records in one sweep, resetting the
// outputs first so an Evaluation can be reused. Returns false if the log-likelihood is not finite.
// The parts that concern Tau are computed only with slope set, which spares the Newton passes that
// work.
bool evaluate(int g, int r, bool bernoulli, const UnitSweep& sweep, const std::vector<double>& gamma, bool slope,
              Evaluation& out) {
  out.loglik = 0.0;
  out.score.assign(sz(g), 0.0);
  out.information.assign(sz(g) * sz(g), 0.0);
  out.slope.assign(slope ? sz(r) * sz(r) : 0, 0.0);
  out.scale.assign(slope ? sz(r) : 0, 0.0);
  out.tau_information.assign(slope ? sz(r) : 0, 0.0);
  std::vector<double> s(sz(r)), M(sz(r) * sz(r));
  sweep([&](const StageUnit& u) {
    std::fill(s.begin(), s.end(), 0.0);
    std::fill(M.begin(), M.end(), 0.0);
    for (int i = 0; i < u.n; ++i) {
      const double* a = u.A + at(i, g, 0);
      double eta = 0.0;
      for (int k = 0; k < g; ++k) eta += a[k] * gamma[sz(k)];
      const double y = u.y[i];
      double mu = 0.0, w = 0.0;
      if (bernoulli) {
        // y eta - ln(1 + e^eta), and the weight from e^-|eta|, so that no large predictor overflows
        const double e = std::exp(-std::fabs(eta));
        out.loglik += y * eta - std::max(eta, 0.0) - std::log1p(e);
        const double d = 1.0 / (1.0 + e);
        // Both forms give 1/(1 + e^-eta). For eta = -2, e = 0.1353 and d = 0.8808, so mu = 0.1192
        // and w = 0.1050, which is mu(1 - mu).
        mu = eta > 0.0 ? d : e * d;
        w = e * d * d;
      } else {
        const double m = u.exposure != nullptr ? u.exposure[i] : 1.0;
        mu = m * std::exp(eta);
        w = mu;
        out.loglik += y * eta - mu - std::lgamma(y + 1.0);
        // The exposure's part of y ln(mu) is added only for positive counts, because a zero count
        // with zero exposure would otherwise give 0 times minus infinity, which is not a number.
        if (y > 0.0 && u.exposure != nullptr) out.loglik += y * std::log(m);
      }
      for (int k = 0; k < g; ++k) {
        out.score[sz(k)] += a[k] * (y - mu);
        for (int h = 0; h <= k; ++h) out.information[at(k, g, h)] += w * a[k] * a[h];
      }
      if (!slope) continue;
      const double* z = u.Z + at(i, r, 0);
      for (int k = 0; k < r; ++k) {
        s[sz(k)] += z[k] * (y - mu);
        for (int h = 0; h < r; ++h) M[at(k, r, h)] += w * z[k] * z[h];
      }
    }
    if (!slope) return;
    for (int k = 0; k < r; ++k) {
      out.scale[sz(k)] += M[at(k, r, k)];
      out.tau_information[sz(k)] += 0.5 * M[at(k, r, k)] * M[at(k, r, k)];
      // G is the derivative of the marginal likelihood in Tau at Tau = 0, half of ss' - M, built
      // from the sums of one unit; that is why s and M are cleared for each unit. With one random
      // effect, s = 3 and M = 4 give 0.5 (9 - 4) = 2.5.
      for (int h = 0; h < r; ++h) out.slope[at(k, r, h)] += 0.5 * (s[sz(k)] * s[sz(h)] - M[at(k, r, h)]);
    }
  });
  for (int k = 0; k < g; ++k)
    for (int h = 0; h < k; ++h) out.information[at(h, g, k)] = out.information[at(k, g, h)];
  return std::isfinite(out.loglik);
}

// The largest eigenvalue of the symmetric r x r matrix a.
double largest_eigenvalue(int r, const std::vector<double>& a) {
  std::vector<double> packed(sz(r) * sz(r + 1) / 2), vectors, values;
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= i; ++j) packed[sz(engines::indx(i, j) - 1)] = a[at(i - 1, r, j - 1)];
  engines::jacobi(r, packed, vectors, values, 1.0e-14);
  // Takes the first value as the largest, so this rests on the order in which jacobi returns them.
  // Without random effects the result is 0.
  return values.empty() ? 0.0 : values.front();
}

bool invert(int n, const std::vector<double>& a, std::vector<double>& inverse) {
  std::vector<double> work(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  inverse.assign(a.size(), 0.0);
  // An inverse counts only if it also passes as a covariance matrix, since the caller takes square
  // roots of its diagonal. An empty matrix is refused.
  return n > 0 && sym_inverse_packed(n, a.data(), inverse.data(), work.data(), n, n) == 0 &&
         check_covariance_matrix(1, n, inverse.data(), nullptr, n) == 0;
}

}  // namespace

// Results are copied to out only after the last check, so on failure it holds just the fault text
// and the step count.
bool fit_without_random_effects(int g, int r, bool bernoulli, const UnitSweep& sweep, const std::vector<double>& start,
                                ZeroTauFit& out) {
  out = ZeroTauFit{};
  std::vector<double> gamma(sz(g), 0.0);
  // The start is used only if its first g values exist and are finite; otherwise the steps begin
  // at gamma = 0.
  if (start.size() >= sz(g) && std::all_of(start.begin(), start.begin() + g, [](double v) { return std::isfinite(v); })) {
    std::copy(start.begin(), start.begin() + g, gamma.begin());
  }
  Evaluation now;
  if (!evaluate(g, r, bernoulli, sweep, gamma, false, now)) {
    // a start whose likelihood overflows: the records' maximum from gamma = 0
    std::fill(gamma.begin(), gamma.end(), 0.0);
    if (!evaluate(g, r, bernoulli, sweep, gamma, false, now)) {
      out.fault = "The likelihood of the model without random effects cannot be computed.\n";
      return false;
    }
  }
  std::vector<double> inverse, step(sz(g)), trial(sz(g));
  bool settled = false;
  for (; out.steps < max_newton_steps && !settled; ++out.steps) {
    if (!invert(g, now.information, inverse)) {
      out.fault = "The information of the gammas of the model without random effects is singular.\n";
      return false;
    }
    double largest = 0.0;
    for (int k = 0; k < g; ++k) {
      double d = 0.0;
      for (int h = 0; h < g; ++h) d += inverse[at(k, g, h)] * now.score[sz(h)];
      step[sz(k)] = d;
      // Steps are measured in standard errors, which makes the stopping rule independent of the
      // predictors' units: a step of 0.02 on a gamma with variance 0.04 counts as 0.1.
      largest = std::max(largest, std::fabs(d) / std::sqrt(inverse[at(k, g, k)]));
    }
    Evaluation next;
    double scale = 1.0;
    // Tries the full step, then 1/2, 1/4 and so on down to 2^-30. The comparison allows a fall
    // within rounding, without which a step at the maximum itself could be refused.
    for (int halving = 0;; ++halving, scale *= 0.5) {
      for (int k = 0; k < g; ++k) trial[sz(k)] = gamma[sz(k)] + scale * step[sz(k)];
      const bool ok = evaluate(g, r, bernoulli, sweep, trial, false, next);
      if (ok && next.loglik >= now.loglik - 1e-12 * std::fabs(now.loglik)) break;
      if (halving == 30) {
        out.fault = "No Newton step raises the likelihood of the model without random effects.\n";
        return false;
      }
    }
    // a step the rounding of the likelihood cannot tell from none ends them too
    settled = largest <= settled_step_se ||
              (largest <= 1e-6 && std::fabs(next.loglik - now.loglik) <= 64.0 * 2.2e-16 * std::fabs(now.loglik));
    gamma = trial;
    now = std::move(next);
  }
  if (!settled) {
    out.fault = "The Newton steps of the model without random effects do not settle (the outcome may be separated "
                "by the predictors).\n";
    return false;
  }
  // The Newton passes skipped the sums for Tau, so one more evaluation at the final gamma supplies
  // them; the inverse is redone so that the covariance belongs to the same point.
  if (!evaluate(g, r, bernoulli, sweep, gamma, true, now) || !invert(g, now.information, inverse)) {
    out.fault = "The information of the gammas of the model without random effects is singular.\n";
    return false;
  }
  out.gamma = gamma;
  out.covariance = inverse;
  out.score = now.score;
  out.information = now.information;
  out.tau_slope = now.slope;
  out.information_scale = now.scale;
  out.tau_information = now.tau_information;
  out.loglik = now.loglik;
  double scale = 0.0;
  for (double v : now.scale) scale = std::max(scale, v);
  // A positive eigenvalue of G means the likelihood rises as Tau grows from zero along its
  // eigenvector. The threshold is relative: with a largest diagonal of 50 in the summed Z'WZ,
  // eigenvalues up to 5e-9 count as rounding.
  out.rises = r > 0 && largest_eigenvalue(r, now.slope) > rise_threshold * scale;
  return true;
}

UnitSweep work_file_units(MacroPassContext& c) {
  // The callable holds a reference to c, so the context must outlive it. The arrays handed to
  // visit are refilled for the next unit, so a visitor must not keep pointers to them.
  return [&c](const std::function<void(const StageUnit&)>& visit) {
    Engine& e = c.rc.e;
    const int n1 = e.mdm.l1_var_count, P = c.pass.P, g = c.pass.g, r = c.pass.r;
    const int J = static_cast<int>(e.mdm.group_count);
    const bool with_exposure =
        c.m.nonlin_type != 1 && c.m.trials_var_given != 0 && c.pql.trials != nullptr && !c.pql.trials->empty();
    const std::size_t maxn = sz(e.mdm.max_group_size);
    std::vector<double> cases(maxn * sz(n1)), X(maxn * sz(P)), A(maxn * sz(g)), Z(maxn * sz(r)), y(maxn),
        wdesign(sz(P) * sz(g)), design_work;
    use_work_file_stream(e, c.d, work_file_name(e, 1));
    long offset = 0;
    for (int j = 0; j < J; ++j) {
      int n = 0;
      if (read_unit_data(e, c.d, 0, n1, n, nullptr, cases.data()) == 0) fatal_error(e, 4);
      for (int i = 0; i < n; ++i) {
        const double* row = &cases[at(i, n1, 0)];
        for (int k = 0; k < P; ++k) {
          const int column = c.pass.design_columns[sz(k)];
          // Design column 0 stands for the intercept; other numbers count from 1 into the data
          // row. The outcome is the row's second value.
          X[at(i, P, k)] = column == 0 ? 1.0 : row[column - 1];
        }
        for (int k = 0; k < r; ++k) Z[at(i, r, k)] = X[at(i, P, c.pass.random_positions[sz(k)])];
        y[sz(i)] = row[1];
      }
      build_level2_design(e, c.m, P, g, j, design_work, wdesign.data());
      mat_mul(n, P, g, X.data(), wdesign.data(), A.data());
      StageUnit unit;
      unit.n = n;
      unit.y = y.data();
      unit.A = A.data();
      unit.Z = Z.data();
      // Exposures lie in one array over all records, so offset must advance by n for every unit to
      // stay in step with the file.
      unit.exposure = with_exposure ? c.pql.trials->data() + offset : nullptr;
      visit(unit);
      offset += n;
    }
    close_unit_stream(c.d);
  };
}

bool stage_zero_tau_fit(MacroPassContext& c, const EstimationState& st, ZeroTauFit& out) {
  return fit_without_random_effects(c.pass.g, c.pass.r, c.m.nonlin_type == 1, work_file_units(c), st.gamma, out);
}

// Compares with exact zero, so a tiny variance does not qualify; a Tau too short for r effects
// gives false.
bool tau_all_zero(const EstimationState& st, int r) {
  if (st.tau.size() < sz(r) * sz(r)) return false;
  return std::all_of(st.tau.begin(), st.tau.begin() + static_cast<std::ptrdiff_t>(sz(r) * sz(r)),
                     [](double v) { return v == 0.0; });
}

void hold_zero_tau(EstimationState& st, const ZeroTauFit& fit, int r) {
  st.gamma = fit.gamma;
  st.gamma_cov = fit.covariance;
  st.tau.assign(sz(r) * sz(r), 0.0);
  std::fill(st.eb_residuals.begin(), st.eb_residuals.end(), 0.0);
  const int L = r * (r + 1) / 2;
  // The array has L rows of L + 1 places: r = 2 gives L = 3 and 12 zeros. The residuals above keep
  // their size and are only zeroed.
  st.vc_covariance.assign(sz(L) * sz(L + 1), 0.0);
}

void start_inside_zero_tau(EstimationState& st, const ZeroTauFit& fit, int r, int units) {
  st.gamma = fit.gamma;
  st.tau.assign(sz(r) * sz(r), 0.0);
  for (int k = 0; k < r; ++k) {
    const double information = k < static_cast<int>(fit.information_scale.size()) ? fit.information_scale[sz(k)] : 0.0;
    // The number of units over the summed information is a natural size for this variance: 50
    // units with information 200 give 0.25. It falls back to 1 when it cannot be computed.
    double own = information > 0.0 ? static_cast<double>(units) / information : 1.0;
    if (!(std::isfinite(own) && own > 0.0)) own = 1.0;
    const double curvature = k < static_cast<int>(fit.tau_information.size()) ? fit.tau_information[sz(k)] : 0.0;
    const double slope = fit.tau_slope.size() == sz(r) * sz(r) ? fit.tau_slope[at(k, r, k)] : 0.0;
    const double ends = curvature > 0.0 && slope > 0.0 ? slope / curvature : 0.0;
    // The slope over the information estimates where the rise ends, limited to between 1e-6 and
    // 1e-2 of the natural size. With own = 0.25, a slope of 2 and information of 400 the estimate
    // 0.005 is cut to 0.0025. The lower limit keeps each variance above zero even when its slope
    // is not positive.
    st.tau[at(k, r, k)] = std::clamp(std::isfinite(ends) ? ends : 0.0, 1e-6 * own, 1e-2 * own);
  }
  std::fill(st.eb_residuals.begin(), st.eb_residuals.end(), 0.0);
}

void print_zero_tau_statement(Engine& e, int r) { print_singular_tau_statement(e, r, 0, {}); }

void print_singular_tau_statement(Engine& e, int r, int rank, const std::vector<double>& tau) {
  const char* why = r == 1 ? "its variance 0" : "its variances 0";
  // tau is read only for a positive rank, so an empty one may be passed with rank 0.
  if (rank > 0) {
    double largest = 0.0;
    for (int k = 0; k < r; ++k) largest = std::max(largest, tau[at(k, r, k)]);
    why = "a correlation of 1 or -1";
    for (int k = 0; k < r; ++k)
      if (tau[at(k, r, k)] <= 1e-10 * largest) why = "a variance 0";
  }
  rep_printf(e,
             "\nTau is singular: the maximum lies on the boundary of the parameter space, where\n"
             "Tau has rank %d of %d (%s); the estimates are those of that\nmaximum.\n",
             rank, r, why);
}

// Submits the gammas with their gradient and information to the general test of a final point and
// returns its message. The names G0, G1 and so on only label the gammas in that text.
std::string zero_tau_point_failure(const ZeroTauFit& fit) {
  TrvFinalPoint p;
  for (std::size_t k = 0; k < fit.gamma.size(); ++k) p.gamma_names.push_back("G" + std::to_string(k));
  p.gamma = fit.gamma;
  p.sigma2_estimated = false;
  p.gradient = fit.score;
  p.information = fit.information;
  p.deviance_digit = 1e-6;
  return engines::final_point_message(test_trv_final_point(p));
}

}  // namespace trv
