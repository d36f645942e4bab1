#include "moments/bts.h"

#include <algorithm>
#include <cmath>

#include "driver/messages.h"
#include "numeric/numeric.h"
#include "shared/fortran_format.h"
#include "shared/jacobi.h"

namespace galvir {

namespace {

using engines::FItem;

size_t ix(int oneBased) { return static_cast<size_t>(oneBased - 1); }

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string label4(const std::vector<std::string>& labels, int k) {
  std::string l = ix(k) < labels.size() ? labels[ix(k)] : std::string();
  l.resize(4, ' ');
  return l;
}

}  // namespace

void wrbt(State& st, int unit, const std::string& title, int nr, int nc, std::span<const double> table,
          const std::vector<std::string>& rowLabels, const std::vector<std::string>& colLabels, bool integers) {
  auto put = [&](const std::string& l) { st.units.writeLine(unit, l); };
  std::string t = title;
  t.resize(22, ' ');
  put("");
  put(t);
  std::string head(11, ' ');
  for (int j = 1; j <= nc; ++j) head += "    " + label4(colLabels, j);
  put(head + "    | Rowsum ");
  const std::string dashes(static_cast<size_t>(8 * nc + 24), '-');
  put(dashes);
  std::vector<double> colSums(static_cast<size_t>(nc), 0.0);
  double total = 0.0;
  const std::string number = integers ? "I8" : "F8.1";
  auto add = [&](std::vector<FItem>& items, double v) {
    if (integers)
      items.emplace_back(static_cast<int64_t>(v));
    else
      items.emplace_back(v);
  };
  auto line = [&](const std::string& lead, const std::string& bar, const std::vector<double>& values, double sum) {
    std::vector<FItem> items{FItem(lead), FItem(bar)};
    for (const double v : values) add(items, v);
    items.emplace_back(std::string("    |"));
    add(items, sum);
    const std::string format = "(2A," + std::to_string(values.size()) + number + ",A," + number + ")";
    return engines::fwrite(format, items).front();
  };
  for (int i = 1; i <= nr; ++i) {
    std::vector<double> row(table.begin() + (i - 1) * nc, table.begin() + i * nc);
    double sum = 0.0;
    for (int j = 1; j <= nc; ++j) {
      sum += row[ix(j)];
      colSums[ix(j)] += row[ix(j)];
    }
    total += sum;
    put(line("    " + label4(rowLabels, i), "  |", row, sum));
  }
  put(dashes);
  put(line("   Colsum ", "|", colSums, total));
}

void btab(State& st, const std::string& nameS, const std::string& nameR, int unit, const PairFit& fit,
          const std::vector<std::string>& labelsS, const std::vector<std::string>& labelsR, int sample) {
  report(st, " W_A_R_N_I_N_G: Underlying bivariate normality may not hold, see BTS-file");
  report(st, "");
  std::string heading = "Bivariate Table for " + trim(nameS) + " vs " + trim(nameR);
  if (sample >= 1)
    heading += " for Bootstrap sample" + engines::countApart(static_cast<int64_t>(sample), 4, 0);
  st.units.writeLine(unit, heading);

  const int nr = fit.nr, nc = fit.nc;
  const double rho = fit.rho;
  const double s = std::sqrt(1.0 - rho * rho);
  std::vector<std::string> rowLabels, colLabels;
  for (const int k : fit.rows) rowLabels.push_back(label4(labelsS, k));
  for (const int k : fit.cols) colLabels.push_back(label4(labelsR, k));
  const std::vector<double>& a = fit.t1;
  const std::vector<double>& b = fit.t2;
  const auto cells = static_cast<size_t>(nr * nc);

  // Cell probabilities and their derivatives with respect to a(1..nr-1), b(1..nc-1) and rho.
  const int m = nr + nc - 1;
  std::vector<double> pi(cells), dpi(cells * static_cast<size_t>(m), 0.0);
  auto at = [&](int i, int j) { return static_cast<size_t>((i - 1) * nc + j - 1); };
  auto big = [&](int i, int j) { return cphi2(rho, a[static_cast<size_t>(i)], b[static_cast<size_t>(j)]); };
  auto small = [&](int i, int j) { return sphi2(rho, a[static_cast<size_t>(i)], b[static_cast<size_t>(j)]); };
  // D_a(k, j) and D_b(k, i)
  auto da = [&](int k, int j) {
    const double t = a[static_cast<size_t>(k)];
    return sphi(t) * (alnorm((b[static_cast<size_t>(j)] - rho * t) / s) - alnorm((b[static_cast<size_t>(j - 1)] - rho * t) / s));
  };
  auto db = [&](int k, int i) {
    const double t = b[static_cast<size_t>(k)];
    return sphi(t) * (alnorm((a[static_cast<size_t>(i)] - rho * t) / s) - alnorm((a[static_cast<size_t>(i - 1)] - rho * t) / s));
  };
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) {
      const size_t c = at(i, j);
      pi[c] = std::clamp(big(i, j) - big(i - 1, j) - big(i, j - 1) + big(i - 1, j - 1), 1.0e-12, 1.0);
      double* d = dpi.data() + c * static_cast<size_t>(m);
      if (i <= nr - 1) d[i - 1] = da(i, j);
      if (i >= 2) d[i - 2] = -da(i - 1, j);
      if (j <= nc - 1) d[nr - 1 + j - 1] = db(j, i);
      if (j >= 2) d[nr - 1 + j - 2] = -db(j - 1, i);
      d[m - 1] = small(i, j) - small(i - 1, j) - small(i, j - 1) + small(i - 1, j - 1);
    }

  double n = 0.0;
  for (const float f : fit.table) n += f;
  std::vector<double> obs(cells), expected(cells), lr(cells), gf(cells), resid(cells);
  for (size_t c = 0; c < cells; ++c) {
    obs[c] = std::max(fit.table[c], 1.0e-12f);
    expected[c] = n * pi[c];
    lr[c] = 2.0 * obs[c] * std::log(obs[c] / expected[c]);
    gf[c] = (obs[c] - expected[c]) * (obs[c] - expected[c]) / expected[c];
  }
  std::vector<double> observed(fit.table.begin(), fit.table.end());
  wrbt(st, unit, "Observed Frequencies", nr, nc, observed, rowLabels, colLabels, true);
  wrbt(st, unit, "Expected Frequencies", nr, nc, expected, rowLabels, colLabels, false);
  wrbt(st, unit, "LR Contributions", nr, nc, lr, rowLabels, colLabels, false);
  wrbt(st, unit, "GF Contibutions", nr, nc, gf, rowLabels, colLabels, false);

  // Standardized residuals from the per-case information matrix of the parameters.
  std::vector<double> info(static_cast<size_t>(m * (m + 1) / 2), 0.0), inv(info.size()), w(static_cast<size_t>(m));
  for (size_t c = 0; c < cells; ++c) {
    const double* d = dpi.data() + c * static_cast<size_t>(m);
    for (int k = 1; k <= m; ++k)
      for (int l = 1; l <= k; ++l) info[ix(engines::indx(k, l))] += d[k - 1] * d[l - 1] / pi[c];
  }
  double det = 0.0;
  int ierr = 0;
  ismsl(m, info.data(), inv.data(), w.data(), det, 1.0e-12, ierr);
  if (ierr != 0) return;
  for (size_t c = 0; c < cells; ++c) {
    const double* d = dpi.data() + c * static_cast<size_t>(m);
    double q = 0.0;
    for (int k = 1; k <= m; ++k)
      for (int l = 1; l <= m; ++l) q += d[k - 1] * inv[ix(engines::indx(k, l))] * d[l - 1];
    const double g = 1.0 - pi[c] - q / pi[c];
    if (g < 0.0) return;
    resid[c] = (obs[c] - expected[c]) / std::sqrt(g * expected[c]);
  }
  wrbt(st, unit, "Standardized Residuals", nr, nc, resid, rowLabels, colLabels, false);
  for (int k = 0; k < 3; ++k) st.units.writeLine(unit, "");
}

}  // namespace galvir
