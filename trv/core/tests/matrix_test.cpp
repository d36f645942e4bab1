/*
 * Checks the dense matrix routines and the distribution functions, partly against small results
 * worked by hand and partly against high-precision values kept in a text file. The matrix routines
 * work on flat row-major arrays, and many take a stride, the distance between the starts of two
 * rows, so several tests put padding between rows and compare it afterwards. The helpers at the
 * top load the text file once and look values up by name; a missing file or name throws, which
 * fails the test that asked. Tolerances are relative for large values and absolute for small ones.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/distributions.h"
#include "base/matrix.h"

namespace trv {
namespace {

using Matrix = std::vector<double>;

// Values computed by testdata/matrix/reference.py (mpmath, 50 digits).
const std::map<std::string, std::vector<double>>& reference() {
  // The lambda runs at the first call and its map is kept for the rest of the program. If it
  // throws because the file cannot be opened, the static stays uninitialized and the next call
  // tries again, so each test that needs a reference value fails by itself.
  static const std::map<std::string, std::vector<double>> values = [] {
    std::map<std::string, std::vector<double>> out;
    const std::string path = std::string(SUITE_TEST_DIR) + "/tests/testdata/matrix/expected.txt";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string name;
      s >> name;
      // A line is a name followed by numbers. Reading ends at the line's end or at the first token
      // that is not a number, and a name with no numbers gets no entry, so looking it up throws.
      for (double v; s >> v;) out[name].push_back(v);
    }
    return out;
  }();
  return values;
}

// Returns a reference into the static map, which is not changed after loading, so callers may hold
// it for the whole test. It throws instead of handing back an empty vector that callers would then
// index.
const std::vector<double>& ref(const std::string& name) {
  const auto it = reference().find(name);
  if (it == reference().end()) throw std::runtime_error("no reference value " + name);
  return it->second;
}

double ref1(const std::string& name) { return ref(name).at(0); }

// The tolerance scales with the expected value only above 1 in magnitude. With tol 1e-12, an
// expected 200 allows an error of 2e-10, while an expected 0.01 still allows 1e-12.
void expect_near_rel(double actual, double expected, double tol, const std::string& what = "") {
  EXPECT_NEAR(actual, expected, tol * std::max(1.0, std::fabs(expected))) << what;
}

// Symmetric, and each diagonal element exceeds the sum of the others in its row (4 > 1.7, 3 > 1.5,
// 2 > 1.2, 1 > 0.6), so it is positive definite. Keep both properties when changing it: the
// inverse and eigenvalue tests rely on them, and the reference values belong to these numbers.
const Matrix spd4 = {4, 1, 0.5, 0.2, 1, 3, 0.4, 0.1, 0.5, 0.4, 2, 0.3, 0.2, 0.1, 0.3, 1};
const Matrix general4 = {0.5, 2, -1, 3, 4, -2, 1, 0, 1, 1, 5, -2, -3, 0.5, 2, 1};
const Matrix hilbert3 = {1, 1.0 / 2, 1.0 / 3, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 3, 1.0 / 4, 1.0 / 5};

// ---- Products ----

// A (2x3) B (3x2) = [[58, 64], [139, 154]], given in the layouts each routine reads.
TEST(MatrixProducts, AllLayoutsGiveTheSameProduct) {
  const Matrix a = {1, 2, 3, 4, 5, 6};          // 2 x 3
  const Matrix at = {1, 4, 2, 5, 3, 6};         // its transpose, 3 x 2
  const Matrix b = {7, 8, 9, 10, 11, 12};       // 3 x 2
  const Matrix bt = {7, 9, 11, 8, 10, 12};      // its transpose, 2 x 3
  const Matrix product = {58, 64, 139, 154};
  struct Case {
    const char* name;
    // The three sizes describe the product and not the stored arrays: rows of C, the summed
    // dimension, columns of C. That is why one call with 2, 3, 2 serves every layout, transposed
    // inputs included.
    void (*f)(int, int, int, const double*, const double*, double*);
    const Matrix& a;
    const Matrix& b;
    double start;  // C before the call
    double sign;   // 0: overwritten, +1 added, -1 subtracted
  };
  const Case cases[] = {
      {"mul", mat_mul, a, b, 5, 0},           {"at_b", mat_mul_at_b, at, b, 5, 0},
      {"a_bt", mat_mul_a_bt, a, bt, 5, 0},    {"mul_add", mat_mul_add, a, b, 1, 1},
      {"at_b_add", mat_mul_at_b_add, at, b, 1, 1}, {"a_bt_add", mat_mul_a_bt_add, a, bt, 1, 1},
      {"mul_sub", mat_mul_sub, a, b, 1, -1},  {"at_b_sub", mat_mul_at_b_sub, at, b, 1, -1},
      {"a_bt_sub", mat_mul_a_bt_sub, a, bt, 1, -1},
  };
  for (const Case& c : cases) {
    // The nonzero start tells the three kinds apart. For the first element, 58, an overwriting
    // routine must give 58 and not 63, an adding one 1 + 58 = 59, and a subtracting one 1 - 58 =
    // -57.
    Matrix out(4, c.start);
    c.f(2, 3, 2, c.a.data(), c.b.data(), out.data());
    for (int i = 0; i < 4; ++i) {
      const double expected = c.sign == 0 ? product[i] : c.start + c.sign * product[i];
      EXPECT_DOUBLE_EQ(out[i], expected) << c.name << " element " << i;
    }
  }
}

TEST(MatrixProducts, StridedForms) {
  // The same matrices embedded in wider rows (padding 99 must not be read or written).
  const Matrix a = {1, 2, 3, 99, 4, 5, 6, 99};         // 2 x 3, stride 4
  const Matrix at = {1, 4, 99, 2, 5, 99, 3, 6, 99};    // 3 x 2, stride 3
  const Matrix b = {7, 8, 99, 9, 10, 99, 11, 12, 99};  // 3 x 2, stride 3
  const Matrix bt = {7, 9, 11, 99, 8, 10, 12, 99};     // 2 x 3, stride 4
  Matrix c(6, 99.0);  // 2 x 2, stride 3
  // The last three arguments are the strides of A, B and C. Reading a 99 from the inputs would
  // spoil a sum, and writing past column 2 of C would replace one of its 99s, which the
  // whole-array comparison shows.
  mat_mul_ld(2, 3, 2, a.data(), b.data(), c.data(), 4, 3, 3);
  EXPECT_EQ(c, (Matrix{58, 64, 99, 139, 154, 99}));
  c.assign(6, 99.0);
  mat_mul_at_b_ld(2, 3, 2, at.data(), b.data(), c.data(), 3, 3, 3);
  EXPECT_EQ(c, (Matrix{58, 64, 99, 139, 154, 99}));
  c.assign(6, 99.0);
  mat_mul_a_bt_ld(2, 3, 2, a.data(), bt.data(), c.data(), 4, 4, 3);
  EXPECT_EQ(c, (Matrix{58, 64, 99, 139, 154, 99}));
}

TEST(MatrixElementwise, SumsScalingTraceAndTransposedSums) {
  const Matrix a = {1, 2, 3, 4};
  const Matrix b = {10, 20, 30, 40};
  Matrix c(4);
  mat_add(2, 2, a.data(), b.data(), c.data());
  EXPECT_EQ(c, (Matrix{11, 22, 33, 44}));
  mat_sub(2, 2, a.data(), b.data(), c.data());
  EXPECT_EQ(c, (Matrix{-9, -18, -27, -36}));
  Matrix wide = {1, 2, 7, 3, 4, 7};
  Matrix out(6, 0.0);
  // Strides are given for each array separately: 3 for the padded input, 2 for the dense one, 3
  // for the output, whose third column must keep its 0.
  mat_add_ld(2, 2, wide.data(), b.data(), out.data(), 3, 2, 3);
  EXPECT_EQ(out, (Matrix{11, 22, 0, 33, 44, 0}));
  // C(i,j) = A(i,j) +/- B(j,i)
  mat_add_sub_transposed(1, 2, 2, a.data(), b.data(), c.data());
  // The off-diagonal elements show the transposition: C(0,1) = 2 + B(1,0) = 2 + 30 = 32 and C(1,0)
  // = 3 + 20 = 23. A first argument of 0 subtracts instead, giving 2 - 30 = -28.
  EXPECT_EQ(c, (Matrix{11, 32, 23, 44}));
  mat_add_sub_transposed(0, 2, 2, a.data(), b.data(), c.data());
  EXPECT_EQ(c, (Matrix{-9, -28, -17, -36}));
  mat_scale(2, 2, wide.data(), 2.0, 3);
  EXPECT_EQ(wide, (Matrix{2, 4, 7, 6, 8, 7}));
  mat_scale_copy(2, 2, a.data(), c.data(), -1.0);
  EXPECT_EQ(c, (Matrix{-1, -2, -3, -4}));
  // Uses the array already doubled by mat_scale above, so the trace is 2 + 8 = 10; moving this
  // line before the scaling would change the answer.
  EXPECT_DOUBLE_EQ(mat_trace(2, wide.data(), 3), 10.0);
  mat_zero(c.data(), 2, 2);
  EXPECT_EQ(c, Matrix(4, 0.0));
}

TEST(MatrixSlices, StacksOfMatricesAndVectors) {
  // Three 2 x 2 matrices one after the other, each element holding its own index, so a copied
  // slice shows where it came from. The steps below build on each other's writes and must stay in
  // this order.
  Matrix stack(3 * 2 * 2);
  for (std::size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<double>(i);
  Matrix out(4);
  mat_get_slice(2, 2, 1, stack.data(), out.data(), 2, 2);
  EXPECT_EQ(out, (Matrix{4, 5, 6, 7}));
  const Matrix in = {-1, -2, -3, -4};
  mat_put_slice(2, 2, 2, in.data(), stack.data(), 2, 2);
  EXPECT_EQ(Matrix(stack.begin() + 8, stack.end()), in);
  const Matrix strided = {-5, -6, 0, -7, -8, 0};  // 2 x 2, stride 3
  mat_put_slice_ld(2, 2, 0, strided.data(), stack.data(), 3, 2, 2);
  EXPECT_EQ(Matrix(stack.begin(), stack.begin() + 4), (Matrix{-5, -6, -7, -8}));
  Matrix v(2);
  // Vector 1 of length 3 starts at element 3, and only two of its elements are taken. Element 3 is
  // the -8 left by the strided put, while element 4 still has its first value.
  vec_get_slice(2, 1, stack.data(), v.data(), 3);
  EXPECT_EQ(v, (Matrix{-8, 4}));  // elements 3 and 4
  // Vector 3 starts at 3 * 3 = 9. Elements 9 and 10 held -2 and -3 from the earlier slice, so the
  // -1 and -2 checked next can only come from this call.
  vec_put_slice(2, 3, in.data(), stack.data(), 3);
  EXPECT_EQ(stack[9], -1.0);
  EXPECT_EQ(stack[10], -2.0);
}

TEST(MatrixDelete, ColumnsAndRows) {
  // 3 x 3 in rows of stride 4.
  Matrix a = {1, 2, 3, 90, 4, 5, 6, 91, 7, 8, 9, 92};
  mat_delete_column(a.data(), 4, 1, 3, 3);
  // Remaining columns 0 and 2; the last column keeps old values except in the last row.
  EXPECT_EQ(a, (Matrix{1, 3, 3, 90, 4, 6, 6, 91, 7, 9, 0, 92}));
  std::vector<std::int32_t> ia = {1, 2, 3, 4, 5, 6};
  imat_delete_column(ia.data(), 3, 0, 2, 3);
  EXPECT_EQ(ia, (std::vector<std::int32_t>{2, 3, 3, 5, 6, 0}));
  Matrix r = {1, 2, 3, 4, 5, 6};
  // Later rows move up by one, so only the first four elements are compared; what remains in the
  // vacated last row is not part of the result checked here.
  mat_delete_row(r.data(), 2, 0, 3);
  EXPECT_EQ(Matrix(r.begin(), r.begin() + 4), (Matrix{3, 4, 5, 6}));
}

TEST(MatrixKronecker, BlocksAreScaledCopies) {
  const Matrix a = {1, 2, 9, 3, 4, 9};  // 2 x 2, stride 3
  const Matrix b = {0, 5, 6, 7};
  Matrix c(4 * 5, -1.0);  // 4 x 4, stride 5
  // Block (i,j) of the result is a(i,j) times b. The last row, for instance, is 3 * {6, 7}
  // followed by 4 * {6, 7}, or 18, 21, 24, 28. The 9s in a must not enter, and the -1 at the end
  // of each row of c must survive.
  mat_kronecker(2, 2, 2, 2, a.data(), b.data(), c.data(), 3, 5);
  const Matrix expected = {0, 5, 0, 10, -1, 6, 7, 12, 14, -1, 0, 15, 0, 20, -1, 18, 21, 24, 28, -1};
  EXPECT_EQ(c, expected);
}

// ---- Determinant ----

TEST(MatrixDeterminant, AgreesWithAnIndependentComputation) {
  Matrix work(16);
  expect_near_rel(mat_determinant(4, general4.data(), work.data(), 4), ref1("general_det"), 1e-12, "general");
  expect_near_rel(mat_determinant(4, spd4.data(), work.data(), 4), ref1("spd_det"), 1e-12, "spd");
  const std::vector<double>& big = ref("big6");
  Matrix work6(36);
  expect_near_rel(mat_determinant(6, big.data(), work6.data(), 6), ref1("big6_det"), 1e-10, "big6");
  // Strided input: the 2 x 2 block [[2, 1], [7, 3]] has det -1.
  const Matrix strided = {2, 1, 100, 7, 3, 100};
  EXPECT_DOUBLE_EQ(mat_determinant(2, strided.data(), work.data(), 3), -1.0);
}

// The zeros are compared exactly, so callers can test for a singular matrix with == 0. In the
// second matrix row 2 is twice row 1; in the last one elimination leaves 4 - 2 * 2 = 0 as the
// final pivot.
TEST(MatrixDeterminant, SingularMatricesGiveZero) {
  Matrix work(9);
  const Matrix zero_column = {0, 1, 2, 0, 3, 4, 0, 5, 6};
  EXPECT_EQ(mat_determinant(3, zero_column.data(), work.data(), 3), 0.0);
  const Matrix dependent_rows = {1, 2, 3, 2, 4, 6, 1, 0, 1};  // second pivot column zero
  EXPECT_EQ(mat_determinant(3, dependent_rows.data(), work.data(), 3), 0.0);
  const Matrix last_zero = {1, 2, 2, 4};
  EXPECT_EQ(mat_determinant(2, last_zero.data(), work.data(), 2), 0.0);
}

// ---- Bordering inverse ----

TEST(MatrixInverse, SmallCasesOfEveryOutcome) {
  // The return value is 0 for a positive definite matrix, 2 when a negative pivot occurs and 1
  // when a pivot is zero. For {4, 2, 2, 3} the determinant is 4 * 3 - 2 * 2 = 8. For {0, 1, 1, 0}
  // the routine stops at the first pivot and reports 0, although the true determinant is -1.
  struct Case {
    Matrix a;
    int result;
    double det;
    double flag;
    Matrix inverse;  // empty: not checked
  };
  const Case cases[] = {
      {{4, 2, 2, 3}, 0, 8, 0, {0.375, -0.25, -0.25, 0.5}},
      {{1, 2, 2, 1}, 2, -3, 1, {}},
      {{0, 1, 1, 0}, 1, 0, 0, {0, 1, 1, 0}},  // first pivot 0: Ainv is A
  };
  for (const Case& c : cases) {
    Matrix inv(4, -7.0);
    // The work array needs n(n+1)/2 elements, 3 for n = 2, and also carries results back: the
    // determinant in element 0, its logarithm in element 1 and the negative-pivot flag in element
    // 2.
    Matrix work(3);
    EXPECT_EQ(sym_inverse_packed(2, c.a.data(), inv.data(), work.data(), 2, 2), c.result);
    EXPECT_DOUBLE_EQ(work[0], c.det);
    EXPECT_DOUBLE_EQ(work[2], c.flag);
    if (!c.inverse.empty()) {
      EXPECT_EQ(inv, c.inverse);
    }
  }
  Matrix inv(4);
  Matrix work(3);
  const Matrix a = {4, 2, 2, 3};
  sym_inverse_packed(2, a.data(), inv.data(), work.data(), 2, 2);
  // The pivots are 4 and 3 - 2 * 2 / 4 = 2, so the log determinant is the sum of their logarithms.
  EXPECT_DOUBLE_EQ(work[1], std::log(4.0) + std::log(2.0));
}

TEST(MatrixInverse, AgreesWithAnIndependentComputationInPlaceAndStrided) {
  // In place with stride 5 (A and Ainv the same array); only the lower triangle is read.
  Matrix a(4 * 5, 0.0);
  // The upper triangle stays 0, so a routine that read it would get a wrong inverse. The check
  // below covers all 16 elements, which means the result has to be written to both triangles.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j <= i; ++j) a[i * 5 + j] = spd4[i * 4 + j];
  }
  Matrix work(10);
  EXPECT_EQ(sym_inverse_packed(4, a.data(), a.data(), work.data(), 5, 5), 0);
  const std::vector<double>& expected = ref("spd_inverse");
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) expect_near_rel(a[i * 5 + j], expected[i * 4 + j], 1e-13);
  }
  expect_near_rel(work[0], ref1("spd_det"), 1e-13);
  expect_near_rel(work[1], ref1("spd_logdet"), 1e-13);
  EXPECT_EQ(work[2], 0.0);

  const std::vector<double>& big = ref("big6");
  Matrix inv(36);
  Matrix work6(21);
  EXPECT_EQ(sym_inverse_packed(6, big.data(), inv.data(), work6.data(), 6, 6), 0);
  const std::vector<double>& big_inv = ref("big6_inverse");
  for (int i = 0; i < 36; ++i) expect_near_rel(inv[i], big_inv[i], 1e-12);
}

// A determinant beyond the range of doubles: the inverse and the log
// determinant are exact, no floating-point exception flag is raised, and only
// a zero pivot makes a matrix singular.
TEST(MatrixInverse, DeterminantsBeyondTheRangeOfDoubles) {
  const int n = 120;
  for (const double diagonal : {1e10, -1e10, 1e-10}) {
    Matrix a(n * n, 0.0), inv(n * n);
    // Only the first element takes the sign, so -1e10 gives exactly one negative pivot. The true
    // determinants have magnitude 1e1200 or 1e-1200, neither of which a double can hold.
    for (int i = 0; i < n; ++i) a[i * n + i] = i == 0 ? diagonal : std::fabs(diagonal);
    Matrix work(n * (n + 1) / 2);
    // Exception flags are sticky, so they are cleared right before the call; otherwise one raised
    // by earlier arithmetic would be blamed on the inverse. Underflow and inexact are left out of
    // the test below.
    std::feclearexcept(FE_ALL_EXCEPT);
    const int status = sym_inverse_packed(n, a.data(), inv.data(), work.data(), n, n);
    EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0) << diagonal;
    EXPECT_EQ(status, diagonal < 0.0 ? 2 : 0) << diagonal;
    EXPECT_EQ(work[0] < 0.0, diagonal < 0.0) << diagonal;
    // Even for 1e-1200 the stored determinant must not become 0, because a zero would read as
    // singular. Its sign is meaningful, its size is not; the logarithm carries the size.
    EXPECT_NE(work[0], 0.0) << diagonal;
    if (diagonal > 0.0) {
      EXPECT_NEAR(work[1], n * std::log(diagonal), 1e-9 * n * 23.0) << diagonal;
    }
    EXPECT_DOUBLE_EQ(inv[(n - 1) * n + n - 1], 1.0 / std::fabs(diagonal)) << diagonal;
  }
}

// ---- Checks of covariance matrices ----

TEST(MatrixChecks, CorrelationsAndDiagonals) {
  struct Case {
    Matrix a;
    int out_of_range;
    int negative_diagonal;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, 1, 0},          // correlation exactly 1
      {{1, 0.5, 0.5, 1}, 0, 0},
      {{0, 0, 0, 1}, 1, 0},          // zero diagonal element
      {{4, -3.9, -3.9, 4}, 0, 0},
      {{4, -4.1, -4.1, 4}, 1, 0},
      {{-1, 0, 0, 2}, 0, 1},
  };
  // The limit itself counts as out of range: a correlation of 1 is flagged, -3.9 / 4 = -0.975
  // passes and -4.1 / 4 = -1.025 is flagged. The checks are separate, as the last case has a
  // negative diagonal element but no correlation flag.
  for (const Case& c : cases) {
    EXPECT_EQ(mat_corr_out_of_range(2, c.a.data(), 2), c.out_of_range) << c.a[0] << "," << c.a[1];
    EXPECT_EQ(mat_neg_diagonal(2, c.a.data(), 2), c.negative_diagonal);
  }
}

TEST(MatrixEigen, ConditionNumbersAgreeWithAnIndependentComputation) {
  double cond = 0;
  const Matrix diag = {2, 0, 0, 0.5};
  EXPECT_EQ(eigen_condition(2, diag.data(), &cond, 2), 1);
  EXPECT_NEAR(cond, 4.0, 1e-12);
  // For a 1 x 1 matrix the condition number is the element itself, 3, and not the ratio 1.
  const Matrix one = {3};
  EXPECT_EQ(eigen_condition(1, one.data(), &cond, 1), 1);
  EXPECT_EQ(cond, 3.0);
  EXPECT_EQ(eigen_condition(4, spd4.data(), &cond, 4), 1);
  expect_near_rel(cond, ref1("spd_condition"), 1e-10);
  EXPECT_EQ(eigen_condition(3, hilbert3.data(), &cond, 3), 1);
  expect_near_rel(cond, ref1("hilbert3_condition"), 1e-9);
  EXPECT_EQ(eigen_condition(6, ref("big6").data(), &cond, 6), 1);
  expect_near_rel(cond, ref1("big6_condition"), 1e-10);
  // Without a condition pointer, and a strided 2 x 2.
  const Matrix strided = {2, 0, 8, 0, 0.5, 8};
  EXPECT_EQ(eigen_condition(2, strided.data(), nullptr, 3), 1);
  // A matrix stays unchanged.
  Matrix copy = spd4;
  eigen_condition(4, copy.data(), &cond, 4);
  EXPECT_EQ(copy, spd4);
}

TEST(MatrixEigen, SingularAndIndefiniteMatricesFail) {
  double cond = 0;
  const Matrix ones = {1, 1, 1, 1};  // eigenvalues 2 and 0
  EXPECT_EQ(eigen_condition(2, ones.data(), &cond, 2), 0);
  const Matrix indefinite = {1, 2, 2, 1};  // eigenvalues 3 and -1
  EXPECT_EQ(eigen_condition(2, indefinite.data(), &cond, 2), 0);
  // The condition number is written even though the call reports failure, and it uses magnitudes:
  // 3 / |-1| = 3.
  EXPECT_NEAR(cond, 3.0, 1e-12);
  // Positive, but so small that it is treated as singular.
  const Matrix tiny = {1e-40};
  EXPECT_EQ(eigen_condition(1, tiny.data(), &cond, 1), 0);
}

TEST(MatrixEigen, CovarianceCheck) {
  double cond = 0;
  const Matrix negative = {-1, 0, 0, 2};
  // Here 1 means a bad matrix and 0 an acceptable one, the reverse of eigen_condition, where 1
  // means success. The first argument turns on the full eigenvalue check.
  EXPECT_EQ(check_covariance_matrix(0, 2, negative.data(), &cond, 2), 1);
  EXPECT_EQ(cond, 1e36);
  const Matrix corr_one = {1, 1, 1, 1};
  EXPECT_EQ(check_covariance_matrix(0, 2, corr_one.data(), &cond, 2), 1);
  // Passes the correlation test but is not positive definite: only the full check sees it.
  const Matrix three = {1, 0.9, -0.9, 0.9, 1, 0.9, -0.9, 0.9, 1};
  EXPECT_EQ(check_covariance_matrix(0, 3, three.data(), &cond, 3), 0);
  EXPECT_EQ(cond, 1e36);
  EXPECT_EQ(check_covariance_matrix(1, 3, three.data(), &cond, 3), 1);
  EXPECT_EQ(check_covariance_matrix(1, 4, spd4.data(), &cond, 4), 0);
  expect_near_rel(cond, ref1("spd_condition"), 1e-10);
}

TEST(MatrixMeans, ColumnMeansSkipMissingValuesAndUnusedColumns) {
  const double m = -1e36;
  // 3 rows, 3 level-1 variables (columns 1..3 of the level-1 table).
  const Matrix data = {1, 10, m, 3, m, m, 5, 40, m};
  // Roles are offset by one from the data columns, because entry 0 belongs to the intercept. Only
  // columns with role 1 get a mean; the -5 start values show which were left alone.
  const int roles[] = {1, 1, 0, -1};  // intercept, var 1 predictor, var 2 not in model, var 3 outcome
  Matrix means = {-5, -5, -5};
  column_means_nonmissing(3, 3, data.data(), means.data(), roles);
  EXPECT_DOUBLE_EQ(means[0], 3.0);
  EXPECT_DOUBLE_EQ(means[1], -5.0);  // role 0: untouched
  EXPECT_DOUBLE_EQ(means[2], -5.0);  // role -1: untouched
  const int all[] = {1, 1, 1, 1};
  column_means_nonmissing(3, 3, data.data(), means.data(), all);
  // The missing row leaves the divisor too: (10 + 40) / 2 = 25, not 50 / 3.
  EXPECT_DOUBLE_EQ(means[1], 25.0);
  EXPECT_DOUBLE_EQ(means[2], -5.0);  // every value missing: keeps its value
}

// ---- Distributions ----

TEST(Distributions, NormalAndChiSquareTails) {
  // The polynomial's value at 1.96 and its distance from the exact tail.
  EXPECT_NEAR(p_value(1.96, 1, 0), 0.0496, 5e-5);
  EXPECT_NEAR(p_value(1.96, 1, 0), ref1("normal_two_sided_1.96"), 5e-4);
  // A tolerance of 0 demands identical results for both signs, so the sign has to be dropped
  // before the approximation is evaluated.
  EXPECT_NEAR(p_value(-1.96, 1, 0), p_value(1.96, 1, 0), 0);
  EXPECT_NEAR(p_value(30, 20, 1), ref1("chisq_upper_30_20"), 1e-3);
  EXPECT_NEAR(p_value(0, 1, 0), 1.0, 0);
}

TEST(Distributions, StudentT) {
  struct Case {
    double df;
    double listed;     // the series' value
    const char* exact;
  };
  // Each value is checked twice: tightly against the series' own result, which catches a change in
  // the approximation, and loosely against the exact probability, which bounds its error.
  for (const Case& c : {Case{10, 0.0780, "t_two_sided_1.96_df10"}, Case{20, 0.0637, "t_two_sided_1.96_df20"}}) {
    EXPECT_NEAR(t_p_value(1.96, c.df), c.listed, 5e-5) << c.df;
    EXPECT_NEAR(t_p_value(1.96, c.df), ref1(c.exact), 1e-3) << c.df;
    EXPECT_EQ(t_p_value(-1.96, c.df), t_p_value(1.96, c.df));
  }
  EXPECT_NEAR(t_p_value(1.96, 120), ref1("t_two_sided_1.96_df120"), 5e-4);
  // Far in the tail (t^2 > 150) the series term vanishes: the normal tail remains.
  EXPECT_EQ(t_p_value(20.0, 5), p_value(20.0, 5, 0));
}

// The 0.975 quantile of t from the incomplete beta, for any df.
TEST(Distributions, CriticalValuesAreTheTQuantile) {
  for (double df : {20.0, 120.0, 1000.0}) {
    EXPECT_NEAR(t_critical_value(df), ref1("t_critical_df" + std::to_string(static_cast<int>(df))), 1e-12) << df;
  }
  EXPECT_NEAR(t_critical_value(1.0), 12.706204736174696, 1e-9);  // tan(0.475 pi)
  EXPECT_NEAR(t_critical_value(2.0), 4.302652729749464, 1e-11);  // sqrt(2 / (1 - 0.95^2) - 2)
  // With no degrees of freedom the critical value is infinite, so no finite statistic can exceed
  // it.
  EXPECT_EQ(t_critical_value(0.0), HUGE_VAL);
}

TEST(Distributions, Factorial) {
  // The argument is truncated, so 5.9 gives 5! = 120, and anything below 1 gives 1.
  EXPECT_EQ(factorial(5.9), 120.0);
  EXPECT_EQ(factorial(0), 1.0);
  EXPECT_EQ(factorial(-3.5), 1.0);
  EXPECT_EQ(factorial(1), 1.0);
  EXPECT_EQ(factorial(20), 2432902008176640000.0);
  // The product passes the range of doubles at 171!, so the routine has to stop early: counting up
  // to 1e300 would not finish.
  EXPECT_TRUE(std::isinf(factorial(1e300)));
}

}  // namespace
}  // namespace trv
