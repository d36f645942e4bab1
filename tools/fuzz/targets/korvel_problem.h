// korvel87's first problem of a command file read as the driver reads it: the early scan, the
// title lines, then the matrix language or the plain language with the data they read, without
// the fit. The report goes to the console, a stream in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "driver/cmdline.h"
#include "driver/driver.h"
#include "driver/files.h"
#include "input/korinp.h"
#include "input/readli.h"
#include "input/talmore/talinp.h"
#include "output/messages.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "state.h"
#include "workarray/partition.h"

inline constexpr int kFuzzKorvelLabels = 5096;

// The work array, kept from one input to the next: under the address sanitizer an array of this
// size is a mapping of its own, and making and unmapping it took most of an input's time. Each
// input finds it filled with the same bytes, so that an input runs alike alone and in a series.
inline korvel::WorkArray& fuzzKeptWork() {
  static korvel::WorkArray& work = *new korvel::WorkArray;  // reachable to the end, never a leak
  return work;
}

inline bool fuzzTakeKeptWork(korvel::State& st, int64_t count) {
  korvel::WorkArray& kept = fuzzKeptWork();
  if ((!kept.allocated() || kept.size() != count) && !kept.allocate(count)) return false;
  std::memset(kept.at(1), 0xbe, static_cast<size_t>(count) * sizeof(double));
  st.work = std::move(kept);
  return true;
}

inline std::string fuzzUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The problem's lines after the title: the matrix language from its DA line, the plain
// language from its first sentence.
inline void fuzzKorvelProblem(korvel::State& st, std::string& input, std::string& output) {
  using namespace korvel;
  const CommandLine cl = readCommandLine({input, output, "-NWIN", "-SIZE=64"});
  applySwitches(st, cl);
  st.curdir.text = engines::directoryPart(input);
  earlyScan(st, input);
  if (!fuzzTakeKeptWork(st, cl.requestedDoubles()) || !st.labels.allocate(kFuzzKorvelLabels)) return;
  st.work.zero(1, 2048);
  st.ibmMemory.count = st.work.size();
  int msfInput = 0;
  if (logo(st, st.work.size(), input, output, msfInput) != 0) return;
  st.rep.w(8) = -1;

  int unused = 0, ntot = 0, lineCounter = 0, records = 0, parm2 = 0, parm3 = 0;
  comini(st, unused, ntot, lineCounter, records, parm2, parm3, st.labels, st.labels.size() - 9);
  const int cmd = st.lunits.command;
  std::string line;
  for (;;) {
    if (!st.units.readLine(cmd, line)) return;
    if (!line.empty() && line[0] == '\x1a') return;
    if (line.find_first_not_of(' ') != std::string::npos) break;
  }
  if (line.size() > static_cast<size_t>(st.limits.line)) return;  // refused by the driver
  line.erase(0, line.find_first_not_of(' '));
  line.erase(line.find_last_not_of(' ') + 1);
  int len = static_cast<int>(line.size()), pos = 1;
  int64_t total = ntot, balance = 0, ix = 0;
  int ridge = 0, estimate = 0, modelMode = 0;
  for (int titles = 0; titles < 1000; ++titles) {
    int kind = 0, dunit = cmd;
    if (readli(st, {}, 0, kind, line, pos, len, dunit, cmd, 0) != kReadliNormal) return;
    const std::string text = line.substr(0, std::min<size_t>(line.size(), std::max(len, 0)));
    if (kind == sentence::Observed || kind == sentence::SystemFile ||
        (kind == sentence::RawData && fuzzUpper(text).find(".GVD") != std::string::npos)) {
      if (st.dim.slot(slot::NG) == 0) st.dim.slot(slot::NG) = 1;
      talinp(st, total, ridge, balance, kind, line, pos, len, dunit, records, modelMode,
             estimate, ix);
      return;
    }
    const std::string head = fuzzUpper(text.substr(0, 3));
    if (kind == 0 && (head.rfind("DA", 0) == 0 || head == "SY=" || head == "SP=")) {
      std::string names;
      korinp(st, total, ridge, estimate, len, line, names);
      return;
    }
    pos = len + 1;  // a title line
  }
}

// Reads the problem of the command file `input` (the files it names are looked for in
// `folder`) and closes every file it opened; a run that stops is no finding.
inline void fuzzKorvelRun(const std::string& folder, std::string input) {
  korvel::State st;
  std::istringstream in;
  std::ostringstream out;
  st.units.setConsole(&in, &out);
  st.scratch = folder;
  std::string output = "CONSOLE";
  try {
    fuzzKorvelProblem(st, input, output);
  } catch (const korvel::ErrorStop&) {
    // the run stops with a message
  } catch (const engines::IoError&) {
  } catch (const engines::FormatError&) {
  }
  try {
    st.units.closeAll();
  } catch (const engines::IoError&) {
  }
  if (st.work.allocated()) fuzzKeptWork() = std::move(st.work);
}
