// The command language's tables: line names, parameter keywords, value words, and the
// names of the structural-equation language; statement classification and keyword scanning.
#pragma once

#include <string>
#include <string_view>

#include "state.h"

namespace galvir {

// Line indices (position in the line-name table, 1-based).
enum Line : int {
  kDA = 1, kOU, kRA, kLA, kOR, kMI, kCO, kWE, kCB, kCA, kCE, kRE, kPO, kLO, kSC, kSD, kRG, kET,
  kFT, kNE, kHT, kBO, kCL, kFI, kMT, kIM, kSP, kSI, kSE, kFA, kPC, kEQ, kFS, kNS, kSY, kPR,
  kLR, kCR, kLG, kCG, kDI
};
inline constexpr int kLineNames = 41;
inline constexpr int kKeywords = 81;

// Keyword indices used by name in the parser.
enum Key : int {
  kKeyNI = 1, kKeyNO = 2, kKeyMA = 3, kKeyTR = 4, kKeyFO = 6, kKeyMC = 7, kKeyMI = 9,
  kKeyFI = 12, kKeySM = 13, kKeySR = 14, kKeySA = 15, kKeySV = 16, kKeyMS = 19, kKeyAC = 23,
  kKeyAV = 24, kKeyME = 25, kKeySD = 26, kKeyRA = 31, kKeyWI = 32, kKeyBS = 35, kKeySF = 37,
  kKeyBM = 38, kKeyTH = 40, kKeySE = 54, kKeySI = 55, kKeyYE = 61, kKeyYS = 62, kKeyYT = 63,
  kKeyFS = 64, kKeyPS = 66, kKeyND = 33, kKeyRP = 41, kKeyEP = 47, kKeyXO = 59, kKeyMP = 67, kKeyNP = 69,
  kKeyST = 78, kKeyCL = 79, kKeyWT = 80, kKeyIT = 81
};

// Largest sample fraction SF= (percent): 2147483647 cases drawn from one.
inline constexpr double kLargestSampleFraction = 214748364700.0;

// How a keyword's value is read.
enum class ValueKind { Number, Flag, File, Ignored, List };

std::string_view lineName(int index);            // "DA" for 1; "" outside 1..41
std::string_view keywordName(int index);         // "NI" for 1; "" outside 1..81
ValueKind keywordKind(int index);
bool isKorvelLine(std::string_view name);        // one of the 41 structural-equation line names
bool isKorvelKeyword(std::string_view name);     // one of its keywords

// Value word: code of a two-character word (either case; PA gives 0, LI gives 1), -1 if none.
int valueWord(std::string_view word);

// likind: classifies the statement at `pos`.
//   stmt  -->  statement text (1-based positions)
//   pos  <-->  at the line name; on return behind the first word and the blanks after it
//   len   -->  statement length
// Returns the line index (EQ gives RG, SY gives SP, CO written with a "V" in its first word
// gives FI), or -1 after the line-name message. When the name belongs to the
// structural-equation language and no name of this language was met yet, the files are
// closed, the console lines are shown and KorvelCommandFile is thrown.
int likind(State& st, const std::string& stmt, int& pos, int len);

// Thrown when a command file of the structural-equation language is detected: the run stops.
struct KorvelCommandFile {
  std::string statement;
};

// ipval: reads the next keyword of a statement (and its value).
//   stmt  -->  statement (a file name's characters are left in place)
//   pos  <-->  scan position; behind the keyword and its value on return
//   value <--  the number read (1 for a flag, -1 for BS without a value)
//   key   <--  keyword index after remapping (CM.. -> SM, RA -> SR, AC -> SA, AV -> SV, SI -> BS)
//   status <-- -1 nothing left, 0 keyword read, 1 an error was reported
//   line  -->  line index of the statement (FA reads NO as a flag; LA, FT, SP, SI file slots)
// File keywords open their file (fnam). NI=a,b,... stores one count per data file in
// lda.file[k].nvar (later files cleared) and returns their sum. MI= keeps its value list in
// st.lex.daMissing. MA words used as file keywords set para.ma at once; PR, LR, MR, ML, UB, PO,
// CP, SI set their fields at once. Returns key (0 when status is not 0).
int ipval(State& st, std::string& stmt, int& pos, int len, double& value, int& key, int& status,
          int line);

// Applies a number or flag keyword read by ipval to the problem records (keyword table).
void applyKeyword(State& st, int key, double value, int line);

// The keyword part of a statement: ipval until nothing is left, each keyword applied.
//   miStatement <-- when DA carried MI=: the statement "MI <values>  ALL" to be processed next
// Returns the number of errors reported.
int keywords(State& st, std::string& stmt, int& pos, int len, int line, std::string& miStatement);

// Regression statements RG (EQ), PR, LR, CR: counts them, opens the scratch file
// "KORVEL.TMP" on unit 80 at the first one, compiles RES= (residual variable: newvar, a
// code-7 instruction and a CO declaration entry) and writes the statement's record to
// unit 80. pos is behind the line name. Returns the number of errors.
int regstm(State& st, std::string& stmt, int& pos, int len, int line);

// Score files. FS statement: `name` is the rest of the line, opened as the score input, and the
// ".FSC" file of the command file's stem; FS keyword: only the ".FSC" file; PS keyword: ".PSC".
// Returns 0, or 1 when a file could not be opened.
int fsfiles(State& st, const std::string& name);
int scoreFile(State& st, std::string_view extension);

}  // namespace galvir
