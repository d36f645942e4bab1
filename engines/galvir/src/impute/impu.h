// Imputation by matching: missing values of the IM variables are replaced by the mean of the
// cases nearest on the matching variables, when their values agree well enough.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// Cases held in memory: case c (0-based) holds variable v (1-based) at
// values[c * stride + v - 1]; stride >= nvar (a weight column may follow the variables).
struct CaseMatrix {
  std::vector<double>& values;
  int ncases = 0;
  int nvar = 0;
  int stride = 0;
  double& at(int c, int v) { return values[static_cast<size_t>(c) * static_cast<size_t>(stride) + static_cast<size_t>(v - 1)]; }
};

// Per-variable work arrays of the matching loop (index v - 1).
struct ImputeWork {
  std::vector<double> sum;      // sum of the observed values
  std::vector<double> squares;  // sum of their squares
  std::vector<int> missing;     // number of missing values
  std::vector<double> weight;   // distance weight: 1/variance (see impusub)
};

// impu: imputes the cases in place and writes the closing table of missing values.
//   list  --> IM list: positive entries are variables to impute, zero or negative entries
//             (their absolute values) matching variables; entries outside 1..nvar are ignored
//   ncat  --> category count per variable (negative: ordinal)
//   names --> variable labels (8 characters)
// Settings: st.para.vr (VR=), st.memread.xn (XN), st.memread.xl (XL), st.para.wp, st.para.xmiss.
// Returns 0.
int impu(State& st, CaseMatrix& cases, const std::vector<int>& list, const std::vector<int>& ncat,
         const std::vector<std::string>& names);

// impusub: the matching loop over the imputation variables `impute` (in order) with the
// matching variables `match`. Leaves the missing counts in work.missing. Returns 0.
int impusub(State& st, CaseMatrix& cases, ImputeWork& work, const std::vector<int>& impute,
            const std::vector<int>& match, const std::vector<int>& ncat, const std::vector<std::string>& names);

// dist: weighted squared distance of a donor row from a recipient row over the matching
// variables other than v. Returns 1 (d = 0) when the donor does not qualify (its v or one of
// its matching variables is missing), else 0 with d set.
int dist(double& d, const double* donor, const double* recipient, double xmiss, const std::vector<double>& weight,
         const std::vector<int>& match, int v);

}  // namespace galvir
