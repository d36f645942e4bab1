// The keyword pass of a problem's command lines ("for114.tmp"): the cluster and predictor
// variables of a two-level model, the case-weight variable and the variables analysed (an SE
// list in the matrix language, the names after "RAW DATA" in the plain language).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

struct State;

inline constexpr int kMaxTokens = 5000;  // tokens after the "RAW DATA" line

struct MsemKeywords {
  int iclust = 0;                 // a "$CLUSTER" line was found
  int npred = 0;                  // predictor names
  int nsel = 0;                   // selected variables
  int iseflag = 0;                // an SE selection with at least one variable
  std::vector<int32_t> iselvars;  // selected, then the cluster, then the predictors
  std::string cluster;            // 8 characters
  std::vector<std::string> predictors;
};

// msemparser: reads the lines of "for114.tmp" (unit 114) and rewrites the file as its result;
// sets /WEIGHTING/ words 3, 4 and 8 from "CASEWEIGHT" and "WEIGHT" lines and, with a cluster,
// appends the "$CLUSTER" and "$PREDICT" lines to "for97.tmp" (unit 97, when open).
//   ilang: 1 the matrix language, 2 the plain language; names: the nvar observed variables.
// Nothing happens on a repetition after the first or when no unit holds the lines. Bad
// keywords end the run through the two-level error stop after a framed fatal message.
void msemparser(State& st, int ilang, const std::vector<std::string>& names, MsemKeywords& out);

// The next free-format value of text from pos: blanks skipped, the value ends at a blank, a
// comma, a slash or the end; a comma or slash first gives an empty value. end is the
// position after the value (of its terminating character when it ended at one). False at
// the end of the text or at a slash that comes before any value.
bool nextValue(const std::string& text, size_t pos, std::string& value, size_t& end);

}  // namespace korvel
