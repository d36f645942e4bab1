// Marginal maximum likelihood of a growth-curve model: the amplitudes are integrated in closed
// form, the other random coefficients on a Gauss-Hermite product grid. Coefficients are held
// in integration order (amplitudes first, then component 1's, then component 2's).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "nonlinear/nonlinear.h"
#include "shared/final_point.h"
#include "state.h"

namespace nivostat {

// quadrature: the n-point Gauss-Hermite rule for the weight exp(-x²), nodes descending. A root
// that does not settle within 500 Newton steps stops the run.
void quadrature(State& st, std::span<double> x, std::span<double> w, int n);

// chol: l (packed) := the Cholesky factor of packed a of order n (l may be a); a diagonal
// residual within 1e-6 of its element is taken as a zero pivot (nzero counts them). ier: 0
// done, 1 n <= 0, 2 stopped at a negative residual or a nonzero element below a zero pivot.
void chol(std::span<const double> a, int n, std::span<double> l, int& nzero, int& ier);

// transft: Φ = A·diag(d)·A' with A unit lower triangular (packed, its ones stored): b := A·D;
// jac (p×p, column-major) := ∂Φ_r/∂θ_m, θ the packed A(i,j) below and ln d_i on the diagonal;
// g := jac·g (w keeps the entry g). v holds n² work values.
void transft(int n, std::span<const double> a, std::span<const double> d, std::span<double> b, std::span<double> g,
             std::span<double> jac, std::span<double> w, std::span<double> v);

// The model and the data of the ML stage.
struct MlProblem {
  int code1 = 0, code2 = 0;  // curve codes of the components, 0 = none
  int s1 = 1, s2 = 1;        // their signs
  int k = 1, q = 1, r = 2, p = 3, ncov = 0, np = 0;
  int units = 0;
  double obs = 0.0;            // total observations
  std::vector<int> order;      // integration position -> curve position (1-based values)
  std::vector<int> gammaOf;    // integration position -> index into gamma, -1 without covariate
  std::vector<int> covColumn;  // integration position -> column of its covariate in a record
  std::vector<double> gamma;   // covariate effects in coefficient-slot order b1 .. c3
  std::vector<double> z;       // covariate value of each unit and integration position (N·r)
  std::vector<double> times;   // distinct time values, ascending
  std::vector<int> nObs;       // per unit
  std::vector<int> indtim;     // per observation, index into times
  std::vector<double> vecxi, vecyi, vsysq;
  std::vector<double> nodes, weights;
};

// The results of one integration over all units.
struct Integral {
  std::vector<double> phiInv;                // P = Φ⁻¹, packed
  double c0 = 0.0;                           // −2·ln L of all units is N·c0 − 2·Σ ln fmarg
  std::vector<double> fmarg;                 // per unit
  std::vector<double> thetai, sigmai, vari;  // grid sums (mode 2)
};

// The integration members: ingral2 .. ingral6 without, ingral2c .. ingral6c with level-2
// covariates (unit-specific means). P, c0 and fmarg always; mode 2 also the moment sums.
using IntegrationMember = void(State& st, const MlProblem& pr, int mode, std::span<const double> beta,
                               std::span<const double> phi, double sigma2, Integral& out);
IntegrationMember ingral2, ingral3, ingral4, ingral5, ingral6;
IntegrationMember ingral2c, ingral3c, ingral4c, ingral5c, ingral6c;

// What estim returns: the criterion f = −2·ln L / N and, in mode 2, the posterior moments of
// the units (in.thetai, in.sigmai, in.vari normalised) and the sums of the derivatives.
struct Moments {
  double f = 0.0;
  double sigma2New = 0.0;
  std::vector<double> mbar, sbar;                  // mean adjusted posterior mean; mean second moment about μ_j
  std::vector<double> covGrad, covInfo, covCross;  // Σ X'Pe, Σ X'P(Φ−V)PX (packed), Σ X'P(Φ−V)P
};

// estim: the member that fits r and the covariates, then the criterion and the moments.
void estim(State& st, const MlProblem& pr, int mode, std::span<const double> beta, std::span<const double> phi,
           double sigma2, Integral& in, Moments& mo);

// The ML parameter vector in working form: packed factors of Φ (ln d_i on the diagonal, A(i,j)
// below), β, γ, σ². hessml evaluates f there; mode 2 also the gradient, the bordered
// information matrix of the free parameters and the information matrix in the natural
// parameters (elements of Φ, β, γ, σ²) on the scratch unit 21.
struct MlState {
  std::vector<double> x;          // full working vector
  std::vector<int> freeFlag;      // np
  std::vector<double> previous;   // natural values of the last mode-2 call
  std::vector<double> beta, phi;  // natural values of the last call
  double sigma2 = 0.0;
  Integral in;
  Moments mo;
  std::vector<double> gradFull;  // working-form gradient of all np parameters (mode 2)
  // mode 2: the information matrix of f in the natural parameters (elements of Φ, β, γ, σ²;
  // packed), the one written to unit 21 unless writeInformation is false
  std::vector<double> infoNatural;
  std::vector<double> infoWorking;  // mode 2: that of the free parameters in working form (packed)
  bool writeInformation = true;
  bool fineSigma = false;  // the σ² derivatives by differences of fourth order (the report's)
  int covFixed = 0;
  int stable = 0;  // parameters that moved less than their tolerance, minus np
};

void hessml(State& st, MlProblem& pr, MlState& ms, int mode, std::span<const double> xf, std::span<double> g,
            std::span<double> w, double& f);

// The final-point test of the ML estimates at the point of ms's last mode-2 evaluation, on
// −ln L in the natural parameters with the report's labels (Φ positive semi-definite), given
// the gradient of f there in the natural parameters.
engines::FinalPoint mlPoint(const State& st, const MlProblem& pr, const MlState& ms, std::span<const double> gradient);
engines::FinalPointVerdict mlFinalPoint(const State& st, const MlProblem& pr, const MlState& ms,
                                        std::span<const double> gradient);

// workingGradient: the gradient of f at the working values xf by central differences of f
// itself, on a thousandth of each parameter's standard error: the gradient of the moments
// (Fisher's identity) is not the derivative of the rule's likelihood, whose nodes move with β
// and Φ. fine: differences of fourth order, whose error lies far below the finishing steps'
// criterion (those of second order are some 1e-6 standard errors off: the rule's likelihood
// ripples on the scale of its node spacing, so that its third derivatives are large).
// ms: its last mode-2 evaluation gives the standard errors.
std::vector<double> workingGradient(State& st, MlProblem& pr, const MlState& ms, std::span<const double> xf,
                                    bool fine = false);
// naturalGradient: the gradient in the natural parameters (elements of Φ, β, γ, σ²) from that
// in the working parameters gw at ms's point, by the chain rule through the factors of Φ.
std::vector<double> naturalGradient(const MlProblem& pr, const MlState& ms, std::span<const double> gw);

// The iteration line of the log: −2 ln L / N, the norm of the gradient and the iteration.
using MlLine = std::function<void(int iter, double f, double norm)>;

// mlClimb: from xf, where the optimiser's own steps stopped (iter the next iteration), steps on
// the rule's own gradient in the working parameters (quasi-Newton, from the information), each
// halved until it does not lower the likelihood, until the point passes the final-point test
// (then mlFinish) or MAXITER. Where no step climbs, or Φ becomes singular, or the limit ends the
// steps, the point is named before the estimates (with the boundary, or the MAXITER that lets
// the steps go on, or that their way to a singular Φ makes a larger MAXITER unlikely to help)
// and the run ends with status 1.
void mlClimb(State& st, MlProblem& pr, MlState& ms, std::vector<double>& xf, int iter, const MlLine& line);

// mlFinish: the finishing steps from xf, which passed its test with the working gradient
// `tested` (steps: the matrix of the steps there), then the report's information at the point
// they reach; the warning where they do not settle.
void mlFinish(State& st, MlProblem& pr, MlState& ms, std::vector<double>& xf, const std::vector<double>& tested,
              std::vector<double> steps);

// optim_nlml: maximises the marginal likelihood from the natural-form start in ms.x; prints
// the iteration log. ms.x ends in working form. Where its criteria stop the iterations, the
// point takes the final-point test; a point the test rejects iterates on to MAXITER, and one
// still rejected there is named before the estimates and ends the run with status 1.
void optim_nlml(State& st, MlProblem& pr, MlState& ms);

// inputml: start values in integration order into ms.x, free flags, and the data of the ML
// stage (responses, times, time table, covariates of each unit from its first record).
void inputml(State& st, CurveRecords& recs, MlProblem& pr, MlState& ms, std::span<const double> beta,
             std::span<const double> tau);

// outputml: the ML solution with standard errors, and "thetai.est" (unit 97).
void outputml(State& st, MlProblem& pr, MlState& ms);

// nl_mlest: the ML stage from the MAP results of the run.
void nl_mlest(State& st, CurveRecords& recs, const CurveRun& run);

}  // namespace nivostat
