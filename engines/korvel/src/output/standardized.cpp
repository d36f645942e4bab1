/*
 * Prints the current group's parameter matrices in standard deviation units. sclat drives the
 * work: sigma refreshes the implied moments, groupVariances and deviations turn them into one
 * vector of standard deviations, sideDeviations cuts that vector by variable set, and spmsl scales
 * a copy of a matrix and prints it. Between calls st.pooledDeviations holds weighted variance sums
 * during the kind-0 passes and their square roots after the last group, which the kind-1 passes
 * then read. Groups must therefore come in ascending order from 1, with kind 0 finished before
 * kind 1 starts.
 */
#include "output/standardized.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/files.h"
#include "estimation/fit_functions.h"
#include "output/sections.h"
#include "output/solution.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

int wordsOf(std::string_view text) { return static_cast<int>((text.size() + 3) / 4); }

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The sign of p alone counts: negative divides by the deviation, 0 leaves the element alone,
// positive multiplies. Callers test s > 0 first, because a negative p takes the reciprocal.
double powerOf(double s, int p) { return p == 0 ? 1.0 : p > 0 ? s : 1.0 / s; }

// One-based read that gives 0 outside the span. An empty deviation span thus reads as 0, and the
// positivity tests of the callers turn the affected elements into 0.
double at(std::span<const double> v, int k) {
  return k >= 1 && static_cast<size_t>(k) <= v.size() ? v[static_cast<size_t>(k - 1)] : 0.0;
}

}  // namespace

std::span<const double> matrixOf(const State& st, int m) {
  const Dim& d = st.dim;
  if (d.mpat(m) < 0 || d.desc(m, 1) <= 0) return {};
  return cwork(st, d.slot(slot::AY + m - 1), d.desc(m, 3));
}

std::vector<double> groupVariances(const State& st) {
  const Dim& d = st.dim;
  const int ippq = std::max(0, int{d.slot(slot::IPPQ)});
  const int m = std::max(0, int{d.slot(slot::M)}), n = std::max(0, int{d.slot(slot::N)});
  // Starting from 1 makes a block without storage neutral: its variables get deviation 1 and leave
  // the matrices unscaled.
  std::vector<double> v(static_cast<size_t>(ippq + m + n), 1.0);
  const auto sig = cwork(st, d.slot(slot::SIG), int64_t{ippq} * (ippq + 1) / 2);
  // In the packed lower triangle the diagonal element i is number i(i+1)/2, so the variance of
  // variable 3 is element 6.
  for (int i = 1; i <= ippq && !sig.empty(); ++i)
    v[static_cast<size_t>(i - 1)] = sig[static_cast<size_t>(engines::idx(i, i) - 1)];
  const auto eta = cwork(st, d.slot(slot::I9), int64_t{m} * (m + 1) / 2);
  for (int i = 1; i <= m && !eta.empty(); ++i)
    v[static_cast<size_t>(ippq + i - 1)] = eta[static_cast<size_t>(engines::idx(i, i) - 1)];
  const auto ph = d.mpat(mat::PH) >= 0 ? cwork(st, d.slot(slot::PHI), int64_t{n} * (n + 1) / 2)
                                       : std::span<const double>();
  for (int i = 1; i <= n && !ph.empty(); ++i)
    v[static_cast<size_t>(ippq + m + i - 1)] = ph[static_cast<size_t>(engines::idx(i, i) - 1)];
  return v;
}

// No result is zero or negative, so callers can divide by it. A NaN variance fails the comparison
// and gives 1 as well.
std::vector<double> deviations(std::span<const double> variances) {
  std::vector<double> s(variances.size(), 1.0);
  for (size_t i = 0; i < variances.size(); ++i)
    if (variances[i] > 0.0) s[i] = std::sqrt(variances[i]);
  return s;
}

std::span<const double> sideDeviations(const State& st, std::span<const double> sd, int code) {
  const Dim& d = st.dim;
  const size_t ny = static_cast<size_t>(std::max(0, int{d.slot(slot::IP)}));
  const size_t nx = static_cast<size_t>(std::max(0, int{d.slot(slot::IQ)}));
  const size_t ne = static_cast<size_t>(std::max(0, int{d.slot(slot::M)}));
  const size_t nk = static_cast<size_t>(std::max(0, int{d.slot(slot::N)}));
  // With ny = 3, nx = 2 and ne = 2, code 5 takes two values from offset 5 and code 6 starts at
  // offset 7.
  size_t first = 0, count = 0;
  switch (code) {
    case 1: count = ny; break;
    case 2: first = ny; count = nx; break;
    case 5: first = ny + nx; count = ne; break;
    case 6: first = ny + nx + ne; count = nk; break;
    default: return {};
  }
  // The result is a view into sd, which the caller must keep alive. A vector too short for the set
  // gives an empty view instead of a partial one.
  if (first + count > sd.size()) return {};
  return sd.subspan(first, count);
}

void spmsl(State& st, int rowCode, int colCode, std::span<const double> a,
           std::string_view title, int rows, int cols, std::span<const double> rsd, int apow,
           std::span<const double> csd, int bpow, const LabelList& labels) {
  const std::string t(title);
  // The title text selects this branch, not the codes. rsd serves both rows and columns here,
  // which is why csd may be empty.
  if (t.rfind("THETA", 0) == 0) {
    // the combined error matrix over ny + nx variables, rescaled on both sides
    const int ny = rowCode, nx = colCode, nv = ny + nx;
    std::vector<double> s(static_cast<size_t>(nv) * (nv + 1) / 2, 0.0);
    for (int i = 1; i <= nv; ++i)
      for (int j = 1; j <= i; ++j) {
        const double ri = at(rsd, i), rj = at(rsd, j);
        if (ri > 0.0 && rj > 0.0)
          s[static_cast<size_t>(engines::idx(i, j) - 1)] =
              at(a, engines::idx(i, j)) * powerOf(ri, apow) * powerOf(rj, bpow);
      }
    ErrorMatrix e;
    e.a = s;
    ptheps(st, e, ny, nx, 1, 2, solmode::EstimatesOnly, labels);
    return;
  }
  const bool sym = cols == 0;
  // The scaled values go into a new array, so the estimates in the work array stay as they are for
  // later passes.
  std::vector<double> s(sym ? static_cast<size_t>(rows) * (rows + 1) / 2
                            : static_cast<size_t>(rows) * std::max(cols, 0),
                        0.0);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= (sym ? i : cols); ++j) {
      // One-based position of (i, j): in a full 2 x 3 matrix (2, 1) is element 4, in packed
      // storage (3, 2) is element 5.
      const int64_t e = sym ? engines::idx(i, j) : int64_t{i - 1} * cols + j;
      const double r = at(rsd, i), c = at(csd, j);
      // Both deviations must be positive even when their power is 0, so a missing side gives
      // zeros, not unscaled values.
      if (r > 0.0 && c > 0.0)
        s[static_cast<size_t>(e - 1)] = at(a, static_cast<int>(e)) * powerOf(r, apow) * powerOf(c, bpow);
    }
  pmsl(st, rowCode, colCode, s, t, wordsOf(t), sym ? 1 : 0, cols, labels);
}

void sclat(State& st, int kind, int complete) {
  Dim& d = st.dim;
  const int ng = std::max(1, int{d.slot(slot::NG)});
  const int group = std::max(1, st.group.w(1));
  // For a single group the pooled deviations equal its own, so the common metric would repeat the
  // within-group tables.
  if (kind == 1 && ng == 1) return;
  const int lss = d.slot(slot::LSS);
  const int ny = std::max(0, int{d.slot(slot::IP)}), nx = std::max(0, int{d.slot(slot::IQ)});
  const int ne = std::max(0, int{d.slot(slot::M)}), nk = std::max(0, int{d.slot(slot::N)});
  const int ippq = ny + nx;

  // the first call of the first group shows the progress line
  const bool pooling = kind == 0 && (complete == 0 || lss != 3);
  if (kind == 0 && group == 1 && pooling) scp(st, "Computing Standardized Solution");
  int status = 0;
  double f = 0.0;
  // groupVariances reads the moments this call computes, so it has to come first.
  sigma(st, status, f);

  // heading
  titleBlock(st);
  std::string head = complete == 0 ? "Standardized Solution" : "Completely Standardized Solution";
  if (ng > 1) head = (kind == 0 ? " Within Group " : " Common Metric ") + head;
  else head = " " + head;
  reportLine(st, head);

  // deviations of this group, and the pooled ones
  const std::vector<double> var = groupVariances(st);
  std::vector<double>& pooled = st.pooledDeviations;
  // With LSS equal to 3 the kind-0 pass with complete 1 leaves the sums alone; adding the same
  // group again would count its variances twice.
  if (pooling) {
    if (group == 1 || pooled.size() != var.size()) pooled.assign(var.size(), 0.0);
    const int64_t obs = d.slot(slot::OBS);
    const double share = ng > 1 && obs >= 1 && obs <= st.work.size() ? st.work[obs] : 1.0;
    // Variances are averaged, not deviations: shares 0.4 and 0.6 with variances 4 and 9 give 1.6 +
    // 5.4 = 7, and the last group turns this into 2.646.
    for (size_t i = 0; i < var.size(); ++i) pooled[i] += share * var[i];
    if (group == ng) pooled = deviations(pooled);
  }
  // ysd, xsd, esd and ksd below point into this vector, so it must live as long as they do. A
  // kind-1 pass whose pooled vector has another length uses the group's own deviations.
  const std::vector<double> sd = kind == 0 || pooled.size() != var.size() ? deviations(var) : pooled;
  const auto ysd = sideDeviations(st, sd, 1), xsd = sideDeviations(st, sd, 2);
  const auto esd = sideDeviations(st, sd, 5), ksd = sideDeviations(st, sd, 6);
  // Power 0 keeps the observed variables in their own units, -1 standardizes them too.
  const int rowPow = complete == 0 ? 0 : -1;
  const LabelList labels = LabelList::ofGroup(st);
  const auto name = [&](int m) { return rtrim(st.mlab.names[static_cast<size_t>(m - 1)]); };
  const auto print = [&](int m, std::span<const double> rsd, int a, std::span<const double> csd,
                         int b) {
    const auto v = matrixOf(st, m);
    if (v.empty()) return;
    const int rows = d.desc(m, 1);
    // A column descriptor that is not positive becomes 0, which spmsl takes as packed symmetric
    // storage.
    const int cols = d.desc(m, 2) > 0 ? d.desc(m, 2) : 0;
    spmsl(st, st.kfix.w(m), st.kfix.w(12 + m), v, name(m), rows, cols, rsd, a, csd, b, labels);
  };

  // A loading of 0.8 with latent deviation 2 and observed deviation 4 prints as 1.6, or as 0.4
  // when complete.
  print(mat::LY, ysd, rowPow, esd, 1);
  print(mat::LX, xsd, rowPow, ksd, 1);
  print(mat::BE, esd, -1, esd, 1);
  print(mat::GA, esd, -1, ksd, 1);
  // covek receives the deviations as one vector, etas before ksis.
  std::vector<double> latent(esd.begin(), esd.end());
  latent.insert(latent.end(), ksd.begin(), ksd.end());
  covek(st, true, latent);
  print(mat::PS, esd, -1, esd, -1);
  if (complete != 0) {
    const int64_t te = d.slot(slot::TE) != 0 ? d.slot(slot::TE) : d.slot(slot::TD);
    const auto a = cwork(st, te, d.slot(slot::PPQ2));
    std::vector<double> osd(sd.begin(), sd.begin() + std::min<ptrdiff_t>(ippq, static_cast<ptrdiff_t>(sd.size())));
    if (!a.empty() && d.mpat(mat::TE) >= 0 && ippq > 0)
      spmsl(st, ny, nx, a, name(ny > 0 ? mat::TE : mat::TD), ippq, 0, osd, -1, {}, -1, labels);
  }

  // the standardized regression of the etas on the ksis
  if (ne > 0 && nk > 0) {
    std::vector<double> r(static_cast<size_t>(ne) * nk, 0.0);
    const auto ga = matrixOf(st, mat::GA);
    // Without GA the identity takes its place, so the product below still has a right-hand factor.
    for (int i = 1; i <= ne; ++i)
      for (int j = 1; j <= nk; ++j)
        r[static_cast<size_t>((i - 1) * nk + j - 1)] =
            ga.empty() ? (i == j ? 1.0 : 0.0) : ga[static_cast<size_t>((i - 1) * nk + j - 1)];
    const auto be = matrixOf(st, mat::BE);
    bool ok = true;
    if (!be.empty()) {
      std::vector<double> a(static_cast<size_t>(ne) * ne);
      int ier = 0;
      engines::inv(ne, be, a, ier);
      // A failed inversion drops the whole regression table; the matrices printed above are not
      // affected.
      ok = ier == 0;
      if (ok) {
        // The product needs its own array, because each row of r enters several rows of the
        // result.
        std::vector<double> t(r.size(), 0.0);
        for (int i = 0; i < ne; ++i)
          for (int k = 0; k < ne; ++k)
            for (int j = 0; j < nk; ++j)
              t[static_cast<size_t>(i * nk + j)] += a[static_cast<size_t>(i * ne + k)] * r[static_cast<size_t>(k * nk + j)];
        r = t;
      }
    }
    if (ok) {
      for (int i = 1; i <= ne; ++i)
        for (int j = 1; j <= nk; ++j) {
          const double si = at(esd, i);
          double& x = r[static_cast<size_t>((i - 1) * nk + j - 1)];
          // deviations gives positive values, so the zero case arises when esd is empty and at
          // returns 0.
          x = si > 0.0 ? x * at(ksd, j) / si : 0.0;
        }
      // Without LY or LX the rows or columns are labelled as observed variables, codes 1 and 2.
      const bool ly = !matrixOf(st, mat::LY).empty(), lx = !matrixOf(st, mat::LX).empty();
      const std::string t = std::string("Regression Matrix ") + (ly ? "ETA" : "Y") + " on " +
                            (lx ? "KSI" : "X") + " (Standardized)";
      pmsl(st, ly ? 5 : 1, lx ? 6 : 2, r, t, 11, 0, 0, labels);
    }
  }
}

}  // namespace korvel
