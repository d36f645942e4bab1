#include "estimation/final_point.h"

#include <stdexcept>

namespace trv {

int trv_parameter_count(const TrvFinalPoint& p) {
  const int r = static_cast<int>(p.tau_names.size());
  return static_cast<int>(p.gamma.size()) + r * (r + 1) / 2 + (p.sigma2_estimated ? 1 : 0);
}

engines::FinalPoint trv_final_point(const TrvFinalPoint& p) {
  const std::size_t r = p.tau_names.size();
  const std::size_t n = static_cast<std::size_t>(trv_parameter_count(p));
  if (p.gamma_names.size() != p.gamma.size() || p.tau.size() != r * r ||
      (p.next.empty() ? p.gradient.size() != n : p.next.size() != n) || p.information.size() != n * n)
    throw std::invalid_argument("final point: the sizes of gamma, Tau and the derivatives differ");
  engines::FinalPoint f;
  f.names = p.gamma_names;
  f.values = p.gamma;
  f.bounds.assign(p.gamma.size(), engines::FinalPointBound::none);
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      f.names.push_back("Tau(" + p.tau_names[i] + "," + p.tau_names[j] + ")");
      f.values.push_back(p.tau[i * r + j]);
      const bool zero_i = p.tau[i * r + i] == 0.0, zero_j = p.tau[j * r + j] == 0.0;
      f.bounds.push_back(i == j ? (zero_i ? engines::FinalPointBound::lower : engines::FinalPointBound::none)
                                : (zero_i || zero_j ? engines::FinalPointBound::fixed : engines::FinalPointBound::none));
    }
  if (p.sigma2_estimated) {
    f.names.push_back("sigma^2");
    f.values.push_back(p.sigma2);
    f.bounds.push_back(p.sigma2 == 0.0 ? engines::FinalPointBound::lower : engines::FinalPointBound::none);
  }
  f.information = p.information;
  if (p.next.empty()) {
    f.gradient = p.gradient;
  } else {
    // the step to the next iteration is the Newton step I^-1 g: g = I (next - current)
    f.gradient.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) f.gradient[i] += p.information[i * n + j] * (p.next[j] - f.values[j]);
  }
  f.psd.push_back({"Tau", static_cast<int>(r), p.tau});
  if (p.sigma2_estimated) f.psd.push_back({"sigma^2", 1, {p.sigma2}});
  f.printed_digit = p.deviance_digit / 2.0;
  f.standard_errors = p.standard_errors;
  return f;
}

engines::FinalPointVerdict test_trv_final_point(const TrvFinalPoint& p, const engines::FinalPointThresholds& t) {
  return engines::test_final_point(trv_final_point(p), t);
}

}  // namespace trv
