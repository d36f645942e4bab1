/*
 * Estimates the regression equations whose lines wait in the scratch file. regres loads the
 * current group's data through readGroup, then hands the scratch records of that group to scanreg.
 * That sorts the names into dependent variables, regressors and instruments, with labrng reading
 * one name or range at a time, and regrsub prints one equation per dependent variable. The
 * constant travels through all of it as variable n + 1, which readGroup appends to the data.
 */
#include "regression/regression.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "input/dsf.h"
#include "output/equations.h"
#include "output/matrix_print.h"
#include "output/messages.h"
#include "shared/characters.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/packed.h"
#include "shared/regression.h"

namespace korvel {

namespace {

constexpr const char* kConstant = "   CONST";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string rightJustified(const std::string& label) {
  return engines::labelField(label, 8, true);
}

// One-based position of what in text, 0 when absent.
int find(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// labrng of the regression lines: the next variable name, number or range (A-B) of the line
// from pos. Returns 2 at the end of the line, 0 with the variables first..last; a word that is
// not a label gives 0 and 0 in both and its text in word.
int labrng(const std::string& line, int& pos, int& first, int& last, const RegressionData& data,
           std::string& word) {
  const int len = static_cast<int>(line.size());
  const auto skip = [&] {
    while (pos <= len && (line[static_cast<size_t>(pos - 1)] == ' ' || line[static_cast<size_t>(pos - 1)] == ','))
      ++pos;
  };
  const auto next = [&](std::string& w) {
    w.clear();
    while (pos <= len) {
      const char c = line[static_cast<size_t>(pos - 1)];
      if (c == ' ' || c == ',' || c == '-') break;
      w += c;
      ++pos;
    }
  };
  const auto lookup = [&](const std::string& w) {
    // A word of digits only is taken as a variable number before any label is tried; more than
    // nine digits give 0, which keeps stol from overflowing.
    if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      const long v = w.size() <= 9 ? std::stol(w) : 0;
      return v >= 1 && v <= data.n ? static_cast<int>(v) : 0;
    }
    // Only the stored label is upper-cased here, so the line must come in upper case, as scanreg
    // delivers it. CONST at n + 1 lies outside the loop and gives 0.
    const std::string key = rightJustified(w);
    for (int i = 1; i <= data.n; ++i)
      if (upper(data.labels[static_cast<size_t>(i - 1)]) == key) return i;
    return 0;
  };
  skip();
  if (pos > len) return 2;
  next(word);
  first = last = lookup(word);
  skip();
  if (pos <= len && line[static_cast<size_t>(pos - 1)] == '-') {
    ++pos;
    skip();
    std::string second;
    next(second);
    last = lookup(second);
    // An unknown end voids the whole range, and word is left holding the end that failed, so the
    // caller's message names it.
    if (first == 0 || last == 0) {
      if (first != 0) word = second;
      first = last = 0;
    }
  }
  return 0;
}

// regrsub: the equations of one line, each dependent variable on the regressors (instruments
// given: by two-stage least squares). A line that names CONST among the regressors is
// estimated from the covariances with the intercept, printed as the coefficient of CONST.
void regrsub(State& st, const std::vector<int>& dep, const std::vector<int>& ind, const std::vector<int>& inst,
             const RegressionData& data) {
  const int constant = data.n + 1;
  const LabelList labels(data.labels);
  if (dep.empty()) return;
  engines::RegressionOptions opt;
  opt.intercept = std::find(ind.begin(), ind.end(), constant) != ind.end();
  opt.dfOffset = 1;
  std::vector<int> x, z;
  // CONST reaches the estimator as the intercept option, not as a member of x, because its row of
  // the covariance matrix is zero and cannot carry a slope.
  for (int v : ind)
    if (v != constant) x.push_back(v);
  for (int v : inst)
    if (v != constant || !opt.intercept) z.push_back(v);
  if (ind.empty()) {
    std::vector<std::string> names;
    for (int v : dep) names.push_back(data.labels[static_cast<size_t>(v - 1)]);
    reportLine(st, "");
    reportLine(st, " W_A_R_N_I_N_G: No Independent Variables Defined for the Dependent Variables:");
    for (size_t i = 0; i < names.size(); i += 10) {
      std::string l;
      for (size_t j = i; j < std::min(names.size(), i + 10); ++j) l += names[j];
      reportLine(st, l);
    }
    return;
  }
  const int nd = printDecimals(st);
  for (int y : dep) {
    const engines::RegressionResult r =
        engines::regressEquation(data.covariances, data.means, data.cases, y, x, z, opt);
    if (r.status == engines::RegressionResult::Singular) {
      std::vector<std::string> bad;
      for (int v : r.singular) bad.push_back(data.labels[static_cast<size_t>(v - 1)]);
      for (const std::string& l :
           engines::singularWarning(" W_A_R_N_I_N_G: Covariance Matrix not Positive Definite for the Variables:", bad))
        reportLine(st, l);
      continue;
    }
    // the coefficients in the order written, the intercept at the place of CONST
    std::vector<double> b, se, t;
    // With an intercept the result holds it at index 0 and the slopes from 1 in the order of x.
    // For the regressors 2, CONST, 5 the loop therefore takes r.b[1], r.b[0], r.b[2]; without
    // CONST it starts at 0 and runs straight through.
    size_t slope = opt.intercept ? 1 : 0;
    for (int v : ind) {
      const size_t k = v == constant ? 0 : slope++;
      b.push_back(r.b[k]);
      se.push_back(r.se[k]);
      t.push_back(r.t[k]);
    }
    const std::string& name = data.labels[static_cast<size_t>(y - 1)];
    reportLine(st, " ");
    lprtr(st, 0.0, b, se, r.rsq, name, labels, ind, 1, nd);
    lprtr(st, r.errorVariance, {}, {}, r.errorVariance, name, labels, {}, 2, nd);
    if (!inst.empty()) {
      std::vector<std::string> names;
      for (int v : inst) names.push_back(data.labels[static_cast<size_t>(v - 1)]);
      for (const std::string& l : engines::instvar(names)) reportLine(st, l);
    }
    // the estimates, standard errors and t-values to the units of YE, YS and YT
    const std::vector<double>* arrays[] = {&b, &se, &t};
    for (int k = 0; k < 3; ++k) {
      // Words 2, 3 and 4 of /REGR/ hold the units in the order of the arrays. Six values go on a
      // record, so eight coefficients take two.
      const int unit = st.regr.w(2 + k);
      if (unit <= 0 || !st.units.connected(unit)) continue;
      const std::vector<engines::FItem> items(arrays[k]->begin(), arrays[k]->end());
      for (const std::string& l : engines::fwrite("(6E13.5)", items)) st.units.writeLine(unit, l);
    }
  }
}

// The block of group g of the system data file.
RegressionData readGroup(State& st, int g) {
  std::string name = trim(st.wfile.name2);
  // The file is opened a second time below, so what the write unit still buffers must be written
  // out first.
  if (st.units.connected(kDsfWriteUnit)) st.units.flush(kDsfWriteUnit);
  const std::string path = engines::resolveName(name, st.curdir.text);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw engines::IoError("cannot open the system data file " + name);
  uint64_t left = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  engines::ByteReader reader(in);
  DsfBlock block;
  // Blocks are read in sequence from the first, so group 3 reads three and keeps the last; left
  // shrinks by the bytes each one took.
  for (int k = 1; k <= g; ++k) {
    const uint64_t start = reader.position();
    block = readDsfBlock(reader, left);
    left -= reader.position() - start;
  }
  RegressionData d;
  d.n = block.n;
  d.cases = block.storedCases;
  for (const std::string& l : block.labels) d.labels.push_back(rightJustified(l));
  d.labels.push_back(kConstant);
  d.means = block.means;
  d.means.push_back(1.0);
  d.covariances = block.moments;
  // As the last row of the packed triangle, the constant leaves the earlier elements in place: for
  // n = 3 the 6 elements grow to 10, and the four new ones are zero.
  d.covariances.resize(static_cast<size_t>(d.n + 1) * (d.n + 2) / 2, 0.0);
  return d;
}

}  // namespace

void scanreg(State& st, const std::string& line, const RegressionData& data) {
  std::string text = upper(line);
  const int on = find(text, " ON ");
  // Key words are overwritten with as many blanks, so that the positions found here stay valid for
  // the comparisons with s.
  if (on != 0) text.replace(static_cast<size_t>(on - 1), 4, "    ");
  const int eq = find(text, "=");
  if (eq != 0) text[static_cast<size_t>(eq - 1)] = ' ';
  const int p = std::max(on, eq);
  const int q = find(text, " WITH ");
  if (q != 0) text.replace(static_cast<size_t>(q - 1), 5, "     ");

  std::vector<int> dep, ind, inst;
  int pos = 1;
  for (;;) {
    const int s = pos;
    int first = 0, last = 0;
    std::string word;
    if (labrng(text, pos, first, last, data, word) == 2) break;
    if (first == 0) {
      // labrng has already tried the labels, so a variable of that name takes precedence. The
      // first five characters decide, so CONSTANT is accepted too.
      if (trim(word).substr(0, 5) != "CONST") {
        er(st, 2, 10, "Variable " + trim(word) + " in an RG line is not defined.");
        return;
      }
      first = last = data.n + 1;
    }
    // s is where the search for this word began. In "Y1 ON X1 X2 WITH Z1" p is 3 and q is 12, and
    // s is 1, 7, 10 and 18, giving one dependent variable, two regressors and one instrument.
    std::vector<int>& list = s < p ? dep : (q != 0 && s >= q) ? inst : ind;
    for (int v = first; v <= last; ++v) list.push_back(v);
  }
  regrsub(st, dep, ind, inst, data);
}

int regres(State& st, int estimate) {
  const int g = std::max(1, st.group.w(1));
  const int ng = std::max(1, int{st.dim.slot(slot::NG)});
  RegressionData data;
  try {
    data = readGroup(st, g);
  } catch (const engines::IoError& e) {
    return er(st, 2, 1, std::string("Regressions: ") + e.what());
  }

  auto& units = st.units;
  if (units.connected(kRegressionUnit)) {
    units.rewind(kRegressionUnit);
    bool first = true;
    std::string record;
    while (units.readLine(kRegressionUnit, record)) {
      // The first four columns carry the group number; testing for digits first keeps stoi from
      // throwing on other text.
      const std::string head = trim(record.substr(0, std::min<size_t>(4, record.size())));
      if (head.empty() || !std::all_of(head.begin(), head.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
          std::stoi(head) != g)
        continue;
      const std::string text = trim(record.size() > 4 ? record.substr(4) : std::string());
      if (first) {
        if (estimate == 0) {
          // Each title takes ten label entries: with TXT = 41 group 3 starts at 61. With TXT below
          // 1 the area begins at entry 1, so group 2 starts at 11.
          const int64_t txt = st.dim.slot(slot::TXT) >= 1 ? st.dim.slot(slot::TXT) + 10 * int64_t{g - 1}
                                                          : 10 * int64_t{g - 1} + 1;
          std::string title = txt + 9 <= st.labels.size() ? st.labels.text80(txt) : std::string();
          while (!title.empty() && title.back() == ' ') title.pop_back();
          reportLine(st, "");
          reportLine(st, "");
          reportLine(st, " " + title);
        }
        reportLine(st, "");
        reportLine(st, " Estimated Equations");
        first = false;
      }
      scanreg(st, text, data);
    }
    units.rewind(kRegressionUnit);
  }
  // Until then the file has to stay, since each group of each repetition scans it again from the
  // start.
  if (g >= ng && st.rep.w(2) >= st.rep.w(1)) {
    units.close(kRegressionUnit, true);
    st.regr.w(1) = 0;
  }
  return 0;
}

}  // namespace korvel
