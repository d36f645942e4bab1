/*
 * Formats messages and sends them to the report unit and, through scp, to the console. One
 * progress line may wait in the shared State; scp shows it before its own line, so console lines
 * keep their order. A new progress call replaces a line still waiting.
 */
#include "driver/messages.h"

#include <cmath>
#include <cstdint>
#include <iostream>

#include "shared/fortran_format.h"

namespace galvir {

std::string_view tagText(Tag tag) {
  switch (tag) {
    case Tag::Syntax: return " S_Y_N_T_A_X  E_R_R_O_R: ";
    case Tag::Warning: return " W_A_R_N_I_N_G: ";
    case Tag::Fatal: return " F_A_T_A_L  E_R_R_O_R: ";
    case Tag::FatalNoBlank: return "F_A_T_A_L  E_R_R_O_R: ";
    case Tag::None: return "";
  }
  return "";
}

std::string errorCode(int code) { return "ERROR CODE " + std::to_string(code) + "."; }

void report(State& st, std::string_view line) {
  if (st.units.connected(st.lunits.report)) st.units.writeLine(st.lunits.report, line);
}

int scp(State& st, std::string_view text, int /*row*/, int sameLine, int /*column*/) {
  showHeldProgress(st);
  if (st.lunits.console < 0) {
    // no console window: the error lines still reach the user, on standard error
    if (text.find("E_R_R_O_R") != std::string_view::npos) std::cerr << text << '\n';
    return 0;
  }
  std::string line = sameLine >= 1 ? "+       " : "        ";
  line.append(text);
  st.units.writeLine(st.lunits.console, line);
  return 0;
}

void progress(State& st, long long caseNumber, std::string_view text, double count) {
  if (st.lunits.console < 0) return;  // (only error lines are shown then)
  HeldProgress& h = st.heldProgress;
  h.held = true;
  h.text.assign(text);
  h.count = count;
  // The step grows tenfold once the case number reaches 100 steps: case 1230 gets step 100 and
  // stays held, while 1200 is shown.
  long long step = 10;
  while (caseNumber >= 100 * step) step *= 10;
  if (caseNumber % step == 0) showHeldProgress(st);
}

void showHeldProgress(State& st) {
  HeldProgress& h = st.heldProgress;
  if (!h.held) return;
  // Cleared before scp is called, because scp calls back here and would otherwise recurse without
  // end.
  h.held = false;
  std::string line = std::move(h.text);
  // The text must have at least 26 characters, or replace throws std::out_of_range.
  line.replace(26, 6, engines::countApart(static_cast<int64_t>(std::lround(h.count)), 6, 0));
  scp(st, line, 0, 1);
}

void message(State& st, Tag tag, std::string_view text, int code, const MessageOptions& opt) {
  for (int i = 0; i < opt.blankLines; ++i) report(st, "");
  std::string first(tagText(tag));
  first.append(text);
  if (opt.at == CodeAt::SameLine) {
    first += ' ';
    first += errorCode(code);
  }
  report(st, first);
  if (opt.at == CodeAt::NextLine) report(st, std::string(static_cast<size_t>(opt.indent), ' ') + errorCode(code));
  // The tag is not added here, so without a console window this line appears only if it contains
  // E_R_R_O_R itself.
  if (!opt.console.empty()) scp(st, opt.console);
}

}  // namespace galvir
