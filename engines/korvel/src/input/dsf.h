// The system data file (DSF): one block per group, a plain byte stream without record
// markers: a 64-character header, the sample size plus one, n, n labels, the packed moments,
// the means, the matrix code and the 192-character name of the asymptotic matrix file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "shared/bytestream.h"
#include "state.h"

namespace korvel {

inline constexpr int kDsfWriteUnit = 79;  // unit of the file wrtdsf writes
inline constexpr const char* kDsfHeader = "KORVEL SYSTEM DATA FILE";

// The DSF name of a command file: its stem (the name up to the last "." after the last
// separator) followed by ".DSF", or the whole name followed by ".DSF" without an extension.
std::string dsfNameOf(std::string_view commandFile);

// Widths of a block's header text, of a label and of the asymptotic file's name.
inline constexpr int kDsfHeaderWidth = 64;
inline constexpr int kDsfLabelWidth = 8;
inline constexpr int kDsfNameWidth = 192;

// Bytes of one group's block for n variables.
constexpr int64_t dsfBlockBytes(int64_t n) { return 268 + 8 * (n * (n + 1) / 2 + 2 * n); }

// wrtdsf: writes one group's block to the file /WFILE/ name 2 on unit 79. Group 1 starts a
// new file, except in a repetition of the problem (/REP/ words 1 and 2 above 1), whose
// blocks follow those of the earlier repetitions. The name is rebuilt from the command
// file's name (its stem and ".DSF") when the base names differ or the name's extension is
// not DSF, so that no other file of the command file's stem is overwritten; nothing is
// written when the data came from a system data file of the command file's base name
// (/OPTS/ word 3 = 2).
//   labels   -->  n labels of 8 characters
//   moments  -->  packed lower triangle, n(n+1)/2 doubles
//   means    -->  n means
//   sds      -->  n standard deviations (used when rescale is 1)
//   cases    -->  sample size (stored truncated, plus one)
//   rescale  -->  1: moments are correlations, written times the standard deviations
//   ma       -->  code of the matrix to be analyzed (written when an asymptotic file is named)
//   group    -->  the group number
// Returns 0; 1 after a fatal message when the file could not be opened or written (or its
// name is longer than 192 characters).
int wrtdsf(State& st, std::span<const std::string> labels, std::span<const double> moments,
           std::span<const double> means, std::span<const double> sds, double cases, int n,
           int rescale, int ma, int group);

// One block as read back.
struct DsfBlock {
  std::string header;             // 64 characters
  int32_t storedCases = 0;        // sample size plus one, as stored
  int32_t n = 0;
  std::vector<std::string> labels;
  std::vector<double> moments;    // packed
  std::vector<double> means;
  int32_t code = 0;
  std::string acName;             // 192 characters
};

// Reads one block; available is the number of bytes left in the file. The header must
// begin with "KORV" and every count must fit in the bytes left. IoError otherwise.
DsfBlock readDsfBlock(engines::ByteReader& in, uint64_t available);

// The parts of readDsfBlock for a reader that has taken the 64-character header itself:
// readDsfData reads the sample size, n, the labels, the moments and the means (available: the
// bytes left after the header; the whole block, trailer included, must fit in them) and
// leaves the reader at the matrix code, which readDsfTrailer reads with the file name.
DsfBlock readDsfData(engines::ByteReader& in, uint64_t available);
void readDsfTrailer(engines::ByteReader& in, DsfBlock& block);

}  // namespace korvel
