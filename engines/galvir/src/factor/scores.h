// Factor or component scores of the FS line: the weights of the solution in the system file
// of the factor analysis applied to the stored cases.
#pragma once

#include "state.h"

namespace galvir {

// cmpfsc: reads the solution (p, k, loadings, factor matrix, unique variances) from the
// system file of /FSCORE/ word 1 (by default "temp.msf" of the scratch folder), forms the
// score weights with the generalised inverse of the unique variances and writes one record of
// k scores per stored case to the component-score file (a PC analysis with one) or the factor-score file. A case
// with the missing-value code in an analysed variable gets the code as every score. The
// scores of a correlation matrix are those of the standardized variables.
// A solution that does not fit the data gives a warning and no scores. Returns 0.
int cmpfsc(State& st);

}  // namespace galvir
