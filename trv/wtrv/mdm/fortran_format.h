// Checks of the FORTRAN-style record formats of the Make-MDM dialogs.
#pragma once

#include <string>
#include <string_view>

namespace trv::wtrv {

// One comma-separated field of a format.
struct FormatItem {
  int repeat = 1;
  int type = 0;  // 0 invalid, 1 A (ID), 2 F, 3 E, 4 G, 5 "/" (new record), 6 X (skip)
  int width = 1;
  int consumed = 0;  // characters scanned, the ending "," or ")" excluded
};

// Parses the field that starts at `text` up to "," or ")".
FormatItem ParseFormatItem(std::string_view text);

// 0 when `format` is valid with `idCount` A items and `dataCount` F/E/G
// items, else 1..7 (see FortranFormatMessage).
int CheckFortranFormat(std::string_view format, int idCount, int dataCount);

// The message of code 1..7 for 1-based level `level`.
std::string FortranFormatMessage(int code, int level);

}  // namespace trv::wtrv
