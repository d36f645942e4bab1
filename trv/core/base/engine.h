// Per-run state of a TRV-family engine and the parameters that tell the engines apart.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "shared/run_files.h"
#include "data/mdm_file.h"

namespace trv {

struct Engine;

// Values fixed for the whole run.
constexpr double missing_value = -1.0e36;   // missing data in memory; start of maxima
constexpr double huge_value = 1.0e36;       // start of minima; a statistic not computed
constexpr float missing_value_f = -1.0e36f;
constexpr float huge_value_f = 1.0e36f;
constexpr double large_value_code = 9999999999999.0;
constexpr int max_answers = 10;             // console answers per question
constexpr std::size_t scratch_slots = 50;

// Where a fatal message goes.
enum class FatalChannel { console, report };
// What replaces the "%s" of a fatal message.
enum class FatalArg { none, text, first_char, engine_name };

struct FatalMessage {
  FatalChannel channel;
  FatalArg arg;
  const char* text;  // printf-style with at most one %s
};

// The engine's own error routine: prints, closes down and returns; fatal_error
// then throws RunEnd with the exit status.
using ErrorRoutine = void (*)(Engine& e, int code, std::string_view text, int exit_status);

// What differs between the engines of the family.
struct EngineParams {
  std::string name;          // "TRV2": messages, version line, template marker
  std::string version;       // "6.02"
  std::string mdm_magic;     // "SSTRV2"
  float mdm_version = 0.0f;  // written into new MDM files
  std::span<const FatalMessage> fatal_messages;  // codes 0..20
  ErrorRoutine error_routine = nullptr;          // nullptr: standard_fatal_error
  std::string program_file = "TRV2S";            // file name of the program (banner, usage)
  std::string option_letters;                    // the option scanner's letters
  std::string usage;                             // usage line after a bad option (%s: program)
  const char* banner_models = "";                // the banner's model lines
  int no_response_code = 15;                     // stop after ten unusable console answers
  int work_file_names = 3;                       // work-file names reserved at start (3 or 4)
  bool work_files_on_demand = false;             // no names reserved at start: each made on first use
  bool always_pause = false;                     // pause before every end, -w or not
  void (*pause)(int seconds) = nullptr;          // the pause (nullptr: wait_seconds)
};

// The console: questions are read from `in` (standard input or a -r response
// file), dialogue and messages go to `out`, platform error texts to `err`.
struct Console {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool owns_in = false;  // `in` is a response file opened by the driver
};

// `report_stream`: the run's report, a file or the console's standard output.
struct Report {
  std::FILE* stream = nullptr;
  bool is_console = false;
  std::string name;  // the file's name when the report is a file
};

struct ScratchSlot {
  std::FILE* stream = nullptr;
  std::string name;
  int in_use = 0;
  int cleanup_slot = -1;  // entry in the signal-safe cleanup list
};

// `scratch_table` and the reserved work-file names (the fourth only where the
// engine asks for it).
struct ScratchTable {
  std::array<ScratchSlot, scratch_slots> slots;
  std::string temp_name_1;
  std::string temp_name_2;
  std::string temp_command_file;
  std::string temp_name_4;
  std::array<int, 4> reserved_cleanup{-1, -1, -1, -1};
};

// The level-1 layout of the MDM file and the model's use of it, as the run
// started (nonlinear runs work on a layout of their own later).
struct SavedLevel1Spec {
  bool taken = false;
  int var_count = 0;            // n1
  std::vector<int> role;        // per column 0..n1 (first equation set)
  std::vector<int> centering;   // per column
  NameList names;               // n1 + 1 records
  std::vector<double> means;    // n1 level-1 means of the MDM header
  int weight_var = 0;           // level-1 weight variable
  std::vector<int> deletion;    // per variable - 1: in the run-time deletion set
};

// Run-level state of the driver.
struct DriverState {
  int front_end_wait = 0;      // -w count; pause 3 seconds before the end
  int force_wait = 0;          // pause at the end whatever -w says (MDM too old)
  bool math_hook_installed = false;  // math-library errors are reported (install_math_error_hook)
  std::string math_error_site;       // the function and stage of the first noted math error ("" none)
  int units_in_memory = 0;     // -i
  int mi_run = 0;              // -m i<N>
  int mi_dataset = 0;
  int mi_first_dataset = 0;
  int mi_last_run = 0;         // -e count
  int mi_dataset_count = 0;
  std::string mdm_name;
  std::string command_file_name;
  std::string data_source_name;
  std::string output_name;
  int binary_count_run = 0;
  int multinomial_run = 0;
  int hetl1_run = 0;
  int nonlin_setup_pass = 0;
  int hetl1_setup_pass = 0;
  long report_resume_offset = -999;
  int random_count = 0;
  int raw_data_type = 0;       // raw data source of MDM creation
  int max_macro_iterations = 0;
  int failed_stages = 0;       // estimation stages that failed: the run ends with status 1
  int end_code = -1;           // the code the run is ending with (-1 while it runs); 0 keeps its outputs
  int full_output = 1;
  int debug_level = 0;
  std::tm start_time{};        // local date and time at start-up
  std::string program_name;    // argv[0]
  SavedLevel1Spec saved_l1;
};

// One run of an engine.  No routine keeps state outside this object (except
// the signal-safe cleanup list, see signals.h).
struct Engine {
  EngineParams params;
  Console console;
  Report report;
  ScratchTable scratch;
  DriverState run;
  MdmData mdm;
  std::unique_ptr<ByteReader> mdm_in;  // MDM file of an analysis
  std::FILE* mdm_in_file = nullptr;
  std::vector<char> mdm_in_buffer;        // stream buffer of `mdm_in_file` (see buffer_input_file)
  std::array<std::FILE*, 4> unit_work{};  // four per-unit work streams (scratch-table streams)
  std::FILE* average_stream = nullptr;    // multiple-imputation or plausible-value results
  engines::RunFiles run_files;            // what the run reads and writes, for the same-file rule
  // Outputs written whole that go into place with the MDM file of a creation (its template as
  // understood): closed by commit_creation_outputs, or settled with the run's end.
  std::vector<std::FILE*> creation_outputs;

  explicit Engine(EngineParams p);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

// Parameters of TRV2S.
EngineParams trv2_params();

// Month abbreviations "Jan" .. "Dec".
extern const std::array<const char*, 12> month_abbrev;

// Records the start time and reserves the engine's work-file names.
void init_engine_globals(Engine& e);

}  // namespace trv
