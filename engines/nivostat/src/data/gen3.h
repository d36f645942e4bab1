// General three-level data step: ID configuration, unit runs and the record store.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "state.h"

namespace nivostat {

// The ID configuration (1 to 4) of the flags (s1, s2, s3) after the adjustments; 0 for a
// combination without one.
int idConfiguration(int s1, int s2, int s3);

// The data file on unit 8 and the data scratch file on unit 12 of a data step (the file words
// set); a data file that cannot be opened stops the run with its box.
void openDataStep(State& st);

// The record store: record `index` (from 0) goes to st.dataset while it fits the capacity, else
// as one write to the data scratch file (unit 12).
void storeRecord(State& st, const std::vector<double>& rec, long long index);

// A unit whose records are apart: the level (2 or 3; 0 for none), its key and the record (from 1
// in the data file) where the key comes back after another.
struct UnitApart {
  int level = 0;
  double key = 0.0;
  long long record = 0;
};

// The unit counts from the (level-2 key, level-3 key) of the stored records, given one record at
// a time in order: level-3 units are runs of equal level-3 keys, level-2 units runs of equal
// level-2 keys inside them. finish sets st.n3, st.nlev2, st.nlev1, st.nlev2Units and st.ncases.
// A key that comes back after another (a level-3 key of an earlier level-3 unit, a level-2 key
// of an earlier level-2 unit of the same level-3 unit) would make a second unit of it: the
// first such key is kept (apart()).
class UnitCounter {
public:
  void add(double key2, double key3, long long record = 0);
  void finish(State& st);
  const UnitApart& apart() const { return apart_; }

private:
  void closeRun();
  bool started_ = false;
  double prev3_ = 0.0, key2_ = 0.0;
  int run_ = 0;  // records of the open level-2 run (0: none)
  std::vector<std::pair<int, int>> units3_{{0, 0}};  // level-2 units and records of each level-3 unit
  std::vector<int> nlev1_{0};
  std::set<double> closed3_, closed2_;  // keys of the ended units (level 2: of this level-3 unit)
  UnitApart apart_;
};

// Stops the run when the counter met a unit whose records are apart, naming the ID (the name of
// ID slot id2 or id3, 1 to 3, for a level-2 or level-3 key), its value and the record.
void stopWhenApart(State& st, const UnitCounter& counter, int id2, int id3);

// The same counts from the keys of all the stored records in order (records: the data-file
// record of each), stopped as stopWhenApart says when a unit's records are apart.
void countUnits(State& st, const std::vector<std::pair<double, double>>& ids, const std::vector<long long>& records,
                int id2, int id3);

// input_gen3: reads the data file again, stores the selected values of every complete record
// (st.dataset, then the data scratch file on unit 12), counts the level-3 and level-2 runs
// (st.n3, st.nlev2, st.nlev1, st.nlev2Units, st.ncases) and sets the model code (1, 4 or 6).
void input_gen3(State& st);

}  // namespace nivostat
