#include "driver/program.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>

#include "data/wrtgvd.h"
#include "driver/files.h"
#include "driver/galvi.h"
#include "driver/messages.h"
#include "driver/words.h"
#include "impute/imputation.h"
#include "language/lexicon.h"
#include "state.h"
#include "shared/filenames.h"
#include "shared/scan.h"

namespace galvir {

namespace fs = std::filesystem;
using engines::UnitTable;

namespace {

constexpr int kConsole = 6;
constexpr int kKeyboard = 5;
constexpr int kScanUnit = 4;

// Console line regardless of window mode (messages that end the run before it is set up);
// standard error when no console window shows it.
void say(State& st, const std::string& text) {
  showHeldProgress(st);
  if (st.lunits.console < 0)
    std::cerr << text << '\n';
  else
    st.units.writeLine(kConsole, text);
}

// A run that ends here: a message, exit status 1.
struct Stop {
  int status = 1;
};

// Integer value of the text after "-SIZE=", or false when it is not an integer.
bool sizeValue(std::string_view text, long long& size) {
  if (text.empty()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  long long v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return false;
  size = v;
  return true;
}

// Imputation settings and the GVD name found by the scan of the command file.
struct Scan {
  int mode = 0;
  double cc = 1.0E-05;
  long long it = 200;
  long long tc = 0;
  int lines = 0;
  int longest = 0;
};

// Value of an imputation keyword: the text from the first "=" after the keyword (or right
// after the keyword) up to `end` (0-based, exclusive).
bool keywordValue(const std::string& u, size_t at, size_t end, double& value) {
  size_t from = at + 2;
  const size_t eq = u.find('=', at);
  if (eq != std::string::npos && eq < end) from = eq + 1;
  if (from > end) return false;
  return engines::rconv(std::string_view(u).substr(from, end - from), value);
}

// The keyword and its value as the line gives them ("IT=abc"), for a message.
std::string keywordAsWritten(const std::string& text, size_t at, size_t end) {
  size_t from = at + 2;
  const size_t eq = text.find('=', at);
  if (eq != std::string::npos && eq < end) from = eq + 1;
  std::string value = from < end && from < text.size() ? text.substr(from, end - from) : std::string();
  value.erase(0, std::min(value.size(), value.find_first_not_of(" ")));
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return text.substr(at, 2) + "=" + value;
}

// The data file named by an RA, SP or SY line ("RA FI=name", "RA=name", "SY='name'") is an
// input of the run: no output, the report included, may be written over it.
void recordDataFile(State& st, const std::string& text) {
  const std::string u = upcase(text.substr(text.find_first_not_of(" \t")));
  if (u.size() < 3 || (u.compare(0, 2, "RA") != 0 && u.compare(0, 2, "SP") != 0 && u.compare(0, 2, "SY") != 0)) return;
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return;
  size_t from = text.find_first_not_of(" '", eq + 1);
  if (from == std::string::npos) return;
  const size_t to = text.find_first_of(" '", from);
  const std::string name = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
  st.runFiles.input(filePath(st, name), "input file " + name);  // as the data step names it
}

// Finds imputation jobs and the GVD data file named by an SY line; records the data files as
// inputs and refuses statements longer than the statement reader takes.
void scanCommandFile(State& st, const std::string& input, const std::string& reportName, Scan& scan) {
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return;  // opfl says why (a FIFO would wait for a writer)
  st.units.open(kScanUnit, input, UnitTable::Form::Text, UnitTable::Status::Old);
  std::string raw;
  while (st.units.readLine(kScanUnit, raw)) {
    ++scan.lines;
    // statements are read up to column 1024: a longer one is refused, never cut
    if (const std::string whole = rtrim(raw); whole.size() > 1024) {
      const size_t first = whole.find_first_not_of(" \t");
      if (whole[first] != '!' && whole.compare(first, 2, "/*") != 0) {
        st.units.close(kScanUnit);
        throw std::runtime_error("line " + std::to_string(scan.lines) + " of the command file (\"" +
                                 whole.substr(first, 20) + "...\") is longer than 1024 characters");
      }
    }
    const std::string text = rtrim(raw.substr(0, std::min<size_t>(raw.size(), 1024)));
    scan.longest = std::max(scan.longest, static_cast<int>(text.size()));
    const std::string u = upcase(text);
    if (u.empty() || u[0] == '!') continue;
    recordDataFile(st, text);
    auto at = [&](const char* key) { return u.find(key); };
    auto either = [&](const char* blank, const char* eq) {
      const size_t a = at(blank), b = at(eq);
      if (a == std::string::npos) return b;
      if (b == std::string::npos) return a;
      return std::max(a, b);
    };
    const size_t em = at("EM "), mc = at("MC ");
    const size_t cc = either("CC ", "CC="), it = either("IT ", "IT="), tc = either("TC ", "TC=");
    const bool settings = cc != std::string::npos && it != std::string::npos && tc != std::string::npos;
    if (settings && (em != std::string::npos || mc != std::string::npos)) {
      scan.mode = em != std::string::npos ? 1 : 2;
      double v = 0.0;
      auto refuse = [&](size_t at, size_t end, const std::string& why) {
        st.units.close(kScanUnit);
        return std::runtime_error(keywordAsWritten(text, at, end) + " on the imputation line is refused: " + why +
                                  " (\"" + text + "\")");
      };
      if (!keywordValue(u, cc, it, v)) throw refuse(cc, it, "CC must be a number");
      if (!(v >= 0.0)) throw refuse(cc, it, "CC must be 0 or more");
      scan.cc = v;
      if (!keywordValue(u, it, tc, v) || v != std::trunc(v)) throw refuse(it, tc, "IT must be a whole number");
      scan.it = static_cast<long long>(std::clamp(v, -1.0e18, 1.0e18));  // below 1: one iteration
      if (!keywordValue(u, tc, u.size(), v) || v != std::trunc(v) || v < 0.0 || v > 2.0)
        throw refuse(tc, u.size(), "TC must be 0, 1 or 2");
      scan.tc = static_cast<long long>(v);
    } else if (u.find("SY") != std::string::npos && u.find(".GVD") != std::string::npos) {
      const size_t eq = text.find('=');
      if (eq == std::string::npos) {
        st.units.close(kScanUnit);
        const std::string path = filePath(st, reportName.empty() ? "OUTPUT" : reportName);
        st.units.openStaged(st.lunits.report, path, UnitTable::Form::Text);
        report(st, " Syntax error, missing equal sign after SY");
        st.units.close(st.lunits.report);
        throw Stop{};
      }
      const size_t end = u.find(".GVD", eq);
      std::string name = end == std::string::npos ? text.substr(eq + 1) : text.substr(eq + 1, end + 4 - (eq + 1));
      name = rtrim(name.substr(std::min(name.size(), name.find_first_not_of(' '))));
      if (!name.empty() && name[0] == '\'') name.erase(0, 1);
      st.gvdf.name = name;
    }
  }
  st.units.close(kScanUnit);
}

// Opens the command file (kind 0) or the report file (kind 1); a blank name is asked for.
std::string opfl(State& st, std::string name, int unit, int kind) {
  const char* prompt = kind == 0 ? "Input file [INPUT]  : " : "Output file [OUTPUT]: ";
  const char* fallback = kind == 0 ? "INPUT" : "OUTPUT";
  // the questions about file names are shown on standard error when there is no console
  const auto ask = [&](const std::string& text) {
    if (st.lunits.console < 0)
      std::cerr << text << std::endl;
    else
      scp(st, text);
  };
  for (int tries = 0;; ++tries) {
    if (rtrim(name).empty()) {
      if (tries >= 10) {
        say(st, " No proper response. GALVIR stopped.");
        throw Stop{};
      }
      ask(prompt);
      std::string answer;
      if (!st.units.readLine(kKeyboard, answer)) {
        say(st, " No proper response. GALVIR stopped.");
        throw Stop{};
      }
      name = rtrim(answer);
      if (name.empty()) name = fallback;
    }
    const std::string path = kind == 0 ? engines::resolveName(name, "") : filePath(st, name);
    std::error_code ec;
    if (kind == 0) {
      if (!fs::is_regular_file(path, ec)) {
        // only a regular file is read: a folder or a FIFO is named as what it is
        const fs::file_status found = fs::status(path, ec);
        if (fs::is_directory(found))
          ask("Sorry, " + name + " is a folder, not a file");
        else if (fs::exists(found))
          ask("Sorry, " + name + " is not a regular file");
        else
          ask("Sorry, can not find the file " + name);
        name.clear();
        continue;
      }
      st.units.open(unit, path, UnitTable::Form::Text, UnitTable::Status::Old);
      st.runFiles.input(path, "command file");
    } else {
      if (const std::string clash = st.runFiles.output(path, "report"); !clash.empty()) {
        say(st, " " + clash + ". GALVIR stopped.");
        throw Stop{1};
      }
      if (st.units.connected(unit)) st.units.close(unit);
      // the earlier report stays until the new one is complete
      st.units.openStaged(unit, path, UnitTable::Form::Text);
    }
    return name;
  }
}

void logo(State& st, long long workspace, std::string& input, std::string& reportName) {
  if (st.lunits.console >= 0) {
    scp(st, "");
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, "%9lld", workspace * 8);
    for (const std::string& l : {std::string(" +----------------------------------+"),
                                 std::string(" |                                  |"),
                                 std::string(" |        G A L V I R  2.72         |"),
                                 std::string(" |                                  |"),
                                 std::string(" |     Data Preparation Program     |"),
                                 std::string(" |                                  |"),
                                 std::string(" |Available Workspace") + bytes + " bytes|",
                                 std::string(" +----------------------------------+")})
      scp(st, l);
    scp(st, "Revision " + rtrim(st.revision.text));
  }
  input = opfl(st, input, st.lunits.input, 0);
  st.curdir.text = engines::directoryPart(engines::toSlashes(input));
  reportName = opfl(st, reportName, st.lunits.report, 1);
}

// The ready file whole (written beside it, renamed over it): "0" for a run that ended well, "1"
// for one that stopped or has not finished yet. A file of that name in another case would be
// found first by a reader: it goes.
void placeReadyFile(const std::string& path, bool finished) {
  std::error_code ec;
  const std::string existing = engines::findExisting(path);
  if (existing != path && fs::exists(existing, ec)) fs::remove(existing, ec);
  engines::replaceWhole(path, finished ? "0\n" : "1\n");
}

// Closes the units, the report last; returns the first failure (a write that did not reach
// its file), "" when none. A failure is also told on the report while it is open. The outputs
// and the report are written out before any of them replaces its earlier file: a write that
// fails (a full disk) on one of them, the report included, leaves the earlier files of all.
std::string closeAll(State& st) noexcept {
  std::string failure;
  try {
    showHeldProgress(st);
  } catch (const std::exception&) {
  }
  auto closing = [&](int u) {
    try {
      if (st.units.connected(u)) st.units.close(u);
    } catch (const std::exception& e) {
      if (failure.empty()) failure = e.what();
    }
  };
  try {
    // a failed run leaves no result file; its report says why
    if (st.fatalStop != 0) st.units.discardStaged(st.lunits.report);
  } catch (const std::exception&) {
  }
  closing(st.lunits.input);
  // every output unit (the DSF, GVD and scratch units included); the carry file is deleted later
  std::vector<int> units;
  for (int u = 1; u <= std::max(st.lunmax.highest, 999); ++u)
    if (u != st.lunits.report && u != kCarryUnit && u != kConsole && u != kKeyboard && st.units.connected(u))
      units.push_back(u);
  if (st.fatalStop == 0) {
    auto flushing = [&](int u) {
      try {
        if (st.units.connected(u) && (u == st.lunits.report || st.outputPaths.contains(st.units.name(u))))
          st.units.flush(u);
      } catch (const std::exception& e) {
        // told as a failure to close the file, which it stands for
        std::string what = e.what();
        const std::string name = "\"" + st.units.name(u) + "\"";
        if (const std::string said = "write failed on unit " + std::to_string(u) + " (" + name + ")"; what.starts_with(said))
          what = "write failed on closing file " + name + " (unit " + std::to_string(u) + ")" + what.substr(said.size());
        if (failure.empty()) failure = what;
      }
    };
    for (int u : units) flushing(u);
    flushing(st.lunits.report);
    if (!failure.empty()) {
      try {
        st.units.discardStaged(st.lunits.report);
      } catch (const std::exception&) {
      }
    }
  }
  for (int u : units) closing(u);
  st.heldOutputs.clear();
  if (!failure.empty() && st.units.connected(st.lunits.report)) {
    try {
      report(st, " F_A_T_A_L  E_R_R_O_R: " + failure);
    } catch (const std::exception&) {
    }
  }
  closing(st.lunits.report);
  return failure;
}

// Message of a run that ends with an error, on the report (when open) and the console.
void fail(State& st, const std::string& reportLine, const std::string& consoleLine) noexcept {
  st.fatalStop = 1;
  try {
    report(st, reportLine);
  } catch (const std::exception&) {
  }
  try {
    say(st, consoleLine);
  } catch (const std::exception&) {
  }
  closeAll(st);
}

int run(State& st, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::vector<int> cut;
  engines::fgetcmd(args, words, st.limits.name, &cut);
  for (int slot : cut) {
    say(st, " The command-line word " + std::to_string(slot) + " is longer than " +
                std::to_string(st.limits.name) + " characters. GALVIR stopped.");
    return 1;
  }
  for (std::string& w : words) w = rtrim(w);
  std::string input = words.size() > 0 ? words[0] : "";
  std::string reportName = words.size() > 1 ? words[1] : "";

  if (input.size() >= 4 && upcase(input.substr(input.size() - 4)) == ".MSF") {
    say(st, " " + input + " is a model file (.MSF), not a command file: galvir27 reads command files only. "
            "GALVIR stopped.");
    return 1;
  }

  long long size = kDefaultSize;
  for (const std::string& w : words) {
    const size_t p = w.find("-SIZE=");
    if (p == std::string::npos) continue;
    if (!sizeValue(std::string_view(w).substr(p + 6), size)) {
      char line[96];
      std::snprintf(line, sizeof line, " Value for -SIZE=parameter should be an integer%8lld", size);
      say(st, line);
      say(st, " This value should follow immediately after the equal sign");
      return 1;
    }
    break;
  }

  int window = 1;
  for (const std::string& w : words) {
    int position = 0;
    if (ichkarg(w, "NWIN", position) == 1) window = 0;
    if (ichkarg(w, "GVDFILE", position) == 1) {
      st.gvdf.write = 1;
      st.gvdf.carry = 1;
      if (position > 0) st.gvdf.name = w.substr(static_cast<size_t>(position - 1));
    }
  }
  if (window == 1) st.lunits.console = -1;

  // the scan names the GVD data file of an SY line (the imputation reads it); a name given
  // with -GVDFILE= stays the name of the file written
  const std::string asked = st.gvdf.name;
  Scan scan;
  if (!input.empty()) {
    st.curdir.text = engines::directoryPart(engines::toSlashes(input));
  } else {
    st.curdir.text.clear();
  }
  if (window == 1) {
    // until the run ends the ready file says that it did not finish: a run stopped or killed at
    // any moment never leaves an earlier file's success behind (the final one comes last)
    st.readyPath = st.curdir.text + kReadyFile;
    placeReadyFile(st.readyPath, false);
  }
  if (!input.empty()) scanCommandFile(st, engines::resolveName(input, ""), reportName, scan);
  st.imputedata.mode = scan.mode;
  st.imputedata.longestLine = scan.longest;
  if (scan.mode == 1 || scan.mode == 2) {
    ImputationJob job;
    job.mode = scan.mode;
    job.input = input;
    job.cc = scan.cc;
    job.it = static_cast<int>(std::clamp<long long>(scan.it, 1, 1LL << 30));
    job.tc = static_cast<int>(scan.tc);
    if (imputation(st, job) == 1)
      input = st.curdir.text + "imputed_data.gv2";
    else
      st.imputedata.mode = -scan.mode;
  }
  if (!rtrim(asked).empty()) st.gvdf.name = asked;

  // Workspace: 1024 doubles per unit of -SIZE=, smaller when it cannot be had.
  long long doubles = size > 0 && size <= (1LL << 40) / 1024 ? size * 1024 : (size > 0 ? (1LL << 40) : 0);
  std::unique_ptr<double[]> workspace;
  while (doubles > 0) {
    workspace.reset(new (std::nothrow) double[static_cast<size_t>(doubles)]);
    if (workspace) break;
    doubles -= kSizeStep;
  }
  if (!workspace) {
    say(st, "Not enough memory available to run GALVIR");
    return 1;
  }

  logo(st, doubles, input, reportName);
  st.inputName = input;
  st.reportName = reportName;

  galvi(st, doubles);

  scp(st, "", 0, 1);
  if (const std::string failure = closeAll(st); !failure.empty()) {
    st.fatalStop = 1;
    say(st, "F_A_T_A_L  E_R_R_O_R: " + failure);
  }
  st.readyDue = window == 1;
  if (st.units.connected(kCarryUnit)) st.units.close(kCarryUnit, true);
  return st.fatalStop != 0 ? 1 : 0;
}

}  // namespace

int ichkarg(std::string_view word, std::string_view sw, int& position) {
  position = 0;
  const std::string key = "-" + std::string(sw);
  const size_t p = word.find(key);
  if (p == std::string_view::npos) return 0;
  if (sw == "GVDFILE") {
    const size_t eq = word.find('=', p + key.size());
    if (eq != std::string_view::npos) position = static_cast<int>(eq) + 2;
  }
  return 1;
}

int galvirMain(State& st, const std::vector<std::string>& args) {
  // the files of the run replace their earlier ones together (an interrupt gives them all back)
  st.units.holdStagedOutputs();
  const auto runOnce = [&]() -> int {
    try {
      return run(st, args);
    } catch (const Stop& s) {
      if (s.status != 0) st.fatalStop = 1;
      closeAll(st);
      return s.status;
    } catch (const ReportNamedAsOutput& e) {
      // the report would replace a file the run names as another output: nothing is kept
      st.fatalStop = 1;
      st.units.discardStaged();
      say(st, std::string(" ") + e.what() + ". GALVIR stopped.");
      closeAll(st);
      return 1;
    } catch (const KorvelCommandFile&) {
      closeAll(st);
      return 1;
    } catch (const std::exception& e) {
      fail(st, std::string(" F_A_T_A_L  E_R_R_O_R: ") + e.what(), std::string("F_A_T_A_L  E_R_R_O_R: ") + e.what());
      return 1;
    }
  };
  int status = runOnce();
  // (a report that tells why the files could not be written stays)
  if (!st.units.settleHeld(st.lunits.report) && status == 0) status = 1;
  // the ready file last, once the outputs are in place; a run that stopped before its end leaves
  // none
  if (!st.readyPath.empty()) {
    try {
      if (st.readyDue) {
        placeReadyFile(st.readyPath, status == 0);
      } else {
        std::error_code ec;
        fs::remove(st.readyPath, ec);
      }
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
    }
  }
  return status;
}

}  // namespace galvir
