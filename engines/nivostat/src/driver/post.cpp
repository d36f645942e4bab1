/*
 * Produces the reports that follow an estimation: the chi-square comparison of two models, with an
 * RMSEA where a saturated model is recognised, Wald tests of contrasts, and effect sizes of fixed
 * coefficients. They work from results already held in State or Estimation and write their lines
 * through out. The contrast file is read twice on unit 16: contrastScan opens it, finds the
 * largest set and rewinds, and contrastTests must come after it and reads the sets again.
 * Symmetric matrices are packed as lower triangles and addressed through one helper with one-based
 * indices.
 */
#include "driver/post.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "driver/messages.h"
#include "matrix/invhs.h"
#include "shared/distributions.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/list_input.h"

namespace nivostat {

namespace {

using engines::UnitTable;

void write(State& st, std::string_view format, const std::vector<engines::FItem>& items = {}) {
  for (const auto& l : engines::fwrite(format, items)) out(st, l);
}

// packed position (one-based i, j) of a symmetric matrix
size_t at(int i, int j) {
  // Either order of the indices reaches the same element: (2, 3) is swapped to (3, 2), which is
  // 3*2/2 + 2 - 1 = 4.
  if (i < j) std::swap(i, j);
  return static_cast<size_t>(i * (i - 1) / 2 + j - 1);
}

// A list-directed reader over the lines of unit 16.
engines::ListReader contrastReader(State& st) {
  return engines::ListReader([&st](std::string& line) { return st.units.readLine(16, line); });
}

// One contrast set: k and its k·nf weights; false at the end of the file.
bool readSet(engines::ListReader& in, int nf, int& k, std::vector<double>& weights) {
  try {
    int64_t kk = 0;
    if (in.readInts(&kk, 1) < 1) return false;
    // The bound is tested before memory is taken: with nf 4, k may be at most 250000, so that k *
    // nf stays within a million.
    if (kk < 1 || kk > 1000000 / std::max(nf, 1)) throw engines::IoError("contrast set of " + std::to_string(kk) + " contrasts");
    k = static_cast<int>(kk);
    weights.assign(static_cast<size_t>(k) * static_cast<size_t>(nf), 0.0);
    // k is already set when the weights run out, so a false return can leave the count of an
    // incomplete set behind.
    return in.readReals(weights.data(), weights.size()) == weights.size();
  } catch (const engines::EndOfInput&) {
    return false;
  }
}

// The names of each fixed coefficient (one, or two for a product term) and the random sections
// of levels 3, 2 and 1, as the estimation named them.
struct Names {
  std::vector<std::vector<std::string>> coef;
  std::vector<std::string> labels;
  std::vector<std::string> level[4];
};

Names names(const Estimation& e) {
  Names n;
  for (const auto& f : e.fixnames) {
    // a product term is "name*name" of two 8-character fields
    if (f.size() == 17 && f[8] == '*')
      n.coef.push_back({f.substr(0, 8), f.substr(9)});
    else
      n.coef.push_back({field(f, 8)});
    n.labels.push_back(f);
  }
  // rannames lists level 3 first, then level 2, then level 1; the counts q3 and q2 give the starts
  // of the later sections.
  const auto& r = e.rannames;
  auto section = [&](size_t from, int count) {
    std::vector<std::string> v;
    for (size_t i = from; i < from + static_cast<size_t>(count) && i < r.size(); ++i) v.push_back(field(r[i], 8));
    return v;
  };
  n.level[3] = section(0, e.q3);
  n.level[2] = section(static_cast<size_t>(e.q3), e.q2);
  if (r.size() > static_cast<size_t>(e.q3 + e.q2)) n.level[1] = section(static_cast<size_t>(e.q3 + e.q2), e.q1);
  return n;
}

// How often the names of a coefficient equal names of a set.
int matches(const std::vector<std::string>& coef, const std::vector<std::string>& set) {
  // A product term can count twice, once for each of its two names, and a name occurring twice in
  // the set counts twice as well.
  int m = 0;
  for (const auto& c : coef) m += static_cast<int>(std::count(set.begin(), set.end(), c));
  return m;
}

}  // namespace

int contrastScan(State& st, int nf) {
  const std::string name = trim(st.contrastName);
  std::string path;
  try {
    path = engines::resolveName(name, st.folder);
  } catch (const engines::IoError&) {
    path.clear();
  }
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
    const std::string why = path.empty() ? "" : engines::notRegularFile(path);
    out(st, " " + std::string(47, '*'));
    out(st, why.empty() ? "   NO FILE EXISTS WITH NAME " + field(name, 60) : "   " + why);
    out(st, " " + std::string(47, '*'));
    erstop(st);
  }
  st.units.open(16, path, UnitTable::Form::Text, UnitTable::Status::Old);
  int kmax = 1, k = 0;
  std::vector<double> weights;
  engines::ListReader in = contrastReader(st);
  while (readSet(in, nf, k, weights)) kmax = std::max(kmax, k);
  // Takes in the last set even if its weights were cut short, since readSet had stored its k
  // before it returned false.
  kmax = std::max(kmax, k);
  st.units.rewind(16);
  return kmax;
}

void confid(State& st, double xn, double df, double n, double conf, double& low, double& high) {
  if (conf > 1.0 || conf < 0.0) {
    out(st, " ERROR IN CALL TO CONFID");
    return;
  }
  // xn is the chi-square divided by n, so the product restores the statistic, and the
  // noncentrality found is divided by n again.
  const double x = n * xn;
  int ifault = 0;
  // With conf 0.95 the upper limit is the noncentrality at probability 0.025 and the lower limit
  // the one at 0.975: a larger noncentrality lowers the probability of staying below x.
  high = engines::csncp(x, df, (1.0 - conf) / 2.0, ifault) / n;
  if (ifault == 0) low = engines::csncp(x, df, conf + (1.0 - conf) / 2.0, ifault) / n;
  if (ifault != 0) {
    write(st, "(\" PROBLEM WITH CSNCP\",I4)", {int64_t{ifault}});
    low = high = 0.0;
  }
}

void compareModels(State& st) {
  const auto& s = st.summary;
  // A negative parameter count means there is no alternative to compare with, and nothing is
  // printed.
  if (s.altNfree < 0) return;
  write(st,
        "(/,/,\"       |-----------------------------------------------| \",/,"
        "\"       | Chi-square Statistic for Testing the Fit of   | \",/,"
        "\"       | the Current Model versus an Alternative Model | \",/,"
        "\"       |-----------------------------------------------| \",/)");
  // The model with fewer parameters is treated as the restricted one and its deviance comes first.
  // With 6 parameters now and 9 in the alternative, chisq is deviance - altDeviance on 3 degrees
  // of freedom; the branch below turns both differences round when the current model is the
  // larger.
  double chisq = s.deviance - s.altDeviance;
  int df = s.altNfree - s.nfree;
  if (s.nfree > s.altNfree) {
    chisq = s.altDeviance - s.deviance;
    df = s.nfree - s.altNfree;
  }
  if (st.weights.on == 1) chisq *= 0.5 * (st.weights.design[0] + st.weights.design[1]);
  if (chisq < 0.0) {
    out(st, "       ERROR: Chi-Square Statistic is Negative!");
    return;
  }
  // Equal parameter counts leave no degrees of freedom, so no test is printed.
  if (df <= 0) return;
  int ifault = 0;
  const double p = engines::prnccs(df, 0.0, chisq, 1e-10, ifault);
  const double pvalue = ifault == 3 ? 0.0 : 1.0 - p;
  write(st, "(5X,\" -2Log(L)= \",F15.4,\" with \",I6,\"  Free Parameters (Current Model)\")",
        {s.deviance, int64_t{s.nfree}});
  write(st, "(5X,\" -2Log(L)= \",F15.4,\" with \",I6,\"  Free Parameters (Alternative Model)\")",
        {s.altDeviance, int64_t{s.altNfree}});
  write(st, "(6X,\" Chi-Square= \",F12.4,\", df= \",I6,\", p-value= \",F8.5,/)", {chisq, int64_t{df}, pvalue});

  // RMSEA against the saturated model of q repeated measures
  if (st.model != kShifted && !(st.model == kSingleLevel1 && st.n3 == 1)) return;
  int q = 0, n = 0;
  if (st.model == kShifted) {
    // the two data levels sit at levels 3 and 2: the groups are the level-3 units
    for (int i = 1; i <= st.n3; ++i) q = std::max(q, st.nlev2[static_cast<size_t>(i)]);
    n = st.n3;
  } else {
    for (int j = 1; j <= st.nlev2Units; ++j) q = std::max(q, st.nlev1[static_cast<size_t>(j)]);
    n = st.nlev2Units;
  }
  // A saturated model of q measures has q(q+1)/2 variances and covariances and q means: 14
  // parameters for q 4. RMSEA is printed only if one of the two models has exactly this count.
  const int k = q * (q + 1) / 2 + q;
  if (k != s.altNfree && k != s.nfree) return;
  double low = 0.0, high = 0.0;
  confid(st, chisq / n, df, n, 0.95, low, high);
  // A chi-square below its degrees of freedom gives 0 and not the root of a negative number. With
  // chisq 30, df 10 and n 200 the result is sqrt(0.1 / 10) = 0.1.
  const double rmsea = std::sqrt(std::max(0.0, (chisq - df) / n) / df);
  write(st,
        "(7X,\"ROOT MEAN SQUARE ERROR OF APPROXIMATION \",/,7X,\"Steiger-Lind : RMSEA = SQRT[(CHISQ-DF)/(N*DF)]\",/,"
        "7X,\"where N, the number of level 2 units=\",I8,/)",
        {int64_t{n}});
  write(st, "(7X,\"Point Estimate     :\",F7.4)", {rmsea});
  write(st, "(7X,F4.1,\" Percent C.I.  : (\",F7.4,\" ;\",F7.4,\")\")",
        {95.0, std::sqrt(low / df), std::sqrt(high / df)});
}

// Returns the Wald statistic (Cb)'(CVC')^-1(Cb), with the k rows of weights in c as C, b the
// estimates and v their packed covariance matrix. More contrasts than coefficients cannot be
// independent, so that case stops the run first.
double contrast(State& st, int nf, int k, std::span<const double> b, std::span<const double> v,
                std::span<const double> c) {
  if (k > nf) {
    out(st, " ***************************************");
    out(st, "  The number of contrasts must be less  ");
    out(st, "  than the number of fixed coefficients ");
    out(st, " ***************************************");
    erstop(st);
  }
  if (k == nf && std::any_of(c.begin(), c.begin() + k * nf, [](double w) { return w < 0.0; })) {
    out(st, "    ");
    out(st, " ******************************************** ");
    out(st, "  If the number of contrasts is equal to the  ");
    out(st, "  number of fixed coefficients, only contrasts");
    out(st, "  of the form 1 0 0...0/0 1 0...0/0 0 1.../...");
    out(st, "  can be tested.");
    out(st, " ********************************************");
    out(st, "    ");
    erstop(st);
  }
  auto w = [&](int j, int i) { return c[static_cast<size_t>((j - 1) * nf + i - 1)]; };
  std::vector<double> cb(static_cast<size_t>(k), 0.0), cv(static_cast<size_t>(k * nf), 0.0);
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= nf; ++i) {
      cb[static_cast<size_t>(j - 1)] += w(j, i) * b[static_cast<size_t>(i - 1)];
      for (int l = 1; l <= nf; ++l) cv[static_cast<size_t>((j - 1) * nf + i - 1)] += w(j, l) * v[at(l, i)];
    }
  std::vector<double> cvc(static_cast<size_t>(k * (k + 1) / 2), 0.0), inv(cvc.size(), 0.0);
  for (int j = 1; j <= k; ++j)
    for (int l = 1; l <= j; ++l)
      for (int i = 1; i <= nf; ++i) cvc[at(j, l)] += cv[static_cast<size_t>((j - 1) * nf + i - 1)] * w(l, i);
  std::vector<int> kz(static_cast<size_t>(k), 0);
  double det = 1.0;
  int nzero = 0, nneg = 0;
  invhs(cvc, k, inv, 1, det, kz, nzero, nneg);
  // A contrast given twice makes cvc singular; without an inverse there is no statistic, so the
  // run stops.
  if (nzero + nneg > 0) {
    out(st, " ***********************************");
    out(st, "  ERROR IN CALL TO SUBROUTINE INVHS ");
    out(st, "   THIS OCCURRED IN CONTRAST PART   ");
    out(st, " ***********************************");
    erstop(st);
  }
  double chisq = 0.0;
  for (int j = 1; j <= k; ++j)
    for (int l = 1; l <= k; ++l) chisq += cb[static_cast<size_t>(j - 1)] * inv[at(j, l)] * cb[static_cast<size_t>(l - 1)];
  return chisq;
}

void contrastTests(State& st, const Estimation& e) {
  const int nf = e.p;
  write(st,
        "(/,/,\"            |--------------------------------------| \",/,"
        "\"            |        TESTING OF CONTRASTS          | \",/,"
        "\"            |  (General Linear Hypothesis Testing) | \",/,"
        "\"            |--------------------------------------| \")");
  engines::ListReader in = contrastReader(st);
  std::vector<double> weights;
  int k = 0;
  for (int set = 1; readSet(in, nf, k, weights); ++set) {
    const double chisq = contrast(st, nf, k, e.alphahat, e.fixedCov, weights);
    int ifault = 0;
    const double p = engines::prnccs(k, 0.0, chisq, 1e-10, ifault);
    double pvalue = 1.0 - p;
    // As in compareModels, fault 3 is taken as a tail probability of 0; other faults stop the run.
    if (ifault == 3) {
      pvalue = 0.0;
    } else if (ifault != 0) {
      out(st, " ************************************");
      out(st, "  ERROR IN THE CALCULATION OF THE    ");
      out(st, "  EXCEEDENCE PROBABILTY WHILE DOING  ");
      out(st, "  TESTING OF CONTRASTS               ");
      out(st, " ************************************");
      erstop(st);
    }
    write(st, "(/,A,I10)", {std::string("  TEST OF CONTRAST SET NO.  :"), int64_t{set}});
    // the weights in blocks of at most five contrasts
    auto block = [&](int first, int count, int width, const char* heading) {
      std::string dash(static_cast<size_t>(width) + 2, '-'), head(2, ' ');
      dash[0] = dash[1] = ' ';
      head += heading;
      out(st, dash);
      out(st, head);
      out(st, dash);
      std::vector<engines::FItem> row;
      for (int i = 1; i <= nf; ++i) {
        row.clear();
        row.emplace_back(int64_t{i});
        row.emplace_back(field(e.fixnames[static_cast<size_t>(i - 1)], 8));
        row.emplace_back(e.alphahat[static_cast<size_t>(i - 1)]);
        for (int j = first; j < first + count; ++j) row.emplace_back(weights[static_cast<size_t>(j * nf + i - 1)]);
        write(st, "(I6,A10,F15.5,5F10.3)", row);
      }
    };
    const char* plain = "Coefficients         Beta-hat     Contrasts";
    if (k < 5) {
      // Each contrast takes 10 columns: three give a rule of 60 dashes, while the 40 for a single
      // one is raised to 44 so that the rule covers the heading.
      block(0, k, std::clamp(10 * k + 30, 44, 77), plain);
    } else {
      int j = 0;
      // With k 12 this prints contrasts 1 to 5 and 6 to 10; the remaining two go under a heading
      // marked as continued. With k 5 or 10 nothing remains.
      for (; j + 5 <= k; j += 5) block(j, 5, 77, plain);
      if (j < k) {
        out(st, "");
        block(j, k - j, std::clamp(10 * (k - j) + 30, 57, 77), "Coefficients         Beta-hat     Contrasts (Continued)");
      }
    }
    write(st,
          "(/,\"  CHISQ STATISTIC           :\",F10.3,/,\"  DEGREES OF FREEDOM        :\",I10,/,"
          "\"  EXCEEDENCE PROBABILITY    :\",F10.3)",
          {chisq, int64_t{k}, pvalue});
  }
}

void effectSizes(State& st, const Estimation& e) {
  const int nf = e.p, code = st.model;
  const Names n = names(e);
  std::vector<std::string> all;
  for (int l = 3; l >= 1; --l) all.insert(all.end(), n.level[l].begin(), n.level[l].end());
  int pairs = 0;
  for (const auto& c : n.coef) pairs += matches(c, all);
  // Without a fixed coefficient that shares a name with a random one no table is made, nor for
  // models outside the three cases listed here.
  if (pairs == 0 || !(code == kGeneral || code == kShifted || (code == kSingleLevel1 && st.n3 <= 1))) return;

  // the random names a level-1 predictor is not associated with
  std::vector<std::string> s = all;
  if (code == kSingleLevel1) s = n.level[2];
  if (code == kShifted) {
    s = n.level[3];
    s.insert(s.end(), n.level[2].begin(), n.level[2].end());
  }
  const int n1 = st.ncases, n2 = st.nlev2Units, n3 = st.n3;
  int npred = 0, a1 = 0, a2 = 0, a3 = 0;
  // The levels are tried from the highest down and the first match takes the coefficient, so it is
  // not counted at two levels. For the shifted model the names of levels 3 and 2 count towards
  // levels 2 and 1.
  for (const auto& c : n.coef) {
    if (matches(c, s) == 0) ++npred;
    if (code == kGeneral) {
      if (int m = matches(c, n.level[3])) a3 += m;
      else if (int m2 = matches(c, n.level[2])) a2 += m2;
      else a1 += matches(c, n.level[1]);
    } else if (code == kSingleLevel1) {
      a2 += matches(c, n.level[2]);
    } else {
      if (int m = matches(c, n.level[3])) a2 += m;
      else a1 += matches(c, n.level[2]);
    }
  }
  const int dfp = n1 - npred;
  // Indexed by the level printed in the table. In the shifted model the level-3 units are the
  // groups, so n3 takes the place of n2.
  const int df[4] = {0, n1 - a1, (code == kShifted ? n3 : n2) - a2, n3 - a3};

  write(st,
        "(/,\"       |----------------------------| \",/,\"       | Estimation of Effect Sizes | \",/,"
        "\"       |----------------------------| \",/)");
  const std::string dash = "  " + std::string(71, '-');
  out(st, dash);
  write(st, "(\"  COEFFICIENTS      LEVEL\",T31,A,T48,A,T59,A)",
        {std::string("T-SQUARED"), std::string("APPROX DF"), std::string("  EFFECT SIZE  ")});
  out(st, dash);
  bool levelShown[4] = {false, false, false, false};
  auto row = [&](int i, int level, int dfi) {
    const double v = e.fixedCov[at(i + 1, i + 1)], b = e.alphahat[static_cast<size_t>(i)];
    // An estimate of 0.6 with variance 0.04 has T-square 9; with 91 degrees of freedom the effect
    // size is sqrt(9/100) = 0.3. A variance of zero or less gives 0 and not a division by zero.
    const double tsq = v > 0.0 ? b * b / v : 0.0;
    const double es = tsq + dfi != 0.0 ? std::sqrt(tsq / (tsq + dfi)) : 0.0;
    write(st, "(2X,A17,1X,I4,F15.5,I15,F15.5)",
          {field(n.labels[static_cast<size_t>(i)], 17), int64_t{level}, tsq, int64_t{dfi}, es});
    levelShown[level] = true;
  };
  // Predictors without a random counterpart come first and the associated ones in a second pass,
  // both in the order of the estimation.
  for (int i = 0; i < nf; ++i)
    if (matches(n.coef[static_cast<size_t>(i)], s) == 0) row(i, 1, dfp);
  for (int i = 0; i < nf; ++i) {
    const auto& c = n.coef[static_cast<size_t>(i)];
    int level = 0;
    // Same order of levels as in the counting above, so that a row gets the degrees of freedom it
    // was counted in. A coefficient tied to level 1 is listed only if there are more cases than
    // fixed coefficients.
    if (code == kGeneral) {
      if (matches(c, n.level[3])) level = 3;
      else if (matches(c, n.level[2])) level = 2;
      else if (matches(c, n.level[1]) && n1 > nf) level = 1;
    } else if (code == kSingleLevel1) {
      if (matches(c, n.level[2])) level = 2;
    } else {
      if (matches(c, n.level[3])) level = 2;
      else if (matches(c, n.level[2])) level = 1;
    }
    if (level > 0) row(i, level, df[level]);
  }
  write(st,
        "(/,T5,\"Effect sizes are obtained by replacing the Z-values reported\",/,"
        "T5,\"in the fixed part of the model by t-values with DF as listed\",/,T5,\"above.\",/,"
        "T5,\"Effect Size= sqrt[tsq/(DF + tsq)]\")");
  // The notes explain just the levels that received a row.
  if (levelShown[1])
    write(st,
          "(/,T5,\"Level=1: DF equals the number of level1 units - the number of\",/,T5,\"level1 predictors.\")");
  if (levelShown[2])
    write(st,
          "(/,T5,\"Level=2: DF equals the number of level2 units - the number of\",/,"
          "T5,\"level2 random coefficients - the number of level2\",/,"
          "T5,\"covariates associated with level2 random coefficients\")");
  if (levelShown[3])
    write(st,
          "(/,T5,\"Level=3: DF equals the number of level3 units - the number of\",/,"
          "T5,\"level3 random coefficients - the number of level3\",/,"
          "T5,\"covariates associated with level3 random coefficients\")");
}

}  // namespace nivostat
