#include "driver/messages.h"

#include <iostream>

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
  if (!opt.console.empty()) scp(st, opt.console);
}

}  // namespace galvir
