// The cross-classified MDM file: the raw files of its creation, the build
// from a cell, a row and a column file, and the header reader.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/engine.h"
#include "data/ascii_reader.h"
#include "data/raw_data.h"
#include "settings.h"

namespace trv::txk2 {

// What the raw-data dialogue or the template collects for build_mdm: the
// three raw files (raw.level 0 level-1, 1 row, 2 column); the counts, name
// tables, ID kind and missing-data flag are in RunSettings::mdm, the raw data
// type in Engine::run.raw_data_type, the MDM name in Engine::run.mdm_name.
struct Creation {
  RawData raw;
  int delete_now = 1;
  int same_code = 0;
  long deleted_rows = 0;          // units dropped for missing data by the build
  long deleted_columns = 0;
};

// The ID places of a record.
struct CellIds {
  GroupId row;
  GroupId column;
};

// `read_raw_case`: the next record of file `f` into `values` (its chosen
// variables) and `ids` (the row ID of files 0 and 1, the column ID of files
// 0 and 2).  Level-1 records with a missing value are passed over when
// level1_missing is set.  0 when a record was read.
int read_raw_case(Engine& e, RunSettings& s, Creation& cr, int f, std::span<double> values, CellIds& ids);

// `count_missing_values`: missing values of a level-1 record.
int count_missing_values(const Engine& e, const RunSettings& s, const Creation& cr, std::span<const double> values);

// `build_mdm`: reads the three files, writes "TXK2MDM.STS" and the MDM file
// (under a temporary name, renamed when complete); sets N, J, K and the
// deletion counts in s.mdm.  Failures end the run.
void build_mdm(Engine& e, RunSettings& s, Creation& cr);

// `read_mdm_header`: the fixed part, the name tables and the raw-file names
// of the run's open MDM stream; a file it does not accept ends the run.
void read_mdm_header(Engine& e, RunSettings& s);

}  // namespace trv::txk2
