/*
 * Sets up the creation of an MDM file from raw data, by console questions or by a template. Both
 * ways fill the same state: the raw levels in `Creation`, the variable counts and names in
 * `RunSettings`, and the raw data type and MDM name in the engine. The raw data type must be known
 * before a file name, the file name before its variable block, and the level-1 names before the
 * indicator list. The template way ends by writing the specification out again, in an order the
 * reader accepts.
 */
#include "creation.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "data/ascii_format.h"
#include "data/mdm_template.h"
#include "data/package_readers.h"
#include "model/command_lines.h"

namespace trv::trvn {

namespace {

using command_text::starts_with_ci;

// Longer template lines are cut to this many characters without a message.
constexpr std::size_t template_line_capacity = 2047;
constexpr const char* mixed_ids = "ID's must be both be character or both numeric!\n";

// The message goes through "%s", so a percent sign in a name or path is printed as it stands and
// not taken as a conversion.
[[noreturn]] void stop(Engine& e, const std::string& message) {
  con_printf(e, "%s", message.c_str());
  error_stop(e);
}

void check_name(Engine& e, std::string_view name) {
  const std::string problem = data_file_name_problem(name);
  if (!problem.empty()) stop(e, problem);
}

// Skips spaces but not tabs; a value made of spaces alone gives an empty string, which callers
// test for as "not given".
std::string rest_after_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string trimmed(const NameField& name) { return std::string(command_text::trim(name.view())); }

// In three-level runs the level-1 and level-2 files carry two IDs and the level-3 file one; in
// two-level runs there is one ID per file. For ASCII the old source and its buffered line and
// items are dropped first, so opening a level again starts at the top of the file. For the type
// `other` nothing is opened here.
void open_raw_file(Engine& e, const Variant& v, Creation& cr, int lev) {
  RawLevel& level = cr.raw.level.at(static_cast<std::size_t>(lev));
  level.id_slots = v.three_level && lev < 2 ? 2 : 1;
  if (e.run.raw_data_type == raw_type::ascii) {
    level.source.reset();
    level.have_line = false;
    level.items.clear();
    level.source = std::make_unique<FileTextSource>(open_file(e, resolve_data_path(cr.raw, level.file_name), "r"));
  } else if (e.run.raw_data_type != raw_type::other) {
    open_package_level(e, cr.raw, lev);
  }
}

// Replaces the count and names of a level by the variables marked in its package file. Slot 0
// belongs to the intercept, so three chosen variables give a count of 3 and fill slots 1 to 3.
void names_from_choice(RunSettings& s, const Creation& cr, int lev) {
  const NameList chosen = package_selected_names(cr.raw, lev);
  int& count = lev == 0 ? s.mdm.n1 : lev == 1 ? s.mdm.n2 : s.mdm.n3;
  count = static_cast<int>(chosen.size());
  make_intercept_names(s.mdm, lev);
  std::copy(chosen.begin(), chosen.end(), s.mdm.names[static_cast<std::size_t>(lev)].begin() + 1);
}

MenuSpec menu_of(const Engine& e, const Variant& v, int lev) {
  if (!v.three_level) {
    MenuSpec spec = two_level_menu();
    spec.fatal_code = v.no_response_code;
    return spec;
  }
  // `first_id` marks the outermost ID, level 3 here, and `second_id` the level-2 ID, which the
  // level-3 file does not have. Template reading and writing use the marks in the same way.
  MenuSpec spec;
  spec.ids.push_back({var_mark::first_id, " What variable is the level-3 ID?", "\n What variable is the level-3 ID? "});
  if (lev < 2) spec.ids.push_back({var_mark::second_id, " What variable is the level-2 ID?", " What variable is the level-2 ID? "});
  spec.kind_mismatch = e.run.raw_data_type == raw_type::systat ? "IDs must be both be character or both numeric!\n" : mixed_ids;
  spec.fatal_code = v.no_response_code;
  return spec;
}

// Needs `file.package` to be set. The result is empty when no variable carries the mark.
std::string id_name(const RawLevel& file, int mark) {
  for (const PackageVar& var : file.package->vars) {
    if (var.mark == mark) return trimmed(var.name);
  }
  return {};
}

// Reads a template line by line and applies the keywords at once, so their order in the file
// matters: a later keyword relies on what earlier ones stored. It works directly on the caller's
// objects through references, which must outlive it.
class TemplateReader {
 public:
  TemplateReader(Engine& e, const Variant& v, RunSettings& s, Creation& cr, TextSource& in)
      : e_(e), v_(v), s_(s), cr_(cr), in_(in) {}
  void run();
  bool next_line(std::string& line);

 private:
  void raw_type(std::string_view value);
  void file_name(int lev, std::string_view value);
  void block(int lev);
  void indicators();
  bool ascii() const { return e_.run.raw_data_type == raw_type::ascii; }

  Engine& e_;
  const Variant& v_;
  RunSettings& s_;
  Creation& cr_;
  TextSource& in_;
  // -1 until an ID kind is known, then 0 for character and 1 for numeric. It is kept across blocks
  // because the IDs of the different files must be of one kind to be matched.
  int id_kind_ = -1;
};

// False means the end of the input; an empty line is returned as true with an empty string.
bool TemplateReader::next_line(std::string& line) {
  if (!in_.read_line(line)) return false;
  if (line.size() > template_line_capacity) line.resize(template_line_capacity);
  line = trim_right(line);
  return true;
}

void TemplateReader::run() {
  std::string line;
  const int levels = v_.levels();
  while (next_line(line)) {
    // A keyword must start in the first column, since an indented line is skipped like a comment.
    // Blocks read their own lines, so this skipping does not apply between *BEGIN and *END.
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    const std::string_view t(line);
    if (starts_with_ci(t, "RAWDATTYPE:")) {
      raw_type(t.substr(11));
    } else if (starts_with_ci(t, "MDMNAME:")) {
      e_.run.mdm_name = rest_after_blanks(t.substr(8));
      check_name(e_, e_.run.mdm_name);
    } else if (starts_with_ci(t, "*BEGIN INDICVARS")) {
      indicators();
    } else {
      // Builds the keywords of the levels in turn, "NUML1VAR:", "L1FORMAT:" and so on. A line that
      // matches none is ignored, and so is a level-3 keyword in a two-level run.
      for (int lev = 0; lev < levels; ++lev) {
        const std::string digit = std::to_string(lev + 1);
        const std::string num = "NUML" + digit + "VAR:";
        const std::string fmt = "L" + digit + "FORMAT:";
        const std::string fname = "L" + digit + "FNAME:";
        const std::string begin = "*BEGIN L" + digit + "VARS";
        RawLevel& file = cr_.raw.level[static_cast<std::size_t>(lev)];
        if (starts_with_ci(t, num)) {
          const long n = leading_int(t.substr(num.size()));
          if (n < 0 || n > max_raw_vars) stop(e_, format_text("Invalid number of level-%d variables.\n", lev + 1));
          // The count is stored twice: `block` limits the ASCII names by `var_count`, while the
          // MDM settings use n1, n2 or n3.
          file.var_count = static_cast<int>(n);
          (lev == 0 ? s_.mdm.n1 : lev == 1 ? s_.mdm.n2 : s_.mdm.n3) = static_cast<int>(n);
          make_intercept_names(s_.mdm, lev);
        } else if (starts_with_ci(t, fmt)) {
          if (e_.run.raw_data_type == 0) stop(e_, "Must specify raw data type before input file name!\n");
          file.format = rest_after_blanks(t.substr(fmt.size()));
          if (file.format.size() > format_capacity) stop(e_, "The format is longer than 1023 characters!\n");
        } else if (starts_with_ci(t, fname)) {
          file_name(lev, t.substr(fname.size()));
        } else if (starts_with_ci(t, begin)) {
          block(lev);
        } else {
          continue;
        }
        break;
      }
    }
  }
}

void TemplateReader::raw_type(std::string_view value) {
  const int code = raw_type_from_word(rest_after_blanks(value));
  if (code == 0) stop(e_, "Invalid raw data type.\n");
  e_.run.raw_data_type = code;
}

void TemplateReader::file_name(int lev, std::string_view value) {
  if (e_.run.raw_data_type == 0) stop(e_, "Must specify raw data type before input file name!\n");
  RawLevel& file = cr_.raw.level[static_cast<std::size_t>(lev)];
  std::string name = rest_after_blanks(value);
  // For this type the name ends at the first slash, as "school.dat /" gives "school.dat"; without
  // a slash the whole value is kept.
  if (e_.run.raw_data_type == raw_type::other) name = trim_right(name.substr(0, name.find('/')));
  file.file_name = name;
  check_name(e_, file.file_name);
  // Opened at once, because a later variable block looks its names up in the opened package.
  open_raw_file(e_, v_, cr_, lev);
}

// Reads one variable block up to its end line. ASCII names are stored in the order written;
// package names are looked up and marked, and the name list is built from the marks at the end.
void TemplateReader::block(int lev) {
  const std::string end = "*END L" + std::to_string(lev + 1) + "VARS";
  RawLevel& file = cr_.raw.level[static_cast<std::size_t>(lev)];
  const bool package = !ascii();
  if (e_.run.raw_data_type == 0 || file.file_name.empty() || (package && !file.package)) {
    stop(e_, "Must specify raw data type and input file name before variable names!\n");
  }
  std::string next;
  const auto read_or_end = [&] {
    if (!next_line(next)) stop(e_, format_text("Did not find %s!\n", end.c_str()));
  };
  if (!package) {
    s_.mdm.numeric_ids = 0;
    id_kind_ = 0;
  } else {
    // Drops marks left from an earlier choice, so the selection comes from this block alone.
    clear_package_marks(cr_.raw, lev);
    const auto id_line = [&](const char* key, int mark) {
      read_or_end();
      if (!starts_with_ci(next, key)) stop(e_, "ID specification must immediately follow *begin line!\n");
      const int index = find_var_by_name(e_, cr_.raw, lev, rest_after_blanks(std::string_view(next).substr(std::strlen(key))));
      if (index < 0) stop(e_, "id variable not found!\n");
      // Example: a numeric ID in the level-1 file sets the kind to 1; a character ID in the
      // level-2 file then compares as 0 and stops the run.
      if (id_kind_ >= 0 && id_kind_ != (package_var_numeric(cr_.raw, lev, index) ? 1 : 0)) stop(e_, mixed_ids);
      mark_package_id(e_, cr_.raw, lev, index, mark, id_kind_);
      s_.mdm.numeric_ids = id_kind_;
    };
    if (v_.three_level) {
      id_line("LEVEL3ID:", var_mark::first_id);
      if (lev < 2) id_line("LEVEL2ID:", var_mark::second_id);
    } else {
      // In a two-level run the level-2 ID is the outermost one, hence `first_id` in both files.
      id_line("LEVEL2ID:", var_mark::first_id);
    }
  }
  NameList& names = s_.mdm.names[static_cast<std::size_t>(lev)];
  int stored = 0;
  std::vector<std::string> written;
  for (;;) {
    read_or_end();
    if (starts_with_ci(next, end)) break;
    if (next.size() > 12) stop(e_, long_name_refusal(next));
    if (!package) {
      // The count from NUMLnVAR must come before the block. With a count of 2, a third name finds
      // `stored` at 2 and is reported as a missing end line.
      if (stored >= file.var_count) stop(e_, format_text("Did not find %s!\n", end.c_str()));
      // The increment comes first, so names start at slot 1 behind the intercept. The table takes
      // 8 characters of a name that may have 12; the full text is kept for the check after the
      // loop.
      names[static_cast<std::size_t>(++stored)] = make_var_name(next.substr(0, 8));
      written.push_back(next);
      continue;
    }
    const int index = find_var_by_name(e_, cr_.raw, lev, next);
    if (index < 0) stop(e_, format_text("Variable %s not found!\n", next.c_str()));
    mark_package_selected(e_, cr_.raw, lev, index);
  }
  // Names written differently can become one after the cut: INCOME_A1 and INCOME_A2 both give
  // INCOME_A. For packages `written` is empty.
  const std::string merged = merged_names_refusal(written, format_text("level-%d", lev + 1));
  if (!merged.empty()) stop(e_, merged);
  if (package) names_from_choice(s_, cr_, lev);
}

// Uses the level-1 count and names as they are now, so the block must follow the level-1
// variables. A repeated name is stored again and counts towards the limit of n1 entries.
void TemplateReader::indicators() {
  const int n1 = s_.mdm.n1;
  cr_.indicator.assign(static_cast<std::size_t>(n1), 0);
  cr_.indicator_names.clear();
  std::string next;
  for (;;) {
    if (!next_line(next)) stop(e_, "Did not find *END INDICVARS!\n");
    if (starts_with_ci(next, "*END INDICVARS")) return;
    if (static_cast<int>(cr_.indicator_names.size()) >= n1) stop(e_, "Did not find *END INDICVARS!\n");
    NameField name = name_from_text(std::string_view(next).substr(0, std::min<std::size_t>(next.size(), 12)));
    justify_name_right(name, 8);
    // The search gets a copy, so the name stored below stays as justified here.
    NameField probe = name;
    const int j = find_var_name(s_.mdm.names[0], n1, probe);
    // Slot 0 is the intercept and cannot be an indicator. Variable j has its flag at j - 1, so
    // anything below 1 would also index before the array.
    if (j < 1) stop(e_, format_text("Variable %s not found!\n", next.c_str()));
    cr_.indicator[static_cast<std::size_t>(j - 1)] = 1;
    cr_.indicator_names.push_back(name);
  }
}

}  // namespace

// The console way: counts, formats and file names for the levels first, then the opening of the
// files, then the variables, and the MDM name last.
void ask_raw_data_type(Engine& e, const Variant& v, RunSettings& s, Creation& cr) {
  e.run.raw_data_type = ask_raw_source_type(e);
  const bool ascii = e.run.raw_data_type == raw_type::ascii;
  const int levels = v.levels();
  for (int lev = 0; lev < levels; ++lev) {
    RawLevel& file = cr.raw.level[static_cast<std::size_t>(lev)];
    if (ascii) {
      file.var_count = static_cast<int>(ask_int(
          e, 1, 1000, format_text("\nInput number of level-%1d variables (not including the character ID): ", lev + 1)));
      (lev == 0 ? s.mdm.n1 : lev == 1 ? s.mdm.n2 : s.mdm.n3) = file.var_count;
      std::string format;
      // Repeats until the format passes the syntax check; too many bad answers or the end of the
      // input stop the run, so a response file cannot loop forever.
      for (int answer = 0;; ++answer) {
        if (answer == max_answers) {
          if (v.three_level) fatal_error(e, v.no_response_code);
          stop(e, "Something must be wrong with your resp file\n");
        }
        if (v.three_level) {
          con_printf(e, lev < 2 ? "The first A field must be a character level-3 id, the second, the level-2 id\n"
                                : "The first A field must be a character level-3 id\n");
          con_printf(e, " Input format of level-%1d file: ", lev + 1);
        } else {
          con_printf(e, "Input format of level-%1d file (the first field must be the character ID)\n  format: ", lev + 1);
        }
        if (!read_console_line(e, format)) {
          if (v.three_level) fatal_error(e, v.no_response_code);
          stop(e, "Something must be wrong with your resp file\n");
        }
        format = trim_right(format);
        if (check_format_syntax(e, format) == 1) break;
      }
      file.format = format;
    }
    file.file_name = ask_package_file(e, cr.raw, lev);
  }
  // The files are opened before the variable menus, which work on the opened packages.
  for (int lev = 0; lev < levels; ++lev) open_raw_file(e, v, cr, lev);
  if (ascii) {
    s.mdm.numeric_ids = 0;
    make_intercept_names(s.mdm, -1);
    constexpr int max_empty_names = 25;
    for (int lev = 0; lev < levels; ++lev) {
      con_printf(e, "\n");
      NameList& names = s.mdm.names[static_cast<std::size_t>(lev)];
      for (int i = 1; i <= s.mdm.count(lev); ++i) {
        std::string line;
        for (int empty = 0;; ++empty) {
          // The test comes before the question, so 26 blank answers are read (`empty` 0 to 25)
          // before the run stops.
          if (empty > max_empty_names) fatal_error(e, v.no_response_code);
          con_printf(e, v.three_level ? "Enter 8 character name for level-%d variable number %d: "
                                      : " Enter 8 character name for level-%d variable number %d: ",
                     lev + 1, i);
          if (!read_console_line(e, line)) fatal_error(e, v.no_response_code);
          line = trim_right(line);
          if (line.find_first_not_of(' ') != std::string::npos) break;
          con_printf(e, " Invalid response. Try again.\n");
        }
        // Leading blanks go before the cut, so "  schoolsize" becomes "schoolsi".
        names[static_cast<std::size_t>(i)] = make_var_name(rest_after_blanks(line).substr(0, 8));
      }
    }
  } else {
    // One variable serves the menus of the levels in turn, starting at -1 for "not known"; a final
    // value other than 1 is stored as character IDs.
    int id_kind = -1;
    for (int lev = 0; lev < levels; ++lev) {
      NameList chosen;
      select_package_variables(e, cr.raw, lev, lev + 1, menu_of(e, v, lev), chosen, id_kind);
      names_from_choice(s, cr, lev);
    }
    s.mdm.numeric_ids = id_kind == 1 ? 1 : 0;
  }
  e.run.mdm_name = ask_new_mdm_name(e);
}

void read_mdm_template(Engine& e, const Variant& v, RunSettings& s, Creation& cr, const std::string& path) {
  e.run.raw_data_type = 0;
  cr.from_template = true;
  // Must be set before the reader runs, because raw files are opened while the template is read.
  // For "runs/a.txt" this is "runs"; for a bare file name it is empty.
  cr.raw.base_dir = std::filesystem::path(path).parent_path().string();
  cr.raw.template_file = path;
  refuse_nul_in_template(e, path);
  std::FILE* in = open_file(e, path, "r");
  FileTextSource source(in);
  TemplateReader reader(e, v, s, cr, source);
  std::string first;
  // The marker must be on the very first line, compared without regard to case; comments or blank
  // lines before it are refused.
  if (!reader.next_line(first) || !starts_with_ci(first, v.marker)) {
    stop(e, format_text("%s does not seem to be a %s mdm template file!\n", path.c_str(), v.word));
  }
  reader.run();
  if (e.run.mdm_name.empty()) stop(e, format_text("%s does not name the MDM file!\n", path.c_str()));
  write_mdm_template(e, v, s, cr);
}

// The text is built whole in memory and written in one piece. Its order follows what the reader
// needs: type, file names, counts and formats before the variable blocks, and the indicators after
// the level-1 names.
void write_mdm_template(Engine& e, const Variant& v, const RunSettings& s, const Creation& cr) {
  const int type = e.run.raw_data_type;
  const bool ascii = type == raw_type::ascii;
  const int levels = v.levels();
  std::string out;
  append(out, "%s\n", v.marker);
  append(out, "rawdattype:%s\n", raw_type_word(type));
  for (int lev = 0; lev < levels; ++lev) {
    const std::string& name = cr.raw.level[static_cast<std::size_t>(lev)].file_name;
    if (type == raw_type::other) {
      // The slash closes the name, since the reader cuts this type's value there.
      append(out, "l%dfname:%s /%s\n", lev + 1, name.c_str(), "");
    } else {
      append(out, "l%dfname:%s\n", lev + 1, name.c_str());
    }
  }
  if (ascii) {
    for (int lev = 0; lev < levels; ++lev) append(out, "numl%dvar:%ld\n", lev + 1, static_cast<long>(s.mdm.count(lev)));
    for (int lev = 0; lev < levels; ++lev) {
      append(out, "l%dformat:%s\n", lev + 1, cr.raw.level[static_cast<std::size_t>(lev)].format.c_str());
    }
  }
  append(out, "mdmname:%s\n", e.run.mdm_name.c_str());
  for (int lev = 0; lev < levels; ++lev) {
    const RawLevel& file = cr.raw.level[static_cast<std::size_t>(lev)];
    append(out, "*begin l%dvars\n", lev + 1);
    // The ID lines come directly after the begin line, level 3 before level 2, as `block` demands.
    if (!ascii && file.package) {
      if (v.three_level) {
        append(out, "level3id:%s\n", id_name(file, var_mark::first_id).c_str());
        if (lev < 2) append(out, "level2id:%s\n", id_name(file, var_mark::second_id).c_str());
      } else {
        append(out, "level2id:%s\n", id_name(file, var_mark::first_id).c_str());
      }
    }
    const NameList& names = s.mdm.names[static_cast<std::size_t>(lev)];
    // Starts at 1 to leave out the intercept, which the reader makes itself.
    for (int i = 1; i <= s.mdm.count(lev) && static_cast<std::size_t>(i) < names.size(); ++i) {
      append(out, "%s\n", trimmed(names[static_cast<std::size_t>(i)]).c_str());
    }
    append(out, "*end l%dvars\n", lev + 1);
  }
  append(out, "*begin indicvars\n");
  for (std::size_t k = 0; k < cr.indicator_names.size() && static_cast<int>(k) < s.mdm.n1; ++k) {
    const std::string name = trimmed(cr.indicator_names[k]);
    if (name.empty()) break;
    append(out, "%s\n", name.c_str());
  }
  append(out, "*end indicvars\n");
  std::FILE* f = open_template_file(e);
  std::fwrite(out.data(), 1, out.size(), f);  // a short write leaves the error flag for the close
  close_template_file(e, f);
}

}  // namespace trv::trvn
