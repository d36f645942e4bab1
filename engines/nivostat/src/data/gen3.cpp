/*
 * Reads the data records, stores the selected values of the complete ones and finds the level-2
 * and level-3 units from runs of equal keys. input_gen3 settles the model and the ID
 * configuration, then passes each complete record's keys to a UnitCounter and its values to the
 * store. The counter takes keys in file order and must be checked by stopWhenApart before finish
 * moves its counts into the state. openDataStep comes before storeRecord, since it empties the
 * store and closes the spill unit. The logit data step uses the same helpers, with countUnits for
 * keys it has gathered.
 */
#include "data/gen3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "data/input.h"
#include "driver/messages.h"
#include "shared/multilevel.h"

namespace nivostat {

int idConfiguration(int s1, int s2, int s3) {
  if (s1 == 1 && s2 == 1 && s3 == 1) return 1;
  if (s1 == 0 && s2 == 1 && s3 == 1) return 2;
  if (s1 == 1 && s2 == 1 && s3 == 0) return 3;
  // input_gen3 refuses this one along with 0.
  if (s1 == 1 && s2 == 0 && s3 == 0) return 4;
  return 0;
}

void openDataStep(State& st) {
  st.files[0] = 8;
  st.files[2] = 12;
  st.files[1] = 11;
  // a text data file whose records the counting pass held is not read again
  const bool served = st.records.held && st.gvdfile != 1;
  if (!served && !openData(st)) {
    out(st, " " + std::string(47, '*'));
    const std::string name = trim(st.dataName), why = noDataFile(st);
    if (!why.empty())
      out(st, "  " + why);
    else
      out(st, " NO FILE EXISTS WITH NAME " + (name.size() >= 60 ? name.substr(0, 60) : std::string(60 - name.size(), ' ') + name));
    out(st, " " + std::string(47, '*'));
    erstop(st);
  }
  st.units.close(12, true);  // the spill file is made by the first record beyond the store
  st.dataset.clear();
}

void storeRecord(State& st, const std::vector<double>& rec, long long index) {
  const long long r = static_cast<long long>(rec.size());
  // The same as (index + 1) * r <= capacity. With capacity 10 and r = 3, record 2 fits (6 <= 7)
  // and record 3 spills (9 > 7). All records of a step must have one length and come with index
  // rising by 1, or the store and the spill file get out of order.
  if (index * r <= st.capacity - r) {
    st.dataset.insert(st.dataset.end(), rec.begin(), rec.end());
  } else {
    if (!st.units.connected(12))
      st.units.open(12, st.scratchDir() + "fort12.tmp", engines::UnitTable::Form::Binary,
                    engines::UnitTable::Status::Replace);
    auto& spill = st.units.writer(12);
    for (double x : rec) spill.f64(x);
  }
}

void UnitCounter::add(double key2, double key3, long long record) {
  // units3_ already holds an entry for the first level-3 unit, so the first key must not count as
  // a change.
  if (!started_) {
    started_ = true;
    prev3_ = key3;
  }
  if (key3 != prev3_) {
    // The open run is closed before the new entry is added, because closeRun credits the last
    // entry of units3_. It also sets run_ to 0, so the next record starts a new level-2 unit even
    // when its level-2 key is unchanged.
    closeRun();
    closed3_.insert(prev3_);
    // Level-2 keys may be used again in another level-3 unit, so the ended ones are forgotten
    // here.
    closed2_.clear();
    if (apart_.level == 0 && closed3_.contains(key3)) apart_ = {3, key3, record};
    units3_.emplace_back(0, 0);
    prev3_ = key3;
  }
  if (run_ > 0 && key2 == key2_) {
    ++run_;
  } else {
    if (run_ > 0) closed2_.insert(key2_);
    closeRun();
    // Level-2 keys 1, 1, 2, 1 in one level-3 unit give runs of 2, 1 and 1, and the fourth record
    // is noted with key 1. The test on the level keeps the first such record.
    if (apart_.level == 0 && closed2_.contains(key2)) apart_ = {2, key2, record};
    run_ = 1;
    key2_ = key2;
  }
}

void stopWhenApart(State& st, const UnitCounter& counter, int id2, int id3) {
  const UnitApart& a = counter.apart();
  if (a.level == 0) return;
  const int id = a.level == 2 ? id2 : id3;
  const std::string name =
      id > 0 ? trim(st.cws[static_cast<size_t>(st.iws[static_cast<size_t>(16 + id)])]) : "ID" + std::to_string(a.level);
  char key[40];
  // Whole keys are shown without decimals or exponent, so 1234567890123 appears in full; others
  // get up to 10 significant digits, such as 2.5.
  if (a.key == std::trunc(a.key) && std::fabs(a.key) < 1e15)
    std::snprintf(key, sizeof key, "%.0f", a.key);
  else
    std::snprintf(key, sizeof key, "%.10g", a.key);
  box(st, 2, 56,
      {"      " + name + " " + key + " appears again in case " + std::to_string(a.record) +
           ": the cases of a unit must be together;",
       "      sort the cases by " + name + " (Data > Sort Case) and run again"});
  erstop(st);
}

void UnitCounter::closeRun() {
  // Without this test, a level-3 change or an empty file could add a level-2 unit with no records.
  if (run_ == 0) return;
  nlev1_.push_back(run_);
  ++units3_.back().first;
  units3_.back().second += run_;
  run_ = 0;
}

void UnitCounter::finish(State& st) {
  closeRun();
  st.n3 = static_cast<int>(units3_.size());
  // The run lengths are moved out, so the counter is spent after this call.
  st.nlev1 = std::move(nlev1_);
  // Entries 1 to n3 hold level-2 units and the next n3 hold records. Level-3 units with 2 units of
  // 5 records and 1 unit of 4 give {0, 2, 1, 5, 4}. With no records at all n3 is still 1, with
  // zero counts.
  st.nlev2.assign(static_cast<size_t>(2 * st.n3 + 1), 0);
  int total = 0;
  for (size_t i = 1; i <= units3_.size(); ++i) {
    st.nlev2[i] = units3_[i - 1].first;
    st.nlev2[static_cast<size_t>(st.n3) + i] = units3_[i - 1].second;
    total += units3_[i - 1].second;
  }
  st.nlev2Units = static_cast<int>(st.nlev1.size()) - 1;
  st.ncases = total;
}

void countUnits(State& st, const std::vector<std::pair<double, double>>& ids, const std::vector<long long>& records,
                int id2, int id3) {
  UnitCounter counter;
  for (size_t k = 0; k < ids.size(); ++k) counter.add(ids[k].first, ids[k].second, k < records.size() ? records[k] : 0);
  stopWhenApart(st, counter, id2, id3);
  counter.finish(st);
}

void input_gen3(State& st) {
  using engines::UnitTable;
  auto& iws = st.iws;
  openDataStep(st);
  engines::string(st.units, st.console, "     DATA MANIPULATION STEP      ...");

  st.model = kGeneral;
  // With neither ID3 nor RANDOM3, the model is moved up one level so that the three-level code can
  // serve it. Counts, ID flags, ID slots, column lists and name lists must move together, and the
  // highest level first, or a value would be lost before it is copied.
  if (iws[3] == 0 && iws[6] == 0) {
    st.model = kShifted;
    iws[6] = iws[5], iws[5] = iws[4], iws[4] = 0;
    iws[3] = iws[2], iws[2] = iws[1], iws[1] = 0;
    iws[11] = iws[10], iws[10] = iws[9];
    iws[14] = iws[13], iws[13] = iws[12];
    iws[19] = iws[18], iws[18] = iws[17];
    iws[22] = iws[21], iws[21] = iws[20];
  }
  st.nfix = iws[7];
  st.nr2 = iws[5];
  st.nr3 = iws[6];
  st.nr1 = iws[4];
  const bool curve = st.nlmodel[9] == 1;
  if (curve) {
    st.model = kCurve;
  } else {
    auto missing = [&](const char* text) {
      box(st, 2, 34, {text});
      erstop(st);
    };
    // After the shift iws[5] holds the RANDOM1 count, so the message names the paragraph as the
    // user knows it.
    if (iws[5] == 0) missing(st.model == kGeneral ? "    NO RANDOM2 PARAGRAPH SPECIFIED " : "    NO RANDOM1 PARAGRAPH SPECIFIED");
    if (iws[6] == 0) missing(st.model == kGeneral ? "    NO RANDOM3 PARAGRAPH SPECIFIED " : "    NO RANDOM2 PARAGRAPH SPECIFIED ");
  }

  // identifier columns: the ID slots hold the data-file column (ID1 -1, ID2 and ID3 0 when
  // absent); the ID3 slot exists only when ID3 was given
  auto slot = [&](int level) { return iws[static_cast<size_t>(iws[static_cast<size_t>(8 + level)])]; };
  int s1 = iws[1], s2 = iws[2], s3 = iws[3];
  const int c1 = slot(1), c2 = slot(2), c3 = s3 == 1 ? slot(3) : 0;
  // A level-1 ID that was not given is filled in by the level-2 slot. With ID2 and ID3 given, s1
  // becomes 1 and the flags reach configuration 1, unless this is a curve model.
  if (c1 == -1) {
    if (c2 == -1)
      s1 = 0;
    else if (c2 > 0 && !curve)
      s1 = 1;
  }
  // After a shift the level-2 slot holds the old ID1, which is -1 when absent. Flags (0, 0, 1)
  // then become (0, 1, 1), configuration 2.
  if (c2 == -1) s2 = 1;
  const int config = idConfiguration(s1, s2, s3);
  if (config == 0 || config == 4 || (config == 3 && c1 <= 0)) {
    box(st, 2, 56,
        {" " + std::string("  ERROR: THIS COMBINATION OF ID1=, ID2= AND ID3="),
         "   PARAGRAPHS IS NOT AVAILABLE: CHECK THE ID PARAGRAPHS"});
    erstop(st);
  }

  const size_t nvals = static_cast<size_t>(iws[27]);
  auto complete = [&](const std::vector<double>& rec) {
    for (size_t v = 0; v < nvals; ++v)
      if (iws[51 + v] == 1 && rec[v] == st.missing) return false;
    return true;
  };
  auto at = [&](const std::vector<double>& rec, int col) { return rec[static_cast<size_t>(col - 1)]; };

  RecordReader reader(st, 8);
  std::vector<double> rec;
  UnitCounter counter;
  st.dataset.clear();
  // Records that pass 1 held (all within the store's capacity) are compacted where they are:
  // a record's selected values never reach past the record itself, which was read before.
  std::vector<double>* const held = st.records.held ? &st.records.values : nullptr;
  size_t stored = 0;
  if (!held)  // room for the complete records that pass 1 counted
    st.dataset.reserve(static_cast<size_t>(
        std::clamp<long long>(static_cast<long long>(st.ncases) * std::max(iws[25], 0), 0, st.capacity)));
  long long recordNo = 0, kept = 0;
  std::vector<double> selected;
  while (reader.next(rec, nvals)) {
    // Incomplete records are counted as well, so that the number in a message is the record's
    // place in the data file.
    ++recordNo;
    if (!complete(rec)) continue;
    double key2 = 0.0, key3 = 0.0;
    switch (config) {
      case 1: key2 = at(rec, c2), key3 = at(rec, c3); break;
      // The record number serves as level-2 key, so each complete record is its own level-2 unit
      // and the key cannot come back.
      case 2: key2 = static_cast<double>(recordNo), key3 = at(rec, c3); break;
      default: key2 = at(rec, c1), key3 = 0.0; break;
    }
    counter.add(key2, key3, recordNo);
    // compaction and the record store
    if (held) {
      for (size_t v = 0; v < nvals; ++v)
        if (iws[51 + v] == 1) (*held)[stored++] = rec[v];
      continue;
    }
    selected.clear();
    for (size_t v = 0; v < nvals; ++v)
      if (iws[51 + v] == 1) selected.push_back(rec[v]);
    storeRecord(st, selected, kept++);
  }
  if (held) {
    // The vector is cut to the compacted values and swapped into the store, which avoids a second
    // copy of the data. The held records are gone afterwards.
    held->resize(stored);
    st.dataset.swap(*held);
  }
  engines::string(st.units, st.console, "     NUMBER OF LEVEL 3,2 &1 UNITS...");
  // The ID numbers follow the key choice above: a level-2 key comes from ID2 in configuration 1
  // and from ID1 in configuration 3. A 0 stands for a key that is not from an ID column.
  stopWhenApart(st, counter, config == 1 ? 2 : config == 2 ? 0 : 1, config == 3 ? 0 : 3);
  counter.finish(st);
  // the counts after the level shift
  st.nfix = iws[7];
  st.nr2 = iws[5];
  st.nr3 = iws[6];
  st.nr1 = iws[4];
}

}  // namespace nivostat
