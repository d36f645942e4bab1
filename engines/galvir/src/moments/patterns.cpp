#include "moments/patterns.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "driver/files.h"
#include "driver/messages.h"
#include "moments/driver.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"

namespace galvir {

namespace {

using engines::FItem;

size_t ix(int oneBased) { return static_cast<size_t>(oneBased - 1); }

// A row of values as a hash key (exact equality of the bits, as the comparison of values).
struct RowKey {
  const double* p;
  int n;
  bool operator==(const RowKey& o) const {
    for (int k = 0; k < n; ++k)
      if (p[k] != o.p[k]) return false;
    return true;
  }
};
struct RowHash {
  size_t operator()(const RowKey& r) const {
    uint64_t h = 1469598103934665603ull;
    for (int k = 0; k < r.n; ++k) {
      const double v = r.p[k] == 0.0 ? 0.0 : r.p[k];  // -0 equals 0
      uint64_t b = 0;
      std::memcpy(&b, &v, sizeof b);
      h = (h ^ b) * 1099511628211ull;
      h ^= h >> 29;
    }
    return static_cast<size_t>(h);
  }
};

// Opens an output file of the run; false (nothing written) when it cannot be opened.
bool openOutput(State& st, const std::string& name, int& unit) {
  try {
    return lfile(st, name, unit, 7) == 0;
  } catch (const engines::IoError&) {
    return false;
  }
}

std::string trimmed(int64_t v) { return std::to_string(v); }

}  // namespace

bool eqp(int la, int lb, int i, std::span<const double> a, int j, std::span<const double> b) {
  const size_t ra = ix(i) * static_cast<size_t>(la), rb = ix(j) * static_cast<size_t>(lb);
  for (int k = 0; k < la; ++k)
    if (a[ra + static_cast<size_t>(k)] != b[rb + static_cast<size_t>(k)]) return false;
  return true;
}

namespace {

// The order of the selection sort by frequency, largest first (the first one among equals is
// taken): the pattern at each position. The positions left are kept per frequency in a heap,
// smallest first; a sort step takes the smallest position of the largest frequency left, and the
// pattern it displaces moves there.
std::vector<int> sortOrder(const std::vector<long long>& freq) {
  const size_t n = freq.size();
  std::vector<int> at(n);  // pattern at each position
  std::vector<long long> levels(freq);  // the distinct frequencies, largest first
  std::sort(levels.begin(), levels.end(), std::greater<>());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  std::vector<size_t> level(n);  // of each pattern
  std::vector<std::vector<size_t>> left(levels.size());  // positions, a heap each (ascending is one)
  for (size_t q = 0; q < n; ++q) {
    at[q] = static_cast<int>(q);
    level[q] = static_cast<size_t>(std::lower_bound(levels.begin(), levels.end(), freq[q], std::greater<>()) -
                                   levels.begin());
    left[level[q]].push_back(q);
  }
  const auto first = std::greater<>();  // the smallest position on top
  size_t top = 0;  // the largest frequency with positions left (an emptied one stays empty)
  for (size_t q = 0; q < n; ++q) {
    while (left[top].empty()) ++top;
    std::vector<size_t>& best = left[top];
    std::pop_heap(best.begin(), best.end(), first);
    const size_t from = best.back();
    best.pop_back();
    if (from != q) {
      // position q, the smallest left, is the top of its pattern's heap: that pattern moves to from
      std::vector<size_t>& moved = left[level[static_cast<size_t>(at[q])]];
      std::pop_heap(moved.begin(), moved.end(), first);
      moved.back() = from;
      std::push_heap(moved.begin(), moved.end(), first);
      std::swap(at[q], at[from]);
    }
  }
  return at;
}

}  // namespace

void sortfd(ResponsePatterns& p) {
  ResponsePatterns sorted;
  sorted.nv = p.nv;
  sorted.values.reserve(p.values.size());
  for (const int q : sortOrder(p.freq)) {
    const auto row = p.values.begin() + static_cast<std::ptrdiff_t>(q) * p.nv;
    sorted.values.insert(sorted.values.end(), row, row + p.nv);
    sorted.freq.push_back(p.freq[static_cast<size_t>(q)]);
  }
  p = std::move(sorted);
}

namespace {

// The distinct rows of the data as patterns: each one's first case and its count, sorted by
// sortfd's order.
struct PatternRows {
  std::vector<const double*> rows;
  std::vector<long long> freq;
};

PatternRows patternRows(int ncases, int ncols, int nv, std::span<const double> data, bool weighted) {
  // pattern numbers by first appearance, found through an open-addressing table of pattern numbers
  std::vector<const double*> first;
  std::vector<double> weight;
  size_t slots = 16;
  while (slots < 2 * static_cast<size_t>(std::max(ncases, 0))) slots *= 2;
  std::vector<int> seen(slots, -1);
  for (int c = 0; c < ncases; ++c) {
    const double* row = data.data() + static_cast<size_t>(c) * static_cast<size_t>(ncols);
    const double w = weighted ? row[nv] : 1.0;
    const RowKey key{row, nv};
    size_t at = RowHash{}(key) & (slots - 1);
    while (seen[at] >= 0 && !(RowKey{first[static_cast<size_t>(seen[at])], nv} == key)) at = (at + 1) & (slots - 1);
    if (seen[at] < 0) {
      seen[at] = static_cast<int>(weight.size());
      weight.push_back(0.0);
      first.push_back(row);
    }
    weight[static_cast<size_t>(seen[at])] += w;
  }
  std::vector<long long> freq;
  freq.reserve(weight.size());
  for (const double w : weight) freq.push_back(static_cast<long long>(w));
  PatternRows out;
  out.rows.reserve(first.size());
  out.freq.reserve(first.size());
  for (const int q : sortOrder(freq)) {
    out.rows.push_back(first[static_cast<size_t>(q)]);
    out.freq.push_back(freq[static_cast<size_t>(q)]);
  }
  return out;
}

}  // namespace

ResponsePatterns patterns(int ncases, int ncols, int nv, std::span<const double> data, bool weighted) {
  PatternRows sorted = patternRows(ncases, ncols, nv, data, weighted);
  ResponsePatterns p;
  p.nv = nv;
  p.values.reserve(sorted.rows.size() * static_cast<size_t>(std::max(nv, 0)));
  for (const double* row : sorted.rows) p.values.insert(p.values.end(), row, row + nv);
  p.freq = std::move(sorted.freq);
  return p;
}

void fdata(State& st, const std::string& dataFile) {
  const MomentWork& mw = st.mw;
  const Pass& ps = st.pass;
  const int nv = mw.nvar;
  const double xmiss = st.para.xmiss;
  if (std::all_of(mw.kind.begin(), mw.kind.end(), [](int k) { return k < 0; }) && st.efap.imr == 0 &&
      st.efap.iml == 0) {
    st.efap.imr = 1;
    st.efap.iml = 0;
  }
  const bool weighted = st.para.iwe != 0 && ps.width > nv;
  // The patterns' values stay in the store: p.rows[q] points at pattern q's first case.
  const PatternRows p = patternRows(ps.stored, ps.width, nv, ps.store, weighted);
  const int npat = static_cast<int>(p.freq.size());
  const bool whole = std::all_of(p.rows.begin(), p.rows.end(), [&](const double* row) {
    return std::all_of(row, row + nv, [](double v) { return v == std::trunc(v); });
  });

  // the category values of each variable together (none for a variable that is not ordinal)
  std::vector<std::array<float, 15>> values(static_cast<size_t>(std::max(nv, 0)));
  std::vector<int> counts(static_cast<size_t>(std::max(nv, 0)), 0);
  for (int i = 1; i <= nv; ++i) {
    counts[ix(i)] = mw.kind[ix(i)] >= 0 ? 0 : std::min(-mw.kind[ix(i)], 15);
    for (int k = 1; k <= counts[ix(i)]; ++k) values[ix(i)][ix(k)] = mw.catValues[ix(i + nv * (k - 1))];
  }
  // category index 1..K of value v of variable i (0: no category)
  auto category = [&](int i, double v) {
    // the first equal value, without a branch per category
    const float f = static_cast<float>(v);
    const float* at = values[ix(i)].data();
    uint32_t equal = 0;
    for (int k = 0; k < counts[ix(i)]; ++k) equal |= static_cast<uint32_t>(at[k] == f) << k;
    return equal != 0 ? std::countr_zero(equal) + 1 : 0;
  };
  // labels[ix(i)][k]: the 4-character label of category k of variable i, blank without one (k = 0:
  // no category)
  std::vector<std::vector<std::array<char, 4>>> labels(static_cast<size_t>(std::max(nv, 0)));
  for (int i = 1; i <= nv; ++i) {
    auto& li = labels[ix(i)];
    li.assign(static_cast<size_t>(std::max(-mw.kind[ix(i)], 0)) + 1, {' ', ' ', ' ', ' '});
    for (int k = 1; ix(k + 1) < li.size(); ++k) {
      if (ix(i) >= ps.catLabels.size() || ix(k) >= ps.catLabels[ix(i)].size()) break;
      const std::string& l = ps.catLabels[ix(i)][ix(k)];
      std::copy_n(l.begin(), std::min<size_t>(l.size(), 4), li[static_cast<size_t>(k)].begin());
    }
  }
  // The 4-character label of value v of variable i: "   *" when missing, blank without one.
  auto label = [&](int i, double v) {
    return v == xmiss ? "   *" : labels[ix(i)][static_cast<size_t>(category(i, v))].data();
  };
  // The lines of one pattern into out[0..count): the frequency, then the values, continuation
  // records indented (out's strings are reused from pattern to pattern).
  auto lines = [&](int q, bool onReport, std::vector<std::string>& out) {
    size_t count = 0;
    auto next = [&]() -> std::string& {
      if (count == out.size()) out.emplace_back();
      std::string& l = out[count++];
      l.clear();
      return l;
    };
    const double* row = p.rows[static_cast<size_t>(q)];
    const long long f = p.freq[static_cast<size_t>(q)];
    std::string* line = &next();
    if (f >= 1 && f <= 99999999) {  // I8
      char digits[24];
      const int length = std::snprintf(digits, sizeof digits, "%lld", f);
      line->assign(static_cast<size_t>(8 - length), ' ');
      line->append(digits, static_cast<size_t>(length));
    } else {
      *line = engines::countApart(static_cast<int64_t>(f), 8, 0);
    }
    line->append(5, ' ');
    if (whole) {
      // 15 labels a record, each 4 characters (on the report with a blank before it)
      std::array<char, 128> text{};
      size_t used = line->size();
      std::copy(line->begin(), line->end(), text.begin());
      for (int i = 1; i <= nv; ++i) {
        if (i > 1 && (i - 1) % 15 == 0) {
          line->assign(text.data(), used);
          line = &next();
          used = 13;
          std::fill_n(text.begin(), used, ' ');
        }
        if (onReport) text[used++] = ' ';
        std::copy_n(label(i, row[ix(i)]), 4, text.begin() + static_cast<std::ptrdiff_t>(used));
        used += 4;
      }
      line->assign(text.data(), used);
      return count;
    }
    for (int i = 1; i <= nv; ++i) {
      if (i > 1 && (i - 1) % 13 == 0) {
        line = &next();
        line->assign(13, ' ');
      }
      const double v = row[ix(i)];
      *line += v == xmiss ? std::string("     *") : engines::fwrite("(F6.2)", {FItem(v)}).front();
    }
    return count;
  };

  int freqUnit = 0;
  if (!openOutput(st, besideDataFile(dataFile, "FREQ"), freqUnit)) return;
  bool scratch = false;
  if (st.efap.iml == 1) {
    const std::string tag = st.ioun.iub == 1 ? "UBN" : st.ioun.ipom == 1 ? "POM" : "NOR";
    if (!openOutput(st, besideDataFile(dataFile, tag), st.ioun.model)) return;
    if (!openOutput(st, "BIVFITS." + tag, st.ioun.bivfits)) return;
    if (tag != "UBN" && !openOutput(st, "MULFITS." + tag, st.ioun.mulfits)) return;
    try {
      st.units.open(kPatternUnit, scratchFile(st, "PSCRATCH"), engines::UnitTable::Form::Binary,
                    engines::UnitTable::Status::Replace);
      scratch = true;
    } catch (const engines::IoError&) {
      return;
    }
  }
  if (scratch) {
    // complete patterns only: every value one of its variable's categories
    std::vector<int> complete;
    long long left = 0;
    double cases = 0.0;
    for (int q = 0; q < npat; ++q) {
      bool ok = true;
      for (int i = 1; i <= nv && ok; ++i) ok = category(i, p.rows[static_cast<size_t>(q)][ix(i)]) > 0;
      if (ok) {
        complete.push_back(q);
        cases += static_cast<double>(p.freq[static_cast<size_t>(q)]);
      } else {
        left += p.freq[static_cast<size_t>(q)];
      }
    }
    engines::ByteWriter& w = st.units.writer(kPatternUnit);
    w.i32(static_cast<int32_t>(complete.size()));
    for (const int q : complete) w.i32(static_cast<int32_t>(p.freq[static_cast<size_t>(q)]));
    for (const int q : complete)
      for (int i = 1; i <= nv; ++i) {
        const auto k = static_cast<unsigned char>(category(i, p.rows[static_cast<size_t>(q)][ix(i)]));
        w.bytes(&k, 1);
      }
    st.units.flush(kPatternUnit);
    st.ioun.cases = cases;
    if (left > 0) {
      report(st, "");
      report(st, " Note: " + trimmed(left) + " cases with missing or uncategorized values are left out of the");
      report(st, "       ordinal factor analysis.");
    }
  }

  report(st, "");
  report(st, " There are " + trimmed(npat) + " distinct response patterns, see FREQ-file.");
  report(st, " The " + trimmed(std::min(npat, 20)) + " most common patterns are :");
  std::vector<std::string> text;
  for (int q = 0; q < npat; ++q) {
    size_t count = lines(q, false, text);
    for (size_t k = 0; k < count; ++k) st.units.writeLine(freqUnit, text[k]);
    if (q < 20) {
      count = lines(q, whole, text);
      for (size_t k = 0; k < count; ++k) report(st, text[k]);
    }
  }
  st.units.flush(freqUnit);
}

}  // namespace galvir
