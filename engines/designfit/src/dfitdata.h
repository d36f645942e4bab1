// The survey design of DesignFit: the sort of the working case file by stratum and PSU, the
// design summary file, the counts of distinct strata and PSUs, and the data assembly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace designfit {

// Distinct values of a list (exact comparison of doubles).
int numberofstrata(const std::vector<double>& strata);
int numberofpsus(const std::vector<double>& psu);

// Heapsort of r keys ascending, the companions moved with them; equal keys are ordered by
// their companions, so an index list 1..r keeps the case order of ties.
void sortri(int r, double* keys, int32_t* companions);
// Sorts r rows of ncol doubles by the key column (one-based): writes one run length per run of
// equal keys on the run-length unit, reorders the rows (and writes them in the new order on the
// reorder unit unless it is 0) and returns the number of runs. index holds 1..r on entry and the rows' former positions on return.
int sortdata(Run& run, int reorderUnit, int runUnit, int ncol, int r, double* rows, int32_t* index, int keyCol,
             double* keys);

// Sorts the n working records of ncol doubles by the stratum column and, within a stratum, by the
// PSU column (one-based columns; ties keep their order) and writes the design summary on the
// design unit. Returns the sorted records.
std::vector<double> surveysort(Run& run, int ncol, int n, int stratumCol, int psuCol, std::vector<double> dataset);

// The data arrays of a run; matrices column-major.
struct Data {
  int n = 0, k = 0, m = 0;
  std::vector<double> Y, X, N, O, F, W, STRATA, PSU;
  std::string label;  // response label
  double scale = 0.0;    // start of the scale cell of the estimation
  int psiSelector = 0;   // dispersion derivatives: 1 closed form, 2 differences
  double y(int i, int j) const { return Y[static_cast<size_t>(j) * n + i]; }
  double x(int i, int j) const { return X[static_cast<size_t>(j) * n + i]; }
};

// The design of the covariance routine: type (1 strata and PSUs, 2 no clusters, 3 one stratum),
// per stratum the number of groups a (PSUs, or cases in type 2) and the sampling fraction f,
// the sizes of the PSUs in design order (types 1 and 3).
struct SampleDesign {
  int type = 1;
  std::vector<int> a, size;
  std::vector<double> f;
};

// Design-based covariance of p parameters from the n by p score contributions S (column-major,
// cases in design order, each scaled by c) and the model-based covariance Q (packed): Q V Q with
// V the between-group covariance of the score totals within strata. r linear predictors per
// case and m covariates enter the small-sample adjustment (morel not 0), whose PSU count is the
// design's number of groups. Returns 1 when the result is not positive definite, else 0.
int cupshat(const SampleDesign& design, const double* F, double c, const double* S, const double* Q, int n, int r,
            int m, int p, int morel, double* out);

// Assembly: opens the residual export and the finite-population file, sorts the working records
// (taken from the model) and fills the arrays.
void gzlmdata(Run& run, Model& model, Data& d);

}  // namespace designfit
