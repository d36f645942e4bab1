// KorData: the description of a data set (variables, missing values, categories, design
// variables) as the data document holds it.  No Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kordata {

inline constexpr double kUnset = -9.999E+301;
inline constexpr int kMaxCats = 15;

struct VARDESC {
  std::string szName;   // at most 8 characters
  std::string szLabel;  // at most 32 characters
  int32_t nType = 0;    // 0 OR, 1 CO, 2 CA, 3 CB, 4 CE, 5 FI
  std::array<double, 3> dMissCode{kUnset, kUnset, kUnset};
  double dMissLow = kUnset, dMissHigh = kUnset;
  int32_t nCats = 0;
};
using CATLABELS = std::array<std::string, kMaxCats>;  // labels of at most 8 characters
using CATVALUES = std::array<int32_t, kMaxCats>;

struct GALVIRSTRUCT {
  int32_t nStratumVar = 0, nClusterVar = 0, nDesignWeightVar = 0;
  std::array<int32_t, 5> nReserved{};
  int32_t nCases = 0, nVars = 0;
  std::array<double, 3> dMissCode{kUnset, kUnset, kUnset};
  double dMissLow = kUnset, dMissHigh = kUnset;
  double dMissValue = -999999.0;
  int32_t nMissTreat = 0;
  int32_t nCaseWeightVar = 0;
  // parallel arrays of nCapacity slots
  std::vector<VARDESC> pVarDesc;
  std::vector<CATLABELS> pCatLabels;
  std::vector<CATVALUES> pCatValues;
};

// Whether a missing-value field holds a value.
inline bool IsSetValue(double x) { return x != kUnset; }

}  // namespace kordata
