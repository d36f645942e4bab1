// The MDM creation template of TRV3S and the raw-data dialogue.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "data/ascii_format.h"
#include "data/mdm_template.h"
#include "data/package_readers.h"
#include "mdm_creation.h"

namespace trv::trv3 {

namespace {

// The ID lines of the level-1 and level-2 blocks; level 3 has the first only.
constexpr std::array<TemplateIdLine, 2> id_lines{{{var_mark::first_id, "level3id"}, {var_mark::second_id, "level2id"}}};

// Does not return, so callers need no return after it. The message goes through %s because it may
// hold text from the template, where a percent sign must not act as a format.
[[noreturn]] void stop_with(Engine& e, const std::string& message) {
  con_printf(e, "%s", message.c_str());
  error_stop(e);
}

// The level of a key line from the digit at `column`: "1", "2", else 3.
int level_at(std::string_view line, std::size_t column) {
  // The result is an index from 0 to 2, one less than the level as printed. A line too short to
  // have the column counts as level 3.
  const char c = column < line.size() ? line[column] : '\0';
  return c == '1' ? 0 : c == '2' ? 1 : 2;
}

// Reads the template line by line and notes for each level what has been given. The handlers test
// those notes, so order matters: the raw data type comes before formats and file names, and a
// block needs its file name and, for ASCII data, its variable count. Block and missing-code
// handlers read on from the same line source, so the main loop resumes after what they took.
class TemplateReader {
 public:
  TemplateReader(Engine& e, MdmCreation& c, TextSource& source) : e_(e), c_(c), lines_(source) {}
  void run();

 private:
  bool next_line(std::string& line) { return lines_.next(line); }
  void on_raw_type(std::string_view value);
  void on_missing(std::string_view line);
  void on_var_count(int lev, std::string_view value);
  void on_format(int lev, std::string_view value);
  void on_file_name(int lev, std::string_view value);
  void on_block(int lev);
  void on_package_block(int lev, const std::string& closing);
  void check_complete();
  bool type_set() const { return e_.run.raw_data_type > 0; }
  bool ascii() const { return e_.run.raw_data_type == raw_type::ascii; }

  Engine& e_;
  MdmCreation& c_;
  TemplateLines lines_;
  bool count_given_[3] = {false, false, false};
  bool format_given_[3] = {false, false, false};
  bool file_given_[3] = {false, false, false};
  bool block_read_[3] = {false, false, false};
  bool mdm_name_given_ = false;
  // Kept across the blocks of all levels, so each package block starts from the ID kind found so
  // far.
  int id_kind_ = -1;  // 1 numeric IDs, 0 character IDs, -1 none read yet
};

void TemplateReader::run() {
  std::string line;
  while (next_line(line)) {
    // A leading blank or tab makes a line a comment just as # does. Lines that match no key below
    // are passed over without a message.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#') continue;
    // This view points into line, which is refilled only at the next turn of the loop. Handlers
    // that read further lines therefore do not disturb it.
    const std::string_view l(line);
    if (starts_with_nocase(l, "L1MISSING:")) {
      on_missing(l);
    } else if (starts_with_nocase(l, "TIMEOFDELETION:")) {
      // Column 15 is the first character after the key. N and A set the flag; another character
      // leaves it as it was.
      const char ch = upper_at(l, 15);
      if (ch == 'N') e_.mdm.delete_now = 1;
      if (ch == 'A') e_.mdm.delete_now = 0;
    } else if (starts_with_nocase(l, "RAWDATTYPE:")) {
      on_raw_type(l.substr(11));
    } else if (starts_with_nocase(l, "MDMNAME:")) {
      const std::string name = skip_blanks(l.substr(8));
      check_data_file_name(e_, name);
      e_.run.mdm_name = name;
      // The last MDMNAME: line counts: an empty one takes back an earlier name as far as the final
      // check is concerned.
      mdm_name_given_ = !name.empty();
    } else if (l.size() >= 9 && starts_with_nocase(l, "NUML") && starts_with_nocase(l.substr(5), "VAR:")) {
      // In NUML1VAR:12 the digit is at column 4 and the value starts at column 9, which gives
      // level index 0 and the text 12.
      on_var_count(level_at(l, 4), l.substr(9));
    } else if (l.size() >= 9 && upper_at(l, 0) == 'L' && starts_with_nocase(l.substr(2), "FORMAT:")) {
      on_format(level_at(l, 1), l.substr(9));
    } else if (l.size() >= 8 && upper_at(l, 0) == 'L' && starts_with_nocase(l.substr(2), "FNAME:")) {
      on_file_name(level_at(l, 1), l.substr(8));
    } else if (starts_with_nocase(l, "*BEGIN L") && l.size() >= 13 && starts_with_nocase(l.substr(9), "VARS") &&
               l[8] >= '1' && l[8] <= '3') {
      // The digit has been checked to be 1 to 3, so the result is a valid index into the per-level
      // arrays.
      on_block(l[8] - '1');
    }
  }
  check_complete();
}

// Both refusals come before the store, so the run holds either a type that can be read or the
// unset mark.
void TemplateReader::on_raw_type(std::string_view value) {
  const int code = raw_type_from_word(value);
  if (code == 0) stop_with(e_, "Invalid raw data type.\n");
  if (code == raw_type::other) stop_with(e_, "Raw data type OTHER has no reader; unable to continue.\n");
  e_.run.raw_data_type = code;
}

void TemplateReader::on_missing(std::string_view line) {
  const char ch = upper_at(line, 10);
  if (ch == 'N') {
    e_.mdm.l1_missing = 0;
    return;
  }
  if (ch != 'Y') return;
  e_.mdm.l1_missing = 1;
  // Codes are read just when the type is already known to be ASCII. A Y line placed before the
  // type sets the flag alone, and check_complete stops the run if the codes are still absent.
  if (!ascii()) return;
  if (!count_given_[0]) stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  read_template_missing_codes(e_, lines_, line, c_.raw);
}

void TemplateReader::on_var_count(int lev, std::string_view value) {
  const long n = leading_int(value);
  if (n < 0 || n > max_raw_vars) {
    // The value is a view into the line and need not end in a null byte, so its length is passed
    // with it.
    stop_with(e_, format_text("Invalid number of level-%d variables: %.*s\n", lev + 1, static_cast<int>(value.size()),
                              value.data()));
  }
  if (type_set() && !ascii()) return;  // a package file gives its own variables
  // The block reader takes this count as the number of names, so a count that arrives after the
  // names is refused.
  if (block_read_[lev]) {
    stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  c_.raw.level[static_cast<std::size_t>(lev)].var_count = static_cast<int>(n);
  allocate_level(c_, lev, static_cast<int>(n));
  count_given_[lev] = true;
}

void TemplateReader::on_format(int lev, std::string_view value) {
  if (!type_set()) stop_with(e_, "Must specify raw data type before input file name!\n");
  // Package files need no format, so the line is ignored for them instead of being an error.
  if (!ascii()) return;
  if (set_template_format(e_, c_.raw, lev, value)) format_given_[lev] = true;
}

void TemplateReader::on_file_name(int lev, std::string_view value) {
  if (!type_set()) stop_with(e_, "Must specify raw data type before input file name!\n");
  // A name that is not accepted does not set the flag, but neither does it clear one set by an
  // earlier line.
  if (set_template_file_name(e_, c_.raw, lev, value)) file_given_[lev] = true;
}

void TemplateReader::on_block(int lev) {
  // ASCII data needs the count here because it tells how many names to read. A package block finds
  // its own count from the variables selected.
  if (!type_set() || !file_given_[lev] || (ascii() && !count_given_[lev])) {
    stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  const std::string closing = format_text("*END L%dVARS", lev + 1);
  if (!ascii()) {
    on_package_block(lev, closing);
    return;
  }
  // ASCII IDs are character IDs.
  e_.mdm.numeric_ids = 0;
  read_template_names(e_, lines_, lev, closing, c_.names[static_cast<std::size_t>(lev)],
                      c_.var_count[static_cast<std::size_t>(lev)]);
  block_read_[lev] = true;
}

// The block of a package file: the ID lines, then the variables of the MDM.
void TemplateReader::on_package_block(int lev, const std::string& closing) {
  const std::span<const TemplateIdLine> ids(id_lines.data(), lev < 2 ? 2 : 1);
  const NameList selected = read_template_package_block(e_, lines_, c_.raw, lev, ids, closing, id_kind_);
  allocate_level(c_, lev, static_cast<int>(selected.size()));
  // The level is allocated for the selected count first, so that there is room. The names go in
  // from slot 1 and slot 0 is left alone: A and B land in slots 1 and 2.
  std::copy(selected.begin(), selected.end(), c_.names[static_cast<std::size_t>(lev)].begin() + 1);
  e_.mdm.numeric_ids = id_kind_ > 0 ? 1 : 0;
  block_read_[lev] = true;
}

// What an MDM creation needs that the template left out.
void TemplateReader::check_complete() {
  std::string missing;
  // Keeps the first gap found and ignores later ones, so the order of the calls decides which key
  // is named. Without L2FNAME: and MDMNAME: the message names L2FNAME:.
  const auto need = [&](bool given, const std::string& key) {
    if (!given && missing.empty()) missing = key;
  };
  need(type_set(), "RAWDATTYPE:");
  for (int lev = 0; lev < 3; ++lev) {
    need(file_given_[lev], format_text("L%dFNAME:", lev + 1));
    if (ascii()) {
      need(count_given_[lev], format_text("NUML%dVAR:", lev + 1));
      need(format_given_[lev], format_text("L%dFORMAT:", lev + 1));
    }
    need(block_read_[lev], format_text("*BEGIN L%dVARS", lev + 1));
  }
  need(mdm_name_given_, "MDMNAME:");
  if (!missing.empty()) stop_with(e_, format_text("The template does not give %s\n", missing.c_str()));
  // Catches an ASCII template that asks for missing values but brought no codes, whatever the
  // order of its lines.
  if (ascii() && e_.mdm.l1_missing && c_.raw.level[0].missing_codes.empty()) {
    stop_with(e_, "Incorrect specification of ASCII missing information!\n");
  }
}

}  // namespace

// An empty path returns before anything is reset, leaving the engine and the creation data as they
// were. Otherwise both start from defaults, so nothing from an earlier template or dialogue
// carries over.
void read_mdm_template(Engine& e, MdmCreation& c, const std::string& path) {
  if (path.empty()) return;
  c = MdmCreation{};
  set_id_slots(c);
  e.mdm.l1_missing = 0;
  e.mdm.delete_now = 1;
  e.mdm.numeric_ids = 0;
  // The reader takes values above 0 as a given type, so -1 marks it as not given yet.
  e.run.raw_data_type = -1;
  const std::size_t slash = path.find_last_of('/');
  // The folder part of the path: /a/b.txt gives /a, b.txt gives an empty string, and /b.txt gives
  // / because cutting at position 0 would lose the root.
  c.raw.base_dir = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  c.raw.template_file = path;
  refuse_nul_in_template(e, path);
  {
    FileTextSource source(open_file(e, path, "r"));
    std::string first;
    // This takes the heading off the source, so the reader starts at the second line. A file
    // without a first line is refused as well.
    if (!source.read_line(first) || !starts_with_nocase(first, "#TRV3 MDM CREATION TEMPLATE")) {
      con_printf(e, "%s does not seem to be a %s mdm template file!\n", path.c_str(), e.params.name.c_str());
      error_stop(e);
    }
    TemplateReader reader(e, c, source);
    reader.run();
  }
  // Reached only after the completeness check, since each error above ends the run.
  write_mdm_template(e, c, c.raw.other_text, c.raw.same_missing_code);
}

// The lines come out in an order the reader accepts: type, file names, counts and formats,
// deletion lines, then the blocks. The lower-case keys are no obstacle, as the reader ignores
// case.
void write_mdm_template(Engine& e, const MdmCreation& c, std::string_view other_text, int same_code) {
  std::FILE* f = open_template_file(e);
  const int type = e.run.raw_data_type;
  const bool is_ascii = type == raw_type::ascii;
  const RawData& raw = c.raw;
  std::fprintf(f, "#TRV3 MDM CREATION TEMPLATE\n");
  std::fprintf(f, "rawdattype:%s\n", raw_type_word(type));
  const std::string other(other_text);
  for (std::size_t l = 0; l < 3; ++l) {
    // The extra text follows the file name after a blank and a slash, and only for this type.
    if (type == raw_type::other) {
      std::fprintf(f, "l%zufname:%s /%s\n", l + 1, raw.level[l].file_name.c_str(), other.c_str());
    } else {
      std::fprintf(f, "l%zufname:%s\n", l + 1, raw.level[l].file_name.c_str());
    }
  }
  // Counts and formats are written for ASCII data alone. They must stand before the blocks, and
  // the level-1 count before any missing codes, because the reader stops otherwise.
  if (is_ascii) {
    for (std::size_t l = 0; l < 3; ++l) std::fprintf(f, "numl%zuvar:%ld\n", l + 1, static_cast<long>(c.var_count[l]));
    for (std::size_t l = 0; l < 3; ++l) std::fprintf(f, "l%zuformat:%s\n", l + 1, raw.level[l].format.c_str());
  }
  write_template_deletion_lines(f, e, raw.level[0], same_code);
  for (int lev = 0; lev < 3; ++lev) {
    const std::size_t l = static_cast<std::size_t>(lev);
    write_template_block(f, raw, lev, std::span<const TemplateIdLine>(id_lines.data(), lev < 2 ? 2 : 1), c.names[l],
                         c.var_count[l], true);
  }
  close_template_file(e, f);
}

namespace {

// The menus of the three package files: the level-3 ID, the level-2 ID
// (levels 1 and 2) and the variables of each level.
void ask_package_variables(Engine& e, MdmCreation& c) {
  for (int lev = 0; lev < 3; ++lev) open_package_level(e, c.raw, lev);
  const bool systat = e.run.raw_data_type == raw_type::systat;
  // Shared by the menus of all three levels, so a choice made at one level is known at the next.
  int id_kind = -1;
  for (int lev = 0; lev < 3; ++lev) {
    MenuSpec spec;
    spec.ids.push_back({var_mark::first_id, " What variable is the level-3 ID?", "\n What variable is the level-3 ID? "});
    if (lev < 2) {
      spec.ids.push_back(
          {var_mark::second_id, " What variable is the level-2 ID?", "\n What variable is the level-2 ID? "});
    }
    if (!systat) spec.kind_mismatch = "ID's must be both be character or both numeric!\n";
    spec.fatal_code = e.params.no_response_code;
    const int type = e.run.raw_data_type;
    spec.choice_limit = type == raw_type::sas || type == raw_type::stata ? 500 : 0;
    NameList& names = c.names[static_cast<std::size_t>(lev)];
    select_package_variables(e, c.raw, lev, lev + 1, spec, names, id_kind);
    // Slot 0 of the table is not a variable, so a table of three entries means two variables.
    c.var_count[static_cast<std::size_t>(lev)] = static_cast<int>(names.size()) - 1;
  }
  e.mdm.numeric_ids = id_kind > 0 ? 1 : 0;
}

}  // namespace

// Starts from the same defaults as reading a template, then asks for the type, the files, the
// variables, the missing values and the MDM name. The template is written last because it records
// all these answers.
void ask_raw_data_type(Engine& e, MdmCreation& c) {
  c = MdmCreation{};
  e.mdm.l1_missing = 0;
  e.mdm.delete_now = 1;
  e.mdm.numeric_ids = 0;
  const int type = ask_raw_source_type(e);
  e.run.raw_data_type = type;
  // Must follow the reset of c at the top, which would wipe out the ID slots.
  set_id_slots(c);
  const bool is_ascii = type == raw_type::ascii;
  for (int lev = 0; lev < 3; ++lev) {
    RawLevel& level = c.raw.level[static_cast<std::size_t>(lev)];
    if (is_ascii) {
      level.var_count = static_cast<int>(ask_int(
          e, 1, max_raw_vars,
          format_text("\nInput number of level-%1d variables (not including the character ID): ", lev + 1)));
      const char* ids = lev < 2 ? "The first A field must be a character level-3 id, the second, the level-2 id\n"
                                : "The first A field must be a character level-3 id\n";
      level.format = ask_format(e, format_text("%s Input format of level-%1d file: ", ids, lev + 1));
      level.items.clear();
    }
    level.file_name = ask_package_file(e, c.raw, lev);
  }
  // Package files bring their own variable names, so menus replace typing. The menus come before
  // the missing-value question because that is passed the level-1 names they fill in.
  if (!is_ascii) {
    ask_package_variables(e, c);
    const int same_code = ask_level1_missing(e, c.raw, c.names[0]);
    e.run.mdm_name = ask_new_mdm_name(e);
    write_mdm_template(e, c, "", same_code);
    return;
  }
  for (int lev = 0; lev < 3; ++lev) open_ascii_level(e, c.raw, lev);
  // Gives each name table its size before the loop below stores into it by index.
  for (int lev = 0; lev < 3; ++lev) allocate_level(c, lev, c.raw.level[static_cast<std::size_t>(lev)].var_count);
  constexpr int max_empty_names = 26;
  for (int lev = 0; lev < 3; ++lev) {
    con_printf(e, "\n");
    NameList& names = c.names[static_cast<std::size_t>(lev)];
    // Names are asked for slots 1 up to the count; slot 0 is not asked for. A count of 2 fills
    // slots 1 and 2.
    for (int k = 1; k <= c.var_count[static_cast<std::size_t>(lev)]; ++k) {
      names[static_cast<std::size_t>(k)] = ask_var_name(e, lev + 1, k, max_empty_names, false);
    }
  }
  const int same_code = ask_level1_missing(e, c.raw, c.names[0]);
  e.run.mdm_name = ask_new_mdm_name(e);
  write_mdm_template(e, c, "", same_code);
}

}  // namespace trv::trv3
