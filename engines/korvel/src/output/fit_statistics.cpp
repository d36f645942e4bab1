/*
 * Turns chi-squares, discrepancy values and residuals into the fit measures of the report. The
 * work has two stages: gofLines or fimlLines builds a list of line descriptions without printing,
 * then emit formats the statistics through cntout and stores their values in the FitRecord.
 * groupFit, groupC2 and groupContribution supply the inputs from the work array, so the matrices
 * and residuals of the current group must be in place before they are called. independenceValues
 * supplies the baseline fit and, for some methods, steps through the groups itself.
 */
#include "output/fit_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "estimation/derivatives.h"
#include "estimation/fit_functions.h"
#include "input/korinp.h"
#include "output/chi_square.h"
#include "output/matrix_print.h"
#include "shared/distributions.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

constexpr int kFitUnit = 98;            // the path diagram's fit-statistics file
constexpr double kPerfect = 0.005;      // below it the fit is perfect
constexpr double kGfiFloor = 1.0e-15;   // smallest s'Ws for which the GFI is printed

GofLine blank() { return GofLine{}; }

GofLine text(std::string t) {
  GofLine l;
  l.kind = GofLine::Kind::Text;
  l.text = std::move(t);
  return l;
}

// The defaults describe a plain "label = value" line: save = -1 stores nothing in the measures,
// and k = -1 puts no degrees of freedom after the label. x2 is used by the modes that show a
// second number.
GofLine stat(std::string label, double x1, int save = -1, int mode = 1, double x2 = 0.0,
             int k = -1) {
  GofLine l;
  l.kind = GofLine::Kind::Stat;
  l.text = std::move(label);
  l.x1 = x1;
  l.x2 = x2;
  l.mode = mode;
  l.k = k;
  l.save = save;
  return l;
}

// Mode 0 prints the probability p after the chi-square. The index which makes emit copy both
// values back into that position of the record's chisq and pvalue arrays.
GofLine chiLine(std::string label, int which, double chi, double p) {
  GofLine l = stat(std::move(label), chi, -1, 0, p);
  l.chisq = which;
  return l;
}

// A probability: as any number while that has a fixed-point form, otherwise with eight
// decimals, so that small p-values show one form (never "0.0" beside an exponent).
std::string pValueText(double p, int nd) {
  const std::string s = pckNumber(p, nd);
  // The fixed form takes over at or below 1.0E-8, or as soon as the ordinary form needs an
  // exponent. For example p = 3.0E-9 comes out as 0.00000000, while a non-finite p keeps whatever
  // pckNumber gave.
  if (!std::isfinite(p) || (p > 1.0e-8 && s.find('E') == std::string::npos)) return s;
  std::string f;
  engines::appendF(f, std::max(p, 0.0), 20, 8);
  const size_t b = f.find_first_not_of(' ');
  f = b == std::string::npos ? std::string() : f.substr(b);
  return f.front() == '.' ? "0" + f : f;
}

std::string blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// The non-centrality at which F(x; df, lambda) = p: the inverse search, whose distribution
// function stops summing at a relative 1e-5, then Newton steps on the Poisson mixture with its
// derivative, so that the limit is right at the printed precision. 0 when the search fails.
double ncpLimit(double p, double x, int df) {
  double lambda = 0.0;
  int status = 0;
  engines::csqnci(p, x, df, lambda, status);
  if (status != 0 || !std::isfinite(lambda)) return 0.0;
  for (int it = 0; it < 5 && lambda > 0.0; ++it) {
    double d = 0.0;
    // F falls as lambda grows, so its derivative d must be negative. When F is still above p, f is
    // positive, the step f / d is negative, and subtracting it raises lambda. A zero, positive or
    // NaN slope ends the refinement and keeps the value reached so far.
    const double f = engines::chsqnc(df, lambda, x, d) - p;
    if (!(d < 0.0)) break;
    const double step = f / d;
    // only a small correction is trusted (the mixture is truncated for very large lambda)
    if (!std::isfinite(step) || std::fabs(step) > 0.01 * std::max(lambda, 1.0)) break;
    lambda -= step;
    if (std::fabs(step) <= 1.0e-10 * std::max(lambda, 1.0)) break;
  }
  return lambda > 0.0 ? lambda : 0.0;
}

// The limits of the 90 percent interval of the non-centrality at chi-square x (0 where the
// search fails, the upper limit not below 0).
void ncpInterval(double x, int df, double& lo, double& hi) {
  // Because F decreases in lambda, the higher probability 0.95 belongs to the lower limit and 0.05
  // to the upper one; exchanging them would turn the interval round.
  lo = ncpLimit(0.95, x, df);
  hi = ncpLimit(0.05, x, df);
}

double rootOrZero(double x) { return x > 0.0 ? std::sqrt(x) : 0.0; }

// 1 - F(x; df, lambda), to its significant digits however small
double closeFit(double x, int df, double lambda) { return engines::chsqncUpper(df, lambda, x); }

// The RMSEA lines shared by the ordinary and the full-information block.
void rmseaLines(std::vector<GofLine>& out, double ncp, double lo, double hi, double chiClose,
                int df, int groups, double nprime, double closeCentre) {
  // The callers must pass df of at least 1, since df is a divisor here. With ncp = 20, one group,
  // nprime = 200 and df = 40 the RMSEA is sqrt(20 / 8000) = 0.05. The close-fit centre 200 *
  // 0.0025 * 40 = 20 is that same point, 0.0025 being 0.05 squared.
  const double den = nprime * df;
  out.push_back(stat("Root Mean Square Error of Approximation (RMSEA)",
                     std::sqrt(std::max(ncp, 0.0) * groups / den), fitm::RMSEA));
  out.push_back(stat("90 Percent Confidence Interval for RMSEA", rootOrZero(lo * groups / den),
                     fitm::RMSEA_LO, 2, rootOrZero(hi * groups / den)));
  out.push_back(stat("P-Value for Test of Close Fit (RMSEA < 0.05)",
                     closeFit(chiClose, df, closeCentre), fitm::PCLOSE, kProbability));
}

void write(State& st, std::string_view rec) {
  reportLine(st, rec);
  // The diagram file receives a copy only of records that pass through here, that is, the centred
  // statistic lines of cntout. Headings, notes and blank lines go from emit straight to the
  // report.
  if (st.ppath.diagram != 0 && st.units.connected(kFitUnit)) st.units.writeLine(kFitUnit, rec);
}

void emit(State& st, std::string& line, const std::vector<GofLine>& lines, FitRecord& rec) {
  for (const GofLine& l : lines) {
    switch (l.kind) {
      case GofLine::Kind::Blank:
        reportLine(st, "");
        break;
      case GofLine::Kind::Text:
        reportLine(st, l.text);
        break;
      case GofLine::Kind::Stat: {
        std::span<double> save;
        // The range check keeps unsaved lines (-1) out of the array. An interval takes two
        // neighbouring elements, lower limit then upper, so the _LO constants must be followed by
        // the place for the upper limit; at the last element the span shrinks to one.
        if (l.save >= 0 && l.save < fitm::COUNT)
          save = std::span<double>(rec.measures)
                     .subspan(static_cast<size_t>(l.save), l.mode == 2 && l.save + 1 < fitm::COUNT ? 2 : 1);
        cntout(st, line, l.text, l.k, l.x1, l.x2, l.mode, save);
        if (l.chisq >= 0 && l.chisq < 4) {
          rec.chisq[static_cast<size_t>(l.chisq)] = l.x1;
          rec.pvalue[static_cast<size_t>(l.chisq)] = l.x2;
        }
        break;
      }
    }
  }
}

}  // namespace

void cntout(State& st, std::string& line, std::string_view label, int k, double x1, double x2,
            int mode, std::span<double> save) {
  // Values are stored unrounded and before any formatting, so neither the number of printed
  // decimals nor the cut of the line affects them. The second value is stored only if the caller's
  // span has room for it.
  if (!save.empty()) save[0] = x1;
  if (mode != 1 && save.size() >= 2) save[1] = x2;
  const int nd = printDecimals(st);
  line.assign(label);
  bool complete = false;
  // In mode 1 the number k is itself the value and the line ends there, as in "Degrees of Freedom
  // = 40". In the other modes k belongs to the label, and the real value follows after " = ".
  if (k >= 0) {
    line += std::to_string(k);
    if (mode == 1) complete = true;
    else line += k > 1 ? " Degrees of Freedom" : " Degree of Freedom";
  }
  if (!complete) {
    line += " = ";
    if (mode == 2) line += "(";
    line += mode == kProbability ? pValueText(x1, nd) : pckNumber(x1, nd);
    if (mode == 0) line += " (P = " + pValueText(x2, nd) + ")";
    else if (mode == 2) line += " ; " + pckNumber(x2, nd) + ")";
  }
  if (line.size() > 127) line.resize(127);
  const int length = static_cast<int>(line.size());
  // Centres the text about column 41 and keeps at least one leading blank. A line of 40 characters
  // gets 41 - 20 = 21 blanks; one of 80 or more gets the minimum of 1.
  const int c = std::max(41 - (length + 1) / 2, 1);
  // centred: "(cX,A)"
  write(st, std::string(static_cast<size_t>(c), ' ') + line);
}

double nonCentralityChisq(const GofContext& ctx, const FitRecord& rec) {
  // The order of the tests matters: WLS is settled first, so the scaled value is considered only
  // for the other methods. It is used only if the adjustment was wanted, made and successful;
  // otherwise the normal-theory value in chisq[1] serves.
  if (ctx.method == method::WLS) return rec.reference;
  if (ctx.gamma && !ctx.noAdjust && rec.adjusted && rec.adjFailure == 0) return rec.chisq[2];
  return rec.chisq[1];
}

double modelFitValue(const GofContext& ctx, const FitRecord& rec) {
  // Dividing by n puts the model on the same scale as indFit, with which the comparative indices
  // combine it. Without a positive n the result is 0, and the Critical N line, which divides by
  // this value, is then left out.
  if (ctx.n <= 0.0) return 0.0;
  // the scaled chi-square only where it was formed: not with XA, nor when adjchi failed
  if (ctx.gamma && ctx.method != method::WLS && !ctx.noAdjust && rec.adjusted && rec.adjFailure == 0)
    return rec.chisq[2] / ctx.n;
  // ULS and DWLS have no minimum-fit-function chi-square: their independence value is the
  // normal-theory one, so the model's is C2
  if (ctx.method == method::ULS || ctx.method == method::DWLS) return rec.chisq[1] / ctx.n;
  return rec.chisq[0] / ctx.n;
}

std::vector<GofLine> gofLines(const GofContext& ctx, const FitRecord& rec, const GroupFit& grp) {
  std::vector<GofLine> out;
  const int G = std::max(ctx.groups, 1);
  // In a multi-group problem the global block appears once, with the last group, while the group
  // block at the end is built for every group. A single group counts as last and gets both under
  // one heading.
  const bool last = ctx.group >= G;
  const int m = ctx.method;
  const int df = rec.df;
  const double n = ctx.n;
  const double np = std::max(rec.nprime, 1.0);

  // 2. heading
  if (G == 1) {
    out.insert(out.end(), {blank(), blank(), text(blanks(27) + "Goodness of Fit Statistics"), blank()});
  } else if (last) {
    out.insert(out.end(),
               {blank(), blank(), text(blanks(24) + "Global Goodness of Fit Statistics"), blank()});
  }
  // 3, 4. notes on the chi-square
  if (ctx.noAdjust && m != method::WLS)
    out.insert(out.end(), {text(" NOTE: Chi-square has not been adjusted."), blank()});
  if ((m == method::ULS || m == method::DWLS) && !ctx.gamma && !ctx.weights && !ctx.noAdjust)
    out.insert(out.end(),
               {text(" W_A_R_N_I_N_G: Chi-square, standard errors, t-values and standardized"),
                text(blanks(16) + "residuals are calculated under the assumption of multi-"),
                text(blanks(16) + "variate normality."), blank()});
  // 5. deviance only
  if (ctx.deviance) {
    // With the deviance option nothing else follows: groups before the last one return just the
    // notes collected above, and no indices are computed.
    if (last)
      for (const std::string& r : engines::fwrite("(15X,A,F10.3,A)",
                                                  {std::string("Deviance="), rec.reference,
                                                   std::string(", Number of Free Parameters=") +
                                                       engines::countApart(ctx.freeParameters, 3)}))
        out.push_back(text(r));
    return out;
  }

  // 6. the global lines
  if (last) {
    const double c1 = rec.chisq[0], c2 = rec.chisq[1], c3 = rec.chisq[2], c4 = rec.chisq[3];
    const double ref = rec.reference;
    out.push_back(stat("Degrees of Freedom = ", 0.0, -1, 1, 0.0, df));
    // ULS and DWLS keep no C1: without the adjustment their minimum fit function chi-square
    // 2 n F is C2, and it is that value the line shows
    const bool leastSquares = m == method::ULS || m == method::DWLS;
    if (leastSquares && ctx.noAdjust)
      out.push_back(chiLine("Minimum Fit Function Chi-Square", 1, c2, rec.pvalue[1]));
    else if (m == method::ML || m == method::GLS || m == method::WLS || ctx.noAdjust)
      out.push_back(chiLine("Minimum Fit Function Chi-Square", 0, c1, rec.pvalue[0]));
    if (m != method::WLS && ctx.freeParameters >= 1 && !ctx.noAdjust)
      out.push_back(chiLine("Normal Theory Weighted Least Squares Chi-Square", 1, c2, rec.pvalue[1]));
    if (ctx.gamma && m != method::WLS && !ctx.noAdjust) {
      out.push_back(chiLine("Satorra-Bentler Scaled Chi-Square", 2, c3, rec.pvalue[2]));
      if (c4 > 0.0)
        out.push_back(chiLine("Chi-Square Corrected for Non-Normality", 3, c4, rec.pvalue[3]));
    }
    if (ctx.previous) {
      const int k = std::abs(df - ctx.previousDf);
      const double x = std::fabs(ctx.previousChisq - ref);
      out.push_back(stat("Chi-Square Difference with ", x, -1, 0, 1.0 - engines::chicen(k, x), k));
    }
    // All four chi-squares must be below 0.005, so one that is still sizeable prevents the
    // verdict. This return leaves the function altogether, and the residual-based indices are not
    // listed either.
    if (std::max({c1, ref, c2, c3}) < kPerfect) {
      out.push_back(blank());
      out.push_back(text(df >= 1 ? blanks(30) + "The Fit is Perfect !"
                                 : blanks(18) + "The Model is Saturated, the Fit is Perfect !"));
      out.push_back(blank());
      return out;
    }
    const double chiNc = nonCentralityChisq(ctx, rec);
    // The estimate is the excess of chi-square over its degrees of freedom, cut at zero: 60 on 40
    // degrees gives 20, and 35 on 40 gives 0. The interval is computed from the uncut chi-square.
    const double ncp = std::max(chiNc - df, 0.0);
    double lo = 0.0, hi = 0.0;
    ncpInterval(chiNc, df, lo, hi);
    out.push_back(stat("Estimated Non-centrality Parameter (NCP)", ncp, fitm::NCP));
    out.push_back(stat("90 Percent Confidence Interval for NCP", lo, fitm::NCP_LO, 2, hi));
    if (ctx.p + 2 < n) {
      out.push_back(blank());
      // 2 F at the minimum: C1 / n, which ULS and DWLS keep at 0
      out.push_back(stat("Minimum Fit Function Value", leastSquares ? 2.0 * rec.fmin : c1 / n, fitm::FMIN));
      out.push_back(stat("Population Discrepancy Function Value (F0)", ncp / np, fitm::F0));
      out.push_back(stat("90 Percent Confidence Interval for F0", lo / np, fitm::F0_LO, 2, hi / np));
    }
    if (df >= 1) {
      rmseaLines(out, ncp, lo, hi, ref, df, G, np, np * 0.0025 * df / G);
      out.push_back(blank());
    }
    const double pst = ctx.pstar, t = rec.t;
    // When chi-square does not exceed df, df takes its place. With df = pst * G - t, the sum df +
    // 2t becomes pst * G + t: for pst = 21, G = 1 and t = 13, 8 + 26 = 34 = 21 + 13. The interval
    // adds the non-centrality limits to that same base.
    out.push_back(stat("Expected Cross-Validation Index (ECVI)",
                       ncp > 0.0 ? (ref + 2.0 * t) / np : (pst * G + t) / np, fitm::ECVI));
    out.push_back(stat("90 Percent Confidence Interval for ECVI", (pst * G + t + lo) / np,
                       fitm::ECVI_LO, 2, (pst * G + t + hi) / np));
    out.push_back(stat("ECVI for Saturated Model", 2.0 * pst / np, fitm::ECVI_SAT));
    // (an independence model without a solution gives none of its own lines, nor the
    // indices that compare the model with it)
    const bool ind = rec.indSolved;
    const double chiI = rec.indChisq;
    if (ind) out.push_back(stat("ECVI for Independence Model", (2.0 * ctx.p + chiI) / np, fitm::ECVI_IND));
    out.push_back(blank());
    if (ind) {
      out.push_back(stat("Chi-Square for Independence Model with ", chiI, fitm::CHI_IND, 3, 0.0, rec.indDf));
      if (ctx.ma == 5 && m != method::ML) out.push_back(text(blanks(32) + "(ZERO MEANS)"));
    }
    // The price of one parameter in the CAIC lines, where the AIC lines charge 2. The independence
    // model is charged for p parameters per group and the saturated model for pst per group.
    const double L = 1.0 + std::log(n + G);
    if (ind) out.push_back(stat("Independence AIC", chiI + 2.0 * G * ctx.p, fitm::AIC_IND));
    out.push_back(stat("Model AIC", ref + 2.0 * t, fitm::AIC));
    out.push_back(stat("Saturated AIC", 2.0 * pst * G, fitm::AIC_SAT));
    if (ind) out.push_back(stat("Independence CAIC", chiI + L * G * ctx.p, fitm::CAIC_IND));
    out.push_back(stat("Model CAIC", ref + L * t, fitm::CAIC));
    out.push_back(stat("Saturated CAIC", L * pst * G, fitm::CAIC_SAT));

    // Both values are chi-squares divided by n, so the indices below can be checked with
    // chi-squares directly. The examples there use a model chi-square of 60 on 40 degrees and an
    // independence chi-square of 900 on 50.
    const double fI = ind ? rec.indFit : 0.0, fM = modelFitValue(ctx, rec);
    const int dfi = rec.indDf;
    if (ind && fI != 0.0) {
      out.push_back(blank());
      // With the example values NFI = 1 - 60 / 900 = 0.933. PNFI then scales it by df / dfi = 40 /
      // 50, giving 0.747.
      const double nfi = 1.0 - fM / fI;
      out.push_back(stat("Normed Fit Index (NFI)", nfi, fitm::NFI));
      // This denominator can vanish when the independence chi-square equals its degrees of freedom
      // or when df is 0, hence the test. The example gives (40 * 900 - 50 * 60) / ((900 - 50) *
      // 40) = 33000 / 34000 = 0.971.
      const double den = (n * fI - dfi) * df;
      if (den != 0.0)
        out.push_back(stat("Non-Normed Fit Index (NNFI)", n * (df * fI - dfi * fM) / den, fitm::NNFI));
      if (dfi != 0)
        out.push_back(stat("Parsimony Normed Fit Index (PNFI)",
                           static_cast<double>(df) / dfi * nfi, fitm::PNFI));
    }
    // Taking the larger of the two excesses, cut at zero, keeps the CFI between 0 and 1. The
    // example has D = max(20, 850) = 850 and CFI = 1 - 20 / 850 = 0.976; if neither model exceeds
    // its degrees of freedom, D is 0 and the line is omitted.
    double D = std::max(n * fM - df, n * fI - dfi);
    if (D < 0.0) D = 0.0;
    if (ind && D != 0.0)
      out.push_back(stat("Comparative Fit Index (CFI)", 1.0 - std::max(n * fM - df, 0.0) / D, fitm::CFI));
    // Unlike the CFI this ratio is not bounded and can pass 1 when the model chi-square is below
    // df. In the example it is (900 - 60) / (900 - 40) = 0.977.
    if (ind && n > 0.0 && fI - df / n != 0.0)
      out.push_back(stat("Incremental Fit Index (IFI)", (fI - fM) / (fI - df / n), fitm::IFI));
    // Compares chi-square per degree of freedom: 900 / 50 = 18 against 60 / 40 = 1.5 gives 16.5 /
    // 18 = 0.917. Both degrees of freedom are divisors and must be at least 1.
    if (ind && fI != 0.0 && df >= 1 && dfi >= 1)
      out.push_back(stat("Relative Fit Index (RFI)",
                         (fI / dfi - fM / df) * (dfi / fI), fitm::RFI));
    if (fM != 0.0 && df >= 1) {
      out.push_back(blank());
      // Solves (N - 1) * fM = critical chi-square for N, the sample size at which the same
      // discrepancy would just reach the critical point. A smaller fM therefore gives a larger N,
      // and a zero one is excluded above.
      out.push_back(stat("Critical N (CN)", chiinv(df, 0.01) / fM + 1.0, fitm::CN));
      out.push_back(blank());
    }
  }

  // 7. the group's own lines
  if (G >= 2) {
    out.insert(out.end(),
               {blank(), blank(), text(blanks(25) + "Group Goodness of Fit Statistics"), blank()});
    if (m == method::ML || m == method::WLS) {
      // No save index is passed, so the contributions are printed but do not enter the record. The
      // percentage is relative to the global chisq[0], and is left out when that is too small to
      // divide by sensibly.
      out.push_back(stat("Contribution to Chi-Square", grp.contribution));
      if (rec.chisq[0] > kPerfect)
        out.push_back(stat("Percentage Contribution to Chi-Square",
                           100.0 * grp.contribution / rec.chisq[0]));
    }
  }
  // 8. residual-based indices
  out.push_back(blank());
  out.push_back(stat("Root Mean Square Residual (RMR)", grp.rmr, fitm::RMR));
  if (grp.srmrValid) out.push_back(stat("Standardized RMR", grp.srmr, fitm::SRMR));
  if (grp.gfiDenominator > kGfiFloor) {
    const double gfi = 1.0 - grp.gfiNumerator / grp.gfiDenominator;
    out.push_back(stat("Goodness of Fit Index (GFI)", gfi, fitm::GFI));
    if (G == 1 && df >= 1 && ctx.pstar > 0) {
      // The adjustment multiplies the lack of fit by pstar / df. With pstar = 21, df = 8 and GFI =
      // 0.96 it is 1 - 2.625 * 0.04 = 0.895, and PGFI is 8 / 21 * 0.96 = 0.366. AGFI passes
      // through single precision, so the saved value is rounded as well.
      const float agfi = static_cast<float>(1.0 - static_cast<double>(ctx.pstar) / df * (1.0 - gfi));
      out.push_back(stat("Adjusted Goodness of Fit Index (AGFI)", agfi, fitm::AGFI));
      out.push_back(stat("Parsimony Goodness of Fit Index (PGFI)",
                         static_cast<double>(df) / ctx.pstar * gfi, fitm::PGFI));
    }
  }
  return out;
}

void gof(State& st, std::string& line, const GofContext& ctx, FitRecord& rec,
         const GroupFit& grp) {
  // The list is complete before emit begins to write into rec, so every index is computed from the
  // record as the caller filled it, not from a partly updated one.
  const std::vector<GofLine> lines = gofLines(ctx, rec, grp);
  emit(st, line, lines, rec);
  // Only a list with an RMSEA line changes the shared value. After a perfect fit, with no degrees
  // of freedom, or for a group before the last, st.ident.rmsea keeps what it held.
  for (const GofLine& l : lines)
    if (l.save == fitm::RMSEA) st.ident.rmsea = static_cast<float>(l.x1);
}

std::vector<GofLine> fimlLines(const FimlContext& ctx) {
  std::vector<GofLine> out;
  const int G = std::max(ctx.groups, 1);
  // The floor of 1 protects the divisions by nprime in rmseaLines.
  const double np = std::max(ctx.nprime, 1.0);
  if (!ctx.twoLevel) {
    out.insert(out.end(), {blank(), blank(),
                           text(blanks(14) + "Global Goodness of Fit Statistics, Missing Data Case"),
                           blank()});
    if (ctx.survey) {
      for (const auto& r : engines::fwrite("(14X,A,1X,G15.5)",
                                           {std::string("Chi-Square Scale Factor = "), ctx.scaleFactor}))
        out.push_back(text(r));
      if (ctx.strata > 0)
        for (const auto& r : engines::fwrite("(14X,A,6X,I10)", {std::string("Number of Strata   = "),
                                                               int64_t{ctx.strata}}))
          out.push_back(text(r));
      if (ctx.clusters > 0)
        for (const auto& r : engines::fwrite("(14X,A,6X,I10)", {std::string("Number of Clusters = "),
                                                               int64_t{ctx.clusters}}))
          out.push_back(text(r));
      out.push_back(text("  "));
    }
    out.push_back(text("  "));
  } else {
    out.insert(out.end(), {blank(), blank(),
                           text(blanks(14) + "Global Goodness of Fit Statistics, Multilevel SEM"),
                           blank()});
  }
  for (const auto& r : engines::fwrite("(16X,A,F15.3)", {std::string("-2ln(L) for the saturated model = "),
                                                          ctx.saturated}))
    out.push_back(text(r));
  for (const auto& r : engines::fwrite("(16X,A,F15.3)", {std::string("-2ln(L) for the fitted model    = "),
                                                          ctx.fitted}))
    out.push_back(text(r));
  out.push_back(blank());

  const int df = ctx.df;
  out.push_back(stat("Degrees of Freedom = ", 0.0, -1, 1, 0.0, df));
  GofLine c = chiLine("Full Information ML Chi-Square ", 0, ctx.chisq,
                      1.0 - engines::chicen(df, ctx.chisq));
  out.push_back(c);
  // Without degrees of freedom the RMSEA formula would divide by zero, so a plain 0 is reported
  // and saved, and the interval and the close-fit test are dropped. The ordinary block omits the
  // RMSEA line in that case instead.
  if (df >= 1) {
    double lo = 0.0, hi = 0.0;
    ncpInterval(ctx.chisq, df, lo, hi);
    const double centre = ctx.twoLevel ? np * 0.0025 * df : np * 0.0025 * df / G;
    rmseaLines(out, ctx.chisq - df, lo, hi, ctx.chisq, df, G, np, centre);
  } else {
    out.push_back(stat("Root Mean Square Error of Approximation (RMSEA)", 0.0, fitm::RMSEA));
  }
  out.push_back(blank());
  return out;
}

void fimlGof(State& st, std::string& line, const FimlContext& ctx, FitRecord& rec) {
  const std::vector<GofLine> lines = fimlLines(ctx);
  emit(st, line, lines, rec);
  for (const GofLine& l : lines)
    if (l.save == fitm::RMSEA) st.ident.rmsea = static_cast<float>(l.x1);
}

bool fullAsymptoticMatrix(const State& st) {
  const int ime = st.outp.ime() % 10;
  // A non-zero W slot alone is not enough, because it may hold weights that do not amount to the
  // full matrix. The units digit of the method word or a positive second word of lw must confirm
  // it; gofContext keeps the weaker condition separately as weights.
  return st.dim.slot(slot::W) != 0 && (ime == method::WLS || ime > method::DWLS || st.lw.w(2) > 0);
}

GofContext gofContext(const State& st, int group) {
  const Dim& d = st.dim;
  GofContext c;
  c.method = st.outp.ime() % 10;
  c.groups = std::max(d.slot(slot::NG), 1);
  c.group = group;
  c.p = d.slot(slot::IPPQ);
  c.pstar = d.slot(slot::PPQ2);
  c.n = d.slot(slot::NOBS);
  // Constraints reduce the count of independent parameters, so they are taken off here. The fields
  // for the comparison with a previous model are not filled in by this function and keep their
  // defaults unless the caller sets them.
  c.freeParameters = d.slot(slot::NOI) - st.constr.w(1);
  c.ma = d.slot(slot::MA);
  c.gamma = fullAsymptoticMatrix(st);
  c.weights = d.slot(slot::W) != 0;
  c.noAdjust = st.noadjchi.w(1) != 0;
  c.deviance = st.conv.w(8) != 0;
  return c;
}

namespace {

// r'Wr over the covariance entries, the mean entries, and s'Ws, for the current group.
struct Quadratics {
  double covariance = 0.0, mean = 0.0, sample = 0.0;
};

Quadratics quadratics(State& st) {
  Quadratics q;
  WorkArray& xw = st.work;
  const Dim& d = st.dim;
  const int ippq = d.slot(slot::IPPQ), ppq2 = d.slot(slot::PPQ2);
  const int64_t s = d.slot(slot::S), res = d.slot(slot::RES), sigi = d.slot(slot::SIGI);
  if (ippq < 1 || s < 1 || res < 1 || sigi < 1) return q;
  const bool means = st.means.w(1) != 0;
  const int ime = st.outp.ime() % 10;
  // Each vector holds the ppq2 covariance entries first and the ippq mean entries after them. The
  // mean part of sv stays zero, and that of r does too unless means are modelled.
  const size_t len = static_cast<size_t>(ppq2 + ippq + 1);
  const int64_t wslot = d.slot(slot::W);
  // Only WLS and DWLS read a stored weight matrix; for the other methods the span is empty and
  // wres is left with the inverse passed as v.
  const std::span<const double> weights =
      wslot >= 2 && (ime == method::WLS || ime == method::DWLS)
          ? std::span<const double>(piece(xw, wslot, std::max(st.lw.w(1), 1)))
          : std::span<const double>();
  std::vector<double> r(len, 0.0), sv(len, 0.0), wr(len, 0.0), ws(len, 0.0);
  std::vector<double> work(static_cast<size_t>(ippq) * ippq, 0.0);
  for (int k = 0; k < ppq2 + (means ? ippq : 0); ++k) r[static_cast<size_t>(k)] = xw[res + k];
  for (int k = 0; k < ppq2; ++k) sv[static_cast<size_t>(k)] = xw[s + k];
  const std::span<const double> v = piece(xw, sigi, ppq2);
  wres(st, ppq2, ippq, weights, r, wr, v, work, d.slot(slot::MA), ime, 0);
  wres(st, ppq2, ippq, weights, sv, ws, v, work, d.slot(slot::MA), ime, 0);
  for (int k = 0; k < ppq2; ++k) {
    q.covariance += r[static_cast<size_t>(k)] * wr[static_cast<size_t>(k)];
    q.sample += sv[static_cast<size_t>(k)] * ws[static_cast<size_t>(k)];
  }
  if (means)
    for (int k = ppq2; k < ppq2 + ippq; ++k) q.mean += r[static_cast<size_t>(k)] * wr[static_cast<size_t>(k)];
  return q;
}

}  // namespace

GroupFit groupFit(State& st) {
  GroupFit g;
  const Dim& d = st.dim;
  const WorkArray& xw = st.work;
  const int ippq = d.slot(slot::IPPQ), ppq2 = d.slot(slot::PPQ2);
  const int64_t res = d.slot(slot::RES), sig = d.slot(slot::SIG);
  if (ippq < 1 || ppq2 < 1 || res < 1 || sig < 1) return g;
  double sum = 0.0, sumStd = 0.0;
  for (int i = 1; i <= ippq; ++i)
    for (int j = 1; j <= i; ++j) {
      const double r = xw[res + engines::isx(i, j) - 1];
      sum += r * r;
      // Standardizing divides by the fitted variances, not the sample ones: a residual of 0.2 with
      // variances 4 and 1 adds 0.04 / 4 = 0.01. One non-positive product marks the SRMR invalid
      // for the whole group, while the RMR is unaffected.
      const double den = xw[sig + engines::isx(i, i) - 1] * xw[sig + engines::isx(j, j) - 1];
      if (den > 0.0) sumStd += r * r / den;
      else g.srmrValid = false;
    }
  g.rmr = std::sqrt(sum / ppq2);
  g.srmr = g.srmrValid ? std::sqrt(sumStd / ppq2) : 0.0;
  const Quadratics q = quadratics(st);
  // Only the covariance part goes into the GFI, since the denominator has no mean part to set
  // against it; groupC2 does include the means.
  g.gfiNumerator = q.covariance;
  g.gfiDenominator = q.sample;
  return g;
}

double groupC2(State& st) {
  const int64_t obs = st.dim.slot(slot::OBS);
  // Without an OBS slot the group counts with weight 1.
  const double share = obs >= 1 ? st.work[obs] : 1.0;
  const Quadratics q = quadratics(st);
  return share * (q.covariance + q.mean);
}

double groupContribution(State& st) {
  const Dim& d = st.dim;
  WorkArray& xw = st.work;
  const int ippq = d.slot(slot::IPPQ), ppq2 = d.slot(slot::PPQ2);
  const int64_t s = d.slot(slot::S), sig = d.slot(slot::SIG), sigi = d.slot(slot::SIGI);
  const int64_t res = d.slot(slot::RES), i4 = d.slot(slot::I4), obs = d.slot(slot::OBS);
  if (ippq < 1 || s < 1 || sig < 1 || res < 1 || i4 < 1 || obs < 1) return 0.0;
  const bool means = st.means.w(1) != 0;
  double f = 0.0;
  if (st.outp.ime() % 10 == method::ML) {
    // ln|Sigma| + tr(S Sigma^-1) - ln|S| - p, Sigma^-1 as sigma left it
    std::vector<double> inv(static_cast<size_t>(ppq2));
    double logSigma = 0.0, logS = 0.0;
    int ier = 0;
    ismslScaled(ippq, piece(xw, sig, ppq2), inv, logSigma, 5.0e-13, ier);
    if (ier != 0) return 0.0;
    // Reuses inv, because only the two log determinants are wanted from these calls. The trace
    // below takes the inverse of Sigma from the SIGI slot, which must therefore belong to the
    // current Sigma.
    ismslScaled(ippq, piece(xw, s, ppq2), inv, logS, 5.0e-12, ier);
    if (ier != 0) return 0.0;
    f = logSigma + engines::trace(xw.at(s), xw.at(sigi), ippq) - logS - ippq;
  } else {
    f = dot(piece(xw, res, ppq2), piece(xw, i4, ppq2), ppq2);
  }
  // Mean entries lie directly behind the ppq2 covariance entries in both RES and I4, and their
  // product is added whichever method gave f.
  if (means) f += dot(piece(xw, res + ppq2, ippq), piece(xw, i4 + ppq2, ippq), ippq);
  return xw[obs] * f;
}

bool independenceValues(State& st, double& fit, int& df, std::string& why) {
  Dim& d = st.dim;
  const int ng = std::max(d.slot(slot::NG), 1);
  const int ippq = d.slot(slot::IPPQ), ppq2 = d.slot(slot::PPQ2);
  const int ime = st.outp.ime() % 10;
  // an augmented moment matrix (the estimation phase counts it as covariances)
  const bool augmented = d.slot(slot::MA) == 5 || st.lamm.w(1) == 1;
  // One degree of freedom for each off-diagonal element: 6 variables give 21 - 6 = 15 per group.
  // With a constant added under ML, 7 variables give 28 - 7 = 21, and taking off the 6 means leads
  // back to 15.
  df = (ppq2 - ippq) * ng;
  if (ime == method::ML && augmented) df -= (ippq - 1) * ng;
  fit = 0.0;
  // Under ML the independence model is the diagonal covariance matrix, whose likelihood ratio
  // against S is sum ln s_ii - ln|S| = -ln|R| per group.
  const bool own = ime == method::ML || ime == method::ULS || ime == method::DWLS;
  // GLS and WLS (with its weight matrix) fit their independence model
  const bool fitted = ime == method::GLS || (ime == method::WLS && d.slot(slot::W) >= 2);
  if (!own && !fitted) {
    fit = st.chiind.first;
    return true;
  }
  if (!own) {
    if (independenceFit(st, fit, why)) return true;
    fit = 0.0;
    return false;
  }
  bool ok = true;
  int group = 1;
  for (int g = 1; g <= ng; ++g) {
    if (g > 1) move(st, 1, false);
    group = g;
    const int64_t s = d.slot(slot::S), obs = d.slot(slot::OBS);
    // A single group has weight 1 whatever its OBS slot holds.
    const double share = ng > 1 && obs >= 1 ? st.work[obs] : 1.0;
    const std::span<const double> a = piece(st.work, s, ppq2);
    if (a.empty()) continue;
    const int variables = ime == method::ML && augmented ? ippq - 1 : ippq;
    for (int i = 1; i <= variables && ok; ++i) {
      // A moment matrix stores mean squares about zero, so the squared mean must come off to leave
      // a variance: a moment of 13 with mean 3 gives 4. The constant itself is not tested, as its
      // variance would be zero.
      const double mean = ime == method::ML && augmented ? a[static_cast<size_t>(engines::idx(ippq, i) - 1)] : 0.0;
      const double v = a[static_cast<size_t>(engines::idx(i, i) - 1)] - mean * mean;
      // Written as a negated comparison so that a NaN fails too; otherwise it would reach the
      // logarithm below.
      if (!(v > 0.0) || !std::isfinite(v)) {
        ok = false;
        why = "the variance of variable " + std::to_string(i) + (ng > 1 ? " in group " + std::to_string(g) : "") +
              " is not positive";
      }
    }
    if (!ok) break;
    if (ime == method::ML) {
      // a moment matrix has the constant as its last variable: a_i0 = a(ippq, i)
      std::vector<double> inv(static_cast<size_t>(ppq2));
      double logdet = 0.0;
      int ier = 0;
      ismslScaled(ippq, a, inv, logdet, 5.0e-12, ier);
      if (ier != 0) {
        ok = false;
        why = "the moment matrix" + (ng > 1 ? " of group " + std::to_string(g) : std::string()) +
              " is not positive definite";
        break;
      }
      double sum = 0.0;
      for (int i = 1; i <= variables; ++i) {
        const double mean = augmented ? a[static_cast<size_t>(engines::idx(ippq, i) - 1)] : 0.0;
        sum += std::log(a[static_cast<size_t>(engines::idx(i, i) - 1)] - mean * mean);
      }
      // No correction of logdet for the means is needed: when the constant's own moment is 1, the
      // determinant of the moment matrix equals that of the covariance matrix.
      fit += share * (sum - logdet);
    } else {
      fit += share * ulsind(ippq, a);
    }
  }
  // Failures inside the loop break out instead of returning so that this move is still made; a
  // direct return would leave the state at a later group for the caller.
  if (group > 1) move(st, -group, false);
  // A specific reason set in the loop is kept, and the general one is used only when every group
  // passed but the sum is not finite. fit is zeroed so that no partial sum gets out.
  if (!ok || !std::isfinite(fit)) {
    if (ok) why = "its fit function is not a number";
    fit = 0.0;
    return false;
  }
  return true;
}

}  // namespace korvel
