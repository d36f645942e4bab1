/*
 * Turns the settings of three model wizards into command text and saves such text to disk. Each
 * wizard has one function that joins the statement blocks in a fixed order, with the data path in
 * an SY line after the options: NivoSyntax (linear), NonlinearSyntax and DesignFitSyntax. The
 * block writers keep no state; they read the settings structs and return strings, mostly leaving
 * out statements whose setting is empty. WriteWizardFile is separate: it takes finished text and
 * replaces the target file in one step.
 */
#include "kordata/wizard_syntax.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "kordata/galvir_syntax.h"
#include "korutils/utils.h"

namespace kordata {

namespace {

// Marks a missing code as not set. The exact != tests against it work because a float holds this
// whole number without rounding.
constexpr float kNoCode = -999999.0f;

// Text made up of blanks only gives "". Past that test a non-blank character exists, so
// find_last_not_of must find one too.
std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n";
  const std::size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

void trimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

std::string label(const std::string& name) { return korutils::GetQuotedLabel(name); }

// The quoted names, each followed by one blank.
std::string labels(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += label(n) + " ";
  return s;
}

// A statement without its trailing blanks, ";" appended, wrapped under `indent` blanks.
std::string statement(std::string text, int indent) {
  // labels() leaves a blank after the last name; it has to go before the ";" is added.
  trimRight(text);
  text += ";";
  korutils::SplitLine(text, 72, 76, std::string(static_cast<std::size_t>(indent), ' '));
  return text + "\n";
}

}  // namespace

// Does no range check on the page: "previous" on page 1 gives 0, the same as an unknown result,
// and on page 0 gives -1, the same as result 2.
int NextWizardPage(int result, int page) {
  switch (result) {
    case 2: return -1;
    case IDC_WIZ_PREVIOUS: return page - 1;
    case IDC_WIZ_NEXT: return page + 1;
    default: return 0;
  }
}

// ---- linear ----

std::string WriteNivoOptions(const NivoOptions& o) {
  std::string s = " OPTIONS ";
  s += o.m_bUseOls ? "OLS=YES " : "OLS=NONE ";
  if (o.m_nFree != 0) s += CFormat("NFREE=%d ", o.m_nFree);
  const std::string deviance = trimmed(o.m_strDeviance);
  // The number is used only for the test against zero; the trimmed text itself is written, so
  // "12.50" keeps its final zero, while "0.0" drops the keyword.
  if (!deviance.empty() && CStrtod(deviance.c_str()) != 0.0) s += "DEVIANCE=" + deviance + " ";
  s += CFormat("CONVERGE=%f ", static_cast<double>(o.m_fConverge));
  s += CFormat("MAXITER=%d ", o.m_nMaxIter);
  if (o.m_bEffectSizes) s += "EFFECTS=YES ";
  if (o.m_bNoSummary) s += "SUMMARY=NONE ";
  if (o.m_bAcm) s += "ACM=YES ";
  if (o.m_bCovBW) s += "COVBW=YES ";
  // Two switches make four outcomes: both on gives ALL, neither gives STANDARD. Residuals count as
  // on only above zero, the other at any nonzero value.
  const bool residuals = o.m_bResiduals > 0, bayes = o.m_bBayes != 0;
  s += residuals ? (bayes ? "OUTPUT=ALL " : "OUTPUT=RESIDUAL ") : (bayes ? "OUTPUT=BAYES " : "OUTPUT=STANDARD ");
  s += ";\n";
  s += " TITLE=" + o.m_strTitle + ";\n";
  // %f prints six decimals, so a code of -9 becomes -9.000000.
  if (o.m_fMissingCode != kNoCode) s += CFormat(" MISSING_DAT =%f ; \n", static_cast<double>(o.m_fMissingCode));
  if (o.m_fMissingDep != kNoCode) s += CFormat(" MISSING_DEP =%f ; \n", static_cast<double>(o.m_fMissingDep));
  return s;
}

std::string WriteNivoIds(const NivoIds& ids) {
  std::string s;
  // The table holds pointers into ids, so no name is copied, and its order is the order of the
  // output lines.
  const std::pair<const char*, const std::string*> lines[] = {{" ID3=", &ids.m_strId3},
                                                               {" ID2=", &ids.m_strId2},
                                                               {" WEIGHT3=", &ids.m_strWeight3},
                                                               {" WEIGHT2=", &ids.m_strWeight2},
                                                               {" WEIGHT1=", &ids.m_strWeight1}};
  for (const auto& [key, name] : lines)
    if (!name->empty()) s += key + label(*name) + ";\n";
  return s;
}

std::string WriteNivoFixed(const NivoResponse& r) {
  std::string s;
  if (!r.m_arrResponse.empty()) {
    std::string line = " RESPONSE=";
    // The blank goes before each name but the first, so nothing needs trimming at the end. The 10
    // blanks used for wrapping equal the width of " RESPONSE=".
    for (std::size_t i = 0; i < r.m_arrResponse.size(); ++i) line += (i ? " " : "") + label(r.m_arrResponse[i]);
    line += ";";
    korutils::SplitLine(line, 72, 76, std::string(10, ' '));
    s += line + "\n";
  }
  // intcept is a bare keyword, not a quoted name. With no other names the line is "
  // FIXED=intcept;"; with neither intercept nor names there is no line at all.
  if (r.m_bIntercept) s += statement(" FIXED=intcept " + labels(r.m_arrFixed), 7);
  else if (!r.m_arrFixed.empty()) s += statement(" FIXED=" + labels(r.m_arrFixed), 7);
  if (!r.m_strDummy.empty()) s += " DUMMY=" + r.m_strDummy + ";\n";
  return s;
}

std::string WriteNivoRandom(const NivoRandom& r) {
  std::string s;
  const int intercepts[] = {r.m_bIntercept1, r.m_bIntercept2, r.m_bIntercept3};
  const std::vector<std::string>* names[] = {&r.m_arrRandom1, &r.m_arrRandom2, &r.m_arrRandom3};
  // For a two-level model the third intercept and name list are ignored, even if they are still
  // filled in.
  const int levels = r.m_bThreeLevel ? 3 : 2;
  for (int l = 0; l < levels; ++l) {
    const std::string key = CFormat(" RANDOM%d=", l + 1);
    if (intercepts[l]) s += statement(key + "intcept " + labels(*names[l]), 9);
    else if (!names[l]->empty()) s += statement(key + labels(*names[l]), 9);
  }
  return s;
}

std::string NivoSyntax(const NivoOptions& o, const NivoIds& ids, const NivoResponse& r, const NivoRandom& rnd,
                       const std::string& dataPath) {
  return WriteNivoOptions(o) + " SY='" + dataPath + "';\n" + WriteNivoIds(ids) + WriteNivoFixed(r) +
         WriteNivoRandom(rnd);
}

// ---- nonlinear ----

const char* CurveName(int curve) {
  // Indexed by curve number, so the order matters: 2 gives Monomolecular. The bound 5 in the next
  // line must grow with the list.
  static const char* const names[] = {"Logistic", "Gompertz", "Monomolecular", "Power", "Exponential"};
  return curve >= 0 && curve < 5 ? names[curve] : "";
}

const char* OperationSign(int op) { return op == 0 ? "+" : op == 1 ? "-" : ""; }

std::string WriteNlOptions(const NivoNlOptions& o) {
  std::string s = "OPTIONS";
  // A method other than 0 or 1 writes no METHOD keyword.
  if (o.m_nMethod == 0) s += " METHOD = MAP";
  else if (o.m_nMethod == 1) s += " METHOD = ML";
  s += CFormat(" CONVERGE = %f", static_cast<double>(o.m_fConverge));
  s += CFormat(" MAXITER = %d", o.m_nMaxIter);
  s += CFormat(" QUADPTS = %d", o.m_nQuadPts);
  s += ";";
  // Wrapping happens before the title is added, so the title line is never split.
  korutils::SplitLine(s, 72, 76, std::string(9, ' '));
  return s + "\n" + "TITLE = " + o.m_strTitle + ";\n";
}

std::string WriteNlVariables(const NivoNlResponse& r) {
  return "ID2 = " + r.m_strId2 + ";\nRESPONSE = " + r.m_strResponse + ";\nFIXED = " + r.m_strFixed + ";\n";
}

std::string WriteNlModel(const NivoNlModel& m) {
  // With one component the operation and the second curve are ignored. With two, curves 0 and 1
  // and operation 0 give "MODEL = Logistic + Gompertz;".
  if (!m.m_bSecond) return std::string("MODEL = ") + CurveName(m.GetCurve(0)) + ";\n";
  return std::string("MODEL = ") + CurveName(m.GetCurve(0)) + " " + OperationSign(m.m_nOperation) + " " +
         CurveName(m.GetCurve(1)) + ";\n";
}

std::string WriteNlCovariates(const NivoNlModel& m, const NivoNlCovariates& c) {
  // As wide as "COVARIATES ", so that later items line up under b1, which follows the keyword
  // directly.
  const std::string blanks(11, ' ');
  std::string items;
  const int components = m.m_bSecond ? 2 : 1;
  for (int k = 0; k < components; ++k) {
    const std::string* coefs[] = {&c.m_strCoef1[k], &c.m_strCoef2[k], &c.m_strCoef3[k]};
    for (int i = 0; i < 3; ++i) {
      if (coefs[i]->empty()) continue;
      // The digit comes from the position, not from a running count: if the second coefficient is
      // empty, b1 is followed by b3. The second component uses c1 to c3.
      const std::string name = std::string(1, k == 0 ? 'b' : 'c') + static_cast<char>('1' + i);
      const std::string item = (k == 0 && i == 0 ? "" : blanks) + name + " = " + *coefs[i];
      items += (items.empty() ? "" : "\n") + item;
    }
  }
  return items.empty() ? "" : "COVARIATES " + items + ";\n";
}

std::string NonlinearSyntax(const NivoNlOptions& o, const NivoNlResponse& r, const NivoNlModel& m,
                            const NivoNlCovariates& c, const std::string& dataPath) {
  std::string s = WriteNlOptions(o) + " SY='" + dataPath + "';\n";
  if (o.m_fMissingCode != kNoCode) s += CFormat("MISSING_DAT = %f;\n", static_cast<double>(o.m_fMissingCode));
  return s + WriteNlVariables(r) + WriteNlModel(m) + WriteNlCovariates(m, c);
}

// ---- DesignFit ----

int DfitPairFlags(int distribution, int link) {
  // Gives a bit set for the pair, 0 when the pair is not listed. For example, kGam with kLog gives
  // 0xF1, and kPwr adds 0x04 to make 0xF5.
  switch (distribution) {
    case kBer:
    case kMul:
      if (link == kCll || link == kLog || link == kLogit || link == kProbit) return 0x01;
      return 0;
    case kBin: return link == kCll || link == kLogit || link == kProbit ? 0x71 : 0;
    case kGam:
    case kInvg: return link == kLog ? 0xF1 : link == kPwr ? 0xF5 : 0;
    case kNbin: return link == kLog ? 0x03 : 0;
    case kNor: return link == kIden ? 0xF1 : 0;
    case kPoi: return link == kLog ? 0x71 : 0;
    default: return 0;
  }
}

const char* DfitDistKeyword(int distribution) {
  // Indexed by distribution number. Raising kDistributions without adding a key here would let the
  // lookup run past the array.
  static const char* const keys[] = {"BER", "BIN", "GAM", "INVG", "NBIN", "MUL", "NOR", "POI"};
  return distribution >= 0 && distribution < kDistributions ? keys[distribution] : "";
}

const char* DfitLinkKeyword(int link) {
  // Indexed by link number, under the same rule with kLinks.
  static const char* const keys[] = {"CLL", "IDEN", "LOG", "LOGIT", "OLOGIT", "OPROBIT", "OCLL", "PROBIT", "RECIP", "PWR"};
  return link >= 0 && link < kLinks ? keys[link] : "";
}

// WriteGzlmVariables writes kind 2 as NTrials and kind 1 as Offset; kind 0 writes neither.
int DfitOptVarKind(int distribution) { return distribution == kBin ? 2 : distribution == kPoi ? 1 : 0; }

std::string WriteGzlmOptions(const DfitOptions& o) {
  std::string s = "GzlmOptions ";
  s += CFormat("Converge=%g ", static_cast<double>(o.m_fConverge));
  s += CFormat("MaxIter=%d ", o.m_nMaxIter);
  // Written whatever its value, with no test against kNoCode. %g keeps six significant digits, so
  // -999999 still prints in full.
  s += CFormat("MissingCode=%g ", static_cast<double>(o.m_fMissingCode));
  s += std::string("IterDetails=") + (o.m_bSuppressDetails ? "No" : "Yes");
  if (o.m_bVarAdjust) s += " VarAdjust=Yes";
  s += "\n" + std::string(12, ' ') + "Method=" + (o.m_nMethod == 1 ? "Newton" : "Fisher");
  // The flags combine: 1 and 2 together make 3, All. With 0 the keyword is left out.
  switch (o.GetOutputFlags()) {
    case 1: s += " Output=Residuals"; break;
    case 2: s += " Output=RawData"; break;
    case 3: s += " Output=All"; break;
    default: break;
  }
  return s + ";\nTitle=" + o.m_strTitle + ";\n";
}

std::string WriteGzlmModel(const DfitDistLink& d) {
  // The bits decide which statements appear: 0x01 Intercept, 0x02 Dispersion, 0x04 a power in
  // brackets after the link, any of 0xF0 Scale. So 0xF5 writes all but Dispersion.
  const int w = d.GetPairFlags();
  std::string s = std::string("Distribution=") + d.GetDistKeyword() + ";\n";
  if (w & 0x04) s += CFormat("Link=%s[%d];\n", d.GetLinkKeyword(), d.m_nPower);
  else s += std::string("Link=") + d.GetLinkKeyword() + ";\n";
  if (w & 0x01) s += d.m_nIntercept == 1 ? "Intercept=No;\n" : "Intercept=Yes;\n";
  if (w & 0x02) s += "Dispersion=" + (d.m_nDispersion == 1 ? d.m_strDispersion : std::string("Yes")) + ";\n";
  if (w & 0xF0) {
    switch (d.GetScale()) {
      case kScaleNone: s += "Scale=None;\n"; break;
      case kScaleDeviance: s += "Scale=Deviance;\n"; break;
      case kScalePearson: s += "Scale=Pearson;\n"; break;
      case kScaleML: s += "Scale=ML;\n"; break;
      default: s += "Scale="; s += ";\n"; break;
    }
  }
  return s;
}

std::string WriteGzlmVariables(const DfitVariables& v) {
  std::string s = "DepVar=" + trimmed(v.m_strDepVar) + ";\n";
  if (!v.m_arrCoVars.empty()) {
    std::string line = "CoVars=";
    // Value 1 puts a "$" after the quoted name, 0 leaves it plain, and an entry with another value
    // is not written.
    for (const DfitCoVar& c : v.m_arrCoVars) {
      if (c.value == 0) line += label(c.label) + " ";
      else if (c.value == 1) line += label(c.label) + "$ ";
    }
    s += statement(line, 7);
  }
  if (!trimmed(v.m_strFreqVar).empty()) s += "Freq=" + label(v.m_strFreqVar) + ";\n";
  // Kind 2 writes NTrials even when the name is blank; Offset needs a name.
  if (v.m_nOptVarKind == 2) s += "NTrials=" + label(v.m_strOptVar) + ";\n";
  else if (v.m_nOptVarKind == 1 && !trimmed(v.m_strOptVar).empty()) s += "Offset=" + label(v.m_strOptVar) + ";\n";
  return s;
}

std::string WriteGzlmDesign(const DfitDesign& d) {
  std::string s;
  const std::pair<const char*, const std::string*> lines[] = {
      {"Stratum=", &d.m_strStratum}, {"Cluster=", &d.m_strCluster}, {"Weight=", &d.m_strWeight}};
  for (const auto& [key, name] : lines)
    if (!trimmed(*name).empty()) s += key + label(*name) + ";\n";
  // Needs both the switch and a file name; the kind only picks the keyword before the file.
  if (d.m_bFPC && !trimmed(d.m_strFPCFile).empty())
    s += std::string("FPC=Yes;\n") + (d.m_nFPCKind == 1 ? "PopulationSizes=" : "SamplingRates=") +
         label(d.m_strFPCFile) + ";\n";
  return s;
}

std::string DesignFitSyntax(const DfitOptions& o, const DfitDistLink& d, const DfitVariables& v,
                            const DfitDesign& g, const std::string& dataPath) {
  return WriteGzlmOptions(o) + "SY='" + dataPath + "';\n" + WriteGzlmModel(d) + WriteGzlmVariables(v) +
         WriteGzlmDesign(g);
}

bool WriteWizardFile(const std::string& path, const std::string& text, std::string& error) {
  // The work file sits beside the target, so rename stays within one directory and swaps the file
  // in a single step. mkstemp writes the final name into this string.
  std::string work = path + ".XXXXXX";
  const int fd = ::mkstemp(work.data());
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // the earlier file's permissions, or those of a file made anew (mkstemp makes it 0600)
  struct stat old {};
  mode_t mode = 0;
  if (::stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so the second call puts it back. With mask 022 a
    // new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  size_t done = 0;
  int cause = 0;
  // write may take only part of the text, so the loop goes on from done. An interrupted call is
  // retried, and a return of 0 becomes EIO so the loop cannot spin. Empty text skips the loop and
  // yields an empty file.
  while (done < text.size() && cause == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) cause = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the new name does not point at unwritten content.
  // From here on cause keeps the first error, and close runs even after a failure.
  if (cause == 0 && ::fsync(fd) != 0) cause = errno;
  if (::close(fd) != 0 && cause == 0) cause = errno;
  if (cause == 0 && ::rename(work.c_str(), path.c_str()) != 0) cause = errno;
  // Until rename succeeds the earlier file is untouched, so a failure only has to remove the work
  // file. The saved cause is reported because unlink may change errno.
  if (cause != 0) {
    ::unlink(work.c_str());
    error = path + ": " + std::strerror(cause);
    return false;
  }
  return true;
}

}  // namespace kordata
