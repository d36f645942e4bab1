/*
 * Re-linearizes nonlinear outcomes between passes: it reads the unit data, rebuilds the linear
 * predictor of the cases from the current estimates and writes a new file with fresh working
 * outcomes and weights or probabilities. One path handles binary and count outcomes, the other the
 * K-equation records of multinomial and ordinal ones. Both read work file 1, write work file 2 and
 * then put the second in place of the first. The first binary/count step also reads the original
 * columns and switches the model to the new layout, which later steps rely on. The estimates used
 * are saved once the new file is in place.
 */
#include "estimation/pql.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/names.h"
#include "base/report.h"
#include "model/command_lines.h"
#include "model/report_head.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major offset, zero-based. With a stride of 3, row 2 and column 1 give 7.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

constexpr double weight_ceiling = 999999.0;

// `bytes` is the caller's buffer, kept from record to record.
void write_doubles(Engine& e, std::FILE* f, const double* v, std::size_t n, std::vector<unsigned char>& bytes) {
  bytes.resize(n * 8);
  for (std::size_t i = 0; i < n; ++i) put_f64(bytes.data() + 8 * i, v[i]);
  write_bytes(e, bytes.data(), bytes.size(), f);
}

// The new unit data file takes the place of the current one.
void replace_unit_file(Engine& e, std::FILE* out) {
  // Closing flushes buffered output, so a write that fails late is caught here, before the current
  // file is removed.
  if (std::fclose(out) != 0) fatal_error(e, 5);
  // The old file is removed first because the C standard leaves renaming onto an existing name to
  // the implementation.
  std::remove(work_file_name(e, 1).c_str());
  if (std::rename(work_file_name(e, 2).c_str(), work_file_name(e, 1).c_str()) != 0) fatal_error(e, 5);
}

// The name as the checks print it: left-justified, at most 8 characters.
std::string short_name(const NameField& name) {
  std::string s = name.str();
  // Leading blanks go before the cut, so that the 8 characters count from the first visible one;
  // trailing blanks go after it, since the cut may end on one. For an all-blank name min() limits
  // the erase to the whole string, and the result is empty.
  s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
  s = s.substr(0, 8);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

[[noreturn]] void check_data_stop(Engine& e, const NameField& outcome, const char* rule) {
  rep_printf(e, "\nPlease check your data.  The outcome variable %s must be ", short_name(outcome).c_str());
  rep_printf(e, "%s", rule);
  error_stop(e);
}

// The level-1 layout after the first step: "NONLINWT", the outcome, "Z" and
// the predictors, with the model arrays rebuilt for the new columns.
void switch_layout(Engine& e, ModelSpec& m, const std::vector<int>& predictors, bool intercept) {
  // Resulting indices: 0 intercept, 1 NONLINWT, 2 outcome, 3 Z, 4 and up the predictors. The
  // intercept has a name but no stored column, so index c is data column c - 1. Two predictors
  // give n1 = 5.
  MdmData& mdm = e.mdm;
  NameList names;
  names.push_back(intercept_name(1));
  names.push_back(make_var_name("NONLINWT"));
  names.push_back(mdm.l1_names.at(sz(m.outcome_var)));
  names.push_back(make_var_name("Z"));
  for (int c : predictors) names.push_back(mdm.l1_names.at(sz(c)));
  const int n1 = static_cast<int>(names.size()) - 1;

  // The residual-file variables are held by name while l1_names is replaced, because their old
  // indices mean nothing in the new list; they are looked up again below.
  std::vector<NameField> resfile_names;
  for (int v : m.l1_resfile_list) {
    if (v == end_of_list) break;
    if (v > 0 && sz(v) < mdm.l1_names.size()) resfile_names.push_back(mdm.l1_names[sz(v)]);
  }

  const std::size_t columns = sz(n1 + 1);
  m.l1_column_count = n1 + 1;
  m.l1_role.assign(columns, 0);
  m.l1_resfile_vars.assign(columns, 0);
  m.l1_centering.assign(columns, 0);
  // The coefficient arrays grow but are never cleared here, so settings already made for the
  // coefficients survive. The role, residual-file and centering arrays above are reset.
  if (m.coef_fixed.size() < columns) m.coef_fixed.resize(columns, 0);
  if (m.coef_l2_predictors.size() < columns * sz(m.l2_slot_count)) {
    m.coef_l2_predictors.resize(columns * sz(m.l2_slot_count), end_of_list);
  }
  if (m.coef_extra_l2.size() < columns * sz(extra_l2_slots)) {
    m.coef_extra_l2.resize(columns * sz(extra_l2_slots), end_of_list);
  }
  if (m.l1_deletion.size() < columns) m.l1_deletion.resize(columns, 0);
  if (intercept) m.l1_role[0] = 1;
  m.l1_role[3] = -1;
  for (int c = 4; c <= n1; ++c) m.l1_role[sz(c)] = 1;
  mdm.l1_names = names;
  if (!resfile_names.empty()) {
    std::size_t k = 0;
    for (NameField& name : resfile_names) {
      const int index = find_var_name(mdm.l1_names, n1, name);
      if (k < m.l1_resfile_list.size()) m.l1_resfile_list[k++] = index;
      if (index > 0) m.l1_resfile_vars[sz(index)] = index;
    }
  }
  // From here on the model's outcome is Z, the working outcome; the observed outcome stays at
  // index 2 so that the next step can read it.
  m.outcome_var = 3;
  mdm.l1_var_count = n1;
  mdm.l1_missing = 0;
  mdm.raw_data_type = 4;
}

}  // namespace

// m > 0 selects the form with trials or exposure and its factorial terms. For 3 successes in 10
// trials at mu = 0.3 the result is ln(120 * 0.3^3 * 0.7^7), about -1.32. Without trials no
// binomial coefficient is added, as it is 1 for a 0/1 outcome. A count of 2 with exposure 4 and mu
// = 0.5 has mean 2 and gives ln 2 - 2, about -1.31.
double pql_case_loglik(int kind, double y, double m, double mu) {
  if (kind == 1) {
    if (m > 0.0) {
      return y * std::log(mu) + (m - y) * std::log(1.0 - mu) + std::lgamma(m + 1.0) - std::lgamma(y + 1.0) -
             std::lgamma(m - y + 1.0);
    }
    return y * std::log(mu) + (1.0 - y) * std::log(1.0 - mu);
  }
  if (m > 0.0) return y * std::log(m * mu) - m * mu - std::lgamma(y + 1.0);
  return y * std::log(mu) - mu - std::lgamma(y + 1.0);
}

// Works unit by unit: read the cases, form beta from gamma and the level-2 design, add the unit's
// residuals in the unit-specific phase, compute eta, then turn eta into mean, weight and working
// outcome. The model and names keep the old layout until all units are written, because the reads
// depend on it.
void pql_step(Engine& e, ModelSpec& m, UnitData& d, EstimationState& st, const PqlInputs& in) {
  const bool first = e.run.nonlin_setup_pass != 0;
  const int kind = m.nonlin_type;
  const std::vector<int> design = coefficient_columns(m, 0);
  const int P = static_cast<int>(design.size());
  // Loops over r index random_positions, which is built from the model's fixed flags, so
  // fixed_count must agree with those flags.
  const int r = P - in.fixed_count;
  const int g = m.fixed_effect_count;
  const int n1 = e.mdm.l1_var_count;
  const long J = e.mdm.group_count;
  const bool intercept = m.role(0, 0) != 0;
  const bool trials = in.trials != nullptr && !in.trials->empty();
  const bool unit_specific = st.popavg_phase == 0;
  // The first population-average pass starts from the unit-specific gammas, taken to the
  // marginal scale; a later pass starts from the marginal gammas of the pass before.
  const bool to_marginal = !unit_specific && st.popavg_passes == 0;
  std::vector<int> random_positions;
  for (int pos = 0; pos < P; ++pos) {
    if (m.fixed(0, pos) == 0) random_positions.push_back(pos);
  }
  std::vector<int> predictors;
  for (int c : design) {
    if (c > 0) predictors.push_back(c);
  }
  const NameField outcome_field = e.mdm.l1_names.at(sz(m.outcome_var));
  // On the first step the outcome is wherever the model placed it, shifted by one for the unstored
  // intercept. Afterwards it is data column 1, behind the weight.
  const int outcome_column = first ? m.outcome_var - 1 : 1;
  const bool taylor = (m.taylor_order == 2 || m.taylor_order == 4) && st.macro_iteration > m.taylor_second && r > 0;

  st.pql_likelihood = 0.0;
  e.mdm.l1_names.at(0) = intercept_name(1);
  use_work_file_stream(e, d, work_file_name(e, 1));
  std::FILE* out = open_file(e, work_file_name(e, 2), "wb");

  const std::size_t maxn = sz(e.mdm.max_group_size);
  std::vector<double> cases(maxn * sz(n1)), X(maxn * sz(P)), eta(maxn), y(maxn), beta(sz(P));
  std::vector<double> w_design(sz(P) * sz(g)), design_work, v(sz(r) * sz(r)), zr(sz(r)), record;
  // Weight, outcome and Z, then the predictors. Later steps keep the record length: with n1 = 5
  // this is 3 + 2 = 5 values.
  const int n_out = 3 + static_cast<int>(first ? predictors.size() : sz(std::max(n1 - 3, 0)));
  record.resize(sz(n_out));
  // a unit's count and records, written at once
  std::vector<unsigned char> unit_bytes;
  long position = 0;
  for (long j = 0; j < J; ++j) {
    int n_j = 0;
    if (read_unit_data(e, d, 0, n1, n_j, nullptr, cases.data()) == 0) fatal_error(e, 4);
    if (taylor) {
      // The dispersions hold one r x r block per unit: with r = 2, unit 3 starts at element 12.
      // Tau stands in when the unit's block is absent or the phase is population-average.
      if (unit_specific && st.posterior_dispersions.size() >= sz(j + 1) * sz(r) * sz(r)) {
        std::copy_n(st.posterior_dispersions.begin() + static_cast<std::ptrdiff_t>(sz(j) * sz(r) * sz(r)), sz(r) * sz(r),
                    v.begin());
      } else {
        std::copy_n(st.tau.begin(), sz(r) * sz(r), v.begin());
      }
    }
    for (int i = 0; i < n_j; ++i) {
      const double* row = &cases[at(i, n1, 0)];
      for (int c = 0; c < P; ++c) X[at(i, P, c)] = design[sz(c)] == 0 ? 1.0 : row[design[sz(c)] - 1];
      y[sz(i)] = row[outcome_column];
      // With trials or exposure given these range checks are skipped: a binomial outcome is then a
      // count of successes and may exceed 1.
      if (first && !trials) {
        if (kind == 1 && (y[sz(i)] < 0.0 || y[sz(i)] > 1.0)) check_data_stop(e, outcome_field, "between 0 and 1.\n\n");
        if (kind == 2 && y[sz(i)] < 0.0) check_data_stop(e, outcome_field, "non-negative.\n\n");
      }
    }
    build_level2_design(e, m, P, g, j, design_work, w_design.data());
    mat_mul(P, g, 1, w_design.data(), st.gamma.data(), beta.data());
    // In the population-average phase the unit's residuals are left out, so eta comes from the
    // fixed part alone.
    if (unit_specific && r > 0) {
      for (int a = 0; a < r; ++a) beta[sz(random_positions[sz(a)])] += st.eb_residuals.at(at(j, r, a));
    }
    mat_mul(n_j, P, 1, X.data(), beta.data(), eta.data());
    // Loads case i's random-effect row into zr, which quadratic() reads. It must run before
    // quadratic() for each case, or the previous case's row is used.
    auto random_row = [&](int i) {
      for (int a = 0; a < r; ++a) zr[sz(a)] = X[at(i, P, random_positions[sz(a)])];
    };
    auto quadratic = [&](const std::vector<double>& a) {
      double s = 0.0;
      for (int k = 0; k < r; ++k) {
        for (int l = 0; l < r; ++l) s += zr[sz(k)] * a[at(k, r, l)] * zr[sz(l)];
      }
      return s;
    };
    // With normal random effects the marginal mean of e^(eta + z'u) is e^(eta + z'Tau z / 2), so
    // half the variance is added to eta. For z = 1 and Tau = 0.4, eta rises by 0.2.
    if (to_marginal && kind == 2 && r > 0) {
      for (int i = 0; i < n_j; ++i) {
        random_row(i);
        eta[sz(i)] += 0.5 * quadratic(st.tau);
      }
    }
    // A unit is its case count in 4 bytes followed by records of 8-byte values: 3 cases of 5
    // values take 124 bytes.
    unit_bytes.assign(4 + sz(n_j) * record.size() * 8, 0);
    put_i32(unit_bytes.data(), n_j);

    for (int i = 0; i < n_j; ++i) {
      random_row(i);
      if (to_marginal && kind == 1) {
        // det(I + c^2 Tau z z') = 1 + c^2 z' Tau z
        const double det = r > 0 ? 1.0 + popavg_logit_c2 * quadratic(st.tau) : 1.0;
        // Shrinks the unit-specific logit towards 0. With one random effect, z = 1 and Tau = 1,
        // det is about 1.346 and eta is multiplied by about 0.862.
        if (det > 0.0) eta[sz(i)] *= std::pow(det, -0.5 * r);
      }
      double ev = 0.0, mu = 0.0, w = 0.0;
      double q = 0.0;  // 1 - mu of a logit, computed apart so that it does not round to 0
      if (first) {
        const double fitted = eta[sz(i)];
        if (kind == 1) {
          // A linear fit can leave (0, 1), where the logit does not exist. A fitted 1.2 becomes
          // 0.99, giving ev of about 4.6 and a weight of 0.0099.
          const double p = fitted <= 0.01 ? 0.01 : (fitted >= 0.99 ? 0.99 : fitted);
          ev = std::log(p / (1.0 - p));
          mu = p;
          q = 1.0 - p;
          w = p * q;
        } else {
          // The floor keeps the logarithm finite when the linear fit is zero or negative; ev is
          // then at least about -6.9.
          mu = fitted <= 0.001 ? 0.001 : fitted;
          ev = std::log(mu);
          w = mu;
        }
      } else {
        ev = eta[sz(i)];
        if (kind == 1) {
          if (ev < -40.0 || ev > 40.0) {
            // Through macro iteration 7 an extreme logit is pulled back to -2 or 2, so that the
            // run can recover; from iteration 8 on it ends the run.
            ev = ev < 0.0 ? -2.0 : 2.0;
            if (st.macro_iteration > 7) {
              // The report keeps the estimates of the last pass; the cause follows them.
              std::string id;
              if (sz(j) < e.mdm.char_ids.size()) {
                id = std::string(command_text::trim(e.mdm.char_ids[sz(j)].view()));
              } else if (sz(j) < e.mdm.numeric_id_values.size()) {
                id = format_text("%.15g", e.mdm.numeric_id_values[sz(j)]);
              }
              const std::string why = format_text(
                  "%s cannot estimate the model you have specified.\n"
                  "The quasi-likelihood iterations diverge: after macro iteration %d the linear predictor\n"
                  "of record %d of level-2 unit %s is %.6g, beyond -40 to 40, and the likelihood of that\n"
                  "pass is %lE. The estimates printed are those of that pass, not a maximum.\n",
                  e.params.name.c_str(), st.macro_iteration, i + 1, id.c_str(), eta[sz(i)], st.log_likelihood);
              // When the report is the console this copy is skipped, or the message would appear
              // there twice.
              if (!e.report.is_console) rep_printf(e, "\n%s", why.c_str());
              con_printf(e, "%s", why.c_str());
              error_stop(e);
            }
          }
          mu = 1.0 / (1.0 + std::exp(-ev));
          q = 1.0 / (1.0 + std::exp(ev));
          // Uses q rather than 1 - mu: at ev = 40 mu rounds to 1, and a weight of 0 would then
          // divide the residual below. q is still about 4e-18.
          w = mu * q;
        } else {
          mu = std::exp(ev);
          w = mu;
        }
      }
      const double yi = y[sz(i)];
      double z = 0.0;
      double mi = 0.0;
      if (trials) mi = in.trials->at(sz(position + i));
      const double m_or_1 = trials ? mi : 1.0;
      // y - m mu; for a logit as (y - m) + m (1 - mu), exact where mu rounds to 1
      const double residual = kind == 1 ? (yi - m_or_1) + m_or_1 * q : yi - m_or_1 * mu;
      // The weight must include the trials or exposure before z is formed. For 7 successes in 10
      // trials at ev = 0, the residual is 2, w is 2.5 and z is 0.8.
      w *= m_or_1;
      z = residual / w + ev;
      if (r == 0) st.pql_likelihood += pql_case_loglik(kind, yi, mi, mu);
      if (taylor) {
        const double s = quadratic(v);
        if (m.taylor_order == 2) {
          z -= (0.5 - mu) * s;
        } else {
          z -= (0.5 - mu) * s + (1.0 - 12.0 * w) * s * s * (0.5 - mu) / 4.0;
        }
      }
      // The cap applies to the stored weight alone; z was computed from the uncapped one.
      record[0] = std::min(w, weight_ceiling);
      record[1] = yi;
      record[2] = z;
      const double* row = &cases[at(i, n1, 0)];
      if (first) {
        for (std::size_t k = 0; k < predictors.size(); ++k) record[3 + k] = row[predictors[k] - 1];
      } else {
        for (int k = 3; k < n1; ++k) record[sz(k)] = row[k];
      }
      unsigned char* bytes = unit_bytes.data() + 4 + sz(i) * record.size() * 8;
      for (std::size_t k = 0; k < record.size(); ++k) put_f64(bytes + 8 * k, record[k]);
    }
    write_bytes(e, unit_bytes.data(), unit_bytes.size(), out);
    // Trials are one list over all units in file order, so the running offset must advance by each
    // unit's case count.
    position += n_j;
  }
  if (r == 0 && !e.report.is_console) {
    con_printf(e, "The value of the likelihood function at iteration %d = %lE\n", st.macro_iteration, st.pql_likelihood);
  }
  // The input stream is closed first because the next call deletes the file it reads.
  close_unit_stream(d);
  replace_unit_file(e, out);
  if (first) switch_layout(e, m, predictors, intercept);
  // Saved after the rewrite, so these are the estimates the new working outcomes were built from.
  st.previous_gamma = st.gamma;
  if (r > 0) st.previous_tau = st.tau;
  if (unit_specific && r > 0) st.previous_modes = st.eb_residuals;
  st.pql_sigma_squared = st.sigma_squared;
}

// ---- multinomial and ordinal outcomes ----

void multinomial_weights(bool ordinal, int K, const double* p, double* w) {
  for (int k = 0; k < K; ++k) {
    for (int l = 0; l < K; ++l) {
      if (ordinal) {
        // The smaller index supplies 1 - p and the larger one p, which makes the matrix symmetric.
        // With cumulative p = (0.3, 0.7) the diagonal is 1 / 0.21, about 4.76, and the
        // off-diagonal 1 / 0.49, about 2.04.
        const int a = std::min(k, l), b = std::max(k, l);
        w[at(k, K, l)] = 1.0 / ((1.0 - p[a]) * p[b]);
      } else {
        w[at(k, K, l)] = k == l ? p[k] * (1.0 - p[k]) : -p[k] * p[l];
      }
    }
  }
}

std::vector<int> equation_coefficient_counts(const ModelSpec& m) {
  std::vector<int> counts;
  for (int set = 0; set < m.equation_set_count; ++set) {
    counts.push_back(static_cast<int>(coefficient_columns(m, set).size()));
  }
  return counts;
}

// `column` runs on across the equations instead of restarting, which produces the blocks: counts
// of 3 and 2 put equation 0 in columns 0-2 and equation 1 in columns 3-4. z_column advances for
// random coefficients alone. Z is left untouched when r is 0 or P.
void multinomial_design(const ModelSpec& m, int r, int P, int K, const double* x, const std::vector<int>& counts,
                        double* X, double* Z) {
  std::fill(X, X + sz(K) * sz(P), 0.0);
  const bool random_design = r > 0 && r < P;
  if (random_design) std::fill(Z, Z + sz(K) * sz(r), 0.0);
  int column = 0;
  int z_column = 0;
  for (int k = 0; k < K; ++k) {
    const bool intercept = m.role(k, 0) != 0;
    for (int c = 0; c < counts[sz(k)]; ++c, ++column) {
      // x holds no intercept entry, so after an intercept coefficient c reads x[c - 1].
      const double value = (intercept && c == 0) ? 1.0 : x[intercept ? c - 1 : c];
      X[at(k, P, column)] = value;
      if (random_design && m.fixed(k, c) == 0) Z[at(k, r, z_column++)] = value;
    }
  }
}

// With P = 5 and K = 3, Q is 3: columns 0-2 are shared by the rows, and columns 3 and 4 belong to
// rows 1 and 2. Row 0 has no threshold column, so the other thresholds are differences from its
// level.
void ordinal_fixed_columns(const ModelSpec& m, int r, int P, int K, double* X, double* Z) {
  const int Q = P - (K - 1);
  const bool intercept = m.role(0, 0) != 0;
  std::fill(X, X + sz(K) * sz(P), 0.0);
  for (int k = 0; k < K; ++k) {
    if (intercept) X[at(k, P, 0)] = 1.0;
    if (k > 0) X[at(k, P, Q + k - 1)] = 1.0;
  }
  if (!(r > 0 && r < P)) return;
  std::fill(Z, Z + sz(K) * sz(r), 0.0);
  for (int k = 0; k < K; ++k) {
    if (intercept && m.fixed(0, 0) == 0) Z[at(k, r, 0)] = 1.0;
    if (k > 0 && m.fixed(0, Q + k - 1) == 0) Z[at(k, r, r - (K - 1) + k - 1)] = 1.0;
  }
}

// The K rows receive the same predictor values. Entries outside these columns are not touched, so
// X and Z must be the buffers that ordinal_fixed_columns filled.
void ordinal_design(const ModelSpec& m, int r, int P, int K, const double* x, double* X, double* Z) {
  const int Q = P - (K - 1);
  // The intercept column always stays 1.0: the predictors follow it.
  const int s = m.role(0, 0) != 0 ? 1 : 0;
  for (int k = 0; k < K; ++k) {
    for (int c = s; c < Q; ++c) X[at(k, P, c)] = x[c - s];
  }
  if (!(r > 0 && r < P)) return;
  // A random intercept occupies column 0 of Z, so the random predictors start at column 1.
  const int zs = (s == 1 && m.fixed(0, 0) == 0) ? 1 : 0;
  for (int k = 0; k < K; ++k) {
    int column = zs;
    for (int c = s; c < Q; ++c) {
      if (m.fixed(0, c) == 0) Z[at(k, r, column++)] = x[c - s];
    }
  }
}

// Records carry no unit header, so the unit boundaries come from group_case_counts, which must
// match the file's order. A record is K working outcomes, K linear predictors, K indicators, K
// probabilities and px predictors: K = 2 and px = 3 make 11 values. The indicators and predictors
// are written back unchanged, so the next step can read the same layout.
void pql_step_categorical(Engine& e, ModelSpec& m, UnitData& d, EstimationState& st, int r, int P, int g,
                          const std::vector<int>& random_positions) {
  const int K = m.category_count - 1;
  const bool ordinal = m.ordinal != 0;
  const std::vector<int> counts = equation_coefficient_counts(m);
  int px = 0;
  for (int c = 1; c < m.l1_column_count && c <= e.mdm.l1_var_count; ++c) px += m.role(0, c) > 0 ? 1 : 0;
  const long J = e.mdm.group_count;

  std::FILE* in = open_file(e, work_file_name(e, 1), "rb");
  std::FILE* out = open_file(e, work_file_name(e, 2), "wb");
  const std::size_t record_size = 4 * sz(K) + sz(px);
  std::vector<unsigned char> bytes(record_size * 8);
  std::vector<double> record(record_size), X(sz(K) * sz(P)), Z(sz(K) * sz(std::max(r, 1))), beta(sz(P)),
      w_design(sz(P) * sz(g)), design_work, w(sz(K) * sz(K)), w_inverse(sz(K) * sz(K)), b0(sz(K)), b1(sz(K)),
      inverse_work(std::max<std::size_t>(sz(K) * sz(K + 1) / 2, 3));
  // These columns do not vary by case, so they are set once before the loop.
  if (ordinal) ordinal_fixed_columns(m, r, P, K, X.data(), Z.data());
  const bool random_design = r > 0 && r < P;
  for (long j = 0; j < J; ++j) {
    build_level2_design(e, m, P, g, j, design_work, w_design.data());
    mat_mul(P, g, 1, w_design.data(), st.gamma.data(), beta.data());
    const int n_j = d.group_case_counts.at(sz(j));
    for (int i = 0; i < n_j; ++i) {
      if (read_bytes(bytes.data(), bytes.size(), in) == 0) {
        std::fclose(in);
        std::fclose(out);
        fatal_error(e, 4);
      }
      for (std::size_t k = 0; k < record_size; ++k) record[k] = get_f64(bytes.data() + 8 * k);
      double* z = &record[0];
      double* eta = &record[sz(K)];
      const double* indicator = &record[2 * sz(K)];
      double* p = &record[3 * sz(K)];
      const double* x = &record[4 * sz(K)];
      if (ordinal) {
        ordinal_design(m, r, P, K, x, X.data(), Z.data());
      } else {
        multinomial_design(m, r, P, K, x, counts, X.data(), Z.data());
      }
      mat_mul(K, P, 1, X.data(), beta.data(), eta);
      if (r > 0) {
        for (int k = 0; k < K; ++k) {
          for (int a = 0; a < r; ++a) {
            // Z is filled when 0 < r < P; when every coefficient is random, the values come
            // straight from X.
            const double zka = random_design ? Z[at(k, r, a)] : X[at(k, P, random_positions[sz(a)])];
            eta[k] += zka * st.eb_residuals.at(at(j, r, a));
          }
        }
      }
      // The 1 is e^0 for the reference category, which has no equation. Two linear predictors of 0
      // give probabilities of 1/3 each.
      double total = 1.0;
      for (int k = 0; k < K; ++k) {
        double v = eta[k];
        if (st.macro_iteration < 8 && (v > 30.0 || v < -30.0)) v = v > 0.0 ? 2.0 : -2.0;
        if (ordinal) {
          p[k] = 1.0 / (1.0 + std::exp(-v));
        } else {
          p[k] = std::exp(v);
          total += p[k];
        }
      }
      if (!ordinal) {
        for (int k = 0; k < K; ++k) p[k] /= total;
      }
      for (int k = 0; k < K; ++k) b0[sz(k)] = indicator[k] - p[k];
      if (ordinal) {
        // Dividing by p(1 - p), the slope of the logistic curve, takes the residual to the logit
        // scale.
        for (int k = 0; k < K; ++k) b1[sz(k)] = b0[sz(k)] / ((1.0 - p[k]) * p[k]);
      } else {
        // The multinomial residuals are correlated, so they are scaled by the inverse of the whole
        // matrix. With p = (1/3, 1/3) and the case in category 0, b0 = (2/3, -1/3) becomes b1 =
        // (3, 0).
        multinomial_weights(false, K, p, w.data());
        // A probability of 0 leaves a zero row in W, which has no inverse; the run then stops with
        // both files closed.
        if (sym_inverse_packed(K, w.data(), w_inverse.data(), inverse_work.data(), K, K) != 0) {
          con_printf(e, "W(0) is singular or not positive-definite. Unable to continue.\n");
          std::fclose(in);
          std::fclose(out);
          fatal_error(e, 20);
        }
        mat_mul(K, K, 1, w_inverse.data(), b0.data(), b1.data());
      }
      for (int k = 0; k < K; ++k) z[k] = b1[sz(k)] + eta[k];
      write_doubles(e, out, record.data(), record.size(), bytes);
    }
  }
  // Closed before the swap, which removes this file; replace_unit_file closes `out` itself.
  std::fclose(in);
  replace_unit_file(e, out);
  st.pql_sigma_squared = st.sigma_squared;
  st.previous_gamma = st.gamma;
  if (r > 0) st.previous_tau = st.tau;
}

}  // namespace trv
