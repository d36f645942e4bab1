// The model/moment system file (MSF): a plain byte stream in four blocks, with no record
// markers anywhere. The 212-byte header, the 400-byte model block, the parameter solution
// block (60 bytes per element record) and the tail (constraint code, per-group variable
// indices, titles and latent labels, the list of matrix output files).
//
// This file holds the contents as plain structs, one writer and one checked reader of the
// bytes. Filling the structs from the run's state, and the state from them, is done
// elsewhere (the output phase writes, the driver's reader fills).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/bytestream.h"

namespace korvel {

inline constexpr int kMsfNameWidth = 192;          // output-file name of the header
inline constexpr int64_t kMsfHeaderBytes = 212;
inline constexpr int64_t kMsfModelBytes = 400;
inline constexpr int64_t kMsfSolutionOffset = 612;  // header and model block
inline constexpr int64_t kMsfElementBytes = 60;
inline constexpr int kMsfLabelWidth = 8;
inline constexpr int kMsfTitleCells = 10;
inline constexpr int kMsfCodeWidth = 3;            // operation code of a nonlinear constraint
inline constexpr int32_t kMsfLargestDimension = 65535;
inline constexpr int32_t kMsfFirstFileUnit = 10;   // units of the tail's file list start here

// Header block, offsets 0 .. 211.
struct MsfHeader {
  int32_t dump = 0;      // the DUMP switch of the run
  std::string output;    // the report file's name (192 characters, blank-padded when written)
  int32_t df = 0;        // degrees of freedom of the model
  double chisq = 0.0;    // its chi-square
  int32_t pathFlag = 0;  // first /PPATH/ word
};

// Model block, offsets 212 .. 611 (92 four-byte words and four doubles), in file order.
struct MsfModel {
  int32_t ip = 0, iq = 0, m = 0, n = 0, nobs = 0, ng = 0;
  int32_t noi = 0;
  int32_t lw = 0;                      // /LW/ word 1
  int32_t constraintLength = 0;        // entries of the nonlinear program when it has any, else NTH
  int32_t nap = 0;                     // /CONSTR/ word 4
  std::array<int32_t, 16> options{};   // /DIM/ LFI, MA, W, LPT, LSE, LTV, LPC, LMR, LFS, LFD, LSS,
                                       // ND, LTT, LUN, LMA, LEC
  std::array<int32_t, 24> patterns{};  // the twelve pattern words (LY .. KA), then the units of the
                                       // matrix files of LY .. KA
  std::array<int32_t, 17> outp{};      // /OUTP/ words 3 .. 19
  std::array<int32_t, 3> form{};       // /FORM/ words 7, 9, 10
  std::array<double, 2> conv{};        // /CONV/ tolerances EP and IC
  std::array<int32_t, 5> convWords{};  // /CONV/ words 5 .. 9
  float timeLimit = 0.0f;              // /XTIME/ word 2
  std::array<double, 2> dauto{};       // /DAUTO/ second and third doubles
  std::array<int32_t, 5> dautoWords{}; // /DAUTO/ words 7 .. 11
  int32_t lwAgain = 0;                 // /LW/ word 1 once more
  std::array<int32_t, 3> rep{};        // /REP/ words 1, 5, 6
  std::array<float, 6> ppath{};        // /PPATH/ words 2 .. 7
  int32_t ncon = 0;                    // /CONSTR/ NCON, negated when nonlinear constraints are present

  // pattern word of matrix k (1 LY .. 12 KA); negative: absent
  int32_t pattern(int k) const { return patterns[static_cast<size_t>(k - 1)]; }
};

// One element of a parameter matrix (60 bytes).
struct MsfElement {
  int32_t spec = 0;      // 0 fixed, k >= 1 free parameter k, negative special codes
  int32_t reserved = 0;
  int32_t matrix = 0;    // 1 .. 12 LY .. KA, 13 covariances of the etas, 14 their means
  int32_t row = 0;
  int32_t column = 0;
  double value = 0.0;
  double t = 0.0;
  double mi = 0.0;       // modification index
  double change = 0.0;   // expected change
  double standardized = 0.0;
};

// One entry of the compiled nonlinear-constraint program.
struct MsfProgramEntry {
  std::string code;      // 3 characters
  double first = 0.0;
  double second = 0.0;
};

// The tail's part of one group.
struct MsfGroup {
  std::vector<int32_t> variables;                  // IP+IQ data-file indices
  std::array<std::string, kMsfTitleCells> title;   // 8 characters each
  std::vector<std::string> latent;                 // M+N labels of 8 characters
};

// One matrix output file of the tail: its unit and name.
struct MsfUnitFile {
  int32_t unit = 0;
  std::string name;
};

struct MsfFile {
  MsfHeader header;
  MsfModel model;
  std::vector<MsfElement> elements;         // all groups, one after another
  std::vector<double> constraintCode;       // NTH/2 + 1 doubles of linear constraint code, or none
  std::vector<MsfProgramEntry> program;     // nonlinear-constraint program, or none
  std::vector<MsfGroup> groups;             // one per group of the model block
  std::vector<MsfUnitFile> files;           // units 10, 11, ... in order; none: a single 0
};

// Element records per group that the layout of the model block implies: the sizes of the
// matrices whose pattern word is not negative (LY IP·M, LX IQ·N, BE M·M, GA M·N, PH and PS
// packed, the error covariances of all observed variables packed, the four mean vectors),
// and the M(M+1)/2 + M derived eta entries. TD has no records of its own: the error
// covariances of y and x form one matrix.
int64_t msfElementsPerGroup(const MsfModel& model);

// Doubles of the linear constraint code that the tail holds for a model block (0 when none).
int64_t msfConstraintDoubles(const MsfModel& model);
// Entries of the nonlinear-constraint program that the tail holds (0 when none).
int64_t msfProgramEntries(const MsfModel& model);

// Writers, one block each, and of the whole file. Texts are blank-padded to their fields; a
// longer text, or a tail whose counts disagree with the model block, is an engines::IoError.
void writeMsfHeader(engines::ByteWriter& out, const MsfHeader& h);
void writeMsfModel(engines::ByteWriter& out, const MsfModel& m);
void writeMsfElement(engines::ByteWriter& out, const MsfElement& e);
void writeMsfTail(engines::ByteWriter& out, const MsfFile& f);
void writeMsf(engines::ByteWriter& out, const MsfFile& f);

// Readers. `available` is the number of bytes from the reader's position to the end of the
// file; every count is checked against it and against the limits of the format before
// anything is read, and a damaged file is an engines::IoError whose message begins
// "MSF file: ". They only decode bytes.
MsfHeader readMsfHeader(engines::ByteReader& in, uint64_t available);
MsfModel readMsfModel(engines::ByteReader& in, uint64_t available);
// count element records (elements per group times groups).
std::vector<MsfElement> readMsfElements(engines::ByteReader& in, uint64_t available,
                                        int64_t count);
// The tail of a file whose model block is model; fills the tail members of f.
void readMsfTail(engines::ByteReader& in, uint64_t available, const MsfModel& model, MsfFile& f);
// The whole file with perGroup element records per group; a negative perGroup takes the
// count from the model block (msfElementsPerGroup). Bytes after the tail are not read.
MsfFile readMsf(engines::ByteReader& in, uint64_t available, int64_t perGroup = -1);
MsfFile readMsfFile(const std::string& path);

// Why decoded bytes are not those of a model file ("" when they are): the header's DUMP switch
// is 0 or 1, its report name is text and its chi-square a finite number not below 0; the model
// has a group and an observed variable. A file of zeros or a file of another kind fails here
// even when its counts happen to decode.
std::string msfModelFault(const MsfFile& f);

}  // namespace korvel
