#include "nonlinear/records.h"

#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/list_input.h"

namespace nivostat {

CurveRecords::CurveRecords(State& st) : st_(st), length_(st.iws[25]) {}

int CurveRecords::units() const { return st_.n3; }

int CurveRecords::count(int unit) const { return st_.nlev2[static_cast<size_t>(st_.n3 + unit)]; }

void CurveRecords::rewind() {
  offset_ = 0;
  if (st_.units.connected(12)) st_.units.rewind(12);
}

const std::vector<double>& CurveRecords::next() {
  const size_t r = static_cast<size_t>(length_);
  const long long inMemory = static_cast<long long>(st_.dataset.size() / r);
  if (offset_ < inMemory) {
    const auto first = st_.dataset.begin() + static_cast<std::ptrdiff_t>(offset_ * length_);
    rec_.assign(first, first + length_);
  } else {
    if (!st_.units.connected(12)) throw engines::IoError("the data scratch file ends early");
    auto& in = st_.units.reader(12);
    rec_.resize(r);
    for (size_t c = 0; c < r; ++c) rec_[c] = in.f64();
  }
  ++offset_;
  return rec_;
}

double CurveRecords::response(const std::vector<double>& rec) const {
  return rec[static_cast<size_t>(st_.nlmodel[1] - 1)];
}

double CurveRecords::time(const std::vector<double>& rec) const {
  return rec[static_cast<size_t>(st_.nlmodel[2] - 1)];
}

std::vector<std::string> coefficientLines(const std::vector<double>& values) {
  std::vector<engines::FItem> items(values.begin(), values.end());
  return engines::fwrite("(6G15.5)", items);
}

bool readValues(State& st, int unit, std::vector<double>& values, size_t n) {
  engines::ListReader reader([&](std::string& line) { return st.units.readLine(unit, line); });
  values.resize(n);
  try {
    reader.readReals(values.data(), n);
  } catch (const engines::EndOfInput&) {
    return false;
  }
  return true;
}

}  // namespace nivostat
