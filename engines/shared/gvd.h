// GVD data file: the suite's spreadsheet data file. A byte stream without record marks:
// 128-byte header, one 268-byte descriptor per variable, then N rows of V doubles.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/bytestream.h"

namespace engines {

inline constexpr std::string_view kGvdMagic = "GALVIR DATA SYSTEM FILE";
inline constexpr int kGvdMagicWidth = 32;
inline constexpr int kGvdHeaderBytes = 128;
inline constexpr int kGvdDescriptorBytes = 268;
inline constexpr int kGvdMaxCategories = 15;
inline constexpr double kGvdReserved = -9.999E+301;  // value of the reserved doubles

struct GvdHeader {
  int32_t stratum = 0;                   // 1-based column, 0 for none
  int32_t cluster = 0;
  int32_t weight = 0;
  std::array<int32_t, 5> reserved{};
  int32_t ncases = 0;                    // N
  int32_t nvars = 0;                     // V
  // reserved missing-code slots at offset 72: kGvdReserved unless a writer set them
  std::array<double, 5> codeSlots{kGvdReserved, kGvdReserved, kGvdReserved, kGvdReserved, kGvdReserved};
  double missing = -999999.0;            // missing-value code
  int32_t missingFlag = 1;               // 1: cases may hold the code; 0: listwise deletion applied
  int32_t freqWeight = 0;                // frequency-weight column, 0 for none
};

struct GvdVariable {
  std::string name;                      // at most 8 characters; written zero-padded
  std::string label;                     // at most 32 bytes at offset 8; empty in the engines' files
  int32_t continuous = 1;                // 1 continuous, 0 ordinal
  // the variable's own missing codes at offset 44: kGvdReserved unless a writer set them
  std::array<double, 5> codeSlots{kGvdReserved, kGvdReserved, kGvdReserved, kGvdReserved, kGvdReserved};
  int32_t ncat = 0;                      // number of categories (at most 15)
  // Category labels as stored: at most 8 bytes each, written zero-padded (the suite's writers
  // store 4 blank-padded characters). Entries after the ncat-th are empty.
  std::array<std::string, kGvdMaxCategories> labels{};
  std::array<int32_t, kGvdMaxCategories> values{};
};

struct GvdFile {
  GvdHeader header;                      // ncases and nvars are set by the writer from the data
  std::vector<GvdVariable> vars;
  std::vector<double> data;              // the cases row by row, vars.size() values each
};

// Byte sizes of the layout (64-bit: no overflow for any int32 counts).
uint64_t gvdFileSize(int64_t nvars, int64_t ncases);

// Writers. `writeGvdHeader` writes the counts as given; `writeGvd` takes them from the data.
void writeGvdHeader(ByteWriter& out, const GvdHeader& h);
void writeGvdVariable(ByteWriter& out, const GvdVariable& v);
void writeGvd(ByteWriter& out, const GvdFile& file);  // IoError when data is not rows of V values

// Readers; every count is checked against the format's limits and the bytes available
// (`available`: bytes from the current position to the end of the file).
bool isGvd(std::istream& in);          // the first 23 bytes are the magic text; rewinds
GvdHeader readGvdHeader(ByteReader& in);
GvdVariable readGvdVariable(ByteReader& in);
GvdFile readGvd(ByteReader& in, uint64_t available);
GvdFile readGvdFile(const std::string& path);

}  // namespace engines
