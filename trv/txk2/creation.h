// The MDM creation of TXK2S: the raw-data dialogue, the package menus and
// the creation template "creatmdm.mdmt".
#pragma once

#include <string>
#include <string_view>

#include "base/engine.h"
#include "mdm.h"
#include "settings.h"

namespace trv::txk2 {

// `ask_raw_data_type`: the console dialogue; opens the raw files, chooses
// IDs and variables, sets the MDM name and writes "creatmdm.mdmt".
void ask_raw_data_type(Engine& e, RunSettings& s, Creation& cr);

// `read_mdm_template`: reads the template at `path` (names without a folder
// part are taken in the template's folder), opens the raw files, then writes
// "creatmdm.mdmt" anew.  A bad line ends the run with its message.
void read_mdm_template(Engine& e, RunSettings& s, Creation& cr, const std::string& path);

// `write_mdm_template`: "creatmdm.mdmt" from the current settings.
void write_mdm_template(Engine& e, const RunSettings& s, const Creation& cr, int same_code);

}  // namespace trv::txk2
