// The multivariate MDM file: the raw files of its creation, the build with
// occasions and indicators, and the header reader.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/engine.h"
#include "data/ascii_reader.h"
#include "data/raw_data.h"
#include "settings.h"

namespace trv::trvn {

// What the raw-data dialogue or the template collects for build_mdm.  The
// counts, name tables and ID kind are in RunSettings::mdm, the raw data type
// in Engine::run.raw_data_type, the MDM name in Engine::run.mdm_name.
struct Creation {
  RawData raw;                 // level 0 level-1 file, 1 level-2 file, 2 level-3 file (TRVN2)
  bool from_template = false;  // T and the indicators are given
  std::vector<int> indicator;  // per level-1 variable (1..n1 at index 0..n1-1)
  NameList indicator_names;    // in the order given
  long deleted = 0;            // higher-level units dropped for missing data
};

// `read_raw_case`: the next record of file `lev` into `values` and the IDs
// (TRVN2 level-1 and level-2 records: level-3 ID in id1, level-2 ID in id2;
// other records: id1).  Numeric IDs are rounded up to whole numbers, at most
// 9999999999999.  0 when a record was read.
int read_raw_case(Engine& e, const Variant& v, RunSettings& s, Creation& cr, int lev, std::span<double> values,
                  GroupId& id1, GroupId& id2);

// `count_missing_values`: missing values of a level-1 record (0 for ASCII input).
int count_missing_values(const Engine& e, const Variant& v, std::span<const double> values);

// `build_mdm`: reads the raw files, writes the statistics file and the MDM
// file (under a temporary name, renamed when complete) and "creatmdm.mdmt";
// sets N, J, K in s.mdm.  Failures end the run.
void build_mdm(Engine& e, const Variant& v, RunSettings& s, Creation& cr);

// `read_mdm_header`: the fixed part, tables and higher-level data of the
// run's open MDM stream (e.mdm_in); s.mdm.first_person is where the persons start.
void read_mdm_header(Engine& e, const Variant& v, RunSettings& s);

// One person record of an MDM file as the header reader leaves the stream.
struct PersonRecord {
  int count = 0;                 // n_j
  std::vector<double> means;     // n1
  std::vector<double> indicators;  // n_j x T
  std::vector<double> values;    // n_j x n1
  GroupId level3_id, level2_id;  // TRVN2
  std::vector<double> level2;    // TRVN2: n2
};

// The next person record of the open MDM stream; false at its end.
bool read_person(Engine& e, const Variant& v, const MultiMdm& mdm, PersonRecord& p);

}  // namespace trv::trvn
