// Package files (SYSTAT, SAS transport, SPSS, Stata) as the cross-classified
// MDM creation reads them: a variable table and one record after another.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace trv::txk2 {

class PackageFile {
 public:
  struct Variable {
    std::string name;
    bool numeric = true;
    int length = 8;  // characters of a string variable
  };

  virtual ~PackageFile() = default;
  virtual const std::vector<Variable>& variables() const = 0;
  // The next record: one number per numeric variable (the file's missing
  // values as the missing-value code) and one text per string variable, in
  // `numbers` and `texts` by variable position.  false at the end.
  virtual bool next(std::vector<double>& numbers, std::vector<std::string>& texts) = 0;
};

}  // namespace trv::txk2
