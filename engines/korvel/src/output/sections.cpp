/*
 * Prints the title block and runs the solution sections that the request slots ask for, within one
 * group or over all groups in a common metric.
 */
#include "output/sections.h"

#include <algorithm>

#include "estimation/fit_functions.h"
#include "estimation/start_values.h"
#include "output/effects.h"
#include "output/factor_scores.h"
#include "output/matrix_print.h"
#include "output/modification.h"
#include "output/standardized.h"

namespace korvel {

void titleBlock(State& st) {
  reportLine(st, "");
  const int64_t txt = st.dim.slot(slot::TXT);
  std::string title = txt >= 1 && txt + 9 <= st.labels.size() ? st.labels.text80(txt) : "";
  title.resize(79, ' ');
  reportLine(st, " " + title);
  reportLine(st, "");
}

void solutionSections(State& st, std::string& name) {
  Dim& d = st.dim;
  if (d.slot(slot::LFD) != 0) fder(st);
  if (d.slot(slot::LFS) != 0) fscore(st, name);
  const int lss = d.slot(slot::LSS);
  // LSS 1 selects the first sclat form, 2 the second and 3 both.
  if (lss == 1 || lss == 3) sclat(st, 0, 0);
  if (lss >= 2) sclat(st, 0, 1);
  if (st.outp.w(4) != 0 && d.slot(slot::M) > 0) {
    const int q = std::max(0, int{d.slot(slot::NOI)});
    const auto c = piece(st.work, d.slot(slot::E), int64_t{q} * (q + 1) / 2);
    effect(st, c, 0, 0);
    if (lss != 0) effect(st, c, 1, 0);
  }
}

void commonMetric(State& st) {
  Dim& d = st.dim;
  const int ng = std::max(1, int{d.slot(slot::NG)});
  const int lss = d.slot(slot::LSS);
  if (ng < 2 || lss == 0) return;
  for (int g = 1; g <= ng; ++g) {
    // Each move starts from the group just handled, so groups must be visited in order.
    if (g > 1) toGroup(st, g - 1, g);
    st.group.w(1) = g;
    if (lss == 1 || lss == 3) sclat(st, 1, 0);
    if (lss >= 2) sclat(st, 1, 1);
  }
  // The slots still stand at the last group, so they and the group number are both returned to
  // group 1.
  toGroup(st, ng, 1);
  st.group.w(1) = 1;
}

}  // namespace korvel
