// The front end's state: the model, the open MDM file's header, the
// preferences and the hypothesis tests, gathered in one resettable object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/names.h"
#include "model/services.h"

namespace trv::wtrv {

using trv::NameField;
using trv::NameList;

constexpr int pool_size = 2500;
constexpr int first_token = 2484;   // nodes 2484..2499 are the special tokens
constexpr int max_categories = 20;  // `sub` entries of a node
constexpr int max_gammas = 1499;
constexpr int hypothesis_slots = 24;
constexpr int path_capacity = 260;   // paths of 259 characters or more are refused
constexpr int threshold_slots = 20;  // "THOLD" names after the level-1 variables
constexpr int no_node = -1;

// Special token ids (pool indices).
enum Token : int {
  TokenRowB = 2484, TokenEpsilon, TokenStar, TokenC2, TokenC1, TokenColumnC, TokenDelta, TokenE,
  TokenPi, TokenOpen, TokenClose, TokenU, TokenR, TokenPlus, TokenGamma, TokenBeta
};

// Model types 1..6 and what they fix.
struct ModelTypeInfo {
  const char* word;    // "trv2" ...
  int levelCount;
  int family;          // 0 univariate, 1 multivariate, 2 cross-classified
  const char* engine;  // program file name
};
const ModelTypeInfo& modelTypeInfo(int modelType);  // --> 1..6
// Level tab label k (0-based) of a model type, e.g. ">> Level-1 <<".
std::string levelTabLabel(int modelType, int k);

// One name of the variable-list pane.
struct VarListItem {
  int name = -1;  // index into the level's name array
  int state = 0;  // 0 not in the model, 1 in the model, 3 trials/exposure variable
  int levelCode = 0;
  int isThreshold = 0;
  int plausibleValue = 0;
  int deletionMark = 0;
  int varianceCovariate = 0;
  int indicator = 0;
  std::array<int, 4> rect{};
};

// One term (or head, or token) of an equation; nodes link by pool index.
struct EquationNode {
  int prev = no_node;
  int next = no_node;
  std::array<int, max_categories> sub{};  // no_node when empty (see clearNode)
  int inUse = 0;
  int varIndex = 0;
  int plus = 0;
  int centering = 0;
  int isThreshold = 0;
  int indicator = 0;
  int randomOn = 0;
  int levelCode = 0;
  int token = 0;
  std::string name;  // drawn text (UTF-8)
  int nameLength = 0;
  std::array<int, 4> rect{};
  std::array<int, 4> toggleRect{};
  // One byte per variable of the next level: 255 a term of this
  // coefficient's equation, 1 an exploratory candidate, 0 neither.  Owned.
  std::vector<unsigned char> nextLevelFlags;
  Font font = Font::Normal;
};

// Run settings written to and read from the command file.
struct RunSettings {
  int numit = 100, numitAnswer = 0, macroit = 100;
  double stopval = 1e-6, stopmacro = 0.0001;
  std::string title = "no title";
  double fixsigma2 = 0.0;
  int fixtau = 3, fixdelta1 = 3, fixdelta2 = 3, fixtau3 = 3;
  int lev1ols = 10, accel = 5;
  int laplace = 0, laplaceIterations = 50, laplace6 = 0, laplace6Iterations = 50;
  int fisherType = 0;
  int mlf = 0, homvar = 0, printVarianceCovariance = 0;
  double deviance = 0.0;
  int df = 0;
  int level1Weight = 0, level2Weight = 0, level3Weight = 0, varianceKnown = 0;
  int resfil1 = 0, resfil2 = 0, resfil3 = 0;
  std::array<std::vector<unsigned char>, 4> resfilSelection;  // one byte per variable per level
  int resfilType = 2;
  std::array<std::string, 4> resfilNames;  // level 1, 2, 3, cluster
  int reModel = 421;  // 420 unrestricted, 421 homogeneous, 422 heterogeneous, 423 log-linear, 424 auto-regressive
  int skipUnrestricted = 0;
  int plausvalCount = 0;
  int deflection = 0;  // 0 independent, 1 cumulative
  int lvr = 0;
  int heteroL1Var = 0;  // number of level-1 variance covariates
  int fullOutput = 0;
  int popavit = 0;
  int resclus = 0;
  std::vector<int> plausvals;  // level-1 indices of the plausible-value variables
  // Selections of the level-2 (row) and level-3 (column, cluster) residual files, per level.
  std::array<std::vector<unsigned char>, 4> resfil2Selection, resfil3Selection;
  bool operator==(const RunSettings&) const = default;
};

struct ModelState {
  int modelType = 0;
  int levelCount = 0;
  int isUnivariate = 0, isMultivariate = 0, isCrossClassified = 0;
  int growthModel = 0;

  // Name arrays per level (entry 0 the intercept) and their counts N1..N4.
  std::array<NameList, 4> names;
  std::array<int, 4> counts{};
  // Per level, the four per-variable int32 arrays of the Make-MDM readers.
  std::array<std::array<std::vector<std::int32_t>, 4>, 4> levelVarArrays;
  std::array<std::vector<VarListItem>, 4> items;
  bool itemTablesAllocated = false;
  std::vector<int> lvrRoles;

  std::vector<EquationNode> pool;  // empty while no pool exists
  int outcomeNode = no_node;
  int currentLevel1Term = no_node, previousLevel1Term = no_node;
  int currentLevel2Equation = no_node, previousLevel2Equation = no_node;
  int currentLevel3Equation = no_node, previousLevel3Equation = no_node;
  int currentLevel4Equation = no_node;
  int selectedItem = -1;  // index into the items of `selectedLevel`
  int selectedLevel = 0;  // 0..3
  int currentTab = 0;
  int exploratoryMode = 0, exploratoryLevel = 0;
  std::array<int, 4> scrollPos{}, scrollMax{};
  int mainScrollPos = 0, linesBelowMain = 0;
  int mixedScrollPos = 0, linesBelowMixed = 0;

  int outcomeIndex = 0;
  int distribution = 0;
  int nonlinVarIndex = 0;
  int categoryCount = 0;
  int ordinal = 0;
  int level1EquationCount = 1;

  std::string mdmFileName, commandFileName, tempCommandFileName, outputFileName, graphFileName;
  std::string startDirectory, templateFileName, helpFilePath, commandBaseName;
  bool tempCommandFileWritten = false;  // this process wrote tempCommandFileName
  std::array<std::string, 10> miMdmFileNames;
  int miMdmCount = 0;

  int gammaCount = 0, level1TermCount = 0, level3EquationCount = 0;
  int level2RandomCount = 0, level3RandomCount = 0, previousFixedEffects = 0;
  int lineBreakChecks = 0, mixedLineBreakChecks = 0;  // of the drawing under way
  int drawnHeight = 0;                                // of the last drawing, scrolling left out
  int mixedDrawnHeight = 0;                           // of the last combined-model drawing
  int modelUnsaved = 0;
  bool lastRunFailed = false;  // the last analysis run ended with a non-zero status or was stopped
  int analysisRuns = 0;        // analysis runs started since WTRV started (never reset)
  bool analysisRunning = false;  // an analysis run (or its imputation runs) has not ended yet
  int commandFileLine = 0;  // line of the command file read last
  int thresholdCount = 1;
  std::array<std::string, 7> enginePaths;  // per model type 1..6; empty when not found
  std::string editorPath;                  // empty: the built-in text window
  bool editorInTerminal = false;           // editorPath is a command line run on WTRV's terminal
  int deletionTime = 1;
  int rawDataType = 2;
  int statPackageFileKind = 2002;  // file kind of the stat-package chooser of Make-MDM
  int groupAtLevel3 = 0;
  // Make-MDM unit-ID flags: file (level-1, level-2/row, level-3/column, cluster) x ID kind.
  std::array<std::array<int, 3>, 4> levelIdFlags{};
  RunSettings settings;
  std::vector<unsigned char> plausibleValueTable;  // 4096 bytes
};

// Header of the MDM file opened last.
struct MdmInfo {
  float version = 0.0f;
  std::array<std::int32_t, 4> numVars{};
  std::int32_t numLevel1Records = 0, numLevel2Units = 0, numRowUnits = 0, numTopUnits = 0;
  std::int32_t level1Missing = 0, deletionTime = 0, growthModel = 0, rawDataType = 0;
  bool numericIds = false;
  std::int32_t maxGroupSize = 0;
  std::vector<std::int16_t> indicatorFlags;
  std::vector<double> indicatorValues;
  NameList indicatorNames;
  std::array<std::string, 4> rawFileNames;
  std::vector<double> varValues;
  std::vector<double> topUnitIds;       // numeric IDs
  NameList topUnitNames;                // text IDs
  std::vector<double> topUnitData;
  std::vector<double> columnIds;
  NameList columnNames;
  std::vector<double> columnData;
  std::uint32_t dataOffset = 0;
  // The unit scan of the data section (three-level files): per level-2
  // record its level-3 and level-2 IDs and its values; level-2 units per
  // level-3 unit in file order and the largest of them (1 otherwise).
  std::vector<double> scanUpperIds, scanUnitIds;
  NameList scanUpperNames, scanUnitNames;
  std::vector<double> scanUnitData;
  std::vector<int> unitsPerLevel3Unit;
  int largestLevel3Unit = 1;
};

struct Preferences {
  std::uint32_t textColour = 0x000000;        // 0x00BBGGRR
  std::uint32_t backgroundColour = 0xFFFFFF;
  int preferredDataType = 6;
  int showMixed = 0;
  int useLevelSubscripts = 0;
  int graphFileWanted = 1;
  bool usesDefaultColors() const { return textColour == 0 && backgroundColour == 0xFFFFFF; }
};

// General linear hypotheses on the gammas and the CONSTRAIN list.
struct HypothesisTests {
  struct Slot {
    std::vector<double> coefficients;  // gammaCount x gammaCount, row-major
    int rows = 0;
    bool operator==(const Slot&) const = default;
  };
  std::array<Slot, hypothesis_slots> hypotheses;
  int currentHypothesis = 0, currentColumn = 0;
  std::vector<int> constrain;  // one group number per gamma; empty or first -1 = none
  bool operator==(const HypothesisTests&) const = default;
};

struct Context {
  ModelState model;
  MdmInfo mdm;
  Preferences prefs;
  HypothesisTests tests;
  // Back to the state at start-up (preferences kept).
  void reset();
};

}  // namespace trv::wtrv
