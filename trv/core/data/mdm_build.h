// MDM creation from raw data: ordinary and variance-known MDM files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/byte_stream.h"
#include "base/engine.h"
#include "data/ascii_reader.h"
#include "data/pending_file.h"
#include "data/raw_data.h"

namespace trv {

struct Engine;

// Per-variable sums of the descriptive statistics of an MDM creation.
struct Accumulators {
  std::vector<long> count;
  std::vector<double> sum, sum_sq, minimum, maximum;
  explicit Accumulators(int n)
      : count(static_cast<std::size_t>(n), 0), sum(count.size(), 0.0), sum_sq(count.size(), 0.0),
        minimum(count.size(), huge_value), maximum(count.size(), missing_value) {}
  void add(std::size_t k, double v);
  std::vector<double> means() const;
};

// The descriptive-statistics table of the accumulated variables (names 1..n)
// on the console and the statistics file; `mode` as print_descriptive_statistics.
void print_accumulated(Engine& e, std::FILE* stats, int level, const NameList& names, const Accumulators& acc, int mode);

// `build_mdm`: builds an ordinary MDM from the raw sources and settings that
// read_mdm_template or ask_raw_data left in `raw` and Engine::mdm.  Writes
// the statistics file ("<engine>MDM.STS") and the MDM file named by
// Engine::run.mdm_name, which it creates itself under a temporary name in the
// same folder and renames when complete (the driver does not open it).  Sets
// Engine::mdm.l1_record_count (N), group_count (J) and deleted_l2_count for
// the driver's messages.  Failures end the run.
void build_mdm(Engine& e, RawData& raw);

// `build_vknown_mdm`: builds a variance-known MDM from the one ASCII file of
// level 0 (ask_vknown_data or a template with "vknown:y"); sets group_count.
void build_vknown_mdm(Engine& e, RawData& raw);

// `ask_vknown_data`: the console dialogue of a variance-known MDM; sets
// raw.vknown, the raw data type (ASCII), both name tables, the format and
// file of level 0 (opened) and Engine::run.mdm_name.
void ask_vknown_data(Engine& e, RawData& raw);

// Pieces of MDM creation that the two- and three-level builds share.

// The statistics file of a creation run: "<engine>MDM.STS".
std::string stats_file_name(const Engine& e);
// Stops an MDM creation that can make no file: `reason` (a line without its end)
// goes into the statistics file `stats_name` and on the console with that name
// ("pastes3.dat holds no level-3 record: no groups left for analysis (see TRV3MDM.STS)").
[[noreturn]] void refuse_mdm(Engine& e, std::FILE* stats, const std::string& stats_name, const std::string& reason);

// The order the files of an MDM creation need: IDs ascend, numbers in numeric
// order, text IDs (stored in upper case, aligned on the right) byte by byte over
// their 12 characters.  -1, 0, 1: `a` before, equal to or after `b`.
int compare_ids(bool numeric_ids, const GroupId& a, const GroupId& b);
// That order in words: "numeric order", or "text IDs in byte order of their
// upper case, a shorter ID first".
const char* id_order_rule(bool numeric_ids);
// An ID as a message names it: without the blanks of its field.
std::string id_word(bool numeric_ids, const GroupId& id);

// A record of a raw file that leaves the order the creation needs.
struct OutOfOrder {
  std::string file;    // the file as named in the template
  std::string order;   // the order it leaves
  std::string id;      // the record's ID(s), as the message names them
  long record = 0;     // the record's number in the file (1 the first)
  std::string before;  // the ID(s) it comes after
};
// "<file> is not in <order>: <id> (record <n>) comes after <before>."
std::string out_of_order_text(const OutOfOrder& r);
// Stops an MDM creation at such a record, on the console and in the statistics
// file: out_of_order_text, then how to mend the files ("Sort <sort_by> (<the
// order in words>) and re-run."); no MDM file is written.
[[noreturn]] void refuse_out_of_order(Engine& e, std::FILE* stats, const OutOfOrder& r, const std::string& sort_by,
                                      bool numeric_ids);

// Puts the files of an MDM creation in place together: the MDM file `mdm`, the statistics file
// `stats` (when not null; closed here) and the outputs held in Engine::creation_outputs.  Every
// write is checked first (IoError); from then on an interrupt no longer ends the run, so that an
// interrupted creation leaves the earlier files of all of them and a finished one the new files.
void commit_creation_outputs(Engine& e, PendingFile& mdm, std::FILE* stats, const std::string& stats_name);

// Copies the first `bytes` bytes of `scratch` to `out`.
void copy_scratch(std::FILE* scratch, std::uint64_t bytes, ByteWriter& out);

// `count_missing_values`: fields of a raw record equal to the missing value,
// for the types whose readers deliver it (SYSTAT, SAS, SPSS, DBMS, Stata); 0
// for the others.
int count_missing_values(int raw_data_type, std::span<const double> record);

// Where a unit's level-1 rows came from: the record number of its first row and the names of the
// values of a row.
struct RowsPlace {
  long first_record = 0;
  std::vector<std::string> names;
};

// The refusal of a level-1 record holding missing values (`missing`, the names of those variables)
// where the MDM file may hold none: the file, the record, the variables and what to write, as
// lines.  `l1missing`: the engine knows l1missing:y (else it takes complete records only).
std::string missing_level1_text(const Engine& e, const RawData& raw, long record, const std::vector<std::string>& missing,
                                bool l1missing);

// The level-1 rows of one unit (n1 values each): ASCII missing codes become
// the missing value, rows whose values are all missing (or, with delete_now,
// any missing) are removed; a missing value when l1_missing is 0 stops the
// run, naming the file, the record, the variables and l1missing:y.  Returns the number of rows kept.
std::size_t drop_missing_records(Engine& e, const RawData& raw, std::vector<double>& rows, std::size_t n1,
                                 const RowsPlace& place);

// The position of the first of a list of IDs equal to a given ID, found
// without a scan: character IDs compare ignoring case over their first 12
// characters, numeric IDs exactly.
class GroupIndex {
 public:
  GroupIndex() = default;
  GroupIndex(bool numeric_ids, const std::vector<GroupId>& ids);
  // Index into the list, or -1.
  long find(const GroupId& id) const;

 private:
  bool numeric_ = false;
  std::unordered_map<std::string, long> text_;
  std::unordered_map<double, long> number_;
};

// The level-2 table filled by read_level2_file.
struct Level2Table {
  int n2 = 0;
  std::vector<double> values;    // row per group, n2 doubles
  std::vector<GroupId> ids;
  std::vector<long> match_count;  // runs of level-1 records matched to the group
  GroupIndex index;               // of ids
  std::vector<GroupId> deleted;   // groups dropped for missing values
  long size() const { return static_cast<long>(ids.size()); }
};

// `read_level2_file`: reads every level-2 record into `table`; drops rows
// with missing values for the non-ASCII types (counted in
// Engine::mdm.deleted_l2_count); stops the run on an empty or unsorted file.
void read_level2_file(Engine& e, RawData& raw, Level2Table& table, std::span<double> work,
                      std::FILE* stats);

// Two records of one unit (`unit`, records `first` and `second` of `file`) in a file that holds one
// record a unit: the creation stops naming them, since the second would be dropped or both joined
// to one unit.
[[noreturn]] void refuse_duplicate_unit(Engine& e, std::FILE* stats, const std::string& stats_name, const std::string& file,
                                        const std::string& unit, long first, long second);

// The same for a table of a file's units (`ids`, from records `records` of `file`), in any order:
// the first record whose ID an earlier record holds is refused.  `what` names a unit ("unit",
// "row", "level-3 unit").
void refuse_duplicate_ids(Engine& e, std::FILE* stats, const std::string& stats_name, const std::string& file,
                          bool numeric_ids, const std::vector<GroupId>& ids, const std::vector<long>& records,
                          const std::string& what);

// A level-1 record of group `id` (record `record` of `l1_file`) whose group the level-2 file
// `l2_file` does not hold (and did not drop for missing values): the creation stops, naming
// the file, the group and the record, since the record would be left out unsaid.
[[noreturn]] void refuse_unknown_group(Engine& e, std::FILE* stats, const std::string& stats_name,
                                       const std::string& l1_file, const std::string& unit, long record,
                                       const std::string& l2_file);

// `find_group`: index of the first group of `table` with that ID, or -1.
// Character IDs compare ignoring case over 12 characters, numeric IDs exactly.
long find_group(const Engine& e, const Level2Table& table, const GroupId& id);

}  // namespace trv
