/*
 * Appends encoded pieces to a string owned by the caller, so a whole record can be gathered before
 * it is written out. The SPSS records are assembled from the small integer, double and fixed-width
 * helpers. append_block and groups_of share one line length, which keeps the line breaks in the
 * data equal to the counts a header announces.
 */
#include "results/record_bytes.h"

#include <algorithm>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/engine.h"

namespace trv {

namespace {
constexpr std::size_t per_line = 7;
}

void append_i16(std::string& out, int v) {
  // The conversion wraps modulo 65536, so 70000 would be stored as 4464.
  const auto u = static_cast<std::uint16_t>(v);
  out.push_back(static_cast<char>(u & 0xff));
  out.push_back(static_cast<char>(u >> 8));
}

void append_i32(std::string& out, std::int32_t v) {
  unsigned char b[4];
  put_i32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

void append_f64(std::string& out, double v) {
  unsigned char b[8];
  put_f64(b, v);
  out.append(reinterpret_cast<const char*>(b), 8);
}

void append_fixed(std::string& out, std::string_view text, std::size_t n, char fill) {
  const std::size_t k = std::min(n, text.size());
  out.append(text.substr(0, k));
  out.append(n - k, fill);
}

void append_block(std::string& out, const std::vector<double>& values, const char* format) {
  for (std::size_t i = 1; i <= values.size(); ++i) {
    append(out, format, values[i - 1]);
    // Fourteen values give one break after the seventh, and the closing line end follows the
    // fourteenth.
    if (i % per_line == 0 && i != values.size()) out.push_back('\n');
  }
  out.push_back('\n');
}

std::vector<long> groups_of(std::size_t n) {
  std::vector<long> g;
  // Sixteen values give 7, 7, 2; zero values give an empty list.
  for (std::size_t left = n; left > 0; left -= std::min(left, per_line)) {
    g.push_back(static_cast<long>(std::min(left, per_line)));
  }
  return g;
}

void spss_variable(std::string& out, std::int32_t type, bool missing, std::int32_t format, std::string_view name,
                   double missing_code) {
  append_i32(out, 2);
  append_i32(out, type);
  append_i32(out, 0);
  append_i32(out, missing ? 1 : 0);
  append_i32(out, format);
  append_i32(out, format);
  append_fixed(out, name, 8, ' ');
  if (missing) append_f64(out, missing_code);
}

void spss_file_header(std::string& out, const char* program, double version, int slots, long cases,
                      const std::tm& start) {
  // The field widths must keep adding up: 64 + 5*4 + 8 + 17 + 67 = 176 bytes.
  std::string product = format_text("$FL2@(#) SPSS DATA FILE from %s version %.2lf", program, version);
  product.append(18, ' ');
  append_fixed(out, product, 64, ' ');
  append_i32(out, 2);
  append_i32(out, slots);
  append_i32(out, 0);
  append_i32(out, 0);
  append_i32(out, static_cast<std::int32_t>(cases));
  append_f64(out, 100.0);
  // Keeps the index inside the twelve month names.
  const int month = std::clamp(start.tm_mon, 0, 11);
  const std::string stamp =
      format_text("%2d %3s %02d%2d:%2d:%2d", start.tm_mday, month_abbrev[static_cast<std::size_t>(month)],
                  (start.tm_year + 1900 - 2000) % 100, start.tm_hour, start.tm_min, start.tm_sec);
  append_fixed(out, stamp, 17, ' ');
  out.append(67, ' ');
}

}  // namespace trv
