// KorData: the data document.  The description of the data set is held in memory, the values
// in a temporary file of fixed-size binary rows (nCases rows of nVars doubles).
#pragma once

#include "korutils/utils.h"

#include <functional>

#include <QPointer>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "korapp/app_util.h"
#include "korapp/graph_data.h"
#include "kordata/galvir_struct.h"
#include "kordata/plot_types.h"
#include "shared/gvd.h"

namespace kordata {

class CDataView;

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
  // Sorts the cases of the temporary data file by variable `var`, descending for order 1,
  // reporting its progress; 0 when sorted, 1 when `progress` stopped it, -1 when the sorted file
  // could not be written (the cases are as they were in both cases).
  int ProcessData_Sort(int var, int order, const korutils::ProgressFn& progress = {});
  // The last save of a GVD file was stopped by the user (the file was not written).
  bool SaveStopped() const { return saveStopped_; }

  // Rows of the temporary data file: false when the row is not there.
  bool ReadRow(long row, std::vector<double>& values) const;
  // Every row of the temporary data file in order, read in one pass: `each` gets the row's number
  // and values and returns false to stop.  False when a row could not be read.
  bool ForEachRow(const std::function<bool(long row, const std::vector<double>& values)>& each) const;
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
  // The GALVIR command file `syntaxPath` on this data set, its SY line naming the document's
  // path; false after a message when it cannot be written.
  bool BuildGALVIRSyntax(const std::vector<std::string>& lines, const std::string& syntaxPath, int bMissing,
                         long nMode, int bRE, int bAppend);
  int CopyDataToAscii(const std::string& path) const;
  int CopyAsciiToData(const std::string& path);

  // Charts of the Graphs menu: compute the chart data, draw them in the graph window; 1, or 0
  // (after a message where there is one) when nothing is drawn.  Variables count from 0.
  int ProcessData_Univariate(UNIVARIATE_PLOTS_TYPE type, int var, int bNormal, int bCurve, int nBins);
  int ProcessData_Bivar(int x, int y, int kind);
  int ProcessData_3DChart(int x, int y, int kind);
  int ProcessData_MatrixPlot(int n, const int* vars);
  korapp::GRAPHSTRUCT* GetGraph() { return &graph_; }

 private:
  // The values of variables `vars` of every case in which none of them is missing.
  std::vector<std::vector<double>> ValidCases(const std::vector<int>& vars) const;
  // Hands the record to the graph window, then deletes the chart data files.
  void ShowGraph(const std::vector<std::string>& files);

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
  korapp::GRAPHSTRUCT graph_;
  bool saveStopped_ = false;
};

}  // namespace kordata
