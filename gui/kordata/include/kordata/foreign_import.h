// Foreign statistics files (.sav, .por, .dta, .sas7bdat, .xpt) into GVD files.  Uses no Qt.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kordata {

// The value-label table of one imported variable: 17 buckets chosen by the unsigned value
// divided by 16, modulo 17; walked bucket 0 to 16, the most recently added label of a bucket
// first; a repeated value replaces its label in place.
class ValueLabelTable {
 public:
  void Add(int32_t value, const std::string& label);
  // (value, label) in the walking order.
  std::vector<std::pair<int32_t, std::string>> Ordered() const;
  size_t size() const;

 private:
  std::vector<std::pair<int32_t, std::string>> buckets_[17];
};

// Answers of the import, as the format table's reader gives them.
enum class ImportStatus {
  Ok,
  AlreadyOpen,    // -3
  CannotRead,     // -2
  DoesNotExist,   // -1
  OtherOpenError, // any other answer, and the formats no reader serves
  DictionaryError,
  CannotWrite,
  EndsEarly,      // the file ends before what its own header announces
};

struct ImportResult {
  ImportStatus status = ImportStatus::Ok;
  int nVars = 0;   // numeric variables written
  int nCases = 0;
  std::vector<std::string> renamed;  // "wanted as taken" for names made valid variable names
  std::vector<std::string> leftOut;  // the text (string) variables, which a sheet of numbers does not take
  std::vector<std::string> dates;    // "name: what its numbers count" of the date and time variables
  std::string detail;                // what is wrong with a file that was refused
};

// Reads `source` (its kind from the extension) and writes the numeric variables into `gvdPath`
// through a temporary file renamed over it when complete.
ImportResult ImportForeignFile(const std::string& source, const std::string& gvdPath);

// Whether a file of this name has a reader.
bool ForeignFileSupported(const std::string& source);

// The message and caption of a failed import ("File\n    \"%s\"\ndoes not exist." ...); `path` is
// the foreign file, or the GVD file when it could not be written; `detail` the result's.
std::pair<std::string, std::string> ImportMessage(ImportStatus status, const std::string& path,
                                                  const std::string& detail = {});

}  // namespace kordata

namespace kordata {

// Export kinds of command 1233.
enum ExportKind { kExportTab = 1, kExportCsv = 2, kExportSav = 3 };

// Writes the GVD file `source` as a CSV or tab-delimited file (a header line of names, values
// "%.15g" in C locale, an empty field for a missing value, LF line ends) or as an SPSS .sav file.
// Returns 0, or nonzero on failure (`destination` then left as it was).
int ExportFromGVD(const std::string& source, const std::string& destination, int kind);

}  // namespace kordata
