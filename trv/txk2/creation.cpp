/*
 * Gathers what is needed to build an MDM from a level-1, a row and a column raw file, either by
 * console questions or from a template file, and writes the result back as a template. Index f is
 * 0, 1 or 2 for these files throughout. Both routes fill the same RunSettings and Creation and end
 * in write_mdm_template. The template reader acts on each line as it comes, so the raw data type
 * must precede formats and file names, and these must precede the variable blocks. Bad template
 * input ends the run through stop().
 */
#include "creation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "data/ascii_format.h"
#include "data/mdm_template.h"
#include "model/command_lines.h"
#include "data/package_readers.h"

namespace trv::txk2 {

namespace {

using command_text::starts_with_ci;

// Characters of a template line past this length are read and dropped, so the tail of an overlong
// line is not taken for the next line.
constexpr std::size_t template_line_capacity = 2047;
// The reader compares this with the start of the first line, ignoring case; the writer puts the
// same text first, so its output is accepted again.
constexpr const char* marker = "#TXK2 MDM CREATION TEMPLATE";
constexpr const char* file_words[3] = {"level-1", "row", "column"};
constexpr const char* mixed_ids = "ID's must be both be character or both numeric!\n";

// The message goes through "%s" because it can hold file or variable names, in which a percent
// sign must print as it stands.
[[noreturn]] void stop(Engine& e, const std::string& message) {
  con_printf(e, "%s", message.c_str());
  error_stop(e);
}

// Returns a reference into mdm, so callers set the count through it as well as read it. Any f
// other than 0 and 1 gives the column count.
int& var_count(CrossMdm& mdm, int f) { return f == 0 ? mdm.n1 : f == 1 ? mdm.nr : mdm.nc; }

void check_name(Engine& e, std::string_view name) {
  const std::string problem = data_file_name_problem(name);
  if (!problem.empty()) stop(e, problem);
}

// Opens file f of the current raw data type (ASCII: text lines; a package
// file up to its variable list).
void open_raw_file(Engine& e, Creation& cr, int f) {
  RawLevel& level = cr.raw.level.at(static_cast<std::size_t>(f));
  // A level-1 record carries both a row and a column ID; the row and column files each carry just
  // their own.
  level.id_slots = f == 0 ? 2 : 1;
  if (e.run.raw_data_type == raw_type::ascii) {
    // The old source and what was buffered from it go first, so that nothing of a previously named
    // file is left when the new one is opened.
    level.source.reset();
    level.have_line = false;
    level.items.clear();
    level.source = std::make_unique<FileTextSource>(open_file(e, resolve_data_path(cr.raw, level.file_name), "r"));
  } else if (e.run.raw_data_type != raw_type::other) {
    open_package_level(e, cr.raw, f);
  }
}

// Name-table entries 1.. from the variables chosen in a package file.
void names_from_choice(RunSettings& s, const Creation& cr, int f) {
  const NameList chosen = package_selected_names(cr.raw, f);
  // The count is set before make_intercept_names runs, and the names are copied last. The copy
  // does not grow the list: with three chosen variables, entries 1 to 3 must already exist. Entry
  // 0 is not touched.
  var_count(s.mdm, f) = static_cast<int>(chosen.size());
  make_intercept_names(s.mdm, f);
  std::copy(chosen.begin(), chosen.end(), s.mdm.names[static_cast<std::size_t>(f)].begin() + 1);
}

// The ID questions of file f's menu.
MenuSpec menu_of(const Engine& e, int f) {
  MenuSpec spec;
  const MenuSpec::IdQuestion row{var_mark::first_id, " What variable is the row ID?", "\n What variable is the row ID? "};
  // In the level-1 file the column ID is the second of two IDs, but in the column file it is the
  // only one and so takes the first mark. block() and write_mdm_template follow the same rule.
  const MenuSpec::IdQuestion column{f == 0 ? var_mark::second_id : var_mark::first_id, " What variable is the column ID?",
                                    " What variable is the column ID? "};
  static constexpr const char* labels[] = {"level-1", "row-level", "column-level"};
  spec.label = labels[f];
  if (f != 2) spec.ids.push_back(row);
  if (f != 1) spec.ids.push_back(column);
  const int type = e.run.raw_data_type;
  spec.kind_mismatch = type == raw_type::systat ? "IDs must be both be character or both numeric!\n" : mixed_ids;
  spec.fatal_code = 14;
  spec.choice_limit = (type == raw_type::sas || type == raw_type::stata) ? 500 : 0;
  return spec;
}

// The template reader.
class TemplateReader {
 public:
  // The reader borrows `in`; read_mdm_template opens and closes it.
  TemplateReader(Engine& e, RunSettings& s, Creation& cr, std::FILE* in) : e_(e), s_(s), cr_(cr), in_(in) {}
  int run();

 private:
  bool next_line(std::string& line);
  void raw_type(std::string_view value);
  void missing(std::string_view value);
  void count(int f, std::string_view value);
  void format(int f, std::string_view value);
  void file_name(int f, std::string_view value);
  void block(int f);
  bool ascii() const { return e_.run.raw_data_type == raw_type::ascii; }

  Engine& e_;
  RunSettings& s_;
  Creation& cr_;
  std::FILE* in_;
  // Set by count() and checked by missing() and block(), which need the number of variables before
  // they can fill their lists.
  bool count_given_[3] = {false, false, false};
  int id_kind_ = -1;  // numeric IDs 1, character 0, unknown -1
  // 1 if one missing-data code serves all level-1 variables; run() hands it back for the writer.
  int same_code_ = 0;
};

// False means the end of the file came before any character. An empty line gives true with an
// empty string, and a last line without a newline still counts. Trailing blanks and carriage
// returns are cut, so files with CR LF line ends read the same.
bool TemplateReader::next_line(std::string& line) {
  line.clear();
  int c = std::fgetc(in_);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::fgetc(in_)) {
    if (line.size() < template_line_capacity) line.push_back(static_cast<char>(c));
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return true;
}

std::string rest_after_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

// Dispatches on the keyword at the start of each line, ignoring case. missing() and block() read
// further lines from the same file, so the loop resumes after the codes or the end line they
// consumed.
int TemplateReader::run() {
  static const char* const counts[3] = {"NUML1VAR:", "NUMROWVAR:", "NUMCOLVAR:"};
  static const char* const formats[3] = {"L1FORMAT:", "ROWFORMAT:", "COLFORMAT:"};
  static const char* const names[3] = {"L1FNAME:", "ROWFNAME:", "COLFNAME:"};
  static const char* const begins[3] = {"*BEGIN L1VARS", "*BEGIN ROWVARS", "*BEGIN COLVARS"};
  std::string line;
  while (next_line(line)) {
    // A keyword must start in the first column: an indented line is skipped just like a comment.
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    const std::string_view t(line);
    // Call this only once the key has matched, since it cuts that many characters off. The result
    // is a view into `line`, which stays intact because the handlers read further lines into
    // strings of their own.
    const auto after = [&](std::string_view key) { return t.substr(key.size()); };
    if (starts_with_ci(t, "L1MISSING:")) {
      missing(after("L1MISSING:"));
    } else if (starts_with_ci(t, "TIMEOFDELETION:")) {
      const char c = command_text::first_upper(after("TIMEOFDELETION:"));
      // Any other letter keeps the value in force, which read_mdm_template starts at 1.
      if (c == 'N') cr_.delete_now = 1;
      if (c == 'A') cr_.delete_now = 0;
    } else if (starts_with_ci(t, "RAWDATTYPE:")) {
      raw_type(after("RAWDATTYPE:"));
    } else if (starts_with_ci(t, "MDMNAME:")) {
      e_.run.mdm_name = rest_after_blanks(after("MDMNAME:"));
      check_name(e_, e_.run.mdm_name);
    } else {
      bool matched = false;
      for (int f = 0; f < 3 && !matched; ++f) {
        if (starts_with_ci(t, counts[f])) {
          count(f, after(counts[f]));
        } else if (starts_with_ci(t, formats[f])) {
          format(f, after(formats[f]));
        } else if (starts_with_ci(t, names[f])) {
          file_name(f, after(names[f]));
        } else if (starts_with_ci(t, begins[f])) {
          block(f);
        } else {
          // No key fits this f, so try the next file. A line that fits none of the three is passed
          // over without a message.
          continue;
        }
        matched = true;
      }
    }
  }
  return same_code_;
}

void TemplateReader::raw_type(std::string_view value) {
  struct Word {
    const char* text;
    int code;
  };
  // Matched as prefixes in this order, ignoring case, so "stat" and "Stata" both give stata. An
  // empty value matches nothing and stops the run.
  static constexpr Word words[] = {{"ASCII", raw_type::ascii}, {"SYSTAT", raw_type::systat}, {"SAS", raw_type::sas},
                                   {"SPSS", raw_type::spss},   {"STAT", raw_type::stata},    {"DBMS", raw_type::dbms},
                                   {"OTHER", raw_type::other}};
  const std::string word = rest_after_blanks(value);
  for (const Word& w : words) {
    if (starts_with_ci(word, w.text)) {
      e_.run.raw_data_type = w.code;
      return;
    }
  }
  stop(e_, "Invalid raw data type.\n");
}

// For package data only the flag is set. For ASCII data the value must be y/SAME with one code on
// the next line, or y/DIFFERENT with one code line per level-1 variable.
void TemplateReader::missing(std::string_view value) {
  const char c = command_text::first_upper(value);
  if (c == 'N') s_.mdm.level1_missing = 0;
  if (c != 'Y') return;
  s_.mdm.level1_missing = 1;
  if (!ascii()) return;
  if (!count_given_[0]) stop(e_, "Must specify raw data type and input file name before variable names!\n");
  const char* bad = "Incorrect specification of ASCII missing information!\n";
  // The slash must be the second character of the value, so a blank after the colon is not
  // accepted here: " y/SAME" has 'y' in that place.
  if (value.size() < 2 || value[1] != '/') stop(e_, bad);
  const std::string_view how = value.substr(2);
  const int n1 = s_.mdm.n1;
  std::vector<double>& codes = cr_.raw.level[0].missing_codes;
  // Takes the very next line; blank and # lines are not skipped as they are in block(), but stop
  // the run because no number is found. strtod leaves `end` at the start when nothing converts;
  // text after a number is ignored.
  const auto read_code = [&] {
    std::string line;
    if (!next_line(line)) stop(e_, bad);
    char* end = nullptr;
    const double v = std::strtod(line.c_str(), &end);
    if (end == line.c_str()) stop(e_, bad);
    return v;
  };
  if (starts_with_ci(how, "SAME")) {
    // With n1 = 3 and a line -99 the list becomes -99, -99, -99, so later code can index it by
    // variable in either case.
    codes.assign(static_cast<std::size_t>(n1), read_code());
    same_code_ = 1;
  } else if (starts_with_ci(how, "DIFFERENT")) {
    codes.assign(static_cast<std::size_t>(n1), 0.0);
    for (double& code : codes) code = read_code();
    same_code_ = 0;
  } else {
    stop(e_, bad);
  }
}

void TemplateReader::count(int f, std::string_view value) {
  const long n = leading_int(value);
  if (n < 1 || n > max_raw_vars) stop(e_, format_text("Invalid number of %s variables.\n", file_words[f]));
  // The count is kept both with the raw file and in the MDM settings; the two must agree.
  cr_.raw.level[static_cast<std::size_t>(f)].var_count = static_cast<int>(n);
  var_count(s_.mdm, f) = static_cast<int>(n);
  make_intercept_names(s_.mdm, f);
  count_given_[f] = true;
}

void TemplateReader::format(int f, std::string_view value) {
  if (e_.run.raw_data_type == 0) stop(e_, "Must specify raw data type before input file name!\n");
  const std::string text = rest_after_blanks(value);
  if (text.size() > format_capacity) stop(e_, format_text("The %s format is longer than 1023 characters!\n", file_words[f]));
  cr_.raw.level[static_cast<std::size_t>(f)].format = text;
}

// Opens the file at once: block() looks variables up in a package file's variable list, which has
// to be loaded by then.
void TemplateReader::file_name(int f, std::string_view value) {
  if (e_.run.raw_data_type == 0) stop(e_, "Must specify raw data type before input file name!\n");
  RawLevel& file = cr_.raw.level[static_cast<std::size_t>(f)];
  file.file_name = rest_after_blanks(value);
  check_name(e_, file.file_name);
  open_raw_file(e_, cr_, f);
}

// Reads a block up to its *END line. ASCII names go straight into the name table; for a package
// file each line marks a variable, and the table is filled from the marks at the end.
void TemplateReader::block(int f) {
  static const char* const ends[3] = {"*END L1VARS", "*END ROWVARS", "*END COLVARS"};
  RawLevel& file = cr_.raw.level[static_cast<std::size_t>(f)];
  const bool package = !ascii();
  // Besides the order of lines, this guarantees that file.package is set for package data and that
  // the name table has been sized for ASCII data.
  if (e_.run.raw_data_type == 0 || file.file_name.empty() || (package && !file.package) ||
      (!package && !count_given_[f])) {
    stop(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  std::string next;
  // Skips blank, indented and # lines. End of file stops the run, so the loops below cannot run on
  // without an *END line.
  const auto read_or_end = [&] {
    for (;;) {
      if (!next_line(next)) stop(e_, format_text("Did not find %s!\n", ends[f]));
      if (!(next.empty() || next[0] == ' ' || next[0] == '#')) return;
    }
  };
  if (!package) {
    s_.mdm.numeric_ids = 0;
    id_kind_ = 0;
  } else {
    clear_package_marks(cr_.raw, f);
    // The ID lines must come first in the block, ROWID before COLID in level-1. While id_kind_ is
    // -1 an ID of either kind fits; once it is 0 or 1, later IDs in all three files must be of the
    // same kind.
    const auto id_line = [&](const char* key, int id_mark) {
      read_or_end();
      if (!starts_with_ci(next, key)) stop(e_, "ID specification must immediately follow *begin line!\n");
      const int v = find_var_by_name(e_, cr_.raw, f, rest_after_blanks(std::string_view(next).substr(std::strlen(key))));
      if (v < 0) stop(e_, "id variable not found!\n");
      if (id_kind_ >= 0 && id_kind_ != (package_var_numeric(cr_.raw, f, v) ? 1 : 0)) stop(e_, mixed_ids);
      mark_package_id(e_, cr_.raw, f, v, id_mark, id_kind_);
      s_.mdm.numeric_ids = id_kind_;
    };
    if (f != 2) id_line("ROWID:", var_mark::first_id);
    if (f != 1) id_line("COLID:", f == 0 ? var_mark::second_id : var_mark::first_id);
  }
  NameList& names = s_.mdm.names[static_cast<std::size_t>(f)];
  int stored = 0;
  std::vector<std::string> written;
  for (;;) {
    read_or_end();
    if (starts_with_ci(next, ends[f])) break;
    if (next.size() > 12) stop(e_, long_name_refusal(next));
    if (!package) {
      // Guards the table's size: with a count of 2, a third name stops the run here instead of
      // being stored.
      if (stored >= var_count(s_.mdm, f)) stop(e_, format_text("Did not find %s!\n", ends[f]));
      // The increment comes first so that names start at entry 1. Only the first 8 characters are
      // used, while `written` keeps the whole name for the check after the loop.
      names[static_cast<std::size_t>(++stored)] = make_var_name(next.substr(0, 8));
      written.push_back(next);
      continue;
    }
    const int v = find_var_by_name(e_, cr_.raw, f, next);
    if (v < 0) stop(e_, format_text("Variable %s not found!\n", next.c_str()));
    mark_package_selected(e_, cr_.raw, f, v);
  }
  const std::string merged = merged_names_refusal(written, f == 0 ? "level-1" : f == 1 ? "row" : "column");
  if (!merged.empty()) stop(e_, merged);
  if (package) names_from_choice(s_, cr_, f);
}

// The name of the variable of file f marked `id_mark`.
std::string id_name(const RawLevel& file, int id_mark) {
  // The first variable with the mark wins; none gives an empty string. The caller must make sure
  // that file.package is set.
  for (const PackageVar& var : file.package->vars) {
    if (var.mark == id_mark) return trimmed(var.name);
  }
  return {};
}

}  // namespace

// The console route. The type is asked first because opening the files, the menus and the
// missing-data questions all depend on it.
void ask_raw_data_type(Engine& e, RunSettings& s, Creation& cr) {
  s.mdm.level1_missing = 0;
  e.run.raw_data_type = ask_raw_source_type(e);
  const bool ascii = e.run.raw_data_type == raw_type::ascii;
  for (int f = 0; f < 3; ++f) {
    RawLevel& file = cr.raw.level[static_cast<std::size_t>(f)];
    if (ascii) {
      file.var_count = static_cast<int>(ask_int(
          e, 1, 1000, format_text("\nInput number of %s variables (not including the character ID): ", file_words[f])));
      var_count(s.mdm, f) = file.var_count;
      if (f == 2) con_printf(e, "The first A field must be a character column id\n");
      file.format = ask_format(e, format_text(" Input format of %s file: ", file_words[f]));
    }
    file.file_name = ask_raw_file(e, cr.raw, format_text("\nInput name of %s file: ", file_words[f]));
  }
  for (int f = 0; f < 3; ++f) open_raw_file(e, cr, f);
  if (ascii) {
    s.mdm.numeric_ids = 0;
    // All three counts must be known by now, and the names typed below go into entries 1 on, so
    // this has to come before the loop.
    make_intercept_names(s.mdm, -1);
    constexpr int max_empty_names = 25;
    for (int f = 0; f < 3; ++f) {
      NameList& names = s.mdm.names[static_cast<std::size_t>(f)];
      for (int i = 1; i <= var_count(s.mdm, f); ++i) {
        std::string line;
        for (int empty = 0;; ++empty) {
          // Blank answers are counted per variable: the 26th in a row brings `empty` to 26 and
          // ends the run. End of input ends it at once.
          if (empty > max_empty_names) fatal_error(e, 14);
          con_printf(e, "Enter 8 character name for level-%d variable number %d: ", f + 1, i);
          if (!read_console_line(e, line)) fatal_error(e, 14);
          line = trim_right(line);
          if (line.find_first_not_of(' ') != std::string::npos) break;
          con_printf(e, " Invalid response. Try again.\n");
        }
        names[static_cast<std::size_t>(i)] = make_var_name(rest_after_blanks(line).substr(0, 8));
      }
      con_printf(e, "\n");
    }
  } else {
    // Carried through all three menus, so the kind of ID met in one file also binds the next.
    int id_kind = -1;
    for (int f = 0; f < 3; ++f) {
      NameList chosen;
      select_package_variables(e, cr.raw, f, f + 1, menu_of(e, f), chosen, id_kind);
      names_from_choice(s, cr, f);
    }
    s.mdm.numeric_ids = id_kind == 1 ? 1 : 0;
  }
  int same_code = 0;
  // Asked after the variables are known, since the code list needs their number and the prompts
  // show their names. Package data gets only the flag.
  if (ask_yes_no(e, "Are there missing data in the level-1 file?")) {
    s.mdm.level1_missing = 1;
    if (ascii) {
      std::vector<double>& codes = cr.raw.level[0].missing_codes;
      const auto n1 = static_cast<std::size_t>(s.mdm.n1);
      if (ask_yes_no(e, "Is the missing value the same for all variables?")) {
        same_code = 1;
        codes.assign(n1, ask_real(e, -1.0e9, 1.0e9, "Enter the number that represents missing data"));
      } else {
        codes.assign(n1, 0.0);
        for (std::size_t k = 0; k < n1; ++k) {
          // Code k belongs to name k + 1 because names start at entry 1. The precision in %8.8s
          // limits the read to eight characters.
          codes[k] = ask_real(e, -1.0e9, 1.0e9,
                              format_text("Enter the value for missing data for %8.8s", s.mdm.names[0][k + 1].data()));
        }
      }
    }
  }
  cr.same_code = same_code;
  e.run.mdm_name = ask_new_mdm_name(e);
  write_mdm_template(e, s, cr, same_code);
}

void read_mdm_template(Engine& e, RunSettings& s, Creation& cr, const std::string& path) {
  s.mdm.level1_missing = 0;
  cr.delete_now = 1;
  // 0 stands for "not given yet"; format(), file_name() and block() refuse to go on while it
  // holds.
  e.run.raw_data_type = 0;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // Must be set before the reader runs, because file names are resolved through cr.raw as soon as
  // their lines are read.
  cr.raw.base_dir = folder.string();
  cr.raw.template_file = path;
  refuse_nul_in_template(e, path);
  std::FILE* in = open_file(e, path, "r");
  // Closes the template on return and also if an exception passes through. It is declared before
  // the reader, so the stream outlives it.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{in};
  TemplateReader reader(e, s, cr, in);
  std::string first;
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
    if (first.size() < template_line_capacity) first.push_back(static_cast<char>(c));
  }
  if (!starts_with_ci(first, marker)) {
    stop(e, format_text("%s does not seem to be a %s mdm template file!\n", path.c_str(), e.params.name.c_str()));
  }
  cr.same_code = reader.run();
  if (e.run.mdm_name.empty()) stop(e, format_text("%s does not name the MDM file!\n", path.c_str()));
  for (int f = 0; f < 3; ++f) {
    // Data of type `other` may leave the file names out, as open_raw_file opens nothing for it.
    if (cr.raw.level[static_cast<std::size_t>(f)].file_name.empty() && e.run.raw_data_type != raw_type::other) {
      stop(e, format_text("%s does not name the %s file!\n", path.c_str(), file_words[f]));
    }
  }
  write_mdm_template(e, s, cr, cr.same_code);
}

// Builds the whole text in memory, then writes it in one go. The order of lines is the one
// TemplateReader needs: type, file names, counts and formats, missing data, then the blocks.
void write_mdm_template(Engine& e, const RunSettings& s, const Creation& cr, int same_code) {
  static const char* const keys[3] = {"l1", "row", "col"};
  const int type = e.run.raw_data_type;
  const bool ascii = type == raw_type::ascii;
  std::string out;
  append(out, "%s\n", marker);
  append(out, "rawdattype:%s\n", raw_type_word(type));
  for (int f = 0; f < 3; ++f) append(out, "%sfname:%s\n", keys[f], cr.raw.level[static_cast<std::size_t>(f)].file_name.c_str());
  if (ascii) {
    for (int f = 0; f < 3; ++f) append(out, "num%svar:%ld\n", keys[f], static_cast<long>(cr.raw.level[static_cast<std::size_t>(f)].var_count));
    for (int f = 0; f < 3; ++f) append(out, "%sformat:%s\n", keys[f], cr.raw.level[static_cast<std::size_t>(f)].format.c_str());
  }
  // The line is left open here so that /SAME or /DIFFERENT can follow the letter; the other branch
  // just ends it. One shared code of -99 gives "l1missing:y/SAME" and then "-99.000000".
  append(out, "l1missing:%s", s.mdm.level1_missing ? "y" : "n");
  const std::vector<double>& codes = cr.raw.level[0].missing_codes;
  if (ascii && s.mdm.level1_missing && !codes.empty()) {
    if (same_code) {
      append(out, "/SAME\n%lf\n", codes[0]);
    } else {
      append(out, "/DIFFERENT\n");
      for (double code : codes) append(out, "%lf\n", code);
    }
  } else {
    append(out, "\n");
  }
  append(out, "timeofdeletion:%s\n", cr.delete_now ? "now" : "analysis");
  append(out, "mdmname:%s\n", e.run.mdm_name.c_str());
  static const char* const blocks[3] = {"l1vars", "rowvars", "colvars"};
  for (int f = 0; f < 3; ++f) {
    const RawLevel& file = cr.raw.level[static_cast<std::size_t>(f)];
    append(out, "*begin %s\n", blocks[f]);
    // The ID lines directly follow *begin, row before column, as block() demands. ASCII blocks
    // have none.
    if (!ascii && file.package) {
      if (f != 2) append(out, "rowid:%s\n", id_name(file, var_mark::first_id).c_str());
      if (f != 1) append(out, "colid:%s\n", id_name(file, f == 0 ? var_mark::second_id : var_mark::first_id).c_str());
    }
    const NameList& names = s.mdm.names[static_cast<std::size_t>(f)];
    const int n = f == 0 ? s.mdm.n1 : f == 1 ? s.mdm.nr : s.mdm.nc;
    // Entry 0 is left out, and the size check keeps the loop inside the list if the count is
    // larger than the table.
    for (int i = 1; i <= n && static_cast<std::size_t>(i) < names.size(); ++i) {
      append(out, "%s\n", trimmed(names[static_cast<std::size_t>(i)]).c_str());
    }
    append(out, "*end %s\n", blocks[f]);
  }
  std::FILE* f = open_template_file(e);
  std::fwrite(out.data(), 1, out.size(), f);  // a short write leaves the error flag for the close
  close_template_file(e, f);
}

}  // namespace trv::txk2
