/*
 * Supplies the text side of MDM creation: line sources over a file or a string, file name checks,
 * raw type codes and the console questions that collect these settings. A typed name is trimmed,
 * checked for a drive part and length, and resolved against the template folder only when a file
 * is looked up or opened, so the stored name stays as typed. The questions pass a test to
 * ask_line, which decides whether an answer is accepted.
 */
#include "data/raw_data.h"

#include <cctype>

#include "base/console.h"
#include "base/engine.h"
#include "base/fatal.h"
#include "base/files.h"

namespace trv {

FileTextSource::~FileTextSource() {
  if (stream_ != nullptr) std::fclose(stream_);
}

bool FileTextSource::read_line(std::string& line) {
  line.clear();
  int c = std::fgetc(stream_);
  // Only an end of file before the first character means no more lines; an empty line returns
  // true, and so does a last line without a line end.
  if (c == EOF) return false;
  while (c != EOF && c != '\n' && c != '\r') {
    line.push_back(static_cast<char>(c));
    c = std::fgetc(stream_);
  }
  if (c == '\r') {
    const int next = std::fgetc(stream_);
    // After a lone CR the character read ahead belongs to the next line, so it is put back.
    if (next != '\n' && next != EOF) std::ungetc(next, stream_);
  }
  return true;
}

// Follows the same line-end rules as the file source, working by position in the string.
bool MemoryTextSource::read_line(std::string& line) {
  line.clear();
  if (pos_ >= text_.size()) return false;
  const std::size_t end = text_.find_first_of("\r\n", pos_);
  if (end == std::string::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
    return true;
  }
  line = text_.substr(pos_, end - pos_);
  pos_ = end + 1;
  // CR LF counts as one line end: for "ab\r\ncd" end is 2, pos_ becomes 3 and then 4, so the next
  // line is "cd" rather than an empty one.
  if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  return true;
}

std::string resolve_data_path(const RawData& raw, std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Runs after the backslashes are converted, so "sub\a.dat" counts as having a separator and
  // stays outside base_dir, while "a.dat" is looked for inside it.
  if (!raw.base_dir.empty() && path.find('/') == std::string::npos) {
    path = raw.base_dir + "/" + path;
  }
  return path;
}

std::string data_file_name_problem(std::string_view name) {
  // The cast keeps isalpha defined for bytes above 127, which may be negative as char.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    return format_text("File name %.*s has a drive part; drive letters cannot be used here.\n",
                       static_cast<int>(name.size()), name.data());
  }
  // The limit is on the name as given, before base_dir is added: 259 characters pass, 260 do not.
  if (name.size() > raw_name_capacity) {
    return format_text("File name %.*s is longer than %d characters!\n",
                       static_cast<int>(name.size()), name.data(),
                       static_cast<int>(raw_name_capacity));
  }
  return {};
}

void check_data_file_name(Engine& e, std::string_view name) {
  const std::string problem = data_file_name_problem(name);
  if (problem.empty()) return;
  con_printf(e, "%s", problem.c_str());
  error_stop(e);
}

void open_ascii_level(Engine& e, RawData& raw, int lev) {
  RawLevel& level = raw.level[static_cast<std::size_t>(lev)];
  // Destroying the old source closes its file before the new one is opened, and the reader state
  // is cleared so no part of an earlier line is carried over.
  level.source.reset();
  level.have_line = false;
  level.column = 0;
  level.records_read = 0;
  std::FILE* f = open_file(e, resolve_data_path(raw, level.file_name), "r");
  level.source = std::make_unique<FileTextSource>(f);
}

}  // namespace trv

namespace trv {

const char* raw_type_word(int code) {
  switch (code) {
    case raw_type::ascii: return "ascii";
    case raw_type::systat: return "systat";
    case raw_type::sas: return "sas";
    case raw_type::spss: return "spss";
    case raw_type::stata: return "stata";
    case raw_type::dbms: return "dbms";
    case raw_type::other: return "other";
    default: return "";
  }
}

// Compares just the leading letters each entry asks for, so "stat" and "Stata" both give
// raw_type::stata, and letters after the compared part are ignored.
int raw_type_from_word(std::string_view word) {
  struct Word {
    const char* text;
    std::size_t compared;
    int code;
  };
  static constexpr Word words[] = {{"ASCII", 5, raw_type::ascii}, {"SYSTAT", 6, raw_type::systat},
                                   {"SAS", 3, raw_type::sas},     {"SPSS", 4, raw_type::spss},
                                   {"STATA", 4, raw_type::stata}, {"DBMS", 4, raw_type::dbms},
                                   {"OTHER", 5, raw_type::other}};
  for (const Word& w : words) {
    // Guards the indexing below: a word shorter than the compared part cannot match.
    if (word.size() < w.compared) continue;
    bool same = true;
    for (std::size_t i = 0; i < w.compared && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(word[i])) == w.text[i];
    }
    if (same) return w.code;
  }
  return 0;
}

std::string trim_right(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  return std::string(text.substr(0, n));
}

std::string ask_existing_file(Engine& e, const RawData& raw, std::string_view prompt,
                              bool (*when_missing)(Engine& e, const std::string& name)) {
  // Returning false makes ask_line ask again. The test sees the raw answer, so the name is trimmed
  // here and once more on return.
  const std::string line = ask_line(e, prompt, [&](const std::string& answer) {
    const std::string name = trim_right(answer);
    if (name.empty()) return false;
    const std::string problem = data_file_name_problem(name);
    if (!problem.empty()) {
      con_printf(e, "%s", problem.c_str());
      return false;
    }
    // The lookup uses the resolved path, while the caller gets the unresolved name and must
    // resolve it again to open the file.
    if (file_exists(resolve_data_path(raw, name))) return true;
    return when_missing != nullptr && when_missing(e, name);
  });
  return trim_right(line);
}

std::string ask_format(Engine& e, std::string_view prompt) {
  // The format is trimmed before the check and again on return, so the text checked is the text
  // delivered.
  const std::string line = ask_line(e, prompt, [&](const std::string& answer) {
    return check_format_syntax(e, trim_right(answer)) == 1;
  });
  return trim_right(line);
}

int ask_raw_source_type(Engine& e) {
  con_printf(e, "Enter type of raw data:\n   for ASCII input                 enter 1\n");
  con_printf(e,
             "   for SYSTAT .SYS file             enter 2\n   for SAS V5 transport file        enter 3\n"
             "   for SPSS file (UNIX or windows)  enter 4\n   for STATA .dta file              enter 5\n"
             "   for DBMS/COPY files              enter 6\n");
  // Ordered as the menu, not by code value: answer 5 picks index 4, raw_type::stata, which is 8.
  static constexpr int codes[] = {raw_type::ascii, raw_type::systat, raw_type::sas, raw_type::spss,
                                  raw_type::stata, raw_type::dbms};
  return codes[ask_int(e, 1, 6, "Type?") - 1];
}

std::string ask_new_mdm_name(Engine& e) {
  const std::string line = ask_line(e, "\nEnter name of MDM file: ", [&](const std::string& answer) {
    const std::string name = trim_right(answer);
    if (name.empty()) return false;
    const std::string problem = data_file_name_problem(name);
    // An empty answer is refused without a message; an unusable name is explained first. Whether
    // the file already exists is not tested here.
    if (!problem.empty()) con_printf(e, "%s", problem.c_str());
    return problem.empty();
  });
  return trim_right(line);
}

NameField ask_var_name(Engine& e, int level, int number, int max_empty, bool leading_blank) {
  std::string line;
  // The counter rises only on empty answers; end of input leaves the loop at once and meets the
  // same fatal stop.
  for (int empty = 0; empty < max_empty;) {
    con_printf(e, "%sEnter 8 character name for level-%d variable number %d: ", leading_blank ? " " : "", level, number);
    if (!read_console_line(e, line)) break;
    const std::string name = trim_right(line);
    if (name.find_first_not_of(' ') == std::string::npos) {
      con_printf(e, " Invalid response. Try again.\n");
      ++empty;
      continue;
    }
    // Longer answers are cut to their first 8 characters without a message, so two long names that
    // differ later become the same name.
    return make_var_name(name.substr(0, 8));
  }
  fatal_error(e, e.params.no_response_code);
}

}  // namespace trv
