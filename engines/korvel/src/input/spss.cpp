/*
 * Fills one group's moment block and labels from a data file, choosing the path by the file's
 * first 64 characters. spssdat reads that header and then hands the same forward-moving reader to
 * the DSF branch, to readraw for cases or to readmat for ready-made matrix rows, so the dictionary
 * must be read before the data. The block's place depends on the number of variables and is
 * checked before any moment is written. Helpers report trouble by throwing SpssError, which
 * spssdat turns into message lines and the return value 1.
 */
#include "input/spss.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "input/dsf.h"
#include "output/messages.h"
#include "shared/io_error.h"
#include "shared/kernels.h"
#include "state.h"

namespace korvel {

namespace {

using Kind = engines::SpssElement::Kind;
using engines::SpssError;

constexpr double kMissingCode = -999999.0;  // /SPSS_INFO/ code once a file gave its system-missing value

std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// An 8-character label, right-adjusted.
std::string rightAdjusted(std::string_view s) {
  std::string w = trimmed(s);
  for (char& c : w)
    if (c == '\0') c = ' ';
  // The second trim removes blanks that came from NUL characters, and the cut to 8 keeps the
  // padding length below from going negative. AGE becomes five blanks and AGE.
  w = trimmed(w).substr(0, 8);
  return std::string(8 - w.size(), ' ') + w;
}

// The shortest text that reads back as v.
std::string numberText(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string quoted(const std::string& name) { return trimmed(name).empty() ? "a variable" : trimmed(name); }

// Offset of the group's block, checked against the work array.
int64_t blockOffset(const State& st, int nv, int64_t l, int g, int64_t a, int place) {
  const int64_t n = nv, n2 = n * (n + 1) / 2;
  // With l = 1000, a = 0 and 3 variables a block takes 6 + 6 = 12 elements: under place 1, group 1
  // starts at 988 and group 2 at 976. Any other place gives 1000 - 6 - 9 = 985, whatever the
  // group.
  const int64_t o = place == 1 ? l + a - g * (2 * n + n2 + a) : l - n2 - 3 * n;
  // Offsets count from 1, and the last element of the packed triangle must still lie inside the
  // array.
  if (o < 1 || o + 2 * n + n2 - 1 > st.work.size())
    throw SpssError("the work array cannot hold the moments of " + std::to_string(nv) + " variables");
  return o;
}

void putLabels(State& st, int64_t first, const std::vector<std::string>& labels) {
  const auto n = static_cast<int64_t>(labels.size());
  // The whole range is checked before the first label is stored, so a refusal leaves the array
  // unchanged.
  if (first < 1 || first + n - 1 > st.labels.size())
    throw SpssError("the label array cannot hold the names of " + std::to_string(n) + " variables");
  for (int64_t i = 0; i < n; ++i) st.labels[first + i] = rightAdjusted(labels[static_cast<size_t>(i)]);
}

// One case of the data section: false at the end of the data before its first element.
bool readCase(engines::ByteReader& in, engines::SpssCursor& cursor, size_t width,
              std::vector<engines::SpssElement>& out, int64_t caseNumber) {
  // width counts all dictionary records, string continuations included, because each of them takes
  // one element of the case. The element index is therefore the dictionary index.
  out.resize(width);
  for (size_t k = 0; k < width; ++k) {
    try {
      out[k] = engines::spssNext(in, cursor);
    } catch (const engines::IoError&) {
      throw SpssError("the data end inside case " + std::to_string(caseNumber));
    }
    if (out[k].kind == Kind::EndCode || out[k].kind == Kind::EndOfFile) {
      // An end mark is a regular end only in front of a case; later it means a truncated case.
      if (k == 0) return false;
      throw SpssError("the data end inside case " + std::to_string(caseNumber));
    }
  }
  return true;
}

// The DSF branch of spssdat: the reader stands after the 64-character header.
int dsfGroup(State& st, engines::ByteReader& in, uint64_t left, int& nv, int64_t labelFirst,
             double& cases, int64_t& o, int64_t l, int g, int64_t a, int& meanflag, int place) {
  // The block is read before its offset can be worked out, since the number of variables comes
  // from the file.
  const DsfBlock b = readDsfData(in, left);
  nv = b.n;
  o = blockOffset(st, nv, l, g, a, place);
  cases = static_cast<double>(b.storedCases) - 1.0;
  putLabels(st, labelFirst, b.labels);
  for (size_t k = 0; k < b.moments.size(); ++k) st.work[o + 2 * nv + static_cast<int64_t>(k)] = b.moments[k];
  bool nonzero = false;
  for (int i = 0; i < nv; ++i) {
    st.work[o + i] = b.means[static_cast<size_t>(i)];
    if (b.means[static_cast<size_t>(i)] != 0.0) nonzero = true;
  }
  // A file whose means are all zero leaves the flag as the caller set it.
  if (nonzero) meanflag = 1;
  return 0;
}

// The data variables of a matrix file: the records after ROWTYPE_ and the row-name variable
// (each with its continuation records), all numeric.
std::vector<size_t> matrixVariables(const engines::SpssDictionary& dict) {
  const auto& vars = dict.variables;
  // Record 0 is ROWTYPE_ itself. Type -1 marks a continuation, a positive type a string and 0 a
  // number.
  size_t k = 1;
  while (k < vars.size() && vars[k].type == -1) ++k;  // ROWTYPE_'s continuations
  if (k >= vars.size() || vars[k].type <= 0)
    throw SpssError("a matrix file needs a string variable with the row names after ROWTYPE_");
  ++k;
  while (k < vars.size() && vars[k].type == -1) ++k;
  std::vector<size_t> data;
  for (; k < vars.size(); ++k) {
    if (!vars[k].numeric())
      throw SpssError("the matrix file's variable " + quoted(vars[k].name) + " is not numeric");
    // The indices kept are dictionary positions, so readmat can use them directly on the elements
    // of a row.
    data.push_back(k);
  }
  if (data.empty()) throw SpssError("the matrix file has no numeric variables");
  return data;
}

}  // namespace

void readraw(State& st, engines::ByteReader& in, const engines::SpssDictionary& dict, int64_t o,
             int nnum, double& cases, engines::GvdFile* incomplete) {
  const auto& vars = dict.variables;
  const int64_t nc = dict.cases;
  if (nc < 0) throw SpssError("the header does not give the number of cases");
  if (nc <= 1) throw SpssError("the file holds " + std::to_string(nc) + " case" + (nc == 1 ? "" : "s"));

  const auto n = static_cast<size_t>(nnum);
  std::vector<double> mean(n, 0.0), x(n, 0.0), comoment(n * (n + 1) / 2, 0.0);
  std::vector<engines::SpssElement> elements;
  engines::SpssCursor cursor{dict.compression, dict.bias, dict.sysmis};
  std::vector<double> before(n);
  // every case, missing values as the code, kept while the caller may take them
  const double code = st.outp.missingCode;
  std::vector<double> all;
  bool anyMissing = false;
  int64_t kept = 0;
  for (int64_t c = 1; c <= nc; ++c) {
    // The header's case count drives the loop, so an end of data before that count is an error,
    // not a shorter file.
    if (!readCase(in, cursor, vars.size(), elements, c))
      throw SpssError("the data end after " + std::to_string(c - 1) + " of " + std::to_string(nc) +
                      " cases");
    bool drop = false;
    size_t i = 0;
    for (size_t k = 0; k < vars.size(); ++k) {
      if (!vars[k].numeric()) continue;
      const engines::SpssElement& e = elements[k];
      const bool missing = e.kind != Kind::Value || engines::spssMissing(vars[k], e);
      // Once stored, such a value could not be told from a missing one, so the file is refused
      // even when no case has a missing value.
      if (!missing && e.value == code)
        throw SpssError("case " + std::to_string(c) + " holds the value " + numberText(code) + " of " +
                        quoted(vars[k].name) + ", which stands for a missing value here");
      drop = drop || missing;
      x[i++] = missing ? code : e.value;
    }
    // Incomplete cases are kept here too, before the listwise drop below, because the caller needs
    // every case if a missing value turns up anywhere.
    if (incomplete != nullptr) all.insert(all.end(), x.begin(), x.end());
    anyMissing = anyMissing || drop;
    if (drop) continue;
    // running means and co-moments (one pass, without the loss of the sums of products)
    ++kept;
    // All means must be updated before the products below, which pair the deviation from the old
    // mean with the one from the new mean.
    for (size_t r = 0; r < n; ++r) {
      before[r] = x[r] - mean[r];
      mean[r] += before[r] / static_cast<double>(kept);
    }
    // For the values 2 and 4 of one variable, the first case adds 2 * (2 - 2) = 0 and the second 2
    // * (4 - 3) = 2, which the divisor 1 turns into the variance 2.
    for (size_t r = 0; r < n; ++r)
      for (size_t s = 0; s <= r; ++s)
        comoment[static_cast<size_t>(engines::isx(static_cast<int>(r + 1), static_cast<int>(s + 1)) - 1)] +=
            before[r] * (x[s] - mean[s]);
  }
  if (incomplete != nullptr && anyMissing) {
    // the caller reads the cases as raw data with missing values
    incomplete->header.ncases = static_cast<int32_t>(nc);
    incomplete->header.nvars = nnum;
    incomplete->header.missing = code;
    incomplete->data = std::move(all);
    cases = static_cast<double>(nc - 1);
    return;
  }
  // The covariances are divided by kept - 1, which would be zero for a single complete case.
  if (kept < 2)
    throw SpssError("the file holds " + std::to_string(kept) + " complete case" + (kept == 1 ? "" : "s") +
                    " (at least 2 are needed)");
  for (size_t r = 0; r < n; ++r) {
    st.work[o + static_cast<int64_t>(r)] = mean[r];
    st.work[o + nnum + static_cast<int64_t>(r)] = 1.0;
  }
  for (size_t k = 0; k < comoment.size(); ++k)
    st.work[o + 2 * nnum + static_cast<int64_t>(k)] = comoment[k] / static_cast<double>(kept - 1);
  cases = static_cast<double>(kept - 1);
}

void readmat(State& st, engines::ByteReader& in, const engines::SpssDictionary& dict, int64_t o,
             int nv, double& cases, int& sdflag, int& meanflag) {
  const std::vector<size_t> data = matrixVariables(dict);
  // The caller sized the block for nv variables, so a different count would write outside it.
  if (static_cast<int>(data.size()) != nv) throw SpssError("the matrix file's variables do not match");
  engines::SpssCursor cursor{dict.compression, dict.bias, dict.sysmis};
  std::vector<engines::SpssElement> elements;
  int64_t nmin = std::numeric_limits<int32_t>::max();
  int rows = 0, kind = 0;
  bool sd = false;
  sdflag = 0;
  // The rows are read up to the end mark, without use of the header's case count. Row types not
  // named below are passed over.
  for (int64_t c = 1; readCase(in, cursor, dict.variables.size(), elements, c); ++c) {
    const std::string type = trimmed(engines::spssText(elements[0]));
    // value j (1-based) of the row; a missing value in a stored stretch refuses the file
    const auto value = [&](int j) -> const engines::SpssElement& { return elements[data[static_cast<size_t>(j - 1)]]; };
    const auto stored = [&](int j) {
      const engines::SpssElement& e = value(j);
      if (e.kind != Kind::Value) throw SpssError("a " + type + " row holds a missing value");
      return e.value;
    };
    if (type == "N") {
      // Missing and non-finite counts are skipped, and the clamp keeps the conversion to an
      // integer defined. Counts of 100 and 98.7 give 98, hence cases 97.
      for (int j = 1; j <= nv; ++j)
        if (value(j).kind == Kind::Value && std::isfinite(value(j).value))
          nmin = std::min<int64_t>(nmin, static_cast<int64_t>(std::clamp(
                                             std::trunc(value(j).value), -2147483648.0, 2147483647.0)));
    } else if (type == "MEAN" || type == "STDDEV") {
      const int64_t at = type == "MEAN" ? o : o + nv;
      for (int j = 1; j <= nv; ++j) st.work[at + j - 1] = stored(j);
      if (type == "MEAN") meanflag = 1;
      else sd = true;
    } else if (type == "CORR" || type == "COV") {
      const int rowKind = type == "COV" ? 2 : 3;
      if (kind != 0 && kind != rowKind) throw SpssError("the matrix file holds both CORR and COV rows");
      kind = rowKind;
      // Rows fill the triangle in the order they arrive; the row names are not compared with the
      // variables.
      if (++rows > nv)
        throw SpssError("the matrix file holds more than " + std::to_string(nv) + " " + type + " rows");
      // Columns 1 to rows lie side by side from the row's first packed element, so values to the
      // right of the diagonal are never looked at.
      const int64_t base = o + 2 * nv + engines::isx(rows, 1) - 1;
      for (int j = 1; j < rows; ++j) st.work[base + j - 1] = stored(j);
      // The diagonal of a CORR row is not read, so a missing value there does not refuse the file,
      // as it would in a COV row.
      st.work[base + rows - 1] = rowKind == 3 ? 1.0 : stored(rows);
    }
  }
  if (rows < nv)
    throw SpssError("the matrix file holds " + std::to_string(rows) + " of its " + std::to_string(nv) +
                    " CORR or COV rows");
  st.spssInfo.w(3) = kind;
  // Standard deviations that come with COV rows are stored but not flagged.
  if (sd && kind == 3) sdflag = 1;
  cases = static_cast<double>(nmin) - 1.0;
}

int spssdat(State& st, int unit, int& nv, int64_t labelFirst, double& cases, int64_t& o,
            int64_t l, int g, int64_t a, int& sdflag, int& meanflag, int place, int& sysflag,
            engines::GvdFile* incomplete) {
  std::string reason;
  std::string path;
  try {
    path = st.units.name(unit);
    engines::ByteReader& in = st.units.reader(unit);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) throw SpssError("its size cannot be determined");
    const uint64_t start = in.position();
    // The unit may stand at a later group's data, so only the bytes from the current position on
    // count.
    const uint64_t left = size > start ? size - start : 0;
    if (left < 64) throw SpssError("the file is shorter than 64 bytes");
    const std::string head = in.text(64);

    if (head.compare(0, 4, "KORV") == 0) {
      // Cleared before the block is read, so the caller sees a DSF even when reading it fails.
      sysflag = 0;
      return dsfGroup(st, in, left - 64, nv, labelFirst, cases, o, l, g, a, meanflag, place);
    }
    if (head.find(" SPSS ") == std::string::npos)
      throw SpssError("it is neither a system data file nor an SPSS system file");

    const engines::SpssDictionary dict = engines::readSpssDictionary(in, left - 64);
    const std::vector<std::string> names = engines::spssLabels(dict);
    const bool matrix = dict.variables.front().name == "ROWTYPE_";
    std::vector<size_t> chosen;
    if (matrix) {
      chosen = matrixVariables(dict);
    } else {
      for (size_t k = 0; k < dict.variables.size(); ++k)
        if (dict.variables[k].numeric()) chosen.push_back(k);
      if (chosen.empty()) throw SpssError("the file has no numeric variables");
    }
    std::vector<std::string> labels;
    for (size_t k : chosen) labels.push_back(names[k]);
    const int count = static_cast<int>(chosen.size());
    // For SPSS files the offset stays local until the data are read, so a failure leaves the
    // caller's nv and o alone.
    const int64_t at = blockOffset(st, count, l, g, a, place);
    putLabels(st, labelFirst, labels);
    if (matrix) {
      readmat(st, in, dict, at, count, cases, sdflag, meanflag);
    } else {
      if (dict.floatInfo) st.spssInfo.missingCode = kMissingCode;
      // Emptied first, so that cases left from an earlier call cannot pass for this file's.
      if (incomplete != nullptr) *incomplete = engines::GvdFile{};
      readraw(st, in, dict, at, count, cases, incomplete);
      // Data are present only when readraw met a missing value; the names then follow the order of
      // the values within each case.
      if (incomplete != nullptr && !incomplete->data.empty())
        for (const std::string& name : labels) {
          engines::GvdVariable v;
          v.name = name;
          incomplete->vars.push_back(v);
        }
      meanflag = 1;
      sdflag = 0;
    }
    nv = count;
    o = at;
    return 0;
  } catch (const SpssError& e) {
    reason = e.what();
  } catch (const engines::IoError& e) {
    reason = e.what();
  }
  if (st.units.connected(unit)) st.units.rewind(unit);  // clears the failed read
  er(st, 2, 0, "The data file " + trimmed(path) + " cannot be read:");
  er(st, 2, 2, reason + ".");
  return 1;
}

}  // namespace korvel
