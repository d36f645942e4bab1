// Little-endian byte streams of the family's binary files, with checked reads.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace trv {

// Reads a binary file or a memory block.  Every short read throws IoError
// (code 4, " Unexpected end of file on read").
class ByteReader {
 public:
  // Reads from an open stream (not owned); `name` is used in messages.
  ByteReader(std::FILE* stream, std::string name);
  // Reads from a copy of `bytes`.
  explicit ByteReader(std::vector<unsigned char> bytes, std::string name = "memory");

  void read(void* buffer, std::size_t n);
  // false at end of data instead of throwing (n = 0 always succeeds).
  bool try_read(void* buffer, std::size_t n);
  std::int32_t read_i32();
  float read_f32();
  double read_f64();
  // n raw bytes (NULs kept).
  std::string read_bytes(std::size_t n);

  std::uint64_t position() const;
  void seek(std::uint64_t offset);
  std::uint64_t size() const;
  std::uint64_t remaining() const { return size() - position(); }
  const std::string& name() const { return name_; }

 private:
  std::FILE* stream_ = nullptr;
  std::vector<unsigned char> memory_;
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;
  std::string name_;
};

// Writes a binary file or a memory block.  A failed or short write throws
// IoError (code 5, " Unable to write. Full disk?").
class ByteWriter {
 public:
  // The message of a failed write to `stream` with the cause `error`.
  using FailureText = std::string (*)(std::FILE* stream, int error);

  ByteWriter(std::FILE* stream, std::string name);  // stream not owned
  // A writer whose failures say `failure_text` instead of "cannot write NAME".
  ByteWriter(std::FILE* stream, std::string name, FailureText failure_text);
  ByteWriter();                                      // to memory

  void write(const void* buffer, std::size_t n);
  void write_i32(std::int32_t v);
  void write_f32(float v);
  void write_f64(double v);
  // `text` cut or padded with `pad` to exactly `width` bytes.
  void write_text(std::string_view text, std::size_t width, char pad = '\0');
  std::uint64_t position() const { return pos_; }
  void flush();
  const std::vector<unsigned char>& memory() const { return memory_; }
  const std::string& name() const { return name_; }

 private:
  std::FILE* stream_ = nullptr;
  std::vector<unsigned char> memory_;
  std::uint64_t pos_ = 0;
  std::string name_;
  FailureText failure_text_ = nullptr;

  [[noreturn]] void fail() const;
};

// Little-endian encoders over raw bytes, for readers of in-memory records.
void put_i32(unsigned char* out, std::int32_t v);
void put_f32(unsigned char* out, float v);
void put_f64(unsigned char* out, double v);
std::int32_t get_i32(const unsigned char* in);
float get_f32(const unsigned char* in);

// Inline: the readers decode every stored value through it.
inline double get_f64(const unsigned char* in) {
  std::uint64_t u = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&u, in, sizeof u);
  } else {
    for (int i = 7; i >= 0; --i) u = (u << 8) | in[i];
  }
  return std::bit_cast<double>(u);
}

}  // namespace trv
