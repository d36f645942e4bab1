// Univariate ordered probit and logit regressions of one ordinal variable on the fixed
// variables: the model function, its expected information, the null model and the
// two-stage minimiser (steepest descent, then variable metric with a common line search).
#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <vector>

namespace galvir {

// The data of one regression. Cases are rows of rowLength doubles; the ordinal variable's
// value is its category number 1 .. k.
struct OrdinalData {
  int link = 0;          // 0 probit, 1 logit
  int k = 2;             // categories
  int fixedThresholds = 0;  // leading thresholds held fixed
  int m = 0;             // stored cases
  int rowLength = 0;
  std::span<const double> cases;
  int y = 0;                   // zero-based column of the ordinal variable
  std::vector<int> x;          // zero-based columns of the fixed variables
};

// theta: the k - 1 thresholds followed by the slopes.
inline int parameterCount(const OrdinalData& d) { return d.k - 1 + static_cast<int>(d.x.size()); }

// logist: e^x / (e^x + 1), exactly 0 below -700 and 1 above 700.
double logist(double x);
// spsi: the logistic density e^-x / (1 + e^-x)^2.
double spsi(double x);

// fctgr1: f = -sum ln pi over the cases whose probability is at least 1e-6 and its gradient;
// returns 2 (nothing computed) when the thresholds are not strictly increasing, else 0.
int fctgr1(const OrdinalData& d, std::span<const double> theta, double& f, std::span<double> g);

// flinf1: the inverse of the expected information (packed), the leading fixed thresholds
// left out (their rows 0); false, and the matrix 0, when it cannot be inverted.
bool flinf1(const OrdinalData& d, std::span<const double> theta, std::vector<double>& inverse);

// c1wct: the category counts 1 .. k; cbchi2: L0 = sum n_c ln(n_c / M), 0 ln 0 taken as 0.
std::vector<int> c1wct(const OrdinalData& d);
double cbchi2(const OrdinalData& d);

// stede1 and flepo1: minimise f over theta from the start in theta. ind: 0, 2 failure,
// 3 no descent direction, 4 line search ended by its trial limit or iteration limit reached.
struct Minimiser {
  // trace (when not null) gets the technical trace of the iterations and their line searches
  explicit Minimiser(const OrdinalData& d, std::vector<std::string>* trace = nullptr) : d_(d), trace_(trace) {}
  void stede1(std::vector<double>& theta, double& f, int& ind);
  void flepo1(std::vector<double>& theta, double& f, int& ind);

private:
  struct Point {
    double alpha = 0.0, s = 0.0, f = 0.0;
  };
  void searc1(const std::vector<double>& theta, const std::vector<double>& g, const std::vector<double>& dir,
              double f0, std::vector<double>& thetaT, std::vector<double>& gT, double& fT, double& alphaT,
              int& ind, int im);
  int point(const Point& start, Point& a, Point& b, Point& c, const Point& trial, int flag, double& alpha);

  void traceLine(const char* format, int64_t number, double alpha, double s, double f);

  const OrdinalData& d_;
  std::vector<std::string>* trace_;
  double step_ = 0.005;
  int iteration_ = 0;
};

// The estimates of one ordinal regression.
struct OrdinalFit {
  std::vector<double> theta;   // thresholds, then slopes
  std::vector<double> se;      // 0 for the fixed leading thresholds
  std::vector<double> covariance;  // packed inverse information, 0 when it cannot be inverted
  double f = 0.0;              // -ln L at the solution
  double l0 = 0.0;             // the null model's ln L
  int ind = 0;                 // the minimiser's final status
  bool information = true;     // false: the information matrix could not be inverted
};

// The maximum-likelihood fit from the start thresholds and slopes in theta.
// trace as for the Minimiser.
OrdinalFit fitOrdinal(const OrdinalData& d, std::vector<double> theta, std::vector<std::string>* trace = nullptr);

}  // namespace galvir
