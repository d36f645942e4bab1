// The unit scan of an MDM file's data section: each level-2 record's IDs and
// values, and the level-2 units of every level-3 unit.
#pragma once

#include "model/context.h"

namespace trv::wtrv {

// Reads the J2 level-2 records of `mdmFileName` into the scan fields of
// ctx.mdm; 1 when all were read, 0 when the file cannot be opened, a record
// is cut short, or the level-3 runs outnumber the level-3 units.
int ScanMdmUnits(Context& ctx);

}  // namespace trv::wtrv
