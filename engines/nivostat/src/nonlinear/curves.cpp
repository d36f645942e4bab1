/*
 * Evaluates growth curves and their derivatives and computes a Newton step within bounds. fct adds
 * one or two terms of component, and nderiv differences fct; curveTerm stands apart, with its own
 * codes and closed-form derivatives. stpcon sweeps parameters of a bordered matrix in and out
 * until none qualifies, shortens the step to the bounds and clears the rows left out. It
 * overwrites the matrix, which must be filled again before another call.
 */
#include "nonlinear/curves.h"

#include <cmath>
#include <iostream>

#include "driver/messages.h"
#include "matrix/packed.h"
#include "shared/fortran_format.h"

namespace nivostat {

namespace {

size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }
size_t u(int i) { return static_cast<size_t>(i - 1); }

// Takes the stage codes of Choice, not those of curveTerm; the start forms 1 to 3 give 0 here.
double component(int code, double amp, double p2, double p3, int sign, double t) {
  switch (code) {
    case 7:
    case 8: return amp + p2 * t;
    case 10: return amp * std::exp(-p2 * t);
    case 11: return t > 0.0 ? amp * std::pow(t, p2) : 0.0;
    case 12: return amp * (1.0 + sign * std::exp(p2 - p3 * t));
    case 13: return amp / (1.0 + sign * std::exp(p2 - p3 * t));
    case 14: return amp * std::exp(-p2 * std::exp(-p3 * t));
    default: return 0.0;
  }
}

// The fatal messages of stpcon go to the console and, so that the report tells why the run
// ended, to the report as well.
[[noreturn]] void stpconStop(State& st, const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    consoleLine(st, l);
    out(st, l);
  }
  consoleLine(st, " ERROR IN CALL TO STPCON");
  out(st, " ERROR IN CALL TO STPCON");
  erstop(st);
}

}  // namespace

CurveTerm curveTerm(int code, double amp, double c2, double c3, int s, double t) {
  CurveTerm r;
  switch (code) {
    case 1: {
      const double e = std::exp(c2 - c3 * t), l = 1.0 / (1.0 + s * e);
      // c2 and c3 enter only through c2 - c3·t, hence d3 = -t·d2. With amp 10, s 1, c2 2, c3 1 and
      // t 2, e is 1, the value 5, d2 -2.5 and d3 5.
      r.shape = l, r.value = amp * l, r.d2 = -amp * s * e * l * l, r.d3 = -t * r.d2;
      break;
    }
    case 2: {
      const double e = std::exp(-c3 * t), g = std::exp(-c2 * e);
      r.shape = g, r.value = amp * g, r.d2 = -e * r.value, r.d3 = c2 * t * e * r.value;
      break;
    }
    case 3: {
      const double e = std::exp(c2 - c3 * t), m = 1.0 + s * e;
      r.shape = m, r.value = amp * m, r.d2 = amp * s * e, r.d3 = -t * r.d2;
      break;
    }
    case 4:
      if (t > 0.0) {
        r.shape = std::pow(t, c2), r.value = amp * r.shape, r.d2 = r.value * std::log(t);
      }
      break;
    case 5:
      r.shape = std::exp(-c2 * t), r.value = amp * r.shape, r.d2 = -t * r.value;
      break;
    default: break;
  }
  return r;
}

void consoleLine(State& st, const std::string& line) {
  if (st.console == 6)
    st.units.writeLine(6, line);
  else
    std::cerr << line << '\n';
}

double fct(const Choice& ch, std::span<const double> par, double t) {
  const double b1 = par[0];
  double y = component(ch.code1, b1, par[1], ch.npar1 == 3 ? par[2] : 0.0, ch.sign1, t);
  if (ch.npar2 > 0) {
    const size_t c = static_cast<size_t>(ch.npar1);
    // Level 80 with b1 = 50 gives amplitude 30, so a change of b1 alone moves both components in
    // opposite directions, and the gradient of nderiv includes this.
    const double a2 = par[c] - b1;
    y += component(ch.code2, a2, par[c + 1], ch.npar2 == 3 ? par[c + 2] : 0.0, ch.sign2, t);
  }
  return y;
}

void nderiv(const Choice& ch, int n, double t, double f0, std::span<double> par, std::span<double> g) {
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const double p = par[i];
    // Both rules give 1e-5 at |p| = 10; the fixed step keeps h above zero at p = 0.
    const double h = std::fabs(p) <= 10.0 ? 1.0e-5 : 1.0e-6 * std::fabs(p);
    par[i] = p + h;
    const double d = (fct(ch, par, t) - f0) / h;
    g[i] = std::fabs(d) < 1.0e-15 ? 0.0 : d;
    par[i] = (p + h) - h;
  }
}

void stpcon(State& st, double tol, std::span<double> a, std::span<double> step, std::span<double> x,
            std::span<const double> lower, std::span<const double> upper, int n, std::span<double> scale,
            int& nout, int& nheld, int& naway, std::span<int> state, std::span<int> outcome) {
  constexpr double kEps = 1.0e-9;
  const int v = n - 1;
  std::vector<int> bound(static_cast<size_t>(v), 0);
  for (int i = 1; i <= v; ++i) {
    double& xi = x[u(i)];
    const double lo = lower[u(i)], up = upper[u(i)];
    if (xi < lo - kEps || xi > up + kEps)
      stpconStop(st, engines::fwrite("(/,/,' INCORRECT BOUNDS ON PARAMETER ',I3,'  ',G12.4,' < ',G12.4,' < ',G12.4)",
                                     {int64_t{i}, lo, xi, up}));
    if (xi <= lo + kEps) xi = lo;
    if (xi >= up - kEps) xi = up;
    // Positive while swept in, negative while out, 0 when the bounds coincide. The size counts
    // turns: -1, 1, -2, 2 and so on to -6, where a parameter on a bound stops being a candidate,
    // which prevents endless cycling.
    state[u(i)] = lo < up ? -1 : 0;
    int& b = bound[u(i)];
    b = xi == lo ? -1 : 0;
    if (xi == up) b = 1;
    const double h = a[at(i, i)];
    if (h < 0.0)
      stpconStop(st, engines::fwrite("(/,/,' ',I4,'TH DIAGONAL ELEMENT OF INFORMATION MATRIX',' < 0 : ',G12.4)",
                                     {int64_t{i}, h}));
    scale[u(i)] = h > kEps ? h : kEps;
  }

  for (;;) {
    int pivot = 0;
    double best = 0.0;
    for (int j = 1; j <= v; ++j) {
      const int s = state[u(j)];
      if (s <= -12) continue;
      const int b = bound[u(j)];
      bool candidate = false;
      if (b == 0) {
        candidate = s < 0;
      } else if (s != 0 && s > -6) {
        // Outside, a(n,j) is the remaining negative gradient; inside, it is the step. After the
        // sign change, g >= 0 means that an outside parameter would move inward from its bound or
        // an inside one would cross it, so either may switch.
        double g = a[at(n, j)];
        if (b * s < 0) g = -g;
        candidate = g >= 0.0;
      }
      if (!candidate) continue;
      double d = a[at(j, j)];
      if (s > 0) d = -d;
      if (d > scale[u(j)] * tol) {
        const double ratio = a[at(n, j)] * a[at(n, j)] / d;
        // Equal ratios go to the higher index, and a zero gradient can still enter, so its
        // parameter gets a row in the inverse.
        if (ratio >= best) {
          best = ratio;
          pivot = j;
        }
      }
    }
    if (pivot == 0) break;
    const int p = pivot;
    if (state[u(p)] < 1) {
      bool refused = false;
      for (int k = 1; k <= v && !refused; ++k) {
        if (k == p || state[u(k)] <= 0) continue;
        const double c = a[at(p, k)];
        // The reciprocal is the pivot parameter k would have left once p is in. If it is too
        // small, p is set 12 lower and stays out until some parameter leaves.
        if (c != 0.0 && 1.0 / (c * c / a[at(p, p)] - a[at(k, k)]) <= scale[u(k)] * tol) refused = true;
      }
      if (refused) {
        state[u(p)] -= 12;
        continue;
      }
    }
    const bool leaving = state[u(p)] > 0;
    state[u(p)] = leaving ? -state[u(p)] - 1 : -state[u(p)];
    // symmetric sweep of the bordered matrix on p
    for (int i = 1; i <= n; ++i) {
      // Row p is copied and cleared first because the update reads the old values; step therefore
      // needs n elements. With a(1,1) = 4, a(2,1) = 8 and a(2,2) = 20, sweeping 1 leaves -0.25, 2
      // and 4: the negated inverse, the step and the reduced criterion.
      step[u(i)] = a[at(p, i)];
      a[at(p, i)] = 0.0;
    }
    const double a0 = step[u(p)];
    step[u(p)] = leaving ? 1.0 : -1.0;
    for (int i = 1; i <= n; ++i) {
      const double wi = step[u(i)];
      if (wi == 0.0) continue;
      const double c = a0 != 0.0 ? wi / a0 : 0.0;
      for (int j = 1; j <= i; ++j) a[at(i, j)] -= c * step[u(j)];
    }
    if (leaving)
      for (int k = 1; k <= v; ++k)
        if (state[u(k)] <= -12) state[u(k)] += 12;
  }

  double alpha = 1.0;
  for (int i = 1; i <= v; ++i) {
    if (state[u(i)] <= 0) continue;
    const double s = a[at(n, i)];
    step[u(i)] = s;
    if (s != 0.0) {
      // The larger quotient belongs to the bound ahead: x = 1 in [0, 3] with s = 4 gives 0.5. One
      // common alpha shortens all steps, so the direction is kept.
      const double t = std::max((upper[u(i)] - x[u(i)]) / s, (lower[u(i)] - x[u(i)]) / s);
      alpha = std::min(alpha, t);
    }
  }
  nout = nheld = naway = 0;
  bool unswept = false;
  for (int i = 1; i <= v; ++i) {
    const int s = state[u(i)];
    const double tolI = scale[u(i)] * tol;
    if (s > 0) {
      step[u(i)] *= alpha;
      outcome[u(i)] = 2;
      // Swept-in entries hold the negated inverse, so the sign is turned back here.
      for (int j = 1; j <= i; ++j) a[at(i, j)] = -a[at(i, j)];
      continue;
    }
    if (s == 0) {
      outcome[u(i)] = 1, ++nheld;
    } else if (s <= -12) {
      outcome[u(i)] = 0, ++nout;
    } else if (bound[u(i)] == 0 || a[at(i, i)] <= tolI) {
      if (bound[u(i)] == 0 && a[at(i, i)] > tolI) unswept = true;
      outcome[u(i)] = 0, ++nout;
    } else if ((bound[u(i)] < 0 && a[at(n, i)] <= 0.0) || (bound[u(i)] > 0 && a[at(n, i)] >= 0.0)) {
      outcome[u(i)] = 1, ++nheld;
    } else {
      outcome[u(i)] = -1, ++naway;
    }
    step[u(i)] = 0.0;
    // Stops at v, so row n keeps the border values that the tests above read.
    for (int j = 1; j <= v; ++j) a[at(i, j)] = 0.0;
  }
  if (unswept) consoleLine(st, " ERROR IN STPCON" + num(1, 2));
}

}  // namespace nivostat
