// Model set-up of the matrix language: the effects of the parameter keywords of the DA,
// MO, OU (and data) lines, the model step at the MO line, the PA and MA lines, and the
// model steps at the end of each group's input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "input/cards.h"
#include "input/patterns.h"
#include "state.h"

namespace korvel {

// Applies one keyword delivered by ipval to the state.
//   kind   -->  kind of the current line (1 DA, 2 MO, 3 OU, 4 PA, 5 MA, ..., 38 FA, 39 PC)
//   key    -->  keyword number (1..102; 103 unknown keywords are passed over)
//   value  -->  the keyword's value
//   form  <-->  form word of the line: 1 SY, 2 FU; on PA and MA lines the matrix number
//   fo    <-->  FO flag
//   re    <-->  RE word
//   ridge <-->  ridge flag of the problem (RO)
// The group is /GROUP/ word 1. Returns 0, or 1 after the fatal message for an NG that a
// later group respecifies.
int applyKeyword(State& st, int kind, int key, double value, int& form, int& fo, int& re,
                 int& ridge);

// The largest whole number a keyword value may be (a count of the engine's 32-bit words).
inline constexpr int32_t kLargestWhole = 1999999999;

// convergenceSetting: 0 when value is a usable value of the keyword key (EP a positive
// number; IT a whole number from 1 to kLargestWhole; AD one from 0 to kLargestWhole, 0 being
// OFF); otherwise the fatal message naming the keyword, the value and the limit it breaks, and
// 1. Other keywords give 0.
int convergenceSetting(State& st, int key, double value);

// The rule of a keyword whose values have a range ("must be a whole number from 0 to 9"),
// empty for other keywords: ND, IT, EP, RP and AD on any line, NI and NO on a DA line.
std::string keywordRule(int key, int lineType);
// Whether value keeps the rule of keywordRule (AD also takes OFF, its value 0); NI's range is
// left to the checks of the group's sizes, which name it.
bool keywordValueKept(int key, double value);

// Outcomes of the MO step.
enum class MoOutcome : int {
  Continue = 0,  // the group's lines go on
  Fatal = 1,     // a fatal message was written; the problem is abandoned
  NoRoom = 2,    // the partition does not fit (need beyond mem or last): stop the group
};

// moStep: the model step at an MO line (the line has been read by insub).
//   line, len  -->  the MO line (checked by mochk in the first group)
//   estimate  <--   1
//   need      <-->  first free offset of the partition (set in the first group)
//   mem, last  -->  work-array size and the highest offset the partition may reach (the
//                   group's moment block lies above it)
//   means      -->  means-present flag of the group
//   off       <--   offset table of the group
MoOutcome moStep(State& st, const std::string& line, int len, int& estimate, int64_t& need,
                 int64_t mem, int64_t last, int means, OffsetTable& off);

// paMaStep: a PA (kind 4) or MA (kind 5) line: reads the pattern or the values of the matrix
// named on it from the statements that follow.
//   matrix    -->  the form word of the line (the matrix number; 0 when none was named)
//   estimate  -->  1 once an MO line has been read
//   unit .. rs -->  fread's reading arguments for the matrix
// Returns 0, or 1 after a fatal message.
int paMaStep(State& st, int kind, int matrix, int estimate, const OffsetTable& off, int unit,
             std::string& line, int& pos, int& len, std::string& format, char& formLetter,
             ReadState& rs);

// ouModel: the model steps at the end of a group's input (after the moment preparation):
// the syntax-error stop, the PH test, the group summary, the labels of the latent
// variables, and after the last group the numbering of the free parameters and the last
// partition pieces.
//   estimate  -->  1 once an MO line has been read
//   need     <-->  first free offset of the partition
//   off      <-->  offset table of the current group
//   leSource, lkSource --> where the labels of the eta- and ksi-variables come from
//                  (kLabels...): the group's LE and LK lines (their labels stand from label
//                  entry VL + 2 NV on, one entry further under MA=AM; the LK labels after NE
//                  LE entries), the first group's labels, or the default ones
// Returns 0, or 1 after a fatal message.
inline constexpr int kLabelsDefault = 0;   // "ETA i", "KSI i" (or the observed variables')
inline constexpr int kLabelsGiven = 1;     // the group's own LE or LK line
inline constexpr int kLabelsOfGroup1 = 2;  // a later group without the line: group 1's
int ouModel(State& st, int estimate, int64_t& need, OffsetTable& off, int leSource, int lkSource);

// derivedSizes: the sizes derived from IP, IQ, M and N (IPM ... IP2). False when they do not
// fit the 32-bit slots or a dimension exceeds what any partition can hold.
bool derivedSizes(Dim& d);

// lastPieces: after the last group, the partition's last scratch pieces (X ... E) and the
// final count of free parameters; slot NOI2 holds the room wanted for them on entry.
//   need <-->  first free offset; above WorkArray::kMaxCount when the partition overflows
void lastPieces(State& st, int64_t& need);

// out1: writes the summary of the current group into the report and applies the all-output
// option (OU AL).
//   title  -->  the group's title line (the first 79 characters are printed)
void out1(State& st, std::string_view title);

}  // namespace korvel
