// Statement loop of one problem: reading statements, applying them, checking the set-up.
#pragma once

#include <string>

#include "state.h"

namespace galvir {

// Reading modes of `readc`.
inline constexpr int kReadPlain = 0;  // statements, no echo
inline constexpr int kReadEcho = 1;   // statements, command-file lines echoed to the report
inline constexpr int kReadLine = 2;   // whole physical lines (formats, labels, data);
                                      // command-file lines echoed

// Reads the next statement of `unit` into `buf`.
//   buf  <--  the statement (pos 1 at its start, len up to the character before its ";")
// Blank lines and lines beginning with "!" or "/*" are skipped, later comments removed. The text
// after a ";" is the next statement. Returns 0 when a statement is ready, 1 at end of file
// (with the 406 message for a file other than the command file).
int readc(State& st, std::string& buf, int& pos, int& len, int unit, int mode);

// Takes one physical line as the current line of `unit` and cuts its first statement, as
// `readc` does after reading it (the title loop hands the first statement line over this way).
void cutStatement(State& st, const std::string& line, std::string& buf, int& pos, int& len, int unit);

// Next physical line of `unit`, as read (the last one again after `backspace`); false at end
// of file. Lines are counted per unit.
bool nextLine(State& st, int unit, std::string& line);

// Rewinds `unit` and forgets its pending text.
void rewindUnit(State& st, int unit);

// The next `readc` on `unit` returns the last physical line again.
void backspace(State& st, int unit);

// Drops the text left after the last ";" on `unit`.
void clearLine(State& st, int unit);

// Applies one statement to the problem state (st.prob holds the lists it fills).
//   stmt/pos/len <--> the statement; pos is past it on return
// Returns the statement's line index as classified (CB, CA, CE keep theirs), -1 for an unknown
// line name (the error count is then -10).
int insub(State& st, std::string& stmt, int& pos, int& len);

// Results of `init1`.
inline constexpr int kSetupDone = 0;
inline constexpr int kSetupCannotRun = 1;   // end of file, unknown line name, NI missing
inline constexpr int kSetupNoLabelRoom = 2;
inline constexpr int kSetupRefused = 3;     // a statement refused with its message (a label too long)

// Capacity of the names array that holds the labels of a problem.
inline constexpr int kNamesCapacity = 2048;

// Reads and applies the statements of a problem up to OU and checks the set-up.
//   buf/pos/len <--> statement buffer of the command file
int init1(State& st, std::string& buf, int& pos, int& len);

// Default label of variable i: "VAR i" right-justified in 8 characters.
std::string defaultLabel(int i);

}  // namespace galvir
