// The data pass: run-time deletion, centring, weights, and the per-unit
// cross-products that every later pass reads back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/fit.h"

namespace trv::trv3 {

namespace {

// Widens a count or index before it is multiplied, so products such as sz(n) * sz(n1) are formed
// in std::size_t and not in int. The argument must not be negative, since a negative value would
// wrap to a huge index.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// One level-2 unit record of the unit section.
struct UnitRecord {
  // As read, the raw record count of the unit. data_pass deletes records inside data without
  // changing it, so code after the deletion has to use the local n.
  int n = 0;
  Vec leading;   // n1 unit means
  // Row-major: variable v (1-based) of record i sits at i * n1 + v - 1.
  Vec data;      // n x n1
  double id3_num = 0.0, id2_num = 0.0;
  std::string id3_text, id2_text;
  Vec l2;        // n2
};

// Sequential reader of the unit section. It works directly on the engine's input stream, so the
// position is shared with whatever else reads that stream, and a look-ahead has to save position()
// and seek back to it.
class UnitReader {
 public:
  UnitReader(Engine& e, const RunSettings& s) : e_(e), s_(s), in_(*e.mdm_in) {}

  // `read_unit_data`; false at the end of the section.
  bool next(UnitRecord& u) {
    // Fewer bytes than a record count takes means the section has ended; this is the normal way
    // out of the read loops.
    if (in_.remaining() < 4) return false;
    u.n = in_.read_i32();
    const long n1 = s_.mdm.n1;
    const std::uint64_t id = s_.mdm.numeric_ids ? 8 : name_field_size;
    // The size of the whole record is checked before anything is allocated or read. With n = 3, n1
    // = 2, n2 = 1 and numeric IDs it needs (3 + 1) * 2 * 8 + 2 * 8 + 1 * 8 = 88 bytes. The
    // negative test has to come first, because the cast would turn a negative n into a huge
    // unsigned number.
    if (u.n < 0 || in_.remaining() < (static_cast<std::uint64_t>(u.n) + 1) * sz(n1) * 8 + 2 * id + sz(s_.mdm.n2) * 8) {
      fatal_error(e_, 4, in_.name());
    }
    // From here the read order is the file layout: unit means, records, level-3 ID, level-2 ID,
    // level-2 values. Resizing to the exact counts lets a UnitRecord be reused from one call to
    // the next.
    u.leading.resize(sz(n1));
    for (double& v : u.leading) v = in_.read_f64();
    u.data.resize(sz(u.n) * sz(n1));
    for (double& v : u.data) v = in_.read_f64();
    if (s_.mdm.numeric_ids) {
      u.id3_num = in_.read_f64();
      u.id2_num = in_.read_f64();
    } else {
      u.id3_text = text_id(in_.read_bytes(name_field_size));
      u.id2_text = text_id(in_.read_bytes(name_field_size));
    }
    u.l2.resize(sz(s_.mdm.n2));
    for (double& v : u.l2) v = in_.read_f64();
    return true;
  }

  std::uint64_t position() const { return in_.position(); }
  void seek(std::uint64_t at) { in_.seek(at); }

  // Cuts a fixed-width name field at its first NUL, so padding after the text does not take part
  // in later comparisons.
  static std::string text_id(std::string raw) {
    raw.resize(std::strlen(raw.c_str()));
    return raw;
  }

 private:
  Engine& e_;
  const RunSettings& s_;
  ByteReader& in_;
};

// Compares at most the first 12 characters without regard to case. The shorter ID is treated as
// padded with NULs, so "ab" matches "AB" but not "ABC", and two longer IDs that differ from the
// 13th character on count as equal.
bool same_text_id(const std::string& a, const NameField& b) {
  const std::string_view bv = b.view();
  const std::size_t n = std::min<std::size_t>(12, std::max(a.size(), bv.size()));
  for (std::size_t i = 0; i < n; ++i) {
    const char x = i < a.size() ? a[i] : '\0';
    const char y = i < bv.size() ? bv[i] : '\0';
    // The casts to unsigned char are required: std::toupper is undefined for negative values other
    // than EOF, which a plain char may hold.
    if (std::toupper(static_cast<unsigned char>(x)) != std::toupper(static_cast<unsigned char>(y))) return false;
  }
  return true;
}

// Whether record i of a unit holds the missing-value code in a variable marked for deletion.
bool record_missing(const RunSettings& s, const UnitRecord& u, int i) {
  const long n1 = s.mdm.n1;
  for (long v = 1; v <= n1; ++v) {
    // The missing code is matched by exact equality, so this has to run on values as read, before
    // centring shifts them.
    if (s.deletion_vars.at(sz(v - 1)) != 0 && u.data[sz(i) * sz(n1) + sz(v - 1)] == not_given) return true;
  }
  return false;
}

// Does not return. The message goes to the report, and to the console as well unless the report
// already is the console, which avoids printing it twice.
[[noreturn]] void weight_not_positive(Fit& f, const char* level) {
  rep_printf(f.e, "%sWeights must be positive!\n", level);
  if (!f.e.report.is_console) con_printf(f.e, "%sWeights must be positive!\n", level);
  error_stop(f.e);
}

double checked_weight(Fit& f, double w, const char* level) {
  // Written as a negated comparison so that a NaN is rejected along with zero and negative
  // weights.
  if (!(w > 0.0)) weight_not_positive(f, level);
  return w;
}

// The outcome of a Bernoulli, binomial or Poisson record in the linear start:
// checked, and divided by its trials or exposure.
double checked_outcome(Fit& f, double y, double count) {
  const RunSettings& s = f.s;
  if (s.count_variable_given) {
    // The count is tested here, ahead of the division below; the negated form also stops a NaN
    // count.
    if (y < 0.0 || !(count > 0.0)) {
      con_printf(f.e, "\nError: the outcome must be greater than or equal to 0.0, and the\n%s must be greater than 0.0\n",
                 s.nonlinear_type == 2 ? "exposure" : "number of trials");
      error_stop(f.e);
    }
    if (s.nonlinear_type == 1 && y > count) {
      con_printf(f.e, "\nError: the outcome must be less than or equal to the number of trials.\n");
      error_stop(f.e);
    }
  } else if ((s.nonlinear_type == 1 && (y < 0.0 || y > 1.0)) || (s.nonlinear_type == 2 && y < 0.0)) {
    rep_printf(f.e, "\nPlease check your data.  The outcome variable %-8.8s must be %s", s.outcome_name.c_str(),
               s.nonlinear_type == 1 ? "between 0 and 1.\n\n" : "non-negative.\n\n");
    error_stop(f.e);
  }
  const double rate = y / count;
  f.pql.outcome_sum += rate;
  f.pql.m_max = std::max(f.pql.m_max, rate);
  return rate;
}

// The level-3 sums of one unit k, completed when its last level-2 unit is read.
struct Level3Sums {
  Vec xaax, xay;  // B x B, B
  double yy = 0.0;
  int units = 0;
  long records = 0;
};

}  // namespace

// Reads the unit section once in the main loop, after optional preliminary scans that rewind the
// reader. Each level-2 unit is cleaned, centred, weighted and reduced to cross-products, which are
// appended to the scratch files in reading order. Level-3 totals build up in sums until the ID
// changes. Level-2 units of one level-3 unit must therefore be adjacent in the file: an ID that
// returns later would count as a new unit.
void data_pass(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const ModelMap& m = f.m;
  const int P = m.P, B = m.B, G = m.G, Q = m.Q2, Q3 = m.Q3;
  const long n1 = s.mdm.n1, n2 = s.mdm.n2;
  const long K = s.mdm.num_l3_units;
  // The fit's dimension names differ from the local ones: f.P holds Q3, the number of random
  // level-3 effects, while the local P counts the level-1 design columns.
  f.Q = Q;
  f.P = Q3;
  f.F = G;
  const bool memory = e.run.units_in_memory != 0;
  f.ata.open(e, "ata_file", memory);
  f.aty.open(e, "aty_file", memory);
  f.bta.open(e, "bta_file", memory);
  f.xta.open(e, "xta_file", false);
  f.ols.open(e, "unit_ols_file", false);
  f.cfile.open(e, "c_file", false);
  f.rfile.open(e, "r_file", false);
  f.l2data.open(e, "l2_data_file", false);
  f.resid.open(e, "residual_file", false);
  f.keep_l1rows = s.resfil_wanted[0] != 0 || s.resfil_wanted[1] != 0 || s.graph_requested != 0;
  if (f.keep_l1rows) f.l1rows.open(e, "level1_residual_rows", false);
  const bool laplace_rows = s.laplace6 && !f.pql.population_average;
  if (laplace_rows) f.laplace_rows.open(e, "laplace_rows", false);

  f.weighting = s.l1_weight_var != 0 || s.l2_weight_var != 0 || s.l3_weight_var != 0;
  f.level12_weights = s.l1_weight_var != 0 || s.l2_weight_var != 0;
  const bool precision = s.l1_weight_var != 0 || s.vknown_var != 0;

  // Everything accumulated below is reset here, so a repeated pass starts from zero and does not
  // add to the totals of the previous one.
  f.l2_per_l3.assign(sz(K), 0);
  f.l1_per_l3.assign(sz(K), 0);
  f.yy_by_l3.assign(sz(K), 0.0);
  f.xtx_by_l3.assign(sz(K) * sz(G) * sz(G), 0.0);
  f.xty_by_l3.assign(sz(K) * sz(G), 0.0);
  f.xtb_by_l3.assign(sz(K) * sz(G) * sz(Q3), 0.0);
  f.btb_by_l3.assign(sz(K) * sz(Q3) * sz(Q3), 0.0);
  f.bty_by_l3.assign(sz(K) * sz(Q3), 0.0);
  f.d_by_l3.assign(sz(K) * sz(Q3) * sz(Q3), 0.0);
  f.u_by_l3.assign(sz(K) * sz(Q3), 0.0);
  f.w_by_l3.assign(sz(K) * sz(B) * sz(G), 0.0);
  f.level3_weights.assign(sz(K), 1.0);
  f.level2_weights.clear();
  f.unit_records.clear();
  f.unit_raw_records.clear();
  f.l2_ids_num.clear();
  f.l2_ids_text.clear();
  f.yy = 0.0;

  UnitReader reader(e, s);
  reader.seek(s.mdm.group_records_offset);

  // Level-1 weight means per level-3 unit (only a level-1 weight given).
  Vec l3_weight_means;
  const bool l1_weight_only = s.l1_weight_var != 0 && s.l2_weight_var == 0 && s.l3_weight_var == 0;
  // This scan averages the unit means of the level-1 weight, not the single records: two units
  // with means 1 and 3 give 2 whatever their sizes. The reader is put back afterwards so that the
  // main loop sees the same units.
  if (l1_weight_only) {
    const std::uint64_t start = reader.position();
    l3_weight_means.assign(sz(K), 0.0);
    std::vector<int> counts(sz(K), 0);
    UnitRecord u;
    long k = -1;
    std::string last_text;
    double last_num = 0.0;
    while (reader.next(u)) {
      const bool same = k >= 0 && (s.mdm.numeric_ids ? u.id3_num == last_num : u.id3_text == last_text);
      // The index stops at K - 1, which keeps the writes below inside arrays of length K. A
      // surplus of level-3 units is reported by the main loop.
      if (!same && k + 1 < K) ++k;
      last_num = u.id3_num;
      last_text = u.id3_text;
      const double w = u.leading[sz(s.l1_weight_var - 1)];
      if (w != not_given) l3_weight_means[sz(k)] += w;
      ++counts[sz(k)];
    }
    for (long j = 0; j < K; ++j) {
      if (counts[sz(j)] > 0) l3_weight_means[sz(j)] /= counts[sz(j)];
    }
    reader.seek(start);
  }
  // The outcome's categories in multinomial and ordinal runs, once.
  if (s.multinomial_run && f.categories.values.empty()) {
    const std::uint64_t start = reader.position();
    Vec values;
    std::vector<long> counts;
    UnitRecord u;
    while (reader.next(u)) {
      for (int i = 0; i < u.n; ++i) {
        // Applies the same deletion rule as the main loop, so a category found only in deleted
        // records is not counted.
        if (!s.mdm.delete_now && record_missing(s, u, i)) continue;
        count_category(f, u.data[sz(i) * sz(n1) + sz(s.outcome_index - 1)], values, counts);
      }
    }
    finish_categories(f, values, counts);
    reader.seek(start);
  }
  // Grand means of the weights from the MDM header.
  const double m1 = s.l1_weight_var != 0 ? s.mdm.means.at(sz(s.l1_weight_var - 1)) : 1.0;
  const double m2 = s.l2_weight_var != 0 ? s.mdm.means.at(sz(n1 + s.l2_weight_var - 1)) : 1.0;
  const double m3 = s.l3_weight_var != 0 ? s.mdm.means.at(sz(n1 + n2 + s.l3_weight_var - 1)) : 1.0;

  // Work buffers sized once and overwritten for each unit. A, y and outcomes depend on the number
  // of records and are sized inside the loop.
  Vec A, y, outcomes, ata(sz(P) * sz(P)), aty(sz(P)), x(sz(P) * sz(B)), xaa(sz(B) * sz(P)), xaax(sz(B) * sz(B)),
      xay(sz(B)), wxaa(sz(G) * sz(P)), zz(sz(Q) * sz(Q)), zy(sz(Q)), ba(sz(Q3) * sz(Q)), xa(sz(G) * sz(Q)),
      inv(sz(Q) * sz(Q)), l2v(sz(n2)), l3means(sz(n2)), pi(sz(P));
  Level3Sums sums;
  sums.xaax.assign(sz(B) * sz(B), 0.0);
  sums.xay.assign(sz(B), 0.0);
  Vec l2_weight_list;  // level-2 weights of the current level-3 unit (mean normalisation)
  std::vector<double> pending_w2;

  // Turns the finished sums of level-3 unit k into its stored products. It must run while k still
  // names that unit, because it reads the design W_k from f.w_by_l3. A negative k, before the
  // first unit or after an empty section, is ignored.
  const auto close_level3 = [&](long k) {
    if (k < 0) return;
    const double* w = &f.w_by_l3[sz(k) * sz(B) * sz(G)];
    // X'X_k = W' (sum X'A'AX) W, X'y_k, X'B_k, B'B_k, B'y_k.
    Vec t(sz(G) * sz(B));
    mat_mul_at_b(G, B, B, w, sums.xaax.data(), t.data());
    mat_mul(G, B, G, t.data(), w, &f.xtx_by_l3[sz(k) * sz(G) * sz(G)]);
    mat_mul_at_b(G, B, 1, w, sums.xay.data(), &f.xty_by_l3[sz(k) * sz(G)]);
    for (int a = 0; a < G; ++a) {
      for (int b = 0; b < Q3; ++b) {
        // The random level-3 design merely selects coefficients, so X'B_k consists of columns of t
        // = W' (sum X'A'AX) and needs no further multiplication. B'B_k and B'y_k are picked out of
        // the sums below in the same way.
        f.xtb_by_l3[sz(k) * sz(G) * sz(Q3) + sz(a) * sz(Q3) + sz(b)] = t[sz(a) * sz(B) + sz(m.random_beta[sz(b)])];
      }
    }
    for (int a = 0; a < Q3; ++a) {
      const int ra = m.random_beta[sz(a)];
      f.bty_by_l3[sz(k) * sz(Q3) + sz(a)] = sums.xay[sz(ra)];
      for (int b = 0; b < Q3; ++b) {
        f.btb_by_l3[sz(k) * sz(Q3) * sz(Q3) + sz(a) * sz(Q3) + sz(b)] =
            sums.xaax[sz(ra) * sz(B) + sz(m.random_beta[sz(b)])];
      }
    }
    f.yy_by_l3[sz(k)] = sums.yy;
    f.l2_per_l3[sz(k)] = sums.units;
    f.l1_per_l3[sz(k)] = sums.records;
    std::fill(sums.xaax.begin(), sums.xaax.end(), 0.0);
    std::fill(sums.xay.begin(), sums.xay.end(), 0.0);
    sums.yy = 0.0;
    sums.units = 0;
    sums.records = 0;
  };

  UnitRecord u;
  long k = -1;
  long N = 0;
  long kept_total = 0;
  std::uint64_t unit_start = reader.position();
  while (reader.next(u)) {
    // A new level-3 unit whenever the ID differs from the current table entry.
    const bool same = k >= 0 && (s.mdm.numeric_ids ? u.id3_num == s.mdm.l3_numeric_ids.at(sz(k))
                                                    : same_text_id(u.id3_text, s.mdm.l3_char_ids.at(sz(k))));
    if (!same) {
      // The previous unit is closed before k moves on; the other order would store its sums under
      // the new unit's index.
      close_level3(k);
      ++k;
      // The header's K sizes all the level-3 arrays, so an extra unit must stop the run before
      // anything is written at index k.
      if (k >= K) {
        con_printf(e, "Not a valid mdm file.\n");
        error_stop(e);
      }
      build_level3_design(s, m, k, &f.w_by_l3[sz(k) * sz(B) * sz(G)]);
      // Means of the level-2 values over the level-2 units of this level-3 unit.
      bool centred_within = false;
      for (long v = 1; v <= n2; ++v) centred_within = centred_within || s.l2_centering.at(sz(v)) == 1;
      // The mean is needed before the first level-2 unit is processed, so the loop reads ahead to
      // the next ID and then seeks back. The current unit supplies the first term and count = 1;
      // values 2, 4 and 9 give 15 / 3 = 5. Weighted runs need it too, because level-2 weights are
      // divided by their mean in the level-3 unit.
      if (centred_within || f.weighting) {
        const std::uint64_t here = reader.position();
        std::copy(u.l2.begin(), u.l2.end(), l3means.begin());
        int count = 1;
        UnitRecord ahead;
        while (reader.next(ahead)) {
          const bool same_k = s.mdm.numeric_ids ? ahead.id3_num == u.id3_num : ahead.id3_text == u.id3_text;
          if (!same_k) break;
          for (long v = 0; v < n2; ++v) l3means[sz(v)] += ahead.l2[sz(v)];
          ++count;
        }
        for (double& v : l3means) v /= count;
        reader.seek(here);
      }
      if (s.l3_weight_var != 0) {
        f.level3_weights[sz(k)] =
            checked_weight(f, s.mdm.l3_data.at(sz(k) * sz(s.mdm.n3) + sz(s.l3_weight_var - 1)), "Level-3 ") / m3;
      } else if (s.l2_weight_var != 0) {
        // Without a level-3 weight, the mean level-2 weight of the unit becomes its level-3
        // weight; the spread around that mean goes into w2 below.
        f.level3_weights[sz(k)] = l3means[sz(s.l2_weight_var - 1)];
      }
    }
    (void)unit_start;
    // Run-time deletion.
    const int raw = u.n;
    int n = u.n;
    if (!s.mdm.delete_now) {
      int kept = 0;
      for (int i = 0; i < u.n; ++i) {
        if (record_missing(s, u, i)) continue;
        // Kept records are moved down in place. kept never exceeds i, so no record is overwritten
        // before it has been examined: if record 1 of 0, 1, 2 is missing, record 2 moves to place
        // 1 and n becomes 2.
        if (kept != i) {
          std::copy_n(&u.data[sz(i) * sz(n1)], n1, &u.data[sz(kept) * sz(n1)]);
        }
        ++kept;
      }
      n = kept;
      std::vector<int> role(sz(n1 + 1), 1);
      // The means read from the file may include records just deleted, so they are recomputed from
      // the kept ones before being used for centring.
      column_means_nonmissing(n, static_cast<int>(n1), u.data.data(), u.leading.data(), role.data());
    }
    // These values are copied now because the centring below changes u.data in place; the residual
    // rows are to show them uncentred.
    Vec selected;
    if (f.keep_l1rows) {
      for (int i = 0; i < n; ++i) {
        for (int v : s.res1_list_l1) selected.push_back(u.data[sz(i) * sz(n1) + sz(v - 1)]);
        for (int c = 0; c < P; ++c) {
          const int slot = m.l1_slot[sz(c)];
          if (slot > 0 && slot <= n1) selected.push_back(u.data[sz(i) * sz(n1) + sz(slot - 1)]);
        }
      }
      // The unit's level-2 values go first, followed further down by one row per kept record; a
      // reader of this file has to follow that order.
      f.l1rows.write(u.l2.data(), sz(n2));
    }
    // Centring of the level-1 and level-2 variables.
    for (int c = 0; c < P; ++c) {
      const int slot = m.l1_slot[sz(c)];
      const int code = slot > 0 ? s.l1_centering.at(sz(slot)) : 0;
      if (code == 0) continue;
      // Code 1 centres on the unit's own mean, any other nonzero code on the grand mean from the
      // header.
      const double mean = code == 1 ? u.leading[sz(slot - 1)] : s.mdm.means.at(sz(slot - 1));
      for (int i = 0; i < n; ++i) u.data[sz(i) * sz(n1) + sz(slot - 1)] -= mean;
    }
    for (long v = 1; v <= n2; ++v) {
      const int code = s.l2_centering.at(sz(v));
      // The centred values go into a separate vector, so u.l2 stays raw for the level-2 weight
      // read further down.
      l2v[sz(v - 1)] = u.l2[sz(v - 1)] - (code == 1 ? l3means[sz(v - 1)] : code == 2 ? s.mdm.means.at(sz(n1 + v - 1)) : 0.0);
    }
    // Weights.
    double w2 = 1.0;
    double unit_l1_mean = 1.0;
    if (s.l1_weight_var != 0) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += checked_weight(f, u.data[sz(i) * sz(n1) + sz(s.l1_weight_var - 1)], "Level-1 ");
      // Dividing by this mean makes the level-1 weights of a unit average 1: weights 1 and 3 have
      // mean 2 and become 0.5 and 1.5. A unit with no records left gets 1.0 and avoids 0 / 0.
      unit_l1_mean = n > 0 ? sum / n : 1.0;
    }
    if (s.l2_weight_var != 0) {
      const double w = checked_weight(f, u.l2[sz(s.l2_weight_var - 1)], "Level-2 ");
      // With a level-3 weight the level-2 weight is scaled by its grand mean, otherwise by its
      // mean within the level-3 unit. In the second case weights 2 and 6 become 0.5 and 1.5, and
      // their mean 4 is kept as the level-3 weight.
      w2 = s.l3_weight_var != 0 ? w / m2 : w / l3means[sz(s.l2_weight_var - 1)];
    } else if (s.l1_weight_var != 0) {
      w2 = unit_l1_mean / m1;
      if (s.l3_weight_var == 0) f.level3_weights[sz(k)] = unit_l1_mean / l3_weight_means[sz(k)];
    }
    if (f.weighting) f.level2_weights.push_back(w2);
    // Design rows, precision-weighted; nonlinear runs take the raw outcome in
    // their linear start and the working outcome and weight afterwards.
    build_level2_design(s, m, l2v.data(), x.data());
    // While f.pql.call is 0 the run is in its linear start and has no coefficients to linearise
    // around.
    const bool linearised = (s.nonlinear_run || s.multinomial_run) && f.pql.call > 0;
    if (linearised) {
      // The size of f.unit_records serves as the zero-based index of this level-2 unit, which
      // holds because the unit is not pushed until the end of the loop body.
      pql_unit_coefficients(f, k, static_cast<long>(f.unit_records.size()), &f.w_by_l3[sz(k) * sz(B) * sz(G)],
                            x.data(), pi.data());
    }
    // Multinomial and ordinal records give C - 1 working rows each.
    const int per_record = s.multinomial_run ? s.num_categories - 1 : 1;
    // With 10 records and 4 categories this gives 10 * 3 = 30 rows; other runs have one row per
    // record.
    const int rows = n * per_record;
    A.assign(sz(rows) * sz(P), 0.0);
    y.assign(sz(rows), 0.0);
    outcomes.assign(sz(n), 0.0);
    for (int i = 0; i < n; ++i) {
      const double* rec = &u.data[sz(i) * sz(n1)];
      double factor = 1.0;
      if (precision) {
        const double w1 = s.l1_weight_var != 0 ? rec[s.l1_weight_var - 1] / unit_l1_mean : 1.0;
        const double v = s.vknown_var != 0 ? checked_weight(f, rec[s.vknown_var - 1], "Variance known") : 1.0;
        // Row and outcome are both multiplied by the square root, so their products carry the full
        // precision w1 / v. With w1 = 1.5 and v = 6 the factor is 0.5 and the products are scaled
        // by 0.25.
        factor = std::sqrt(w1) / std::sqrt(v);
      }
      if (s.multinomial_run) {
        categorical_rows(f, rec, linearised ? pi.data() : nullptr, factor, &A[sz(i) * sz(per_record) * sz(P)],
                         &y[sz(i) * sz(per_record)]);
        continue;
      }
      double* row = &A[sz(i) * sz(P)];
      for (int c = 0; c < P; ++c) {
        const int slot = m.l1_slot[sz(c)];
        row[c] = slot == 0 ? 1.0 : rec[slot - 1];
      }
      double outcome = rec[s.outcome_index - 1];
      // Written before the outcome is transformed and the row is scaled, so this file holds the
      // unweighted design row and the outcome as read.
      if (laplace_rows) {
        f.laplace_rows.write(row, sz(P));
        f.laplace_rows.write(&outcome, 1);
      }
      if (s.nonlinear_run) {
        const double count = s.count_variable_given ? rec[s.count_variable - 1] : 1.0;
        if (!linearised) {
          outcome = checked_outcome(f, outcome, count);
        } else {
          double eta = 0.0;
          // The linear predictor needs the unscaled row, so it is formed before the factor is
          // applied.
          for (int c = 0; c < P; ++c) eta += row[c] * pi[sz(c)];
          if (f.pql.population_average && !f.pql.marginal_gamma) eta = pql_marginal_predictor(f, row, x.data(), eta);
          double w = 0.0;
          outcome = pql_working_outcome(f, eta, outcome, count, w);
          // The working weight joins the precision as a square root, for the same reason as above.
          // It is known only after pql_working_outcome has set w.
          factor *= std::sqrt(w);
        }
      }
      for (int c = 0; c < P; ++c) row[c] *= factor;
      y[sz(i)] = outcome * factor;
      // Kept without the factor for the residual rows, whereas y holds the scaled value.
      outcomes[sz(i)] = outcome;
    }
    // The residual files' rows: the unweighted design row and the (working) outcome.
    if (f.keep_l1rows) {
      Vec row;
      for (int i = 0; i < n; ++i) {
        const double* rec = &u.data[sz(i) * sz(n1)];
        row.clear();
        for (int c = 0; c < P; ++c) {
          const int slot = m.l1_slot[sz(c)];
          // The design row is rebuilt from the record because A already carries the weights. The
          // constant term, slot 0, is written as 1.
          row.push_back(slot == 0 || slot > n1 ? 1.0 : rec[slot - 1]);
        }
        row.push_back(outcomes[sz(i)]);
        // The selected values lie one record after another in equal blocks of ns, so record i owns
        // the range from i * ns to (i + 1) * ns.
        const std::size_t ns = selected.size() / sz(std::max(n, 1));
        row.insert(row.end(), selected.begin() + static_cast<long>(sz(i) * ns),
                   selected.begin() + static_cast<long>(sz(i + 1) * ns));
        f.l1rows.write(row.data(), row.size());
      }
    }
    double yy = 0.0;
    for (int i = 0; i < rows; ++i) yy += y[sz(i)] * y[sz(i)];
    // The level-2 weight enters the level-3 sums here, while f.yy is summed without it and is
    // replaced at the end of a weighted run.
    const double wl = f.level12_weights ? w2 : 1.0;
    f.yy += yy;
    sums.yy += wl * yy;
    // A'A, A'y, X, and the products of the unit.
    mat_mul_at_b(P, rows, P, A.data(), A.data(), ata.data());
    mat_mul_at_b(P, rows, 1, A.data(), y.data(), aty.data());
    mat_mul_at_b(B, P, P, x.data(), ata.data(), xaa.data());
    mat_mul(B, P, B, xaa.data(), x.data(), xaax.data());
    mat_mul_at_b(B, P, 1, x.data(), aty.data(), xay.data());
    for (std::size_t i = 0; i < xaax.size(); ++i) sums.xaax[i] += wl * xaax[i];
    for (std::size_t i = 0; i < xay.size(); ++i) sums.xay[i] += wl * xay[i];
    ++sums.units;
    sums.records += n;
    // Not multiplied by w2, and neither are the unit products written below; the weight is stored
    // separately in f.level2_weights.
    mat_mul_at_b(G, B, P, &f.w_by_l3[sz(k) * sz(B) * sz(G)], xaa.data(), wxaa.data());
    for (int a = 0; a < Q; ++a) {
      // The random level-1 effects are a subset of the P columns, so the unit matrices are picked
      // from those already computed. With random_pi = {0, 2}, zz takes rows and columns 0 and 2 of
      // A'A.
      const int ca = m.random_pi[sz(a)];
      zy[sz(a)] = aty[sz(ca)];
      for (int b = 0; b < Q; ++b) zz[sz(a) * sz(Q) + sz(b)] = ata[sz(ca) * sz(P) + sz(m.random_pi[sz(b)])];
      for (int r = 0; r < Q3; ++r) ba[sz(r) * sz(Q) + sz(a)] = xaa[sz(m.random_beta[sz(r)]) * sz(P) + sz(ca)];
      for (int g = 0; g < G; ++g) xa[sz(g) * sz(Q) + sz(a)] = wxaa[sz(g) * sz(P) + sz(ca)];
    }
    // Unit OLS.
    double cond = 0.0;
    // The order matters: the matrix is checked only if the inversion succeeded, and cond is read
    // only after the check has passed and filled it.
    const bool computable = invert(Q, zz.data(), inv.data()) == 0 &&
                            check_covariance_matrix(1, Q, zz.data(), &cond, Q) == 0 && cond <= 10000000.0;
    if (!computable) {
      std::fill(inv.begin(), inv.end(), 0.0);
      // A unit without usable OLS estimates still gets an entry, marked by the missing code in its
      // first element. With more than one random effect, the first element of the second row
      // carries the record count.
      inv[0] = not_given;
      if (Q > 1) inv[sz(Q)] = n;
    }
    // One entry per level-2 unit goes to each of these files and lists, including units that have
    // no usable OLS. Skipping one would shift all later units against the others, since they are
    // matched by position.
    f.ata.write_packed(Q, zz.data());
    f.aty.write(zy.data(), sz(Q));
    f.bta.write(ba.data(), ba.size());
    f.xta.write(xa.data(), xa.size());
    f.ols.write_packed(Q, inv.data());
    f.l2data.write(l2v.data(), l2v.size());
    f.unit_records.push_back(n);
    f.unit_raw_records.push_back(raw);
    if (s.mdm.numeric_ids) {
      f.l2_ids_num.push_back(u.id2_num);
    } else {
      f.l2_ids_text.push_back(u.id2_text);
    }
    N += n;
    kept_total += n;
    unit_start = reader.position();
  }
  // The last level-3 unit has no following ID to trigger its closing, so it is closed here.
  close_level3(k);
  // The number of level-3 units actually met, which can be smaller than the header's K; the arrays
  // keep the length K.
  f.K = k + 1;
  f.J = static_cast<long>(f.unit_records.size());
  f.N = N;
  f.max_l2_per_l3 = 0;
  for (int c : f.l2_per_l3) f.max_l2_per_l3 = std::max(f.max_l2_per_l3, c);
  (void)kept_total;
  // Fixed-effects normal equations, level-3 weighted (weights normalised to mean 1).
  if (f.weighting) {
    double mean = 0.0;
    for (long j = 0; j < f.K; ++j) mean += f.level3_weights[sz(j)];
    mean /= static_cast<double>(f.K);
    // Level-3 weights 2 and 6 have mean 4 and become 0.5 and 1.5. This has to wait until all units
    // are read, and it must precede the weighted sums below.
    for (double& w : f.level3_weights) w /= mean;
  }
  f.xtx.assign(sz(G) * sz(G), 0.0);
  f.xty.assign(sz(G), 0.0);
  for (long j = 0; j < f.K; ++j) {
    const double w3 = f.weighting ? f.level3_weights[sz(j)] : 1.0;
    // f.xtx.size() is G * G, which is also the length of one unit's block in xtx_by_l3.
    for (std::size_t i = 0; i < f.xtx.size(); ++i) f.xtx[i] += w3 * f.xtx_by_l3[sz(j) * f.xtx.size() + i];
    for (std::size_t i = 0; i < f.xty.size(); ++i) f.xty[i] += w3 * f.xty_by_l3[sz(j) * f.xty.size() + i];
  }
  if (f.weighting) {
    // The unweighted total from the loop is replaced. yy_by_l3 already includes any level-2
    // weights, so only the level-3 weight is applied here.
    f.yy = 0.0;
    for (long j = 0; j < f.K; ++j) f.yy += f.level3_weights[sz(j)] * f.yy_by_l3[sz(j)];
  }
}

}  // namespace trv::trv3
