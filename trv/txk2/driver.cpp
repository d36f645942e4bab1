/*
 * Runs the program from its arguments to its end, either building an MDM file or analysing one. A
 * template, or a yes to the raw-data question, leads to make_mdm, which ends the run; otherwise
 * run_analysis reads the MDM header and the command file, completes the settings by dialogue,
 * opens the report and calls the estimation step passed in. Input files are registered in
 * e.run_files before outputs are claimed, and outputs are claimed before the report is opened for
 * writing, so a name clash is found while the files are still intact.
 */
#include "driver.h"

#include <cctype>
#include <memory>
#include <unistd.h>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/options.h"
#include "base/report.h"
#include "command_file.h"
#include "creation.h"
#include "dialogue.h"
#include "estimation/crossed_model.h"
#include "mdm.h"
#include "spec_report.h"

namespace trv::txk2 {

namespace {

bool is_stdout(const std::string& name) {
  if (name.size() != 6) return false;
  std::string lower = name;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "stdout";
}

[[noreturn]] void make_mdm(Engine& e, RunSettings& s, Creation& cr) {
  build_mdm(e, s, cr);
  con_printf(e, " %ld level-1 records have been processed\n", s.mdm.cells);
  con_printf(e, " %ld row-level records have been processed\n", s.mdm.rows);
  con_printf(e, " %ld column-level records have been processed\n", s.mdm.columns);
  if (cr.deleted_rows != 0) con_printf(e, "%d row-level cases were deleted due to missing data.\n", static_cast<int>(cr.deleted_rows));
  if (cr.deleted_columns != 0) {
    con_printf(e, "%d column-level cases were deleted due to missing data.\n", static_cast<int>(cr.deleted_columns));
  }
  // Code 0 ends the run here after a successful build, so no analysis follows in the same run.
  fatal_error(e, 0);
}

// "\nEnter name of mdm file: " until an existing file is named (ten answers).
void ask_mdm_name(Engine& e) {
  std::string line;
  for (int answer = 0; answer < max_answers; ++answer) {
    con_printf(e, "\nEnter name of mdm file: ");
    if (!read_console_line(e, line)) break;
    if (file_exists(line)) {
      e.run.mdm_name = checked_name(e, line);
      return;
    }
    // An empty answer is asked again without a message, but it still uses up one of the allowed
    // answers.
    if (!line.empty()) con_printf(e, " %s does not exist.", line.c_str());
  }
  fatal_error(e, 14);
}

// The files the estimation will write, claimed before the report is opened:
// none may be an input, the report or another of them.
void claim_outputs(Engine& e, const RunSettings& s) {
  if (s.resfil1 != 0) refuse_clash(e, e.run_files.output(s.resfil1_name, "level-1 residual file (RESFIL1NAME:)"));
  if (s.resrow != 0) refuse_clash(e, e.run_files.output(s.resrow_name, "row residual file (RESROWNAME:)"));
  if (s.rescol != 0) refuse_clash(e, e.run_files.output(s.rescol_name, "column residual file (RESCOLNAME:)"));
  if (!s.graph_file.empty()) refuse_clash(e, e.run_files.output(s.graph_file, "graph file (GRAPHGAMMAS:)"));
  if (!s.start_values.empty()) refuse_clash(e, e.run_files.output(s.start_values, "start-value file (STARTVALS:)"));
}

void open_report(Engine& e, const RunSettings& s, const std::string& command_file_named) {
  // A bare name from the command file is taken in the command file's folder.
  const std::string name = s.given.output ? command_file_path(command_file_named, s.output_name) : s.output_name;
  e.run.output_name = name;
  if (is_stdout(name)) {
    // The other output files are still claimed, but the report itself is not, as it goes to the
    // console stream and creates no file.
    claim_outputs(e, s);
    e.report.stream = e.console.out;
    e.report.is_console = true;
    return;
  }
  const std::string problem = data_file_name_problem(name);
  if (!problem.empty() || name.empty()) {
    con_printf(e, "%s", problem.empty() ? "The output file has no name.\n" : problem.c_str());
    error_stop(e);
  }
  refuse_report_as_written_command_file(e, name, "newcmd.trv");
  // The report is claimed before the residual, graph and start-value files, so that one of those
  // sharing its name is refused. Opening with w empties an existing file and therefore comes last.
  refuse_clash(e, e.run_files.output(name, "report (OUTPUT:)"));
  claim_outputs(e, s);
  open_report_file(e, name, "w");
}

[[noreturn]] void run_analysis(Engine& e, const EstimationStep& estimate) {
  ask_until_exists(e, e.run.mdm_name, "mdm file %s does not exist.\n Enter new file name: ");
  // Registered only now because ask_until_exists may have replaced the name with another.
  e.run_files.input(e.run.mdm_name, "MDM file");
  e.mdm_in_file = open_file(e, e.run.mdm_name, "rb");
  e.mdm_in = std::make_unique<ByteReader>(e.mdm_in_file, e.run.mdm_name);
  e.run.data_source_name = e.run.mdm_name;
  // Copied before the prompt below can change it, so the specification shows the name as first
  // given while parsing and open_report use the current one.
  const std::string command_file_named = e.run.command_file_name;
  if (!e.run.command_file_name.empty()) {
    ask_until_exists(e, e.run.command_file_name, "Batch file %s does not exist.\n Enter new file name: ");
  }
  RunSettings s;
  read_mdm_header(e, s);
  parse_command_file(e, s);
  // no one can answer what the command file leaves open: name all of it at once
  refuse_unanswered_setup(e, e.run.command_file_name, unanswered_questions(s));
  model_dialogue(e, s);
  open_report(e, s, e.run.command_file_name);
  print_model_specification(e, s, command_file_named);
  count_terms_per_coefficient(s);
  if (!e.report.is_console) con_printf(e, "Computing . . ., please wait\n");
  // Written before the estimation starts, so the settings are on disk even if the estimation ends
  // the run.
  write_command_file(e, s, "newcmd.trv", s.mdm.names[0]);
  estimate(e, s);
  if (!e.report.is_console && e.report.stream != nullptr) {
    if (s.nonlinear_run) {
      // Cuts off whatever the file holds beyond the current position, and so has to happen before
      // the report is closed.
      truncate_at_position(e.report.stream);
    }
    close_report(e);
  }
  // Estimates that an iteration limit cut short are printed with their warning; the run is no success.
  if (e.run.failed_stages > 0) error_stop(e);
  fatal_error(e, 0);
}

void run_sequence(Engine& e, const std::vector<std::string>& args, const EstimationStep& estimate) {
  e.run.program_name = args.empty() ? e.params.program_file : args[0];
  init_engine_globals(e);
  const ScannedOptions scanned = scan_options(e, args);
  if (!scanned.operands.empty()) e.run.mdm_name = checked_name(e, scanned.operands[0]);
  if (scanned.operands.size() > 1) e.run.command_file_name = checked_name(e, scanned.operands[1]);
  RunSettings s;
  Creation cr;
  // A template takes precedence over the operands: even with an MDM file named, the run creates
  // one and stops. The settings declared above serve creation alone, since run_analysis starts
  // from its own.
  if (!scanned.template_path.empty()) {
    read_mdm_template(e, s, cr, scanned.template_path);
    make_mdm(e, s, cr);
  }
  if (e.run.mdm_name.empty()) {
    if (ask_yes_no(e, "\nWill you be starting with raw data?")) {
      ask_raw_data_type(e, s, cr);
      make_mdm(e, s, cr);
    }
    ask_mdm_name(e);
  }
  run_analysis(e, estimate);
}

}  // namespace

int run_txk2s(Engine& e, const std::vector<std::string>& args, const EstimationStep& estimate) {
  return run_guarded(e, [&] { run_sequence(e, args, estimate); });
}

}  // namespace trv::txk2
