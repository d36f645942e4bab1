// The matrix-language input of one problem: the group loop (korinp), the line loop of a group
// (init), the processing of one line (insub) and the line names (likind).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/cards.h"
#include "input/matrix_names.h"

namespace korvel {

struct State;

// Line kinds: the position of the line name in kLineNames.
namespace lk {
enum : int {
  DA = 1, MO, OU, PA, MA, LA, RA, MM, CM, KM, SD, ME, SE, EQ, FI, FR, ST, VA, NF, PL, LE, LK,
  AC, AV, OM, PM, DM, RC, PD, CO, IR, RM, TM, AM, WM, SP, SY, FA, PC, RG, PS, CZ,
};
}

inline constexpr std::array<std::string_view, 42> kLineNames = {
    "DA", "MO", "OU", "PA", "MA", "LA", "RA", "MM", "CM", "KM", "SD", "ME", "SE", "EQ",
    "FI", "FR", "ST", "VA", "NF", "PL", "LE", "LK", "AC", "AV", "OM", "PM", "DM", "RC",
    "PD", "CO", "IR", "RM", "TM", "AM", "WM", "SP", "SY", "FA", "PC", "RG", "PS", "CZ"};

// The line names of the data-preparation language.
inline constexpr std::array<std::string_view, 37> kGalvirLineNames = {
    "DA", "OU", "RA", "LA", "OR", "MI", "CO", "WE", "CB", "CA", "CE", "RE", "PO",
    "LO", "SC", "SD", "RG", "ET", "FT", "NE", "HT", "BO", "CL", "FI", "MT", "IM",
    "SP", "SI", "SE", "FA", "PC", "EQ", "FS", "NS", "SY", "PR", "LR"};

// The state of the matrix-language reader for one problem, shared by the line steps of the
// model set-up and the data lines. Work-array offsets are one-based element numbers.
struct MatrixInput {
  // the statement buffer: line(pos:len) is what is left of the current statement
  std::string line;
  int pos = 1;
  int len = 0;

  // sizes and limits
  int64_t mem = 0;   // work-array size (doubles)
  int64_t t = 0;     // label-array size (entries)
  int64_t need = 0;  // first free work-array element after the group's partition
  int64_t last = 0;  // the partition must end at or below it

  // the group's moment block at the top of the work array: first elements of the means, the
  // standard deviations, the moment matrix S and the selection list (integers)
  int64_t me = 0;
  int64_t sd = 0;
  int64_t s = 0;
  int64_t sel = 0;
  int64_t blockNv = 0;  // the number of variables the block was laid out for

  OffsetTable off;  // the matrix offset table of the current group

  // flags of the problem
  int estimate = 0;  // 1 once an MO line has been read
  int ridge = 0;     // RO given

  // flags of the group
  int firstKind = 0;     // kind of the group's first line
  int meansPresent = 0;  // means are part of the data
  int sdPresent = 0;     // standard deviations came with a system file
  int systemFile = 0;    // the data came from a system or SPSS file
  int seGiven = 0, leGiven = 0, lkGiven = 0, mmGiven = 0;
  // the first group gave LE and LK lines: a later group without its own takes these labels
  int leGroup1 = 0, lkGroup1 = 0;
  int dataGiven = 0;  // a system file, raw data or a moment matrix was read for the group
  int acSize = 0;  // elements of the group's asymptotic matrix
  int lineRefused = 0;  // a data line or a keyword value was refused with its message
  // the variable numbers of the design keywords (WE, WT, ST, CL) of the group's DA line, as
  // given, for the check against NI
  std::vector<std::pair<int, double>> designColumns;
  int acKind = 0;  // 1 covariances, -1 variances
  int noGiven = 0;  // the group's DA line gave NO= (raw data are read up to it; else to their end)
  int64_t firstLineAt = 0;  // the line of the command file that opened the group (0: not known)
  int daSeen = 0;           // the group has had its DA line
  int rawData = 0;  // the group's moments were computed from raw data (covariances, divisor N - 1)

  // words of the current line
  int kind = 0;      // line kind (lk::)
  int formWord = 0;  // 1 SY, 2 FU; on PA and MA lines the matrix number
  int foFlag = 0;    // FO given: a format statement follows
  int reWord = 0;    // RE given (1 rewind, 2 close after the line)
  std::string name;  // the FI file name (192 characters at most, blank when none)
  char formLetter = 'X';
  std::string format = "*";  // "*" free form, or the format read after FO
  ReadState rs;              // fread's state for a separate data file
};

// korinp: reads all groups of a matrix-language problem.
//   ntot      <--  work-array elements in use when a model was specified
//   ridge     <--  1 when RO was given
//   estimate  <--  1 when an MO line was read
//   len, line <--> the problem's first non-title line on entry
//   nameBuffer <-- the last file name read
// Returns 0 when the problem has been read, 1 when it was abandoned after a fatal message.
int korinp(State& st, int64_t& ntot, int& ridge, int& estimate, int& len, std::string& line,
           std::string& nameBuffer);

// likind: the kind of the line name at in.pos; pos moves behind the name (and, for data lines
// written 'CM=file', back onto a made-up FI keyword).
//   quiet --> 1: an unknown name returns 1 silently; 0: with the fatal message
// Returns 0 with kind set, or 1. A data-preparation command file ends the run (galvirStop).
int likind(State& st, int& kind, std::string& line, int& pos, int len, int quiet);

// insub: processes one line: its kind (in.kind), its keywords or its element list.
// Returns 0, or 1 after a fatal message.
int insub(State& st, MatrixInput& in);

// init: the line loop of one group after its first line, up to and including the OU line.
// Returns 0 when the OU line has been processed, 1 after a fatal message or at the end of the
// command input.
int init(State& st, MatrixInput& in);

// move: shifts the per-group slots of /DIM/ by k groups (k = -1: nothing; a negative k moves
// by k + 1 groups). With withParameters set the parameter-matrix slots and the mean-vector
// offsets move by k NPAR as well.
void move(State& st, int k, bool withParameters);

}  // namespace korvel
