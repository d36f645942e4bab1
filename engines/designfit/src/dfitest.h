// The estimation driver of DesignFit: start values, Fisher scoring and Newton-Raphson, the
// dispersion phase, the Poisson refit and the iteration tables.
#pragma once

#include <string>
#include <vector>

#include "dfitders.h"
#include "dfitmemory.h"
#include "shared/units.h"

namespace designfit {

// Settings and result cells of one estimation.
struct Fit {
  int dist = 6, link = 6, npow = 1, thrinc = 0;
  int dispersion = 0, intercept = 0, iterdetails = 0, poisfit = 0;
  int scaleCode = 2, method = 1, psiSelector = 1, maxiter = 100;
  double converge = 1.0E-5;
  double phi = 1.0;    // dispersion cell
  double scale = 1.0;  // scale cell
  int npar = 0, ntri = 0;
  CaseVector MU;  // the means, per case
  std::vector<double> THETAKHAT, AUGH;
  NumWork num;  // the work of the numeric derivatives
  double PSIKHAT = 0.0, loglik = 0.0;
  double llconstant = 0.0;  // the terms of the log-likelihood free of the parameters (lnlconstant)
  std::string largestResponse;  // where the response of largest size is ("y = 1e300 in line 2 of d.dat"),
                                // for the message of a fit that overflows; "" for none
  std::string largestOffset;  // "the offset o = 1e200 in line 2 of d.dat" (of largest size); "" for none
  double offsetSize = 0.0;    // its value
  std::vector<std::string> covariateNames;  // of the columns of X, for the message of a fit that diverges
  int status = 0;
  bool limit = false;       // the iterations ended before the criterion was met
  std::string limitReason;  // why, as the report's warning says it
  std::string finalPoint;   // why the final point is no solution ("" when it is one)
};

// Start values of the parameters (and of phi); alphapar receives the start thresholds of the
// increment form.
void theta0hat(const Glm& g, Fit& f, std::vector<double>& alphapar);

// The whole log-likelihood of the fit: loglik with the terms free of the parameters, on the
// same scale.
double wholeLoglik(const Fit& f);

// The unit of the log-likelihood's last printed digit: half that of -2 log L, which the report
// prints to four decimals below 1e9 in size and to ten significant digits from there on.
double loglikDigit(double m2l);

// Fits the model; g holds the data and sizes (g.npar is kept equal to f.npar).
void gzlmest(engines::UnitTable& u, int unit, Glm g, Fit& f);

}  // namespace designfit
