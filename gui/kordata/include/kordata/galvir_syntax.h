// KorData: the GALVIR command files of the spreadsheet's procedures, their OU line and the
// command lines of the procedure dialogs.  No Qt; numbers are written in the C locale.
#pragma once

#include <string>
#include <vector>

#include "kordata/galvir_struct.h"

namespace kordata {

// Output options of a GALVIR run (the OU line).
struct GALOUSTRUCT {
  int bSaveAC = 0;
  std::string strACFile;
  int bSaveAV = 0;
  std::string strAVFile;
  long nSeed = 123456;
  int bSaveSM = 0;
  int nMatrixType = -1;  // 0 CM, 1 KM, 2 AM, 3 MM; others write no MA
  std::string strSMFile;
  int bSaveME = 0;
  std::string strMEFile;
  int bSaveSD = 0;
  std::string strSDFile;
  int bOutputSet = 0;
  int bPrintAC = 0;
  int bPK = 0;
  int bPrintAV = 0;
  int bSaveRA = 0;
  int bSetSeed = 0;
  long nRepeat = 1;
  int bRewind = 0;
  int nWidth = 15;
  int nDecimals = 6;
  int bWidePrint = 0;
  int bBivTables = 0;
  int bMultNormTests = 0;
  int bBivNormTests = 0;
  std::string strRAFile;
};

// The OU line of the record; the RA part only when `bRA`.
std::string GetOUString(const GALOUSTRUCT& ou, bool bRA);

// printf in the C locale.
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// strtod in the C locale.
double CStrtod(const char* text, char** end = nullptr);

// Continuity code of a data set for the output options: 1 when every variable is not
// ordinal, 0 when none is, 2 when they are mixed.
int ContinuityCode(const GALVIRSTRUCT& g);
// 1-based position of the first variable named `name` (byte for byte); nVars + 1 when none.
int VariableNumber(const GALVIRSTRUCT& g, const std::string& name);

// Appends "SE" lines of the numbers to `text`: each line "SE " and "%d " per number, at most
// 78 characters, each preceded by "\n" (the first too).
void AppendSelectLines(std::string& text, const std::vector<int>& numbers);

// One recode rule of the Recode dialog.
enum RecodeOld { kOldNone = -1, kOldSysmis = 0, kOldValue = 1, kOldRange = 2 };
enum RecodeNew { kNewNone = -1, kNewSysmis = 0, kNewValue = 1 };
inline constexpr double kSystemMissing = -999999.0;
struct RecodeRule {
  std::vector<int> numbers;         // 1-based variable positions
  std::vector<std::string> labels;  // the variables' quoted labels
  int oldKind = kOldNone;
  std::string oldValue, low, high;
  int newKind = kNewNone;
  std::string newValue;
};
std::string RecodeLine(const RecodeRule& r);   // "RE 2 3 old=1 - 5 new=0 "
std::string RecodeEntry(const RecodeRule& r);  // "recode age income old=1 - 5 new=0 "

// Impute: "IMPUTE (3 5 ) (1 2 ) ", then " VR=%f " unless the ratio is 0.5 and "XN " or "XL "
// for the listing choices 1 and 2.
std::string ImputeText(const std::vector<int>& imputed, const std::vector<int>& matching);
std::string ImputeLine(const std::string& text, double ratio, int listing);

// Factor analysis: method 0 ML, 1 MINRES, 2 principal components; an empty subset means all.
std::string FactorAnalysisText(const std::vector<int>& subset, int method, const std::string& factors,
                               bool scores);
// "RG y.. ON x.. " and, for two-stage least squares, "WITH z.. ".
std::string RegressionText(const std::vector<int>& y, const std::vector<int>& x,
                           const std::vector<int>* instruments);
// The regression of the dialog on the complete cases of its variables: "DA TR=LI", the
// variables selected once each in the order y, x, z ("SE .. "), then the RG line of their
// places in that selection.
std::string CompleteCasesRegressionText(const std::vector<int>& y, const std::vector<int>& x,
                                        const std::vector<int>* instruments);
// Bootstrapping's part of the OU line: " BS=%ld SF=%ld " and the files chosen.
struct BootstrapOptions {
  long samples = 100, fraction = 50;
  bool saveMA = false, saveME = false, saveSD = false;
  std::string maFile = "mafile", meFile = "mefile", sdFile = "sdfile";
};
std::string BootstrapTail(const BootstrapOptions& b);
// The first "FT" line of Fix Thresholds names the threshold file: "FT=file   label".
std::string FixThresholdsFirstLine(const std::string& line, const std::string& file);

// Compute: a line of the expression box as galvir27 reads it.  LOG and POW lines (any case)
// and "LG ... LAG" lines stay; other lines get "NE " after "ChiSq; df=n" became "CRAND(n)" and
// "Sqrt of x" became "x**0.5".
std::string ConvertLine(const std::string& line);
// An NE right-hand side with "/" and parentheses multiplied out into the sum of products of
// powers that galvir27 reads ("(X1 + X2) / 2" gives "0.5*X1 + 0.5*X2"); "" when the text is
// no such expression (a division by a sum, a sum to a power other than 1 to 4).
std::string ExpandExpression(const std::string& rhs);
// The box's text cut at each CR LF, each piece trimmed and converted; empty pieces are skipped.
std::vector<std::string> ComputeLines(const std::string& text);

// Censored regression: "CO c.. x..", "CR c.. ON x..", "OU", each line split at 72 with three
// blanks before a continuation and followed by a line break.
std::string CensoredText(const std::vector<int>& censored, const std::vector<int>& covariates);
// Logistic regression: "CO x..", "LR o.. ON x..", "OU" (" AP" with the alternative
// parameterization).
std::string LogisticText(const std::vector<int>& ordinal, const std::vector<int>& covariates, bool altParam);
// Probit regressions: the SE lines of the ordinal variables and of the covariates, the
// Covariates line, the fixed-threshold lines (the first one names `thresholdFile`; rewritten
// in `fixed` itself) and the marginal-threshold lines.
std::vector<std::string> ProbitLines(const std::vector<std::string>& ordinal, const std::vector<std::string>& covariates,
                                     std::vector<std::string>& fixed, const std::string& thresholdFile,
                                     const std::vector<std::string>& marginal);
// Multiple imputation: the SE line of the variables, a line break and the method line
// "EM CC = c IT = n TC = t" (MC for method 1); `syntax` puts a line break first.
std::string MultipleImputationText(const std::vector<int>& numbers, int method, const std::string& criterion,
                                   int iterations, int treatment, bool syntax);
// The convergence criterion's text: 0 a number in [0.0000001, 0.01], 1 no number (or other
// characters after it), 2 out of that range.  Leading blanks are skipped; empty counts as 0.
int CheckCriterion(const std::string& text);

// Conditions of the case page: the GALVIR line and its words.
struct CaseCondition {
  std::string line, text;
};
// compare: 0 less, 1 greater, 2 equal.
CaseCondition ValueCondition(const std::vector<int>& numbers, const std::vector<std::string>& names,
                             int compare, const std::string& value, bool remove);
// rule: 0 odd, 1 even, 2 before, 3 after the case number.
CaseCondition CaseNumberCondition(int rule, const std::string& number);

// False with a message in `error` when `dataPath` holds a "'" (SY='...' cannot name it).
bool QuotablePath(const std::string& dataPath, std::string& error);

// Writes the GALVIR command file `syntaxPath` whose SY line names `dataPath`; nMode -9 writes
// the contents block of the data set.  False with a message in `error` when the file cannot
// be written or the path cannot be quoted.
bool BuildGALVIRSyntax(const GALVIRSTRUCT& g, const std::vector<std::string>& lines,
                       const std::string& syntaxPath, const std::string& dataPath, int bMissing, long nMode,
                       int bRE, int bAppend, std::string& error);

}  // namespace kordata
