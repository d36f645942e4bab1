// The two-letter parameter keywords of the matrix language (ipval) and the options of the
// path-diagram line (options).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

struct State;

// The parameter keywords; a keyword's number is its position (1-based). AL stands twice
// (50 ALL, 71 the mean vector AL).
inline constexpr std::array<std::string_view, 102> kParameterKeywords = {
    "NY", "NX", "NI", "TO", "NE", "NK", "NO", "NG", "LY", "LX", "BE", "GA", "PH", "PS", "TE",
    "TD", "FI", "MA", "PP", "PT", "SE", "TV", "PC", "MR", "FS", "FD", "SS", "ND", "WP", "UN",
    "SI", "EC", "SY", "FU", "FO", "RE", "RS", "EF", "VA", "MI", "IM", "IS", "UL", "NS", "IO",
    "RM", "FA", "RG", "RR", "AL", "MV", "XM", "TM", "SL", "AM", "EP", "IT", "GL", "IC", "IV",
    "TS", "MF", "ML", "WL", "DW", "ME", "AD", "MT", "TY", "TX", "AL", "KA", "RC", "RO", "SO",
    "SC", "DF", "GF", "RP", "OT", "ER", "AP", "PV", "SV", "XL", "XI", "FM", "DE", "XO", "TH",
    "NF", "YE", "YS", "YT", "NC", "DT", "XA", "WE", "FT", "ST", "CL", "WT"};

// Keyword numbers that the callers test by name.
namespace kw {
enum : int {
  NY = 1, NX, NI, TO, NE, NK, NO, NG, LY, LX, BE, GA, PH, PS, TE, TD, FI, MA, PP, PT, SE, TV,
  PC, MR, FS, FD, SS, ND, WP, UN, SI, EC, SY, FU, FO, RE, RS, EF, VA, MI, IM, IS, UL, NS, IO,
  RM, FA, RG, RR, ALL, MV, XM, TM, SL, AM, EP, IT, GL, IC, IV, TS, MF, ML, WL, DW, ME, AD, MT,
  TY, TX, AL, KA, RC, RO, SO, SC, DF, GF, RP, OT, ER, AP, PV, SV, XL, XI, FM, DE, XO, TH, NF,
  YE, YS, YT, NC, DT, XA, WE, FT, ST, CL, WT,
  Unknown = 103,  // not a parameter keyword
};
}

// The keywords of the data-preparation language (a command file in that language is
// recognised by them and handed over).
inline constexpr std::array<std::string_view, 73> kGalvirKeywords = {
    "NI", "NO", "MA", "TR", "QQ", "FO", "MC", "QQ", "MI", "WP", "PT", "FI", "SM", "SR", "SA",
    "SV", "PA", "PV", "MS", "PK", "BT", "XT", "AC", "AV", "ME", "SD", "CM", "PM", "KM", "OM",
    "RA", "WI", "ND", "TM", "BS", "IX", "SF", "BM", "RM", "TH", "RP", "XD", "RE", "VR", "XN",
    "XL", "EP", "XM", "AM", "MM", "RC", "EW", "XS", "SE", "SI", "CP", "XU", "SP", "XO", "NF",
    "YE", "YS", "YT", "FS", "NC", "PS", "MP", "XB", "NP", "PR", "LR", "AP", "MR"};

// ipval outcomes.
enum class Ipval : int {
  Keyword = 0,    // a keyword was read (key, value, name)
  Exhausted = 1,  // the line has no more keywords
  Failed = 2,     // the input ended inside a continuation, or an output file could not be opened
  Refused = 3,    // a keyword's value was refused with a message naming it
};

// ipval: the next keyword of line(pos:len).
//   key    <--   keyword number (kw::Unknown for a word that is not a keyword)
//   line, pos, len <-->  the statement; a continuation (a word beginning with "C") reads the
//                        next statement of the command input into line
//   value  <--   the keyword's value (1 without "="; a number or value-code sum; the unit of an
//                output file opened for an OU-line keyword)
//   name   <--   a file name (FI on data lines), 192 characters at most
//   lineType --> kind of the current line (1 DA, 2 MO, 3 OU, 4 PA, 5 MA, ..., 38 FA)
//   opened <--   set to 1 when an output file was opened
//   report -->   1 reports keyword errors as syntax errors, 0 keeps silent
// A command file in the data-preparation language ends the run here (the console lines and
// ErrorStop; see galvirStop).
Ipval ipval(State& st, int& key, std::string& line, int& pos, int& len, double& value,
            std::string& name, int lineType, int& opened, int report);

// Whether word (its first two characters) is one of the data-preparation keywords.
bool isGalvirKeyword(std::string_view word);

// The hand-over of a data-preparation command file: closes the command input and the report,
// shows "Calling GALVIR when line", the line and "was read" on the console and ends the run
// (throws ErrorStop with status 1).
[[noreturn]] void galvirStop(State& st, std::string_view line);

// options: the options of a path-diagram line into /PPATH/.
//   names     -->  labels handed on to readli
//   kind     <-->  8 on entry for a path-diagram line (sets /PPATH/ word 1); receives the
//                  kind of a header sentence that readli met (0 otherwise)
//   line, pos, len <-->  the statement
//   solution <-->  the standardized-solution code (slot LSS): SS moves 0 to 1 and 2 to 3
//   decimals <--   the ND option's value
//   unit     <-->  the unit lines are read from (readli)
//   noRead    -->  nonzero: no further line is read
void options(State& st, std::span<const std::string> names, int& kind, std::string& line,
             int& pos, int& len, int32_t& solution, int32_t& decimals, int& unit, int noRead);

}  // namespace korvel
