/*
 * Turns each complete data record into several stored records, one per observed response, with
 * every FIXED value moved to the column of its response. The counts and the record length are set
 * first, and openDataStep comes before the loop that hands records to storeRecord. The unit ids,
 * the source record numbers and st.iselect grow in step, one entry per stored record, and
 * countUnits receives the first two after the last record.
 */
#include "data/mvar2.h"

#include <utility>
#include <vector>

#include "data/gen3.h"
#include "data/input.h"
#include "driver/messages.h"
#include "shared/multilevel.h"

namespace nivostat {

void input_mvar2(State& st) {
  auto& iws = st.iws;
  engines::string(st.units, st.console, "     CREATING DUMMY VARIABLES    ...");
  // every record needs the level-2 unit of its case and a level-3 unit
  if (iws[2] != 1 || iws[3] != 1) {
    box(st, 2, 52, {" " + std::string("  A MULTIVARIATE MODEL NEEDS BOTH AN ID2= AND AN"),
                    " " + std::string("  ID3= PARAGRAPH")});
    erstop(st);
  }
  const int nf = iws[7], m = iws[8];
  iws[13] = iws[15];
  iws[14] = iws[15];
  st.nfix = nf * m;
  st.nr2 = iws[5] > 0 ? iws[5] * m : m;
  st.nr3 = iws[6] > 0 ? iws[6] * m : m;
  st.nr1 = 0;
  // The response and nf·m products: nf = 2 and m = 3 give 7 values.
  const size_t r = static_cast<size_t>(nf * m + 1);

  openDataStep(st);
  // Element 8 + level holds the position of the element that holds the id's column, counted from
  // 1.
  auto slot = [&](int level) { return iws[static_cast<size_t>(iws[static_cast<size_t>(8 + level)])]; };
  const int c2 = slot(2), c3 = slot(3);
  const size_t nvals = static_cast<size_t>(iws[27]);
  // The result counts from 0 and indexes compact, not rec.
  auto col = [&](int listSlot, int k) { return static_cast<size_t>(iws[static_cast<size_t>(iws[static_cast<size_t>(listSlot)] + k)] - 1); };

  RecordReader reader(st, 8);
  std::vector<double> rec, compact, out(r);
  std::vector<std::pair<double, double>> ids;
  std::vector<long long> recordsOf;  // the data-file record of each
  st.iselect.clear();
  while (reader.next(rec, nvals)) {
    bool complete = true;
    compact.clear();
    // A missing value ends the loop with compact partly filled, so the record must be dropped
    // before compact is used.
    for (size_t v = 0; v < nvals && complete; ++v) {
      if (iws[51 + v] != 1) continue;
      if (rec[v] == st.missing) complete = false;
      compact.push_back(rec[v]);
    }
    if (!complete) continue;
    const double id2 = rec[static_cast<size_t>(c2 - 1)], id3 = rec[static_cast<size_t>(c3 - 1)];
    bool fixedObserved = true;
    for (int f = 0; f < nf; ++f) fixedObserved = fixedObserved && compact[col(15, f)] != st.missingDep;
    for (int k = 0; k < m; ++k) {
      const double y = compact[col(16, k)];
      if (y == st.missingDep || !fixedObserved) continue;
      out.assign(r, 0.0);
      out[0] = y;
      // With m = 3, f = 1 and k = 2 the value lands at index 1 + 3 + 2 = 6.
      for (int f = 0; f < nf; ++f) out[static_cast<size_t>(1 + f * m + k)] = compact[col(15, f)];
      // ids.size() is this record's index from 0 only until the pair is appended below.
      storeRecord(st, out, static_cast<long long>(ids.size()));
      ids.emplace_back(id2, id3);
      recordsOf.push_back(reader.records());
      st.iselect.push_back(k + 1);
    }
  }
  st.ncases = static_cast<int>(ids.size());
  engines::string(st.units, st.console, "     DATA MANIPULATION STEP      ...");
  iws[25] = static_cast<int>(r);
  if (ids.empty()) {
    box(st, 2, 52, {" " + std::string("  NO RESPONSE OF ANY CASE IS OBSERVED: CHECK THE"),
                    " " + std::string("  MISSING_DEP= AND MISSING_DAT= PARAGRAPHS")});
    erstop(st);
  }
  engines::string(st.units, st.console, "     NUMBER OF LEVEL 3,2 &1 UNITS...");
  countUnits(st, ids, recordsOf, 2, 3);
}

}  // namespace nivostat
