/*
 * Turns the raw level files into one binary MDM file and reads that file back. The build loads the
 * highest-level table into memory, matches the sorted lower files against it and spools the
 * persons to a scratch file, because the header needs counts, means and the number of occasions,
 * which are known after the last record. The spool is then copied behind the header, and the
 * occasion means are patched in at the end. When reading, the header routine comes first and
 * leaves the stream at the first person, from which persons are read in sequence. The layout has
 * no field tags, so writer and readers must keep the same order.
 */
#include "mdm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "creation.h"
#include "data/mdm_build.h"
#include "data/mdm_file.h"
#include "data/package_readers.h"
#include "data/pending_file.h"

namespace trv::trvn {

namespace {

// A variable whose variance at some occasion exceeds this limit loses its invariant flag in
// build_mdm.
constexpr double invariance_limit = 1.0e-06;

[[noreturn]] void stop(Engine& e, const std::string& message) {
  con_printf(e, "%s", message.c_str());
  error_stop(e);
}

AsciiRecordStyle ascii_style(const Variant& v) {
  return v.three_level ? AsciiRecordStyle{false, "\nThere should only be %d ID field(s) specified!\n",
                                          "\nData do not match format at %s\n"}
                       : AsciiRecordStyle{false, "\nThere should only be %d ID field specified!\n",
                                          "\n\nData do not match format at %s\n"};
}

// A numeric ID rounded up to the next whole number, at most 13 digits.
double rounded_id(Engine& e, const Variant& v, double value) {
  // The missing code passes through unrounded, so that callers can still recognise it by equality.
  if (value == missing_value) return value;
  // Rounding up turns 7.2 into 8 and leaves 7 as it is, so IDs 7.2 and 7.9 become the same ID.
  const double id = std::ceil(value);
  if (id > large_value_code) {
    const bool sas = v.three_level && e.run.raw_data_type == raw_type::sas;
    stop(e, sas ? "ID mus be no more than 12 digits long\n" : "ID must be no more than 12 digits long\n");
  }
  return id;
}

// Text IDs are compared over exactly 12 bytes, blanks included, so two IDs that are padded
// differently are different IDs.
bool same_id(bool numeric, const GroupId& a, const GroupId& b) {
  return numeric ? a.number == b.number : std::memcmp(a.text.data(), b.text.data(), 12) == 0;
}

// Key for the index map of UnitTable. Seventeen significant digits are enough to tell two
// different doubles apart, and the text key takes the same 12 characters that same_id compares.
std::string id_key(bool numeric, const GroupId& id) {
  return numeric ? format_text("%.17g", id.number) : std::string(id.text.view().substr(0, 12));
}

std::string id_text(bool numeric, const GroupId& id) {
  return numeric ? format_text("%12.0lf", id.number) : id.text.str();
}

// The person whose records these are: "person 3 of unit 7" (TRVN2), "person 7" (TRVN).
std::string person_words(const Variant& v, bool numeric, const GroupId& id3, const GroupId& id2) {
  // In TRVN the person's ID travels in the first slot, id3, so that is the one named; id2 is
  // ignored there.
  return v.three_level ? "person " + id_word(numeric, id2) + " of unit " + id_word(numeric, id3)
                       : "person " + id_word(numeric, id3);
}

// Writes 8 bytes for a numeric ID and a full name field for a text ID. read_id must be given the
// same numeric setting, or the rest of the file is read out of step.
void write_id(ByteWriter& out, bool numeric, const GroupId& id) {
  if (numeric) {
    out.write_f64(id.number);
  } else {
    out.write(id.text.data(), name_field_size);
  }
}

GroupId read_id(ByteReader& in, bool numeric) {
  GroupId id;
  if (numeric) {
    id.number = in.read_f64();
  } else {
    in.read(id.text.data(), name_field_size);
    // Puts the terminator back in whatever the file held there, so the text ends after 12
    // characters.
    id.text.bytes[12] = '\0';
  }
  return id;
}

using Stats = Accumulators;

void add_record(Stats& st, const double* values) {
  // The accumulator's own width sets the number of values read, so the array must hold at least
  // that many.
  for (std::size_t k = 0; k < st.count.size(); ++k) st.add(k, values[k]);
}


// The higher-level table: TRVN2 level-3 units, TRVN persons' level-2 data.
struct UnitTable {
  // Number of variables per unit; unit u occupies values from u * width up to, but not including,
  // (u + 1) * width. The vectors ids, persons and values stay parallel, and records too wherever
  // it is filled.
  int width = 0;
  std::vector<GroupId> ids;
  std::vector<double> values;  // unit after unit
  std::vector<long> persons;   // persons (runs) met per unit
  std::vector<long> records;   // the record of the file each unit came from (as read)
  std::vector<GroupId> deleted;  // units dropped for missing values
  // Maps id_key to the position in ids. Positions go stale after an erase, until make_index runs
  // again.
  std::map<std::string, long> index;

  long size() const { return static_cast<long>(ids.size()); }
  std::span<const double> row(long u) const {
    return {values.data() + static_cast<std::size_t>(u) * static_cast<std::size_t>(width), static_cast<std::size_t>(width)};
  }
  // Moves the later units down by one. Loops that erase therefore run from the last unit to the
  // first, so the positions still to be visited do not change.
  void erase(long u) {
    const auto w = static_cast<long>(width);
    values.erase(values.begin() + u * w, values.begin() + (u + 1) * w);
    ids.erase(ids.begin() + u);
    persons.erase(persons.begin() + u);
    // A table built by copying units, as for TRVN2 in build_mdm, leaves records empty, hence the
    // test.
    if (!records.empty()) records.erase(records.begin() + u);
  }
  void make_index(bool numeric) {
    index.clear();
    // emplace would keep the first of two equal keys; duplicates have been refused before this is
    // called.
    for (long u = 0; u < size(); ++u) index.emplace(id_key(numeric, ids[static_cast<std::size_t>(u)]), u);
  }
  // Gives the position of the unit, or -1 when the table does not hold it.
  long find(bool numeric, const GroupId& id) const {
    const auto it = index.find(id_key(numeric, id));
    return it == index.end() ? -1 : it->second;
  }
  Stats stats() const {
    Stats st(width);
    for (long u = 0; u < size(); ++u) add_record(st, row(u).data());
    return st;
  }
};

// `read_sorted_level_file`: the TRVN2 level-3 file or the TRVN level-2 file.
void read_sorted_level_file(Engine& e, const Variant& v, RunSettings& s, Creation& cr, std::FILE* stats,
                            UnitTable& table) {
  // Levels are counted from 0 here: 2 is the level-3 file and 1 the level-2 file. Messages add 1.
  const int lev = v.three_level ? 2 : 1;
  const bool numeric = s.mdm.numeric_ids != 0;
  table.width = s.mdm.count(lev);
  std::vector<double> record(static_cast<std::size_t>(table.width));
  GroupId id;
  GroupId unused;
  RawLevel& file = cr.raw.level.at(static_cast<std::size_t>(lev));
  // TRVN2: level-3 units; TRVN: persons
  const auto words = [&](const GroupId& unit) { return (v.three_level ? "unit " : "person ") + id_word(numeric, unit); };
  while (read_raw_case(e, v, s, cr, lev, record, id, unused) == 0) {
    // A record without a numeric ID belongs to no unit and is skipped before it can enter the
    // table or the order check.
    if (numeric && id.number == missing_value) continue;
    // Numeric level-3 IDs are checked as they are read. An equal ID passes this test and is caught
    // by the duplicate check after the loop.
    if (v.three_level && numeric && !table.ids.empty() && id.number < table.ids.back().number) {
      refuse_out_of_order(e, stats,
                          {file.file_name, "ascending order of its IDs", words(id), file.records_read,
                           words(table.ids.back())},
                          "the files by the level-3 ID", numeric);
    }
    table.ids.push_back(id);
    // Kept so that a later refusal can name the record in the file, even after units have been
    // dropped and positions have shifted.
    table.records.push_back(file.records_read);
    table.values.insert(table.values.end(), record.begin(), record.end());
  }
  file.source.reset();
  file.package.reset();
  // Runs before units with missing values are dropped, so a duplicate is refused even if one of
  // its two records would have been dropped.
  refuse_duplicate_ids(e, stats, v.stats_file, file.file_name, numeric, table.ids, table.records,
                       v.three_level ? "unit" : "person");
  if (table.ids.empty()) {
    refuse_mdm(e, stats, v.stats_file,
               file.file_name + format_text(" holds no level-%d record: no groups left for analysis", lev + 1));
  }
  table.persons.assign(table.ids.size(), 0);
  cr.deleted = 0;
  // Units with a missing value are dropped for package files but not for ASCII ones. TRVN2 looks
  // for the exact missing code, while TRVN takes values below half of it.
  if (e.run.raw_data_type != raw_type::ascii) {
    for (long u = table.size() - 1; u >= 0; --u) {
      const std::span<const double> r = table.row(u);
      const bool missing = std::any_of(r.begin(), r.end(), [&](double x) {
        return v.three_level ? x == missing_value : x < missing_value / 2.0;
      });
      if (!missing) continue;
      // Remembered so that build_mdm can tell a unit dropped here from one that the file does not
      // hold: the first earns a note, the second stops the creation.
      table.deleted.push_back(table.ids[static_cast<std::size_t>(u)]);
      table.erase(u);
      ++cr.deleted;
    }
  }
  if (!v.three_level) {
    // TRVN checks the order after the dropping, so each remaining person is compared with the
    // remaining one before it. build_mdm needs this order to match persons to IDs by position.
    for (long u = 1; u < table.size(); ++u) {
      const auto at = static_cast<std::size_t>(u);
      if (compare_ids(numeric, table.ids[at - 1], table.ids[at]) > 0) {
        refuse_out_of_order(e, stats,
                            {file.file_name, "ascending order of its IDs", words(table.ids[at]), table.records[at],
                             words(table.ids[at - 1])},
                            "both files by the ID", numeric);
      }
    }
  }
  // Built last, because the erasures above shift the positions it records.
  table.make_index(numeric);
}

// The level-1 records of one person.
struct Person {
  GroupId id3, id2;
  int count = 0;
  std::vector<double> values;  // count x n1
};

// The number of occasions and the indicators: from the template, or asked.
void choose_indicators(Engine& e, const Variant& v, RunSettings& s, Creation& cr, std::FILE* stats, int largest,
                       const std::string& largest_person) {
  // Settles the number of occasions and the level-1 variables that mark them. A template is used
  // as it stands or refused; at the console the questions start again, the number of occasions
  // included, until the choice agrees with that number.
  const int n1 = s.mdm.n1;
  for (;;) {
    if (cr.from_template) {
      s.mdm.occasions = static_cast<int>(cr.indicator_names.size());
    } else {
      s.mdm.occasions = static_cast<int>(ask_int(e, 1, 10000, "How many occasions are contained in the data?"));
    }
    if (cr.from_template && s.mdm.occasions == 0) {
      refuse_mdm(e, stats, v.stats_file,
                 "The template names no indicator variable of the occasions (*begin indicvars): no occasions");
    }
    // A person has at most one record per occasion, so the largest person sets the lower limit:
    // with a person of 6 records, 5 occasions are refused.
    if (s.mdm.occasions < largest) {
      const std::string text = format_text(
          "The actual number of occasions exceeds the specified number of occasions: %s of %s has %d records, "
          "more than the %d occasions (a record given twice?)",
          largest_person.c_str(), cr.raw.level[0].file_name.c_str(), largest, s.mdm.occasions);
      refuse_mdm(e, stats, v.stats_file, text);
    }
    if (cr.from_template) return;
    con_printf(e, "\nPlease select the %ld indicator variables:\n", static_cast<long>(s.mdm.occasions));
    // Cleared in every round, so variables picked in a rejected round do not linger.
    cr.indicator.assign(static_cast<std::size_t>(n1), 0);
    cr.indicator_names.clear();
    for (int j = 1; j <= n1; ++j) {
      // Entry 0 of the names is the intercept, so variable j has its name at j but its mark at j -
      // 1.
      const NameField& name = s.mdm.names[0][static_cast<std::size_t>(j)];
      if (ask_yes_no(e, format_text("Is %s an indicator variable? ", name.data())) == 1) {
        cr.indicator[static_cast<std::size_t>(j - 1)] = 1;
        cr.indicator_names.push_back(name);
      }
    }
    // The number must match exactly; choosing too many variables also leads to another round.
    if (static_cast<int>(cr.indicator_names.size()) == s.mdm.occasions) return;
    con_printf(e, "You did not choose enough indicator variables!\n");
  }
}

}  // namespace

// ASCII data report no missing values here. For package files the test is a threshold, and it
// differs between the two engines.
int count_missing_values(const Engine& e, const Variant& v, std::span<const double> values) {
  if (e.run.raw_data_type == raw_type::ascii) return 0;
  int n = 0;
  for (double x : values) {
    if (v.three_level ? x < -1.0e34 : x <= missing_value) ++n;
  }
  return n;
}

// Delivers the next record of a level and returns 0, or returns 1 when there is none. TRVN2 fills
// both IDs for levels 1 and 2, the level-3 ID in id1 and the level-2 ID in id2. In the other cases
// the single ID goes into id1.
int read_raw_case(Engine& e, const Variant& v, RunSettings& s, Creation& cr, int lev, std::span<double> values,
                  GroupId& id1, GroupId& id2) {
  RawLevel& level = cr.raw.level.at(static_cast<std::size_t>(lev));
  const int slots = v.three_level && lev < 2 ? 2 : 1;
  if (e.run.raw_data_type == raw_type::ascii) {
    if (!level.source) return 1;
    GroupId unused;
    return slots == 2 ? read_ascii_record(e, level, 2, id1, id2, values, ascii_style(v))
                      : read_ascii_record(e, level, 1, unused, id1, values, ascii_style(v));
  }
  if (!level.package) return 1;
  if (read_package_case(e, cr.raw, lev, values, id1, id2) != 0) return 1;
  if (s.mdm.numeric_ids) {
    // The readers keep the integer part; these engines round up.
    const PackageFile& file = *level.package;
    for (std::size_t i = 0; i < file.vars.size(); ++i) {
      const int mark = file.vars[i].mark;
      if (!file.vars[i].numeric || (mark != var_mark::first_id && mark != var_mark::second_id)) continue;
      GroupId& id = mark == var_mark::first_id ? id1 : id2;
      // Rounds the value as it stands in the file, since the integer part already stored in id
      // would turn 7.2 into 7 and not into 8.
      id.number = rounded_id(e, v, file.values[i]);
    }
  }
  return 0;
}

// The order of the stages matters. The unit table comes first because the merge looks units up in
// it; the merge comes before the choice of occasions, which needs the largest person; and the file
// is written last, from the spool. Refusals on the way go into the statistics file, which is
// therefore opened before the data are read.
void build_mdm(Engine& e, const Variant& v, RunSettings& s, Creation& cr) {
  MultiMdm& mdm = s.mdm;
  const bool numeric = mdm.numeric_ids != 0;
  const bool ascii = e.run.raw_data_type == raw_type::ascii;
  if (v.three_level) {
    if (mdm.n2 < 1) stop(e, "You must select at least one level-2 variable!\n");
    if (mdm.n3 < 1) stop(e, "You must select at least one level-3 variable!\n");
  } else {
    if (mdm.n2 < 1) stop(e, "You must choose at least 1 level-2 variable!");
    for (int k = 1; k <= mdm.n2; ++k) {
      // Compares the first 8 characters without regard to case, the two leading blanks included,
      // so it applies to the name as padded to the right in its field.
      if (::strncasecmp(mdm.names[1][static_cast<std::size_t>(k)].data(), "  RANDOM", 8) == 0) {
        stop(e, "RANDOM is a reserved name for level-2 variables; unable to continue\n");
      }
    }
  }
  const int n1 = mdm.n1;
  const int n2 = mdm.n2;
  const auto w1 = static_cast<std::size_t>(n1);

  FilePtr stats(open_file(e, v.stats_file, "w"));
  keep_on_failure(stats.get());  // it says why the creation stopped
  UnitTable units;
  read_sorted_level_file(e, v, s, cr, stats.get(), units);

  std::vector<double> record(w1);
  std::vector<double> l2record(static_cast<std::size_t>(n2));
  GroupId id3, id2;
  GroupId p3, p2;
  // The level-1 and (TRVN2) level-2 files ascend by person (TRVN2: by unit, then
  // person): a record whose person comes before the one read last stops the run.
  struct LastKey {
    // False until a first record has been seen; the comparison with the empty keys is then
    // ignored.
    bool any = false;
    GroupId k3, k2;
    long record = 0;
  };
  LastKey last1, last2;
  // Compares a record with the one before it in the same file. Equal keys are normal in the
  // level-1 file, where a person has several records, but are refused as duplicates in the person
  // file.
  const auto check_order = [&](int lev, LastKey& last, const GroupId& k3, const GroupId& k2) {
    const int c = compare_ids(numeric, k3, last.k3);
    const RawLevel& file = cr.raw.level[static_cast<std::size_t>(lev)];
    if (last.any && (c < 0 || (c == 0 && v.three_level && compare_ids(numeric, k2, last.k2) < 0))) {
      refuse_out_of_order(e, stats.get(),
                          {file.file_name, "ascending order of its IDs", person_words(v, numeric, k3, k2),
                           file.records_read, person_words(v, numeric, last.k3, last.k2)},
                          v.three_level ? "the files by the level-3 ID, then the level-2 ID" : "both files by the ID",
                          numeric);
    }
    // the person file holds one record a person
    if (lev == 1 && last.any && c == 0 && compare_ids(numeric, k2, last.k2) == 0) {
      refuse_duplicate_unit(e, stats.get(), v.stats_file, file.file_name, person_words(v, numeric, k3, k2), last.record,
                            file.records_read);
    }
    // The record number is kept because the duplicate message names both records.
    last = {true, k3, k2, file.records_read};
  };
  // Overwrites record, id3 and id2 with the next level-1 record, so what is still needed of the
  // current one must be copied before the call.
  const auto read1 = [&] {
    const bool more = read_raw_case(e, v, s, cr, 0, record, id3, id2) == 0;
    if (more) check_order(0, last1, id3, id2);
    return more;
  };
  const auto read2 = [&] {
    const bool more = read_raw_case(e, v, s, cr, 1, l2record, p3, p2) == 0;
    if (more) check_order(1, last2, p3, p2);
    return more;
  };
  bool more1 = read1();
  if (!more1) fatal_error(e, 1, cr.raw.level[0].file_name);
  bool more2 = true;
  if (v.three_level) {
    more2 = read2();
    if (!more2) fatal_error(e, 1, cr.raw.level[1].file_name);
  }
  // Persons wait here because the number of occasions, the means and the list of units that come
  // before them in the MDM file are not known yet.
  std::FILE* scratch = open_scratch_file(e);
  ByteWriter spool(scratch, "scratch file", scratch_write_failure);

  Stats l1(n1);
  Stats l2(n2);
  long notes = 0;
  bool have_unknown = false;
  GroupId last_unknown;
  long written = 0;
  int largest = 0;
  std::vector<long> order;  // TRVN2: level-3 units in the order the persons meet them
  Person person;
  // Runs parallel to the spooled records, so that a fault found while copying the spool can be
  // traced to a record of the raw file.
  std::vector<long> record_numbers;  // of the level-1 records spooled, in their order
  // Gathers the run of consecutive level-1 records with the given key, starting with the one
  // already read. On return, record and its IDs hold the first record of the next person, or more1
  // is false.
  const auto collect = [&](const GroupId& key3, const GroupId& key2) {
    person.count = 0;
    person.values.clear();
    while (more1 && (!v.three_level || same_id(numeric, id3, key3)) && same_id(numeric, v.three_level ? id2 : id3, key2)) {
      // A missing value at level 1 stops the creation, and the message names the variables
      // concerned. Checking one value at a time finds them by the same rule that counted them.
      if (!ascii && count_missing_values(e, v, record) > 0) {
        std::vector<std::string> names;
        for (std::size_t k = 0; k < record.size(); ++k) {
          if (count_missing_values(e, v, std::span<const double>(&record[k], 1)) > 0) {
            names.push_back(bare_name(s.mdm.names[0].at(k + 1)));
          }
        }
        std::string why = missing_level1_text(e, cr.raw, cr.raw.level[0].records_read, names, false);
        why.pop_back();  // refuse_mdm ends the line
        refuse_mdm(e, stats.get(), v.stats_file, "There are missing data at level-1. Unable to continue.\n" + why);
      }
      person.values.insert(person.values.end(), record.begin(), record.end());
      ++person.count;
      record_numbers.push_back(cr.raw.level[0].records_read);
      more1 = read1();
    }
  };
  std::string largest_person;
  const auto spool_person = [&](const GroupId& key3, const GroupId& key2) {
    // Tested before largest is updated below. The strict comparison keeps the first of several
    // persons with the same count.
    if (person.count > largest) largest_person = person_words(v, numeric, key3, key2);
    std::vector<double> means(w1, 0.0);
    for (int r = 0; r < person.count; ++r) {
      const std::span<const double> rec(person.values.data() + static_cast<std::size_t>(r) * w1, w1);
      add_record(l1, rec.data());
      for (std::size_t k = 0; k < w1; ++k) means[k] += rec[k];
    }
    // The count is at least 1, because collect is called with the key of the level-1 record at
    // hand.
    for (double& m : means) m /= person.count;
    largest = std::max(largest, person.count);
    // Spool layout: count, means, then the records. For TRVN2 the caller adds both IDs and the
    // level-2 values, and the copy loop further down reads them back in this order.
    spool.write_i32(person.count);
    for (double m : means) spool.write_f64(m);
    for (double x : person.values) spool.write_f64(x);
    mdm.records += person.count;
    ++written;
  };
  // A record whose unit the unit file does not hold (and did not drop for missing values)
  // would be left out unsaid: the creation stops.
  const auto unknown = [&](const GroupId& id, const char* text, const std::string& words, long record) {
    // A unit dropped for missing values is expected to turn up in the lower files, so its records
    // are passed over with a note instead of a refusal.
    const bool dropped = std::any_of(units.deleted.begin(), units.deleted.end(),
                                     [&](const GroupId& d) { return same_id(numeric, d, id); });
    if (!dropped) {
      const RawLevel& top = cr.raw.level[static_cast<std::size_t>(v.three_level ? 2 : 1)];
      refuse_unknown_group(e, stats.get(), v.stats_file, cr.raw.level[0].file_name, words, record, top.file_name);
    }
    // One note for a run of the same ID: three records in a row of dropped unit 7 give a single
    // line.
    if (!have_unknown || !same_id(numeric, last_unknown, id)) {
      std::fprintf(stats.get(), text, id_text(numeric, id).c_str());
      ++notes;
    }
    have_unknown = true;
    last_unknown = id;
  };

  mdm.records = 0;
  if (v.three_level) {
    // Merge of the level-1 and level-2 files by (level-3 ID, level-2 ID).
    while (more1 && more2) {
      // The sign of c says which file is behind. With level-1 at (1,3) and level-2 at (1,2), c is
      // positive and the level-2 file advances.
      int c = compare_ids(numeric, id3, p3);
      if (c == 0) c = compare_ids(numeric, id2, p2);
      if (c < 0) {
        // a person of the level-1 file that the level-2 file does not hold
        refuse_unknown_group(e, stats.get(), v.stats_file, cr.raw.level[0].file_name, person_words(v, numeric, id3, id2),
                             cr.raw.level[0].records_read, cr.raw.level[1].file_name);
      }
      if (c > 0) {
        // A level-2 person without level-1 records is passed over without a message.
        more2 = read2();
        continue;
      }
      collect(p3, p2);
      const long u = units.find(numeric, p3);
      if (u < 0) {
        unknown(p3, "Group %s not in level-3 file.\n", person_words(v, numeric, p3, p2),
                record_numbers.empty() ? 0 : record_numbers.back());
        // collect has already added this person's record numbers. Taking them off again keeps the
        // list parallel to the spool, which does not get the person.
        record_numbers.resize(record_numbers.size() - static_cast<std::size_t>(person.count));  // not spooled
      } else {
        // The first person of a unit puts it on the list, so units end up in the order met, and
        // those without persons are left out.
        if (units.persons[static_cast<std::size_t>(u)]++ == 0) order.push_back(u);
        spool_person(p3, p2);
        write_id(spool, numeric, p3);
        write_id(spool, numeric, p2);
        for (double x : l2record) {
          // Checked when the person is spooled, so a missing value in a passed-over level-2 record
          // does not stop the run.
          if (x == missing_value) stop(e, "\nMissing data not allowed at level 2. Unable to continue.\n");
          spool.write_f64(x);
        }
        add_record(l2, l2record.data());
      }
      more2 = read2();
    }
    // The level-2 file has ended and both files ascend, so the level-1 records that remain belong
    // to persons it does not hold.
    if (more1) {
      refuse_unknown_group(e, stats.get(), v.stats_file, cr.raw.level[0].file_name, person_words(v, numeric, id3, id2),
                           cr.raw.level[0].records_read, cr.raw.level[1].file_name);
    }
    if (written == 0) {
      refuse_mdm(e, stats.get(), v.stats_file,
                 "No groups left for analysis: no record of " + cr.raw.level[0].file_name + " has its person in " +
                     cr.raw.level[1].file_name + " and its unit in " + cr.raw.level[2].file_name);
    }
  } else {
    // Lookup of each run of level-1 records in the level-2 table.
    while (more1) {
      // Has to be a copy: collect takes its key by reference, and read1 overwrites id3 while the
      // run is being gathered.
      const GroupId key = id3;
      const long u = units.find(numeric, key);
      if (u < 0) {
        unknown(key, " Group %s not in level-2 file.\n", person_words(v, numeric, key, key), cr.raw.level[0].records_read);
        // Moves on one record at a time; the other records of the same dropped person come back
        // here and add no further note.
        more1 = read1();
        continue;
      }
      ++units.persons[static_cast<std::size_t>(u)];
      collect(key, key);
      spool_person(key, key);
    }
    // Drops persons without level-1 records. Both files ascend, so what remains lies in spool
    // order, and the j-th spooled person is the j-th ID of the table.
    for (long u = units.size() - 1; u >= 0; --u) {
      if (units.persons[static_cast<std::size_t>(u)] == 0) units.erase(u);
    }
    if (units.size() == 0) {
      refuse_mdm(e, stats.get(), v.stats_file,
                 "No groups left for analysis: no record of " + cr.raw.level[0].file_name + " names a unit of " +
                     cr.raw.level[1].file_name);
    }
  }
  for (int lev = 0; lev < 2; ++lev) {
    cr.raw.level[static_cast<std::size_t>(lev)].source.reset();
    cr.raw.level[static_cast<std::size_t>(lev)].package.reset();
  }

  choose_indicators(e, v, s, cr, stats.get(), largest, largest_person);
  write_mdm_template(e, v, s, cr);
  const int T = mdm.occasions;
  // The place in this list is the occasion number: with indicators in columns 2, 4 and 5, a record
  // marked in column 4 belongs to occasion 1, counted from 0.
  std::vector<int> indicator_vars;  // level-1 columns of the indicators, in level-1 order
  for (int j = 0; j < n1; ++j) {
    if (j < static_cast<int>(cr.indicator.size()) && cr.indicator[static_cast<std::size_t>(j)] != 0) indicator_vars.push_back(j);
  }

  // Units are copied without their record numbers, which are not needed after the merge.
  UnitTable kept;  // TRVN2: the level-3 units met, in order
  if (v.three_level) {
    kept.width = units.width;
    for (long u : order) {
      kept.ids.push_back(units.ids[static_cast<std::size_t>(u)]);
      const std::span<const double> r = units.row(u);
      kept.values.insert(kept.values.end(), r.begin(), r.end());
      kept.persons.push_back(units.persons[static_cast<std::size_t>(u)]);
    }
  } else {
    kept = units;
  }
  mdm.persons = written;
  mdm.units = v.three_level ? kept.size() : 0;
  // In TRVN the persons are the rows of the kept table, and the number of level-3 units is written
  // as 0 in memory and left out of the file.
  if (!v.three_level) mdm.persons = kept.size();
  mdm.raw_type = e.run.raw_data_type;
  for (int lev = 0; lev < 3; ++lev) mdm.raw_names[static_cast<std::size_t>(lev)] = cr.raw.level[static_cast<std::size_t>(lev)].file_name;
  print_accumulated(e, stats.get(), 1, mdm.names[0], l1, 0);
  // Taken from the kept units, so the means in the file do not include units that were read but
  // have no data below them.
  const Stats unit_stats = kept.stats();
  const Stats& level2_stats = v.three_level ? l2 : unit_stats;

  PendingFile file(e, resolve_data_path(cr.raw, e.run.mdm_name));
  ByteWriter out(file.stream(), e.run.mdm_name);
  out.write_text(e.params.mdm_magic, 6);
  out.write_f32(e.params.mdm_version);
  // read_mdm_header reads these fields in the same order, so a field added here must be added
  // there as well.
  std::vector<long> header{n1, n2};
  if (v.three_level) header.push_back(mdm.n3);
  header.insert(header.end(), {mdm.records, mdm.persons});
  if (v.three_level) header.push_back(mdm.units);
  // The sign of the raw data type carries the kind of ID: type 3 with numeric IDs is stored as -3
  // and read back as type 3, numeric.
  header.insert(header.end(), {0L, 1L, numeric ? -long{mdm.raw_type} : long{mdm.raw_type}, long{T}});
  for (long x : header) out.write_i32(static_cast<std::int32_t>(x));
  // Position of the block that is written now with provisional contents and overwritten at the
  // end, once the occasion means are known.
  const std::uint64_t flags_at = out.position();
  const auto write_flags_and_means = [&](ByteWriter& w, const std::vector<std::int16_t>& flags, const std::vector<double>& means) {
    for (std::int16_t f : flags) {
      // Stored low byte first, independent of the machine; the reader puts the two bytes together
      // in the same way.
      const unsigned char b[2] = {static_cast<unsigned char>(f & 0xff), static_cast<unsigned char>((f >> 8) & 0xff)};
      w.write(b, 2);
    }
    for (double x : means) w.write_f64(x);
  };
  // Variables start as invariant, and a variance above the limit at one occasion is enough to
  // clear the flag. Entry 0 stands for the intercept.
  std::vector<std::int16_t> flags(w1 + 1, 1);
  flags[0] = 0;
  std::vector<double> occasion_means(static_cast<std::size_t>(T) * (w1 + 1), 0.0);
  // Row t holds the n1 + 1 means of occasion t; the intercept in column 0 has mean 1 and is not
  // touched by the sums.
  for (int t = 0; t < T; ++t) occasion_means[static_cast<std::size_t>(t) * (w1 + 1)] = 1.0;
  write_flags_and_means(out, flags, occasion_means);
  for (int lev = 0; lev < v.levels(); ++lev) {
    for (const NameField& name : mdm.names[static_cast<std::size_t>(lev)]) out.write(name.data(), name_field_size);
  }
  for (const NameField& name : cr.indicator_names) out.write(name.data(), name_field_size);
  // The width of the name fields that follow. The reader takes it from here, and the test below
  // leaves room for a terminating zero within it.
  out.write_i32(260);
  for (int lev = 0; lev < v.levels(); ++lev) {
    const std::string& name = mdm.raw_names[static_cast<std::size_t>(lev)];
    if (name.size() >= 260) throw IoError(0, "File name too long for the MDM file: " + name);
    out.write_text(name, 260);
  }
  for (double m : l1.means()) out.write_f64(m);
  for (double m : level2_stats.means()) out.write_f64(m);
  if (v.three_level) {
    for (double m : unit_stats.means()) out.write_f64(m);
  }
  for (const GroupId& id : kept.ids) write_id(out, numeric, id);
  for (double x : kept.values) out.write_f64(x);

  // The persons, with their indicator matrices; sums of the complete persons by occasion.
  spool.flush();
  ByteReader back(scratch, "scratch file");
  back.seek(0);
  std::vector<double> sums(occasion_means.size(), 0.0);
  std::vector<double> squares(occasion_means.size(), 0.0);
  long complete = 0;
  Stats l2_minmax(n2);
  std::vector<double> rec(w1);
  std::size_t record_at = 0;  // in record_numbers
  const auto occasion_name = [&](int k) {
    return id_word(false, GroupId{mdm.names[0].at(static_cast<std::size_t>(k) + 1), 0.0});
  };
  for (long j = 0; j < written; ++j) {
    const std::int32_t count = back.read_i32();
    out.write_i32(count);
    for (std::size_t k = 0; k < w1; ++k) out.write_f64(back.read_f64());
    std::vector<double> values(static_cast<std::size_t>(count) * w1);
    for (double& x : values) x = back.read_f64();
    // The indicator columns are written apart, ahead of the full records, so that a reader gets
    // the person's count x T matrix without knowing which variables the indicators are.
    for (std::int32_t r = 0; r < count; ++r) {
      for (int k : indicator_vars) out.write_f64(values[static_cast<std::size_t>(r) * w1 + static_cast<std::size_t>(k)]);
    }
    // Occasion means and variances rest on persons with a record at every occasion. That T records
    // really cover T different occasions is enforced by the two checks at the end of this loop,
    // which stop the creation otherwise.
    if (count == T) {
      ++complete;
      for (std::int32_t r = 0; r < count; ++r) {
        const double* row = values.data() + static_cast<std::size_t>(r) * w1;
        int occasion = 0;
        for (std::size_t q = 0; q < indicator_vars.size(); ++q) {
          if (row[indicator_vars[q]] != 0.0) occasion = static_cast<int>(q);
        }
        for (std::size_t k = 0; k < w1; ++k) {
          // Skips the intercept column: with 4 variables, occasion 2 and variable 0 give 2 * 5 + 0
          // + 1 = 11.
          const std::size_t at = static_cast<std::size_t>(occasion) * (w1 + 1) + k + 1;
          sums[at] += row[k];
          squares[at] += row[k] * row[k];
        }
      }
    }
    for (double x : values) out.write_f64(x);
    // For TRVN the j-th person is the j-th kept ID. For TRVN2 this first value may belong to
    // another unit, and the IDs read from the spool replace it.
    GroupId person3 = j < kept.size() ? kept.ids[static_cast<std::size_t>(j)] : GroupId{}, person2;
    if (v.three_level) {
      person3 = read_id(back, numeric);
      person2 = read_id(back, numeric);
      write_id(out, numeric, person3);
      write_id(out, numeric, person2);
      std::vector<double> l2v(static_cast<std::size_t>(n2));
      for (double& x : l2v) {
        x = back.read_f64();
        out.write_f64(x);
      }
      add_record(l2_minmax, l2v.data());
    }
    // each record marks one occasion: none or two would be fitted as another model
    for (std::int32_t r = 0; r < count; ++r, ++record_at) {
      std::vector<std::string> marked;
      for (const int k : indicator_vars) {
        if (values[static_cast<std::size_t>(r) * w1 + static_cast<std::size_t>(k)] != 0.0) {
          marked.push_back(occasion_name(k));
        }
      }
      // Exactly one marked indicator is accepted. What follows words the refusal for none or for
      // several, such as "A, B and C".
      if (marked.size() == 1) continue;
      std::string what;
      if (marked.empty()) {
        std::string all = occasion_name(indicator_vars.front());
        if (indicator_vars.size() > 2) all += " ...";
        if (indicator_vars.size() > 1) all += " " + occasion_name(indicator_vars.back());
        what = "no occasion (" + all + (indicator_vars.size() > 1 ? " all 0)" : " 0)");
      } else {
        std::string list;
        for (std::size_t q = 0; q < marked.size(); ++q) list += (q == 0 ? "" : q + 1 == marked.size() ? " and " : ", ") + marked[q];
        what = format_text("%d occasions (%s)", static_cast<int>(marked.size()), list.c_str());
      }
      // record_at counts spooled records over all persons, so it finds the number of this record
      // in the raw file.
      const long number = record_at < record_numbers.size() ? record_numbers[record_at] : 0;
      refuse_mdm(e, stats.get(), v.stats_file,
                 format_text("%s: %s has a record of %s in record %ld; every record marks one occasion",
                             cr.raw.level[0].file_name.c_str(), person_words(v, numeric, person3, person2).c_str(),
                             what.c_str(), number));
    }
    // one record an occasion: a repeated record would leave the fit without a usable information matrix
    for (const int k : indicator_vars) {
      int records = 0;
      for (std::int32_t r = 0; r < count; ++r) records += values[static_cast<std::size_t>(r) * w1 + static_cast<std::size_t>(k)] != 0.0 ? 1 : 0;
      if (records < 2) continue;
      const std::string occasion = occasion_name(k);
      refuse_mdm(e, stats.get(), v.stats_file,
                 format_text("%s: %s has %d records of the occasion %s; a person has one record an occasion",
                             cr.raw.level[0].file_name.c_str(), person_words(v, numeric, person3, person2).c_str(),
                             records, occasion.c_str()));
    }
  }
  if (v.three_level) {
    l2_minmax.count.assign(l2_minmax.count.size(), written);
    print_accumulated(e, stats.get(), 2, mdm.names[1], l2_minmax, 0);
    print_accumulated(e, stats.get(), 3, mdm.names[2], unit_stats, 0);
  } else {
    print_accumulated(e, stats.get(), 2, mdm.names[1], unit_stats, 0);
  }

  // Without a complete person there is nothing to average: the means stay 0 apart from the
  // intercept, and the flags keep their starting value.
  if (complete == 0) {
    const char* note = "No person has a record at every occasion: the occasion means are set to 0.\n";
    con_printf(e, "%s", note);
    std::fputs(note, stats.get());
  } else {
    const double c = static_cast<double>(complete);
    for (int t = 0; t < T; ++t) {
      for (std::size_t k = 1; k <= w1; ++k) {
        const std::size_t at = static_cast<std::size_t>(t) * (w1 + 1) + k;
        const double m = sums[at] / c;
        occasion_means[at] = m;
        // Sum of squares about the mean: 1, 2 and 3 have sum 6 and squares 14, so (14 - 3 * 4) / 2
        // = 1. fabs absorbs a tiny negative result of rounding for a constant variable, and a
        // single complete person gives 0 instead of a division by 0.
        const double var = complete > 1 ? std::fabs(squares[at] - c * m * m) / (c - 1.0) : 0.0;
        if (var > invariance_limit) flags[k] = 0;
      }
    }
  }
  flags[0] = 1;
  // Has to come before the seek, or bytes still held by the writer would land on the flags instead
  // of at the end.
  out.flush();
  if (std::fseek(file.stream(), static_cast<long>(flags_at), SEEK_SET) != 0) throw IoError(5, "seek failed");
  {
    ByteWriter again(file.stream(), e.run.mdm_name);
    // Has the same length as the provisional block, so the names that follow it stay intact.
    write_flags_and_means(again, flags, occasion_means);
    again.flush();
  }
  std::fseek(file.stream(), 0, SEEK_END);
  close_scratch_file(e, scratch);
  // release hands the statistics file over to this call, so FilePtr no longer closes it.
  commit_creation_outputs(e, file, stats.release(), v.stats_file);
  if (notes > 0) con_printf(e, "\nThere are extra messages in %s.  Please examine this file.\n\n", v.stats_file);
}

// Fills mdm from the file and checks the counts against limits and against the bytes that remain
// before it allocates by them, so a damaged count ends in a message and not in a huge allocation.
// On success the stream stands at the first person.
void read_mdm_header(Engine& e, const Variant& v, RunSettings& s) {
  ByteReader& in = *e.mdm_in;
  MultiMdm& mdm = s.mdm;
  try {
    in.seek(0);
    // A file shorter than 6 bytes yields an empty magic and is turned away by the next test.
    const std::string magic = in.size() >= 6 ? in.read_bytes(6) : std::string();
    if (magic != e.params.mdm_magic && magic != v.older_magic) stop(e, "Not a valid mdm file.\n");
    mdm.version = in.read_f32();
    if (!(mdm.version > static_cast<float>(v.oldest_version))) stop(e, "Sorry, you will have to remake this mdm file\n");
    mdm.n1 = in.read_i32();
    mdm.n2 = in.read_i32();
    mdm.n3 = v.three_level ? in.read_i32() : 0;
    mdm.records = in.read_i32();
    mdm.persons = in.read_i32();
    mdm.units = v.three_level ? in.read_i32() : 0;
    (void)in.read_i32();  // missing-data flag
    (void)in.read_i32();  // deletion flag
    const std::int32_t type = in.read_i32();
    if (type < -9 || type > 9) throw IoError(4, "an unknown raw data type");
    mdm.numeric_ids = type < 0 ? 1 : 0;
    mdm.raw_type = type < 0 ? -type : type;
    mdm.occasions = in.read_i32();
    // One more than the variables, for the intercept that leads the flags, the means and the
    // names.
    const std::uint64_t n1 = static_cast<std::uint64_t>(mdm.n1) + 1;
    if (mdm.n1 < 1 || mdm.n2 < 0 || mdm.n3 < 0 || mdm.records < 0 || mdm.persons < 0 || mdm.units < 0 ||
        mdm.occasions < 0 || mdm.n1 > 100000 || mdm.n2 > 100000 || mdm.n3 > 100000 || mdm.occasions > 10000) {
      throw IoError(4, "header counts");
    }
    // Bytes up to the file names: 2 per flag, 8 per occasion mean, and a name field per name. For
    // TRVN with n1 = 4, n2 = 2 and T = 3 that is 10 + 120 bytes and 5 + 3 + 3 = 11 names.
    const std::uint64_t fixed = n1 * 2 + static_cast<std::uint64_t>(mdm.occasions) * n1 * 8 +
                                (n1 + static_cast<std::uint64_t>(mdm.n2) + 1 + (v.three_level ? mdm.n3 + 1u : 0u) +
                                 static_cast<std::uint64_t>(mdm.occasions)) * name_field_size;
    if (fixed > in.remaining()) throw IoError(4, "header tables");
    mdm.invariant.assign(n1, 0);
    for (std::int16_t& f : mdm.invariant) {
      unsigned char b[2];
      in.read(b, 2);
      f = static_cast<std::int16_t>(b[0] | (b[1] << 8));
    }
    mdm.occasion_means.assign(static_cast<std::size_t>(mdm.occasions) * n1, 0.0);
    for (double& x : mdm.occasion_means) x = in.read_f64();
    // Has to come before the loop, which reads as many names as the lists hold at that point.
    make_intercept_names(mdm, -1);
    for (int lev = 0; lev < v.levels(); ++lev) {
      for (NameField& name : mdm.names[static_cast<std::size_t>(lev)]) {
        in.read(name.data(), name_field_size);
        name.bytes[12] = '\0';
      }
    }
    mdm.indicator_names.assign(static_cast<std::size_t>(mdm.occasions), blank_name());
    for (NameField& name : mdm.indicator_names) {
      in.read(name.data(), name_field_size);
      name.bytes[12] = '\0';
    }
    const std::int32_t length = in.read_i32();
    if (length <= 0 || static_cast<std::uint64_t>(length) * static_cast<std::uint64_t>(v.levels()) > in.remaining()) {
      throw IoError(4, "file names");
    }
    for (int lev = 0; lev < v.levels(); ++lev) {
      std::string name = in.read_bytes(static_cast<std::size_t>(length));
      // Cuts the fixed-width field at its first zero byte.
      name.resize(std::strlen(name.c_str()));
      mdm.raw_names[static_cast<std::size_t>(lev)] = name;
    }
    for (int lev = 0; lev < v.levels(); ++lev) {
      std::vector<double>& means = mdm.means[static_cast<std::size_t>(lev)];
      means.assign(static_cast<std::size_t>(mdm.count(lev)), 0.0);
      for (double& x : means) x = in.read_f64();
    }
    // The table ahead of the persons holds level-3 units for TRVN2 and the persons' own level-2
    // data for TRVN.
    const long units = v.three_level ? mdm.units : mdm.persons;
    const int width = v.three_level ? mdm.n3 : mdm.n2;
    const std::uint64_t id_size = mdm.numeric_ids ? 8 : name_field_size;
    if (static_cast<std::uint64_t>(units) * (id_size + 8u * static_cast<std::uint64_t>(width)) > in.remaining()) {
      throw IoError(4, "unit table");
    }
    mdm.unit_ids.clear();
    for (long u = 0; u < units; ++u) mdm.unit_ids.push_back(read_id(in, mdm.numeric_ids != 0));
    mdm.unit_values.assign(static_cast<std::size_t>(units) * static_cast<std::size_t>(width), 0.0);
    for (double& x : mdm.unit_values) x = in.read_f64();
    mdm.first_person = in.position();
    // The file must hold every person record the header counts.
    const std::uint64_t tail = v.three_level ? 2 * id_size + 8u * static_cast<std::uint64_t>(mdm.n2) : 0;
    // Looks through the person records before one is used: 0 means complete, a negative result a
    // bad count, and a positive one the number of the record in which the file ends.
    const long cut = multivariate_cut_record(in, mdm.first_person, mdm.persons, n1 - 1,
                                             static_cast<std::uint64_t>(mdm.occasions), tail);
    if (cut < 0) throw IoError(4, "a person record with a negative count");
    if (cut > 0) {
      stop(e, format_text("%s is cut short: it ends inside level-2 record %ld of %ld.\n", e.run.mdm_name.c_str(), cut,
                          static_cast<long>(mdm.persons)));
    }
    // The check above moved the stream, so it is put back for read_person.
    in.seek(mdm.first_person);
  } catch (const IoError& error) {
    con_printf(e, "The MDM file %s is damaged: %s.\n", e.run.mdm_name.c_str(), error.what());
    fatal_error(e, 4, e.run.mdm_name);
  }
}

// Reads the person at the current position and leaves the stream at the next one. Returns false at
// the end of the file and throws IoError for an impossible count. In TRVN the record carries no
// ID; it is the entry of unit_ids with the same position.
bool read_person(Engine& e, const Variant& v, const MultiMdm& mdm, PersonRecord& p) {
  ByteReader& in = *e.mdm_in;
  if (in.remaining() < 4) return false;
  const std::int32_t count = in.read_i32();
  const auto w1 = static_cast<std::size_t>(mdm.n1);
  const auto T = static_cast<std::size_t>(mdm.occasions);
  // Checked before the vectors are sized: 3 records with 4 variables and 3 occasions need 3 * 7 *
  // 8 = 168 bytes.
  if (count < 0 || static_cast<std::uint64_t>(count) * (w1 + T) * 8 > in.remaining()) throw IoError(4, "person record");
  p.count = count;
  p.means.assign(w1, 0.0);
  for (double& x : p.means) x = in.read_f64();
  p.indicators.assign(static_cast<std::size_t>(count) * T, 0.0);
  for (double& x : p.indicators) x = in.read_f64();
  p.values.assign(static_cast<std::size_t>(count) * w1, 0.0);
  for (double& x : p.values) x = in.read_f64();
  if (v.three_level) {
    p.level3_id = read_id(in, mdm.numeric_ids != 0);
    p.level2_id = read_id(in, mdm.numeric_ids != 0);
    p.level2.assign(static_cast<std::size_t>(mdm.n2), 0.0);
    for (double& x : p.level2) x = in.read_f64();
  }
  return true;
}

}  // namespace trv::trvn
