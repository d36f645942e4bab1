#include "pending.h"

#include "output/messages.h"

namespace korvel {

namespace {

int unavailable(State& st, std::string_view what) {
  er(st, 2, 0, std::string(what) + " is not available in this version of the program.");
  return er(st, 2, 3, "The problem cannot be run.");
}

}  // namespace

// The input placeholder takes the problem as one with a model, so that the run ends after
// its message instead of reading the rest of the problem as further problems.
int talinp(State& st, int64_t&, int&, int64_t& balance, int&, std::string&, int&, int&, int&,
           int&, int&, int& estimate, int64_t&) {
  balance = 0;
  estimate = 1;
  return unavailable(st, "The TALMORE command language");
}

int auto_(State& st, int64_t&) { return unavailable(st, "Automatic model modification"); }

int regres(State& st, int) { return unavailable(st, "Regression and two-stage least squares"); }

int ml_miss(State& st, const std::string&, std::vector<int32_t>&, int&) {
  return unavailable(st, "Full-information ML for missing data");
}

int multilevelsem(State& st, const std::string&, std::vector<int32_t>&) {
  return unavailable(st, "Multilevel structural equation modelling");
}

int em_miss(State& st, int, int, int, int64_t) {
  return unavailable(st, "The EM estimation of moments from incomplete data");
}

int efapsub(State& st, int&, int, int64_t) {
  return unavailable(st, "Exploratory factor analysis");
}

}  // namespace korvel
