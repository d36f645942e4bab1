// The goodness-of-fit section of the report: the chi-squares of the estimation method with
// their p-values, the non-centrality measures with 90 percent intervals, cross-validation
// indices, information criteria, incremental fit indices, Critical N, per-group contributions
// and the residual-based indices, each on one centred line (cntout); and the full-information
// block of incomplete-data and two-level models.
//
// The values are formed first (gofLines, a plain list that tests can read), then printed
// (gof). Statistics whose denominators vanish are left out, never printed as NaN or infinity.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/korout.h"
#include "state.h"

namespace korvel {

// Positions of the fit measures in FitRecord::measures (the order of the fit record file).
namespace fitm {
enum : int {
  NCP = 0, NCP_LO, NCP_HI, FMIN, F0, F0_LO, F0_HI, RMSEA, RMSEA_LO, RMSEA_HI, PCLOSE,
  ECVI, ECVI_LO, ECVI_HI, ECVI_SAT, ECVI_IND, CHI_IND, AIC_IND, AIC, AIC_SAT, CAIC_IND, CAIC,
  CAIC_SAT, RMR, SRMR, GFI, AGFI, PGFI, NFI, NNFI, PNFI, CFI, IFI, RFI, CN,
  COUNT
};
}

// cntout: one centred statistics line.
//   line   <--   the line written (without the centring blanks)
//   label  -->   its text; k >= 0 is appended as an integer (then, unless mode 1, " Degree(s)
//                of Freedom"); " = " and x1 follow unless mode 1 with k >= 0
//   mode   -->   0 " (P = " x2 ")"; 1 value only; 2 "(" x1 " ; " x2 ")"; kProbability: x1
//                only, as a p-value; other: x1 only
//                (p-values below the fixed-point form of the printed decimals show eight)
//   save   <--   save[0] = x1, save[1] = x2 (not in mode 1); empty: nothing kept
// The line also goes to unit 98 when the path-diagram output is on and the unit is open.
constexpr int kProbability = 4;
void cntout(State& st, std::string& line, std::string_view label, int k, double x1, double x2,
            int mode, std::span<double> save);

// What the section needs of the model beyond the fit record.
struct GofContext {
  int method = 0;            // IME
  int groups = 1;            // NG
  int group = 1;             // the current group
  int p = 0;                 // observed variables per group
  int pstar = 0;             // p(p+1)/2
  double n = 0.0;            // chi-square multiplier (NOBS)
  int freeParameters = 0;    // NOI - NCON
  int ma = 0;                // analysed-matrix code
  bool gamma = false;        // the full asymptotic covariance (or weight) matrix is present
  bool weights = false;      // a weight matrix of any kind is given (also AV variances)
  bool noAdjust = false;     // adjusted chi-squares forbidden (NOADJCHI)
  bool deviance = false;     // deviance-only mode
  bool previous = false;     // a previous model's chi-square is on record
  int previousDf = 0;
  double previousChisq = 0.0;
};

// The current group's own statistics.
struct GroupFit {
  double contribution = 0.0;   // the group's contribution to the chi-square
  double rmr = 0.0;            // root mean square residual
  double srmr = 0.0;           // standardized RMR
  bool srmrValid = true;       // false when a fitted variance is not positive
  double gfiNumerator = 0.0;   // r'Wr
  double gfiDenominator = 0.0; // s'Ws
};

// One line of the section: an empty record, a text written as it is, or a cntout line.
struct GofLine {
  enum class Kind { Blank, Text, Stat } kind = Kind::Blank;
  std::string text;  // Text: the whole record; Stat: the label
  int k = -1;
  double x1 = 0.0, x2 = 0.0;
  int mode = 1;
  int save = -1;     // fitm position of x1 (x2 follows), -1 none
  int chisq = -1;    // 0..3: C1..C4 line (value and p-value go to the fit record's chi-squares)
};

// The fit record values the section derives before printing: the reference chi-square, the
// chi-square used for non-centrality, F_M, and, after the fit table, the independence
// chi-square (all from rec).
double nonCentralityChisq(const GofContext& ctx, const FitRecord& rec);
double modelFitValue(const GofContext& ctx, const FitRecord& rec);

// gofLines: the lines of the section for the current group (global lines at the last group).
std::vector<GofLine> gofLines(const GofContext& ctx, const FitRecord& rec, const GroupFit& grp);

// gof: prints the section for the current group and keeps the printed values in rec.
void gof(State& st, std::string& line, const GofContext& ctx, FitRecord& rec,
         const GroupFit& grp);

// The full-information block (incomplete data by FIML, or a two-level model).
struct FimlContext {
  bool twoLevel = false;
  int df = 0;                  // already reduced by the parameters the two-level setup fixes
  double chisq = 0.0;          // fitted minus saturated -2 ln L (scaled when weighted)
  double saturated = 0.0;      // -2 ln L of the saturated model
  double fitted = 0.0;         // -2 ln L of the fitted model
  double nprime = 1.0;
  int groups = 1;
  bool survey = false;         // a survey weighting is in force
  double scaleFactor = 1.0;
  int strata = 0, clusters = 0;
};
std::vector<GofLine> fimlLines(const FimlContext& ctx);
void fimlGof(State& st, std::string& line, const FimlContext& ctx, FitRecord& rec);

// From the run's state: the section's context, and the residual-based statistics of the
// current group (S, Sigma, residuals and weights at the group's slots, as sigma left them).
GofContext gofContext(const State& st, int group);

// True when the full asymptotic covariance matrix of the moments is at hand (an AC file, or
// the weight matrix of WLS): an AV file holds the variances alone, from which no scaled or
// corrected chi-square is formed.
bool fullAsymptoticMatrix(const State& st);
GroupFit groupFit(State& st);

// The current group's share of the normal-theory chi-square under ML: w_g r'Wr (per unit of
// the multiplier), from the weighted residuals that sigma left.
double groupC2(State& st);

// The current group's share of the minimum fit function chi-square (per unit of the
// multiplier): w_g times the group's fit function at the moments that sigma left.
double groupContribution(State& st);

// The independence fit value F_I and its degrees of freedom, as the output phase forms them
// (ML from the likelihood ratio of the diagonal model, sum ln s_ii - ln|S| per group, the
// variances about the means for analysed-matrix code 5; ULS and DWLS by ulsind; GLS and WLS
// by independenceFit, tested and settled). False, with the reason in why, where the
// independence model has no solution (fit is then 0).
bool independenceValues(State& st, double& fit, int& df, std::string& why);

}  // namespace korvel
