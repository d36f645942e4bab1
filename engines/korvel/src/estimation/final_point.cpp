#include "estimation/final_point.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "estimation/fit_functions.h"
#include "estimation/information.h"
#include "estimation/start_values.h"
#include "input/talmore/text.h"
#include "output/labels.h"
#include "shared/packed.h"

namespace korvel {

FinalPointCheck checkFinalPoint(State& st, int n, int64_t inUse) {
  FinalPointCheck out;
  Dim& d = st.dim;
  const int noi = d.slot(slot::NOI);
  // parameters iterated on scales of their own (IR, CO, nonlinear constraints), passes that
  // give only start values and cross-validation runs (nothing estimated) are not tested here
  if (n <= 0 || n != noi || st.mlmiss.pass() != 0 || st.conv.w(5) == 0 || st.outp.w(11) == 1 || st.outp.ime() >= 10 ||
      st.constr.ncon() > 0 || st.constr.nth() > 0 || st.nlcon.present > 0)
    return out;
  const double cases = static_cast<double>(d.slot(slot::NOBS));
  if (!(cases > 0.0)) return out;

  // what the evaluations below overwrite is given back
  const int64_t noi2 = static_cast<int64_t>(noi) * (noi + 1) / 2;
  const int64_t keep = std::min<int64_t>(st.work.size(), std::max<int64_t>(inUse, d.slot(slot::E) + noi2 - 1));
  const std::vector<double> saved(st.work.at(1), st.work.at(1) + keep);

  engines::FinalPoint p;
  auto x = wspan(st, d.slot(slot::X), noi);
  p.values.assign(x.begin(), x.end());
  p.gradient.assign(static_cast<size_t>(noi), 0.0);
  double f = 0.0;
  int status = 0;
  fctgr(st, p.values, f, p.gradient, status);
  int err = 0;
  if (status == 0) info(st, -3, err, 0);
  if (status == 0 && err == 0) {
    auto e = wspan(st, d.slot(slot::E), noi2);
    p.information.assign(static_cast<size_t>(noi) * noi, 0.0);
    for (int i = 1; i <= noi; ++i)
      for (int j = 1; j <= noi; ++j)
        p.information[static_cast<size_t>((i - 1) * noi + (j - 1))] = cases * e[engines::idx(i, j) - 1];
    for (double& g : p.gradient) g *= cases;
    for (int k = 1; k <= noi; ++k) {
      int matrix = 0, row = 0, col = 0;
      p.names.push_back(talmore::trimmed(parl(st, k, d.slot(slot::IP), matrix, row, col, 1)));
    }
    p.minimised = true;
    // the chi-square 2·N·f is printed with ND decimals
    p.printed_digit = 0.5 * std::pow(10.0, -std::clamp(int{d.slot(slot::ND)}, 0, 12));
    out.verdict = engines::test_final_point(p);
    out.tested = true;
  }
  std::copy(saved.begin(), saved.end(), st.work.at(1));
  return out;
}

FinalPointCheck testStepPoint(std::span<const double> values, std::span<const double> step,
                              std::span<const double> covariance, int n, double printedDigit) {
  FinalPointCheck out;
  if (n <= 0) return out;
  const size_t m = static_cast<size_t>(n);
  std::vector<double> inverse(m * (m + 1) / 2);
  double logdet = 0.0;
  int ier = 0;
  ismslScaled(n, covariance.first(inverse.size()), inverse, logdet, 5.0e-12, ier);
  if (ier != 0) return out;
  // the information is the inverse covariance matrix, and the gradient the information times
  // the step (the step is then the Newton step of the test)
  engines::FinalPoint p;
  p.values.assign(values.begin(), values.begin() + n);
  p.information.assign(m * m, 0.0);
  p.gradient.assign(m, 0.0);
  for (int i = 1; i <= n; ++i) {
    p.names.push_back("parameter " + std::to_string(i));
    for (int j = 1; j <= n; ++j) {
      const double v = inverse[static_cast<size_t>(engines::idx(i, j) - 1)];
      p.information[static_cast<size_t>((i - 1) * n + (j - 1))] = v;
      p.gradient[static_cast<size_t>(i - 1)] += v * step[static_cast<size_t>(j - 1)];
    }
  }
  p.printed_digit = printedDigit;
  out.verdict = engines::test_final_point(p);
  out.tested = true;
  return out;
}

void reportRejectedPoint(State& st, const engines::FinalPointVerdict& verdict) {
  if (!st.units.connected(st.lunits.report)) return;
  st.units.writeLine(st.lunits.report, "");
  st.units.writeLine(st.lunits.report, std::string(" W_A_R_N_I_N_G: The final point is not a solution (not ") +
                                           engines::final_point_part_name(verdict.failed) + "):");
  st.units.writeLine(st.lunits.report, std::string(16, ' ') + verdict.reason + ".");
}

}  // namespace korvel
