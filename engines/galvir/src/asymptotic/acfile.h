// Asymptotic covariance and variance files (layout in shared/acfile.h): written from a unit of
// the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/acfile.h"
#include "state.h"

namespace galvir {

using engines::AcFile;
using engines::acReadMessage;
using engines::AcReadStatus;
using engines::kAcHeaderBytes;
using engines::kAcMarker;
using engines::readAcFile;

// Writes the 24-byte header: the second check value, the first, the count and the kind.
void writeAcHeader(engines::ByteWriter& out, const Chkbin& chk, int32_t count, int32_t kind);

// Writes header and values to a binary unit, from its current position, and cuts the file
// after them (no stale bytes of an older, longer file remain).
void writeAcFile(State& st, int unit, int32_t kind, const std::vector<double>& values, size_t count);

}  // namespace galvir
