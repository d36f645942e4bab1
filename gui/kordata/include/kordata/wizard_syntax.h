// KorData: the settings of the multi-level and survey wizards and the command files written
// from them (nivostat7 linear and nonlinear models, DesignFit models).  No Qt; numbers are
// written in the C locale, lines end with LF.
#pragma once

#include <string>
#include <vector>

namespace kordata {

// Page closing codes of the wizards.
inline constexpr int IDC_WIZ_PREVIOUS = 1043, IDC_WIZ_NEXT = 1044;

// The page after a page closed with `result`: page + 1 for Next/Finish, page - 1 for
// Previous, -1 for Cancel and 0 for OK or any other code.
int NextWizardPage(int result, int page);

// ---- nivostat7, linear model ----

struct NivoOptions {  // Title and Options (1020)
  std::string m_strTitle;
  int m_nMaxIter = 100;  // IGLS fits of random slopes often need more than 10
  float m_fConverge = 0.001f;
  int m_bUseOls = 1;
  int m_bResiduals = 0;
  int m_bBayes = 0;
  float m_fMissingCode = -999999.0f;  // -999999 means none
  float m_fMissingDep = -999999.0f;
  int m_nFree = 0;
  int m_bEffectSizes = 0;
  int m_bNoSummary = 0;
  std::string m_strDeviance;
  int m_bAcm = 0;
  int m_bCovBW = 0;
};

struct NivoIds {  // Identification variables (1019)
  std::string m_strId2, m_strId3, m_strWeight1, m_strWeight2, m_strWeight3;
};

struct NivoResponse {  // Select Response and Fixed Variables (1017)
  int m_bIntercept = 1;
  std::vector<std::string> m_arrResponse, m_arrFixed;
  std::string m_strDummy;
};

struct NivoRandom {  // Random Variables (1018)
  int m_bIntercept1 = 1, m_bIntercept2 = 1, m_bIntercept3 = 1;
  std::vector<std::string> m_arrRandom1, m_arrRandom2, m_arrRandom3;
  int m_bThreeLevel = 0;  // set by the driver from the level-3 ID
};

std::string WriteNivoOptions(const NivoOptions& o);
std::string WriteNivoIds(const NivoIds& ids);
std::string WriteNivoFixed(const NivoResponse& r);
std::string WriteNivoRandom(const NivoRandom& r);
// The whole command file over the data file `dataPath`.
std::string NivoSyntax(const NivoOptions& o, const NivoIds& ids, const NivoResponse& r, const NivoRandom& rnd,
                       const std::string& dataPath);

// ---- nivostat7, nonlinear growth curves ----

// Curve codes: 0 Logistic, 1 Gompertz, 2 Monomolecular, 3 Power, 4 Exponential.
const char* CurveName(int curve);  // "" for another code
const char* OperationSign(int op);  // "+", "-", or ""

struct NivoNlOptions {  // Title and Options (1242)
  int m_nMethod = 0;  // 0 MAP, 1 ML
  int m_nMaxIter = 30;
  float m_fConverge = 0.001f;
  float m_fMissingCode = -999999.0f;
  std::string m_strTitle;
  int m_nQuadPts = 10;
};

struct NivoNlResponse {  // ID, Response and Fixed Variables (1245)
  std::string m_strFixed, m_strResponse, m_strId2;
};

struct NivoNlModel {  // Select Model (1246)
  int m_nFirstCurve = 0, m_nSecondCurve = 0;
  int m_nFirstRadio = 0, m_nSecondRadio = 0;
  int m_bSecond = 0;
  int m_nOperation = 0;  // 0 "+", 1 "-"
  std::string m_strModel;
  int GetCurve(int component) const { return component == 0 ? m_nFirstCurve : m_nSecondCurve; }
};

struct NivoNlCovariates {  // Select Covariate (1248); index 0 b1..b3, index 1 c1..c3
  std::string m_strCoef1[2], m_strCoef2[2], m_strCoef3[2];
};

std::string WriteNlOptions(const NivoNlOptions& o);  // OPTIONS and TITLE
std::string WriteNlVariables(const NivoNlResponse& r);
std::string WriteNlModel(const NivoNlModel& m);
std::string WriteNlCovariates(const NivoNlModel& m, const NivoNlCovariates& c);
std::string NonlinearSyntax(const NivoNlOptions& o, const NivoNlResponse& r, const NivoNlModel& m,
                            const NivoNlCovariates& c, const std::string& dataPath);

// ---- DesignFit ----

// Distributions in list order and links by their identities.
enum DfitDistribution { kBer, kBin, kGam, kInvg, kNbin, kMul, kNor, kPoi, kDistributions };
enum DfitLink { kCll, kIden, kLog, kLogit, kOlogit, kOprobit, kOcll, kProbit, kRecip, kPwr, kLinks };
// Line flags of a pair: 0x01 intercept, 0x02 dispersion, 0x04 power, 0x10..0x80 scale codes.
int DfitPairFlags(int distribution, int link);
const char* DfitDistKeyword(int distribution);  // "" outside the table
const char* DfitLinkKeyword(int link);
inline constexpr int kScaleNone = 0x10, kScaleDeviance = 0x20, kScalePearson = 0x40, kScaleML = 0x80;
// The first scale of a distribution: a normal model estimates its dispersion from the Pearson
// statistic (the residual variance), the others keep theirs at 1.
inline constexpr int DfitDefaultScale(int distribution) { return distribution == kNor ? kScalePearson : kScaleNone; }

struct DfitOptions {  // Title and Options (1228)
  int m_nMaxIter = 100;
  float m_fConverge = 0.0001f;
  float m_fMissingCode = -999999.0f;
  int m_bSuppressDetails = 1;
  std::string m_strTitle;
  int m_nMethod = 0;  // 0 Fisher scoring, 1 Newton-Raphson
  int m_bResidualFile = 0;
  int m_bDataFile = 0;
  int m_bVarAdjust = 0;
  // 1 residual file only, 2 data file only, 3 both, 0 neither.
  int GetOutputFlags() const { return (m_bResidualFile ? 1 : 0) | (m_bDataFile ? 2 : 0); }
};

struct DfitDistLink {  // Distributions and Links (1230)
  int m_nIntercept = 0;   // 0 yes, 1 no
  int m_nDispersion = 0;  // 0 estimate, 1 fixed value
  std::string m_strDispersion;
  int m_nPower = -1;
  int m_nDistribution = kNor;
  int m_nLink = kIden;
  int m_nScale = 0;  // 0: the distribution's default
  int GetScale() const { return m_nScale ? m_nScale : DfitDefaultScale(m_nDistribution); }
  const char* GetDistKeyword() const { return DfitDistKeyword(m_nDistribution); }
  const char* GetLinkKeyword() const { return DfitLinkKeyword(m_nLink); }
  int GetPairFlags() const { return DfitPairFlags(m_nDistribution, m_nLink); }
};

struct DfitCoVar {
  int value = 0;  // 0 continuous, 1 categorical
  std::string label;
};

struct DfitVariables {  // Dependent and Independent Variables (1231)
  std::string m_strDepVar, m_strFreqVar, m_strOptVar;
  std::vector<DfitCoVar> m_arrCoVars;
  int m_nOptVarKind = 0;  // 0 none, 1 offset, 2 number of trials
};

struct DfitDesign {  // Survey Design (1232)
  int m_bFPC = 0;
  std::string m_strFPCFile;
  int m_nFPCKind = 0;  // 0 sampling rates, 1 population sizes
  std::string m_strStratum, m_strCluster, m_strWeight;
};

// The optional variable's kind for a distribution: 2 Binomial, 1 Poisson, 0 otherwise.
int DfitOptVarKind(int distribution);

std::string WriteGzlmOptions(const DfitOptions& o);  // options and title
std::string WriteGzlmModel(const DfitDistLink& d);
std::string WriteGzlmVariables(const DfitVariables& v);
std::string WriteGzlmDesign(const DfitDesign& d);
std::string DesignFitSyntax(const DfitOptions& o, const DfitDistLink& d, const DfitVariables& v,
                            const DfitDesign& g, const std::string& dataPath);

// Creates or replaces `path` with `text`, through a work file beside it that takes its place
// only when complete: a file that cannot be written leaves the earlier one as it was.  False
// with the cause in `error` ("name: reason").
bool WriteWizardFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace kordata
