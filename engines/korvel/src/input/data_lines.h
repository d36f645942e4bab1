// Data lines of a matrix-language group (LA, LE, LK, MM/CM/KM and their variants, SD, ME, SE,
// RA, AC, AV): the start of the group's data and the step for one data line.
#pragma once

#include <cstdint>

#include "input/korinp.h"
#include "shared/gvd.h"

namespace korvel {

struct State;

// Lays the group's moment block out for nv variables at the top of a work array of in.mem
// doubles and sets in.sel, in.s, in.sd, in.me and in.last: SEL in the NV doubles from
// MEM - NV (NV + 1 integers; the driver reads the list there), S (NV(NV+1)/2) just below
// it, SD and ME (NV + 1 doubles each, the extra element of its own so that the pieces never
// overlap) below S, and LAST = (start of S) - 3 NV, never above the element below ME.
void layoutMomentBlock(MatrixInput& in, int nv);

// Whether the block laid out for the group still holds slot NV's variables (a later DA line
// of the group may have changed NI) and lies inside the work array. Returns 0, or 1 after the
// message of an NI below 1 or "Not enough space for the moment matrices." (in.need raised to the
// block's top).
int checkMomentBlock(State& st, MatrixInput& in);

// Start of a group's data (before the first line after the group's first line), with the
// block laid out and slot NV known: unless the data came from a system file (/OPTS/ word 3
// != 0) the means, S and SEL are cleared, the constant's mean := 1, SD := 1 and the input
// labels := "VAR i"; SEL := -999 with SEL(NV+1) = NV+1; the label of the constant
// "  CONST."; slot LUN := the command unit. Without a model in an earlier group
// (in.estimate 0), slots S and ISOL (and /GROUP/ word 2) of a problem without a model, and
// in.need at least ISOL.
// Returns 0, or 1 after a fatal message (the labels do not fit the label array).
int startGroupData(State& st, MatrixInput& in);

// The cases of an SPSS raw-data file with missing values (spssdat's incomplete file) read as
// the raw data of a GVD file: the group's cases go to "for87.tmp" and through the missing-data
// step, as an RA line's would. The block is laid out and the labels placed.
// Returns 0, or 1 after a fatal message.
int spssRawData(State& st, MatrixInput& in, const engines::GvdFile& cases);

// One data line; kind is the line's own kind (lk::LA, RA, MM, CM, KM, SD, ME, SE, LE, LK,
// AC, AV; the moment-matrix variants arrive as CM, WM as AC, DM as AV). The statement is in
// in.line(in.pos:in.len); the data are read from slot LUN (the command unit or the file
// opened for FI=) with in.format, in.formLetter and in.rs.
// Returns 0 to go on with the next line, 1 after a fatal message (the problem is abandoned).
int dataLine(State& st, MatrixInput& in, int kind);

}  // namespace korvel
