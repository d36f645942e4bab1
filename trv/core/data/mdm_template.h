// The MDM creation template ("creatmdm.mdmt") and the raw-data dialogue.
#pragma once

#include <string>
#include <string_view>

#include "data/raw_data.h"

namespace trv {

struct Engine;

// The template's first-line marker: "#TRV2 MDM CREATION TEMPLATE" for TRV2S.
std::string mdm_template_marker(const Engine& e);
// true when `first_line` begins with the marker (case ignored).
bool is_mdm_template(const Engine& e, std::string_view first_line);

// `read_mdm_template`: reads the template at `path` into `raw` and
// Engine::mdm / Engine::run (raw data type, MDM name), opens the raw files,
// then rewrites "creatmdm.mdmt".  Names without a separator are taken in the
// template's folder.  A bad line ends the run with its message.
void read_mdm_template(Engine& e, RawData& raw, const std::string& path);

// `ask_raw_data`: the console dialogue for an ordinary MDM (the driver has
// asked for growth_model); opens the raw files and writes "creatmdm.mdmt".
void ask_raw_data(Engine& e, RawData& raw);

// The part of ask_raw_data for SYSTAT, SAS transport, SPSS and Stata files
// (raw data type set): the two files, their menus, the missing-data
// questions and the MDM name; writes "creatmdm.mdmt".
void ask_package_data(Engine& e, RawData& raw);

// "\nInput name of level-%1d file: " (lev + 1) until an existing file is named;
// for SAS input a missing transport file may be made by convert_sas_dataset.
std::string ask_package_file(Engine& e, const RawData& raw, int lev);

// `write_mdm_template`: writes "creatmdm.mdmt" in the current folder from the
// state in `raw` and `e`.  --> other_text: written after the slash of type-9
// file lines; --> same_code: 1 when one missing code serves all level-1 variables.
void write_mdm_template(Engine& e, const RawData& raw, std::string_view other_text, int same_code);

}  // namespace trv
