// The two-level structural-equation fit: responses of cases nested in clusters, a between-cluster
// covariance matrix PHI3 and a within-cluster covariance matrix PHI2 (packed, order p), and a
// fixed part of p response intercepts and q predictor slopes common to all responses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/final_point.h"

namespace korvel {
struct State;
}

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
// -999999, is dropped; a response equal to misscode is missing. The cases with one identifier
// form a cluster wherever they stand in the file (clusters in the order of their first case).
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

// The free marks of the within elements (indvec from position P2 on): an element of a response
// that is constant in all clusters or in all but one is fixed (0). Returns their number.
int withinMarks(const Data& d, std::vector<int>& indvec);

// The standard deviation of each response over its records (1 where it has none or does not
// vary).
std::vector<double> responseScales(const Data& d);

// Sums of one pass over the clusters.
struct ClusterSums {
  double deviance = 0.0;         // -2 ln L at the given parameters
  std::vector<double> xvx;       // X'V^-1 X, packed order nfix
  std::vector<double> xvy;       // X'V^-1 y
  std::vector<double> gradient;  // d(-2 ln L)/d element, 2·P2
  std::vector<double> info;      // expected second derivatives, packed order 2·P2
};

// One pass: with wantFixed the GLS cross products, with wantRandom the gradient and (with
// wantInformation) the information of the random part at the residuals y - X·alpha; without
// it the information is left 0. False when PHI2, PHI3 or a case's or cluster's matrix cannot
// be inverted (what names it).
bool clusterPass(const Data& d, const Params& par, bool wantFixed, bool wantRandom,
                 ClusterSums& out, std::string& what, bool wantInformation = true);

// olsfixed over all clusters: X'X and X'y (packed, vector), and the residual sum of squares is
// left to the caller.
void olsSums(const Data& d, std::vector<double>& xx, std::vector<double>& xy);

// The fixed-part table (full nfix×4: estimate, standard error, z, P) from the estimates and
// the packed inverse of the cross products scaled by s2.
std::vector<double> fixedTable(const std::vector<double>& beta, const std::vector<double>& inv,
                               int nfix, double s2);

// The structural model: maps its free parameters theta to PHI3 and PHI2 (packed), fills the
// Jacobian J (full, 2·P2 rows, one column per parameter; PHI3 elements first), and gives the
// implied between-level means mu (p) with their Jacobian Jmu (full, p rows).
using ModelMap = std::function<void(const std::vector<double>& theta, std::vector<double>& phi3,
                                    std::vector<double>& phi2, std::vector<double>& J,
                                    std::vector<double>& mu, std::vector<double>& Jmu)>;

struct FitResult {
  int iterations = 0;
  bool converged = false;
  // the final-point test of the converged point (tested false: it could not be evaluated)
  bool tested = false;
  engines::FinalPointVerdict verdict;
  double deviance = 0.0;
  std::vector<double> table;  // the fixed part, full nfix×4
  std::vector<double> covariance;  // with a model: twice the inverse information of theta, packed
  bool meanStructure = false;      // the model's means gave the intercepts
  std::string failure;        // the matrix that could not be inverted
  std::string unsettled;      // a point that passed its test but could not be settled: why
};

// optimsem: alternating fixed-part (OLS in the first iteration when fresh, then GLS) and
// bounded Fisher-scoring random-part steps (the information kept from an earlier iteration
// while the steps it gives shrink to half the one before) until every fixed coefficient and
// every free element (or model parameter) moves by at most tol of its standard error, at most
// maxit iterations; a point that passes its test is then settled (engines::settle, from the
// tested point), and where it cannot be, unsettled says why. Without a model every element
// marked in par.indvec is free; with one, theta holds its parameters (in/out), the free
// elements follow the model and the others keep their values; when the model's between means
// do not all vanish they are the intercepts, and the slopes keep their start values. When not
// fresh, par.alpha holds the start values of the fixed part. st receives the messages of the
// bounded step.
// A point where that rule holds is then tested as a final point (the fixed coefficients and
// the free elements or the model's parameters, in the units of the deviance's printed digit
// `digit`): one the test finds short of the maximum is not the end, the iterations go on to
// maxit. names: the fixed coefficients' names, then the model's parameters' (elements are
// named by their matrix); missing names are numbered. variances (in the same order): the
// model's parameters that are variances, which the test holds on their bound of 0 when they
// lie there (without a model the variances are those of the elements).
FitResult optimsem(State& st, const Data& d, Params& par, int maxit, double tol, bool fresh,
                   const ModelMap* model = nullptr, std::vector<double>* theta = nullptr,
                   const std::vector<std::string>* names = nullptr, double digit = 0.0,
                   const std::vector<char>* variances = nullptr);

// eqcon: merges the free elements that share a parameter number. indvec holds the number of
// every element (0 fixed); b (one entry per free element) and the packed information h of
// the free elements are merged in place into one entry per independent parameter. indpar
// receives, for each free element, its parameter (1..s). Returns s.
int eqcon(const std::vector<int>& indvec, std::vector<int>& indpar, std::vector<double>& b,
          std::vector<double>& h);

// reorderdata: brings the data, the fixed part's start values and names, the constancy counts
// and the within free marks of the first phase (responses in the order of oldList, data-file
// positions) into the order of newList. False, with nothing changed, when newList is not a
// reordering of oldList.
bool reorderdata(Data& d, Params& par, std::vector<std::string>& fixnames,
                 const std::vector<int32_t>& oldList, const std::vector<int32_t>& newList);

}  // namespace korvel::twolevel
