// Steps over the stored cases after the first pass: lagged copies and differences (LG, DI) and
// the normal scores of marked variables (NS). Both count the first-pass tables again.
#pragma once

#include <span>
#include <vector>

#include "state.h"

namespace galvir {

// checklag: fills the lag and difference variables of the program in the stored cases (the
// first cases read get the missing code), makes RES= variables continuous, and under listwise
// deletion drops the L first cases read, L the largest lag or difference order
// (st.lagvar.lost). Returns 0.
int checklag(State& st);

// nssub: replaces every value of one column of the stored cases by the normal score of its
// distinct value, rescaled to the column's mean and variance; a column with one distinct value
// is left alone.
//   cases   <-->  ncases rows of width values (the weight last when weighted)
//   var     -->   column (0-based)
//   low, high <-- the new smallest and largest values
void nssub(std::span<double> cases, int ncases, int width, int var, double xmiss, bool weighted, double& low,
           double& high);

// nscore: normal scores of the NS variables in the stored cases. Returns 0.
int nscore(State& st);

}  // namespace galvir
