/*
 * Carries the estimates of several data sets, from multiple imputation or plausible values,
 * through a binary stream and reports their pooled results. open_average_stream sets
 * e.average_stream, the write functions append the records of each data set, and average_results
 * reads them back, averages them and prints to the averages file. The records hold no tags or
 * lengths, so the writers must be called in the order that average_results reads, with the same
 * AverageLayout on both sides. Within-set variances are combined with the spread between data sets
 * by Rubin's rules.
 */
#include "results/averages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "results/tests.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major index of an element; both factors are widened to size_t before the multiplication, so
// a large matrix does not overflow int. With stride 3, element (2, 1) is at 7.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// A report line longer than this is read by fgets in several pieces, which start_average_output
// joins again by appending each to its text.
constexpr std::size_t copy_line_length = 2048;

// --- Writing -------------------------------------------------------------

void put_raw(Engine& e, const void* p, std::size_t n) {
  // Without an open stream the write is dropped, so the record writers can be called in runs that
  // do no averaging.
  if (e.average_stream == nullptr) return;
  write_bytes(e, p, n, e.average_stream);
}
void put_int(Engine& e, std::int32_t v) {
  unsigned char b[4];
  put_i32(b, v);
  put_raw(e, b, 4);
}
// Encodes the values as 8 bytes each in a buffer and writes them in one call. No count is stored:
// StreamReader::values must ask for exactly as many as were put here.
void put_values(Engine& e, const double* v, std::size_t n) {
  std::vector<unsigned char> b(n * 8);
  for (std::size_t i = 0; i < n; ++i) put_f64(b.data() + 8 * i, v[i]);
  put_raw(e, b.data(), b.size());
}
void put_values(Engine& e, const std::vector<double>& v) { put_values(e, v.data(), v.size()); }
// The lower triangle of an n x n matrix, row by row.
void put_packed(Engine& e, int n, const std::vector<double>& a) {
  std::vector<double> p;
  for (int i = 0; i < n; ++i) {
    // The bounds-checked at() throws when the matrix is smaller than n x n, instead of putting out
    // stray memory. For n = 3 six values go out, in the order (0,0), (1,0), (1,1), (2,0), (2,1),
    // (2,2).
    for (int k = 0; k <= i; ++k) p.push_back(a.at(at(i, n, k)));
  }
  put_values(e, p);
}

// --- Reading -------------------------------------------------------------

struct StreamReader {
  // The reader borrows the engine and the stream; it neither opens nor closes them. Each call
  // takes the next bytes, so the order of the calls alone gives the values their meaning.
  Engine& e;
  std::FILE* f;
  std::string name;
  void read(void* p, std::size_t n) {
    // A zero return is treated as a failed read. The stream name goes to the console first,
    // because the fatal error itself is given only a number.
    if (read_bytes(p, n, f) == 0) {
      con_printf(e, " %s\n", name.c_str());
      fatal_error(e, 4);
    }
  }
  std::int32_t int32() {
    unsigned char b[4];
    read(b, 4);
    return get_i32(b);
  }
  std::vector<double> values(std::size_t n) {
    std::vector<unsigned char> b(n * 8);
    read(b.data(), b.size());
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = get_f64(b.data() + 8 * i);
    return v;
  }
  double value() { return values(1)[0]; }
  // A packed symmetric n x n matrix, both triangles filled.
  std::vector<double> packed(int n) {
    const std::vector<double> p = values(sz(n) * sz(n + 1) / 2);
    std::vector<double> a(sz(n) * sz(n));
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
      // k runs on across the rows and so follows the order of put_packed: element (2,1) comes from
      // p[4], and the same value is stored at (1,2).
      for (int c = 0; c <= i; ++c, ++k) a[at(i, n, c)] = a[at(c, n, i)] = p[k];
    }
    return a;
  }
};

AverageFit read_least_squares(StreamReader& in, const AverageLayout& l) {
  AverageFit f;
  f.sigma_squared = in.value();
  f.gamma = in.values(sz(l.g));
  f.gamma_cov = in.packed(l.g);
  f.robust_cov = in.packed(l.g);
  return f;
}

// Mirrors write_average_main field by field; full_ml and chi_squares decide which optional fields
// are present. The Tau information is stored here as a full square, unlike the packed form in the
// Laplace-type blocks: r = 2 gives L1 = 3 Tau elements and 9 values.
AverageFit read_main(StreamReader& in, const AverageLayout& l) {
  AverageFit f;
  const int L1 = l.r * (l.r + 1) / 2;
  f.units = in.int32();
  f.sigma_squared = in.value();
  if (l.full_ml) f.sigma_squared_se = in.value();
  f.tau = in.packed(l.r);
  if (l.full_ml) f.tau_information = in.values(sz(L1) * sz(L1));
  f.reliabilities = in.values(sz(l.r));
  f.gamma = in.values(sz(l.g));
  f.gamma_cov = in.packed(l.g);
  f.robust_cov = in.packed(l.g);
  if (l.chi_squares) f.chi_square = in.values(sz(l.r));
  return f;
}

// Element-wise mean of one member over the fits.
std::vector<double> mean_of(const std::vector<AverageFit>& fits, std::vector<double> AverageFit::*member) {
  // The fits must not be empty, and each must hold the member at the length it has in the first
  // fit, since that length sets the loop for the others.
  std::vector<double> mean((fits.front().*member).size(), 0.0);
  for (const AverageFit& f : fits) {
    for (std::size_t k = 0; k < mean.size(); ++k) mean[k] += (f.*member)[k];
  }
  for (double& v : mean) v /= static_cast<double>(fits.size());
  return mean;
}

// The mean within-set covariance of Rubin's rules: each fit's covariance is kept on the scale of its
// own sigma^2, so each is taken to its actual scale (times the sigma^2 of `scales`' fit of the same
// data set) before the mean.
std::vector<double> mean_actual_covariance(const std::vector<AverageFit>& fits, std::vector<double> AverageFit::*member,
                                           const std::vector<AverageFit>& scales) {
  std::vector<double> mean((fits.front().*member).size(), 0.0);
  for (std::size_t m = 0; m < fits.size(); ++m) {
    // Fit m and scales[m] must belong to the same data set. For example, stored elements 0.5 and
    // 0.25 with sigma^2 of 2 and 4 both become 1.0, so the mean is 1.0, where a plain mean of the
    // stored values would give 0.375.
    const double s2 = scales.at(m).sigma_squared;
    for (std::size_t k = 0; k < mean.size(); ++k) mean[k] += s2 * (fits[m].*member)[k];
  }
  for (double& v : mean) v /= static_cast<double>(fits.size());
  return mean;
}

double mean_sigma_squared(const std::vector<AverageFit>& fits) {
  double s = 0.0;
  for (const AverageFit& f : fits) s += f.sigma_squared;
  return s / static_cast<double>(fits.size());
}

// Standard errors of the mean Tau (r x r): the mean inverse information of
// the Tau elements plus f times the between-set products of their deviations.
std::vector<double> tau_standard_errors(const std::vector<AverageFit>& fits, const std::vector<double>& tau, int r,
                                        double f) {
  const int L1 = r * (r + 1) / 2;
  std::vector<double> Tt = mean_of(fits, &AverageFit::tau_information);
  for (const AverageFit& x : fits) {
    std::vector<double> d;
    for (int i = 0; i < r; ++i) {
      // Deviations are gathered in packed order, which must be the order of the rows and columns
      // of the information matrix. For r = 2 that is (0,0), (1,0), (1,1).
      for (int k = 0; k <= i; ++k) d.push_back(x.tau[at(i, r, k)] - tau[at(i, r, k)]);
    }
    for (int a = 0; a < L1; ++a) {
      for (int b = 0; b < L1; ++b) Tt[at(a, L1, b)] += f * d[sz(a)] * d[sz(b)];
    }
  }
  std::vector<double> se(sz(r) * sz(r));
  int pair = 0;
  for (int i = 0; i < r; ++i) {
    for (int k = 0; k <= i; ++k, ++pair) {
      // pair is the packed index of (i, k), so the variance of that Tau element is on the diagonal
      // of Tt at pair. A negative variance is raised to zero, giving a standard error of 0 rather
      // than NaN.
      se[at(i, r, k)] = se[at(k, r, i)] = std::sqrt(std::max(Tt[at(pair, L1, pair)], 0.0));
    }
  }
  return se;
}

void write_rows(std::FILE* f, int rows, int cols, const double* a, const char* format) {
  for (int i = 0; i < rows; ++i) print_vector(0, 0, cols, 60, a + at(i, cols, 0), format, f);
}

// With print_vc equal to 2 the matrices are added to the end of an existing file; other values
// replace its contents.
const char* vc_mode(const ModelSpec& m) { return m.print_vc == 2 ? "a+" : "w"; }

void print_the_files_note(Engine& e, int g) {
  rep_printf(e, "The above files have been created with a (nE15.7,1X) format.\n");
  if (g > 60) {
    rep_printf(e, "Due to the high number of gammas, each line of the gamma matrices have been\n");
    // The division rounds up: 61 gammas take 2 lines and 121 take 3. The 60 must agree with the 60
    // passed to print_vector for these files.
    rep_printf(e, "split across %ld lines.\n", static_cast<long>((g + 59) / 60));
  }
}

}  // namespace

// The search for a dot starts after the last slash, so dots in directory names are left alone, and
// the name is cut at its first dot: "out.d/run.v1.txt" becomes "out.d/run.avg". A name without a
// dot just gains the extension.
std::string averages_file_name(const std::string& output_name) {
  std::string name = output_name;
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (dot != std::string::npos) name.erase(dot);
  return name + ".avg";
}

// Derives from the run settings which records and optional fields the stream holds. A setting that
// changed between writing and reading would shift every later value, as nothing in the stream
// reveals its shape.
AverageLayout average_layout(const Engine& e, const ModelSpec& m, int r, int g) {
  AverageLayout l;
  l.r = r;
  l.g = g;
  const bool linear = !e.run.binary_count_run && !e.run.multinomial_run && !e.run.hetl1_run;
  l.least_squares = linear && e.run.full_output != 0;
  l.full_ml = m.full_ml != 0;
  const bool weighted = m.l1_weight_var > 0 || m.l2_weight_var > 0;
  // Chi-squares are left out only when all three hold: an imputation run, no plausible values, and
  // a level-1 or level-2 weight.
  l.chi_squares = !(e.run.mi_run && !m.plausval_on && weighted);
  l.population_average = e.run.binary_count_run != 0;
  l.laplace = l.population_average && r > 0 && (m.laplace6 != 0 || m.laplace8 != 0);
  l.em_laplace = l.population_average && r > 0 && m.laplace_mode != 0;
  return l;
}

void write_average_least_squares(Engine& e, const AverageLayout& l, const AverageFit& f) {
  put_values(e, &f.sigma_squared, 1);
  put_values(e, f.gamma);
  put_packed(e, l.g, f.gamma_cov);
  put_packed(e, l.g, f.robust_cov);
}

void write_average_main(Engine& e, const AverageLayout& l, const AverageFit& f) {
  const int L1 = l.r * (l.r + 1) / 2;
  put_int(e, f.units);
  put_values(e, &f.sigma_squared, 1);
  if (l.full_ml) put_values(e, &f.sigma_squared_se, 1);
  put_packed(e, l.r, f.tau);
  if (l.full_ml) {
    std::vector<double> info(f.tau_information);
    // Missing information is padded with zeros so that the record keeps the length read_main
    // expects. A data set without any then adds nothing to the within-set part of the Tau standard
    // errors.
    info.resize(sz(L1) * sz(L1), 0.0);
    put_values(e, info);
  }
  // These vectors are written at their own length while the reader takes r reliabilities and g
  // gammas, so they must have exactly those sizes.
  put_values(e, f.reliabilities);
  put_values(e, f.gamma);
  put_packed(e, l.g, f.gamma_cov);
  put_packed(e, l.g, f.robust_cov);
  if (l.chi_squares) put_values(e, f.chi_square);
}

void write_average_population_average(Engine& e, const AverageLayout& l, const AverageFit& f) {
  put_values(e, f.gamma);
  put_packed(e, l.g, f.gamma_cov);
  put_packed(e, l.g, f.robust_cov);
}

// Builds the record of a Laplace-type stage in memory, for write_average_block to put in its place
// in the stream. It starts with a flag: 1 is followed by the estimates, 0 stands alone. With r =
// 1, g = 2, one reliability and the information, the block is 4 + 8 * (1 + 1 + 1 + 2 + 3) = 68
// bytes.
std::string average_stage_block(bool ok, bool with_information, int r, int g, const AverageFit& f) {
  std::string out;
  auto raw = [&](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
  auto values = [&](const std::vector<double>& v) {
    unsigned char b[8];
    for (double x : v) {
      put_f64(b, x);
      raw(b, 8);
    }
  };
  auto lower = [](int n, const std::vector<double>& a) {
    std::vector<double> p;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k <= i; ++k) p.push_back(a.at(at(i, n, k)));
    }
    return p;
  };
  unsigned char b[4];
  put_i32(b, ok ? 1 : 0);
  raw(b, 4);
  if (!ok) return out;
  values(lower(r, f.tau));
  if (with_information) values(lower(r * (r + 1) / 2, f.tau_information));
  values(f.reliabilities);
  values(f.gamma);
  values(lower(g, f.gamma_cov));
  return out;
}

void write_average_block(Engine& e, const std::string& block) {
  // An empty block still puts out a 0 flag, because read_stage expects a flag for each data set
  // whenever the layout includes the stage.
  if (block.empty()) {
    put_int(e, 0);
    return;
  }
  put_raw(e, block.data(), block.size());
}

void start_average_output(Engine& e) {
  const std::string name = averages_file_name(e.run.output_name);
  std::FILE* report = e.report.stream;
  if (report == nullptr || e.report.is_console) return;
  std::fflush(report);
  // Copying moves the position of the report stream, so it is saved here and restored at the end;
  // otherwise later report output would not continue where it stopped. The flush first makes
  // pending output part of the copy.
  const long position = std::ftell(report);
  std::rewind(report);
  std::FILE* out = open_file(e, name, "w");
  std::string text;
  std::vector<char> line(copy_line_length + 1);
  while (std::fgets(line.data(), static_cast<int>(line.size()), report) != nullptr) {
    std::string l(line.data());
    if (l.starts_with("  Output file name")) {
      const std::size_t eq = l.find('=');
      // Keeps the line through the equals sign and the one character after it, then puts in the
      // new name: "  Output file name = run.txt" becomes "  Output file name = run.avg".
      if (eq != std::string::npos) l = l.substr(0, std::min(l.size(), eq + 2)) + name + "\n";
    }
    text += l;
  }
  write_bytes(e, text.data(), text.size(), out);
  if (std::fclose(out) != 0) fatal_error(e, 5);
  std::fseek(report, position, SEEK_SET);
}

std::FILE* open_imputation_file(Engine& e, bool first) {
  // Only the first data set may create the file; later ones need the file that already holds the
  // earlier records. O_TRUNC is not used, since it would empty the file before the lock is held.
  const int fd = ::open(mi_average_file, first ? O_RDWR | O_CREAT : O_RDWR, 0644);
  if (fd < 0) {
    std::FILE* stop = open_file(e, mi_average_file, "r+b");  // prints the reason and stops
    std::fclose(stop);
  }
  // The lock is tried without waiting, so a second run stops at once instead of hanging. It
  // belongs to the open file and lasts until the stream is closed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    con_printf(e, "The average file %s is in use by another run.\n", mi_average_file);
    error_stop(e);
  }
  std::FILE* stream = ::fdopen(fd, "r+b");
  if (stream == nullptr) {
    ::close(fd);
    fatal_error(e, 6);
  }
  // Old contents are dropped only now, with the lock held, so that the records of another active
  // run are not wiped out.
  if (first && ::ftruncate(fd, 0) != 0) fatal_error(e, 5);
  return stream;
}

PooledEstimates pool_imputed_estimates(const std::vector<std::vector<double>>& estimates,
                                       const std::vector<double>& mean, const std::vector<double>& W,
                                       const std::vector<double>& R, const std::vector<int>& complete_df) {
  const int g = static_cast<int>(mean.size());
  const double M = static_cast<double>(estimates.size());
  // Rubin's factor: 1 / (M - 1) turns the sum of products into a covariance and 1 + 1/M allows for
  // the finite number of data sets. M = 5 gives 1.2 / 4 = 0.3. M must be at least 2, which
  // average_results checks before it gets here.
  const double f = (1.0 + 1.0 / M) / (M - 1.0);
  PooledEstimates out;
  std::vector<double> B(sz(g) * sz(g), 0.0);
  for (const std::vector<double>& gm : estimates) {
    for (int i = 0; i < g; ++i) {
      for (int k = 0; k < g; ++k) B[at(i, g, k)] += f * (gm[sz(i)] - mean[sz(i)]) * (gm[sz(k)] - mean[sz(k)]);
    }
  }
  out.df_model.resize(sz(g));
  out.df_robust.resize(sz(g));
  for (int k = 0; k < g; ++k) {
    // A coefficient without an entry gets a limit of 0, and so 0 degrees of freedom.
    const int complete = sz(k) < complete_df.size() ? complete_df[sz(k)] : 0;
    const double b = B[at(k, g, k)];
    // With no spread between the data sets the ratio below would divide by zero; the complete-data
    // degrees of freedom apply unchanged.
    if (b == 0.0) {
      out.df_model[sz(k)] = out.df_robust[sz(k)] = complete;
      continue;
    }
    const double d = std::trunc((M - 1.0) * std::pow(1.0 + W[at(k, g, k)] / b, 2));
    const double dr = std::trunc((M - 1.0) * std::pow(1.0 + R[at(k, g, k)] / b, 2));
    // With M = 5, W = 4 and b = 1, d is 4 * (1 + 4)^2 = 100; a complete-data value of 60 limits it
    // to 60, while 200 leaves 100. The comparison is made in double before the cast, because a
    // tiny b can make d too large for an int.
    out.df_model[sz(k)] = d > complete ? complete : static_cast<int>(d);
    out.df_robust[sz(k)] = dr > complete ? complete : static_cast<int>(dr);
  }
  out.total_model = W;
  out.total_robust = R;
  for (std::size_t k = 0; k < B.size(); ++k) {
    out.total_model[k] += B[k];
    out.total_robust[k] += B[k];
  }
  return out;
}

void open_average_stream(Engine& e, const ModelSpec& m) {
  // Plausible-value runs collect in a scratch file opened when plausval_started is set; other
  // calls leave the current stream as it is. No count is written there, so average_results takes
  // the number of data sets from the model.
  if (m.plausval_on) {
    if (m.plausval_started) {
      start_average_output(e);
      e.average_stream = open_scratch_file(e);
    }
    return;
  }
  if (!e.run.mi_run) return;
  const bool first = e.run.mi_first_dataset != 0;
  if (first) start_average_output(e);
  e.average_stream = open_imputation_file(e, first);
  if (first) {
    put_int(e, 1);
    e.run.mi_first_dataset = 0;
  } else {
    // Overwrites the 4-byte count at the start of the file, then moves to the end so that the new
    // record follows the earlier ones instead of replacing the first. mi_dataset_count must be the
    // number of data sets already stored, as average_results reads as many records as the count
    // says.
    put_int(e, e.run.mi_dataset_count + 1);
    if (std::fseek(e.average_stream, 0, SEEK_END) != 0) fatal_error(e, 5);
  }
}

void print_averaged_fixed_effects(Engine& e, const ModelSpec& m, const AverageInputs& in, int kind,
                                  bool least_squares, const std::vector<std::vector<double>>& gammas,
                                  const std::vector<double>& mean, const std::vector<double>& W,
                                  const std::vector<double>& R, int popavg_phase) {
  const int g = in.layout.g;
  const PooledEstimates pooled = pool_imputed_estimates(gammas, mean, W, R, in.df);
  const std::vector<int>& df = pooled.df_model;
  const std::vector<int>& dfr = pooled.df_robust;
  const std::vector<double>& T = pooled.total_model;
  const std::vector<double>& Tr = pooled.total_robust;
  const bool pv = m.plausval_on != 0;
  int model_mode = 0, robust_mode = -1;
  // kind 1 marks the Laplace-type averages, whose robust table is printed only in plausible-value
  // runs.
  if (kind == 1) {
    model_mode = robust_mode = table_mode::laplace;
    if (!pv) robust_mode = -1;
  } else if (pv) {
    model_mode = least_squares ? table_mode::pv_least_squares : table_mode::pv_model;
    robust_mode = least_squares ? table_mode::pv_least_squares_robust : table_mode::pv_robust;
  } else {
    model_mode = least_squares ? table_mode::mi_least_squares : table_mode::mi_model;
    robust_mode = least_squares ? table_mode::mi_least_squares_robust : table_mode::mi_robust;
  }
  // The covariances are on their actual scale here.
  ResultsContext rc{e, m, *in.labels, 1.0, 0, popavg_phase};
  rc.N = 0;
  const NameField outcome = in.outcome;
  // Weighted runs show only the robust table. The exception is a Laplace-type average outside
  // plausible values, which has no robust table and would otherwise print nothing.
  if (!in.weighted || (kind == 1 && !pv)) {
    print_fixed_effects_table(rc, g, df.data(), model_mode, T.data(), mean.data(), outcome, g);
    print_odds_ratio_table(rc, g, df.data(), model_mode, T.data(), mean.data());
  }
  if (robust_mode >= 0) {
    print_fixed_effects_table(rc, g, dfr.data(), robust_mode, Tr.data(), mean.data(), outcome, g);
    print_odds_ratio_table(rc, g, dfr.data(), robust_mode, Tr.data(), mean.data());
  }
  if (!least_squares && m.print_vc != 0) {
    std::FILE* gf = open_file(e, "gamvcpv.dat", vc_mode(m));
    // The mean gammas come first in this file, followed by the g rows of the total covariance; the
    // robust file below holds the matrix alone.
    print_vector(0, 0, g, 60, mean.data(), "%15.7lf ", gf);
    write_rows(gf, g, g, T.data(), "%15.7lE ");
    std::fclose(gf);
    std::FILE* rf = open_file(e, "gamvcpvr.dat", vc_mode(m));
    write_rows(rf, g, g, Tr.data(), "%15.7lE ");
    std::fclose(rf);
  }
}

void average_results(Engine& e, const ModelSpec& m, const AverageInputs& in) {
  if (e.average_stream == nullptr) return;
  const AverageLayout& l = in.layout;
  const int r = l.r, g = l.g;
  const bool pv = m.plausval_on != 0;
  const std::string stream_name = pv ? std::string("the plausible-value average stream") : mi_average_file;
  StreamReader reader{e, e.average_stream, stream_name};
  // Besides going back to the first record, the rewind is the repositioning that C requires
  // between writing to a stream and reading from it.
  std::rewind(e.average_stream);
  const int M = pv ? m.plausval_count : reader.int32();
  // A single data set has no between-set variance, and the factor f would divide by M - 1 = 0.
  if (M < 2) {
    con_printf(e, "Averages need at least two data sets; %s holds %d.\n", stream_name.c_str(), M);
    error_stop(e);
  }
  // The averaged report goes to the averages file from here on.
  close_report(e);
  // Append mode keeps the report head that start_average_output copied into this file, and the
  // averages follow it.
  open_report_file(e, averages_file_name(e.run.output_name), "a+");

  std::vector<AverageFit> ls, main, popavg, laplace, em_laplace;
  auto read_stage = [&](bool with_information, std::vector<AverageFit>& fits) {
    // A failed stage has nothing after its flag, so nothing more is read or stored. The list then
    // ends up shorter than M, which stage_results uses to withhold the average.
    if (reader.int32() != 1) return;
    AverageFit f;
    f.tau = reader.packed(r);
    if (with_information) f.tau_information = reader.packed(r * (r + 1) / 2);
    f.reliabilities = reader.values(sz(r));
    f.gamma = reader.values(sz(g));
    f.gamma_cov = reader.packed(g);
    fits.push_back(f);
  };
  // This sequence defines the stream for each data set: least squares, main, Laplace, EM Laplace,
  // population average. The writers must be called in the same order.
  for (int k = 0; k < M; ++k) {
    if (l.least_squares) ls.push_back(read_least_squares(reader, l));
    if (r > 0) main.push_back(read_main(reader, l));
    if (l.laplace) read_stage(true, laplace);
    if (l.em_laplace) read_stage(false, em_laplace);
    if (l.population_average && r > 0) {
      AverageFit f;
      f.gamma = reader.values(sz(g));
      f.gamma_cov = reader.packed(g);
      f.robust_cov = reader.packed(g);
      popavg.push_back(f);
    }
  }
  if (pv) {
    close_scratch_file(e, e.average_stream);
  } else {
    std::fclose(e.average_stream);
    std::remove(mi_average_file);
  }
  // With the stream cleared, a later call returns at once and further record writes are dropped,
  // instead of using a closed stream.
  e.average_stream = nullptr;

  const double f = (1.0 + 1.0 / M) / (M - 1.0);
  rep_printf(e, "\f");
  rep_printf(e, pv ? "THE AVERAGED RESULTS FOR THIS PLAUSIBLE VALUE RUN\n"
                   : "THE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n");
  auto gammas_of = [](const std::vector<AverageFit>& fits) {
    std::vector<std::vector<double>> out;
    for (const AverageFit& x : fits) out.push_back(x.gamma);
    return out;
  };
  if (!ls.empty()) {
    const double s2 = mean_sigma_squared(ls);
    rep_printf(e, "\n\n Least Squares Estimates\n");
    print_rule(e, 23);
    rep_printf(e, " Sigma_squared = %12.5lf\n\n", s2);
    print_averaged_fixed_effects(e, m, in, 0, true, gammas_of(ls), mean_of(ls, &AverageFit::gamma),
                                 mean_actual_covariance(ls, &AverageFit::gamma_cov, ls),
                                 mean_actual_covariance(ls, &AverageFit::robust_cov, ls));
  }
  if (r == 0 || main.empty()) return;

  const double s2 = mean_sigma_squared(main);
  long units = 0;
  for (const AverageFit& x : main) units += x.units;
  // Integer division drops the fraction: 100, 100 and 99 units give 99, which then differs from
  // in.units = 100 and brings up the partial-units notes.
  units /= M;
  if (m.fixed_sigma2 == 0.0 || in.start_fixed_sigma2 == 0.0) {
    rep_printf(e, " Sigma_squared = %12.5lf\n", s2);
    if (l.full_ml) {
      double between = 0.0, se2 = 0.0;
      for (const AverageFit& x : main) {
        between += (x.sigma_squared - s2) * (x.sigma_squared - s2);
        se2 += x.sigma_squared_se * x.sigma_squared_se;
      }
      // Between-set variance plus the mean squared standard error. With M = 2, estimates 1.0 and
      // 1.2 and standard errors of 0.1, f is 1.5 and the result is sqrt(1.5 * 0.02 + 0.01) = 0.2.
      rep_printf(e, "\n Standard Error of Sigma_squared = %12.5lf\n", std::sqrt(f * between + se2 / M));
    }
  }
  const std::vector<double> tau = mean_of(main, &AverageFit::tau);
  print_labeled_matrix(e, r, r, tau.data(), in.labels->random, "Tau", r);
  if (m.print_vc != 0) {
    std::FILE* tf = open_file(e, "tauvcpv.dat", vc_mode(m));
    write_rows(tf, r, r, tau.data(), "%15.7lf ");
    std::fclose(tf);
  }
  if (l.full_ml) {
    const std::vector<double> se = tau_standard_errors(main, tau, r, f);
    if (!in.weighted) print_labeled_matrix(e, r, r, se.data(), in.labels->random, "Standard Errors of Tau", r);
  }
  print_tau_correlations(e, in.labels->random, r, tau.data(), "Tau", r);
  const std::vector<double> reliabilities = mean_of(main, &AverageFit::reliabilities);
  print_reliabilities(e, in.labels->random, r, reliabilities.data());
  if (units != in.units) print_partial_units_note(e, "reliability estimates", units, in.units);

  const std::vector<double> gamma = mean_of(main, &AverageFit::gamma);
  const std::vector<double> W = mean_actual_covariance(main, &AverageFit::gamma_cov, main);
  print_averaged_fixed_effects(e, m, in, 0, false, gammas_of(main), gamma, W,
                               mean_actual_covariance(main, &AverageFit::robust_cov, main));
  if (l.chi_squares) {
    const std::vector<double> chi = mean_of(main, &AverageFit::chi_square);
    print_variance_components(e, m, in.labels->random, r, units, s2, tau.data(), chi.data(), in.chi_square_q.data());
    if (units != in.units) print_partial_units_note(e, "chi-square statistics", units, in.units);
  }
  if (m.hypotheses_on && !m.contrast_rows.empty()) {
    // Builds the total covariance W plus the between-set part again for the contrast tests, since
    // print_averaged_fixed_effects does not hand back the one it pooled.
    std::vector<double> T(W);
    for (const AverageFit& x : main) {
      for (int i = 0; i < g; ++i) {
        for (int k = 0; k < g; ++k) T[at(i, g, k)] += f * (x.gamma[sz(i)] - gamma[sz(i)]) * (x.gamma[sz(k)] - gamma[sz(k)]);
      }
    }
    test_contrasts(e, m, *in.labels, g, gamma.data(), T.data(), g);
  }
  if (m.print_vc != 0) {
    rep_printf(e, "\ntauvcpv.dat, containing the PV average tau has been created.\n");
    rep_printf(e, "gamvcpv.dat, containing the variance-covariance matrix of gamma has been created.\n");
    rep_printf(e, "gamvcpvr.dat, containing the robust variance-covariance matrix of gamma has\nbeen created.\n");
    print_the_files_note(e, g);
  }
  // The Laplace-type averages, only when every data set's stage succeeded.
  auto stage_results = [&](const std::vector<AverageFit>& fits, const char* title, bool with_information) {
    if (fits.size() != static_cast<std::size_t>(M)) return;
    rep_printf(e, "%s", title);
    const std::vector<double> t = mean_of(fits, &AverageFit::tau);
    print_labeled_matrix(e, r, r, t.data(), in.labels->random, "Tau", r);
    if (with_information) {
      const std::vector<double> se = tau_standard_errors(fits, t, r, f);
      print_labeled_matrix(e, r, r, se.data(), in.labels->random, "Standard Errors of Tau", r);
    }
    print_tau_correlations(e, in.labels->random, r, t.data(), "Tau", r);
    const std::vector<double> rel = mean_of(fits, &AverageFit::reliabilities);
    print_reliabilities(e, in.labels->random, r, rel.data());
    if (units != in.units) print_partial_units_note(e, "reliability estimates", units, in.units);
    // Stage covariances are averaged as stored, without a sigma^2 factor. The stage record has no
    // robust covariance, so the same matrix is passed for both.
    const std::vector<double> cov = mean_of(fits, &AverageFit::gamma_cov);
    print_averaged_fixed_effects(e, m, in, 1, false, gammas_of(fits), mean_of(fits, &AverageFit::gamma), cov, cov);
  };
  if (l.laplace) stage_results(laplace, "\nLaplace Results\n", true);
  if (l.em_laplace) stage_results(em_laplace, "\nEM Laplace Results\n", false);
  if (!popavg.empty()) {
    rep_printf(e, "\nPopulation Average Model\n");
    // Population-average records carry no sigma^2 of their own, so the main fits supply the scale.
    // Both lists get one entry per data set when r > 0, which keeps them matched by index.
    print_averaged_fixed_effects(e, m, in, 0, false, gammas_of(popavg), mean_of(popavg, &AverageFit::gamma),
                                 mean_actual_covariance(popavg, &AverageFit::gamma_cov, main),
                                 mean_actual_covariance(popavg, &AverageFit::robust_cov, main), 1);
  }
}

}  // namespace trv
