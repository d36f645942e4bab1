// The command-language reader of DesignFit: syntax file, word stack, statements, GZLMOPTIONS,
// the GVD reader, the data pass and the dummy and categorical coding.
#pragma once

#include <string>
#include <vector>

#include "shared/io_error.h"
#include "state.h"

namespace designfit {

// Whole run of the reader: file names, first scan, GVD line and statement copy, `setup`,
// data pass.
void gzlminput(Run& run, Model& m);

// Stop routine: the two-line ERROR box naming the output file, then the end of the run.
[[noreturn]] void erstop(Run& run);
// An error box and erstop.
[[noreturn]] void fail(Run& run, const std::string& line1, const std::string& line2 = "");
// An error of the data (not of the syntax): the error box alone, then the end of the run.
[[noreturn]] void dataFail(Run& run, const std::string& line1, const std::string& line2 = "");
// The message that refuses `path` as the `use` of the run when it is the syntax file itself;
// "" when it is not.
std::string syntaxFileAs(const Run& run, const std::string& path, const std::string& use);
// The reason of the failed open e when the file at path exists; "" when there is no such file.
std::string openFailure(const std::string& path, const engines::IoError& e);

// upcase with control characters blanked.
std::string upcase(const std::string& s);
// 1 when a word holds "-" or "/" followed by key (exact case).
int ichkarg(const std::string& text, const std::string& key);

// Statement line reader: false at the end of the statements.
bool path(Run& run, std::string& line);
// Word stack of the statements.
void stack(Run& run, Model& m);
// Statement table: keyword positions and statement ends (one-based word positions; 0 absent).
struct Statements {
  std::vector<int> pos = std::vector<int>(31, 0);
  std::vector<int> end = std::vector<int>(31, 0);
};
Statements part(Run& run, const Model& m);
void gzlmpar(Run& run, Model& m, const Statements& st);
// Interpretation of the statements into the model description.
void setup(Run& run, Model& m);

// select and iselect over the candidate cells cand[0..ncand).
void select(const std::vector<std::string>& cand, const std::vector<std::string>& names,
            std::vector<int>& result, int& count);
void iselect(const std::vector<std::string>& cand, const std::vector<std::string>& names,
             std::vector<int>& flags);

// Names and values of one statement (start = keyword position, end = its ";").
std::vector<std::string> anames(Run& run, Model& m, int start, int end, int& found);
std::vector<double> initvals(Run& run, const Model& m, int start, int end, int& found);

// True for the ten decimal digits.
bool digitf(char c);
// The text without blanks and NULs, upper-cased, at most 30 characters, blank-padded to length.
std::string convert(const std::string& text, size_t length);
// Hours, minutes, seconds and milliseconds of a time-of-day text "hhmmss.sss", or of now.
void gettim_f(const std::string& clock, int& h, int& m, int& s, int& ms);
void gettim_f(int& h, int& m, int& s, int& ms);
// Time of day in seconds; flag 0 remembers the hour in hour0, and a later hour below it
// counts as the next day.
double timer_f(int flag, int& hour0, int h, int m, int s, int ms);
double timer_f(int flag, int& hour0);
// Console question for a file name: the answer, or empty after ten unusable answers or at the
// end of input.
std::string askName(Run& run, const std::string& prompt);

// Missing-value rule of a run.
inline bool isMissing(double x, double code) {
  return x == static_cast<double>(static_cast<float>(code)) || x == code || x == kMissing;
}

// GVD conversion into "tempdata@@.raw" and the INFILE= and INPUT= statements on unit 7.
void readgvdfile(Run& run, Model& m, const std::string& gvdPath);
// Response indicators of the kept cases (response-dummy mode); returns the category count.
int dummy_vars(Run& run, int n, int nv, const std::vector<double>& responses, bool hasIntcept);
// Effect-coded columns of the categorical covariates (values: n rows of q), rows written on
// unit 89; returns the level counts.
std::vector<int> categorical_vars(Run& run, const std::vector<std::vector<double>>& values, int q);
// Reading of the data into the working case file.
void datapass(Run& run, Model& m);

}  // namespace designfit
