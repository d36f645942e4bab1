// Raw data type 7: files of many foreign formats read through an outside
// reader library (ReadStat: .sav, .zsav, .por, .dta, .sas7bdat, .xpt), with
// the operations open by name, list the fields, read a case and close.  The
// template word "dbms" selects it; its files are opened by open_package_level
// (data/package_readers.h) like the other package types, whose marks, blocks
// and read_raw_case it shares.  The console dialogue does not offer it.
#pragma once

#include <string>
#include <vector>

#include "data/package_readers.h"

namespace trv {

struct Engine;

// `load_dbms_dlls`: 0 when the reader is ready (it is linked in; later calls
// return 0 at once).
int load_dbms_dlls();

// `open_dbms_file_named`: opens level `lev` by its file name
// (raw.level[lev].file_name; the format is taken from the extension), reads
// its fields and cases; nonzero when open.  keep = 0 builds the variable
// descriptors (fields: kind 2 character / 1 numeric, length, name).
int open_dbms_file_named(Engine& e, RawData& raw, int lev, int keep);
// `open_dbms_file`: the library's own file chooser; a console engine has
// none, so it reports failure (0).
int open_dbms_file(Engine& e, RawData& raw, int lev, int keep);
// `read_dbms_case`: the next case: selected numeric fields (file order; the
// value -1.0e301 is missing), the IDs (character: normalised; numeric: the
// value rounded up, at most 9999999999999).  0 or 1 (no further case).
int read_dbms_case(Engine& e, RawData& raw, int lev, std::span<double> values, GroupId& id1, GroupId& id2);
// `close_dbms_file`
void close_dbms_file(RawData& raw, int lev);

// The fields of a foreign file as the outside reader lists them: each name as
// the file spells it and whether it is numeric; false when the file cannot be
// read.  The format is taken from the extension, a Stata 13 or later file by
// its first bytes.  Only the dictionary is read.
struct ForeignField {
  std::string name;
  bool numeric = true;
};
bool read_foreign_fields(const std::string& path, std::vector<ForeignField>& fields);

// `get_file_version`: 1 when `path` is this program's own file, with the
// major, minor, build and revision numbers of the build (outputs may be
// null); 0 for any other file.
int get_file_version(const std::string& path, int* major, int* minor, int* build, int* revision);

}  // namespace trv
