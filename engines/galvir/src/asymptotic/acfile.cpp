#include "asymptotic/acfile.h"

#include <limits>

#include "shared/io_error.h"

namespace galvir {

void writeAcHeader(engines::ByteWriter& out, const Chkbin& chk, int32_t count, int32_t kind) {
  out.f64(chk.second);
  out.f64(chk.first);
  out.i32(count);
  out.i32(kind);
}

void writeAcFile(State& st, int unit, int32_t kind, const std::vector<double>& values, size_t count) {
  if (count > values.size()) throw engines::IoError("asymptotic file: fewer values than the count to write");
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw engines::IoError("asymptotic file: more values than its 4-byte count can hold");
  engines::ByteWriter& out = st.units.writer(unit);
  writeAcHeader(out, st.chkbin, static_cast<int32_t>(count), kind);
  for (size_t e = 0; e < count; ++e) out.f64(values[e]);
  st.units.endfile(unit);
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

AcReadStatus readAcFile(std::istream& in, AcFile& out) {
  out = AcFile{};
  // Every size is checked against the bytes that remain before anything is read or allocated.
  const std::streampos start = in.tellg();
  if (start == std::streampos(-1)) throw engines::IoError("asymptotic file: the stream cannot tell its position");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg() - start;
  in.seekg(start);
  if (!in || size < 8) return AcReadStatus::NotBinary;

  engines::ByteReader r(in);
  out.marker = r.f64();
  if (out.marker != kAcMarker) return AcReadStatus::NotBinary;
  if (size < kAcHeaderBytes) return AcReadStatus::ShortHeader;
  out.check = r.f64();
  out.count = r.i32();
  out.kind = r.i32();
  if (out.count < 0) return AcReadStatus::BadCount;
  if (static_cast<uint64_t>(size - kAcHeaderBytes) / 8 < static_cast<uint64_t>(out.count))
    return AcReadStatus::ShortData;
  out.values.resize(static_cast<size_t>(out.count));
  for (double& x : out.values) x = r.f64();
  return AcReadStatus::Ok;
}

}  // namespace galvir
