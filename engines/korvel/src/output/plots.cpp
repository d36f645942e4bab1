/*
 * Draws two kinds of character plots for the report: the fit function along one parameter, and the
 * normal quantiles of the standardized residuals. plot takes the requests in st.plt that belong to
 * the current group, has profile compute eleven fit values for each and passes them to plotLines.
 * The computation overwrites the estimates in the shared State, so they are saved first and put
 * back after each plot. lplot replaces equal limits in st.plt by limits from the standard errors,
 * and has to run before plot for these to be used. qplot works from the residuals it is given.
 */
#include "output/plots.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "driver/files.h"
#include "estimation/fit_functions.h"
#include "estimation/korest.h"
#include "estimation/minimiser.h"
#include "estimation/start_values.h"
#include "output/labels.h"
#include "shared/characters.h"
#include "shared/cp437.h"
#include "output/matrix_print.h"
#include "output/solution.h"
#include "shared/fortran_format.h"

namespace korvel {

namespace {

constexpr int kPoints = 11;
constexpr int kPlotRows = 20;
// 45 rows cover the quantiles 3.5 to -3.5 in steps of 7/44, and 74 columns cover the residuals
// -3.5 to 3.5 in steps of 7/73. The scale factors in qplotLines contain these numbers and must
// change with them.
constexpr int kQRows = 45;
constexpr int kQWidth = 74;
constexpr double kQZero = 5.0e-5;  // residuals this close to 0 are not plotted

// The free-parameter number at a position of the parameter area (0 fixed).
int patternAt(const State& st, int64_t pos) {
  // Positions are counted from 1 across all groups. One outside the area gives 0, which the
  // callers cannot tell from a fixed parameter.
  const Dim& d = st.dim;
  const int64_t ilo = d.slot(slot::ILO);
  const int64_t npos = int64_t{d.slot(slot::NPRG)} + st.constr.w(4);
  if (ilo < 1 || pos < 1 || pos > npos) return 0;
  return st.work.getInt(ilo, pos);
}

std::string problemTitle(const State& st) {
  const int64_t txt = st.dim.slot(slot::TXT);
  std::string t = txt >= 1 && txt + 9 <= st.labels.size() ? st.labels.text80(txt) : std::string();
  t.resize(80, ' ');
  return t;
}

// Values of the minimisation that a parameter plot disturbs, restored afterwards.
struct SavedEstimates {
  // These are copies of the values, not views, since the working area they come from is
  // overwritten. restore walks the same six vectors in the same order, so the two lists must stay
  // alike.
  std::vector<std::vector<double>> vectors;  // X, Y, G, H, D, E
  std::vector<double> positions;             // the parameter area from ISOL
  Fsp fsp;
  Outp outp;
  Parfix parfix;

  explicit SavedEstimates(State& st) : fsp(st.fsp), outp(st.outp), parfix(st.parfix) {
    const MinVectors v = problemVectors(st);
    for (auto s : {v.x, v.y, v.g, v.h, v.d, v.e}) vectors.emplace_back(s.begin(), s.end());
    const Dim& d = st.dim;
    const int64_t n = int64_t{d.slot(slot::NPRG)} + st.constr.w(4);
    const auto area = piece(st.work, d.slot(slot::ISOL), n);
    positions.assign(area.begin(), area.end());
  }
  void restore(State& st) const {
    const MinVectors v = problemVectors(st);
    size_t k = 0;
    for (auto s : {v.x, v.y, v.g, v.h, v.d, v.e}) {
      std::copy(vectors[k].begin(), vectors[k].end(), s.begin());
      ++k;
    }
    const auto area = piece(st.work, st.dim.slot(slot::ISOL), static_cast<int64_t>(positions.size()));
    std::copy(positions.begin(), positions.end(), area.begin());
    st.fsp = fsp;
    st.outp = outp;
    st.parfix = parfix;
  }
};

// The fit values of the eleven points of one plot (the current slots those of group 1).
std::vector<double> profile(State& st, int64_t pos, int p, int n, double lo, double h, bool ascending) {
  const Dim& d = st.dim;
  const bool free = p >= 1 && p <= n;
  const int noi = d.slot(slot::NOI);
  // For a parameter that is not free the word is set to noi + 1, a number that no parameter has.
  // SavedEstimates puts the old value back.
  st.parfix.w(1) = free ? p : noi + 1;
  MinVectors v = problemVectors(st);
  ModelObjective obj(st);
  std::vector<int> order;
  if (free) {
    // Nothing is reset between the points, so each starts from what the one before left in x and
    // the working area. A free parameter goes from the upper end down, leaves out the middle point
    // 6 and takes it last.
    order = {11, 10, 9, 8, 7, 5, 4, 3, 2, 1, 6};
  } else {
    for (int j = 1; j <= kPoints; ++j) order.push_back(ascending ? j : kPoints + 1 - j);
  }
  std::vector<double> y(kPoints, 0.0);
  const double nobs = d.slot(slot::NOBS);
  for (int j : order) {
    const double xj = lo + (j - 1) * h;
    // The trial value goes into the parameter area, and for a free parameter into x as well, so
    // that the two agree when the objective is evaluated.
    st.work[int64_t{d.slot(slot::ISOL)} + pos - 1] = xj;
    if (free) v.x[static_cast<size_t>(p - 1)] = xj;
    int status = 0;
    double f = 0.0;
    obj.evaluate(v.x, f, v.g, status);
    st.group.w(1) = 1;
    // With no free parameters there is nothing to minimise and the evaluated f is used as it
    // stands.
    if (n > 0) flepow(st, obj, n, v, f, 1, status, 0);
    st.group.w(1) = 1;
    // The plotted value is on the chi-square scale: f = 0.25 with 100 observations gives 50.
    y[static_cast<size_t>(j - 1)] = 2.0 * nobs * f;
  }
  return y;
}

}  // namespace

void lplot(State& st, double d) {
  const Dim& dm = st.dim;
  const int noi = std::max(0, int{dm.slot(slot::NOI)});
  // The matrix is stored as a packed triangle, hence noi(noi+1)/2 doubles.
  const auto c = piece(st.work, dm.slot(slot::E), int64_t{noi} * (noi + 1) / 2);
  const auto x = piece(st.work, dm.slot(slot::X), noi);
  const int n = std::clamp(int{st.plt.w(1)}, 0, 10);
  for (int k = 0; k < n; ++k) {
    const int p = patternAt(st, st.plt.position[static_cast<size_t>(k)]);
    // Equal limits ask for computed ones. Requests with limits of their own, and those for fixed
    // parameters, keep what they have.
    if (p < 1 || p > noi || st.plt.lower[static_cast<size_t>(k)] != st.plt.upper[static_cast<size_t>(k)])
      continue;
    const double sigma = standardError(c, p, d);
    const double est = x[static_cast<size_t>(p - 1)];
    // A 95 per cent interval under normality: an estimate of 0.5 with standard error 0.1 gives
    // 0.304 to 0.696.
    st.plt.lower[static_cast<size_t>(k)] = static_cast<float>(est - 1.96 * sigma);
    st.plt.upper[static_cast<size_t>(k)] = static_cast<float>(est + 1.96 * sigma);
  }
}

std::vector<std::string> plotLines(const ParameterPlot& pp) {
  std::vector<std::string> out;
  std::string title = pp.title;
  title.resize(80, ' ');
  out.push_back("");
  out.push_back(" " + title);

  // If no value is finite, ymax stays below ymin; the axis numbers further down are then left
  // blank.
  double ymax = -1.0e20, ymin = 1.0e20;
  for (double y : pp.y)
    if (std::isfinite(y)) {
      ymax = std::max(ymax, y);
      ymin = std::min(ymin, y);
    }
  // Row 0 lies outside the drawn rows 1 to 20, so a value that is not finite leaves no star.
  std::vector<int> row(pp.y.size(), 0);
  for (size_t j = 0; j < pp.y.size(); ++j) {
    if (!std::isfinite(pp.y[j])) continue;
    // The largest value falls in row 1 and the smallest in row 20. With 50 and 12 as extremes, 31
    // gives 19 * 19 / 38 + 1 = 10.5, row 10. Equal extremes would divide by 0 and go to row 10
    // directly.
    row[j] = ymax == ymin ? 10 : static_cast<int>(std::trunc((ymax - pp.y[j]) * 19.0 / (ymax - ymin) + 1.0));
  }

  const std::string indent(12, ' ');
  out.push_back(indent + engines::cp437Utf8(std::string(1, cp437::kDownRight) + std::string(51, cp437::kHorizontal) +
                                          cp437::kDownLeft));
  static const std::string kLabel = "FIT FUNCTION";
  for (int r = 1; r <= kPlotRows; ++r) {
    const bool grid = r % 4 == 0 && r < kPlotRows;
    std::string rec = " ";
    rec += r >= 5 && r <= 16 ? kLabel[static_cast<size_t>(r - 5)] : ' ';
    if (r == 1 || r % 4 == 0) {
      const double value = ymax - (ymax - ymin) * (r - 1) / 19.0;
      rec += std::isfinite(value) && ymax >= ymin ? engines::fwrite("(F10.2)", {value}).front() : std::string(10, ' ');
    } else {
      rec += std::string(10, ' ');
    }
    // The line is built with one byte per column in code page 437 and converted to UTF-8 last,
    // because afterwards a byte index would no longer be a column.
    std::string line(53, grid ? cp437::kHorizontal : ' ');
    line.front() = r == 1 || r == kPlotRows ? cp437::kVerticalLeft : grid ? cp437::kCross : cp437::kVertical;
    line.back() = grid ? cp437::kVerticalLeft : cp437::kVertical;
    for (size_t j = 0; j < row.size() && j < kPoints; ++j)
      if (row[j] == r) line[1 + 5 * j] = '*';
    out.push_back(rec + engines::cp437Utf8(line));
  }
  std::string bottom = indent;
  bottom += cp437::kUpRight;
  // The ticks fall in columns 1, 14, 26, 38 and 51 of the 53. The eleven points stand in columns
  // 1, 6, .. 51, so the ticks mark the quarters of the range, to the nearest column, and the axis
  // numbers below go up by 2.5 steps.
  for (int width : {12, 11, 11, 12}) {
    bottom += cp437::kDownHorizontal;
    bottom += std::string(static_cast<size_t>(width), cp437::kHorizontal);
  }
  bottom += cp437::kDownHorizontal;
  bottom += cp437::kUpLeft;
  out.push_back(engines::cp437Utf8(bottom));
  std::vector<engines::FItem> ticks;
  for (int i = 0; i <= 4; ++i) ticks.emplace_back(pp.lo + i * 2.5 * pp.h);
  const auto axis = engines::fwrite("(6X,F11.3,1X,3F12.3,F13.3)", ticks);
  out.insert(out.end(), axis.begin(), axis.end());
  out.push_back("");
  const std::string label = engines::fitCharacters(pp.label, 8);
  out.push_back(std::string(26, ' ') + label + (pp.free ? " (FREE PARAMETER)" : " (FIXED PARAMETER)"));
  return out;
}

void plot(State& st) {
  Dim& d = st.dim;
  const int g = std::max(1, int{st.group.w(1)});
  const int64_t stride = d.slot(slot::NPAR);
  const int requests = std::clamp(int{st.plt.w(1)}, 0, 10);
  std::vector<int> mine;
  for (int k = 0; k < requests; ++k) {
    const int64_t pos = st.plt.position[static_cast<size_t>(k)];
    // Each group owns a run of NPAR positions: with 40 per group, group 2 has 41 to 80.
    if (pos > (g - 1) * stride && pos <= g * stride) mine.push_back(k);
  }
  if (mine.empty()) return;

  const int noi = std::max(0, int{d.slot(slot::NOI)});
  // Parameter numbers above n are plotted as fixed ones, as the constraints reduce the number of
  // free parameters.
  const int n = noi - st.constr.ncon();
  const std::string title = problemTitle(st);
  const SavedEstimates saved(st);
  toGroup(st, g, 1);
  st.group.w(1) = 1;
  for (int k : mine) {
    const int64_t pos = st.plt.position[static_cast<size_t>(k)];
    const int p = patternAt(st, pos);
    // The limits are kept in the order given as well as sorted: a first limit below the second
    // makes profile walk a fixed parameter upwards, otherwise downwards.
    const float first = st.plt.lower[static_cast<size_t>(k)], second = st.plt.upper[static_cast<size_t>(k)];
    const double lo = std::min(first, second), hi = std::max(first, second);
    double h = (hi - lo) * 0.1;
    const double current = st.work[int64_t{d.slot(slot::ISOL)} + pos - 1];
    // Limits that practically coincide would put all points in one place, so the step becomes a
    // tenth of the current value: at 0.5 the points are 0.05 apart, starting from lo.
    if (h <= 1.0e-6) h = current * static_cast<double>(0.1f);

    ParameterPlot pp;
    pp.title = title;
    int matrix = 0, row = 0, col = 0;
    pp.label = parl(st, static_cast<int>(pos), d.slot(slot::IP), matrix, row, col, 0);
    pp.free = p >= 1 && p <= n;
    pp.lo = lo;
    pp.h = h;
    scp(st, "Printing Parameter Plot for " + pp.label);
    pp.y = profile(st, pos, p, n, lo, h, first < second);
    // Has to come before the next request, which reads its current value from the parameter area
    // and must find the estimates there.
    saved.restore(st);
    for (const auto& rec : plotLines(pp)) reportLine(st, rec);
  }
  // the estimates are back; the group's moments follow them again
  toGroup(st, 1, g);
  st.group.w(1) = g;
  int status = 0;
  double f = 0.0;
  sigma(st, status, f);
}

// Approximates the normal quantile of p by a ratio of polynomials, in single precision. It gives
// about 0 at p = 0.5 and about -2.81 and 2.81 at the ends 0 and 1.
float qplotQuantile(float p) {
  return (-2.812345f - p * (34.8423f - p * (121.4013f - 80.93441f * p))) / (1.0f + 34.299f * p * (1.0f - p));
}

std::vector<std::string> qplotLines(std::span<const double> residuals, std::string_view title) {
  std::vector<double> e;
  for (double r : residuals)
    if (std::isfinite(r) && std::fabs(r) > kQZero) e.push_back(r);
  if (e.size() < 3) return {};
  // Descending order pairs the largest residual with the highest quantile: for three residuals p
  // is 0.75, 0.5 and 0.25.
  std::sort(e.begin(), e.end(), [](double a, double b) { return a > b; });

  std::vector<std::string> grid(kQRows);
  for (int r = 1; r <= kQRows; ++r) {
    std::string& line = grid[static_cast<size_t>(r - 1)];
    line.assign(kQWidth, r == 1 || r == kQRows ? '.' : ' ');
    line.front() = '.';
    line.back() = '.';
    // A dotted diagonal for comparison, from column 74 in the top row to column 2 in the bottom
    // one. It is drawn before the points, which overwrite it.
    const int ref = std::min(kQWidth, static_cast<int>(std::trunc(1.6666666 * (46 - r) + 0.49)));
    line[static_cast<size_t>(ref - 1)] = '.';
  }
  const int m = static_cast<int>(e.size());
  for (int i = 1; i <= m; ++i) {
    const float p = static_cast<float>(m + 1 - i) / static_cast<float>(m + 1);
    const float q = qplotQuantile(p);
    // Finds the first row whose level is not above q: level 0 is row 23, and q = 1 goes to row 17,
    // whose level is 0.95.
    int r = 1;
    while (r <= kQRows && !(3.5f - static_cast<float>(r - 1) * 7.0f / 44.0f <= q)) ++r;
    if (r > kQRows) continue;
    const double ei = e[static_cast<size_t>(i - 1)];
    // The clamp comes before the cast, as a very large residual would not fit an int. A residual
    // of 1 gives 4.5 * 73 / 7 + 1.49 = 48.4, column 48; those beyond -3.5 or 3.5 end up in the
    // border columns 1 and 74.
    int pos = static_cast<int>(std::clamp(std::trunc((ei + 3.5) * (73.0 / 7.0) + 1.49), -1.0, 1000.0));
    pos = std::min(pos, kQWidth);
    if (pos < 2) pos = 1;
    char& cell = grid[static_cast<size_t>(r - 1)][static_cast<size_t>(pos - 1)];
    // A second point in the same cell turns x into an asterisk, and further ones leave it so.
    cell = cell == 'x' || cell == '*' ? '*' : 'x';
  }

  std::vector<std::string> out;
  std::string head(title.substr(0, std::min<size_t>(title.size(), 79)));
  out.push_back("");
  out.push_back(" " + head);
  out.push_back("");
  out.push_back(std::string(25, ' ') + "Qplot of Standardized Residuals");
  out.push_back("");
  static const std::string kLabel = "Normal Quantiles";
  for (int r = 1; r <= kQRows; ++r) {
    std::string label(4, ' ');
    // The 16 letters of the axis label run down rows 16 to 31, one per row. All labels are four
    // characters wide to keep the grid aligned.
    if (r == 1) label = " 3.5";
    else if (r == kQRows) label = "-3.5";
    else if (r >= 16 && r <= 31) label = std::string(1, kLabel[static_cast<size_t>(r - 16)]) + "   ";
    out.push_back(" " + label + grid[static_cast<size_t>(r - 1)]);
  }
  out.push_back("   -3.5" + std::string(70, ' ') + "3.5");
  out.push_back(std::string(29, ' ') + "Standardized Residuals");
  return out;
}

void qplot(State& st, std::span<const double> residuals, std::string_view title) {
  scp(st, "Printing Q-Plot");
  for (const auto& rec : qplotLines(residuals, title)) reportLine(st, rec);
}

}  // namespace korvel
