/*
 * Takes a run from its command-line arguments to its end, either building an MDM file or analysing
 * one. The analysis is a loop: each pass opens the MDM file, reads the commands, settles what they
 * leave open, opens a report and calls the estimation step it was given. A plausible-value series
 * goes round once per value, handing the next variable to the following pass through a rewritten
 * command file. Settings and engine state are shared by all passes, so the steps inside a pass
 * depend on their order.
 */
#include "driver.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/options.h"
#include "base/report.h"
#include "command_file.h"
#include "dialogue.h"
#include "mdm_creation.h"
#include "mdm_header.h"
#include "model/report_head.h"
#include "results/averages.h"
#include "spec_report.h"

namespace trv::trv3 {

namespace {

constexpr int estimation_scratch_streams = 7;
constexpr int unit_scratch_streams = 3;

// MDM creation: the raw data have been chosen; build the file and end the run.
[[noreturn]] void create_mdm(Engine& e, MdmCreation& c) {
  build_mdm(e, c);
  con_printf(e, " %6ld level-1 records have been processed\n", c.num_l1_records);
  con_printf(e, " %6ld level-2 records have been processed\n", c.num_l2_units);
  con_printf(e, " %6ld level-3 records have been processed\n", c.num_l3_units);
  if (e.mdm.deleted_l2_count > 0) {
    con_printf(e, "%d level-2 cases were deleted due to missing data.\n", static_cast<int>(e.mdm.deleted_l2_count));
  }
  if (c.deleted_l3_units > 0) {
    con_printf(e, "%d level-3 cases were deleted due to missing data.\n", static_cast<int>(c.deleted_l3_units));
  }
  // Code 0 ends the run normally; the function is [[noreturn]], so its callers have no path for
  // coming back.
  fatal_error(e, 0);
}

// Accepts any mix of case, such as "StdOut". The length test rejects other names before a copy is
// made.
bool is_stdout(const std::string& name) {
  if (name.size() != 6) return false;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "stdout";
}

// The kind of a run with macro iterations.
void set_run_kind(Engine& e, RunSettings& s) {
  // A run already marked as one of the two kinds is left alone, so the counter below is not raised
  // again for it.
  if (s.macro_iterations == 0 || s.nonlinear_run || s.multinomial_run) return;
  ++s.initial_linear_fit;
  if (s.nonlinear_type == 1 || s.nonlinear_type == 2) {
    s.nonlinear_run = 1;
    // At least one iteration is set here; a count that is already nonzero is kept.
    if (s.popav_iterations == 0) s.popav_iterations = 1;
  } else if (s.nonlinear_type == 3) {
    s.multinomial_run = 1;
  }
  e.run.binary_count_run = s.nonlinear_run;
  e.run.multinomial_run = s.multinomial_run;
}

// Deletion counts, outcome name, level-3 grand-mean centering.
void prepare_run(Engine& e, RunSettings& s, const std::string& first_outcome) {
  if (!s.mdm.delete_now) {
    const auto raise = [&](int v) {
      // Variables are numbered from 1 and the vector from 0. A number outside 1..n1, such as 0, is
      // ignored, so the weight and count variables can be passed on unchecked.
      if (v >= 1 && v <= s.mdm.n1) ++s.deletion_vars.at(static_cast<std::size_t>(v - 1));
    };
    for (int v = 1; v <= s.mdm.n1; ++v) {
      // Counted once however many blocks use the variable.
      bool used = false;
      for (int b = 0; b < s.blocks; ++b) used = used || s.model(b, v) != 0;
      if (used) raise(v);
    }
    raise(s.l1_weight_var);
    raise(s.count_variable);
  }
  s.outcome_name = first_outcome.empty() ? bare(s.mdm.l1_names.at(static_cast<std::size_t>(s.outcome_index)))
                                         : first_outcome;
  const int n3 = s.mdm.n3;
  for (int v = 1; v <= n3; ++v) {
    if (s.l3_centering.at(static_cast<std::size_t>(v)) != 2) continue;
    // The means lie level after level, so level 3 starts after n1 + n2 entries: with n1 = 4 and n2
    // = 2, variable 1 is at index 6.
    const double mean = s.mdm.means.at(static_cast<std::size_t>(s.mdm.n1 + s.mdm.n2 + v - 1));
    // The level-3 data are stored unit by unit, n3 values each: with n3 = 3, variable 2 of unit k
    // = 2 is at 2 * 3 + 2 - 1 = 7.
    for (long k = 0; k < s.mdm.num_l3_units; ++k) s.mdm.l3_data.at(static_cast<std::size_t>(k * n3 + v - 1)) -= mean;
  }
  if (s.constraints_given && s.num_folded_gammas == 0 && !s.gamma_constraints.empty()) build_constraint_matrix(e, s);
  compact_residual_lists(s);
}

// The files the estimation will write, claimed before the report is opened:
// none may be an input, the report or another of them.
void claim_outputs(Engine& e, const RunSettings& s) {
  static constexpr const char* residual_uses[] = {"level-1 residual file (RESFIL1NAME:)",
                                                  "level-2 residual file (RESFIL2NAME:)",
                                                  "level-3 residual file (RESFIL3NAME:)"};
  for (std::size_t level = 0; level < 3; ++level) {
    if (s.resfil_wanted[level] != 0) refuse_clash(e, e.run_files.output(s.resfil_names[level], residual_uses[level]));
  }
  if (s.graph_requested != 0) refuse_clash(e, e.run_files.output(s.graph_file_name, "graph file (GRAPHGAMMAS:)"));
}

// The report: a file (one per plausible value or imputed data set) or the console.
void open_report(Engine& e, RunSettings& s, const std::string& first_command_file) {
  std::string name = s.report_file_name;
  if (is_stdout(name)) {
    // The console is no file to claim, but the residual and graph files still are.
    claim_outputs(e, s);
    e.report.stream = e.console.out;
    e.report.is_console = true;
    e.run.output_name = name;
    return;
  }
  // Only a letter followed by a colon counts as a drive part, as in "c:out.txt".
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    con_printf(e, "File name %s has a drive part; drive letters cannot be used here.\n", name.c_str());
    error_stop(e);
  }
  if (s.seen.output) name = command_file_path(first_command_file, name);
  e.run.output_name = name;
  refuse_report_as_written_command_file(e, name, "newcmd.trv");
  // The report's name is claimed before the other outputs, so that a residual or graph file of the
  // same name is caught against it.
  refuse_clash(e, e.run_files.output(name, "report (OUTPUT:)"));
  claim_outputs(e, s);
  if (!s.pv_mode && !e.run.mi_run) {
    open_report_file(e, name, "w");
    return;
  }
  // The search for a dot starts after the last slash, so a dot in a directory name is kept. The
  // name is cut at the first dot found: "out.v2/rep.a.txt" with pv_index 0 becomes "out.v2/rep.1".
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (dot != std::string::npos) name.erase(dot);
  name += format_text(".%d", (s.pv_mode ? s.pv_index : e.run.mi_dataset) + 1);
  open_report_file(e, name, "w+");
}

// "mixyzzy.dat" counts the data sets of a multiple-imputation series
// (every run adds 1); it stays locked while the run uses it.
void open_imputation_counter(Engine& e) {
  const bool first = e.run.mi_first_dataset != 0;
  if (first) start_average_output(e);
  e.average_stream = open_imputation_file(e, first);
  unsigned char count[4];
  put_i32(count, 1);
  if (!first) {
    // A later data set reads the stored count and writes it back one higher: the third reads 2 and
    // writes 3. The seek to the start makes the new count overwrite the old one, and C also
    // requires a seek between reading and writing one stream.
    if (read_bytes(count, sizeof count, e.average_stream) == 0) fatal_error(e, 4, mi_average_file);
    put_i32(count, get_i32(count) + 1);
    if (std::fseek(e.average_stream, 0, SEEK_SET) != 0) fatal_error(e, 5);
  }
  write_bytes(e, count, sizeof count, e.average_stream);
  // Leaves the stream behind what is already stored, so that later writes do not overwrite the
  // count.
  if (std::fseek(e.average_stream, 0, SEEK_END) != 0) fatal_error(e, 5);
  e.run.mi_first_dataset = 0;
}

// The next plausible value takes the place of the previous one.
void next_plausible_value(RunSettings& s) {
  // The caller has already raised pv_index, which must be at least 1 here: with pv_vars {5, 6, 7}
  // and pv_index 1, variable 5 gives way to 6.
  const int prev = s.pv_vars.at(static_cast<std::size_t>(s.pv_index - 1));
  const int next = s.pv_vars.at(static_cast<std::size_t>(s.pv_index));
  // A -1 in row 0 marks the outcome, which moves to the next variable. Otherwise the value is a
  // predictor, and its centering moves along with it.
  if (s.model(0, prev) == -1) {
    s.outcome_index = next;
    s.model(0, prev) = 0;
    s.model(0, next) = -1;
  } else {
    ++s.pv_swaps;
    int& old_centering = s.l1_centering.at(static_cast<std::size_t>(prev));
    if (old_centering != 0) s.l1_centering.at(static_cast<std::size_t>(next)) = old_centering;
    old_centering = 0;
    s.model(0, prev) = 0;
    s.model(0, next) = 1;
  }
  s.pv_current_var = next;
}

// Runs the passes until the series is finished or, without plausible values, once. It leaves only
// through error_stop or fatal_error.
[[noreturn]] void run_analysis(Engine& e, const EstimationStep& estimate) {
  e.run.data_source_name.clear();
  for (int i = 0; i < estimation_scratch_streams; ++i) (void)open_scratch_file(e);
  if (e.run.units_in_memory == 0) {
    for (int i = 0; i < unit_scratch_streams; ++i) (void)open_scratch_file(e);
  }
  const std::string command_file_named = e.run.command_file_name;
  const std::string first_command_file = e.run.command_file_name;
  RunSettings s;
  std::string first_outcome;
  for (;;) {
    ask_until_exists(e, e.run.mdm_name, "mdm file %s does not exist.\n Enter new file name: ");
    // The reader was built on the open file, so it goes before that file is closed.
    e.mdm_in.reset();
    if (e.mdm_in_file != nullptr) std::fclose(e.mdm_in_file);
    e.mdm_in_file = open_file(e, e.run.mdm_name, "rb");
    e.mdm_in = std::make_unique<ByteReader>(e.mdm_in_file, e.run.mdm_name);
    if (e.run.data_source_name.empty()) e.run.data_source_name = e.run.mdm_name;
    if (!e.run.command_file_name.empty()) {
      ask_until_exists(e, e.run.command_file_name, "Batch file %s does not exist.\n Enter new file name: ");
    }
    read_mdm_header(e, s);
    parse_command_file(e, s);
    // no one can answer what the command file leaves open: name all of it at once
    refuse_unanswered_setup(e, e.run.command_file_name, unanswered_questions(s));
    // Comes after the refusal above, which needs the list of questions while they are still
    // unanswered.
    model_dialogue(e, s);
    set_run_kind(e, s);
    prepare_run(e, s, first_outcome);
    // Kept from the first pass, so that later passes still report that name after outcome_index
    // has moved on.
    if (first_outcome.empty()) first_outcome = s.outcome_name;
    open_report(e, s, first_command_file);
    print_banner(e);
    write_specification(e, s, SpecRun{command_file_named, {}});
    s.num_gammas -= s.num_folded_gammas;
    if (s.pv_first_run) {
      start_average_output(e);
      e.average_stream = open_scratch_file(e);
    }
    if (e.run.mi_run) open_imputation_counter(e);
    // When the report is the console, this line would land in the report itself.
    if (!e.report.is_console) {
      if (!s.nonlinear_run && !s.multinomial_run) con_printf(e, "Computing . . ., please wait\n");
    }
    write_command_file(e, s, "newcmd.trv", s.mdm.l1_names);
    estimate(e, s);
    if (!e.report.is_console && e.report.stream != nullptr) {
      if (s.nonlinear_run || s.multinomial_run) {
        truncate_at_position(e.report.stream);
      }
      close_report(e);
    }
    // The index is raised only in a plausible-value run: with pv_count 3, the pass at index 2
    // raises it to 3 and the loop ends.
    if (!s.pv_mode || ++s.pv_index >= s.pv_count) break;
    next_plausible_value(s);
    // The next pass parses this file instead of the user's, which is how the swapped variable
    // reaches it.
    write_command_file(e, s, e.scratch.temp_command_file, s.mdm.l1_names, OutcomeName::current_index);
    e.run.command_file_name = e.scratch.temp_command_file;
    s.pv_first_run = 0;
  }
  // A stage that failed has said so in the report and on the console; the run is no success.
  if (e.run.failed_stages > 0) error_stop(e);
  fatal_error(e, 0);
}

// A template takes precedence over everything else. Questions about raw data come only when no MDM
// name was given, and answering no leads to asking for the MDM file to analyse.
void run_sequence(Engine& e, const std::vector<std::string>& args, const EstimationStep& estimate) {
  e.run.program_name = args.empty() ? e.params.program_file : args[0];
  init_engine_globals(e);
  const ScannedOptions scanned = scan_options(e, args);
  if (!scanned.operands.empty()) e.run.mdm_name = checked_name(e, scanned.operands[0]);
  if (scanned.operands.size() > 1) e.run.command_file_name = checked_name(e, scanned.operands[1]);
  MdmCreation creation;
  if (!scanned.template_path.empty()) {
    read_mdm_template(e, creation, scanned.template_path);
    create_mdm(e, creation);
  }
  if (e.run.mdm_name.empty()) {
    if (ask_yes_no(e, "\nWill you be starting with raw data?")) {
      ask_raw_data_type(e, creation);
      create_mdm(e, creation);
    }
    ask_analysis_mdm_name(e);
  }
  run_analysis(e, estimate);
}

}  // namespace

// Both branches of the sequence are [[noreturn]], so the exit status comes from how run_guarded
// takes their ending.
int run_trv3s(Engine& e, const std::vector<std::string>& args, const EstimationStep& estimate) {
  return run_guarded(e, [&] { run_sequence(e, args, estimate); });
}

}  // namespace trv::trv3
