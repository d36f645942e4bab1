// Unit design matrices, the variance-component routines and the per-unit streams.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "estimation/fit.h"
#include "shared/jacobi.h"

namespace trv::trv3 {

namespace {

// Keeps per-unit matrices in sequential streams, in memory or in a scratch file, and builds the
// index maps and design matrices that link the coefficients of the three levels. The streams hold
// no unit numbers, so units must be read back in the order they were written, after a rewind. Tau
// matrices are full, symmetric and stored by rows, whereas the packed streams and the equality
// codes run over the lower triangle; the Tau routines work in place. The inversion routines report
// failure through their result and drop the math errors of a failed try.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }

}  // namespace

// A scratch file that is already open is kept and only rewound, so opening again does not create a
// second one.
void UnitStream::open(Engine& e, const char* name, bool in_memory) {
  e_ = &e;
  name_ = name;
  memory_ = in_memory;
  if (!memory_ && file_ == nullptr) file_ = open_scratch_file(e);
  rewind();
}

void UnitStream::close() {
  if (file_ != nullptr && e_ != nullptr) close_scratch_file(*e_, file_);
  file_ = nullptr;
  data_.clear();
}

void UnitStream::rewind() {
  pos_ = 0;
  if (file_ != nullptr) rewind_scratch(file_);
}

void UnitStream::write(const double* values, std::size_t n) {
  if (memory_) {
    // The buffer only grows: after a rewind, writing overwrites from the start, and a shorter
    // second pass leaves the old tail readable.
    if (data_.size() < pos_ + n) data_.resize(pos_ + n);
    std::memcpy(data_.data() + pos_, values, n * sizeof(double));
    pos_ += n;
    return;
  }
  write_bytes(*e_, values, n * sizeof(double), file_);
}

void UnitStream::read(double* values, std::size_t n) {
  if (memory_) {
    if (pos_ + n > data_.size()) fatal_error(*e_, 4, name_);
    std::memcpy(values, data_.data() + pos_, n * sizeof(double));
    pos_ += n;
    return;
  }
  if (read_bytes(values, n * sizeof(double), file_) == 0) fatal_error(*e_, 4, name_);
}

// Only the lower triangle is stored, by rows, so the matrix must be symmetric: n = 3 gives 6
// numbers, in the order (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
void UnitStream::write_packed(int n, const double* a) {
  work_.resize(sz(n) * sz(n + 1) / 2);
  std::size_t p = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) work_[p++] = a[sz(i) * sz(n) + sz(j)];
  }
  write(work_.data(), work_.size());
}

void UnitStream::read_packed(int n, double* a) {
  work_.resize(sz(n) * sz(n + 1) / 2);
  read(work_.data(), work_.size());
  std::size_t p = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      a[sz(i) * sz(n) + sz(j)] = work_[p];
      a[sz(j) * sz(n) + sz(i)] = work_[p++];
    }
  }
}

// Each call moves the streams on by one unit. Without with_ols the ols stream stays where it is,
// so mixing both kinds of call in one pass would pair a unit with another unit's ols matrix.
void UnitItems::read(Fit& f, bool with_ols) {
  const int Q = f.Q, P = f.P, F = f.F;
  zz.resize(sz(Q) * sz(Q));
  zy.resize(sz(Q));
  ba.resize(sz(P) * sz(Q));
  xa.resize(sz(F) * sz(Q));
  f.ata.read_packed(Q, zz.data());
  f.aty.read(zy.data(), zy.size());
  f.bta.read(ba.data(), ba.size());
  f.xta.read(xa.data(), xa.size());
  if (!with_ols) return;
  ols.resize(sz(Q) * sz(Q));
  f.ols.read_packed(Q, ols.data());
}

void rewind_unit_streams(Fit& f) {
  f.ata.rewind();
  f.aty.rewind();
  f.bta.rewind();
  f.xta.rewind();
  f.ols.rewind();
}

ModelMap make_model_map(const RunSettings& s) {
  ModelMap m;
  m.intercept = s.model(0, 0) == 1;
  const int blocks = s.multinomial_run && !s.ordinal_run ? s.blocks : 1;
  for (int b = 0; b < blocks; ++b) {
    int c = 0;
    for (int k = 0; k < s.num_l1_slots; ++k) {
      if (s.model(b, k) != 1) continue;
      m.l1_slot.push_back(k);
      m.l1_block.push_back(b);
      // The index counts only the slots in the model, afresh in each block: slots 0 and 3 in use
      // get indexes 0 and 1.
      m.l1_index.push_back(c++);
    }
  }
  m.P = static_cast<int>(m.l1_slot.size());
  std::vector<int> block_betas(sz(blocks), 0);
  for (int c = 0; c < m.P; ++c) {
    const int b = m.l1_block[sz(c)];
    if (!m.fixed2(s, c)) m.random_pi.push_back(c);
    const int n2 = s.row2_length(b, m.l1_index[sz(c)]);
    for (int t = 0; t < n2; ++t) {
      const int r = static_cast<int>(m.beta_coef.size());
      m.beta_coef.push_back(c);
      m.beta_term.push_back(t);
      // beta_index restarts at 0 in each block, while r numbers the betas across all blocks.
      m.beta_index.push_back(block_betas[sz(b)]++);
      if (!m.fixed3(s, r)) m.random_beta.push_back(r);
      const int n3 = m.row3_length(s, r);
      for (int g = 0; g < n3; ++g) m.gamma_beta.push_back(r);
    }
  }
  m.B = static_cast<int>(m.beta_coef.size());
  m.Gfull = static_cast<int>(m.gamma_beta.size());
  m.G = m.Gfull - s.num_folded_gammas;
  m.Q2 = static_cast<int>(m.random_pi.size());
  m.Q3 = static_cast<int>(m.random_beta.size());
  // The count of variance components: both lower triangles and sigma^2. Q2 = 2 and Q3 = 1 give 3 +
  // 1 + 1 = 5.
  m.T = m.Q2 * (m.Q2 + 1) / 2 + m.Q3 * (m.Q3 + 1) / 2 + 1;
  for (int v = 1; v <= s.mdm.n1; ++v) {
    bool used = false;
    for (int b = 0; b < blocks; ++b) used = used || s.model(b, v) != 0;
    if (used) m.used_vars.push_back(v);
  }
  return m;
}

void build_level3_design(const RunSettings& s, const ModelMap& m, long k, double* w) {
  const int cols = m.Gfull;
  Vec full(sz(m.B) * sz(cols), 0.0);
  int c = 0;
  for (int r = 0; r < m.B; ++r) {
    const int n3 = m.row3_length(s, r);
    // The column c runs on across rows, so each beta has its own stretch of gamma columns and the
    // rest of its row stays 0.
    for (int t = 0; t < n3; ++t, ++c) {
      const int v = m.eq3(s, r, t);
      // Variable numbers start at 1, with 0 for the intercept: k = 2, n3 = 5 and v = 3 read
      // element 12.
      full[sz(r) * sz(cols) + sz(c)] = v == 0 ? 1.0 : s.mdm.l3_data.at(sz(k) * sz(s.mdm.n3) + sz(v - 1));
    }
  }
  if (s.num_folded_gammas == 0) {
    std::memcpy(w, full.data(), full.size() * sizeof(double));
    return;
  }
  mat_mul(m.B, cols, m.G, full.data(), s.constraint_matrix.data(), w);
}

// Fills a P by B matrix in which column r has its one entry in the row of the level-1 coefficient
// that beta r belongs to.
void build_level2_design(const RunSettings& s, const ModelMap& m, const double* l2_values, double* x) {
  std::fill(x, x + sz(m.P) * sz(m.B), 0.0);
  for (int r = 0; r < m.B; ++r) {
    const int v = m.eq2(s, r);
    x[sz(m.beta_coef[sz(r)]) * sz(m.B) + sz(r)] = v == 0 ? 1.0 : l2_values[v - 1];
  }
}

// Takes the changes as a geometric series with one common ratio r and jumps to its limit. On entry
// r is the ratio for sigma^2, or 0 to leave it out; on return it is the mean ratio. Successive
// values 1, 2, 2.5 of a single element give r = 0.5 and the new value 0.5 / 0.5 + 2 = 3.
int extrapolate_taus(int q, int p, double& r, double* tpi, const double* tpi1, const double* tpi2, double* tb,
                     const double* tb1, const double* tb2) {
  int count = q * (q + 1) / 2 + p * (p + 1) / 2 + (r != 0.0 ? 1 : 0);
  double sum = r;
  const auto ratios = [&](int n, const double* x, const double* x1, const double* x2) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        const std::size_t at = sz(i) * sz(n) + sz(j);
        if (x1[at] == 0.0) {
          --count;
          continue;
        }
        sum += (x[at] - x1[at]) / (x1[at] - x2[at]);
      }
    }
  };
  ratios(q, tpi, tpi1, tpi2);
  ratios(p, tb, tb1, tb2);
  r = sum / count;
  // Two equal earlier iterates, or no element left to average, make r non-finite and end here too.
  // The Tau matrices are still unchanged at this point, but r is already overwritten.
  if (!std::isfinite(r) || r <= 0.01 || r > 0.985) return 0;
  const auto apply = [&](int n, double* x, const double* x1) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        const std::size_t at = sz(i) * sz(n) + sz(j);
        if (x1[at] == 0.0) continue;
        x[at] = (x[at] - x1[at]) / (1.0 - r) + x1[at];
        x[sz(j) * sz(n) + sz(i)] = x[at];
      }
    }
  };
  apply(q, tpi, tpi1);
  apply(p, tb, tb1);
  return 1;
}

// Elements whose codes share an absolute value k all take the group's mean: for n = 2, codes 1, 0,
// 1 turn the packed values 4, 1, 6 into 5, 1, 5. Code 0, or a missing code, leaves an element
// alone.
void apply_tau_constraints(int n, double* tau, const std::vector<int>& codes) {
  const std::size_t positions = sz(n) * sz(n + 1) / 2;
  Vec work(positions);
  std::size_t p = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) work[p++] = tau[sz(i) * sz(n) + sz(j)];
  }
  const auto code = [&](std::size_t q) { return q < codes.size() ? codes[q] : 0; };
  Vec table(positions + 1, 0.0);
  for (std::size_t q = 0; q < positions; ++q) {
    const int k = code(q);
    // Only a positive code sets a group's mean; elements with the negative code are averaged in
    // and receive it as well.
    if (k <= 0) continue;
    double sum = 0.0;
    int members = 0;
    for (std::size_t o = 0; o < positions; ++o) {
      if (std::abs(code(o)) == k) {
        sum += work[o];
        ++members;
      }
    }
    if (sz(k) < table.size()) table[sz(k)] = sum / members;
  }
  for (std::size_t q = 0; q < positions; ++q) {
    const int k = std::abs(code(q));
    if (k != 0 && sz(k) < table.size()) work[q] = table[sz(k)];
  }
  p = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      tau[sz(i) * sz(n) + sz(j)] = work[p];
      tau[sz(j) * sz(n) + sz(i)] = work[p++];
    }
  }
}

// The given values are laid out as the full matrix and nothing is mirrored, so both halves must be
// given alike to keep Tau symmetric.
void apply_tau_estimates(int n, double* tau, const std::vector<double>& given) {
  for (std::size_t i = 0; i < sz(n) * sz(n) && i < given.size(); ++i) {
    if (given[i] != not_given) tau[i] = given[i];
  }
}

void apply_tau_given_and_equal(Fit& f, int level, Vec& tau) {
  const RunSettings& s = f.s;
  if (level == 2) {
    // Given values go in before the equalities, so a given element that is also tied enters the
    // mean and may be changed by it.
    if (s.seen.esttau2) apply_tau_estimates(f.Q, tau.data(), s.tau_pi_given);
    if (s.seen.contau2) apply_tau_constraints(f.Q, tau.data(), s.tau_pi_equal);
  } else {
    if (s.seen.esttau3) apply_tau_estimates(f.P, tau.data(), s.tau_beta_given);
    if (s.seen.contau3) apply_tau_constraints(f.P, tau.data(), s.tau_beta_equal);
  }
}

// A matrix that fails to invert or fails the test: the math errors of the attempt are
// forgotten, as its values are not used.
bool inverse_beside_tau(int P, const double* X, const Vec& tau, double s, double* out) {
  // With Tau = CC', the result C (C'XC + sI)^-1 C' equals (X + s Tau^-1)^-1 where Tau inverts, but
  // it also exists for a singular Tau. For P = 1, X = 3, Tau = 4, s = 2: C = 2, M = 14 and the
  // result is 4/14, the same as 1/3.5.
  Vec packed, v, e;
  for (int i = 0; i < P; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(tau[sz(i) * sz(P) + sz(j)]);
  engines::jacobi(P, packed, v, e, 1.0e-12);
  Vec C(sz(P) * sz(P)), XC(sz(P) * sz(P)), M(sz(P) * sz(P)), Mi(sz(P) * sz(P)), CM(sz(P) * sz(P));
  // Rounding can leave a zero eigenvalue slightly negative; it is cut to 0 so that the square root
  // is not NaN.
  for (int i = 0; i < P; ++i)
    for (int c = 0; c < P; ++c) C[sz(i) * sz(P) + sz(c)] = v[sz(c) * sz(P) + sz(i)] * std::sqrt(std::max(e[sz(c)], 0.0));
  mat_mul(P, P, P, X, C.data(), XC.data());
  mat_mul_at_b(P, P, P, C.data(), XC.data(), M.data());
  for (int i = 0; i < P; ++i) M[sz(i) * sz(P) + sz(i)] += s;
  if (invert(P, M.data(), Mi.data()) != 0) return false;
  mat_mul(P, P, P, C.data(), Mi.data(), CM.data());
  mat_mul_a_bt(P, P, P, CM.data(), C.data(), out);
  return true;
}

int invert(int n, const double* a, double* inverse, double* log_det) {
  // a matrix of order 0 (a Tau held at rank 0) is its own inverse, of determinant 1
  if (n == 0) {
    if (log_det != nullptr) *log_det = 0.0;
    return 0;
  }
  const MathErrorMark mark = mark_math_errors();
  Vec work(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  const int status = sym_inverse_packed(n, a, inverse, work.data(), n, n);
  // A log determinant of 0 also stands for a determinant that is not positive, so the status must
  // be looked at first.
  if (log_det != nullptr) *log_det = work[0] > 0.0 ? std::log(work[0]) : 0.0;
  if (status != 0) discard_math_errors_since(mark);
  return status;
}

bool positive_definite(int n, const double* a, double* inverse) {
  // The mark is needed here as well, since invert drops only the errors of its own failure, not
  // those of a matrix that inverts but fails the covariance check.
  const MathErrorMark mark = mark_math_errors();
  Vec local;
  if (inverse == nullptr) {
    local.resize(sz(n) * sz(n));
    inverse = local.data();
  }
  const bool passed = invert(n, a, inverse) == 0 && check_covariance_matrix(1, n, a, nullptr, n) == 0;
  if (!passed) discard_math_errors_since(mark);
  return passed;
}

}  // namespace trv::trv3
