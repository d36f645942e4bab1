// Per-run state of korvel87: one struct per common area, gathered in one object
// that the routines take by reference. Word numbers in comments only where a file
// format or another routine refers to them.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input/read_state.h"
#include "shared/run_files.h"
#include "shared/units.h"
#include "workarray/dim.h"
#include "workarray/work_array.h"

namespace korvel {

// /LUNITS/: unit numbers of the run's main files.
struct Lunits {
  int command = 2;   // word 1
  int report = 3;    // word 2
  int unit7 = 7;     // word 3
  int console = -1;  // word 4: 6 = standard output, negative = no console
};

// /LIMITS/
struct Limits {
  int line = 1024;  // longest command line
  int name = 192;   // longest file name
};

// /PLATFORM/: the platform code keeps its desktop value; the separator is "/".
struct Platform {
  int code = 1;
  char separator = '/';
  std::string binaryForm = "binary      ";
};

// /CURDIR/: directory of the command file (with its trailing separator).
struct Curdir {
  std::string text;  // up to 192 characters
  int length() const { return static_cast<int>(text.size()); }
};

// /L2UP/: upper-case conversion bounds.
struct L2up {
  int low = 97;
  int high = 122;
  int offset = 32;
};

// /LINEOF/
struct Lineof {
  int endOfInput = 0;  // word 1: main input has ended
  int word2 = 0;
  int problemEnd = 0;  // the line that ends the problem (OU, End of Problem) has been read
};

// The records of a separate raw-data file that a free-form read takes: the unit while such a
// read goes on (-1 otherwise), the records read from it so far, the last of them that held
// values, and those of the current read that did (by their counts).
struct RawRecords {
  int unit = -1;
  int64_t read = 0;
  int64_t lastWithValues = 0;
  std::vector<int64_t> withValues;
};

// The rest of a line of a separate data file that a data line left unread, with the file and
// the position the unit stood at (a later line that reads on in the file starts there).
struct HeldRead {
  std::string name;
  int64_t at = -1;
  ReadState rs;
};

// /SYNERR/
struct Synerr {
  int count = 0;  // syntax errors and counted warnings of the problem
};

// /LUNMAX/
struct Lunmax {
  int highest = 0;  // highest unit lfile has used
};

// Numbered 32-bit words of a common area whose words the routines address by number:
// w(k) is word k, k = 1..N.
template <int N>
struct Words {
  std::array<int32_t, N> word{};
  int32_t& w(int k) { assert(k >= 1 && k <= N); return word[k - 1]; }
  int32_t w(int k) const { assert(k >= 1 && k <= N); return word[k - 1]; }
};

// /PARM/: words 2 and 3 place the matrix-language selection; word 8 no x-variables.
struct Parm : Words<8> {};

// /WEIGHTING/: words 1-4 stratum, cluster, case-weight and weight switches; 6-8 the stratum,
// cluster and weight variable numbers.
struct Weighting : Words<8> {};

// /REVISION/: the version stamp (30 characters).
struct Revision {
  std::string text = "KORVEL872_03/28/2005          ";
};

// /MLMISS/: word 7 is the pass of a missing-data or multi-level run (0 ordinary, 1 first
// pass, 2 second pass); words 5-6 the estimator's second-derivative matrix and its scale.
struct Mlmiss : Words<8> {
  int32_t& pass() { return w(7); }
  int32_t pass() const { return w(7); }
  std::vector<double> information;  // word 5: packed, NOI2 doubles
  double scale = 0.0;               // word 6
  // the full-information fit: -2 ln L, the chi-square against the saturated model and the
  // iteration in which it converged (the limit plus one when the limit, IT= or 1000, ended
  // the iterations)
  double m2lnl = 0.0;
  double chiSquare = 0.0;
  double cases = 0.0;   // the cases of all groups in the fit
  int32_t iterations = 0;
  bool limitReached = false;
};

// /MSEMFILES/: input, output and a third name; word 145 the window flag.
struct Msemfiles {
  std::string input;
  std::string output;
  std::string third;
  int window = 1;  // word 145: 1 unless NWIN
  int word146 = 0;
};

// /CHKBIN/: check values of binary files.
struct Chkbin {
  double first = 2.3;
  double second = 123.456789012345;
};

// /WFILE/: name 1 the last binary input named through lfile kind 30; name 2 the DSF name.
struct Wfile {
  std::string name1;
  std::string name2;
};

// /CHRSET/: character 3 is the superscript two.
struct Chrset {
  char superscriptTwo = static_cast<char>(253);
};

// /MEANS/: word 1 set when mean vectors exist; words 2-5 offsets of TY, TX, AL, KA; word 6
// the offset after them.
struct Means : Words<6> {};

// /REP/: word 1 repetitions asked, word 2 the current repetition, words 3-4 per problem,
// 5-6 units of the estimate and standard-error files, 8 the repetitions with a report.
struct Rep : Words<8> {};

// /CONSTR/: NCON, NTH, ITHKA, NAP.
struct Constr : Words<4> {
  int32_t& ncon() { return w(1); }
  int32_t& nth() { return w(2); }
  int32_t& ithka() { return w(3); }
  int32_t& nap() { return w(4); }
};

// The constraints record: the program compiled from the CZ lines (one record per entry: a
// three-character operation code and two values) and the tables that tie it to the parameters.
// The compiler appends records to the scratch file "constr.fil" (unit 56) and counts them here;
// setdelta reads them back (from that file, or from an MSF file) into oper and comp and sets
// present. A model has either these constraints or the CO/IR code of Constr, never both.
struct Nlcon {
  int32_t nrec = 0;     // entries of the program
  int32_t nnlc = 0;     // constraints (one "SX#" entry each)
  int32_t ntemp = 0;    // largest temporary index of the program
  int32_t present = 0;  // 1 once the program is loaded and linked to the parameters
  std::vector<std::string> oper;  // nrec operation codes of three characters
  std::vector<double> comp;       // 2 nrec values: V1 and V2 of entry r at 2(r-1), 2(r-1)+1
  std::vector<int32_t> ncond;     // nnlc: the parameter position each constraint defines
  std::vector<int32_t> lcond;     // nnlc: how many dependencies each constraint has
  std::vector<int32_t> ldep;      // the dependencies (parameter positions), constraint by constraint
  std::vector<double> cdelt;      // derivatives of the defined parameters, NOI - NCON per constraint
  std::array<double, 2> last{};   // the compiler's value slots: an entry that uses one slot
                                  // leaves the other as the previous entry wrote it
};

// /DATAFORMAT/: the data format (400 characters, "*" = free format); word 101.
struct Dataformat {
  std::string format = std::string("*") + std::string(399, ' ');
  int word101 = 0;
};

// /MISSFILE/, /GALVIR/, /NOSCALE/, /IDUMP/, /TALMORE/, /NOADJCHI/, /FITTAB/, /STREAMS/,
// /PLT/, /LTH/, /NEQ/: one-word areas (word 1).
struct Missfile : Words<1> {};

// The missing-data step of raw data (/OLDVALUES/, /MISSING_SYMBOL/, /WITHINCOV/ and the
// parser's list): what one group leaves for the next and for the full-information pass.
struct MissingData {
  double sumMinus2LnL = 0.0;     // -2 ln L of the EM solutions, summed over the groups
  bool emUnsettled = false;      // an EM solution of the sum stopped at the iteration limit
  int32_t gvdCopied = 0;         // the group's cases came from a GVD file
  double symbol = -999.999999;   // the missing-value code in force for the patterns
  double fractionObserved = 1.0; // fraction of the analysed values that are present
  std::array<int32_t, 3> withincov{};  // selected variables, their packed size, SE flag
  std::vector<int32_t> iselvars;       // the parser's list (1-based positions)
  int32_t nsel = 0;              // analysed variables listed by the parser
  int32_t npred = 0;             // predictors listed by the parser
  std::vector<int32_t> emBlocks; // the groups whose EM block "for96.tmp" holds, in order
  std::vector<int64_t> caseStart;  // byte offset of each group's first case in "for87.tmp"
  // The groups' cases as the pattern step took them from "for87.tmp" (where they start, the
  // records, values a record, the analysed columns, the code and /WEIGHTING/), so that their
  // raw-case records can be written when they are asked for.
  struct PatternCases {
    int64_t start = 0, records = 0;
    int32_t ninput = 0;
    std::vector<int32_t> columns;
    double code = 0.0;
    std::array<int32_t, 8> weighting{};
  };
  std::vector<PatternCases> patternCases;
  bool caseRecordsWritten = true;  // "for105.tmp" holds the records of every group above
};
struct Galvir : Words<1> {};
struct Noscale : Words<1> {};
struct Idump : Words<1> {};
// /TALMORE/: word 1 set while a plain-language problem is to have its solution printed as
// equations (the input sets it; a "KORVEL Output" sentence clears it again).
struct Talmore : Words<1> {
  int32_t& equationForm() { return w(1); }
  int32_t equationForm() const { return w(1); }
  // A variance that a sentence sets free in a group after the first: its pattern position,
  // the line of the sentence and the variable's name.
  struct FreedVariance {
    int64_t position = 0;
    int64_t line = 0;
    std::string name;
  };
  std::vector<FreedVariance> freedLater;
};
struct Noadjchi : Words<1> {};
struct Fittab : Words<1> {};
struct Streams : Words<1> {};
// /PLT/: word 1 the number of parameter plots (at most 10); then their positions and the
// lower and upper ends of their ranges.
struct Plt : Words<1> {
  std::array<int32_t, 10> position{};
  std::array<float, 10> lower{};
  std::array<float, 10> upper{};
};
struct Lth : Words<1> {};
struct Neq : Words<1> {};

// /XTIME/: processor time at the start of the run and the time limit (seconds).
struct Xtime {
  float start = 0.0f;        // word 1
  float limit = 172800.0f;   // word 2
  // the last reading of the processor time used (seconds; < 0 none yet) and the monotonic
  // wall clock (seconds) when it was taken
  double usedMark = -1.0;
  double wallMark = 0.0;
};

// /OUTP/: words 1-2 the missing-value code of raw data (a double); words 3-19 integers:
// RS, EF, VA, MI, IIM, IIS, IME (method), INS, IO, IOB, LFA, LRG, LRR, LAL, MV, word 18
// (instrumental variables), SO. w(1) and w(2) are not used.
struct Outp : Words<19> {
  double missingCode = -999.999999;
  int32_t& ime() { return w(9); }
  int32_t ime() const { return w(9); }
};

// /KORVEL_MSEM/: word 6 set for a multi-level problem ("$CLUSTER").
struct KorvelMsem : Words<6> {};

// /OPTS/: word 1 no MSF / no path diagram (repeated or modified runs), word 2 EMPTY,
// word 4 PLOTS.
struct Opts : Words<4> {};

// /IBM_MEMORY/: running offset of a partition, then the work-array count in doubles.
struct IbmMemory {
  int64_t count = 0;
};

// /FORM/: double word 1 the ridge constant, later the constant of the ML fit function;
// words 3-6 the 16-character number format; words 7 TO, 8 MF, 9 added degrees of freedom,
// 10 GF, 11 ND. w(1)..w(6) are not used.
struct Form : Words<11> {
  double constant = 0.001;
  bool ridgeAsked = false;  // RC= given: the ridge of a matrix that is not positive definite
  std::string numberFormat = std::string(16, ' ');
};

// /CONV/: EP and IC (doubles, words 1-4), then IT (5), AD (6), MT (7), XL (8), XI (9).
struct Conv : Words<9> {
  double ep = 1.0e-6;
  double ic = 5.0e-11;
};

// /DAUTO/: three doubles (words 1-6: the largest modification index, its expected change, the
// significance level in percent), then integers words 7-12 (the parameter to be freed, 0 = no
// further modification; matrix, row, column and group of the largest index; its position).
struct Dauto : Words<12> {
  std::array<double, 3> d{};
  std::vector<double> start;  // start values of the next automatic-modification run
  int32_t code = 0;           // specification code of the element of the largest index
  double value = 0.0;         // its current value
};

// /PPATH/: word 1 the path-diagram flag; words 2-7 single-precision settings.
struct Ppath {
  int32_t diagram = 0;
  std::array<float, 6> values{};  // words 2-7
};

// /NOINV/, /CHIIND/: first doubles.
struct Noinv {
  double first = 0.5;
};
struct Chiind {
  double first = -1.0e10;
};

// /LW/: word 1 weight-matrix elements per group; word 2 covariances rather than variances.
struct Lw : Words<2> {};
// /EFAP/: factor-analysis requests.
struct Efap : Words<4> {};
// /REGR/: word 1 regression lines present.
struct Regr : Words<4> {};
// /SPSS_INFO/: words 1-2 the code of SPSS system-missing values; word 3 the kind of matrix an
// SPSS matrix file supplied (2 COV, 3 CORR).
struct SpssInfo : Words<3> {
  double missingCode = 0.0;
};
// /PARFIX/
struct Parfix : Words<2> {};
// /GROUP/: word 1 current group, word 2 the offset after the pattern piece, word 3
// (group - 1) * NPAR.
struct Group : Words<3> {};

// /GVDFILE/: GVD file name (192 characters).
struct Gvdfile {
  std::string name;
};

// /MLAB/: the twelve long matrix names.
struct Mlab {
  std::array<std::string, 12> names;
};

// /KFIX/
struct Kfix : Words<24> {};

// /IDENT/: filled by the results phase.
struct Ident {
  double chisq = 0.0;   // words 1-2
  float pvalue = 0.0f;  // word 3
  float rmsea = 0.0f;   // word 4
  int32_t matrix = 0;   // word 5: matrix code of the first parameter that may not be identified
  int32_t word6 = 0;
  int32_t word7 = 0;
  int32_t df = 0;       // word 8
};

// /SURVEY_DESIGN/: what the design-based step of the full-information fit left: whether its
// sandwich covariance replaced the model-based one, the chi-square scale factor, and the
// strata and PSUs found (0 with a weight alone).
struct SurveyDesign {
  bool applied = false;
  double chisqScale = 0.0;
  int32_t nstrata = 0, npsu = 0;
};

// /FULLSYM/: form of the last matrix sentence: 'F' full, 'S' symmetric, blank otherwise.
struct Fullsym {
  char form = ' ';
};

// /USEFIML/: word 1 set when raw data with a stratum, cluster or weight go to the
// missing-data estimator.
struct Usefiml : Words<1> {};

// /FSP/: the state the minimisers share with the line search.
struct Fsp {
  double step = 1.0;       // words 1-2: first trial step of the next line search
  double ratio = 0.1;      // words 3-4: slope ratio of the acceptance test
  double expand = 2.0;     // words 5-6
  double contract = 0.75;  // words 7-8
  double eps = 1.0e-6;     // words 9-10: copy of EP
  int32_t tries = 20;      // word 11: copy of MT
  int32_t iter = 0;        // word 12: iteration counter (read by the results phase)
  int32_t print = 0;       // word 13: technical output wanted
};

// /ADMIS/: word 1 set when an admissibility check failed.
struct Admis : Words<1> {};

// /LAMM/: word 1 set when the augmented moment matrix is analysed.
struct Lamm : Words<1> {};

// Scratch of the fit functions, kept between evaluations so that an iteration allocates
// nothing: dense copies of packed matrices and the rows known to be zero.
struct FitScratch {
  std::vector<double> full1, full2;
  std::vector<double> ly, lx, ga, ph, ps;  // the parameter matrices, dense by rows
  // the nonzero rows of each column of LX (column c at (c - 1) NX, ascending), their number,
  // and room for the union of two columns' rows and for those rows of the two columns
  std::vector<int> lxRows, lxCount, merged;
  std::vector<double> lxi, lxj;
  std::vector<unsigned char> zeroRow;
  std::vector<double> acc;  // sums formed side by side
};

// The information matrix (packed, not inverted) last computed, and the parameter area (slot
// ISOL, the elements of every parameter matrix) it was computed at, so that the last check of
// the minimiser, the test of the final point and the standard errors compute it once.
struct InformationCache {
  bool valid = false;
  int method = 0;  // OU ME and the pass of a full-information fit it was computed for
  int pass = 0;
  std::vector<double> at;
  std::vector<double> matrix;
  bool meansAsCases = false;  // the means were weighed as the covariance matrix of the estimates takes them
  // ULS with a mean structure whose means the second-order stage moved off a saddle at the
  // sample means: the information takes in the share of the mean residuals d in the
  // covariance residuals S - Sigma + dd' (it vanishes where d does)
  bool meansMoved = false;
};

// The whole per-run state. Routines add their areas here, one struct each.
struct State {
  engines::UnitTable units;
  engines::RunFiles runFiles;  // inputs and outputs of the run, for the same-file rule
  bool reportIsInput = false;  // an input was named as the report: the old file is given back
  std::string scratch;         // the run's scratch folder, with a trailing "/" ("": the command folder)
  Lunits lunits;
  Limits limits;
  Platform platform;
  Curdir curdir;
  L2up l2up;
  Lineof lineof;
  RawRecords rawRecords;
  std::map<int, HeldRead> heldReads;  // by unit
  Synerr synerr;
  Lunmax lunmax;
  Dim dim;
  Parm parm;
  Weighting weighting;
  Revision revision;
  Mlmiss mlmiss;
  SurveyDesign surveyDesign;
  Msemfiles msemfiles;
  Chkbin chkbin;
  Wfile wfile;
  Chrset chrset;
  Means means;
  Rep rep;
  Constr constr;
  // the bounds of the IR lines as read, by their cell of the constraint code (which holds them
  // in single precision: 0.05 there is 0.0500000007)
  std::map<int64_t, double> intervalBounds;
  Nlcon nlcon;
  Dataformat dataformat;
  Missfile missfile;
  MissingData missing;
  Galvir galvir;
  Noscale noscale;
  Idump idump;
  Talmore talmore;
  Noadjchi noadjchi;
  Fittab fittab;
  Streams streams;
  Plt plt;
  Lth lth;
  Neq neq;
  Xtime xtime;
  Outp outp;
  KorvelMsem korvelMsem;
  Opts opts;
  IbmMemory ibmMemory;
  Form form;
  Conv conv;
  Dauto dauto;
  Ppath ppath;
  Noinv noinv;
  Chiind chiind;
  Lw lw;
  Efap efap;
  Regr regr;
  SpssInfo spssInfo;
  Parfix parfix;
  Group group;
  Gvdfile gvdfile;
  Mlab mlab;
  Kfix kfix;
  Ident ident;
  // the problem's arrays (the driver allocates them)
  WorkArray work;
  LabelArray labels;
  Fullsym fullsym;
  Usefiml usefiml;
  Fsp fsp;
  Admis admis;
  Lamm lamm;
  FitScratch fitScratch;
  InformationCache information;
  // the 35 fit measures of the fit record; a measure not formed for a model keeps the value
  // of the run's previous model
  std::array<double, 35> fitMeasures{};
  // selection table of the matrix language: entry (g - 1) IPPQ + i (one-based) is the input
  // variable selected as model variable i of group g, or -999
  std::vector<int32_t> selectionTable;
  // The whole names of the labels that were cut to 8 characters (the label as stored, right-
  // adjusted, to the name as written), so that a name is matched whole, never by its start.
  std::map<std::string, std::string> longNames;
  // modification index and expected change of every parameter position (running counter over
  // all groups), left by the modification indices for the MSF file; empty when not computed
  std::vector<double> elementMi;
  std::vector<double> elementChange;
  // standardized solutions: the pooled variances of the variables over the groups (y, x, eta,
  // ksi), their square roots after the last group
  std::vector<double> pooledDeviations;
  // the final-point test of the problem's fit: what it rejected ("" when it passed or did not run)
  std::string finalPointRejected;
  // the parameters (numbers) of the fit held on a bound of their interval (IR lines)
  std::vector<int32_t> heldOnBound;
  // an exploratory factor analysis of the run had no solution or printed one that is none
  bool factorAnalysisFailed = false;
  // why the independence model of the fit statistics has no solution (empty: it has one)
  std::string independenceRejected;
  // the free parameters (numbers) that the initial estimates of the problem left where they
  // were, because no equation of theirs could be solved
  std::vector<int32_t> unsolvedStart;
};

}  // namespace korvel
