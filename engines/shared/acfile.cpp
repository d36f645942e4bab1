/*
 * Writes and reads the 24-byte header of a binary asymptotic file and, on reading, the doubles
 * after it. readAcFile measures the stream by seeking to its end and back, passes that size to
 * readAcHeader, and fetches the values when the header returns Ok. Bad content comes back as an
 * AcReadStatus, while a stream without a position or a failed read ends in an IoError.
 */
#include "shared/acfile.h"

#include "shared/io_error.h"

namespace engines {

void writeAcHeader(ByteWriter& out, double marker, double check, int32_t count, int32_t kind) {
  out.f64(marker);
  out.f64(check);
  out.i32(count);
  out.i32(kind);
}

std::string acReadMessage(AcReadStatus status) {
  switch (status) {
    case AcReadStatus::Ok: return "";
    case AcReadStatus::NotBinary: return "the file does not begin with the marker of a binary asymptotic file";
    case AcReadStatus::ShortHeader: return "the file ends inside its 24-byte header";
    case AcReadStatus::BadCount: return "the header holds a negative number of values";
    case AcReadStatus::ShortData: return "the file holds fewer values than its header counts";
  }
  return "";
}

AcReadStatus readAcHeader(ByteReader& in, uint64_t available, AcFile& out, uint64_t& valuesLeft) {
  out = AcFile{};
  valuesLeft = 0;
  if (available < 8) return AcReadStatus::NotBinary;
  out.marker = in.f64();
  // Exact equality works because the marker is stored as the eight bytes of the constant, with no
  // rounding on the way.
  if (out.marker != kAcMarker) return AcReadStatus::NotBinary;
  if (available < kAcHeaderBytes) return AcReadStatus::ShortHeader;
  out.check = in.f64();
  out.count = in.i32();
  out.kind = in.i32();
  if (out.count < 0) return AcReadStatus::BadCount;
  // A trailing partial value is dropped by the division: 45 bytes leave 21 after the header, which
  // is 2 values.
  valuesLeft = (available - kAcHeaderBytes) / 8;
  if (valuesLeft < static_cast<uint64_t>(out.count)) return AcReadStatus::ShortData;
  return AcReadStatus::Ok;
}

AcReadStatus readAcFile(std::istream& in, AcFile& out) {
  out = AcFile{};
  // Every size is checked against the bytes that remain before anything is read or allocated.
  const std::streampos start = in.tellg();
  if (start == std::streampos(-1)) throw IoError("asymptotic file: the stream cannot tell its position");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg() - start;
  in.seekg(start);
  if (!in || size < 8) return AcReadStatus::NotBinary;

  ByteReader r(in);
  uint64_t left = 0;
  const AcReadStatus status = readAcHeader(r, static_cast<uint64_t>(size), out, left);
  if (status != AcReadStatus::Ok) return status;
  if (left < static_cast<uint64_t>(out.count)) return AcReadStatus::ShortData;
  out.values.resize(static_cast<size_t>(out.count));
  for (double& x : out.values) x = r.f64();
  return AcReadStatus::Ok;
}

}  // namespace engines
