// Little-endian byte blocks of the desktop programs' binary files: int32, 8- and 4-byte
// IEEE reals and fixed-width blank-padded texts, no record markers.  Files are read and
// written whole; every read is checked against the block's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korutils {

struct ByteStreamError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds a block in memory.
class ByteBlockWriter {
 public:
  void i32(std::int32_t v);
  void f64(double v);
  void f32(float v);
  // `s` blank-padded to `width`; a longer text is a ByteStreamError, never cut.
  void text(std::string_view s, std::size_t width);
  void raw(const void* p, std::size_t n);
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// Reads a block from memory; a read past its end is a ByteStreamError.
class ByteBlockReader {
 public:
  explicit ByteBlockReader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  std::int32_t i32();
  double f64();
  float f32();
  std::string text(std::size_t width);  // exactly width bytes, padding kept
  void raw(void* p, std::size_t n);
  void skip(std::size_t n);
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  const unsigned char* take(std::size_t n);
  std::vector<unsigned char> bytes_;
  std::size_t pos_ = 0;
};

// Whole files; a file that cannot be read or written completely is a ByteStreamError.
std::vector<unsigned char> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace korutils
