// Full-information maximum likelihood for incomplete raw data of one or several groups: the
// implied moments of a group, the contribution of one missing-value pattern to -2 ln L, its
// score and information, and the scoring iterations over the patterns of all groups.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "missing/em.h"
#include "output/msf_format.h"

namespace korvel {

struct State;

// The parameter block of one group: LY LX BE GA PH PS TE TD TY TX AL KA, then the implied
// covariance matrix (packed) and means of the etas. TE holds the error covariances of all
// observed variables; TD has a position but no room.
struct FimlLayout {
  int ny = 0, nx = 0, ne = 0, nk = 0;
  int nvar = 0, ncov = 0, nmom = 0;
  int nwork = 0;                   // elements of one group's block
  std::array<int32_t, 14> mpos{};  // 1-based start of each block, 0 when absent
};

// The layout from the model's counts and the pattern words of the twelve matrices (a
// negative word: the matrix is absent).
FimlLayout fimlLayout(int ny, int nx, int ne, int nk, const std::array<int32_t, 12>& matrixCode);

// fun_der: the implied means and packed covariances of the group whose block starts after
// goff values (goff4 element codes) and, with job 1, their derivatives: column t (nmom
// entries, the covariances then the means) for free parameter t; elements sharing a number
// add their derivatives. The group's indpar entries are refreshed from the codes (four per
// element: matrix, row, column, free number). delta's first nfree·nmom entries are cleared
// first, so job 0 leaves them zero.
void fun_der(int job, const FimlLayout& lay, int goff, int goff4, int nfree,
             std::span<const int32_t> ipar, std::span<int32_t> indpar, std::span<double> par_all,
             std::span<double> mu, std::span<double> sigma, std::span<double> delta);

// The data of one pattern for augment.
struct FimlPatternData {
  int pat_mode = 2;                    // 1 the cases one by one, 2 their weighted moments
  double pat_weight = 0.0;             // W, the pattern's total case weight
  std::span<const double> ybari;       // mode 2: weighted means (k)
  std::span<const double> sscpi;       // mode 2: packed covariances about them, divisor W
  std::span<const double> patdata;     // mode 1: k values per case, case after case
  std::span<const double> weights;     // mode 1: the case weights
};

// augment: adds the pattern's -2 ln L to m2lnl (mode 2 also to the last element of hessi)
// and, unless info_mode is 0, with grad_flag 1 its score (the derivative of ln L) to row
// nfree+1 of hessi and with info_flag 1 its expected information, weighted by
// frac_observed·W (info_mode 1) or W (info_mode 2), to the leading block. deltai holds the
// pattern's derivative columns (k(k+1)/2 covariances, then k means). imui and isigmai (nfree
// entries) mark the columns whose mean or covariance part is not negligible.
void augment(int grad_flag, const PatternMoments& pm, const FimlPatternData& data, int nfree,
             std::span<const double> deltai, int info_mode, int info_flag, double frac_observed,
             std::span<double> hessi, double& m2lnl, std::span<int> imui, std::span<int> isigmai);

// The model of the MSF file msfName (found as openbin finds it) and its parameter layout. A
// damaged file, or element records that do not fit the model, is an engines::IoError.
MsfFile readModelFile(State& st, const std::string& msfName, FimlLayout& lay);

// The element records as compsigma takes them: four codes per element (matrix, row, column,
// free number, 0 for a fixed or special element) and the values.
void elementArrays(std::span<const MsfElement> elements, std::span<int32_t> ipar,
                   std::span<double> par_all);

// The names the report gives the free parameters of a full-information fit: parameter k by
// the first element carrying it ("GA 2,1"; ny: TE rows below it are TH, TD; the model's own,
// and the covariances of fixed x-variables that the fit frees), and the means of each group
// without a mean structure (meanOffset: 0-based position of the group's first mean, or -1),
// nvar of them. nfree names in all.
std::vector<std::string> fimlParameterNames(std::span<const MsfElement> elements, int nfree,
                                            std::span<const int> meanOffset, int ny, int nvar);

// ml_miss: refits the model in the MSF file msfName to the incomplete raw data of all groups
// from the pattern files of the missing-data step, leaves -2 ln L, the chi-square and the
// covariance matrix of the estimates in st.mlmiss and rewrites the MSF with the estimates.
// model_vars: the data-file position of each observed variable, in the model's order.
// Returns 0, or 1 after a fatal message (status -1 when storage could not be had); the MSF
// is then as it was.
int ml_miss(State& st, const std::string& msfName, std::vector<int32_t>& model_vars, int& status);

}  // namespace korvel
