/*
 * Merges the raw level-1, level-2 and level-3 files into one MDM file, with a statistics file
 * beside it. The level-3 file is read whole into a table, while the other two are walked in step
 * by their (level-3 ID, level-2 ID) key, which works only because both are held to ascending
 * order. Finished units go to a scratch file, since the header that precedes them needs totals
 * known only at the end. The variable counts, names, ID slots and raw readers in MdmCreation must
 * be set before build_mdm runs.
 */
#include "mdm_creation.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "data/mdm_build.h"
#include "data/mdm_file.h"
#include "data/package_readers.h"
#include "mdm_header.h"

namespace trv::trv3 {

namespace {

// Compares two IDs in the order the files need.
int compare_ids(const Engine& e, const GroupId& a, const GroupId& b) {
  return trv::compare_ids(e.mdm.numeric_ids != 0, a, b);
}

// The (level-3 ID, level-2 ID) key of a level-1 or level-2 record.
struct RecordKey {
  GroupId l3, l2;
};

// The level-3 ID decides and the level-2 ID breaks ties, so (2, 9) comes before (3, 1). The sort
// check and the merge share this order and must keep doing so.
int compare_keys(const Engine& e, const RecordKey& a, const RecordKey& b) {
  const int c = compare_ids(e, a.l3, b.l3);
  return c != 0 ? c : compare_ids(e, a.l2, b.l2);
}

std::string id_text(const Engine& e, const GroupId& id) {
  // Numeric IDs are right-aligned in 12 columns without decimals: 17 becomes ten spaces and "17".
  if (e.mdm.numeric_ids) return format_text("%12.0lf", id.number);
  return id.text.str();
}

std::string key_words(const Engine& e, const RecordKey& key) {
  const bool numeric = e.mdm.numeric_ids != 0;
  return "level-3 ID " + id_word(numeric, key.l3) + ", level-2 ID " + id_word(numeric, key.l2);
}

// A file that leaves the order of the IDs: its record, the IDs there and before it, and the order needed.
[[noreturn]] void not_sorted(Engine& e, std::FILE* stats, const RawLevel& file, const std::string& id,
                             const std::string& before, const char* sort_by) {
  refuse_out_of_order(e, stats, {file.file_name, "ascending order of its IDs", id, file.records_read, before}, sort_by,
                      e.mdm.numeric_ids != 0);
}

// The records of the level-1 or level-2 file in order: a record whose key is
// below the one before it stops the run.
class SortedLevel {
 public:
  // Both are overwritten by next(), so a caller that needs a key beyond the next read must copy
  // it.
  RecordKey key;
  std::vector<double> values;

  // The row width is fixed here from var_count, so the variable counts must be final before
  // construction. The object keeps references and does not own `stats`.
  SortedLevel(Engine& e, MdmCreation& c, int lev, std::FILE* stats)
      : values(static_cast<std::size_t>(c.var_count[static_cast<std::size_t>(lev)])),
        e_(e), c_(c), lev_(lev), stats_(stats) {}

  // Reads the next record into `key` and `values`; false at the end.
  bool next() {
    if (read_raw_case(e_, c_, lev_, values, key.l3, key.l2) != 0) return false;
    const RawLevel& file = c_.raw.level[static_cast<std::size_t>(lev_)];
    // Equal keys pass this test because a level-1 unit normally spans several records; the first
    // record has nothing to be compared with.
    if (read_any_ && compare_keys(e_, key, last_) < 0) {
      not_sorted(e_, stats_, file, key_words(e_, key), key_words(e_, last_),
                 "the files by the level-3 ID, then the level-2 ID");
    }
    // the level-2 file holds one record a unit
    if (lev_ == 1 && read_any_ && compare_keys(e_, key, last_) == 0) {
      refuse_duplicate_unit(e_, stats_, stats_file_name(e_), file.file_name, "the unit of " + key_words(e_, key),
                            last_record_, file.records_read);
    }
    // Updated only after both checks, so a refusal can still name the earlier record as well as
    // the current one.
    last_ = key;
    last_record_ = file.records_read;
    read_any_ = true;
    return true;
  }

 private:
  Engine& e_;
  MdmCreation& c_;
  int lev_;
  std::FILE* stats_;
  RecordKey last_;
  long last_record_ = 0;
  bool read_any_ = false;
};

// The next level-2 record without missing values (records with one are
// counted in deleted_l2_count; ASCII records are taken as they stand).
bool next_usable_l2(Engine& e, SortedLevel& l2, std::vector<RecordKey>& deleted) {
  while (l2.next()) {
    if (count_missing_values(e.run.raw_data_type, l2.values) == 0) return true;
    ++e.mdm.deleted_l2_count;
    // The keys are kept so that the merge can tell level-1 records of a dropped unit from those
    // whose unit was never in the file. The order and duplicate checks in next() have already run
    // on these records too.
    deleted.push_back(l2.key);
  }
  return false;
}

}  // namespace

void allocate_level(MdmCreation& c, int lev, int n) {
  const std::size_t l = static_cast<std::size_t>(lev);
  c.var_count[l] = n;
  // Entry 0 is the intercept, so variable v of a data row (from 0) has its name at v + 1. `lev`
  // counts from 0 but intercept_name takes the level from 1.
  c.names[l].assign(static_cast<std::size_t>(n) + 1, blank_name());
  c.names[l][0] = intercept_name(lev + 1);
}

void set_id_slots(MdmCreation& c) {
  c.raw.level[0].id_slots = 2;
  c.raw.level[1].id_slots = 2;
  c.raw.level[2].id_slots = 1;
  c.raw.sas_id_limit_message = id_digits_message;
  c.raw.stata_whole_ids = true;
}

int read_raw_case(Engine& e, MdmCreation& c, int lev, std::span<double> values, GroupId& l3_id, GroupId& l2_id) {
  return trv::read_raw_case(e, c.raw, lev, values, l3_id, l2_id, {});
}

void read_level3_file(Engine& e, MdmCreation& c, Level3Table& table, std::FILE* stats) {
  const std::size_t n3 = static_cast<std::size_t>(c.var_count[2]);
  table = Level3Table{};
  table.ids.reserve(500);
  table.data.reserve(500 * n3);
  std::vector<double> row(n3);
  // Runs parallel to table.ids, giving the file record of each unit for the duplicate message.
  // That is why duplicates are looked for before units are dropped below.
  std::vector<long> records;
  GroupId id, unused;
  while (read_raw_case(e, c, 2, row, id, unused) == 0) {
    if (e.mdm.numeric_ids) {
      // A record without a numeric ID is passed over before the order test, so the missing code is
      // never taken for an ID out of order.
      if (id.number == missing_value) continue;
      if (!table.ids.empty() && id.number < table.ids.back().number) {
        not_sorted(e, stats, c.raw.level[2], id_word(true, id), id_word(true, table.ids.back()),
                   "the files by the level-3 ID");
      }
    }
    table.ids.push_back(id);
    records.push_back(c.raw.level[2].records_read);
    table.data.insert(table.data.end(), row.begin(), row.end());
  }
  refuse_duplicate_ids(e, stats, stats_file_name(e), c.raw.level[2].file_name, e.mdm.numeric_ids != 0, table.ids, records,
                       "level-3 unit");
  c.raw.level[2].source.reset();
  c.raw.level[2].package.reset();
  c.deleted_l3_units = 0;
  if (e.run.raw_data_type == raw_type::ascii) return;
  // Going from the last unit to the first keeps the positions still to be visited valid while rows
  // and IDs are erased together. With n3 = 2, unit 3 owns data entries 6 and 7. As a result
  // `deleted` lists the units in reverse file order.
  for (long k = table.size() - 1; k >= 0; --k) {
    const auto first = table.data.begin() + static_cast<long>(static_cast<std::size_t>(k) * n3);
    if (std::find(first, first + static_cast<long>(n3), missing_value) == first + static_cast<long>(n3)) continue;
    table.data.erase(first, first + static_cast<long>(n3));
    table.deleted.push_back(table.ids[static_cast<std::size_t>(k)]);
    table.ids.erase(table.ids.begin() + k);
    ++c.deleted_l3_units;
  }
}

void build_mdm(Engine& e, MdmCreation& c) {
  const int n1 = c.var_count[0];
  const int n2 = c.var_count[1];
  const int n3 = c.var_count[2];
  if (n2 < 1) {
    con_printf(e, "You must select at least one level-2 variable!\n");
    error_stop(e);
  }
  if (n3 < 1) {
    con_printf(e, "You must select at least one level-3 variable!\n");
    error_stop(e);
  }
  const std::size_t w1 = static_cast<std::size_t>(n1);
  std::vector<std::string> level1_names;
  // Starts at 1 to pass over the intercept, so level1_names[v] matches value v of a row.
  for (std::size_t k = 1; k <= w1 && k < c.names[0].size(); ++k) level1_names.push_back(bare_name(c.names[0][k]));
  e.mdm.deleted_l2_count = 0;

  const std::string stats_name = stats_file_name(e);
  FilePtr stats(open_file(e, stats_name, "w"));
  keep_on_failure(stats.get());  // it says why the creation stopped
  Level3Table l3;
  read_level3_file(e, c, l3, stats.get());
  // Built after units with missing values are gone. Its positions also index l2_per_l3, so l3.ids
  // must stay unchanged until the merge is over.
  const GroupIndex l3_index(e.mdm.numeric_ids, l3.ids);
  std::vector<long> l2_per_l3(l3.ids.size(), 0);

  SortedLevel level1(e, c, 0, stats.get());
  SortedLevel level2(e, c, 1, stats.get());
  std::vector<RecordKey> deleted_l2;  // level-2 records dropped for missing values
  bool have1 = level1.next();
  bool have2 = next_usable_l2(e, level2, deleted_l2);
  // Either file yielding nothing at the first read ends the run; for level 2 that includes a file
  // whose records were all dropped for missing values.
  if (!have1) fatal_error(e, 1, c.raw.level[0].file_name);
  if (!have2) fatal_error(e, 1, c.raw.level[1].file_name);

  // Unit records are collected here and copied behind the header once the counts, means and
  // largest unit size are known.
  std::FILE* scratch = open_scratch_file(e);
  ByteWriter scratch_out(scratch, "scratch");
  Accumulators acc1(n1), acc2(n2);
  std::vector<double> rows, unit_means(w1);
  long messages = 0, records_total = 0, units = 0;
  int max_unit_size = 0;
  bool have_unknown = false;
  GroupId last_unknown;

  // A level-1 record whose level-2 unit (or its level-3 unit) the files do not hold, and did
  // not drop for missing values, would be left out unsaid: the creation stops.
  const auto refuse_unknown = [&](const RecordKey& key, int level, long record) {
    // A missing level-2 unit is matched on the whole key, a missing level-3 unit on its own ID
    // alone. A unit that was dropped earlier is no error, so control returns to the caller.
    const bool dropped =
        level == 2 ? std::any_of(deleted_l2.begin(), deleted_l2.end(),
                                 [&](const RecordKey& d) { return compare_keys(e, d, key) == 0; })
                   : std::any_of(l3.deleted.begin(), l3.deleted.end(),
                                 [&](const GroupId& d) { return compare_ids(e, d, key.l3) == 0; });
    if (dropped || (level == 3 && l3.size() == 0)) return;  // an empty file is refused below with its own cause
    refuse_unknown_group(e, stats.get(), stats_name, c.raw.level[0].file_name, key_words(e, key), record,
                         c.raw.level[static_cast<std::size_t>(level - 1)].file_name);
  };
  // the first level-1 record without its level-2 unit, refused once the level-2 file has been
  // read through (a level-2 file out of order is refused as such first)
  bool unknown_l2 = false;
  RecordKey unknown_key;
  long unknown_record = 0;
  // With level-1 keys (1,1), (1,1), (1,2) and level-2 keys (1,1), (1,2), the first pass gathers
  // two rows and leaves level 1 at (1,2). Level 2 is still at (1,1), so the next pass finds order
  // > 0 and advances it, and the third pass matches (1,2). A match does not move level 2 itself,
  // which keeps its values available for the unit's record.
  while (have1 && have2) {
    const int order = compare_keys(e, level1.key, level2.key);
    if (order < 0) {
      const bool dropped = std::any_of(deleted_l2.begin(), deleted_l2.end(),
                                       [&](const RecordKey& d) { return compare_keys(e, d, level1.key) == 0; });
      if (!dropped && !unknown_l2) {
        unknown_l2 = true;
        unknown_key = level1.key;
        unknown_record = c.raw.level[0].records_read;
      }
      have1 = level1.next();
      continue;
    }
    if (order > 0) {
      have2 = next_usable_l2(e, level2, deleted_l2);
      continue;
    }
    rows.clear();
    // Copied because the loop below reads one record past the unit, which overwrites level1.key;
    // the record number is saved for the same reason.
    const RecordKey unit = level1.key;
    const long unit_record = c.raw.level[0].records_read;
    do {
      rows.insert(rows.end(), level1.values.begin(), level1.values.end());
      have1 = level1.next();
    } while (have1 && compare_keys(e, level1.key, unit) == 0);

    // From here on `rows` is read as n rows of w1 values. A unit left with none is reported and
    // skipped before its level-3 ID is looked up.
    const std::size_t n = drop_missing_records(e, c.raw, rows, w1, {unit_record, level1_names});
    if (n == 0) {
      std::fprintf(stats.get(), "Level-2 group %s has inadequate data\n", id_text(e, unit.l2).c_str());
      ++messages;
      continue;
    }
    const long k = l3_index.find(unit.l3);
    if (k < 0) {
      refuse_unknown(unit, 3, unit_record);
      // Consecutive units of one dropped level-3 group give a single message: three units of group
      // 7 are reported once. This relies on the units arriving sorted by level-3 ID.
      if (!have_unknown || compare_ids(e, unit.l3, last_unknown) != 0) {
        if (e.mdm.numeric_ids) {
          std::fprintf(stats.get(), " Group %12.0lf not in level-3 file.\n", unit.l3.number);
        } else {
          std::fprintf(stats.get(), " Group %s not in level-3 file.\n", unit.l3.text.data());
        }
        ++messages;
      }
      have_unknown = true;
      last_unknown = unit.l3;
      continue;
    }
    have_unknown = false;
    // Tested by subtraction before the addition, because the MDM stores the count as a 32-bit
    // integer.
    if (records_total > 2147483647L - static_cast<long>(n)) {
      con_printf(e, " Too many level-1 records for an MDM file\n");
      error_stop(e);
    }
    // Counted only for units that are written, so a level-3 unit whose level-2 units were all
    // skipped stays at 0 and is removed below.
    ++l2_per_l3[static_cast<std::size_t>(k)];
    std::fill(unit_means.begin(), unit_means.end(), 0.0);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t v = 0; v < w1; ++v) {
        const double x = rows[r * w1 + v];
        if (x == missing_value) continue;
        unit_means[v] += x;
        acc1.add(v, x);
      }
    }
    for (double& m : unit_means) m /= static_cast<double>(n);
    for (std::size_t v = 0; v < level2.values.size(); ++v) acc2.add(v, level2.values[v]);
    max_unit_size = std::max(max_unit_size, static_cast<int>(n));
    write_mdm_group_record(scratch_out, static_cast<int>(n), unit_means, rows);
    // The level-3 ID goes before the level-2 ID, and the level-2 values follow; a reader of the
    // group records depends on this order.
    for (const GroupId* id : {&unit.l3, &unit.l2}) {
      if (e.mdm.numeric_ids) {
        scratch_out.write_f64(id->number);
      } else {
        scratch_out.write(id->text.data(), name_field_size);
      }
    }
    for (double x : level2.values) scratch_out.write_f64(x);
    records_total += static_cast<long>(n);
    ++units;
  }
  while (have2) have2 = next_usable_l2(e, level2, deleted_l2);
  // Level-1 records left when level 2 has run out have no partner either, so the first of them is
  // taken if no earlier one was noted.
  if (!unknown_l2 && have1) {
    unknown_l2 = true;
    unknown_key = level1.key;
    unknown_record = c.raw.level[0].records_read;
  }
  if (unknown_l2) refuse_unknown(unknown_key, 2, unknown_record);
  if (units == 0) {
    const std::string& file3 = c.raw.level[2].file_name;
    refuse_mdm(e, stats.get(), stats_name,
               l3.size() == 0 ? file3 + " holds no level-3 record: no groups left for analysis"
                              : "No groups left for analysis: no level-2 unit has usable level-1 records and a unit in " +
                                    file3);
  }

  // Level-3 units that no level-2 unit names go.
  for (long k = l3.size() - 1; k >= 0; --k) {
    // The backward walk leaves all positions below k untouched, so l2_per_l3[k] still belongs to
    // l3.ids[k] despite the erasures.
    if (l2_per_l3[static_cast<std::size_t>(k)] > 0) continue;
    const auto first = l3.data.begin() + k * n3;
    l3.data.erase(first, first + n3);
    l3.ids.erase(l3.ids.begin() + k);
  }
  // Accumulated after the removal, so the level-3 means describe just the units that enter the
  // MDM.
  Accumulators acc3(n3);
  for (std::size_t k = 0; k < l3.ids.size(); ++k) {
    for (std::size_t v = 0; v < static_cast<std::size_t>(n3); ++v) acc3.add(v, l3.data[k * static_cast<std::size_t>(n3) + v]);
  }

  MdmHeader h;
  h.version = e.params.mdm_version;
  h.n1 = n1;
  h.n2 = n2;
  h.n3 = n3;
  h.num_l1_records = records_total;
  h.num_l2_units = units;
  h.num_l3_units = l3.size();
  h.l1_missing = e.mdm.l1_missing;
  h.delete_now = e.mdm.delete_now;
  h.raw_type = e.run.raw_data_type;
  h.numeric_ids = e.mdm.numeric_ids;
  h.max_unit_size = max_unit_size;
  h.l1_names = c.names[0];
  h.l2_names = c.names[1];
  h.l3_names = c.names[2];
  for (std::size_t l = 0; l < 3; ++l) h.raw_file_names[l] = c.raw.level[l].file_name;
  const std::vector<double> means1 = acc1.means(), means2 = acc2.means(), means3 = acc3.means();
  // One block in the order level 1, level 2, level 3, which read_header takes back as n1 + n2 + n3
  // values.
  h.means = means1;
  h.means.insert(h.means.end(), means2.begin(), means2.end());
  h.means.insert(h.means.end(), means3.begin(), means3.end());
  for (const GroupId& id : l3.ids) {
    if (e.mdm.numeric_ids) {
      h.l3_numeric_ids.push_back(id.number);
    } else {
      h.l3_char_ids.push_back(id.text);
    }
  }
  h.l3_data = l3.data;

  print_accumulated(e, stats.get(), 1, c.names[0], acc1, 0);
  for (RawLevel& level : c.raw.level) {
    level.source.reset();
    level.package.reset();
  }
  const std::string mdm_file = resolve_data_path(c.raw, e.run.mdm_name);
  PendingFile out_file(e, mdm_file);
  ByteWriter out(out_file.stream(), mdm_file);
  write_mdm_header(out, e.params.mdm_magic, h);
  // The scratch writer's position is the number of bytes to copy.
  copy_scratch(scratch, scratch_out.position(), out);
  out.flush();
  close_scratch_file(e, scratch);
  print_accumulated(e, stats.get(), 2, c.names[1], acc2, 0);
  print_accumulated(e, stats.get(), 3, c.names[2], acc3, 0);
  // Ownership of the statistics stream passes on here, so all tables must have been printed before
  // this call.
  commit_creation_outputs(e, out_file, stats.release(), stats_name);
  if (messages > 0) {
    con_printf(e, "\nThere are extra messages in %s.  Please examine this file.\n\n", stats_name.c_str());
  }
  c.num_l1_records = records_total;
  c.num_l2_units = units;
  c.num_l3_units = l3.size();
}

}  // namespace trv::trv3
