/*
 * Wraps one run of an outside FIRM program in a listing that can be read on its own. The deck is
 * read twice: once to find its heading and options and to write a copy without comments, then
 * again to echo it as written. Between the two readings the program is started as a child process
 * and waited for. Its console output and the result files the options ask for are then copied into
 * the listing and deleted. State holds the numbered units for all of this, so a unit is closed
 * before it serves another file.
 */
#include "driver/firm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "driver/messages.h"
#include "shared/fortran_format.h"
#include "shared/interrupt_cleanup.h"

extern char** environ;

namespace nivostat {

namespace {

using engines::UnitTable;

constexpr int kDeck = 22, kClean = 23, kConsole = 24, kListing = 25;
constexpr size_t kLineWidth = 255;

std::string upcase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// A directory or a path that cannot be examined counts as absent, since the overload with an error
// code does not throw.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The next line of a unit, cut to the record width; false at the end.
bool nextLine(State& st, int unit, std::string& line) {
  if (!st.units.readLine(unit, line)) return false;
  if (line.size() > kLineWidth) line.resize(kLineWidth);
  return true;
}

// Runs the program with the stem as its only argument, standard input from the null device and
// standard output on the console file. Returns the exit status, or -1 with errno's reason in
// `reason` when it could not be started.
int runProgram(const std::string& program, const std::string& stem, const std::string& console, std::string& reason) {
  // Descriptor 2 is not redirected, so error output of the child goes where this process sends its
  // own.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string name = program, arg = stem;
  char* argv[] = {name.data(), arg.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  engines::defaultSignalsForChild(attributes);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &fa, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so the reason is taken from rc and not from
  // errno.
  if (rc != 0) {
    reason = std::strerror(rc);
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait; only EINTR repeats it, and another failure ends with -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      reason = std::strerror(errno);
      return -1;
    }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal is told apart from a normal exit the way shells do it: signal 9 gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int cat_confirm(State& st, int mode, const std::string& deck) {
  const auto start = std::chrono::steady_clock::now();
  // A blank name stops without a listing, because the listing's own name is built from the deck's.
  if (deck.find_first_not_of(' ') == std::string::npos) return 1;
  const size_t p = deck.rfind('.');
  const std::string stem = p == std::string::npos ? deck : deck.substr(0, p);
  // For run.con the stem is "run" and the base is "run." with its point; a name without a point
  // gets one added, so that the endings below can be appended directly.
  const std::string base = p == std::string::npos ? deck + "." : deck.substr(0, p + 1);
  const std::string clean = base + "dek", data = base + "dat", console = base + "024", listing = base + "out";
  auto put = [&](const std::string& line) { st.units.writeLine(kListing, line); };
  auto openListing = [&] { st.units.openStaged(kListing, listing, UnitTable::Form::Text); };

  // The cleaned copy is written under base + "dek", so a deck with that ending would be
  // overwritten by its own copy.
  if (contains(upcase(deck), ".DEK")) {
    openListing();
    put(" " + std::string(56, '*'));
    put("      Syntax file can not have extension .dek");
    put("      Rename file extension to .con, .gv2 or .inp, etc.");
    put(" " + std::string(56, '*'));
    st.units.close(kListing);
    return 1;
  }
  if (!exists(data)) {
    openListing();
    put(" FATAL  ERROR: Cannot find the File:" + data);
    put(std::string(23, ' ') + "Program Stopped. ");
    st.units.close(kListing);
    return 1;
  }

  // the cleaned copy of the deck, and what the deck asks for
  const bool haveDeck = exists(deck);
  // A missing deck does not stop here: the reading loop is skipped, kind stays 0 and the abort
  // message below covers it.
  if (haveDeck) st.units.open(kDeck, deck, UnitTable::Form::Text, UnitTable::Status::Old);
  st.units.openStaged(kClean, clean, UnitTable::Form::Text);
  st.units.openStaged(kConsole, console, UnitTable::Form::Text);
  openListing();
  int kind = 0;
  bool sum = false, den = false, split = false, rule = false;
  std::string line;
  while (haveDeck && nextLine(st, kDeck, line)) {
    const std::string u = upcase(line);
    const bool cat = contains(u, "CATFIRM"), con = contains(u, "CONFIRM");
    if (cat) kind = 1;
    if (con) kind = 2;
    sum = sum || contains(u, "SUM");
    den = den || contains(u, "DEN");
    split = split || contains(u, "SPLIT");
    rule = rule || contains(u, "RULE");
    if (cat || con) continue;
    const size_t bang = line.find('!');
    if (bang == 0) continue;
    // Without an exclamation mark bang is npos and substr keeps the whole line; otherwise the text
    // from the mark on is cut.
    st.units.writeLine(kClean, trim(line.substr(0, bang)));
  }
  if (kind == 0) {
    put(" FIRM analysis aborted for one of the following reasons:");
    put(" (1) FIRM input must start with heading CATFIRM or CONFIRM");
    put(" (2) Input file not a FIRM syntax file or not found");
    st.units.close(kClean, true);
    st.units.close(kConsole, true);
    st.units.close(kDeck);
    st.units.close(kListing);
    return 1;
  }
  st.units.close(kClean);
  st.units.close(kConsole);
  const char* program = mode == 1 ? "CATFIRM" : "CONFIRM";
  // Stays 0 when the heading names the other program, which skips the run but still yields a
  // listing. A positive status is only reported in the listing and does not change the return
  // value.
  int exitStatus = 0;
  if (kind == mode) {
    std::string reason;
    exitStatus = runProgram(program, stem, console, reason);
    // Negative means not started or not waited for, so there is no output to list and both work
    // files are removed.
    if (exitStatus < 0) {
      put(" Unable to start the program " + std::string(program) + " (it is looked for on the search path): " + reason);
      std::error_code ec;
      std::filesystem::remove(clean, ec);
      std::filesystem::remove(console, ec);
      st.units.close(kDeck);
      st.units.close(kListing);
      return 1;
    }
  }

  // the listing: header and the deck as written
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[48], clock[32];
  std::snprintf(date, sizeof date, "%02d/%02d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  std::snprintf(clock, sizeof clock, "%02d:%02d", tm.tm_hour, tm.tm_min);
  put(std::string(28, ' ') + " DATE: " + date);
  put(std::string(30, ' ') + " TIME: " + clock);
  put(std::string(29, ' ') + (mode == 1 ? " C A T F I R M " : " C O N F I R M "));
  put("");
  put(std::string(20, ' ') + "     Version 2.3  1999/09/04 ");
  put(std::string(18, ' ') + " Formal Inference-based Recursive Modeling ");
  put("");
  put(" The following lines were read from file ");
  put(" " + trim(deck));
  put("");
  put(" ");
  if (haveDeck) {
    st.units.rewind(kDeck);
    while (nextLine(st, kDeck, line)) put(" " + trim(line));
    st.units.close(kDeck);
  }
  std::error_code ec;
  std::filesystem::remove(clean, ec);
  put(" ");
  put(" ");

  // the console output without the lines that name the files
  if (exists(console)) {
    st.units.open(kConsole, console, UnitTable::Form::Text, UnitTable::Status::Old);
    bool skipNext = false;
    while (nextLine(st, kConsole, line)) {
      if (skipNext) {
        skipNext = false;
        continue;
      }
      // A line about a result file is dropped only when that file was asked for, since its text
      // follows in the listing and the file itself is then deleted. Otherwise the line stays and
      // tells the user where to look.
      if (contains(line, "and error information is in file")) {
        if (sum) continue;
      } else if (contains(line, "dendrogram is in file")) {
        if (den) continue;
      } else if (contains(line, "control deck (input):")) {
        // The file name stands on the line after this one. Here continue drops the current line;
        // in the branches below the test of skipNext after the chain does it, and the next turn
        // drops the name.
        skipNext = true;
        continue;
      } else if (contains(line, "summary file (output):")) {
        if (sum) skipNext = true;
      } else if (contains(line, "detailed analysis of splits (output):")) {
        if (split) skipNext = true;
      } else if (contains(line, "full dendrogram (output):")) {
        if (den) skipNext = true;
      } else if (contains(line, "rule table of splits made (output):")) {
        if (rule) skipNext = true;
      }
      if (skipNext) continue;
      put(" " + trim(line));
    }
    st.units.close(kConsole, true);
  }
  if (exitStatus != 0)
    put(" The program " + std::string(program) + " ended with exit status " + std::to_string(exitStatus));

  // the result files the deck asks for
  struct Section {
    bool wanted;
    const char* ending;
    const char* dash;
    const char* text;
  } const sections[] = {
      {sum, "sum", "      ---------------------------------------------", "      |  Output of Summary and Error Information  |"},
      {den, "den", "      ----------------------------------", "      |  Output of Full Dendrogram     |"},
      {split, "spl", "      -------------------------------------------", "      | Output of Detailed Analysis of Splits   |"},
      {rule, "spr", "      ---------------------------------------------", "      | Output of Split Rule Table of Splits Made |"},
  };
  for (const auto& s : sections) {
    if (!s.wanted) continue;
    put("");
    put(s.dash);
    put(s.text);
    put(s.dash);
    put("");
    // A wanted file that the program did not write leaves just its framed title; a file that
    // exists is deleted once copied.
    const std::string name = base + s.ending;
    if (exists(name)) {
      st.units.open(kConsole, name, UnitTable::Form::Text, UnitTable::Status::Old);
      while (nextLine(st, kConsole, line)) put(" " + trim(line));
      st.units.close(kConsole, true);
    }
  }

  // Elapsed time since entry, with the wait for the outside program included.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  put("");
  put("");
  put("                +--------------------------------------+ ");
  for (const auto& l : engines::fwrite("(\"                |  CPU TIME (SECONDS) :\",F12.3,\"   |\")", {seconds})) put(l);
  put("                +--------------------------------------+ ");
  put("");
  put("                      |==================| ");
  put("                      |  END OF ANALYSIS | ");
  put("                      |==================| ");
  put("");
  st.units.close(kListing);
  return 0;
}

}  // namespace nivostat
