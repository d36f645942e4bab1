/*
 * Builds the binary MDM file of a cross-classified model from a cell file, a row file and a column
 * file, and reads its header back. build_mdm loads both unit files into UnitTables, indexes them,
 * then streams the cells once and collects each row's run in a Block that goes to a scratch file.
 * Units without cells are known only after the last cell, so they are dropped then, the columns
 * are renumbered and the blocks are copied behind the header and tables. read_mdm_header expects
 * the fields in the order build_mdm writes them, so the two must change together.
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
#include "data/pending_file.h"
#include "data/mdm_build.h"
#include "data/package_readers.h"

namespace trv::txk2 {

namespace {

constexpr const char* stats_file_name = "TXK2MDM.STS";
constexpr double largest_numeric_id = 9999999999999.0;

const AsciiRecordStyle ascii_style{false, "\nThere should only be %d ID field(s) specified!\n",
                                   "\nData do not match format at %s\n"};

[[noreturn]] void stop(Engine& e, const std::string& message) {
  con_printf(e, "%s", message.c_str());
  error_stop(e);
}

// A numeric ID: its integer part, at most 13 digits.
double numeric_id(Engine& e, double value) {
  // The fraction goes before the limit is tested: 1234.7 becomes 1234.
  const double id = std::trunc(value);
  if (id > largest_numeric_id) stop(e, "ID must be no more than 12 digits long\n");
  return id;
}

// Reads one record of file f, where 0 is the cells, 1 the rows and 2 the columns, and sorts its
// IDs into ids.row and ids.column. Returns 0 for a record read and nonzero otherwise. For a unit
// file the ASCII reader delivers the single ID through its second ID argument, the package reader
// through its first, and the spare one lands in a local.
int read_one(Engine& e, RunSettings& s, Creation& cr, int f, std::span<double> values, CellIds& ids) {
  RawLevel& level = cr.raw.level.at(static_cast<std::size_t>(f));
  GroupId first;
  GroupId second;
  if (e.run.raw_data_type == raw_type::ascii) {
    const int id_fields = f == 0 ? 2 : 1;
    const int result = read_ascii_record(e, level, id_fields, f == 0 ? ids.row : first,
                                         f == 0 ? ids.column : f == 1 ? ids.row : ids.column, values, ascii_style);
    return result;
  }
  if (!level.package) return 1;
  const int result = read_package_case(e, cr.raw, f, values, first, second);
  if (result != 0) return result;
  if (s.mdm.numeric_ids) {
    for (GroupId* id : {&first, &second}) {
      // A missing ID stays untouched so that read_unit_file can still recognise it by equality.
      if (id->number != missing_value) id->number = numeric_id(e, id->number);
    }
  }
  if (f == 2) {
    ids.column = first;
  } else {
    ids.row = first;
    if (f == 0) ids.column = second;
  }
  return 0;
}

// An ID as a map key: numeric IDs by value, character IDs upper-cased over 12 characters.
std::string id_key(bool numeric, const GroupId& id) {
  // 17 significant digits tell any two different doubles apart, so distinct numeric IDs do not
  // share a key.
  if (numeric) return format_text("%.17g", id.number);
  std::string key(id.text.view().substr(0, 12));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

std::string id_text(bool numeric, const GroupId& id) {
  return numeric ? format_text("%12.0lf", id.number) : id.text.str();
}

bool same_id(bool numeric, const GroupId& a, const GroupId& b) {
  return numeric ? a.number == b.number : std::memcmp(a.text.data(), b.text.data(), 12) == 0;
}

bool id_before(bool numeric, const GroupId& a, const GroupId& b) {
  return numeric ? a.number < b.number : std::memcmp(a.text.data(), b.text.data(), 12) < 0;
}

// The units of the row or column file: character IDs as a name list, numeric
// IDs as numbers, the values row after row.
struct UnitTable {
  // Decides whether numbers or names holds the IDs. It must be set before the first push, because
  // size, id, push and erase all branch on it.
  bool numeric = false;
  int width = 0;
  NameList names;
  std::vector<double> numbers;
  std::vector<double> values;
  // Maps an ID key to its position in the table. erase shifts positions without updating the map,
  // so build_mdm indexes after the missing-value deletions and does its last lookup before
  // dropping units without cells.
  std::map<std::string, long> index;
  std::vector<long> cells;     // stored cells per unit
  // Kept so that a cell naming a dropped unit can be told from one naming a unit the file did not
  // hold.
  std::vector<GroupId> deleted;  // units dropped for missing values
  // Unlike the table, this list keeps units that are dropped later, and the duplicate check in
  // build_mdm needs them with their record numbers.
  std::vector<GroupId> read;      // every unit read, in file order, and its record
  std::vector<long> records;

  long size() const { return static_cast<long>(numeric ? numbers.size() : names.size()); }
  GroupId id(long u) const {
    GroupId g;
    if (numeric) {
      g.number = numbers[static_cast<std::size_t>(u)];
    } else {
      g.text = names[static_cast<std::size_t>(u)];
    }
    return g;
  }
  void push(const GroupId& g) {
    if (numeric) {
      numbers.push_back(g.number);
    } else {
      names.push_back(g.text);
    }
  }
  void make_index() {
    index.clear();
    // emplace keeps the first of two equal keys, so a lookup finds the earlier unit.
    for (long u = 0; u < size(); ++u) index.emplace(id_key(numeric, id(u)), u);
    cells.assign(static_cast<std::size_t>(size()), 0);
  }
  long find(const GroupId& g) const {
    const auto it = index.find(id_key(numeric, g));
    return it == index.end() ? -1 : it->second;
  }
  // Unit u leaves the table; the later units move up.
  void erase(long u) {
    const auto w = static_cast<long>(width);
    // Unit u owns values u * width up to (u + 1) * width, so with width 3 unit 2 owns elements 6
    // to 8. Values, cells and IDs are parallel and have to shift together.
    values.erase(values.begin() + u * w, values.begin() + (u + 1) * w);
    cells.erase(cells.begin() + u);
    if (numeric) {
      numbers.erase(numbers.begin() + u);
    } else {
      remove_name_entry(names, static_cast<int>(u), static_cast<int>(names.size()), 0);
      names.pop_back();  // the blank entry past the new count
    }
  }
};

// `read_row_file` (f = 1) and `read_column_file` (f = 2).
void read_unit_file(Engine& e, RunSettings& s, Creation& cr, int f, UnitTable& table) {
  const bool numeric = s.mdm.numeric_ids != 0;
  table.numeric = numeric;
  table.width = f == 1 ? s.mdm.nr : s.mdm.nc;
  std::vector<double> record(static_cast<std::size_t>(table.width));
  CellIds ids;
  bool unsorted_noted = false;
  while (read_one(e, s, cr, f, record, ids) == 0) {
    const GroupId& id = f == 1 ? ids.row : ids.column;
    if (f == 1 && numeric && id.number == missing_value) continue;
    if (f == 1 && table.size() > 0 && !unsorted_noted && id_before(numeric, id, table.id(table.size() - 1))) {
      // the cells are taken in the row file's order, whatever it is
      const RawLevel& file = cr.raw.level[1];
      con_printf(e, "%s The cell file must follow its order.\n",
                 out_of_order_text({file.file_name, "ascending order of its IDs", id_word(numeric, id), file.records_read,
                                    id_word(numeric, table.id(table.size() - 1))})
                     .c_str());
      unsorted_noted = true;
    }
    table.push(id);
    table.read.push_back(id);
    table.records.push_back(cr.raw.level[static_cast<std::size_t>(f)].records_read);
    table.values.insert(table.values.end(), record.begin(), record.end());
  }
  RawLevel& file = cr.raw.level.at(static_cast<std::size_t>(f));
  file.source.reset();
  file.package.reset();
  table.cells.assign(static_cast<std::size_t>(table.size()), 0);
  // Units of ASCII files are kept whatever their values; the deletion below applies to the other
  // raw data types.
  if (e.run.raw_data_type == raw_type::ascii) return;
  long& deleted = f == 1 ? cr.deleted_rows : cr.deleted_columns;
  deleted = 0;
  // Walking backwards means an erase shifts only units that were already examined.
  for (long u = table.size() - 1; u >= 0; --u) {
    const auto first = table.values.begin() + u * table.width;
    // find returning the end means no value is missing, and the unit stays.
    if (std::find(first, first + table.width, missing_value) == first + table.width) continue;
    table.deleted.push_back(table.id(u));
    table.erase(u);
    ++deleted;
  }
}

Accumulators unit_stats(const UnitTable& t) {
  Accumulators st(t.width);
  for (long u = 0; u < t.size(); ++u) {
    for (int k = 0; k < t.width; ++k) st.add(static_cast<std::size_t>(k), t.values[static_cast<std::size_t>(u * t.width + k)]);
  }
  return st;
}

// The IDs come first as one run, then the values unit by unit. Only one of numbers and names is
// filled, so one of the two ID loops writes nothing.
void write_ids(ByteWriter& out, const UnitTable& t) {
  for (double number : t.numbers) out.write_f64(number);
  for (const NameField& name : t.names) out.write(name.data(), name_field_size);
  for (double v : t.values) out.write_f64(v);
}

// The cells of one row: column indexes, sums and values, written to the
// scratch stream when the row's run of cells ends.
struct Block {
  // -1 means that no block is open; finish_block returns to this state after writing.
  long row = -1;
  std::vector<std::int32_t> columns;
  std::vector<double> sums;
  std::vector<double> values;
};

}  // namespace

// ASCII values are compared with the missing code at the same position, so the span has to start
// at the first level-1 variable; values beyond the list of codes do not count. Other raw types
// count anything below -1.0e34.
int count_missing_values(const Engine& e, const RunSettings& s, const Creation& cr, std::span<const double> values) {
  int n = 0;
  const bool ascii = e.run.raw_data_type == raw_type::ascii;
  const std::vector<double>& codes = cr.raw.level[0].missing_codes;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (ascii) {
      if (s.mdm.level1_missing && k < codes.size() && values[k] == codes[k]) ++n;
    } else if (values[k] < -1.0e34) {
      ++n;
    }
  }
  return n;
}

// With level1_missing set, cell records holding a missing value are passed over until a complete
// one or the end of the data turns up. Unit records, and cells without that setting, are returned
// as read.
int read_raw_case(Engine& e, RunSettings& s, Creation& cr, int f, std::span<double> values, CellIds& ids) {
  for (;;) {
    const int result = read_one(e, s, cr, f, values, ids);
    if (result != 0 || f != 0 || !s.mdm.level1_missing) return result;
    if (count_missing_values(e, s, cr, values) == 0) return 0;
  }
}

void build_mdm(Engine& e, RunSettings& s, Creation& cr) {
  CrossMdm& mdm = s.mdm;
  const bool numeric = mdm.numeric_ids != 0;
  const bool ascii = e.run.raw_data_type == raw_type::ascii;
  if (mdm.nr < 1) stop(e, "You must select at least one row variable!\n");
  if (mdm.nc < 1) stop(e, "You must select at least one column variable!\n");
  const int n1 = mdm.n1;
  const auto w1 = static_cast<std::size_t>(n1);

  UnitTable rows;
  UnitTable columns;
  read_unit_file(e, s, cr, 1, rows);
  read_unit_file(e, s, cr, 2, columns);
  rows.make_index();
  columns.make_index();

  std::vector<double> cell(w1);
  CellIds ids;
  // The first cell is read ahead of the loop, so an empty cell file ends here before the
  // statistics file is opened. The loop below reads the next cell at the end of each round, also
  // after a continue.
  if (read_raw_case(e, s, cr, 0, cell, ids) != 0) fatal_error(e, 1, cr.raw.level[0].file_name);
  FilePtr stats(open_file(e, stats_file_name, "w"));
  keep_on_failure(stats.get());  // it says why the creation stopped
  // the row and column files hold one record a unit
  refuse_duplicate_ids(e, stats.get(), stats_file_name, cr.raw.level[1].file_name, numeric, rows.read, rows.records,
                       "row");
  refuse_duplicate_ids(e, stats.get(), stats_file_name, cr.raw.level[2].file_name, numeric, columns.read,
                       columns.records, "column");
  // The header counts and the final column numbers stand ahead of or inside the blocks but are
  // known only after the last cell, so the blocks wait in a scratch file.
  std::FILE* scratch = open_scratch_file(e);
  ByteWriter blocks(scratch, "scratch file", scratch_write_failure);

  Accumulators l1(n1);
  Block block;
  long last_row = -1;
  long notes = 0;
  long stored = 0;
  int largest = 0;
  bool have_unknown = false;
  GroupId last_unknown;
  // Writes one row as its cell count k, k column indexes, n1 means and k * n1 values; the copy
  // loop at the end relies on this layout. An open block has at least one cell, so k is not 0 in
  // the division. Values 2, 4 and 9 give the mean 5.
  const auto finish_block = [&] {
    if (block.row < 0) return;
    const auto k = static_cast<std::int32_t>(block.columns.size());
    blocks.write_i32(k);
    for (std::int32_t c : block.columns) blocks.write_i32(c);
    for (double sum : block.sums) blocks.write_f64(sum / k);
    for (double v : block.values) blocks.write_f64(v);
    rows.cells[static_cast<std::size_t>(block.row)] = k;
    stored += k;
    largest = std::max(largest, static_cast<int>(k));
    block = Block{};
  };
  // A row's cells stand together, the rows in the row file's order.
  const auto not_sorted = [&](long row, long before) {
    const RawLevel& file = cr.raw.level[0];
    refuse_out_of_order(e, stats.get(),
                        {file.file_name, "the order of the rows in " + cr.raw.level[1].file_name,
                         "row " + id_word(numeric, rows.id(row)), file.records_read,
                         "row " + id_word(numeric, rows.id(before))},
                        "both files by the row ID", numeric);
  };
  for (bool more = true; more; more = read_raw_case(e, s, cr, 0, cell, ids) == 0) {
    // a cell whose row or column the files do not hold (and did not drop for missing values)
    // would be left out unsaid: the creation stops
    const auto refuse_unknown = [&](const UnitTable& table, const GroupId& id, const char* what, int level) {
      const bool dropped = std::any_of(table.deleted.begin(), table.deleted.end(),
                                       [&](const GroupId& d) { return same_id(numeric, d, id); });
      if (dropped || table.size() == 0) return;  // an empty file is refused below with its own cause
      refuse_unknown_group(e, stats.get(), stats_file_name, cr.raw.level[0].file_name,
                           std::string("the cell of ") + what + " " + id_word(numeric, id), cr.raw.level[0].records_read,
                           cr.raw.level[static_cast<std::size_t>(level)].file_name);
    };
    const long j = rows.find(ids.row);
    if (j < 0) {
      refuse_unknown(rows, ids.row, "row", 1);
      // Neighbouring cells of the same absent row share one note. A cell of a known row in between
      // clears the flag, and the row is then noted again.
      if (!have_unknown || !same_id(numeric, last_unknown, ids.row)) {
        std::fprintf(stats.get(), " Cell %s not in row file.\n", id_text(numeric, ids.row).c_str());
        ++notes;
      }
      have_unknown = true;
      last_unknown = ids.row;
      continue;
    }
    have_unknown = false;
    const long k = columns.find(ids.column);
    if (k < 0) {
      refuse_unknown(columns, ids.column, "column", 2);
      std::fprintf(stats.get(), " Cell %s not in column file.\n", id_text(numeric, ids.column).c_str());
      ++notes;
      continue;
    }
    // With level1_missing set, read_raw_case has already passed over such cells. Without it a
    // missing value ends the creation, and the message names the variables concerned.
    if (!s.mdm.level1_missing && !ascii && count_missing_values(e, s, cr, cell) > 0) {
      std::vector<std::string> names;
      for (std::size_t k = 0; k < cell.size(); ++k) {
        if (count_missing_values(e, s, cr, std::span<const double>(&cell[k], 1)) > 0) {
          names.push_back(bare_name(s.mdm.names[0].at(k + 1)));
        }
      }
      stop(e, format_text("There are missing data at level-%d. Unable to continue.\n", 1) +
                  missing_level1_text(e, cr.raw, cr.raw.level[0].records_read, names, true));
    }
    if (j != block.row) {
      // The open block has to be written before block.row changes, since finish_block stores the
      // count under that row.
      finish_block();
      // Row positions must rise strictly. The sequence 0, 2, 1 stops at 1, and 0, 1, 0 stops at
      // the second 0, which would otherwise give row 0 a second block.
      if (j <= last_row) not_sorted(j, last_row);
      block.row = j;
      last_row = j;
      block.sums.assign(w1, 0.0);
    }
    // This is the position before unused columns are dropped; it is translated through new_column
    // when the block is copied.
    block.columns.push_back(static_cast<std::int32_t>(k));
    ++columns.cells[static_cast<std::size_t>(k)];
    for (std::size_t v = 0; v < w1; ++v) {
      block.sums[v] += cell[v];
      block.values.push_back(cell[v]);
      l1.add(v, cell[v]);
    }
  }
  // The last row has no following row to trigger its write.
  finish_block();
  cr.raw.level[0].source.reset();
  cr.raw.level[0].package.reset();

  if (rows.size() == 0) {
    refuse_mdm(e, stats.get(), stats_file_name,
               cr.raw.level[1].file_name + " holds no row record: no row cells left for analysis");
  }
  if (columns.size() == 0) {
    refuse_mdm(e, stats.get(), stats_file_name,
               cr.raw.level[2].file_name + " holds no column record: no cells left for analysis");
  }
  // What remains is exactly the rows that have a block, in rising order, so the j-th remaining row
  // matches the j-th block in the scratch file.
  for (long j = rows.size() - 1; j >= 0; --j) {
    if (rows.cells[static_cast<std::size_t>(j)] == 0) rows.erase(j);
  }
  if (rows.size() == 0) {
    refuse_mdm(e, stats.get(), stats_file_name,
               "No rows left for analysis: no record of " + cr.raw.level[0].file_name +
                   " names a row and a column of the row and column files");
  }
  std::vector<std::int32_t> new_column(static_cast<std::size_t>(columns.size()), -1);
  std::int32_t kept = 0;
  for (long k = 0; k < columns.size(); ++k) {
    // Cell counts 2, 0, 5 give the new positions 0, -1, 1. The map must be complete before the
    // erase loop below shifts the counts.
    if (columns.cells[static_cast<std::size_t>(k)] > 0) new_column[static_cast<std::size_t>(k)] = kept++;
  }
  for (long k = columns.size() - 1; k >= 0; --k) {
    if (columns.cells[static_cast<std::size_t>(k)] == 0) columns.erase(k);
  }

  print_accumulated(e, stats.get(), 1, mdm.names[0], l1, 1);
  // Taken after the deletions, so the unit means describe the rows and columns that stay in the
  // file.
  const Accumulators row_stats = unit_stats(rows);
  const Accumulators column_stats = unit_stats(columns);

  mdm.cells = stored;
  mdm.rows = rows.size();
  mdm.columns = columns.size();
  mdm.largest_block = largest;
  mdm.deletion_flag = 1;
  mdm.raw_type = e.run.raw_data_type;
  for (int f = 0; f < 3; ++f) mdm.raw_names[static_cast<std::size_t>(f)] = cr.raw.level[static_cast<std::size_t>(f)].file_name;

  PendingFile file(e, resolve_data_path(cr.raw, e.run.mdm_name));
  ByteWriter out(file.stream(), e.run.mdm_name);
  out.write_text(e.params.mdm_magic, 6);
  out.write_f32(e.params.mdm_version);
  for (long v : {long{mdm.n1}, long{mdm.nr}, long{mdm.nc}, mdm.cells, mdm.rows, mdm.columns, long{mdm.level1_missing},
                 long{mdm.deletion_flag}, long{numeric ? -mdm.raw_type : mdm.raw_type}, long{mdm.largest_block}}) {
    // These ten integers are read back one by one in the same order. Numeric IDs are marked by a
    // negative raw type, so -3 stands for type 3 with numeric IDs.
    out.write_i32(static_cast<std::int32_t>(v));
  }
  for (const NameList& names : mdm.names) {
    for (const NameField& name : names) out.write(name.data(), name_field_size);
  }
  // The width of the name fields is stored so that the reader need not assume it.
  out.write_i32(260);
  for (const std::string& name : mdm.raw_names) {
    // At most 259 characters pass, which leaves room for a terminating zero in the field.
    if (name.size() >= 260) throw IoError(0, "File name too long for the MDM file: " + name);
    out.write_text(name, 260);
  }
  for (const Accumulators* st : {static_cast<const Accumulators*>(&l1), &row_stats, &column_stats}) {
    for (double m : st->means()) out.write_f64(m);
  }
  write_ids(out, rows);
  write_ids(out, columns);

  // The buffered blocks must reach the stream before it is repositioned and read.
  blocks.flush();
  ByteReader back(scratch, "scratch file");
  back.seek(0);
  for (long j = 0; j < mdm.rows; ++j) {
    const std::int32_t k = back.read_i32();
    out.write_i32(k);
    // A stored column had at least one cell, so its new position is not -1.
    for (std::int32_t c = 0; c < k; ++c) out.write_i32(new_column.at(static_cast<std::size_t>(back.read_i32())));
    // Copies the n1 means and the k * n1 values in one go: n1 = 2 and k = 3 make 8 numbers.
    for (std::int64_t v = 0; v < static_cast<std::int64_t>(w1) * (k + 1); ++v) out.write_f64(back.read_f64());
  }
  out.flush();
  close_scratch_file(e, scratch);

  print_accumulated(e, stats.get(), 2, mdm.names[1], row_stats, 1);
  print_accumulated(e, stats.get(), 3, mdm.names[2], column_stats, 1);
  // release hands the statistics stream over, so FilePtr no longer closes it. The data were
  // flushed above, before the file is committed.
  commit_creation_outputs(e, file, stats.release(), stats_file_name);
  if (notes > 0) con_printf(e, "\nThere are extra messages in TXK2MDM.STS.  Please examine this file.\n\n");
}

// Needs e.mdm_in to be open, and leaves it at the means that follow the file names. An IoError
// raised by a read or by a check here ends as fatal error 4 with the file's name.
void read_mdm_header(Engine& e, RunSettings& s) {
  ByteReader& in = *e.mdm_in;
  CrossMdm& mdm = s.mdm;
  try {
    in.seek(0);
    if (in.size() < 6 || in.read_bytes(6) != e.params.mdm_magic) {
      con_printf(e, "Not a valid mdm file.\n");
      error_stop(e);
    }
    mdm.version = in.read_f32();
    // Written as a negation so that a version that is not a number is refused too.
    if (!(mdm.version >= oldest_mdm_version)) {
      con_printf(e, "You will have to remake this mdm file.  Sorry!\n");
      error_stop(e);
    }
    mdm.n1 = in.read_i32();
    mdm.nr = in.read_i32();
    mdm.nc = in.read_i32();
    mdm.cells = in.read_i32();
    mdm.rows = in.read_i32();
    mdm.columns = in.read_i32();
    mdm.level1_missing = in.read_i32();
    mdm.deletion_flag = in.read_i32();
    const std::int32_t type = in.read_i32();
    if (type < -9 || type > 9) throw IoError(4, "an unknown raw data type");
    mdm.numeric_ids = type < 0 ? 1 : 0;
    mdm.raw_type = type < 0 ? -type : type;
    mdm.largest_block = in.read_i32();
    // Each of the three lists has one entry beyond its variables, hence the 3: counts 2, 1 and 1
    // make 7 names.
    const long names = static_cast<long>(mdm.n1) + mdm.nr + mdm.nc + 3;
    // Implausible counts have to be refused before they are used to set up the name lists.
    if (mdm.n1 < 0 || mdm.nr < 0 || mdm.nc < 0 || mdm.cells < 0 || mdm.rows < 0 || mdm.columns < 0 ||
        static_cast<std::uint64_t>(names) * name_field_size > in.remaining()) {
      throw IoError(4, "header counts");
    }
    make_intercept_names(mdm, -1);
    for (NameList& list : mdm.names) {
      for (NameField& name : list) {
        in.read(name.data(), name_field_size);
        // Ends the name after 12 characters whatever the file holds in that byte.
        name.bytes[12] = '\0';
      }
    }
    const std::int32_t length = in.read_i32();
    if (length <= 0 || static_cast<std::uint64_t>(length) * 3 > in.remaining()) throw IoError(4, "file names");
    for (std::string& name : mdm.raw_names) {
      name = in.read_bytes(static_cast<std::size_t>(length));
      // Cuts the fixed-width field at its first zero byte, which drops the padding.
      name.resize(std::strlen(name.c_str()));
    }
    // The means, the row and column tables and a count for each row's block follow.
    const std::uint64_t id_size = mdm.numeric_ids ? 8 : name_field_size;
    // With n1 = 2, nr = nc = 1, 3 rows, 2 columns and numeric IDs, the means take 32 bytes, the
    // rows 3 * (8 + 8 + 4) = 60 and the columns 2 * (8 + 8) = 32, 124 in all. The 4 is the cell
    // count that opens each row's block.
    const std::uint64_t tables = 8 * (static_cast<std::uint64_t>(mdm.n1) + mdm.nr + mdm.nc) +
                                 static_cast<std::uint64_t>(mdm.rows) * (id_size + 8 * static_cast<std::uint64_t>(mdm.nr) + 4) +
                                 static_cast<std::uint64_t>(mdm.columns) * (id_size + 8 * static_cast<std::uint64_t>(mdm.nc));
    if (tables > in.remaining()) throw IoError(4, "row and column tables");
  } catch (const IoError&) {
    fatal_error(e, 4, e.run.mdm_name);
  }
}

}  // namespace trv::txk2
