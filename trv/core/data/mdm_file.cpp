/*
 * Writes the header, body tables and group records of an MDM file, and reads the header and tables
 * back. The writers have to be called in file order (header, body head, then the group records),
 * because the reader works out every position from the counts. Before it allocates a table, the
 * reader compares what the counts demand with the bytes left; on success it leaves the stream at
 * the first group record. read_mdm_header wraps this for a run and turns a bad status into a
 * console message and a stop.
 */
#include "data/mdm_file.h"

#include <cstring>

#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"

namespace trv {

namespace {

using u128 = unsigned __int128;

// A table shorter than `count` is filled up with blank names, so that the bytes written agree with
// the count stored in the header.
void write_names(ByteWriter& out, const NameList& names, int count) {
  for (int i = 0; i < count; ++i) {
    const NameField f = static_cast<std::size_t>(i) < names.size() ? names[static_cast<std::size_t>(i)] : blank_name();
    out.write(f.data(), name_field_size);
  }
}

void write_file_name(ByteWriter& out, const std::string& name) {
  // A name of 259 characters leaves room for the closing NUL in the 260-byte field; one of 260
  // would not, and the reader cuts the field at its first NUL.
  if (name.size() >= static_cast<std::size_t>(mdm_path_length)) {
    throw IoError(0, "File name too long for an MDM file (at most 259 characters): " + name);
  }
  out.write_text(name, mdm_path_length, '\0');
}

NameList read_names(ByteReader& in, int count) {
  NameList names(static_cast<std::size_t>(count));
  for (NameField& f : names) {
    in.read(f.data(), name_field_size);
    // Forces an end on the name, since a damaged field may hold no NUL and the names are printed
    // as C strings.
    f.bytes[name_field_size - 1] = '\0';
  }
  return names;
}

std::vector<double> read_doubles(ByteReader& in, std::size_t count) {
  std::vector<double> values(count);
  for (double& v : values) v = in.read_f64();
  return values;
}

}  // namespace

std::int32_t stored_raw_data_type(const MdmData& mdm) {
  // Exactly 1 marks a variance-known file, whatever the raw data type. In an ordinary file the
  // sign carries the kind of ID: type 3 with numeric IDs is stored as -3.
  if (mdm.vknown) return 1;
  return mdm.numeric_ids ? -mdm.raw_data_type : mdm.raw_data_type;
}

void write_mdm_header(ByteWriter& out, const std::string& magic, float version, const MdmData& mdm) {
  constexpr long int32_max = 2147483647L;
  // Both counts are long in memory but 32 bits wide in the file. The test comes before the first
  // write, so a refusal leaves no partial header.
  if (mdm.l1_record_count > int32_max || mdm.group_count > int32_max) {
    throw IoError(0, "Too many records for an MDM file.");
  }
  out.write_text(magic, 6, ' ');
  out.write_f32(version);
  out.write_i32(mdm.l1_var_count);
  out.write_i32(mdm.l2_var_count);
  out.write_i32(static_cast<std::int32_t>(mdm.l1_record_count));
  out.write_i32(static_cast<std::int32_t>(mdm.group_count));
  out.write_i32(mdm.l1_missing);
  out.write_i32(mdm.delete_now);
  out.write_i32(mdm.growth_model);
  out.write_i32(stored_raw_data_type(mdm));
  out.write_i32(mdm.max_group_size);
  write_names(out, mdm.l1_names, mdm.l1_var_count + 1);
  write_names(out, mdm.l2_names, mdm.l2_var_count + 1);
}

void write_mdm_body_head(ByteWriter& out, const MdmData& mdm) {
  out.write_i32(mdm_path_length);
  write_file_name(out, mdm.l1_raw_name);
  write_file_name(out, mdm.l2_raw_name);
  const std::size_t n1 = static_cast<std::size_t>(mdm.l1_var_count);
  const std::size_t n2 = static_cast<std::size_t>(mdm.l2_var_count);
  const std::size_t groups = static_cast<std::size_t>(mdm.group_count);
  // Short tables are completed with zeros here and below (blank names for character IDs), since
  // the reader expects n1 + n2 means, J IDs and J x n2 values.
  for (std::size_t i = 0; i < n1 + n2; ++i) out.write_f64(i < mdm.means.size() ? mdm.means[i] : 0.0);
  for (std::size_t j = 0; j < groups; ++j) {
    if (mdm.numeric_ids) {
      out.write_f64(j < mdm.numeric_id_values.size() ? mdm.numeric_id_values[j] : 0.0);
    } else {
      const NameField id = j < mdm.char_ids.size() ? mdm.char_ids[j] : blank_name();
      out.write(id.data(), name_field_size);
    }
  }
  for (std::size_t k = 0; k < groups * n2; ++k) out.write_f64(k < mdm.l2_data.size() ? mdm.l2_data[k] : 0.0);
}

void write_mdm_group_record(ByteWriter& out, int n_j, const std::vector<double>& group_means,
                            const std::vector<double>& records) {
  out.write_i32(n_j);
  for (double v : group_means) out.write_f64(v);
  // The record length follows n_j, not the rows delivered: n_j = 3 with 2 means gives 4 + 16 + 48
  // = 68 bytes. Values that `records` lacks go out as missing.
  const std::size_t values = static_cast<std::size_t>(n_j) * group_means.size();
  for (std::size_t k = 0; k < values; ++k) out.write_f64(k < records.size() ? records[k] : missing_value);
}

MdmReadStatus read_mdm_file_header(ByteReader& in, const std::string& magic, MdmData& mdm,
                                   std::string& problem) {
  mdm = MdmData{};
  in.seek(0);
  if (in.size() < 6 || in.read_bytes(6) != magic) return MdmReadStatus::bad_magic;
  auto damaged = [&](const char* what) {
    problem = what;
    return MdmReadStatus::damaged;
  };
  if (in.remaining() < 4) return damaged("the header is cut short");
  mdm.version = in.read_f32();
  // Written as a negation so that a version that is NaN is refused too.
  if (!(mdm.version >= mdm_oldest_version)) return MdmReadStatus::too_old;
  const bool has_growth = static_cast<double>(mdm.version) > mdm_growth_field_version;
  // Nine 32-bit fields follow the version in a current file, eight where growth_model is absent.
  if (in.remaining() < (has_growth ? 36u : 32u)) return damaged("the header is cut short");
  const std::int32_t n1 = in.read_i32();
  const std::int32_t n2 = in.read_i32();
  const std::int32_t n = in.read_i32();
  const std::int32_t j = in.read_i32();
  mdm.l1_missing = in.read_i32();
  mdm.delete_now = in.read_i32();
  mdm.growth_model = has_growth ? in.read_i32() : 0;
  const std::int32_t code = in.read_i32();
  mdm.max_group_size = in.read_i32();
  if (n1 < 0 || n2 < 0 || n < 0 || j < 0 || mdm.max_group_size < 0) return damaged("a negative count");
  if (code < -9 || code > 9) return damaged("an unknown raw data type");
  // the largest group sizes the buffers of a group: it holds no more records than the file
  // (a variance-known file has one record a group and none at level 1)
  if (code != 1 && (mdm.max_group_size > n || u128(mdm.max_group_size) * 8 * u128(n1) > in.size()))
    return damaged("the largest group is larger than the file");
  mdm.l1_var_count = n1;
  mdm.l2_var_count = n2;
  mdm.l1_record_count = n;
  mdm.max_l1_units = n;
  mdm.group_count = j;
  // The positive code 1 alone means variance-known; -1 is an ordinary file of raw data type 1 with
  // numeric IDs.
  mdm.vknown = code == 1 ? 1 : 0;
  mdm.numeric_ids = code < 0 ? 1 : 0;
  mdm.raw_data_type = code < 0 ? -code : code;

  const u128 name_bytes = (u128(n1) + 1 + u128(n2) + 1) * name_field_size;
  // Checked before the tables are allocated, so that a wild count cannot ask for huge memory; the
  // sum is 128 bits wide and cannot overflow.
  if (name_bytes > in.remaining()) return damaged("the name tables are cut short");
  mdm.l1_names = read_names(in, n1 + 1);
  mdm.l2_names = read_names(in, n2 + 1);

  const std::size_t groups = static_cast<std::size_t>(j);
  // The file must hold everything the header counts: `rest` bytes from here on.
  auto cut_short = [&](u128 rest) {
    // The expected size counts from the start of the file: at position 200 with 176 bytes to come
    // it is 376.
    const unsigned long long whole = static_cast<unsigned long long>(u128(in.position()) + rest);
    problem = "it holds " + std::to_string(in.size()) + " of its " + std::to_string(whole) + " bytes";
    return MdmReadStatus::cut_short;
  };
  if (mdm.vknown) {
    // A variance-known group holds its ID, n1 values, a triangle of n1(n1+1)/2 values and n2
    // values: for n1 = 2 and n2 = 1 that is the ID field and 8 x 6 = 48 bytes.
    const u128 per_group = name_field_size + 8 * (u128(n1) + u128(n1) * (u128(n1) + 1) / 2 + u128(n2));
    if (per_group * groups > in.remaining()) return cut_short(per_group * groups);
    // The level-2 values lie inside the group records here, so the table is sized but not yet
    // filled.
    mdm.l2_data.assign(groups * static_cast<std::size_t>(n2), 0.0);
  } else {
    if (in.remaining() < 4) return damaged("the file names are cut short");
    const std::int32_t path_length = in.read_i32();
    // The field width comes from the file, not from mdm_path_length; it has to be positive and fit
    // twice into what is left.
    if (path_length <= 0 || u128(path_length) * 2 > in.remaining()) return damaged("a bad file name length");
    const std::string l1 = in.read_bytes(static_cast<std::size_t>(path_length));
    const std::string l2 = in.read_bytes(static_cast<std::size_t>(path_length));
    mdm.l1_raw_name = l1.substr(0, l1.find('\0'));
    mdm.l2_raw_name = l2.substr(0, l2.find('\0'));
    const u128 table_bytes = (u128(n1) + n2) * 8 + u128(groups) * (mdm.numeric_ids ? 8 : name_field_size) +
                             u128(groups) * n2 * 8;
    // each group record: n_j, the n1 group means and n_j records of n1 values
    const u128 record_bytes = u128(groups) * (4 + 8 * u128(n1)) + u128(n) * 8 * u128(n1);
    // With J = 2, N = 5 and n1 = 3 the group records need 2 x (4 + 24) + 5 x 24 = 176 bytes.
    if (table_bytes + record_bytes > in.remaining()) return cut_short(table_bytes + record_bytes);
    mdm.means = read_doubles(in, static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2));
    if (mdm.numeric_ids) {
      mdm.numeric_id_values = read_doubles(in, groups);
    } else {
      mdm.char_ids = read_names(in, j);
    }
    mdm.l2_data = read_doubles(in, groups * static_cast<std::size_t>(n2));
  }
  mdm.first_group_position = in.position();
  // Without missing level-1 data there is nothing to put off until analysis, so the flag becomes
  // "now"; header_delete_now takes this adjusted value.
  if (mdm.l1_missing == 0) mdm.delete_now = 1;
  mdm.header_delete_now = mdm.delete_now;
  return MdmReadStatus::ok;
}

void read_mdm_header(Engine& e) {
  if (!e.mdm_in) throw IoError(0, "no MDM file is open");
  std::string problem;
  // error_stop does not return, so the cases need no break. For bad_magic and too_old the reader
  // leaves `problem` unset, hence their fixed messages.
  switch (read_mdm_file_header(*e.mdm_in, e.params.mdm_magic, e.mdm, problem)) {
    case MdmReadStatus::ok:
      return;
    case MdmReadStatus::bad_magic:
      con_printf(e, "Not a valid ssm file.\n");
      error_stop(e);
    case MdmReadStatus::too_old:
      con_printf(e, "Sorry, you will have to remake this mdm file.\n");
      e.run.force_wait = 1;
      error_stop(e);
    case MdmReadStatus::cut_short:
      con_printf(e, "%s is cut short: %s.\n", e.mdm_in->name().c_str(), problem.c_str());
      error_stop(e);
    case MdmReadStatus::damaged:
      con_printf(e, "The MDM file %s is damaged: %s.\n", e.mdm_in->name().c_str(), problem.c_str());
      error_stop(e);
  }
}

}  // namespace trv
