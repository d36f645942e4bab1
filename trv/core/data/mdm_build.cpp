/*
 * Builds the MDM file from raw data, either from a level-1 and a level-2 file matched by group ID
 * or from one file of known-variance records. build_mdm first loads the whole level-2 file into a
 * table, then streams the level-1 file group by group, writing each finished group to a scratch
 * file while it accumulates statistics. Only when the totals are known does it write the header,
 * append the scratch content and commit the result. Both inputs must ascend by ID, since a group
 * is recognised as one unbroken run of records. The refuse functions report a problem in the input
 * and end in error_stop, while commit_creation_outputs puts the finished files in place.
 */
#include "data/mdm_build.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "base/signals.h"
#include "data/mdm_template.h"
#include "data/mdm_file.h"
#include "data/pending_file.h"
#include "shared/signal_points.h"

namespace trv {

namespace {

// Character IDs are compared over their 12 stored characters, which presumes the normalised form:
// upper case and right-justified.
bool same_id(const Engine& e, const GroupId& a, const GroupId& b) {
  if (e.mdm.numeric_ids) return a.number == b.number;
  return std::memcmp(a.text.data(), b.text.data(), 12) == 0;
}

bool id_less(const Engine& e, const GroupId& a, const GroupId& b) {
  return compare_ids(e.mdm.numeric_ids != 0, a, b) < 0;
}

// Keeps the 12-column padding for the lines of the statistics file; id_word is the trimmed form
// used inside sentences.
std::string id_text(const Engine& e, const GroupId& id) {
  if (e.mdm.numeric_ids) return format_text("%12.0lf", id.number);
  return id.text.str();
}

// A file whose IDs do not ascend: where it leaves the order, and which order the files need.
[[noreturn]] void not_ascending(Engine& e, std::FILE* stats, const std::string& file, const GroupId& id, long record,
                                const GroupId& before) {
  const bool numeric = e.mdm.numeric_ids != 0;
  refuse_out_of_order(e, stats,
                      {file, "ascending order of its IDs", id_word(numeric, id), record, id_word(numeric, before)},
                      "both files by the ID", numeric);
}

// The format of an ASCII level must read an ID and every variable.
void check_format_fields(Engine& e, const RawData& raw, int lev, int level_number) {
  const RawLevel& level = raw.level[static_cast<std::size_t>(lev)];
  const FormatCounts counts = count_format_fields(level.format);
  // Extra numeric fields are accepted; only too few, or no ID field, stop the run. Checking the
  // format here reports the mistake before any record is read.
  if (counts.id_fields < 1 || counts.numeric_fields < level.var_count) {
    con_printf(e, " The format %s does not read the ID and the %d variables of the level-%d file\n",
               level.format.c_str(), level.var_count, level_number);
    error_stop(e);
  }
}

std::string mdm_path(const Engine& e, const RawData& raw) {
  return resolve_data_path(raw, e.run.mdm_name);
}

}  // namespace

std::string stats_file_name(const Engine& e) { return e.params.name + "MDM.STS"; }

// Returns -1, 0 or 1. Because text IDs are right-justified, byte order puts shorter ones first:
// "9" and "10" differ first in the eleventh column, where a blank sorts before "1", so 9 precedes
// 10.
int compare_ids(bool numeric_ids, const GroupId& a, const GroupId& b) {
  if (numeric_ids) return a.number < b.number ? -1 : b.number < a.number ? 1 : 0;
  const int c = std::memcmp(a.text.data(), b.text.data(), 12);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

const char* id_order_rule(bool numeric_ids) {
  return numeric_ids ? "numeric order" : "text IDs in byte order of their upper case, a shorter ID first";
}

// Strips the padding for use in messages: the number 17 prints as ten blanks and "17", and "17" is
// returned. An ID of blanks gives an empty string.
std::string id_word(bool numeric_ids, const GroupId& id) {
  const std::string text = numeric_ids ? format_text("%12.0lf", id.number) : id.text.str();
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string out_of_order_text(const OutOfOrder& r) {
  return format_text("%s is not in %s: %s (record %ld) comes after %s.", r.file.c_str(), r.order.c_str(), r.id.c_str(),
                     r.record, r.before.c_str());
}

// The same text goes to the console and, if one is open, to the statistics file, which is flushed
// before error_stop ends the run. sort_by says which files to sort, and the order rule is added
// because a text sort and a numeric sort differ.
void refuse_out_of_order(Engine& e, std::FILE* stats, const OutOfOrder& r, const std::string& sort_by,
                         bool numeric_ids) {
  const std::string text = out_of_order_text(r) + format_text(" Sort %s (%s) and re-run.\n", sort_by.c_str(),
                                                              id_order_rule(numeric_ids));
  con_printf(e, "%s", text.c_str());
  if (stats != nullptr) {
    std::fputs(text.c_str(), stats);
    std::fflush(stats);
  }
  error_stop(e);
}

void refuse_unknown_group(Engine& e, std::FILE* stats, const std::string& stats_name, const std::string& l1_file,
                          const std::string& unit, long record, const std::string& l2_file) {
  refuse_mdm(e, stats, stats_name,
             format_text("%s: %s (record %ld) is not in %s; every level-1 record needs the record of its unit there",
                         l1_file.c_str(), unit.c_str(), record, l2_file.c_str()));
}

void refuse_duplicate_unit(Engine& e, std::FILE* stats, const std::string& stats_name, const std::string& file,
                           const std::string& unit, long first, long second) {
  refuse_mdm(e, stats, stats_name,
             format_text("%s holds two records of %s (records %ld and %ld); a unit has one record there: remove or "
                         "merge one of them",
                         file.c_str(), unit.c_str(), first, second));
}

// Looks for repeated IDs in a list that need not be sorted, and returns normally if there are
// none. Positions are sorted instead of the IDs, so that the original record order can still be
// reported.
void refuse_duplicate_ids(Engine& e, std::FILE* stats, const std::string& stats_name, const std::string& file,
                          bool numeric, const std::vector<GroupId>& ids, const std::vector<long>& records,
                          const std::string& what) {
  std::vector<std::size_t> order(ids.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  // The sort has to be stable: equal IDs then stay in file order, and the left neighbour of a
  // repeat is the closest earlier record with that ID.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return compare_ids(numeric, ids[a], ids[b]) < 0; });
  // of the records that repeat an ID, the one the reader meets first
  std::size_t found = ids.size(), earlier = 0;
  // With IDs A, B, A, B the sorted positions are 0, 2, 1, 3. The pair 0 and 2 sets found to 2; the
  // pair 1 and 3 is passed over because 3 is not below 2. Records 1 and 3 are therefore reported.
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (compare_ids(numeric, ids[order[k - 1]], ids[order[k]]) != 0 || order[k] >= found) continue;
    found = order[k];
    earlier = order[k - 1];
  }
  if (found == ids.size()) return;
  // Without a record number for a position, the position counted from 1 is used.
  const auto record = [&](std::size_t k) { return k < records.size() ? records[k] : static_cast<long>(k) + 1; };
  refuse_duplicate_unit(e, stats, stats_name, file, what + " " + id_word(numeric, ids[found]), record(earlier),
                        record(found));
}

// The statistics file gets the bare reason, and the console message adds where to find it. stats
// may be null.
void refuse_mdm(Engine& e, std::FILE* stats, const std::string& stats_name, const std::string& reason) {
  if (stats != nullptr) {
    std::fputs((reason + "\n").c_str(), stats);
    std::fflush(stats);
  }
  con_refusal(e, reason + " (see " + stats_name + ")\n");
  error_stop(e);
}

// Takes over stats and closes it. Everything that can be checked is flushed and tested first, so a
// full disk is noticed while the MDM file is still pending and the earlier one untouched.
void commit_creation_outputs(Engine& e, PendingFile& mdm, std::FILE* stats, const std::string& stats_name) {
  if (stats != nullptr && (std::fflush(stats) != 0 || std::ferror(stats) != 0)) {
    // The caller has already given up ownership, so the stream must be closed here before the
    // throw.
    std::fclose(stats);
    throw IoError(5, "write failed: " + stats_name);
  }
  for (std::FILE* f : e.creation_outputs) {
    if (std::fflush(f) != 0 || std::ferror(f) != 0) throw IoError(5, "write failed: " + template_copy_name(e));
  }
  engines::signalPoint(engines::SignalPointKind::Commit);
  // Interrupts are shut out before the commit, so that one cannot fall between putting the MDM
  // file in place and putting the template copies in place.
  ignore_interrupts_for_this_run();
  mdm.commit();
  if (stats != nullptr && std::fclose(stats) != 0) throw IoError(5, "write failed: " + stats_name);
  put_template_copies_in_place(e);
}

// Copies exactly the given number of bytes from the start of the scratch file, in pieces of at
// most 65536: 150000 bytes go as 65536, 65536 and 18928. A short read throws, so a truncated
// scratch file cannot yield a shorter MDM file unnoticed.
void copy_scratch(std::FILE* scratch, std::uint64_t bytes, ByteWriter& out) {
  rewind_scratch(scratch);
  std::vector<unsigned char> buffer(1 << 16);
  while (bytes > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.size()));
    if (std::fread(buffer.data(), 1, n, scratch) != n) throw IoError(4, "scratch file");
    out.write(buffer.data(), n);
    bytes -= n;
  }
}

// Counts only for the package types, whose readers deliver missing_value; for the other types the
// answer is 0 whatever the record holds.
int count_missing_values(int raw_data_type, std::span<const double> record) {
  switch (raw_data_type) {
    case raw_type::systat:
    case raw_type::sas:
    case raw_type::spss:
    case raw_type::dbms:
    case raw_type::stata:
      return static_cast<int>(std::count(record.begin(), record.end(), missing_value));
    default:
      return 0;
  }
}


// Words the message for a level-1 record with missing values. l1missing selects the advice: false
// tells the user to leave such records out, true explains how to allow missing values.
std::string missing_level1_text(const Engine& e, const RawData& raw, long record, const std::vector<std::string>& missing,
                                bool l1missing) {
  std::string names;
  // Joins the names as a sentence would: one stands alone, two give "A and B", three give "A, B
  // and C".
  for (std::size_t k = 0; k < missing.size(); ++k) names += (k == 0 ? "" : k + 1 == missing.size() ? " and " : ", ") + missing[k];
  const char* verb = missing.size() == 1 ? "is" : "are";
  std::string text = format_text("%s, record %ld: %s %s missing", raw.level[0].file_name.c_str(), record, names.c_str(), verb);
  if (!l1missing) {
    return text + format_text(", and %s takes complete level-1 records only (a missing occasion is an absent record):\n"
                              "leave such records out of %s.\n",
                              e.params.name.c_str(), raw.level[0].file_name.c_str());
  }
  const std::string where = raw.template_file.empty() ? std::string("the answer to the missing-data question")
                                                      : "l1missing:n, the default, in " + raw.template_file;
  return text + format_text(", and level 1 may hold no missing values (%s).\n"
                            "Write l1missing:y%s: the file's own missing values are then known (an SPSS, Stata, SAS\n"
                            "or SYSTAT file needs no code line after it), and timeofdeletion:now leaves such records\n"
                            "out of the MDM file, timeofdeletion:analysis keeps them for the analysis.\n",
                            where.c_str(), raw.template_file.empty() ? " in a template (or answer y)" : " there");
}

// Applies the missing-data rules to one group. rows holds the records end to end, n1 values each,
// and is shortened in place; the return value is the number of records left. With no level-1
// variables it returns 0, which build_mdm treats as a group without data.
std::size_t drop_missing_records(Engine& e, const RawData& raw, std::vector<double>& rows, std::size_t n1,
                                 const RowsPlace& place) {
  const MdmData& mdm = e.mdm;
  const RawLevel& l1 = raw.level[0];
  if (n1 == 0) return 0;
  // ASCII data marks missing values with a code per variable. The codes are replaced first, so
  // that the steps below need to test for missing_value alone.
  if (e.run.raw_data_type == raw_type::ascii && mdm.l1_missing) {
    for (std::size_t r = 0; r * n1 < rows.size(); ++r) {
      for (std::size_t k = 0; k < n1; ++k) {
        double& v = rows[r * n1 + k];
        if (k < l1.missing_codes.size() && v == l1.missing_codes[k]) v = missing_value;
      }
    }
  }
  // the first record with a missing value, where level 1 may hold none
  for (std::size_t r = 0; !mdm.l1_missing && r * n1 < rows.size(); ++r) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < n1; ++k) {
      // The names are gathered for the whole record, so one message lists each variable missing in
      // it.
      if (rows[r * n1 + k] == missing_value) names.push_back(k < place.names.size() ? place.names[k] : "?");
    }
    if (names.empty()) continue;
    // The record number is the group's first record plus the offset: if the group starts at record
    // 41 and r is 2, record 43 is named. That holds because the group's records are consecutive
    // and none has been erased yet.
    con_refusal(e, "\nMissing data found at level-1! Unable to continue.\n" +
                       missing_level1_text(e, raw, place.first_record + static_cast<long>(r), names, true));
    error_stop(e);
  }
  // Runs from the last record to the first, since erasing a record shifts those behind it but not
  // those still to be visited.
  for (std::size_t r = rows.size() / n1; r-- > 0;) {
    const auto first = rows.begin() + static_cast<long>(r * n1);
    const long missing = std::count(first, first + static_cast<long>(n1), missing_value);
    // A record with every value missing goes in any case; one with some missing goes only under
    // delete_now. With three variables and one missing, the record is otherwise kept and the gap
    // stays in the data.
    if (missing == static_cast<long>(n1) || (missing > 0 && mdm.delete_now)) {
      rows.erase(first, first + static_cast<long>(n1));
    }
  }
  return rows.size() / n1;
}

namespace {

// Character ID as compared: up to 12 characters, ended by a NUL, lower case.
std::string folded_id(const GroupId& id) {
  // Stops at a NUL or after 12 characters. GroupIndex applies the same folding when it stores and
  // when it looks up, so letter case does not affect a match.
  std::string key;
  for (std::size_t k = 0; k < 12 && id.text.data()[k] != '\0'; ++k) {
    key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(id.text.data()[k]))));
  }
  return key;
}

}  // namespace

GroupIndex::GroupIndex(bool numeric_ids, const std::vector<GroupId>& ids) : numeric_(numeric_ids) {
  // Going backwards makes the lowest position the last one written, so a repeated ID resolves to
  // its first occurrence.
  for (std::size_t g = ids.size(); g-- > 0;) {
    if (numeric_) {
      number_[ids[g].number] = static_cast<long>(g);
    } else {
      text_[folded_id(ids[g])] = static_cast<long>(g);
    }
  }
}

// Returns the group's position in the ID list given to the constructor, or -1 for an unknown ID.
long GroupIndex::find(const GroupId& id) const {
  if (numeric_) {
    const auto it = number_.find(id.number);
    return it == number_.end() ? -1 : it->second;
  }
  const auto it = text_.find(folded_id(id));
  return it == text_.end() ? -1 : it->second;
}

long find_group(const Engine& e, const Level2Table& table, const GroupId& id) {
  (void)e;
  return table.index.find(id);
}

// Fills the table from the level-2 file: reads all records, removes those with missing values,
// checks the order, then indexes what is left. The IDs, the record numbers and the rows of values
// are parallel, so a removal must take the same position from each.
void read_level2_file(Engine& e, RawData& raw, Level2Table& table, std::span<double> work,
                      std::FILE* stats) {
  const int n2 = e.mdm.l2_var_count;
  const std::size_t width = static_cast<std::size_t>(n2);
  table = Level2Table{};
  table.n2 = n2;
  std::vector<double> row(width);
  GroupId id;
  std::vector<long> records;  // the record each ID came from
  for (long record = 1; read_raw_case(e, raw, 1, row, id, work) == 0; ++record) {
    // A record without a numeric ID is passed over, but the loop still counts it, so later
    // messages name the true position in the file.
    if (e.mdm.numeric_ids && id.number == missing_value) continue;
    records.push_back(record);
    table.ids.push_back(id);
    table.values.insert(table.values.end(), row.begin(), row.end());
  }
  if (table.ids.empty()) {
    refuse_mdm(e, stats, stats_file_name(e),
               raw.level[1].file_name + " holds no level-2 record: no groups left for analysis");
  }
  // The file is fully in memory now, so the level's input can be closed.
  raw.level[1].source.reset();
  raw.level[1].package.reset();

  e.mdm.deleted_l2_count = 0;
  if (e.run.raw_data_type != raw_type::ascii) {
    // Works from the end so that erasing does not move the groups still to be examined.
    for (long g = table.size() - 1; g >= 0; --g) {
      const auto first = table.values.begin() + static_cast<long>(static_cast<std::size_t>(g) * width);
      if (count_missing_values(e.run.raw_data_type, std::span<const double>(&*first, width)) == 0) continue;
      table.values.erase(first, first + static_cast<long>(width));
      // The IDs of removed groups are remembered, because build_mdm has to tell their level-1
      // records, which it skips, from records of a unit that was never there, which it refuses.
      table.deleted.push_back(table.ids[static_cast<std::size_t>(g)]);
      table.ids.erase(table.ids.begin() + g);
      records.erase(records.begin() + g);
      ++e.mdm.deleted_l2_count;
    }
  }
  // Each neighbour must be strictly greater than the one before. In ascending order equal IDs are
  // adjacent, so this single pass finds every duplicate too. It runs after the removals, hence a
  // removed record takes no part in the comparison.
  for (std::size_t g = 0; g + 1 < table.ids.size(); ++g) {
    if (id_less(e, table.ids[g + 1], table.ids[g])) {
      not_ascending(e, stats, raw.level[1].file_name, table.ids[g + 1], records[g + 1], table.ids[g]);
    }
    if (same_id(e, table.ids[g + 1], table.ids[g])) {
      refuse_duplicate_unit(e, stats, stats_file_name(e), raw.level[1].file_name,
                            "unit " + id_word(e.mdm.numeric_ids != 0, table.ids[g]), records[g], records[g + 1]);
    }
  }
  // Both are made last, because the removals above change the positions they refer to.
  table.match_count.assign(table.ids.size(), 0);
  table.index = GroupIndex(e.mdm.numeric_ids, table.ids);
}

// Expects the variable counts, names and opened input levels to be set. On the way it fills the
// rest of the MDM data in the engine as well as writing the file.
void build_mdm(Engine& e, RawData& raw) {
  MdmData& mdm = e.mdm;
  const int n1 = mdm.l1_var_count;
  const int n2 = mdm.l2_var_count;
  const std::size_t w1 = static_cast<std::size_t>(std::max(n1, 0));
  const std::size_t w2 = static_cast<std::size_t>(std::max(n2, 0));
  if (n2 < 1) {
    con_printf(e, "You must choose at least 1 level-2 variable!");
    error_stop(e);
  }
  // Names start at 1; entry 0 is the intercept. The comparison ignores case and relies on names
  // being right-justified in 8 characters.
  for (int k = 1; k <= n2 && static_cast<std::size_t>(k) < mdm.l2_names.size(); ++k) {
    if (::strncasecmp(mdm.l2_names[static_cast<std::size_t>(k)].data(), "  RANDOM", 8) == 0) {
      con_printf(e, "RANDOM is a reserved name for level-2 variables; unable to continue\n");
      error_stop(e);
    }
  }
  const bool ascii = e.run.raw_data_type == raw_type::ascii;
  if (ascii) {
    check_format_fields(e, raw, 0, 1);
    check_format_fields(e, raw, 1, 2);
  }
  const std::string mdm_file = mdm_path(e, raw);
  // One buffer serves both levels, so it takes the largest need: with 3 level-1 and 2 level-2
  // variables the candidates are 3, 2, 10 and 15, and 15 is allocated.
  const std::size_t work_size = std::max<std::size_t>({w1, w2, 3 * w1 + 1, w1 * (w1 + 2)});
  std::vector<double> work(work_size);

  const std::string stats_name = stats_file_name(e);
  // Opened before the level-2 file is read, since a refusal there already writes its reason into
  // it.
  FilePtr stats(open_file(e, stats_name, "w"));
  keep_on_failure(stats.get());  // it says why the creation stopped
  Level2Table table;
  read_level2_file(e, raw, table, work, stats.get());

  std::vector<double> current(w1);
  std::vector<std::string> level1_names;
  for (std::size_t k = 1; k <= w1 && k < mdm.l1_names.size(); ++k) level1_names.push_back(bare_name(mdm.l1_names[k]));
  GroupId id;
  long l1_record = 1;  // the record `id` came from
  int status = read_raw_case(e, raw, 0, current, id, work);
  if (status != 0) fatal_error(e, 1, raw.level[0].file_name);

  // Groups go to scratch first because the header, which precedes them, needs record totals, group
  // counts and means that are known only after the last record.
  std::FILE* scratch = open_scratch_file(e);
  ByteWriter scratch_out(scratch, "scratch", scratch_write_failure);
  Accumulators l1(n1);
  std::vector<double> group;       // records of the group being assembled
  std::vector<double> group_means(w1);
  std::vector<long> group_counts(w1);
  std::vector<double> group_sums(w1);
  long warnings = 0;
  long record_total = 0;
  int max_group_size = 0;
  bool have_unknown = false;
  GroupId last_unknown;

  // The next record must not carry an ID below the one before it.
  auto check_order = [&](const GroupId& before) {
    // Records of one group are gathered as a run, so a lower ID means the file is unsorted. For
    // IDs 1, 1, 2, 1 the fourth record is caught here; without the check it would open a second
    // group for ID 1.
    if (status == 0 && !same_id(e, id, before) && id_less(e, id, before)) {
      not_ascending(e, stats.get(), raw.level[0].file_name, id, l1_record, before);
    }
  };

  while (status == 0) {
    const long g = find_group(e, table, id);
    if (g < 0) {
      // Only records whose level-2 unit was removed for missing data may be skipped; an ID the
      // level-2 file did not hold stops the run.
      const bool dropped = std::any_of(table.deleted.begin(), table.deleted.end(),
                                       [&](const GroupId& d) { return same_id(e, d, id); });
      if (!dropped) {
        refuse_unknown_group(e, stats.get(), stats_name, raw.level[0].file_name, "group " + id_word(e.mdm.numeric_ids != 0, id),
                             l1_record, raw.level[1].file_name);
      }
      // One line per run of equal IDs, not one per record.
      if (!have_unknown || !same_id(e, id, last_unknown)) {
        std::fprintf(stats.get(), " Group %s not in level-2 file.\n", id_text(e, id).c_str());
        ++warnings;
        have_unknown = true;
        last_unknown = id;
      }
      // The next read overwrites id, so a copy is needed for the order check.
      const GroupId before = id;
      status = read_raw_case(e, raw, 0, current, id, work);
      ++l1_record;
      check_order(before);
      continue;
    }
    const std::size_t gi = static_cast<std::size_t>(g);
    // Counted before it is known whether a record survives; the decrement below takes it back if
    // none does.
    ++table.match_count[gi];
    group.clear();
    const GroupId group_id = id;
    const long group_record = l1_record;
    // Reads one record too far by design: on leaving, current and id hold the first record of the
    // next group, which the next turn of the outer loop uses without reading again.
    do {
      group.insert(group.end(), current.begin(), current.end());
      status = read_raw_case(e, raw, 0, current, id, work);
      ++l1_record;
    } while (status == 0 && same_id(e, id, group_id));
    check_order(group_id);

    // The first record number and the names are handed over for the error message only.
    const std::size_t records = drop_missing_records(e, raw, group, w1, {group_record, level1_names});
    if (records == 0) {
      std::fprintf(stats.get(), "Level-2 group %s has inadequate data\n", id_text(e, group_id).c_str());
      // With its count back at 0 the group is left out below, just like one that had no level-1
      // records.
      --table.match_count[gi];
      ++warnings;
      continue;
    }
    // The limit is compared by subtraction, so the test itself cannot overflow where long has 32
    // bits.
    if (records > static_cast<std::size_t>(INT32_MAX) ||
        record_total > static_cast<long>(INT32_MAX) - static_cast<long>(records)) {
      con_printf(e, " Too many level-1 records for an MDM file\n");
      error_stop(e);
    }
    std::fill(group_counts.begin(), group_counts.end(), 0);
    std::fill(group_sums.begin(), group_sums.end(), 0.0);
    for (std::size_t r = 0; r < records; ++r) {
      for (std::size_t k = 0; k < w1; ++k) {
        const double v = group[r * w1 + k];
        // Missing values enter neither the file-wide statistics nor the group mean. Values 2,
        // missing and 4 give a count of 2 and a mean of 3.
        if (v == missing_value) continue;
        l1.add(k, v);
        ++group_counts[k];
        group_sums[k] += v;
      }
    }
    for (std::size_t k = 0; k < w1; ++k) {
      // A variable with no value in the whole group gets a mean of 0, which also avoids a division
      // by zero.
      group_means[k] = group_counts[k] > 0 ? group_sums[k] / static_cast<double>(group_counts[k]) : 0.0;
    }
    max_group_size = std::max(max_group_size, static_cast<int>(records));
    // The record holds the means and the data, including any missing values that were kept.
    write_mdm_group_record(scratch_out, static_cast<int>(records), group_means, group);
    record_total += static_cast<long>(records);
  }

  // Groups without level-1 data go.
  std::vector<GroupId> kept_ids;
  std::vector<double> kept_values;
  for (std::size_t g = 0; g < table.ids.size(); ++g) {
    if (table.match_count[g] == 0) continue;
    kept_ids.push_back(table.ids[g]);
    // Group g occupies w2 consecutive values starting at g * w2, so with w2 = 3 group 2 is the
    // slice from 6 up to 9. Ascending order is kept, matching the order of the scratch records.
    kept_values.insert(kept_values.end(), table.values.begin() + static_cast<long>(g * w2),
                       table.values.begin() + static_cast<long>((g + 1) * w2));
  }
  if (kept_ids.empty()) fatal_error(e, 2, "2");
  const long groups = static_cast<long>(kept_ids.size());

  const std::vector<double> l1_means = l1.means();
  print_accumulated(e, stats.get(), 1, mdm.l1_names, l1, 0);
  Accumulators l2(n2);
  // Level-2 statistics cover the kept groups only, so they describe what the MDM file contains.
  for (std::size_t g = 0; g < kept_ids.size(); ++g) {
    for (std::size_t k = 0; k < w2; ++k) l2.add(k, kept_values[g * w2 + k]);
  }
  const std::vector<double> l2_means = l2.means();
  print_accumulated(e, stats.get(), 2, mdm.l2_names, l2, 0);

  // The MDM file.
  mdm.version = e.params.mdm_version;
  mdm.vknown = 0;
  mdm.raw_data_type = e.run.raw_data_type;
  mdm.l1_record_count = record_total;
  mdm.max_l1_units = record_total;
  mdm.group_count = groups;
  mdm.max_group_size = max_group_size;
  mdm.l1_raw_name = raw.level[0].file_name;
  mdm.l2_raw_name = raw.level[1].file_name;
  // One vector holds both levels: the level-1 means first, the level-2 means behind them.
  mdm.means = l1_means;
  mdm.means.insert(mdm.means.end(), l2_means.begin(), l2_means.end());
  // Both lists are cleared but only the one matching the ID kind is filled, so nothing remains
  // from an earlier file.
  mdm.char_ids.clear();
  mdm.numeric_id_values.clear();
  for (const GroupId& gid : kept_ids) {
    if (mdm.numeric_ids) {
      mdm.numeric_id_values.push_back(gid.number);
    } else {
      mdm.char_ids.push_back(gid.text);
    }
  }
  mdm.l2_data = kept_values;

  for (RawLevel& level : raw.level) {
    level.source.reset();
    level.package.reset();
  }
  // The output stays pending until commit_creation_outputs, so an error while writing does not
  // replace an existing MDM file.
  PendingFile out_file(e, mdm_file);
  ByteWriter out(out_file.stream(), mdm_file);
  write_mdm_header(out, e.params.mdm_magic, e.params.mdm_version, mdm);
  write_mdm_body_head(out, mdm);
  // The group records follow the header and body head; the scratch writer's position is the exact
  // number of bytes to copy.
  copy_scratch(scratch, scratch_out.position(), out);
  out.flush();
  close_scratch_file(e, scratch);
  // release passes ownership of the statistics file on, because the callee closes it; FilePtr must
  // not close it a second time.
  commit_creation_outputs(e, out_file, stats.release(), stats_name);
  if (warnings > 0) {
    con_printf(e, "\nThere are extra messages in %s.  Please examine this file.\n\n", stats_name.c_str());
  }
}

// Here each record is a whole group: its ID, n1 statistics, n2 predictors and the n1 * (n1 + 1) /
// 2 distinct entries of a symmetric matrix. With n1 = 2 and n2 = 1 that makes 2 + 1 + 3 = 6
// values.
void build_vknown_mdm(Engine& e, RawData& raw) {
  MdmData& mdm = e.mdm;
  const long n1 = std::max(mdm.l1_var_count, 0);
  const long n2 = std::max(mdm.l2_var_count, 0);
  const long values_per_record = n1 + n2 + n1 * (n1 + 1) / 2;
  // Set before the format check, which compares the format's numeric fields with this count.
  raw.level[0].var_count = static_cast<int>(values_per_record);
  check_format_fields(e, raw, 0, 1);
  const std::string mdm_file = mdm_path(e, raw);

  std::FILE* scratch = open_scratch_file(e);
  ByteWriter scratch_out(scratch, "scratch", scratch_write_failure);
  std::vector<double> values(static_cast<std::size_t>(values_per_record));
  std::vector<double> work(values.size() + 1);
  GroupId id;
  long groups = 0;
  while (read_raw_case(e, raw, 0, values, id, work) == 0) {
    // The ID is written as a full fixed-size name field, so the records are equally long and need
    // no separator. The group count is not known until the loop ends, hence the scratch file here
    // too.
    scratch_out.write(id.text.data(), name_field_size);
    for (double v : values) scratch_out.write_f64(v);
    ++groups;
  }
  raw.level[0].source.reset();
  if (groups == 0) fatal_error(e, 1, raw.level[0].file_name);

  mdm.version = e.params.mdm_version;
  mdm.vknown = 1;
  mdm.numeric_ids = 0;
  mdm.raw_data_type = raw_type::vknown;
  mdm.l1_record_count = 0;
  mdm.group_count = groups;
  mdm.max_group_size = 1;

  PendingFile out_file(e, mdm_file);
  ByteWriter out(out_file.stream(), mdm_file);
  write_mdm_header(out, e.params.mdm_magic, e.params.mdm_version, mdm);
  copy_scratch(scratch, scratch_out.position(), out);
  out.flush();
  close_scratch_file(e, scratch);
  // No statistics file is made on this path, so null is passed and the steps concerning it are
  // skipped.
  commit_creation_outputs(e, out_file, nullptr, "");
}

// Collects by dialogue what build_vknown_mdm needs and opens the input. The data is read as plain
// ASCII, so the run's type is set to that; the type stored in the MDM file is set later by the
// builder.
void ask_vknown_data(Engine& e, RawData& raw) {
  MdmData& mdm = e.mdm;
  raw.vknown = 1;
  e.run.raw_data_type = raw_type::ascii;
  const int n1 = static_cast<int>(ask_int(e, 0, max_raw_vars, "How many level-1 statistics are there?"));
  const int n2 = static_cast<int>(ask_int(e, 0, max_raw_vars, "How many level-2 predictors are there?"));
  mdm.l1_var_count = n1;
  mdm.l2_var_count = n2;
  // One entry more than there are variables, since slot 0 is reserved for the intercept and the
  // answers go to 1 and up.
  mdm.l1_names.assign(static_cast<std::size_t>(n1) + 1, blank_name());
  mdm.l2_names.assign(static_cast<std::size_t>(n2) + 1, blank_name());
  mdm.l1_names[0] = intercept_name(1);
  mdm.l2_names[0] = intercept_name(2);
  for (int i = 1; i <= n1; ++i) mdm.l1_names[static_cast<std::size_t>(i)] = ask_var_name(e, 1, i, max_answers);
  con_printf(e, "\n");
  for (int i = 1; i <= n2; ++i) mdm.l2_names[static_cast<std::size_t>(i)] = ask_var_name(e, 2, i, max_answers);

  RawLevel& level = raw.level[0];
  level.format = ask_format(
      e, " Input format of raw data file (the first field must be the character ID)\n format: ");
  // Items left from an earlier format are dropped before the level is opened with the new one.
  level.items.clear();
  level.file_name = ask_existing_file(e, raw, " What file contains the data?");
  open_ascii_level(e, raw, 0);
  e.run.mdm_name = ask_new_mdm_name(e);
}

// Adds one value to the running figures of variable k, counted from 0. It does not test for
// missing_value; build_mdm filters the level-1 values before calling.
void Accumulators::add(std::size_t k, double v) {
  ++count[k];
  sum[k] += v;
  sum_sq[k] += v * v;
  minimum[k] = std::min(minimum[k], v);
  maximum[k] = std::max(maximum[k], v);
}

// A variable without any value reports a mean of 0.
std::vector<double> Accumulators::means() const {
  std::vector<double> m(count.size(), 0.0);
  for (std::size_t k = 0; k < m.size(); ++k) {
    if (count[k] > 0) m[k] = sum[k] / static_cast<double>(count[k]);
  }
  return m;
}

// Sends the same table to the console and to the statistics file, so the two agree. The means are
// computed once, and sum_sq is passed as the raw sum of squares.
void print_accumulated(Engine& e, std::FILE* stats, int level, const NameList& names, const Accumulators& acc, int mode) {
  const std::vector<double> means = acc.means();
  for (std::FILE* stream : {e.console.out, stats}) {
    print_descriptive_statistics(e, stream, level, names, acc.count.data(), static_cast<int>(acc.count.size()),
                                 means.data(), acc.minimum.data(), acc.maximum.data(), acc.sum_sq.data(), mode);
  }
}

}  // namespace trv
