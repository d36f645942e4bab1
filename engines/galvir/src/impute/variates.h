// Random variates of the imputation by data augmentation: one uniform stream (a combined
// congruential generator with a shuffle table), normal, chi-square, multivariate normal and
// inverted-Wishart draws, and the Cholesky factor of a packed semi-definite matrix.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace galvir {

class Variates {
 public:
  // ran2: uniform in (0, 1), at most 1 - 1.2e-7. A seed <= 0 first re-initialises the stream
  // and is then set to 1.
  double ran2(int32_t& seed);
  // gasdev: standard normal (polar method; the second deviate of a pair is kept waiting).
  double gasdev();
  // chi_square: chi-square with n degrees of freedom (0 for n <= 0).
  double chi_square(int n);
  // mvarsim: nsim vectors of order p with mean `mean` and covariance L·L' (L packed lower),
  // one after another in out. A seed other than 0 re-initialises the stream with -|seed|
  // and drops its first number.
  void mvarsim(int nsim, int p, std::span<const double> l, std::span<const double> mean,
               int32_t seed, std::span<double> out);
  // inv_wishart: s (packed, order p) is replaced by its Cholesky factor L; w := L·B^-1·L'
  // with B a Wishart(I, df) draw. Returns the fault code of the factorisation.
  int inv_wishart(std::span<double> s, int p, std::span<double> w, int df, int& nullity);

 private:
  int32_t s1_ = 0, s2_ = 123456789, y_ = 0;
  std::array<int32_t, 32> table_{};
  bool waiting_ = false;
  double deviate_ = 0.0;
};

// chol: u := the lower factor of the packed positive semi-definite a of order p (u may be a),
// a = u·u'. nullity counts the zero pivots. Returns fault: 0 good, 1 p < 1, 2 not
// semi-definite (u holds what was formed so far).
int chol(std::span<const double> a, int p, std::span<double> u, int& nullity);

// The report lines of a failed factorisation.
std::vector<std::string> cholMessage(int nullity, int fault);

// tsymtr: w := l·a·l' for packed lower l and packed symmetric a of order p (w packed).
void tsymtr(int p, std::span<const double> l, std::span<const double> a, std::span<double> w);

}  // namespace galvir
