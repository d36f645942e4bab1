// The MDM creation of TRVN2 and TRVN: the raw-data dialogue and the creation
// template "creatmdm.mdmt" with its indicator block.
#pragma once

#include <string>

#include "base/engine.h"
#include "mdm.h"
#include "settings.h"

namespace trv::trvn {

// `ask_raw_data_type`: the console dialogue; opens the raw files, chooses IDs
// and variables and sets the MDM name.
void ask_raw_data_type(Engine& e, const Variant& v, RunSettings& s, Creation& cr);

// `read_mdm_template`: reads the template at `path` (names without a folder
// part are taken in the template's folder), opens the raw files, takes the
// indicators, then writes "creatmdm.mdmt".  A bad line ends the run.
void read_mdm_template(Engine& e, const Variant& v, RunSettings& s, Creation& cr, const std::string& path);

// `write_mdm_template`: "creatmdm.mdmt" from the current state.
void write_mdm_template(Engine& e, const Variant& v, const RunSettings& s, const Creation& cr);

}  // namespace trv::trvn
