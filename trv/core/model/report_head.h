// The opening of an analysis report: banner, run specification, fixed
// effects, covariance components and the model in equation form.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "base/names.h"

namespace trv {

struct model_spec;

// Lists built by the report head for the later report sections.
struct ReportLabels {
  // One 30-byte record per fixed effect (equation set, position, term).
  std::vector<std::string> coefficient_labels;
  std::vector<std::string> predictor_labels;
  // Names of the coefficients with a random effect ("Tau dimensions") and
  // the equation set of each.
  NameList tau_names;
  std::vector<int> tau_sets;
};

// What the report shows of the run beyond the model record.
struct ReportRun {
  std::string title;
  std::string data_source_name;
  std::string command_file_name;  // as named on the command line; empty when none
  std::string output_name;
  int binary_count_run = 0;
  int multinomial_run = 0;
  int hetl1_run = 0;
  int plausval_on = 0;
  int mi_run = 0;
};

// Banner: program line, credits, module, date and time.
void print_banner(Engine& e);

// Writes the specification section on the report.
// --> spec, coefficient names (Part of the model record), run; <-- labels.
void write_report_head(Engine& e, const model_spec& spec, const ReportRun& run, ReportLabels& labels);

}  // namespace trv
