#include "model/exploratory.h"

namespace trv {

int exploratory_menu(Engine&, int, int, int, int) { return 0; }

std::vector<ExploreRow> explore_univariate_regressions(Engine&, int, ExploreTable&) { return {}; }

void explore_correlations(Engine&, int, const ExploreTable&) {}

int pairwise_correlations(const double*, int, double, const std::array<int, 6>&, double*, double*, long*,
                          double*) {
  return 129;
}

}  // namespace trv
