/*
 * Writes and reads the header of an MDM file. Both directions follow one fixed sequence: magic,
 * version, counts and settings, variable names, raw file names, means, level-3 IDs and level-3
 * data, so a change to one side needs the same change in the other. The reader checks counts and
 * remaining length as it goes, and ends by noting where the group records start.
 */
#include "mdm_header.h"

#include <cstring>

#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"

namespace trv::trv3 {

namespace {

constexpr double oldest_readable_version = 5.309;

[[noreturn]] void not_valid(Engine& e) {
  con_printf(e, "Not a valid mdm file.\n");
  error_stop(e);
}

// Stops with the end-of-file code unless `n` more bytes are there.
void need(Engine& e, ByteReader& in, std::uint64_t n) {
  // Called before the vectors are sized, so a damaged count ends in this error and not in a huge
  // allocation.
  if (in.remaining() < n) fatal_error(e, 4, in.name());
}

NameList read_names(Engine& e, ByteReader& in, int n, int level) {
  need(e, in, static_cast<std::uint64_t>(n + 1) * name_field_size);
  NameList names(static_cast<std::size_t>(n) + 1);
  names[0] = intercept_name(level);
  for (NameField& f : names) in.read(f.data(), name_field_size);
  // The last byte is forced to zero, so a name that fills its whole field still ends as a C
  // string.
  for (NameField& f : names) f.bytes[name_field_size - 1] = '\0';
  return names;
}

std::vector<double> read_doubles(Engine& e, ByteReader& in, long n) {
  need(e, in, static_cast<std::uint64_t>(n) * 8);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = in.read_f64();
  return v;
}

void read_header(Engine& e, ByteReader& in, MdmHeader& h) {
  in.seek(0);
  char magic[6];
  if (!in.try_read(magic, sizeof magic) || std::memcmp(magic, e.params.mdm_magic.data(), sizeof magic) != 0) {
    not_valid(e);
  }
  h.version = in.read_f32();
  if (static_cast<double>(h.version) <= oldest_readable_version) {
    con_printf(e, "Sorry, you will have to remake this ssm file.\n");
    error_stop(e);
  }
  h.n1 = in.read_i32();
  h.n2 = in.read_i32();
  h.n3 = in.read_i32();
  h.num_l1_records = in.read_i32();
  h.num_l1_records_copy = h.num_l1_records;
  h.num_l2_units = in.read_i32();
  h.num_l3_units = in.read_i32();
  h.l1_missing = in.read_i32();
  h.delete_now = in.read_i32();
  const std::int32_t type = in.read_i32();
  if (type < -9 || type > 9) not_valid(e);  // an unknown raw data type
  // The sign carries the ID kind: raw type 3 with numeric IDs is stored as -3 and comes back as
  // numeric_ids 1 and raw_type 3.
  h.numeric_ids = type < 0 ? 1 : 0;
  h.raw_type = type < 0 ? -type : type;
  h.max_unit_size = in.read_i32();
  if (h.n1 < 0 || h.n2 < 0 || h.n3 < 0 || h.num_l1_records < 0 || h.num_l2_units < 0 || h.num_l3_units < 0 ||
      h.max_unit_size < 0) {
    not_valid(e);
  }
  h.l1_names = read_names(e, in, h.n1, 1);
  h.l2_names = read_names(e, in, h.n2, 2);
  h.l3_names = read_names(e, in, h.n3, 3);
  // The width of the name fields comes from the file itself; the bound keeps a damaged value from
  // being used as a length.
  const std::int32_t length = in.read_i32();
  if (length <= 0 || length > 4096) not_valid(e);
  need(e, in, 3 * static_cast<std::uint64_t>(length));
  for (std::string& name : h.raw_file_names) {
    name = in.read_bytes(static_cast<std::size_t>(length));
    // Cuts the zero padding, so "a.dat" shrinks to 5 characters; a field without a zero byte keeps
    // its full width.
    name.resize(std::strlen(name.c_str()));
  }
  h.means = read_doubles(e, in, static_cast<long>(h.n1) + h.n2 + h.n3);
  if (h.numeric_ids) {
    h.l3_numeric_ids = read_doubles(e, in, h.num_l3_units);
    h.l3_char_ids.clear();
  } else {
    need(e, in, static_cast<std::uint64_t>(h.num_l3_units) * name_field_size);
    h.l3_char_ids.assign(static_cast<std::size_t>(h.num_l3_units), NameField{});
    for (NameField& id : h.l3_char_ids) {
      in.read(id.data(), name_field_size);
      id.bytes[name_field_size - 1] = '\0';
    }
    h.l3_numeric_ids.clear();
  }
  h.l3_data = read_doubles(e, in, h.num_l3_units * h.n3);
  // The header has no fixed size, so the start of the group records is known only after everything
  // before it has been read.
  h.group_records_offset = in.position();
  // Without missing level-1 data the stored delete_now is overridden with 1.
  if (h.l1_missing == 0) h.delete_now = 1;
}

}  // namespace

void write_mdm_header(ByteWriter& out, const std::string& magic, const MdmHeader& h) {
  constexpr long int32_max = 2147483647L;
  // The counts are long in memory but 32-bit in the file, so they are checked before the first
  // byte is written.
  for (long count : {h.num_l1_records, h.num_l2_units, h.num_l3_units}) {
    if (count > int32_max) throw IoError(0, "Too many records for an MDM file.");
  }
  out.write_text(magic, 6, ' ');
  out.write_f32(h.version);
  for (long v : {static_cast<long>(h.n1), static_cast<long>(h.n2), static_cast<long>(h.n3), h.num_l1_records,
                 h.num_l2_units, h.num_l3_units, static_cast<long>(h.l1_missing), static_cast<long>(h.delete_now),
                 static_cast<long>(h.numeric_ids ? -h.raw_type : h.raw_type), static_cast<long>(h.max_unit_size)}) {
    out.write_i32(static_cast<std::int32_t>(v));
  }
  // Writes n + 1 fields whatever the list holds: entry 0 is generated from the level, and entries
  // beyond the list are blank, so the reader's count always fits.
  const auto names = [&](const NameList& list, int n, int level) {
    for (int i = 0; i <= n; ++i) {
      const NameField f = i == 0 ? intercept_name(level)
                          : static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)]
                                                                       : blank_name();
      out.write(f.data(), name_field_size);
    }
  };
  names(h.l1_names, h.n1, 1);
  names(h.l2_names, h.n2, 2);
  names(h.l3_names, h.n3, 3);
  out.write_i32(mdm_name_field_length);
  for (const std::string& name : h.raw_file_names) {
    // A name as long as the field is refused too, which leaves at least one zero byte for the
    // reader to stop at.
    if (name.size() >= static_cast<std::size_t>(mdm_name_field_length)) {
      throw IoError(0, "File name too long for an MDM file (at most 259 characters): " + name);
    }
    out.write_text(name, mdm_name_field_length, '\0');
  }
  for (double m : h.means) out.write_f64(m);
  if (h.numeric_ids) {
    for (double id : h.l3_numeric_ids) out.write_f64(id);
  } else {
    for (const NameField& id : h.l3_char_ids) out.write(id.data(), name_field_size);
  }
  for (double v : h.l3_data) out.write_f64(v);
}

void read_mdm_header(Engine& e, RunSettings& s) {
  ByteReader& in = *e.mdm_in;
  try {
    // Reads that fail inside read_header without a prior length check throw IoError; they end in
    // the same code 4 as need(). The settings are filled in place, field by field.
    read_header(e, in, s.mdm);
  } catch (const IoError&) {
    fatal_error(e, 4, in.name());
  }
}

}  // namespace trv::trv3
