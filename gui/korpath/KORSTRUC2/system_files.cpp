// The engine's model file (.MSF) and system data file (.DSF): reading both into the model,
// writing the model file back, the header exchange, patching names into the system data
// file, the parameter scratch file around variable edits, and the dump listing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "korutils/byte_stream.h"
#include "korutils/create_process.h"
#include "korutils/replace_ext.h"
#include "shared/filenames.h"
#include "text.h"

namespace korpath {

namespace {

using korutils::ByteBlockReader;
using korutils::ByteBlockWriter;
using korutils::ByteStreamError;

const char kBadModel[] = "KORVEL model file appears to be incorrect!";
const char kBadData[] = "KORVEL data file appears to be incorrect!";
const char kVarying[] = "Number of variables varying across groups is not supported!";
const char kDropped[] =
    "The constraints of the model file no longer fit its parameters and were not written.";
// The 23 characters that open the first section; ReadDSFHeader and PatchDSF compare exactly that
// many.
const char kDsfText[] = "KORVEL SYSTEM DATA FILE";

// Five 32-bit integers and five doubles, 20 + 40 bytes, as WriteParam puts them out.
constexpr int kParamBytes = 60;
constexpr int kNameWidth = 8;
constexpr int kGroupNameWidth = 80;
// Width of the output name inside the header, from byte 4 to byte 195; WriteMSF refuses a longer
// name instead of letting Padded cut it.
constexpr int kOutputNameWidth = 192;
// Two 32-bit counts follow this text, so the variable names of a section begin at its byte 72.
constexpr int kDsfHeaderWidth = 64;
constexpr int kDsfWeightNameWidth = 192;
constexpr int32_t kLargestCount = 65535;
// Upper limit on the records a header may ask for, tested before memory is taken for them.
constexpr int64_t kLargestRecordCount = 10000000;

// Elements of a lower triangle with its diagonal: n = 4 gives 10. The argument is 64-bit, so the
// product does not overflow for the counts read from a file.
int64_t Packed(int64_t n) { return n * (n + 1) / 2; }

// A damaged file found while reading; the message is shown once, by the caller.
struct Damaged {
  const char* message;
};


// Bytes of one group's section. The fixed 268 are the 64-byte text, two counts (8), the weight
// flag (4) and the weight file name (192); the rest is 8 bytes for each of n names and for
// Packed(n) + n further values. For n = 3 this is 268 + 8 * (6 + 6) = 364.
int64_t DsfSection(int64_t n) { return 268 + 8 * (Packed(n) + 2 * n); }

// Leaves nMatrix, nRow and nCol of p as they are, because the file numbers the theta block
// differently from the model's own layout.
void ReadParam(ByteBlockReader& in, PARAMSTRUCT& p) {
  p.nNumber = in.i32();
  p.nReserved = in.i32();
  in.i32();  // matrix, row and column: the model's layout holds them
  in.i32();
  in.i32();
  p.dValue = in.f64();
  p.dTValue = in.f64();
  p.dMI = in.f64();
  p.dChange = in.f64();
  p.dStdValue = in.f64();
}

// Takes the address apart from p because ForEachFileRecord gives a record a code, row and column
// that can differ from those in the model. The field order must stay that of ReadParam.
void WriteParam(ByteBlockWriter& out, const PARAMSTRUCT& p, int32_t code, int32_t row, int32_t col) {
  out.i32(p.nNumber);
  out.i32(p.nReserved);
  out.i32(code);
  out.i32(row);
  out.i32(col);
  out.f64(p.dValue);
  out.f64(p.dTValue);
  out.f64(p.dMI);
  out.f64(p.dChange);
  out.f64(p.dStdValue);
}

// For the scratch file, where the model's own address is stored; ReadParamRaw is its counterpart.
void WriteParamRaw(ByteBlockWriter& out, const PARAMSTRUCT& p) {
  WriteParam(out, p, p.nMatrix, p.nRow, p.nCol);
}

PARAMSTRUCT ReadParamRaw(ByteBlockReader& in) {
  PARAMSTRUCT p{};
  p.nNumber = in.i32();
  p.nReserved = in.i32();
  p.nMatrix = in.i32();
  p.nRow = in.i32();
  p.nCol = in.i32();
  p.dValue = in.f64();
  p.dTValue = in.f64();
  p.dMI = in.f64();
  p.dChange = in.f64();
  p.dStdValue = in.f64();
  return p;
}

// Element (r, c) of every stored element of a matrix, in storage order.
void ForEachElement(const MATRIXDIM& d, int m, const std::function<void(int, int)>& fn) {
  // Storage 1 is a lower triangle row by row, 2 a single column whatever d.cols says, and anything
  // else the full rectangle: 3 x 3 gives 6, 3 or 9 calls. Readers and writers both rely on this
  // order, so a change here changes the file layout.
  const int storage = MatrixStorage(m);
  for (int r = 0; r < d.rows; ++r) {
    const int cols = storage == 1 ? r + 1 : (storage == 2 ? 1 : d.cols);
    for (int c = 0; c < cols; ++c) fn(r, c);
  }
}

// One record of the model file: the model's record at idx (-1: an empty record) and the
// matrix code, row and column the file gives it.
using RecordFn = std::function<void(int idx, int32_t code, int32_t row, int32_t col)>;

// Cuts text that is too long and fills short text with blanks, so the result has exactly the given
// width.
std::string Padded(std::string_view text, size_t width) {
  std::string s(text.substr(0, std::min(text.size(), width)));
  s.resize(width, ' ');
  return s;
}

}  // namespace

// Reports failure by its result alone and shows no message; callers decide whether the user hears
// of it.
bool ReadWholeFile(const char* path, std::vector<unsigned char>& bytes) {
  if (path == nullptr) return false;
  try {
    bytes = korutils::readFileBytes(path);
  } catch (const ByteStreamError&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- header exchange

namespace {

// Counts of the header after the rule for models without latent or ksi variables.
struct HeaderCounts {
  // latent is the sum of ne and nk, or -1 when the two are out of range.
  int32_t ny, nx, ne, nk, latent;
};

// Fields 252 and 456 decide how the raw counts are taken. With both nonzero the model has neither
// etas nor ksis, and with only 252 nonzero it has no ksis, although fields 220 and 224 may still
// hold numbers of observed variables. UpdateMSFHeader writes them that way.
HeaderCounts CountsOf(const CKorstruct& k) {
  HeaderCounts h{k.HeaderInt(212), k.HeaderInt(216), k.HeaderInt(220), k.HeaderInt(224), 0};
  if (k.HeaderInt(456) != 0 && k.HeaderInt(252) != 0) {
    h.ne = h.nk = h.latent = 0;
  } else if (k.HeaderInt(252) != 0) {
    // The range test comes before the sum, so two huge counts of a damaged header cannot overflow
    // it.
    h.nk = 0;
    h.latent = h.ne;
  } else if (h.ne >= 0 && h.nk >= 0 && h.ne <= kLargestCount && h.nk <= kLargestCount) {
    h.latent = h.ne + h.nk;
  } else {
    h.latent = -1;  // counts of a damaged header, which the reader refuses
  }
  return h;
}

// Code 3 stands for two methods, told apart by field 472, which shifts the later codes up by one:
// code 4 is method 5 and code 5 is method 6. UpdateMSFHeader holds the inverse, and the two must
// change together.
int MethodOf(const CKorstruct& k) {
  const int32_t code = k.HeaderInt(436);
  if (code >= 0 && code <= 2) return code;
  if (code == 3) return k.HeaderInt(472) >= 1 ? 3 : 4;
  if (code == 4) return 5;
  if (code == 5) return 6;
  return code;
}

}  // namespace

// Copies the header in m_msfHeader into the members without checking a range. ReadSystemFilesInto
// calls it only after it has tested the counts, and before ReadDSFHeader, which needs m_nGroups.
void CKorstruct::ApplyMSFHeader() {
  const HeaderCounts h = CountsOf(*this);
  m_nNY = h.ny;
  m_nNX = h.nx;
  m_nNE = h.ne;
  m_nNK = h.nk;
  m_nLatent = h.latent;
  m_nGroups = HeaderInt(232);
  m_nFreeParams = HeaderInt(236);
  m_bPrint[6] = HeaderInt(264) != 0;
  m_bPrint[0] = HeaderInt(276) != 0;
  m_bPrint[7] = HeaderInt(280) != 0;
  m_bPrint[3] = HeaderInt(284) != 0;
  m_bPrint[10] = static_cast<uint8_t>(HeaderInt(288));
  // One field carries two print choices as a sum: 1 for the first, 2 for the second, 3 for both.
  const int32_t ss = HeaderInt(292);
  m_bPrint[4] = ss == 1 || ss == 3;
  m_bPrint[5] = ss == 2 || ss == 3;
  // A negative entry marks a matrix as left out, so one nonnegative entry among the four is enough
  // for a model with means.
  m_bMeans = 0;
  for (int j = 0; j < 4; ++j)
    if (HeaderInt(348 + 4 * j) >= 0) m_bMeans = 1;
  m_bPrint[1] = HeaderInt(412) != 0;
  m_bPrint[2] = HeaderInt(416) != 0;
  // The sense is turned round: a zero in field 424 switches the option on, as a zero in 480 does
  // for m_bWidePrint.
  m_bPrint[8] = HeaderInt(424) == 0;
  m_nMethod = MethodOf(*this);
  m_bNoStart = HeaderInt(440) != 0;
  m_bPrint[11] = static_cast<uint8_t>(HeaderInt(444));
  m_bPrint[9] = HeaderInt(464) != 0;
  m_bKorvelOutput = HeaderInt(476) == 1;
  m_bWidePrint = HeaderInt(480) == 0;
  m_nHeaderOption = HeaderInt(484);
  m_dEpsilon = HeaderDouble(492);
  m_nIterations = HeaderInt(508);
  m_nAdmissibility = HeaderInt(512);
  m_fMaxTime = HeaderFloat(528);
  // This value, m_dCarried and m_nCarried are not written by UpdateMSFHeader; their bytes reach
  // the next file through m_msfHeader itself.
  m_dMaxMI = HeaderDouble(532);
  m_dCarried = HeaderDouble(540);
  for (int j = 0; j < 5; ++j) m_nCarried[j] = HeaderInt(548 + 4 * j);
  m_nReplications = HeaderInt(572);
}

// A field is rewritten only when the model's value differs from what the field means as it
// stands, so that codes the engine stores in it survive.
int CKorstruct::UpdateMSFHeader(const char* path, int bForDiagram) {
  const auto setInt = [&](int off, int32_t v) {
    if (HeaderInt(off) != v) SetHeaderInt(off, v);
  };
  // Compares only on and off: a stored 2 stays 2 while the option is on, and becomes 0 when it is
  // switched off.
  const auto setFlag = [&](int off, bool on) {
    if ((HeaderInt(off) != 0) != on) SetHeaderInt(off, on ? 1 : 0);
  };
  // Only the sign counts, so a nonnegative entry survives while the matrix exists.
  const auto setPresence = [&](int off, bool present) {
    if ((HeaderInt(off) >= 0) != present) SetHeaderInt(off, present ? 0 : -1);
  };
  const int type = m_nModelType;

  const std::string out = korutils::ReplaceExt(path, ".OUT");
  const std::string stored(reinterpret_cast<const char*>(m_msfHeader + 4), kOutputNameWidth);
  // Compares without the padding, so a name that is already right is not written again. WriteMSF
  // has made sure that the name fits the field.
  if (Trim(stored) != out) {
    const std::string padded = Padded(out, kOutputNameWidth);
    std::memcpy(m_msfHeader + 4, padded.data(), kOutputNameWidth);
  }
  setInt(208, bForDiagram ? 1 : m_bPathDiagram);
  setInt(212, m_nNY);
  setInt(216, m_nNX);
  // A model without latent variables stores its observed counts here, and type 5 does so for the
  // ksis. The file's tail holds 220 + 224 names, so these fields must match the name list WriteMSF
  // builds.
  setInt(220, type == 2 ? m_nNY : m_nNE);
  setInt(224, type == 2 || type == 5 ? m_nNX : m_nNK);
  int32_t obs = 0;
  for (int g = 0; g < m_nGroups; ++g) obs += m_groups[static_cast<size_t>(g)].nObs;
  // All observations less one per group: groups of 100 and 150 give 248.
  setInt(228, obs - m_nGroups);
  setInt(232, m_nGroups);
  setInt(236, m_nFreeParams);

  // 252 and 456 together tell the models without latent variables and without ksis
  const int asRead = HeaderInt(252) != 0 ? (HeaderInt(456) != 0 ? 2 : 5) : 0;
  // The stored pair is reduced to a model type the way CountsOf reads it, and rewritten only when
  // that type is wrong. Another nonzero code in 252 therefore survives.
  const int wanted = type == 2 ? 2 : (type == 5 ? 5 : 0);
  if (asRead != wanted) {
    SetHeaderInt(252, type == 2 ? 2 : (type == 5 ? 1 : 0));
    SetHeaderInt(456, type == 2 ? 1 : 0);
  }
  setFlag(264, m_bPrint[6]);
  setFlag(276, m_bPrint[0]);
  setFlag(280, m_bPrint[7]);
  setFlag(284, m_bPrint[3]);
  setInt(288, m_bPrint[10]);
  {
    const int32_t ss = HeaderInt(292);
    const bool sIn = ss == 1 || ss == 3, cIn = ss == 2 || ss == 3;
    // Compared choice by choice, so a value outside 1 to 3 is kept as long as both options are
    // off.
    if (sIn != (m_bPrint[4] != 0) || cIn != (m_bPrint[5] != 0))
      SetHeaderInt(292, (m_bPrint[4] ? 1 : 0) + (m_bPrint[5] ? 2 : 0));
  }
  setInt(296, m_nDecimals);
  for (int m = 0; m < 6; ++m) setPresence(316 + 4 * m, m_dim[m].size > 0);
  // Same condition as the theta flag in WriteMSF. If the two disagreed, a reader would look for a
  // theta block that is not there, or take its records for those of the next matrix.
  setPresence(340, type == 2 || m_dim[kTE].size > 0 || m_dim[kTD].size > 0 || m_dim[kTH].size > 0);
  setPresence(344, true);
  for (int j = 0; j < 4; ++j) setPresence(348 + 4 * j, m_dim[kTY + j].size > 0);
  setFlag(412, m_bPrint[1]);
  setFlag(416, m_bPrint[2]);
  if ((HeaderInt(424) == 0) != (m_bPrint[8] != 0)) SetHeaderInt(424, 1 - (m_bPrint[8] ? 1 : 0));
  if (MethodOf(*this) != m_nMethod) {
    // Inverse of MethodOf: methods 3 and 4 both become code 3, with 472 at 1 or 0, while 5 becomes
    // 4 and 6 becomes 5. Both fields are left alone when they already mean the model's method.
    SetHeaderInt(436, m_nMethod >= 4 ? m_nMethod - 1 : m_nMethod);
    SetHeaderInt(472, m_nMethod == 3 ? 1 : 0);
  }
  setFlag(440, m_bNoStart);
  setInt(444, m_bPrint[11]);
  setFlag(464, m_bPrint[9]);
  if ((HeaderInt(476) == 1) != (m_bKorvelOutput != 0)) SetHeaderInt(476, m_bKorvelOutput ? 1 : 2);
  if ((HeaderInt(480) == 0) != (m_bWidePrint != 0)) SetHeaderInt(480, 1 - (m_bWidePrint ? 1 : 0));
  setInt(484, m_nHeaderOption);
  if (HeaderDouble(492) != m_dEpsilon) SetHeaderDouble(492, m_dEpsilon);
  // This field has no member in the model; each update leaves it at 5e-11.
  if (HeaderDouble(500) != 5e-11) SetHeaderDouble(500, 5e-11);
  setInt(508, m_nIterations);
  setInt(512, m_nAdmissibility);
  if (HeaderFloat(528) != m_fMaxTime) SetHeaderFloat(528, m_fMaxTime);
  setInt(572, m_nReplications);
  return 1;
}

// ---------------------------------------------------------------- record order of the file

namespace {

// The records of group g in file order: LY .. PS, the theta block, TY .. KA, 13, 14.
// present[m] for LY .. PS and TY .. KA, theta for the theta block.
void ForEachFileRecord(const CKorstruct& k, int g, const bool present[kMatrices], bool theta,
                       const RecordFn& fn) {
  const auto idx = [&](int m, int r, int c) { return k.GetParamIndex(g, m, r, c); };
  // These matrices have a file code one above the model's index, and rows and columns count from 1
  // in the file.
  for (int m = kLY; m <= kPS; ++m)
    if (present[m])
      ForEachElement(k.m_dim[m], m, [&](int r, int c) { fn(idx(m, r, c), m + 1, r + 1, c + 1); });
  if (theta) {
    // With both TE and TD the block is one lower triangle over the y and then the x variables.
    // Each x row holds its TH elements and then its TD elements up to the diagonal. With two of
    // each kind, TE gives 3 records, row 3 gives 2 + 1 and row 4 gives 2 + 2, together Packed(4) =
    // 10.
    const int ny = k.m_dim[kTE].rows;
    if (k.m_dim[kTE].size > 0 && k.m_dim[kTD].size > 0) {
      ForEachElement(k.m_dim[kTE], kTE, [&](int r, int c) { fn(idx(kTE, r, c), 7, r + 1, c + 1); });
      for (int i = 0; i < k.m_dim[kTD].rows; ++i) {
        for (int j = 0; j < k.m_dim[kTH].cols; ++j) fn(idx(kTH, i, j), 7, ny + i + 1, j + 1);
        for (int j = 0; j <= i; ++j) fn(idx(kTD, i, j), 7, ny + i + 1, ny + j + 1);
      }
    } else if (k.m_nModelType == 2) {
      // This type has no theta elements of its own, but the file still holds the whole triangle.
      // Index -1 makes the reader skip these records and the writer put out empty ones.
      const int n = k.m_nNX + k.m_nNY;
      for (int r = 0; r < n; ++r)
        for (int c = 0; c <= r; ++c) fn(-1, 7, r + 1, c + 1);
    } else {
      ForEachElement(k.m_dim[kTE], kTE, [&](int r, int c) { fn(idx(kTE, r, c), 7, r + 1, c + 1); });
      ForEachElement(k.m_dim[kTD], kTD, [&](int r, int c) { fn(idx(kTD, r, c), 7, r + 1, c + 1); });
      // The file's triangle still covers the x variables here: the TH part of each row comes from
      // the model, and the x by x part is empty records.
      if (k.m_nModelType == 5) {
        for (int i = 0; i < k.m_dim[kTH].rows; ++i) {
          for (int j = 0; j < k.m_dim[kTH].cols; ++j) fn(idx(kTH, i, j), 7, ny + i + 1, j + 1);
          for (int j = 0; j <= i; ++j) fn(-1, 7, ny + i + 1, ny + j + 1);
        }
      }
    }
  }
  // From here on the code is the model's index itself, without the one added above.
  for (int m = kTY; m <= kKA; ++m)
    if (present[m])
      ForEachElement(k.m_dim[m], m, [&](int r, int c) { fn(idx(m, r, c), m, r + 1, c + 1); });
  // The last two matrices have no presence flag; their dimensions alone decide, and a matrix
  // without rows gives no record.
  for (int m = kEtaCov; m <= kEtaMean; ++m)
    ForEachElement(k.m_dim[m], m, [&](int r, int c) { fn(idx(m, r, c), m, r + 1, c + 1); });
}

// Which matrices the model file holds records of, after its header.
struct FileMatrices {
  bool present[kMatrices] = {};  // LY .. PS and TY .. KA
  bool absent[kMatrices] = {};   // LY .. PS of the model that the file leaves out
  bool theta = false;
  bool thetaAbsent = false;
};

// Reads the presence entries of the header against the model's dimensions, so m_msfHeader and
// m_dim must belong together when it is called.
FileMatrices FileMatricesOf(const CKorstruct& k) {
  FileMatrices f;
  for (int m = kLY; m <= kPS; ++m) {
    // A matrix counts as absent only if the model has elements for it. One of size zero is marked
    // present, which is harmless because it yields no records.
    f.absent[m] = k.HeaderInt(316 + 4 * m) < 0 && k.m_dim[m].size > 0;
    f.present[m] = !f.absent[m];
  }
  const bool thetaSizes = k.m_dim[kTE].size > 0 || k.m_dim[kTD].size > 0 || k.m_dim[kTH].size > 0;
  f.thetaAbsent = k.HeaderInt(340) < 0 && thetaSizes;
  f.theta = k.HeaderInt(340) >= 0;
  for (int m = kTY; m <= kKA; ++m) f.present[m] = k.HeaderInt(348 + 4 * (m - kTY)) >= 0;
  return f;
}

}  // namespace

// ---------------------------------------------------------------- reading

int CKorstruct::ReadSystemFiles(const char* path, int bLoadModel, int bCopyModes, int bReadParams) {
  // With bLoadModel the header and the .DSF file build the model; without it the file must have
  // the counts of the current model. bReadParams decides whether the parameter records are stored
  // or only stepped over.
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, bytes)) return 0;
  // the model changes only when the whole file was read
  CKorstruct work(*this);
  if (!work.ReadSystemFilesInto(bytes, path, bLoadModel, bCopyModes, bReadParams)) return 0;
  *this = work;
  return 1;
}

// Works in this order: header checks, a dry run over the records, the model from the header and
// the .DSF file, the parameter records, the constraint block, the tail of each group, the file
// list. A refusal can leave this object half changed, so ReadSystemFiles calls it on a copy.
bool CKorstruct::ReadSystemFilesInto(const std::vector<unsigned char>& bytes, const char* path,
                                     int bLoadModel, int bCopyModes, int bReadParams) {
  try {
    const uint64_t size = bytes.size();
    if (size < static_cast<uint64_t>(kMsfHeaderSize)) throw Damaged{kBadModel};
    std::memcpy(m_msfHeader, bytes.data(), kMsfHeaderSize);

    const HeaderCounts h = CountsOf(*this);
    // The raw counts are kept beside those of CountsOf because the tail holds hm + hn names even
    // where the model has no such latent variables.
    const int32_t hm = HeaderInt(220), hn = HeaderInt(224), groups = HeaderInt(232);
    for (int32_t v : {h.ny, h.nx, h.ne, h.nk, hm, hn})
      if (v < 0 || v > kLargestCount) throw Damaged{kBadModel};
    // every matrix of the counts has fewer elements than an int holds (46340 x 46341 does)
    if (int64_t{h.ny} + h.nx + h.ne + h.nk > 46340) throw Damaged{kBadModel};
    // a group needs at least its name in the tail
    if (groups < 1 || static_cast<uint64_t>(groups) > size / kGroupNameWidth) throw Damaged{kBadModel};
    {
      // the records the counts ask for are held in memory before the file is read
      MATRIXDIM dim[kMatrices];
      // Dimensions are taken with means switched on, whatever the header says, so the limit is
      // tested against the larger model.
      ModelDimensions(h.nx, h.ny, h.nk, h.ne, 1, dim);
      int64_t perGroup = 0;
      for (const MATRIXDIM& d : dim) perGroup += d.size;
      // With 1000 elements per group, 9999 groups just pass and 10000 are refused.
      if (perGroup * (groups + 1) > kLargestRecordCount) throw Damaged{kBadModel};
    }

    {
      // the records the counts give, each group alike, are in the file: a short file is
      // refused before a model of its counts is built
      CKorstruct probe;
      // When nothing is loaded, the probe takes the dimensions of the current model; whether the
      // file's counts agree with them is tested further down.
      if (bLoadModel) {
        probe.m_nNX = h.nx;
        probe.m_nNY = h.ny;
        probe.m_nNK = h.nk;
        probe.m_nNE = h.ne;
        bool means = false;
        // Same test as for m_bMeans in ApplyMSFHeader, needed here because the header has not been
        // applied yet.
        for (int j = 0; j < 4; ++j) means = means || HeaderInt(348 + 4 * j) >= 0;
        probe.m_nModelType = ModelDimensions(h.nx, h.ny, h.nk, h.ne, means ? 1 : 0, probe.m_dim);
        for (const MATRIXDIM& d : probe.m_dim) probe.m_nParamsPerGroup += d.size;
      } else {
        probe.m_nNX = m_nNX;
        probe.m_nNY = m_nNY;
        probe.m_nNK = m_nNK;
        probe.m_nNE = m_nNE;
        probe.m_nModelType = m_nModelType;
        probe.m_nParamsPerGroup = m_nParamsPerGroup;
        std::copy(std::begin(m_dim), std::end(m_dim), std::begin(probe.m_dim));
      }
      // The header goes into the probe too, since FileMatricesOf takes the presence entries from
      // the object it is given.
      std::memcpy(probe.m_msfHeader, m_msfHeader, kMsfHeaderSize);
      const FileMatrices file = FileMatricesOf(probe);
      // Whole records that fit after the header, shared among the groups: 6060 bytes and two
      // groups give 101 records, so 50 for each.
      const uint64_t room = (size - kMsfHeaderSize) / kParamBytes / static_cast<uint64_t>(groups);
      uint64_t records = 0;
      ForEachFileRecord(probe, 0, file.present, file.theta, [&](int, int32_t, int32_t, int32_t) {
        // Throwing inside the walk ends it at the first record too many, so the work stays bounded
        // by the file's size.
        if (++records > room) throw Damaged{kBadModel};
      });
    }

    if (bLoadModel) {
      // The order matters: ReadDSFHeader needs the group count from the header, and InitModel runs
      // once the observed variables are known.
      ApplyMSFHeader();
      const std::string dsf = engines::findExisting(korutils::ReplaceExt(path, ".DSF"));
      if (!ReadDSFHeader(dsf.c_str())) return false;
      InitModel(bCopyModes);
      // Set once more after InitModel, so that the count of the file stands whatever InitModel
      // leaves there.
      m_nFreeParams = HeaderInt(236);
      const int32_t kind = HeaderInt(256);
      for (int g = 0; g < m_nGroups; ++g) {
        GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
        // A group that has a data file name and kind 0 keeps that kind; the others take the
        // header's kind if it lies in 0 to 8.
        if ((grp.nDataKind != 0 || grp.szDataFile[0] == '\0') && kind >= 0 && kind <= 8)
          grp.nDataKind = static_cast<uint8_t>(kind);
      }
    } else if (h.ny != m_nNY || h.nx != m_nNX || h.ne != m_nNE || h.nk != m_nNK ||
               groups != m_nGroups) {
      // Without loading, the records can only go into a model of the same shape.
      throw Damaged{kBadModel};
    }

    // Worked out again, now on the real model, because the probe was a separate object.
    const FileMatrices file = FileMatricesOf(*this);
    const bool* present = file.present;
    const bool* absent = file.absent;
    const bool thetaAbsent = file.thetaAbsent;
    const bool theta = file.theta;
    m_fCriticalT = HeaderFloat(600);
    m_fMIThreshold = HeaderFloat(604);

    ByteBlockReader in(bytes);
    in.skip(kMsfHeaderSize);
    for (int g = 0; g < m_nGroups; ++g) {
      if (bReadParams) {
        // Matrices the file leaves out still need values: number 0, so not free, with ones on the
        // diagonal and zeros elsewhere. BE and PS are zero throughout.
        for (int m = kLY; m <= kPS; ++m)
          if (absent[m])
            ForEachElement(m_dim[m], m, [&](int r, int c) {
              PARAMSTRUCT& p = m_params[static_cast<size_t>(GetParamIndex(g, m, r, c))];
              p.nNumber = 0;
              p.nReserved = 0;
              p.dValue = r == c && m != kBE && m != kPS ? 1.0 : 0.0;
            });
        if (thetaAbsent)
          for (int m : {kTE, kTD, kTH})
            ForEachElement(m_dim[m], m, [&](int r, int c) {
              PARAMSTRUCT& p = m_params[static_cast<size_t>(GetParamIndex(g, m, r, c))];
              p.nNumber = 0;
              p.dValue = 0.0;
            });
      }
      ForEachFileRecord(*this, g, present, theta, [&](int idx, int32_t code, int32_t, int32_t) {
        // A record that is not stored is still stepped over, since the blocks after the records
        // are found by position alone.
        if (!bReadParams || idx < 0) {
          in.skip(kParamBytes);
          return;
        }
        // The code is copied straight from the bytes, past the reader's own check, so a whole
        // record must be known to remain.
        if (in.remaining() < static_cast<size_t>(kParamBytes)) throw Damaged{kBadModel};
        // the matrix code tells a record of another layout
        int32_t fileCode;
        // Offset 8 passes nNumber and nReserved and lands on the matrix code, the third integer of
        // a record.
        std::memcpy(&fileCode, bytes.data() + in.position() + 8, 4);
        if (fileCode != code) throw Damaged{kBadModel};
        ReadParam(in, m_params[static_cast<size_t>(idx)]);
      });
    }

    // the constraint block that follows the records
    const int32_t c244 = HeaderInt(244), w608 = HeaderInt(608);
    // The sign of field 608 selects the layout. A count of 3 gives 3 * 19 = 57 bytes when it is
    // negative and 8 * (3 / 2 + 1) = 16 otherwise; a count of zero gives no block.
    uint64_t block = 0;
    if (w608 < 0 && c244 > 0) block = 19 * static_cast<uint64_t>(c244);
    else if (w608 >= 0 && c244 >= 1) block = 8 * (static_cast<uint64_t>(c244) / 2 + 1);
    // Must precede the copy, whose end would otherwise lie past the bytes of the file.
    if (block > in.remaining()) throw Damaged{kBadModel};
    // Kept as raw bytes, for WriteMSF to write back unchanged.
    m_msfConstraints.assign(bytes.begin() + static_cast<std::ptrdiff_t>(in.position()),
                            bytes.begin() + static_cast<std::ptrdiff_t>(in.position() + block));
    in.skip(block);
    if (bReadParams) {
      const int used = m_nGroups * m_nParamsPerGroup;
      // The numbers as read are remembered because the constraint block refers to them; WriteMSF
      // compares them with the current ones before it keeps the block.
      m_msfNumbers.resize(static_cast<size_t>(used));
      for (int i = 0; i < used; ++i) m_msfNumbers[static_cast<size_t>(i)] = m_params[static_cast<size_t>(i)].nNumber;
    }

    // per group: the observed variables of the positions, the name, the latent names
    const int type = m_nModelType;
    for (int g = 0; g < m_nGroups; ++g) {
      // Order and latent names come from the first group only. Later groups are still parsed in
      // full, which checks their positions and moves the reader on.
      const bool load = g == 0 && bLoadModel;
      // Within a group, a variable may stand in one position only, across both kinds.
      std::vector<bool> taken(static_cast<size_t>(std::max(m_nObserved, 0)), false);
      for (int kind = 0; kind < 2; ++kind) {
        const int count = kind == 0 ? m_nNY : m_nNX;
        for (int k = 0; k < count; ++k) {
          int32_t v = in.i32();
          // A position below 1 is read as 1 and then has to pass the same two tests.
          if (v < 1) v = 1;
          if (v > m_nObserved || taken[static_cast<size_t>(v - 1)]) throw Damaged{kBadModel};
          taken[static_cast<size_t>(v - 1)] = true;
          // nOrder holds kind and place in one number: y variables count from kEndogenous, x
          // variables from 0. WriteMSF takes it apart again.
          if (load) m_observed[static_cast<size_t>(v - 1)].nOrder = kind == 0 ? kEndogenous + k : k;
        }
      }
      const std::string name = Trim(in.text(kGroupNameWidth));
      if (bLoadModel) {
        // In a file with a single group the name field carries the model's title.
        if (m_nGroups == 1) CopyText(m_szTitle, name);
        else CopyText(m_groups[static_cast<size_t>(g)].szName, name);
      }
      // For type 2 all names in this list belong to observed variables, and for type 5 those after
      // the etas do, so they must not go into m_latent.
      const int etas = type == 2 ? 0 : hm;
      const int ksis = type == 2 || type == 5 ? 0 : hn;
      if (etas > m_nNE || ksis > m_nNK) throw Damaged{kBadModel};
      // Runs over the raw counts, so names that are not stored are consumed as well.
      for (int k = 0; k < hm + hn; ++k) {
        const std::string latent = Trim(in.text(kNameWidth));
        const bool eta = k < hm;
        if (!load || (eta && k >= etas) || (!eta && k - hm >= ksis)) continue;
        // m_latent holds the etas first and the ksis behind them: with two etas, the first ksi
        // goes to index 2.
        VARSTRUCT& v = m_latent[static_cast<size_t>(eta ? k : m_nNE + (k - hm))];
        CopyText(v.szName, latent);
        v.nOrder = eta ? kEndogenous + k : k - hm;
      }
    }
    // the list of matrix files
    const size_t listStart = in.position();
    const int32_t files = in.i32();
    // Each entry takes at least two integers, hence 8 bytes, which bounds the count before the
    // loop starts.
    if (files < 0 || static_cast<uint64_t>(files) > in.remaining() / 8) throw Damaged{kBadModel};
    for (int32_t f = 0; f < files; ++f) {
      in.i32();
      const int32_t length = in.i32();
      if (length < 0 || length > kOutputNameWidth) throw Damaged{kBadModel};
      in.skip(static_cast<size_t>(length));
    }
    // Stored with its leading count, so WriteMSF can put the whole list out as one piece.
    m_msfFileList.assign(bytes.begin() + static_cast<std::ptrdiff_t>(listStart),
                         bytes.begin() + static_cast<std::ptrdiff_t>(in.position()));
  } catch (const Damaged& d) {
    ShowMessage(d.message);
    return false;
  } catch (const ByteStreamError&) {
    ShowMessage(kBadModel);
    return false;
  }
  return true;
}

// Takes observation counts, variable names and weight files from the sections, and steps over the
// other values. It expects m_nGroups to be set and changes the model as it reads, so a failure can
// leave part of it filled; ReadSystemFilesInto runs it on the working copy.
int CKorstruct::ReadDSFHeader(const char* path) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, bytes)) return 0;
  ByteBlockReader in(bytes);
  try {
    // The groups are needed from the first section on, while the variables can be sized only once
    // that section has given their number; hence the second call below.
    ResizeArrays(1, 0, 0);
    for (int g = 0; g < m_nGroups; ++g) {
      const std::string text = in.text(kDsfHeaderWidth);
      if (g == 0 && text.compare(0, 23, kDsfText) != 0) {
        ShowMessage(kBadData);
        return 0;
      }
      const int32_t obs = in.i32();
      const int32_t n = in.i32();
      // The rest of the section must be in the file before n is used to size an array, so a false
      // count cannot ask for memory the file does not justify.
      if (n < 0 || n > kLargestCount ||
          static_cast<uint64_t>(DsfSection(n) - kDsfHeaderWidth - 8) > in.remaining()) {
        ShowMessage(kBadData);
        return 0;
      }
      m_groups[static_cast<size_t>(g)].nObs = obs;
      if (g == 0) {
        m_nObserved = n;
        ResizeArrays(1, 1, 1);
        for (int i = 0; i < n; ++i) CopyText(m_observed[static_cast<size_t>(i)].szName, Trim(in.text(kNameWidth)));
      } else {
        if (n != m_nObserved) {
          ShowMessage(kVarying);
          return 0;
        }
        in.skip(static_cast<size_t>(n) * kNameWidth);
      }
      // Steps over Packed(n) + n values of 8 bytes: 72 bytes for n = 3.
      in.skip(static_cast<size_t>(8 * (Packed(n) + n)));
      const int32_t flag = in.i32();
      GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
      if (flag > 0) {
        const std::string weight = Trim(in.text(kDsfWeightNameWidth));
        // A text of exactly the array's size is refused too, because its closing zero needs one
        // place.
        if (weight.size() >= sizeof grp.szWeightFile) {
          // the field's full width leaves no room for the end of the model's text
          ShowMessage("The weight file " + weight + " has " + std::to_string(weight.size()) +
                      " characters; a model keeps file names of at most " +
                      std::to_string(sizeof grp.szWeightFile - 1) + ".");
          return 0;
        }
        CopyText(grp.szWeightFile, weight);
        grp.nWeightKind = 1;
      } else {
        // The name field is there even without a weight file, so it must be passed to reach the
        // next section.
        in.skip(kDsfWeightNameWidth);
      }
    }
  } catch (const ByteStreamError&) {
    ShowMessage(kBadData);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- writing

int CKorstruct::WriteMSF(const char* path, int bForDiagram) {
  // Writing also changes the model: parameters may be renumbered, the header is brought up to
  // date, and a constraint block that no longer fits is dropped. Parts go out in the order
  // ReadSystemFilesInto expects.
  if (path == nullptr) return 0;
  const std::string out = korutils::ReplaceExt(path, ".OUT");
  if (out.size() > static_cast<size_t>(kOutputNameWidth)) {
    ShowMessage("File name longer than 192 characters: " + out);
    return 0;
  }
  // Opening for append tests that the file can be written without emptying it, before the model is
  // touched. It creates the file if there is none.
  std::FILE* probe = std::fopen(path, "ab");
  if (probe == nullptr) return 0;
  std::fclose(probe);

  // The constraint block refers to the parameter numbers the engine gave: while they are
  // as read, they and the block are written as they are; otherwise the numbers are made
  // consecutive and the block is dropped.
  const int used = m_nGroups * m_nParamsPerGroup;
  // The sizes must agree as well, since a changed layout makes the remembered numbers meaningless.
  bool asRead = !m_msfNumbers.empty() && static_cast<int>(m_msfNumbers.size()) == used;
  for (int i = 0; asRead && i < used; ++i)
    asRead = m_msfNumbers[static_cast<size_t>(i)] == m_params[static_cast<size_t>(i)].nNumber;
  const bool keepConstraints = asRead && !m_msfConstraints.empty();
  // Renumbering comes before UpdateMSFHeader, which copies m_nFreeParams into the header.
  if (!keepConstraints) RenumberParams();
  UpdateMSFHeader(path, bForDiagram);
  // With both fields at zero a reader computes an empty block, which matches a file written
  // without one.
  if (!keepConstraints && (HeaderInt(244) != 0 || HeaderInt(608) != 0)) {
    if (!m_msfConstraints.empty()) ShowMessage(kDropped, kMessageWarning);
    SetHeaderInt(244, 0);
    SetHeaderInt(608, 0);
  }

  ByteBlockWriter w;
  w.raw(m_msfHeader, kMsfHeaderSize);
  bool present[kMatrices] = {};
  // Taken from the dimensions, as UpdateMSFHeader does for the presence entries, so header and
  // records agree.
  for (int m = 0; m < kMatrices; ++m) present[m] = m_dim[m].size > 0;
  const bool theta = m_nModelType == 2 || m_dim[kTE].size > 0 || m_dim[kTD].size > 0 || m_dim[kTH].size > 0;
  for (int g = 0; g < m_nGroups; ++g)
    ForEachFileRecord(*this, g, present, theta, [&](int idx, int32_t code, int32_t row, int32_t col) {
      // An index of -1 has no record in the model and gives a zeroed one that still carries its
      // code, row and column.
      WriteParam(w, idx < 0 ? PARAMSTRUCT{} : m_params[static_cast<size_t>(idx)], code, row, col);
    });
  if (keepConstraints) w.raw(m_msfConstraints.data(), m_msfConstraints.size());

  // positions of the variables of each kind
  std::vector<int> ys(static_cast<size_t>(m_nNY), 1), xs(static_cast<size_t>(m_nNX), 1);
  std::vector<std::string> etas(static_cast<size_t>(m_nNE)), ksis(static_cast<size_t>(m_nNK));
  // Turns nOrder back into lists by place: if the third observed variable has nOrder kEndogenous +
  // 1, ys[1] becomes 3. Variables with an order outside both ranges are left out.
  for (int i = 0; i < std::min(m_nObserved, m_observed.GetSize()); ++i) {
    const int32_t o = m_observed[static_cast<size_t>(i)].nOrder;
    if (o >= kEndogenous && o - kEndogenous < m_nNY) ys[static_cast<size_t>(o - kEndogenous)] = i + 1;
    else if (o >= 0 && o < m_nNX) xs[static_cast<size_t>(o)] = i + 1;
  }
  for (int i = 0; i < std::min(m_nLatent, m_latent.GetSize()); ++i) {
    const VARSTRUCT& v = m_latent[static_cast<size_t>(i)];
    if (v.nOrder >= kEndogenous && v.nOrder - kEndogenous < m_nNE) etas[static_cast<size_t>(v.nOrder - kEndogenous)] = v.szName;
    else if (v.nOrder >= 0 && v.nOrder < m_nNK) ksis[static_cast<size_t>(v.nOrder)] = v.szName;
  }
  std::vector<std::string> names;
  // The names must number exactly header fields 220 and 224 together: y and x names for type 2,
  // etas and x names for type 5, otherwise etas and ksis.
  if (m_nModelType == 2) {
    for (int y : ys) names.push_back(m_observed[static_cast<size_t>(y - 1)].szName);
    for (int x : xs) names.push_back(m_observed[static_cast<size_t>(x - 1)].szName);
  } else {
    names = etas;
    if (m_nModelType == 5)
      for (int x : xs) names.push_back(m_observed[static_cast<size_t>(x - 1)].szName);
    else
      names.insert(names.end(), ksis.begin(), ksis.end());
  }
  for (int g = 0; g < m_nGroups; ++g) {
    for (int y : ys) w.i32(y);
    for (int x : xs) w.i32(x);
    // Every group repeats the same positions and latent names; only the group name differs.
    w.text(Padded(Trim(GetGroupName(g)), kGroupNameWidth), kGroupNameWidth);
    for (const std::string& n : names) w.text(Padded(Trim(n), kNameWidth), kNameWidth);
  }
  // Without a list from an earlier read, a count of zero still has to be written, because the
  // reader expects one.
  if (m_msfFileList.empty()) w.i32(0);
  else w.raw(m_msfFileList.data(), m_msfFileList.size());

  try {
    korutils::writeFileBytes(path, w.bytes());
  } catch (const ByteStreamError&) {
    return 0;
  }
  // The file now holds these numbers, so they become the reference for the next write. This
  // happens only after the file was written.
  m_msfNumbers.resize(static_cast<size_t>(used));
  for (int i = 0; i < used; ++i) m_msfNumbers[static_cast<size_t>(i)] = m_params[static_cast<size_t>(i)].nNumber;
  if (!keepConstraints) m_msfConstraints.clear();
  return 1;
}

// Overwrites the observed variables' names in each section and leaves every other byte alone. The
// whole layout is checked on a copy in memory first, so a file that does not fit is not opened for
// writing.
int CKorstruct::PatchDSF(const char* path) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, bytes)) return 0;
  // every section must be there, with the model's number of variables
  const int64_t section = DsfSection(m_nObserved);
  ByteBlockReader in(bytes);
  try {
    for (int g = 0; g < m_nGroups; ++g) {
      // 72 bytes of the section before have been read, so skipping the rest of it lands on the
      // next heading.
      in.skip(static_cast<size_t>(g == 0 ? 0 : section - kDsfHeaderWidth - 8));
      const std::string text = in.text(kDsfHeaderWidth);
      if (g == 0 && text.compare(0, 23, kDsfText) != 0) throw ByteStreamError("header");
      in.i32();
      if (in.i32() != m_nObserved) throw ByteStreamError("count");
    }
    // The loop reads only the beginning of the last section, so its full length is tested here.
    if (static_cast<uint64_t>(bytes.size()) < static_cast<uint64_t>(section) * static_cast<uint64_t>(m_nGroups))
      throw ByteStreamError("size");
  } catch (const ByteStreamError&) {
    ShowMessage(kBadData);
    return 0;
  }
  std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!io) return 0;
  std::string names;
  for (int i = 0; i < m_nObserved; ++i) names += Padded(m_observed[static_cast<size_t>(i)].szName, kNameWidth);
  for (int g = 0; g < m_nGroups; ++g) {
    // Names start 72 bytes into a section, after the 64-byte text and two counts. With three
    // variables a section has 364 bytes, so the names of the second group are written at 436.
    io.seekp(static_cast<std::streamoff>(72 + g * section));
    io.write(names.data(), static_cast<std::streamsize>(names.size()));
  }
  io.flush();
  // The flush comes first so that the stream's state also covers a write that failed late.
  return io ? 1 : 0;
}

// ---------------------------------------------------------------- parameter scratch file

namespace {

// Eight integers, four bytes and three integers per matrix. RestoreParamState finds its fields by
// position: 24 bytes lead to m_nParamsPerGroup, and 8 more to the dimensions.
void WriteModelRecord(ByteBlockWriter& w, const CKorstruct& k) {
  for (int32_t v : {k.m_nNX, k.m_nNY, k.m_nNK, k.m_nNE, k.m_nAP, k.m_nModelType, k.m_nParamsPerGroup,
                    k.m_nFreeParams})
    w.i32(v);
  const unsigned char tail[4] = {k.m_bMeans, 0, 0, 0};
  w.raw(tail, 4);
  for (const MATRIXDIM& d : k.m_dim) {
    w.i32(d.size);
    w.i32(d.rows);
    w.i32(d.cols);
  }
}

}  // namespace

// Stores the layout along with the records, so that after an edit RestoreParamState can still find
// each element under the old dimensions.
int CKorstruct::SaveParamState(const char* path) {
  ByteBlockWriter w;
  WriteModelRecord(w, *this);
  const int used = std::min(m_nGroups * m_nParamsPerGroup, m_params.GetSize());
  for (int i = 0; i < used; ++i) WriteParamRaw(w, m_params[static_cast<size_t>(i)]);
  try {
    korutils::writeFileBytes(path, w.bytes());
  } catch (const ByteStreamError&) {
    return 0;
  }
  return 1;
}

// Carries the saved parameters into a model that already has its new layout. k is the index of the
// row or column that went away, and -1 goes with an added variable. The number of groups must be
// the one at saving time, because the file does not store it.
int CKorstruct::RestoreParamState(const char* path, int k) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, bytes)) return 0;
  MATRIXDIM old[kMatrices];
  std::vector<PARAMSTRUCT> saved;
  int oldPpg = 0;
  try {
    ByteBlockReader in(std::move(bytes));
    in.skip(24);
    oldPpg = in.i32();
    in.skip(8);
    for (MATRIXDIM& d : old) {
      d.size = in.i32();
      d.rows = in.i32();
      d.cols = in.i32();
    }
    int64_t sum = 0;
    for (int m = 0; m < kMatrices; ++m) {
      const MATRIXDIM& d = old[m];
      // Size must follow from rows and columns, since the offsets computed in oldAt would
      // otherwise leave the saved records.
      const int64_t size = MatrixStorage(m) == 1 ? Packed(d.rows) : int64_t{d.rows} * d.cols;
      if (d.rows < 0 || d.cols < 0 || d.size != size) return 0;
      sum += d.size;
    }
    // The counts are tested against the bytes that remain before memory is taken for the records.
    if (oldPpg != sum || oldPpg < 0 ||
        static_cast<uint64_t>(oldPpg) * static_cast<uint64_t>(m_nGroups) > in.remaining() / kParamBytes)
      return 0;
    saved.resize(static_cast<size_t>(oldPpg) * static_cast<size_t>(m_nGroups));
    for (PARAMSTRUCT& p : saved) p = ReadParamRaw(in);
  } catch (const ByteStreamError&) {
    return 0;
  }

  int remembered = -1, rememberedRows = 0;
  // the records that took a saved record; the others keep the fresh layout
  std::vector<bool> placed(static_cast<size_t>(m_params.GetSize()), false);
  for (int g = 0; g < m_nGroups; ++g) {
    int oldBase = g * oldPpg;
    for (int m = 0; m < kMatrices; ++m) {
      const MATRIXDIM o = old[m], n = m_dim[m];
      const int storage = MatrixStorage(m);
      const auto oldAt = [&](int r, int c) -> const PARAMSTRUCT& {
        // Offset within the old matrix, in the order of ForEachElement: element (2, 1) of a
        // triangle is at 3 + 1 = 4.
        const int off = storage == 1 ? r * (r + 1) / 2 + c : (storage == 2 ? r : r * o.cols + c);
        return saved[static_cast<size_t>(oldBase + off)];
      };
      const auto place = [&](int r, int c, const PARAMSTRUCT& src) {
        // Elements that fall outside the new matrix are dropped without notice, so the cases below
        // need not clip.
        if (r < 0 || r >= n.rows || c < 0 || c >= (storage == 1 ? r + 1 : (storage == 2 ? 1 : n.cols))) return;
        const int at = GetParamIndex(g, m, r, c);
        PARAMSTRUCT& p = m_params[static_cast<size_t>(at)];
        if (at >= 0 && static_cast<size_t>(at) < placed.size()) placed[static_cast<size_t>(at)] = true;
        // Values and number come from the saved record, but matrix, row and column stay those of
        // the new layout.
        const PARAMSTRUCT layout = p;
        p = src;
        p.nMatrix = layout.nMatrix;
        p.nRow = layout.nRow;
        p.nCol = layout.nCol;
      };
      if (o.size > 0 && n.size > 0) {
        if (o.rows == n.rows && o.cols == n.cols) {
          ForEachElement(o, m, [&](int r, int c) { place(r, c, oldAt(r, c)); });
        } else if ((m == kGA || m == kTH) && o.rows != n.rows && o.rows + o.cols == n.rows + n.cols) {
          // Rows plus columns are unchanged, so a variable moved from one side to the other. From
          // 2 x 3 to 3 x 2 with k = 1, column 1 is left out, column 2 becomes column 1, and the
          // new third row keeps its fresh records.
          if (n.rows > o.rows)
            ForEachElement(o, m, [&](int r, int c) {
              if (c != k) place(r, c > k ? c - 1 : c, oldAt(r, c));
            });
          else
            ForEachElement(o, m, [&](int r, int c) {
              if (r != k) place(r > k ? r - 1 : r, c, oldAt(r, c));
            });
        } else if (n.rows >= o.rows && n.cols >= o.cols) {
          ForEachElement(o, m, [&](int r, int c) { place(r, c, oldAt(r, c)); });
          // Remembers the last symmetric matrix that grew, for the step after the loop; the first
          // group is enough because the layout is the same in all.
          if (storage == 1 && m < kEtaCov && g == 0) {
            remembered = m;
            rememberedRows = o.rows;
          }
        } else if (n.rows <= o.rows && n.cols <= o.cols) {
          // Symmetric matrices and BE have the same variables on both sides and lose row and
          // column together; others lose only the side that shrank. In a triangle going from 3 to
          // 2 rows with k = 1, element (2, 0) moves to (1, 0) and (2, 2) to (1, 1).
          const bool both = storage == 1 || m == kBE;
          const bool dropRow = both || n.rows < o.rows;
          const bool dropCol = storage != 2 && (both || n.cols < o.cols);
          ForEachElement(o, m, [&](int r, int c) {
            if ((dropRow && r == k) || (dropCol && c == k)) return;
            place(dropRow && r > k ? r - 1 : r, dropCol && c > k ? c - 1 : c, oldAt(r, c));
          });
        } else {
          ForEachElement(o, m, [&](int r, int c) { place(r, c, oldAt(r, c)); });
        }
      }
      // Advanced even for a matrix that was not copied, or the later ones would be read from the
      // wrong place.
      oldBase += o.size;
    }
  }

  int32_t largest = 0;
  // Only restored records count; the fresh numbers are about to be replaced.
  for (int i = 0; i < ParamsInModel(); ++i)
    if (placed[static_cast<size_t>(i)]) largest = std::max(largest, m_params[static_cast<size_t>(i)].nNumber);
  // a record of the first group that is free in the fresh layout and took no saved record (the
  // new row of a variable that changed its kind) is free on its own: a number of the layout
  // would tie it to a restored parameter that happens to carry the same number
  const auto freeOnItsOwn = [&](int at) {
    m_params[static_cast<size_t>(at)].nNumber = ++largest;
    placed[static_cast<size_t>(at)] = true;
    // The same element of the other groups gets the same number, so it is one parameter across all
    // groups.
    for (int g = 1; g < m_nGroups; ++g) {
      const size_t other = static_cast<size_t>(at + g * m_nParamsPerGroup);
      if (other >= placed.size()) break;
      m_params[other].nNumber = m_params[static_cast<size_t>(at)].nNumber;
      placed[other] = true;
    }
  };
  if (k == -1 && remembered >= 0) {
    const MATRIXDIM& d = m_dim[remembered];
    // In PH the whole new rows become free: from 2 to 3 rows that is elements 3, 4 and 5. In
    // another matrix only the last element does, the new diagonal one.
    const int first = remembered == kPH ? static_cast<int>(Packed(rememberedRows)) : d.size - 1;
    for (int j = first; j < d.size; ++j) freeOnItsOwn(GetMatrixBase(0, remembered) + j);
  }
  const int firstGroupEnd = std::min(m_nParamsPerGroup, ParamsInModel());
  // Elements freed just above are marked as placed and so do not get a second number.
  for (int i = 0; i < firstGroupEnd; ++i)
    if (!placed[static_cast<size_t>(i)] && m_params[static_cast<size_t>(i)].nNumber > 0) freeOnItsOwn(i);
  // The new numbers lie above the largest restored one, and dropped parameters can leave gaps, so
  // the numbering is made consecutive at the end.
  RenumberParams();
  return 1;
}

// ---------------------------------------------------------------- dump listing

int CKorstruct::DumpMSF(const char* path) {
  if (path == nullptr) return 0;
  const std::string msf = korutils::ReplaceExt(path, ".MSF");
  const std::string dmp = korutils::ReplaceExt(path, ".dmp");
  // The dump program reads the file from disk, so the current model is written first, with the
  // diagram field forced to 1.
  if (!WriteMSF(msf.c_str(), 1)) return 0;
  korutils::CCreateProcess proc;
  if (!proc.Create({EngineFolder() + "kordump", msf, dmp}, 0, 1)) {
    char text[512];
    std::snprintf(text, sizeof text, "Run - Unable to run %s: error code %d", msf.c_str(),
                  static_cast<int>(proc.GetErrorCode()));
    ShowMessage(text, kMessageStop);
    return 0;
  }
  // Waits in short slices and lets the installed services handle pending work in between; with
  // none installed it only waits.
  while (proc.WaitForTermination(100) == korutils::CCreateProcess::kTimeout)
    if (CKorpathServices* s = GetServices()) s->Pump();
  OpenDocument(dmp);
  return 1;
}

}  // namespace korpath
