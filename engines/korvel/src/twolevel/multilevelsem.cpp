#include "twolevel/multilevelsem.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "driver/files.h"
#include "estimation/final_point.h"
#include "estimation/structural.h"
#include "input/talmore/text.h"
#include "missing/em_miss.h"
#include "missing/fiml.h"
#include "output/labels.h"
#include "output/messages.h"
#include "output/msf.h"
#include "output/solution.h"
#include "shared/bytestream.h"
#include "shared/characters.h"
#include "shared/gvd.h"
#include "shared/io_error.h"
#include "shared/multilevel.h"
#include "shared/units.h"
#include "state.h"
#include "twolevel/twolevel.h"

namespace korvel {

namespace {

using engines::UnitTable;

constexpr int kCaseUnit = 87;
constexpr int kResultUnit = 114;
constexpr int kStructTableUnit = 115;
constexpr int kSummaryUnit = 116;

// What the first phase leaves for the structural phase.
struct Saved {
  twolevel::Data data;
  twolevel::Params params;
  std::vector<std::string> fixnames;
  std::vector<int32_t> responses;  // data positions of the responses, in the data's order
  double saturated = 0.0;
  int dfcorr = 0;
  engines::FinalPointVerdict rejected;  // the test's verdict on the first phase's fit
};
Saved saved;
int dfcorr = 0;
bool limitReached = false;

// the framed fatal message of the two-level routines, then the error stop
[[noreturn]] void fatal(State& st, std::initializer_list<std::string> lines) {
  const int rep = st.lunits.report;
  const std::string stars = "  " + std::string(40, '*');
  st.units.writeLine(rep, "");
  st.units.writeLine(rep, "");
  st.units.writeLine(rep, stars);
  for (const std::string& l : lines) st.units.writeLine(rep, " " + l);
  st.units.writeLine(rep, stars);
  twolevel::erstop(st);
}

std::string name8(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return engines::fitCharacters(s, 8);
}

// the cases: those of the GVD data file, else those of the case file
std::vector<double> readCases(State& st, const std::string& dataName) {
  if (!dataName.empty()) {
    try {
      return engines::readGvdFile(dataName).data;
    } catch (const engines::IoError& e) {
      fatal(st, {"  THE DATA FILE COULD NOT BE READ: ", "  " + std::string(e.what())});
    }
  }
  std::string name = scratchFile(st, "for87.tmp");
  if (st.units.connected(kCaseUnit)) {
    st.units.flush(kCaseUnit);
    name = st.units.name(kCaseUnit);
  }
  std::ifstream in(name, std::ios::binary);
  engines::ByteReader r(in);
  std::vector<double> v;
  try {
    while (!r.atEnd()) v.push_back(r.f64());
  } catch (const engines::IoError&) {
    fatal(st, {"  A SHORT RECORD ENDS THE CASE FILE "});
  }
  return v;
}

void writeLines(State& st, int unit, const std::string& file, const std::vector<std::string>& lines) {
  st.units.open(unit, file, UnitTable::Form::Text, UnitTable::Status::Replace);
  for (const std::string& l : lines) st.units.writeLine(unit, l);
  st.units.flush(unit);
}

// a matrix that could not be inverted stops the run; the iteration limit is reported
void checkFit(State& st, const twolevel::FitResult& fr) {
  if (!fr.failure.empty())
    fatal(st, {"  ERROR IN THE INVERSION OF " + fr.failure, "  THIS OCCURRED IN THE TWO-LEVEL FIT"});
  if (!fr.converged) {
    st.units.writeLine(st.lunits.report,
                       " W_A_R_N_I_N_G: The two-level iterations did not converge within the iteration limit.");
    limitReached = true;
  }
  if (!fr.unsettled.empty()) {
    const std::string text = "The two-level fit could not be settled: " + fr.unsettled;
    st.units.writeLine(st.lunits.report, " W_A_R_N_I_N_G: " + text);
    if (st.finalPointRejected.empty()) st.finalPointRejected = text;
  }
}

// A converged point that the final-point test rejects: said in the report (before the
// estimates) and kept for the console and the status of the run.
void reportRejected(State& st, const engines::FinalPointVerdict& verdict) {
  if (verdict.passed()) return;
  reportRejectedPoint(st, verdict);
  if (st.finalPointRejected.empty()) st.finalPointRejected = engines::final_point_message(verdict);
}

// The deviance -2 ln L is printed with ND decimals: the unit of its last digit as D/2.
double printedDigit(const State& st) {
  return 0.5 * std::pow(10.0, -std::clamp(int{st.dim.slot(slot::ND)}, 0, 12));
}

int phase1(State& st, std::vector<int32_t>& collist, int nvar, const std::string& dataName) {
  const int q = st.missing.npred, p = st.missing.nsel;
  if (collist.empty() || collist[0] < 1 || collist[0] > nvar)
    fatal(st, {"  cluster identification is not valid "});
  for (int32_t c : collist)
    if (c < 1 || c > nvar) fatal(st, {"  CLUSTER IDENTIFICATION IS NOT VALID "});

  // the result file of the keyword pass: cluster name, counts, predictor and response names
  std::string cluster = "        ";
  std::vector<std::string> fixnames(static_cast<size_t>(p + q), std::string(8, ' '));
  if (st.units.connected(kResultUnit)) {
    st.units.rewind(kResultUnit);
    std::string line;
    if (st.units.readLine(kResultUnit, line)) cluster = name8(line);
    if (st.units.readLine(kResultUnit, line)) {
      const int np = std::atoi(line.substr(0, 8).c_str());
      const int ns = line.size() > 8 ? std::atoi(line.substr(8, 8).c_str()) : 0;
      for (int i = 0; i < np && st.units.readLine(kResultUnit, line); ++i)
        if (i < q) fixnames[static_cast<size_t>(p + i)] = name8(line);
      if (ns == p)
        for (int i = 0; i < ns && st.units.readLine(kResultUnit, line); ++i)
          fixnames[static_cast<size_t>(i)] = name8(line);
    }
  }

  const std::vector<double> cases = readCases(st, dataName);
  twolevel::Data d = twolevel::input_msem(cases, nvar, collist, p, q, st.outp.missingCode);
  if (d.N1 == 0) fatal(st, {"  NO CASE OF THE DATA IS LEFT FOR THE TWO-LEVEL MODEL "});
  if (d.N1 <= d.nfix)
    fatal(st, {"  NOT MORE LEVEL-1 OBSERVATIONS THAN FIXED COEFFICIENTS "});
  writeLines(st, kSummaryUnit, scratchFile(st, "for116.tmp"), twolevel::dataSummary(d, cluster));
  writeLines(st, kStructTableUnit, scratchFile(st, "for115.tmp"), {});

  // free marks: every between element; the within elements of responses that do not vary
  const int P2 = p * (p + 1) / 2;
  twolevel::Params par;
  par.phi3.assign(static_cast<size_t>(P2), 0.0);
  par.phi2.assign(static_cast<size_t>(P2), 0.0);
  par.alpha.assign(static_cast<size_t>(d.nfix), 0.0);
  par.indvec.assign(static_cast<size_t>(2 * P2), 0);
  for (int k = 1; k <= P2; ++k) par.indvec[static_cast<size_t>(k - 1)] = k;
  const int dfcorr = twolevel::withinMarks(d, par.indvec);
  // start values in the units of each response: half its variance at each level (a response
  // constant within the clusters all of it between them)
  const std::vector<double> sd = twolevel::responseScales(d);
  for (int i = 1; i <= p; ++i) {
    const size_t k = static_cast<size_t>(i - 1);
    const bool constant = d.ipatw[k] >= d.G - 1;
    const double v = sd[k] * sd[k];
    par.phi3[static_cast<size_t>(i * (i + 1) / 2 - 1)] = constant ? v : 0.5 * v;
    par.phi2[static_cast<size_t>(i * (i + 1) / 2 - 1)] = constant ? 0.001 * v : 0.5 * v;
  }

  std::vector<std::string> names;
  for (const std::string& n : fixnames) names.push_back(talmore::trimmed(n));
  const twolevel::FitResult fr = twolevel::optimsem(st, d, par, 100, st.conv.ep, true, nullptr, nullptr, &names,
                                                    printedDigit(st));
  checkFit(st, fr);
  writeLines(st, kResultUnit, scratchFile(st, "for114.tmp"),
             engines::fixedPartTable(0, p, d.nfix, fixnames, fr.table));
  st.mlmiss.m2lnl = fr.deviance;
  saved = Saved{std::move(d), std::move(par), std::move(fixnames),
                std::vector<int32_t>(collist.begin() + 1 + q, collist.end()), fr.deviance, dfcorr,
                fr.converged && fr.tested ? fr.verdict : engines::FinalPointVerdict{}};
  return 0;
}

// The structural model of the problem's MSF file, group 1 the between and group 2 the within
// level, fitted to the data of the first phase; the estimates go back into the MSF file.
int phase0(State& st, const std::string& msfName, const std::vector<int32_t>& collist) {
  if (saved.data.p == 0) fatal(st, {"  THE UNRESTRICTED TWO-LEVEL FIT HAS NOT BEEN RUN "});
  FimlLayout lay;
  MsfFile model;
  try {
    model = readModelFile(st, msfName, lay);
  } catch (const engines::IoError& e) {
    fatal(st, {"  THE MODEL FILE COULD NOT BE READ: ", "  " + std::string(e.what())});
  }
  const int ng = model.model.ng, npar = model.model.noi;

  // the model's observed variables must be the responses, in any order
  const std::vector<int32_t> list(collist.begin(),
                                  collist.begin() + std::min<std::ptrdiff_t>(lay.nvar, std::ssize(collist)));
  if (static_cast<int>(list.size()) != lay.nvar ||
      !twolevel::reorderdata(saved.data, saved.params, saved.fixnames, saved.responses, list)) {
    const int rep = st.lunits.report;
    for (const char* l : {"FATAL ERROR:", "Variable list for restricted model",
                          "Does not match the list of variables", "in the structural model"}) {
      st.units.writeLine(rep, "");
      st.units.writeLine(rep, "");
      st.units.writeLine(rep, std::string(10, ' ') + l);
    }
    twolevel::erstop(st);
  }

  // the element values and descriptors of every group; theta from the free elements
  const size_t nelem = static_cast<size_t>(lay.nwork);
  std::vector<double> parAll(model.elements.size());
  std::vector<int32_t> ipar(4 * model.elements.size());
  std::vector<double> theta(static_cast<size_t>(npar), 0.0);
  elementArrays(model.elements, ipar, parAll);
  for (const MsfElement& r : model.elements)
    if (r.spec > 0) theta[static_cast<size_t>(r.spec - 1)] = r.value;
  // the implied matrices of group 1 (PHI3) and group 2 (PHI2) and their derivatives
  const int P2 = lay.ncov;
  std::vector<double> means(static_cast<size_t>(lay.nvar)), delta;
  const twolevel::ModelMap map = [&](const std::vector<double>& th, std::vector<double>& phi3,
                                     std::vector<double>& phi2, std::vector<double>& J,
                                     std::vector<double>& mu, std::vector<double>& Jmu) {
    for (size_t e = 0; e < parAll.size(); ++e)
      if (ipar[4 * e + 3] > 0) parAll[e] = th[static_cast<size_t>(ipar[4 * e + 3] - 1)];
    J.assign(static_cast<size_t>(2 * P2) * static_cast<size_t>(npar), 0.0);
    for (int g = 0; g < std::min(ng, 2); ++g) {
      delta.assign(static_cast<size_t>(npar) * static_cast<size_t>(lay.nmom), 0.0);
      std::vector<double>& phi = g == 0 ? phi3 : phi2;
      phi.assign(static_cast<size_t>(P2), 0.0);
      int err = 0;
      compsigma(lay.ny, lay.nx, lay.ne, lay.nk, lay.mpos,
                std::span<const int32_t>(ipar).subspan(4 * nelem * static_cast<size_t>(g), 4 * nelem),
                std::span<double>(parAll).subspan(nelem * static_cast<size_t>(g), nelem), means, phi,
                1, delta, err);
      for (int t = 0; t < npar; ++t)
        for (int c = 0; c < P2; ++c)
          J[static_cast<size_t>(g * P2 + c) + static_cast<size_t>(t) * static_cast<size_t>(2 * P2)] =
              delta[static_cast<size_t>(t) * static_cast<size_t>(lay.nmom) + static_cast<size_t>(c)];
      if (g > 0) continue;
      // the between means
      mu = means;
      Jmu.assign(static_cast<size_t>(lay.nvar) * static_cast<size_t>(npar), 0.0);
      for (int t = 0; t < npar; ++t)
        for (int i = 0; i < lay.nvar; ++i)
          Jmu[static_cast<size_t>(i) + static_cast<size_t>(t) * static_cast<size_t>(lay.nvar)] =
              delta[static_cast<size_t>(t) * static_cast<size_t>(lay.nmom) + static_cast<size_t>(P2 + i)];
    }
  };

  twolevel::Params& par = saved.params;
  const twolevel::Data& d = saved.data;
  // the names of the report: the fixed coefficients, then each parameter by the first
  // element that carries it
  std::vector<std::string> names(saved.fixnames);
  names.resize(static_cast<size_t>(d.nfix));
  names.resize(static_cast<size_t>(d.nfix + npar));
  for (const MsfElement& r : model.elements)
    if (r.spec >= 1 && r.spec <= npar && names[static_cast<size_t>(d.nfix + r.spec - 1)].empty())
      names[static_cast<size_t>(d.nfix + r.spec - 1)] = talmore::trimmed(elementLabel(r.matrix, r.row, r.column, lay.ny));
  for (std::string& n : names) n = talmore::trimmed(n);
  // the variances among them: diagonal elements of PHI, PSI and the error matrices
  std::vector<char> variances(names.size(), 0);
  for (const MsfElement& r : model.elements)
    if (r.spec >= 1 && r.spec <= npar && r.row == r.column && r.matrix >= 5 && r.matrix <= 8)
      variances[static_cast<size_t>(d.nfix + r.spec - 1)] = 1;
  const twolevel::FitResult fr =
      twolevel::optimsem(st, d, par, 50, st.conv.ep, false, &map, &theta, &names, printedDigit(st), &variances);
  checkFit(st, fr);
  reportRejected(st, saved.rejected);
  if (fr.converged && fr.tested) reportRejected(st, fr.verdict);
  int groups = 0;
  try {
    writemsf(st, msfName, parAll, lay.nwork, groups);
  } catch (const engines::IoError& e) {
    fatal(st, {"  THE MODEL FILE COULD NOT BE WRITTEN: ", "  " + std::string(e.what())});
  }
  if (st.units.connected(kMsfUnit)) st.units.close(kMsfUnit);
  writeLines(st, kStructTableUnit, scratchFile(st, "for115.tmp"),
             engines::fixedPartTable(1, d.p, d.nfix, saved.fixnames, fr.table));

  st.mlmiss.m2lnl = fr.deviance;
  st.mlmiss.chiSquare = fr.deviance - saved.saturated;
  st.mlmiss.iterations = fr.iterations;
  st.mlmiss.information = fr.covariance;
  // the output divides the covariance matrix by the divisor of the problem's standard errors
  st.mlmiss.scale = seDivisor(st);
  st.missing.sumMinus2LnL = saved.saturated;
  // a mean structure: the fixed coefficients are not estimated beside the model, and a
  // parameter of the means that moves neither a free element nor a between mean (a mean of
  // the within level) is not one of the likelihood's
  dfcorr = saved.dfcorr + (fr.meanStructure ? d.nfix : 0);
  if (fr.meanStructure) {
    std::vector<double> n3 = par.phi3, n2 = par.phi2, J, mu, Jmu;
    map(theta, n3, n2, J, mu, Jmu);
    std::vector<char> meanParameter(static_cast<size_t>(npar), 0);
    for (const MsfElement& r : model.elements)
      if (r.spec >= 1 && r.spec <= npar && r.matrix >= 9 && r.matrix <= 12)
        meanParameter[static_cast<size_t>(r.spec - 1)] = 1;
    for (int t = 0; t < npar; ++t) {
      if (meanParameter[static_cast<size_t>(t)] == 0) continue;
      bool enters = false;
      for (int k = 0; k < 2 * P2 && !enters; ++k)
        enters = par.indvec[static_cast<size_t>(k)] > 0 &&
                 J[static_cast<size_t>(k) + static_cast<size_t>(t) * static_cast<size_t>(2 * P2)] != 0.0;
      for (int i = 0; i < lay.nvar && !enters; ++i)
        enters = Jmu[static_cast<size_t>(i) + static_cast<size_t>(t) * static_cast<size_t>(lay.nvar)] != 0.0;
      if (!enters) --dfcorr;
    }
  }
  saved = Saved{};
  return 0;
}

}  // namespace

int multilevelsemGroup(State& st, EmGroup& g, std::vector<int32_t>& collist) {
  if (g.group == 1 && phase1(st, collist, g.nv, g.dataName) != 0) return 1;
  // the group's moments for the first pass: PHI3 and the intercepts for the between group,
  // PHI2 and means of 0 for the within
  const std::vector<double>& phi = g.group == 1 ? saved.params.phi3 : saved.params.phi2;
  const int p = saved.data.p, q = saved.data.q;
  std::fill(g.means.begin(), g.means.end(), 0.0);
  std::fill(g.cov.begin(), g.cov.end(), 0.0);
  for (int i = 1; i <= g.nv; ++i) g.cov[static_cast<size_t>(i * (i + 1) / 2 - 1)] = 1.0;
  for (int i = 1; i <= p; ++i) {
    const int vi = collist[static_cast<size_t>(q + i)];
    if (g.group == 1) g.means[static_cast<size_t>(vi - 1)] = saved.params.alpha[static_cast<size_t>(i - 1)];
    for (int j = 1; j <= i; ++j) {
      const int vj = collist[static_cast<size_t>(q + j)];
      const int a = std::max(vi, vj), b = std::min(vi, vj);
      g.cov[static_cast<size_t>(a * (a - 1) / 2 + b - 1)] =
          phi[static_cast<size_t>(i * (i - 1) / 2 + j - 1)];
    }
  }
  g.cases = saved.data.N2;
  // the structural phase follows the first pass
  st.mlmiss.pass() = 1;
  return 0;
}

int twoLevelDfcorr() { return dfcorr; }
bool twoLevelLimitReached() { return limitReached; }

int multilevelsem(State& st, const std::string& msfName, std::vector<int32_t>& collist, int nvar,
                  const std::string& dataName) {
  if (msfName.empty()) {
    dfcorr = 0;
    limitReached = false;
    return phase1(st, collist, nvar, dataName);
  }
  return phase0(st, msfName, collist);
}

}  // namespace korvel
