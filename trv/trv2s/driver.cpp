#include "driver.h"

#include <cctype>
#include <memory>

#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/options.h"
#include "base/report.h"
#include "base/signals.h"
#include "data/mdm_build.h"
#include "data/mdm_file.h"
#include "data/mdm_template.h"
#include "data/raw_data.h"
#include "estimation/driver.h"
#include "estimation/macro.h"
#include "estimation/unit_data.h"
#include "estimation/vknown.h"
#include "model/command_file.h"
#include "model/dialogue.h"
#include "model/model_spec.h"
#include "model/report_head.h"
#include "results/averages.h"
#include "results/tables.h"

namespace trv {

namespace {

// MDM creation: the data have been chosen; build the file and end the run.
[[noreturn]] void create_mdm(Engine& e, RawData& raw) {
  if (raw.vknown) {
    build_vknown_mdm(e, raw);
    con_printf(e, " %6ld groups%s", e.mdm.group_count, " have been processed\n");
  } else {
    build_mdm(e, raw);
    con_printf(e, " %6ld level-1 records%s", e.mdm.l1_record_count, " have been processed\n");
    con_printf(e, " %6ld level-2 records%s", e.mdm.group_count, " have been processed\n");
    if (e.mdm.deleted_l2_count > 0) {
      con_printf(e, "%d level-2 cases were deleted due to missing data.\n",
                 static_cast<int>(e.mdm.deleted_l2_count));
    }
  }
  normal_end(e);
}

// Run kind of a model with macro iterations (set once, in the pass that establishes it).
void set_run_kind(Engine& e, ModelSpec& m) {
  DriverState& run = e.run;
  if (run.max_macro_iterations == 0 || run.binary_count_run || run.multinomial_run || run.hetl1_run) return;
  if (m.nonlin_type == 0 && m.hetl1_var_count > 0) {
    run.hetl1_setup_pass = 1;
    run.hetl1_run = 1;
  } else if (m.nonlin_type == 1 || m.nonlin_type == 2) {
    run.nonlin_setup_pass = 1;
    if (m.popavg_iterations == 0) m.popavg_iterations = 1;
    run.binary_count_run = 1;
  } else if (m.nonlin_type == 3) {
    run.nonlin_setup_pass = 1;
    run.multinomial_run = 1;
  }
}

// The files the estimation will write, claimed before the report is opened:
// none may be an input, the report or another of them.  A residual file named
// without a folder goes beside the command file (`names_beside`).
void claim_outputs(Engine& e, const ModelSpec& m, const std::string& names_beside) {
  if (m.resfil1_on != 0) refuse_clash(e, e.run_files.output(m.resfil1_name, "level-1 residual file (RESFIL1NAME:)"));
  if (m.resfil2_on != 0) {
    const bool beside = m.resfil2_given && !names_beside.empty();
    const std::string name = beside ? command_file_path(names_beside, m.resfil2_name) : m.resfil2_name;
    refuse_clash(e, e.run_files.output(name, "level-2 residual file (RESFIL2NAME:)"));
  }
  if (m.graph_file_given != 0) refuse_clash(e, e.run_files.output(m.graph_file_name, "graph file (GRAPHGAMMAS:)"));
}

// The report: the console for "stdout", else the output file (numbered in
// plausible-value and multiple-imputation runs).
void open_report(Engine& e, const ModelSpec& m, const std::string& command_file) {
  std::string name = m.output_name;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "stdout") {
    claim_outputs(e, m, command_file);
    e.report.stream = e.console.out;
    e.report.is_console = true;
    return;
  }
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    con_printf(e, "File name %s has a drive part; drive letters cannot be used here.\n", name.c_str());
    error_stop(e);
  }
  if (m.output_given) name = command_file_path(command_file, name);
  e.run.output_name = name;
  refuse_report_as_written_command_file(e, name, "newcmd.trv");
  refuse_clash(e, e.run_files.output(name, "report (OUTPUT:)"));
  claim_outputs(e, m, command_file);
  if (m.plausval_on || e.run.mi_run) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
    if (dot != std::string::npos) name.erase(dot);
    name += format_text(".%d", m.plausval_on ? m.plausval_run + 1 : e.run.mi_dataset + 1);
    open_report_file(e, name, "w+");
  } else {
    open_report_file(e, name, "w");
  }
}

// Equality constraints once the report head is written: `fixed_effect_count`
// counts the free parameters (the contrast tests drop the columns of the
// constrained fixed effects themselves, so the record keeps its rows).
void apply_constraints(ModelSpec& m) {
  if (m.constraint_list_given) m.fixed_effect_count -= m.constraint_count;
}

// What a plausible-value pass hands to the next one.
struct PassCarry {
  int plausval_on = 0, plausval_started = 0, plausval_current = 0, plausval_run = 0;
  std::string outcome_name;
  std::string first_command_file;  // names in the command file are taken beside it
};

// The next plausible value becomes the outcome (or the predictor) of the model.
void next_plausible_value(ModelSpec& m) {
  const int prev = m.plausval_vars.at(static_cast<std::size_t>(m.plausval_run - 1));
  const int next = m.plausval_vars.at(static_cast<std::size_t>(m.plausval_run));
  if (m.role(0, prev) == -1) {
    m.outcome_var = next;
    m.role(0, prev) = 0;
    m.role(0, next) = -1;
  } else {
    const std::size_t p = static_cast<std::size_t>(prev), n = static_cast<std::size_t>(next);
    if (m.l1_centering.at(p) != 0) m.l1_centering.at(n) = m.l1_centering.at(p);
    m.l1_centering.at(p) = 0;
    m.role(0, prev) = 0;
    m.role(0, next) = 1;
  }
  m.plausval_current = next;
}

// One pass of an analysis once the MDM header has been read: the model from
// the command file and the dialogue, the report head, the estimation and
// "newcmd.trv".  Returns true when another plausible-value pass follows.
bool analysis_pass(Engine& e, PassCarry& carry) {
  const std::string command_file_named = e.run.command_file_name;
  const std::string& names_beside = carry.first_command_file;
  ModelSpec m;
  m.plausval_on = carry.plausval_on;
  m.plausval_started = carry.plausval_started;
  m.plausval_current = carry.plausval_current;
  m.plausval_run = carry.plausval_run;
  allocate_model_arrays(m, e.mdm);
  parse_command_file(e, m);
  // no one can answer what the command file leaves open: name all of it at once
  refuse_unanswered_setup(e, command_file_named, unanswered_questions(e, m));
  require_macro_iterations(e, m, command_file_named);
  model_dialogue(e, m);
  set_run_kind(e, m);
  if (m.constraint_list_given) build_constraint_matrix(e, m);
  output_dialogue(e, m);

  if (!m.output_given) m.output_name = ask_output_name(e);
  e.run.output_name = m.output_name;
  if (m.outcome_var > 0) m.outcome_name = e.mdm.l1_names.at(static_cast<std::size_t>(m.outcome_var)).str();
  if (m.plausval_on && m.plausval_run > 0) m.outcome_name = carry.outcome_name;
  e.run.random_count = 0;
  for (int set = 0; set < m.equation_set_count; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) e.run.random_count += m.fixed(set, pos) == 0 ? 1 : 0;
  }
  const bool run_kind = e.run.binary_count_run || e.run.multinomial_run || e.run.hetl1_run;
  if (e.run.nonlin_setup_pass || e.run.hetl1_setup_pass) write_command_file(e, m, "newcmd.trv", e.mdm.l1_names, 1);
  UnitData data;
  if (e.run.multinomial_run && e.run.nonlin_setup_pass) {
    double sigma_squared = 1.0;
    use_mdm_stream(e, data);
    prepare_nonlinear_data(e, m, data, sigma_squared);
  }
  open_report(e, m, names_beside);

  ReportRun report_run;
  report_run.command_file_name = command_file_named;
  ReportLabels labels;
  write_report_head(e, m, report_run, labels);
  open_average_stream(e, m);
  const TableLabels table_labels = make_table_labels(e, m, labels, data.category_labels);
  apply_constraints(m);

  // A residual file named without a folder goes beside the command file.
  const std::string resfil2_name = m.resfil2_name;
  if (m.resfil2_given && !names_beside.empty()) m.resfil2_name = command_file_path(names_beside, m.resfil2_name);
  if (!e.report.is_console && !e.run.binary_count_run && !e.run.hetl1_run) {
    con_printf(e, "Computing . . ., please wait\n");
    if (e.run.multinomial_run) mark_report_position(e);
  }
  if (e.mdm.vknown) {
    estimate_vknown_model(e, m, table_labels);
  } else {
    estimate_two_level_model(e, m, table_labels, data);
  }
  m.resfil2_name = resfil2_name;
  if (!run_kind) write_command_file(e, m, "newcmd.trv", e.mdm.l1_names, 0);
  // The estimators of the other run kinds rewrite the report's tail.
  if (run_kind) cut_report(e);
  close_report(e);
  if (!m.plausval_on || ++m.plausval_run >= m.plausval_count) return false;
  next_plausible_value(m);
  write_command_file(e, m, work_file_name(e, 3), e.mdm.l1_names, 0, WrittenOutcome::current_column);
  e.run.command_file_name = work_file_name(e, 3);
  carry.plausval_on = m.plausval_on;
  carry.plausval_started = 0;
  carry.plausval_current = m.plausval_current;
  carry.plausval_run = m.plausval_run;
  carry.outcome_name = m.outcome_name;
  return true;
}

[[noreturn]] void run_analysis(Engine& e) {
  e.run.data_source_name.clear();
  PassCarry carry;
  for (bool first = true;; first = false) {
    ask_until_exists(e, e.run.mdm_name, "mdm file %s does not exist.\n Enter new file name: ");
    e.mdm_in.reset();
    if (e.mdm_in_file != nullptr) std::fclose(e.mdm_in_file);
    e.run_files.input(e.run.mdm_name, "MDM file");
    e.mdm_in_file = open_file(e, e.run.mdm_name, "rb");
    buffer_input_file(e.mdm_in_file, e.mdm_in_buffer);
    e.mdm_in = std::make_unique<ByteReader>(e.mdm_in_file, e.run.mdm_name);
    if (e.run.data_source_name.empty()) e.run.data_source_name = e.run.mdm_name;
    if (!e.run.command_file_name.empty()) {
      ask_until_exists(e, e.run.command_file_name, "The command file %s does not exist. \n Enter new file name: ");
    }
    if (first) carry.first_command_file = e.run.command_file_name;
    read_mdm_header(e);
    if (!analysis_pass(e, carry)) break;
  }
  // A stage that failed has said so in the report; the run is no success.
  if (e.run.failed_stages > 0) error_stop(e);
  fatal_error(e, 0);
}

void run_sequence(Engine& e, const std::vector<std::string>& args) {
  e.run.program_name = args.empty() ? std::string("TRV2S") : args[0];
  init_engine_globals(e);
  ScannedOptions scanned = scan_options(e, args);
  if (!scanned.operands.empty()) e.run.mdm_name = checked_name(e, scanned.operands[0]);
  if (scanned.operands.size() > 1) e.run.command_file_name = checked_name(e, scanned.operands[1]);

  RawData raw;
  if (!scanned.template_path.empty()) {
    read_mdm_template(e, raw, scanned.template_path);
    create_mdm(e, raw);
  }
  if (e.run.mdm_name.empty()) {
    if (ask_yes_no(e, "\nWill you be starting with raw data?")) {
      if (!ask_yes_no(e, "Is the input file a v-known file?")) {
        e.mdm.growth_model = ask_yes_no(e, "Are your data measures within persons?");
        ask_raw_data(e, raw);
      } else {
        ask_vknown_data(e, raw);
      }
      create_mdm(e, raw);
    }
    ask_analysis_mdm_name(e);
  }
  run_analysis(e);
}

}  // namespace

int run_trv2s(Engine& e, const std::vector<std::string>& args) {
  return run_guarded(e, [&] { run_sequence(e, args); });
}

}  // namespace trv
