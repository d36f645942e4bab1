#include "base/options.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/signals.h"
#include "data/mdm_template.h"

namespace trv {

namespace {

constexpr std::size_t max_name_length = 259;  // 260-byte name fields
constexpr std::size_t template_line_length = 79;

// The classic option scanner: grouped letters, attached or separate
// arguments, "--" and the first non-option end the scan.
class OptionScanner {
 public:
  OptionScanner(const std::vector<std::string>& args, const std::string& letters)
      : args_(args), letters_(letters) {}

  // The next option letter; 0 at the end of the options; '?' after an error
  // (its message is in `error`).
  char next(std::string& argument, std::string& error) {
    if (pos_ == 0) {
      if (index_ >= args_.size()) return 0;
      const std::string& word = args_[index_];
      if (word.size() < 2 || word[0] != '-') return 0;
      if (word == "--") {
        ++index_;
        return 0;
      }
      pos_ = 1;
    }
    const std::string& word = args_[index_];
    const char letter = word[pos_++];
    const char* found = letter == ':' ? nullptr : std::strchr(letters_.c_str(), letter);
    const bool at_word_end = pos_ >= word.size();
    if (found == nullptr) {
      error = format_text("unknown switch %s\n", word.c_str());
      if (at_word_end) advance();
      return '?';
    }
    if (found[1] != ':') {
      if (at_word_end) advance();
      return letter;
    }
    if (!at_word_end) {
      argument = word.substr(pos_);
      advance();
      return letter;
    }
    advance();
    if (index_ >= args_.size()) {
      error = format_text("option requires an argument -- %c\n", letter);
      return '?';
    }
    argument = args_[index_++];
    return letter;
  }

  std::size_t index() const { return index_; }

 private:
  void advance() {
    ++index_;
    pos_ = 0;
  }

  const std::vector<std::string>& args_;
  const std::string& letters_;
  std::size_t index_ = 1;
  std::size_t pos_ = 0;
};

// The name the usage line shows: the program as called, without its folder.
std::string usage_name(const Engine& e) {
  const std::string& called = e.run.program_name;
  const std::size_t slash = called.find_last_of('/');
  return slash == std::string::npos ? called : called.substr(slash + 1);
}

// The usage line after a bad option; nothing was run, so the run ends as an error.
[[noreturn]] void usage_stop(Engine& e) {
  con_printf(e, e.params.usage.c_str(), usage_name(e).c_str());
  error_stop(e);
}

// `set_priority` (-p): "l" idle, "h" high; failures to set are ignored.
void set_priority(Engine& e, char level) {
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) {
    con_printf(e, "\nUnable to get priority class");
    return;
  }
  if (level == 'l') {
    (void)::setpriority(PRIO_PROCESS, 0, 19);
  } else if (level == 'h') {
    (void)::setpriority(PRIO_PROCESS, 0, -10);
  }
}

// -r: a template starts an MDM creation; any other file becomes the console input.
void take_response_file(Engine& e, const std::string& path, ScannedOptions& scanned) {
  std::FILE* f = open_file(e, path, "r");
  std::string first;
  for (int c = std::fgetc(f); c != EOF && c != '\n' && first.size() < template_line_length; c = std::fgetc(f)) {
    first.push_back(static_cast<char>(c));
  }
  std::fclose(f);
  if (is_mdm_template(e, first)) {
    scanned.template_path = path;
    return;
  }
  std::FILE* input = std::fopen(path.c_str(), "r");
  if (input == nullptr) {
    con_printf(e, "Unable to open %s\n", path.c_str());
    error_stop(e);
  }
  if (e.console.owns_in) std::fclose(e.console.in);
  e.console.in = input;
  e.console.owns_in = true;
}

}  // namespace

// A file name that fits the 260-byte name fields, else a message and a stop.
const std::string& checked_name(Engine& e, const std::string& name) {
  if (name.size() > max_name_length) {
    con_printf(e, "The file name %s is too long (at most %zu characters).\n", name.c_str(), max_name_length);
    error_stop(e);
  }
  return name;
}

// The MDM file of an analysis, asked for on the console.
void ask_analysis_mdm_name(Engine& e, const char* prompt) {
  std::string line;
  for (int answer = 0; answer < max_answers; ++answer) {
    con_printf(e, "%s", prompt);
    if (!read_console_line(e, line)) break;
    if (line.empty()) continue;
    if (file_exists(line)) {
      e.run.mdm_name = checked_name(e, line);
      return;
    }
    con_printf(e, " %s does not exist.", line.c_str());
  }
  fatal_error(e, e.params.no_response_code);
}

// Asks again for a file named on the command line that does not exist.
void ask_until_exists(Engine& e, std::string& name, const char* prompt) {
  // with no one at the console and no answer waiting there (no response file), the name given
  // is the answer
  if (!file_exists(name) && !someone_to_ask(e) && console_input_ended(e)) fatal_error(e, 9, name);
  std::string line;
  for (int answer = 0; !file_exists(name); ++answer) {
    if (answer == max_answers) fatal_error(e, e.params.no_response_code);
    con_printf(e, prompt, name.c_str());
    if (!read_console_line(e, line)) fatal_error(e, e.params.no_response_code);
    name = checked_name(e, line);
  }
}

std::string command_file_path(const std::string& command, std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const std::size_t slash = command.find_last_of('/');
  if (name.find('/') == std::string::npos && slash != std::string::npos) name = command.substr(0, slash + 1) + name;
  return name;
}

ScannedOptions scan_options(Engine& e, const std::vector<std::string>& args) {
  ScannedOptions scanned;
  // -h and --help ask for the usage line alone, before anything is run: an answer, not an error
  for (std::size_t k = 1; k < args.size(); ++k) {
    if (args[k] == "-h" || args[k] == "--help") {
      std::fprintf(e.console.out, e.params.usage.c_str(), usage_name(e).c_str());
      std::fflush(e.console.out);
      throw RunEnd{0};
    }
  }
  OptionScanner scanner(args, e.params.option_letters);
  std::string argument;
  std::string error;
  bool version_asked = false;
  for (char letter; (letter = scanner.next(argument, error)) != 0;) {
    switch (letter) {
      case 'e':
      case 'E':
        ++e.run.mi_last_run;
        break;
      case 'i':
      case 'I':
        e.run.units_in_memory = argument.starts_with('0') ? 0 : e.run.units_in_memory + 1;
        break;
      case 'm':
      case 'M':
        if (argument.starts_with('i')) {
          e.run.mi_run = 1;
          e.run.mi_dataset = static_cast<int>(leading_int(std::string_view(argument).substr(1)));
          if (e.run.mi_dataset == 0) e.run.mi_first_dataset = 1;
        }
        break;
      case 'p':
      case 'P':
        set_priority(e, argument.empty() ? '\0' : argument[0]);
        break;
      case 'r':
      case 'R':
        take_response_file(e, argument, scanned);
        break;
      case 'v':
      case 'V':
        con_printf(e, "%s version %s\n\n", e.params.name.c_str(), e.params.version.c_str());
        version_asked = true;
        break;
      case 'w':
      case 'W':
        ++e.run.front_end_wait;
        // only a person at a terminal has anything to read before the end
        set_signal_exit_wait(::isatty(::fileno(e.console.in)) != 0 && ::isatty(::fileno(e.console.out)) != 0);
        break;
      default:
        con_printf(e, "%s", error.c_str());
        usage_stop(e);
    }
  }
  // The data-set count of -e is the data-set number however the options are ordered.
  if (e.run.mi_last_run) e.run.mi_dataset_count = e.run.mi_dataset;
  if (e.run.mi_last_run && !e.run.mi_run) {
    con_printf(e, "-e (last multiple imputation) specified, but -m (multiple imputation) was not!\n");
    error_stop(e);
  }
  // the version is the answer: nothing is run
  if (version_asked) normal_end(e);
  scanned.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(scanner.index(), args.size())), args.end());
  return scanned;
}

}  // namespace trv
