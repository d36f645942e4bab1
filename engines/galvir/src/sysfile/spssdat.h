// Binary data files named on an SP (SY) statement: the problem's own GVD data files and SPSS
// system files. `spssdat` reads the header and dictionary once per statement; `rdspssrw` reads
// one case in every data pass; `setmis` turns a GVD block of declared missing values into
// recode instructions.
#pragma once

#include <vector>

#include "shared/io_error.h"
#include "state.h"

namespace galvir {

// Input kinds of st.spss_info.fromFile.
inline constexpr int kInputRaw = 0;
inline constexpr int kInputSpss = 1;
inline constexpr int kInputGvd = 2;

// spssdat: reads the header and dictionary of the data file open on `unit` (byte stream at its
// start) and sets up the problem from it: para.ni, the labels, the number of cases (para.no for
// an SPSS file, gvd_info.ncases for a GVD file), the input kind, and for a GVD file the
// declarations, category labels, missing-value recodes, para.xmiss, para.tr and the carry-over
// file "gvd_info.tmp". The data file's variable count (st.lda) is set to para.ni.
// Returns 0 when the file was read, 1 when it is refused or cannot be read (with a message);
// the file is then left positioned at its first case.
int spssdat(State& st, int unit);

// SP/SY statement: hands the data file it has just opened (the problem's newest data file) to
// spssdat above; 0 on success.
int spssdat(State& st, const std::string& stmt, int& pos, int len);

// rdspssrw: reads the next case of the system file on `unit` into x(first .. first + n - 1).
//   x     <--  case vector, x[0] holding position 1
//   pos   <--> control-block position 1..8 of a compressed SPSS file (the caller sets 1 before
//              the first case of a pass and keeps it between cases)
//   xmiss  --> missing-value code: it replaces a system-missing value and a value that an SPSS
//              file declares missing (one of its missing values or in its missing range)
// Returns 0 when n values were stored, 1 at the end of the data (or when the file's dictionary
// was not read). A file that ends inside a case is an IoError.
// A file whose data end before the cases its header gives is a CutShort (what(): the file, the
// cases read and the cases promised).
int rdspssrw(State& st, int unit, std::vector<double>& x, int first, int n, int& pos, double xmiss);

struct CutShort : engines::IoError {
  using engines::IoError::IoError;
};

// setmis: reads one block of declared missing values of a GVD file (v = 0: the header block,
// which also holds the file's missing-value code) and appends a recode instruction to
// st.prob.program for every declared value or range.
//   xmiss    <--> problem's missing-value code (the header's code replaces it when used)
//   fileMiss <--> the file's missing-value code (set from the header block)
//   nvar      --> number of variables (range of the header block's instructions)
// Returns 0, or 1 on a read error.
int setmis(State& st, int unit, double& xmiss, double& fileMiss, int nvar, int v);

}  // namespace galvir
