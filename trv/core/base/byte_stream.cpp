/*
 * Moves numbers and text to and from little-endian bytes, over either an open stream or a block of
 * memory. The typed reads and writes pass through a small byte array and the put and get encoders,
 * so the stored form does not depend on the machine's byte order. A null stream_ means memory, and
 * both classes advance pos_ with the bytes moved. A short read or a failed write ends in IoError,
 * except in try_read, which returns false.
 */
#include "base/byte_stream.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace trv {

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double expected");

void put_i32(unsigned char* out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  // The shifts work on an unsigned copy, so negative values need no special case: 0x01020304 is
  // stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

void put_f32(unsigned char* out, float v) { put_i32(out, std::bit_cast<std::int32_t>(v)); }

void put_f64(unsigned char* out, double v) {
  const auto u = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t get_i32(const unsigned char* in) {
  std::uint32_t u = 0;
  // Starts at the highest byte, in[3], so that in[0] ends up as the lowest eight bits.
  for (int i = 3; i >= 0; --i) u = (u << 8) | in[i];
  return static_cast<std::int32_t>(u);
}

float get_f32(const unsigned char* in) { return std::bit_cast<float>(get_i32(in)); }

// ---- ByteReader

ByteReader::ByteReader(std::FILE* stream, std::string name) : stream_(stream), name_(std::move(name)) {
  // The size is measured by going to the end and back, so reading goes on where the caller left
  // the stream; pos_ is therefore an offset in the file, not a count from here.
  const long here = std::ftell(stream_);
  if (here >= 0 && std::fseek(stream_, 0, SEEK_END) == 0) {
    const long end = std::ftell(stream_);
    size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::fseek(stream_, here, SEEK_SET);
    pos_ = static_cast<std::uint64_t>(here);
  }
}

// size_ may use memory_.size() because memory_ is declared before it and so is already filled.
ByteReader::ByteReader(std::vector<unsigned char> bytes, std::string name)
    : memory_(std::move(bytes)), size_(memory_.size()), name_(std::move(name)) {}

bool ByteReader::try_read(void* buffer, std::size_t n) {
  if (n == 0) return true;
  if (stream_ == nullptr) {
    if (n > remaining()) {
      // A short memory read copies nothing and uses up the rest, while a short stream read keeps
      // the bytes it got.
      pos_ = size_;
      return false;
    }
    std::memcpy(buffer, memory_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  const std::size_t got = std::fread(buffer, 1, n, stream_);
  pos_ += got;
  return got == n;
}

void ByteReader::read(void* buffer, std::size_t n) {
  if (!try_read(buffer, n)) throw IoError(4, "read past the end of " + name_);
}

std::int32_t ByteReader::read_i32() {
  unsigned char b[4];
  read(b, 4);
  return get_i32(b);
}

float ByteReader::read_f32() {
  unsigned char b[4];
  read(b, 4);
  return get_f32(b);
}

double ByteReader::read_f64() {
  unsigned char b[8];
  read(b, 8);
  return get_f64(b);
}

std::string ByteReader::read_bytes(std::size_t n) {
  // Checked before the string is allocated, so an oversized length read from a damaged file does
  // not first claim that much memory.
  if (n > remaining()) throw IoError(4, "read past the end of " + name_);
  std::string s(n, '\0');
  read(s.data(), n);
  return s;
}

std::uint64_t ByteReader::position() const { return pos_; }

std::uint64_t ByteReader::size() const { return size_; }

void ByteReader::seek(std::uint64_t offset) {
  // An offset equal to the size is allowed: it is the end of the data, where the next read fails.
  if (offset > size_) throw IoError(4, "seek past the end of " + name_);
  if (stream_ != nullptr && std::fseek(stream_, static_cast<long>(offset), SEEK_SET) != 0) {
    throw IoError(4, "cannot position " + name_);
  }
  pos_ = offset;
}

// ---- ByteWriter

ByteWriter::ByteWriter(std::FILE* stream, std::string name) : stream_(stream), name_(std::move(name)) {}

ByteWriter::ByteWriter(std::FILE* stream, std::string name, FailureText failure_text)
    : stream_(stream), name_(std::move(name)), failure_text_(failure_text) {}

ByteWriter::ByteWriter() : name_("memory") {}

void ByteWriter::fail() const {
  // Saved first, since building the message may change errno.
  const int error = errno;
  throw IoError(5, failure_text_ != nullptr ? failure_text_(stream_, error) : "cannot write " + name_);
}

void ByteWriter::write(const void* buffer, std::size_t n) {
  if (n == 0) return;
  if (stream_ == nullptr) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    memory_.insert(memory_.end(), p, p + n);
  } else {
    // Cleared so that fail() cannot report a cause left by an earlier call.
    errno = 0;
    if (std::fwrite(buffer, 1, n, stream_) != n) fail();
  }
  pos_ += n;
}

void ByteWriter::write_i32(std::int32_t v) {
  unsigned char b[4];
  put_i32(b, v);
  write(b, 4);
}

void ByteWriter::write_f32(float v) {
  unsigned char b[4];
  put_f32(b, v);
  write(b, 4);
}

void ByteWriter::write_f64(double v) {
  unsigned char b[8];
  put_f64(b, v);
  write(b, 8);
}

void ByteWriter::write_text(std::string_view text, std::size_t width, char pad) {
  // With width 4 and pad '\0', "AB" becomes 41 42 00 00 and "ABCDE" is cut to "ABCD".
  std::string field(text.substr(0, std::min(text.size(), width)));
  field.resize(width, pad);
  write(field.data(), field.size());
}

void ByteWriter::flush() {
  errno = 0;
  if (stream_ != nullptr && std::fflush(stream_) != 0) fail();
}

}  // namespace trv
