#include "missing/patterns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "input/raw_data.h"
#include "missing/pattern_files.h"
#include "shared/em_core.h"
#include "shared/io_error.h"
#include "shared/kernels.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {

namespace {

constexpr int kOffsetWidth = 10;

// The design settings of /WEIGHTING/.
struct Design {
  bool stratum = false, cluster = false, weight = false, normalize = false;
  int stratumColumn = 0, clusterColumn = 0, weightColumn = 0;
  bool any() const { return stratum || cluster || weight; }
};

Design designOf(const State& st) {
  Design d;
  d.stratum = st.weighting.w(1) != 0;
  d.cluster = st.weighting.w(2) != 0;
  d.weight = st.weighting.w(3) != 0;
  d.normalize = st.weighting.w(4) != 0;
  d.stratumColumn = st.weighting.w(6);
  d.clusterColumn = st.weighting.w(7);
  d.weightColumn = st.weighting.w(8);
  return d;
}

using engines::isMissingValue;

// One pass over the group's cases in "for87.tmp"; visit(input, analysed) gets each case
// that is accepted (a positive weight, no missing design value, some analysed value
// present), with analysed holding its ncol values.
template <typename Visit>
void eachAccepted(State& st, const PatternSource& src, int nvar, const Design& design,
                  Visit visit) {
  const int ncol = design.any() ? nvar + 3 : nvar;
  std::vector<double> input(static_cast<size_t>(src.ninput)), vec(static_cast<size_t>(ncol));
  st.units.rewind(kCaseUnit);
  engines::ByteReader& in = st.units.reader(kCaseUnit);
  in.skip(static_cast<uint64_t>(src.start));
  const auto at = [&](int column) {
    return column >= 1 && column <= src.ninput ? input[static_cast<size_t>(column - 1)] : 1.0;
  };
  for (int64_t r = 0; r < src.records; ++r) {
    for (double& v : input) v = in.f64();
    for (int j = 0; j < nvar; ++j) vec[static_cast<size_t>(j)] = at(src.columns[static_cast<size_t>(j)]);
    if (design.any()) {
      const double w = design.weight ? at(design.weightColumn) : 1.0;
      const double s = design.stratum ? at(design.stratumColumn) : 1.0;
      const double c = design.cluster ? at(design.clusterColumn) : 1.0;
      if (!(w > 0.0) || w == src.code || s == src.code || c == src.code) continue;
      vec[static_cast<size_t>(nvar)] = s;
      vec[static_cast<size_t>(nvar + 1)] = c;
      vec[static_cast<size_t>(nvar + 2)] = w;
    }
    int missing = 0;
    for (int j = 0; j < nvar; ++j) missing += isMissingValue(vec[static_cast<size_t>(j)], src.code);
    if (missing == nvar) continue;
    visit(std::span<const double>(vec), missing);
  }
}

std::string offsetText(int64_t offset) {
  std::string t = std::to_string(offset);
  return std::string(t.size() < kOffsetWidth ? kOffsetWidth - t.size() : 0, ' ') + t;
}

// The writers of one pattern: the files of the current group and those of every group.
struct Writers {
  State& st;
  void both(int unitA, int unitB, double v) {
    st.units.writer(unitA).f64(v);
    st.units.writer(unitB).f64(v);
  }
};

// sort_patterns: the blocks, weights and raw-case records of the group's patterns.
void sortPatterns(State& st, int group, int64_t n, int nvar, int ncol, const Design& design,
                  std::vector<double>& raw, const std::vector<std::string>& sorted,
                  const std::vector<int64_t>& counts) {
  using namespace patfile;
  st.units.rewind(kOffsets);
  for (int u : {kRowWeights, kWeightSums}) st.units.rewind(u);
  if (group == 1)
    for (int u : {kRowWeightsAll, kWeightSumsAll}) st.units.rewind(u);

  if (design.normalize) {
    double total = 0.0;
    for (int64_t k = 0; k < n; ++k) total += raw[static_cast<size_t>(k * ncol + nvar + 2)];
    const double f = static_cast<double>(n) / total;
    for (int64_t k = 0; k < n; ++k) raw[static_cast<size_t>(k * ncol + nvar + 2)] *= f;
  }
  Writers out{st};
  const auto design3 = [&](int64_t off, int which) {
    return design.any() ? raw[static_cast<size_t>(off + nvar + which)] : 1.0;
  };

  // one pattern: its cases' offsets and the observed variables
  const auto writePattern = [&](const std::vector<int64_t>& offsets, const std::vector<int>& obs) {
    const int64_t count = static_cast<int64_t>(offsets.size());
    const int po = static_cast<int>(obs.size());
    double total = 0.0;
    for (int64_t off : offsets) {
      engines::ByteWriter& rc = st.units.writer(kRawCases);
      for (int j = 0; j < nvar; ++j) rc.f64(raw[static_cast<size_t>(off + j)]);
      const double s = design3(off, 0), c = design3(off, 1), w = design3(off, 2);
      rc.f64(s);
      rc.f64(c);
      rc.f64(w);
      total += w;
    }
    if (!summaryPattern(count, n, nvar)) {
      for (int64_t off : offsets) {
        out.both(kRowWeights, kRowWeightsAll, design3(off, 2));
        for (int j : obs) out.both(kBlocksAll, kBlocks, raw[static_cast<size_t>(off + j)]);
      }
      out.both(kWeightSums, kWeightSumsAll, total);
      return;
    }
    // weighted means, then the moments about them (divisor W)
    std::vector<double> mean(static_cast<size_t>(po), 0.0);
    std::vector<double> cp(static_cast<size_t>(po) * (po + 1) / 2, 0.0);
    for (int64_t off : offsets)
      for (int a = 0; a < po; ++a)
        mean[static_cast<size_t>(a)] += design3(off, 2) * raw[static_cast<size_t>(off + obs[static_cast<size_t>(a)])];
    for (double& m : mean) m /= total;
    for (int64_t off : offsets) {
      const double w = design3(off, 2);
      for (int a = 0; a < po; ++a) {
        const double da = raw[static_cast<size_t>(off + obs[static_cast<size_t>(a)])] - mean[static_cast<size_t>(a)];
        for (int b = 0; b <= a; ++b) {
          const double db = raw[static_cast<size_t>(off + obs[static_cast<size_t>(b)])] - mean[static_cast<size_t>(b)];
          cp[static_cast<size_t>(engines::idx(a + 1, b + 1) - 1)] += w * da * db;
        }
      }
    }
    out.both(kWeightSums, kWeightSumsAll, total);
    for (double m : mean) out.both(kBlocksAll, kBlocks, m);
    for (double c : cp) out.both(kBlocksAll, kBlocks, c / total);
  };

  std::vector<int> all(static_cast<size_t>(nvar));
  for (int j = 0; j < nvar; ++j) all[static_cast<size_t>(j)] = j;
  if (counts[0] > 0) {
    std::vector<int64_t> offsets(static_cast<size_t>(counts[0]));
    engines::ByteReader& in = st.units.reader(kOffsets);
    for (int64_t& o : offsets) o = in.i32();
    writePattern(offsets, all);
  }
  size_t next = 0;
  for (size_t p = 1; p < counts.size(); ++p) {
    std::vector<int64_t> offsets;
    std::vector<int> obs;
    for (int j = 0; j < nvar; ++j)
      if (sorted[next][static_cast<size_t>(j)] == '0') obs.push_back(j);
    for (int64_t c = 0; c < counts[p]; ++c, ++next)
      offsets.push_back(std::stoll(sorted[next].substr(static_cast<size_t>(nvar))));
    writePattern(offsets, obs);
  }
}

void reportBlock(State& st, size_t npat) {
  const int rep = st.lunits.report;
  const std::string dashes(32, '-');
  st.units.writeLine(rep, "");
  st.units.writeLine(rep, std::string(15, ' ') + dashes);
  st.units.writeLine(rep, std::string(15, ' ') + " EM Algorithm for missing Data: ");
  st.units.writeLine(rep, std::string(15, ' ') + dashes);
  st.units.writeLine(rep, "");
  std::string count = std::to_string(npat);
  if (count.size() < 8) count.insert(0, 8 - count.size(), ' ');
  st.units.writeLine(rep, std::string(10, ' ') + " Number of different missing-value patterns= " + count);
}

}  // namespace

int patterns(State& st, const PatternSource& src, PatternResult& out) {
  using namespace patfile;
  for (int u = kCounts; u <= kIndicators; ++u) recreate(st, u);
  // the files of every group start with group 1, or with the first group that has them
  if (src.group <= 1 || !st.units.connected(kBlocksAll))
    for (int u : {kBlocksAll, kHeadersAll, kRowWeights, kWeightSums, kRowWeightsAll,
                  kWeightSumsAll, kRawCases, kScores})
      recreate(st, u);
  const int nvar = static_cast<int>(src.columns.size());
  const Design design = designOf(st);
  const int ncol = design.any() ? nvar + 3 : nvar;

  // first pass: the pattern strings and offsets
  int64_t n = 0, missingValues = 0, complete = 0;
  out.observed.assign(static_cast<size_t>(nvar), 0);
  eachAccepted(st, src, nvar, design, [&](std::span<const double> vec, int missing) {
    for (int j = 0; j < nvar; ++j)
      if (!isMissingValue(vec[static_cast<size_t>(j)], src.code)) ++out.observed[static_cast<size_t>(j)];
    const int64_t offset = n * ncol;
    if (offset > std::numeric_limits<int32_t>::max())
      throw engines::IoError("the group has more cases than the pattern files can number");
    if (missing > 0) {
      const std::string s = patternString(vec.data(), nvar, src.code) + offsetText(offset);
      st.units.writer(kStrings).bytes(s.data(), s.size());
    } else {
      st.units.writer(kOffsets).i32(static_cast<int32_t>(offset));
      ++complete;
    }
    missingValues += missing;
    ++n;
  });
  if (n == 0) {
    st.units.writeLine(st.lunits.report, " All data values are missing ");
    st.units.writeLine(st.lunits.report, " Unable to continue ");
    return -9;
  }
  out.cases = n;
  out.fractionObserved = 1.0 - static_cast<double>(missingValues) / (static_cast<double>(n) * nvar);

  // the incomplete cases' strings, sorted and grouped
  const int len = nvar + kOffsetWidth;
  std::vector<std::string> sorted(static_cast<size_t>(n - complete));
  st.units.rewind(kStrings);
  for (std::string& s : sorted) s = st.units.reader(kStrings).text(static_cast<size_t>(len));
  out.counts.assign(1, complete);
  const std::vector<int64_t> runs = engines::sortPatterns(sorted, nvar);
  out.counts.insert(out.counts.end(), runs.begin(), runs.end());
  const size_t npat = out.counts.size();

  // second pass: the case matrix
  std::vector<double> raw(static_cast<size_t>((n + 1) * ncol), 0.0);
  int64_t k = 0;
  eachAccepted(st, src, nvar, design, [&](std::span<const double> vec, int) {
    if (k < n) std::copy(vec.begin(), vec.end(), raw.begin() + k * ncol);
    ++k;
  });
  sortPatterns(st, src.group, n, nvar, ncol, design, raw, sorted, out.counts);
  if (npat > 1) reportBlock(st, npat);

  // the pattern headers and indicators
  engines::ByteWriter& all = st.units.writer(kHeadersAll);
  all.i32(static_cast<int32_t>(npat));
  all.f64(static_cast<double>(n));
  all.f64(out.fractionObserved);
  engines::ByteWriter& cur = st.units.writer(kCounts);
  cur.i32(static_cast<int32_t>(npat));
  cur.i32(static_cast<int32_t>(n));
  for (int64_t c : out.counts) cur.i32(static_cast<int32_t>(c));
  if (npat == 1 && complete == n && !design.any()) {
    all.i32(static_cast<int32_t>(n));
    for (int j = 0; j < nvar; ++j) all.i32(1);
  } else {
    size_t last = 0;
    for (size_t p = 0; p < npat; ++p) {
      std::string label(static_cast<size_t>(nvar), out.counts[0] > 0 ? '0' : '1');
      if (p > 0) {
        last += static_cast<size_t>(out.counts[p]);
        label = sorted[last - 1].substr(0, static_cast<size_t>(nvar));
      }
      st.units.writer(kHeadersAll).i32(static_cast<int32_t>(out.counts[p]));
      for (char c : label) {
        const int32_t observed = c == '0' ? 1 : 0;
        st.units.writer(kHeadersAll).i32(observed);
        st.units.writer(kIndicators).i32(observed);
      }
    }
  }
  for (int u : {kBlocksAll, kHeadersAll, kCounts, kBlocks, kIndicators, kRowWeights,
                kWeightSums, kRowWeightsAll, kWeightSumsAll, kRawCases})
    st.units.flush(u);
  return 0;
}

void ScaledMoments::set(int p, std::span<const double> sigma) {
  p_ = p;
  const size_t q = static_cast<size_t>(p) * static_cast<size_t>(p + 1) / 2;
  sigma_.assign(sigma.begin(), sigma.begin() + static_cast<std::ptrdiff_t>(q));
  scale_.assign(static_cast<size_t>(p), 1.0);
  for (int i = 1; i <= p; ++i) {
    const double v = sigma_[static_cast<size_t>(engines::idx(i, i) - 1)];
    if (v > 0.0 && std::isfinite(v)) scale_[static_cast<size_t>(i - 1)] = std::sqrt(v);
  }
  r_.resize(q);
  rinv_.assign(q, 0.0);
  inverse_.resize(q);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) {
      const size_t k = static_cast<size_t>(engines::idx(i, j) - 1);
      r_[k] = sigma_[k] / (scale_[static_cast<size_t>(i - 1)] * scale_[static_cast<size_t>(j - 1)]);
    }
  int ndef = 0, nneg = 0;
  logdetR_ = 0.0;
  engines::invhs(r_, p, rinv_, 1, logdetR_, ndef, nneg);
  logdet_ = logdetR_;
  for (double s : scale_) logdet_ += 2.0 * std::log(s);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) {
      const size_t k = static_cast<size_t>(engines::idx(i, j) - 1);
      inverse_[k] = rinv_[k] / (scale_[static_cast<size_t>(i - 1)] * scale_[static_cast<size_t>(j - 1)]);
    }
}

void ScaledMoments::pattern(std::span<const int32_t> observed, std::span<const double> mu,
                            engines::PatternMoments& out) const {
  engines::pattern_moments(observed, p_, mu, r_, rinv_, logdetR_, out);
  const int po = out.pobs();
  for (int a = 1; a <= po; ++a) {
    const int i = out.obs[static_cast<size_t>(a - 1)];
    const double si = scale_[static_cast<size_t>(i - 1)];
    out.logdet += 2.0 * std::log(si);
    for (int b = 1; b <= a; ++b) {
      const int j = out.obs[static_cast<size_t>(b - 1)];
      const size_t k = static_cast<size_t>(engines::idx(a, b) - 1);
      const double sj = scale_[static_cast<size_t>(j - 1)];
      out.cov[k] = sigma_[static_cast<size_t>(engines::idx(i, j) - 1)];
      out.inv[k] /= si * sj;
    }
  }
}

}  // namespace korvel
