// The numerical core of EM for incomplete multivariate normal data, grouped by missing-value
// pattern: the pattern strings and their grouping, the moments of a pattern's observed
// variables, a pattern's contribution to -2 ln L and to the accumulators, and the update.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engines {

// The pattern string of a case: '1' where the value is the code (or not a number), else '0'.
std::string patternString(const double* values, int nvar, double code);
bool isMissingValue(double v, double code);

// Sorts the keyed strings (the first keyLength characters are the pattern) on their first
// sortLength characters (0: keyLength) and returns the number of strings in each run of
// equal patterns, in sorted order.
std::vector<int64_t> sortPatterns(std::vector<std::string>& keyed, int keyLength, int sortLength = 0);

// c := a·b·a for packed symmetric a and b of order n (c packed).
void packedSandwich(std::span<const double> a, std::span<const double> b, int n,
                    std::vector<double>& c);

// The moments of one pattern's observed variables under the current estimates.
struct PatternMoments {
  std::vector<int> obs;         // observed positions, 1-based, increasing
  std::vector<double> mean;     // pobs means
  std::vector<double> cov;      // packed pobs×pobs covariances
  std::vector<double> inv;      // packed inverse of cov
  double logdet = 0.0;          // ln |cov|
  int pobs() const { return static_cast<int>(obs.size()); }
};

// Observed share at or above which the inverse is obtained by sweeping the missing variables
// out of the full inverse instead of inverting the submatrix.
inline constexpr double kSweepShare = 0.4;

// How a swept pivot enters the log-determinant: Skip leaves out pivots that are not positive,
// Floor takes ln(max(pivot, 1e-11)) for every pivot.
enum class PivotLog { Skip, Floor };

// pattern_moments: the means, covariance matrix, inverse and log-determinant of the observed
// variables (observed[i] != 0) from mu, the packed sigma of order p, its inverse and
// ln |sigma|.
void pattern_moments(std::span<const int32_t> observed, int p, std::span<const double> mu,
                     std::span<const double> sigma, std::span<const double> sigmaInv,
                     double logdetSigma, PatternMoments& out, PivotLog pivots = PivotLog::Skip);

// The block option of pattern_moments: every block of blockLength = q + p values (a packed
// matrix part, then a vector part) reduced to the observed positions, blocks of
// pobs(pobs+1)/2 + pobs values back to back.
std::vector<double> patternBlocks(const PatternMoments& pm, int p, int blocks,
                                  std::span<const double> in);

// em_augm: the contribution of one pattern to -2 ln L (added to minus2lnl) and to the
// accumulators t1 (pobs) and t2 (packed pobs), which it overwrites.
//   summary: means and moments (divisor w) of the pattern's cases, w their weight total;
//   otherwise rows holds the cases (pobs values each) and weights their case weights.
void em_augm(const PatternMoments& pm, bool summary, double w, std::span<const double> means,
             std::span<const double> moments, std::span<const double> rows,
             std::span<const double> weights, std::span<double> t1, std::span<double> t2,
             double& minus2lnl);

// One EM iteration's accumulators over the patterns of order p, and the update of the
// estimates with which the iteration's -2 ln L was computed.
class EmStep {
 public:
  explicit EmStep(int p);
  void start();  // clears the accumulators, the weight total and -2 ln L
  // em_augm for one pattern, its accumulators added at the observed positions; w is added
  // to the weight total.
  void add(const PatternMoments& pm, bool summary, double w, std::span<const double> means,
           std::span<const double> moments, std::span<const double> rows,
           std::span<const double> weights);
  // mu += sigma·T1 / W; sigma += sigma·T2·sigma / W.
  void update(std::span<double> mu, std::span<double> sigma) const;
  double minus2lnl() const { return minus2lnl_; }
  double total() const { return total_; }

 private:
  int p_;
  std::vector<double> t1all_, t2all_, t1_, t2_;
  double total_ = 0.0, minus2lnl_ = 0.0;
};

// One missing-value pattern of incomplete normal data in summary form: its case count, the means
// of its observed variables and their moments about those means (divisor the count, packed).
struct PatternSummary {
  std::vector<int32_t> observed;  // p indicators, 1 observed
  double n = 0.0;
  std::vector<double> means;
  std::vector<double> moments;
};

// The saturated normal model of incomplete data at the means mu (p) and the packed covariance
// matrix sigma: its log-likelihood (without the term of 2 pi), and where asked the gradient and
// the expected information over the free parameters, the p means followed by the elements of
// sigma's lower triangle by rows (information p + p(p+1)/2 squared, by rows). False where a
// pattern's covariance matrix is not positive definite.
bool saturatedPoint(std::span<const PatternSummary> patterns, int p, std::span<const double> mu,
                    std::span<const double> sigma, double& loglik, std::vector<double>* gradient = nullptr,
                    std::vector<double>* information = nullptr);

// Packed symmetric inverse with its log-determinant (usable pivots only).
void invertPacked(std::span<const double> a, int n, std::span<double> b, double& logdet);

// ln 2π
inline constexpr double kLn2Pi = 1.8378770664093456;

}  // namespace engines
