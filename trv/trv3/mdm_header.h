// The header of the three-level MDM file.
#pragma once

#include <string>

#include "base/byte_stream.h"
#include "base/engine.h"
#include "settings.h"

namespace trv::trv3 {

constexpr std::int32_t mdm_name_field_length = 260;

// Reads the header of the run's open MDM stream (Engine::mdm_in) into
// `s.mdm` and leaves the stream at the first group record.  A wrong magic or
// impossible counts: "Not a valid mdm file."; an old version: "Sorry, you will
// have to remake this ssm file."; a file that ends inside the header: fatal
// code 4 with the file's name.
void read_mdm_header(Engine& e, RunSettings& s);

// Writes the header of a three-level MDM file from `h`: magic, version, the
// ten counts and flags (the raw data type negated for numeric IDs), the name
// tables, the raw file names, the means, the level-3 IDs and data.  A file name
// of 260 characters or more, or counts beyond 32 bits, throw IoError.
void write_mdm_header(ByteWriter& out, const std::string& magic, const MdmHeader& h);

}  // namespace trv::trv3
