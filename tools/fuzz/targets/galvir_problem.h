// galvir27's first problem of a command file read as the driver reads it: its title lines, its
// statements up to OU and the workspace they need. The report goes to the console, a stream in
// memory, set up by the caller.
#pragma once

#include <algorithm>
#include <string>

#include "driver/galvi.h"
#include "driver/statements.h"
#include "driver/words.h"
#include "language/lexicon.h"
#include "moments/resample.h"
#include "state.h"

// A line that begins the statements of a problem.
inline bool fuzzBeginsStatement(const std::string& text) {
  const std::string head = galvir::upcase(text.substr(0, std::min<size_t>(3, text.size())));
  return head.compare(0, 2, "DA") == 0 || head.compare(0, 2, "SP") == 0 || head == "SY=";
}

// Reads the problem of the command file `input` (the files it names are looked for in
// `folder`); the workspace it needs (doubles) in `needed`. False when the driver would not go
// on to the data.
inline bool fuzzGalvirProblem(galvir::State& st, const std::string& folder, const std::string& input,
                              long long& needed) {
  using namespace galvir;
  st.curdir.text = folder;
  st.units.open(st.lunits.input, input, engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  st.runFiles.input(input, "command file");
  st.units.open(st.lunits.report, "CONSOLE", engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Replace);
  st.inputName = input;
  st.reportName = "CONSOLE";
  st.rep.irep = 1;
  comini(st);
  ++st.memread.problem;
  const int cmd = st.lunits.input;
  std::string text;
  while (!fuzzBeginsStatement(text))
    if (!nextLine(st, cmd, text)) return false;  // no problem in the file
  std::string buf;
  int pos = 1, len = 0;
  cutStatement(st, text, buf, pos, len, cmd);
  insub(st, buf, pos, len);
  if (st.prob.errors == -10) return false;
  if (init1(st, buf, pos, len) != kSetupDone) return false;
  needed = allo(st);
  return true;
}
