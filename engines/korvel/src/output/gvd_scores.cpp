/*
 * Scores every case of a GVD data file on the latent variables of a fitted model and rewrites the
 * file with the scores as added columns. updgvd checks the GVD file against its counts and against
 * the DSF, lets readModel turn the MSF elements into loadings and covariances, and reorders the
 * DSF moments to the model's variables before it asks for the score weights. The result goes case
 * by case into a TemporaryFile that replaces the original at the end, so an early return or an
 * exception leaves the data file as it was. The results file must already hold the current
 * solution; korout calls msfout just before updgvd for that reason.
 */
#include "output/gvd_scores.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "input/dsf.h"
#include "output/matrix_print.h"
#include "output/msf_format.h"
#include "shared/bytestream.h"
#include "shared/characters.h"
#include "shared/factor_scores.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/gvd.h"
#include "shared/io_error.h"
#include "shared/kernels.h"

namespace korvel {

namespace {

constexpr int kCountOffset = 64;     // number of cases, then NVAR, in the GVD header
// Five doubles and the code take 48 bytes, so the rest of the header resumes at 72 + 48 = 120.
constexpr size_t kReservedOffset = 72;  // the five reserved doubles, then the missing code

std::string trimmed(std::string_view s) {
  // The explicit length 2 is needed: the set holds a blank and a NUL, and a plain C string would
  // end before the NUL. Names padded either way then compare equal.
  const size_t b = s.find_first_not_of(" \0", 0, 2);
  if (b == std::string_view::npos) return std::string();
  const size_t e = s.find_last_not_of(" \0", std::string_view::npos, 2);
  return std::string(s.substr(b, e - b + 1));
}

void warning(State& st, const std::vector<std::string>& lines) {
  reportLine(st, "");
  for (const std::string& l : lines) reportLine(st, l);
}

const std::string kIndent(16, ' ');
const std::string kNotComputed = kIndent + " Factor Scores could not be computed.";

// The model of the results file: loadings, error covariances, latent covariances and means.
struct ScoreModel {
  // p counts y then x variables and m counts eta then ksi; every matrix below keeps that order.
  // lambda is a full p x m matrix, theta and phi are packed lower triangles, mu has m elements.
  int p = 0, m = 0;
  std::vector<int32_t> variables;  // data-file index of each observed variable
  std::vector<std::string> names;  // the latent variables' names
  std::vector<double> lambda, theta, phi, mu;
};

// The group-1 elements of an MSF placed by matrix number (inv carries Gamma into the cross
// covariances through (I - B)^-1).
ScoreModel readModel(const std::string& path) {
  const MsfFile f = readMsfFile(path);
  const MsfModel& md = f.model;
  ScoreModel s;
  const int ny = md.ip, nx = md.iq, ne = md.m, nk = md.n;
  s.p = ny + nx;
  s.m = ne + nk;
  const size_t sp = static_cast<size_t>(s.p), sm = static_cast<size_t>(s.m);
  if (f.groups.empty()) throw engines::IoError("MSF file: no group in " + path);
  s.variables = f.groups.front().variables;
  s.names = f.groups.front().latent;
  s.lambda.assign(sp * sm, 0.0);
  s.theta.assign(sp * (sp + 1) / 2, 0.0);
  s.mu.assign(sm, 0.0);
  std::vector<double> a(static_cast<size_t>(ne) * ne, 0.0), g(static_cast<size_t>(ne) * nk, 0.0);
  std::vector<double> phiKsi(static_cast<size_t>(nk) * (nk + 1) / 2, 0.0);
  std::vector<double> phiEta(static_cast<size_t>(ne) * (ne + 1) / 2, 0.0);
  // A pattern of -1 gives a loading matrix with ones on its diagonal. It is filled in before the
  // elements are read, so an element stored for the same place would replace the 1.
  if (md.pattern(1) == -1)
    for (int r = 1; r <= std::min(ny, ne); ++r) s.lambda[static_cast<size_t>(engines::ifx(s.m, r, r) - 1)] = 1.0;
  if (md.pattern(2) == -1)
    for (int r = 1; r <= std::min(nx, nk); ++r)
      s.lambda[static_cast<size_t>(engines::ifx(s.m, ny + r, ne + r) - 1)] = 1.0;
  // The loop below stops after one group's count of elements, which confines the model to the
  // first group.
  const int64_t perGroup = msfElementsPerGroup(md);
  // Takes a one-based position and ignores one outside the matrix, so a stray element cannot write
  // past the vector.
  const auto set = [](std::vector<double>& v, int64_t q, double x) {
    if (q >= 1 && q <= static_cast<int64_t>(v.size())) v[static_cast<size_t>(q - 1)] = x;
  };
  // Puts the larger index first, since the packed triangle has positions for row >= column alone.
  const auto packed = [](int r, int c) { return r >= c ? engines::isx(r, c) : engines::isx(c, r); };
  for (int64_t e = 0; e < perGroup && e < static_cast<int64_t>(f.elements.size()); ++e) {
    const MsfElement& x = f.elements[static_cast<size_t>(e)];
    const int r = x.row, c = x.column;
    if (r < 1 || c < 1) continue;
    switch (x.matrix) {
      case 1: if (r <= ny && c <= ne) set(s.lambda, engines::ifx(s.m, r, c), x.value); break;
      // x loadings are shifted past the y rows and eta columns: with ny = 2 and ne = 1, element
      // (2,1) lands in row 4, column 2 of lambda.
      case 2: if (r <= nx && c <= nk) set(s.lambda, engines::ifx(s.m, ny + r, ne + c), x.value); break;
      case 3: if (r <= ne && c <= ne) set(a, engines::ifx(ne, r, c), x.value); break;
      case 4: if (r <= ne && c <= nk) set(g, engines::ifx(nk, r, c), x.value); break;
      case 5: if (r <= nk && c <= nk) set(phiKsi, packed(r, c), x.value); break;
      case 7: if (r <= s.p && c <= s.p) set(s.theta, packed(r, c), x.value); break;
      case 13: if (r <= ne && c <= ne) set(phiEta, packed(r, c), x.value); break;
      case 14: if (r <= ne) set(s.mu, r, x.value); break;
      // The ksi means follow the ne eta means, in the same order as the columns of lambda.
      case 12: if (r <= nk) set(s.mu, ne + r, x.value); break;
      default: break;
    }
  }
  // cov(ksi, eta) = Phi_ksi G', G = (I - B)^-1 Gamma
  int ier = 0;
  if (ne > 0) engines::inv(ne, a, a, ier);
  std::vector<double> cross(static_cast<size_t>(nk) * ne, 0.0), gg(static_cast<size_t>(ne) * nk, 0.0);
  for (int i = 1; i <= ne; ++i)
    for (int j = 1; j <= nk; ++j) {
      double t = 0.0;
      for (int k = 1; k <= ne; ++k) t += a[static_cast<size_t>(engines::ifx(ne, i, k) - 1)] * g[static_cast<size_t>(engines::ifx(nk, k, j) - 1)];
      gg[static_cast<size_t>(engines::ifx(nk, i, j) - 1)] = t;
    }
  for (int i = 1; i <= nk; ++i)
    for (int j = 1; j <= ne; ++j) {
      double t = 0.0;
      // gg is read as (j,k), its transpose, which gives the nk x ne block that omega1 joins with
      // the two latent covariance matrices into phi.
      for (int k = 1; k <= nk; ++k) t += phiKsi[static_cast<size_t>(packed(i, k) - 1)] * gg[static_cast<size_t>(engines::ifx(nk, j, k) - 1)];
      cross[static_cast<size_t>(engines::ifx(ne, i, j) - 1)] = t;
    }
  s.phi.assign(sm * (sm + 1) / 2, 0.0);
  engines::omega1(s.phi, phiEta, cross, phiKsi, ne, nk);
  return s;
}

// A new file in the folder of path under a temporary name; removed unless released.
class TemporaryFile {
public:
  explicit TemporaryFile(const std::string& path) {
    std::string pattern = engines::directoryPart(path) + "fscoreXXXXXX";
    // mkstemp creates the file and writes the chosen name over the X's in pattern. Using the
    // folder of path keeps both names on one file system, which the later rename needs.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw engines::IoError("cannot create a temporary file beside " + path);
    ::close(fd);
    // Set after the creation succeeded; an empty name tells the destructor that there is nothing
    // to remove.
    name_ = pattern;
  }
  ~TemporaryFile() {
    if (!name_.empty()) std::remove(name_.c_str());
  }
  // A copy would remove the same file a second time, or remove it while the other object still
  // uses it.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& name() const { return name_; }
  void release() { name_.clear(); }

private:
  std::string name_;
};

// The descriptor of a new score variable.
void scoreDescriptor(engines::ByteWriter& out, const std::string& name) {
  // The name field is exactly 8 bytes: a longer name is cut at a character boundary and a shorter
  // one is filled with NULs, which trimmed strips again when the file is read back.
  std::string n(engines::wholeCharactersIn(trimmed(name), 8));  // never a character cut
  n.resize(8, '\0');
  out.bytes(n.data(), 8);
  // The fields written here add up to 8 + 32 + 4 + 40 + 4 + 120 + 60 = 268 bytes. The total has to
  // agree with kGvdDescriptorBytes, the stride by which updgvd steps through descriptors;
  // otherwise the case data would start at the wrong place.
  const std::string reserved = std::string(1, '\0') + std::string(31, ' ');
  out.bytes(reserved.data(), reserved.size());
  out.i32(1);
  for (int i = 0; i < 5; ++i) out.f64(0.0);
  out.i32(0);
  const std::string labels(15 * 8, '\0');
  out.bytes(labels.data(), labels.size());
  for (int i = 0; i < 15; ++i) out.i32(0);
}

}  // namespace

int setmis(double& missing, engines::ByteReader& in, engines::ByteWriter& out, bool copyCode) {
  try {
    for (int i = 0; i < 5; ++i) out.f64(in.f64());
    if (copyCode) {
      const double code = in.f64();
      out.f64(code);
      // The reserved value means that the file has no missing code, so the caller's value stays as
      // it was. The code is copied to out in both cases.
      if (code != engines::kGvdReserved) missing = code;
    }
  } catch (const engines::IoError&) {
    // Doubles copied before the error stay in out, so the caller has to abandon that output;
    // updgvd throws, and its temporary file is removed.
    return 1;
  }
  return 0;
}

void updgvd(State& st, const std::string& resultsName) {
  const std::string gvdName = engines::findExisting(trimmed(st.gvdfile.name));
  const std::string dsfName = engines::findExisting(trimmed(st.wfile.name2));
  const std::string results = engines::findExisting(trimmed(resultsName));
  // Files still connected to a unit are closed first, because they are opened here directly and
  // the GVD file is replaced at the end.
  for (const std::string& name : {dsfName, results, gvdName})
    if (!name.empty())
      if (const int u = st.units.unitOf(name)) st.units.close(u);

  // the data file: header and descriptors as they stand
  std::ifstream in(gvdName, std::ios::binary | std::ios::ate);
  if (!in) throw engines::IoError("cannot open the GVD file " + gvdName);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  engines::ByteReader reader(in);
  if (size < static_cast<uint64_t>(engines::kGvdHeaderBytes))
    throw engines::IoError("GVD file: " + gvdName + " is shorter than its header");
  // The raw bytes are kept and parsed from a copy, so that header fields this code does not know
  // can be written back unchanged.
  std::string header(engines::kGvdHeaderBytes, '\0');
  reader.bytes(header.data(), header.size());
  std::istringstream hs(header);
  engines::ByteReader hr(hs);
  const engines::GvdHeader h = engines::readGvdHeader(hr);
  // Checked before anything is allocated from the counts, and it ensures that the case loop finds
  // all its rows.
  if (h.nvars < 0 || h.ncases < 0 || engines::gvdFileSize(h.nvars, h.ncases) > size)
    throw engines::IoError("GVD file: " + gvdName + " is shorter than its counts say");
  std::string descriptors(static_cast<size_t>(h.nvars) * engines::kGvdDescriptorBytes, '\0');
  reader.bytes(descriptors.data(), descriptors.size());
  std::vector<std::string> columns;
  for (int32_t j = 0; j < h.nvars; ++j)
    columns.push_back(trimmed(std::string_view(descriptors).substr(static_cast<size_t>(j) * engines::kGvdDescriptorBytes, 8)));

  // the moments of the analysed variables
  std::ifstream din(dsfName, std::ios::binary | std::ios::ate);
  if (!din) throw engines::IoError("cannot open the system data file " + dsfName);
  const uint64_t dsize = static_cast<uint64_t>(din.tellg());
  din.seekg(0);
  engines::ByteReader dr(din);
  const DsfBlock dsf = readDsfBlock(dr, dsize);

  // This also stops a second run on the same file: with 6 variables in the DSF and 2 scores
  // already appended, the GVD file has 8 and is left alone.
  if (dsf.n != h.nvars) {
    const auto l1 = engines::fwrite("(A,I3,A)", {std::string(" W_A_R_N_I_N_G : The Number of Variables in the DSF-file is"), int64_t{dsf.n}, std::string(",")});
    const auto l2 = engines::fwrite("(A,A,I3,A)", {kIndent, std::string(" and the Number of Variables in the GVD-file is"), int64_t{h.nvars}, std::string(".")});
    warning(st, {l1.front(), l2.front(), kNotComputed});
    return;
  }

  const ScoreModel model = readModel(results);
  const int p = model.p, m = model.m;
  // The loop below indexes variables up to p, so a shorter list has to be turned away here.
  if (m <= 0 || p <= 0 || static_cast<int>(model.variables.size()) < p) {
    warning(st, {" W_A_R_N_I_N_G : The model has no latent or observed variables.", kNotComputed});
    return;
  }
  // the analysed variables: their DSF moments and their GVD columns (by name)
  std::vector<double> sigma(static_cast<size_t>(p) * (p + 1) / 2), mean(static_cast<size_t>(p));
  std::vector<int> column(static_cast<size_t>(p));
  for (int i = 1; i <= p; ++i) {
    const int v = model.variables[static_cast<size_t>(i - 1)];
    if (v < 1 || v > dsf.n) throw engines::IoError("MSF file: variable number " + std::to_string(v) + " is not in the system data file");
    mean[static_cast<size_t>(i - 1)] = dsf.means[static_cast<size_t>(v - 1)];
    for (int j = 1; j <= i; ++j) {
      const int w = model.variables[static_cast<size_t>(j - 1)];
      // The model may list variables in another order than the data file. With variables 5 and 2,
      // element (2,1) of sigma comes from (5,2) of the DSF moments, packed position 12.
      sigma[static_cast<size_t>(engines::isx(i, j) - 1)] =
          dsf.moments[static_cast<size_t>((v >= w ? engines::isx(v, w) : engines::isx(w, v)) - 1)];
    }
    const std::string name = trimmed(dsf.labels[static_cast<size_t>(v - 1)]);
    // Columns are matched by exact name, not by position; with duplicate names the first column is
    // taken.
    const auto it = std::find(columns.begin(), columns.end(), name);
    if (it == columns.end()) {
      warning(st, {" W_A_R_N_I_N_G : The Variable " + name + " is not in the GVD-file.", kNotComputed});
      return;
    }
    column[static_cast<size_t>(i - 1)] = static_cast<int>(it - columns.begin());
  }
  std::vector<double> w;
  // w comes back with one row per latent variable and one column per analysed variable, as the
  // case loop reads it.
  if (engines::scoreWeights(p, m, model.lambda, model.theta, model.phi, sigma,
                            engines::ThetaInverse::Cholesky, w) != 0) {
    warning(st, {" W_A_R_N_I_N_G : The Error Covariance Matrix is not Positive Definite.", kNotComputed});
    return;
  }

  // the new file beside the old one
  double missing = engines::kGvdReserved;
  TemporaryFile temp(gvdName);
  {
    std::ofstream out(temp.name(), std::ios::binary | std::ios::trunc);
    if (!out) throw engines::IoError("cannot write the temporary file " + temp.name());
    engines::ByteWriter ow(out);
    const int32_t nvars = h.nvars + m;
    // NVAR sits 4 bytes after the case count. It must be patched before the first 72 bytes are
    // written, since they contain it.
    std::memcpy(header.data() + kCountOffset + 4, &nvars, sizeof nvars);
    ow.bytes(header.data(), kReservedOffset);
    std::istringstream rs(header.substr(kReservedOffset));
    engines::ByteReader rr(rs);
    if (setmis(missing, rr, ow, true) != 0) throw engines::IoError("GVD file: " + gvdName + ": its header cannot be read");
    ow.bytes(header.data() + kReservedOffset + 48, header.size() - kReservedOffset - 48);
    const bool hasMissing = missing != engines::kGvdReserved;
    ow.bytes(descriptors.data(), descriptors.size());
    for (int k = 0; k < m; ++k)
      scoreDescriptor(ow, static_cast<size_t>(k) < model.names.size() ? model.names[static_cast<size_t>(k)] : std::string());
    std::vector<double> row(static_cast<size_t>(h.nvars)), scores(static_cast<size_t>(m));
    for (int32_t c = 0; c < h.ncases; ++c) {
      // reader stands just behind the descriptors, so the rows arrive in case order; nothing may
      // move in before this loop.
      for (double& x : row) x = reader.f64();
      bool absent = false;
      // One missing value among the analysed variables makes every score of the case missing; gaps
      // in other columns do not matter. Without a missing code no case counts as absent.
      for (int j = 0; j < p; ++j) absent = absent || (hasMissing && row[static_cast<size_t>(column[static_cast<size_t>(j)])] == missing);
      for (int k = 1; k <= m; ++k) {
        // The score is the latent mean plus the weighted deviations from the DSF means: mean 1,
        // weights 0.3 and 0.5 and deviations 2 and -1 give 1 + 0.6 - 0.5 = 1.1.
        double s = model.mu[static_cast<size_t>(k - 1)];
        for (int j = 1; j <= p; ++j)
          s += w[static_cast<size_t>(engines::ifx(p, k, j) - 1)] *
               (row[static_cast<size_t>(column[static_cast<size_t>(j - 1)])] - mean[static_cast<size_t>(j - 1)]);
        scores[static_cast<size_t>(k - 1)] = absent ? missing : s;
      }
      for (double x : row) ow.f64(x);
      for (double x : scores) ow.f64(x);
    }
    // Buffered output may fail as late as the flush, for instance on a full disk, so the stream is
    // tested after it and before the original is replaced.
    out.flush();
    if (!out) throw engines::IoError("cannot write the temporary file " + temp.name());
  }
  in.close();
  std::error_code ec;
  // mkstemp gives access to the owner alone, so the original's permissions are carried over before
  // the rename. ec is overwritten by the rename, whose result decides.
  std::filesystem::permissions(temp.name(), std::filesystem::status(gvdName).permissions(), ec);
  std::filesystem::rename(temp.name(), gvdName, ec);
  if (ec) throw engines::IoError("cannot replace the GVD file " + gvdName + ": " + ec.message());
  // After the rename the temporary name no longer exists, so the destructor must not try to remove
  // it.
  temp.release();
}

}  // namespace korvel
