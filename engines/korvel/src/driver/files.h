// Files, banner, console progress and the report header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace korvel {

// One console progress line: 8 blanks and the text without trailing blanks, only when the
// console unit is positive.
void scp(State& st, std::string_view text);

// lfile kinds
enum LfileKind : int {
  kLfileTextIn = 0,        // text input, reported when missing (any kind >= 0 not listed below)
  kLfileTextOut = 3,       // text output, created new
  kLfileBinIn = 31,        // binary input (30 also records the name in /WFILE/ name 1; 32 too)
  kLfileBinWfile = 30,
  kLfileBinOut = 33,       // binary output, created new
  kLfileTextInQuiet = -1,  // text input, silently allowed to be missing
  // text output, created new; a file that cannot be had gives a warning and unit 0 (no file)
  kLfileTextOutOptional = 100,
};

// Connects a file to a unit.
//   unit <-->  with a blank name: the unit whose file is asked for; with a name: receives the unit used
//   name <-->  file name (192 characters at most); blank: receives the connected or asked-for name
//   kind -->   see LfileKind
// Returns 0 when the unit is connected (for kLfileTextOutOptional also when the file was left
// out with a warning: unit 0), 1 when an input file was not found.
// The path of a scratch file of the run ("for114.tmp", "KORVEL.TMP", ...): in the run's scratch
// folder, or beside the command file when the run has none.
std::string scratchFile(const State& st, const std::string& name);

int lfile(State& st, int& unit, std::string& name, int kind);

// Connects unit to name as a binary byte stream (created when missing), or rewinds it when
// the unit is already connected.
void openbin(State& st, int unit, const std::string& name);

// Opens the command file (kind 0) or the report (kind 1) on unit, asking on the console for a
// blank name. Returns 0 when connected; 1 when an input file is missing and no console can
// answer (window mode, or standard input at its end).
//   name <-->  the name given; receives the full name used
int opfl(State& st, std::string& name, int unit, int kind, std::string_view prompt);

// Banner, command file and report. Returns 0, or 1 when the files could not be connected
// (a message has been shown).
//   doubles   -->  work-array size in doubles
//   input     <--> input name; receives the name used
//   output    <--> output name; receives the name used
//   msfInput  <--  1 when the input is a model/moment system file
int logo(State& st, int64_t doubles, std::string& input, std::string& output, int& msfInput);

// The report header of a problem (date, time, version) to unit.
void header(State& st, int unit);

// Current local time.
void gettim_f(int& hours, int& minutes, int& seconds, int& thousandths);

// The selection array: SEL(i) := A(i) when flag is 0, else B(off + i), i = 1..n, where A and
// B are the 32-bit integers that begin at work-array elements aStart and bStart. Integers
// outside the work array leave their entries 0.
void setsel(const WorkArray& work, int64_t aStart, int64_t bStart, std::vector<int32_t>& sel,
            int flag, int n, int off);

// The parameter position table: five integers per parameter position of every group (the
// parameter number, 0, the matrix code 1..14, the row, the column), from the descriptors and
// MPAT words of /DIM/, /MEANS/ and the pattern integers that begin at work-array slot ILO.
void setivpar(const Dim& dim, const WorkArray& work, const Means& means,
              std::vector<int32_t>& table);

// Platform hook for the count of open files; returns n.
int growhandles(int n);

}  // namespace korvel
