#include "results/record_bytes.h"

#include <algorithm>

#include "base/byte_stream.h"

namespace trv {

namespace {
constexpr std::size_t per_line = 7;
}

void append_i16(std::string& out, int v) {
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
    if (i % per_line == 0 && i != values.size()) out.push_back('\n');
  }
  out.push_back('\n');
}

std::vector<long> groups_of(std::size_t n) {
  std::vector<long> g;
  for (std::size_t left = n; left > 0; left -= std::min(left, per_line)) {
    g.push_back(static_cast<long>(std::min(left, per_line)));
  }
  return g;
}

}  // namespace trv
