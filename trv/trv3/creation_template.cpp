// The MDM creation template of TRV3S and the raw-data dialogue.
#include <algorithm>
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

constexpr std::size_t template_line_capacity = 2047;
const char* const template_file_name = "creatmdm.mdmt";

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string skip_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

char upper_at(std::string_view text, std::size_t i) {
  return i < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : '\0';
}

[[noreturn]] void stop_with(Engine& e, const std::string& message) {
  con_printf(e, "%s", message.c_str());
  error_stop(e);
}

// The level of a key line from the digit at `column`: "1", "2", else 3.
int level_at(std::string_view line, std::size_t column) {
  const char c = column < line.size() ? line[column] : '\0';
  return c == '1' ? 0 : c == '2' ? 1 : 2;
}

// A dictionary name as written in templates: leading blanks removed, cut at
// the first blank.
std::string bare_name(const NameField& name) {
  const std::string text = skip_blanks(name.view());
  return text.substr(0, text.find(' '));
}

class TemplateReader {
 public:
  TemplateReader(Engine& e, MdmCreation& c, TextSource& source) : e_(e), c_(c), source_(source) {}
  void run();

 private:
  bool next_line(std::string& line);
  void on_raw_type(std::string_view value);
  void on_missing(std::string_view line);
  void on_var_count(int lev, std::string_view value);
  void on_format(int lev, std::string_view value);
  void on_file_name(int lev, std::string_view value);
  void on_block(int lev);
  void on_package_block(int lev, const std::string& closing);
  void mark_id(int lev, const char* key, int mark);
  void check_complete();
  bool type_set() const { return e_.run.raw_data_type > 0; }
  bool ascii() const { return e_.run.raw_data_type == raw_type::ascii; }

  Engine& e_;
  MdmCreation& c_;
  TextSource& source_;
  bool count_given_[3] = {false, false, false};
  bool format_given_[3] = {false, false, false};
  bool file_given_[3] = {false, false, false};
  bool block_read_[3] = {false, false, false};
  bool mdm_name_given_ = false;
  int id_kind_ = -1;  // 1 numeric IDs, 0 character IDs, -1 none read yet
};

// The next line, cut at 2047 characters, without trailing blanks.
bool TemplateReader::next_line(std::string& line) {
  if (!source_.read_line(line)) return false;
  if (line.size() > template_line_capacity) line.resize(template_line_capacity);
  line = trim_right(line);
  return true;
}

void TemplateReader::run() {
  std::string line;
  while (next_line(line)) {
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#') continue;
    const std::string_view l(line);
    if (starts_with_nocase(l, "L1MISSING:")) {
      on_missing(l);
    } else if (starts_with_nocase(l, "TIMEOFDELETION:")) {
      const char ch = upper_at(l, 15);
      if (ch == 'N') e_.mdm.delete_now = 1;
      if (ch == 'A') e_.mdm.delete_now = 0;
    } else if (starts_with_nocase(l, "RAWDATTYPE:")) {
      on_raw_type(l.substr(11));
    } else if (starts_with_nocase(l, "MDMNAME:")) {
      const std::string name = skip_blanks(l.substr(8));
      check_data_file_name(e_, name);
      e_.run.mdm_name = name;
      mdm_name_given_ = !name.empty();
    } else if (starts_with_nocase(l, "NUML") && starts_with_nocase(l.substr(5), "VAR:")) {
      on_var_count(level_at(l, 4), l.substr(9));
    } else if (l.size() >= 9 && upper_at(l, 0) == 'L' && starts_with_nocase(l.substr(2), "FORMAT:")) {
      on_format(level_at(l, 1), l.substr(9));
    } else if (l.size() >= 8 && upper_at(l, 0) == 'L' && starts_with_nocase(l.substr(2), "FNAME:")) {
      on_file_name(level_at(l, 1), l.substr(8));
    } else if (starts_with_nocase(l, "*BEGIN L") && l.size() >= 13 && starts_with_nocase(l.substr(9), "VARS") &&
               l[8] >= '1' && l[8] <= '3') {
      on_block(l[8] - '1');
    }
  }
  check_complete();
}

void TemplateReader::on_raw_type(std::string_view value) {
  struct Word {
    const char* text;
    std::size_t compared;
    int code;
  };
  static constexpr Word words[] = {{"ASCII", 5, raw_type::ascii}, {"SYSTAT", 6, raw_type::systat},
                                   {"SAS", 3, raw_type::sas},     {"SPSS", 4, raw_type::spss},
                                   {"STATA", 4, raw_type::stata}, {"OTHER", 5, raw_type::other}};
  int code = 0;
  for (const Word& w : words) {
    if (starts_with_nocase(value, std::string_view(w.text, w.compared))) code = w.code;
  }
  if (code == 0) stop_with(e_, "Invalid raw data type.\n");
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
  if (!ascii()) return;
  if (!count_given_[0]) stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  const std::string bad = "Incorrect specification of ASCII missing information!\n";
  if (line.size() < 12 || line[11] != '/') stop_with(e_, bad);
  const std::string_view how = line.substr(12);
  RawLevel& l1 = c_.raw.level[0];
  const std::size_t n = static_cast<std::size_t>(c_.var_count[0]);
  std::string code_line;
  double code = 0.0;
  if (starts_with_nocase(how, "SAME")) {
    if (!next_line(code_line) || !parse_missing_code(code_line, code)) stop_with(e_, bad);
    l1.missing_codes.assign(n, code);
    c_.raw.same_missing_code = 1;
  } else if (starts_with_nocase(how, "DIFFERENT")) {
    l1.missing_codes.assign(n, 0.0);
    for (double& v : l1.missing_codes) {
      if (!next_line(code_line) || !parse_missing_code(code_line, v)) stop_with(e_, bad);
    }
    c_.raw.same_missing_code = 0;
  } else {
    stop_with(e_, bad);
  }
}

void TemplateReader::on_var_count(int lev, std::string_view value) {
  const long n = leading_int(value);
  if (n < 0 || n > max_raw_vars) {
    stop_with(e_, format_text("Invalid number of level-%d variables: %.*s\n", lev + 1, static_cast<int>(value.size()),
                              value.data()));
  }
  if (type_set() && !ascii()) return;  // a package file gives its own variables
  if (block_read_[lev]) {
    stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  c_.raw.level[static_cast<std::size_t>(lev)].var_count = static_cast<int>(n);
  allocate_level(c_, lev, static_cast<int>(n));
  count_given_[lev] = true;
}

void TemplateReader::on_format(int lev, std::string_view value) {
  if (!type_set()) stop_with(e_, "Must specify raw data type before input file name!\n");
  if (!ascii()) return;
  const std::string format = skip_blanks(value);
  if (check_format_syntax(e_, format) != 1) error_stop(e_);
  RawLevel& level = c_.raw.level[static_cast<std::size_t>(lev)];
  level.format = format;
  level.items.clear();
  format_given_[lev] = true;
}

void TemplateReader::on_file_name(int lev, std::string_view value) {
  if (!type_set()) stop_with(e_, "Must specify raw data type before input file name!\n");
  const std::string name = skip_blanks(value);
  check_data_file_name(e_, name);
  c_.raw.level[static_cast<std::size_t>(lev)].file_name = name;
  if (name.empty()) return;
  file_given_[lev] = true;
  if (ascii()) {
    open_ascii_level(e_, c_.raw, lev);
  } else if (e_.run.raw_data_type != raw_type::other) {
    open_package_level(e_, c_.raw, lev);
  }
}

void TemplateReader::on_block(int lev) {
  if (!type_set() || !file_given_[lev] || (ascii() && !count_given_[lev])) {
    stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  const std::string closing = format_text("*END L%dVARS", lev + 1);
  if (!ascii()) {
    on_package_block(lev, closing);
    return;
  }
  e_.mdm.numeric_ids = 0;
  NameList& names = c_.names[static_cast<std::size_t>(lev)];
  const int count = c_.var_count[static_cast<std::size_t>(lev)];
  int stored = 0;
  std::string line;
  for (;;) {
    if (!next_line(line)) stop_with(e_, format_text("Did not find %s!\n", closing.c_str()));
    if (starts_with_nocase(line, closing)) break;
    if (line.empty()) continue;
    if (line.size() > 12) stop_with(e_, format_text("Variable name %s is too long!\n", line.c_str()));
    if (stored == count) {
      stop_with(e_, format_text("More than %d level-%d variable names are given!\n", count, lev + 1));
    }
    names[static_cast<std::size_t>(++stored)] = make_var_name(skip_blanks(line));
  }
  if (stored < count) {
    stop_with(e_, format_text("Only %d of the %d level-%d variable names are given!\n", stored, count, lev + 1));
  }
  block_read_[lev] = true;
}

// An ID line ("level3id:" or "level2id:" and the variable's name) must follow.
void TemplateReader::mark_id(int lev, const char* key, int mark) {
  std::string line;
  if (!next_line(line) || !starts_with_nocase(line, key)) {
    stop_with(e_, "ID specification must immediately follow *begin line!\n");
  }
  const int index = find_raw_variable(e_, c_, lev, std::string_view(line).substr(std::strlen(key)));
  if (index < 0) stop_with(e_, "id variable not found!\n");
  mark_package_id(e_, c_.raw, lev, index, mark, id_kind_);
}

// The block of a package file: the ID lines, then the variables of the MDM.
void TemplateReader::on_package_block(int lev, const std::string& closing) {
  if (e_.run.raw_data_type == raw_type::other) {
    stop_with(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  clear_package_marks(c_.raw, lev);
  mark_id(lev, "level3id:", var_mark::first_id);
  if (lev < 2) mark_id(lev, "level2id:", var_mark::second_id);
  std::string line;
  for (;;) {
    if (!next_line(line)) stop_with(e_, format_text("Did not find %s!\n", closing.c_str()));
    if (starts_with_nocase(line, closing)) break;
    if (line.empty()) continue;
    if (line.size() > 12) stop_with(e_, format_text("Variable name %s is too long!\n", line.c_str()));
    const int index = find_raw_variable(e_, c_, lev, line);
    if (index < 0) stop_with(e_, format_text("Variable %s not found!\n", skip_blanks(line).c_str()));
    if (c_.raw.level[static_cast<std::size_t>(lev)].package->vars[static_cast<std::size_t>(index)].mark < 0) {
      stop_with(e_, format_text("Variable %s is the ID!\n", skip_blanks(line).c_str()));
    }
    mark_package_selected(e_, c_.raw, lev, index);
  }
  const NameList selected = package_selected_names(c_.raw, lev);
  allocate_level(c_, lev, static_cast<int>(selected.size()));
  std::copy(selected.begin(), selected.end(), c_.names[static_cast<std::size_t>(lev)].begin() + 1);
  e_.mdm.numeric_ids = id_kind_ > 0 ? 1 : 0;
  block_read_[lev] = true;
}

// What an MDM creation needs that the template left out.
void TemplateReader::check_complete() {
  std::string missing;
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
  if (ascii() && e_.mdm.l1_missing && c_.raw.level[0].missing_codes.empty()) {
    stop_with(e_, "Incorrect specification of ASCII missing information!\n");
  }
}

}  // namespace

void read_mdm_template(Engine& e, MdmCreation& c, const std::string& path) {
  if (path.empty()) return;
  c = MdmCreation{};
  set_id_slots(c);
  e.mdm.l1_missing = 0;
  e.mdm.delete_now = 1;
  e.mdm.numeric_ids = 0;
  e.run.raw_data_type = -1;
  const std::size_t slash = path.find_last_of('/');
  c.raw.base_dir = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  {
    FileTextSource source(open_file(e, path, "r"));
    std::string first;
    if (!source.read_line(first) || !starts_with_nocase(first, "#TRV3 MDM CREATION TEMPLATE")) {
      con_printf(e, "%s does not seem to be a %s mdm template file!\n", path.c_str(), e.params.name.c_str());
      error_stop(e);
    }
    TemplateReader reader(e, c, source);
    reader.run();
  }
  write_mdm_template(e, c, c.raw.other_text, c.raw.same_missing_code);
}

void write_mdm_template(Engine& e, const MdmCreation& c, std::string_view other_text, int same_code) {
  std::FILE* f = std::fopen(template_file_name, "w");
  if (f == nullptr) f = open_file(e, template_file_name, "w");  // prints the reason and stops
  const int type = e.run.raw_data_type;
  const bool is_ascii = type == raw_type::ascii;
  const RawData& raw = c.raw;
  std::fprintf(f, "#TRV3 MDM CREATION TEMPLATE\n");
  std::fprintf(f, "rawdattype:%s\n", raw_type_word(type));
  const std::string other(other_text);
  for (std::size_t l = 0; l < 3; ++l) {
    if (type == raw_type::other) {
      std::fprintf(f, "l%zufname:%s /%s\n", l + 1, raw.level[l].file_name.c_str(), other.c_str());
    } else {
      std::fprintf(f, "l%zufname:%s\n", l + 1, raw.level[l].file_name.c_str());
    }
  }
  if (is_ascii) {
    for (std::size_t l = 0; l < 3; ++l) std::fprintf(f, "numl%zuvar:%ld\n", l + 1, static_cast<long>(c.var_count[l]));
    for (std::size_t l = 0; l < 3; ++l) std::fprintf(f, "l%zuformat:%s\n", l + 1, raw.level[l].format.c_str());
  }
  std::fprintf(f, "l1missing:%s", e.mdm.l1_missing ? "y" : "n");
  const std::vector<double>& codes = raw.level[0].missing_codes;
  if (is_ascii && e.mdm.l1_missing && !codes.empty()) {
    if (same_code) {
      std::fprintf(f, "/SAME\n%lf\n", codes[0]);
    } else {
      std::fprintf(f, "/DIFFERENT\n");
      for (double code : codes) std::fprintf(f, "%lf\n", code);
    }
  } else {
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "timeofdeletion:%s\n", e.mdm.delete_now ? "now" : "analysis");
  std::fprintf(f, "mdmname:%s\n", e.run.mdm_name.c_str());
  for (std::size_t l = 0; l < 3; ++l) {
    std::fprintf(f, "*begin l%zuvars\n", l + 1);
    const PackageFile* package = raw.level[l].package.get();
    if (!is_ascii && package != nullptr) {
      for (int mark : {var_mark::first_id, var_mark::second_id}) {
        for (const PackageVar& var : package->vars) {
          if (var.mark != mark) continue;
          std::fprintf(f, "%s:%s\n", mark == var_mark::first_id ? "level3id" : "level2id",
                       bare_name(var.name).c_str());
        }
      }
      for (const NameField& name : package_selected_names(raw, static_cast<int>(l))) {
        std::fprintf(f, "%s\n", bare_name(name).c_str());
      }
    } else {
      const NameList& names = c.names[l];
      for (int i = 1; i <= c.var_count[l] && static_cast<std::size_t>(i) < names.size(); ++i) {
        std::fprintf(f, "%s\n", names[static_cast<std::size_t>(i)].data());
      }
    }
    std::fprintf(f, "*end l%zuvars\n", l + 1);
  }
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) throw IoError(5, std::string("write failed: ") + template_file_name);
}

namespace {

// The menus of the three package files: the level-3 ID, the level-2 ID
// (levels 1 and 2) and the variables of each level.
void ask_package_variables(Engine& e, MdmCreation& c) {
  for (int lev = 0; lev < 3; ++lev) open_package_level(e, c.raw, lev);
  const bool systat = e.run.raw_data_type == raw_type::systat;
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
    c.var_count[static_cast<std::size_t>(lev)] = static_cast<int>(names.size()) - 1;
  }
  e.mdm.numeric_ids = id_kind > 0 ? 1 : 0;
}

}  // namespace

void ask_raw_data_type(Engine& e, MdmCreation& c) {
  c = MdmCreation{};
  e.mdm.l1_missing = 0;
  e.mdm.delete_now = 1;
  e.mdm.numeric_ids = 0;
  con_printf(e, "Enter type of raw data:\n   for ASCII input                 enter 1\n");
  con_printf(e,
             "   for SYSTAT .SYS file             enter 2\n   for SAS V5 transport file        enter 3\n"
             "   for SPSS file (UNIX or windows)  enter 4\n   for STATA .dta file              enter 5\n");
  static constexpr int codes[] = {raw_type::ascii, raw_type::systat, raw_type::sas, raw_type::spss, raw_type::stata};
  const int type = codes[ask_int(e, 1, 5, "Type?") - 1];
  e.run.raw_data_type = type;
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
    level.file_name = is_ascii ? ask_existing_file(e, c.raw, format_text("\nInput name of level-%1d file: ", lev + 1))
                               : ask_package_file(e, c.raw, lev);
  }
  if (!is_ascii) {
    ask_package_variables(e, c);
    const int same_code = ask_level1_missing(e, c.raw, c.names[0]);
    e.run.mdm_name = ask_new_mdm_name(e);
    write_mdm_template(e, c, "", same_code);
    return;
  }
  for (int lev = 0; lev < 3; ++lev) open_ascii_level(e, c.raw, lev);
  for (int lev = 0; lev < 3; ++lev) allocate_level(c, lev, c.raw.level[static_cast<std::size_t>(lev)].var_count);
  constexpr int max_empty_names = 26;
  for (int lev = 0; lev < 3; ++lev) {
    con_printf(e, "\n");
    NameList& names = c.names[static_cast<std::size_t>(lev)];
    for (int k = 1; k <= c.var_count[static_cast<std::size_t>(lev)]; ++k) {
      names[static_cast<std::size_t>(k)] = ask_var_name(e, lev + 1, k, max_empty_names);
    }
  }
  const int same_code = ask_level1_missing(e, c.raw, c.names[0]);
  e.run.mdm_name = ask_new_mdm_name(e);
  write_mdm_template(e, c, "", same_code);
}

}  // namespace trv::trv3
