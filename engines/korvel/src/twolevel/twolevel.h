// The two-level structural-equation fit: responses of cases nested in clusters, a between-cluster
// covariance matrix PHI3 and a within-cluster covariance matrix PHI2 (packed, order p), and a
// fixed part of p response intercepts and q predictor slopes common to all responses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel::twolevel {

// The stacked data: one level-1 record per observed response of a case, nfix + 1 doubles wide
// (the response value, p response dummies, q covariates).
struct Data {
  int p = 0;
  int q = 0;
  int nfix = 0;  // p + q
  int G = 0;     // clusters
  int N2 = 0;    // cases with at least one observed response
  int N1 = 0;    // level-1 records
  std::vector<int> nlev2;       // 2G: cases of cluster g, then its level-1 records
  std::vector<int> nlev1;       // records of each case
  std::vector<double> dataset;  // N1 records
  std::vector<int> iselect;     // response number (1..p) of each record
  std::vector<int> ipatw;       // clusters within which a response does not vary
  int avgSize = 0;              // c of the data summary
  int width() const { return nfix + 1; }
};

// input_msem: the records of the cases (nvar doubles each, in file order). collist holds the
// positions (1..nvar) of the cluster identifier, the q predictors and the p responses. A case
// with a covariate equal to misscode, or any selected value equal to the deletion code
// -999999, is dropped; a response equal to misscode is missing. Consecutive cases with one
// identifier form a cluster.
Data input_msem(const std::vector<double>& cases, int nvar, const std::vector<int32_t>& collist,
                int p, int q, double misscode);

// The data summary lines ("for116.tmp"); name is the 8-character cluster name.
std::vector<std::string> dataSummary(const Data& d, const std::string& name);

// One fit's parameters: PHI3 and PHI2 packed, the fixed coefficients, and the free marks of the
// 2·P2 random-part elements (PHI3 first).
struct Params {
  std::vector<double> phi3;
  std::vector<double> phi2;
  std::vector<double> alpha;
  std::vector<int> indvec;
};

// Sums of one pass over the clusters.
struct ClusterSums {
  double deviance = 0.0;         // -2 ln L at the given parameters
  std::vector<double> xvx;       // X'V^-1 X, packed order nfix
  std::vector<double> xvy;       // X'V^-1 y
  std::vector<double> gradient;  // d(-2 ln L)/d element, 2·P2
  std::vector<double> info;      // expected second derivatives, packed order 2·P2
};

// One pass: with wantFixed the GLS cross products, with wantRandom the gradient and the
// information of the random part at the residuals y - X·alpha. False when PHI2, PHI3 or a
// case's or cluster's matrix cannot be inverted (what names it).
bool clusterPass(const Data& d, const Params& par, bool wantFixed, bool wantRandom,
                 ClusterSums& out, std::string& what);

// olsfixed over all clusters: X'X and X'y (packed, vector), and the residual sum of squares is
// left to the caller.
void olsSums(const Data& d, std::vector<double>& xx, std::vector<double>& xy);

// The fixed-part table (full nfix×4: estimate, standard error, z, P) from the estimates and
// the packed inverse of the cross products scaled by s2.
std::vector<double> fixedTable(const std::vector<double>& beta, const std::vector<double>& inv,
                               int nfix, double s2);

// The structural model: maps its free parameters theta to PHI3 and PHI2 (packed) and fills the
// Jacobian J (full, 2·P2 rows, one column per parameter; PHI3 elements first).
using ModelMap = std::function<void(const std::vector<double>& theta, std::vector<double>& phi3,
                                    std::vector<double>& phi2, std::vector<double>& J)>;

struct FitResult {
  int iterations = 0;
  bool converged = false;
  double deviance = 0.0;
  std::vector<double> table;  // the fixed part, full nfix×4
  std::string failure;        // the matrix that could not be inverted
};

// optimsem: alternating fixed-part (OLS in the first iteration when fresh, then GLS) and
// Fisher-scoring random-part steps until every fixed coefficient and every free element moves
// by less than tol, at most maxit iterations. Without a model every element marked in
// par.indvec is free; with one, theta holds its parameters (in/out) and par's matrices follow.
FitResult optimsem(const Data& d, Params& par, int maxit, double tol, bool fresh,
                   const ModelMap* model = nullptr, std::vector<double>* theta = nullptr);

}  // namespace korvel::twolevel
