/*
 * Checks the binary writer and reader against bytes, sizes and positions worked out beforehand.
 * Values go through a ByteWriter into memory or a stdio stream, and a ByteReader takes them back
 * in the same order. An IoError carries code 4 for a read past the end and code 5 for a write that
 * fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/errors.h"

namespace trv {
namespace {

std::string hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    // The unsigned type keeps the shifted value in 0..15, so 0xf8 gives 'f' and then '8'.
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TEST(ByteWriter, LittleEndianEncodings) {
  // Expected bytes from python3 struct.pack('<i'/'<f'/'<d', ...).
  ByteWriter w;
  w.write_i32(-8);
  w.write_f32(6.02f);
  w.write_f64(-1e36);
  w.write_text("AB", 4, ' ');
  w.write_text("ABCDEF", 3);
  EXPECT_EQ(hex(w.memory()), "f8ffffff" "d7a3c040" "e32079cff91268c7" "41422020" "414243");
  // 4 + 4 + 8 + 4 + 3 bytes.
  EXPECT_EQ(w.position(), 23u);
}

TEST(ByteReader, ReadsBackAndRefusesShortReads) {
  ByteWriter w;
  w.write_i32(260);
  w.write_f64(2.5);
  w.write_f32(-1.5f);
  ByteReader r(w.memory(), "test.mdm");
  EXPECT_EQ(r.size(), 16u);
  EXPECT_EQ(r.read_i32(), 260);
  EXPECT_EQ(r.read_f64(), 2.5);
  EXPECT_EQ(r.remaining(), 4u);
  EXPECT_EQ(r.read_f32(), -1.5f);
  try {
    r.read_i32();
    FAIL() << "read past the end";
  } catch (const IoError& err) {
    EXPECT_EQ(err.code(), 4);
    EXPECT_NE(std::string(err.what()).find("test.mdm"), std::string::npos);
  }
  // The refused read leaves the reader usable; offset 4 is where the double starts, after the
  // int32.
  r.seek(4);
  EXPECT_EQ(r.read_f64(), 2.5);
  EXPECT_THROW(r.seek(17), IoError);
  EXPECT_THROW(r.read_bytes(100), IoError);  // refused before any allocation
}

TEST(ByteReader, FileStreamPositionsAndSize) {
  std::FILE* f = std::tmpfile();
  ByteWriter w(f, "scratch");
  for (int i = 0; i < 5; ++i) w.write_i32(i * 1000);
  w.flush();
  std::rewind(f);
  ByteReader r(f, "scratch");
  EXPECT_EQ(r.size(), 20u);
  r.seek(12);
  EXPECT_EQ(r.read_i32(), 3000);
  EXPECT_EQ(r.position(), 16u);
  unsigned char b[8];
  // Only 4 of the 20 bytes are left, and try_read answers false where read_i32 would throw.
  EXPECT_FALSE(r.try_read(b, 8));
  std::fclose(f);
}

TEST(ByteWriter, FailedWriteIsCode5) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // Without a buffer the device refuses the bytes inside write_i32, not later at fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  ByteWriter w(full, "/dev/full");
  try {
    w.write_i32(1);
    FAIL() << "write succeeded";
  } catch (const IoError& err) {
    EXPECT_EQ(err.code(), 5);
  }
  std::fclose(full);
}

}  // namespace
}  // namespace trv
