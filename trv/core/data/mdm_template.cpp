/*
 * Collects the settings of an MDM creation, either from a keyword template or from a console
 * dialogue, into the same RawData and Engine fields, and writes them out again as a template.
 * Reading is a single pass: the keyword lines set fields and open raw files as they are met, so
 * some keywords must come before others, and a final check names what was left out. The written
 * template keeps to that order and can be read back. Its stream stays open in
 * Engine::creation_outputs until the creation puts its outputs in place.
 */
#include "data/mdm_template.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "data/package_readers.h"

namespace trv {

namespace {

const char* const template_file_name = "creatmdm.mdmt";

// The message goes through "%s", so a percent sign in a template line or file name is printed as
// it stands.
[[noreturn]] void stop_with(Engine& e, const std::string& message) {
  con_printf(e, "%s", message.c_str());
  error_stop(e);
}

// Makes n + 1 entries, with the intercept at 0 and the variables from 1 on. Names stored before
// are lost, so this has to run before a level's names are read. `lev` counts from 0,
// intercept_name from 1.
void allocate_names(MdmData& mdm, int lev, int n) {
  NameList& names = lev == 0 ? mdm.l1_names : mdm.l2_names;
  names.assign(static_cast<std::size_t>(n) + 1, blank_name());
  names[0] = intercept_name(lev + 1);
  (lev == 0 ? mdm.l1_var_count : mdm.l2_var_count) = n;
}

// Reads the template line by line.
class TemplateReader {
 public:
  // The line source is shared with the block and missing-code readers: they take their extra lines
  // from it, and run() goes on with the line after them.
  TemplateReader(Engine& e, RawData& raw, TextSource& source) : e_(e), raw_(raw), lines_(source) {}

  void run();

 private:
  bool next_line(std::string& line) { return lines_.next(line); }
  void on_raw_type(std::string_view value);
  void on_var_count(int lev, std::string_view line, std::string_view value);
  void on_format(int lev, std::string_view value);
  void on_file_name(int lev, std::string_view value);
  void on_missing(std::string_view line, std::string_view value);
  void on_block(int lev);
  void check_complete();
  // 0 stands for "not given yet": read_mdm_template sets it before reading, and on_raw_type
  // refuses a word that yields it.
  bool type_set() const { return e_.run.raw_data_type != 0; }
  bool ascii() const { return e_.run.raw_data_type == raw_type::ascii; }
  void on_package_block(int lev, const std::string& closing);

  Engine& e_;
  RawData& raw_;
  TemplateLines lines_;
  // Indexed by level, 0 for level 1 and 1 for level 2. The handlers use these flags to enforce the
  // order of keywords, check_complete to find what is absent.
  bool count_given_[2] = {false, false};
  bool format_given_[2] = {false, false};
  bool file_given_[2] = {false, false};
  bool block_read_[2] = {false, false};
  bool mdm_name_given_ = false;
  int id_kind_ = -1;  // package types: 1 numeric IDs, 0 character, -1 no ID yet
};

// Takes the template line by line and hands each keyword to its handler. Keywords match ignoring
// case, a line with an unknown keyword is passed over, and a repeated simple setting replaces the
// earlier one.
void TemplateReader::run() {
  std::string line;
  while (next_line(line)) {
    // A line that starts with a blank or tab counts as a comment, so an indented keyword has no
    // effect.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#') continue;
    const std::string_view l(line);
    auto value_after = [&](std::string_view key) { return l.substr(key.size()); };
    if (starts_with_nocase(l, "VKNOWN:")) {
      // Position 7 is the character right after "VKNOWN:". If it is absent or neither Y nor N, the
      // value set before the reading stays; growthmodel and timeofdeletion work the same way.
      const char c = upper_at(l, 7);
      if (c == 'Y') raw_.vknown = 1;
      if (c == 'N') raw_.vknown = 0;
    } else if (starts_with_nocase(l, "GROWTHMODEL:")) {
      const char c = upper_at(l, 12);
      if (c == 'Y') e_.mdm.growth_model = 1;
      if (c == 'N') e_.mdm.growth_model = 0;
    } else if (starts_with_nocase(l, "RAWDATTYPE:")) {
      on_raw_type(value_after("RAWDATTYPE:"));
    } else if (starts_with_nocase(l, "NUML1VAR:")) {
      on_var_count(0, l, value_after("NUML1VAR:"));
    } else if (starts_with_nocase(l, "NUML2VAR:")) {
      on_var_count(1, l, value_after("NUML2VAR:"));
    } else if (starts_with_nocase(l, "L1FORMAT:")) {
      on_format(0, value_after("L1FORMAT:"));
    } else if (starts_with_nocase(l, "L2FORMAT:")) {
      on_format(1, value_after("L2FORMAT:"));
    } else if (starts_with_nocase(l, "L1FNAME:")) {
      on_file_name(0, value_after("L1FNAME:"));
    } else if (starts_with_nocase(l, "L2FNAME:")) {
      on_file_name(1, value_after("L2FNAME:"));
    } else if (starts_with_nocase(l, "L1MISSING:")) {
      on_missing(l, value_after("L1MISSING:"));
    } else if (starts_with_nocase(l, "TIMEOFDELETION:")) {
      const char c = upper_at(l, 15);
      if (c == 'N') e_.mdm.delete_now = 1;
      if (c == 'A') e_.mdm.delete_now = 0;
    } else if (starts_with_nocase(l, "MDMNAME:")) {
      const std::string name = skip_blanks(value_after("MDMNAME:"));
      check_data_file_name(e_, name);
      e_.run.mdm_name = name;
      // An empty name is not refused at once; the flag stays false and check_complete reports
      // MDMNAME: as absent.
      mdm_name_given_ = !name.empty();
    } else if (starts_with_nocase(l, "*BEGIN L") && l.size() >= 13 && starts_with_nocase(l.substr(9), "VARS") &&
               (l[8] == '1' || l[8] == '2')) {
      on_block(l[8] - '1');
    }
  }
  check_complete();
}

void TemplateReader::on_raw_type(std::string_view value) {
  const int code = raw_type_from_word(value);
  if (code == 0) stop_with(e_, "Invalid raw data type.\n");
  if (code == raw_type::other) stop_with(e_, "Raw data type OTHER has no reader; unable to continue.\n");
  e_.run.raw_data_type = code;
}

void TemplateReader::on_var_count(int lev, std::string_view line, std::string_view value) {
  const long n = leading_int(value);
  // The range is checked before the number is narrowed to int and used to size the name table.
  if (n < 0 || n > max_raw_vars) {
    stop_with(e_, format_text("Invalid number of variables: %.*s\n", static_cast<int>(line.size()), line.data()));
  }
  // With no raw data type given yet, the count is taken as for ASCII; a package block read later
  // replaces it.
  if (type_set() && !ascii()) return;  // a package file gives its own variables
  // A count after the names would make allocate_names blank the table just filled.
  if (block_read_[lev]) {
    stop_with(e_, format_text("NUML%dVAR: must come before the level-%d variable names!\n", lev + 1, lev + 1));
  }
  raw_.level[static_cast<std::size_t>(lev)].var_count = static_cast<int>(n);
  allocate_names(e_.mdm, lev, static_cast<int>(n));
  count_given_[lev] = true;
}

void TemplateReader::on_format(int lev, std::string_view value) {
  if (!type_set()) stop_with(e_, "Must specify raw data type before input file name!\n");
  // a variance-known template has no level-2 format
  if (set_template_format(e_, raw_, lev, value)) format_given_[lev] = true;
}

void TemplateReader::on_file_name(int lev, std::string_view value) {
  // The type has to be known here because the file is opened at once, by a reader chosen from that
  // type.
  if (!type_set()) stop_with(e_, "Must specify raw data type before input file name!\n");
  // a variance-known template names no level-2 file
  if (set_template_file_name(e_, raw_, lev, value)) file_given_[lev] = true;
}

void TemplateReader::on_missing(std::string_view line, std::string_view value) {
  const char c = upper_at(value, 0);
  if (c == 'N') {
    e_.mdm.l1_missing = 0;
    return;
  }
  if (c != 'Y') return;
  // ASCII needs the level-1 variable count first, since it decides how many missing codes are
  // stored and, for DIFFERENT, how many lines are read.
  if (!type_set() || (ascii() && !count_given_[0])) {
    stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  e_.mdm.l1_missing = 1;
  // A package reader delivers missing values itself, so its template has no code lines to read.
  if (!ascii()) return;
  read_template_missing_codes(e_, lines_, line, raw_);
}

void TemplateReader::on_block(int lev) {
  // The level-2 block of a variance-known template gives names without a file; otherwise the file
  // must come first, since package names are looked up in it.
  const bool file_needed = !(raw_.vknown && lev == 1);
  if (!type_set() || (file_needed && !file_given_[lev])) {
    stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  const std::string closing = format_text("*END L%dVARS", lev + 1);
  if (!ascii()) {
    on_package_block(lev, closing);
    return;
  }
  if (!count_given_[lev]) {
    stop_with(e_, format_text("Must specify the number of level-%d variables before variable names!\n", lev + 1));
  }
  NameList& names = lev == 0 ? e_.mdm.l1_names : e_.mdm.l2_names;
  read_template_names(e_, lines_, lev, closing, names, lev == 0 ? e_.mdm.l1_var_count : e_.mdm.l2_var_count);
  block_read_[lev] = true;
}

// A block of a package file: "level2id:" and the ID's name, then the names of
// the variables; the name table follows the order the reader delivers them.
void TemplateReader::on_package_block(int lev, const std::string& closing) {
  static constexpr TemplateIdLine ids[] = {{var_mark::first_id, "level2id"}};
  // id_kind_ is carried from one level's block to the other, so that the ID marking sees the kind
  // of ID met first.
  const NameList selected = read_template_package_block(e_, lines_, raw_, lev, ids, closing, id_kind_);
  allocate_names(e_.mdm, lev, static_cast<int>(selected.size()));
  NameList& names = lev == 0 ? e_.mdm.l1_names : e_.mdm.l2_names;
  // Starts at entry 1, which leaves the intercept that allocate_names put at 0.
  std::copy(selected.begin(), selected.end(), names.begin() + 1);
  e_.mdm.numeric_ids = id_kind_ > 0 ? 1 : 0;
  count_given_[lev] = true;
  block_read_[lev] = true;
}

// What an MDM creation needs that the template left out.
void TemplateReader::check_complete() {
  std::string missing;
  // Keeps the first absent keyword alone, so the message names one, in the order of the calls
  // below.
  auto need = [&](bool given, const char* key) {
    if (!given && missing.empty()) missing = key;
  };
  need(type_set(), "RAWDATTYPE:");
  need(count_given_[0], "NUML1VAR:");
  need(count_given_[1], "NUML2VAR:");
  need(file_given_[0], "L1FNAME:");
  need(format_given_[0] || !ascii(), "L1FORMAT:");
  if (!raw_.vknown) {
    need(file_given_[1], "L2FNAME:");
    need(format_given_[1] || !ascii(), "L2FORMAT:");
  }
  // An ASCII level with no variables may leave out its names block; a package level may not,
  // because the block also names the ID.
  need(block_read_[0] || (ascii() && e_.mdm.l1_var_count == 0), "*BEGIN L1VARS");
  need(block_read_[1] || (ascii() && e_.mdm.l2_var_count == 0), "*BEGIN L2VARS");
  need(mdm_name_given_, "MDMNAME:");
  if (!missing.empty()) stop_with(e_, format_text("The template does not give %s\n", missing.c_str()));
  // Stops a template that says y but ends up without codes, such as one with numl1var:0, where
  // even SAME stores an empty list.
  if (ascii() && e_.mdm.l1_missing && raw_.level[0].missing_codes.empty()) {
    stop_with(e_, "Incorrect specification of ASCII missing information!\n");
  }
}

const char* yes_no(int flag) { return flag ? "y" : "n"; }

}  // namespace

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  // The length is tested first because a string_view need not end in NUL, and the comparison must
  // not run past it.
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string skip_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

char upper_at(std::string_view text, std::size_t i) {
  // A position past the end gives NUL, which matches no option letter, so callers need no length
  // check. The cast keeps characters above 127 in the range toupper accepts.
  return i < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : '\0';
}

// Reads the whole file as bytes and stops the run at the first NUL, quoting the line number and
// the text before it. It runs ahead of the line reader, so no setting is taken from such a file.
void refuse_nul_in_template(Engine& e, const std::string& path) {
  std::FILE* f = open_file(e, path, "rb");
  std::string bytes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string::npos) return;
  // Searches backwards from the NUL for the last line end; the line starts just after it, or at 0
  // when there is none.
  const std::size_t end_before = bytes.find_last_of("\r\n", nul);
  const std::size_t start = end_before == std::string::npos ? 0 : end_before + 1;
  const long line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<long>(start), '\n');
  const std::string before = bytes.substr(start, nul - start);
  con_printf(e, "%s, line %ld holds a NUL character after \"%s\": a template is plain text\n", path.c_str(), line,
             before.c_str());
  error_stop(e);
}

bool TemplateLines::next(std::string& line) {
  constexpr std::size_t capacity = 2047;
  if (!source_.read_line(line)) return false;
  // Characters beyond 2047 are dropped without a message, and trailing blanks go afterwards, so a
  // line of blanks arrives empty.
  if (line.size() > capacity) line.resize(capacity);
  line = trim_right(line);
  return true;
}

// Reads the codes that follow an l1missing line. SAME takes one line and repeats its code for the
// n level-1 variables; DIFFERENT takes n lines in variable order. Blank lines are not skipped: an
// empty one fails as a code and stops the run.
void read_template_missing_codes(Engine& e, TemplateLines& lines, std::string_view line, RawData& raw) {
  const std::string bad = "Incorrect specification of ASCII missing information!\n";
  // In "l1missing:y/SAME" the y is character 10 and the slash character 11, so the word begins at
  // 12.
  if (line.size() < 12 || line[11] != '/') stop_with(e, bad);
  const std::string_view how = line.substr(12);
  RawLevel& level = raw.level[0];
  const std::size_t n = static_cast<std::size_t>(std::max(level.var_count, 0));
  std::string code_line;
  double code = 0.0;
  if (starts_with_nocase(how, "SAME")) {
    if (!lines.next(code_line) || !parse_missing_code(code_line, code)) stop_with(e, bad);
    level.missing_codes.assign(n, code);
    raw.same_missing_code = 1;
  } else if (starts_with_nocase(how, "DIFFERENT")) {
    level.missing_codes.assign(n, 0.0);
    for (double& v : level.missing_codes) {
      if (!lines.next(code_line) || !parse_missing_code(code_line, v)) stop_with(e, bad);
    }
    raw.same_missing_code = 0;
  } else {
    stop_with(e, bad);
  }
}

// Compares the names pairwise and returns a message for the first two that differ as written but
// become equal once shortened, such as MATHSCORE1 and MATHSCORE2, both MATHSCOR. An empty string
// means no such pair.
std::string merged_names_refusal(const std::vector<std::string>& written, const std::string& what) {
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string a = skip_blanks(written[i]);
    for (std::size_t j = i + 1; j < written.size(); ++j) {
      const std::string b = skip_blanks(written[j]);
      // Names written exactly alike are passed over here; the message is meant for names that
      // merge through shortening.
      if (a == b || make_var_name(a).view() != make_var_name(b).view()) continue;
      return format_text("The %s variable names %s and %s are the same in their first 8 characters (%s), the part an "
                         "MDM file keeps: give them names that differ there.\n",
                         what.c_str(), a.c_str(), b.c_str(), a.substr(0, 8).c_str());
    }
  }
  return "";
}

// Suggests the first 8 characters as a replacement: for SOCIOECONOMICS, with 14, it proposes
// SOCIOECO.
std::string long_name_refusal(const std::string& line) {
  const std::string name = skip_blanks(line);
  return format_text("Variable name %s is too long!\n"
                     "A name line of a template holds at most 12 characters, and the MDM file keeps the first 8 of "
                     "a name: write %s (its first 8).\n",
                     line.c_str(), name.substr(0, 8).c_str());
}

// Fills entries 1 to `count` of `names`, which the caller has sized to count + 1. Too few names,
// too many, or a file that ends before the closing line stops the run.
void read_template_names(Engine& e, TemplateLines& lines, int lev, const std::string& closing, NameList& names,
                         int count) {
  int stored = 0;
  std::string line;
  std::vector<std::string> written;
  for (;;) {
    if (!lines.next(line)) stop_with(e, format_text("Did not find %s!\n", closing.c_str()));
    if (starts_with_nocase(line, closing)) break;
    if (line.empty()) continue;
    // The length includes leading blanks, which are removed only afterwards.
    if (line.size() > 12) stop_with(e, long_name_refusal(line));
    // Tested before storing, so the index never passes `count`. It also stops a first name when
    // the count is 0.
    if (stored == count) {
      stop_with(e, format_text("More than %d level-%d variable names are given!\n", count, lev + 1));
    }
    names.at(static_cast<std::size_t>(++stored)) = make_var_name(skip_blanks(line));
    written.push_back(line);
  }
  if (stored < count) {
    stop_with(e, format_text("Only %d of the %d level-%d variable names are given!\n", stored, count, lev + 1));
  }
  const std::string merged = merged_names_refusal(written, format_text("level-%d", lev + 1));
  if (!merged.empty()) stop_with(e, merged);
}

// Reads the ID lines, which must come first and in the order of `ids`, then variable names up to
// the closing line. It marks them in the opened package file and builds the result from those
// marks, so the package file must be open.
NameList read_template_package_block(Engine& e, TemplateLines& lines, RawData& raw, int lev,
                                     std::span<const TemplateIdLine> ids, const std::string& closing, int& id_kind) {
  // Marks from an earlier block or selection would otherwise show up among the selected names.
  clear_package_marks(raw, lev);
  std::string line;
  for (const TemplateIdLine& id : ids) {
    const std::string key = std::string(id.key) + ":";
    if (!lines.next(line) || !starts_with_nocase(line, key)) {
      stop_with(e, "ID specification must immediately follow *begin line!\n");
    }
    const int index = find_var_by_name(e, raw, lev, std::string_view(line).substr(key.size()));
    if (index < 0) stop_with(e, "id variable not found!\n");
    mark_package_id(e, raw, lev, index, id.mark, id_kind);
  }
  for (;;) {
    if (!lines.next(line)) stop_with(e, format_text("Did not find %s!\n", closing.c_str()));
    if (starts_with_nocase(line, closing)) break;
    if (line.empty()) continue;
    if (line.size() > 12) stop_with(e, long_name_refusal(line));
    const int index = find_var_by_name(e, raw, lev, line);
    const std::string name = skip_blanks(line);
    if (index < 0) stop_with(e, format_text("Variable %s not found!\n", name.c_str()));
    // Negative marks stand for IDs; selecting such a variable as data would overwrite its ID mark.
    if (raw.level[static_cast<std::size_t>(lev)].package->vars[static_cast<std::size_t>(index)].mark < 0) {
      stop_with(e, format_text("Variable %s is the ID!\n", name.c_str()));
    }
    mark_package_selected(e, raw, lev, index);
  }
  return package_selected_names(raw, lev);
}

// Returns false for an empty value, which leaves the level untouched and lets the caller treat the
// format as not given. A format that fails the syntax check ends the run.
bool set_template_format(Engine& e, RawData& raw, int lev, std::string_view value) {
  const std::string format = skip_blanks(value);
  if (format.empty()) return false;
  if (check_format_syntax(e, format) != 1) error_stop(e);
  RawLevel& level = raw.level[static_cast<std::size_t>(lev)];
  level.format = format;
  // Items held for an earlier format must not outlive it.
  level.items.clear();
  return true;
}

// Stores the name and opens the file at once with the reader of the run's raw data type. An empty
// name is stored too but returns false, which is how a variance-known template passes with a bare
// l2fname line.
bool set_template_file_name(Engine& e, RawData& raw, int lev, std::string_view value) {
  const std::string name = skip_blanks(value);
  check_data_file_name(e, name);
  raw.level[static_cast<std::size_t>(lev)].file_name = name;
  if (name.empty()) return false;
  if (e.run.raw_data_type == raw_type::ascii) {
    open_ascii_level(e, raw, lev);
  } else if (e.run.raw_data_type != raw_type::other) {
    open_package_level(e, raw, lev);
  }
  return true;
}

// Chooses the name of the written template: the usual one, unless it clashes with a file of this
// run that the run did not write itself.
std::string template_copy_name(const Engine& e) {
  // a run that writes its template twice (TRVN: as read, then with its indicators) replaces its own copy
  if (e.run_files.written(template_file_name) || e.run_files.conflict(template_file_name, "MDM template").empty()) {
    return template_file_name;
  }
  return "creatmdm.new.mdmt";
}

std::FILE* open_template_file(Engine& e) {
  const std::string name = template_copy_name(e);
  // Announces the other name once; when the run has already written that file, the notice is not
  // repeated.
  if (name != template_file_name && !e.run_files.written(name)) {
    con_printf(e, "%s is the template of this run: the template is written as %s.\n", template_file_name, name.c_str());
  }
  return open_file(e, name, "w");
}

// Makes sure the text has been written, then hands the stream on still open to
// Engine::creation_outputs. A full disk thus shows here rather than at the end of the creation.
void close_template_file(Engine& e, std::FILE* f) {
  const bool failed = std::fflush(f) != 0 || std::ferror(f) != 0;
  if (failed) {
    std::fclose(f);
    throw IoError(5, "write failed: " + template_copy_name(e));
  }
  keep_on_failure(f);
  e.creation_outputs.push_back(f);
}

void put_template_copies_in_place(Engine& e) {
  std::vector<std::FILE*> held;
  // The list is emptied before the closing starts, so a failure halfway cannot lead to a stream
  // being closed twice by a later call.
  held.swap(e.creation_outputs);
  for (std::FILE* f : held) {
    // Closing can still fail on the last write, so its result counts as part of the output.
    if (std::fclose(f) != 0) throw IoError(5, "write failed: " + template_copy_name(e));
  }
}

// Writes what on_missing and read_template_missing_codes take back: a common code of -99 becomes
// "l1missing:y/SAME" and "-99.000000" on the next line. Without ASCII codes the line ends after y
// or n.
void write_template_deletion_lines(std::FILE* f, const Engine& e, const RawLevel& l1, int same_code) {
  std::fprintf(f, "l1missing:%s", yes_no(e.mdm.l1_missing));
  if (e.run.raw_data_type == raw_type::ascii && e.mdm.l1_missing && !l1.missing_codes.empty()) {
    if (same_code) {
      std::fprintf(f, "/SAME\n%lf\n", l1.missing_codes[0]);
    } else {
      std::fprintf(f, "/DIFFERENT\n");
      for (double code : l1.missing_codes) std::fprintf(f, "%lf\n", code);
    }
  } else {
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "timeofdeletion:%s\n", e.mdm.delete_now ? "now" : "analysis");
  std::fprintf(f, "mdmname:%s\n", e.run.mdm_name.c_str());
}

// Writes one names block in the form the block readers expect. With a package file open, the ID
// lines come first and the selected variables follow; otherwise the names come from `names`, and
// `ids` is not used.
void write_template_block(std::FILE* f, const RawData& raw, int lev, std::span<const TemplateIdLine> ids,
                          const NameList& names, int n, bool bare_names) {
  // Strips leading blanks and cuts at the first blank after them, so a padded field yields the
  // plain word.
  const auto bare = [](const NameField& name) {
    const std::string text = skip_blanks(name.view());
    return text.substr(0, text.find(' '));
  };
  std::fprintf(f, "*begin l%dvars\n", lev + 1);
  const PackageFile* package = raw.level[static_cast<std::size_t>(lev)].package.get();
  if (package != nullptr) {
    for (const TemplateIdLine& id : ids) {
      for (const PackageVar& var : package->vars) {
        if (var.mark == id.mark) std::fprintf(f, "%s:%s\n", id.key, bare(var.name).c_str());
      }
    }
    for (const NameField& name : package_selected_names(raw, lev)) {
      std::fprintf(f, "%s\n", bare_names ? bare(name).c_str() : name.data());
    }
  } else {
    // Starts at 1 because entry 0 is the intercept, which a template does not list.
    for (int i = 1; i <= n && static_cast<std::size_t>(i) < names.size(); ++i) {
      std::fprintf(f, "%s\n", names[static_cast<std::size_t>(i)].data());
    }
  }
  std::fprintf(f, "*end l%dvars\n", lev + 1);
}

// Accepts a text that is one finite number and nothing else, apart from blanks around it; `value`
// is meaningful only when the result is true.
bool parse_missing_code(std::string_view text, double& value) {
  const std::string t = trim_right(skip_blanks(text));
  if (t.empty()) return false;
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  // from_chars does not take a leading plus sign, so it is stepped over here and "+9" reads as 9.
  if (*begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  // The end test refuses "9x". The finite test refuses "nan" and "inf", which from_chars would
  // accept.
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

std::string mdm_template_marker(const Engine& e) { return "#" + e.params.name + " MDM CREATION TEMPLATE"; }

// Only the start of the line has to match, ignoring case, so text after the marker is allowed. The
// marker holds the engine's name, which keeps a template of another engine out.
bool is_mdm_template(const Engine& e, std::string_view first_line) {
  return starts_with_nocase(first_line, mdm_template_marker(e));
}

void read_mdm_template(Engine& e, RawData& raw, const std::string& path) {
  // Clears what an earlier template or dialogue left, because the reader changes a setting only
  // when its line is present; these values are therefore the defaults.
  raw.vknown = 0;
  raw.same_missing_code = 0;
  for (RawLevel& level : raw.level) level = RawLevel{};
  e.mdm.l1_missing = 0;
  e.mdm.delete_now = 1;
  e.mdm.growth_model = 0;
  e.mdm.l1_var_count = 0;
  e.mdm.l2_var_count = 0;
  e.run.raw_data_type = 0;
  const std::size_t slash = path.find_last_of('/');
  // The folder of the template: "/data/a.mdmt" gives "/data", "/a.mdmt" gives "/", and a name
  // without a slash gives an empty string.
  raw.base_dir = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  raw.template_file = path;

  refuse_nul_in_template(e, path);
  {
    FileTextSource source(open_file(e, path, "r"));
    std::string first;
    // The marker line is consumed here, so the reader starts at the second line.
    if (!source.read_line(first) || !is_mdm_template(e, first)) {
      con_printf(e, "%s does not seem to be a %s mdm template file!\n", path.c_str(), e.params.name.c_str());
      error_stop(e);
    }
    TemplateReader reader(e, raw, source);
    reader.run();
  }
  // Runs after the source has gone out of scope, and after a complete reading; a template that was
  // refused leaves no new copy.
  write_mdm_template(e, raw, raw.other_text, raw.same_missing_code);
}

// Writes the settings in an order the reader accepts: the raw data type before the file names, and
// the counts before the missing codes and the names blocks.
void write_mdm_template(Engine& e, const RawData& raw, std::string_view other_text, int same_code) {
  std::FILE* f = open_template_file(e);
  const MdmData& mdm = e.mdm;
  const int type = e.run.raw_data_type;
  const bool is_ascii = type == raw_type::ascii;
  const RawLevel& l1 = raw.level[0];
  const RawLevel& l2 = raw.level[1];
  std::fprintf(f, "%s\n", mdm_template_marker(e).c_str());
  std::fprintf(f, "vknown:%s\n", yes_no(raw.vknown));
  std::fprintf(f, "growthmodel:%s\n", yes_no(mdm.growth_model));
  std::fprintf(f, "rawdattype:%s\n", raw_type_word(type));
  // Counts and formats are written for ASCII alone; for a package file the names block determines
  // the variables.
  if (is_ascii) {
    std::fprintf(f, "l1fname:%s\n", l1.file_name.c_str());
    std::fprintf(f, "l2fname:%s\n", l2.file_name.c_str());
    std::fprintf(f, "numl1var:%ld\n", static_cast<long>(mdm.l1_var_count));
    std::fprintf(f, "numl2var:%ld\n", static_cast<long>(mdm.l2_var_count));
    std::fprintf(f, "l1format:%s\n", l1.format.c_str());
    std::fprintf(f, "l2format:%s\n", l2.format.c_str());
  } else if (type == raw_type::other) {
    const std::string other(other_text);
    std::fprintf(f, "l1fname:%s /%s\n", l1.file_name.c_str(), other.c_str());
    std::fprintf(f, "l2fname:%s /%s\n", l2.file_name.c_str(), other.c_str());
  } else {
    std::fprintf(f, "l1fname:%s\n", l1.file_name.c_str());
    std::fprintf(f, "l2fname:%s\n", l2.file_name.c_str());
  }
  write_template_deletion_lines(f, e, l1, same_code);
  static constexpr TemplateIdLine ids[] = {{var_mark::first_id, "level2id"}};
  write_template_block(f, raw, 0, ids, mdm.l1_names, mdm.l1_var_count, false);
  write_template_block(f, raw, 1, ids, mdm.l2_names, mdm.l2_var_count, false);
  close_template_file(e, f);
}

// Asks about missing level-1 data and when to delete it. Returns 1 when one ASCII code serves all
// variables, else 0, and keeps the same value in raw.same_missing_code. Level 1 must have its
// variable count and names by then.
int ask_level1_missing(Engine& e, RawData& raw, const NameList& l1_names) {
  MdmData& mdm = e.mdm;
  int same_code = 0;
  mdm.delete_now = 1;
  if (ask_yes_no(e, "Are there missing data in the level-1 file?")) {
    mdm.l1_missing = 1;
    RawLevel& l1 = raw.level[0];
    const std::size_t n1 = static_cast<std::size_t>(l1.var_count);
    // Codes are asked for ASCII only, while the question of when to delete follows for the other
    // types too.
    if (e.run.raw_data_type == raw_type::ascii) {
      if (ask_yes_no(e, "Is the missing value the same for all variables?")) {
        same_code = 1;
        l1.missing_codes.assign(n1, ask_real(e, -1.0e9, 1.0e9, "Enter the number that represents missing data"));
      } else {
        l1.missing_codes.assign(n1, 0.0);
        for (std::size_t k = 0; k < n1; ++k) {
          // Entry 0 of the names is the intercept, so variable k is named by entry k + 1.
          l1.missing_codes[k] = ask_real(
              e, -1.0e9, 1.0e9, format_text("Enter the value for missing data for %8.8s", l1_names[k + 1].data()));
        }
      }
    }
    const std::string when = ask_line(
        e, "Do you want to delete the missing data now, or at analysis time?\n (Enter \"now\" or \"analysis\")\n",
        [](const std::string& line) {
          const char c = upper_at(line, 0);
          return c == 'N' || c == 'A';
        });
    // The check above lets through only answers that begin with N or A, so whatever is not N means
    // analysis.
    mdm.delete_now = upper_at(when, 0) == 'N' ? 1 : 0;
  } else {
    mdm.l1_missing = 0;
  }
  raw.same_missing_code = same_code;
  return same_code;
}

std::string ask_raw_file(Engine& e, const RawData& raw, std::string_view prompt) {
  const auto convert = [](Engine& en, const std::string& name) { return convert_sas_dataset(en, name) == 1; };
  // The plus sign turns the lambda into a plain function pointer, which the conditional needs to
  // share a type with nullptr. The conversion is offered for SAS files alone.
  return ask_existing_file(e, raw, prompt, e.run.raw_data_type == raw_type::sas ? +convert : nullptr);
}

std::string ask_package_file(Engine& e, const RawData& raw, int lev) {
  return ask_raw_file(e, raw, format_text("\nInput name of level-%1d file: ", lev + 1));
}

// The dialogue for SYSTAT, SAS transport, SPSS and Stata files.
void ask_package_data(Engine& e, RawData& raw) {
  MdmData& mdm = e.mdm;
  // Both names are asked before either file is opened, so a file that cannot be read shows up
  // after the second answer.
  for (int lev = 0; lev < 2; ++lev) {
    RawLevel& level = raw.level[static_cast<std::size_t>(lev)];
    level = RawLevel{};
    level.file_name = ask_package_file(e, raw, lev);
  }
  open_package_level(e, raw, 0);
  open_package_level(e, raw, 1);
  // One variable serves both levels, so that the second selection knows the kind of ID chosen in
  // the first.
  int id_kind = -1;
  const MenuSpec spec = two_level_menu();
  for (int lev = 0; lev < 2; ++lev) {
    NameList& names = lev == 0 ? mdm.l1_names : mdm.l2_names;
    // Fills `names` with the intercept at entry 0, so the count below is one less than its size.
    select_package_variables(e, raw, lev, lev + 1, spec, names, id_kind);
    (lev == 0 ? mdm.l1_var_count : mdm.l2_var_count) = static_cast<int>(names.size()) - 1;
  }
  mdm.numeric_ids = id_kind > 0 ? 1 : 0;
  ask_level1_missing(e, raw, mdm.l1_names);
  e.run.mdm_name = ask_new_mdm_name(e);
  // No missing codes exist for a package file, so the SAME flag has no effect and 0 is passed.
  write_mdm_template(e, raw, "", 0);
}

void ask_raw_data(Engine& e, RawData& raw) {
  MdmData& mdm = e.mdm;
  raw.vknown = 0;
  mdm.l1_missing = 0;
  mdm.delete_now = 1;
  e.run.raw_data_type = ask_raw_source_type(e);
  // Package files carry their own names and types, so they have a dialogue of their own, which
  // also writes the template.
  if (e.run.raw_data_type != raw_type::ascii) {
    ask_package_data(e, raw);
    return;
  }

  for (int lev = 0; lev < 2; ++lev) {
    RawLevel& level = raw.level[static_cast<std::size_t>(lev)];
    // Drops the format, codes and package left from an earlier use before the new answers are
    // stored.
    level = RawLevel{};
    const std::string count_question = format_text(
        "\nInput number of level-%1d variables (not including the character ID): ", lev + 1);
    level.var_count = static_cast<int>(ask_int(e, 1, max_raw_vars, count_question));
    level.format = ask_format(
        e, format_text("Input format of level-%1d file (the ID must be read as character data)\n  format: ", lev + 1));
    level.file_name = ask_existing_file(e, raw, format_text("\nInput name of level-%1d file: ", lev + 1));
  }
  open_ascii_level(e, raw, 0);
  open_ascii_level(e, raw, 1);
  // The tables must have their full size before the loop below stores names by index from 1 on.
  allocate_names(mdm, 0, raw.level[0].var_count);
  allocate_names(mdm, 1, raw.level[1].var_count);

  constexpr int max_empty_names = 26;
  for (int lev = 0; lev < 2; ++lev) {
    NameList& names = lev == 0 ? mdm.l1_names : mdm.l2_names;
    con_printf(e, "\n");
    for (int i = 1; i <= raw.level[static_cast<std::size_t>(lev)].var_count; ++i) {
      names[static_cast<std::size_t>(i)] = ask_var_name(e, lev + 1, i, max_empty_names);
    }
  }

  // Comes after the names, because the question for separate codes shows the name of each
  // variable.
  const int same_code = ask_level1_missing(e, raw, mdm.l1_names);
  e.run.mdm_name = ask_new_mdm_name(e);
  write_mdm_template(e, raw, "", same_code);
}

}  // namespace trv
