#include "output/korout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>

#include "driver/dump.h"
#include "driver/files.h"
#include "estimation/admissibility.h"
#include "estimation/derivatives.h"
#include "estimation/fit_functions.h"
#include "estimation/information.h"
#include "estimation/korest.h"
#include "estimation/start_values.h"
#include "input/cards.h"
#include "output/chi_square.h"
#include "output/each_group.h"
#include "output/fit_statistics.h"
#include "output/fit_table.h"
#include "output/gvd_scores.h"
#include "output/matrix_print.h"
#include "output/messages.h"
#include "output/modification.h"
#include "output/msf.h"
#include "output/plots.h"
#include "output/residuals.h"
#include "output/sections.h"
#include "output/solution.h"
#include "regression/regression.h"
#include "shared/distributions.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/multilevel.h"
#include "shared/packed.h"
#include "shared/scan.h"
#include "twolevel/multilevelsem.h"

namespace korvel {

namespace {

constexpr int kFitUnit = 98;
constexpr int kHeadWords = 256;  // the heading buffer holds 1024 characters

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ltrim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

std::span<double> wpiece(State& st, int64_t off, int64_t n) {
  if (off < 1 || n <= 0 || off + n - 1 > st.work.size()) return {};
  return std::span<double>(st.work.at(off), static_cast<size_t>(n));
}

// 1 - F(x; df), the upper-tail probability printed for a chi-square.
double upperTail(int df, double x) {
  if (df < 1 || !std::isfinite(x)) return 1.0;
  return 1.0 - engines::chicen(df, x);
}

// Writes records to a unit when it is connected.
void toUnit(State& st, int unit, const std::vector<std::string>& records) {
  if (unit <= 0 || !st.units.connected(unit)) return;
  for (const auto& r : records) st.units.writeLine(unit, r);
}

// One group's moments and derivatives, kept for the chi-square variants.
struct GroupData {
  std::vector<double> sigma, weightBase, residuals, gamma, source;
  double share = 1.0;
};

// The groups' moments as adjchi and compe take them.
std::vector<GroupMoments> groupMoments(const std::vector<GroupData>& groups) {
  std::vector<GroupMoments> gm;
  for (const auto& g : groups) {
    GroupMoments m;
    m.sigma = g.sigma;
    m.weightBase = g.weightBase;
    m.residuals = g.residuals;
    m.gamma = g.gamma;
    m.source = g.source;
    m.share = g.share;
    gm.push_back(m);
  }
  return gm;
}

// The parameter matrices (code 1) or one matrix to its file.
//   values --> the single matrix (codes 13 to 17)
void puOne(State& st, std::span<const double> values, int code, int unit, std::string& name) {
  static constexpr const char* kNames[17] = {"LY", "LX", "BE", "GA", "PH", "PS", "TE", "TD", "TY",
                                             "TX", "AL", "KA", "MA", "SI", "RM", "EC", "TH"};
  if (unit == 0 || values.empty() || !st.units.connected(unit)) return;
  std::vector<engines::FItem> items(values.begin(), values.end());
  toUnit(st, unit, engines::fwrite("(6D13.5)", items));
  name = ltrim(st.units.name(unit));
  const std::string two = kNames[std::clamp(code, 1, 17) - 1];
  if (rtrim(name).empty()) {
    for (const auto& r : engines::fwrite("(/,1X,2A,I3)", {two, std::string(" was written to unit "), int64_t{unit}}))
      reportLine(st, r);
  } else {
    for (const auto& r : engines::fwrite("(/,1X,3A)", {two, std::string(" was written to file "), rtrim(name)}))
      reportLine(st, r);
  }
}

// Result files of the last group: estimates, standard errors, t-values and the fit record.
//   fromH  -->  the standard errors are the ones the residual pass left at slot H
void resultFiles(State& st, const FitRecord& rec, int status, double divisor, bool fromH) {
  const Dim& d = st.dim;
  const int q = std::max(0, d.slot(slot::NOI) - st.constr.w(1)) + std::max(0, st.constr.w(4));
  const auto x = wpiece(st, d.slot(slot::X), q);
  const auto c = wpiece(st, d.slot(slot::E), int64_t{d.slot(slot::NOI)} * (d.slot(slot::NOI) + 1) / 2);
  const std::vector<engines::FItem> head = {int64_t{st.rep.w(2)}, int64_t{status != 0 ? 1 : 0},
                                            int64_t{st.admis.w(1)}};
  const auto put = [&](int unit, auto value) {
    if (unit == 0 || !st.units.connected(unit)) return;
    std::vector<engines::FItem> items = head;
    for (int j = 1; j <= q; ++j) items.emplace_back(value(j));
    toUnit(st, unit, engines::fwrite("(I6,2I3/(6D13.6))", items));
  };
  const auto est = [&](int j) { return static_cast<size_t>(j) <= x.size() ? x[static_cast<size_t>(j - 1)] : 0.0; };
  const auto h = wpiece(st, d.slot(slot::H), q);
  const auto se = [&](int j) {
    if (fromH && static_cast<size_t>(j) <= h.size()) return h[static_cast<size_t>(j - 1)];
    return standardError(c, j, divisor);
  };
  put(st.rep.w(5), est);
  put(st.rep.w(6), se);
  put(d.slot(slot::LTV), [&](int j) {
    const double s = se(j);
    return s != 0.0 ? est(j) / s : 0.0;
  });
  const int unit = st.form.w(10);
  if (unit != 0 && st.units.connected(unit)) {
    std::vector<engines::FItem> items = head;
    items.emplace_back(int64_t{rec.df});
    for (int k = 0; k < 4; ++k) {
      items.emplace_back(rec.chisq[static_cast<size_t>(k)]);
      items.emplace_back(rec.pvalue[static_cast<size_t>(k)]);
    }
    if (st.conv.w(9) == 0)
      for (double m : rec.measures) items.emplace_back(m);
    toUnit(st, unit, engines::fwrite("(I5,2I3,I5,5D13.5/(6D13.5))", items));
  }
}

constexpr int kPlotsUnit = 35;
constexpr int kConsoleIn = 5;
constexpr int kConsoleOut = 6;
constexpr int kUnusableLimit = 10;
constexpr int kProfileHalf = 29;  // grid steps on each side of the estimate

// The fit function (half the discrepancy) at x; false when Sigma cannot be formed there.
bool fitAt(State& st, std::span<const double> x, double& f, int entry = 0) {
  std::vector<double> g(static_cast<size_t>(std::max(int{st.dim.slot(slot::NOI)}, 1)), 0.0);
  int status = entry;
  f = 0.0;
  fctgr(st, x, f, g, status);
  return status == 0 && std::isfinite(f);
}

// Cross-validation: reads the calibration sample's Sigma (packed, order IPPQ) from unit LMR
// into the space after the groups' moments, prints it, and prints twice the fit function of
// that Sigma against the sample moments under the current method. Returns 1 when the matrix
// cannot be read or is not of the order of this problem.
int crossValidation(State& st, std::string& line) {
  Dim& d = st.dim;
  const int p = d.slot(slot::IPPQ), ppq2 = d.slot(slot::PPQ2);
  const int ng = std::max(1, int{d.slot(slot::NG)});
  const int unit = d.slot(slot::LMR);
  const int64_t at = d.slot(slot::S) + int64_t{ng} * (ppq2 + p + 1);
  const auto sigma = wpiece(st, at, ppq2);
  const std::string file = unit >= 1 && st.units.connected(unit) ? rtrim(st.units.name(unit)) : std::string();
  if (sigma.empty() || file.empty()) {
    er(st, 2, 1, "The calibration matrix for the cross-validation could not be read.");
    return 1;
  }
  std::string statement;
  int pos = 1, len = 0;
  std::string format = "*";
  char letter = 'S';
  ReadState rs;
  FreadItems items;
  items.n = ppq2;
  items.values = sigma;
  if (fread(st, unit, statement, pos, len, format, letter, rs, items) != 0) return 1;
  // a matrix of a larger order leaves values behind
  double extra = 0.0;
  items.n = 1;
  items.values = std::span<double>(&extra, 1);
  items.endAllowed = true;
  if (fread(st, unit, statement, pos, len, format, letter, rs, items) != 2) {
    er(st, 2, 0, "The calibration matrix in file " + file);
    er(st, 2, 3, "is not a covariance matrix of the " + std::to_string(p) +
                     " observed variables of this problem.");
    return 1;
  }
  pmsl(st, 40, 40, sigma, "Matrix Sigma", 3, 1, 0, LabelList::ofGroup(st));
  st.outp.ime() %= 10;
  st.chiind.first = 1.0;
  const auto x = wpiece(st, d.slot(slot::X), std::max(int{d.slot(slot::NOI)}, 0));
  double f = 0.0;
  const bool formed = fitAt(st, x, f, -2);
  if (!formed) {
    // no index is printed for a matrix the fit function cannot take (one that is not
    // positive definite under ML)
    er(st, 2, 0, "The cross-validation index cannot be formed: the calibration matrix in file " + file);
    er(st, 2, 3, "is not one the fit function can be formed of (under ML it must be positive definite).");
    return 1;
  }
  const double cvi = f > 0.0 ? 2.0 * f : 0.0;
  reportLine(st, "");
  cntout(st, line, "Cross-Validation Index (CVI)", -1, cvi, 0.0, 3, {});
  return 0;
}

// One console answer, the first word of the line as a number; false at the end of the input.
bool answer(State& st, const std::string& prompt, double& value, bool& usable) {
  st.units.writeLine(kConsoleOut, prompt);
  std::string text;
  if (!st.units.readLine(kConsoleIn, text)) return false;
  usable = engines::rconv(std::string_view(text), value) && std::isfinite(value);
  return true;
}

// Asks until a usable answer comes (a parameter number 0..noi when noi >= 0, any number
// otherwise); false at the end of the input or after ten unusable answers.
bool ask(State& st, const std::string& prompt, int noi, double& value) {
  for (int tries = 0; tries < kUnusableLimit; ++tries) {
    bool usable = false;
    if (!answer(st, prompt, value, usable)) return false;
    if (usable && noi >= 0) usable = value == std::floor(value) && value >= 0.0 && value <= noi;
    if (usable) return true;
  }
  return false;
}

// The fit-function profile of the PLOTS switch: one or two free parameters chosen on the
// console run over a grid around their estimates, and the file "Plots" receives the values
// with the chi-square NOBS 2F at each point. The estimates are restored afterwards. Without a
// console the profile is skipped with a note. Returns 1 when the console gives no proper
// response (the run stops).
int profile(State& st) {
  Dim& d = st.dim;
  if (st.lunits.console <= 0) {
    reportLine(st, " No console: the fit-function profile of the PLOTS switch is skipped.");
    return 0;
  }
  st.units.open(kPlotsUnit, "Plots", engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Replace);
  const int noi = std::max(0, int{d.slot(slot::NOI)});
  const auto x = wpiece(st, d.slot(slot::X), noi);
  const double nobs = d.slot(slot::NOBS);
  const auto stop = [&] {
    st.units.close(kPlotsUnit);
    st.units.writeLine(kConsoleOut, " No proper response. KORVEL stopped.");
    er(st, 2, 1, "No proper response. KORVEL stopped.");
    return 1;
  };
  for (int i = 0; i < 10; ++i) st.units.writeLine(kConsoleOut, "");
  for (;;) {
    double a = 0.0, b = 0.0;
    if (!ask(st, " 1st Free Parameter number : ", noi, a)) return stop();
    if (a == 0.0) break;
    if (!ask(st, " 2nd Free Parameter number : ", noi, b)) return stop();
    std::vector<int> chosen{static_cast<int>(a)};
    if (b != 0.0) chosen.push_back(static_cast<int>(b));
    std::vector<std::vector<double>> grids;
    std::vector<double> kept;
    for (int k : chosen) {
      const double v = x[static_cast<size_t>(k - 1)];
      kept.push_back(v);
      for (const auto& r : engines::fwrite("(A,I4,A,G14.6)", {std::string(" Free parameter"),
                                                                 int64_t{k}, std::string(" = "), v}))
        st.units.writeLine(kConsoleOut, r);
      double l = 0.0;
      if (!ask(st, " Lower Bound :", -1, l)) return stop();
      grids.push_back(profileGrid(v, l));
      if (grids.back().empty())
        st.units.writeLine(kConsoleOut, " The lower bound is the estimate: no profile for parameter " +
                                            std::to_string(k) + ".");
    }
    const bool twoWay = chosen.size() == 2;
    const std::vector<double> single{0.0};
    const auto& outer = grids[0];
    const auto& inner = twoWay ? grids[1] : single;
    for (double u : outer)
      for (double w : inner) {
        x[static_cast<size_t>(chosen[0] - 1)] = u;
        if (twoWay) x[static_cast<size_t>(chosen[1] - 1)] = w;
        double f = 0.0;
        const bool formed = fitAt(st, x, f);
        std::vector<engines::FItem> items{u};
        if (twoWay) items.emplace_back(w);
        items.emplace_back(formed ? nobs * 2.0 * f : 0.0);
        toUnit(st, kPlotsUnit, engines::fwrite(twoWay ? "(1X,3G24.15)" : "(1X,2G24.15)", items));
      }
    for (size_t k = 0; k < chosen.size(); ++k) x[static_cast<size_t>(chosen[k] - 1)] = kept[k];
    double f = 0.0;
    fitAt(st, x, f);
  }
  st.units.close(kPlotsUnit);
  return 0;
}

}  // namespace

std::vector<double> profileGrid(double v, double l) {
  const double step = (v - l) / kProfileHalf;
  std::vector<double> grid;
  if (!(std::fabs(step) > 0.0) || !std::isfinite(step)) return grid;
  // (2v - 2l + step)/step values, 59 up to rounding
  const double count = (2.0 * v - 2.0 * l + step) / step;
  const int n = static_cast<int>(std::floor(count + 1.0e-9));
  for (int i = 0; i < n; ++i) grid.push_back(l + i * step);
  return grid;
}

std::string estimationHeading(int ime, int w) {
  static constexpr const char* kMethods[6] = {
      "Maximum Likelihood)", "Unweighted Least Squares)", "Generalized Least Squares)",
      "Instrumental Variable TSLS)", "Weighted Least Squares)",
      "Diagonally Weighted Least Squares)"};
  std::string h = "KORVEL Estimates (";
  if (ime < 0 || ime > 5) return h;
  if (w != 0 && (ime == 0 || ime == 1 || ime == 2 || ime == 5)) h += "Robust ";
  return h + kMethods[ime];
}

void modelCounts(const State& st, int& df, int& t) {
  const Dim& d = st.dim;
  const int ng = d.slot(slot::NG), n = d.slot(slot::N);
  const int nk2 = ng * n * (n + 1) / 2;
  df = degreesOfFreedom(st);
  t = d.slot(slot::NOI);
  if (d.slot(slot::LFI) == 1 && d.slot(slot::MA) != 5) t += nk2;
}

void pu(State& st, int code, std::span<const double> values, int& unit, int status,
        std::string& name) {
  if (status == 5) scp(st, "W_A_R_N_I_N_G: Time limit exceeded.");
  const bool rewind = unit < 0;
  if (unit < 0) unit = -unit;
  const int given = unit;
  if (code != 1) {
    puOne(st, values, code, unit, name);
  } else {
    const Dim& d = st.dim;
    const int ny = std::max(0, int{d.slot(slot::IP)}), nx = std::max(0, int{d.slot(slot::IQ)});
    for (int m = mat::LY; m <= mat::KA; ++m) {
      int u = d.slot(slot::MPR + m - 1);
      if (status >= 2 && status <= 5) u = st.lunits.unit7;
      if (u == 0) continue;
      std::vector<double> v;
      if (m <= mat::GA || m == mat::PH || m == mat::PS) {
        if (d.mpat(m) >= 0) {
          const auto a = wpiece(st, d.slot(slot::AY + m - 1), d.desc(m, 3));
          v.assign(a.begin(), a.end());
        }
      } else if (m == mat::TE || m == mat::TD) {
        int64_t te = d.slot(slot::TE);
        if (te == 0) te = d.slot(slot::TD);
        const auto all = wpiece(st, te, d.slot(slot::PPQ2));
        if (all.empty()) continue;
        if (m == mat::TE && ny > 0 && d.mpat(mat::TE) >= 0) {
          v.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(ny * (ny + 1) / 2));
        } else if (m == mat::TD && nx > 0 && d.mpat(mat::TD) >= 0) {
          for (int i = 1; i <= nx; ++i)
            for (int j = 1; j <= i; ++j)
              v.push_back(all[static_cast<size_t>(engines::isx(ny + i, ny + j) - 1)]);
        }
      } else if (st.means.w(1) != 0 && d.mpat(m) >= 0) {
        const auto a = wpiece(st, st.means.w(m - 7), st.means.w(m - 6) - st.means.w(m - 7));
        v.assign(a.begin(), a.end());
      }
      puOne(st, v, m, u, name);
      unit = u;
    }
  }
  if (rewind && given >= 1 && st.units.connected(given)) st.units.rewind(given);
}

namespace {

// The output phase of one estimation in its steps; korout's arguments are held as they came.
class OutputPhase {
public:
  OutputPhase(State& st, std::string& head, std::string& line, double& fmin, int& status, int& infoStatus,
              int miQuiet, const std::string& outputName, std::string& nameBuffer, const std::string& msfName,
              std::vector<int32_t>& selection, int& prev, int prevDf, double prevChisq, int solMode,
              std::vector<int32_t>& descriptors)
      : st(st), d(st.dim), head(head), line(line), fmin(fmin), status(status), infoStatus(infoStatus),
        miQuiet(miQuiet), outputName(outputName), nameBuffer(nameBuffer), msfName(msfName),
        selection(selection), prev(prev), prevDf(prevDf), prevChisq(prevChisq), solMode(solMode),
        descriptors(descriptors) {}

  int run();

private:
  bool openFiles();
  void independence();
  bool profileAndDump();
  void covarianceOfEstimates();
  void groupMomentsAndDerivatives();
  void derivativesFile();
  void adjustedInformation();
  void chiSquares();
  void groupResults(int g);
  void goodnessOfFit(int g);
  void fullInformationFit();
  void finish();

  State& st;
  Dim& d;
  std::string& head;
  std::string& line;
  double& fmin;
  int& status;
  int& infoStatus;
  const int miQuiet;
  const std::string& outputName;
  std::string& nameBuffer;
  const std::string& msfName;
  std::vector<int32_t>& selection;
  int& prev;
  const int prevDf;
  const double prevChisq;
  const int solMode;
  std::vector<int32_t>& descriptors;

  std::string stem;
  bool pd = false;
  FitRecord rec;
  int ime = 0;
  double nobs = 0.0;
  int ng = 1, noi = 0, q = 0;
  double divisor = 1.0;
  bool infoDone = false;
  bool covariance = false;  // the covariance matrix of the estimates was formed
  // the moments and their derivatives of every group
  bool gamma = false, means = false;
  int p = 0, moments = 0;
  std::vector<GroupData> groups;
  std::vector<double> deltaAll;
  bool noAdjust = false;
  bool emUnsettled = false, unfinished = false;
  double c2 = 0.0;
};

int OutputPhase::run() {
  if (!openFiles()) return 1;

  // start values of the phase
  rec.measures = st.fitMeasures;
  rec.fmin = fmin;
  st.admis.w(1) = status == 6 ? 1 : 0;
  if (st.outp.ime() != 0) st.conv.w(8) = 0;
  if (d.slot(slot::LSS) >= 2 && st.outp.w(14) == 1) d.slot(slot::LSS) = 1;
  d.slot(slot::LTT) = solMode;

  // the fit-statistics file of the path diagram
  pd = st.ppath.diagram != 0;
  if (pd) st.units.open(kFitUnit, stem + "FIT", engines::UnitTable::Form::Text,
                        engines::UnitTable::Status::Replace);

  // cross-validation: the index of the calibration sample's Sigma, and nothing else
  if (st.outp.ime() >= 10) {
    const int result = crossValidation(st, line);
    if (pd && st.units.connected(kFitUnit)) st.units.close(kFitUnit);
    return result;
  }
  ime = st.outp.ime();

  // the estimation heading
  head = estimationHeading(ime, d.slot(slot::W));
  head.resize(1024, ' ');

  independence();
  if (!profileAndDump()) return 1;

  ng = std::max(1, int{d.slot(slot::NG)});
  noi = std::max(0, int{d.slot(slot::NOI)});
  q = noi - st.constr.w(1);
  divisor = seDivisor(st);

  if (st.outp.w(11) != 1) {
    covarianceOfEstimates();

    // counts
    modelCounts(st, rec.df, rec.t);
    rec.nprime = std::max(1.0, nobs - regressors(st));

    groupMomentsAndDerivatives();
    derivativesFile();
    adjustedInformation();
    chiSquares();

    // a minimisation that stopped short (no lower point, no descent direction, the iteration
    // or time limit, a non-admissible solution), or a full-information or two-level fit
    // stopped by its limit, has no fit to report
    emUnsettled = st.mlmiss.pass() == 2 && st.korvelMsem.w(6) == 0 && st.missing.emUnsettled;
    unfinished =
        (status >= 2 && status <= 6) || emUnsettled ||
        (st.mlmiss.pass() == 2 && (st.mlmiss.limitReached || twoLevelLimitReached()));

    // group by group
    c2 = 0.0;
    eachGroup(st, ng, [&](int g) { groupResults(g); });

    // the standardized solutions in the common metric of the groups
    if (status == 0 && solMode == 0) commonMetric(st);
  }
  finish();
  return 0;
}

// The trace; the stem of the system files; the fit-table file. False when the file cannot
// be had.
bool OutputPhase::openFiles() {
  if (dump(st, "KOROUT loaded") != 0) return false;
  std::string msf = rtrim(ltrim(msfName));
  std::string upper = msf;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const size_t at = upper.rfind("MSF");
  stem = at == std::string::npos ? msf + "." : msf.substr(0, at);
  int ftbUnit = st.fittab.w(1);
  if (ftbUnit >= 1) {
    std::string name = stem + "FTB";
    if (lfile(st, ftbUnit, name, kLfileTextOut) != 0) return false;
    st.fittab.w(1) = ftbUnit;
  }
  return true;
}

// The independence model, and its chi-square.
void OutputPhase::independence() {
  {
    std::string why;
    rec.indSolved = independenceValues(st, rec.indFit, rec.indDf, why);
    st.independenceRejected.clear();
    if (!rec.indSolved) {
      // the indices that compare the model with it are not printed
      st.independenceRejected = "The independence model has no solution: " + why + ".";
      reportLine(st, "");
      reportLine(st, " W_A_R_N_I_N_G: The independence model has no solution:");
      reportLine(st, std::string(16, ' ') + why + "; its chi-square and the indices");
      reportLine(st, std::string(16, ' ') + "that compare the model with it are not given.");
    }
  }
  nobs = d.slot(slot::NOBS);
  rec.indChisq = nobs * rec.indFit;
}

// The fit-function profile; the file of a non-converged solution's matrices. False when
// either fails.
bool OutputPhase::profileAndDump() {
  if (st.opts.w(4) != 0 && profile(st) != 0) {
    if (pd && st.units.connected(kFitUnit)) st.units.close(kFitUnit);
    return false;
  }
  if (status >= 2 && status <= 5) {
    std::string name = "DUMP";
    int unit = st.lunits.unit7;
    if (lfile(st, unit, name, kLfileTextOut) != 0) return false;
    st.lunits.unit7 = unit;
  }
  return true;
}

// The covariance matrix of the estimates.
void OutputPhase::covarianceOfEstimates() {
  if ((noi >= 1 || fmin > 1.0e-5) && status != 6 && ime != 1 && ime != 5) {
    int err = 0;
    // (the information that the test of the final point used, when it is at these estimates)
    info(st, 0, err, 1, true, true);
    // the second pass of a full-information fit takes that fit's covariance matrix
    if (st.mlmiss.pass() == 2) info(st, 1, err, 0);
    covariance = err == 0;
    if (err != 0) info(st, 1, err, 0);
    infoStatus = err < 0 ? err : 0;
    infoDone = true;
  } else if (status == 6) {
    // a non-admissible solution gets no information matrix: what the minimiser left in
    // the area is its metric, not a covariance matrix, and gives no standard errors
    const int64_t e = d.slot(slot::E), n2 = int64_t{noi} * (noi + 1) / 2;
    if (e >= 1 && n2 >= 1 && e + n2 - 1 <= st.work.size()) st.work.zero(e, n2);
  }
}

// The moments and their derivatives of every group.
void OutputPhase::groupMomentsAndDerivatives() {
  // (an AV file of the variances alone gives no scaled chi-squares)
  gamma = fullAsymptoticMatrix(st);
  p = d.slot(slot::IPPQ);
  means = st.means.w(1) != 0;
  moments = momentCount(p, means);
  if (q < 1) return;  // the standardized residuals need them whatever the method
  eachGroup(st, ng, [&](int) {
    GroupData gd;
    const auto sig = wpiece(st, d.slot(slot::SIG), d.slot(slot::PPQ2));
    const auto res = wpiece(st, d.slot(slot::RES), moments);
    const auto smat = wpiece(st, d.slot(slot::S), d.slot(slot::PPQ2));
    gd.sigma.assign(sig.begin(), sig.end());
    gd.residuals.assign(res.begin(), res.end());
    gd.weightBase.assign(static_cast<size_t>(d.slot(slot::PPQ2)), 0.0);
    double logdet = 0.0;
    int ier = 0;
    if (p > 0) ismslScaled(p, ime == 2 ? std::span<const double>(smat) : std::span<const double>(sig),
                              gd.weightBase, logdet, 5.0e-12, ier);
    if (d.slot(slot::W) >= 1) {
      const auto w = wpiece(st, d.slot(slot::W), std::max(st.lw.w(1), 0));
      // the asymptotic covariances (an AC file; under WLS W holds their inverse), and
      // after them the variances that DWLS weighs by
      const int64_t held = st.lw.w(2);
      if (ime == 4) gd.source.assign(w.begin(), w.end());
      if (ime == 5 && held >= 0 && held <= static_cast<int64_t>(w.size()))
        gd.source.assign(w.begin() + held, w.end());
      if (ime != 4 && held > 0 && held <= static_cast<int64_t>(w.size()))
        gd.gamma = gammaOverMoments(w.first(static_cast<size_t>(held)), p, means, d.slot(slot::MA));
    }
    const int64_t obs = d.slot(slot::OBS);
    gd.share = obs >= 1 && obs <= st.work.size() && ng > 1 ? st.work[obs] : 1.0;
    groupDelta(st, q, moments, deltaAll);
    groups.push_back(std::move(gd));
  });
}

// The derivatives file.
void OutputPhase::derivativesFile() {
  const int dunit = st.rep.w(7);
  if (dunit == 0 || deltaAll.empty()) return;
  if (dunit > 0) {
    for (int r = 0; r < ng * moments; ++r) {
      std::vector<engines::FItem> items;
      for (int j = 0; j < q; ++j) items.emplace_back(deltaAll[static_cast<size_t>(r) * q + j]);
      toUnit(st, dunit, engines::fwrite("(6D13.6)", items));
    }
  } else {
    const int u = -dunit;
    for (int j = 1; j <= q; ++j) {
      toUnit(st, u, engines::fwrite("(/,A,I3)", {std::string("delta for free parameter "), int64_t{j}}));
      for (int g = 0; g < ng; ++g)
        for (int i = 1; i <= p; ++i) {
          std::vector<engines::FItem> items;
          for (int k = 1; k <= i; ++k)
            items.emplace_back(deltaAll[static_cast<size_t>(g * moments + engines::isx(i, k) - 1) * q + j - 1]);
          toUnit(st, u, engines::fwrite("(10X,10F11.5)", items));
        }
    }
  }
}

// With the full asymptotic covariance matrix of the moments (not the variances alone) the
// covariance matrix of the estimates is the sandwich E·B·E, B the adjusted information
// matrix, in place of the inverse information E, whose standard errors hold only when the
// weight matrix is the inverse of that asymptotic matrix; ULS without the full asymptotic
// matrix (none, or the variances alone) takes the normal-theory one at the fitted matrix
// (its E, the inverse of D'D, is in the units of the moments, not a covariance matrix of
// the estimates).
void OutputPhase::adjustedInformation() {
  const bool fullGamma =
      !groups.empty() && std::all_of(groups.begin(), groups.end(),
                                     [](const GroupData& g) { return !g.gamma.empty(); });
  const bool normalGamma = !groups.empty() && ime == 1 && !fullGamma;
  if ((fullGamma || normalGamma) && q == noi && status != 6 && st.mlmiss.pass() == 0 &&
      (ime == 0 || ime == 1 || ime == 2 || ime == 5) && (noi >= 1 || fmin > 1.0e-5)) {
    int err = covariance ? 0 : 1;
    if (!infoDone) {
      // ULS and DWLS: the inverse information at the estimates, as the solution would take it
      err = 0;
      info(st, 0, err, 1, false, true);
      if (err != 0) info(st, 1, err, 0);
      infoDone = true;
    }
    const auto e = wpiece(st, d.slot(slot::E), int64_t{noi} * (noi + 1) / 2);
    if (err == 0 && !e.empty()) {
      scp(st, "Computing Adjusted Information Matrix");
      std::vector<double> shares;
      for (const auto& g : groups) shares.push_back(g.share);
      const std::vector<GroupMoments> gm = groupMoments(groups);
      const std::vector<double> c = compe(p, means, d.slot(slot::MA), ime, gm, shares, deltaAll, q, e);
      if (c.size() == e.size()) std::copy(c.begin(), c.end(), e.begin());
    }
  }
}

// The chi-square variants.
void OutputPhase::chiSquares() {
  noAdjust = st.noadjchi.w(1) != 0;
  bool adjFailed = false;
  if (!(ime == 0 && !gamma) && !noAdjust && !groups.empty()) {
    scp(st, "Computing Adjusted Chi-square");
    const std::vector<GroupMoments> gm = groupMoments(groups);
    const AdjchiResult a = adjchi(p, means, d.slot(slot::MA), gm, deltaAll, q, rec.df);
    rec.adjusted = a.ran;
    rec.chisq[1] = a.c2;
    rec.chisq[2] = a.c3;
    rec.chisq[3] = a.c4;
    rec.chisq[4] = a.c5;
    rec.adjustedDf = a.dfAdjusted;
    rec.adjFailure = a.error1 != 0 ? 1 : 0;
    adjFailed = a.error1 != 0 || !a.ran;
  } else {
    adjFailed = true;
  }
  if (adjFailed || noAdjust) rec.chisq[1] = 2.0 * fmin;
  rec.chisq[0] = (ime == 1 || ime == 5) ? 0.0 : 2.0 * fmin * nobs;
  if (ime == 4)
    for (int k = 1; k < 5; ++k) rec.chisq[static_cast<size_t>(k)] = 0.0;
  for (int k = 1; k < 5; ++k) rec.chisq[static_cast<size_t>(k)] *= nobs;
  rec.pvalue[0] = upperTail(rec.df, rec.chisq[0]);
  for (int k = 1; k < 4; ++k)
    if (rec.chisq[static_cast<size_t>(k)] > 0.0)
      rec.pvalue[static_cast<size_t>(k)] = upperTail(rec.df, rec.chisq[static_cast<size_t>(k)]);
  if (rec.chisq[4] > 0.0)
    rec.pvalue[4] = upperTail(static_cast<int>(rec.adjustedDf), rec.chisq[4]);
  if (ime == 4) rec.reference = rec.chisq[0];
  else if (gamma && !adjFailed && !noAdjust) rec.reference = rec.chisq[2];
  else rec.reference = rec.chisq[1];
  st.ident.chisq = rec.reference;
  st.ident.pvalue = static_cast<float>(upperTail(rec.df, rec.reference));
  st.ident.df = rec.df;
  reportLine(st, "");
}

// The results of group g: its solution, fit, residuals, modification indices and regressions.
void OutputPhase::groupResults(int g) {
  if (ime == 0) {
    c2 += groupC2(st);
    if (g == ng) {
      rec.chisq[1] = c2 * nobs;
      if (rec.chisq[1] > 0.0) rec.pvalue[1] = upperTail(rec.df, rec.chisq[1]);
      rec.reference = q < 1 ? rec.chisq[0] : rec.chisq[1];
      st.ident.chisq = rec.reference;
      st.ident.pvalue = static_cast<float>(upperTail(rec.df, rec.reference));
    }
  }
  ResidualPass rp;
  if (solMode != 1) {
    if (solMode == 2) status = 7;
    // a solution outside the parameter space is said before its estimates
    if (status == 0 && st.mlmiss.pass() != 1) {
      const std::vector<std::string> warning = solutionWarning(st);
      for (const std::string& l : warning) reportLine(st, l);
      if (!warning.empty()) scp(st, "W_A_R_N_I_N_G: The solution is not admissible.");
    }
    const int64_t infoOffset = !infoDone && status != 6 ? d.slot(slot::E) : 0;
    psol(st, head, kHeadWords, solmode::Estimates, status, g, infoOffset);
    if (st.mlmiss.pass() != 1) {
      int unit = 1;
      pu(st, 1, {}, unit, status, nameBuffer);
      int lth = st.lth.w(1);
      int64_t te = d.slot(slot::TE) != 0 ? d.slot(slot::TE) : d.slot(slot::TD);
      if (lth != 0) pu(st, 17, wpiece(st, te, d.slot(slot::PPQ2)), lth, status, nameBuffer);
      int lma = d.slot(slot::LMA);
      if (lma != 0) pu(st, 14, wpiece(st, d.slot(slot::SIG), d.slot(slot::PPQ2)), lma, status, nameBuffer);
    }
    if (unfinished && g == ng && st.mlmiss.pass() != 1) {
      reportLine(st, "");
      reportLine(st, emUnsettled ? " No Goodness of Fit Statistics: the EM estimates of the saturated model did "
                                   "not converge."
                                 : " No Goodness of Fit Statistics: the minimization did not end normally.");
    }
    if (!unfinished && infoStatus >= 0 && st.mlmiss.pass() < 1 && nobs >= 1.0) goodnessOfFit(g);
    if (!unfinished && st.mlmiss.pass() == 2 && g == ng) fullInformationFit();
    rp.covariance = covariance && infoStatus == 0;
    rp.nprime = rec.nprime;
    rp.q = q;
    const size_t rows = static_cast<size_t>(moments) * static_cast<size_t>(std::max(q, 0));
    if (deltaAll.size() >= static_cast<size_t>(g) * rows)
      rp.delta = std::span<const double>(deltaAll).subspan(static_cast<size_t>(g - 1) * rows, rows);
    rp.pvalueC1 = rec.pvalue[0];
    rp.status = status;
    rp.lastGroup = g == ng;
    out(st, line, rp, nameBuffer);
    if (g == ng && (st.mlmiss.pass() == 0 || st.mlmiss.pass() == 2))
      resultFiles(st, rec, status, divisor, rp.covariance);
    if (status != 6 && st.plt.w(1) >= 1) lplot(st, divisor);
  }
  if (solMode == 1) {
    st.ident.chisq = rec.indChisq;
    st.ident.df = rec.indDf;
    st.ident.pvalue = static_cast<float>(upperTail(rec.indDf, rec.indChisq));
  }
  if (status != 6) {
    // the modification indices (a request of 1 is not honoured in later passes)
    const int mi = st.outp.w(6);
    if (mi != 0 && !(mi == 1 && st.opts.w(1) == 1))
      fmod(st, g, status, solMode != 1, miQuiet != 0, false);
    // the parameter plots and what follows the solution (the second residual pass)
    if (solMode != 1) {
      if (st.plt.w(1) >= 1) plot(st);
      rp.pass = 1;
      out(st, line, rp, nameBuffer);
    }
  }
  // the regression lines of the group
  if (st.regr.w(1) != 0) {
    const int32_t current = st.group.w(1);
    st.group.w(1) = g;
    regres(st, 1);  // a system data file that cannot be read has been reported
    st.group.w(1) = current;
  }
}

// The goodness-of-fit statistics of group g (and the fit table of a single group).
void OutputPhase::goodnessOfFit(int g) {
  GofContext ctx = gofContext(st, g);
  ctx.previous = prev != 0;
  ctx.previousDf = prevDf;
  ctx.previousChisq = prevChisq;
  GroupFit grp = groupFit(st);
  if (ng > 1 && (ime == 0 || ime == 4)) grp.contribution = nobs * groupContribution(st);
  if (st.fittab.w(1) >= 1 && rec.df >= 1 && ng == 1) {
    FitTableInput in;
    in.n = nobs;
    in.p = p;
    in.method = ime;
    in.gammaFlag = d.slot(slot::W) != 0 ? 1 : 0;
    in.dfm = rec.df;
    in.s = wpiece(st, d.slot(slot::S), d.slot(slot::PPQ2));
    if (!groups.empty() && !groups[0].gamma.empty()) in.gamma = groups[0].gamma;
    in.chisq = rec.chisq;
    in.gfi = grp.gfiDenominator > 1.0e-15 ? 1.0 - grp.gfiNumerator / grp.gfiDenominator : 0.0;
    in.nd = printDecimals(st);
    std::array<double, 5> chiInd{};
    chiInd[2] = rec.indChisq;
    int ier = 0;
    ftb(st, st.fittab.w(1), in, chiInd, ier);
    // the scaled independence value goes with the scaled model value (none with XA)
    if (gamma && ime != 4 && !noAdjust && nobs > 0.0) {
      rec.indChisq = chiInd[2];
      rec.indFit = chiInd[2] / nobs;
    }
  }
  scp(st, "Computing Goodness of Fit Statistics");
  gof(st, line, ctx, rec, grp);
  if (g == ng && rec.df >= 1)
    st.ident.rmsea = static_cast<float>(rec.measures[fitm::RMSEA]);
}

// The full-information fit against the EM saturated model, or the two-level fit against the
// unrestricted one with the within elements it fixed taken off the df.
void OutputPhase::fullInformationFit() {
  FimlContext fc;
  fc.twoLevel = st.korvelMsem.w(6) == 1;
  if (fc.twoLevel) rec.df -= twoLevelDfcorr();
  fc.df = rec.df;
  fc.chisq = st.mlmiss.chiSquare;
  fc.saturated = st.missing.sumMinus2LnL;
  fc.fitted = st.mlmiss.m2lnl;
  fc.nprime = rec.nprime;
  fc.groups = ng;
  if (st.surveyDesign.applied) {
    // the design-based fit: the chi-square times the scale factor of this run
    fc.survey = true;
    fc.scaleFactor = st.surveyDesign.chisqScale;
    fc.chisq *= fc.scaleFactor;
    fc.strata = st.surveyDesign.nstrata;
    fc.clusters = st.surveyDesign.npsu;
  }
  fimlGof(st, line, fc, rec);
  st.ident.chisq = fc.chisq;
  st.ident.df = rec.df;
  st.ident.pvalue = static_cast<float>(upperTail(rec.df, fc.chisq));
}

// The MSF file, the factor scores of the GVD file, the files closed.
void OutputPhase::finish() {
  // the MSF file (the driver's TALMORE flag comes as miQuiet)
  if (st.opts.w(1) == 0)
    msfout(st, msfName, outputName, selection, descriptors, miQuiet == 1 ? 1 : 0, prev);

  // the factor scores added to the GVD file of the PS line (from the MSF just written)
  if (st.opts.w(1) == 0 && st.gvdfile.name.find_first_not_of(' ') != std::string::npos)
    updgvd(st, msfName);

  // close the fit-statistics file
  if (pd && st.units.connected(kFitUnit)) st.units.close(kFitUnit);
  // the fixed-part tables and the data summary of a two-level model
  if (st.korvelMsem.w(6) == 1 && st.mlmiss.pass() == 2) engines::fixedpart(st.units, st.lunits.report);
  st.fitMeasures = rec.measures;
}

}  // namespace

int korout(State& st, int64_t& ntot, std::string& head, std::string& line, double& fmin,
           int& status, int& infoStatus, int miQuiet, const std::string& outputName,
           std::string& nameBuffer, const std::string& msfName, std::vector<int32_t>& selection,
           int& prev, int prevDf, double prevChisq, int solMode,
           std::vector<int32_t>& descriptors) {
  (void)ntot;
  return OutputPhase(st, head, line, fmin, status, infoStatus, miQuiet, outputName, nameBuffer, msfName,
                     selection, prev, prevDf, prevChisq, solMode, descriptors)
      .run();
}

}  // namespace korvel
