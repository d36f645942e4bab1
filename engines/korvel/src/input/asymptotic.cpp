#include "input/asymptotic.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "driver/files.h"
#include "estimation/weight_matrix.h"
#include "output/messages.h"
#include "shared/acfile.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/kernels.h"
#include "state.h"

namespace korvel {

namespace {

// The messages of one reader: wread (a command file's AC and AV lines) or wwread (a problem
// read from a model/moment system file) spell some of them differently.
struct Texts {
  bool covariances = true;
  bool fromMsf = false;
  std::string incorrect() const {
    return covariances ? "Asymptotic Covariance Matrix appears to be incorrect."
                       : "Asymptotic Variances appears to be incorrect.";
  }
  std::string readError() const {
    if (fromMsf)
      return covariances ? "Error occured when reading asymptoti covariances."
                         : "Error occured when reading asymptoti variances.";
    return covariances ? "Error occured when reading Asymptotic Covariances."
                       : "Error occured when reading Asymptotic Variances.";
  }
  std::string endOfFile() const {
    if (fromMsf) return covariances ? "asymptotic covariances." : "asymptotic variances.";
    return covariances ? "Asymptotic Covariances." : "Asymptotic Variances.";
  }
};

int fatal2(State& st, std::string_view first, std::string_view second) {
  er(st, 2, 0, first);
  return er(st, 2, 3, second);
}

std::string leftJustified(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a));
}

// The file's code c accepted for the problem's matrix kind m; wwread takes a code of 5 for a
// covariance matrix no more.
bool consistent(int c, int m, bool fromMsf) {
  if (c < 0) return true;
  if (m <= 3 && c == m) return true;
  if (c == 4 && (m == 2 || m == 5)) return true;
  if (m == 2 && c >= (fromMsf ? 6 : 5)) return true;
  return m == 3 && c == 5;
}

// The text form: a format line beginning with "(" and count values under it.
int readText(State& st, int unit, int64_t count, const Texts& t, std::vector<double>& out) {
  const std::string path = st.units.name(unit);
  try {
    st.units.open(unit, path, engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
    std::string line;
    if (!st.units.readLine(unit, line)) return er(st, 2, 1, t.incorrect());
    line = leftJustified(line.substr(0, std::min<size_t>(line.size(), 192)));
    if (line.empty() || line[0] != '(') return er(st, 2, 1, t.incorrect());
    const engines::FortranFormat format = engines::FortranFormat::compile(line);
    const std::vector<engines::FItem> items = format.read(
        [&](std::string& record) { return st.units.readLine(unit, record); },
        std::vector<char>(static_cast<size_t>(count), 'd'));
    out.resize(static_cast<size_t>(count));
    for (size_t k = 0; k < out.size(); ++k) out[k] = std::get<double>(items[k]);
  } catch (const engines::FormatError&) {
    return er(st, 2, 1, t.incorrect());
  } catch (const engines::IoError&) {
    return er(st, 2, 1, t.incorrect());
  }
  return 0;
}

// count values of the asymptotic file open on unit (binary or text form) into out, with the
// checks of the file's header against the problem's matrix kind ma. Returns 0, or 1 after a
// fatal message.
int readValues(State& st, int unit, int64_t count, int ma, const Texts& t, std::vector<double>& out) {
  scp(st, t.covariances ? "Reading Asymptotic Covariance Matrix" : "Reading Asymptotic Variance Matrix");
  engines::AcFile head;
  uint64_t left = 0;
  engines::AcReadStatus status = engines::AcReadStatus::NotBinary;
  try {
    engines::ByteReader& in = st.units.reader(unit);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(st.units.name(unit), ec);
    const uint64_t at = in.position();
    status = engines::readAcHeader(in, !ec && size > at ? size - at : 0, head, left);
    if (status == engines::AcReadStatus::NotBinary) return readText(st, unit, count, t, out);
    if (status == engines::AcReadStatus::ShortHeader || status == engines::AcReadStatus::ShortData)
      return fatal2(st, "End of file encountered when reading", t.endOfFile());
    if (!consistent(head.kind, ma, t.fromMsf))
      return er(st, 2, 1, "AC-Matrix is not consistent with MA-specification.");
    if (!t.fromMsf && count != head.count && !(count < head.count && head.kind == 4)) {
      // a file for other variables or another kind of matrix: its values would be misread (an
      // augmented moment matrix's file holds the moments of its constant behind the others)
      const std::string counts = "The file " + st.units.name(unit) + " holds " +
                                 std::to_string(head.count) + " values; NI=" +
                                 std::to_string(st.dim.slot(slot::NV)) +
                                 (ma == 3 ? " with a correlation matrix" : "") + " needs " +
                                 std::to_string(count) + ".";
      if (count < head.count) return er(st, 2, 1, counts);
      er(st, 2, 0, "The number of variables in the matrix to be analyzed");
      er(st, 2, 2, "exceeds the number of variables used to compute the");
      er(st, 2, 2, t.covariances ? "Asymtotic Covariance Matrix." : "Asymptotic Variances.");
      return er(st, 2, 3, counts);
    }
    if (left < static_cast<uint64_t>(count))
      return fatal2(st, "End of file encountered when reading", t.endOfFile());
    out.resize(static_cast<size_t>(count));
    for (double& v : out) v = in.f64();
  } catch (const engines::IoError&) {
    return er(st, 2, 1, t.readError());
  }
  return 0;
}

// Number of the moments of n variables: n(n+1)/2, without the diagonal n(n-1)/2.
int64_t momentCount(int64_t n, bool noDiagonal) { return noDiagonal ? n * (n - 1) / 2 : n * (n + 1) / 2; }

// Position of the moment of model variables a and b among the model's moments (the diagonal
// moments not counted for a correlation matrix); 0 when either is not selected or the moment
// is a diagonal one that is not counted.
int64_t modelMoment(int a, int b, bool noDiagonal) {
  if (a < 1 || b < 1) return 0;
  const int hi = std::max(a, b), lo = std::min(a, b);
  if (!noDiagonal) return engines::isx(hi, lo);
  if (hi == lo) return 0;
  return engines::isx(hi, lo) - hi + 1;
}

// The weight matrix over the model's moments from the file's elements. position(v) is the
// model variable of file variable v (1-based, 0: not selected). Covariances go packed to
// w(1..) with the diagonal moments weighted by factor, and their variances also from
// w(idiw + 1) when w reaches so far; variances go one per moment to w(1..).
void pick(std::span<const double> file, int nfile, std::span<const int32_t> position, bool covariances,
          bool noDiagonal, double factor, std::span<double> w, int64_t idiw) {
  std::fill(w.begin(), w.end(), 0.0);
  struct Moment {
    int64_t at;     // position among the model's moments, 0 for none
    double weight;  // factor for a diagonal moment, else 1
  };
  std::vector<Moment> moments;
  for (int j = 1; j <= nfile; ++j)
    for (int k = 1; k <= j; ++k) {
      if (noDiagonal && j == k) continue;
      moments.push_back({modelMoment(position[static_cast<size_t>(j - 1)],
                                     position[static_cast<size_t>(k - 1)], noDiagonal),
                         j == k ? factor : 1.0});
    }
  size_t next = 0;
  for (size_t t = 0; t < moments.size(); ++t) {
    if (!covariances) {
      if (moments[t].at >= 1) w[static_cast<size_t>(moments[t].at - 1)] = file[next];
      ++next;
      continue;
    }
    for (size_t u = 0; u <= t; ++u, ++next) {
      if (moments[t].at < 1 || moments[u].at < 1) continue;
      const double v = file[next] * moments[t].weight * moments[u].weight;
      w[static_cast<size_t>(engines::isx(static_cast<int>(std::max(moments[t].at, moments[u].at)),
                                         static_cast<int>(std::min(moments[t].at, moments[u].at))) - 1)] = v;
      if (t == u && idiw + moments[t].at <= static_cast<int64_t>(w.size()))
        w[static_cast<size_t>(idiw + moments[t].at - 1)] = v;
    }
  }
}

// The weight matrix of one group from the file's elements in the room elements from wplace,
// and under WLS its inverse (unless it was given as a weight matrix: /NOINV/ 1.0 under WLS).
int weights(State& st, std::span<const double> file, int nfile, std::span<const int32_t> position,
            int ippq, int64_t wplace, int64_t room, bool covariances, int ma, int ime) {
  const bool noDiagonal = ma == 3;
  const int64_t n = momentCount(ippq, noDiagonal);
  const int64_t idiw = covariances ? n * (n + 1) / 2 : 0;
  const int64_t size = std::min(room, idiw + n);
  if (wplace < 1 || n < 1 || size < (covariances ? idiw : n) || wplace + size - 1 > st.work.size())
    return er(st, 2, 1, "The asymptotic matrix does not fit into the work array.");
  if (covariances) st.lw.w(2) = static_cast<int32_t>(idiw);
  const std::span<double> w(st.work.at(wplace), static_cast<size_t>(size));
  pick(file, nfile, position, covariances, noDiagonal, st.noinv.first, w, idiw);
  if (covariances && ime % 10 == 4 && st.noinv.first != 1.0)
    return ginv(st, static_cast<int>(n), w.first(static_cast<size_t>(idiw)));
  return 0;
}

}  // namespace

int wread(State& st, int64_t count, int ma, int unit, int64_t destination) {
  const Texts t{st.lw.w(2) != 0, false};
  if (count < 0 || destination < 1 || destination + count - 1 > st.work.size())
    return er(st, 2, 1, "The asymptotic matrix does not fit into the work array.");
  std::vector<double> values;
  if (readValues(st, unit, count, ma, t, values) != 0) return 1;
  for (int64_t k = 0; k < count; ++k) st.work[destination + k] = values[static_cast<size_t>(k)];
  return 0;
}

int wsel(State& st, int64_t acSize, int64_t wplace, int64_t stored, int nv,
         std::span<const int32_t> selection, int ippq, int acKind, int ma, int ime, int group) {
  (void)group;
  const int method = ime % 10;
  if (method == 4 && (acSize <= 0 || acKind != 1))
    return fatal2(st, "Method WLS is requested but no Asymptotic", "Covariance Matrix is provided.");
  if (method >= 5 && acSize <= 0)
    return fatal2(st, "Method DWLS is requested but no Asymptotic", "Variances are provided.");
  if (acSize <= 0 || wplace < 2) return 0;
  const bool covariances = acKind == 1;
  const int64_t m = momentCount(nv, ma == 3);
  if (acSize != (covariances ? m * (m + 1) / 2 : m) || stored < 1 || stored + acSize - 1 > st.work.size())
    return er(st, 2, 1, "The asymptotic matrix does not fit into the work array.");
  // the model variable of each input variable
  std::vector<int32_t> position(static_cast<size_t>(std::max(nv, 0)), 0);
  for (int i = 1; i <= ippq && i <= static_cast<int>(selection.size()); ++i) {
    const int32_t v = selection[static_cast<size_t>(i - 1)];
    if (v >= 1 && v <= nv) position[static_cast<size_t>(v - 1)] = i;
  }
  const std::vector<double> file(st.work.at(stored), st.work.at(stored) + acSize);
  return weights(st, file, nv, position, ippq, wplace, st.lw.w(1), covariances, ma, ime);
}

int wwread(State& st, const std::string& name, int nfile, std::span<const int32_t> position,
           int ippq, int64_t wplace, int ma, int ime) {
  if (ime % 10 != 4) st.noinv.first = 1.0;
  const bool covariances = st.lw.w(2) != 0;
  const Texts t{covariances, true};
  const int64_t m = momentCount(nfile, ma == 3);
  const int64_t count = covariances ? m * (m + 1) / 2 : m;
  int unit = 0;
  std::string file = name;
  if (lfile(st, unit, file, kLfileBinIn) != 0) return 1;
  std::vector<double> values;
  const int rc = readValues(st, unit, count, ma, t, values);
  st.units.close(unit);
  if (rc != 0) return 1;
  std::vector<int32_t> model(static_cast<size_t>(std::max(nfile, 0)), 0);
  std::copy_n(position.begin(), std::min(position.size(), model.size()), model.begin());
  return weights(st, values, nfile, model, ippq, wplace, st.lw.w(1), covariances, ma, ime);
}

}  // namespace korvel
