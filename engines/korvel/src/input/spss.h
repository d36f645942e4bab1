// Data sources of one group read from a file: the engine's own system data file (DSF) and
// SPSS system files, either raw data (one record of values per case; the listwise moments of
// the numeric variables are formed) or matrix files (first variable ROWTYPE_; their N,
// STDDEV, MEAN, CORR and COV rows are taken).
#pragma once

#include <cstdint>
#include <string>

#include "shared/bytestream.h"
#include "shared/gvd.h"
#include "shared/spss.h"

namespace korvel {

struct State;

// spssdat: reads one group's data from the file open on unit (a binary unit at the start of
// the group's data) into the moment block at o: the means W(o..o+nv-1), the standard
// deviations W(o+nv..) and the packed moment matrix W(o+2nv..).
//   nv         <--  number of variables delivered
//   labelFirst -->  label-array entry that receives the first of the nv labels
//                   (right-adjusted, 8 characters)
//   cases      <--  number of cases less one
//   o          <--  the block's offset: place 1 gives l + a - g(2nv + nv(nv+1)/2 + a) (the
//                   blocks of the groups one below the other), else l - nv(nv+1)/2 - 3nv
//   l, g, a    -->  the work array's length as the caller counts it, the group, an extra size
//                   of each group's block
//   sdflag     <--  1 when standard deviations were read, 0 for SPSS raw data
//   meanflag   <--  1 when means were read (left alone for a DSF whose means are all 0)
//   place      -->  1 for the block rule of the plain-language input
//   sysflag    <--> set to 1 by the caller; 0 when the file is a DSF, whose trailing records
//                   (the matrix code and the asymptotic file's name) the caller reads next
//   incomplete <--   when given and an SPSS raw-data file holds a missing value (system-missing
//                   or declared missing): its cases, as the caller reads raw data from a GVD
//                   file (the numeric variables' names, every case with st.outp.missingCode
//                   for a missing value, that code in the header); the moment block is then
//                   left as it was and cases is the number of cases less one. Left empty
//                   otherwise, and without it such a file gives the moments of its complete
//                   cases.
// Returns 0 when the file gave data, 1 after the message lines that say why it could not be
// read (the caller adds its own fatal message).
int spssdat(State& st, int unit, int& nv, int64_t labelFirst, double& cases, int64_t& o,
            int64_t l, int g, int64_t a, int& sdflag, int& meanflag, int place, int& sysflag,
            engines::GvdFile* incomplete = nullptr);

// readraw: the cases of an SPSS raw-data file from the reader at its first data byte. Without
// incomplete, or when no value is missing, a case with a system-missing value or a declared
// missing value of a numeric variable is dropped (listwise): the means of the nnum numeric
// variables go to W(o..), their covariances (divisor n - 1) to the packed triangle
// W(o+2nnum..), W(o+nnum..) is set to 1.
//   cases      <-- number of complete cases less one; with incomplete filled, of all cases
//   incomplete <-- see spssdat
// SpssError when the data cannot be read, when a value equals the missing-value code that
// stands for the missing ones, or when the moments have fewer than two cases.
void readraw(State& st, engines::ByteReader& in, const engines::SpssDictionary& dict, int64_t o,
             int nnum, double& cases, engines::GvdFile* incomplete = nullptr);

// readmat: the rows of an SPSS matrix file for its nv data variables (the numeric variables
// after ROWTYPE_ and the row-name variable): MEAN to W(o..), STDDEV to W(o+nv..), the CORR
// (unit diagonal) or COV rows to the packed triangle W(o+2nv..); the smallest value of the N
// row less one to cases (2147483646 without an N row). sdflag is 1 when a STDDEV row goes with
// CORR rows, meanflag 1 after a MEAN row; /SPSS_INFO/ word 3 := 2 (COV) or 3 (CORR).
// SpssError when the rows do not give the whole triangle.
void readmat(State& st, engines::ByteReader& in, const engines::SpssDictionary& dict, int64_t o,
             int nv, double& cases, int& sdflag, int& meanflag);

}  // namespace korvel
