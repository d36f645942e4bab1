#include "regression/regr.h"

#include <algorithm>

#include "driver/messages.h"
#include "language/names.h"
#include "language/text.h"
#include "moments/driver.h"
#include "pending.h"
#include "print/equations.h"
#include "shared/equations.h"
#include "shared/fortran_format.h"
#include "shared/regression.h"

namespace galvir {

namespace {

constexpr int kScratch = 80;
constexpr int kRG = 17, kPR = 36, kLR = 37, kCR = 38;

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

int parseRegressionLine(State& st, std::string text, int kind, const std::vector<std::string>& labels,
                        int constantIndex, RegressionLine& line) {
  text = text::upper(text);
  const int len = static_cast<int>(text.size());
  int p = 0;
  size_t on = text.find(" ON ");
  if (on != std::string::npos) {
    text.replace(on, 4, "    ");
    p = static_cast<int>(on) + 1;
  } else if (kind == kCR) {
    p = len;
  } else {
    const size_t eq = text.find('=');
    if (eq != std::string::npos) {
      text[eq] = ' ';
      p = static_cast<int>(eq) + 1;
    }
  }
  if (p == 0) {
    report(st, "");
    report(st, " W_A_R_N_I_N_G: No Independent Variables defined in the equation " + trimmed(text));
    return 2;
  }
  int q = 0;
  const size_t with = text.find(" WITH ");
  if (with != std::string::npos) {
    text.replace(with, 5, "     ");
    q = static_cast<int>(with) + 1;
  }
  const int nvar = static_cast<int>(labels.size());
  int pos = 1;
  while (true) {
    const int s = pos;
    int k1 = 0, k2 = 0, status = 0;
    labrng(st, text, pos, len, k1, k2, nvar, labels, status);
    if (status < 0) break;
    if (status > 0) return 1;
    std::vector<int>* list = s < p ? &line.dep : (q != 0 && s >= q) ? &line.inst : &line.ind;
    if (constantIndex > 0 && list == &line.ind && k1 == constantIndex) continue;
    for (int k = k1; k <= k2; ++k) list->push_back(k);
  }
  if (constantIndex > 0 && !line.dep.empty()) {
    // the constant is the last regressor, once
    line.ind.erase(std::remove(line.ind.begin(), line.ind.end(), constantIndex), line.ind.end());
    line.ind.push_back(constantIndex);
  }
  return 0;
}

void regrsub(State& st, const MomentWork& mw, const RegressionLine& line, const std::vector<std::string>& labels) {
  const int ma = st.para.ma;
  engines::RegressionOptions opt;
  opt.intercept = ma != kMaMM && ma != kMaAM;
  opt.momentsToCovariances = !opt.intercept;
  opt.dfOffset = opt.intercept ? 1 : 0;
  const int nvar = mw.nvar;
  std::vector<double> means(mw.moments.begin(), mw.moments.begin() + nvar);

  engines::EquationStyle style;
  const int width = lineWidth(st);
  style.pck = [width](std::string& l, int& position, std::string_view text, double x, int decimals, int length) {
    return pck(l, position, text, x, decimals, length, width);
  };
  style.report = [&st](std::string_view l) { report(st, l); };
  style.r2Sign = static_cast<char>(st.chrset.codes[2]);
  style.form4 = false;
  std::vector<std::string> names(labels);
  names.push_back(std::string(8, ' '));  // the intercept's label

  for (int y : line.dep) {
    const engines::RegressionResult r =
        engines::regressEquation(mw.matrix, means, mw.n, y, line.ind, line.inst, opt);
    if (r.status == engines::RegressionResult::Singular) {
      std::vector<std::string> bad;
      for (int v : r.singular) bad.push_back(labels[static_cast<size_t>(v - 1)]);
      for (const std::string& l :
           engines::singularWarning(" W_A_R_N_I_N_G: COVARIANCE Matrix not Positive Definite for the Variables:", bad))
        report(st, l);
      continue;
    }
    std::vector<int> index;
    if (opt.intercept) index.push_back(nvar + 1);
    index.insert(index.end(), line.ind.begin(), line.ind.end());
    report(st, " ");
    engines::lprtr(style, 0.0, r.b, r.se, r.rsq, labels[static_cast<size_t>(y - 1)], names, index, 1, st.numbd.np,
                   opt.intercept ? 1 : 0);
    engines::lprtr(style, r.errorVariance, {}, {}, r.errorVariance, labels[static_cast<size_t>(y - 1)], names, {}, 2,
                   st.numbd.np);
    if (r.noDegreesOfFreedom) report(st, " W_A_R_N_I_N_G: No degrees of freedom left for the error variance");
    if (!line.inst.empty()) {
      std::vector<std::string> inst;
      for (int v : line.inst) inst.push_back(labels[static_cast<size_t>(v - 1)]);
      for (const std::string& l : engines::instvar(inst)) report(st, l);
    }
  }
}

int regr(State& st, MomentWork& mw) {
  const int nvar = mw.nvar;
  std::vector<std::string> labels(mw.names.begin(), mw.names.begin() + nvar);
  if (!st.units.connected(kScratch)) return 0;
  st.units.rewind(kScratch);
  bool heading = false;
  for (int l = 0; l < st.reg.nreg; ++l) {
    std::string record;
    if (!st.units.readLine(kScratch, record) || record.size() < 8) break;
    const int kind = std::atoi(record.substr(0, 4).c_str());
    const int residual = std::atoi(record.substr(4, 4).c_str());
    std::string text = trimmed(record.substr(8));
    if (kind != kRG) {
      st.units.close(kScratch, true);
      throw PendingRoutine(kind == kCR ? "censrg" : "or4sub");
    }
    if (residual != 0) {
      st.units.close(kScratch, true);
      throw PendingRoutine("cmpres");
    }
    if (!heading) {
      report(st, "");
      report(st, " Estimated Equations");
      heading = true;
    }
    RegressionLine line;
    const int constant = st.para.ma == kMaAM ? nvar : 0;
    if (parseRegressionLine(st, text, kind, labels, constant, line) != 0) continue;
    regrsub(st, mw, line, labels);
  }
  st.units.close(kScratch, true);
  return 0;
}

}  // namespace galvir
