/*
 * Sets up a problem's kept columns and runs the first pass over its cases, filling the case store
 * and the tables in st.pass. init lays out the columns, applies the declarations through that
 * layout, then takes each case through keptValues, caseWeight, missca and rawsca before storing
 * it. When variables are to be imputed the loop runs twice, first from the input and then from the
 * store after the call of impu. checklag and nscore change stored cases and call recount, which
 * rebuilds the tables from the store. A stored row holds the kept variables in column order and
 * then the weight, if there is one.
 */
#include "passes/first_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "driver/messages.h"
#include "driver/statements.h"
#include "driver/words.h"
#include "impute/impu.h"
#include "language/lexicon.h"
#include "language/numbers.h"
#include "language/text.h"
#include "passes/lags.h"
#include "passes/raw.h"
#include "state.h"
#include "shared/fortran_format.h"
#include "shared/large_pages.h"
#include "shared/scan.h"
#include "sysfile/spssdat.h"
#include "transform/program.h"

namespace galvir {

namespace {

using engines::FItem;

// Starting value for a running minimum and, negated, for a running maximum; ordinary data lie well
// inside it.
constexpr double kNoMinimum = 1.0e+62;

std::string fmt1(const char* format, FItem item) { return engines::fwrite(format, {std::move(item)}).front(); }

// Which variables are kept, and where: dropped by SD, left out by SE, the WE variable last.
void layColumns(State& st, int nfull) {
  // p.column maps a raw variable number to its place: a positive column, -1 for the weight, 0 when
  // it is not kept.
  Pass& p = st.pass;
  const std::vector<float>& d = st.prob.decl;
  std::vector<char> dropped(static_cast<size_t>(nfull), 0);
  std::vector<char> selected(static_cast<size_t>(nfull), 0);
  std::vector<int> order;  // the SE variables in the order written
  bool anySelect = false;
  int weight = 0;
  // The declarations are a flat list of floats, normally triples of code, first and last variable.
  for (size_t i = 0; i + 2 < d.size();) {
    const int code = engines::itrunc(d[i]);
    // This list has no fixed length, so it is passed by sign: a run of positive numbers, then a
    // run of negative ones.
    if (code == kIM) {  // 26 and its signed variable numbers
      ++i;
      while (i < d.size() && d[i] > 0.0f) ++i;
      while (i < d.size() && d[i] < 0.0f) ++i;
      continue;
    }
    // The first variable may be negated to open a group, which does not matter for the layout.
    const int first = std::abs(engines::itrunc(d[i + 1]));
    const int last = engines::itrunc(d[i + 2]);
    // Clipping to 1..nfull keeps the vector indexes valid; a reversed range selects nothing.
    for (int v = std::max(first, 1); v <= std::min(last, nfull); ++v) {
      if (code == kSD) dropped[static_cast<size_t>(v - 1)] = 1;
      // A variable selected twice keeps its first place in the order.
      if (code == kSE && selected[static_cast<size_t>(v - 1)] == 0) {
        selected[static_cast<size_t>(v - 1)] = 1;
        order.push_back(v);
      }
    }
    if (code == kSE) anySelect = true;
    // Only the first WE with a valid variable number counts.
    if (code == kWE && weight == 0 && first >= 1 && first <= nfull) weight = first;
    i += 3;
  }
  p.column.assign(static_cast<size_t>(nfull), 0);
  // the columns follow the SE line's order (the weight, when not named there, after them)
  std::vector<int> sequence;
  // A weight not selected is still put in the sequence, otherwise the loop below would never mark
  // it with -1.
  if (anySelect) {
    sequence = order;
    if (weight != 0 && selected[static_cast<size_t>(weight - 1)] == 0) sequence.push_back(weight);
  } else {
    for (int v = 1; v <= nfull; ++v) sequence.push_back(v);
  }
  // Example: five variables, SD for 2 and WE for 4 give the columns 1, 0, 2, -1, 3, so ni is 3,
  // iwe is 3 and the row width is 4.
  int ni = 0;
  st.para.iwe = 0;
  for (int v : sequence) {
    const auto k = static_cast<size_t>(v - 1);
    // The weight is tested before the dropped flags, so dropping the weight variable does not
    // remove it.
    if (v == weight) {
      p.column[k] = -1;
      st.para.iwe = ni + 1;  // its place among the columns of an output file
    } else if (dropped[k] == 0 && (!anySelect || selected[k] != 0)) {
      p.column[k] = ++ni;
    }
  }
  // The stored row always carries the weight at index ni, whatever place iwe gives it in an output
  // file.
  p.width = ni + (weight != 0 ? 1 : 0);

  std::vector<std::string> labels(static_cast<size_t>(ni)), whole(static_cast<size_t>(ni));
  std::string weightLabel, weightWhole;
  for (int v = 1; v <= nfull; ++v) {
    // The labels are gathered in new lists because the old ones, still in raw order, are read
    // until the loop ends.
    const int c = p.column[static_cast<size_t>(v - 1)];
    const std::string label = static_cast<size_t>(v) <= st.prob.labels.size() ? st.prob.labels[static_cast<size_t>(v - 1)]
                                                                              : defaultLabel(v);
    const std::string w = static_cast<size_t>(v) <= st.prob.wholeLabels.size() ? st.prob.wholeLabels[static_cast<size_t>(v - 1)]
                                                                               : std::string();
    if (c > 0) {
      labels[static_cast<size_t>(c - 1)] = label;
      whole[static_cast<size_t>(c - 1)] = w;
    }
    if (c < 0) {
      weightLabel = label;
      weightWhole = w;
    }
  }
  if (weight != 0) {  // the weight column's name, after the variables
    labels.push_back(weightLabel);
    whole.push_back(weightWhole);
  }
  st.prob.labels = std::move(labels);
  st.prob.wholeLabels = std::move(whole);
  // From here para.ni counts the kept variables instead of the raw ones.
  st.para.ni = ni;
}

// Types, threshold groups, normal-score flags, HT ranges and the imputation list.
void applyDeclarations(State& st) {
  Pass& p = st.pass;
  const int ni = st.para.ni;
  const std::vector<float>& d = st.prob.decl;
  // Raw number to column: 0 for a variable that is out of range or not kept, -1 for the weight.
  auto col = [&](int v) {
    return v >= 1 && static_cast<size_t>(v) <= p.column.size() ? p.column[static_cast<size_t>(v - 1)] : 0;
  };
  // The group carries over to the later ranges of the same statement, until a negated first
  // variable opens the next.
  int group = 0;
  for (size_t i = 0; i + 2 < d.size();) {
    const int code = engines::itrunc(d[i]);
    if (code == kIM) {
      ++i;
      // A later list replaces an earlier one.
      p.imputeList.clear();
      // imputed variables first, then the matching variables negated
      while (i < d.size() && d[i] > 0.0f) {
        // Variables not kept, and the weight, silently fall out of the list.
        if (const int c = col(engines::itrunc(d[i])); c > 0) p.imputeList.push_back(c);
        ++i;
      }
      while (i < d.size() && d[i] < 0.0f) {
        if (const int c = col(-engines::itrunc(d[i])); c > 0) p.imputeList.push_back(-c);
        ++i;
      }
      // A non-zero nim, together with a list that is not empty, makes init run its loop twice.
      if (st.memread.nim == 0) st.memread.nim = 1;
      continue;
    }
    const int rawFirst = engines::itrunc(d[i + 1]);
    const int first = std::abs(rawFirst);
    const int last = engines::itrunc(d[i + 2]);
    i += 3;
    if (code == kHT) {
      // These ranges stay in raw variable numbers with their sign; they are not turned into
      // columns here.
      p.ht.emplace_back(rawFirst, last);  // a negated first variable opens a group
      continue;
    }
    // The group is named by the column of its first variable, or by the raw number when that has
    // no column. If raw variables 3 to 5 are columns 2 to 4, ET marks all three with 2 and FT with
    // -2.
    if (rawFirst < 0) group = col(first) > 0 ? col(first) : first;  // first range of an ET/FT statement
    for (int v = first; v <= last; ++v) {
      const int c = col(v);
      if (c <= 0) continue;  // dropped, or the weight variable
      const auto k = static_cast<size_t>(c - 1);
      switch (code) {
        // A negative type means ordinal. Its size is later read as the number of categories, so -1
        // is the state before they are found.
        case kOR: p.type[k] = -1; break;
        case kCO: case kWE: p.type[k] = 0; break;
        case kNS: p.type[k] = 0; p.normalScore[k] = 1; break;
        case kCG: p.correlogram[k] = 1; break;
        case kFI: p.type[k] = 1; break;
        case kET: p.threshold[k] = group; break;
        case kFT: p.threshold[k] = -group; break;
        // One past the last column, so it equals no column number.
        case kMT: p.threshold[k] = ni + 1; break;
        default: break;
      }
    }
  }
}

// Resets the tables but not p.type. Whoever counts again must first put the ordinal types back, as
// recount and the second round of init do.
void clearTables(State& st) {
  Pass& p = st.pass;
  const auto n = static_cast<size_t>(st.para.ni);
  const auto mc = static_cast<size_t>(st.para.mc);
  p.sumValues.assign(n, 0.0);
  p.sumWeights.assign(n, 0.0);
  std::array<double, kStatCount> fresh{};
  fresh[2] = kNoMinimum;
  fresh[4] = -kNoMinimum;
  p.stats.assign(n, fresh);
  // A packed lower triangle plus n + 1 further places: 6 + 4 = 10 values for three variables.
  p.missing.assign(n * (n + 1) / 2 + n + 1, 0.0);
  p.catValues.assign(n, std::vector<float>(mc, 0.0f));
  p.catFreq.assign(n, std::vector<float>(mc, 0.0f));
  p.incomplete = 0;
  p.weightSum = 0.0;
}

// Rewinds the data files; reads the formats that come from the files' first lines.
int rewindData(State& st) {
  // Units that are 0 or not connected are passed over without an error. needsFormat is not cleared
  // here, and the format is read directly after the rewind, from the top of the file.
  for (int g = 0; g < std::min(st.lda.nfile, kMaxDataFiles); ++g) {
    DataFile& f = st.lda.file[static_cast<size_t>(g)];
    if (f.unit == 0 || !st.units.connected(f.unit)) continue;
    rewindUnit(st, f.unit);
    if (f.needsFormat != 0) {
      std::string buf;
      int pos = 1, len = 0;
      if (fread(st, buf, pos, len, f.format, f.unit, kReadLine, 640) != 0) return 1;
    }
  }
  return 0;
}

// Only writes the messages; the caller must return 1 itself to stop the problem.
void storeFullStop(State& st) {
  report(st, "");
  report(st, "");
  report(st, " F_A_T_A_L  E_R_R_O_R: WORKSPACE NOT LARGE ENOUGH TO STORE RAW DATA.");
  report(st, std::string(23, ' ') + " PROGRAM STOPPED");
  scp(st, "F_A_T_A_L  E_R_R_O_R: WORKSPACE NOT LARGE ENOUGH TO STORE RAW DATA.");
}

// " Number of Missing Values per Variable" and the counts, 8 (12 with WP) variables a block.
void missingTable(State& st) {
  const int ni = st.para.ni;
  const Pass& p = st.pass;
  report(st, "");
  report(st, " Number of Missing Values per Variable");
  report(st, "");
  // A block holds 12 variables when wp is 0, otherwise 8.
  const int block = st.para.wp == 0 ? 12 : 8;
  for (int b = 1; b <= ni; b += block) {
    std::string names, dashes, counts;
    for (int i = b; i <= std::min(ni, b + block - 1); ++i) {
      names += "  " + rjust(st.prob.labels[static_cast<size_t>(i - 1)]);
      dashes += "  --------";
      // The diagonal of the packed triangle holds the variable's own count; for i = 3 that is
      // index 5.
      const double c = p.missing[static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2 - 1];
      counts += fmt1("(I10)", static_cast<int64_t>(engines::itrunc(c)));
    }
    report(st, names);
    report(st, dashes);
    report(st, counts);
  }
}

// CL entries: per statement its value=label cells, then its variable ranges ("%4d%4d").
void applyCategoryLabels(State& st) {
  Pass& p = st.pass;
  const std::vector<std::string>& list = st.prob.catlab;
  // An entry is a range when both of its four-character halves read as whole numbers, so a cell
  // whose label is not a number fails on the second half.
  auto isRange = [](const std::string& e, int& a, int& b) {
    if (e.size() < 8) return false;
    double x = 0.0, y = 0.0;
    if (!engines::rconv(std::string_view(e).substr(0, 4), x) || !engines::rconv(std::string_view(e).substr(4, 4), y))
      return false;
    if (x != std::trunc(x) || y != std::trunc(y)) return false;
    a = static_cast<int>(x);
    b = static_cast<int>(y);
    return true;
  };
  // The first entry of a statement is taken as a cell even if it looks like a range, since no
  // cells have been collected yet. This also moves i forward in every round, so the loop ends.
  size_t i = 0;
  while (i < list.size()) {
    std::vector<std::string> pairs;
    int a = 0, b = 0;
    while (i < list.size() && !(isRange(list[i], a, b) && !pairs.empty())) pairs.push_back(list[i++]);
    // Each range of the statement receives all the cells collected above.
    while (i < list.size() && isRange(list[i], a, b)) {
      ++i;
      for (const std::string& e : pairs) {
        double value = 0.0;
        if (!engines::rconv(std::string_view(e).substr(0, std::min<size_t>(4, e.size())), value)) continue;
        // A cell with no text after its value gives a label of four blanks.
        const std::string label = e.size() > 4 ? e.substr(4, 4) : std::string(4, ' ');
        for (int v = std::max(a, 1); v <= std::min(b, static_cast<int>(p.column.size())); ++v) {
          const int c = p.column[static_cast<size_t>(v - 1)];
          // The ranges are in raw numbers; only kept ordinal variables have categories to label.
          if (c <= 0 || p.type[static_cast<size_t>(c - 1)] >= 0) continue;
          const auto k = static_cast<size_t>(c - 1);
          // The value is compared as a float because the categories are stored as floats. One that
          // matches no category changes nothing.
          for (int j = 0; j < -p.type[k]; ++j)
            if (p.catValues[k][static_cast<size_t>(j)] == static_cast<float>(value))
              p.catLabels[k][static_cast<size_t>(j)] = label;
        }
      }
    }
  }
}

// Lag targets of ordinal sources take the sources' category labels.
void lagLabels(State& st) {
  Pass& p = st.pass;
  const std::vector<float>& prog = st.prob.program;
  auto col = [&](float v) {
    const int r = engines::itrunc(v);
    return r >= 1 && static_cast<size_t>(r) <= p.column.size() ? p.column[static_cast<size_t>(r - 1)] : 0;
  };
  // The program is a chain of instructions: code, length, operands. The length leads to the next
  // one.
  for (size_t pos = 0; pos + 4 < prog.size();) {
    const int length = engines::itrunc(prog[pos + 1]);
    if (engines::itrunc(prog[pos]) == kOpLag) {
      const int t = col(prog[pos + 2]), s = col(prog[pos + 3]);
      if (t > 0 && s > 0 && p.type[static_cast<size_t>(s - 1)] < 0)
        p.catLabels[static_cast<size_t>(t - 1)] = p.catLabels[static_cast<size_t>(s - 1)];
    }
    // Without this stop a zero length would repeat the same instruction for ever.
    if (length <= 0) break;
    pos += static_cast<size_t>(length);
  }
}

// End of the pass: category labels, means, CL entries.
void finishTables(State& st) {
  // The order matters: default labels first, then the CL entries over them, then the copies to lag
  // targets, which so receive the CL labels too.
  Pass& p = st.pass;
  p.catLabels.assign(static_cast<size_t>(st.para.ni), {});
  for (int i = 0; i < st.para.ni; ++i) {
    const auto k = static_cast<size_t>(i);
    if (p.type[k] < 0) {
      for (int j = 0; j < -p.type[k]; ++j) p.catLabels[k].push_back(categoryLabel(p.catValues[k][static_cast<size_t>(j)]));
    } else if (p.sumWeights[k] > 0.0) {
      // Computed only for a positive sum of weights, which avoids a division by zero.
      p.stats[k][0] = p.sumValues[k] / p.sumWeights[k];
    }
  }
  applyCategoryLabels(st);
  lagLabels(st);
}

}  // namespace

// Works from the store alone, so it can follow any step that has altered stored values or removed
// cases.
void recount(State& st) {
  Pass& p = st.pass;
  const int ni = st.para.ni;
  // Types of -4, 0 and 1 become -1, 0 and 1; the old number of categories may no longer hold.
  std::vector<int> type = p.type;
  for (int& t : type)
    if (t < 0) t = -1;  // the categories are found again
  clearTables(st);
  p.type = type;
  std::vector<double> row;
  for (int c = 0; c < p.stored; ++c) {
    const auto at = p.store.begin() + static_cast<std::ptrdiff_t>(c) * p.width;
    row.assign(at, at + p.width);
    const double w = caseWeight(st, row);
    // drop is not looked at afterwards: every stored case enters the tables.
    int drop = 0;
    missca(st, row, ni, w, kMissCount, 0, drop);
    rawsca(st, row, ni, w);
    p.weightSum += w;
  }
  // Rounds a positive sum to the nearest whole number, 99.6 to 100. The clamp keeps the conversion
  // within the range of int.
  st.para.no = static_cast<int>(std::clamp(p.weightSum + 0.5, -2147483648.0, 2147483647.0));
}

std::string rawOutputFormat(int nvar, int wi, int nd) {
  if (nd > 8) return "(6D20.12)";
  wi = std::max(wi, 1);
  // Lines are kept to 127 characters: with width 8 and 20 variables, 127 / 8 gives 15 values a
  // line, and two decimals make "( 15F 8. 2)". A width over 127 still gets one value.
  const int per = std::max(1, std::min(nvar, 127 / wi));
  std::string f = "(" + fmt1("(I3)", static_cast<int64_t>(per));
  // The three blanks make this form as long as the F form.
  if (nd <= 0) f += "I" + fmt1("(I2)", static_cast<int64_t>(wi)) + "   ";
  else f += "F" + fmt1("(I2)", static_cast<int64_t>(wi)) + "." + fmt1("(I2)", static_cast<int64_t>(nd));
  return f + ")";
}

// Looks for the fewest decimals, up to three, that show the value, then fits them into four
// characters: 2.5 gives d = 1 and the format F4.1.
std::string categoryLabel(float value) {
  const double v = value;
  int d = 3;
  for (int k = 0; k <= 3; ++k) {
    const double t = v * std::pow(10.0, k);
    if (std::fabs(t - std::trunc(t)) < 0.01) {
      d = k;
      break;
    }
  }
  // a value far beyond the four characters of the label (1e18, the largest floats) takes the
  // integer form, which shows it as overflowing the field, without converting out of range
  const int e = v == 0.0 ? 0 : static_cast<int>(std::min(0.30103 * std::fabs(v), 100.0));
  // Too many digits for the field cost decimals: 0.125 goes from 3 to 2, while 12.25 has e = 3,
  // falls to -2 and is written as the integer 12.
  if (d + e > 2) d = d - e - 1;
  // The minus sign takes one of the four places, so -2.25 is left with one decimal.
  if (v < 0.0) --d;
  if (d < 1) return fmt1("(I4)", static_cast<int64_t>(std::clamp(std::trunc(v), -1.0e15, 1.0e15)));
  return fmt1(("(F4." + std::to_string(d) + ")").c_str(), v);
}

void keptValues(const State& st, const std::vector<double>& x, std::vector<double>& row) {
  const Pass& p = st.pass;
  // Starting from the missing value covers variables that x is too short to supply.
  row.assign(static_cast<size_t>(p.width), st.para.xmiss);
  for (size_t v = 0; v < p.column.size() && v < x.size(); ++v) {
    const int c = p.column[v];
    if (c > 0) row[static_cast<size_t>(c - 1)] = x[v];
    else if (c < 0) row[static_cast<size_t>(st.para.ni)] = x[v];
  }
}

double caseWeight(const State& st, const std::vector<double>& row) {
  return st.para.iwe != 0 && row.size() > static_cast<size_t>(st.para.ni) ? row[static_cast<size_t>(st.para.ni)] : 1.0;
}

int fmtrd(State& st, int /*mode*/) {
  // From the second repetition on the files keep their position, unless the memory flag asks for a
  // rewind.
  const bool rawData = st.rep.irep < 2 && st.spss_info.fromFile == kInputRaw && st.lda.nfile > 0;
  if (!rawData && st.memread.memFlag == 0) return 0;
  return rewindData(st);
}

int init(State& st) {
  Pass& p = st.pass;
  if (st.prob.errors > 0) return 0;

  // Set-up: columns, labels, types and the declarations.
  const int nfull = st.para.ni;
  // Kept apart because layColumns replaces para.ni by the number of kept variables.
  p.nread = nfull;
  // mc sets the length of the category rows, so the cap must come before clearTables.
  st.para.mc = std::min(st.para.mc, 15);
  layColumns(st, nfull);
  const int ni = st.para.ni;
  p.ht.clear();
  p.type.assign(static_cast<size_t>(ni), st.para.deftype);
  p.threshold.assign(static_cast<size_t>(ni), 0);
  p.normalScore.assign(static_cast<size_t>(ni), 0);
  p.correlogram.assign(static_cast<size_t>(ni), 0);
  // Set before the declarations are applied, so a declaration for this column still overrides it.
  if (st.para.ma == 4 && ni > 0) p.type[static_cast<size_t>(ni - 1)] = 0;  // the constant
  applyDeclarations(st);

  // A list that lost all its variables to the layout leaves nothing to impute, and one round is
  // enough.
  bool imputing = st.memread.nim != 0 && !p.imputeList.empty();
  bool second = false;
  std::vector<int> declared;
  std::vector<double> x, row;
  for (;;) {
    // A negative ncase carries a number of cases: -101 gives 100.
    if (st.memread.ncase < 0) st.para.no = -1 - st.memread.ncase;
    clearTables(st);
    // The first round can change the types, so the declared ones are saved here and put back for
    // the second.
    if (imputing && !second) declared = p.type;
    if (second) p.type = declared;

    if (!second) {
      if (fmtrd(st, 0) != 0) return 1;
      p.rawFormat = rawOutputFormat(ni, st.para.wi, st.para.nd);
      p.store.clear();
      p.stored = 0;
      p.full = false;
      // Room for the declared number of cases at once: a growing store would copy itself into
      // fresh pages again and again.
      if (st.para.no > 0 && p.width > 0) {
        // Room for 1000 cases of width 5 is 5000 values, at most 2^24. This is only a reservation;
        // the limit on storing is tested case by case below.
        long long room = std::min<long long>(static_cast<long long>(st.para.no) * p.width, 1LL << 24);
        if (p.capacity >= 0) room = std::min(room, p.capacity);
        p.store.reserve(static_cast<size_t>(room));
      } else if (p.width > 0 && st.lda.nfile == 1 && st.spss_info.fromFile == kInputRaw) {
        // without NO, the values a text file can hold (at least two characters each, a value
        // and its separator): reserved pages are not touched until a case is stored
        std::error_code ec;
        // With the error code a failed size query does not throw; the store then simply grows as
        // cases arrive.
        const uintmax_t bytes = std::filesystem::file_size(st.units.name(st.lda.file[0].unit), ec);
        if (!ec) {
          long long room = static_cast<long long>(std::min<uintmax_t>(bytes / 2 + 1, uintmax_t{1} << 40));
          room = std::min(room, p.capacity >= 0 ? p.capacity : 1LL << 24);
          p.store.reserve(static_cast<size_t>(room));
        }
      }
      // Must follow the reservation, since it needs the address of the block that the cases will
      // fill.
      engines::adviseLargePages(p.store.data(), p.store.capacity() * sizeof(double));
    }

    // read counts the cases taken from the input or the store, counted those that are accepted
    // into the tables.
    int caseNo = 0, read = 0, counted = 0;
    size_t next = 0;
    for (;;) {
      if (!second) {
        const int r = rawrea(st, caseNo, x);
        if (r == kRawSkipped) continue;
        if (r == kRawEnd) break;
        if (r == kRawError) return 1;
        ++read;
        keptValues(st, x, row);
      } else {
        if (next >= static_cast<size_t>(p.stored)) break;
        const auto at = p.store.begin() + static_cast<std::ptrdiff_t>(next * static_cast<size_t>(p.width));
        row.assign(at, at + p.width);
        ++next;
        ++read;
      }
      if (read % 10 == 0) progress(st, read, "Reading DATA 1st pass case       to be read", read);

      const double w = caseWeight(st, row);
      // A case whose weight is missing is left out entirely: not counted, not stored.
      if (w != st.para.xmiss) {
        int drop = 0;
        // The first of two rounds passes 0 in place of para.tr, so that treatment waits until the
        // values have been imputed.
        missca(st, row, ni, w, kMissCount, imputing && !second ? 0 : st.para.tr, drop);
        if (drop == 0) {
          ++counted;
          rawsca(st, row, ni, w);
          p.weightSum += w;
          if (!second && !p.full) {
            const long long need = static_cast<long long>(p.store.size()) + p.width;
            // A negative capacity means no limit. With 1000 values and width 6, 166 cases fit, and
            // the next would need 1002. Counting then goes on without storing, unless a later step
            // needs the store or the input cannot be read again.
            if (p.capacity >= 0 && need > p.capacity) {
              p.full = true;
              const bool systemFile = st.spss_info.fromFile != kInputRaw;  // cannot be read again
              if (st.memread.bs > 1 || st.rep.rp > 1 || imputing || systemFile) {
                storeFullStop(st);
                return 1;
              }
            } else {
              // Both lines belong together: the store must hold exactly stored times width values.
              p.store.insert(p.store.end(), row.begin(), row.end());
              ++p.stored;
            }
          }
        }
      }
      // The limit applies to cases read, including those dropped above, but not to those rawrea
      // skipped.
      if (!second && st.para.no > 0 && read >= st.para.no) break;
    }

    showHeldProgress(st);
    // the case count is a whole number of cases that the system data file holds in 32 bits
    if (!(p.weightSum + 0.5 < 2147483648.0 && p.weightSum > -2147483648.0)) {
      // A sum that is not a number also ends up here, because the range test is written as a
      // negation.
      char sum[32];
      std::snprintf(sum, sizeof sum, "%g", p.weightSum);
      report(st, "");
      report(st, std::string(" F_A_T_A_L  E_R_R_O_R: the weights sum to ") + sum +
                     (p.weightSum > 0.0 ? ", more than the largest case count (2147483647)" : ", not a case count") +
                     ". PROBLEM NOT RUN.");
      scp(st, std::string("F_A_T_A_L  E_R_R_O_R: the weights sum to ") + sum + ".");
      return 1;
    }
    st.para.no = static_cast<int>(p.weightSum + 0.5);
    if (st.spss_info.fromFile != kInputRaw)  // a system file is read once
      for (int g = 0; g < std::min(st.lda.nfile, kMaxDataFiles); ++g)
        st.units.close(st.lda.file[static_cast<size_t>(g)].unit);
    // Must come after para.no is set from the sum, because its recount sets para.no again from the
    // changed store.
    if (st.lags.count > 0 && !second) checklag(st);  // the second pass reads the lagged store
    if (second) st.gvd_info.ncases = counted;
    else if (st.gvd_info.ncases == 0) st.gvd_info.ncases = counted - st.lagvar.lost;

    // Fewer than two cases end the pass without labels or means.
    if (counted < 2) return 0;
    // Runs after the lags, so the scores are computed from the lagged and differenced values.
    if (std::find(p.normalScore.begin(), p.normalScore.end(), 1) != p.normalScore.end()) nscore(st);
    if (!p.full) {
      st.memread.icase = 0;
      st.memread.ncase = 0;
    }
    bool anyMissing = false;
    for (int i = 1; i <= ni; ++i)
      if (p.missing[static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2 - 1] > 0.0) anyMissing = true;
    // With imputation the table shows the counts from before it and is not printed a second time.
    if (anyMissing && !(imputing && second)) missingTable(st);

    if (!imputing || second) {
      if (second) st.para.no = counted;
      st.memread.nim = 0;
      finishTables(st);
      return 0;
    }
    CaseMatrix cases{p.store, p.stored, ni, p.width};
    impu(st, cases, p.imputeList, p.type, st.prob.labels);
    // Marks the second round; nim returns to 0 when that is finished.
    st.memread.nim = 2;
    second = true;
  }
}

}  // namespace galvir
