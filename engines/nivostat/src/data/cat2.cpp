/*
 * Turns categorical responses into records of a linear model on logits. input_cat2 reads the data
 * once, keeps the complete cases in memory and counts categories and level-2 units. It then goes
 * through the kept cases unit by unit, fills one table of counts, takes logits with cellLogits and
 * hands each record to storeRecord. Last it rewrites the iws words, labels and unit counts in the
 * shared state, so that what follows sees one response, the logit, with its design and error
 * columns. The old iws words must be read before that rewrite, because the new layout overwrites
 * them.
 */
#include "data/cat2.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "data/gen3.h"
#include "data/input.h"
#include "driver/messages.h"
#include "shared/fortran_format.h"
#include "shared/multilevel.h"

namespace nivostat {

namespace {

using engines::UnitTable;

// Gives one character for any value, so that label widths stay fixed: 9 gives '9', while 10 gives
// ':' (code 58).
char digit(int v) { return static_cast<char>(48 + v); }

// the frequency-table row format: the cell's category positions and the counts
std::string rowFormat(int ns, int counts, bool weighted) {
  // Two SUBPOP variables and three unweighted counts give "(2I10,3F11.0)"; weighted counts keep
  // one decimal because their sums need not be whole.
  return "(" + std::to_string(ns) + "I10," + std::to_string(counts) + (weighted ? "F11.1)" : "F11.0)");
}

}  // namespace

// Both kinds of label come to exactly 12 characters when the name is long enough: "CONSTANT" with
// q = 1, r = 1, k = 1, kr = 3 gives "CONS1(Y1)1_3", and "ERROR" with q = 0 gives "ERROR(Y1)1_3".
std::string logitLabel(const std::string& name, int q, int r, int k, int kr) {
  std::string l = trim(name);
  if (q > 0) {
    l = l.substr(0, std::min<size_t>(4, l.size()));
    l += digit(q);
  }
  l += "(Y";
  l += digit(r);
  l += ')';
  l += digit(k);
  l += '_';
  l += digit(kr);
  return field(l, 12);
}

std::vector<double> cellLogits(const std::vector<double>& f, int link) {
  const size_t kr = f.size();
  std::vector<double> y;
  double cum = 0.0;
  for (size_t k = 0; k + 1 < kr; ++k) {
    cum += f[k];
    // The last category is the reference in both links. Counts {2, 3, 5} give ln(2/5) and ln(3/5)
    // for link 0, but ln(2/5) and ln(5/5) = 0 for link 1. A zero count would make the logarithm or
    // the division infinite, so the caller adds st.addfreq first.
    y.push_back(std::log((link == 1 ? cum : f[k]) / f[kr - 1]));
  }
  return y;
}

void input_cat2(State& st) {
  auto& iws = st.iws;
  engines::string(st.units, st.console, "     DATA MANIPULATION STEP      ...");
  // the logit records hold no input columns: a level-2 or level-3 weight has nothing to act on
  if (st.weights.count[1] + st.weights.count[2] > 0) {
    box(st, 2, 52, {" " + std::string("  WEIGHT2= AND WEIGHT3= ARE NOT USED WITH SUBPOP=:"),
                    " " + std::string("  GIVE THE CASE WEIGHTS IN WEIGHT1=")});
    erstop(st);
  }
  if (st.link != 0 && st.link != 1) {
    box(st, 2, 52, {" " + std::string("  THE LINK= OPTION TAKES THE VALUE 0 OR 1")});
    erstop(st);
  }
  st.model = kLogitTransient;
  if (iws[5] == 0) {
    box(st, 2, 34, {"    NO RANDOM2 PARAGRAPH SPECIFIED "});
    erstop(st);
  }
  // Kept now because iws[4] is set to 0 in the rewrite at the end, while st.nr1 still takes this
  // count.
  const int nrandom1 = iws[4];
  const int nr = iws[8], ns = iws[32];
  // minVals and maxVals are indexed by the place among the selected variables, not by data-file
  // column, so the entries of col fit them directly.
  auto lo = [&](size_t i) { return st.minVals[i]; };
  auto hi = [&](size_t i) { return st.maxVals[i]; };
  // compacted columns (from 0) of the responses and SUBPOP variables, and of the case weight
  std::vector<size_t> col;
  for (int v = 0; v < nr; ++v) col.push_back(static_cast<size_t>(iws[static_cast<size_t>(iws[16] + v)] - 1));
  for (int s = 0; s < ns; ++s) col.push_back(static_cast<size_t>(iws[static_cast<size_t>(iws[31] + s)] - 1));
  const bool weighted = st.weights.count[0] == 1;
  const size_t wcol = weighted ? static_cast<size_t>(iws[static_cast<size_t>(st.weights.iwsPos[0])] - 1) : 0;

  // the constant variable (its name stands for the intercept block)
  std::string constant;
  for (size_t i = 0, seen = 0; i < static_cast<size_t>(iws[27]) && constant.empty(); ++i) {
    if (iws[51 + i] != 1) continue;
    // The first selected variable whose values span less than 1 is taken as the constant; for
    // whole-number codes that means a single value. The counter seen moves on selected variables
    // alone, to stay in step with minVals. If none qualifies, the name stays empty and the
    // intercept gets no labels or model columns.
    const double range = hi(seen) - lo(seen);
    if (range > -1.0 && range < 1.0) constant = field(st.cws[i + 1], 8);
    ++seen;
  }

  // ID configuration
  const int s1 = iws[1], s2 = iws[2], s3 = iws[3];
  int config = 0;
  if (s2 == 1 && s3 == 1) config = 1;
  else if (s1 == 1 && s2 == 1 && s3 == 0) config = 3;
  else if (s1 == 0 && s2 == 1 && s3 == 0) config = 5;
  if (config == 0) {
    box(st, 2, 56,
        {" " + std::string("  ERROR: THIS COMBINATION OF ID1=, ID2= AND ID3="),
         "   PARAGRAPHS IS NOT AVAILABLE: CHECK THE ID PARAGRAPHS"});
    erstop(st);
  }
  // The words iws[9] to iws[11] hold positions in iws, and the word found there is the data-file
  // column. The level-3 slot is read just when ID3 was given.
  auto slot = [&](int level) { return iws[static_cast<size_t>(iws[static_cast<size_t>(8 + level)])]; };
  const int c1 = slot(1), c2 = slot(2), c3 = s3 == 1 ? slot(3) : 0;

  // first pass: the unit keys and the category counts of every variable
  openDataStep(st);
  const size_t nvals = static_cast<size_t>(iws[27]);
  RecordReader reader(st, 8);
  std::vector<double> rec, compact;
  std::vector<std::pair<double, double>> ids;
  std::vector<long long> recordsOf;  // the data-file record of each
  std::vector<std::vector<double>> cases;  // the compacted complete records
  // Besides its answer, this leaves the selected values in compact. After a false return compact
  // is cut short at the missing value, so it may be used only after true.
  auto complete = [&](const std::vector<double>& r) {
    compact.clear();
    for (size_t v = 0; v < nvals; ++v) {
      if (iws[51 + v] != 1) continue;
      if (r[v] == st.missing) return false;
      compact.push_back(r[v]);
    }
    return true;
  };
  const size_t nv = col.size();
  // a response or SUBPOP variable counts its categories from its smallest value up
  constexpr double kMostCategories = 10000.0;
  for (size_t v = 0; v < nv; ++v) {
    const double range = hi(col[v]) - lo(col[v]);
    // The test is written as a negation so that a NaN range stops the run too. A negative range,
    // with the minimum above the maximum, is also refused before it can size a table.
    if (!(range >= 0.0 && range < kMostCategories)) {
      box(st, 2, 60,
          {" " + std::string("  ERROR: THE VALUES OF A RESPONSE OR SUBPOP VARIABLE SPAN"),
           "   MORE THAN 10000 CATEGORIES: GIVE ITS CATEGORIES AS 1, 2, 3 ..."});
      erstop(st);
    }
  }
  std::vector<int> domain(nv);
  for (size_t v = 0; v < nv; ++v) {
    const double range = hi(col[v]) - lo(col[v]);
    domain[v] = static_cast<int>(v < static_cast<size_t>(nr) ? range : range + 1.0) + (v < static_cast<size_t>(nr) ? 1 : 0);
  }
  std::vector<std::vector<int>> tempTable(nv);
  for (size_t v = 0; v < nv; ++v) tempTable[v].assign(static_cast<size_t>(std::max(domain[v], 1)), 0);
  while (reader.next(rec, nvals)) {
    if (!complete(rec)) continue;
    auto at = [&](int c) { return rec[static_cast<size_t>(c - 1)]; };
    // Each pair is (level-2 key, level-3 key). Where no ID3 is given the second key is the same
    // number for every case, which puts all cases in one level-3 unit.
    switch (config) {
      case 1: ids.emplace_back(at(c2), at(c3)); break;
      case 3: ids.emplace_back(at(c1), 0.0); break;
      default: ids.emplace_back(at(c2), 1.0); break;
    }
    recordsOf.push_back(reader.records());
    // This counts by distance from the smallest value: with a minimum of 1, the value 3 goes to
    // entry 2. These counts serve to find which categories occur and take no case weight.
    for (size_t v = 0; v < nv; ++v) {
      const int c = static_cast<int>(compact[col[v]] - lo(col[v]));
      if (c >= 0 && c < static_cast<int>(tempTable[v].size())) ++tempTable[v][static_cast<size_t>(c)];
    }
    cases.push_back(compact);
  }
  engines::string(st.units, st.console, "     NUMBER OF LEVEL 3,2 &1 UNITS...");
  countUnits(st, ids, recordsOf, config == 3 ? 1 : 2, config == 1 ? 3 : 0);
  // A copy is needed: the second pass replaces the entries of st.nlev1 one by one with counts of
  // logit records, yet still needs the number of cases in each unit. Entry 0 is an unused place
  // and is dropped.
  const std::vector<int> records = std::vector<int>(st.nlev1.begin() + 1, st.nlev1.end());

  // observed categories: their values per variable
  std::vector<std::vector<int>> values(nv);
  // Values that no case has are left out, so 1, 2 and 5 make three categories, at positions 0, 1
  // and 2.
  for (size_t v = 0; v < nv; ++v)
    for (size_t c = 0; c < tempTable[v].size(); ++c)
      if (tempTable[v][c] > 0) values[v].push_back(static_cast<int>(lo(col[v]) + static_cast<double>(c)));
  std::vector<int> kcat(static_cast<size_t>(nr)), off(static_cast<size_t>(nr)), offRow(static_cast<size_t>(nr));
  int kt = 0, l = 0;
  // Two offsets are kept because a response with K categories fills K table entries but yields K -
  // 1 logits. Responses with 3 and 2 categories give offRow {0, 3} and kt = 5, but off {0, 2} and
  // l = 3.
  for (int r = 0; r < nr; ++r) {
    kcat[static_cast<size_t>(r)] = static_cast<int>(values[static_cast<size_t>(r)].size());
    off[static_cast<size_t>(r)] = l;
    offRow[static_cast<size_t>(r)] = kt;
    kt += kcat[static_cast<size_t>(r)];
    l += kcat[static_cast<size_t>(r)] - 1;
  }
  int cells = 1, p = 1;
  std::vector<int> scat(static_cast<size_t>(ns));
  for (int s = 0; s < ns; ++s) {
    scat[static_cast<size_t>(s)] = static_cast<int>(values[static_cast<size_t>(nr + s)].size());
    cells *= scat[static_cast<size_t>(s)];
    p += scat[static_cast<size_t>(s)] - 1;
  }
  // the cells: category positions (from 0) of the SUBPOP variables, the last varying fastest
  std::vector<std::vector<int>> cellPos(static_cast<size_t>(cells), std::vector<int>(static_cast<size_t>(ns)));
  // The cell number is split like a number with mixed bases. With 2 and 3 categories, cell 4 gives
  // 4 % 3 = 1 for the second variable and 4 / 3 = 1 for the first, so its positions are (1, 1).
  for (int c = 0; c < cells; ++c)
    for (int s = ns - 1, rest = c; s >= 0; --s) {
      cellPos[static_cast<size_t>(c)][static_cast<size_t>(s)] = rest % scat[static_cast<size_t>(s)];
      rest /= scat[static_cast<size_t>(s)];
    }
  // effect-coded design of each cell
  std::vector<std::vector<int>> dum(static_cast<size_t>(cells), std::vector<int>(static_cast<size_t>(p), 0));
  for (int c = 0; c < cells; ++c) {
    auto& row = dum[static_cast<size_t>(c)];
    row[0] = 1;
    for (int s = 0, at = 1; s < ns; at += scat[static_cast<size_t>(s)] - 1, ++s) {
      const int q = cellPos[static_cast<size_t>(c)][static_cast<size_t>(s)], last = scat[static_cast<size_t>(s)] - 1;
      // The last category is the reference and gets -1 in all columns of its variable. Three
      // categories are coded (1, 0), (0, 1) and (-1, -1).
      for (int b = 0; b < last; ++b) row[static_cast<size_t>(at + b)] = q == last ? -1 : (q == b ? 1 : 0);
    }
  }
  auto cellOf = [&](const std::vector<double>& cs) {
    int c = 0;
    for (int s = 0; s < ns; ++s) {
      const auto& vals = values[static_cast<size_t>(nr + s)];
      const int v = static_cast<int>(cs[col[static_cast<size_t>(nr + s)]]);
      int pos = 0;
      while (pos < static_cast<int>(vals.size()) && vals[static_cast<size_t>(pos)] != v) ++pos;
      // This undoes the split in cellPos: positions (1, 1) with 2 and 3 categories give 1 * 3 + 1
      // = 4. The two must keep the same order of variables, or counts land in the wrong cell. The
      // min keeps the index in range if a value is not found.
      c = c * scat[static_cast<size_t>(s)] + std::min(pos, scat[static_cast<size_t>(s)] - 1);
    }
    return c;
  };

  // the frequency-table file
  const bool tables = st.opti.output == 3 || st.opti.output == 4;
  if (tables) st.units.openStaged(19, st.pathnam + "FRQ", UnitTable::Form::Text);
  std::string header;
  std::vector<std::string> heads;
  for (int r = 0; r < nr; ++r) {
    std::string h;
    for (int s = 0; s < ns; ++s) h += engines::fwrite("(A10)", {trim(st.cws[static_cast<size_t>(iws[30] + s)])})[0];
    h += engines::fwrite("(A10)", {trim(st.cws[static_cast<size_t>(iws[24] + r)])})[0];
    heads.push_back(h);
  }
  auto writeTable = [&](const std::vector<double>& table, int r, bool total) {
    st.units.writeLine(19, heads[static_cast<size_t>(r)]);
    const int kr = kcat[static_cast<size_t>(r)];
    const std::string fmt = rowFormat(ns, kr + (total ? 1 : 0), weighted);
    for (int c = 0; c < cells; ++c) {
      std::vector<engines::FItem> items;
      for (int s = 0; s < ns; ++s) items.emplace_back(int64_t{cellPos[static_cast<size_t>(c)][static_cast<size_t>(s)] + 1});
      double sum = 0.0;
      for (int k = 0; k < kr; ++k) {
        const double f = table[static_cast<size_t>(c * kt + offRow[static_cast<size_t>(r)] + k)];
        sum += f;
        items.emplace_back(f);
      }
      if (total) items.emplace_back(sum);
      for (const auto& line : engines::fwrite(fmt, items)) st.units.writeLine(19, line);
    }
    st.units.writeLine(19, "      ");
  };

  // second pass: per level-2 unit the cell counts, the logits and the records
  const int rlen = 1 + l * p + l * cells;
  // The floor keeps the logits finite for categories with no cases, even when the given value is 0
  // or negative. The value in use is written back to the state.
  const double add = std::max(st.addfreq, 1.0e-6);
  st.addfreq = add;
  std::vector<double> table(static_cast<size_t>(kt * cells)), total(table.size(), 0.0), out(static_cast<size_t>(rlen));
  long long stored = 0;
  // next runs through cases without a reset. This works because countUnits stopped the run unless
  // the cases of each unit stand together, so the units take their cases in stored order.
  size_t next = 0;
  int unit2 = 0;
  for (int k = 1; k <= st.n3; ++k)
    for (int jj = 1; jj <= st.nlev2[static_cast<size_t>(k)]; ++jj, ++unit2) {
      std::fill(table.begin(), table.end(), 0.0);
      for (int i = 0; i < records[static_cast<size_t>(unit2)]; ++i, ++next) {
        const auto& cs = cases[next];
        const int c = cellOf(cs);
        double w = weighted ? cs[wcol] : 1.0;
        if (w < 0.0) w = 0.0;
        for (int r = 0; r < nr; ++r) {
          const int v = static_cast<int>(cs[col[static_cast<size_t>(r)]]);
          if (v >= 1 && v <= kcat[static_cast<size_t>(r)])
            table[static_cast<size_t>(c * kt + offRow[static_cast<size_t>(r)] + v - 1)] += w;
        }
      }
      // The totals are taken, and the unit's table written, before add goes in, so the printed
      // tables show plain counts.
      for (size_t x = 0; x < table.size(); ++x) total[x] += table[x];
      if (tables) {
        char head[80];
        if (st.n3 > 1)
          std::snprintf(head, sizeof head, "  Frequency Table For: ID3=%7d ; ID2= %7d", k, jj);
        else
          std::snprintf(head, sizeof head, "  Frequency Table For: ID2=%7d", unit2 + 1);
        st.units.writeLine(19, head);
        st.units.writeLine(19, "  " + std::string(st.n3 > 1 ? 47 : 32, '-'));
        for (int r = 0; r < nr; ++r) writeTable(table, r, false);
      }
      for (double& f : table) f += add;
      int flagged = 0;
      for (int c = 0; c < cells; ++c) {
        std::vector<double> ylogit, wgt(static_cast<size_t>(nr));
        bool real = false;
        for (int r = 0; r < nr; ++r) {
          const int kr = kcat[static_cast<size_t>(r)];
          const auto first = table.begin() + c * kt + offRow[static_cast<size_t>(r)];
          const std::vector<double> f(first, first + kr);
          for (double y : cellLogits(f, st.link)) ylogit.push_back(y);
          double n = 0.0;
          for (double x : f) n += x;
          // The error column carries 1 / sqrt(n) in place of 1, so cells with more cases get a
          // smaller error: n = 4 gives 0.5 and n = 25 gives 0.2. Here n includes the added
          // amounts.
          wgt[static_cast<size_t>(r)] = 1.0 / std::sqrt(n);
          // With no cases n is about kr * add, so the small margin above that keeps rounding from
          // making an empty cell look filled. For kr = 3 and add = 0.5 the bound is 1.51.
          real = n > kr * add + static_cast<double>(0.01f);
        }
        if (!real) continue;
        ++flagged;
        for (int r = 0; r < nr; ++r)
          for (int kk = 1; kk < kcat[static_cast<size_t>(r)]; ++kk) {
            const int j = off[static_cast<size_t>(r)] + kk;  // logit number from 1
            std::fill(out.begin(), out.end(), 0.0);
            out[0] = ylogit[static_cast<size_t>(j - 1)];
            // The columns of one design term lie together, one per logit, and just the one for
            // logit j is set. With l = 2, the second term and j = 2 go to column 2 * 1 + 2 = 4.
            for (int d = 1; d <= p; ++d) out[static_cast<size_t>(l * (d - 1) + j)] = dum[static_cast<size_t>(c)][static_cast<size_t>(d - 1)];
            out[static_cast<size_t>(l * p + l * c + j)] = wgt[static_cast<size_t>(r)];
            storeRecord(st, out, stored++);
          }
      }
      // Each cell kept gave l records, one per logit. A unit with no such cell gets 0.
      st.nlev1[static_cast<size_t>(unit2 + 1)] = flagged * l;
    }
  if (tables) {
    st.units.writeLine(19, "          ");
    st.units.writeLine(19, "  Aggregated Frequency Table");
    st.units.writeLine(19, "  --------------------------");
    for (int r = 0; r < nr; ++r) writeTable(total, r, true);
    st.units.writeLine(19, "        ");
    st.units.close(19);
  }

  // the record columns of the RANDOM2, RANDOM3 and FIXED names, and the labels
  const size_t need = static_cast<size_t>(4 * rlen + 51);
  if (iws.size() <= need) iws.resize(need + 1, 0);
  st.labels.assign(need + 1, std::string(12, ' '));
  // The three name lists are copied out here because iws[21] to iws[23] are about to point at
  // labels instead of names.
  const std::vector<std::string> r2names = [&] {
    std::vector<std::string> v;
    for (int i = 0; i < iws[5]; ++i) v.push_back(field(st.cws[static_cast<size_t>(iws[21] + i)], 8));
    return v;
  }();
  auto names = [&](int slot, int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.push_back(field(st.cws[static_cast<size_t>(iws[static_cast<size_t>(slot)] + i)], 8));
    return v;
  };
  const std::vector<std::string> lists[3] = {r2names, names(22, iws[6]), names(23, iws[7])};
  std::vector<int> cols[3];
  std::vector<std::string> labs[3];
  // blocks of design columns: the intercept, then each SUBPOP variable's columns
  for (int d = 1, s = -1, q = 1; d <= p; ++d) {
    if (d > 1) {
      if (s < 0 || q == scat[static_cast<size_t>(s)] - 1) ++s, q = 0;
      ++q;
    }
    const std::string block = d == 1 ? constant : field(st.cws[static_cast<size_t>(iws[30] + s)], 8);
    if (d == 1 && constant.empty()) continue;
    for (int r = 0; r < nr; ++r)
      for (int kk = 1; kk < kcat[static_cast<size_t>(r)]; ++kk) {
        const int j = off[static_cast<size_t>(r)] + kk, pos = 1 + l * (d - 1) + j;
        const std::string label = logitLabel(block, d == 1 ? 1 : q, r + 1, kk, kcat[static_cast<size_t>(r)]);
        for (int li = 0; li < 3; ++li)
          for (const auto& n : lists[li])
            if (n == block && (d == 1 || n != constant)) {
              cols[li].push_back(pos);
              labs[li].push_back(label);
            }
      }
  }
  for (int c = 0; c < cells; ++c)
    for (int r = 0; r < nr; ++r)
      for (int kk = 1; kk < kcat[static_cast<size_t>(r)]; ++kk) {
        // The error columns go at the end of the RANDOM2 list without being named by the user,
        // after the columns that its names chose.
        cols[0].push_back(1 + l * p + l * c + off[static_cast<size_t>(r)] + kk);
        labs[0].push_back(logitLabel("ERROR", 0, r + 1, kk, kcat[static_cast<size_t>(r)]));
      }
  // Column i of the record is now simply variable i. This overwrites the selection flags from
  // iws[51] on, so nothing after it may treat those words as flags. With iws[16] = 51 and iws[8] =
  // 1, the single response is column 1, the logit.
  for (int i = 1; i <= rlen; ++i) iws[static_cast<size_t>(50 + i)] = i;
  iws[16] = 51;
  for (int li = 0; li < 3; ++li) {
    const int start = (li + 1) * rlen;
    // Words 13 to 15 point at the column numbers of the three lists and words 21 to 23 at their
    // labels. The starts differ by 50, because columns begin at iws[51] and labels at
    // st.labels[1].
    iws[static_cast<size_t>(13 + li)] = start + 51;
    iws[static_cast<size_t>(21 + li)] = start + 1;
    for (size_t i = 0; i < cols[li].size(); ++i) {
      iws[static_cast<size_t>(start + 51) + i] = cols[li][i];
      st.labels[static_cast<size_t>(start + 1) + i] = labs[li][i];
    }
  }
  const int m2 = static_cast<int>(cols[0].size());
  iws[4] = 0;
  iws[5] = m2;
  iws[6] = static_cast<int>(cols[1].size());
  iws[7] = static_cast<int>(cols[2].size());
  iws[8] = 1;
  iws[25] = rlen;
  iws[33] = l;
  iws[34] = l * cells;
  st.nfix = iws[7];
  st.nr2 = m2;
  st.nr3 = iws[6];
  st.nr1 = nrandom1;
  int n1 = 0;
  // The first st.n3 entries of nlev2, the level-2 units, stay as counted. The second half held
  // case counts and now gets logit-record counts; j walks through nlev1 once across all level-3
  // units.
  for (int k = 1, j = 1; k <= st.n3; ++k) {
    int sum = 0;
    for (int jj = 0; jj < st.nlev2[static_cast<size_t>(k)]; ++jj) sum += st.nlev1[static_cast<size_t>(j++)];
    st.nlev2[static_cast<size_t>(st.n3 + k)] = sum;
    n1 += sum;
  }
  st.ncases = n1;
  // the case weight has acted in the tables; the logit records carry no weight column
  st.weights.count = {0, 0, 0};
  // This replaces the code set at the start of the step, since the stored records now form an
  // ordinary linear model.
  st.model = kSingleLevel1;
}

}  // namespace nivostat
