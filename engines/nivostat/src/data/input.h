// Input driver: files, statements, the counting pass and the data summary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace nivostat {

// input: pass 1 opens the output and statements files, writes the banner and the echo, takes a
// GVD file's data through the scratch copies, runs the parser and counts the complete cases;
// pass 2 runs the data step and prints the data summary. Errors stop the run.
void input(State& st, int pass);

// A data-file record of n values into rec: raw data one list-directed read (it may span lines
// to the end of one), GVD data n binary doubles. False at the end of the file; a field that is
// no value or values that are not a whole number of records stop the run. On the data unit the
// records held by the counting pass are served instead of a second read.
class RecordReader {
public:
  RecordReader(State& st, int unit);
  bool next(std::vector<double>& rec, size_t n);
  // The line where the record read last begins (text files), and its value v (from 0) as the
  // line holds it when the record stands on that line alone ("" otherwise).
  long long recordLine() const { return recordLine_; }
  // Records read (or served) so far, and whether they come from a binary (GVD) copy.
  long long records() const { return records_; }
  bool binary() const;
  std::string written(size_t v) const;

private:
  // stop the run when the line holds an empty comma-separated field, or a field that is no
  // value (engines/shared/plain_data.h), and when a line holds more values than a record
  void emptyFieldStop(const std::string& line);
  void fieldStop(const std::string& line);
  [[noreturn]] void surplusStop(size_t values, size_t n);
  State& st_;
  int unit_;
  const std::vector<double>* held_ = nullptr;
  size_t at_ = 0;
  std::string line_;  // the line read last (its storage serves every record)
  std::vector<double> values_;  // the values of a line read straight
  long long lineNumber_ = 0;  // lines of the text file read so far
  long long recordLine_ = 0;
  long long records_ = 0;
};

// Opens the data file on unit 8 (raw data as text, GVD copies as binary); false when it fails.
bool openData(State& st);
// After a failed openData: the reason an existing text data file could not be opened; "" when
// no file has its name.
std::string noDataFile(State& st);

}  // namespace nivostat
