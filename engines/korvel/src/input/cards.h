// The card reader of the command languages: statements with comments removed (readc),
// file names (fnam), variable names (varnmr), and the reader of values, labels and
// variable lists given in free form or under a format (fread, fmtrd).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/read_state.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"

namespace korvel {

struct State;

// readc: the next statement, left-justified, in line(1:len) with pos = 1.
//   pos  <-->  scan position of the caller; while it is below the trimmed length of line,
//              the rest of the line after a ";" is given out (or, without a ";", the line
//              is returned as it is); otherwise a new line is read from unit
//   line <-->  statement buffer (size characters, blank-padded); the text after a ";" is
//              kept behind the statement for the next call
//   len  <--   last column of the statement
//   size  -->  buffer capacity (0: the run's line limit, /LIMITS/ word 1)
// Lines of the command input are echoed to the report. Returns 0, or 1 at the end of the
// input (the end of the command input also sets /LINEOF/ word 1).
int readc(State& st, int& pos, std::string& line, int& len, int unit, int size = 0);

// readLine: the next physical line of unit as it stands (left-justified, blank-padded to
// size characters, control characters blanked; no statement or comment handling), its last
// non-blank column in len. Lines of the command input are echoed to the report. Returns 0,
// or 1 at the end of the input.
int readLine(State& st, std::string& line, int& len, int unit, int size = 0);

// The line of a text unit that ends before its reading position (1-based; 0 when unknown).
std::int64_t currentLine(State& st, int unit);
// The fatal message of an empty raw-data field at column of the statement, on the unit's
// line (0: not known); returns 1.
int emptyFieldError(State& st, int unit, std::int64_t line, std::string_view statement, int column);
// The fatal message of a value that is not a number: the word, the statement, and the unit's
// line (0: not known) with the file's name, then the field and the cause; returns 1. wordEnd is
// the column of the word's last character in the statement (0: the first field that is the word).
int rawValueRefused(State& st, std::string_view word, std::string_view statement, int unit, std::int64_t line,
                    int wordEnd = 0);

// A record of a separate raw-data file as it is read: its first field that is no number (one in
// quotes, one holding a semicolon, one with a decimal comma of tab-separated values, any other
// that is no finite plain number and no repeat or group of the free form) throws
// engines::RefusedField (its line not known). A record beginning with "$" is none, one beginning with "(" a format, and
// the text after a "!" or "/" a comment or past the values. Returns whether the record holds
// values.
bool refuseRawFields(std::string_view record);
// The fatal message of such a field, on the line the unit read last; returns 1.
int rawFieldRefused(State& st, const engines::FieldRefusal& refused, std::string_view record, int unit);

// fnam: the file name at pos: a quoted name up to the closing "'" (pos moves past it and
// one more column), else the next word (delimiters blank and comma).
//   name       <--  left-justified, blank-padded to size characters
//   nameLength <--  length of the name
// Returns 0, or 1 after a fatal message when the name is longer than size characters.
int fnam(State& st, std::string_view line, int& pos, int len, std::string& name,
         int& nameLength, int size = 192);

// A label of a list (label, with whole its name when that was longer than 8 characters, "" else)
// against the labels before it: two that are one label once cut to 8 characters are refused
// naming both ("labels"/"names" in the message, what a label is called); otherwise the whole
// name is recorded for the lookups of varnmr. Returns 0, or 1 after the fatal message.
int cutAlike(State& st, std::span<const std::string> earlier, const std::string& label, const std::string& whole,
             const char* kind);
// cutAlike for each label of a list in turn.
int labelsCutAlike(State& st, std::span<const std::string> labels, std::span<const std::string> wholes,
                   const char* kind);

// varnmr: index of a variable given by its label (all 8 characters compared), by "CONST"
// (0, the constant) or, unless mode is 2, by its number 1..n.
//   result <--  the index, -1 when unknown (untouched when n = 0)
//   labels -->  the labels (8 characters, right-aligned); n of them are searched
//   name   -->  the name (8 characters)
//   mode, echo --> mode 1 with echo 1 writes a warning for an unknown name and counts it
// Returns 0 when found (or n = 0), 1 when unknown.
int varnmr(State& st, int& result, std::span<const std::string> labels, int n,
           std::string_view name, int mode, int echo);

// Kinds of items fread reads.
enum class Items : int { Doubles = 0, Integers = 1, Labels = 2, Names = 3 };

// What fread reads and where it goes.
struct FreadItems {
  Items kind = Items::Doubles;
  int n = 0;                               // number of elements
  std::span<double> values;                // Doubles (n elements)
  std::span<std::int32_t> integers;        // Integers and Names (n elements)
  std::span<std::string> labels;           // Labels (n elements of 8 characters)
  // Labels: the whole of each label longer than 8 characters ("" for the others); optional
  std::span<std::string> wholeLabels;
  std::span<const std::string> names;      // Names: the labels that names are looked up in
  bool endAllowed = false;                 // a separate file may end before the first item
  // raw data in free form: an empty comma-separated field (",,", a comma first or last on a
  // line) is the missing-value code where one is set (emptyCode), else a fatal message naming
  // its line and column; never a value left out
  bool csvFields = false;
  std::optional<double> emptyCode;
  bool* emptyTaken = nullptr;              // set when an empty field was taken as the code
};

// fread: reads items.n elements from the statements that follow on unit (the caller's line
// for the command input, the state's own buffer for a separate file), in free form or under
// the format in format (or one given by a first statement beginning with "("). With form
// letter 'F' a packed symmetric matrix (n = m(m+1)/2) is given as a full m x m matrix.
// Elements not given (",,", "/" ending the list) keep their values.
//   line, pos, len <-->  the caller's statement (command input)
//   format         <-->  "*" (free form) or a format in parentheses
//   formLetter     <-->  'S', 'F' or 'X'; a letter after a format read here replaces it
// Returns 0; 1 after a fatal message (a value that cannot be converted, a file that ends
// early, a bad format) or at the end of the command input; 2 when a separate file ended
// before the first element and items.endAllowed is set (rs.end is then 1).
int fread(State& st, int unit, std::string& line, int& pos, int& len, std::string& format,
          char& formLetter, ReadState& rs, const FreadItems& items);

// freadRecords: what fread would read as `groups` calls of n doubles each, taken whole records
// at a time straight from the buffer of a separate file, while that gives the same values: the
// file is read in free form (its first statement has been read), nothing of the last
// statement is left, and each record holds only plain numbers (at most 19 digits, within one
// rounding of their value) between blanks or control characters, as many as fill whole groups
// (a blank record is passed over). At most maxGroups groups are taken, their values put at the
// front of out (which grows as needed and may hold more). Returns the number of groups taken; 0 when the next record is not of that kind, is
// not whole in the buffer or the file has ended: fread reads it then.
std::int64_t freadRecords(State& st, int unit, const std::string& format, char formLetter,
                          ReadState& rs, int n, std::int64_t maxGroups, std::vector<double>& out);

// freadRecordsParallel: freadRecords over the rest of a separate file, read on several
// threads (plainRecords, which says what take gets) when the file is regular, has at least
// kPlainRecordsParallelFrom characters left and more than one processor is at hand; the unit
// then goes on after the last record taken. Returns the number of groups taken (with refused
// set when take returned false: the unit's position then says nothing); -1 when the next record
// is not where freadRecords would take it, so that a later call may. IoError when the unit
// cannot be positioned after the records.
std::int64_t freadRecordsParallel(State& st, int unit, const std::string& format, char formLetter,
                                  ReadState& rs, int n, std::int64_t maxGroups,
                                  std::size_t blockGroups, double flag, const engines::Take& take,
                                  bool& refused);

// fmtrd: collects a format from the statement at pos ("*": free form; "(": a format,
// joined with up to five further statements until its parentheses balance). An "S" or
// "F" after the format becomes the form letter.
//   format <--  "*" or the format text
// Returns 0; 1 when the statement is not a format, or after the fatal message
// "Parenthesis do not match in format." when the input ends first.
int fmtrd(State& st, int unit, std::string& line, int& pos, int& len, std::string& format,
          char& formLetter);

}  // namespace korvel
