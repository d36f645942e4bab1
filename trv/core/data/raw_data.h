// Raw data sources of MDM creation: the per-level source records and the
// settings that the raw-data dialogue or the creation template collect.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"
#include "data/ascii_format.h"

namespace trv {

struct Engine;
class PackageFile;

// `raw_data_type` codes.
namespace raw_type {
constexpr int vknown = 1;   // only as the MDM header code
constexpr int ascii = 2;
constexpr int systat = 3;
constexpr int nonlinear = 4;  // set by the nonlinear estimation; never a source
constexpr int sas = 5;
constexpr int spss = 6;
constexpr int dbms = 7;
constexpr int stata = 8;
constexpr int other = 9;
}  // namespace raw_type

constexpr std::size_t format_capacity = 1023;     // characters of an ASCII format
constexpr std::size_t raw_name_capacity = 259;    // characters of a raw or MDM file name
constexpr int max_raw_vars = 1000;                // variables of one raw file

// Lines of a text source.  Line ends (LF, CR LF, CR) are not delivered.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // <-- line; false at the end of the source.
  virtual bool read_line(std::string& line) = 0;
};

// A text file opened for reading (owned).
class FileTextSource : public TextSource {
 public:
  explicit FileTextSource(std::FILE* stream) : stream_(stream) {}
  ~FileTextSource() override;
  FileTextSource(const FileTextSource&) = delete;
  FileTextSource& operator=(const FileTextSource&) = delete;
  bool read_line(std::string& line) override;

 private:
  std::FILE* stream_;
};

// Text held in memory (tests, generated data).
class MemoryTextSource : public TextSource {
 public:
  explicit MemoryTextSource(std::string text) : text_(std::move(text)) {}
  bool read_line(std::string& line) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// `raw_level`: one raw file (level-1, level-2 or level-3) of an MDM creation.
struct RawLevel {
  std::unique_ptr<TextSource> source;  // open file (ASCII: text lines)
  int var_count = 0;                   // variables of the file, the ID not counted
  std::string format;                  // ASCII format, at most 1023 characters
  std::string file_name;               // as given; stored in the MDM and the template
  std::vector<double> missing_codes;   // level-1 ASCII: one code per variable
  // Reader state of the ASCII record reader.
  std::string line;                    // the current line
  std::size_t column = 0;              // next character of `line`
  bool have_line = false;              // `line` holds a line being read
  long line_number = 0;                // of `line` in the file (1 the first)
  long records_read = 0;               // records the readers delivered (the last one's number)
  std::vector<FormatItem> items;       // `format` parsed (filled on the first read)
  // IDs of the level's records: 1, or 2 for records that carry two (the
  // level-1 and level-2 files of three-level data, level-1 records of
  // cross-classified data).  ASCII: the number of A fields of a record.
  int id_slots = 1;
  // Statistics-package file of the level (data/package_readers.h).
  std::shared_ptr<PackageFile> package;
};

// Settings of an MDM creation that the MDM header does not hold; the header
// settings (l1_missing, delete_now, growth_model, numeric_ids, the name
// tables and variable counts) are kept in Engine::mdm, the raw data type in
// Engine::run.raw_data_type and the MDM file name in Engine::run.mdm_name.
struct RawData {
  int vknown = 0;             // make a variance-known MDM
  int same_missing_code = 0;  // one missing code serves all level-1 ASCII variables
  std::array<RawLevel, 3> level;  // [0] level-1 file, [1] level-2 file, [2] level-3 file
  std::string base_dir;       // folder of the template; names without a separator are found there
  std::string template_file;  // the template read ("" for the console dialogue)
  std::string other_text;     // text after the slash of type-9 file lines
  // ID rules of the package readers that differ between the engines: the
  // message of a numeric SAS ID above 9999999999999, and whether a numeric
  // Stata ID is the integer part of its value (else the value as it stands).
  std::string sas_id_limit_message = "Your ID variable is longer than 12 characters.\n";
  bool stata_whole_ids = false;
};

// The path to open for a file name of a template or dialogue: "\" becomes
// "/", and a name without a separator is taken in `base_dir` (when set).
std::string resolve_data_path(const RawData& raw, std::string_view name);
// Why a file name cannot be used (a drive part "C:", more than 259
// characters), as a message line; empty when it can.
std::string data_file_name_problem(std::string_view name);
// Prints the problem of a file name on the console and stops the run.
void check_data_file_name(Engine& e, std::string_view name);

// The template word of a raw data type ("ascii", ...; empty for types without one).
const char* raw_type_word(int code);
// The raw data type of a template word, compared on its first letters without
// regard to case (ASCII 5, SYSTAT 6, SAS 3, SPSS 4, STATA 4, OTHER 5); 0 for none.
int raw_type_from_word(std::string_view word);

// Text without its trailing blanks (and tabs).
std::string trim_right(std::string_view text);

// Dialogue steps of the raw-data and variance-known dialogues; each reads at
// most ten answers, then (or at the end of input) the run ends with fatal code 15.
// Asks `prompt` until the answer names an existing file; returns the name as typed.
// when_missing (if given) may still accept a name whose file is missing (by making it).
std::string ask_existing_file(Engine& e, const RawData& raw, std::string_view prompt,
                              bool (*when_missing)(Engine& e, const std::string& name) = nullptr);
// Asks `prompt` until the answer passes check_format_syntax.
std::string ask_format(Engine& e, std::string_view prompt);
// "\nEnter name of MDM file: " until the answer is a usable name.
std::string ask_new_mdm_name(Engine& e);

// The dialogue's "Type?" question: the menu of raw-data sources and the code of the answer.
int ask_raw_source_type(Engine& e);
// " Enter 8 character name for level-%d variable number %d: " (without the
// leading blank when `leading_blank` is false) until the answer is not empty;
// empty answers print " Invalid response. Try again." and `max_empty` of them
// end the run (the engine's no-response code).
NameField ask_var_name(Engine& e, int level, int number, int max_empty, bool leading_blank = true);

// Opens level `lev` (0 or 1) of an ASCII source for text reading (fatal stop
// when it cannot be opened).
void open_ascii_level(Engine& e, RawData& raw, int lev);

}  // namespace trv
