// The driver of DesignFit: command line, phases, the model check and the design set-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dfitdata.h"
#include "dfitest.h"
#include "state.h"

namespace designfit {

// The program: returns the exit status (0 normal end, 1 after a stop or a refused model).
int MAIN(const std::vector<std::string>& args);

// The largest syntax file read (its statements hold at most 5000 words).
inline constexpr uintmax_t kSyntaxBytes = 16u << 20;

// Command line: file names, stem and run mode from the words after the program name.
void commandLine(Run& run, const std::vector<std::string>& args);

// Model check: error boxes on the report; refused set to 1 for a link not available for the
// distribution.
void gzlmspec(engines::UnitTable& u, int unit, int dist, int link, int intercept, int dispersion, int scale,
              int& refused);

// Design description.
struct Design {
  int ncat = 1, neq = 1, npar = 0, ntri = 0;
  int hstrata = 0, nstrata = 0, npsu = 0;
  int designtype = 0, srsdesign = 1;
  std::vector<int> NH, NOBS, M;
  std::vector<double> FH;
  Fit fit;  // the estimation's settings and results
};

// Design set-up from the sorted data, the design summary file and the finite-population file,
// then the estimation.
Design designfits(Run& run, const Model& model, Data& d);

}  // namespace designfit
