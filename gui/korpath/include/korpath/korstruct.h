// The in-memory structural-equation model of the path library: variables, groups with their
// data sources, fifteen parameter matrices per group, estimation and output options and the
// image of the model-file header; its editing operations, the exchange with the engine's
// model (.MSF) and system data (.DSF) files and the readers of KORVEL and TALMORE command
// files.  No Qt.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korpath {

// Matrix numbers.
enum Matrix : int {
  kLY = 0, kLX, kBE, kGA, kPH, kPS, kTE, kTD, kTH, kTY, kTX, kAL, kKA, kEtaCov, kEtaMean,
  kMatrices = 15
};

// Order codes of the variables.
inline constexpr int32_t kEndogenous = 1000000;  // 1000000 + k: y or eta at position k
inline constexpr int32_t kOutExogenous = -1;
inline constexpr int32_t kOutEndogenous = -2;

inline constexpr int kMsfHeaderSize = 612;
inline constexpr int kModelRecordSize = 216;

struct VARSTRUCT {
  char szName[10];
  char szLabel[34];
  int32_t nOrder;
};

struct GROUPSTRUCT {
  char szName[80];
  int32_t nObs;
  uint8_t nMatrixKind;   // MA code: 1 MM, 2 CM, 3 KM, 4 PM, 5 AM, 6 OM, 7 TM, 8 RM
  uint8_t form[14];      // matrices 0 .. 12: 0 ID 1 DI 2 FU 3 IZ 4 ZI 5 SY 6 ZE 7 SD 8 ST
  uint8_t mode[14];      // matrices 0 .. 12: 0 FI 1 FR 2 IN 3 SP 4 SS 5 PS
  std::string strConstraints;  // EQ, CO and IR lines, each ended by CR LF
  uint8_t nDataKind;     // 0 RA 1 MM 2 CM 3 KM 4 PM 5 OM 6 TM 7 RM 8 SPSS data file
  uint8_t nMatrixOrder;
  uint8_t nMeansOrder;
  uint8_t nSDOrder;
  uint8_t nWeightKind;   // 0 none 1 AC 2 AV 3 WM 4 DM
  uint8_t bFormat;
  uint8_t bRewind;
  uint8_t bFull;
  uint8_t bFromFile;
  char szDataFile[64];
  char szFormat[64];
  char szWeightFile[192];
};

struct PARAMSTRUCT {
  int32_t nNumber;    // 0 fixed, k > 0 free parameter k, negative special
  int32_t nReserved;
  int32_t nMatrix;    // matrix number + 1
  int32_t nRow;       // from 1
  int32_t nCol;       // from 1
  double dValue;
  double dTValue;
  double dMI;
  double dChange;
  double dStdValue;
};

struct MATRIXDIM {
  int32_t size;
  int32_t rows;
  int32_t cols;
};

// Dynamic arrays of records; new elements are zero-filled (a new group gets an empty
// constraint string).
template <typename T>
class CRecordArray : public std::vector<T> {
 public:
  int GetSize() const { return static_cast<int>(this->size()); }
  void SetSize(int n) { this->resize(n > 0 ? static_cast<size_t>(n) : 0); }
  T GetAt(int i) const { return (*this)[static_cast<size_t>(i)]; }
};
using CGroupArray = CRecordArray<GROUPSTRUCT>;
using CVarArray = CRecordArray<VARSTRUCT>;
using CParamArray = CRecordArray<PARAMSTRUCT>;
using CStringArray = std::vector<std::string>;

// The document that shows a command file: reloads it after the file was rebuilt.
class CReloadTarget {
 public:
  virtual ~CReloadTarget() = default;
  virtual void OnOpenDoc(const char* path, int code) = 0;
};

class CKorstruct {
 public:
  CKorstruct();
  CKorstruct(const CKorstruct&) = default;
  CKorstruct& operator=(const CKorstruct&) = default;
  virtual ~CKorstruct();

  // Construction and sizing.
  int Reset();
  int InitDefaults(int bAll, int bObserved, int bLatent);
  int ResizeArrays(int bGroups, int bObserved, int bLatent);
  void SetDefaultNames(int bLatent);
  int InitModel(int bCopyModes);

  // Index arithmetic (0-based group, matrix, row, column).
  int GetMatrixBase(int g, int m) const;
  int GetParamIndex(int g, int m, int r, int c) const;
  int GetMaxParamNumber(int g, int m) const;

  // Variable lookups.
  VARSTRUCT* GetVar(int i, int bLatent);
  int IsVarInModel(int i, int bLatent) const;
  std::string FindX(int k, int* pos = nullptr) const;
  std::string FindY(int k, int* pos = nullptr) const;
  std::string FindKsi(int k, int* pos = nullptr) const;
  std::string FindEta(int k, int* pos = nullptr) const;
  VARSTRUCT* GetRowVar(int g, int m, int k, std::string* errName = nullptr, int* pos = nullptr);
  VARSTRUCT* GetVarByKind(int g, int kind, int k);

  // Group queries.
  const char* GetGroupName(int g) const;
  int IsInlineMatrix(int g) const;
  int HasWeightMatrix(int g) const;

  // Variable edits; each re-derives the model and returns InitModel's result.
  int AddVar(int i, int bLatent);
  int RemoveVar(int i, int bLatent);
  int ChangeVarKind(int i, int bToEndogenous, int bLatent);
  void SetVarNames(int i, const char* name, const char* label, int bLatent);

  // Parameter edits (idx: record index).
  int SetParamValue(int idx, double v);
  int FreeParam(int idx);
  int FixParam(int idx);
  int SetParamEqual(int src, int dst);
  void FixParamAllGroups(int m, int r, int c);
  void FreeParamAllGroups(int m, int r, int c);
  // One record of a dialog's edit: fixed or freed, then given a value.
  struct ParamEdit {
    int idx;
    bool bFree;
    double value;
  };
  // FixParam or FreeParam, then SetParamValue, for each edit in turn: the numbers those calls
  // give, without walking the records for each edit; returns 1.
  int EditParams(const std::vector<ParamEdit>& edits);
  int RenumberParams();
  int GetParamStatus(int idx) const;
  int IsParamShared(int idx) const;
  int IsFreeOrHasMI(int idx) const;
  int TestParamAcrossGroups(int idx, int what, int mode) const;

  // Forms and modes.
  int SetDefaultForms(int bCopyModes);
  int ApplyForms(const int* mask, int bAll);
  int ApplyMode(int g, int m, int idx);

  // Change flags.
  int SetChangeFlags(int a, int b, int c);
  void SetChangeFlags2(int a, int b, int c);

  // System files.
  int ReadSystemFiles(const char* path, int bLoadModel, int bCopyModes, int bReadParams);
  int WriteMSF(const char* path, int bForDiagram);
  int UpdateMSFHeader(const char* path, int bForDiagram);
  void ApplyMSFHeader();
  int ReadDSFHeader(const char* path);
  int PatchDSF(const char* path);
  int SaveParamState(const char* path);
  int RestoreParamState(const char* path, int k);
  int DumpMSF(const char* path);

  // Engine runs: the system files of a command file written without iterations (1, or 0
  // when the engine could not initialise it), and an estimation of a document of kind 0
  // KORVEL project, 1 TALMORE project, 2 path diagram (the launcher's result, 0 to 4).
  int InitFromSyntax(const char* path, int bKorvel);
  int RunEngine(const char* path, int kind);
  // After a run of `path` that stopped: the model takes the model file the run wrote
  // (`msfWritten`), or shows no estimates when it wrote none, and the diagram's fit line, open
  // or in its file, gives `reason`.
  void ShowStoppedRun(const std::string& path, int kind, bool msfWritten, const std::string& reason);
  // Data-file names and model lines after line 1 of the ready file in the folder of `output`.
  void ReadReadyFile(const char* output);

  // Command files.
  int ReadCommandFile(const char* path, int bKorvel);
  int ReadKorvelFile(const char* path);
  int ReadTalmoreFile(const char* path);

  // Command files written from the model (LF line ends); 1 written, 0 not.
  int BuildKorvelSyntax(const char* path, int source);
  int BuildTalmoreSyntax(const char* path, int source);
  int WriteLine(const char* text, std::FILE* file, int breaks);
  int WriteGroupHeading(std::FILE* f, int g);
  int WriteDALine(std::FILE* f, int g, const char* dsf);
  int WriteLabels(std::FILE* f, int g);
  int WriteDataLine(std::FILE* f, int g, const char* dsf);
  int WriteExtraLines(std::FILE* f, int g);
  int WriteMeansLine(std::FILE* f, int g);
  int WriteSDLine(std::FILE* f, int g);
  int WriteWeightLine(std::FILE* f, int g);
  int WriteSELine(std::FILE* f, int g);
  int WriteMOLine(std::FILE* f, int g);
  int WriteLatentLabels(std::FILE* f, int g);
  int WriteFILines(std::FILE* f, int g);
  int WriteFRLines(std::FILE* f, int g);
  int WriteVALines(std::FILE* f, int g);
  int WriteEQLines(std::FILE* f, int g);  // null file: into the group's constraint text
  int WriteOULine(std::FILE* f, int bKorvel);
  int WriteTalmoreOptions(std::FILE* f);
  int WriteRelationships(std::FILE* f, int g);
  int WriteEqualSentences(std::FILE* f, int g);

  // Project file (mode -1 all records, 0 the state record) and system-file synchronisation
  // of a document (kind 0 KORVEL project, 1 TALMORE project, 2 path diagram).
  int WritePJF(const char* path, int mode);
  int ReadPJF(const char* path, int mode);
  int OpenSystemFiles(CReloadTarget* owner, const char* path, int kind, int bCheckOnly);
  int SaveSystemFiles(CReloadTarget* owner, const char* path, int kind, int bCheckOnly);

  // Header image access (offsets within the 612-byte record).
  int32_t HeaderInt(int offset) const;
  void SetHeaderInt(int offset, int32_t v);
  double HeaderDouble(int offset) const;
  void SetHeaderDouble(int offset, double v);
  float HeaderFloat(int offset) const;
  void SetHeaderFloat(int offset, float v);

  // ---------------------------------------------------------------- fields
  int32_t m_bLatentMeans = 0;
  unsigned char m_msfHeader[kMsfHeaderSize] = {};

  // state record
  uint8_t m_bRebuild[3] = {};
  uint8_t m_bNamesEdited[3] = {};
  int32_t m_nFileTime[3] = {};
  // stem of the command file, whole; the project file's field of 64 bytes holds it when it fits
  std::string m_strStem;
  char m_szTitle[80] = {};
  char m_szComments[320] = {};
  uint8_t m_bSyntaxRead = 0;
  int32_t m_nMaxGroups = 0;
  int32_t m_nMaxObserved = 0;
  int32_t m_nMaxLatent = 0;
  int32_t m_nMaxParams = 0;
  float m_fCriticalT = 0.0f;
  float m_fMIThreshold = 0.0f;
  double m_dMaxMI = 0.0;
  double m_dCarried = 0.0;
  int32_t m_nCarried[5] = {};

  // counts record
  int32_t m_nObserved = 0;
  int32_t m_nLatent = 0;
  int32_t m_nGroups = 0;
  int32_t m_nReplications = 0;

  // model record
  int32_t m_nNX = 0;
  int32_t m_nNY = 0;
  int32_t m_nNK = 0;
  int32_t m_nNE = 0;
  int32_t m_nAP = 0;
  int32_t m_nModelType = 0;
  int32_t m_nParamsPerGroup = 0;
  int32_t m_nFreeParams = 0;
  uint8_t m_bMeans = 0;
  MATRIXDIM m_dim[kMatrices] = {};

  // options record
  int32_t m_nMethod = 0;  // 0 ML 1 UL 2 GL 3 IV 4 TS 5 WL 6 DW
  int32_t m_nSigLevel = 0;
  uint8_t m_bRidge = 0;
  double m_dRidgeConst = 0.0;
  uint8_t m_bAutoModify = 0;
  uint8_t m_bNoStart = 0;
  uint8_t m_bScalingOff = 0;
  float m_fMaxTime = 0.0f;
  int32_t m_nIterations = 0;
  int32_t m_nAdmissibility = 0;
  int32_t m_nHeaderOption = 0;
  double m_dEpsilon = 0.0;
  uint8_t m_bPrint[16] = {};  // PC RS EF FS SS SC PT MR XM AL, [10] [11] header words
  int32_t m_nDecimals = 0;
  uint8_t m_bWidePrint = 0;
  uint8_t m_bPathDiagram = 0;
  uint8_t m_bSave[24] = {};
  char m_szSaveFile[24][64] = {};  // file name of save key j in slot j
  uint8_t m_bCrossValidate = 0;
  char m_szCrossValidateFile[64] = {};
  uint8_t m_bKorvelOutput = 0;

  CGroupArray m_groups;
  CVarArray m_observed;
  CVarArray m_latent;
  CParamArray m_params;
  CStringArray m_extraLines;
  int32_t m_bConsultSystemFiles = 0;
  int32_t m_bEOF = 0;
  int32_t m_bDropConstraints = 0;

  // What the model file holds beyond the model: the constraint block after the parameter
  // records, the parameter numbers it was read with, and the tail's list of matrix files.
  std::vector<unsigned char> m_msfConstraints;
  std::vector<int32_t> m_msfNumbers;
  std::vector<unsigned char> m_msfFileList;

 private:
  void ZeroOptions();
  void ResetGroup(GROUPSTRUCT& grp);
  int UsedParams(int atLeast) const;
  int ParamsInModel() const;
  bool ValidParam(int idx) const;
  std::string NameList(const CVarArray& vars, int count) const;
  bool ReadSystemFilesInto(const std::vector<unsigned char>& bytes, const char* path,
                           int bLoadModel, int bCopyModes, int bReadParams);
};

// Dimensions of the fifteen matrices and the model type for the four counts.
int ModelDimensions(int nx, int ny, int nk, int ne, int bMeans, MATRIXDIM dim[kMatrices]);
// Storage kind of a matrix: 0 full, 1 lower triangle, 2 column.
int MatrixStorage(int m);

// The fit line of a diagram after a run that stopped: "The run stopped: " and the first of the
// engine's `reason`s.
std::string StoppedRunMark(const std::string& reason);

// The model's file with extension `ext` beside the document `path`, found whatever the case
// of its name (ATT.PTH finds att.MSF); a file not there yet takes the stem of the model's
// .MSF when that is there, else the document's.
std::string SystemFileName(std::string_view path, const char* ext);

}  // namespace korpath
