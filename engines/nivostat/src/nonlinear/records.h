// The level-1 records of a curve model as the data step stored them: unit after unit, the
// first ones in memory, the rest on the data scratch file (unit 12), read back in order.
#pragma once

#include <vector>

#include "state.h"

namespace nivostat {

class CurveRecords {
public:
  explicit CurveRecords(State& st);
  int units() const;
  int count(int unit) const;  // observations of unit 1..units()
  // Keeps the units whose flag is set (one flag per unit of the current view): units() and
  // count() then number only those, and a pass skips the records of the others.
  void keepOnly(const std::vector<char>& keep);
  int original(int unit) const;  // the unit's number among all units of the data
  int length() const { return length_; }
  // starts a pass at the first record
  void rewind();
  // the next record; IoError when the store is exhausted
  const std::vector<double>& next();
  double response(const std::vector<double>& rec) const;
  double time(const std::vector<double>& rec) const;

private:
  State& st_;
  int length_;
  long long offset_ = 0;  // records read in this pass, served or skipped
  std::vector<double> rec_;
  bool filtered_ = false;
  std::vector<int> kept_;  // original numbers of the units served when filtered
  size_t next_ = 0;        // index into kept_ of the unit being served
  int served_ = 0;         // records of that unit served so far
  const std::vector<double>& read();
};

// Fixed-format records of coefficients, (6G15.5).
std::vector<std::string> coefficientLines(const std::vector<double>& values);

// One list-directed read of n values from a text unit; false at its end.
bool readValues(State& st, int unit, std::vector<double>& values, size_t n);

}  // namespace nivostat
