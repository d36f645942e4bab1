// Option sentences of the plain language: the output options (koropt), the numeric sentences
// such as "Sample Size = 250" (rsize) and the order of the observed variables (reord).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace korvel {

struct State;

namespace talmore {

// koropt: the two-letter keywords of an Options or KORVEL Output sentence.
//   ridge <--  1 when RO was given
// Returns 0, or 1 when the keyword reader failed (it has reported why).
int koropt(State& st, std::string& line, int& pos, int& len, int& ridge);

// rsize: a numeric sentence (kinds 4 sample size, 17 number of decimals, 18 method,
// 28 admissibility check, 29 iterations, 35 factor analysis, 36 principal components,
// 39 missing-value code); its value may stand on the next line.
//   sampleWord <-->  the group's sample size minus one
//   next       <--   kind of a sentence met on the next line (handed back), else -1
//   dunit      <--   its data unit
// Returns 0, or 1 when a file named in that sentence could not be opened.
int rsize(State& st, int kind, std::string& line, int& pos, int& len, double& sampleWord,
          int unit, int& next, int& dunit);

// reord: the variables of a Reorder Variables (or Select) sentence, in order, then the
// others in increasing number, into order[0..p-1]; /EFAP/ word 4 := the number listed.
//   labels  -->  the group's names (the first p are the observed variables)
//   next   <--   kind of the sentence that ended the list, else -1
// An undefined name ends the list (the lookup counts it as a syntax error). Returns 0, or 1
// when a file named in the next sentence could not be opened.
int reord(State& st, std::span<const std::string> labels, int p, std::vector<int32_t>& order,
          std::string& line, int& pos, int& len, int unit, int& next, int& dunit);

}  // namespace talmore
}  // namespace korvel
