/*
 * Checks the byte writer and reader against each other and against a byte list written out by
 * hand, so that a mistake made alike in both directions still shows. A round trip through a file
 * and the error cases follow; each failure is expected as a ByteStreamError.
 */
#include "korutils/byte_stream.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

TEST(ByteStream, WritesLittleEndianAndReadsBack) {
  korutils::ByteBlockWriter w;
  w.i32(-2);
  w.f64(1.5);
  w.f32(0.25f);
  // The text field has a fixed width: two characters are filled up with blanks to four, and the
  // reader hands the blanks back.
  w.text("AB", 4);
  const std::vector<unsigned char> expected = {0xFE, 0xFF, 0xFF, 0xFF,                          // -2
                                               0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                    // 1.5
                                               0, 0, 0x80, 0x3E,                                // 0.25f
                                               'A', 'B', ' ', ' '};
  EXPECT_EQ(w.bytes(), expected);

  korutils::ByteBlockReader r(w.bytes());
  EXPECT_EQ(r.i32(), -2);
  EXPECT_EQ(r.f64(), 1.5);
  EXPECT_EQ(r.f32(), 0.25f);
  EXPECT_EQ(r.text(4), "AB  ");
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteStream, ShortReadsAndLongTextsAreErrors) {
  korutils::ByteBlockReader r({1, 2, 3});
  EXPECT_THROW(r.i32(), korutils::ByteStreamError);
  EXPECT_EQ(r.position(), 0u);  // nothing taken by the failed read
  // One of the three bytes is left after this, so the second skip of two must throw.
  r.skip(2);
  EXPECT_THROW(r.skip(2), korutils::ByteStreamError);

  korutils::ByteBlockWriter w;
  EXPECT_THROW(w.text("ABCDE", 4), korutils::ByteStreamError);
}

TEST(ByteStream, FilesRoundTripAndMissingFilesAreErrors) {
  const engines::testing::TempDir dir;
  const std::string path = dir / "block.bin";
  korutils::ByteBlockWriter w;
  w.i32(7);
  w.text("xy", 3);
  korutils::writeFileBytes(path, w.bytes());
  EXPECT_EQ(korutils::readFileBytes(path), w.bytes());
  EXPECT_THROW(korutils::readFileBytes(dir / "missing.bin"), korutils::ByteStreamError);
}

}  // namespace
