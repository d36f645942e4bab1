// Banner, date and the error stop of nivostat7, and the framed messages of the output file.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "state.h"

namespace nivostat {

// Writes a line to the output file (unit 3) when it is open.
void out(State& st, std::string_view line);

// A message box: `blanks` empty lines, two blanks and `stars` asterisks, the lines, the row again.
void box(State& st, int blanks, int stars, std::initializer_list<std::string> lines);

// gdatim: date "September 05, 2004" (18 characters, blank-padded) and time "09H07:03" of the clock.
void gdatim(std::string& date, std::string& time);
// The date and time texts of a given calendar time (year, month 1-12, day, hour, minute, second).
void gdatim(int year, int month, int day, int hour, int minute, int second, std::string& date,
            std::string& time);

// mlevelhead: the framed banner (columns 10 to 59) with the date and time of the analysis.
void mlevelhead(State& st);

// erstop: the stop box on the console (console mode), the scratch copies of a GVD run deleted,
// then the end of the run with status 1 (throws ErrorStop). The caller has written the reason.
[[noreturn]] void erstop(State& st);

// A fit that stopped at its iteration limit: the reason on standard error, and the run's status
// becomes 1 (the run goes on and reports the estimates of the last iteration).
void limitReached(State& st, std::string_view reason);

// The memory box: "  NOT ENOUGH MEMORY ON YOUR " / "  SYSTEM TO RUN THIS PROBLEM" + code, then erstop.
[[noreturn]] void memoryStop(State& st, std::string_view code);

// An integer right-justified in w columns (Iw; wider when it does not fit).
std::string num(int v, int w);
// v in w columns with d decimals (Fw.d), or in exponent form with as many decimals as fit when
// the fixed form would leave no blank before it: numbers of a table row never run together.
std::string apart(double v, int w, int d);
// Trailing blanks removed.
std::string trim(std::string_view s);
// Left-adjusted field of width w characters (cut or blank-padded; a character of UTF-8 counts one).
std::string field(std::string_view s, size_t w);

}  // namespace nivostat
