// Per-run state of galvir27: one struct per named record, gathered in one object
// that the routines take by reference. Fields are named as the records name them
// (`para.ni` is State::para.ni). Start values are those of program start; `comini`
// resets the problem fields before every problem.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/run_files.h"
#include "shared/scratch_folder.h"
#include "shared/spss.h"
#include "shared/units.h"

namespace galvir {

// ---------------------------------------------------------------- run records

// platform: the platform code keeps its desktop value; the separator is "/".
struct Platform {
  int code = 1;
  char separator = '/';
  std::string binaryForm = "binary      ";  // 12 characters
};

struct Limits {
  int line = 1024;  // longest command line
  int name = 192;   // longest file name
};

// lunits: command file, report, console (-1 when the console is off).
struct Lunits {
  int input = 2;
  int report = 3;
  int console = 6;
};

// A progress line of a pass over the cases not yet shown: its text with the count to be written
// in characters 27-32.
struct HeldProgress {
  bool held = false;
  std::string text;
  double count = 0.0;
};

struct Lunmax {
  int highest = 10;  // highest unit number in use
};

// curdir: folder of the command file, ending with its separator; empty when none.
struct Curdir {
  std::string text;
  int length() const { return static_cast<int>(text.size()); }
};

struct L2up {
  int low = 97;
  int high = 122;
  int offset = 32;
};

struct Chrset {
  std::array<int, 3> codes{127, 127, 253};
};

// korvel: 1 once a name was met that the structural-equation language lacks.
struct Korvel {
  int flag = 0;
};

struct Simul {
  int isim = 0;
};

struct Altpar {
  int iap = 0;
};

struct Revision {
  std::string text = "GALVIR272_03/29/2005";  // 30 characters, blank-padded on output
};

// gvdf: GVD output file and its two flags.
struct Gvdf {
  std::string name;  // at most 192 characters
  int write = 0;     // write flag
  int carry = 0;     // carry-over flag (descriptors from "gvd_info.tmp")
};

// GVD header values held from one GVD file of the run to the next, and the descriptors of
// the input file carried over from "gvd_info.tmp".
struct GvdDescriptor {
  std::string name;                           // without padding
  int flag = 1;                               // 1 continuous, 0 ordinal
  int ncat = 0;
  std::array<std::string, 15> labels{};       // stored label bytes (at most 8)
  std::array<int32_t, 15> values{};
};
struct GvdHeld {
  int stratum = 0;
  int cluster = 0;
  int weight = 0;
  std::array<int32_t, 5> reserved{};
  int missingFlag = 0;                        // carried-over last two header fields
  int freqWeight = 0;
  std::vector<GvdDescriptor> old;             // carried-over descriptors
};

// chkbin: check values that open the binary asymptotic files.
struct Chkbin {
  double first = 2.72;
  double second = 123.456789012345;
};

struct Imputedata {
  int mode = 0;         // 0 none, 1 EM, 2 MC; negated when no follow-up run was asked for
  int longestLine = 0;  // length of the longest command line
};

// Statement reader of the command language: per unit, the text left after the last ";" and
// the last physical line (read again after `backspace`).
struct Reader {
  std::map<int, long> lines;                  // physical lines read since open or rewind
  std::map<int, std::string> rest;
  std::map<int, std::string> last;
  std::map<int, bool> pushedBack;
  // the lines of the free-format case being read, in buffers kept from case to case
  std::vector<std::string> caseLines;
  std::vector<double> lineValues;  // the values of a data line read straight
};

// ------------------------------------------------------------ problem records

struct Para {
  int ni = 0;            // total number of input variables
  int no = 0;            // number of cases (0: read to the end)
  int ma = 7;            // matrix type code (7: not given)
  int tr = 1;            // missing-data treatment (0 pairwise, 1 listwise)
  int qq5 = 5;
  int fo = 0;            // format lines follow
  int mc = 15;           // maximum categories of an ordinal variable
  int qq8 = 0;
  double xmiss = -999999.0;  // missing-value code
  int wp = 1;            // print width: 1 narrow, 0 wide
  int iwe = 0;           // frequency-weight variable (extra column of each case)
  int pa = 0;
  int pv = 0;
  int ms = 0;
  int deftype = 0;       // default variable type: -1 ordinal, 0 continuous
  int wi = 12;           // output field width
  int nd = 3;            // output decimals
  float vr = 0.5f;
};

// lda: data files of the problem (at most kMaxDataFiles).
inline constexpr int kMaxDataFiles = 10;
struct DataFile {
  int unit = 0;
  std::string name;      // as connected: its unit may be closed once its cases are read
  int nvar = 0;          // number of variables in this file
  int needsFormat = 0;   // its format is still to be read
  std::string format;    // format area, at most 640 characters
};
struct Lda {
  int nfile = 0;
  std::array<DataFile, kMaxDataFiles> file{};
};

struct Tech {
  int bt = 1;
  int xt = 0;
  int xm = 0;
  int pt = 0;
  float ep = 0.1f;       // RMSEA of the close-fit hypothesis (EP)
  int xs = 0;
  int xu = 0;
};

struct Memread {
  int npass1 = 0;        // three fields of the data pass
  int npass2 = 0;
  int npass3 = 0;
  int bs = 0;            // bootstrap samples (-1: given without a value)
  int ix = 0;            // random seed
  float sf = 1.0f;       // sample fraction
  int re = 0;
  int nim = 0;           // imputation statements (1 while imputing, 2 after)
  int xn = 0;
  int xl = 0;
  int icase = 0;         // case parity selection (1 odd, 2 even)
  int ncase = 0;         // case-number bound (positive: cases above, negative: below)
  int problem = 0;       // problem counter of the run
  double memLimit = 0.0; // workspace size above which the memory-read flag is set
  int memFlag = 0;       // memory-read flag
};

struct Rep {
  int irep = 1;          // current replication
  int rp = 1;            // replications
  int xd = 0;
  int xo = -1;           // from replication xo + 1 on the report goes to the null device
};

struct Reg {
  int nreg = 0;          // regression statements
  int iye = 0;           // units of the YE, YS, YT files
  int iys = 0;
  int iyt = 0;
  int nres = 0;          // residual requests
  int nspec = 0;         // PR, LR and CR statements
  int failed = 0;        // RG equations the matrix could not give (this problem)
};

struct Nwar {
  int nnew = 0;          // new variables
  int ise = 0;
};

struct Efap {
  int it = 30;  // limit of the maximum-likelihood iterations (IT=)
  int nf = 0;
  int nc = 0;
  int ifs = 0;
  int imr = 0;
  int iml = 0;
};

struct Fscore {
  int iufs = 0;
  int iufsc = 0;
  int iupsc = 0;
};

struct Weighting {
  int ist = 0;           // stratum variable
  int icl = 0;           // cluster variable
  int iwt = 0;           // weight variable
};

struct SpssInfo {
  int fromFile = 0;      // input kind: 0 raw files, 1 SPSS system file, 2 GVD file (SP/SY)
  // Decoder state of the system file (set by `spssdat`, used by `rdspssrw`).
  int ready = 0;                                  // 1 once the dictionary was read
  int compression = 1;                            // SPSS: 0 raw doubles, 1 bytecodes
  double sysmis = -1.7976931348623157e+308;       // SPSS: the file's system-missing value
  std::array<unsigned char, 8> block{};           // SPSS: current control block
  long long casesLeft = 0;                        // GVD: cases not yet read
  long long headerCases = -1;                     // SPSS: cases the header gives (-1: not given)
  long long casesRead = 0;                        // SPSS: whole cases read
  std::vector<engines::SpssVariable> variables;   // SPSS: the variable records, one per slot
};

struct Cp {
  int icp = 1;
  int groups = 0;        // 1 when an equal-threshold group has two or more members
};

struct Mispat {
  int mp = 0;
  int listwise = 1;      // listwise deletion in force
  int flag = 0;          // missing-pattern flag
};

struct Numbd {
  int np = 3;            // decimals of printed matrices, means and standard deviations
};

struct Iregr {
  int ireg = 0;          // regression kind: the matrix kind printed and used (0: none set)
  int ilogit = 0;
  int link = 0;          // the probit (0), logit (1) or censored (2) line handled last
};

struct Ioun {
  int model = 0;       // units of the ordinal factor analysis's model, BIVFITS and MULFITS files
  int bivfits = 0;
  int mulfits = 0;
  int iub = 0;
  int ipom = 0;
  double cases = 0.0;  // its sample size: the frequencies of the complete response patterns
};

struct Wpar {
  double rc = 0.0;
  double ew = 0.0;
};

struct Fspor {
  double eo = 0.0;
};

// lagvar: cases lost to lag variables.
struct Lagvar {
  int lost = 0;
};

// gvd_info: cases counted by the data pass.
struct GvdInfo {
  int ncases = 0;
};

// ------------------------------------------------------- problem work lists

// File slots of a problem: 1 LA file / command file, 2 data file, 3 SM, 4 SR, 5 SA,
// 6 SV, 7 ME, 8 SD, 9 FT file, 10 BM, 11 TH, 12 SE, 13 SI file. 0 = slot unused.
inline constexpr int kFileSlots = 13;
struct FileUnits {
  std::array<int, kFileSlots> unit{};
  int& operator[](int slot) { return unit.at(static_cast<size_t>(slot - 1)); }  // slot is 1-based
  int operator[](int slot) const { return unit.at(static_cast<size_t>(slot - 1)); }
};

// The lists one problem's statements build (sized by the workspace of the problem).
struct ProblemLists {
  FileUnits files;
  std::vector<std::string> labels;   // variable labels, 8 characters right-justified
  std::vector<std::string> wholeLabels;  // the labels as given where longer than 8 ("": as in labels),
                                         // in the order of labels; names are matched with them whole
  std::vector<float> decl;           // declaration list, entries in statement order
  std::vector<float> program;        // transformation program, instructions in statement order
  std::vector<std::string> catlab;   // category-label slots of 8 characters
  int htPairs = 0;                   // HT pair count
  int errors = 0;                    // syntax errors (-10: the set-up was stopped)
  int transErrors = 0;               // erroneous NE, LG and DI statements
  std::string format;                // the 127-character format buffer
  int counter1 = 1;                  // the two counters `comini` sets to 1
  int counter2 = 1;
};

// lex: scanner state of the command language (parser).
struct Lexicon {
  double lastNumber = 0.0;   // value of the previous number read (returned again past the end)
  std::string daMissing;     // value list of the DA keyword MI= (empty: none)
};

// lags: counters of the LG and DI instructions of a problem (read by the lag step).
struct Lags {
  int count = 0;    // LG and DI instructions compiled
  int maxLag = 0;   // largest LG lag
  int maxDiff = 0;  // largest DI order
};

// pass: the first data pass's per-variable tables and the case store (read by the later
// passes, the imputation, the moment pass and the GVD writer). Vectors are indexed by
// variable number - 1.
inline constexpr int kStatCount = 11;  // statistics per variable (see the first pass)
struct Pass {
  std::vector<int> type;          // -k ordinal (k categories seen), 0 continuous, 1 fixed
  std::vector<int> threshold;     // threshold group (0 none, < 0 fixed, ni + 1 marginal)
  std::vector<int> normalScore;   // NS flag
  std::vector<int> correlogram;   // CG flag
  std::vector<int> column;        // per variable as read: its column after dropped variables
                                  // (0: dropped, -1: the weight variable, kept last)
  std::vector<std::vector<float>> catValues;   // distinct values, ascending
  std::vector<std::vector<float>> catFreq;     // their weighted frequencies
  std::vector<std::vector<std::string>> catLabels;  // 4-character category labels
  std::vector<double> sumValues;  // weighted sums of the non-missing values
  std::vector<double> sumWeights; // sums of their weights
  std::vector<std::array<double, kStatCount>> stats;  // statistics 1..11 at [0..10]: 1 mean,
                                  // 3 min, 4 n at min, 5 max, 6 n at max, 7 sum of squares,
                                  // 8 weighted sum, 9/10 replacements, 11 censoring flag
  std::vector<double> missing;    // pairwise missing counts (packed) + cases by number missing
  std::vector<int> imputeList;    // imputed variables (column), matching variables negated
  std::vector<std::pair<int, int>> ht;  // homogeneity-test ranges (raw numbers); the first range
                                  // of each HT statement has its first variable negated
  std::string rawFormat;          // format of the raw-data output file
  std::vector<double> store;      // kept cases, `width` values each (weight column last)
  int width = 0;                  // values per stored case: ni, or ni + 1 with a weight
  int nread = 0;                  // values of a full case as read (variables before compaction)
  long long capacity = -1;        // doubles the store may hold (< 0: no limit)
  int stored = 0;                 // cases in the store
  bool full = false;              // storing stopped: later passes read the files again
  int incomplete = 0;             // cases with missing values (listwise requested)
  double weightSum = 0.0;         // sum of the case weights
  int blockPos = 1;               // system-file control-block position (1..8)
  int warnings = 0;               // transformation warning counter
};

// moments: what the moment pass leaves for the printed results and the output files.
struct Moments {
  int kind = 0;                   // matrix kind computed (para.ma after the pass)
  int requested = 0;              // matrix kind asked for (before the pass)
  std::vector<double> matrix;     // packed lower triangle, ni(ni+1)/2 (kind 5: correlations)
  std::vector<double> means;      // ni
  std::vector<double> sd;         // ni
  std::vector<double> sampleMeans;  // ni, the means of the last resampled sample (bootstrap)
  std::vector<double> w;          // sums over cases of the pair products' products, packed over
                                  // pairs (kinds 1, 2, 4; empty when no asymptotic output)
  std::vector<double> v;          // sums of the squared pair products, one per pair
  int ncont = 0;                  // continuous variables
};

// ------------------------------------------------------------- moment engine

// pvtab: the pair routines' count of tests of bivariate normality: pairs tested, and close-fit
// p-values below 0.005, 0.01 and 0.05. Cleared per problem, printed by the problem driver.
struct Pvtab {
  std::array<float, 4> count{};
  int atBound = 0;  // polychoric correlations at +-1 (no asymptotic variance)
};

// lconst: the constant-one variable (analysed index, 0 = none).
struct Lconst {
  int index = 0;
};

// lfnr: leading thresholds held fixed in the ordinal regression.
struct Lfnr {
  int fixed = 0;
};

// Slots of the per-variable statistics record of the moment engine (MomentWork::record), 0-based.
inline constexpr int kRecCube = 0;     // weighted sum of cubed deviations from the mean
inline constexpr int kRecFourth = 1;   // of their fourth powers
inline constexpr int kRecMin = 2;      // minimum
inline constexpr int kRecMinFreq = 3;  // its frequency
inline constexpr int kRecMax = 4;      // maximum
inline constexpr int kRecMaxFreq = 5;  // its frequency
inline constexpr int kRecVar = 6;      // variance
inline constexpr int kRecMean = 7;     // mean
inline constexpr int kRecLow = 8;      // lower value used for printing and histograms
inline constexpr int kRecHigh = 9;     // upper value
inline constexpr int kRecCensor = 10;  // censoring code: 0 none, 1 below, 2 above, 3 both
using StatRecord = std::array<double, 11>;

// momwork: the arrays of one problem's moment computation, laid out by `allo` and filled by
// `poly` and the routines it calls. Variables are the analysed ones, 1..nvar (vector index
// i - 1); pairs (i, j), j <= i, have the packed position p = i(i-1)/2 + j (vector index p - 1).
//
// Cell store: one block per pair, single precision, block of pair p at cells[start[p-1] - 1]
// (one-based starts; start[npair] is one past the end):
//   both ordinal, i > j: Ki x Kj frequencies, cell (ki, kj) at block position (ki-1)Kj + kj;
//   i = j ordinal: K frequencies;
//   one ordinal (K categories), one continuous: K triples (sum w x, sum w x^2, sum w);
//   both non-ordinal, i > j: sum w, sum w xi, sum w xi^2, sum w xj, sum w xj^2;
//   i = j non-ordinal: sum w, sum w x, sum w x^2, histogram lower limit, class width, ten classes.
// After `pchor` an ordinal pair's block holds its influence weights, after `pser` the triples
// hold (d_k, v_k, N/n_k).
struct MomentWork {
  int nvar = 0;
  int npair = 0;                      // nvar(nvar+1)/2
  int maxcat = 0;                     // largest number of categories
  std::vector<int> kind;              // -K ordinal with K categories, 0 continuous, > 0 fixed-x
  std::vector<float> cells;           // cell store
  std::vector<int> start;             // npair + 1 block starts
  std::vector<float> catValues;       // category k of variable i at (i-1) + nvar(k-1)
  std::vector<float> thresholds;      // maxcat+1 per variable from (i-1)(maxcat+1): -9, tau_1.., 9
  std::vector<double> matrix;         // result matrix, packed (npair)
  std::vector<double> moments;        // 4 nvar: means, standard deviations, (unused), sample means
  std::vector<StatRecord> record;     // per-variable statistics records
  std::vector<double> second;         // 3 npair: blocks 1, 2, 3 of the second matrix
  std::vector<int> group;             // equal-threshold group word per variable
  std::vector<std::string> names;     // 2 nvar names (8 characters); second half: conditional
  std::vector<double> acm;            // asymptotic covariance accumulator (packed over pairs)
  std::vector<double> av;             // asymptotic variance accumulator (per pair)
  // per pair (packed position - 1) of a polyserial estimate: its influence per case of category
  // k with standardized continuous value z, c1 + c2 z + c3 z^2 (3 per category as passed)
  std::vector<std::vector<double>> serialInfluence;
  std::vector<int> lagged;            // per variable: 1 when a lag operation produced it
  std::vector<float> scores;          // normal scores of the categories, laid out as catValues
  double n = 0.0;                     // N, the total weight of the cases
  int status = 0;                     // status word of the pair routines (0 good)
  int ncont = 0;                      // continuous variables
  int nfixed = 0;                     // fixed-x variables
  int requested = 0;                  // matrix type after the set-up adjustments
  int sample = 0;                     // sample index of a bootstrap or simulated run
  int32_t seed = 0;                   // generator state of the resampling
};

// ----------------------------------------------------------------- the state

struct State {
  // the run's private folder of scratch files, made when first needed; declared before the
  // units so that it is removed after they are closed
  engines::ScratchFolder scratch = engines::ScratchFolder::whenAsked("galvir", "");
  engines::UnitTable units;
  engines::RunFiles runFiles;        // inputs and outputs of the run, for the same-file check
  // (file slot, path) of the outputs named on keyword lines -> the use first given: a later
  // problem, or another keyword of the same slot (SM=, CM=), writes the file again
  std::map<std::pair<int, std::string>, std::string> outputUses;
  // outputs of finished problems, complete and still connected: they replace their earlier files
  // only when the run ends with its report written (closeAll)
  std::set<int> heldOutputs;
  std::set<std::string> outputPaths;  // the outputs opened for the user (scratch files apart)

  // run records
  Platform platform;
  Limits limits;
  Lunits lunits;
  HeldProgress heldProgress;
  Lunmax lunmax;
  Curdir curdir;
  L2up l2up;
  Chrset chrset;
  Korvel korvel;
  Simul simul;
  Altpar altpar;
  Revision revision;
  Gvdf gvdf;
  GvdHeld gvdHeld;
  Chkbin chkbin;
  Imputedata imputedata;
  Reader reader;
  std::string inputName;             // command-file name as opened
  std::string reportName;
  std::string readyPath;             // window mode: the ready file, saying "1" until the run ends
  bool readyDue = false;             // the run reached its end, where it leaves a ready file
  int fatalStop = 0;                 // 1 once a fatal error ended the run (exit status 1)

  // problem records
  Para para;
  Lda lda;
  Tech tech;
  Memread memread;
  Rep rep;
  Reg reg;
  Nwar nwar;
  Efap efap;
  Fscore fscore;
  Weighting weighting;
  SpssInfo spss_info;
  Cp cp;
  Mispat mispat;
  Numbd numbd;
  Iregr iregr;
  Ioun ioun;
  Wpar wpar;
  Fspor fspor;
  Lagvar lagvar;
  GvdInfo gvd_info;

  Lexicon lex;
  Lags lags;

  ProblemLists prob;
  Pass pass;
  Moments moments;

  Pvtab pvtab;
  Lconst lconst;
  Lfnr lfnr;
  MomentWork mw;
};

}  // namespace galvir
