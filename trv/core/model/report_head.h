// The opening of an analysis report: banner, run specification, fixed
// effects, covariance components and the model in equation form.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "base/names.h"
#include "model/model_spec.h"

namespace trv {

// Lists built by the report head for the later report sections.
struct ReportLabels {
  // One record per fixed effect (equation set, position, term), at most 29
  // characters each (30-byte records).
  std::vector<std::string> coefficient_labels;
  std::vector<std::string> predictor_labels;
  // Names of the coefficients with a random effect ("Tau dimensions") and
  // the equation set of each.
  NameList tau_names;
  std::vector<int> tau_sets;
};

// What the report head shows beyond the model record and the run state.
struct ReportRun {
  std::string command_file_name;  // as named on the command line; empty when none
  NameList category_names;        // outcome categories of multinomial and ordinal runs
};

// The level-1 columns of the coefficients of equation set `set`, in position
// order (columns whose role is positive).
std::vector<int> coefficient_columns(const ModelSpec& m, int set);

// Number of level-2 terms of the coefficient at (set, position).
int level2_term_count(const ModelSpec& m, int set, int position);

// The coefficient's number in labels and equations: its position, one more
// when the model has no intercept or the data are variance-known.
int coefficient_number(const ModelSpec& m, const MdmData& mdm, int position);

// The number of level-2 term t (0-based) of a coefficient: t, or t + 1 when
// the coefficient's first term is not the intercept "INTRCPT2".
int term_number(const ModelSpec& m, int set, int position, int t);

// Banner: program line, credits, module, date and time.
void print_banner(Engine& e);

// Writes the specification section on the report (`report_stream`).
// <-- labels: fixed-effect labels and the random-effect names.
void write_report_head(Engine& e, const ModelSpec& m, const ReportRun& run, ReportLabels& labels);

}  // namespace trv
