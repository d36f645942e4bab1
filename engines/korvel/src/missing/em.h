// EM estimation of the means and covariances of a group's selected variables from the
// pattern files of the current group.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

struct State;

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

// pattern_moments: the means, covariance matrix, inverse and log-determinant of the observed
// variables (observed[i] != 0) from mu, the packed sigma of order p, its inverse and
// ln |sigma|.
void pattern_moments(std::span<const int32_t> observed, int p, std::span<const double> mu,
                     std::span<const double> sigma, std::span<const double> sigmaInv,
                     double logdetSigma, PatternMoments& out);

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

// optimem: estimates the p means and packed covariances of the group from "for91.tmp",
// "for92.tmp", "for95.tmp", "for101.tmp" and "for102.tmp". fromData: starting values from the
// data (the first pass); else means and cov hold the starting values. incomplete is set to 0
// when the group proves complete and unweighted (then nothing is iterated or printed, and
// minus2lnl is N(p ln 2π + ln|S| + p) with S the moments about the means, divisor N).
// engines::IoError when a pattern file is short or unreadable.
void optimem(State& st, int p, std::span<double> means, std::span<double> cov,
             double& minus2lnl, int& incomplete, bool fromData);

}  // namespace korvel
