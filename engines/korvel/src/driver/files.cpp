/*
 * Connects the files of a run to numbered units, shows the banner, writes the report header and
 * fills two integer tables from the work array. Start-up goes through logo: opfl opens the command
 * file, an MSF input is handled apart, st.curdir is set from the input name, and only then does
 * opfl connect the report. withCurdir reads st.curdir, so a bare name means another path before
 * that step than after it. lfile connects the later files. Inputs are entered in st.runFiles and
 * outputs are checked against it, so the input must be entered before an output that could name it
 * is opened.
 */
#include "driver/files.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sys/time.h>

#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/run_files.h"
#include "output/messages.h"
#include "output/msf_format.h"

namespace korvel {

namespace {

namespace fs = std::filesystem;

std::string rtrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

// A name made only of blanks comes out empty, which the callers take as no name given. Only blanks
// are cut, not tabs.
std::string trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return rtrim(s.substr(b));
}

// The error code form keeps a path that cannot be examined from throwing; it then counts as
// missing, and so does a folder.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Relative names without a directory part are taken in the command file's directory.
std::string withCurdir(const State& st, const std::string& name) {
  // The exception reaches the caller: connect turns it into a message and return 1, opfl lets it
  // pass on.
  if (engines::hasDrivePart(name))
    throw engines::IoError("A drive part is not allowed in the file name " + name);
  // The two parts are joined without a separator, so curdir.text must end in one: "runs/" and
  // "a.dat" give "runs/a.dat". The result has a path, so a second pass through here does not
  // prefix it again.
  if (st.curdir.length() > 0 && !engines::hasPath(name)) return st.curdir.text + name;
  return engines::toSlashes(name);
}

void writeRecords(State& st, int unit, const std::vector<std::string>& records) {
  for (const auto& r : records) st.units.writeLine(unit, r);
}

void reportNotFound(State& st, const std::string& name) {
  scp(st, "File " + name + " not found.");
  windowError(st, "File " + name + " not found.");
  const int rep = st.lunits.report;
  if (st.units.connected(rep)) {
    st.units.writeLine(rep, "");
    st.units.writeLine(rep, " F_A_T_A_L E_R_R_O_R : FILE " + name + " NOT FOUND");
  }
}

// The message goes to the console and, when it is connected, to the report and windowError.
// Standard error is used only when there is neither a report nor a console, so that the text is
// not lost.
void reportFatal(State& st, const std::string& text) {
  scp(st, text);
  const int rep = st.lunits.report;
  if (st.units.connected(rep)) {
    st.units.writeLine(rep, "");
    st.units.writeLine(rep, " F_A_T_A_L E_R_R_O_R : " + text);
    windowError(st, text);
  } else if (st.lunits.console <= 0) {
    std::cerr << text << '\n';
  }
}

// One answer from the standard input; false when none can be had (window mode, end of input).
bool askName(State& st, std::string& name) {
  // Unit 5 is the standard input. An empty line still returns true with an empty name, so callers
  // must test the name as well as the result.
  if (st.msemfiles.window == 1) return false;
  std::string line;
  if (!st.units.readLine(5, line)) return false;
  name = trim(line);
  return true;
}

}  // namespace

void scp(State& st, std::string_view text) {
  if (st.lunits.console <= 0) return;
  st.units.writeLine(st.lunits.console, "        " + rtrim(text));
}

namespace {

constexpr int kOutputClash = 2;  // connect's return for an output that names a file of the run

// lfile's work; warn turns its messages into warnings (an output file that may be left out).
int connect(State& st, int& unit, std::string& name, int kind, bool warn) {
  const auto fatal = [&](const std::string& text) {
    if (warn)
      er(st, 0, 0, "Output file left out: " + text);
    else
      reportFatal(st, text);
  };
  const auto notFound = [&](const std::string& n) {
    if (warn)
      er(st, 0, 0, "Output file left out: no file named for unit " + std::to_string(unit));
    else
      reportNotFound(st, n);
  };
  name = trim(name);
  if (name.empty()) {
    // A blank name for a unit already in use only asks for its file name; nothing is opened or
    // rewound.
    if (st.units.connected(unit)) {
      name = st.units.name(unit);
      return 0;
    }
    // Repeats until an existing file is named; a text output needs no existing file and is
    // accepted at once. An empty answer or the end of the input leaves the loop, so it cannot spin
    // without a user.
    for (;;) {
      // name serves here as the label of the question: unit 7 gives "7 :". If no answer comes,
      // notFound receives this label in place of a file name.
      name = trim(engines::fwrite("(I3)", {static_cast<int64_t>(unit)})[0] + " : ");
      scp(st, "Please, specify filename for Unit " + name);
      std::string answer;
      // Console 0 shows no question, as scp needs a positive unit, yet the standard input is still
      // read; only a negative console refuses at once.
      if (st.lunits.console < 0 || !askName(st, answer) || answer.empty()) {
        notFound(name);
        return 1;
      }
      try {
        name = withCurdir(st, answer);
        if (kind == kLfileTextOut) {
          st.units.open(unit, name, engines::UnitTable::Form::Text);
          return 0;
        }
        if (exists(name)) {
          if (kind >= 30 && kind <= 32)
            openbin(st, unit, name);
          else
            st.units.open(unit, name, engines::UnitTable::Form::Text,
                          engines::UnitTable::Status::Old);
          return 0;
        }
      } catch (const engines::IoError& e) {
        fatal(e.what());
        return 1;
      }
      notFound(name);
    }
  }

  try {
    name = withCurdir(st, name);
  } catch (const engines::IoError& e) {
    fatal(e.what());
    return 1;
  }
  // The length is tested after the directory has been put in front, so a short name in a long
  // directory can be refused too.
  if (static_cast<int>(name.size()) > st.limits.name) {
    fatal("File name longer than 192 characters: " + name);
    return 1;
  }
  // an output is neither an input of the run nor another of its outputs
  if (kind == kLfileTextOut || kind == kLfileBinOut) {
    // A non-empty text names the clash. This must come before the search for a connected unit,
    // which would otherwise hand an output the unit of an input with the same name.
    if (const std::string clash = st.runFiles.output(name, "output file " + name); !clash.empty()) {
      reportFatal(st, clash);  // fatal also for an output that may be left out
      return kOutputClash;
    }
  }
  // A file already connected is shared: unit receives the existing number, and the file is neither
  // reopened nor rewound.
  if (int u = st.units.unitOf(name); u != 0) {
    if (u == st.lunits.report && kind != kLfileTextOut && kind != kLfileBinOut) {
      // the report was named as an input: refused, and the file is given back at the end
      const std::string text = "The input file " + name + " is the output file of this run";
      scp(st, text);
      if (st.lunits.console <= 0) std::cerr << text << '\n';
      st.reportIsInput = true;
      return 1;
    }
    unit = u;
    return 0;
  }
  // New files take the lowest free number from 10 up. lunmax.highest follows the largest number
  // handed out, and it is raised before the open, which may still fail.
  unit = st.units.lowestFree(10);
  st.lunmax.highest = std::max(st.lunmax.highest, unit);
  try {
    // an output replaces its earlier file only once it is complete
    if (kind == kLfileTextOut) {
      st.units.openStaged(unit, name, engines::UnitTable::Form::Text);
      return 0;
    }
    if (kind == kLfileBinOut) {
      st.units.openStaged(unit, name, engines::UnitTable::Form::Binary);
      return 0;
    }
    if (exists(name)) {
      if (kind >= 30 && kind <= 32) {
        openbin(st, unit, name);
        if (kind == kLfileBinWfile) st.wfile.name1 = name;
      } else {
        st.units.open(unit, name, engines::UnitTable::Form::Text,
                      engines::UnitTable::Status::Old);
      }
      // Entered only after the open succeeded, so a missing file is never listed as an input. The
      // entry lets the output check above refuse a later output of that name.
      st.runFiles.input(name, "input file " + name);
      return 0;
    }
  } catch (const engines::IoError& e) {
    fatal(e.what());
    return 1;
  }
  // A negative kind may be missing without a message. unit already holds the free number chosen
  // above although nothing is connected to it, so callers must go by the return value.
  if (kind < 0) return 1;
  notFound(name);
  return 1;
}

}  // namespace

// The scratch folder is joined as it stands, so st.scratch must end in a separator.
std::string scratchFile(const State& st, const std::string& name) {
  return st.scratch.empty() ? engines::resolveName(name, st.curdir.text) : st.scratch + name;
}

int lfile(State& st, int& unit, std::string& name, int kind) {
  // Only the optional kind gets special treatment: it runs as a plain text output whose failures
  // are warnings, and its result is then translated for the caller.
  if (kind != kLfileTextOutOptional) return connect(st, unit, name, kind, false);
  const int highest = st.lunmax.highest;
  const int rc = connect(st, unit, name, kLfileTextOut, true);
  if (rc == 0) return 0;
  // A clash with another file of the run is not forgiven even for an optional output, since going
  // on could overwrite that file.
  if (rc == kOutputClash) return 1;
  // connect may have raised the mark before its open failed; putting it back leaves no trace of
  // the dropped file. The caller gets 0 with unit 0, so it must test unit before writing.
  st.lunmax.highest = highest;
  unit = 0;
  return 0;
}

void openbin(State& st, int unit, const std::string& name) {
  // A connected unit is rewound whatever name is passed; the name is not compared with the file in
  // use.
  if (st.units.connected(unit)) {
    st.units.rewind(unit);
    return;
  }
  const std::string path = withCurdir(st, rtrim(name));
  st.units.open(unit, path, engines::UnitTable::Form::Binary);
}

int opfl(State& st, std::string& name, int unit, int kind, std::string_view prompt) {
  // Tells the first question from a repeated one. Without an answer the first falls back on the
  // default name; if that file is missing too, the next unanswered question returns 1 instead of
  // trying the default forever.
  bool again = false;  // asking again after a missing input file
  for (;;) {
    scp(st, prompt);
    name = trim(name);
    if (name.empty()) {
      std::string answer;
      const bool answered = askName(st, answer);
      if (!answered && again) return 1;  // nobody can name another file
      name = answer;
      // An empty answer selects the default name, which then passes through withCurdir like a
      // typed one.
      if (name.empty()) name = kind == 1 ? "OUTPUT" : "INPUT";
    }
    // "CONSOLE" as typed is the standard output
    if (!(kind == 1 && name == "CONSOLE")) name = withCurdir(st, name);
    if (static_cast<int>(name.size()) > st.limits.name)
      throw engines::IoError("File name longer than 192 characters: " + name);
    scp(st, std::string(prompt) + name);
    if (kind == 1) {
      // Checked before the open, while a file of that name is still untouched. The clash leaves as
      // an exception, not as return 1.
      if (const std::string clash = st.runFiles.output(name, "report"); !clash.empty())
        throw engines::IoError(clash);
    }
    // A file that is already connected is kept as it is. So a report that logo opened for an MSF
    // input is not opened afresh when the name leads to the same file, and its text stays.
    if (st.units.unitOf(name) != 0) return 0;
    if (kind != 1 && !exists(name)) {
      std::error_code ec;
      const std::string why = fs::is_directory(name, ec)
                                  ? "Sorry, " + name + " is a folder, not a file"
                                  : "Sorry, can not find the file " + name;
      scp(st, why);
      if (st.lunits.console <= 0) std::cerr << why << '\n';
      // The empty name makes the next pass ask for another one. Window mode has nobody to ask and
      // gives up here.
      name.clear();
      if (st.msemfiles.window == 1) return 1;
      again = true;
      continue;
    }
    // The report may be new or already there, while the command file must exist.
    st.units.open(unit, name, engines::UnitTable::Form::Text,
                  kind == 1 ? engines::UnitTable::Status::Unknown
                            : engines::UnitTable::Status::Old);
    // From here on an output or report that names the command file is refused by st.runFiles.
    if (kind != 1) st.runFiles.input(name, "command file");
    return 0;
  }
}

namespace {

// The message that refuses a report named as the model file or a file it reads (its system
// data file, its raw data); "" when the report names none of them.
std::string msfReportClash(const std::string& msf, const std::string& report) {
  if (report.empty() || report == "CONSOLE") return {};
  // Files are compared by identity, not by spelling, so another path to the same file is also
  // found. A report without an identity has nothing to compare and passes.
  const auto id = engines::fileIdentity(report);
  if (!id) return {};
  std::vector<std::string> inputs = {msf};
  // the system data file beside it, of the same stem
  const size_t dot = msf.find_last_of('.');
  // The stem is what stands before the last dot: "model.MSF" leads to "model.DSF". A name without
  // a dot has no such companion to look for.
  if (dot != std::string::npos) {
    try {
      inputs.push_back(engines::findExisting(msf.substr(0, dot) + ".DSF"));
    } catch (const std::exception&) {
      // none: nothing to protect
    }
  }
  try {
    const MsfFile f = readMsfFile(msf);
    const std::string folder = engines::directoryPart(engines::toSlashes(msf));
    for (const MsfUnitFile& u : f.files) {
      const std::string name = engines::toSlashes(trim(u.name));
      // The names kept in the model file count from its own folder, not from the working
      // directory: "raw.dat" in "work/a.MSF" means "work/raw.dat". Names that begin with a slash
      // stay as they are.
      if (!name.empty()) inputs.push_back(name.front() == '/' ? name : folder + name);
    }
  } catch (const std::exception&) {
    // a damaged file is refused when it is read
  }
  for (const std::string& in : inputs)
    if (engines::fileIdentity(in) == id)
      return "The output file must not be the input file: " + in;
  return {};
}

// The message that refuses a report named as a file the run writes beside its command file:
// the model file stem.MSF or the system data file stem.DSF, in any case of the name, or a
// link to either; "" when the report names neither.
std::string siblingReportClash(const std::string& command, const std::string& report) {
  if (report.empty() || report == "CONSOLE") return {};
  // Both paths are made absolute and freed of "." and ".." by text alone, which also works for a
  // report that does not exist yet.
  const fs::path reportPath = fs::absolute(fs::path(report)).lexically_normal();
  const fs::path commandPath = fs::absolute(fs::path(command)).lexically_normal();
  const auto folded = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::error_code ec;
  // The first test sees through links between folders; the second still holds when a folder cannot
  // be examined and the first yields false.
  const bool sameFolder = fs::equivalent(reportPath.parent_path(), commandPath.parent_path(), ec) ||
                          reportPath.parent_path() == commandPath.parent_path();
  // The stem drops the folder and the last extension: "runs/job.inp" gives "job", so reports named
  // "job.msf" or "JOB.DSF" in that folder are refused.
  const std::string stem = commandPath.stem().string();
  const auto reportId = engines::fileIdentity(reportPath.string());
  for (const auto& [extension, use] : {std::pair<std::string, std::string>{".MSF", "model file (MSF)"},
                                       {".DSF", "system data file (DSF)"}}) {
    const fs::path sibling = commandPath.parent_path() / (stem + extension);
    // The name test also covers a system file that is not there yet, which has no identity. The
    // identity test below covers a link under quite another name.
    const bool sameName = sameFolder && folded(reportPath.filename().string()) == folded(stem + extension);
    const bool sameFile = reportId && engines::fileIdentity(sibling.string()) == reportId;
    if (sameName || sameFile)
      return "The report " + report + " would replace the " + use + " of this run, " +
             engines::directoryPart(engines::toSlashes(command)) + sibling.filename().string() +
             "; name another report.";
  }
  return {};
}

}  // namespace

int logo(State& st, int64_t doubles, std::string& input, std::string& output, int& msfInput) {
  // 1. workspace in bytes, nine characters
  const int64_t bytes = doubles > INT64_MAX / 8 ? INT64_MAX : 8 * doubles;
  // The fixed width keeps the right edge of the banner box in line: 1000000 doubles are 8000000
  // bytes, shown with two leading blanks. The cap above keeps the product by 8 from overflowing.
  const std::string ws = engines::fwrite("(I9)", {bytes})[0];

  // 2. banner
  const char* top[] = {
      "",
      " +----------------------------------+",
      " |                                  |",
      " |        K O R V E L  8.72         |",
      " |                                  |",
      " |                by                |",
      " |                                  |",
      " |       the StatSuite project      |",
  };
  for (const char* l : top) scp(st, l);
  scp(st, " |Available Workspace" + ws + " bytes|");
  scp(st, " +----------------------------------+");
  const char* publisher[] = {
      "",
      " Structural equation modelling engine",
      " of the StatSuite statistics suite.",
      "",
      " Built from source for Linux.",
      " Distributed with its source code;",
      " see the README of the source tree",
      " for building and running it.",
      "",
  };
  for (const char* l : publisher) scp(st, l);
  scp(st, "Revision " + rtrim(st.revision.text));

  // 3. command file
  if (opfl(st, input, st.lunits.command, 0, "Input file [INPUT]  : ") != 0) return 1;

  // 4. a model/moment system file as input
  const std::string t = trim(input);
  // The last three characters decide, in either case, so "model.msf" is handled like "MODEL.MSF".
  if (t.size() >= 3) {
    std::string ext = t.substr(t.size() - 3);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext == "MSF") {
      // opfl opened the file as text. It is closed there first and then connected as a byte stream
      // on unit 77.
      st.units.close(st.lunits.command);
      openbin(st, 77, input);
      // a file too short for its header block is refused before anything is read
      std::error_code ec;
      const uintmax_t size = fs::file_size(st.units.name(77), ec);
      if (ec || size < static_cast<uintmax_t>(kMsfHeaderBytes))
        throw engines::IoError("The model/moment system file (MSF) cannot be used: " +
                               trim(input) + " is shorter than its header block (" +
                               std::to_string(kMsfHeaderBytes) + " bytes)");
      // The reader moves forward through the file: the dump word must be taken before the 192
      // characters of the report name, and unit 77 is left standing after them.
      auto& r = st.units.reader(77);
      const int32_t dump = r.i32();
      // A switch that is already set wins; the value in the file fills in only for a zero word.
      if (st.idump.w(1) == 0) st.idump.w(1) = dump;
      // the report goes where the command line says; the name the model file keeps serves only
      // without one, and then as a bare file name beside the model file
      const std::string stored = engines::toSlashes(trim(r.text(192)));
      // Only the part after the last slash is used: "old/r.out" kept in "work/a.MSF" gives
      // "work/r.out".
      if (trim(output).empty() && !stored.empty())
        output = engines::directoryPart(engines::toSlashes(input)) +
                 stored.substr(stored.find_last_of('/') == std::string::npos ? 0 : stored.find_last_of('/') + 1);
      // This has to precede the open below, which would otherwise add report text to the model
      // file or to a data file it reads.
      if (const std::string clash = msfReportClash(input, trim(output)); !clash.empty()) {
        scp(st, clash);
        if (st.lunits.console <= 0) std::cerr << clash << '\n';
        return 1;
      }
      if (st.units.connected(st.lunits.report)) st.units.close(st.lunits.report);
      // Append keeps the report text already there, and the new output follows it.
      st.units.open(st.lunits.report, output, engines::UnitTable::Form::Text,
                    engines::UnitTable::Status::Unknown, engines::UnitTable::Position::Append);
      // logo sets this to 1 but never to 0, so the caller must pass it in as 0 for an ordinary
      // command file; step 6 relies on that.
      msfInput = 1;
    }
  }

  // 5. directory of the command file
  st.curdir.text = engines::directoryPart(engines::toSlashes(input));

  // 6. report; never the command file itself, nor a system file the run writes beside it
  if (!trim(output).empty() && trim(output) != "CONSOLE") {
    // The name is resolved with the directory just set, in the same way opfl resolves it below, so
    // the file checked is the file that gets opened.
    const std::string candidate = withCurdir(st, trim(output));
    std::error_code ec;
    if (exists(candidate) && fs::equivalent(candidate, input, ec)) {
      scp(st, "The output file must not be the input file: " + candidate);
      if (st.lunits.console <= 0)
        std::cerr << "The output file must not be the input file: " << candidate << '\n';
      return 1;
    }
    // For an MSF input msfReportClash has already compared the report with the model file and its
    // DSF file.
    if (msfInput == 0) {
      if (const std::string clash = siblingReportClash(input, candidate); !clash.empty()) {
        scp(st, clash);
        if (st.lunits.console <= 0) std::cerr << clash << '\n';
        return 1;
      }
    }
  }
  if (opfl(st, output, st.lunits.report, 1, "Output file [OUTPUT]: ") != 0) return 1;
  output = trim(output);
  return 0;
}

void gettim_f(int& hours, int& minutes, int& seconds, int& thousandths) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tmv{};
  const std::time_t secs = tv.tv_sec;
  localtime_r(&secs, &tmv);
  hours = tmv.tm_hour;
  minutes = tmv.tm_min;
  seconds = tmv.tm_sec;
  // Microseconds run from 0 to 999999, so the quotient lies between 0 and 999.
  thousandths = static_cast<int>(tv.tv_usec / 1000);
}

void header(State& st, int unit) {
  if (!st.units.connected(unit)) return;
  const std::time_t now = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&now, &tmv);
  int h, mi, s, ms;
  gettim_f(h, mi, s, ms);
  // Month, day and year, in that order. tm_mon counts from 0 and tm_year from 1900, hence the
  // additions.
  writeRecords(st, unit,
               engines::fwrite("(/,31X,A,2(I2,'/'),I4)",
                               {std::string(" DATE: "), int64_t{tmv.tm_mon + 1},
                                int64_t{tmv.tm_mday}, int64_t{tmv.tm_year + 1900}}));
  // I2 fills with a blank, so five minutes past nine would show as " 9: 5"; the literal 0 in the
  // first format makes it " 9:05".
  if (mi < 10)
    writeRecords(st, unit, engines::fwrite("(33X,A,I2,':0',I1,/)",
                                           {std::string(" TIME: "), int64_t{h}, int64_t{mi}}));
  else
    writeRecords(st, unit, engines::fwrite("(33X,A,I2,':',I2,/)",
                                           {std::string(" TIME: "), int64_t{h}, int64_t{mi}}));
  writeRecords(st, unit,
               engines::fwrite("(/,25X,A,/,/,39X,A,/,/,25X,A,/,/,/)",
                               {std::string("       K O R V E L  8.72"), std::string("BY"),
                                std::string("the StatSuite project")}));
  writeRecords(st, unit,
               engines::fwrite("(20X,A,/,20X,A,/,23X,A,/,24X,A,/,12X,A,/,8X,A,/,10X,A,/,24X,A,/,"
                               "26X,A)",
                               {std::string("Structural equation modelling"),
                                std::string("engine of the StatSuite suite"),
                                std::string("Source build for Linux"),
                                std::string("Free-standing program"),
                                std::string("Reads KORVEL and TALMORE command files and writes"),
                                std::string("plain-text reports, system files and ready files for"),
                                std::string("the applications that start it; see the README"),
                                std::string("of the source tree"),
                                std::string("for its use")}));
}

void setsel(const WorkArray& work, int64_t aStart, int64_t bStart, std::vector<int32_t>& sel,
            int flag, int n, int off) {
  if (n < 0) n = 0;
  // The zeros go in first, so each early return below leaves the entries not yet reached at 0.
  sel.assign(static_cast<size_t>(n), 0);
  const int64_t start = flag == 0 ? aStart : bStart;
  // off shifts only the B array: off 4 starts at its fifth integer. With flag 0 it is ignored.
  const int64_t first = flag == 0 ? 1 : static_cast<int64_t>(off) + 1;
  if (start < 1 || first < 1) return;
  for (int i = 1; i <= n; ++i) {
    // Two integers share one double: with start 10, integers 1 and 2 lie in element 10 and integer
    // 5 in element 12. Later integers lie no nearer, so the first one beyond the array ends the
    // loop.
    const int64_t idx = first + i - 1;
    // integer idx lies in element start + (idx - 1) / 2
    if (start + (idx - 1) / 2 > work.size()) return;
    sel[static_cast<size_t>(i - 1)] = work.getInt(start, idx);
  }
}

void setivpar(const Dim& dim, const WorkArray& work, const Means& means,
              std::vector<int32_t>& table) {
  const int64_t ng = std::max(0, dim.slot(slot::NG));
  const int64_t npar = std::max(0, dim.slot(slot::NPAR));
  const int64_t m = dim.slot(slot::M);
  const int64_t ilo = dim.slot(slot::ILO), isol = dim.slot(slot::ISOL);
  const size_t need = static_cast<size_t>(5 * ng * npar);
  // The table only grows. After a call with smaller counts, entries past need still hold older
  // values, so readers must keep to 5 * ng * npar integers.
  if (table.size() < need) table.resize(need);
  std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(need), 0);

  for (int64_t g = 1; g <= ng; ++g) {
    int64_t next = 0;  // positions of the group used so far
    auto put = [&](int c, int64_t j, int64_t k) {
      if (next >= npar) return;  // never beyond the group's positions
      // Positions count from 1 across all groups: with npar 10, group 2 and next 3 this is
      // position 14, whose five integers begin at table[65].
      const int64_t position = (g - 1) * npar + next + 1;
      int32_t pattern = 0;
      // A pattern integer that would lie outside the work array is taken as 0; the matrix code,
      // row and column are still entered.
      if (ilo >= 1 && ilo + (position - 1) / 2 <= work.size()) pattern = work.getInt(ilo, position);
      const size_t at = static_cast<size_t>(5 * ((g - 1) * npar + next));
      table[at] = pattern;
      table[at + 1] = 0;
      table[at + 2] = c;
      table[at + 3] = static_cast<int32_t>(j);
      table[at + 4] = static_cast<int32_t>(k);
      ++next;
    };
    // The mean vectors and the M-sized blocks take the positions the partition gave them:
    // after an absent TE the partition may still hold the joint TE/TD block, whose positions
    // then stay empty in the table.
    auto moveTo = [&](int64_t position) {
      // Moves forward only and never past the group, so entries already written are not
      // overwritten. A position outside that range leaves next alone, and skipped positions keep
      // their zeros.
      if (position - 1 > next && position - 1 < npar) next = position - 1;
    };
    // The order of the codes fixes the positions, since put simply takes the next one. Codes up to
    // 12 with a negative MPAT word are absent and take none.
    for (int c = 1; c <= 14; ++c) {
      if (c <= 12 && dim.mpat(c) < 0) continue;
      // The word holds a slot in the work array; taking off ISOL turns it into a position counted
      // from 1. With ISOL 100, slot 140 is position 41.
      if (c >= 9 && c <= 12 && means.w(1) != 0 && isol >= 1) moveTo(int64_t{means.w(c - 7)} - isol + 1);
      // Codes 13 and 14 fill the end of the group. With npar 50 and m 4 they need 10 and 4
      // positions, so code 13 starts at position 37 and code 14 ends at 50.
      if (c == 13) moveTo(npar - m * (m + 1) / 2 - m + 1);
      int64_t rows;
      int rule;  // 1 full, 0 lower triangle, -1 diagonal
      int64_t cols = 1;
      if (c <= 8) {
        rows = dim.desc(c, 1);
        cols = dim.desc(c, 2);
        // The sign of the second descriptor gives the shape: positive is the column count of a
        // full matrix, 0 a lower triangle, negative a diagonal.
        rule = cols > 0 ? 1 : (cols == 0 ? 0 : -1);
      } else if (c <= 12) {
        // The length of a mean vector is the distance from its start to the next word; a zero or
        // negative distance yields no rows.
        rows = static_cast<int64_t>(means.w(c - 6)) - means.w(c - 7);
        rule = -2;  // one element per row
      } else {
        rows = m;
        rule = c == 13 ? 0 : -1;
      }
      for (int64_t j = 1; j <= rows; ++j) {
        if (rule == 1) {
          for (int64_t k = 1; k <= cols; ++k) put(c, j, k);
        } else if (rule == 0) {
          // Row by row up to the diagonal: (1,1), (2,1), (2,2), (3,1) and so on.
          for (int64_t k = 1; k <= j; ++k) put(c, j, c <= 8 || c == 13 ? k : 1);
        } else if (rule == -1) {
          // A diagonal matrix of codes 1 to 8 gets its row as column too, while code 14 is entered
          // as a vector with column 1.
          put(c, j, c <= 8 || c == 13 ? j : 1);
        } else {
          put(c, j, 1);
        }
      }
    }
  }
}

int growhandles(int n) { return n; }

}  // namespace korvel
