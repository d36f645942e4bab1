// The DUMP listing (a developer's aid, switched on by -DUMP): the slots of the work-array
// partition and the option words under their names, and on request from the console runs of
// work-array values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "state.h"

namespace korvel {

// dump: with the DUMP switch (/IDUMP/ word 1 = 1) lists the slots and option words under
// label in the report; then asks on the console for work-array offsets and shows the 30
// values from each, pausing for a line after each run. An empty answer, the end of the
// console input or ten unusable answers in a row end the questions. Returns 0.
int dump(State& st, std::string_view label);

// dumpsub: a title line and a run of integers, to the report.
void dumpsub(State& st, std::string_view title, std::span<const int32_t> values);

// dumpw: a title and two runs of doubles of a, to the report: a(1..n-m) and the m that
// follow (n is cut to the length of a).
void dumpw(State& st, std::span<const double> a, int n, int m, std::string_view title);

// dumpcon: the four /CONSTR/ words and the linear constraint code (NTH single-precision
// values from ITHKA): each record's parameter label followed by its values up to the next 0.
void dumpcon(State& st);

// inkey: reads one console line and discards it (a pause); false at the end of the input.
bool inkey(State& st);

}  // namespace korvel
