// MDM creation of TRV3S: the raw-data dialogue, the creation template, the
// case readers of the three raw files and the three-level merge.
#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine.h"
#include "base/names.h"
#include "data/ascii_reader.h"
#include "data/raw_data.h"

namespace trv::trv3 {

// The settings of one creation run.  Engine::mdm keeps l1_missing,
// delete_now, numeric_ids and deleted_l2_count, Engine::run the raw data type
// and the MDM name; the rest is here.
struct MdmCreation {
  RawData raw;                     // level[0..2]: the level-1, level-2 and level-3 files
  std::array<NameList, 3> names;   // l1_names, l2_names, l3_names (entry 0 the intercept)
  std::array<int, 3> var_count{};  // n1, n2, n3: variables that go into the MDM
  long deleted_l3_units = 0;
  // Results of build_mdm: N, J, K.
  long num_l1_records = 0;
  long num_l2_units = 0;
  long num_l3_units = 0;
};

// The ID rules of the three files: level-1 and level-2 records carry the
// level-3 ID (slot 1) and the level-2 ID (slot 2), level-3 records slot 1;
// numeric SAS IDs above 12 digits stop with "ID must be no more than 12
// digits long", numeric Stata IDs are the integer parts of their values.
void set_id_slots(MdmCreation& c);

// Level `lev` (0..2) gets `n` variables and a name table of n + 1 entries.
void allocate_level(MdmCreation& c, int lev, int n);

// `ask_raw_data_type`: the console dialogue of an MDM creation; opens the raw
// files and writes "creatmdm.mdmt".
void ask_raw_data_type(Engine& e, MdmCreation& c);

// `read_mdm_template`: reads a "#TRV3 MDM CREATION TEMPLATE" file, opens the
// raw files and rewrites "creatmdm.mdmt".  Bare file names are taken in the
// template's folder.
void read_mdm_template(Engine& e, MdmCreation& c, const std::string& path);

// `write_mdm_template`: "creatmdm.mdmt" in the current folder.
// --> other_text: after the slash of type-9 file lines; same_code: 1 when one
// missing code serves all level-1 ASCII variables.
void write_mdm_template(Engine& e, const MdmCreation& c, std::string_view other_text, int same_code);

// `read_raw_case`: the next case of level `lev` (0, 1, 2).  <-- values: the
// level's MDM variables; <-- l3_id (first slot), l2_id (second slot, levels 0
// and 1).  0 when a case was read, nonzero when there is none.
int read_raw_case(Engine& e, MdmCreation& c, int lev, std::span<double> values, GroupId& l3_id,
                  GroupId& l2_id);

// The level-3 units read by read_level3_file.
struct Level3Table {
  std::vector<GroupId> ids;
  std::vector<double> data;  // K x n3, row per unit
  std::vector<GroupId> deleted;  // units dropped for missing values
  long size() const { return static_cast<long>(ids.size()); }
};

// `read_level3_file`: every case of the level-3 file, in file order; numeric
// IDs must not fall (the record that does is named); units with a missing
// value are dropped for the non-ASCII types (deleted_l3_units).
void read_level3_file(Engine& e, MdmCreation& c, Level3Table& table, std::FILE* stats);

// `build_mdm`: merges the three files into the MDM named by Engine::run.mdm_name
// (written under a temporary name, renamed when complete) and writes
// "TRV3MDM.STS"; sets num_l1_records, num_l2_units and num_l3_units.
void build_mdm(Engine& e, MdmCreation& c);

}  // namespace trv::trv3
