// The MDM creation template ("creatmdm.mdmt") and the raw-data dialogue.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "base/names.h"
#include "data/raw_data.h"

namespace trv {

struct Engine;

// The template's first-line marker: "#TRV2 MDM CREATION TEMPLATE" for TRV2S.
std::string mdm_template_marker(const Engine& e);
// true when `first_line` begins with the marker (case ignored).
bool is_mdm_template(const Engine& e, std::string_view first_line);

// `read_mdm_template`: reads the template at `path` into `raw` and
// Engine::mdm / Engine::run (raw data type, MDM name), opens the raw files,
// then rewrites "creatmdm.mdmt".  Names without a separator are taken in the
// template's folder.  A bad line ends the run with its message.
void read_mdm_template(Engine& e, RawData& raw, const std::string& path);

// `ask_raw_data`: the console dialogue for an ordinary MDM (the driver has
// asked for growth_model); opens the raw files and writes "creatmdm.mdmt".
void ask_raw_data(Engine& e, RawData& raw);

// "\nInput name of level-%1d file: " until the answer names an existing file;
// a missing SAS transport file may be made from its data set
// (convert_sas_dataset).  Returns the name as typed.
std::string ask_package_file(Engine& e, const RawData& raw, int lev);

// The part of ask_raw_data for SYSTAT, SAS transport, SPSS and Stata files
// (raw data type set): the two files, their menus, the missing-data
// questions and the MDM name; writes "creatmdm.mdmt".
void ask_package_data(Engine& e, RawData& raw);

// "\nInput name of level-%1d file: " (lev + 1) until an existing file is named;
// for SAS input a missing transport file may be made by convert_sas_dataset.
std::string ask_package_file(Engine& e, const RawData& raw, int lev);
// `prompt` until an existing file is named; for SAS input a missing transport
// file may be made by convert_sas_dataset.
std::string ask_raw_file(Engine& e, const RawData& raw, std::string_view prompt);

// `write_mdm_template`: writes "creatmdm.mdmt" in the current folder from the
// state in `raw` and `e`.  --> other_text: written after the slash of type-9
// file lines; --> same_code: 1 when one missing code serves all level-1 variables.
void write_mdm_template(Engine& e, const RawData& raw, std::string_view other_text, int same_code);

// Pieces of the creation templates that the engines share.

// true when `text` begins with `prefix`, case ignored.
bool starts_with_nocase(std::string_view text, std::string_view prefix);
// `text` without its leading blanks and tabs.
std::string skip_blanks(std::string_view text);
// The names of one level as written (`level` 1, 2, 3; TXK2S names its files instead through
// `what`): "" when no two keep the same first 8 characters, the part an MDM file keeps, while
// differing after them; else the refusal naming both.
std::string merged_names_refusal(const std::vector<std::string>& written, const std::string& what);
// The refusal of a variable-block line longer than the 12 characters a name line holds: the
// message, the limit and the way on (the MDM file keeps the first 8 characters of a name).
std::string long_name_refusal(const std::string& line);
// The character at `i` in upper case; '\0' past the end.
char upper_at(std::string_view text, std::size_t i);

// Stops the run (status 1) when the template at `path` holds a NUL byte, naming
// its line: a NUL would cut the name or value it stands in.
void refuse_nul_in_template(Engine& e, const std::string& path);

// The lines of a template: each cut at 2047 characters, trailing blanks removed.
class TemplateLines {
 public:
  explicit TemplateLines(TextSource& source) : source_(source) {}
  bool next(std::string& line);

 private:
  TextSource& source_;
};

// The codes after "l1missing:y/SAME" (one line) or "l1missing:y/DIFFERENT"
// (one line per variable of raw.level[0]); `line` is the key line.  Sets the
// level-1 missing codes and raw.same_missing_code; a bad form stops the run
// with "Incorrect specification of ASCII missing information!".
void read_template_missing_codes(Engine& e, TemplateLines& lines, std::string_view line, RawData& raw);

// The names of an ASCII variable block up to the line `closing` into entries
// 1..count of `names` (leading blanks skipped, made name fields).
void read_template_names(Engine& e, TemplateLines& lines, int lev, const std::string& closing, NameList& names,
                         int count);

// An ID line of a package variable block: "<key>:" and the variable's name.
struct TemplateIdLine {
  int mark;         // var_mark::first_id or second_id
  const char* key;  // "level2id", "level3id"
};

// A package variable block: the ID lines in the order of `ids`, then one
// variable a line up to `closing`; marks them in the level's file and returns
// the names of the selected variables in the reader's order.  `id_kind`: see
// mark_package_id.
NameList read_template_package_block(Engine& e, TemplateLines& lines, RawData& raw, int lev,
                                     std::span<const TemplateIdLine> ids, const std::string& closing, int& id_kind);

// A format line's value: checked (a bad format stops the run) and set as the
// level's format; false when the value is empty.
bool set_template_format(Engine& e, RawData& raw, int lev, std::string_view value);
// A file-name line's value: checked, stored and opened for the raw data type
// (ASCII text, a package file; type "other" opens nothing); false when empty.
bool set_template_file_name(Engine& e, RawData& raw, int lev, std::string_view value);

// The name of the run's copy of its template: "creatmdm.mdmt", or
// "creatmdm.new.mdmt" when "creatmdm.mdmt" is an input of the run (the template
// read with -r), which is never written over.
std::string template_copy_name(const Engine& e);
// The copy opened for writing (a failure stops the run; another name is said
// on the console), and finished (a write failure throws IoError): it goes into
// place with the MDM file (commit_creation_outputs), or, where the creation
// stops on an error, with the statistics file that says why.
std::FILE* open_template_file(Engine& e);
void close_template_file(Engine& e, std::FILE* f);
// Puts the finished template copies in place (IoError where one cannot be written).
void put_template_copies_in_place(Engine& e);

// The "l1missing:" line (with the ASCII codes), "timeofdeletion:" and "mdmname:".
void write_template_deletion_lines(std::FILE* f, const Engine& e, const RawLevel& l1, int same_code);

// The variable block of level `lev`: for a package file its ID lines and the
// selected variables (with `bare_names` as the dictionary spells them, else
// as name fields), for ASCII data entries 1..n of `names`.
void write_template_block(std::FILE* f, const RawData& raw, int lev, std::span<const TemplateIdLine> ids,
                          const NameList& names, int n, bool bare_names);

// A missing code of a template line: one number, blanks around it allowed.
bool parse_missing_code(std::string_view text, double& value);

// The level-1 missing-data questions of the raw-data dialogues: sets
// l1_missing and delete_now, and for ASCII data the level-1 missing codes of
// `raw` (one per variable of raw.level[0]; `l1_names` names them).  Returns 1
// (also in raw.same_missing_code) when one code serves all variables.
int ask_level1_missing(Engine& e, RawData& raw, const NameList& l1_names);

}  // namespace trv
