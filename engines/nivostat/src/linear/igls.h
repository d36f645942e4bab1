// IGLS estimation of the linear multi-level models: problem set-up, start values and the
// convergence test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/final_point.h"
#include "state.h"

namespace nivostat {

struct Level3Unit;
struct RandomWork;

// The parameters and counts of one linear problem. Covariance matrices are packed lower
// triangles; the random parameter vector is PHI3, PHI2 and (model code 1) PHI1 in packed order.
struct Estimation {
  int p = 0, q1 = 0, q2 = 0, q3 = 0, t1 = 0, t2 = 0, t3 = 0, nrand = 0, ntot = 0, nresp = 1;
  int maxiter = 10;
  int phi1Positive = 1;  // 0 when a start variance of PHI1 is below 1e-26
  std::vector<double> alpha, alphahat, phi1, phi1hat, phi2, phi2hat, phi3, phi3hat;
  std::vector<std::string> fixnames;  // a product term: its two names joined by "*"
  std::vector<std::string> rannames;
  std::vector<double> phi2inv, phi3inv;   // inverses of PHI2 and PHI3 of the latest fixed step
  double logdetPhi2 = 0.0, logdetPhi3 = 0.0;
  std::vector<double> fixedCov;           // packed covariance of the fixed coefficients
  std::vector<double> randomCov;          // packed covariance of the estimated random parameters
  // the estimated covariance matrices of the latest random step that are not positive definite:
  // the heading's level ("LEVEL 2") and the smallest eigenvalue
  std::vector<std::pair<std::string, double>> outside;
  // the estimated parameters of the latest iteration whose sampling variance is not positive
  std::vector<std::string> noStandardError;
  // empirical Bayes estimates and their variances: q3 values per level-3 unit, q2 per level-2 unit
  std::vector<double> viHat, varVi, uijHat, varUij;
  std::vector<int> indfix;  // FIXPAT code of each fixed coefficient
  int pe = 0;               // distinct fixed parameters (equal non-zero codes count once)
  std::vector<int> indvec;  // pattern code of each random parameter (0: held)
  std::vector<int> logsel;  // 1 where indvec is non-zero
  int catMode = 0;          // logit layout: the mode word of the COV1PAT pattern of the category blocks
  int nsel = 0, nsel3 = 0, nsel2 = 0;
  int iteration = 0;
  int endFlag = 0;  // 0 go on, 1 converged, 2 the limit reached before an iteration
  std::shared_ptr<Level3Unit> unit;  // the records of the latest level-3 unit of a step
  bool unitKept = false;             // they serve every step (a single level-3 unit)
  std::shared_ptr<RandomWork> randomWork;  // the random-part step's per-unit matrices, kept across steps
  std::vector<double> residuals;          // the raw residuals of the unit at hand, kept across steps
  // the random parameters at the start of the latest random step, with the gradient and the
  // information of the likelihood there (the step is the one IGLS would still take), for the
  // test of the final point; the reason when the test failed at the end
  engines::FinalPoint finalPoint;
  std::string finalFailure;
  // variances that a step took below 0, held at the boundary from then on (start value 1e-10,
  // as a held pattern element), with the covariances of their row held at 0; their pattern
  // codes, to give them back; and each one's name for the report
  struct Held {
    int element = 0, code = 0;
    bool variance = false;
    std::string name;
  };
  std::vector<Held> boundary;
  int released = 0;          // times the held elements were given back (the likelihood rose from the boundary)
  int settleSteps = 0;       // iterations after the point passed its test, until its steps settle (not counted)
  double lastStepSe = -1.0;  // the largest step of the latest of them, in standard errors (-1: none yet)
  std::vector<double> stepHistory;  // the largest step of each iteration, in standard errors
  std::vector<std::string> boundaryNote;  // the held variances of a boundary maximum, for the report
  // the random coefficients of PHI3 and PHI2 whose variance is held at 0, at the boundary or by
  // the statements (a start value of 0 with pattern code 0), with every covariance of their row:
  // V has no part of them, so the likelihood is that of the model without them (their stand-in
  // 1e-10 in PHI is not used); PHI2's only in the general model, whose steps take PHI2's inverse
  std::vector<char> zero3, zero2;
  std::vector<int> zeroStart;  // the variances held at a start value of 0 (random-vector positions)
  // A covariance matrix of the random part (of levels 2 and 3; the top one of the shifted model)
  // whose likelihood rises from variances held at 0 along their covariances: held at rank r as
  // PHI = L L' (L of q×r, column major, the pivoted Cholesky factor: the row of its a-th pivot has
  // entries in columns 1..a only), its elements out of the IGLS parameters (pattern code 0), L's
  // free entries estimated by Newton steps through the chain rule; `basis` spans PHI's columns
  // (orthonormal, q×r): V^-1 is formed on it. Active where offset >= 0.
  struct Singular {
    int offset = -1, q = 0, r = 0;
    std::vector<double> l, basis;
    std::vector<std::pair<int, int>> entries;  // (row, column) of L's free entries
    std::vector<std::string> names;            // the block's coefficients
    std::string level;                         // "level 2"
    // the likelihood's step from PHI along the best direction w w' of rank one outside its
    // columns: in standard errors, and as the multiple of w w'
    double rise = 0.0, riseStep = 0.0;
    std::vector<double> direction;
  };
  Singular singular;
  std::vector<std::string> singularNote;  // the report's lines on a singular maximum
};

// The inverse of a on the coefficients of a block that V has a part of: those not held at 0
// (zero), or the column space of a singular block; level 2 or 3.
struct InverseWork;
struct Mat;
void inverseOfBlock(Mat& out, const Mat& a, const Estimation& e, int level, InverseWork& work, double* logdet = nullptr);
// PHI of the singular block from L: the block's elements of phi (packed) and basis.
void singularBlock(Estimation::Singular& s, std::vector<double>& phi);
// The step, in standard errors, that the likelihood takes from a point along one more parameter
// that starts at its lower bound 0 (its slope, its information with the point's parameters and
// its own), the point's parameters at their best; 0 where it does not rise.
double riseAlong(const engines::FinalPoint& point, double slope, const std::vector<double>& cross, double own,
                 double* step = nullptr);

// The model-type decision, FIXPAT and the random-parameter index of the problem (after the
// data step). Errors stop the run.
void prepare(State& st, Estimation& e);

// The coefficients held at 0 (zero3, zero2) at the present values.
void zeroCoefficients(const State& st, Estimation& e);
inline bool heldAtZero(const std::vector<char>& zero) {
  for (char z : zero)
    if (z) return true;
  return false;
}

// initial: counts, names, start values from FIXVAL and COVnVAL (or the defaults), start
// variances at or below zero raised with a notice, the head of the console log.
void initial(State& st, Estimation& e);

// converge: compares the new estimates with the current ones, writes the log line, takes the new
// estimates and sets the end flag. The point is tested as a final point when every fixed
// coefficient and every free random parameter moved by less than CONVERGE, at MAXITER, and where
// the steps stop shrinking within the test; a point that passes is settled (1 when done), one
// that is not stationary goes on to MAXITER. Nothing happens when the end flag is 2. A final
// point that fails the test leaves its reason in finalFailure.
void converge(State& st, Estimation& e);

}  // namespace nivostat
