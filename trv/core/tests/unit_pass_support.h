// An analysis engine over small two-level data held in memory, for the tests
// of the unit data stream, the unit pass and the least squares.
//
// Level-1 variables: X (1), Y (2), WT (3); level-2 variable: W (1).
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/engine.h"
#include "base/files.h"
#include "base_test_support.h"
#include "data/mdm_file.h"
#include "estimation/unit_data.h"
#include "estimation/unit_pass.h"
#include "model/model_spec.h"

namespace trv::testing {

// One level-1 case: x, y, wt.
using Case = std::vector<double>;

struct Unit {
  double w = 0.0;
  std::vector<Case> cases;
};

inline const std::string e1_fixture = std::string(SUITE_TEST_DIR) + "/tests/testdata/e1_least_squares/";

// The units of data.txt (lines: unit w x y wt).
inline std::vector<Unit> fixture_units() {
  std::ifstream in(e1_fixture + "data.txt");
  std::vector<Unit> units;
  int j = 0;
  double w = 0, x = 0, y = 0, wt = 0;
  while (in >> j >> w >> x >> y >> wt) {
    if (static_cast<int>(units.size()) <= j) units.resize(static_cast<std::size_t>(j) + 1);
    units[static_cast<std::size_t>(j)].w = w;
    units[static_cast<std::size_t>(j)].cases.push_back({x, y, wt});
  }
  return units;
}

// name -> value of expected.txt.
inline std::map<std::string, double> fixture_expected() {
  std::ifstream in(e1_fixture + "expected.txt");
  std::map<std::string, double> values;
  std::string name;
  double v = 0;
  while (in >> name >> v) values[name] = v;
  return values;
}

// The bytes of the MDM group records of `units` (means over the non-missing values).
inline std::vector<unsigned char> group_records(const std::vector<Unit>& units) {
  ByteWriter out;
  for (const Unit& u : units) {
    std::vector<double> means(3, 0.0), values;
    std::vector<int> counts(3, 0);
    for (const Case& c : u.cases) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (c[k] == missing_value) continue;
        means[k] += c[k];
        ++counts[k];
      }
      values.insert(values.end(), c.begin(), c.end());
    }
    for (std::size_t k = 0; k < 3; ++k) means[k] = counts[k] > 0 ? means[k] / counts[k] : 0.0;
    write_mdm_group_record(out, static_cast<int>(u.cases.size()), means, values);
  }
  return out.memory();
}

// An engine with an open MDM stream over `units`, a report file and a model
// Y = B0 + B1 X, B0 = G00 + G01 W, B1 = G10 + G11 W.
struct Analysis {
  TempDirScope tmp;
  Engine e{trv2_params()};
  std::unique_ptr<MemoryConsole> console;
  std::string report_path;
  ModelSpec m;
  UnitData d;
  UnitPassData pass;

  explicit Analysis(const std::vector<Unit>& units, int delete_now = 1) {
    console = std::make_unique<MemoryConsole>(e);
    init_engine_globals(e);
    MdmData& mdm = e.mdm;
    mdm.l1_var_count = 3;
    mdm.l2_var_count = 1;
    mdm.group_count = static_cast<long>(units.size());
    mdm.delete_now = delete_now;
    mdm.l1_missing = delete_now == 0 ? 1 : 0;
    mdm.l1_names = {intercept_name(1), make_var_name("x"), make_var_name("y"), make_var_name("wt")};
    mdm.l2_names = {intercept_name(2), make_var_name("w")};
    std::vector<double> sums(3, 0.0);
    std::vector<long> counts(3, 0);
    double w_sum = 0.0;
    for (std::size_t j = 0; j < units.size(); ++j) {
      const Unit& u = units[j];
      mdm.l1_record_count += static_cast<long>(u.cases.size());
      mdm.max_group_size = std::max(mdm.max_group_size, static_cast<int>(u.cases.size()));
      for (const Case& c : u.cases) {
        for (std::size_t k = 0; k < 3; ++k) {
          if (c[k] == missing_value) continue;
          sums[k] += c[k];
          ++counts[k];
        }
      }
      mdm.l2_data.push_back(u.w);
      w_sum += u.w;
      char id[16];
      std::snprintf(id, sizeof id, "%12s", ("U" + std::to_string(j)).c_str());
      mdm.char_ids.push_back(name_from_text(id));
    }
    for (std::size_t k = 0; k < 3; ++k) mdm.means.push_back(counts[k] > 0 ? sums[k] / counts[k] : 0.0);
    mdm.means.push_back(units.empty() ? 0.0 : w_sum / static_cast<double>(units.size()));
    mdm.first_group_position = 0;
    e.mdm_in = std::make_unique<ByteReader>(group_records(units), "test.mdm");
    report_path = tmp.path() + "/report.txt";
    e.report.stream = std::fopen(report_path.c_str(), "w");

    allocate_model_arrays(m, 1, 4, 2);
    m.outcome_var = 2;
    m.outcome_name = "Y";
    m.role(0, 2) = -1;
    m.role(0, 0) = 1;
    m.role(0, 1) = 1;
    m.coef_count = 2;
    for (int pos = 0; pos < 2; ++pos) {
      m.l2_predictors(0, pos)[0] = 0;
      m.l2_predictors(0, pos)[1] = 1;
    }
    m.fixed_effect_count = 4;
    m.lev1ols_count = 0;
  }

  // Random effects of the intercept and the slope.
  void random(bool intercept, bool slope) {
    m.fixed(0, 0) = intercept ? 0 : 1;
    m.fixed(0, 1) = slope ? 0 : 1;
  }

  // The unit work streams of an analysis with `units_in_memory` 0.
  void use_work_streams() {
    e.run.units_in_memory = 0;
    for (std::FILE*& f : e.unit_work) f = open_scratch_file(e);
  }

  // One pass over the MDM stream.
  void run(const UnitPassSettings& s = {}) {
    use_mdm_stream(e, d);
    prepare_level2_data(e, m, d, true);
    begin_unit_pass(e, m, pass);
    run_unit_pass(e, m, d, s, pass);
  }

  std::string report() {
    if (e.report.stream != nullptr) std::fflush(e.report.stream);
    std::ifstream in(report_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace trv::testing
