#include "missing/fiml.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <new>

#include "driver/files.h"
#include "estimation/final_point.h"
#include "estimation/stpcon.h"
#include "estimation/structural.h"
#include "input/raw_data.h"
#include "input/talmore/text.h"
#include "missing/em_miss.h"
#include "missing/pattern_files.h"
#include "missing/patterns.h"
#include "missing/survey.h"
#include "output/labels.h"
#include "output/messages.h"
#include "output/msf.h"
#include "shared/io_error.h"
#include "shared/kernels.h"
#include "shared/multilevel.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {

namespace {

constexpr double kLn2Pi = 1.8378770664093456;
constexpr int kIterationLimit = 1000;  // without IT=
// the change of -2 ln L that counts as none (five times in a row end the iterations when
// rounding keeps the gradient from its limit)
constexpr double kFitChange = 1.0e-12;
// the largest step of a settled parameter, in units of its standard error (1/sqrt(H_ii)),
// and the step below the rounding of the parameter's value
constexpr double kStepLimit = 1.0e-6;
constexpr double kRounding = 1.0e-13;
// the normalised gradient below which the fit is taken as converged: small enough for the
// estimates to be the maximum to the printed digits
constexpr double kGradientLimit = 1.0e-8;
constexpr double kUnbounded = 1.0e40;
constexpr int kHalvings = 4;
// PHI's pattern word when the x-variables are fixed (FI on the MO line)
constexpr int32_t kFixedX = 9;

size_t at(int i, int j) { return static_cast<size_t>(engines::idx(i, j) - 1); }
size_t sz(int64_t n) { return static_cast<size_t>(std::max<int64_t>(n, 0)); }
int64_t packed(int64_t n) { return n * (n + 1) / 2; }

}  // namespace

FimlLayout fimlLayout(int ny, int nx, int ne, int nk, const std::array<int32_t, 12>& matrixCode) {
  FimlLayout lay;
  lay.ny = std::max(ny, 0);
  lay.nx = std::max(nx, 0);
  lay.ne = std::max(ne, 0);
  lay.nk = std::max(nk, 0);
  lay.nvar = lay.ny + lay.nx;
  lay.ncov = static_cast<int>(packed(lay.nvar));
  lay.nmom = lay.ncov + lay.nvar;
  const int sizes[12] = {lay.ny * lay.ne, lay.nx * lay.nk, lay.ne * lay.ne, lay.ne * lay.nk,
                         static_cast<int>(packed(lay.nk)), static_cast<int>(packed(lay.ne)),
                         lay.ncov, 0, lay.ny, lay.nx, lay.ne, lay.nk};
  int count = 0;
  for (int k = 0; k < 12; ++k) {
    lay.mpos[static_cast<size_t>(k)] = 0;
    if (matrixCode[static_cast<size_t>(k)] >= 0) {
      lay.mpos[static_cast<size_t>(k)] = count + 1;
      count += sizes[k];
    }
  }
  if (lay.ne > 0) {
    lay.mpos[12] = count + 1;
    count += static_cast<int>(packed(lay.ne));
    lay.mpos[13] = count + 1;
    count += lay.ne;
  }
  lay.nwork = count;
  return lay;
}

void fun_der(int job, const FimlLayout& lay, int goff, int goff4, int nfree,
             std::span<const int32_t> ipar, std::span<int32_t> indpar, std::span<double> par_all,
             std::span<double> mu, std::span<double> sigma, std::span<double> delta) {
  for (int k = 1; k <= lay.nwork; ++k)
    indpar[static_cast<size_t>(goff + k - 1)] = ipar[static_cast<size_t>(goff4 + 4 * k - 1)];
  const size_t nderiv = sz(int64_t{nfree} * lay.nmom);
  std::fill(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(nderiv), 0.0);
  int err = 0;
  compsigma(lay.ny, lay.nx, lay.ne, lay.nk, lay.mpos,
            ipar.subspan(static_cast<size_t>(goff4), sz(4 * int64_t{lay.nwork})),
            par_all.subspan(static_cast<size_t>(goff), sz(lay.nwork)), mu.first(sz(lay.nvar)),
            sigma.first(sz(lay.ncov)), job == 1 ? 1 : 0, delta.first(nderiv), err);
}

void augment(int grad_flag, const PatternMoments& pm, const FimlPatternData& data, int nfree,
             std::span<const double> deltai, int info_mode, int info_flag, double frac_observed,
             std::span<double> hessi, double& m2lnl, std::span<int> imui, std::span<int> isigmai) {
  const int k = pm.pobs();
  const size_t q = sz(packed(k));
  const size_t len = q + sz(k);
  const std::span<const double> inv = pm.inv;
  const double w = data.pat_weight;
  const double constant = k * kLn2Pi + pm.logdet;
  const bool score = grad_flag != 0 && info_mode != 0;
  std::vector<double> d(sz(k)), p(q, 0.0), a(sz(k), 0.0), b(sz(k));

  if (data.pat_mode == 2) {
    // the pattern's moments about mu: D = C + d d'
    std::vector<double> mom(q), e(q);
    for (int i = 0; i < k; ++i) d[sz(i)] = data.ybari[sz(i)] - pm.mean[sz(i)];
    for (int i = 1; i <= k; ++i)
      for (int j = 1; j <= i; ++j) {
        mom[at(i, j)] = data.sscpi[at(i, j)] + d[sz(i - 1)] * d[sz(j - 1)];
        e[at(i, j)] = mom[at(i, j)] - pm.cov[at(i, j)];
      }
    double t = 0.0;
    engines::trsym(k, static_cast<int>(q), inv, mom, t);
    const double f = w * (t + constant);
    m2lnl += f;
    hessi[hessi.size() - 1] += f;
    if (info_mode == 0) return;
    if (score) {
      std::vector<double> pe;
      packedSandwich(inv, e, k, pe);
      p = pe;
      engines::matsvec(k, inv, d, a);
    }
  } else {
    // case by case: P = sum w (b b' - inv), a = sum w b, b = inv d
    const size_t cases = data.weights.size();
    for (size_t c = 0; c < cases; ++c) {
      const double wc = data.weights[c];
      for (int i = 0; i < k; ++i) d[sz(i)] = data.patdata[c * sz(k) + sz(i)] - pm.mean[sz(i)];
      engines::matsvec(k, inv, d, b);
      double quad = 0.0;
      for (int i = 0; i < k; ++i) quad += d[sz(i)] * b[sz(i)];
      m2lnl += wc * (quad + constant);
      if (!score) continue;
      for (int i = 1; i <= k; ++i) {
        a[sz(i - 1)] += wc * b[sz(i - 1)];
        for (int j = 1; j <= i; ++j) p[at(i, j)] += wc * (b[sz(i - 1)] * b[sz(j - 1)] - inv[at(i, j)]);
      }
    }
    if (info_mode == 0) return;
    if (score && w != 0.0) {
      for (double& v : p) v /= w;
      for (double& v : a) v /= w;
    }
  }

  // the parameters that touch the pattern's means or covariances
  const auto column = [&](int t) { return deltai.subspan(sz(t - 1) * len, len); };
  for (int t = 1; t <= nfree; ++t) {
    const std::span<const double> c = column(t);
    double ss = 0.0, sm = 0.0;
    for (size_t r = 0; r < q; ++r) ss += c[r] * c[r];
    for (size_t r = q; r < len; ++r) sm += c[r] * c[r];
    // a part counts when any entry is not zero: a threshold on its size would depend on the
    // units of the data and of the parameter
    imui[sz(t - 1)] = sm > 0.0 ? 1 : 0;
    isigmai[sz(t - 1)] = ss > 0.0 ? 1 : 0;
  }
  const double factor = info_mode == 1 ? frac_observed * w : w;
  const bool info = info_flag == 1;
  const size_t nsym = sz(packed(nfree));
  std::vector<std::vector<double>> invDmu(sz(nfree)), invDsigInv(sz(nfree));
  for (int i = 1; i <= nfree; ++i) {
    const std::span<const double> ci = column(i);
    const std::span<const double> dsig = ci.first(q), dmu = ci.subspan(q);
    double m = 0.0, s = 0.0;
    if (imui[sz(i - 1)] == 1) {
      if (score)
        for (int r = 0; r < k; ++r) m += dmu[sz(r)] * a[sz(r)];
      invDmu[sz(i - 1)].assign(sz(k), 0.0);
      engines::matsvec(k, inv, dmu, invDmu[sz(i - 1)]);
    }
    if (isigmai[sz(i - 1)] == 1) {
      if (score) engines::trsym(k, static_cast<int>(q), p, dsig, s);
      if (info) packedSandwich(inv, dsig, k, invDsigInv[sz(i - 1)]);
    }
    if (score) hessi[nsym + sz(i - 1)] += (0.5 * s + m) * w;
    if (!info) continue;
    for (int j = 1; j <= i; ++j) {
      const std::span<const double> cj = column(j);
      double u = 0.0, v = 0.0;
      if (imui[sz(i - 1)] == 1 && imui[sz(j - 1)] == 1)
        for (int r = 0; r < k; ++r) u += cj[q + sz(r)] * invDmu[sz(i - 1)][sz(r)];
      if (isigmai[sz(i - 1)] == 1 && isigmai[sz(j - 1)] == 1)
        engines::trsym(k, static_cast<int>(q), invDsigInv[sz(i - 1)], cj.first(q), v);
      hessi[at(i, j)] += (u + 0.5 * v) * factor;
    }
  }
}

namespace {

// Storage of one request; on failure the message lines and status -1.
template <typename Allocate>
bool request(State& st, std::initializer_list<const char*> lines, int& status, Allocate allocate) {
  try {
    allocate();
    return true;
  } catch (const std::bad_alloc&) {
    status = -1;
    for (const char* l : lines) st.units.writeLine(st.lunits.report, l);
    return false;
  }
}

// The EM estimates of one group from "for96.tmp".
struct EmBlock {
  int group = 0;
  int32_t nvarEst = 0;
  std::vector<int32_t> select;
  int32_t ncases = 0;
  std::vector<double> means, cov;
};

[[noreturn]] void damaged(const std::string& what) { throw engines::IoError(what); }

class Fiml {
public:
  Fiml(State& st, const std::string& msfName, std::vector<int32_t>& modelVars, int& status)
      : st_(st), msfName_(msfName), modelVars_(modelVars), status_(status) {}

  int run();

private:
  void readModel();
  bool allocate();
  int startValues();
  void evaluate(bool full, bool scores = false);
  void caseScores(const PatternMoments& pm, std::span<const double> deltai, int cases,
                  std::vector<double>& work);
  bool designStep();
  void gather();
  void spread();
  void newtonStep();
  // the final-point test of the point last evaluated in full, its parameters named
  std::vector<std::string> parameterNames() const;
  FinalPointCheck finalPoint() const;
  // false when the test finds the point short of the maximum
  bool stationary() const;
  // the finishing steps (engines::settle) from the present point, which passed its test; the
  // point reached is evaluated in full (with the design's scores) and its step taken again
  engines::SettleResult settle(bool design);

  State& st_;
  const std::string& msfName_;
  std::vector<int32_t>& modelVars_;
  int& status_;

  MsfFile model_;
  FimlLayout lay_;
  // nfree_ counts the model's free parameters (nmodel_) and, after them, the means of every
  // group without a mean structure and the covariances of fixed x-variables: full-information
  // ML estimates them with the model
  int ng_ = 0, nfree_ = 0, nmodel_ = 0;
  std::vector<int> meanOffset_;  // per group: 0-based position of its first mean, or -1
  std::vector<double> means_;    // the current means of the groups without a mean structure
  size_t nsym_ = 0;
  std::vector<double> par_all_, par_free_, par_new_, plo_b_, pup_b_, d_incr_, grad_nrmi_;
  std::vector<int32_t> ipar_, indpar_;
  std::vector<double> sigma_, mu_, delta_, hessi_, space1_, muhat_, sandwich_, grad_i_;
  std::vector<int> imui_, isigmai_;
  std::vector<int32_t> lselect_;
  double m2lnl_ = 0.0, total_weight_ = 0.0, cases_ = 0.0;
  int nlarge_ = 0;
  int32_t ncase_total_ = 0;
  bool stratum_ = false, cluster_ = false, weight_ = false;
};

void Fiml::readModel() {
  model_ = readModelFile(st_, msfName_, lay_);
  ng_ = model_.model.ng;
  nmodel_ = model_.model.noi;
  nfree_ = nmodel_;
  if (static_cast<int>(modelVars_.size()) < lay_.nvar)
    damaged("the model names " + std::to_string(lay_.nvar) + " observed variables, the data " +
            std::to_string(modelVars_.size()));
  // a group whose TY, TX, AL and KA are absent, or all fixed at zero, has no mean structure:
  // its means are free parameters of their own, after the model's
  meanOffset_.assign(sz(ng_), -1);
  const size_t perGroup = sz(lay_.nwork);
  for (int g = 0; g < ng_; ++g) {
    bool means = false;
    for (size_t e = sz(g) * perGroup; e < sz(g + 1) * perGroup; ++e) {
      const MsfElement& r = model_.elements[e];
      if (r.matrix >= 9 && r.matrix <= 12 && (r.spec > 0 || r.value != 0.0)) means = true;
    }
    if (!means) {
      meanOffset_[sz(g)] = nfree_;
      nfree_ += lay_.nvar;
    }
  }
  // fixed x-variables (FI) hold PHI at the covariances of the complete-data fit: here the
  // x-variables have missing values, and their covariances are free parameters of their own
  // (a PHI the user fixed without FI stays fixed)
  if (model_.model.pattern(mat::PH) == kFixedX)
    for (MsfElement& r : model_.elements)
      if (r.matrix == mat::PH && r.spec == 0) r.spec = ++nfree_;
}

bool Fiml::allocate() {
  const int64_t nvar = lay_.nvar, nwork = lay_.nwork, nf = nfree_;
  const int64_t m = std::max(lay_.ne, lay_.ny) + std::max(lay_.nk, lay_.nx);
  const int64_t nsig = std::max(nvar * nvar, packed(m + 1));
  nsym_ = sz(packed(nf));
  if (!request(st_, {" Allocation failed: ", " sigma, sigma_inv, mu, par, par_all, par_free, indpar, ipar"},
               status_, [&] {
                 sigma_.assign(sz(nsig), 0.0);
                 mu_.assign(sz(nvar), 0.0);
                 par_all_.assign(sz(ng_ * nwork), 0.0);
                 par_free_.assign(sz(nf + 1), 0.0);
                 indpar_.assign(sz(ng_ * nwork), 0);
                 plo_b_.assign(sz(nf + 1), 0.0);
                 pup_b_.assign(sz(nf + 1), 0.0);
                 par_new_.assign(sz(nf + 1), 0.0);
                 grad_nrmi_.assign(sz(nf), 0.0);
                 ipar_.assign(sz(4 * nwork * ng_), 0);
                 d_incr_.assign(sz(nf + 1), 0.0);
                 lselect_.assign(sz(nvar), 0);
               }))
    return false;
  if (!request(st_, {" Allocation failed: delta"}, status_,
               [&] { delta_.assign(sz(nf * lay_.nmom), 0.0); }))
    return false;
  // the covariance matrix of an earlier fit goes before the new one is made
  st_.mlmiss.information.clear();
  st_.mlmiss.information.shrink_to_fit();
  if (!request(st_, {" Allocation failed: deltai,hessi"}, status_,
               [&] { hessi_.assign(sz(packed(nf + 1)), 0.0); }))
    return false;
  if (!request(st_, {" Allocation failed: space1 to space5"}, status_, [&] {
        space1_.assign(sz(std::max({nwork * nwork, nvar * nvar, nf * nf, nf + 1})), 0.0);
      }))
    return false;
  if ((stratum_ || cluster_ || weight_) &&
      !request(st_, {" Allocation failed: sandwich"}, status_, [&] {
        sandwich_.assign(nsym_, 0.0);
        grad_i_.assign(sz(nf), 0.0);
        space1_.resize(std::max(space1_.size(), sz(nf * nf)));
      }))
    return false;
  if (!request(st_, {" Allocation failed: imui,isigmai"}, status_, [&] {
        imui_.assign(sz(nf + 1), 0);
        isigmai_.assign(sz(nf + 1), 0);
      }))
    return false;
  return true;
}

// The EM estimates of every group, re-estimated for the model's variables when they do not
// cover them in the model's order; the parameter blocks of the model file. Returns 0, 1
// after a fatal message, -1 after an allocation failure.
int Fiml::startValues() {
  using namespace patfile;
  const int nvar = lay_.nvar;
  MissingData& md = st_.missing;
  std::vector<EmBlock> blocks;
  if (st_.units.connected(kEmMoments)) {
    st_.units.flush(kEmMoments);
    const auto size = static_cast<uint64_t>(std::filesystem::file_size(st_.units.name(kEmMoments)));
    st_.units.rewind(kEmMoments);
    engines::ByteReader& in = st_.units.reader(kEmMoments);
    for (int group : md.emBlocks) {
      EmBlock b;
      b.group = group;
      in.i32();  // the unit of the group's data
      b.nvarEst = in.i32();
      if (b.nvarEst < 1 || (!blocks.empty() && b.nvarEst != blocks.front().nvarEst) ||
          group < 1 || group > ng_ || (!blocks.empty() && group <= blocks.back().group))
        damaged("\"for96.tmp\" does not hold the EM estimates of the model's groups");
      const uint64_t k = static_cast<uint64_t>(b.nvarEst);
      if (4 * (k + 1) + 8 * (k + k * (k + 1) / 2) > size - std::min(size, in.position()))
        damaged("\"for96.tmp\" is shorter than its counts");
      if (blocks.empty() &&
          !request(st_, {" Allocation failed: muhat & sigmahat "}, status_, [&] {
            muhat_.assign(sz(int64_t{ng_} * std::max(b.nvarEst, nvar)), 0.0);
            b.cov.reserve(sz(packed(b.nvarEst)));
          }))
        return -1;
      b.select.resize(sz(b.nvarEst));
      for (int32_t& v : b.select) {
        v = in.i32();
        if (v < 0 || v > b.nvarEst)
          damaged("\"for96.tmp\": a selected variable outside 1 ... " + std::to_string(b.nvarEst));
      }
      b.ncases = in.i32();
      if (b.ncases < 1) damaged("\"for96.tmp\": a group without cases");
      b.means.resize(sz(b.nvarEst));
      for (double& v : b.means) v = in.f64();
      b.cov.resize(sz(packed(b.nvarEst)));
      for (double& v : b.cov) v = in.f64();
      blocks.push_back(std::move(b));
    }
  }
  if (muhat_.empty() &&
      !request(st_, {" Allocation failed: muhat & sigmahat "}, status_,
               [&] { muhat_.assign(sz(int64_t{ng_} * nvar), 0.0); }))
    return -1;

  // the stored estimates serve when every group has them for the model's variables
  const int k = blocks.empty() ? st_.dim.slot(slot::NV) : blocks.front().nvarEst;
  for (int i = 0; i < nvar; ++i)
    if (modelVars_[sz(i)] < 1 || modelVars_[sz(i)] > k)
      damaged("a variable of the model lies outside the " + std::to_string(k) + " data variables");
  bool mismatch = static_cast<int>(blocks.size()) != ng_;
  for (const EmBlock& b : blocks)
    if (b.nvarEst != nvar || !std::equal(modelVars_.begin(), modelVars_.begin() + nvar, b.select.begin()))
      mismatch = true;

  if (!mismatch) {
    for (int g = 0; g < ng_; ++g)
      std::copy_n(blocks[sz(g)].means.begin(), nvar, muhat_.begin() + int64_t{g} * nvar);
  } else {
    // every group again, in order, for the model's variables
    st_.units.flush(kCaseUnit);
    const int64_t end = static_cast<int64_t>(std::filesystem::file_size(st_.units.name(kCaseUnit)));
    const int64_t caseBytes = int64_t{k} * static_cast<int64_t>(sizeof(double));
    if (static_cast<int>(md.caseStart.size()) < ng_)
      damaged("\"for87.tmp\" does not hold the cases of every group");
    std::vector<double> mean(sz(nvar)), cov(sz(lay_.ncov));
    for (int g = 1; g <= ng_; ++g) {
      const int64_t first = md.caseStart[sz(g - 1)];
      const int64_t last = g < ng_ ? md.caseStart[sz(g)] : end;
      if (first < 0 || last < first || (last - first) % caseBytes != 0)
        damaged("\"for87.tmp\" does not hold the cases of group " + std::to_string(g));
      EmGroup eg;
      eg.group = g;
      eg.mode = 0;
      eg.callerKind = 0;
      eg.nv = k;
      eg.cases = (last - first) / caseBytes;
      eg.start = first;
      eg.columns.assign(modelVars_.begin(), modelVars_.begin() + nvar);
      const auto stored = std::find_if(blocks.begin(), blocks.end(),
                                       [g](const EmBlock& b) { return b.group == g; });
      if (stored != blocks.end()) {
        // start from the stored estimates, rearranged to the model's order, covariances
        // taken back to divisor N
        const double scale = static_cast<double>(stored->ncases - 1) / stored->ncases;
        for (int i = 1; i <= nvar; ++i) {
          const int vi = modelVars_[sz(i - 1)];
          mean[sz(i - 1)] = stored->means[sz(vi - 1)];
          for (int j = 1; j <= i; ++j)
            cov[at(i, j)] = scale * stored->cov[at(vi, modelVars_[sz(j - 1)])];
        }
        eg.startValues = true;
      }
      eg.means = mean;
      eg.cov = cov;
      if (em_miss(st_, eg) != 0) return 1;
      std::copy(mean.begin(), mean.end(), muhat_.begin() + int64_t{g - 1} * nvar);
    }
  }
  st_.units.close(kEmMoments, true);

  elementArrays(model_.elements, ipar_, par_all_);
  // the EM means start the groups' own means
  means_ = muhat_;
  return 0;
}

void Fiml::gather() {
  std::fill(par_free_.begin(), par_free_.end(), 0.0);
  const size_t n = par_all_.size();
  for (size_t e = 0; e < n; ++e) {
    indpar_[e] = ipar_[4 * e + 3];
    if (indpar_[e] > 0) par_free_[sz(indpar_[e] - 1)] = par_all_[e];
  }
  const size_t nvar = sz(lay_.nvar);
  for (int g = 0; g < ng_; ++g)
    if (meanOffset_[sz(g)] >= 0)
      std::copy_n(means_.begin() + static_cast<std::ptrdiff_t>(sz(g) * nvar), nvar,
                  par_free_.begin() + meanOffset_[sz(g)]);
}

void Fiml::spread() {
  for (size_t e = 0; e < par_all_.size(); ++e)
    if (indpar_[e] > 0) par_all_[e] = par_free_[sz(indpar_[e] - 1)];
  const size_t nvar = sz(lay_.nvar);
  for (int g = 0; g < ng_; ++g)
    if (meanOffset_[sz(g)] >= 0)
      std::copy_n(par_free_.begin() + meanOffset_[sz(g)], nvar,
                  means_.begin() + static_cast<std::ptrdiff_t>(sz(g) * nvar));
}

// One pass over the patterns of all groups: -2 ln L and, in a full pass, the score and the
// information in hessi.
void Fiml::evaluate(bool full, bool scores) {
  using namespace patfile;
  const int nvar = lay_.nvar;
  m2lnl_ = 0.0;
  if (full) {
    std::fill(hessi_.begin(), hessi_.end(), 0.0);
    total_weight_ = 0.0;
    cases_ = 0.0;
  }
  std::vector<double> caseWork;
  if (scores) {
    std::fill(sandwich_.begin(), sandwich_.end(), 0.0);
    ncase_total_ = 0;
    caseRecords(st_);
    st_.units.flush(kRawCases);
    st_.units.rewind(kRawCases);
    st_.units.rewind(kScores);
  }
  for (int u : {kBlocksAll, kHeadersAll, kRowWeightsAll, kWeightSumsAll}) st_.units.rewind(u);
  engines::ByteReader& headers = st_.units.reader(kHeadersAll);
  engines::ByteReader& blocks = st_.units.reader(kBlocksAll);
  engines::ByteReader& sums = st_.units.reader(kWeightSumsAll);
  engines::ByteReader& rowWeights = st_.units.reader(kRowWeightsAll);
  PatternMoments pm;
  std::vector<double> deltai, ybari, sscpi, patdata, weights;
  for (int g = 1; g <= ng_; ++g) {
    const int goff = (g - 1) * lay_.nwork;
    std::fill(mu_.begin(), mu_.end(), 0.0);
    std::fill(sigma_.begin(), sigma_.end(), 0.0);
    fun_der(full ? 1 : 0, lay_, goff, 4 * goff, nfree_, ipar_, indpar_, par_all_, mu_, sigma_, delta_);
    if (const int first = meanOffset_[sz(g - 1)]; first >= 0) {
      // the group's own means, each a parameter with a unit derivative
      std::copy_n(means_.begin() + int64_t{g - 1} * nvar, nvar, mu_.begin());
      if (full)
        for (int i = 0; i < nvar; ++i)
          delta_[sz(first + i) * sz(lay_.nmom) + sz(lay_.ncov + i)] = 1.0;
    }
    ScaledMoments sm;
    sm.set(nvar, sigma_);

    const int npat = headers.i32();
    const double groupCases = headers.f64();
    const double frac_observed = headers.f64();
    if (npat < 1) damaged("\"for90.tmp\": a group without patterns");
    double group_weight = 0.0;
    for (int k = 1; k <= npat; ++k) {
      const int pat_cases = headers.i32();
      for (int32_t& v : lselect_) v = headers.i32();
      if (pat_cases < 0 || pat_cases > groupCases) damaged("\"for90.tmp\": a damaged pattern count");
      if (pat_cases == 0) continue;
      FimlPatternData data;
      data.pat_weight = sums.f64();
      group_weight += data.pat_weight;
      sm.pattern(lselect_, mu_, pm);
      const int ki = pm.pobs();
      if (ki < 1) damaged("\"for90.tmp\": a pattern without observed variables");
      if (full) deltai = patternBlocks(pm, nvar, nfree_, delta_);
      if (summaryPattern(pat_cases, static_cast<int64_t>(groupCases), nvar)) {
        data.pat_mode = 2;
        ybari.resize(sz(ki));
        sscpi.resize(sz(packed(ki)));
        for (double& v : ybari) v = blocks.f64();
        for (double& v : sscpi) v = blocks.f64();
        data.ybari = ybari;
        data.sscpi = sscpi;
      } else {
        data.pat_mode = 1;
        patdata.resize(sz(int64_t{pat_cases} * ki));
        weights.resize(sz(pat_cases));
        for (double& v : patdata) v = blocks.f64();
        for (double& v : weights) v = rowWeights.f64();
        data.patdata = patdata;
        data.weights = weights;
      }
      // the information of every pattern in every pass: scoring steps from the first
      // pattern's alone overshoot when the complete cases are few, and the halved steps
      // crawl towards the maximum
      const int info_mode = full ? 2 : 0, info_flag = 1;
      augment(scores ? 0 : 1, pm, data, nfree_, deltai, info_mode, info_flag, frac_observed,
              hessi_, m2lnl_, imui_, isigmai_);
      if (scores) caseScores(pm, deltai, pat_cases, caseWork);
    }
    if (full) {
      total_weight_ += group_weight;
      cases_ += groupCases;
    }
  }
}

// The scores of the pattern's cases from "for105.tmp" to "for106.tmp".
void Fiml::caseScores(const PatternMoments& pm, std::span<const double> deltai, int cases,
                      std::vector<double>& work) {
  using namespace patfile;
  const int nvar = lay_.nvar;
  const int ki = pm.pobs();
  work.resize(sz(nvar + 3 + ki));
  const std::span<double> rec = std::span<double>(work).first(sz(nvar + 3));
  const std::span<double> rawvec = std::span<double>(work).subspan(sz(nvar + 3));
  engines::ByteReader& in = st_.units.reader(kRawCases);
  engines::ByteWriter& out = st_.units.writer(kScores);
  for (int c = 0; c < cases; ++c) {
    in.f64s(rec.data(), rec.size());
    for (int i = 0; i < ki; ++i) rawvec[sz(i)] = rec[sz(pm.obs[sz(i)] - 1)];
    gradient(ki, rawvec, pm.mean, pm.inv, nfree_, deltai, stratum_ || cluster_, rec[sz(nvar)],
             rec[sz(nvar + 1)], rec[sz(nvar + 2)], grad_i_, hessi_, sandwich_, imui_, isigmai_,
             out);
    ++ncase_total_;
  }
}

// The design-based covariance V = M·B·M in place of M, and the chi-square scale factor
// q / tr(V·M^-1). False, leaving M, when the trace is not a positive number.
bool Fiml::designStep() {
  SurveyDesign& sd = st_.surveyDesign;
  sd.nstrata = 0;
  sd.npsu = 0;
  const int q = nfree_;
  if (stratum_ || cluster_) {
    st_.units.flush(patfile::kScores);
    surveysort(st_, patfile::kScores, q + 4, ncase_total_, sd.nstrata, sd.npsu, sandwich_,
               cluster_ ? 1 : 0);
  }
  const std::span<const double> m = std::span<const double>(hessi_).first(nsym_);
  engines::mlpy(m, 0, q, q, sandwich_, 0, q, q, space1_, 1);
  std::vector<double> v(nsym_);
  engines::mlpy(space1_, 1, q, q, m, 0, q, q, v, 0);
  // the scale factor over the model's parameters (the leading block), not the groups' own means
  const int qm = nmodel_;
  const size_t nm = sz(packed(qm));
  // tr(V·M^-1) with both taken to a unit diagonal of M: the trace is the same, and the
  // inversion's tolerance does not depend on the units of the parameters
  std::vector<double> ms(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(nm)),
      vs(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(nm)), c(sz(qm), 1.0);
  for (int i = 1; i <= qm; ++i)
    if (const double d = ms[at(i, i)]; d > 0.0 && std::isfinite(d)) c[sz(i - 1)] = 1.0 / std::sqrt(d);
  for (int i = 1; i <= qm; ++i)
    for (int j = 1; j <= i; ++j) {
      ms[at(i, j)] *= c[sz(i - 1)] * c[sz(j - 1)];
      vs[at(i, j)] *= c[sz(i - 1)] * c[sz(j - 1)];
    }
  double logdet = 0.0;
  int ndef = 0, nneg = 0;
  engines::invhs(ms, qm, space1_, 1, logdet, ndef, nneg);
  double t = 0.0;
  engines::trsym(qm, static_cast<int>(nm), vs, space1_, t);
  if (!std::isfinite(t) || t <= 0.0) return false;
  sd.chisqScale = qm / t;
  if (!std::isfinite(sd.chisqScale)) return false;
  std::copy(v.begin(), v.end(), hessi_.begin());
  return true;
}

// The bounded scoring step and the count of parameters not yet settled. The step is solved
// for the parameters each multiplied by sqrt(H_ii), so that the information it sweeps has a
// unit diagonal and its tolerances do not depend on the units of the data; the step and the
// covariance block are taken back to the parameters' own units.
void Fiml::newtonStep() {
  for (int i = 0; i <= nfree_; ++i) {
    plo_b_[sz(i)] = -kUnbounded;
    pup_b_[sz(i)] = kUnbounded;
    imui_[sz(i)] = 0;
    isigmai_[sz(i)] = 0;
  }
  std::fill(d_incr_.begin(), d_incr_.end(), 0.0);
  std::vector<double> c(sz(nfree_), 1.0), scaled(sz(nfree_));
  for (int t = 1; t <= nfree_; ++t) {
    const double h = hessi_[at(t, t)];
    if (h > 0.0 && std::isfinite(h)) c[sz(t - 1)] = 1.0 / std::sqrt(h);
  }
  // H' = C H C; its inverse gives H^-1 = C H'^-1 C: the same products both ways
  const auto byScales = [&] {
    for (int i = 1; i <= nfree_; ++i)
      for (int j = 1; j <= i; ++j) hessi_[at(i, j)] *= c[sz(i - 1)] * c[sz(j - 1)];
  };
  if (nfree_ > 0) {
    // g' = C g, x' = x / c
    byScales();
    for (int t = 1; t <= nfree_; ++t) {
      hessi_[nsym_ + sz(t - 1)] *= c[sz(t - 1)];
      scaled[sz(t - 1)] = par_free_[sz(t - 1)] / c[sz(t - 1)];
    }
    int c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0;
    stpcon(st_, hessi_, d_incr_, scaled, std::span<const double>(plo_b_).first(sz(nfree_)),
           std::span<const double>(pup_b_).first(sz(nfree_)), nfree_ + 1, 0,
           std::span<double>(space1_).first(sz(nfree_)), c1, c2, c3, c4, c5,
           std::span<int>(imui_).first(sz(nfree_)), std::span<int>(isigmai_).first(sz(nfree_)));
    byScales();
  }
  nlarge_ = 0;
  for (int t = 1; t <= nfree_; ++t) {
    if (imui_[sz(t - 1)] == -1) grad_nrmi_[sz(t - 1)] = 0.0;  // never taken into the step
    if (std::fabs(grad_nrmi_[sz(t - 1)]) >= kGradientLimit) ++nlarge_;
    // the scoring steps shrink only linearly: the gradient counts as small once the step is
    // negligible beside the parameter's standard error too (below the rounding of its value
    // it is settled in any case)
    const double step = d_incr_[sz(t - 1)];
    d_incr_[sz(t - 1)] = step * c[sz(t - 1)];
    if (std::fabs(step) > kStepLimit &&
        std::fabs(d_incr_[sz(t - 1)]) > kRounding * std::fabs(par_free_[sz(t - 1)]))
      ++nlarge_;
  }
}

std::vector<std::string> Fiml::parameterNames() const {
  return fimlParameterNames(model_.elements, nfree_, meanOffset_, lay_.ny, lay_.nvar);
}

FinalPointCheck Fiml::finalPoint() const {
  // -2 ln L is printed with ND decimals
  const double digit = 0.5 * std::pow(10.0, -std::clamp(int{st_.dim.slot(slot::ND)}, 0, 12));
  return testStepPoint(par_free_, d_incr_, hessi_, nfree_, digit, parameterNames());
}

bool Fiml::stationary() const {
  const FinalPointCheck check = finalPoint();
  return !check.tested || check.verdict.failed != engines::FinalPointPart::stationary;
}

engines::SettleResult Fiml::settle(bool design) {
  const std::vector<std::string> names = parameterNames();
  engines::SettleFit fit;
  // ln L is maximised; the information and the score of a full pass
  fit.point = [&](engines::FinalPoint& p, double& objective, std::string& why) {
    evaluate(true);
    objective = -0.5 * m2lnl_;
    if (!std::isfinite(objective)) {
      why = "-2 ln L is not a finite number at the point";
      return false;
    }
    const size_t n = sz(nfree_);
    p.names = names;
    p.values.assign(par_free_.begin(), par_free_.begin() + static_cast<std::ptrdiff_t>(n));
    p.gradient.assign(n, 0.0);
    p.information.assign(n * n, 0.0);
    for (int i = 1; i <= nfree_; ++i) {
      p.gradient[sz(i - 1)] = hessi_[nsym_ + sz(i - 1)];
      for (int j = 1; j <= nfree_; ++j) p.information[sz(i - 1) * n + sz(j - 1)] = hessi_[at(i, j)];
    }
    p.bounds.clear();
    p.minimised = false;
    return true;
  };
  fit.move = [&](const std::vector<double>& values, double& objective) {
    std::copy(values.begin(), values.end(), par_free_.begin());
    spread();
    evaluate(false);
    objective = -0.5 * m2lnl_;
    return std::isfinite(objective);
  };
  const engines::SettleResult r = engines::settle(fit, settleCriteria(st_));
  evaluate(true, design);
  newtonStep();
  if (design) st_.surveyDesign.applied = designStep();
  return r;
}

int Fiml::run() {
  st_.surveyDesign.applied = false;
  readModel();
  stratum_ = st_.weighting.w(1) != 0;
  cluster_ = st_.weighting.w(2) != 0;
  weight_ = st_.weighting.w(3) != 0;
  if (!allocate()) return 1;
  if (startValues() != 0) return 1;

  const bool design = stratum_ || cluster_ || weight_;
  int& iterations = st_.mlmiss.iterations;
  iterations = 0;
  const int limit = st_.conv.w(5) > 0 ? st_.conv.w(5) : kIterationLimit;
  st_.mlmiss.limitReached = false;
  double m2lnl_prev = -1.0e99;
  int stable_count = -5;
  bool final_pass = false, closing_pass = false;
  for (;;) {
    ++iterations;
    if (iterations > limit) {
      // the point last formed is evaluated in full, so that its fit and covariance matrix
      // are the ones reported
      gather();
      evaluate(true);
      newtonStep();
      break;
    }
    gather();
    evaluate(true, closing_pass && design);

    // convergence bookkeeping and the normalised gradient
    if (std::fabs(m2lnl_ - m2lnl_prev) <= kFitChange) ++stable_count;
    else stable_count = -5;
    if (stable_count != 0) {
      m2lnl_prev = m2lnl_;
      // the score over its standard deviation per case: g / sqrt(H_ii · N) does not depend
      // on the units of the data (-2 ln L does, through its constant)
      const double scale = std::max(total_weight_, 1.0);
      for (int t = 1; t <= nfree_; ++t) {
        const double g = hessi_[nsym_ + sz(t - 1)];
        const double h = std::fabs(hessi_[at(t, t)]);
        grad_nrmi_[sz(t - 1)] = h > 0.0 ? g / std::sqrt(h * scale) : 0.0;
      }
    }
    newtonStep();
    if (final_pass) {
      // the step of the full information is taken once more, and the point it gives is
      // evaluated in full: its fit and covariance matrix are the ones reported
      if (closing_pass) {
        if (iterations < limit && !stationary()) {
          // short of the maximum: the iterations go on from here
          final_pass = closing_pass = false;
        } else {
          --iterations;
          if (design) st_.surveyDesign.applied = designStep();
          break;
        }
      } else {
        closing_pass = true;
        --iterations;
        for (int i = 0; i < nfree_; ++i) par_free_[sz(i)] += d_incr_[sz(i)];
        spread();
        continue;
      }
    }

    std::copy_n(par_free_.begin(), nfree_, par_new_.begin());
    double step_length = 1.0;
    const auto trial = [&] {
      for (int i = 0; i < nfree_; ++i)
        par_free_[sz(i)] = par_new_[sz(i)] + step_length * d_incr_[sz(i)];
      spread();
    };
    trial();
    if (nlarge_ == 0 || stable_count == 0) {
      final_pass = true;
      continue;
    }
    for (int nhalve = 0;;) {
      evaluate(false);
      if (std::isfinite(m2lnl_) && m2lnl_ <= m2lnl_prev) break;
      step_length *= 0.5;
      if (++nhalve >= kHalvings) {
        if (!std::isfinite(m2lnl_)) {
          // a fourth trial that cannot be evaluated leaves the point where it was
          std::copy_n(par_new_.begin(), nfree_, par_free_.begin());
          spread();
        }
        break;
      }
      trial();
    }
  }

  // a point that passed its test is taken on to the maximum before anything is reported
  std::string unsettled;
  if (iterations <= limit) {
    const FinalPointCheck check = finalPoint();
    if (check.tested && check.verdict.passed()) {
      const engines::SettleResult r = settle(design);
      if (!r.settled) unsettled = r.reason;
    }
  }

  MissingData& md = st_.missing;
  // -2 ln L of the fitted model cannot lie below the saturated one's: a chi-square below zero
  // (beyond the rounding of the two sums) is no result. (Saturated estimates that EM did not settle give
  // no fit statistics at all.)
  double chi = m2lnl_ - md.sumMinus2LnL;
  const double rounding = 1.0e-9 * (std::fabs(m2lnl_) + std::fabs(md.sumMinus2LnL) + 1.0);
  if (!std::isfinite(chi)) {
    er(st_, 2, 0, "The full-information ML fit gives no chi-square: -2 ln L is not a finite number.");
    return 1;
  }
  if (chi < -rounding && !md.emUnsettled) {
    const auto value = [](double v) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.3f", v);
      return std::string(buf);
    };
    er(st_, 2, 0, "The full-information ML fit gives no chi-square: -2 ln L of the fitted model");
    er(st_, 2, 3, "(" + value(m2lnl_) + ") lies below that of the saturated model (" +
                      value(md.sumMinus2LnL) + "),");
    er(st_, 2, 3, "whose EM estimates are not its maximum.");
    return 1;
  }
  chi = std::max(chi, 0.0);
  st_.mlmiss.m2lnl = m2lnl_;
  st_.mlmiss.chiSquare = chi;
  st_.mlmiss.scale = total_weight_;
  st_.mlmiss.cases = cases_;
  // the model's parameters lead: their block is their covariance matrix
  st_.mlmiss.information.assign(hessi_.begin(),
                                hessi_.begin() + static_cast<std::ptrdiff_t>(packed(nmodel_)));
  // the report says so beside the estimates
  st_.mlmiss.limitReached = iterations > limit;
  // the final-point test: the scoring step still to come from the reported point, in the
  // standard errors of its covariance matrix; -2 ln L is printed with ND decimals
  st_.finalPointRejected.clear();
  if (iterations <= limit) {
    const FinalPointCheck check = finalPoint();
    if (check.tested && !check.verdict.passed()) {
      reportRejectedPoint(st_, check.verdict);
      st_.finalPointRejected = engines::final_point_message(check.verdict);
    } else if (!unsettled.empty()) {
      st_.finalPointRejected = reportUnsettled(st_, "full-information ML fit", unsettled);
    }
  }
  if (design && !st_.surveyDesign.applied)
    st_.units.writeLine(st_.lunits.report,
                        " W_A_R_N_I_N_G: The design-based covariance matrix cannot be formed; the "
                        "standard errors are model-based.");
  int groups = 0;
  writemsf(st_, msfName_, par_all_, lay_.nwork, groups);
  st_.units.close(kMsfUnit);
  return 0;
}

}  // namespace

std::vector<std::string> fimlParameterNames(std::span<const MsfElement> elements, int nfree,
                                            std::span<const int> meanOffset, int ny, int nvar) {
  std::vector<std::string> names(sz(nfree));
  for (const MsfElement& r : elements)
    if (r.spec >= 1 && r.spec <= nfree && names[sz(r.spec - 1)].empty())
      names[sz(r.spec - 1)] = talmore::trimmed(elementLabel(r.matrix, r.row, r.column, ny));
  const int ng = static_cast<int>(meanOffset.size());
  for (int g = 0; g < ng; ++g)
    if (const int first = meanOffset[sz(g)]; first >= 0)
      for (int i = 0; i < nvar && first + i < nfree; ++i)
        names[sz(first + i)] = "the mean of variable " + std::to_string(i + 1) +
                               (ng > 1 ? " in group " + std::to_string(g + 1) : std::string());
  for (int k = 0; k < nfree; ++k)
    if (names[sz(k)].empty()) names[sz(k)] = "parameter " + std::to_string(k + 1);
  return names;
}

void elementArrays(std::span<const MsfElement> elements, std::span<int32_t> ipar,
                   std::span<double> par_all) {
  for (size_t e = 0; e < elements.size(); ++e) {
    const MsfElement& r = elements[e];
    ipar[4 * e] = r.matrix;
    ipar[4 * e + 1] = r.row;
    ipar[4 * e + 2] = r.column;
    ipar[4 * e + 3] = std::max(r.spec, 0);
    par_all[e] = r.value;
  }
}

MsfFile readModelFile(State& st, const std::string& msfName, FimlLayout& lay) {
  openbin(st, kMsfUnit, msfName);
  const std::string path = st.units.name(kMsfUnit);
  st.units.close(kMsfUnit);
  MsfFile f = readMsfFile(path);
  const MsfModel& m = f.model;
  std::array<int32_t, 12> codes{};
  for (int k = 1; k <= 12; ++k) codes[static_cast<size_t>(k - 1)] = m.pattern(k);
  lay = fimlLayout(m.ip, m.iq, m.m, m.n, codes);
  if (m.ng < 1 || m.noi < 0 || lay.nvar < 1)
    damaged("MSF file: the model has no groups or no observed variables");
  if (static_cast<int64_t>(f.elements.size()) != int64_t{lay.nwork} * m.ng)
    damaged("MSF file: " + std::to_string(f.elements.size()) +
            " element records where the model has " + std::to_string(int64_t{lay.nwork} * m.ng));
  if (m.noi > static_cast<int64_t>(f.elements.size()))
    damaged("MSF file: " + std::to_string(m.noi) + " free parameters in " +
            std::to_string(f.elements.size()) + " elements");
  for (const MsfElement& e : f.elements)
    if (e.spec > m.noi)
      damaged("MSF file: free parameter " + std::to_string(e.spec) + " of " + std::to_string(m.noi));
  return f;
}

int ml_miss(State& st, const std::string& msfName, std::vector<int32_t>& model_vars, int& status) {
  Fiml fiml(st, msfName, model_vars, status);
  try {
    return fiml.run();
  } catch (const engines::IoError& e) {
    er(st, 2, 0, "The full-information ML estimation cannot go on:");
    return er(st, 2, 3, e.what());
  }
}

}  // namespace korvel
