#include "missing/patterns.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#include "input/raw_data.h"
#include "missing/pattern_files.h"
#include "shared/em_core.h"
#include "shared/io_error.h"
#include "shared/kernels.h"
#include "shared/mapped_file.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {

namespace {

// The design settings of /WEIGHTING/.
struct Design {
  bool stratum = false, cluster = false, weight = false, normalize = false;
  int stratumColumn = 0, clusterColumn = 0, weightColumn = 0;
  bool any() const { return stratum || cluster || weight; }
};

Design designOf(const Weighting& weighting) {
  Design d;
  d.stratum = weighting.w(1) != 0;
  d.cluster = weighting.w(2) != 0;
  d.weight = weighting.w(3) != 0;
  d.normalize = weighting.w(4) != 0;
  d.stratumColumn = weighting.w(6);
  d.clusterColumn = weighting.w(7);
  d.weightColumn = weighting.w(8);
  return d;
}

using engines::isMissingValue;

// The group's records in "for87.tmp" one after another: mapped from the file where that can
// be done, else read through the unit.
class Records {
 public:
  Records(State& st, const PatternSource& src) : src_(src), input_(static_cast<size_t>(src.ninput)) {
    st.units.flush(kCaseUnit);
    const int64_t bytes = src.records * src.ninput * static_cast<int64_t>(sizeof(double));
    if (src.records > 0 && src.ninput > 0 && mapped_.map(st.units.name(kCaseUnit), src.start, bytes)) return;
    st.units.rewind(kCaseUnit);
    in_ = &st.units.reader(kCaseUnit);
    in_->skip(static_cast<uint64_t>(src.start));
  }
  bool mapped() const { return mapped_.data() != nullptr; }
  // record r, read in order; with a mapping, record r of the mapped stretch at any time
  const double* get(int64_t r) {
    if (mapped()) return reinterpret_cast<const double*>(mapped_.data()) + r * src_.ninput;
    in_->f64s(input_.data(), input_.size());
    return input_.data();
  }

 private:
  const PatternSource& src_;
  engines::MappedFile mapped_;
  engines::ByteReader* in_ = nullptr;
  std::vector<double> input_;
};

// One pass over the group's cases; visit(analysed, missing, r) gets each case that is accepted
// (a positive weight, no missing design value, some analysed value present), with analysed
// holding its ncol values, missing the count of its missing ones and r its record.
template <typename Visit>
void eachAccepted(Records& records, const PatternSource& src, int nvar, const Design& design,
                  Visit visit) {
  const int ncol = design.any() ? nvar + 3 : nvar;
  std::vector<double> vec(static_cast<size_t>(ncol));
  for (int64_t r = 0; r < src.records; ++r) {
    const double* input = records.get(r);
    const auto at = [&](int column) { return column >= 1 && column <= src.ninput ? input[column - 1] : 1.0; };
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
    visit(std::span<const double>(vec), missing, r);
  }
}

// The accepted cases of a group and their patterns: the complete one first (with or without
// cases), then the others in ascending order of their strings. A case's row is its record in
// "for87.tmp" where the file is mapped and no design is set (value j at column[j]), else a row
// of a matrix of its own (ncol values, weights normalised where asked).
struct GroupCases {
  int nvar = 0, ncol = 0;          // analysed values, and values a row of the matrix
  Design design;
  int64_t n = 0;                   // accepted cases
  int64_t missingValues = 0;
  std::vector<int64_t> observed;   // cases observed in each analysed variable
  std::vector<int32_t> casePattern;   // each case's pattern: 0 complete, 1 incomplete
  std::vector<int64_t> counts;        // cases per pattern
  std::vector<std::string> labels;    // each pattern's string
  std::vector<int64_t> order;         // the cases pattern by pattern, each in case order

  std::unique_ptr<Records> records;
  std::vector<double> raw;
  const double* base = nullptr;
  int64_t stride = 0;
  std::vector<int> column;         // where analysed value j stands in a row
  std::vector<int64_t> record;     // the record of case k (mapped rows, when records were passed over)

  const double* row(int64_t k) const {
    return base + (record.empty() ? k : record[static_cast<size_t>(k)]) * stride;
  }
  double value(const double* row, int j) const { return row[column[static_cast<size_t>(j)]]; }
  double weight(const double* row) const { return design.any() ? row[nvar + 2] : 1.0; }
};

GroupCases collect(State& st, const PatternSource& src, const Design& design) {
  GroupCases g;
  g.nvar = static_cast<int>(src.columns.size());
  g.ncol = design.any() ? g.nvar + 3 : g.nvar;
  g.design = design;
  const int nvar = g.nvar;
  g.observed.assign(static_cast<size_t>(nvar), 0);
  g.records = std::make_unique<Records>(st, src);
  // the records serve as rows when they are mapped, no design is set and every analysed
  // column is in them
  const bool inPlace = g.records->mapped() && !design.any() &&
                       std::all_of(src.columns.begin(), src.columns.end(),
                                   [&](int32_t c) { return c >= 1 && c <= src.ninput; });
  if (inPlace) {
    g.base = g.records->get(0);
    g.stride = src.ninput;
    for (int32_t c : src.columns) g.column.push_back(c - 1);
  } else {
    g.raw.reserve(static_cast<size_t>(std::max<int64_t>(src.records, 0)) * static_cast<size_t>(g.ncol));
    g.stride = g.ncol;
    for (int j = 0; j < nvar; ++j) g.column.push_back(j);
  }
  g.casePattern.reserve(static_cast<size_t>(std::max<int64_t>(src.records, 0)));
  int64_t complete = 0;
  engines::PatternCounter counter(nvar);
  eachAccepted(*g.records, src, nvar, design, [&](std::span<const double> vec, int missing, int64_t r) {
    g.casePattern.push_back(missing > 0 ? 1 : 0);
    if (missing > 0) {
      for (int j = 0; j < nvar; ++j)
        if (!isMissingValue(vec[static_cast<size_t>(j)], src.code)) ++g.observed[static_cast<size_t>(j)];
      counter.add(vec.data(), src.code);
    } else {
      ++complete;
    }
    if (inPlace) {
      if (r != g.n && g.record.empty())
        for (int64_t k = 0; k < g.n; ++k) g.record.push_back(k);
      if (!g.record.empty()) g.record.push_back(r);
    } else {
      g.raw.insert(g.raw.end(), vec.begin(), vec.end());
    }
    g.missingValues += missing;
    ++g.n;
  });
  if (g.n == 0) return g;
  for (int64_t& o : g.observed) o += complete;
  if (!inPlace) g.base = g.raw.data();
  if (design.normalize) {
    double total = 0.0;
    for (int64_t k = 0; k < g.n; ++k) total += g.raw[static_cast<size_t>(k * g.ncol + nvar + 2)];
    const double f = static_cast<double>(g.n) / total;
    for (int64_t k = 0; k < g.n; ++k) g.raw[static_cast<size_t>(k * g.ncol + nvar + 2)] *= f;
  }
  const engines::PatternCounter::Sorted sorted = counter.sorted();
  g.counts.assign(1, complete);
  g.counts.insert(g.counts.end(), sorted.counts.begin(), sorted.counts.end());
  g.labels.assign(1, std::string(static_cast<size_t>(nvar), complete > 0 ? '0' : '1'));
  g.labels.insert(g.labels.end(), sorted.patterns.begin(), sorted.patterns.end());
  // the complete cases in case order, then the others as the heap sort of their pattern
  // strings leaves them
  g.order.reserve(static_cast<size_t>(g.n));
  std::vector<int64_t> incomplete;
  incomplete.reserve(sorted.patternOf.size());
  for (int64_t k = 0; k < g.n; ++k)
    if (g.casePattern[static_cast<size_t>(k)] == 0) g.order.push_back(k);
    else incomplete.push_back(k);
  for (int64_t c : engines::casesInHeapOrder(sorted.patternOf)) g.order.push_back(incomplete[static_cast<size_t>(c)]);
  return g;
}

// Values gathered for a pattern file and written in one piece (to a second file as well where
// both take them).
struct Gathered {
  std::vector<double> values;
  void write(State& st, int unit) const { st.units.writer(unit).f64s(values.data(), values.size()); }
  void write(State& st, int unitA, int unitB) const {
    write(st, unitA);
    write(st, unitB);
  }
};

// The raw-case records of the group's cases, pattern by pattern: each case's analysed values,
// stratum, cluster and weight (1.0 each without a design).
void writeCaseRecords(State& st, const GroupCases& g) {
  const auto record = static_cast<size_t>(g.nvar + 3);
  Gathered cases;
  for (size_t next = 0; next < g.order.size();) {
    const size_t count = std::min<size_t>(g.order.size() - next, 1 << 16);
    cases.values.resize(count * record);
    // the rows lie all over the matrix: each is asked for a few rows ahead
    for (size_t c = 0; c < count; ++c) {
      if (c + 8 < count) __builtin_prefetch(g.row(g.order[next + c + 8]));
      const double* row = g.row(g.order[next + c]);
      double* to = cases.values.data() + c * record;
      for (int j = 0; j < g.nvar; ++j) to[j] = g.value(row, j);
      for (int j = 0; j < 3; ++j) to[g.nvar + j] = g.design.any() ? row[g.nvar + j] : 1.0;
    }
    cases.write(st, patfile::kRawCases);
    next += count;
  }
}

// sort_patterns: the blocks and weights of the group's patterns, each pattern's cases taken
// in their order in g.order.
void sortPatterns(State& st, int group, const GroupCases& g) {
  using namespace patfile;
  for (int u : {kRowWeights, kWeightSums}) st.units.rewind(u);
  if (group == 1)
    for (int u : {kRowWeightsAll, kWeightSumsAll}) st.units.rewind(u);

  // the rows of a pattern lie all over the cases: each is asked for a few rows ahead
  constexpr size_t kAhead = 8;
  const auto each = [&](std::span<const int64_t> rows, auto visit) {
    for (size_t c = 0; c < rows.size(); ++c) {
      if (c + kAhead < rows.size()) __builtin_prefetch(g.row(rows[c + kAhead]));
      visit(g.row(rows[c]));
    }
  };
  Gathered weights, blocks;
  std::vector<int> obs;  // where the pattern's observed values stand in a row
  std::vector<double> mean, cp;
  size_t next = 0;
  for (size_t p = 0; p < g.counts.size(); ++p) {
    const auto count = static_cast<size_t>(g.counts[p]);
    if (count == 0) continue;
    const std::span<const int64_t> rows = std::span<const int64_t>(g.order).subspan(next, count);
    next += count;
    obs.clear();
    for (int j = 0; j < g.nvar; ++j)
      if (g.labels[p][static_cast<size_t>(j)] == '0') obs.push_back(g.column[static_cast<size_t>(j)]);
    const size_t po = obs.size();
    blocks.values.clear();
    double total = 0.0;
    if (!summaryPattern(g.counts[p], g.n, g.nvar)) {
      // the rows' weights and observed values
      weights.values.clear();
      each(rows, [&](const double* row) {
        weights.values.push_back(g.weight(row));
        total += g.weight(row);
        for (int j : obs) blocks.values.push_back(row[j]);
      });
      weights.write(st, kRowWeights, kRowWeightsAll);
      blocks.write(st, kBlocksAll, kBlocks);
      st.units.writer(kWeightSums).f64(total);
      st.units.writer(kWeightSumsAll).f64(total);
      continue;
    }
    // the weight total, the weighted means, then the moments about them (divisor W)
    mean.assign(po, 0.0);
    cp.assign(po * (po + 1) / 2, 0.0);
    each(rows, [&](const double* row) {
      const double w = g.weight(row);
      total += w;
      for (size_t a = 0; a < po; ++a) mean[a] += w * row[obs[a]];
    });
    for (double& m : mean) m /= total;
    each(rows, [&](const double* row) {
      const double w = g.weight(row);
      for (size_t a = 0; a < po; ++a) {
        const double da = row[obs[a]] - mean[a];
        for (size_t b = 0; b <= a; ++b) {
          const double db = row[obs[b]] - mean[b];
          cp[a * (a + 1) / 2 + b] += w * da * db;
        }
      }
    });
    st.units.writer(kWeightSums).f64(total);
    st.units.writer(kWeightSumsAll).f64(total);
    blocks.values = mean;
    for (double c : cp) blocks.values.push_back(c / total);
    blocks.write(st, kBlocksAll, kBlocks);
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
  MissingData& md = st.missing;
  for (int u = kCounts; u <= kIndicators; ++u) recreate(st, u);
  // the files of every group start with group 1, or with the first group that has them
  if (src.group <= 1 || !st.units.connected(kBlocksAll)) {
    for (int u : {kBlocksAll, kHeadersAll, kRowWeights, kWeightSums, kRowWeightsAll,
                  kWeightSumsAll, kRawCases, kScores})
      recreate(st, u);
    md.patternCases.clear();
    md.caseRecordsWritten = true;
  }
  const int nvar = static_cast<int>(src.columns.size());
  const Design design = designOf(st.weighting);

  const GroupCases g = collect(st, src, design);
  if (g.n == 0) {
    st.units.writeLine(st.lunits.report, " All data values are missing ");
    st.units.writeLine(st.lunits.report, " Unable to continue ");
    return -9;
  }
  out.cases = g.n;
  out.observed = g.observed;
  out.fractionObserved = 1.0 - static_cast<double>(g.missingValues) / (static_cast<double>(g.n) * nvar);
  out.counts = g.counts;
  const size_t npat = out.counts.size();

  sortPatterns(st, src.group, g);
  // the raw-case records are read only for a design's case scores: written now under a design,
  // otherwise when they are asked for (caseRecords)
  md.patternCases.push_back(MissingData::PatternCases{src.start, src.records, src.ninput, src.columns,
                                                      src.code, st.weighting.word});
  if (design.any() && md.caseRecordsWritten) writeCaseRecords(st, g);
  else md.caseRecordsWritten = false;
  if (npat > 1) reportBlock(st, npat);

  // the pattern headers and indicators
  engines::ByteWriter& all = st.units.writer(kHeadersAll);
  all.i32(static_cast<int32_t>(npat));
  all.f64(static_cast<double>(g.n));
  all.f64(out.fractionObserved);
  engines::ByteWriter& cur = st.units.writer(kCounts);
  cur.i32(static_cast<int32_t>(npat));
  cur.i32(static_cast<int32_t>(g.n));
  for (int64_t c : out.counts) cur.i32(static_cast<int32_t>(c));
  if (npat == 1 && out.counts[0] == g.n && !design.any()) {
    all.i32(static_cast<int32_t>(g.n));
    for (int j = 0; j < nvar; ++j) all.i32(1);
  } else {
    for (size_t p = 0; p < npat; ++p) {
      st.units.writer(kHeadersAll).i32(static_cast<int32_t>(out.counts[p]));
      for (char c : g.labels[p]) {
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

void caseRecords(State& st) {
  MissingData& md = st.missing;
  if (md.caseRecordsWritten) return;
  patfile::recreate(st, patfile::kRawCases);
  for (const MissingData::PatternCases& c : md.patternCases) {
    PatternSource src;
    src.start = c.start;
    src.records = c.records;
    src.ninput = c.ninput;
    src.columns = c.columns;
    src.code = c.code;
    Weighting weighting;
    weighting.word = c.weighting;
    writeCaseRecords(st, collect(st, src, designOf(weighting)));
  }
  st.units.flush(patfile::kRawCases);
  md.caseRecordsWritten = true;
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
