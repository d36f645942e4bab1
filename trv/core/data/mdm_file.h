// The MDM data file: byte layout, header writer and reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/names.h"

namespace trv {

struct Engine;

constexpr std::int32_t mdm_path_length = 260;  // raw file name fields of the body
constexpr float mdm_oldest_version = 5.3295f;  // older files must be remade
constexpr double mdm_growth_field_version = 5.349;  // newer files carry growth_model

// Offsets of the header fields in a current file.
namespace mdm_offset {
constexpr int magic = 0, version = 6, l1_var_count = 10, l2_var_count = 14, l1_record_count = 18,
              group_count = 22, l1_missing = 26, delete_now = 30, growth_model = 34,
              raw_data_type = 38, max_group_size = 42, names = 46;
}

// The MDM header, name tables and level-2 data in memory (`mdm_data`).  MDM
// creation fills the settings and tables before writing; read_mdm_header
// fills everything from a file.
struct MdmData {
  float version = 0.0f;
  int l1_var_count = 0;         // n1
  int l2_var_count = 0;         // n2
  long l1_record_count = 0;     // N
  long group_count = 0;         // J
  long max_l1_units = 0;        // N kept for the report
  int l1_missing = 0;
  int delete_now = 1;
  int header_delete_now = 1;    // delete-now flag as read (the run may set delete_now)
  int growth_model = 0;
  int raw_data_type = 0;        // absolute value of the stored code
  int numeric_ids = 0;
  int vknown = 0;
  int max_group_size = 0;
  NameList l1_names;            // n1 + 1 entries, entry 0 "INTRCPT1"
  NameList l2_names;            // n2 + 1 entries, entry 0 "INTRCPT2"
  std::string l1_raw_name;      // raw file names (ordinary files)
  std::string l2_raw_name;
  std::vector<double> means;    // n1 level-1 grand means, then n2 level-2 means
  NameList char_ids;            // J IDs (character IDs)
  std::vector<double> numeric_id_values;  // J IDs (numeric IDs)
  std::vector<double> l2_data;  // J x n2, row per group
  std::uint64_t first_group_position = 0;
  long deleted_l2_count = 0;    // level-2 records dropped by MDM creation
};

// Stored raw data type code: 1 for variance-known files, negated when IDs are numeric.
std::int32_t stored_raw_data_type(const MdmData& mdm);

// Header common to both kinds: magic .. level-2 names, as the current version.
// --> magic (6 characters), version, mdm; <-- bytes on `out`.
void write_mdm_header(ByteWriter& out, const std::string& magic, float version, const MdmData& mdm);
// Body of an ordinary file up to the group records: path length, raw file
// names, means, IDs, level-2 data.  File names of 260 bytes or more throw IoError.
void write_mdm_body_head(ByteWriter& out, const MdmData& mdm);
// One group record: n_j, the n1 group means, n_j x n1 values row by row.
void write_mdm_group_record(ByteWriter& out, int n_j, const std::vector<double>& group_means,
                            const std::vector<double>& records);

// Why a header could not be used.
enum class MdmReadStatus { ok, bad_magic, too_old, damaged, cut_short };

// Reads header and tables from `in` into `mdm` (seeks to 0 first).  Counts are
// checked against the file size, and the file must hold every group record the
// header counts (cut_short: `problem` says how many bytes it holds of how many);
// `problem` names what is wrong.
MdmReadStatus read_mdm_file_header(ByteReader& in, const std::string& magic, MdmData& mdm,
                                   std::string& problem);

// Walks the person records of a multivariate (TRVN, TRVN2) MDM file from `first` on: each holds a
// count, n1 means, count x (occasions + n1) values and `tail` bytes more.  Returns 0 when the file
// holds all `persons` of them, else the (1-based) number of the record it ends inside, or -1 for a
// negative count.  Leaves the stream anywhere.
inline long multivariate_cut_record(ByteReader& in, std::uint64_t first, long persons, std::uint64_t n1,
                                    std::uint64_t occasions, std::uint64_t tail) {
  using u128 = unsigned __int128;
  const std::uint64_t size = in.size();
  std::uint64_t at = first;
  for (long p = 0; p < persons; ++p) {
    if (at > size || size - at < 4) return p + 1;
    in.seek(at);
    const std::int32_t count = in.read_i32();
    if (count < 0) return -1;
    const u128 record = 4 + 8 * (u128(n1) + u128(count) * (u128(occasions) + n1)) + tail;
    if (record > size - at) return p + 1;
    at += static_cast<std::uint64_t>(record);
  }
  return 0;
}

// Reads the header of the run's open MDM stream (`Engine::mdm_in`) into
// `Engine::mdm`; a bad file ends the run with its message.
void read_mdm_header(Engine& e);

}  // namespace trv
