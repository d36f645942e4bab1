// Reading the header of an MDM file: model type, counts, names, raw-data
// file names, per-variable values and the unit blocks.
#pragma once

#include <string>

#include "model/context.h"

namespace trv::wtrv {

// Reads the header of the MDM file at `path` into ctx.mdm and the name
// arrays, switches the model type, menus and default file names.  0 when
// read, 1 when refused (after its message).  A file shorter than its
// counts say, or with a raw-file name length above 520, is not valid.
int ReadMdmHeader(Context& ctx, Services& ui, const std::string& path);
// Allocates the zeroed name table of level 0..3 for counts[level] + 1 names
// (21 more on level 1), releasing the previous one; with `withArrays` also
// the level's four per-variable arrays of counts[level] + 1 entries.
void AllocLevelNames(Context& ctx, int level, bool withArrays = false);
// The variable-list items of every level and the LVR roles of an opened file.
void AllocItemTables(Context& ctx);

}  // namespace trv::wtrv
