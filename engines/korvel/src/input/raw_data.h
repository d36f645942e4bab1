// Raw data of a group: the cases read from the command file, a text file or a GVD data file,
// kept in the scratch file "for87.tmp" and reduced to means and covariances.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shared/gvd.h"

namespace korvel {

struct State;

inline constexpr int kCaseUnit = 87;  // the unit of "for87.tmp"

// The scratch file of the raw cases: a new one for group 1 (an old one is deleted), the
// earlier groups' cases kept (and anything after them cut off) in later groups. In a
// multilevel problem no new file is made for group 1.
void openCaseFile(State& st, int group, bool multilevel);

// The design variables of a GVD data file: /WEIGHTING/ words 1-5 cleared, then the stratum,
// cluster and weight columns (0 when outside the file's variables) and their switches; with
// replicate set the weight column counts on by the repetition (/REP/ word 2).
// The frequency-weight column (offset 124) weighs the cases unscaled when the header names no
// weight variable. The file's missing-value code is taken unless the command file gave one.
void gvdDesign(State& st, const engines::GvdFile& file, bool replicate);

inline constexpr double kNoMissingCode = -999.999999;  // the code while none is given
inline constexpr double kUnsetCodeSlot = -1.0E+270;   // a code slot above this is set

// The missing-value code of a GVD file: the given one, unless it is kNoMissingCode; then the
// last set reserved slot when one is set, else the header's code.
double gvdMissingCode(const engines::GvdHeader& header, double given);

// Reads a GVD data file; a file that is not one gets " The file is not a GALVIR system
// file!" in the report. Returns 0, or 1 after the message.
int readGvdData(State& st, const std::string& path, engines::GvdFile& file);

// Sums of cases taken about the first case, which keeps them accurate for data far from 0.
class MomentSums {
public:
  explicit MomentSums(int nv);
  void add(std::span<const double> x);
  int64_t count() const { return n_; }
  // means (divisor n) and the packed covariances (divisor n - 1) of the n >= 2 cases added
  void finish(std::span<double> means, std::span<double> covariances) const;

private:
  int nv_;
  int64_t n_ = 0;
  std::vector<double> origin_, sums_, products_;
};

// The fatal message for fewer than 2 cases read from the raw data (n of them). A repetition
// after the first that finds no case says how many of the repetitions RP asked for the data
// held. Returns 1.
int tooFewCases(State& st, int64_t n);

// readra: reads the raw data of one group and computes its moments.
//   labels        -->  the group's names (nv observed, then nl latent)
//   cases        <-->  in: the declared sample size minus one (text data; 0 or less: not
//                      declared) or the number of cases of a GVD file; out: the cases read
//                      minus one
//   line, pos, len <--> the line buffer of the command input; on return (inline data) the
//                      line that ended the data, classified
//   kind         <--   that line's kind (unchanged when the data came from a file)
//   dunit        <--   that line's data unit
//   unit          -->  the data unit (the command input, or a text file)
//   means, moments <--  nv means and the packed covariance triangle
//   xmiss         -->  the missing-value code
//   missing      <-->  set to 1 at the first value equal to xmiss (the moments are then not
//                      formed)
//   gvd           -->  the cases of a GVD data file, or null for text data
//   group         -->  the group number
// Returns 0, or 1 after a fatal message.
int readra(State& st, std::span<const std::string> labels, int nv, int nl, double& cases,
           std::string& line, int& pos, int& len, int& kind, int& dunit, int unit,
           std::span<double> means, std::span<double> moments, double xmiss, int& missing,
           const engines::GvdFile* gvd, int group);

}  // namespace korvel
