#include "driver/files.h"

#include <filesystem>

#include "driver/messages.h"
#include "driver/words.h"
#include "shared/filenames.h"

namespace galvir {

namespace fs = std::filesystem;
using engines::UnitTable;

std::string filePath(const State& st, const std::string& name) {
  const std::string trimmed = rtrim(name);
  return engines::resolveName(trimmed, engines::hasPath(trimmed) ? std::string() : st.curdir.text);
}

std::string scratchFile(const State& st, const std::string& name) { return st.scratch.file(name); }

static std::string i3(int v) {
  std::string s = std::to_string(v);
  return s.size() >= 3 ? s : std::string(3 - s.size(), ' ') + s;
}

int lfile(State& st, const std::string& name, int& unit, int kind, const std::string& use) {
  if (rtrim(name).empty()) {
    if (st.units.connected(unit)) return 0;
    report(st, "");
    report(st, " F_A_T_A_L E_R_R_O_R: No file connected to Logical Unit " + i3(unit));
    return 1;
  }
  const std::string path = filePath(st, name);
  // an output is neither an input of the run nor another of its outputs
  const bool input = kind <= 2 || kind == 55 || kind == 9;
  std::string as = use.empty() ? "output file " + rtrim(name) : use;
  if (!use.empty() && !input) as = st.outputUses.try_emplace({kind, path}, use).first->second;
  if (std::string clash = input ? std::string() : st.runFiles.output(path, as); !clash.empty()) {
    // an output of the OU line: the file as the command file names it
    if (const std::string quoted = "\"" + path + "\""; !use.empty() && clash.starts_with(quoted))
      clash.replace(0, quoted.size(), rtrim(name));
    if (st.units.unitOf(path) == st.lunits.report) throw ReportNamedAsOutput(clash);
    report(st, " F_A_T_A_L  E_R_R_O_R: " + clash + ". PROGRAM STOPPED.");
    scp(st, "F_A_T_A_L  E_R_R_O_R: " + clash + ".");
    st.fatalStop = 1;
    return 1;
  }
  if (const int open = st.units.unitOf(path); open != 0) {
    if (!st.heldOutputs.contains(open)) {
      unit = open;
      return 0;
    }
    // the output of an earlier problem written again: the same staged file starts over, so the
    // earlier file of that name stays until the run's outputs replace theirs together
    const bool binary = kind == 5 || kind == 6;
    if (!input && st.units.form(open) == (binary ? UnitTable::Form::Binary : UnitTable::Form::Text)) {
      st.heldOutputs.erase(open);
      st.units.rewind(open);
      st.units.endfile(open);
      unit = open;
      return 0;
    }
    releaseHeld(st, open);  // the output of an earlier problem, read again
  }
  unit = st.units.lowestFree(10);
  st.lunmax.highest = std::max(st.lunmax.highest, unit);

  std::error_code ec;
  const fs::file_status found = fs::status(path, ec);
  // only a regular file is read (a FIFO without a writer would never end the run)
  if ((kind <= 2 || kind == 55 || kind == 9) && fs::exists(found) && !fs::is_regular_file(found)) {
    const std::string why = rtrim(name) + (fs::is_directory(found) ? " is a folder, not a file" : " is not a regular file");
    report(st, " F_A_T_A_L  E_R_R_O_R: " + why + ". PROGRAM STOPPED.");
    scp(st, "F_A_T_A_L  E_R_R_O_R: " + why + ".");
    st.fatalStop = 1;
    return 1;
  }
  // Kinds 0 to 2 are input text files; kind 55 is an SPSS or GVD data file (read as bytes),
  // which must exist too: opening it as an output would create an empty data file.
  if (kind <= 2 || kind == 55) {
    if (!fs::exists(found)) {
      report(st, " F_A_T_A_L  E_R_R_O_R: CANNOT FIND THE FILE " + path);
      report(st, std::string(23, ' ') + "PROGRAM STOPPED. ERROR CODE 403.");
      scp(st, "F_A_T_A_L  E_R_R_O_R: CANNOT FIND THE FILE " + path);
      return 1;
    }
    st.units.open(unit, path, kind == 55 ? UnitTable::Form::Binary : UnitTable::Form::Text, UnitTable::Status::Old);
    st.runFiles.input(path, "input file " + rtrim(name));
    return 0;
  }
  if (kind == 9) {
    st.units.open(unit, path, UnitTable::Form::Text, UnitTable::Status::Unknown);
    return 0;
  }
  // an output keeps its old file beside it until the problem ends without a fatal error: a
  // failed run leaves no result file and changes no file; a binary output that is never
  // written (an asymptotic file the problem could not form) leaves the old file as it was
  const bool binary = kind == 5 || kind == 6;
  st.units.openStaged(unit, path, binary ? UnitTable::Form::Binary : UnitTable::Form::Text, binary);
  if (!(st.scratch.made() && path.starts_with(st.scratch.path()))) st.outputPaths.insert(path);
  return 0;
}

void holdOutput(State& st, int unit) {
  st.units.flush(unit);
  st.heldOutputs.insert(unit);
}

void releaseHeld(State& st, int unit) {
  st.heldOutputs.erase(unit);
  st.units.close(unit);
}

int openbin(State& st, int unit, const std::string& name) {
  if (st.units.connected(unit)) return 0;
  st.units.open(unit, filePath(st, name), UnitTable::Form::Binary, UnitTable::Status::Unknown,
                UnitTable::Position::Rewind);
  return 0;
}

}  // namespace galvir
