// Per-run state of korvel87: one struct per common area, gathered in one object
// that the routines take by reference. Word numbers in comments only where a file
// format or another routine refers to them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/units.h"

namespace korvel {

// /LUNITS/: unit numbers of the run's main files.
struct Lunits {
  int command = 2;   // word 1
  int report = 3;    // word 2
  int unit7 = 7;     // word 3
  int console = -1;  // word 4: 6 = standard output, negative = no console
};

// /LIMITS/
struct Limits {
  int line = 1024;  // longest command line
  int name = 192;   // longest file name
};

// /PLATFORM/: the platform code keeps its desktop value; the separator is "/".
struct Platform {
  int code = 1;
  char separator = '/';
  std::string binaryForm = "binary      ";
};

// /CURDIR/: directory of the command file (with its trailing separator).
struct Curdir {
  std::string text;  // up to 192 characters
  int length() const { return static_cast<int>(text.size()); }
};

// /L2UP/: upper-case conversion bounds.
struct L2up {
  int low = 97;
  int high = 122;
  int offset = 32;
};

// /LINEOF/
struct Lineof {
  int endOfInput = 0;  // word 1: main input has ended
  int word2 = 0;
};

// /SYNERR/
struct Synerr {
  int count = 0;  // syntax errors and counted warnings of the problem
};

// /LUNMAX/
struct Lunmax {
  int highest = 0;  // highest unit lfile has used
};

// The whole per-run state. Routines add their areas here, one struct each.
struct State {
  engines::UnitTable units;
  Lunits lunits;
  Limits limits;
  Platform platform;
  Curdir curdir;
  L2up l2up;
  Lineof lineof;
  Synerr synerr;
  Lunmax lunmax;
};

}  // namespace korvel
