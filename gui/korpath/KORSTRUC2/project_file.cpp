// The project file (.PJF), which keeps what the engine's model and system data files do not,
// and the bringing of a document's model and its three files into step when it opens and saves.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "korutils/byte_stream.h"
#include "korapp/launcher.h"
#include "shared/filenames.h"
#include "korutils/replace_ext.h"
#include "text.h"

namespace korpath {

namespace {

// Length of the state record at the head of the file. WritePJF in mode 0 overwrites that stretch
// in place, so it must agree with what PutState writes.
constexpr size_t kStateSize = 543;
// Name 10, label 34 and order 4 bytes.
constexpr size_t kVarSize = 48;
// 80 + 4 + 10 + 64 + 64 + 192 + 14 + 14 + 1024, the fields of PutGroup. ReadPJF works out the
// expected file size from these constants, so a change to a writer must be made here and in its
// reader too.
constexpr size_t kGroupSize = 1466;
// The 64 save-file slots of 24 bytes take 1536 of these; the gap bytes are counted as well.
constexpr size_t kOptionsSize = 1696;
constexpr size_t kConstraintField = 1024;
constexpr size_t kPathField = 192;  // the engine's file-name field

// The largest counts a project can hold (those of the model file) and the largest number of
// parameter records kept in memory.
constexpr int32_t kLargestCount = 65535;
constexpr int32_t kLargestParams = 10000000;

constexpr size_t kStemField = 64;  // the state record's stem, with its terminator

const char kOutdatedSyntax[] = "Your syntax files seem to be outdated, do you want to rebuild it?";

// True for a directory as well as for a file.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Fields go out one by one without padding, and GetState must take them back in the same order and
// widths.
void PutState(korutils::ByteBlockWriter& w, const CKorstruct& k) {
  w.raw(k.m_bRebuild, 3);
  w.raw(k.m_bNamesEdited, 3);
  for (int32_t t : k.m_nFileTime) w.i32(t);
  // a stem the field cannot hold is left out: it is the project file's own stem
  char stem[kStemField] = {};
  // 63 bytes still fit with their terminator. A stem of 64 leaves the field all zeros, which
  // GetState reads as an empty stem.
  if (k.m_strStem.size() < kStemField) std::memcpy(stem, k.m_strStem.data(), k.m_strStem.size());
  w.raw(stem, kStemField);
  w.raw(k.m_szTitle, 80);
  w.raw(k.m_szComments, 320);
  w.raw(&k.m_bSyntaxRead, 1);
  w.i32(k.m_nMaxGroups);
  w.i32(k.m_nMaxObserved);
  w.i32(k.m_nMaxLatent);
  w.i32(k.m_nMaxParams);
  w.f32(k.m_fCriticalT);
  w.f32(k.m_fMIThreshold);
  w.f64(k.m_dMaxMI);
  w.f64(k.m_dCarried);
  for (int32_t c : k.m_nCarried) w.i32(c);
}

void GetState(korutils::ByteBlockReader& r, CKorstruct& k) {
  r.raw(k.m_bRebuild, 3);
  r.raw(k.m_bNamesEdited, 3);
  for (int32_t& t : k.m_nFileTime) t = r.i32();
  char stem[kStemField];
  r.raw(stem, kStemField);
  // Looks at 63 bytes at most, so a field without a terminator still gives a bounded stem.
  k.m_strStem.assign(stem, strnlen(stem, kStemField - 1));
  r.raw(k.m_szTitle, 80);
  r.raw(k.m_szComments, 320);
  // The file may fill these fields to the last byte, so the end of each text is forced.
  k.m_szTitle[79] = k.m_szComments[319] = '\0';
  r.raw(&k.m_bSyntaxRead, 1);
  k.m_nMaxGroups = r.i32();
  k.m_nMaxObserved = r.i32();
  k.m_nMaxLatent = r.i32();
  k.m_nMaxParams = r.i32();
  k.m_fCriticalT = r.f32();
  k.m_fMIThreshold = r.f32();
  k.m_dMaxMI = r.f64();
  k.m_dCarried = r.f64();
  for (int32_t& c : k.m_nCarried) c = r.i32();
}

void PutVar(korutils::ByteBlockWriter& w, const VARSTRUCT& v) {
  w.raw(v.szName, 10);
  w.raw(v.szLabel, 34);
  w.i32(v.nOrder);
}

void ReadVar(korutils::ByteBlockReader& r, VARSTRUCT& v) {
  r.raw(v.szName, 10);
  r.raw(v.szLabel, 34);
  v.szName[9] = v.szLabel[33] = '\0';
  v.nOrder = r.i32();
}

void PutGroup(korutils::ByteBlockWriter& w, const GROUPSTRUCT& g) {
  w.raw(g.szName, 80);
  w.i32(g.nObs);
  // The order of these ten bytes is the file format; GetGroup unpacks them by index.
  const uint8_t bytes[10] = {g.nMatrixKind, g.nDataKind, g.nMatrixOrder, g.nMeansOrder, g.nSDOrder,
                             g.nWeightKind, g.bFormat,   g.bRewind,      g.bFull,       g.bFromFile};
  w.raw(bytes, 10);
  w.raw(g.szDataFile, 64);
  w.raw(g.szFormat, 64);
  w.raw(g.szWeightFile, 192);
  w.raw(g.form, 14);
  w.raw(g.mode, 14);
  char text[kConstraintField] = {};
  // Text past 1024 bytes is cut. Text of exactly 1024 has no terminator in the field, which is why
  // GetGroup bounds its search by the field size.
  std::memcpy(text, g.strConstraints.data(), std::min(g.strConstraints.size(), kConstraintField));
  w.raw(text, kConstraintField);
}

void GetGroup(korutils::ByteBlockReader& r, GROUPSTRUCT& g) {
  r.raw(g.szName, 80);
  g.szName[79] = '\0';
  g.nObs = r.i32();
  uint8_t bytes[10];
  r.raw(bytes, 10);
  g.nMatrixKind = bytes[0];
  g.nDataKind = bytes[1];
  g.nMatrixOrder = bytes[2];
  g.nMeansOrder = bytes[3];
  g.nSDOrder = bytes[4];
  g.nWeightKind = bytes[5];
  g.bFormat = bytes[6];
  g.bRewind = bytes[7];
  g.bFull = bytes[8];
  g.bFromFile = bytes[9];
  r.raw(g.szDataFile, 64);
  r.raw(g.szFormat, 64);
  r.raw(g.szWeightFile, 192);
  g.szDataFile[63] = g.szFormat[63] = g.szWeightFile[191] = '\0';
  r.raw(g.form, 14);
  r.raw(g.mode, 14);
  char text[kConstraintField];
  r.raw(text, kConstraintField);
  g.strConstraints.assign(text, strnlen(text, kConstraintField));
}

void PutOptions(korutils::ByteBlockWriter& w, const CKorstruct& k) {
  // Filler written as zeros, which GetOptions skips; dropping one would shift all the options
  // after it.
  const uint8_t gap[3] = {};
  w.i32(k.m_nMethod);
  w.i32(k.m_nSigLevel);
  w.raw(&k.m_bRidge, 1);
  w.raw(gap, 3);
  w.f64(k.m_dRidgeConst);
  w.raw(&k.m_bAutoModify, 1);
  w.raw(&k.m_bNoStart, 1);
  w.raw(&k.m_bScalingOff, 1);
  w.raw(gap, 1);
  w.f32(k.m_fMaxTime);
  w.i32(k.m_nIterations);
  w.i32(k.m_nAdmissibility);
  w.i32(k.m_nHeaderOption);
  w.f64(k.m_dEpsilon);
  w.raw(k.m_bPrint, 16);
  w.i32(k.m_nDecimals);
  w.raw(&k.m_bWidePrint, 1);
  w.raw(&k.m_bPathDiagram, 1);
  w.raw(k.m_bSave, 24);
  // The file has room for 64 names and memory for 24. Slots 24 to 63 are written as zeros and
  // dropped on reading, but must be consumed to reach the fields behind them.
  for (int slot = 0; slot < 64; ++slot) {
    char name[24] = {};
    if (slot < 24) std::memcpy(name, k.m_szSaveFile[slot], sizeof name);
    w.raw(name, 24);
  }
  w.raw(&k.m_bCrossValidate, 1);
  w.raw(k.m_szCrossValidateFile, 64);
  w.raw(&k.m_bKorvelOutput, 1);
}

void GetOptions(korutils::ByteBlockReader& r, CKorstruct& k) {
  k.m_nMethod = r.i32();
  k.m_nSigLevel = r.i32();
  r.raw(&k.m_bRidge, 1);
  r.skip(3);
  k.m_dRidgeConst = r.f64();
  r.raw(&k.m_bAutoModify, 1);
  r.raw(&k.m_bNoStart, 1);
  r.raw(&k.m_bScalingOff, 1);
  r.skip(1);
  k.m_fMaxTime = r.f32();
  k.m_nIterations = r.i32();
  k.m_nAdmissibility = r.i32();
  k.m_nHeaderOption = r.i32();
  k.m_dEpsilon = r.f64();
  r.raw(k.m_bPrint, 16);
  k.m_nDecimals = r.i32();
  r.raw(&k.m_bWidePrint, 1);
  r.raw(&k.m_bPathDiagram, 1);
  r.raw(k.m_bSave, 24);
  for (int slot = 0; slot < 64; ++slot) {
    char name[24];
    r.raw(name, 24);
    if (slot < 24) {
      // Cleared over its whole length first, so nothing of an earlier name is left behind the 24
      // bytes copied in.
      std::memset(k.m_szSaveFile[slot], 0, sizeof k.m_szSaveFile[slot]);
      std::memcpy(k.m_szSaveFile[slot], name, 24);
    }
  }
  r.raw(&k.m_bCrossValidate, 1);
  r.raw(k.m_szCrossValidateFile, 64);
  k.m_szCrossValidateFile[63] = '\0';
  r.raw(&k.m_bKorvelOutput, 1);
}

// Writes the bytes through a file beside the target that replaces it only when complete.
bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  // In the same directory, hence normally on the same file system, where rename swaps the file in
  // one step. A failure before that leaves the old target as it was.
  const std::string tmp = path + ".~wr";
  try {
    korutils::writeFileBytes(tmp, bytes);
  } catch (const korutils::ByteStreamError&) {
    std::remove(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// The program's copies of the system files; a file of the user's under a copy's name stays.
void CopyFiles(const char* path, const char* const (&exts)[3], const char* const (&copies)[3]) {
  // A source that does not exist is passed over without a message. Each copy is named from the
  // file actually found, so it lands beside that file.
  for (int i = 0; i < 3; ++i) {
    const std::string from = SystemFileName(path, exts[i]);
    if (Exists(from)) korapp::copySystemFile(from, korutils::ReplaceExt(from, copies[i]));
  }
}

// The -1 is the status OpenSystemFiles hands on to its caller.
int DamagedProject(const std::string& pjf) {
  ShowMessage("The project file " + pjf + " is damaged, cannot load the model!", kMessageStop);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- helpers of the writers

int32_t FileTime(const char* path) {
  struct stat st;
  // A missing file gives 0, which callers compare like any other time.
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  return static_cast<int32_t>(st.st_mtime);
}

bool SyntaxPathUsable(const std::string& name) {
  if (name.find('\'') != std::string::npos) {
    ShowMessage("A file name with a quote cannot be written in a command file: " + name);
    return false;
  }
  // Exactly 192 bytes are still accepted, since no terminator is counted.
  if (name.size() > kPathField) {
    ShowMessage("File name longer than 192 characters: " + name);
    return false;
  }
  return true;
}

// The text goes to a temporary file beside the target, and only Commit puts it in place. A null
// file_ means that opening failed or that Commit has run.
CSyntaxFile::CSyntaxFile(const char* path) : path_(path), tmp_(path_ + ".~wr") {
  file_ = std::fopen(tmp_.c_str(), "w+");
  if (file_ == nullptr) ShowMessage("Unable to write " + path_);
}

// Without a Commit, the unfinished text is thrown away and the target keeps its old contents.
CSyntaxFile::~CSyntaxFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    std::remove(tmp_.c_str());
  }
}

bool CSyntaxFile::Commit() {
  if (file_ == nullptr) return false;
  // Buffered output can fail as late as the flush or the close, so both results count. The close
  // stands on its own line so that it runs even after a failed flush.
  const bool ok = std::ferror(file_) == 0 && std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  // Cleared at once, so the destructor does not close the stream a second time.
  file_ = nullptr;
  if (!ok || !closed || std::rename(tmp_.c_str(), path_.c_str()) != 0) {
    std::remove(tmp_.c_str());
    ShowMessage("Unable to write " + path_);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- project file

int CKorstruct::WritePJF(const char* path, int mode) {
  // Mode 0 refreshes the state record alone and needs an existing file; any other mode writes the
  // whole project. Both return 1 on success and 0 on failure, but only the full write reports a
  // failed replacement to the user.
  if (path == nullptr) return 0;
  korutils::ByteBlockWriter w;
  PutState(w, *this);
  if (mode == 0) {
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes) || bytes.size() < kStateSize) return 0;
    // Overwrites the head of the bytes just read. The counts, variables, groups and options behind
    // it go back unchanged, even if the model in memory differs from them.
    std::copy(w.bytes().begin(), w.bytes().end(), bytes.begin());
    return ReplaceFile(path, bytes) ? 1 : 0;
  }
  // The counts stand straight after the state record, so ReadPJF can check the size of the rest
  // before it reads any of it.
  w.i32(m_nObserved);
  w.i32(m_nLatent);
  w.i32(m_nGroups);
  w.i32(m_nReplications);
  for (int i = 0; i < m_nObserved; ++i) PutVar(w, m_observed[static_cast<size_t>(i)]);
  for (int32_t v : {m_nNX, m_nNY, m_nNK, m_nNE, m_nAP, m_nModelType, m_nParamsPerGroup, m_nFreeParams})
    w.i32(v);
  const uint8_t means[4] = {m_bMeans, 0, 0, 0};
  w.raw(means, 4);
  for (const MATRIXDIM& d : m_dim) {
    w.i32(d.size);
    w.i32(d.rows);
    w.i32(d.cols);
  }
  for (int i = 0; i < m_nLatent; ++i) PutVar(w, m_latent[static_cast<size_t>(i)]);
  for (int g = 0; g < m_nGroups; ++g) PutGroup(w, m_groups[static_cast<size_t>(g)]);
  PutOptions(w, *this);
  if (!ReplaceFile(path, w.bytes())) {
    ShowMessage(std::string("Unable to write ") + path);
    return 0;
  }
  return 1;
}

// Mode -1 loads the whole project; any other mode takes over the state record only, though the
// counts and the size are checked all the same.
int CKorstruct::ReadPJF(const char* path, int mode) {
  std::vector<unsigned char> bytes;
  if (path == nullptr || !ReadWholeFile(path, bytes)) return 0;
  // Reading goes into a copy that replaces this object only at the end, so a damaged file leaves
  // the model as it was.
  CKorstruct k(*this);
  try {
    korutils::ByteBlockReader r(std::move(bytes));
    GetState(r, k);
    // a stem longer than its field was left out when written: the file's own is the stem
    const std::string own = std::filesystem::path(path).stem().string();
    if (k.m_strStem.empty() && own.size() >= kStemField) k.m_strStem = own;
    // a cut or shifted file shows in counts past their limits or in a size that does not
    // fit the counts, whichever part is read
    for (int32_t v : {k.m_nMaxGroups, k.m_nMaxObserved, k.m_nMaxLatent})
      if (v < 0 || v > kLargestCount) return 0;
    if (k.m_nMaxParams < 0 || k.m_nMaxParams > kLargestParams) return 0;
    const int32_t observed = r.i32(), latent = r.i32(), groups = r.i32(), replications = r.i32();
    for (int32_t v : {observed, latent, groups})
      if (v < 0 || v > kLargestCount) return 0;
    // With 2 observed, 1 latent and 1 group this is 3 * 48 + 1466 + 1696 = 3306, plus
    // kModelRecordSize. The test comes before the arrays grow, so false counts cannot cause huge
    // allocations. Bytes beyond the need are accepted.
    const size_t need = (static_cast<size_t>(observed) + static_cast<size_t>(latent)) * kVarSize +
                        static_cast<size_t>(groups) * kGroupSize + kModelRecordSize + kOptionsSize;
    if (need > r.remaining()) return 0;
    if (mode == -1) {
      k.m_nObserved = observed;
      k.m_nLatent = latent;
      k.m_nGroups = groups;
      k.m_nReplications = replications;
      // The arrays only grow: entries past the new count stay in place, and the count tells how
      // many are valid.
      if (k.m_observed.GetSize() < k.m_nObserved) k.m_observed.SetSize(k.m_nObserved);
      for (int i = 0; i < k.m_nObserved; ++i) ReadVar(r, k.m_observed[static_cast<size_t>(i)]);
      for (int32_t* v : {&k.m_nNX, &k.m_nNY, &k.m_nNK, &k.m_nNE, &k.m_nAP, &k.m_nModelType,
                         &k.m_nParamsPerGroup, &k.m_nFreeParams})
        *v = r.i32();
      r.raw(&k.m_bMeans, 1);
      r.skip(3);
      for (MATRIXDIM& d : k.m_dim) {
        d.size = r.i32();
        d.rows = r.i32();
        d.cols = r.i32();
      }
      // These four lie inside the model record, so they can be checked only once it has been read.
      for (int32_t v : {k.m_nNX, k.m_nNY, k.m_nNK, k.m_nNE})
        if (v < 0 || v > kLargestCount) return 0;
      if (k.m_latent.GetSize() < k.m_nLatent) k.m_latent.SetSize(k.m_nLatent);
      for (int i = 0; i < k.m_nLatent; ++i) ReadVar(r, k.m_latent[static_cast<size_t>(i)]);
      if (k.m_groups.GetSize() < k.m_nGroups) k.m_groups.SetSize(k.m_nGroups);
      for (int g = 0; g < k.m_nGroups; ++g) GetGroup(r, k.m_groups[static_cast<size_t>(g)]);
      GetOptions(r, k);
    }
  } catch (const korutils::ByteStreamError&) {
    return 0;
  }
  *this = std::move(k);
  return 1;
}

// When the file asked for is missing, its name is formed from the .MSF file that was found, so the
// three system files stay together under one name. With no .MSF either, the result names a file
// that does not exist; callers must test for it.
std::string SystemFileName(std::string_view path, const char* ext) {
  const std::string named = engines::findExisting(korutils::ReplaceExt(path, ext));
  if (Exists(named)) return named;
  const std::string msf = engines::findExisting(korutils::ReplaceExt(path, ".MSF"));
  return Exists(msf) ? korutils::ReplaceExt(msf, ext) : named;
}

// ---------------------------------------------------------------- synchronisation

int CKorstruct::OpenSystemFiles(CReloadTarget* owner, const char* path, int kind, int bCheckOnly) {
  // Kind 0 is the Korvel command file, 1 the Talmore one and 2 the path diagram. The status is 2
  // when all is in step, 1 when the model is marked as changed, 0 when the command file no longer
  // matches or a system file is missing, and -1 on failure.
  if (path == nullptr || kind < 0 || kind > 2) return 0;
  const std::string msf = SystemFileName(path, ".MSF");
  const std::string dsf = SystemFileName(path, ".DSF");
  const std::string pjf = SystemFileName(path, ".PJF");
  const bool haveMsf = Exists(msf), haveDsf = Exists(dsf), havePjf = Exists(pjf);
  const int32_t commandTime = kind < 2 ? FileTime(path) : 0;
  int status = 2;
  bool load = false;
  if (haveMsf && haveDsf && havePjf) {
    // The state must be read first, because the flags and times compared below come from it; mode
    // 0 leaves the model itself alone. A check-only call goes by the values already in memory.
    if (!bCheckOnly && !ReadPJF(pjf.c_str(), 0)) return DamagedProject(pjf);
    const int flag = m_bRebuild[kind];
    // For the diagram, a flag of exactly 1 loads the model but keeps status 2; a larger flag gives
    // status 1.
    if (kind == 2 && flag == 1) {
      load = true;
    } else {
      if (flag > 0) status = 1;
      // Any difference counts, earlier or later, and it overrides the flag: with flag 1, a stored
      // time of 100 and a file time of 120, the status is 0 and nothing is loaded.
      if (kind < 2 && commandTime != m_nFileTime[kind]) status = 0;
      load = status == 1 || status == 2;
    }
  } else {
    status = 0;
    // The diagram can do without the project file but not without the other two; a missing project
    // file is written afresh below.
    if (kind == 2) {
      if (!haveMsf || !haveDsf) {
        ShowMessage("System files are missing, cannot load path diagram!", kMessageStop);
        return -1;
      }
      status = 1;
      load = true;
    }
  }
  if (load && !bCheckOnly) {
    ReadSystemFiles(msf.c_str(), 1, 1, 1);
    if (kind == 2 && status == 1 && !havePjf) {
      SetChangeFlags(0, 0, 2);
      WritePJF(pjf.c_str(), -1);
    } else {
      // The full read comes after the system files, so what the project holds has the last word.
      if (havePjf && !ReadPJF(pjf.c_str(), -1)) return DamagedProject(pjf);
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      // A diagram file that cannot be measured or has under 10 bytes is treated as empty, and the
      // status drops to 1 to show that the diagram is out of step.
      if (status == 2 && kind == 2 && (ec || size < 10)) {
        SetChangeFlags(-1, -1, 2);
        status = 1;
      } else if (status == 1 && kind < 2) {
        if (AskYesNo(kOutdatedSyntax)) {
          if (kind == 0) BuildKorvelSyntax(path, 0);
          else BuildTalmoreSyntax(path, 1);
        }
        // The document is reloaded whether or not the user agreed to the rebuild.
        if (owner != nullptr) owner->OnOpenDoc(path, 1155);
      }
    }
  } else if (!load && status == 0 && kind == 2) {
    if (AskYesNo("Your system files seem to be outdated, do you want to reinitialize it?") == 0) return 3;
    // Initialisation from the command file is not part of this library yet.
    status = 3;
  }
  if (bCheckOnly) return status;
  // Copied last, so the copies include a project file written above.
  CopyFiles(path, {".MSF", ".DSF", ".PJF"}, {".~MF", ".~DF", ".~JF"});
  CopyFiles(path, {".MSF", ".DSF", ".PJF"}, {".^MF", ".^DF", ".^JF"});
  return status;
}

int CKorstruct::SaveSystemFiles(CReloadTarget* owner, const char* path, int kind, int bCheckOnly) {
  static int s_foreignSaves = 0;
  if (path == nullptr || kind < 0 || kind > 2) return 0;
  const std::string msf = SystemFileName(path, ".MSF");
  const std::string pjf = SystemFileName(path, ".PJF");
  // A missing .PJF is no obstacle, since the full WritePJF creates it.
  if (!Exists(msf) || !Exists(SystemFileName(path, ".DSF"))) return -1;
  int status = 2;
  if (m_bRebuild[kind] > 0) status = 1;
  // Only a later time counts here, while OpenSystemFiles reacts to any difference. A command file
  // that does not exist has time 0, so it does not pass for newer than a recorded time.
  if (kind < 2 && FileTime(path) > m_nFileTime[kind]) status = 0;
  if (status == 0) {
    if (kind == 2) {
      if (++s_foreignSaves > 1) {
        ShowMessage(" Filename of .DSF file must match filename of .PTH file.\n Alternatively, read "
                    "covariances/correlations or data from an external file",
                    kMessageInfo);
        s_foreignSaves = 0;
      }
      status = 3;
      SetChangeFlags(-1, -1, 0);
    } else {
      WriteMSF(msf.c_str(), 0);
      if (kind == 0) SetChangeFlags(0, -1, -1);
      else SetChangeFlags(-1, 0, -1);
    }
    // Set before WritePJF, which stores it; otherwise the next opening would find the times
    // different and give status 0 again.
    m_nFileTime[kind] = FileTime(path);
    WritePJF(pjf.c_str(), -1);
    return status;
  }
  if (!bCheckOnly) {
    // The model file goes first, then the whole project. The second argument is 1 only when a path
    // diagram is saved.
    WriteMSF(msf.c_str(), kind == 2 ? 1 : 0);
    WritePJF(pjf.c_str(), -1);
  }
  // Nothing is out of step, so the recorded times stay as they are and the user is not asked.
  if (status == 2) return status;
  if (kind < 2) {
    if (AskYesNo(kOutdatedSyntax)) {
      if (kind == 0) BuildKorvelSyntax(path, 0);
      else BuildTalmoreSyntax(path, 1);
      if (owner != nullptr) owner->OnOpenDoc(path, 1155);
      if (kind == 0) SetChangeFlags(0, -1, -1);
      else SetChangeFlags(-1, 0, -1);
    } else {
      // On a refusal the change flags are not touched, so the model still counts as changed for
      // this kind, but the file time below is recorded all the same.
      status = 3;
    }
  } else {
    SetChangeFlags(-1, -1, 0);
  }
  // Taken after a rebuild, which may have given the command file a new time.
  m_nFileTime[kind] = FileTime(path);
  // The time belongs to the state record, so patching that record is enough.
  WritePJF(pjf.c_str(), 0);
  return status;
}

}  // namespace korpath
