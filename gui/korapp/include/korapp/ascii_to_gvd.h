// The ASCII converter: a free-format, comma- or tab-delimited text file into a GVD file.
// Uses no Qt.
#pragma once

#include <functional>

#include <string>
#include <vector>

#include "shared/gvd.h"

namespace korapp {

// What the first line of a data file proposes for the "Enter Number of Variables" dialog.
struct AsciiProposal {
  bool namesAtTop = false;
  int nVars = -1;  // -1: no proposal (".dat" files)
};
AsciiProposal ProposeAsciiLayout(const std::string& dataPath);

// Words of a line split at white space; a word that begins with a quote character runs to the
// next same quote (the quotes stay part of the word).
std::vector<std::string> SplitQuotedWords(const std::string& line);

struct AsciiResult {
  bool ok = false;
  std::string message;  // the failure's message
  int cases = 0;        // complete cases written
  int nonNumeric = 0;   // words that were no number (nor empty or NA), stored as the missing code
  bool stopped = false; // `progress` stopped the import (nothing was written)
  std::vector<std::string> renamed;  // "wanted as taken" for names made valid
};

// A variable name the data sheet and its transformations take: letters, digits and "_", a letter
// first, at most 8 characters, none of the first k - 1 names of `taken`; `k` (1-based) names an
// empty one ("VARk").  A name taken before ends in a number instead.
std::string ValidVariableName(const std::string& wanted, size_t k, const std::vector<engines::GvdVariable>& taken);

// Converts `dataPath` into `gvdPath` with `nVars` variables (names from the top of the file
// when `namesAtTop`, else VAR1..VARn; each made a valid name of at most 8 characters).  A
// byte-order mark before the first line is passed over; lines end with LF, CR LF or CR.  A file
// whose first line holds a semicolon, a comma or a tab is delimited text: one case a line, CSV
// quotes (not part of a name or value).  Semicolons separate the values of a file whose first
// line holds one, and its decimal mark is a comma (as a spreadsheet writes such a file); commas
// and tabs separate those of a file whose first line holds a comma; tabs alone those of a file
// whose first line holds neither; the decimal mark of both is a point.  A line of another
// number of values, with an unclosed quote, or with a number written with the other decimal
// mark (in a file separated by semicolons or tabs) refuses the file, naming the line (and the
// field).  A value is a number when the whole field is one; empty fields and NA are missing.
// The GVD file is written beside the target and renamed over it when complete, so that a
// failed conversion leaves the target as it was.
AsciiResult ConvertAsciiToGvd(const std::string& dataPath, const std::string& gvdPath, int nVars,
                              bool namesAtTop, const std::function<bool(long done, long total)>& progress = {});

}  // namespace korapp
