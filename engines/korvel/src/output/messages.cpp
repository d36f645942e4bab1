/*
 * Writes tagged error and warning lines and ends a run after a fatal error. Both er overloads pass
 * their text to messageLine, which picks the tag, prints according to the mode and returns 1 when
 * the code is fatal. It does not stop the run itself: that is done by the erstop functions, which
 * write a closing notice to the console, remove the scratch files and throw ErrorStop.
 */
#include "output/messages.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "driver/files.h"
#include "shared/stop_box.h"

namespace korvel {

namespace {

// The tags are all 24 characters wide, so continuation text lines up under the first line.
constexpr std::string_view kFatalTag = "  F_A_T_A_L  E_R_R_O_R: ";
constexpr std::string_view kSyntaxTag = "S_Y_N_T_A_X  E_R_R_O_R: ";
constexpr std::string_view kWarningTag = "         W_A_R_N_I_N_G: ";
constexpr std::string_view kContinuationTag = "                        ";
constexpr int kMaxText = 128;

// The scratch files of the estimators and of the two-level run (units 109 to 116 and the
// case file on unit 87).
void deleteScratch(State& st) {
  for (int u = 109; u <= 116; ++u)
    if (st.units.connected(u)) st.units.close(u, true);
  if (st.units.connected(87)) st.units.close(87, true);
}

}  // namespace

void windowError(const State& st, std::string_view text) {
  if (st.msemfiles.window != 1) return;
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::cerr << text << '\n';
}

namespace {

// The tagged line with `body` as its text.
int messageLine(State& st, int printMode, int code, const std::string& body) {
  std::string_view tag = code < 10 ? kFatalTag : kSyntaxTag;
  // Counted before the print mode is looked at, so a silent call counts too; continuation codes
  // such as 12 do not.
  if (code == 10) ++st.synerr.count;
  if (code % 10 >= 2) tag = kContinuationTag;
  // Comes last because a warning overrides the tag chosen from the code.
  if (printMode == 0) tag = kWarningTag;

  if (printMode == 0 || printMode == 2) {
    const std::string line = std::string(tag) + body;
    const int report = st.lunits.report;
    if (st.units.connected(report)) {
      st.units.writeLine(report, "");
      // The extra blank is the carriage-control column of the report; scp gets the line without
      // it.
      st.units.writeLine(report, " " + line);
    }
    scp(st, line);
    if (printMode == 2) windowError(st, line);
  }
  return (code == 1 || code == 3) ? 1 : 0;
}

}  // namespace

int er(State& st, int printMode, int code, int length, std::string_view text) {
  // text(1:length) of a blank-padded field of at most 128 characters
  std::string body;
  // A length of 0 or less leaves the body empty and prints the bare tag.
  if (length > 0) {
    const size_t n = static_cast<size_t>(std::min(length, kMaxText));
    body.assign(text.substr(0, std::min(n, text.size())));
    body.resize(n, ' ');
  }
  return messageLine(st, printMode, code, body);
}

int er(State& st, int printMode, int code, std::string_view text) {
  return messageLine(st, printMode, code, std::string(text));
}

void erstop(State& st) {
  if (st.lunits.console > 0)
    for (const auto& l : engines::stopBox(st.msemfiles.output)) st.units.writeLine(st.lunits.console, l);
  // Must precede the throw, which leaves the function.
  deleteScratch(st);
  throw ErrorStop{1};
}

namespace twolevel {

void erstop(State& st) {
  std::string name = st.msemfiles.output;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // Opened only if no unit holds the file yet; appending keeps what the report already contains.
  if (!name.empty() && st.units.unitOf(name) == 0) {
    try {
      st.units.open(3, name, engines::UnitTable::Form::Text, engines::UnitTable::Status::Unknown,
                    engines::UnitTable::Position::Append);
    } catch (const engines::IoError&) {
      // the stop goes on without a report file
    }
  }
  if (st.lunits.console > 0) {
    const int con = st.lunits.console;
    st.units.writeLine(con, "");
    st.units.writeLine(con, "    ERROR STOP TO PROGRAM- See the output file named :");
    st.units.writeLine(con, "     " + name);
    st.units.writeLine(con, "     For a possible explanation");
    st.units.writeLine(con, "");
    st.units.writeLine(con, "");
  }
  deleteScratch(st);
  throw ErrorStop{1};
}

}  // namespace twolevel

}  // namespace korvel
