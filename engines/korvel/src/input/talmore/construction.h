// Model construction of a plain-language problem once all its groups have been read: the
// variables' classes (intprt), the selection and order of the observed variables and their
// moments (srt), and the dimensions, the work-array partition and the patterns (talsub), so
// that the state is the one the matrix language builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/talmore/problem.h"

namespace korvel {

struct State;

namespace talmore {

// What srt selects for the model, per group in model order.
struct ModelData {
  int nsel = 0;                                   // observed variables in the model
  int m = 0, n = 0;                               // eta and ksi variables of the partition
  bool regression = false;                        // no latent variables at all
  std::vector<int32_t> input;                     // input number of each model variable
  std::vector<std::vector<std::string>> labels;   // y, x, eta, ksi names of each group
  std::vector<std::vector<double>> moments;       // packed order nsel + 1 (means, then 1.0)
};

// intprt: classifies the variables from the records (types, ranks, the model order in
// pb.order and the counts NY, NX, NE, NK in /PARM/ words 4-7).
//   dm <-->  set to 1 when there are no relationship records or Eta-/Y-Variables lists
void intprt(State& st, Problem& pb, int& dm);

// srt: the observed variables of the model in model order, their moments (scaled by the
// standard deviations when these were given) and means, and the labels of each group.
// Returns 0, or 1 after a fatal message.
int srt(State& st, Problem& pb, ModelData& md);

// talsub: the dimensions, the work-array partition, the moments, labels and titles in their
// places, and the patterns and values of the parameters (the records applied, the default
// model when dm is set).
//   ntot    <--  work-array elements the model needs
//   balance <--  elements left over (negative: the work array is too small; nothing placed)
//   ix      <--  work-array element where the order array begins (the selection of the
//                model's observed variables follows NLAB integers after it)
// Returns 0, or 1 after a fatal message ("Sample size not specified.").
int talsub(State& st, Problem& pb, ModelData& md, int dm, int64_t& ntot, int64_t& balance,
           int64_t& ix);

}  // namespace talmore
}  // namespace korvel
