// Conversion of an SPSS system file into a GVD data file beside it.
#pragma once

#include <string>

#include "state.h"

namespace nivostat {

// spss2gal: writes NAME.gvd from NAME.sav (the stem as typed, the ".SAV" found in any case);
// messages go to NAME.out, opened on unit 3 with the first of them. The GVD file is written under
// a temporary name and renamed when complete, its header holding the rows actually written.
// Returns 0, or 1 when a message was written.
int spss2gal(State& st, const std::string& name);

}  // namespace nivostat
