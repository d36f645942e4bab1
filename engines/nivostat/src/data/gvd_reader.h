// GVD data reader and dummy coding.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace nivostat {

struct DummyRequest {
  int active = 0;       // DUMMY= given
  std::string name;     // variable to code (8 characters)
  int prefixFlag = 0;
  std::string prefix;   // PREFIX= (8 characters)
};

// readgvdfile: the rows of the GVD file into the binary scratch data file, `intcept` added when
// the file has none, the dummy variables of a DUMMY= request coded and written back into the GVD
// file, and the INFILE and INPUT statements (and, with idFlag 0 and no curve model, ID3 and
// RANDOM3) appended to the scratch statements (unit 7). Failures write their message and stop
// the run.
void readgvdfile(State& st, const std::string& gvdName, const std::string& dataName,
                 const DummyRequest& dummy, int idFlag, bool curveModel);

// sort2a: heapsort of keys(1..n) ascending, every move applied to other as well.
void sort2a(int n, std::vector<double>& keys, std::vector<double>& other);

// The INPUT statement lines of the name cells (11 characters, six to a line).
std::vector<std::string> inputLines(const std::vector<std::string>& cells);

}  // namespace nivostat
