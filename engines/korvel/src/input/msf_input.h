// A problem read from a model/moment system file (MSF) instead of a command file: the model,
// its options and parameter values from the MSF (unit 77), the moments from the system data
// file that belongs to it (unit 78), and the matrix output files of the run that wrote it.
#pragma once

#include <cstdint>
#include <vector>

#include "state.h"

namespace korvel {

inline constexpr int kMsfInputUnit = 77;
inline constexpr int kMsfDataUnit = 78;

// readmsf: reads the MSF on unit 77, positioned after its header block (the driver has read it).
//   mode       -->  1: the dimensions and options and the model description; 2: the dimensions
//                   and options again (the dimensions the partition was made from stay);
//                   3: the parameter positions and values, the constraints, the groups' data
//                   (unit 78, the system data file) and the matrix output files, after allo;
//                   any other value: 1 and 3 (the caller makes the partition in between)
//   selection  <--  mode 3: the data-file index of each model variable of group 1
//   ivpar      <--  mode 3: five integers per parameter position (number, 0, matrix, row,
//                   column), 5 NPRG entries
// Every count, unit and index is checked before it is used. Returns 0; 1 after a fatal
// message (a damaged file, a file that does not belong to the model, a file that cannot be
// opened or read).
int readmsf(State& st, int mode, std::vector<int32_t>& selection, std::vector<int32_t>& ivpar);

}  // namespace korvel
