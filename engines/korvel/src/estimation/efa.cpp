/*
 * Prepares one exploratory analysis of a group's packed moment matrix and hands it to the shared
 * engine. Settings, labels and output callbacks are collected in EfaOptions, then either principal
 * components or a factor analysis runs. The callbacks refer to st and a local flag, so the options
 * must not outlive the call.
 */
#include "estimation/efa.h"

#include <string>
#include <vector>

#include "driver/files.h"
#include "estimation/start_values.h"
#include "output/matrix_print.h"
#include "shared/efa.h"

namespace korvel {

int efapsub(State& st, int& factors, int nv, int64_t cases) {
  const Dim& d = st.dim;
  int p = nv;
  if (st.efap.w(4) > 0 && st.efap.w(4) < nv) p = st.efap.w(4);
  if (p <= 0) return 1;
  // Packed storage lets the first p variables be taken as a prefix: with nv = 6 and p = 4, the
  // first 10 of 21 elements.
  std::span<double> s = wspan(st, d.slot(slot::S), static_cast<int64_t>(nv) * (nv + 1) / 2);
  std::vector<std::string> labels;
  for (int i = 1; i <= p; ++i) {
    const int64_t k = d.slot(slot::VL) + i - 1;
    labels.push_back(d.slot(slot::VL) > 0 && k <= st.labels.size() ? st.labels[k] : std::string(8, ' '));
  }
  engines::EfaOptions o;
  o.p = p;
  o.mnN = static_cast<int>(cases + 2);  // the groups hold N - 1; /MN/ holds N + 1
  o.matrixKind = d.slot(slot::MA);
  o.wide = st.form.w(7) == 1 ? 1 : 0;
  o.nd = printDecimals(st);
  o.korvel = true;
  o.minres = st.efap.w(3) == 1;
  o.labels = labels;
  o.report = [&st](std::string_view l) { reportLine(st, l); };
  o.printPacked = [&st](int k, std::span<const double> a, std::string_view title,
                        const std::vector<std::string>& names) {
    pmsl(st, k, -1, a, title, 5, 1, 0, LabelList(names));
  };
  // a matrix without a solution, a fit that did not converge or is no solution: the run fails
  bool failed = false;
  o.failed = [&failed](int) { failed = true; };
  o.finalPointFailed = [&st, &failed](std::string_view reason) {
    scp(st, reason);
    failed = true;
  };
  if (st.efap.w(2) != 0) {
    int none = 0;
    return engines::efapsub(s.first(static_cast<size_t>(p) * (p + 1) / 2), none, st.efap.w(2), o);
  }
  // Tested before the call, which can change factors; for MINRES the caller must still see 0
  // afterwards.
  const bool chosenInside = factors == 0 && o.minres;
  const int status = engines::efapsub(s.first(static_cast<size_t>(p) * (p + 1) / 2), factors, 0, o);
  if (chosenInside) factors = 0;
  // A failure reported only through a callback has to give 1 as well.
  return status != 0 || failed ? 1 : 0;
}

}  // namespace korvel
