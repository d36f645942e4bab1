// The estimated scores of the model's latent variables appended to the GVD data file named on
// a PS line: one new variable per latent variable, one score per case.
#pragma once

#include <string>

#include "shared/bytestream.h"
#include "state.h"

namespace korvel {

// updgvd: adds the factor scores of the model in the results file (an MSF) to the GVD file of
// /GVDFILE/, with the moments of the DSF of /WFILE/. The new file is written under a
// temporary name in the GVD file's folder and takes the original's place only when every
// case was written; a mismatch of the variable counts or of the names leaves it untouched
// with a warning in the report. A file that cannot be read or written is an IoError.
void updgvd(State& st, const std::string& resultsName);

// setmis: copies the five reserved doubles of a GVD header from in to out and, with copyCode,
// the missing-value code, which is returned in missing unless it is the reserved value.
// Returns 0, or 1 after a read error.
int setmis(double& missing, engines::ByteReader& in, engines::ByteWriter& out, bool copyCode);

}  // namespace korvel
