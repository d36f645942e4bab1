/*
 * Turns the raw cases of one group into maximum likelihood means, covariances and -2 ln L. In the
 * first pass em_miss takes the keywords with group 1, selects the variables and lets estimate()
 * sort the cases into patterns and run EM; the compact results are then spread over all variables
 * and stored for the later fit. A two-level model branches off to its own estimation before that,
 * and mode 0 goes straight to rerun(), which leaves the results compact. The groups share the
 * sums, flags and keyword results in st.missing, which group 1 sets up, so it has to come first.
 */
#include "missing/em_miss.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "input/raw_data.h"
#include "missing/em.h"
#include "missing/msemparser.h"
#include "missing/pattern_files.h"
#include "missing/patterns.h"
#include "output/messages.h"
#include "twolevel/multilevelsem.h"
#include "shared/filenames.h"
#include "shared/io_error.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {

namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values, which bytes above 127 become where char is signed;
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool isGvdName(const std::string& name) { return upper(rtrim(name)).find(".GVD") != std::string::npos; }

// "for97.tmp": the status line for group 1, then the GVD file's name.
void statusFile(State& st, const EmGroup& g, bool twoLevel) {
  // Opening with Replace empties the file, so it is done for group 1 alone; em_miss adds the names
  // of later groups to the same open unit.
  if (g.group == 1) {
    st.units.open(patfile::kStatus, engines::resolveName(patfile::name(patfile::kStatus), st.curdir.text),
                  engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
    st.units.writeLine(patfile::kStatus, "   " + std::to_string(gvdStatusCode(g.dataName, twoLevel)));
  }
}

// The analysed variables: the parser's list (sorted, each once) when it gives one, else
// every variable of the case.
std::vector<int32_t> selection(const State& st, const EmGroup& g) {
  const MissingData& m = st.missing;
  std::vector<int32_t> sel;
  if (m.withincov[2] == 1 || (m.nsel > 0 && g.callerKind == 2)) {
    // Marking by variable number sorts the list and drops repeats and numbers out of range: 3, 1,
    // 3, 9 with nv = 4 gives 1, 3.
    std::vector<int> marks(static_cast<size_t>(g.nv), 0);
    for (int k = 0; k < m.nsel; ++k) {
      const int v = m.iselvars[static_cast<size_t>(k)];
      if (v >= 1 && v <= g.nv) marks[static_cast<size_t>(v - 1)] = 1;
    }
    for (int i = 1; i <= g.nv; ++i)
      if (marks[static_cast<size_t>(i - 1)] != 0) sel.push_back(i);
  } else {
    for (int i = 1; i <= g.nv; ++i) sel.push_back(i);
  }
  return sel;
}

// The group's EM block of "for96.tmp".
void momentBlock(State& st, const EmGroup& g, const std::vector<int32_t>& sel) {
  // Without an open file a later group writes nothing and stays out of emBlocks. That list must
  // match the file, because startValues() in fiml.cpp reads one block for each entry.
  if (g.group == 1) patfile::recreate(st, patfile::kEmMoments);
  else if (!st.units.connected(patfile::kEmMoments)) return;
  engines::ByteWriter& out = st.units.writer(patfile::kEmMoments);
  out.i32(g.dataUnit);
  out.i32(g.nv);
  // Zeros fill the list up to nv entries, so the length of a block follows from nv alone:
  // variables 1 and 3 of 5 are written as 1, 3, 0, 0, 0.
  for (int i = 0; i < g.nv; ++i)
    out.i32(i < static_cast<int>(sel.size()) ? sel[static_cast<size_t>(i)] : 0);
  out.i32(static_cast<int32_t>(g.cases));
  for (int i = 0; i < g.nv; ++i) out.f64(g.means[static_cast<size_t>(i)]);
  for (int i = 1; i <= g.nv; ++i)
    for (int j = 1; j <= i; ++j) out.f64(g.cov[static_cast<size_t>(engines::idx(i, j) - 1)]);
  st.units.flush(patfile::kEmMoments);
  if (g.group == 1) st.missing.emBlocks.clear();
  st.missing.emBlocks.push_back(g.group);
}

// The shortest text that reads back as v.
std::string numberText(double v) {
  char buf[32];
  // Without a precision to_chars gives the shortest form, so a code of -9 appears in the message
  // as -9; 32 characters hold any double in that form.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Patterns and EM of the group's cases on the given columns (named by names, the input
// variables, when given); the compact estimates in means and cov.
int estimate(State& st, const PatternSource& src, std::span<const std::string> names,
             std::span<double> means, std::span<double> cov, bool fromData, int64_t& cases,
             double& minus2lnl) {
  PatternResult res;
  if (patterns(st, src, res) != 0) return 1;
  if (res.cases < 2) {
    // no covariances can be estimated from a single case
    er(st, 2, 0, "Fewer than 2 cases with observed values were read from the raw data;");
    return er(st, 2, 3, "the moments cannot be computed.");
  }
  // a variable without an observed value has no moments to estimate
  for (size_t j = 0; j < res.observed.size() && j < src.columns.size(); ++j) {
    if (res.observed[j] > 0) continue;
    // Columns are one-based, names zero-based. The re-run started in fiml.cpp passes no names, so
    // column 4 is then reported as "Variable 4".
    const size_t column = static_cast<size_t>(std::max(src.columns[j], 1) - 1);
    std::string name = column < names.size() ? rtrim(names[column]) : std::string();
    if (name.empty()) name = "Variable " + std::to_string(column + 1);
    return er(st, 2, 1, name + " has no observed value: all " + std::to_string(res.cases) +
                            " cases hold the missing-value code " + numberText(src.code));
  }
  // Has to precede optimem, whose report prints the percentage of missing values from it.
  st.missing.fractionObserved = res.fractionObserved;
  int incomplete = 1;
  // Missing convergence is not fatal: the estimates are kept, and the flag stops the fit in
  // fiml.cpp from rejecting a -2 ln L below the saturated one.
  if (!optimem(st, static_cast<int>(src.columns.size()), means, cov, minus2lnl, incomplete, fromData))
    st.missing.emUnsettled = true;
  cases = res.cases;
  return 0;
}

// The full-information re-run of one group.
int rerun(State& st, EmGroup& g) {
  MissingData& m = st.missing;
  if (g.group == 1) {
    // The re-run replaces the saturated -2 ln L of the first pass, so the sum starts again instead
    // of counting the groups twice.
    m.sumMinus2LnL = 0.0;
    m.emUnsettled = false;
  }
  PatternSource src;
  src.group = g.group;
  src.records = g.cases;
  src.ninput = g.nv;
  src.start = g.start;
  src.columns = g.columns;
  src.code = m.symbol;
  double minus2lnl = 0.0;
  if (estimate(st, src, g.names, g.means, g.cov, !g.startValues, g.cases, minus2lnl) != 0) return 1;
  g.minus2lnl = minus2lnl;
  m.sumMinus2LnL += minus2lnl;
  return 0;
}

}  // namespace

int gvdStatusCode(const std::string& dataName, bool twoLevel) {
  if (!isGvdName(dataName)) return 0;
  return twoLevel ? 3 : 1;
}

int em_miss(State& st, EmGroup& g) {
  MissingData& m = st.missing;
  const bool twoLevel = st.korvelMsem.w(6) != 0;
  try {
    if (g.mode == 0) return rerun(st, g);
    statusFile(st, g, twoLevel);
    if (g.group == 1) {
      // The parser works on a list with one entry for each variable; a list of another length is
      // replaced by zeros. Later groups use what group 1 leaves here.
      if (m.iselvars.size() != static_cast<size_t>(g.nv)) m.iselvars.assign(static_cast<size_t>(g.nv), 0);
      MsemKeywords kw;
      kw.iselvars = m.iselvars;
      if (st.rep.w(2) <= 1 && st.units.connected(114)) {
        msemparser(st, g.callerKind, g.names, kw);
        m.iselvars = kw.iselvars;
        m.nsel = kw.nsel;
        m.npred = kw.npred;
        m.withincov[2] = kw.iseflag;
        if (kw.iclust == 1) st.korvelMsem.w(6) = 1;
      }
    }
    if (isGvdName(g.dataName) && st.units.connected(patfile::kStatus)) {
      st.units.writeLine(patfile::kStatus, rtrim(g.dataName));
      st.units.flush(patfile::kStatus);
    }
    if (g.group == 1) {
      m.sumMinus2LnL = 0.0;
      m.emUnsettled = false;
    }
    // Kept in the shared state because rerun() takes the missing-value code from there.
    m.symbol = st.outp.missingCode;

    // The flag is read again instead of using twoLevel, since the keywords may have switched it on
    // after twoLevel was set.
    if (st.korvelMsem.w(6) != 0) {
      // the two-level model: the response list, then the two-level estimation
      std::vector<int32_t> list;
      // The entries after the first nsel go to the front: with nsel = 2, npred = 1 and iselvars 4,
      // 5, 9, 1 the list becomes 9, 1, 4, 5.
      const size_t nb = static_cast<size_t>(m.nsel);
      for (size_t k = nb; k < nb + 1 + static_cast<size_t>(m.npred) && k < m.iselvars.size(); ++k)
        list.push_back(m.iselvars[k]);
      for (size_t k = 0; k < nb; ++k) list.push_back(m.iselvars[k]);
      return multilevelsemGroup(st, g, list) != 0 ? 1 : 0;
    }

    // one-level model: patterns and EM on the selected variables
    const std::vector<int32_t> sel = selection(st, g);
    const int nsel = static_cast<int>(sel.size());
    m.withincov[0] = nsel;
    m.withincov[1] = nsel * (nsel + 1) / 2;
    // Cases still in the buffer would be missing from the file size, and the start computed from
    // it would be too low.
    st.units.flush(kCaseUnit);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(st.units.name(kCaseUnit)));
    PatternSource src;
    src.group = g.group;
    src.records = g.cases;
    src.ninput = g.nv;
    // The group's cases are the last in the file: 100 cases of 5 variables take 4000 bytes, so in
    // a file of 10000 bytes they start at 6000.
    src.start = size - g.cases * g.nv * static_cast<int64_t>(sizeof(double));
    src.columns = sel;
    src.code = m.symbol;
    if (src.start < 0) throw engines::IoError("\"for87.tmp\" holds fewer cases than were read");
    std::vector<double> mean(static_cast<size_t>(nsel), 0.0);
    std::vector<double> cov(static_cast<size_t>(nsel) * (nsel + 1) / 2, 0.0);
    double minus2lnl = 0.0;
    int64_t accepted = 0;
    if (estimate(st, src, g.names, mean, cov, true, accepted, minus2lnl) != 0) return 1;

    // the estimates at the selected positions; the others mean 0 and variance 1
    std::fill(g.means.begin(), g.means.begin() + g.nv, 0.0);
    std::fill(g.cov.begin(), g.cov.begin() + static_cast<std::ptrdiff_t>(g.nv) * (g.nv + 1) / 2, 0.0);
    // Unit variances with zero covariances keep the unselected variables from making the full
    // matrix singular.
    for (int i = 1; i <= g.nv; ++i) g.cov[static_cast<size_t>(engines::idx(i, i) - 1)] = 1.0;
    for (int i = 1; i <= nsel; ++i) {
      // With variables 2 and 4 selected, the compact covariance (2,1) goes to (4,2) of the full
      // matrix.
      const int vi = sel[static_cast<size_t>(i - 1)];
      g.means[static_cast<size_t>(vi - 1)] = mean[static_cast<size_t>(i - 1)];
      for (int j = 1; j <= i; ++j)
        g.cov[static_cast<size_t>(engines::idx(vi, sel[static_cast<size_t>(j - 1)]) - 1)] =
            cov[static_cast<size_t>(engines::idx(i, j) - 1)];
    }
    // Until here g.cases was the number of records read, which the start offset needed;
    // momentBlock must store the accepted count, from which fiml.cpp rescales the covariances.
    g.cases = accepted;
    g.minus2lnl = minus2lnl;
    momentBlock(st, g, sel);
    // Summed over the groups, this is the saturated -2 ln L that the full-information fit
    // subtracts to get its chi-square.
    m.sumMinus2LnL += minus2lnl;
    return 0;
  } catch (const engines::IoError& e) {
    // Short or unreadable scratch files, met at any depth of the step, end here as a fatal message
    // and not as an exception in the caller.
    er(st, 2, 0, "A scratch file of the missing-data step could not be read or written:");
    return er(st, 2, 3, e.what());
  }
}

}  // namespace korvel
