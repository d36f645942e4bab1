/*
 * Takes a run from its command-line arguments to its end. A run either builds an MDM file from raw
 * data, by template or by dialogue, and stops there, or it analyses an existing MDM file. The
 * analysis path reads the MDM header, then the command file, lets the dialogue fill the gaps,
 * opens the report and only then estimates. All steps share the state in the Engine, and both
 * paths finish inside a function that does not return.
 */
#include "driver.h"

#include <memory>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/options.h"
#include "base/report.h"
#include "command_file.h"
#include "creation.h"
#include "dialogue.h"
#include "estimation.h"
#include "mdm.h"
#include "spec_report.h"

namespace trv::trvn {

namespace {

// Control does not come back from here, so the caller cannot slide on into an analysis.
// `fatal_error` with code 0 serves as the ordinary end of the run.
[[noreturn]] void make_mdm(Engine& e, const Variant& v, RunSettings& s, Creation& cr) {
  build_mdm(e, v, s, cr);
  con_printf(e, " %6ld level-1 records have been processed\n", s.mdm.records);
  con_printf(e, " %6ld level-2 records have been processed\n", s.mdm.persons);
  if (v.three_level) con_printf(e, " %6ld level-3 records have been processed\n", s.mdm.units);
  if (cr.deleted != 0) {
    con_printf(e, v.three_level ? "%d level-3 cases were deleted due to missing data.\n"
                                : "%d level-2 cases were deleted due to missing data.\n",
               static_cast<int>(cr.deleted));
  }
  fatal_error(e, 0);
}

// The graph file, claimed before the report is opened: it may be neither an
// input nor the report.
void claim_graph_file(Engine& e, const RunSettings& s) {
  if (!s.graph_file.empty()) refuse_clash(e, e.run_files.output(s.graph_file, "graph file (GRAPHGAMMAS:)"));
}

// The word "stdout" sends the report to the console and skips the file name checks. Every other
// name is checked and claimed before the file is opened with "w", so that a clash is refused while
// the existing file still has its contents.
void open_report(Engine& e, const RunSettings& s) {
  // A bare name from the command file is taken in the command file's folder.
  const std::string name =
      s.given.output && s.output_name != "stdout" ? command_file_path(e.run.command_file_name, s.output_name) : s.output_name;
  e.run.output_name = name;
  if (name == "stdout") {
    claim_graph_file(e, s);
    e.report.stream = e.console.out;
    e.report.is_console = true;
    return;
  }
  const std::string problem = data_file_name_problem(name);
  if (!problem.empty() || name.empty()) {
    con_printf(e, "%s", problem.empty() ? "The output file has no name.\n" : problem.c_str());
    error_stop(e);
  }
  refuse_report_as_written_command_file(e, name, "newcmd.nvq");
  refuse_clash(e, e.run_files.output(name, "report (OUTPUT:)"));
  claim_graph_file(e, s);
  open_report_file(e, name, "w");
}

// `ask_until_exists` may replace a name, so the MDM file is registered and opened only afterwards.
// The header goes into `s` before the dialogue, which depends on the variable counts and names.
// "newcmd.nvq" is written after the dialogue and so reflects its answers.
[[noreturn]] void run_analysis(Engine& e, const Variant& v, const EstimationStep& estimate) {
  ask_until_exists(e, e.run.mdm_name, "mdm file %s does not exist.\n Enter new file name: ");
  e.run_files.input(e.run.mdm_name, "MDM file");
  e.mdm_in_file = open_file(e, e.run.mdm_name, "rb");
  e.mdm_in = std::make_unique<ByteReader>(e.mdm_in_file, e.run.mdm_name);
  e.run.data_source_name = e.run.mdm_name;
  if (!e.run.command_file_name.empty()) {
    ask_until_exists(e, e.run.command_file_name,
                     v.three_level ? "Batch file %s does not exist.\n Enter new file name: "
                                   : "The command file %s does not exist. \n Enter new file name: ");
  }
  RunSettings s;
  read_mdm_header(e, v, s);
  parse_command_file(e, v, s);
  // no one can answer what the command file leaves open: name all of it at once
  refuse_unanswered_setup(e, e.run.command_file_name, unanswered_questions(v, s));
  model_dialogue(e, v, s);
  open_report(e, s);
  print_specification(e, v, s, e.run.command_file_name);
  if (!e.report.is_console) con_printf(e, "Computing . . ., please wait\n");
  write_command_file(e, v, s, "newcmd.nvq");
  estimate(e, v, s);
  close_report(e);
  // The report is closed first, so it is complete on disk even when a failed fit makes the run end
  // as an error.
  if (s.fit_failed != 0 || e.run.failed_stages > 0) error_stop(e);
  fatal_error(e, 0);
}

// The first operand names the MDM file and the second the command file. The settings declared here
// serve only the creation of an MDM; `run_analysis` starts with its own.
void run_sequence(Engine& e, const Variant& v, const std::vector<std::string>& args, const EstimationStep& estimate) {
  e.run.program_name = args.empty() ? e.params.program_file : args[0];
  init_engine_globals(e);
  const ScannedOptions scanned = scan_options(e, args);
  if (!scanned.operands.empty()) e.run.mdm_name = checked_name(e, scanned.operands[0]);
  if (scanned.operands.size() > 1) e.run.command_file_name = checked_name(e, scanned.operands[1]);
  RunSettings s;
  Creation cr;
  if (!scanned.template_path.empty()) {
    // Kept aside because reading the template can set the MDM name itself.
    const std::string named = e.run.mdm_name;
    read_mdm_template(e, v, s, cr, scanned.template_path);
    if (!named.empty()) e.run.mdm_name = named;  // the command line's name takes precedence
    make_mdm(e, v, s, cr);
  }
  if (e.run.mdm_name.empty()) {
    if (ask_yes_no(e, "\nWill you be starting with raw data?") == 1) {
      ask_raw_data_type(e, v, s, cr);
      make_mdm(e, v, s, cr);
    }
    ask_analysis_mdm_name(e, v.three_level ? "\nEnter name of MDM file: " : "\nEnter name of .mdm file: ");
  }
  run_analysis(e, v, estimate);
}

}  // namespace

// Takes the same arguments as the estimation step that `run_analysis` calls, and chooses the
// estimator by the number of levels.
void estimate_multivariate_model(Engine& e, const Variant& v, RunSettings& s) {
  if (v.three_level) {
    estimate_trvn2(e, v, s);
  } else {
    estimate_trvn(e, v, s);
  }
}

int run_trvn(Engine& e, const Variant& v, const std::vector<std::string>& args, const EstimationStep& estimate) {
  return run_guarded(e, [&] { run_sequence(e, v, args, estimate); });
}

}  // namespace trv::trvn
