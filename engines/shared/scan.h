// Keyword, word and number scanning shared by the engines: the word scanner, number
// conversion, left adjustment, upper case, and the command-line words and switches.
//
// Lines are scanned with one-based columns: POS is the next column, LEN the last one;
// columns after LEN (or past the end of the string) count as blanks.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engines {

// Upper-case conversion bounds of an engine: codes low..high are lowered by offset.
struct CaseBounds {
  int low = 97;     // "a"
  int high = 122;   // "z"
  int offset = 32;
  bool blankControls = false;  // codes 0..31 become blanks
};

// Double to int, truncated toward zero; values outside the int range saturate, NaN gives 0.
int itrunc(double x);

// nxtwd: cuts the next word off line(pos:len).
//   line   -->  the line
//   pos   <-->  next column; moved behind the word, its delimiter and the blanks after them
//   len    -->  last significant column
//   word  <--   nw characters: the word right-aligned (cut to its first nw characters)
//   nw     -->  used width of the word
//   delims -->  delimiters: the characters up to and including the first blank (none
//               when delims holds no blank)
//   term  <--   the delimiter that ended the word ("^" for "**"), blank when none
void nxtwd(std::string_view line, int& pos, int len, std::string& word, int nw,
           std::string_view delims, char& term);

// rconv: reads a number in free format from text(1:n); characters outside the printable
// range are blanked in text itself. Returns true and sets x when accepted; x keeps its
// value on rejection.
bool rconv(std::string& text, int n, double& x);
// The same, text left as it is.
bool rconv(std::string_view text, double& x);

// plainNumber: the common case of rconv in one pass: a number of at most 19 digits whose
// value is exact to a single rounding ([sign]digits[.digits][E|D[sign]digits]) at from,
// followed by a blank or by end. Returns the position after it with x set to the value
// rconv gives; nullptr (x untouched) when the text is anything else, which rconv then
// decides.
const char* plainNumber(const char* from, const char* end, double& x);

// justl: left-adjusts text(1:n) in place (text is blank-padded to n first when shorter).
//   l <--  length of the result without trailing blanks (0 for a blank text)
void justl(std::string& text, int n, int& l);

// upcase: target(1:n) := source(1:n) with codes in the bounds lowered; nothing happens
// unless 1 <= n <= 1024. source and target may be the same string; a shorter source
// counts as blank-padded, a shorter target is blank-padded to n.
void upcase(const std::string& source, std::string& target, int n,
            const CaseBounds& bounds = {});

// fgetcmd: fills six slots of wordLength characters with the program arguments 1 to 6
// (blank-padded; a longer argument is cut) and returns how many slots are not blank.
//   args      -->  the arguments after the program name
//   words    <--   six slots
//   cutSlots <--   (optional) the slot numbers whose argument was longer than wordLength
int fgetcmd(std::span<const std::string> args, std::vector<std::string>& words,
            int wordLength = 192, std::vector<int>* cutSlots = nullptr);
int fgetcmd(int argc, const char* const* argv, std::vector<std::string>& words,
            int wordLength = 192, std::vector<int>* cutSlots = nullptr);

// ichkarg: 1 when one of the slots 1..count (without trailing blanks) holds "-" or "/"
// followed by the first keywordLength characters of keyword, anywhere in the slot;
// else 0. Case-sensitive.
int ichkarg(const std::vector<std::string>& words, int count, std::string_view keyword,
            int keywordLength);

// rmvnull: replaces every NUL character of field by a blank.
void rmvnull(std::string& field);

}  // namespace engines
