/*
 * Serves the records of a curve model strictly in order, first from memory and then from unit 12,
 * optionally showing only a kept subset of units. A pass starts with rewind() and then takes
 * count(unit) records for each unit in turn; read() alone advances the position, so left-out
 * records are read and dropped.
 */
#include "nonlinear/records.h"

#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/list_input.h"

namespace nivostat {

CurveRecords::CurveRecords(State& st) : st_(st), length_(st.iws[25]) {}

int CurveRecords::units() const { return filtered_ ? static_cast<int>(kept_.size()) : st_.n3; }

int CurveRecords::original(int unit) const { return filtered_ ? kept_[static_cast<size_t>(unit - 1)] : unit; }

// The unit counts sit behind the first n3 elements: with n3 = 10, unit 3 is element 13.
int CurveRecords::count(int unit) const { return st_.nlev2[static_cast<size_t>(st_.n3 + original(unit))]; }

void CurveRecords::keepOnly(const std::vector<char>& keep) {
  // The new list is built through the current view before replacing it, so filters compose: units
  // {2, 5, 7} with flags {1, 0, 1} become {2, 7}. Call rewind() before the next pass.
  std::vector<int> kept;
  for (int j = 1; j <= units(); ++j)
    if (keep[static_cast<size_t>(j - 1)]) kept.push_back(original(j));
  kept_ = std::move(kept);
  filtered_ = true;
}

void CurveRecords::rewind() {
  offset_ = 0;
  next_ = 0;
  served_ = 0;
  if (st_.units.connected(12)) st_.units.rewind(12);
}

const std::vector<double>& CurveRecords::next() {
  if (!filtered_) return read();
  // Also steps over kept units without observations, whose count equals served_ at once.
  while (next_ < kept_.size() && served_ == count(static_cast<int>(next_) + 1)) {
    ++next_;
    served_ = 0;
  }
  if (next_ >= kept_.size()) throw engines::IoError("the data scratch file ends early");
  if (served_ == 0) {
    // pass over the records of the units left out in front of this one
    long long before = 0;
    for (int u = 1; u < kept_[next_]; ++u) before += st_.nlev2[static_cast<size_t>(st_.n3 + u)];
    while (offset_ < before) read();
  }
  ++served_;
  return read();
}

const std::vector<double>& CurveRecords::read() {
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
  // The reference is to one shared buffer, which the next read overwrites.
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
