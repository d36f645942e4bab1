// The graph file (.geq): fixed effects, predictor summaries and per-unit
// results from which the front end draws equation graphs and residual plots.
//
// Layout (int32 and doubles little-endian, no padding), in this order:
//   char[6] "GRTRV2"; float32 version 6.02; int32 g; int32 growth flag
//   [run with macro phases] g doubles unit-specific gamma; g doubles Laplace gamma
//   [as before and quadrature] g doubles quadrature gamma
//   g doubles gamma
//   int32 P1; P1 x char[13] names; P1 means; P1 standard deviations; P1 x 101 percentiles
//   int32 P2; the same four blocks for the level-2 predictors
//   P_set int32 fixed-coefficient flags (first equation set)
//   J x P fitted coefficients W_j gamma; J x r EB residuals; J x r OLS residuals
//   (-1e36 for a unit without OLS coefficients); J x r posterior variances
//   [`full_ml` 0] J x r posterior variances with the uncertainty of gamma
//   int32 N; N fitted values of the level-1 records (multinomial and ordinal
//   runs: N x (M - 1), the linear predictors of each record's equations)
// Nothing in the file tells whether the bracketed blocks are present, nor J,
// P and r: a reader takes them from the run (GraphShape).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"
#include "results/graph_file_layout.h"

namespace trv {

class ByteWriter;
struct Engine;
struct ModelSpec;
struct ResidualInputs;

inline constexpr const char* graph_magic = graphfile::magic_trv2;
inline constexpr float graph_version = graphfile::current_version;
inline constexpr int graph_percentiles = graphfile::percentile_count;

// What a reader must know from the run to walk the file.
struct GraphShape {
  bool macro_phases = false;  // binary/count or heterogeneous run
  bool quadrature = false;    // `agq_points` non-zero
  bool pvc = true;            // `full_ml` is 0
  int units = 0;              // J
  int positions = 0;          // P
  int positions_per_set = 0;  // P_set
  int random = 0;             // r
  int values_per_record = 1;  // M - 1 in multinomial and ordinal runs
};

// Distribution summary of one predictor.
struct PredictorSummary {
  NameField name;
  double mean = 0.0;
  double sd = 0.0;
  std::vector<double> percentiles;  // 101 values
};

// Everything the file holds.
struct GraphContents {
  int growth = 0;
  std::vector<double> unit_specific_gamma, laplace_gamma, quadrature_gamma;  // as GraphShape says
  std::vector<double> gamma;
  std::vector<PredictorSummary> level1, level2;
  std::vector<std::int32_t> fixed_flags;  // P_set
  std::vector<double> fitted_coefficients, eb_residuals, ols_residuals, posterior_variances, pvc_variances;
  std::vector<double> fitted_values;      // N (multinomial and ordinal: N x (M - 1))
};

// Mean, standard deviation and percentiles of n values (sorted here).
PredictorSummary summarize_predictor(const NameField& name, std::vector<double> values);

// One level's predictor block: int32 m, then (m > 0) the names, means,
// standard deviations and percentile tables.
void write_predictor_block(ByteWriter& out, const std::vector<PredictorSummary>& s);

// The bytes of the file.
std::string graph_file_bytes(const GraphShape& shape, const GraphContents& c);
// Reads the bytes back; false when they do not hold a whole file of that shape.
bool parse_graph_file(std::string_view bytes, const GraphShape& shape, GraphContents& c);

// `write_graph_file`: gathers the contents from the estimation state and
// writes `graph_file_name` (replacing it).  The fitted values are computed
// afresh from the scratch copy of the data at every writing.
void write_graph_file(Engine& e, const ModelSpec& m, const ResidualInputs& in);

}  // namespace trv
