// Asymptotic covariance and variance files: a byte stream without record marks, little-endian.
//
//   offset  size  type    content
//        0     8  double  123.456789012345 (the marker readers test first)
//        8     8  double  a check value (2.72 as the data-preparation engine writes it)
//       16     4  int32   number of values that follow: m(m+1)/2 (covariances) or m (variances)
//       20     4  int32   matrix kind: 1 MM, 2 CM, 4 AM, 5 correlations (no diagonal pairs);
//                         negative: no statement
//       24  8 per value   the values: W row by row, or V in pair order
//
// m is the number of pairs: ni(ni+1)/2, or ni(ni-1)/2 for correlations. The values are N times
// the asymptotic covariances. A reader takes the count as the number of values present.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "shared/bytestream.h"

namespace engines {

inline constexpr double kAcMarker = 123.456789012345;
inline constexpr int kAcHeaderBytes = 24;

// Writes the 24-byte header: the marker, the check value, the count and the kind.
void writeAcHeader(ByteWriter& out, double marker, double check, int32_t count, int32_t kind);

// One asymptotic file as read back.
struct AcFile {
  double marker = 0.0;
  double check = 0.0;
  int32_t count = 0;
  int32_t kind = 0;
  std::vector<double> values;
};

enum class AcReadStatus {
  Ok,
  NotBinary,   // the first double is not the marker (or the file is shorter than 8 bytes)
  ShortHeader, // the header ends early
  BadCount,    // a negative count
  ShortData,   // fewer values in the file than the header counts
};

// Message of a read status ("" for Ok).
std::string acReadMessage(AcReadStatus status);

// Reads the header from the reader at the start of the file; available: the bytes from there
// to the end of the file. The values are left unread; valuesLeft receives how many whole
// values the file holds after the header. Nothing is read beyond the marker when it is not
// the marker.
AcReadStatus readAcHeader(ByteReader& in, uint64_t available, AcFile& out, uint64_t& valuesLeft);

// Reads one asymptotic file from a stream positioned at its start. The count is checked
// against the bytes that remain before any value is stored; extra bytes after the values are
// left unread.
AcReadStatus readAcFile(std::istream& in, AcFile& out);

}  // namespace engines
