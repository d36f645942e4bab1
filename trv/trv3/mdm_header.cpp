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
  if (in.remaining() < n) fatal_error(e, 4, in.name());
}

NameList read_names(Engine& e, ByteReader& in, int n, int level) {
  need(e, in, static_cast<std::uint64_t>(n + 1) * name_field_size);
  NameList names(static_cast<std::size_t>(n) + 1);
  names[0] = intercept_name(level);
  for (NameField& f : names) in.read(f.data(), name_field_size);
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
  const std::int32_t length = in.read_i32();
  if (length <= 0 || length > 4096) not_valid(e);
  need(e, in, 3 * static_cast<std::uint64_t>(length));
  for (std::string& name : h.raw_file_names) {
    name = in.read_bytes(static_cast<std::size_t>(length));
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
  h.group_records_offset = in.position();
  if (h.l1_missing == 0) h.delete_now = 1;
}

}  // namespace

void read_mdm_header(Engine& e, RunSettings& s) {
  ByteReader& in = *e.mdm_in;
  try {
    read_header(e, in, s.mdm);
  } catch (const IoError&) {
    fatal_error(e, 4, in.name());
  }
}

}  // namespace trv::trv3
