// The plain-language problem while it is read: names, relationship records and the data of
// each group. It lives for one call of talinp; at the end of the problem the model
// construction turns it into the state the matrix language builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::talmore {

// The 4-byte "no value" marker: a term without a value is a free parameter.
inline constexpr float kNoValue = -9.99e10f;

// Record kinds (the sentence kinds that produce them).
namespace rec {
enum : int32_t {
  Relation = 5,      // a relationship or path line
  Element = 13,      // an element fixed or freed by a Let/Set sentence
  Equality = 14,     // two elements made equal
  EtaList = 20,      // an Eta-Variables list
  Group = 21,        // the start of a group's own records
  YList = 27,        // a Y-Variables list
  EqualDiagonal = 30 // equal (error) variances
};
}

// One relationship record: left term first..last, right term first..last (variable numbers;
// 0 is the constant "CONST"), and the value (kNoValue: free).
struct Relation {
  int32_t kind = 0;
  int32_t leftFirst = 0;
  int32_t leftLast = 0;
  int32_t rightFirst = 0;
  int32_t rightLast = 0;
  float value = kNoValue;
  int32_t spare = 0;
};

// b := a (the records' 4-byte words are copied as they are).
inline void setip(int32_t a, int32_t& b) { b = a; }
// The value of a record as a double.
inline double fixval(float value) { return static_cast<double>(value); }

// The data of one group, in input order of its observed variables.
struct GroupData {
  std::vector<std::string> labels;  // observed names, then latent names (8 characters)
  std::vector<double> means;        // P
  std::vector<double> sds;          // P
  std::vector<double> moments;      // P(P+1)/2, packed lower triangle
  std::vector<double> asymptotic;   // NW elements, when an asymptotic matrix was read
  bool data = false;                // a moment matrix, raw data or a system file was read
};

struct Problem {
  int p = 0;            // observed variables (/PARM/ word 2)
  int nlat = 0;         // latent variables (/PARM/ word 3)
  int64_t nw = 0;       // asymptotic elements per group
  bool meansGiven = false;
  bool sdGiven = false;
  bool reorder = false;
  bool missing = false;  // the missing-data estimator is asked for
  bool rewind = false;   // "REWIND" in the first line
  float value = kNoValue;  // the value a Let/Set sentence gave
  std::vector<std::string> more;  // the further elements of a Let/Set sentence that lists several
  int32_t nr = 0;          // 4-byte words of records stored plus one (0 before any)
  std::vector<Relation> records;
  std::vector<GroupData> groups;  // group g at g - 1
  // ORD: the first NLAB entries the order of the variables (a Reorder list), then the model
  // order (variable numbers of the y, x, eta and ksi variables); one-based in the comments
  std::vector<int32_t> order;
  std::vector<int32_t> type;  // per variable: 1 y, 2 x, 3 eta, 4 ksi, 0 not in the model
  std::vector<int32_t> inputOf;  // the input number of each variable of the order

  int nlab() const { return p + nlat; }
  GroupData& group(int g) { return groups[static_cast<size_t>(g - 1)]; }
};

}  // namespace korvel::talmore
