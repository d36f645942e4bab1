/*
 * Fills the graph's variable lists from the MDM data. Level-1 rows are read from the file unit by
 * unit, without the incomplete rows when the analysis deletes them; the higher levels come from
 * matrices already held in the MdmInfo. Each level's matrix is then cut into columns, and each
 * column is reduced to a mean, a spread and a percentile table. The lists are written only after
 * the reading has succeeded, so a failed read leaves them as they were.
 */
#include "graph/mdm_for_graph.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/base/errors.h"
#include "graph/graph_stats.h"
#include "mdm/unit_records.h"
#include "model/common.h"

namespace trv::wtrv {

namespace {

// The level's names and summaries of the columns of a row-major matrix.
void summariseLevel(GraphVarList& list, const NameList& names, int count, const std::vector<double>& matrix, int rows) {
  list = GraphVarList();
  list.count = std::max(count, 0);
  // One blank name is kept even for a level without variables, so names has an entry while count
  // is 0.
  list.names.assign(static_cast<std::size_t>(std::max(list.count, 1)), NameField());
  // Entry 0 of the MDM's names is the intercept.
  for (int i = 0; i < list.count && i + 1 < static_cast<int>(names.size()); ++i) {
    list.names[static_cast<std::size_t>(i)] = names[static_cast<std::size_t>(i + 1)];
  }
  list.means.assign(static_cast<std::size_t>(list.count), 0.0);
  list.spreads.assign(static_cast<std::size_t>(list.count), 0.0);
  list.percentiles.assign(static_cast<std::size_t>(list.count), PercentileTable{});
  std::vector<double> column;
  for (int c = 0; c < list.count; ++c) {
    column.clear();
    for (int r = 0; r < rows; ++r) {
      // With 3 variables, row 2 and column 1 give 2 * 3 + 1 = 7. A matrix that is too short only
      // shortens the column; an empty column gets summaries of 0.
      const std::size_t at = static_cast<std::size_t>(r) * static_cast<std::size_t>(list.count) + static_cast<std::size_t>(c);
      if (at < matrix.size()) column.push_back(matrix[at]);
    }
    const std::size_t i = static_cast<std::size_t>(c);
    SummariseColumn(column, list.means[i], list.spreads[i], list.percentiles[i]);
  }
  FillGraphVariables(list);
}

}  // namespace

void SummariseColumn(std::vector<double>& values, double& mean, double& spread, PercentileTable& percentiles) {
  const std::size_t n = values.size();
  mean = spread = 0.0;
  percentiles.fill(0.0);
  if (n == 0) return;
  double sum = 0.0, squares = 0.0;
  for (double v : values) {
    sum += v;
    squares += v * v;
  }
  mean = sum / static_cast<double>(n);
  // Sum of squared deviations: 1, 2, 3 give 14 - 4 * 3 = 2, hence a spread of sqrt(2 / 2) = 1.
  // Rounding can make it slightly negative for a constant column, which the s > 0 test turns into
  // 0 instead of a NaN.
  const double s = squares - mean * mean * static_cast<double>(n);
  spread = s > 0.0 && n >= 2 ? std::sqrt(s / static_cast<double>(n - 1)) : 0.0;
  std::sort(values.begin(), values.end());
  // Relies on the sort above. The position is cut to a whole number, without interpolation: with n
  // = 10, entry 25 is values[2]. Entry 100 would fall one past the end, so it is set separately.
  for (std::size_t k = 0; k < 100; ++k) percentiles[k] = values[k * n / 100];
  percentiles[100] = values[n - 1];
}

int ReadMdmForGraph(const Context& ctx, GraphState& g, Services& ui) {
  const ModelState& m = ctx.model;
  const MdmInfo& d = ctx.mdm;
  const int n1 = std::max(d.numVars[0], 0);
  const int units = UnitRecordCount(d, m.modelType);

  // Predictors of the model whose missing values the analysis deletes.
  std::vector<int> flags(static_cast<std::size_t>(n1), 0);
  bool deleting = false;
  if (d.level1Missing == 1 && d.deletionTime == 0 && m.outcomeNode != no_node && !m.pool.empty()) {
    for (int t = m.pool[static_cast<std::size_t>(m.outcomeNode)].next; t != no_node;
         t = m.pool[static_cast<std::size_t>(t)].next) {
      const EquationNode& term = m.pool[static_cast<std::size_t>(t)];
      if (term.token != 0 || term.isThreshold || term.varIndex == 0) continue;
      // A result of 0 becomes column -1, which the range test skips.
      const int column = FindVariable(m, 0, term.name) - 1;
      if (column >= 0 && column < n1) {
        flags[static_cast<std::size_t>(column)] = 1;
        deleting = true;
      }
    }
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileHandle(m.mdmFileName, false), std::fclose);
  if (!file) {
    ui.showMessage("Hmm.  Cannot open mdm file.  Why?");
    return 0;
  }
  std::vector<double> records;  // row-major, n1 per record
  int total = 0;
  // A model type without a reader leaves the records empty, so the level-1 summaries are 0.
  if (const UnitRecordReader read = UnitRecordReaderOf(m.modelType)) {
    try {
      ByteReader in(file.get(), m.mdmFileName);
      in.seek(d.dataOffset);
      UnitRecord u;
      for (int j = 0; j < units; ++j) {
        if (!read(in, d, false, n1, u)) {
          ui.showMessage("Unable to read mdm data");
          return 0;
        }
        int rows = u.count;
        if (deleting) DeleteMissingRows(u.rows, n1, rows, flags);
        // Only the first rows * n1 values are taken, so total stays equal to the number of records
        // held.
        records.insert(records.end(), u.rows.begin(), u.rows.begin() + static_cast<std::ptrdiff_t>(rows) * n1);
        total += rows;
      }
    } catch (const IoError&) {
      ui.showMessage("Unable to read mdm data");
      return 0;
    }
  }
  file.reset();

  const bool threeLevel = m.modelType == 2 || m.modelType == 4;
  summariseLevel(g.lists[0], m.names[0], n1, records, total);
  const std::vector<double>& level2 = threeLevel ? d.scanUnitData : d.topUnitData;
  summariseLevel(g.lists[1], m.names[1], d.numVars[1], level2, units);
  // Emptied first, so that a model with fewer than three levels keeps no list from an earlier
  // graph.
  g.lists[2] = GraphVarList();
  if (m.levelCount > 2) {
    const std::vector<double>& level3 = m.modelType == 5 ? d.columnData : d.topUnitData;
    summariseLevel(g.lists[2], m.names[2], d.numVars[2], level3, std::max(d.numTopUnits, 0));
  }
  return 1;
}

}  // namespace trv::wtrv
