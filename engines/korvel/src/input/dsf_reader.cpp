// The reader of the system data file's blocks (kept apart from the writer, which needs the run).
#include <string>

#include "input/dsf.h"
#include "shared/io_error.h"

namespace korvel {

namespace {

constexpr int32_t kLargestStoredCases = 1000000;

}  // namespace

DsfBlock readDsfBlock(engines::ByteReader& in, uint64_t available) {
  if (available < kDsfHeaderWidth) throw engines::IoError("system data file: block too short");
  const std::string header = in.text(kDsfHeaderWidth);
  if (header.compare(0, 4, "KORV") != 0)
    throw engines::IoError("system data file: the header does not begin with KORV");
  DsfBlock b = readDsfData(in, available - kDsfHeaderWidth);
  b.header = header;
  readDsfTrailer(in, b);
  return b;
}

DsfBlock readDsfData(engines::ByteReader& in, uint64_t available) {
  DsfBlock b;
  constexpr uint64_t kFixed = 4 + 4 + 4 + kDsfNameWidth;  // 268 less the header
  if (available < kFixed) throw engines::IoError("system data file: block too short");
  b.storedCases = in.i32();
  // the sample size (stored plus one) as the report's six-digit field can show it
  if (b.storedCases < 1 || b.storedCases > kLargestStoredCases)
    throw engines::IoError("system data file: the sample size " + std::to_string(int64_t{b.storedCases} - 1) +
                           " is outside 0 .. " + std::to_string(kLargestStoredCases - 1));
  b.n = in.i32();
  if (b.n < 0) throw engines::IoError("system data file: negative number of variables");
  const uint64_t n = static_cast<uint64_t>(b.n);
  // 8 bytes per label, mean and moment: compare by division so that nothing overflows
  const uint64_t room = (available - kFixed) / 8;
  if (n > room || n * 2 > room || n * (n + 1) / 2 > room - 2 * n)
    throw engines::IoError("system data file: more variables than the file holds");
  b.labels.reserve(n);
  for (uint64_t i = 0; i < n; ++i) b.labels.push_back(in.text(kDsfLabelWidth));
  b.moments.resize(n * (n + 1) / 2);
  for (double& v : b.moments) v = in.f64();
  b.means.resize(n);
  for (double& v : b.means) v = in.f64();
  return b;
}

void readDsfTrailer(engines::ByteReader& in, DsfBlock& b) {
  b.code = in.i32();
  b.acName = in.text(kDsfNameWidth);
}

}  // namespace korvel
