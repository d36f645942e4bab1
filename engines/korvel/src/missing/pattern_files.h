// The scratch files through which the pattern step hands a group's missing-value structure
// to EM and to the full-information pass: plain byte streams of little-endian 4-byte
// integers and 8-byte doubles in the run's folder, one unit each.
#pragma once

#include <string>

namespace korvel {

struct State;

namespace patfile {

inline constexpr int kBlocksAll = 89;     // pattern blocks of every group
inline constexpr int kHeadersAll = 90;    // pattern headers of every group
inline constexpr int kCounts = 91;        // npat, N, the counts of the current group
inline constexpr int kBlocks = 92;        // pattern blocks of the current group
inline constexpr int kStrings = 93;       // pattern strings of the incomplete cases
inline constexpr int kOffsets = 94;       // case offsets of the complete cases
inline constexpr int kIndicators = 95;    // observed indicators of the current group
inline constexpr int kEmMoments = 96;     // EM moments of every group
inline constexpr int kStatus = 97;        // GVD status lines (text)
inline constexpr int kRowWeights = 101;   // weights of the row-pattern cases, current group
inline constexpr int kWeightSums = 102;   // sums of weights per pattern, current group
inline constexpr int kRowWeightsAll = 103;
inline constexpr int kWeightSumsAll = 104;
inline constexpr int kRawCases = 105;     // every case with its design values
inline constexpr int kScores = 106;       // case scores of the full-information pass

// "forNN.tmp"
std::string name(int unit);

// Closes the unit's file with deletion (or deletes a file left without a unit) and creates
// it empty as a binary unit in the run's folder.
void recreate(State& st, int unit);

}  // namespace patfile

}  // namespace korvel
