// The header of the three-level MDM file.
#pragma once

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

}  // namespace trv::trv3
