// Record input of raw data: the case dispatcher and the fixed-column ASCII reader.
#pragma once

#include <span>

#include "base/names.h"
#include "data/raw_data.h"

namespace trv {

struct Engine;

// A record's group ID: a character ID (12 characters, upper case,
// right-justified, NUL) or, when Engine::mdm.numeric_ids is set, a number.
struct GroupId {
  NameField text = blank_name();
  double number = 0.0;
};

// `read_raw_case`: the next record of level `lev` (0 level-1, 1 level-2,
// 2 level-3 file) of the run's raw data type.  --> work: scratch space of the
// record readers.  <-- values: the selected variables; <-- id1, id2: the
// record's IDs, as many as raw.level[lev].id_slots (ASCII: the first A field
// goes to id1, the second to id2; package files: the variables marked
// var_mark::first_id and second_id, data/package_readers.h).  0 when a
// record was delivered, nonzero when there is none.  Types 4 and 9 have no
// reader: no record.
int read_raw_case(Engine& e, RawData& raw, int lev, std::span<double> values, GroupId& id1, GroupId& id2,
                  std::span<double> work);
// The same for records with one ID (slot 1).
int read_raw_case(Engine& e, RawData& raw, int lev, std::span<double> values, GroupId& id,
                  std::span<double> work);

// `read_ascii_case`: one record of an ASCII file read with the level's format.
// A record is one line (more after "/" items); fields past the line end read
// blanks.  A blank numeric field is missing (level 1 with l1_missing set) or
// an error; a field that does not convert stops the run.  Blank lines between
// records are passed over.  --> id_fields: number of ID fields (1);
// <-- id1, id2 (the last ID field goes to id2); <-- values.  0 or -1 (no record).
int read_ascii_case(Engine& e, RawData& raw, int lev, int id_fields, GroupId& id1, GroupId& id2,
                    std::span<double> values);

// The stored form of a character ID: upper case, blank-padded and
// right-justified in 12 characters.
NameField normalize_id(std::string_view text);

}  // namespace trv
