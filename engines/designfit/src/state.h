// Run state of DesignFit: channels, file names, the model description and its work tables.
#pragma once

#include <string>
#include <vector>

#include "dfitmemory.h"
#include "shared/run_files.h"
#include "shared/units.h"

namespace designfit {

// Units of a run.
enum Unit : int {
  kSyntax = 2,
  kReport = 3,
  kDeckCopy = 7,      // "tempfile@@.inp" while it is written
  kRawData = 8,
  kWork = 81,         // "designfit@@.dat"
  kRawCsv = 83,
  kResCsv = 85,
  kGvd = 87,          // the GVD file; later the finite-population file
  kTempData = 88,     // "tempdata@@.raw"
  kCodedRows = 89,    // "DUMMIES@@.TMP"
  kDesign = 91,       // "SURVEYDATA.INF"
  kRunLengths = 108,  // "tempfile.108"
  kKeptCases = 133,   // "dummies@@.tmp"
};

inline constexpr int kTable = 1000;     // entries of iws, rws, cws
inline constexpr int kWords = 5000;     // cells of the word stack
inline constexpr double kNoCode = -888888.0;
inline constexpr double kMissing = -999999.0;
inline constexpr char kNoFile = static_cast<char>(224);  // file name cell: no file named

// The end of a run through erstop or another stop: the report has its message.
struct Stop {
  int status = 1;
};

// Option codes.
enum Dist { MUL = 1, BER, POI, NBIN, BIN, NOR, INVG, GAM };
enum Link { LOGIT = 1, CLL, PROBIT, OLOGIT, LOG, IDEN, OPROBIT, OCLL, PWR };

// Model description: the settings of the syntax reader and the work tables, one-based.
struct Model {
  std::vector<int> iws = std::vector<int>(kTable + 1, 0);
  std::vector<double> rws = std::vector<double>(kTable + 1, 0.0);
  std::vector<std::string> cws = std::vector<std::string>(kTable + 1, std::string(9, ' '));
  std::vector<std::string> chnam;  // the word stack, words 1..n at chnam[0..n-1]

  std::string title = std::string(80, ' ');
  bool gvd = false;
  std::string gvdName;             // the GVD file as the syntax names it
  std::string rawFile;             // INFILE= name as written
  double missing = kNoCode;        // missing-value code of the run
  std::string samplingFile = std::string(1, kNoFile);
  std::string populationFile = std::string(1, kNoFile);
  int link = IDEN, pwr = 0, dist = NOR, intercept = 0, dispersion = 0, scale = 2;
  int dispersionWritten = 0;       // DISPERSION=YES itself, before SCALE=ML sets the flag
  int method = 1, maxiter = 100;
  double converge = 1.0E-5;
  int iterdetails = 0, rawdata = 0, residuals = 0, varadjust = 0;
  int ncategorical = 0;
  bool bernoulliColumn = false;    // BER with one 0/1 response column: it gives both indicators
  std::vector<std::string> responseFault;  // why the first case whose response the model cannot
                                           // have is refused (empty: none); said after the model check
  std::vector<std::string> inputNames;     // the INPUT= names, in column order
  long casesRead = 0;              // cases of the data file
  std::string largestResponse;     // the single response of largest size and where it is
                                   // ("y = 1e300 in line 2 of d.dat"); "" for none
  std::string largestOffset;       // "the offset o = 1e200 in line 2 of d.dat" (of largest size); "" for none
  double offsetSize = 0.0;         // its value
  long gvdLeft = 0;                // cases of a GVD file left out for a missing MUL or BER response
  long psusRead = 0, psusLeft = 0; // its PSUs (stratum and cluster pairs), and those with no case kept
  long zeroTrials = 0;             // BIN cases left out of the last data reading for having no trials
  CaseVector work;                 // the records of the data pass, in case order; the design sort
                                   // writes them on the work file in its order

  // from the GVD reader
  int nd = 0;                      // variables of the GVD file
  int nvp = 0;                     // columns of "tempdata@@.raw" before the indicators
  int c = 0;                       // response indicator columns
  int constcol = 0;                // the constant column that absent roles point at
  bool rawConstant = false;        // the constant column is appended to text records
  bool dummyResponse = false;      // first scan: MUL or BER
  std::string responseName = std::string(8, ' ');
};

// What a run needs besides the model description.
struct Run {
  engines::UnitTable units;
  engines::RunFiles files;         // what the run reads and writes
  int winmode = 1;
  std::string syntaxName;          // as given
  std::string outputName;
  std::string stemname;            // output name up to and including its last point
  int stempos = 0;
  std::string syntaxDir;           // folder of the syntax file ("" for the current folder)
  std::string scratch;             // private folder of the scratch files
  bool deckCopy = false;           // the syntax channel is "tempfile@@.inp"

  std::string scratchFile(const std::string& name) const { return scratch + "/" + name; }
  // An export: the output name up to, not including, its last point, followed by the suffix.
  std::string exportName(const std::string& suffix) const {
    return (stempos > 0 ? stemname.substr(0, stemname.size() - 1) : std::string()) + suffix;
  }
};

// Connects an export of the run (staged: an earlier file stays until the new one is complete),
// refusing a name that is one of the run's inputs.
void openExport(Run& run, int unit, const std::string& name, const std::string& use);

}  // namespace designfit
