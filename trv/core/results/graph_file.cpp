/*
 * Builds the .geq graph file and reads it back. write_graph_file collects the predictor summaries,
 * the per-unit tables and the fitted values into a GraphContents, graph_file_bytes lays them out
 * as one byte string, and parse_graph_file walks such a string with a Cursor. The per-unit tables
 * carry no lengths of their own, so writer and reader must take the blocks in the same order and
 * agree on the GraphShape. A block added, dropped or moved on one side needs the same change on
 * the other.
 */
#include "results/graph_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/unit_data.h"
#include "model/model_spec.h"
#include "results/residual_files.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major offset; the product is formed in std::size_t, so a large table does not overflow int.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

void put_int(std::string& out, std::int32_t v) {
  unsigned char b[4];
  put_i32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}
void put_doubles(std::string& out, const std::vector<double>& v) {
  unsigned char b[8];
  for (double x : v) {
    put_f64(b, x);
    out.append(reinterpret_cast<const char*>(b), 8);
  }
}

// Groups the values by field, not by predictor: two predictors give name, name, mean, mean, sd,
// sd, then both percentile tables. get_summaries relies on this grouping.
void put_summaries(std::string& out, const std::vector<PredictorSummary>& s) {
  put_int(out, static_cast<std::int32_t>(s.size()));
  for (const PredictorSummary& p : s) out.append(p.name.data(), name_field_size);
  for (const PredictorSummary& p : s) put_doubles(out, {p.mean});
  for (const PredictorSummary& p : s) put_doubles(out, {p.sd});
  for (const PredictorSummary& p : s) put_doubles(out, p.percentiles);
}

// A cursor over the bytes of a file being read back.
struct Cursor {
  std::string_view bytes;
  std::size_t pos = 0;
  // Once false it stays false, so a parse can run through many reads and test the flag at the end.
  bool ok = true;
  // Only checks that n bytes remain; the caller moves pos after its copy. Since pos never passes
  // the end, the unsigned subtraction cannot wrap round.
  bool take(std::size_t n) {
    if (!ok || bytes.size() - pos < n) return ok = false;
    return true;
  }
  std::int32_t i32() {
    if (!take(4)) return 0;
    const std::int32_t v = get_i32(reinterpret_cast<const unsigned char*>(bytes.data() + pos));
    pos += 4;
    return v;
  }
  // Returns n doubles or none at all: a negative n or too few bytes clears ok and leaves pos where
  // it was.
  std::vector<double> f64(long n) {
    std::vector<double> v;
    if (n < 0 || !take(sz(n) * 8)) {
      ok = false;
      return v;
    }
    for (long i = 0; i < n; ++i) v.push_back(get_f64(reinterpret_cast<const unsigned char*>(bytes.data() + pos + 8 * sz(i))));
    pos += sz(n) * 8;
    return v;
  }
};

bool get_summaries(Cursor& in, std::vector<PredictorSummary>& s) {
  const std::int32_t n = in.i32();
  // A predictor takes more than one byte, so a count above the size of the whole input cannot be
  // real; it is rejected before assign allocates for it.
  if (!in.ok || n < 0 || sz(n) > in.bytes.size()) return false;
  s.assign(sz(n), PredictorSummary{});
  for (PredictorSummary& p : s) {
    if (!in.take(name_field_size)) return false;
    std::memcpy(p.name.data(), in.bytes.data() + in.pos, name_field_size);
    in.pos += name_field_size;
  }
  for (PredictorSummary& p : s) {
    const std::vector<double> v = in.f64(1);
    p.mean = v.empty() ? 0.0 : v[0];
  }
  for (PredictorSummary& p : s) {
    const std::vector<double> v = in.f64(1);
    p.sd = v.empty() ? 0.0 : v[0];
  }
  for (PredictorSummary& p : s) p.percentiles = in.f64(graph_percentiles);
  return in.ok;
}

// The values of every level-1 predictor over the records of the MDM file,
// screened and shifted as the analysis takes them.
std::vector<PredictorSummary> level1_summaries(Engine& e, long expected_records) {
  const SavedLevel1Spec& l1 = e.run.saved_l1;
  const int n1 = l1.var_count;
  // Variables count from 1 in role, centering and names, but from 0 in deletion, means, in_set and
  // the columns of cases, hence the c - 1 below. A variable beyond the end of role gets 0.
  auto role = [&](int c) { return sz(c) < l1.role.size() ? l1.role[sz(c)] : 0; };
  std::vector<int> columns;
  for (int c = 1; c <= n1; ++c) {
    if (role(c) > 0) columns.push_back(c);
  }
  DeletionSet screen;
  screen.in_set.assign(sz(n1), 0);
  // With header_delete_now at 0 the set joins the variables with a non-zero role, the weight
  // variable and those marked in deletion. Otherwise no variable enters it.
  if (e.mdm.header_delete_now == 0) {
    for (int c = 1; c <= n1; ++c) {
      if (role(c) != 0) screen.in_set[sz(c - 1)] = 1;
    }
    if (l1.weight_var > 0 && l1.weight_var <= n1) screen.in_set[sz(l1.weight_var - 1)] = 1;
    for (int c = 0; c < n1; ++c) {
      if (sz(c) < l1.deletion.size() && l1.deletion[sz(c)] != 0) screen.in_set[sz(c)] = 1;
    }
    screen.empty = std::find(screen.in_set.begin(), screen.in_set.end(), 1) == screen.in_set.end();
  }
  std::vector<std::vector<double>> values(columns.size());
  UnitData d;
  use_mdm_stream(e, d);
  std::vector<double> means(sz(n1)), cases(sz(e.mdm.max_group_size) * sz(n1));
  long n = 0;
  for (long j = 0; j < e.mdm.group_count; ++j) {
    int n_j = 0;
    if (read_unit_data(e, d, 1, n1, n_j, means.data(), cases.data()) == 0) break;
    // Screening comes before the shift, so it sees the values as read; n_j becomes the number of
    // cases kept.
    if (!screen.empty) n_j = delete_incomplete_cases(n_j, n1, cases.data(), screen);
    for (int i = 0; i < n_j; ++i) {
      for (int c = 1; c <= n1; ++c) {
        const int code = sz(c) < l1.centering.size() ? l1.centering[sz(c)] : 0;
        if (code == 1 || code == 2) cases[at(i, n1, c - 1)] -= l1.means.at(sz(c - 1));
      }
      for (std::size_t k = 0; k < columns.size(); ++k) values[k].push_back(cases[at(i, n1, columns[k] - 1)]);
    }
    n += n_j;
  }
  close_unit_stream(d);
  // A different count is only reported on the console; the summaries are returned all the same.
  if (n != expected_records) con_printf(e, "t0 != t. why?\n");
  std::vector<PredictorSummary> out;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    out.push_back(summarize_predictor(l1.names.at(sz(columns[k])), std::move(values[k])));
  }
  return out;
}

// Summarizes each level-2 variable of the model once, in variable order, however many equations
// use it. Number 0 has no data column and is passed over. Each group counts once, whatever its
// size.
std::vector<PredictorSummary> level2_summaries(const Engine& e, const ModelSpec& m) {
  const int n2 = e.mdm.l2_var_count;
  std::vector<char> used(sz(n2) + 1, 0);
  for (std::size_t k = 0; k < m.coef_l2_predictors.size(); ++k) {
    const int v = m.coef_l2_predictors[k];
    if (v > 0 && v <= n2) used[sz(v)] = 1;
  }
  std::vector<PredictorSummary> out;
  for (int v = 1; v <= n2; ++v) {
    if (!used[sz(v)]) continue;
    std::vector<double> values;
    for (long j = 0; j < e.mdm.group_count; ++j) values.push_back(e.mdm.l2_data.at(at(j, n2, v - 1)));
    out.push_back(summarize_predictor(e.mdm.l2_names.at(sz(v)), std::move(values)));
  }
  return out;
}

}  // namespace

void write_predictor_block(ByteWriter& out, const std::vector<PredictorSummary>& s) {
  out.write_i32(static_cast<std::int32_t>(s.size()));
  for (const PredictorSummary& p : s) out.write(p.name.data(), name_field_size);
  for (const PredictorSummary& p : s) out.write_f64(p.mean);
  for (const PredictorSummary& p : s) out.write_f64(p.sd);
  for (const PredictorSummary& p : s) {
    for (double q : p.percentiles) out.write_f64(q);
  }
}

// Works on its own copy, so the sort leaves the caller's order alone. No values give zeros
// throughout. For 1, 2, 3 the sums are 6 and 14, so ss is 14 - 3 x 4 = 2 and sd is sqrt(2 / 2) =
// 1.
PredictorSummary summarize_predictor(const NameField& name, std::vector<double> values) {
  PredictorSummary s;
  s.name = name;
  const long n = static_cast<long>(values.size());
  double sum = 0.0, sum_sq = 0.0;
  for (double x : values) {
    sum += x;
    sum_sq += x * x;
  }
  s.mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
  const double ss = sum_sq - static_cast<double>(n) * s.mean * s.mean;
  // Rounding can leave ss a little below zero for nearly constant values; the test turns that into
  // 0 instead of a NaN.
  s.sd = ss > 0.0 && n > 1 ? std::sqrt(ss / static_cast<double>(n - 1)) : 0.0;
  s.percentiles.assign(graph_percentiles, 0.0);
  if (n > 0) {
    sort_doubles(values.data(), n);
    // Takes the sorted value at k * n / 100 in integer division, without interpolation: of five
    // values, k = 50 takes index 2 and k = 99 index 4. k = 100 would give index n, one past the
    // end, so the maximum is set apart.
    for (long k = 0; k < graph_percentiles - 1; ++k) s.percentiles[sz(k)] = values[sz(k * n / 100)];
    s.percentiles[graph_percentiles - 1] = values[sz(n - 1)];
  }
  return s;
}

std::string graph_file_bytes(const GraphShape& shape, const GraphContents& c) {
  std::string out(graph_magic, 6);
  unsigned char b[4];
  put_f32(b, graph_version);
  out.append(reinterpret_cast<const char*>(b), 4);
  put_int(out, static_cast<std::int32_t>(c.gamma.size()));
  put_int(out, c.growth);
  if (shape.macro_phases) {
    put_doubles(out, c.unit_specific_gamma);
    put_doubles(out, c.laplace_gamma);
    if (shape.quadrature) put_doubles(out, c.quadrature_gamma);
  }
  put_doubles(out, c.gamma);
  put_summaries(out, c.level1);
  put_summaries(out, c.level2);
  // No count goes before the flags; the reader needs positions_per_set to know where they end.
  for (std::int32_t f : c.fixed_flags) put_int(out, f);
  put_doubles(out, c.fitted_coefficients);
  put_doubles(out, c.eb_residuals);
  put_doubles(out, c.ols_residuals);
  put_doubles(out, c.posterior_variances);
  if (shape.pvc) put_doubles(out, c.pvc_variances);
  // N counts records, not values: 300 fitted values at 2 per record store 150. The lower bound of
  // 1 keeps a zero from becoming the divisor.
  put_int(out, static_cast<std::int32_t>(c.fitted_values.size() / sz(std::max(shape.values_per_record, 1))));
  put_doubles(out, c.fitted_values);
  return out;
}

bool parse_graph_file(std::string_view bytes, const GraphShape& shape, GraphContents& c) {
  if (bytes.size() < 10 || bytes.substr(0, 6) != std::string_view(graph_magic, 6)) return false;
  // Starts past the magic and the four version bytes; the version is not checked.
  Cursor in{bytes, 10};
  const std::int32_t g = in.i32();
  c.growth = in.i32();
  if (!in.ok || g < 0) return false;
  if (shape.macro_phases) {
    c.unit_specific_gamma = in.f64(g);
    c.laplace_gamma = in.f64(g);
    if (shape.quadrature) c.quadrature_gamma = in.f64(g);
  }
  c.gamma = in.f64(g);
  if (!get_summaries(in, c.level1) || !get_summaries(in, c.level2)) return false;
  c.fixed_flags.clear();
  for (int k = 0; k < shape.positions_per_set; ++k) c.fixed_flags.push_back(in.i32());
  const long J = shape.units, r = shape.random;
  c.fitted_coefficients = in.f64(J * shape.positions);
  c.eb_residuals = in.f64(J * r);
  c.ols_residuals = in.f64(J * r);
  c.posterior_variances = in.f64(J * r);
  if (shape.pvc) c.pvc_variances = in.f64(J * r);
  const std::int32_t N = in.i32();
  c.fitted_values = in.f64(static_cast<long>(N) * shape.values_per_record);
  // Left-over bytes fail too, which catches a shape that asks for less than the writer laid down.
  return in.ok && in.pos == bytes.size();
}

void write_graph_file(Engine& e, const ModelSpec& m, const ResidualInputs& in) {
  UnitPassData& pass = *in.pass;
  const EstimationState& st = *in.st;
  const int P = pass.P, g = pass.g, r = pass.r;
  const long J = pass.units;
  // Only an unordered multinomial run has several equation sets: 3 categories and P = 6 give 2
  // sets of 3 positions.
  const int sets = e.run.multinomial_run && !m.ordinal ? std::max(m.category_count - 1, 1) : 1;
  const int per_set = P / sets;
  GraphShape shape;
  shape.macro_phases = e.run.binary_count_run != 0 || e.run.hetl1_run != 0;
  shape.quadrature = m.agq_points != 0;
  shape.pvc = m.full_ml == 0;
  GraphContents c;
  c.growth = e.mdm.growth_model;
  // A phase whose gamma does not have g elements is written as the final gamma, so that its block
  // keeps the length the reader expects.
  auto or_gamma = [&](const std::vector<double>& v) { return v.size() == sz(g) ? v : st.gamma; };
  c.unit_specific_gamma = or_gamma(st.unit_specific_gamma);
  c.laplace_gamma = or_gamma(st.laplace_gamma);
  c.quadrature_gamma = or_gamma(st.quadrature_gamma);
  c.gamma = st.gamma;
  c.level1 = level1_summaries(e, pass.N);
  c.level2 = level2_summaries(e, m);
  if (e.run.multinomial_run) shape.values_per_record = std::max(m.category_count - 1, 1);
  // An ordinal run's first set holds its predictors; the thresholds follow.
  const int flag_count = e.run.multinomial_run && m.ordinal ? P + 2 - m.category_count : per_set;
  // With P = 5 and 4 categories an ordinal run writes 5 + 2 - 4 = 3 flags.
  for (int k = 0; k < flag_count; ++k) c.fixed_flags.push_back(m.fixed(0, k));

  std::vector<double> work, w(sz(P) * sz(g)), wg(sz(P)), wrg(sz(r));
  const int r2 = r * r;
  for (long j = 0; j < J; ++j) {
    build_level2_design(e, m, P, g, j, work, w.data());
    // This product needs all P rows of the design, so it comes before remove_fixed_rows cuts w
    // down to the rows of the r random coefficients.
    mat_mul(P, g, 1, w.data(), st.gamma.data(), wg.data());
    c.fitted_coefficients.insert(c.fitted_coefficients.end(), wg.begin(), wg.end());
    for (int k = 0; k < r; ++k) c.eb_residuals.push_back(st.eb_residuals.at(at(j, r, k)));
    remove_fixed_rows(m, P, per_set, g, w.data());
    mat_mul(r, g, 1, w.data(), st.gamma.data(), wrg.data());
    for (int k = 0; k < r; ++k) {
      const double* ols = &pass.ols_coef.at(at(j, r, 0));
      // The first coefficient stands for the whole unit: if it is missing_value, all r residuals
      // are written as missing.
      c.ols_residuals.push_back(ols[0] == missing_value ? missing_value : ols[k] - wrg[sz(k)]);
    }
    for (int k = 0; k < r; ++k) {
      // The inner at picks the diagonal of the unit's r x r matrix: for r = 2, elements 0 and 3.
      c.posterior_variances.push_back(st.sigma_squared * st.posterior_dispersions.at(at(j, r2, at(k, r, k))));
    }
  }
  if (shape.pvc && r > 0) {
    // The diagonal of the posterior covariance with the uncertainty of gamma.
    std::vector<double> q(sz(r2)), xtx(sz(r2)), pvc(sz(r2));
    pass.estep.rewind();
    pass.xtx_r.rewind();
    for (long j = 0; j < J; ++j) {
      pass.estep.get_symmetric(e, static_cast<int>(j), r, q.data());
      pass.xtx_r.get_symmetric(e, static_cast<int>(j), r, xtx.data());
      // Both matrices are read before this test, so the streams move on together past a unit
      // without cases. Its r zeros keep the table at J x r.
      if (pass.case_counts.at(sz(j)) == 0) {
        c.pvc_variances.insert(c.pvc_variances.end(), sz(r), 0.0);
        continue;
      }
      build_level2_design(e, m, P, g, j, work, w.data());
      remove_fixed_rows(m, P, per_set, g, w.data());
      posterior_covariance_with_gamma(r, g, q.data(), xtx.data(), w.data(), st.gamma_cov.data(), pvc.data());
      for (int k = 0; k < r; ++k) c.pvc_variances.push_back(st.sigma_squared * pvc[at(k, r, k)]);
    }
  }
  c.fitted_values = level1_fitted_values(e, m, in);
  const std::string bytes = graph_file_bytes(shape, c);
  // Opening with "wb" empties an earlier file, so it waits until all the bytes are ready.
  std::FILE* f = open_file(e, m.graph_file_name, "wb");
  write_bytes(e, bytes.data(), bytes.size(), f);
  if (std::fclose(f) != 0) fatal_error(e, 5);
}

}  // namespace trv
