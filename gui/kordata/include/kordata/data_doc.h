// KorData: the data document.  The description of the data set is held in memory, the values
// in a temporary file of fixed-size binary rows (nCases rows of nVars doubles).
#pragma once

#include <QPointer>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "korapp/app_util.h"
#include "shared/gvd.h"

namespace kordata {

class CDataView;

inline constexpr double kUnset = -9.999E+301;
inline constexpr int kMaxCats = 15;

struct VARDESC {
  std::string szName;   // at most 8 characters
  std::string szLabel;  // at most 32 characters
  int32_t nType = 0;    // 0 OR, 1 CO, 2 CA, 3 CB, 4 CE, 5 FI
  std::array<double, 3> dMissCode{kUnset, kUnset, kUnset};
  double dMissLow = kUnset, dMissHigh = kUnset;
  int32_t nCats = 0;
};
using CATLABELS = std::array<std::string, kMaxCats>;  // labels of at most 8 characters
using CATVALUES = std::array<int32_t, kMaxCats>;

struct GALVIRSTRUCT {
  int32_t nStratumVar = 0, nClusterVar = 0, nDesignWeightVar = 0;
  std::array<int32_t, 5> nReserved{};
  int32_t nCases = 0, nVars = 0;
  std::array<double, 3> dMissCode{kUnset, kUnset, kUnset};
  double dMissLow = kUnset, dMissHigh = kUnset;
  double dMissValue = -999999.0;
  int32_t nMissTreat = 0;
  int32_t nCaseWeightVar = 0;
  // parallel arrays of nCapacity slots
  std::vector<VARDESC> pVarDesc;
  std::vector<CATLABELS> pCatLabels;
  std::vector<CATVALUES> pCatValues;
};

struct EXTERNDATA {
  uint8_t nFileKind = 0;  // 0 GVD, 1 KORVEL system data file, 2 ASCII
  uint8_t nMatrixKind = 0;
  uint8_t nMatrixPlace = 0, nMeansPlace = 0, nSDPlace = 0;
  uint8_t bFormatted = 0, bFull = 0;
  int32_t nGroup = 0;
  std::string szFormat;
};

struct LABSTRUCT {
  std::string name;   // at most 8 characters used
  std::string label;  // at most 31 characters used
};

// One data field of a FORTRAN format.
struct RANGE_ZNQ {
  int32_t first = 0, last = 0, decimals = 0, line = 0;
};
// Fields of a FORTRAN format text such as "(A8,2X,3F8.2,/,5F8.2)"; at most `maxFields`.
std::vector<RANGE_ZNQ> GetRangeFromFormat(const std::string& format, size_t maxFields);
// The text of one field read under its implied decimals ("  1234" under F6.2 is 12.34).
double FieldValue(const std::string& line, const RANGE_ZNQ& r);

class CDataDoc : public korapp::CDocument {
 public:
  CDataDoc();
  ~CDataDoc() override;
  CDataDoc(const CDataDoc&) = delete;
  CDataDoc& operator=(const CDataDoc&) = delete;

  GALVIRSTRUCT* GetGalvir() { return &galvir_; }
  int GetVarnum() const { return galvir_.nVars; }
  long GetRecnum() const { return galvir_.nCases; }
  void SetRecnum(long n) { galvir_.nCases = static_cast<int32_t>(n); }
  void SetWeight(int v) { galvir_.nCaseWeightVar = v; }
  int GetVarType() const;
  const std::string& GetTempDataFile() const { return szTempFile_; }
  int GetExternType() const { return extern_.nFileKind; }
  int GetExternMa() const { return extern_.nMatrixKind; }
  int Capacity() const { return nCapacity_; }
  // The document's view, made with the document (null once the view is gone).
  CDataView* GetDataView() const;

  int MemoryReInit(int n);
  GALVIRSTRUCT* GetGalvirCopy(int& nCap, int n) const;  // caller owns the copy
  void UpdateGalvir(const GALVIRSTRUCT* p);
  int IsMissing(double x, int var, long& count) const;
  int CheckDeletion(const std::vector<std::string>& lines);

  // Rows of the temporary data file: false when the row is not there.
  bool ReadRow(long row, std::vector<double>& values) const;
  bool WriteRow(long row, const std::vector<double>& values);

  bool OnOpenDocument(const QString& path) override;
  bool OnOpenDbmsDocument(const QString& path);
  bool OnSaveDocument(const QString& path);
  // Command 1233: exports the saved GVD file as CSV, tab-delimited, .sav or ASCII data.
  void OnFileExportKorvelData();

  int OpenGVDFile(const std::string& path);
  int SaveGVDFile(const std::string& path);
  int OpenDSFFile(const std::string& path);
  int SaveDSFFile(const std::string& path);
  int OpenASCIIFile(const std::string& path);
  int SaveASCIIFile(const std::string& path);
  void SetExtern(const EXTERNDATA& e, const std::vector<LABSTRUCT>& vars, long nCases, long nVars,
                 bool bNew);
  int OnNewExternFile();
  int CopyDataToAscii(const std::string& path) const;
  int CopyAsciiToData(const std::string& path);

 private:
  engines::GvdFile ToGvd(std::vector<double> data) const;
  void FromGvd(const engines::GvdFile& f);
  bool WriteTempRows(const std::vector<double>& data, int nVars);
  bool ReadTempRows(std::vector<double>& data) const;

  void RebuildView();

  QPointer<CDataView> view_;
  GALVIRSTRUCT galvir_;
  int nCapacity_ = 16;
  std::string szTempFile_;
  EXTERNDATA extern_;
};

}  // namespace kordata
