// Building blocks of the residual-file records: printf-style text, little-
// endian integers and doubles, fixed-width fields, and the "seven values per
// line" layout of the SYSTAT and SAS data lines.
#pragma once

#include <cstdint>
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

}  // namespace trv
