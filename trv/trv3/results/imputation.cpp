// Multiple-imputation and plausible-value series: the record each data set
// appends to the series' average stream, and the averaged report written to
// the averages file after the last data set.
//
// Record of one data set (machine byte order, nothing between the fields):
//   int32 level-2 units and int32 level-3 units of the reliabilities; sigma^2;
//   [Fisher scoring] the sampling variance of sigma^2; Tau(pi) (Q x Q);
//   Tau(beta) (P x P); [Fisher scoring] the inverse information of the tau
//   elements in `pack_tau` order (V x V); Q and P reliabilities; gamma (F);
//   its covariance and its robust covariance (F x F each, in units of
//   sigma^2); int32 counts a and b of the level-1/2 variance-component table
//   and a of the level-3 table; Q and P chi-square statistics;
//   [nonlinear runs] the population-average gamma and its two covariances
//   (on their actual scale).
// "mixyzzy.dat" starts with the int32 number of data sets.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "results/averages.h"
#include "results/printing.h"
#include "results/result_files.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The sizes and switches that fix the layout of a record. Writer, size check and reader take the
// same Shape, so they agree on which fields are present.
struct Shape {
  int Q = 0, P = 0, F = 0, V = 0;
  bool information = false, population_average = false;
};

// The switches come from the run's settings and not from what was computed, so records of one
// series keep one length even if a data set yields no information matrix.
Shape shape_of(const Fit& f) {
  Shape h;
  h.Q = f.Q;
  h.P = f.P;
  h.F = f.F;
  h.V = f.Q * (f.Q + 1) / 2 + f.P * (f.P + 1) / 2;
  h.information = f.s.fisher_type != 0;
  h.population_average = f.s.nonlinear_run != 0 || f.s.multinomial_run != 0;
  return h;
}

// Must change together with record_bytes and read_record. With Q = P = F = 1 and no optional
// fields there are 10 doubles and 5 counts, so 80 + 20 = 100 bytes.
std::size_t record_size(const Shape& h) {
  const std::size_t Q = sz(h.Q), P = sz(h.P), F = sz(h.F), V = sz(h.V);
  std::size_t doubles = 1 + Q * Q + P * P + Q + P + F + 2 * F * F + Q + P;
  if (h.information) doubles += 1 + V * V;
  if (h.population_average) doubles += F + 2 * F * F;
  return 4 * 5 + 8 * doubles;
}

using Record = Fit::ImputationRecord;

std::string record_bytes(const Shape& h, const Record& r) {
  ByteWriter w;
  const auto values = [&](const Vec& v, std::size_t n) {
    // Writes exactly n values: a vector that was not filled is padded with zeros and a longer one
    // is cut, which keeps the record at its fixed size.
    for (std::size_t i = 0; i < n; ++i) w.write_f64(i < v.size() ? v[i] : 0.0);
  };
  const std::size_t Q = sz(h.Q), P = sz(h.P), F = sz(h.F), V = sz(h.V);
  w.write_i32(r.l2_units);
  w.write_i32(r.l3_units);
  w.write_f64(r.sigma2);
  if (h.information) w.write_f64(r.sigma2_variance);
  values(r.tau_pi, Q * Q);
  values(r.tau_beta, P * P);
  if (h.information) values(r.tau_information, V * V);
  values(r.reliabilities_pi, Q);
  values(r.reliabilities_beta, P);
  values(r.gamma, F);
  values(r.gamma_cov, F * F);
  values(r.robust_cov, F * F);
  w.write_i32(r.chi_units2);
  w.write_i32(r.chi_units3_of_l2);
  w.write_i32(r.chi_units3);
  values(r.chi_pi, Q);
  values(r.chi_beta, P);
  if (h.population_average) {
    values(r.pa_gamma, F);
    values(r.pa_cov, F * F);
    values(r.pa_robust_cov, F * F);
  }
  const std::vector<unsigned char>& bytes = w.memory();
  return std::string(bytes.begin(), bytes.end());
}

// Reads the fields in the order in which record_bytes writes them. The caller first checks that a
// whole record remains in the stream.
Record read_record(const Shape& h, ByteReader& in) {
  const std::size_t Q = sz(h.Q), P = sz(h.P), F = sz(h.F), V = sz(h.V);
  const auto values = [&](std::size_t n) {
    Vec v(n);
    for (double& x : v) x = in.read_f64();
    return v;
  };
  Record r;
  r.l2_units = in.read_i32();
  r.l3_units = in.read_i32();
  r.sigma2 = in.read_f64();
  if (h.information) r.sigma2_variance = in.read_f64();
  r.tau_pi = values(Q * Q);
  r.tau_beta = values(P * P);
  if (h.information) r.tau_information = values(V * V);
  r.reliabilities_pi = values(Q);
  r.reliabilities_beta = values(P);
  r.gamma = values(F);
  r.gamma_cov = values(F * F);
  r.robust_cov = values(F * F);
  r.chi_units2 = in.read_i32();
  r.chi_units3_of_l2 = in.read_i32();
  r.chi_units3 = in.read_i32();
  r.chi_pi = values(Q);
  r.chi_beta = values(P);
  if (h.population_average) {
    r.pa_gamma = values(F);
    r.pa_cov = values(F * F);
    r.pa_robust_cov = values(F * F);
  }
  return r;
}

// Element-wise mean of one member over the records.
Vec mean_of(const std::vector<Record>& records, Vec Record::*member) {
  // The length comes from the first record, so there must be at least one, and the others must
  // have vectors at least as long.
  Vec mean((records.front().*member).size(), 0.0);
  for (const Record& r : records) {
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += (r.*member)[i];
  }
  for (double& x : mean) x /= static_cast<double>(records.size());
  return mean;
}

long mean_count(const std::vector<Record>& records, std::int32_t Record::*member) {
  long sum = 0;
  for (const Record& r : records) sum += r.*member;
  // Integer division drops the fraction: counts of 10 and 11 give 10. A single data set that used
  // fewer units than the others therefore still shows up in the note on partial units.
  return sum / static_cast<long>(records.size());
}

Vec scaled(Vec v, double s) {
  for (double& x : v) x *= s;
  return v;
}

std::vector<Vec> each(const std::vector<Record>& records, Vec Record::*member) {
  std::vector<Vec> out;
  for (const Record& r : records) out.push_back(r.*member);
  return out;
}

}  // namespace

// Lists the lower triangle of Tau(pi) row by row and then that of Tau(beta), the order of the tau
// elements in the information matrix. For q = 2 and p = 1 the result is pi(0,0), pi(1,0), pi(1,1),
// beta(0,0).
Vec pack_tau(int q, const double* tau_pi, int p, const double* tau_beta) {
  Vec out;
  for (int i = 0; i < q; ++i) {
    for (int j = 0; j <= i; ++j) out.push_back(tau_pi[sz(i) * sz(q) + sz(j)]);
  }
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j <= i; ++j) out.push_back(tau_beta[sz(i) * sz(p) + sz(j)]);
  }
  return out;
}

// Pools the estimates of the data sets with W as the model-based and R as the robust covariance
// within them, then prints a table and odds ratios for each. Both must already be on the actual
// scale, since the printing calls get 1.0 for sigma^2. The pooling also supplies the degrees of
// freedom, separately for the two tables. With weighting the model-based table is left out.
void combine_imputed_fixed_effects(Fit& f, const std::vector<Vec>& gammas, const Vec& mean, const Vec& W,
                                   const Vec& R) {
  const int F = f.F;
  const PooledEstimates pooled = pool_imputed_estimates(gammas, mean, W, R, f.labels.gamma_df);
  Vec t1(sz(F)), t2(sz(F));
  for (int i = 0; i < F; ++i) {
    t1[sz(i)] = pooled.total_model[sz(i) * sz(F) + sz(i)];
    t2[sz(i)] = pooled.total_robust[sz(i) * sz(F) + sz(i)];
  }
  const bool pv = f.s.pv_mode != 0;
  if (!f.weighting) {
    const int mode = pv ? fixed_mode::pv_final : fixed_mode::mi_final;
    print_fixed_effects(f, F, mode, 1.0, t1.data(), mean.data(), F, pooled.df_model.data());
    print_odds_ratios(f, F, mode, 1.0, t1.data(), mean.data(), F, pooled.df_model.data());
  }
  const int mode = pv ? fixed_mode::pv_robust : fixed_mode::mi_robust;
  print_fixed_effects(f, F, mode, 1.0, t2.data(), mean.data(), F, pooled.df_robust.data());
  print_odds_ratios(f, F, mode, 1.0, t2.data(), mean.data(), F, pooled.df_robust.data());
}

// The averages file stays the report.
void average_imputation_results(Fit& f) {
  Engine& e = f.e;
  const RunSettings& s = f.s;
  const Shape h = shape_of(f);
  const int Q = h.Q, P = h.P, F = h.F, V = h.V;
  const bool pv = s.pv_mode != 0;
  const std::string name = pv ? std::string("the plausible-value average stream") : std::string(mi_average_file);
  // The stream was last written to, and C stdio requires a flush or a repositioning before the
  // same stream is read.
  std::fflush(e.average_stream);
  std::rewind(e.average_stream);
  ByteReader in(e.average_stream, name);
  // Only the imputation file opens with the number of data sets; for plausible values the number
  // comes from the settings and the first record starts at once.
  if (!pv && in.remaining() < 4) fatal_error(e, 4, name);
  const int M = pv ? s.pv_count : in.read_i32();
  // The variance between data sets divides by M - 1, so one data set is not enough.
  if (M < 2) {
    con_printf(e, "Averages need at least two data sets; %s holds %d.\n", name.c_str(), M);
    error_stop(e);
  }
  std::vector<Record> records;
  for (int m = 0; m < M; ++m) {
    // The test on the remaining length turns a series that was cut short into a fatal error before
    // a partial record is read.
    if (in.remaining() < record_size(h)) fatal_error(e, 4, name);
    records.push_back(read_record(h, in));
  }
  // The report changes files once all records have been read, so a bad series stops the run while
  // the data set's own report is still open.
  close_report(e);
  open_report_file(e, averages_file_name(e.run.output_name), "a+");

  const double Md = static_cast<double>(M);
  // Joins the 1 / (M - 1) of the variance between data sets with the factor 1 + 1/M for a finite
  // number of them. With M = 5 it is 1.2 / 4 = 0.3.
  const double between = (1.0 + 1.0 / Md) / (Md - 1.0);
  double s2 = 0.0;
  for (const Record& r : records) s2 += r.sigma2 / Md;
  // The stage of the last data set may have left this flag set. It is off for the unit-specific
  // tables and on again for the population-average ones at the end.
  if (h.population_average) f.pql.population_average = false;
  rep_printf(e, pv ? "\fTHE AVERAGED RESULTS FOR THIS PLAUSIBLE VALUE RUN\n\n"
                   : "\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n\n");
  rep_printf(e, " Sigma_squared = %12.5lf\n", s2);
  if (h.information) {
    double b = 0.0, w = 0.0;
    for (const Record& r : records) {
      b += (r.sigma2 - s2) * (r.sigma2 - s2) / (Md - 1.0);
      w += r.sigma2_variance / Md;
    }
    // For M = 2, values 1 and 3 and a mean sampling variance of 0.5, b is 2 and the total is 1.5 *
    // 2 + 0.5 = 3.5, a standard error of about 1.871.
    rep_printf(e, "\n Standard Error of Sigma_squared = %12.5lf\n", std::sqrt((1.0 + 1.0 / Md) * b + w));
  }
  const Vec tau_pi = mean_of(records, &Record::tau_pi), tau_beta = mean_of(records, &Record::tau_beta);
  print_tau_pi(f, Q, Q, tau_pi.data(), "Tau(pi)");
  Vec se_pi(sz(Q) * sz(Q), 0.0), se_beta(sz(P) * sz(P), 0.0);
  if (h.information) {
    // T starts as the mean variance within the data sets, and the loop adds the spread of their
    // taus around the mean.
    Vec T = mean_of(records, &Record::tau_information);
    const Vec mean = pack_tau(Q, tau_pi.data(), P, tau_beta.data());
    for (const Record& r : records) {
      const Vec t = pack_tau(Q, r.tau_pi.data(), P, r.tau_beta.data());
      for (int a = 0; a < V; ++a) {
        for (int b = 0; b < V; ++b) T[sz(a) * sz(V) + sz(b)] += between * (t[sz(a)] - mean[sz(a)]) * (t[sz(b)] - mean[sz(b)]);
      }
    }
    // k runs on through both calls of `place`, so Tau(pi) has to be placed before Tau(beta), as in
    // pack_tau.
    int k = 0;
    const auto place = [&](int n, Vec& se) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j, ++k) se[sz(i) * sz(n) + sz(j)] = se[sz(j) * sz(n) + sz(i)] = std::sqrt(T[sz(k) * sz(V) + sz(k)]);
      }
    };
    place(Q, se_pi);
    place(P, se_beta);
    if (!f.weighting) print_tau_pi(f, Q, Q, se_pi.data(), "Standard Errors of Tau(pi)", held_tau_elements(f, 2));
  }
  const long l2_units = mean_count(records, &Record::l2_units), l3_units = mean_count(records, &Record::l3_units);
  print_tau_correlations(f, Q, tau_pi.data(), "Tau(pi)", 1);
  const Vec rel_pi = mean_of(records, &Record::reliabilities_pi), rel_beta = mean_of(records, &Record::reliabilities_beta);
  print_reliabilities(f, Q, rel_pi.data(), 1);
  if (l2_units != f.J) print_partial_units_note(e, "reliability estimates", l2_units, f.J);
  print_tau_beta(f, P, P, tau_beta.data(), "Tau(beta)");
  if (h.information && !f.weighting)
    print_tau_beta(f, P, P, se_beta.data(), "Standard Errors of Tau(beta)", held_tau_elements(f, 3));
  print_tau_correlations(f, P, tau_beta.data(), "Tau(beta)", 2);
  print_reliabilities(f, P, rel_beta.data(), 2);
  if (l3_units != f.K) print_partial_units_note(e, "reliability estimates", l3_units, f.K);

  const Vec gamma = mean_of(records, &Record::gamma);
  // The recorded covariances are in units of sigma^2; the averaged sigma^2 brings their mean to
  // the actual scale.
  const Vec W = scaled(mean_of(records, &Record::gamma_cov), s2);
  combine_imputed_fixed_effects(f, each(records, &Record::gamma), gamma, W, scaled(mean_of(records, &Record::robust_cov), s2));
  if (!f.weighting) {
    const VarianceComponentCounts counts = variance_component_counts(f);
    const long a = mean_count(records, &Record::chi_units2), b = mean_count(records, &Record::chi_units3_of_l2);
    const long a3 = mean_count(records, &Record::chi_units3);
    print_variance_components(f, 1, Q, a, b, counts.m1, counts.c1, s2, tau_pi.data(), mean_of(records, &Record::chi_pi));
    if (a != f.J) print_partial_units_note(e, "chi-square statistics", a, f.J);
    print_variance_components(f, 2, P, a3, 1, counts.m3, counts.m3, s2, tau_beta.data(),
                              mean_of(records, &Record::chi_beta));
    if (a3 != f.K) print_partial_units_note(e, "chi-square statistics", a3, f.K);
  }
  if (s.hypotheses_given > 0) {
    // The hypothesis tests need the whole covariance matrix and not just the diagonal, so the
    // total of within and between parts is formed here for all pairs of coefficients.
    Vec T = W;
    for (const Record& r : records) {
      for (int i = 0; i < F; ++i) {
        for (int j = 0; j < F; ++j) {
          T[sz(i) * sz(F) + sz(j)] += between * (r.gamma[sz(i)] - gamma[sz(i)]) * (r.gamma[sz(j)] - gamma[sz(j)]);
        }
      }
    }
    test_hypotheses(f, F, gamma.data(), T.data(), F);
  }
  if (h.population_average) {
    f.pql.population_average = true;
    // These covariances were multiplied by their own stage's sigma^2 when they were recorded, so
    // they are passed on without scaling.
    combine_imputed_fixed_effects(f, each(records, &Record::pa_gamma), mean_of(records, &Record::pa_gamma),
                                  mean_of(records, &Record::pa_cov), mean_of(records, &Record::pa_robust_cov));
  }
}

// Appends the finished f.mi to the series, and after the last data set prints the averages.
// Outside a series, or without an average stream, it does nothing.
void finish_imputation_data_set(Fit& f) {
  Engine& e = f.e;
  const RunSettings& s = f.s;
  if (e.average_stream == nullptr || (!s.pv_mode && !e.run.mi_run)) return;
  const std::string bytes = record_bytes(shape_of(f), f.mi);
  if (std::fseek(e.average_stream, 0, SEEK_END) != 0) fatal_error(e, 5);
  write_bytes(e, bytes.data(), bytes.size(), e.average_stream);
  // pv_index counts from 0, so with five plausible values the index 4 is the last.
  const bool last = s.pv_mode ? s.pv_index + 1 >= s.pv_count : e.run.mi_last_run != 0;
  if (last) average_imputation_results(f);
  // The plausible-value stream stays open from one data set to the next and is closed after the
  // last, while the imputation file is closed after each data set. The pointer is cleared whenever
  // the stream was closed, so that a later call cannot use it.
  if (s.pv_mode) {
    if (last) close_scratch_file(e, e.average_stream);
  } else {
    std::fclose(e.average_stream);
  }
  if (!s.pv_mode || last) e.average_stream = nullptr;
}

}  // namespace trv::trv3
