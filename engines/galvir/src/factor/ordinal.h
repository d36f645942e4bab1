// Ordinal factor analysis: the univariate and bivariate marginal tables with their fit
// statistics, and the response-pattern likelihood of the logistic (POM) and normal-ogive (NOR)
// one- and two-factor models.
// Cell vector: the univariate blocks of variables 1..NVAR (K(i) cells each), then the pair
// blocks (2,1), (3,1), (3,2), ...; in the block of (i, j), i > j, cell (a, b) lies at
// (b-1)K(i) + a - 1. Margins are indexed as a packed lower triangle: (i, i) univariate,
// (i, j) the pair; index i(i+1)/2 + j (zero-based i, j).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// Distinct response patterns: pattern p holds the codes 1..k[i] at pat[p * nvar + i].
struct OrdinalPatterns {
  std::vector<int> k;
  std::vector<uint8_t> pat;
  std::vector<int32_t> freq;
  double n = 0.0;
  int nvar() const { return static_cast<int>(k.size()); }
  int npat() const { return static_cast<int>(freq.size()); }
};

int ncell(const std::vector<int>& k);
// Offsets of the margins in the cell vector (packed lower triangle).
std::vector<int> ipoint(const std::vector<int>& k);
// Frequencies of all cells.
std::vector<int32_t> marginCounts(const OrdinalPatterns& d, const std::vector<int>& iptr);
// Saturated constants sum P ln P of every margin over its nonzero cells, single precision.
std::vector<double> cc(const std::vector<int>& k, const std::vector<int>& iptr, const std::vector<double>& p);
// One-based position of threshold a of variable m (one-based) in the threshold list.
int itau(const std::vector<int>& k, int m, int a);

struct FitTotals {
  std::vector<double> lr, gf;  // per margin (fit) or per pattern (chi2cb)
  double lrTotal = 0.0, gfTotal = 0.0;
};
// LR = 2N o ln(o/e), GF = (No - Ne)^2/(Ne) per cell; the cell table is appended to out.
FitTotals fit(double n, const std::vector<int>& k, const std::vector<double>& obs,
              const std::vector<double>& exp, std::vector<std::string>* out);
// The same per response pattern (obs, exp per pattern); out == nullptr writes nothing.
FitTotals chi2cb(const OrdinalPatterns& d, const std::vector<double>& obs, const std::vector<double>& exp,
                 std::vector<std::string>* out);

// --- Response-pattern likelihood -------------------------------------------------------

enum class Link { Logistic, Normal };

struct OrdinalModel {
  Link link = Link::Logistic;
  int nfac = 1;                // 1 or 2
  std::vector<int> k;
  std::vector<double> thr;     // sum(K - 1) thresholds, variable after variable
  std::vector<double> lam;     // nfac loadings per variable
  double fixed = 0.0;          // value of the loading (1, 2) of a two-factor model
};

void logst(Link link, double x, double& cdf, double& density);
int npf(const std::vector<int>& k, int nfac);
std::vector<double> tlatox(const OrdinalModel& m);
void xtotla(OrdinalModel& m, const std::vector<double>& x);

// Probability of the categories cats[0..nv) of the variables vars[0..nv) over the factor
// quadrature; with dp the gradient with respect to the parameter vector is added into it.
double patternProbability(const OrdinalModel& m, const int* vars, const uint8_t* cats, int nv,
                          std::vector<double>* dp);

struct PatternFit {
  double f = 0.0;              // Kullback-Leibler divergence sum q ln(q/PP)
  std::vector<double> g;       // gradient
  std::vector<double> h;       // outer-product information, packed lower triangle
  std::vector<double> pp;      // pattern probabilities
};
// splnp = sum q ln q of the observed proportions q = freq/n.
PatternFit xfctgr(OrdinalModel& m, const OrdinalPatterns& d, const std::vector<double>& x, double splnp);

// Standardized (tau, lambda) <-> unstandardized (alpha, beta) scale, in place.
void unstand(OrdinalModel& m);
void stand(OrdinalModel& m);

// Fitted univariate and bivariate margins of the model in the cell-vector layout.
std::vector<double> efunct(const OrdinalModel& m, const std::vector<int>& iptr);

// Ordinal factor analysis (UBN, POM, NOR) of the FA line: nf in/out, loadings <-- p x nf.
int orfiml(State& st, int& nf, std::vector<double>& loadings);

}  // namespace galvir
