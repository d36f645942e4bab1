// The driver of DesignFit.
#include "designfit.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "dfitparser.h"
#include "dfitreport.h"
#include "dfitutils.h"
#include "shared/cpu_time.h"
#include "shared/filenames.h"
#include "shared/io_error.h"
#include "shared/list_input.h"
#include "shared/run_files.h"
#include "shared/scan.h"
#include "shared/scratch_folder.h"

namespace designfit {

namespace fs = std::filesystem;
using engines::UnitTable;

void commandLine(Run& run, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  engines::fgetcmd(args, words, 256);
  words.resize(5);
  int count = 0;
  for (const std::string& w : words) count += trimmed(w).empty() ? 0 : 1;
  run.winmode = 1;
  const std::string first = trimmed(words[0]), second = trimmed(words[1]);
  run.syntaxName = first.find("-NWIN") == std::string::npos ? first : std::string();
  run.outputName = second.find("-NWIN") == std::string::npos ? second : std::string();
  for (int i = 0; i < count; ++i)
    if (ichkarg(trimmed(words[i]), "NWIN") == 1) run.winmode = 0;
  // the last point of the file-name part
  auto lastPoint = [](const std::string& name) {
    const size_t sep = name.find_last_of("/\\");
    const size_t p = name.rfind('.');
    return p == std::string::npos || (sep != std::string::npos && p < sep) ? 0 : static_cast<int>(p + 1);
  };
  run.stempos = lastPoint(run.outputName);
  if (run.stempos > 0) {
    run.stemname = run.outputName.substr(0, run.stempos);
  } else {
    run.stempos = lastPoint(run.syntaxName);
    run.stemname = run.syntaxName.substr(0, run.stempos);
    run.outputName = run.stemname + "OUT";
  }
}

void gzlmspec(UnitTable& u, int unit, int dist, int link, int intercept, int dispersion, int scale, int& refused) {
  static const char* const dists[] = {"Multinomial", "Bernoulli", "Poisson", "Negative Binomial",
                                      "Binomial",    "Normal",    "Inverse Gaussian", "Gamma"};
  static const char* const links[] = {"Logistic (Logit)", "Complementary Log-Log", "Probit",
                                      "Cumulative Logistic (Logit)", "Log", "Identity", "Cumulative Probit",
                                      "Cumulative Complementary Log-Log", "Power"};
  const std::string dname = dist >= 1 && dist <= 8 ? dists[dist - 1] : "";
  const std::string lname = link >= 1 && link <= 9 ? links[link - 1] : "";
  bool out = false;
  if (dist == MUL) out = link == IDEN || link == PWR;
  else if (dist == BER || dist == BIN) out = link == OLOGIT || link == OPROBIT || link == OCLL;
  else if (dist >= POI && dist <= GAM) out = link <= OLOGIT || link == OPROBIT || link == OCLL;
  auto cut = [](const std::string& s) { return s.substr(0, std::min<size_t>(80, s.size())); };
  if (out) {
    refused = 1;
    printerror(u, unit, cut("The " + lname.substr(0, 76) + " link is not available for the "),
               cut(dname + " sampling distribution!"));
  }
  // what cannot be fitted is refused before any data are read: an intercept beside the
  // thresholds of a cumulative link, a dispersion where the family has none to estimate, a
  // scale of the multinomial and Bernoulli families
  if (dist == MUL && (link == OLOGIT || link == OPROBIT) && intercept != 0) {
    refused = 1;
    printerror(u, unit, "The Intercept=Yes specification is inappropriate for the", lname + " link function!");
  }
  if (dist != NBIN && dist != INVG && dist != GAM && dispersion != 0) {
    refused = 1;
    printerror(u, unit, "The Dispersion=Yes specification is inappropriate for the",
               dname + " sampling distribution!");
  }
  if (dist <= BER && scale != 2) {
    static const char* const scales[] = {"ML", "NONE", "DEVIANCE", "PEARSON"};
    refused = 1;
    printerror(u, unit,
               std::string("Estimates of scale (Scale=") + (scale >= 1 && scale <= 4 ? scales[scale - 1] : "?") +
                   ") are not available for the",
               dname + " sampling distribution!");
  }
}

namespace {

// The first covariate column that is a linear combination of the columns before it (with a
// constant column first when the thresholds of an ordinal model take the intercept's place),
// over the cases of positive weight, as "x2 = 2 x1" (its name in `which`); "" when the columns
// are independent. A column counts as dependent when less than 1e-7 of its (weighted) length is
// left outside the span of the earlier ones: a pivot of the Cholesky factor of the weighted
// cross-products below 1e-14 of the column's square.
std::string linearDependency(const Glm& g, const std::vector<std::string>& names, bool constant, std::string& which) {
  const int n = g.ncases, p = g.ncov + (constant ? 1 : 0), shift = constant ? 1 : 0;
  auto x = [&](int i, int k) { return constant && k == 0 ? 1.0 : g.x(i, k - shift); };
  auto name = [&](int k) { return trimmed(names[k - shift]); };
  std::vector<double> G(static_cast<size_t>(p) * p, 0.0), unused(p, 0.0);  // G[k * p + l], l <= k
  weightedSums(
      n, p, [&](int i, double* row) { for (int k = 0; k < p; ++k) row[k] = x(i, k); },
      [&](int i, double& w, double& z) {
        w = g.w(i);
        z = 0.0;
        return true;
      },
      G.data(), unused.data());
  std::vector<int> kept;                // the independent columns so far
  std::vector<std::vector<double>> L;   // L[j][m]: the factor's row of kept column j
  for (int k = 0; k < p; ++k) {
    const double gkk = G[static_cast<size_t>(k) * p + k];
    if (!(gkk > 0.0)) {
      if (constant && k == 0) return {};  // no case of positive weight
      which = name(k);
      return name(k) + " is 0 in every case";
    }
    std::vector<double> l(kept.size(), 0.0);
    double d = gkk;
    for (size_t j = 0; j < kept.size(); ++j) {
      double t = G[static_cast<size_t>(k) * p + kept[j]];
      for (size_t m = 0; m < j; ++m) t -= l[m] * L[j][m];
      l[j] = t / L[j][j];
      d -= l[j] * l[j];
    }
    if (d > 1e-14 * gkk) {
      l.push_back(std::sqrt(d));
      L.push_back(l);
      kept.push_back(k);
      continue;
    }
    which = name(k);
    // column k = sum over the kept columns j of c_j column j: L' c = l
    const size_t m = kept.size();
    std::vector<double> c(m, 0.0);
    for (size_t j = m; j-- > 0;) {
      double t = l[j];
      for (size_t r = j + 1; r < m; ++r) t -= c[r] * L[r][j];
      c[j] = t / L[j][j];
    }
    std::string text = name(k) + " =";
    bool first = true, thresholds = false;
    for (size_t j = 0; j < m; ++j) {
      const double gjj = G[static_cast<size_t>(kept[j]) * p + kept[j]];
      if (std::fabs(c[j]) * std::sqrt(gjj) < 1e-7 * std::sqrt(gkk)) continue;
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.6g", std::fabs(c[j]));
      // the constant column of an ordinal model is its value alone
      const bool number = constant && kept[j] == 0;
      const std::string term =
          number ? std::string(buf) : (std::string(buf) == "1" ? "" : std::string(buf) + " ") + name(kept[j]);
      text += std::string(c[j] < 0 ? " -" : first ? "" : " +") + " " + term;
      thresholds = thresholds || number;
      first = false;
    }
    if (first) text += " 0";
    return thresholds ? text + " (the thresholds hold a constant's effect)" : text;
  }
  return {};
}

}  // namespace

Design designfits(Run& run, const Model& model, Data& d) {
  Design g;
  const int nresp = model.iws[3], ncov = model.iws[4];
  if (model.dist <= BER) {
    g.ncat = nresp;
    g.neq = nresp - 1;
  }
  if (model.dist == MUL) g.npar = model.link == LOGIT ? ncov * g.neq : ncov + g.neq;
  else
    g.npar = ncov * g.neq +
             (model.dispersion == 1 && model.method == 2 && (model.dist == NBIN || model.dist == INVG || model.dist == GAM)
                  ? 1
                  : 0);

  run.units.rewind(kDesign);
  engines::ByteReader& in = run.units.reader(kDesign);
  g.hstrata = in.i32();
  g.nstrata = numberofstrata(d.STRATA(), d.n);
  g.npsu = numberofpsus(d.PSU(), d.n);
  if (g.nstrata > 1 && g.npsu > 1) g.designtype = 1;
  if (g.npsu == 1) g.designtype = 2;
  if (g.nstrata == 1) g.designtype = 3;
  g.srsdesign = g.nstrata == 1 && g.npsu == 1 ? 2 : 1;
  const int H = g.hstrata;
  g.NH.assign(H, 0);
  g.NOBS.assign(H, 0);
  for (int h = 0; h < H; ++h) {
    in.i32();  // the stratum's number
    g.NH[h] = in.i32();
    g.NOBS[h] = in.i32();
    for (int a = 0; a < g.NH[h]; ++a) {
      const int size = in.i32();
      if (g.designtype != 2) g.M.push_back(size);
    }
    if (g.designtype == 2) g.NH[h] = g.NOBS[h];  // every case is its own PSU
  }
  if (g.designtype == 2) g.M.assign(H, 0);
  g.FH.assign(g.designtype == 3 ? g.npsu : H, 0.0);

  if (run.units.connected(kGvd)) {
    run.units.rewind(kGvd);
    const bool rates = model.iws[49] == 1;
    const std::string name = trimmed(rates ? model.samplingFile : model.populationFile);
    const int count = g.designtype == 3 ? 1 : H;
    std::vector<double> values(count, 0.0);
    bool ok = true;
    try {
      engines::ListReader list([&](std::string& line) { return run.units.readLine(kGvd, line); });
      if (rates) {
        ok = list.readReals(values.data(), values.size()) == values.size();
      } else {
        std::vector<int64_t> pnh(count, 0);
        ok = list.readInts(pnh.data(), pnh.size()) == pnh.size();
        for (int h = 0; h < count; ++h) values[h] = static_cast<double>(pnh[h]);
      }
    } catch (const engines::IoError&) {
      ok = false;
    }
    for (int h = 0; ok && h < count; ++h) ok = rates ? values[h] >= 0.0 && values[h] <= 1.0 : values[h] > 0.0;
    if (!ok)
      dataFail(run, name, rates ? "does not hold one sampling fraction from 0 to 1 per stratum!"
                                : "does not hold one positive population size per stratum!");
    // a population smaller than its sample would give a negative finite-population correction
    for (int h = 0; !rates && h < count; ++h) {
      const double sampled = g.designtype == 2 ? g.NOBS[h] : g.NH[h];
      if (values[h] < sampled)
        dataFail(run, name + ", stratum " + std::to_string(h + 1) + ": the population size " +
                          std::to_string(static_cast<long long>(values[h])) + " is smaller than the " +
                          std::to_string(static_cast<long long>(sampled)) + " sampled units of the stratum (" +
                          std::to_string(static_cast<long long>(values[h])) + " < " +
                          std::to_string(static_cast<long long>(sampled)) + ")");
    }
    for (size_t f = 0; f < g.FH.size(); ++f) {
      const int h = g.designtype == 3 ? 0 : static_cast<int>(f);
      g.FH[f] = rates ? values[h] : (g.designtype == 2 ? g.NOBS[h] : g.NH[h]) / values[h];
    }
  }
  g.ntri = g.npar * (g.npar + 1) / 2;
  if (g.designtype == 1 || g.designtype == 2) {
    g.npsu = 0;
    for (int nh : g.NH) g.npsu += nh;
  }

  // a Bernoulli model is that of its last response category (the 1 of a single 0/1 column): its
  // indicator leads, so that the means, the estimates and the residuals are that category's
  if (model.dist == BER && g.ncat == 2) std::swap_ranges(d.column(0), d.column(0) + d.n, d.column(1));
  Glm glm;
  glm.ncases = d.n;
  glm.ncat = g.ncat;
  glm.neq = g.neq;
  glm.ncov = ncov;
  glm.Y = d.Y();
  glm.X = d.X();
  glm.N = d.N();
  glm.O = model.iws[17] == 1 ? d.O() : nullptr;  // the offsets, where OFFSET names them
  glm.W = d.W();
  glm.F = d.F();
  Fit& f = g.fit;
  f.dist = model.dist;
  f.link = model.link;
  f.npow = model.pwr;
  f.dispersion = model.dispersion;
  f.intercept = model.intercept;
  f.iterdetails = model.iterdetails;
  f.scaleCode = model.scale;
  f.method = model.method;
  f.maxiter = model.maxiter;
  f.converge = model.converge;
  f.phi = model.rws[2];
  f.scale = d.scale;
  f.psiSelector = d.psiSelector;
  f.npar = g.npar;
  f.largestResponse = model.largestResponse;
  f.largestOffset = model.largestOffset;
  f.offsetSize = model.offsetSize;
  for (int j = 0; j < ncov; ++j) f.covariateNames.push_back(trimmed(model.cws[nresp + 3 + j]));
  // a Bernoulli model describes the last response category
  const std::string depname = model.dist == BER ? trimmed(model.cws[d.k]) : d.label;
  // more parameters than cases leave the fit undetermined
  if (d.n < g.npar)
    dataFail(run, std::to_string(d.n) + (d.n == 1 ? " case" : " cases") + " for " + std::to_string(g.npar) +
                      " parameters: too few cases to estimate the model");
  // a response category of no case has no probability to estimate: its threshold or its
  // equation runs off to infinity
  if (model.dist == MUL)
    for (int j = 0; j < glm.ncat; ++j) {
      long cases = 0;
      double weight = 0.0;
      for (int i = 0; i < d.n; ++i)
        if (glm.y(i, j) != 0.0) {
          ++cases;
          weight += glm.w(i);
        }
      if (!(weight > 0.0))
        dataFail(run, "The response category " + trimmed(model.cws[j + 1]) + " holds no case" +
                          (cases > 0 ? " of positive weight:" : ":"),
                 std::string(model.link == LOGIT ? "a multinomial" : "an ordinal") +
                     " model needs a case in every category.");
    }
  // a response at the bound of its range in every case (counts of 0, no success or no failure)
  // has no finite maximum where an intercept can take the means to that bound
  if (model.intercept != 0 && (model.dist == POI || model.dist == NBIN || model.dist == BIN || model.dist == BER)) {
    bool zero = true, full = true, any = false;
    for (int i = 0; i < d.n; ++i) {
      if (!(glm.w(i) > 0.0)) continue;
      any = true;
      zero = zero && glm.y(i, 0) == 0.0;
      full = full && glm.y(i, 0) == 1.0;
    }
    const bool counts = model.dist == POI || model.dist == NBIN;
    if (any && (zero || (full && !counts))) {
      const std::string y = trimmed(counts || model.dist == BIN ? model.cws[1] : depname);
      const std::string each = model.dist == BIN ? (zero ? " is 0 of its trials" : " equals its number of trials")
                                                 : (zero ? " is 0" : " is 1");
      const std::string means = counts ? "means go to 0" : zero ? "probabilities go to 0" : "probabilities go to 1";
      const bool bounded = model.link == IDEN || model.link == PWR;  // the means reach the bound
      dataFail(run, "Every response " + y + each + ": the model has no finite maximum.",
               bounded ? "Its fitted " + means + ", the bound of their range, where the information is infinite."
                       : std::string("Its intercept goes to ") + (zero ? "minus" : "plus") + " infinity as the fitted " +
                             means + ".");
    }
  }
  // a covariate that is a combination of others (or, in an ordinal model, a constant) has no
  // effect of its own: its estimate would be an arbitrary split of theirs
  {
    std::vector<std::string> covNames;
    for (int j = 0; j < ncov; ++j) covNames.push_back(model.cws[nresp + 3 + j]);
    const bool thresholds = model.dist == MUL && model.link != LOGIT;
    std::string which;
    if (const std::string dependent = linearDependency(glm, covNames, thresholds, which); !dependent.empty())
      dataFail(run, "The covariates are linearly dependent: " + dependent + ".",
               "Its effect cannot be told apart from theirs: leave " + which + " out of the model.");
  }
  std::string response = depname;
  if (model.dist == MUL) {
    response.clear();
    for (int j = 1; j <= nresp; ++j) response += (j > 1 ? " " : "") + trimmed(model.cws[j]);
  }
  const double sumw = gzlmoutput1(run.units, kReport, model.title, depname, response, model.dist, model.link, model.pwr, H,
                                  g.npsu, d.n, d.F(), d.W());
  const long read = model.casesRead + model.gvdLeft;
  if (const long left = read - d.n - model.zeroTrials; left > 0) {
    // incomplete cases are left out before the design is formed: the design is that of the cases
    // kept, not of the whole sample
    run.units.writeLine(kReport, "");
    run.units.writeLine(kReport, " Note: " + std::to_string(left) + " of the " + std::to_string(read) +
                                     " cases read were left out: a value the model uses is missing.");
    if (model.iws[7] == 1)
      run.units.writeLine(kReport, "       " + std::to_string(model.psusLeft) + " of the " +
                                       std::to_string(model.psusRead) +
                                       " PSUs of the data file kept no case and are not part of the design.");
    run.units.writeLine(kReport, "       The design-based results are those of the cases kept.");
  }
  if (g.srsdesign != 2) {
    // a stratum of a single PSU (or, without clusters, of a single case) has no between-PSU
    // variation to estimate: it adds nothing to the design-based covariance
    std::vector<std::string> lone;
    long first = 0;
    for (int h = 0; h < H; ++h) {
      if (g.NH[h] == 1) lone.push_back(trimmed(csvnumber(d.STRATA()[first])));
      first += g.NOBS[h];
    }
    if (!lone.empty()) {
      const bool one = lone.size() == 1;
      const std::string unit = g.designtype == 2 ? "case" : "PSU";
      std::string list;
      for (size_t j = 0; j < lone.size() && j < 20; ++j) list += (j > 0 ? ", " : "") + lone[j];
      if (lone.size() > 20) list += " and " + std::to_string(lone.size() - 20) + " more";
      const std::string name = trimmed(model.cws[model.iws[42] - 1]);
      run.units.writeLine(kReport, "");
      run.units.writeLine(kReport, " Note: " + (one ? "The stratum " + name + " = " + list + " holds a single " + unit
                                                     : std::to_string(lone.size()) + " strata hold a single " + unit +
                                                           " each: " + name + " = " + list) +
                                       ".");
      run.units.writeLine(kReport, std::string("       ") + (one ? "It adds" : "They add") +
                                       " nothing to the design-based variance: the standard errors");
      run.units.writeLine(kReport, std::string("       include no sampling variation of ") +
                                       (one ? "that stratum." : "those strata."));
      run.units.writeLine(kReport, std::string("       To include ") + (one ? "it, merge the stratum" : "them, merge each") +
                                       " with a similar one in the data.");
    }
  }
  if (model.zeroTrials > 0) {
    run.units.writeLine(kReport, "");
    run.units.writeLine(kReport, " Note: " + std::to_string(model.zeroTrials) +
                                     (model.zeroTrials == 1 ? " case" : " cases") +
                                     " with no trials (NTRIALS = 0) left out of the analysis.");
  }
  gzlmest(run.units, kReport, glm, f);
  if (f.status == 1) return g;
  ReportDesign rd;
  rd.sample.type = g.designtype;
  rd.sample.a = g.NH;
  rd.sample.size = g.M;
  rd.sample.f = g.FH;
  rd.designtype = g.designtype;
  rd.srsdesign = g.srsdesign;
  rd.hstrata = H;
  rd.npsu = g.npsu;
  rd.varadjust = model.varadjust;
  std::vector<std::string> names;
  for (int j = 0; j < ncov; ++j) names.push_back(model.cws[nresp + 3 + j]);
  gzlmoutput2(run.units, kReport, kResCsv, glm, names, rd, f, sumw, model.residuals == 1, model.ncategorical > 0);
  return g;
}

namespace {

// What a syntax file names before it is interpreted: the files it reads (INFILE=,
// POPULATIONSIZES=, SAMPLINGRATES= and a GVD line, relative to its folder as the run opens them)
// and the exports that GZLMOPTIONS OUTPUT= asks for. Read before anything is opened for writing.
struct Named {
  std::vector<std::pair<std::string, std::string>> inputs;
  bool rawdata = false, residuals = false;
};

Named namedInputs(const std::string& syntax, const std::string& folder) {
  Named found;
  std::ifstream in(syntax, std::ios::binary);
  auto relative = [&](const std::string& n) { return n.empty() || n[0] == '/' || folder.empty() ? n : folder + n; };
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 2, "/*") == 0) break;
    std::string up = line;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // the text after "KEY =" on this line, or npos
    auto valueAt = [&](size_t at, const std::string& key) {
      size_t eq = at + key.size();
      while (eq < up.size() && (up[eq] == ' ' || up[eq] == '\t')) ++eq;
      return eq < up.size() && up[eq] == '=' ? eq + 1 : std::string::npos;
    };
    for (const auto& [key, use] : {std::pair<std::string, std::string>{"INFILE", "data file"},
                                   {"POPULATIONSIZES", "population-size file"},
                                   {"SAMPLINGRATES", "sampling-rate file"}}) {
      for (size_t at = up.find(key); at != std::string::npos; at = up.find(key, at + 1)) {
        const size_t from = valueAt(at, key);
        if (from == std::string::npos) continue;
        const size_t semi = line.find(';', from);
        std::string name;
        for (char c : line.substr(from, semi == std::string::npos ? std::string::npos : semi - from))
          if (c != ' ' && c != '\t' && c != '\'' && c != '\r') name += c;
        if (!name.empty()) found.inputs.emplace_back(relative(name), use);
      }
    }
    for (size_t at = up.find("OUTPUT"); at != std::string::npos; at = up.find("OUTPUT", at + 1)) {
      size_t from = valueAt(at, "OUTPUT");
      if (from == std::string::npos) continue;
      while (from < up.size() && (up[from] == ' ' || up[from] == '\t')) ++from;
      const std::string value = up.substr(from, up.find_first_of(" \t;\r", from) - from);
      found.rawdata = found.rawdata || value == "RAWDATA" || value == "ALL";
      found.residuals = found.residuals || value == "RESIDUALS" || value == "ALL";
    }
    const size_t p = up.rfind(".GVD");
    const size_t eq = line.find('=');
    if (up.find("SY") != std::string::npos && p != std::string::npos && eq != std::string::npos && eq < p) {
      std::string name = trimmed(line.substr(eq + 1, p + 3 - eq));
      if (!name.empty() && name[0] == '\'') name.erase(0, 1);
      found.inputs.emplace_back(relative(name), "GVD data file");
    }
  }
  return found;
}

// Repeats the reasons of a stop on standard error.
void tellReasons() {
  for (const std::string& line : takeReasons()) std::cerr << "DesignFit: " << line << "\n";
}

}  // namespace

int MAIN(const std::vector<std::string>& args) {
  const double start = engines::cpuse();
  takeReasons();
  Run run;
  for (size_t i = 0; i < args.size() && i < 2; ++i) {
    if (args[i].size() > 256) {
      std::cerr << "DesignFit: the file name " << args[i] << " is longer than 256 characters\n";
      return 1;
    }
  }
  commandLine(run, args);
  auto blank = [](const std::string& name) { return trimmed(name.substr(0, std::min<size_t>(5, name.size()))).empty(); };
  if (blank(run.syntaxName)) {
    if (run.winmode == 0) run.syntaxName = askName(run, "Name of DesignFit syntax file:  ");
    if (run.syntaxName.empty()) {
      std::cerr << "DesignFit: no syntax file name was given (DesignFit syntax-file [output-file] [-NWIN])\n";
      return 1;
    }
  }
  if (blank(run.outputName)) {
    if (run.winmode == 0) run.outputName = askName(run, "Name of DesignFit output file:  ");
    if (run.outputName.empty()) {
      std::cerr << "DesignFit: no output file name was given\n";
      return 1;
    }
  }
  if (engines::hasDrivePart(run.syntaxName) || engines::hasDrivePart(run.outputName)) {
    std::cerr << "DesignFit: drive letters are not supported in file names\n";
    return 1;
  }
  // the syntax file is read only when it is a regular file of a sane size (a FIFO would block
  // the run, a device would never end); one that does not exist is reported in the report
  if (const std::string refused = readableFile(run.syntaxName, kSyntaxBytes); !refused.empty()) {
    std::cerr << "DesignFit: " << refused << "\n";
    return 1;
  }
  run.syntaxDir = engines::directoryPart(engines::toSlashes(run.syntaxName));
  {
    // no output may be one of the run's inputs: refused before anything is opened for writing
    engines::RunFiles files;
    files.input(run.syntaxName, "syntax file");
    const Named named = namedInputs(run.syntaxName, run.syntaxDir);
    for (const auto& [name, use] : named.inputs) files.input(name, use);
    std::string clash = files.output(run.outputName, "output file");
    if (clash.empty() && named.rawdata) clash = files.output(run.exportName("_RAW.CSV"), "raw-data output");
    if (clash.empty() && named.residuals) clash = files.output(run.exportName("_RES.CSV"), "residual output");
    if (!clash.empty()) {
      std::cerr << "DesignFit: " << clash << "\n";
      return 1;
    }
    run.files = std::move(files);
  }
  engines::ScratchFolder scratch;
  try {
    scratch = engines::ScratchFolder("designfit", "");
  } catch (const engines::IoError&) {
    std::cerr << "DesignFit: cannot make a folder for the scratch files\n";
    return 1;
  }
  run.scratch = scratch.path().substr(0, scratch.path().size() - 1);

  int status = 0;
  // the report and the exports replace their earlier files together (an interrupt gives them
  // all back)
  run.units.holdStagedOutputs();
  try {
    Model model;
    gzlminput(run, model);
    int refused = 0;
    gzlmspec(run.units, kReport, model.dist, model.link, model.intercept, model.dispersionWritten, model.scale,
             refused);
    if (refused == 1) {
      status = 1;
    } else {
      if (model.responseFault.size() == 1) dataFail(run, model.responseFault[0]);
      if (model.responseFault.size() > 1) dataFail(run, model.responseFault[0], model.responseFault[1]);
      run.units.open(kDesign, run.scratchFile("SURVEYDATA.INF"), UnitTable::Form::Binary,
                     UnitTable::Status::Replace);
      Data data;
      gzlmdata(run, model, data);
      const Design design = designfits(run, model, data);
      if (design.fit.status == 1) status = 1;
      if (!design.fit.finalPoint.empty()) {
        // the report holds what the fit reached, with the reason before the estimates
        status = 1;
        noteReason(design.fit.finalPoint);
      }
      if (design.fit.limit) {
        // the report holds the estimates of the last iteration; the run did not converge
        status = 1;
        noteReason(design.fit.limitReason);
        noteReason("The results in " + trimmed(run.outputName) + " are those of the last iteration.");
      }
    }
    printcpu(run.units, kReport, start);
  } catch (const Stop& s) {
    status = s.status;
  } catch (const engines::IoError& e) {
    // a file that could not be read or written (a full disk): the earlier report and exports
    // are given back, and the reason goes to the console
    status = 1;
    noteReason(e.what());
    run.units.discardStaged();
  }
  try {
    // a run that stopped keeps its report, which says why, but leaves no exports: earlier ones
    // come back
    if (status != 0) {
      run.units.close(kReport);
      run.units.discardStaged();
    }
    run.units.closeAll();
  } catch (const engines::IoError& e) {
    noteReason(e.what());
    run.units.discardStaged();
    status = 1;
  }
  if (!run.units.settleHeld()) status = 1;
  if (status != 0) tellReasons();
  takeReasons();
  return status;
}

}  // namespace designfit
