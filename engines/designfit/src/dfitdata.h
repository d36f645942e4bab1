// The survey design of DesignFit: the sort of the working case file by stratum and PSU, the
// design summary file, the counts of distinct strata and PSUs, and the data assembly.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace designfit {

// Distinct values of a list (exact comparison of doubles).
int numberofstrata(const std::vector<double>& strata);
int numberofpsus(const std::vector<double>& psu);

// Sorts the n records of ncol doubles on the working unit by the stratum column and, within a
// stratum, by the PSU column (one-based columns; ties keep their order) and writes the design
// summary on the design unit.
void surveysort(Run& run, int ncol, int n, int stratumCol, int psuCol);

// The data arrays of a run; matrices column-major.
struct Data {
  int n = 0, k = 0, m = 0;
  std::vector<double> Y, X, N, O, F, W, STRATA, PSU;
  std::string label;  // response label
  double y(int i, int j) const { return Y[static_cast<size_t>(j) * n + i]; }
  double x(int i, int j) const { return X[static_cast<size_t>(j) * n + i]; }
};

// Assembly: opens the residual export and the finite-population file, sorts the working case
// file and fills the arrays.
void gzlmdata(Run& run, const Model& model, Data& d);

}  // namespace designfit
