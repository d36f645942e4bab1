// Report and console lines, and the tagged messages of the parser and the drivers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "state.h"

namespace galvir {

// Tags that open a message line.
enum class Tag {
  Syntax,        // " S_Y_N_T_A_X  E_R_R_O_R: "
  Warning,       // " W_A_R_N_I_N_G: "
  Fatal,         // " F_A_T_A_L  E_R_R_O_R: "
  FatalNoBlank,  // "F_A_T_A_L  E_R_R_O_R: " (lines that begin in column 1)
  None,          // the text alone
};

std::string_view tagText(Tag tag);

// Where "ERROR CODE nnn." goes.
enum class CodeAt {
  SameLine,  // after the text, one blank between
  NextLine,  // on its own line after `indent` blanks
  None,      // no code written (the text carries it)
};

struct MessageOptions {
  CodeAt at = CodeAt::SameLine;
  int indent = 23;           // blanks before the code on its own line
  int blankLines = 0;        // blank report lines before the message
  std::string console;       // console line (through scp); empty: none

  MessageOptions() = default;
  MessageOptions(CodeAt codeAt, int indentBlanks = 23, int blanksBefore = 0, std::string consoleLine = {})
      : at(codeAt), indent(indentBlanks), blankLines(blanksBefore), console(std::move(consoleLine)) {}
};

// "ERROR CODE 101."
std::string errorCode(int code);

// Writes one message to the report: blank lines, tag + text [+ code].
//   Example: message(st, Tag::Syntax, "XX IS NOT A VALID PARAMETER NAME.", 101)
//   writes " S_Y_N_T_A_X  E_R_R_O_R: XX IS NOT A VALID PARAMETER NAME. ERROR CODE 101."
void message(State& st, Tag tag, std::string_view text, int code, const MessageOptions& opt = {});

// One report line (nothing when the report unit is not connected).
void report(State& st, std::string_view line);

// Console line writer: an 8-character prefix ("+" and 7 blanks when sameLine >= 1, else
// 8 blanks) and the text. When the console unit is negative only error lines are shown, on
// standard error. Returns 0.
int scp(State& st, std::string_view text, int row = 0, int sameLine = 0, int column = 0);

// Progress of a pass over the cases, called at every 10th case: `text` on the console (as a
// "+" line) with the count in characters 27-32. The line is shown when the case number has at
// most two significant digits (every 10th case up to 1 000, every 100th up to 10 000, ...);
// otherwise it is held, and shown before the next console line or by showHeldProgress at the
// end of the pass, so that the console ends with the lines of a line every 10th case.
void progress(State& st, long long caseNumber, std::string_view text, double count);
void showHeldProgress(State& st);

}  // namespace galvir
