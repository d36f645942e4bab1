#include "linear/igls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/messages.h"
#include "language/lists.h"
#include "language/pattern.h"
#include "matrix/dense.h"
#include "matrix/packed.h"
#include "shared/jacobi.h"
#include "shared/multilevel.h"
#include "shared/settle.h"

namespace nivostat {

namespace {

// The steps of the test of a final point and of the settling after it, in standard errors: the
// test's limit, the step within which a point stands settled, and the finer steps taken while
// they still shrink; the settling steps at most.
constexpr double kStationaryStep = 1.0e-3, kSettledStep = 1.0e-6, kFineStep = 1.0e-10;
constexpr int kSettleSteps = 50;

// the names of a CWS list that starts at the position held in IWS element `slot`
std::vector<std::string> cwsList(const State& st, int slot, int count) {
  std::vector<std::string> names;
  const int at = st.iws[static_cast<size_t>(slot)];
  for (int i = 0; i < count; ++i) names.push_back(field(st.cws[static_cast<size_t>(at + i)], 8));
  return names;
}

std::vector<double> identity(int q, double d = 1.0) {
  std::vector<double> m(static_cast<size_t>(q * (q + 1) / 2), 0.0);
  for (int i = 1; i <= q; ++i) m[static_cast<size_t>(i * (i + 1) / 2 - 1)] = d;
  return m;
}

// The values of a COVnVAL paragraph into phi (t values), or the default when it is absent.
void covValues(State& st, Paragraph k, int level, int q, std::vector<double>& phi) {
  if (st.start[k] == st.end[k]) return;
  std::vector<double> reals;
  std::vector<int> ints;
  int present = 0;
  const int t = q * (q + 1) / 2;
  const int count = initvals(st, reals, ints, 1, st.start[k], st.end[k], present);
  if (count != t) {
    const std::string l = num(level, 1);
    box(st, 2, 60,
        {"    NO. OF NON-DUPLICATED ELEMENTS OF LEVEL" + l + " COVARIANCE = " + num(t, 3),
         "    BUT " + num(count, 3) + " VALUES WERE FOUND IN COV" + l + "VAL PARAGRAPH: ",
         "    ENTER APPROPRIATE NUMBER OF VALUES IN INPUT FILE "});
    erstop(st);
  }
  phi = reals;
}

// cov_cat: PHI2 of the logit layout: the identity, with the COV2VAL values as its leading block and
// copies of the COV1VAL block (the within-cell covariance of the logits) on the category blocks.
void covCat(State& st, Estimation& e) {
  const int c = st.iws[33], m = st.iws[34], h = e.q2 - m, copies = c > 0 ? m / c : 0;
  auto place = [&](const std::vector<double>& block, int order, int o) {
    for (int i = 1; i <= order; ++i)
      for (int j = 1; j <= i; ++j)
        e.phi2[static_cast<size_t>(isym(o + i, o + j) - 1)] = block[static_cast<size_t>(isym(i, j) - 1)];
  };
  std::vector<double> block;
  if (st.start[COV1VAL] != st.end[COV1VAL]) {
    covValues(st, COV1VAL, 1, c, block);
    for (int b = 0; b < copies; ++b) place(block, c, h + b * c);
  }
  if (st.start[COV2VAL] != st.end[COV2VAL]) {
    block.clear();
    covValues(st, COV2VAL, 2, h, block);
    place(block, h, 0);
  }
}

// Start variances below 1e-26 become 1e-10, with the notice naming the levels.
void raiseVariances(State& st, std::vector<double>& phi, int q, const char* levels) {
  bool raised = false;
  for (int i = 1; i <= q; ++i) {
    double& d = phi[static_cast<size_t>(i * (i + 1) / 2 - 1)];
    if (d < 1.0e-26) {
      d = 1.0e-10;
      raised = true;
    }
  }
  if (raised)
    box(st, 2, 60,
        {std::string("    AT LEAST ONE OF THE DIAGONAL ELEMENTS OF THE ") + levels,
         "    COVARIANCE MATRIX WAS FOUND TO BE LESS OR EQUAL TO ZERO.",
         "    THE RELEVANT DIAGONAL ELEMENT(S) WERE RESET TO 0.1E-9"});
}

// The column lists of the records of several responses (response in column 1, the p fixed
// columns 2 to p + 1, each FIXED variable expanded over the responses) and the names.
void multivariateLists(State& st, Estimation& e) {
  auto& iws = st.iws;
  const int m = e.nresp, p = e.p, nf = p / m;
  const int n2 = iws[5], n3 = iws[6];
  const std::vector<std::string> fixedNames = cwsList(st, 23, nf), responses = cwsList(st, 24, m);
  // the lists go behind everything the parser stored
  auto place = [&](int slot, const std::vector<int>& cols) {
    iws[static_cast<size_t>(slot)] = static_cast<int>(iws.size());
    iws.insert(iws.end(), cols.begin(), cols.end());
  };
  std::vector<int> fixedCols;
  for (int c = 2; c <= p + 1; ++c) fixedCols.push_back(c);
  // a random name's columns are those of the FIXED variable of that name; no names: the first q
  auto randomCols = [&](int slot, int count, int q, const char* level) {
    if (count == 0) return std::vector<int>(fixedCols.begin(), fixedCols.begin() + std::min(q, p));
    std::vector<int> cols;
    for (const auto& name : cwsList(st, slot, count)) {
      int b = 0;
      for (int f = 0; f < nf && b == 0; ++f)
        if (fixedNames[static_cast<size_t>(f)] == name) b = f + 1;
      if (b == 0) {
        box(st, 2, 45, {" " + std::string("  FOR THIS MODEL , THE LIST OF RANDOM ") + level + " NAMES ",
                        " " + std::string("  MUST BE A SUBSET OF THE LIST OF FIXED NAMES")});
        erstop(st);
      }
      for (int k = 0; k < m; ++k) cols.push_back((b - 1) * m + 2 + k);
    }
    return cols;
  };
  const std::vector<int> r2 = randomCols(21, n2, e.q2, "2"), r3 = randomCols(22, n3, e.q3, "3");
  place(15, fixedCols);
  place(13, r2);
  place(14, r3);
  place(16, {1});

  // names: each base name cut to leave room for the response number
  const size_t cut = m < 10 ? 7 : (m < 100 ? 6 : 5);
  auto expand = [&](const std::vector<std::string>& bases) {
    std::vector<std::string> names;
    for (const auto& b : bases) {
      const std::string base = trim(b).substr(0, cut);
      for (const auto& n : vecnam(st, base, 1, m)) names.push_back(n);
    }
    return names;
  };
  e.fixnames = expand(fixedNames);
  // an empty random list stands for the responses themselves
  e.rannames = n3 == 0 ? responses : expand(cwsList(st, 22, n3));
  for (const auto& n : n2 == 0 ? responses : expand(cwsList(st, 21, n2))) e.rannames.push_back(n);
}

// The Newton step of held parameter b of a point set free alone (the point's free parameters at
// their best) and its standard error: the slope of the likelihood there over its curvature.
void heldStep(const engines::FinalPoint& point, size_t b, double& step, double& se) {
  engines::FinalPoint probe = point;
  for (auto& bound : probe.bounds)
    if (bound != engines::FinalPointBound::none) bound = engines::FinalPointBound::lower;
  probe.bounds[b] = engines::FinalPointBound::none;
  std::vector<double> steps, ses;
  double largest = 0.0;
  engines::final_point_newton_step(probe, steps, ses, largest);
  step = steps[b];
  se = ses[b];
}

// The name of a covariance held with a variance at 0, whose other variance is estimated, along
// which the likelihood, the free parameters at their best, still changes by more than 0.001 of
// its standard error's step; "" where none does. (Where both variances are held, a covariance
// moves the likelihood only at the order of the variances.)
std::string risingCovariance(const Estimation& e, int& element) {
  const engines::FinalPoint& point = e.finalPoint;
  const size_t first = point.names.size() - e.boundary.size();
  auto held = [&](int m) {
    return std::any_of(e.boundary.begin(), e.boundary.end(), [m](const Estimation::Held& h) { return h.element == m; });
  };
  for (size_t h = 0; h < e.boundary.size() && first + h < point.bounds.size(); ++h) {
    if (e.boundary[h].variance) continue;
    // the block of the element and its row and column there
    const int m = e.boundary[h].element;
    const int offset = m < e.t3 ? 0 : m < e.t3 + e.t2 ? e.t3 : e.t3 + e.t2;
    const int k = m - offset;
    int i = 1;
    while ((i + 1) * i / 2 <= k) ++i;
    const int j = k - i * (i - 1) / 2 + 1;
    if (held(offset + isym(i, i) - 1) && held(offset + isym(j, j) - 1)) continue;
    const size_t b = first + h;
    double step = 0.0, se = 0.0;
    heldStep(point, b, step, se);
    if (se > 0.0 && std::fabs(step) > 1.0e-3 * se) {
      element = m;
      return point.names[b];
    }
  }
  return "";
}

// The step, in standard errors, that the likelihood takes from a block of the random part held
// at 0 as a whole (every variance of its rows held) along its best rank-one direction Tau = t vv'
// (v the eigenvector of the largest eigenvalue of the likelihood's slopes in the held elements,
// the free parameters at their best); 0 where no such direction raises it.
struct Rise {
  int element = -1;               // a held variance of the block
  double step = 0.0;              // the step t along Tau = t vv'
  std::vector<double> direction;  // v over the block's rows
};
double nullBlockRise(const Estimation& e, Rise* best = nullptr) {
  const engines::FinalPoint& point = e.finalPoint;
  const size_t n = point.names.size(), first = n - e.boundary.size();
  if (e.boundary.empty() || point.bounds.size() != n) return 0.0;
  // the slope of one held element, the free parameters at their best
  auto slope = [&](size_t b) {
    double step = 0.0, se = 0.0;
    heldStep(point, b, step, se);
    return se > 0.0 ? step / (se * se) : 0.0;
  };
  double worst = 0.0;
  const int blocks[][2] = {{0, e.q3}, {e.t3, e.q2}, {e.t3 + e.t2, e.q1}};
  for (const auto& [offset, q] : blocks) {
    // the rows of the block whose variances are held, and the held elements among them
    std::vector<int> rows;
    std::vector<size_t> at;  // position of each held element of the block in the point, by (row, column)
    for (int i = 1; i <= q; ++i)
      for (size_t h = 0; h < e.boundary.size(); ++h)
        if (e.boundary[h].variance && e.boundary[h].element == offset + isym(i, i) - 1) rows.push_back(i);
    const int r = static_cast<int>(rows.size());
    if (r < 2) continue;
    std::vector<double> g(static_cast<size_t>(r * (r + 1) / 2), 0.0);
    std::vector<size_t> index(g.size(), n);
    for (int a = 1; a <= r; ++a)
      for (int c = 1; c <= a; ++c) {
        const int m = offset + isym(rows[static_cast<size_t>(a - 1)], rows[static_cast<size_t>(c - 1)]) - 1;
        for (size_t h = 0; h < e.boundary.size(); ++h)
          if (e.boundary[h].element == m) index[static_cast<size_t>(isym(a, c) - 1)] = first + h;
      }
    if (std::find(index.begin(), index.end(), n) != index.end()) continue;
    for (int a = 1; a <= r; ++a)
      for (int c = 1; c <= a; ++c) {
        const size_t k = static_cast<size_t>(isym(a, c) - 1);
        g[k] = slope(index[k]) * (a == c ? 1.0 : 0.5);
      }
    std::vector<double> vec, values;
    engines::jacobi(r, g, vec, values, 1.0e-12);
    if (!(values[0] > 0.0)) continue;
    // the direction as one more parameter of the point: its slope and information
    std::vector<double> d(n, 0.0);
    for (int a = 1; a <= r; ++a)
      for (int c = 1; c <= a; ++c)
        d[index[static_cast<size_t>(isym(a, c) - 1)]] =
            vec[static_cast<size_t>(a - 1)] * vec[static_cast<size_t>(c - 1)];
    double gt = 0.0, tt = 0.0;
    std::vector<double> cross(n, 0.0);
    for (size_t b = 0; b < n; ++b) gt += d[b] * point.gradient[b];
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = 0; b < n; ++b) cross[a] += d[b] * point.information[b * n + a];
      tt += d[a] * cross[a];
    }
    double along = 0.0;
    const double rise = riseAlong(point, gt, cross, tt, &along);
    if (rise > worst && best) {
      best->element = offset + isym(rows[0], rows[0]) - 1;
      best->step = along;
      best->direction.assign(static_cast<size_t>(q), 0.0);
      for (int a = 1; a <= r; ++a)
        best->direction[static_cast<size_t>(rows[static_cast<size_t>(a - 1)] - 1)] = vec[static_cast<size_t>(a - 1)];
    }
    worst = std::max(worst, rise);
  }
  return worst;
}

}  // namespace

double riseAlong(const engines::FinalPoint& point, double slope, const std::vector<double>& cross, double own,
                 double* along) {
  const size_t n = point.names.size(), m = n + 1;
  engines::FinalPoint probe = point;
  if (probe.bounds.empty()) probe.bounds.assign(n, engines::FinalPointBound::none);
  for (auto& bound : probe.bounds)
    if (bound != engines::FinalPointBound::none) bound = engines::FinalPointBound::lower;
  probe.names.push_back("direction");
  probe.values.push_back(0.0);
  probe.bounds.push_back(engines::FinalPointBound::none);
  probe.gradient.push_back(slope);
  probe.information.assign(m * m, 0.0);
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) probe.information[a * m + b] = point.information[a * n + b];
  for (size_t a = 0; a < n; ++a) probe.information[n * m + a] = probe.information[a * m + n] = cross[a];
  probe.information[n * m + n] = own;
  std::vector<double> step, se;
  double largest = 0.0;
  engines::final_point_newton_step(probe, step, se, largest);
  if (along) *along = step[n];
  return se[n] > 0.0 && step[n] > 0.0 ? step[n] / se[n] : 0.0;
}

namespace {

// L of rank r from packed phi by the pivoted Cholesky factorization (the largest remaining
// diagonal first), with its free entries; false where a pivot is not positive.
bool factorAt(Estimation::Singular& s, const std::vector<double>& phi, int r) {
  const int q = s.q;
  std::vector<double> l(static_cast<size_t>(q * r), 0.0), rest(static_cast<size_t>(q));
  std::vector<int> pivotOf(static_cast<size_t>(q), -1);
  for (int i = 0; i < q; ++i) rest[static_cast<size_t>(i)] = phi[static_cast<size_t>(isym(i + 1, i + 1) - 1)];
  for (int c = 0; c < r; ++c) {
    int p = -1;
    for (int i = 0; i < q; ++i)
      if (pivotOf[static_cast<size_t>(i)] < 0 && (p < 0 || rest[static_cast<size_t>(i)] > rest[static_cast<size_t>(p)])) p = i;
    if (p < 0 || !(rest[static_cast<size_t>(p)] > 0.0)) return false;
    pivotOf[static_cast<size_t>(p)] = c;
    const double d = std::sqrt(rest[static_cast<size_t>(p)]);
    l[static_cast<size_t>(c * q + p)] = d;
    for (int i = 0; i < q; ++i) {
      if (pivotOf[static_cast<size_t>(i)] >= 0) continue;
      double v = phi[static_cast<size_t>(isym(i + 1, p + 1) - 1)];
      for (int k = 0; k < c; ++k) v -= l[static_cast<size_t>(k * q + i)] * l[static_cast<size_t>(k * q + p)];
      l[static_cast<size_t>(c * q + i)] = v / d;
      rest[static_cast<size_t>(i)] -= (v / d) * (v / d);
    }
  }
  s.r = r;
  s.l = l;
  s.entries.clear();
  for (int i = 0; i < q; ++i) {
    const int columns = pivotOf[static_cast<size_t>(i)] >= 0 ? pivotOf[static_cast<size_t>(i)] + 1 : r;
    for (int c = 0; c < columns; ++c) s.entries.emplace_back(i, c);
  }
  return true;
}

}  // namespace

void singularBlock(Estimation::Singular& s, std::vector<double>& phi) {
  const int q = s.q, r = s.r;
  auto l = [&](int i, int c) { return s.l[static_cast<size_t>(c * q + i)]; };
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0.0;
      for (int c = 0; c < r; ++c) v += l(i, c) * l(j, c);
      phi[static_cast<size_t>(isym(i + 1, j + 1) - 1)] = v;
    }
  // an orthonormal basis of L's columns (Gram-Schmidt, twice for accuracy)
  s.basis = s.l;
  for (int c = 0; c < r; ++c) {
    double* u = s.basis.data() + c * q;
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < c; ++k) {
        const double* w = s.basis.data() + k * q;
        double dot = 0.0;
        for (int i = 0; i < q; ++i) dot += w[i] * u[i];
        for (int i = 0; i < q; ++i) u[i] -= dot * w[i];
      }
    double norm = 0.0;
    for (int i = 0; i < q; ++i) norm += u[i] * u[i];
    norm = std::sqrt(norm);
    for (int i = 0; i < q; ++i) u[i] = norm > 0.0 ? u[i] / norm : 0.0;
  }
}

void inverseOfBlock(Mat& out, const Mat& a, const Estimation& e, int level, InverseWork& work, double* logdet) {
  const Estimation::Singular& s = e.singular;
  const bool singular = s.offset >= 0 && (level == 2 ? s.offset == e.t3 : s.offset == 0 && e.t3 > 0);
  if (!singular) return inverseWithout(out, a, level == 2 ? e.zero2 : e.zero3, work, logdet);
  Mat u(s.q, s.r);
  u.v = s.basis;
  inverseOn(out, a, u, work, logdet);
}

void prepare(State& st, Estimation& e) {
  auto& iws = st.iws;
  const int nresp = iws[8];
  if (st.model != kShifted) {
    if (nresp == 1) st.model = st.nr1 == 0 ? kSingleLevel1 : kGeneral;
    if (nresp > 1) {
      if (st.nr2 > nresp || st.nr3 > nresp) {
        st.model = kSingleLevel1;
      } else if (st.nr2 == nresp && st.nr3 == nresp) {
        st.model = kMultivariate;
        for (int i = 1; i <= st.n3; ++i)
          if (st.nlev2[static_cast<size_t>(st.n3 + i)] > st.nr2 * st.nlev2[static_cast<size_t>(i)]) {
            box(st, 2, 40, {" " + std::string("  THE MODEL SPECIFIED IS NOT A LEVEL-2 "),
                            " " + std::string("         MULTIVARIATE MODEL  ")});
            erstop(st);
          }
      }
    }
  }
  if (st.model != kGeneral) st.nr1 = 1;

  e.p = st.nfix;
  e.q1 = st.nr1;
  e.q2 = st.nr2;
  e.q3 = st.nr3;
  e.t1 = e.q1 * (e.q1 + 1) / 2;
  e.t2 = e.q2 * (e.q2 + 1) / 2;
  e.t3 = e.q3 * (e.q3 + 1) / 2;
  e.nrand = e.t1 + e.t2 + e.t3;

  // FIXPAT: one non-negative integer per fixed coefficient
  e.indfix.resize(static_cast<size_t>(e.p));
  for (int i = 0; i < e.p; ++i) e.indfix[static_cast<size_t>(i)] = i + 1;
  const int values = st.end[FIXPAT] - st.start[FIXPAT] - 2;
  if (values > 0) {
    auto fixpatBox = [&](std::initializer_list<std::string> lines) {
      box(st, 2, 46, lines);
      erstop(st);
    };
    if (values != e.p)
      fixpatBox({" " + std::string("   THE NUMBER OF FIXED PARAMETERS DOES NOT CORRESPOND"),
                 " " + std::string("   WITH THE NUMBER OF VALUES IN FIXPAT= PARAGRAPH")});
    for (int i = 0; i < e.p; ++i) {
      int code = 0;
      const std::string& w = st.chnam[static_cast<size_t>(st.start[FIXPAT] + 1 + i)];
      if (!wholeNumber(w, code) || code < 0)
        fixpatBox({" " + std::string("   INVALID NUMERIC INPUT IN FIXPAT= PARAGRAPH: ") + w});
      e.indfix[static_cast<size_t>(i)] = code;
    }
  }

  std::vector<int> distinct;
  for (int c : e.indfix)
    if (c != 0 && std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
  e.pe = static_cast<int>(distinct.size());

  // the random-parameter index: level 3 (when there is more than one unit), level 2, level 1
  e.indvec.assign(static_cast<size_t>(e.nrand), 0);
  const bool shifted = st.model == kShifted;
  const int top = shifted ? 2 : 3, middle = shifted ? 1 : 2;
  const Paragraph topPat = shifted ? COV2PAT : COV3PAT, middlePat = shifted ? COV1PAT : COV2PAT;
  auto section = [&](int level, int q, Paragraph k, int offset, int add) {
    int equality = 0;
    const std::vector<int> p = pattern(st, level, q, st.start[k], st.end[k], equality);
    for (size_t i = 0; i < p.size(); ++i) e.indvec[static_cast<size_t>(offset) + i] = p[i] != 0 ? p[i] + add : 0;
  };
  if (st.n3 != 1) section(top, e.q3, topPat, 0, 0);
  if (st.iws[32] == 0) {
    section(middle, e.q2, middlePat, e.t3, e.t3);
    if (st.model == kGeneral) section(1, e.q1, COV1PAT, e.t3 + e.t2, e.t3 + e.t2);
  } else {
    // the logit layout: the leading block of the coefficients, then the category blocks of order q
    const int q = st.iws[33], c = q > 0 ? st.iws[34] / q : 0, h = e.q2 - st.iws[34];
    section(middle, h, middlePat, e.t3, e.t3);
    const std::vector<int> pat = pattern(st, 1, q, st.start[COV1PAT], st.end[COV1PAT], e.catMode);
    const int bmax = e.catMode == 2 ? c : 1;
    std::vector<int> codes(pat.size());
    for (int b = 1; b <= c; ++b) {
      const int o = (b - 1) * q + h;
      for (int i = 1; i <= q; ++i)
        for (int j = 1; j <= i; ++j) {
          const size_t k = static_cast<size_t>(i * (i - 1) / 2 + j - 1);
          if (b <= bmax) {
            // a code met before in the block takes that element's parameter
            int v = pat[k] != 0 ? e.t3 + o * (o + 1) / 2 + i * o + pat[k] : 0;
            for (size_t k2 = 0; k2 < k && pat[k] != 0; ++k2)
              if (pat[k2] == pat[k]) {
                v = codes[k2];
                break;
              }
            codes[k] = v;
          }
          e.indvec[static_cast<size_t>(e.t3 + o * (o + 1) / 2 + i * o + i * (i - 1) / 2 + j - 1)] = codes[k];
        }
    }
  }
  e.logsel.resize(e.indvec.size());
  e.nsel = e.nsel3 = e.nsel2 = 0;
  for (size_t i = 0; i < e.indvec.size(); ++i) {
    e.logsel[i] = e.indvec[i] != 0 ? 1 : 0;
    e.nsel += e.logsel[i];
    if (static_cast<int>(i) < e.t3) e.nsel3 += e.logsel[i];
    else if (static_cast<int>(i) < e.t3 + e.t2) e.nsel2 += e.logsel[i];
  }
}

void zeroCoefficients(const State& st, Estimation& e) {
  e.zero3.assign(static_cast<size_t>(e.q3), 0);
  e.zero2.assign(st.model == kGeneral ? static_cast<size_t>(e.q2) : 0, 0);
  if (st.iws[32] > 0) return;
  auto held = [&](int m) {
    return std::find(e.zeroStart.begin(), e.zeroStart.end(), m) != e.zeroStart.end() ||
           std::any_of(e.boundary.begin(), e.boundary.end(),
                       [m](const Estimation::Held& h) { return h.variance && h.element == m; });
  };
  auto block = [&](const std::vector<double>& phi, int offset, std::vector<char>& zero) {
    const int q = static_cast<int>(zero.size());
    for (int c = 1; c <= q; ++c) {
      if (!held(offset + isym(c, c) - 1)) continue;
      bool row = true;
      for (int j = 1; j <= q && row; ++j) {
        if (j == c) continue;
        const size_t k = static_cast<size_t>(isym(c, j) - 1);
        row = e.indvec[static_cast<size_t>(offset) + k] == 0 && phi[k] == 0.0;
      }
      zero[static_cast<size_t>(c - 1)] = row ? 1 : 0;
    }
  };
  block(e.phi3, 0, e.zero3);
  block(e.phi2, e.t3, e.zero2);
}

void initial(State& st, Estimation& e) {
  e.maxiter = st.opti.maxiter;
  e.nresp = st.iws[8];
  e.iteration = 0;
  e.endFlag = 0;
  e.settleSteps = 0;
  e.lastStepSe = -1.0;
  e.stepHistory.clear();

  if (e.nresp > 1) {
    multivariateLists(st, e);
  } else if (!st.labels.empty()) {
    // the logit layout: the labels of the record columns
    auto labels = [&](int slot, int n) {
      const auto first = st.labels.begin() + st.iws[static_cast<size_t>(slot)];
      return std::vector<std::string>(first, first + n);
    };
    e.fixnames = labels(23, e.p);
    e.rannames = labels(22, e.q3);
    for (const auto& n : labels(21, e.q2)) e.rannames.push_back(n);
  } else {
  // names of the fixed and random coefficients
  // a product term (a negative entry of the FIXED list) takes two slots: "name*name"
  {
    const int at = st.iws[23], list = st.iws[15];
    int slot = 0;
    e.fixnames.clear();
    for (int a = 0; a < e.p; ++a) {
      std::string name = st.cws[static_cast<size_t>(at + slot)];
      if (st.iws[static_cast<size_t>(list + slot)] < 0) {
        ++slot;
        name = field(name, 8) + "*" + field(st.cws[static_cast<size_t>(at + slot)], 8);
      }
      ++slot;
      e.fixnames.push_back(name);
    }
  }
  e.rannames = cwsList(st, 22, e.q3);
  for (const auto& n : cwsList(st, 21, e.q2)) e.rannames.push_back(n);
  if (st.model == kGeneral)
    for (const auto& n : cwsList(st, 20, e.q1)) e.rannames.push_back(n);
  }

  // fixed start values
  e.alpha.assign(static_cast<size_t>(e.p), 0.0);
  if (st.start[FIXVAL] != st.end[FIXVAL]) {
    std::vector<double> reals;
    std::vector<int> ints;
    int present = 0;
    const int count = initvals(st, reals, ints, 1, st.start[FIXVAL], st.end[FIXVAL], present);
    if (count != e.p) {
      box(st, 2, 55,
          {"    NO. OF ELEMENTS OF BETA (FIXED PARAMETERS) = " + num(e.p, 3),
           "    BUT " + num(count, 3) + " VALUES WERE FOUND IN FIXVAL PARAGRAPH: ",
           "    ENTER APPROPRIATE NUMBER OF VALUES IN INPUT FILE "});
      erstop(st);
    }
    e.alpha = reals;
    st.opti.ols = 2;
  }
  e.alphahat = e.alpha;

  // level-1 start values and the positive-start flag
  e.phi1.assign(static_cast<size_t>(std::max(e.t1, 1)), 0.0);
  e.phi1[0] = 1.0e-6;
  if (st.model == kGeneral) {
    e.phi1 = identity(e.q1);
    covValues(st, COV1VAL, 1, e.q1, e.phi1);
    e.phi1Positive = 1;
    for (int i = 1; i <= e.q1; ++i)
      if (e.phi1[static_cast<size_t>(i * (i + 1) / 2 - 1)] < 1.0e-26) e.phi1Positive = 0;
  }
  const bool shifted = st.model == kShifted;
  e.phi2 = identity(e.q2);
  if (st.iws[32] > 0)
    covCat(st, e);
  else
    covValues(st, shifted ? COV1VAL : COV2VAL, shifted ? 1 : 2, e.q2, e.phi2);
  // the variances that start at 0 held by a pattern
  e.zeroStart.clear();
  auto zeroStarts = [&](const std::vector<double>& phi, int q, int offset) {
    for (int i = 1; i <= q; ++i) {
      const int m = offset + i * (i + 1) / 2 - 1;
      if (phi[static_cast<size_t>(i * (i + 1) / 2 - 1)] < 1.0e-26 && static_cast<size_t>(m) < e.indvec.size() &&
          e.indvec[static_cast<size_t>(m)] == 0)
        e.zeroStart.push_back(m);
    }
  };
  if (st.iws[32] == 0) zeroStarts(e.phi2, e.q2, e.t3);
  raiseVariances(st, e.phi2, e.q2, "LEVEL-1 or 2");
  e.phi3 = identity(e.q3, st.n3 == 1 ? 1.0e-7 : 1.0);
  covValues(st, shifted ? COV2VAL : COV3VAL, shifted ? 2 : 3, e.q3, e.phi3);
  if (st.iws[32] == 0) zeroStarts(e.phi3, e.q3, 0);
  raiseVariances(st, e.phi3, e.q3, "LEVEL-2 or 3");
  e.phi1hat = e.phi1;
  e.phi2hat = e.phi2;
  e.phi3hat = e.phi3;

  engines::string(st.units, st.console, " ITER   FIXED PART      RANDOM PART");
  engines::string(st.units, st.console, "");
  e.nrand = e.t2 + e.t3 + (st.model == kGeneral ? e.t1 : 0);
  e.ntot = e.nrand + e.p;
}

namespace {

// The iteration limit that the IGLS steps need to come within the test of a final point, from
// the rate at which their steps (in standard errors, oldest first) shrank over the later half of
// the iterations (at most the last ten); 0 where they do not shrink to tell.
long long neededLimit(const std::vector<double>& steps, int iteration) {
  const size_t n = steps.size(), k = std::min<size_t>(10, n / 2);
  if (k < 2 || !(steps[n - 1 - k] > 0.0) || !(steps[n - 1] > kStationaryStep)) return 0;
  const double rate = std::pow(steps[n - 1] / steps[n - 1 - k], 1.0 / static_cast<double>(k));
  if (!(rate < 0.999)) return 0;
  // a quarter more: the rate is an estimate, and the steps often shrink more slowly later
  const double more = std::ceil(1.25 * std::log(kStationaryStep / steps[n - 1]) / std::log(rate));
  return std::isfinite(more) && more < 1.0e12 ? iteration + static_cast<long long>(more) + 1 : 0;
}

// The largest step of the fixed coefficients in their standard errors (the last change, which
// bounds the step still to come), with the failure of a step beyond the test's limit.
double fixedStep(const Estimation& e, std::string& failure) {
  double largest = 0.0;
  for (int i = 0; i < e.p && static_cast<size_t>(isym(e.p, e.p)) <= e.fixedCov.size(); ++i) {
    const double se = std::sqrt(e.fixedCov[static_cast<size_t>(isym(i + 1, i + 1) - 1)]);
    if (!(se > 0.0) || !std::isfinite(se)) continue;
    const double change = std::fabs(e.alphahat[static_cast<size_t>(i)] - e.alpha[static_cast<size_t>(i)]);
    largest = std::max(largest, change / se);
    if (change <= kStationaryStep * se || !failure.empty()) continue;
    char step[40];
    std::snprintf(step, sizeof step, "%.4G", change / se);
    failure = "The final point is not a solution (not stationary): the step of the fixed coefficient " +
              (static_cast<size_t>(i) < e.fixnames.size() ? trim(e.fixnames[static_cast<size_t>(i)]) : std::to_string(i + 1)) +
              " is " + step + " standard errors";
  }
  return largest;
}

// Holds the block of random element m at the rank its variances not held at 0 give it, where
// the likelihood rises from those held along a covariance with the others (or, rising along a
// direction v of rank one through them, at one more: PHI + t vv', t the step along it): PHI = L L'
// from the present estimates (the held rows of PHI at 0), every element of the block given to L.
// False where the block does not allow it (level 1, a pattern shared or held by the statements,
// another block held so already).
bool enterSingular(const State& st, Estimation& e, int m, const Rise* rise = nullptr) {
  const bool shifted = st.model == kShifted;
  if (!(st.model == kGeneral || shifted) || st.iws[32] != 0 || st.weights.on == 1 || e.singular.offset >= 0)
    return false;
  const int offset = m < e.t3 ? 0 : e.t3;
  if (m >= e.t3 + e.t2 || (shifted && offset != 0)) return false;
  const bool top = offset == 0 && e.t3 > 0;
  const int q = top ? e.q3 : e.q2;
  std::vector<double>& phi = top ? e.phi3 : e.phi2;
  std::vector<double>& hat = top ? e.phi3hat : e.phi2hat;
  Estimation::Singular s;
  s.offset = offset, s.q = q;
  std::vector<double> kept = phi;
  int held = 0;
  for (int k = 0; k < q * (q + 1) / 2; ++k) {
    const int at = offset + k, code = e.indvec[static_cast<size_t>(at)];
    const auto h = std::find_if(e.boundary.begin(), e.boundary.end(), [at](const Estimation::Held& x) { return x.element == at; });
    if (h != e.boundary.end()) {
      kept[static_cast<size_t>(k)] = 0.0;
      held += h->variance ? 1 : 0;
    } else if (code == 0 || std::count(e.indvec.begin(), e.indvec.end(), code) != 1) {
      return false;
    }
  }
  if (rise) {
    if (!(rise->step > 0.0) || rise->direction.size() != static_cast<size_t>(q)) return false;
    for (int i = 0; i < q; ++i)
      for (int j = 0; j <= i; ++j)
        kept[static_cast<size_t>(isym(i + 1, j + 1) - 1)] +=
            rise->step * rise->direction[static_cast<size_t>(i)] * rise->direction[static_cast<size_t>(j)];
  }
  const int rank = q - held + (rise ? 1 : 0);
  if (held == 0 || rank < 1 || !factorAt(s, kept, rank)) return false;
  const int names = top ? 0 : e.q3;
  for (int i = 0; i < q; ++i) s.names.push_back(trim(e.rannames[static_cast<size_t>(names + i)]));
  s.level = shifted ? "level 2" : top ? "level 3" : "level 2";
  // the block's elements leave the IGLS parameters and the elements held at 0
  const int t = q * (q + 1) / 2;
  for (int k = 0; k < t; ++k) {
    e.indvec[static_cast<size_t>(offset + k)] = 0;
    e.logsel[static_cast<size_t>(offset + k)] = 0;
  }
  e.boundary.erase(std::remove_if(e.boundary.begin(), e.boundary.end(),
                                  [&](const Estimation::Held& h) { return h.element >= offset && h.element < offset + t; }),
                   e.boundary.end());
  singularBlock(s, phi);
  hat = phi;
  e.singular = s;
  return true;
}

// The block held at rank r whose likelihood rises from it along w w': held at rank r + 1 from
// PHI + t w w', t the step along it.
bool raiseRank(Estimation& e) {
  Estimation::Singular& s = e.singular;
  if (s.r >= s.q || !(s.riseStep > 0.0) || s.direction.size() != static_cast<size_t>(s.q)) return false;
  const bool top = s.offset == 0 && e.t3 > 0;
  std::vector<double>& phi = top ? e.phi3 : e.phi2;
  std::vector<double> next = phi;
  for (int i = 0; i < s.q; ++i)
    for (int j = 0; j <= i; ++j)
      next[static_cast<size_t>(isym(i + 1, j + 1) - 1)] +=
          s.riseStep * s.direction[static_cast<size_t>(i)] * s.direction[static_cast<size_t>(j)];
  Estimation::Singular raised = s;
  if (!factorAt(raised, next, s.r + 1)) return false;
  s = raised;
  singularBlock(s, phi);
  (top ? e.phi3hat : e.phi2hat) = phi;
  return true;
}

// The boundary maximum of a point that passed its test with variances held at 0 or a covariance
// matrix held at its rank, or the failure of one whose likelihood still rises from the boundary
// into the space. True where the iterations go on, a block held at its rank from now on.
bool judgeBoundary(const State& st, Estimation& e) {
  // a variance held at 0 holds its covariances too; where the likelihood still changes with one
  // of them (the others at their best), it rises from the boundary into the space along a path
  // that moves the variance with the covariance (a covariance of order the root of the
  // variance): the maximum has a singular covariance matrix, reached by holding the block at the
  // rank of its other variances
  int element = -1;
  std::string along = risingCovariance(e, element);
  if (!along.empty() && enterSingular(st, e, element)) return true;
  if (!along.empty()) along = "the covariance " + along;
  Rise rise;
  if (along.empty() && nullBlockRise(e, &rise) > 1.0e-3) {
    if (enterSingular(st, e, rise.element, &rise)) return true;
    along = "a direction of rank one through them";
  }
  const Estimation::Singular& s = e.singular;
  if (along.empty() && s.offset >= 0 && s.rise > 1.0e-3) {
    // the likelihood rises from the block held at rank r into rank r + 1
    if (raiseRank(e)) return true;
    e.finalFailure = "The final point is not a solution (not admissible): the likelihood rises from the " + s.level +
                     " covariance matrix of rank " + std::to_string(s.r) + " into a higher rank";
    return false;
  }
  if (!along.empty()) {
    e.finalFailure = "The final point is not a solution (not admissible): the likelihood rises from the "
                     "boundary of variances held at 0 along " + along +
                     ": its maximum has a singular covariance matrix, which these iterations cannot reach";
    return false;
  }
  for (const auto& h : e.boundary)
    if (h.variance) e.boundaryNote.push_back(h.name);
  if (s.offset >= 0 && s.r < s.q) {
    std::string names;
    for (size_t k = 0; k < s.names.size(); ++k)
      names += (k == 0 ? "" : k + 1 == s.names.size() ? " and " : ", ") + s.names[k];
    e.singularNote = {" The likelihood is greatest on the boundary of the parameter space: the " + s.level + " covariance",
                      " matrix of " + names + " is singular, of rank " + std::to_string(s.r) + " (a boundary maximum)."};
  }
  return false;
}

// The limit ended the iterations short of a solution: the box, and (where more iterations can
// help) the limit that would let them reach it where their steps tell.
void limitBox(State& st, const Estimation& e, bool advise) {
  const std::string dashes(66, '-');
  const int limit = e.iteration - e.settleSteps;
  out(st, "");
  out(st, " " + dashes);
  const std::string reason = " CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF " + num(limit, 4) + " ITERATIONS";
  out(st, reason);
  out(st, " " + dashes);
  out(st, "");
  limitReached(st, reason);
  if (!advise) return;
  const long long needed = neededLimit(e.stepHistory, limit);
  const std::string advice =
      needed > 0 ? "The IGLS iterations stopped short of their solution: at the rate their steps shrink, this fit needs "
                   "MAXITER = " + std::to_string(needed) + " or more"
                 : "The IGLS iterations stopped short of their solution: raise MAXITER to " +
                       std::to_string(std::max(2LL * limit, limit + 10LL)) + " or more";
  out(st, " W_A_R_N_I_N_G: " + advice);
  limitReached(st, " " + advice);
}

}  // namespace

void converge(State& st, Estimation& e) {
  if (e.endFlag == 2) return;
  const double tol = st.opti.converge;
  int nfix = 0;
  for (int i = 0; i < e.p; ++i)
    if (std::fabs(e.alpha[static_cast<size_t>(i)] - e.alphahat[static_cast<size_t>(i)]) < tol) ++nfix;
  int nfree = 0, nran = 0;
  int at = 0;
  auto count = [&](const std::vector<double>& cur, const std::vector<double>& nxt, int t) {
    for (int k = 0; k < t; ++k, ++at) {
      if (e.indvec[static_cast<size_t>(at)] <= 0) continue;
      ++nfree;
      if (std::fabs(cur[static_cast<size_t>(k)] - nxt[static_cast<size_t>(k)]) < tol) ++nran;
    }
  };
  count(e.phi3, e.phi3hat, e.t3);
  count(e.phi2, e.phi2hat, e.t2);
  const bool general = st.model == kGeneral;
  if (general) count(e.phi1, e.phi1hat, e.t1);
  engines::string(st.units, st.console,
                  "  " + num(e.iteration, 3) + "  |" + num(nfix, 3) + " OUT OF " + num(e.p, 3) + "  |" +
                      num(nran, 4) + " OUT OF " + num(nfree, 4) + " |");
  // the fixed part's last step, which bounds the one still to come
  std::string fixedShort;
  const double fixedStepSe = fixedStep(e, fixedShort);
  e.alpha = e.alphahat;
  e.phi3 = e.phi3hat;
  e.phi2 = e.phi2hat;
  if (general) e.phi1 = e.phi1hat;
  e.finalFailure.clear();
  e.boundaryNote.clear();
  e.singularNote.clear();
  // the random part's step still to come, from the point the latest step started from
  const bool tested = !e.finalPoint.names.empty();
  const engines::FinalPointVerdict verdict = tested ? engines::test_final_point(e.finalPoint) : engines::FinalPointVerdict{};
  const double largest = std::max(verdict.largest_step_se, fixedStepSe);
  const double previous = e.stepHistory.empty() ? -1.0 : e.stepHistory.back();
  e.stepHistory.push_back(largest);

  // The criterion says when to test the point; so does the limit, and so do steps that no longer
  // shrink within the test (a criterion finer than the arithmetic can meet). One test decides
  // whether the point is a solution, whenever it is asked.
  const bool met = nfix + nran == e.p + nfree;
  const bool atLimit = e.iteration >= e.maxiter;
  const bool stalled =
      tested && (largest <= kFineStep || (largest <= kStationaryStep && previous >= 0.0 && largest >= previous));
  const bool settling = e.settleSteps > 0;
  if (!(met || atLimit || stalled || settling)) {
    e.endFlag = 0;
    return;
  }
  bool solution = false, advise = true;
  if (!tested) {
    solution = met;  // no random parameter to test: the criterion decides
  } else if (!fixedShort.empty()) {
    e.finalFailure = fixedShort;
  } else if (!verdict.passed()) {
    e.finalFailure = engines::final_point_message(verdict);
    const auto& bounds = e.finalPoint.bounds;
    const bool fromBound = verdict.failed == engines::FinalPointPart::admissible && verdict.parameter >= 0 &&
                           static_cast<size_t>(verdict.parameter) < bounds.size() &&
                           bounds[static_cast<size_t>(verdict.parameter)] != engines::FinalPointBound::none;
    if (fromBound && e.released < 2 && !atLimit) {
      // the likelihood rises from the boundary: the held elements are estimated again
      for (const auto& h : e.boundary) {
        e.indvec[static_cast<size_t>(h.element)] = h.code;
        e.logsel[static_cast<size_t>(h.element)] = 1;
      }
      e.boundary.clear();
      ++e.released;
      e.endFlag = 0;
      return;
    }
    // a point that is admissible and estimable but not stationary is no solution yet; one that
    // is not admissible or not estimable ends where the criterion was met (more iterations do
    // not help it)
    solution = verdict.failed != engines::FinalPointPart::stationary && met;
    advise = verdict.failed == engines::FinalPointPart::stationary;
  } else {
    // the point passed: the iterations go on, beyond MAXITER, until their steps settle (every
    // step within 1e-6 standard errors, and on while they still shrink to 1e-10 of them: the
    // standard errors are printed to nine digits and more), so that every printed number is
    // the solution's
    solution = true;
    // a block held at a rank from which the likelihood rises: the next rank at once (settling
    // the point first would not change that)
    if (e.singular.offset >= 0 && e.singular.rise > 1.0e-3 && raiseRank(e)) {
      e.lastStepSe = -1.0;
      e.endFlag = 0;
      return;
    }
    const bool shrinking = e.lastStepSe < 0.0 || largest < 0.5 * e.lastStepSe;
    e.lastStepSe = largest;
    if (largest > kSettledStep || (largest > kFineStep && shrinking)) {
      if (e.settleSteps < kSettleSteps) {
        ++e.settleSteps;
        ++e.maxiter;
        e.endFlag = 0;
        return;
      }
      e.finalFailure = "The final point is not a solution (not stationary): the IGLS steps did not settle in " +
                       std::to_string(kSettleSteps) + " further iterations";
    } else if ((verdict.boundary_maximum || e.singular.offset >= 0) && judgeBoundary(st, e)) {
      // the block is held at its rank: the iterations go on from there
      e.lastStepSe = -1.0;
      e.endFlag = 0;
      return;
    }
  }
  if (solution) {
    out(st, "");
    out(st, " --------------------------------------");
    out(st, " CONVERGENCE REACHED IN " + num(e.iteration - e.settleSteps, 4) + " ITERATIONS");
    out(st, " --------------------------------------");
    out(st, "");
    e.endFlag = 1;
    return;
  }
  e.endFlag = 0;
  if (atLimit) limitBox(st, e, advise);
}

}  // namespace nivostat
