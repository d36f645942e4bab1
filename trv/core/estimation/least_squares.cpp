#include "estimation/least_squares.h"

#include <cmath>

#include "base/engine.h"
#include "model/model_spec.h"

namespace trv {

void print_ols_header(Engine&, const ModelSpec&, const NameList&, bool, const std::vector<std::string>&) {}
void unit_ols(Engine&, int, const double*, const double*, const double*, UnitPassData&) {}
void least_squares_fit(const ModelSpec&, const LeastSquaresSettings&, const UnitPassData&,
                       const std::vector<double>&, std::vector<double>&, double&) {}
LeastSquaresResult least_squares_close(Engine&, const ModelSpec&, const LeastSquaresSettings&, UnitPassData&,
                                       double) {
  return {};
}
double likelihood_constant(long n_prime) { return static_cast<double>(n_prime / 2) * std::log(6.2831853); }
void print_least_squares_head(Engine&, double) {}
void print_least_squares_likelihood(Engine&, const ModelSpec&, double) {}

}  // namespace trv
