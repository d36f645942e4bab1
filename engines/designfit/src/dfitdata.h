// The survey design of DesignFit: the sort of the working case file by stratum and PSU, the
// design summary file, the counts of distinct strata and PSUs, and the data assembly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace designfit {

// Distinct values among n (exact comparison of doubles).
int numberofstrata(const double* strata, int n);
int numberofpsus(const double* psu, int n);

// Heapsort of r keys ascending, the companions moved with them; equal keys are ordered by
// their companions, so an index list 1..r keeps the case order of ties.
void sortri(int r, double* keys, int32_t* companions);
// Sorts r rows of ncol doubles by the key column (one-based): writes one run length per run of
// equal keys on the run-length unit, reorders the rows (and writes them in the new order on the
// reorder unit unless it is 0) and returns the number of runs. keys (r doubles) is scratch, written
// only when the rows are not yet in order. index holds 1..r on entry and the rows' former positions on
// return; null, the rows' positions are held inside (and only when the rows move).
int sortdata(Run& run, int reorderUnit, int runUnit, int ncol, int r, double* rows, int32_t* index, int keyCol,
             double* keys);

// Sorts the n working records of ncol doubles by the stratum column and, within a stratum, by the
// PSU column (one-based columns; ties keep their order) and writes the design summary on the
// design unit. Returns the sorted records.
CaseVector surveysort(Run& run, int ncol, int n, int stratumCol, int psuCol, CaseVector dataset);

// The data arrays of a run: the sorted working records turned column-major in their own
// buffer, so the columns are Y (k of them), N, O, X (m), F, W, STRATA and PSU in that order.
struct Data {
  int n = 0, k = 0, m = 0;
  CaseVector columns;
  std::string label;  // response label
  double scale = 0.0;    // start of the scale cell of the estimation
  int psiSelector = 0;   // dispersion derivatives: 1 closed form, 2 differences
  const double* column(int c) const { return columns.data() + static_cast<size_t>(c) * n; }
  double* column(int c) { return columns.data() + static_cast<size_t>(c) * n; }
  const double* Y() const { return column(0); }
  double* Y() { return column(0); }  // the guards of the log-likelihood may change it
  const double* N() const { return column(k); }
  const double* O() const { return column(k + 1); }
  const double* X() const { return column(k + 2); }
  const double* F() const { return column(k + m + 2); }
  const double* W() const { return column(k + m + 3); }
  const double* STRATA() const { return column(k + m + 4); }
  const double* PSU() const { return column(k + m + 5); }
};

// Turns the rows by cols row-major matrix a into its column-major form in place.
void transpose(double* a, int rows, int cols);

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
// totals, for a design of PSUs (types 1 and 3) and c = 1, are their score totals instead (PSUs
// in design order by p, each the sum of its cases' scores in case order); S is then not read.
int cupshat(const SampleDesign& design, const double* F, double c, const double* S, const double* Q, int n, int r,
            int m, int p, int morel, double* out, const double* totals = nullptr);

// Assembly: opens the residual export and the finite-population file, sorts the working records
// (taken from the model) and fills the arrays.
void gzlmdata(Run& run, Model& model, Data& d);

}  // namespace designfit
