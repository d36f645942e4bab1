// Per-run state of nivostat7: the shared records of the engine as one object passed by
// reference. Element numbers of IWS, RWS and CWS stay one-based (element 0 is unused),
// because the data steps and the estimation address them by number.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "shared/scratch_folder.h"
#include "shared/units.h"

namespace nivostat {

// Thrown by erstop; the program's entry catches it and exits with the status.
struct ErrorStop {
  int status = 1;
};

// Paragraph keywords in table order (the number is the index into the start and end arrays).
inline constexpr int kParagraphs = 30;
enum Paragraph {
  OPTIONS = 1, INFILE, INPUT, ID1, ID2, ID3, RANDOM1, RANDOM2, RANDOM3, FIXED, RESPONSE,
  MISSING_DAT, CONTRAST, TITLE, COV1VAL, COV2VAL, COV3VAL, COV1PAT, COV2PAT, COV3PAT, FIXVAL,
  MISSING_DEP, SUBPOP, WEIGHT1, WEIGHT2, WEIGHT3, MODEL, COVARIATES, DUMMY, FIXPAT
};

// Array limits passed to the parser.
inline constexpr int kIwsSize = 5000;
inline constexpr int kRwsSize = 2;  // the real words: the two missing-data codes
inline constexpr int kCwsSize = 2000;
inline constexpr int kWordLimit = 5000;

// The name words of the model description (one-based, 8 characters each, room for kCwsSize as
// the parser checks): a word not yet set reads as blanks, and storage is taken only up to the
// highest word set.
class Words {
public:
  std::string& operator[](size_t i) {
    if (i >= w_.size()) w_.resize(i + 1, blank());
    return w_[i];
  }
  const std::string& operator[](size_t i) const { return i < w_.size() ? w_[i] : blank(); }
  void clear() { w_.clear(); }  // every word blank

private:
  static const std::string& blank() {
    static const std::string b(8, ' ');
    return b;
  }
  std::vector<std::string> w_;
};

// Model-type codes.
enum ModelCode { kGeneral = 1, kMultivariate = 2, kSingleLevel1 = 3, kShifted = 4, kLogitTransient = 5, kCurve = 6 };

struct DataSummary {
  double altDeviance = 0.0;  // words 1-2
  double deviance = 0.0;     // words 3-4
  int nfree = 0;             // word 5
  int altNfree = -9;         // word 6
  int summary = 1;           // word 7
  int effects = 0;           // word 8
  int continuation = 0;      // word 9
  int acm = 0;               // word 10
  int covbw = 0;             // word 11
};

struct Opti {
  double converge = 0.001;  // words 1-2
  int method = 1;           // word 3
  int ols = 1;              // word 4
  int maxiter = 10;         // word 5
  int output = 0;           // word 6
};

struct Nonlinear {
  double converge = 0.001;
  int method = 1;
  int maxiter = 10;
  int quadpts = 10;
  int all = 0;
};

struct WeightVars {
  std::array<int, 3> iwsPos{};  // words 1-3
  std::array<int, 3> cwsPos{};  // words 4-6
  std::array<int, 3> count{};   // words 7-9
  int on = 0;                   // word 13
  std::vector<double> factors;  // r1, r2, r3 of each record in storage order
  std::array<double, 2> popFactor{};   // pop_factor
  std::array<double, 2> design{1.0, 1.0};  // survey_design: the design scale factors
};

struct NoDummies {
  int count = 0;
  std::string first, last;
};

struct State {
  engines::UnitTable units;

  int console = 6;                // /console/
  int gvdfile = 0;                // /gvdfile/ word 1: data from a GVD file
  int windowMode = 1;             // /gvdfile/ word 2: 0 with -NWIN
  std::string statementsName;     // /chrcom/
  std::string outputName;
  std::string dataName;
  std::string dataOpenFailure;    // why the data file could not be opened last
  std::string contrastName;       // first character code 224: none
  std::string title;
  std::string pathnam;            // output name up to and including its last "."
  // the report's lines since its last blank line (at most a screenful): the reason a stop
  // repeats on standard error
  std::vector<std::string> lastLines;
  // a fit of the run stopped at its iteration limit: the run ends with status 1
  int limitReached = 0;
  const engines::ScratchFolder* scratch = nullptr;  // the run's private folder of scratch files
  // that folder (with "/"), made when first asked for
  std::string scratchDir() const { return scratch ? scratch->path() : std::string(); }
  // The fixed- and random-part tables of the latest iteration after the first, listed once the
  // fit ends; held while a problem is open.
  struct IterationTables {
    bool open = false;
    std::vector<std::string> fixed, random;
  } tables;
  std::string folder;             // folder of the user's statements file: bare names start there

  DataSummary summary;
  Opti opti;
  Nonlinear nonlinear;
  int link = 0;
  double addfreq = 0.05;

  // /observ/
  double missing = -999999.0;
  double missingDep = -999999.0;
  int ncases = 0;

  int model = kGeneral;  // /models/
  int nlev2Units = 0;    // /params/ word 2
  long long capacity = 8000000;  // /dimens/ word 1
  std::array<int, 5> files{};    // /files/ words 1-5

  WeightVars weights;
  std::array<int, 13> nlmodel{};           // /nlmodel_pars/, one-based words 1-12
  std::array<std::string, 8> nlcovars{};   // response, fixed, B1-B3, C1-C3 names
  int nlcovarsPresent = 0;
  int covariates = 0;
  NoDummies noDummies;

  // paragraph_info
  std::array<int, kParagraphs + 1> start{};
  std::array<int, kParagraphs + 1> end{};

  // model description (one-based)
  std::vector<int> iws = std::vector<int>(kIwsSize + 1, 0);
  std::vector<double> rws = std::vector<double>(kRwsSize + 1, 0.0);
  Words cws;
  std::vector<std::string> chnam;  // the word stack, words 1.. at [0..]
  int statementLine = 0;           // lines of this problem's statements read by the scanner

  // results of the data step
  std::vector<int> nlev1;   // NLEV1_TEMP (one-based)
  std::vector<int> nlev2;   // NLEV2_TEMP (one-based)
  std::vector<double> dataset;  // the in-memory record store
  std::vector<int> iselect;     // multivariate layout: the response (from 1) of each record
  std::vector<std::string> labels;  // logit layout: 12-character labels of the list entries (one-based)
  int n3 = 0;
  int nfix = 0, nr1 = 0, nr2 = 0, nr3 = 0;

  int idFlag = 0;          // statements mention ID3, ID1, RANDOM3, RANDOM1 or SUBPOP
  int responses = 0;       // RESPONSE names kept for pass 2
  std::vector<double> minVals, maxVals;
  // the data file's records as the counting pass read them, served again to the data step
  // (held only while they fit the record store's capacity)
  struct HeldRecords {
    bool held = false;
    std::vector<double> values;
    std::string shortEnd;  // the read error of a last record cut short
  } records;
};

// Scratch files of the run, all in the private folder.
inline constexpr const char* kTempStatements = "tempfile@@.inp";
inline constexpr const char* kTempData = "tempdata@@.raw";
inline constexpr const char* kDummies = "dummies.tmp";
inline constexpr const char* kContinuation = "fortunit113.inp";

}  // namespace nivostat
