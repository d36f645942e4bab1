// The results report of DesignFit: the design, data and model block before the estimation, and
// after it the fit statistics, the Wald tests, the estimates with their standard errors, the
// notes, the residual export and the covariance and correlation matrices.
#pragma once

#include <string>
#include <vector>

#include "dfitdata.h"
#include "dfitest.h"
#include "shared/units.h"

namespace designfit {

// Heading and the design, data and model block; returns the sum of weights, sum of F W. The
// heading is the title, or without one names depname; under a title the block names the
// response (a multinomial one by its columns).
double gzlmoutput1(engines::UnitTable& u, int unit, const std::string& title, const std::string& depname,
                   const std::string& response, int dist, int link, int power, int hstrata, int npsu, int ncases,
                   const double* F, const double* W);

// What the report needs of the design.
struct ReportDesign {
  SampleDesign sample;  // the groups and fractions of the design-based covariance
  int designtype = 1, srsdesign = 1, hstrata = 1, npsu = 1;
  int varadjust = 0;
};

// The report after the estimation. g holds the data (its Y may be changed by the guards of the
// likelihood); names are the design-matrix columns. The fit's cells are updated as the report
// leaves them (BER signs reversed, phi and scale, npar of the Fisher dispersion case).
void gzlmoutput2(engines::UnitTable& u, int unit, int resUnit, Glm g, const std::vector<std::string>& names,
                 ReportDesign design, Fit& f, double sumw, bool residuals, bool categorical);

}  // namespace designfit
