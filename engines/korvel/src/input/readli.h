// The line reader and classifier of the plain-language command language: the next
// sentence, its kind, and the unit of a file named after "FROM FILE".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

struct State;

// Sentence kinds (row numbers of the sentence table).
namespace sentence {
enum : int {
  None = 0, Observed = 1, Covariance = 2, Latent = 3, SampleSize = 4, Relationships = 5,
  Korvel = 6, Correlation = 7, PathDiagram = 8, Title = 9, EndOfProblem = 10, Labels = 11,
  Unobserved = 12, Correlate = 13, Placeholder = 14, Asymptotic = 15, StandardDeviations = 16,
  NumberOf = 17, Method = 18, RawData = 19, EtaVariables = 20, Group = 21, Means = 22,
  Reorder = 23, SaveSigma = 24, Let = 25, Set = 26, YVariables = 27, Admissibility = 28,
  Iterations = 29, EqualErrors = 30, Crossvalidate = 31, EqualVariances = 32, SystemFile = 33,
  NoXVariables = 34, FactorAnalysis = 35, PrincipalComponents = 36, Regress = 37,
  GvdFile = 38, Missing = 39, CaseWeight = 40, Stratum = 41, Cluster = 42, Weight = 43,
};
}

// readli outcomes.
enum : int { kReadliNormal = 0, kReadliEnd = 1, kReadliNotOpened = 2 };

// readli: the next sentence and its kind.
//   names, nnames -->  known variable labels (8 characters, right-aligned); nnames 0 turns
//                      the label lookup off, a negative nnames looks among the first
//                      |nnames| labels without warning about unknown sentences
//   kind  <--   the sentence kind (0: not a header)
//   line, pos, len <-->  the line (1024 characters); a new line is read when pos > len
//   dunit <--   unit of the sentence's data (the command input or the "FROM FILE" file);
//               set when a header is returned
//   iunit -->   unit the lines are read from
//   flag  -->   1 lets NO X-VARIABLES, FACTOR ANALYSIS and PRINCIPAL COMPONENTS set their
//               switches
// Returns kReadliNormal, kReadliEnd (end of input; kind 9 for the command input) or
// kReadliNotOpened (the file after "FROM FILE" could not be opened; line not consumed).
int readli(State& st, std::span<const std::string> names, int nnames, int& kind,
           std::string& line, int& pos, int& len, int& dunit, int iunit, int flag);

// The sentence kind of a line's header word (the table of readli, with its rewrites of
// SELECT, EQUATIONS, PATHS, FULL/SYMMETRIC/MOMENT/AUGMENTED matrices, OPTIONS and SYSTEM FILE),
// 0 when the line does not begin with a header; nothing is carried out.
int headerKind(std::string_view text);

// The one word that a weighting sentence (CASEWEIGHT, WEIGHT, STRATUM, CLUSTER) names after
// its keyword and an optional "=" or ":", when the line holds that and nothing more; none for
// a line that holds more words or no name (a list of names or a relationship that begins with
// such a word, a title).
std::optional<std::string> weightingWord(std::string_view text);

// Whether a line headed by a weighting keyword is that sentence, given the variable names
// known (nnames as for readli: 0 none, negative while a list of names is being read, whose
// names so far are known). A title (no name known and flag 0) never is; the keyword alone is
// (a sentence without its name); in a list of names, only a line whose word is a name already
// read is; otherwise a line that begins with a variable's name is a relationship unless its
// word names a variable too.
bool weightingSentence(State& st, std::string_view text, std::span<const std::string> names,
                       int nnames, int flag);

}  // namespace korvel
