/*
 * Packs numbers and fixed-width text into a growing byte vector, low byte first whatever the
 * machine's own order, and unpacks them from a byte block. Reads pass through take, which checks
 * the length and moves the position, so fields must be read in the order they were written. Whole
 * files are loaded into or saved from byte vectors, and failures are thrown as ByteStreamError.
 */
#include "korutils/byte_stream.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

namespace korutils {
namespace {

template <typename U>
void putLittle(std::vector<unsigned char>& out, U v) {
  // The low byte goes first: 0x01020304 is stored as 04 03 02 01.
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

template <typename U>
U getLittle(const unsigned char* p) {
  U v = 0;
  // Each byte is widened to U before the shift; as a plain int it could not be shifted by the 32
  // to 56 bits a 64-bit value needs.
  for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return v;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void ByteBlockWriter::i32(std::int32_t v) { putLittle(bytes_, static_cast<std::uint32_t>(v)); }
void ByteBlockWriter::f64(double v) { putLittle(bytes_, std::bit_cast<std::uint64_t>(v)); }
void ByteBlockWriter::f32(float v) { putLittle(bytes_, std::bit_cast<std::uint32_t>(v)); }

void ByteBlockWriter::text(std::string_view s, std::size_t width) {
  // The length is checked before anything is appended, so a throw leaves the block as it was.
  if (s.size() > width)
    throw ByteStreamError("text \"" + std::string(s) + "\" is longer than its field of " +
                          std::to_string(width) + " bytes");
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  bytes_.insert(bytes_.end(), width - s.size(), ' ');
}

void ByteBlockWriter::raw(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  bytes_.insert(bytes_.end(), b, b + n);
}

const unsigned char* ByteBlockReader::take(std::size_t n) {
  // The position moves only after this check, so a failed read consumes nothing.
  if (n > remaining())
    throw ByteStreamError("unexpected end of data: " + std::to_string(n) + " bytes wanted at offset " +
                          std::to_string(pos_) + ", " + std::to_string(remaining()) + " left");
  const unsigned char* p = bytes_.data() + pos_;
  pos_ += n;
  return p;
}

std::int32_t ByteBlockReader::i32() { return static_cast<std::int32_t>(getLittle<std::uint32_t>(take(4))); }
double ByteBlockReader::f64() { return std::bit_cast<double>(getLittle<std::uint64_t>(take(8))); }
float ByteBlockReader::f32() { return std::bit_cast<float>(getLittle<std::uint32_t>(take(4))); }

std::string ByteBlockReader::text(std::size_t width) {
  const unsigned char* p = take(width);
  // The padding blanks stay in the result; the caller trims them if needed.
  return std::string(reinterpret_cast<const char*>(p), width);
}

void ByteBlockReader::raw(void* p, std::size_t n) {
  const unsigned char* src = take(n);
  if (n > 0) std::memcpy(p, src, n);
}

void ByteBlockReader::skip(std::size_t n) { take(n); }

std::vector<unsigned char> readFileBytes(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) throw ByteStreamError("cannot open " + path + " for reading");
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.insert(bytes.end(), buf, buf + n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  if (std::ferror(f.get())) throw ByteStreamError("cannot read " + path);
  return bytes;
}

void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) throw ByteStreamError("cannot open " + path + " for writing");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    throw ByteStreamError("cannot write " + path);
  // Buffered bytes may reach the file only at the close, so its result counts as part of the
  // write. release() keeps the deleter from closing the file a second time.
  if (std::fclose(f.release()) != 0) throw ByteStreamError("cannot write " + path);
}

}  // namespace korutils
