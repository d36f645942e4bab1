#include "twolevel/multilevelsem.h"

#include <algorithm>
#include <fstream>

#include "missing/em_miss.h"
#include "output/messages.h"
#include "shared/bytestream.h"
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
  double saturated = 0.0;
  int dfcorr = 0;
};
Saved saved;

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
  s.resize(8, ' ');
  return s;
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
  std::string name = "for87.tmp";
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
  writeLines(st, kSummaryUnit, "for116.tmp", twolevel::dataSummary(d, cluster));
  writeLines(st, kStructTableUnit, "for115.tmp", {});

  // free marks: within elements of responses constant in all clusters or all but one are 0
  const int P2 = p * (p + 1) / 2;
  twolevel::Params par;
  par.phi3.assign(static_cast<size_t>(P2), 0.0);
  par.phi2.assign(static_cast<size_t>(P2), 0.0);
  par.alpha.assign(static_cast<size_t>(d.nfix), 0.0);
  par.indvec.assign(static_cast<size_t>(2 * P2), 0);
  int dfcorr = 0;
  for (int k = 1; k <= P2; ++k) par.indvec[static_cast<size_t>(k - 1)] = k;
  auto constant = [&](int i) { return d.ipatw[static_cast<size_t>(i - 1)] >= d.G - 1; };
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) {
      const int k = i * (i - 1) / 2 + j;
      if (constant(i) || constant(j)) {
        ++dfcorr;
      } else {
        par.indvec[static_cast<size_t>(P2 + k - 1)] = P2 + k;
      }
    }
  for (int i = 1; i <= p; ++i) {
    par.phi3[static_cast<size_t>(i * (i + 1) / 2 - 1)] = 1.0;
    par.phi2[static_cast<size_t>(i * (i + 1) / 2 - 1)] = constant(i) ? 0.001 : 1.0;
  }

  const twolevel::FitResult fr = twolevel::optimsem(d, par, 100, 1.0e-4, true);
  if (!fr.failure.empty())
    fatal(st, {"  ERROR IN THE INVERSION OF " + fr.failure, "  THIS OCCURRED IN THE TWO-LEVEL FIT"});
  if (!fr.converged)
    st.units.writeLine(st.lunits.report,
                       " W_A_R_N_I_N_G: The two-level iterations did not converge within the iteration limit.");
  writeLines(st, kResultUnit, "for114.tmp",
             engines::fixedPartTable(0, p, d.nfix, fixnames, fr.table));
  st.mlmiss.m2lnl = fr.deviance;
  saved = Saved{std::move(d), std::move(par), std::move(fixnames), fr.deviance, dfcorr};
  return 0;
}

}  // namespace

int multilevelsemGroup(State& st, EmGroup& g, std::vector<int32_t>& collist) {
  if (g.group == 1 && phase1(st, collist, g.nv, g.dataName) != 0) return 1;
  // the group's moments for the first pass: PHI3 for the between group, PHI2 for the within
  const std::vector<double>& phi = g.group == 1 ? saved.params.phi3 : saved.params.phi2;
  const int p = saved.data.p, q = saved.data.q;
  std::fill(g.means.begin(), g.means.end(), 0.0);
  std::fill(g.cov.begin(), g.cov.end(), 0.0);
  for (int i = 1; i <= g.nv; ++i) g.cov[static_cast<size_t>(i * (i + 1) / 2 - 1)] = 1.0;
  for (int i = 1; i <= p; ++i) {
    const int vi = collist[static_cast<size_t>(q + i)];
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

int multilevelsem(State& st, const std::string& msfName, std::vector<int32_t>& collist, int nvar,
                  const std::string& dataName) {
  if (msfName.empty()) return phase1(st, collist, nvar, dataName);
  er(st, 2, 0, "The structural two-level model is not available in this version of the program.");
  er(st, 2, 3, "The problem cannot be run.");
  twolevel::erstop(st);
}

}  // namespace korvel
