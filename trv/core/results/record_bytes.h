// Building blocks of the residual-file records: printf-style text, little-
// endian integers and doubles, fixed-width fields, and the "seven values per
// line" layout of the SYSTAT and SAS data lines.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "model/command_lines.h"  // append: printf-style text onto a string

namespace trv {

void append_i16(std::string& out, int v);
void append_i32(std::string& out, std::int32_t v);
void append_f64(std::string& out, double v);
// `text` cut or filled with `fill` to exactly n bytes.
void append_fixed(std::string& out, std::string_view text, std::size_t n, char fill);
// Values with `format`, a line end after every seventh but the last, then a
// line end (an empty block is an empty line).
void append_block(std::string& out, const std::vector<double>& values, const char* format);
// Group sizes of n values written at most seven to a data line.
std::vector<long> groups_of(std::size_t n);

// SPSS system files: print/write formats and the 32-byte variable record
// (with one declared missing value `missing_code` when `missing`).
constexpr std::int32_t spss_numeric_format = 0x050C03;  // F12.3
constexpr std::int32_t spss_count_format = 0x050800;    // F8.0
constexpr std::int32_t spss_id_format = 0x010C00;       // A12
void spss_variable(std::string& out, std::int32_t type, bool missing, std::int32_t format, std::string_view name,
                   double missing_code);
// The 176-byte file header: product line of `program` and the MDM `version`,
// `slots` per case, `cases` records, the creation stamp from `start`.
void spss_file_header(std::string& out, const char* program, double version, int slots, long cases,
                      const std::tm& start);

}  // namespace trv
