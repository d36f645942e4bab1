// The data side of the command-language reader: GVD conversion, the dummy and categorical
// coding and the data pass that writes the working case file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "dfitparser.h"
#include "dfitutils.h"
#include "shared/characters.h"
#include "shared/filenames.h"
#include "shared/gvd.h"
#include "shared/io_error.h"
#include "shared/list_input.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "shared/scan.h"

namespace designfit {

namespace fs = std::filesystem;
using engines::UnitTable;

namespace {

std::string rtrim(const std::string& s) {
  const size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

[[noreturn]] void stopRun(Run& run, const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    run.units.writeLine(kReport, l);
    noteReason(l);
  }
  throw Stop{1};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// GVD conversion

void readgvdfile(Run& run, Model& m, const std::string& gvdPath) {
  m.c = 0;
  m.gvdName = trimmed(gvdPath);
  std::error_code ec;
  if (const std::string refused = readableFile(gvdPath); !refused.empty()) dataFail(run, refused);
  if (!fs::is_regular_file(gvdPath, ec))
    stopRun(run, {"", "", "*** The file: " + trimmed(gvdPath) + " does not exist ***"});
  {
    std::ifstream probe(gvdPath, std::ios::binary);
    if (!engines::isGvd(probe)) stopRun(run, {"  The file is not a GALVIR system file!"});
  }
  engines::GvdFile gvd;
  try {
    gvd = engines::readGvdFile(gvdPath);
    // a header that claims cases of no variables claims what no file holds
    if (gvd.vars.empty() && gvd.header.ncases > 0)
      throw engines::IoError("GVD file: " + std::to_string(gvd.header.ncases) + " cases of no variables");
  } catch (const engines::IoError& e) {
    printerror(run.units, kReport, trimmed(gvdPath) + " is damaged:", e.what());
    throw Stop{1};
  }
  const int nv = static_cast<int>(gvd.vars.size());
  const int ncases = gvd.header.ncases;
  std::vector<std::string> names(nv + 1, std::string(11, ' '));
  for (int i = 0; i < nv; ++i) {
    std::string n = gvd.vars[i].name;
    engines::rmvnull(n);
    n = trimmed(n);
    // a nameless variable could not be named in the statements that read the records
    if (n.empty()) dataFail(run, m.gvdName + " is damaged:", "its variable " + std::to_string(i + 1) + " has no name");
    if (n.find_first_of(" *") != std::string::npos) n = "'" + n.substr(0, 10) + "'";
    names[i] = padded(n, 11);
  }
  m.nd = nv;
  int intcept = 0;
  for (int i = 0; i < nv && intcept == 0; ++i)
    if (names[i].compare(0, 7, "intcept") == 0) intcept = i + 1;
  const bool append = intcept == 0;
  if (append) names[nv] = padded("intcept", 11);
  const int nvp = append ? nv + 1 : nv;
  m.nvp = nvp;
  m.constcol = append ? nv + 1 : intcept;

  int response = 0;
  if (m.dummyResponse) {
    for (int i = 0; i < nv && response == 0; ++i)
      if (names[i].compare(0, 8, m.responseName) == 0) response = i + 1;
    if (response == 0) {
      run.units.writeLine(kReport, "");
      run.units.writeLine(kReport, "");
      run.units.writeLine(kReport, "   *** Cannot create dummy variables, since the variable");
      run.units.writeLine(kReport, "   " + trimmed(m.responseName) + " is not listed in " + trimmed(gvdPath));
      noteReason("*** Cannot create dummy variables, since the variable " + trimmed(m.responseName) +
                 " is not listed in " + trimmed(gvdPath));
      erstop(run);
    }
  }
  if (m.missing == kNoCode) m.missing = gvd.header.missing;

  run.units.open(kTempData, run.scratchFile("tempdata@@.raw"), UnitTable::Form::Binary, UnitTable::Status::Replace);
  std::vector<double> kept;
  if (m.dummyResponse)
    run.units.open(kKeptCases, run.scratchFile("dummies@@.tmp"), UnitTable::Form::Binary, UnitTable::Status::Replace);
  for (int k = 0; k < ncases; ++k) {
    const double* row = gvd.data.data() + static_cast<size_t>(k) * nv;
    if (m.dummyResponse) {
      const double r = row[response - 1];
      if (isMissing(r, m.missing)) continue;
      kept.push_back(r);
      for (int j = 0; j < nv; ++j) run.units.writer(kKeptCases).f64(row[j]);
    } else {
      for (int j = 0; j < nv; ++j) run.units.writer(kTempData).f64(row[j]);
      if (append) run.units.writer(kTempData).f64(1.0);
    }
  }
  std::vector<std::string> all(names.begin(), names.begin() + nvp);
  if (m.dummyResponse) {
    m.gvdLeft = ncases - static_cast<long>(kept.size());
    m.c = dummy_vars(run, static_cast<int>(kept.size()), nv, kept, !append);
    run.units.close(kKeptCases, true);
    const std::string stem = trimmed(m.responseName).substr(0, 11);
    for (int i = 1; i <= m.c; ++i) all.push_back(padded((stem + std::to_string(i)).substr(0, 11), 11));
  }
  std::string& last = all.back();
  last = padded(rtrim(last) + ";", 11);
  run.units.writeLine(kDeckCopy, " INFILE=tempdata@@.raw;");
  std::string line = " INPUT=";
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0 && i % 6 == 0) {
      run.units.writeLine(kDeckCopy, line);
      line = std::string(7, ' ');
    }
    line += all[i];
  }
  run.units.writeLine(kDeckCopy, rtrim(line));
  run.units.close(kTempData);
}

int dummy_vars(Run& run, int n, int nv, const std::vector<double>& responses, bool hasIntcept) {
  std::vector<double> cats, numbers;
  for (int i = 0; i < n; ++i) {
    const double r = std::round(responses[i]);
    if (std::find(cats.begin(), cats.end(), r) != cats.end()) continue;
    if (cats.size() == 500) {
      run.units.close(kGvd);
      run.units.close(kTempData);
      stopRun(run, {"     Unable to create dummy variables ", "     Program restriction is 500 maximum", "     "});
    }
    cats.push_back(r);
    numbers.push_back(static_cast<double>(cats.size()));
  }
  const int c = static_cast<int>(cats.size());
  if (c > 1) sort2a(cats, numbers);
  run.units.rewind(kKeptCases);
  std::vector<double> row(nv);
  for (int i = 0; i < n; ++i) {
    for (double& x : row) x = run.units.reader(kKeptCases).f64();
    engines::ByteWriter& out = run.units.writer(kTempData);
    for (double x : row) out.f64(x);
    if (!hasIntcept) out.f64(1.0);
    const double r = std::round(responses[i]);
    for (int k = 0; k < c; ++k) out.f64(cats[k] == r ? 1.0 : 0.0);
  }
  return c;
}

std::vector<int> categorical_vars(Run& run, const std::vector<std::vector<double>>& values, int q) {
  const size_t n = values.size();
  std::vector<std::vector<double>> levels(q);
  std::vector<int> count(q, 0);
  for (int j = 0; j < q; ++j) {
    std::vector<double>& lv = levels[j];
    for (size_t i = 0; i < n; ++i) {
      const double x = values[i][j];
      if (std::find(lv.begin(), lv.end(), x) != lv.end()) continue;
      if (lv.size() == 100) fail(run, "Unable to create dummy variables", "Program restriction is 100 maximum");
      lv.push_back(x);
    }
    count[j] = static_cast<int>(lv.size());
    if (count[j] > 1) sort1a(lv);
  }
  run.units.rewind(kCodedRows);
  for (size_t i = 0; i < n; ++i) {
    engines::ByteWriter& out = run.units.writer(kCodedRows);
    for (int j = 0; j < q; ++j) {
      const int l = count[j];
      const auto hit = std::find(levels[j].begin(), levels[j].begin() + (l - 1), values[i][j]);
      const bool reference = hit == levels[j].begin() + (l - 1);
      for (int k = 0; k < l - 1; ++k)
        out.f64(reference ? -1.0 : (levels[j].begin() + k == hit ? 1.0 : 0.0));
    }
  }
  run.units.flush(kCodedRows);  // a failed write is named here, not found as a short read later
  return count;
}

// ---------------------------------------------------------------------------------------------
// Data pass

namespace {

// Bound of the values a raw data file of fileBytes can hold (a text value takes at least a digit
// and a separator).
size_t valuesBound(bool binary, uintmax_t fileBytes) {
  return static_cast<size_t>(binary ? fileBytes / 8 : fileBytes / 2 + 1);
}

// Reserves room for count values; the pages are taken only as values arrive.
void reserveValues(CaseVector& v, size_t count) {
  try {
    v.reserve(count);
  } catch (const std::exception&) {
    // too large to reserve: the store grows as it fills
  }
}

// A field left empty in a comma-separated text line (engines::emptyFieldColumn), before a "/"
// that ends the line's values. Its one-based column, or 0 when there is none.
size_t emptyField(const std::string& line) {
  return static_cast<size_t>(engines::emptyFieldColumn(std::string_view(line).substr(0, std::min(line.find('/'), line.size()))));
}

// A case that holds an empty field.
struct EmptyField {
  long line;
  size_t column;
};

// Values that are not a whole number of cases: a line whose values run past its case, or a
// file that ends inside a case. The two lines of the message.
struct MisfitCase {
  std::string line1, line2;
};

// The values of a text line: words between blanks, tabs and commas; -1 when the line holds a
// repeat count, a slash or a quote, whose values only the list-directed reader counts.
int lineValues(const std::string& line) {
  if (line.find_first_of("*/'\"") != std::string::npos) return -1;
  int n = 0;
  bool word = false;
  for (const char c : line) {
    const bool separator = engines::isDataBlank(c) || c == ',';
    if (!separator && !word) ++n;
    word = !separator;
  }
  return n;
}

std::string valuesOf(long n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

// Reader of the cases of the raw data file, text (free format) or binary.
class CaseReader {
public:
  // keep: the values are kept for later readings; shownName names the file in the messages.
  CaseReader(Run& run, bool binary, int nin, bool constant, uintmax_t fileBytes, bool keep, std::string shownName)
      : run_(run), shownName_(std::move(shownName)), binary_(binary), nin_(nin), constant_(constant), keep_(keep) {
    if (keep) reserveValues(cache_, valuesBound(binary, fileBytes));
  }
  // The first reading parses the file; the later ones replay the values it kept (or parse the
  // file again when it kept none).
  void rewind() {
    at_ = 0;
    if (complete_) return;
    run_.units.rewind(kRawData);
    lineNo_ = 0;
    list_.reset();
    held_ = false;
    cache_.clear();
  }
  // The line where the case read last begins (text data read from the file).
  long caseLine() const { return caseLine_; }
  // Value j (zero-based) of the case read last as written in its first line; "" when that line
  // does not hold it (binary data, a case over several lines).
  std::string written(int j) const {
    if (binary_) return {};
    int k = 0;
    for (size_t at = line_.find_first_not_of(" \t,\r"); at != std::string::npos;
         at = line_.find_first_not_of(" \t,\r", at)) {
      const size_t end = std::min(line_.find_first_of(" \t,\r", at), line_.size());
      if (k++ == j) return line_.substr(at, end - at);
      at = end;
    }
    return {};
  }
  // False at the end of the data; IoError for a value that is not a number; MisfitCase for
  // values that are not a whole number of cases.
  bool next(std::vector<double>& r) {
    r.assign(nin_ + (constant_ ? 1 : 0), 1.0);
    if (complete_) {
      if (at_ >= cache_.size()) return false;
      std::copy(cache_.begin() + at_, cache_.begin() + at_ + nin_, r.begin());
      at_ += nin_;
      return true;
    }
    if (!parse(r)) {
      complete_ = keep_;
      return false;
    }
    if (!keep_) return true;
    if (cache_.capacity() - cache_.size() < static_cast<size_t>(nin_))
      cache_.reserve(std::max<size_t>(2 * cache_.capacity(), 4096));
    cache_.insert(cache_.end(), r.begin(), r.begin() + nin_);
    return true;
  }

private:
  bool parse(std::vector<double>& r) {
    if (binary_) {
      engines::ByteReader& in = run_.units.reader(kRawData);
      if (in.atEnd()) return false;
      for (int j = 0; j < nin_; ++j) r[j] = in.f64();
      return true;
    }
    if (!list_)
      list_ = std::make_unique<engines::ListReader>([this](std::string& line) {
        if (held_) {
          held_ = false;
          line = line_;
          return true;
        }
        if (!readLine(line)) return false;
        checkFields(line);
        caseLines_.push_back(lineValues(line));
        return true;
      });
    // a case starts on a new line: a line of plain numbers that holds the case is read here,
    // any other goes to the list reader from that line on; either way the case ends with the
    // values of its last line
    if (!readLine(line_)) return false;
    caseLine_ = lineNo_;
    values_.resize(line_.size() / 2 + 1);
    const double* const end =
        engines::plainRecord(line_.data(), line_.data() + line_.size(), line_.data() + line_.size(), values_.data());
    if (end != nullptr && end - values_.data() >= nin_) {
      if (end - values_.data() > nin_)
        throw MisfitCase{"Line " + std::to_string(caseLine_) + " of " + shownName_ + " holds " +
                             valuesOf(end - values_.data()) + "; INPUT names " + std::to_string(nin_) + ".",
                         ""};
      std::copy_n(values_.data(), nin_, r.data());
      return true;
    }
    checkFields(line_);
    std::fill(r.begin(), r.end(), 1.0);
    held_ = true;
    caseLines_.assign(1, lineValues(line_));
    try {
      list_->readReals(r.data(), static_cast<size_t>(nin_));
    } catch (const engines::EndOfInput&) {
      // the end of the file: a case with no value is none, one with some is cut short
      const long held = caseValues();
      if (held == 0) return false;
      throw MisfitCase{shownName_ + " ends inside the case that begins in line " + std::to_string(caseLine_) +
                           (held > 0 ? ": it holds " + std::to_string(held) + " of the " + std::to_string(nin_) +
                                           " values INPUT names."
                                     : "."),
                       "The values of the file are not a whole number of cases."};
    }
    // the values of the case's lines past its own (lines the list reader counts are let be)
    const long held = caseValues();
    if (held > nin_) {
      const std::string first = "Line " + std::to_string(caseLine_) + " of " + shownName_ + " holds " +
                                valuesOf(caseLines_.front()) + "; INPUT names " + std::to_string(nin_) + ".";
      if (caseLines_.size() == 1) throw MisfitCase{first, ""};
      throw MisfitCase{first, "Its case runs on into line " + std::to_string(lineNo_) + " and leaves " +
                                  valuesOf(held - nin_) + " of that line unread."};
    }
    return true;
  }

  // The values of the lines of the current case; -1 when one of them is not counted.
  long caseValues() const {
    long held = 0;
    for (const int n : caseLines_) held = n < 0 || held < 0 ? -1 : held + n;
    return held;
  }

  // The next text line; an empty field is refused with its line and column, never read as no
  // value, and so is a field that is no value (engines/shared/plain_data.h).
  bool readLine(std::string& line) {
    if (!run_.units.readLine(kRawData, line)) return false;
    ++lineNo_;
    if (line.find(',') != std::string::npos)
      if (const size_t column = emptyField(line); column > 0) throw EmptyField{lineNo_, column};
    return true;
  }
  // A line that is not all plain numbers: its first field that is no value is refused.
  void checkFields(const std::string& line) const {
    if (const auto refused = engines::refusedField(line, engines::isListValue))
      throw engines::RefusedField{*refused, lineNo_, line};
  }

  Run& run_;
  std::string shownName_;
  std::vector<int> caseLines_;  // the values of each line of the current case (lineValues)
  long lineNo_ = 0;
  long caseLine_ = 0;
  bool binary_;
  int nin_;
  bool constant_;
  bool keep_;
  std::unique_ptr<engines::ListReader> list_;
  std::string line_;   // the first line of the current case
  std::vector<double> values_;  // the values of a line read straight
  bool held_ = false;  // the list reader takes line_ before the file's next line
  CaseVector cache_;  // the values of every case read so far
  size_t at_ = 0;
  bool complete_ = false;
};

}  // namespace

void datapass(Run& run, Model& m) {
  int* iws = m.iws.data();
  const int nin = iws[1], nresp = iws[3], ncov = iws[4];
  const std::string shownName = m.gvd ? std::string("tempdata@@.raw") : trimmed(m.rawFile);
  const std::string file = m.gvd ? run.scratchFile("tempdata@@.raw") : [&]() {
    std::string n = trimmed(m.rawFile);
    if (n.empty()) return n;
    if (engines::hasDrivePart(n)) fail(run, n, "The file above does not exist");
    n = engines::toSlashes(n);
    return n[0] == '/' || run.syntaxDir.empty() ? n : run.syntaxDir + n;
  }();
  if (const std::string refused = file.empty() ? "" : readableFile(file); !refused.empty()) dataFail(run, refused);
  if (!m.gvd)
    if (const std::string same = syntaxFileAs(run, file, "data file"); !same.empty()) dataFail(run, same);
  try {
    if (file.empty() || !fs::is_regular_file(file)) throw engines::IoError("no file");
    run.units.open(kRawData, file, m.gvd ? UnitTable::Form::Binary : UnitTable::Form::Text, UnitTable::Status::Old);
  } catch (const engines::IoError& e) {
    if (const std::string why = m.gvd ? "" : openFailure(file, e); !why.empty()) dataFail(run, why);
    dataFail(run, shownName, "The file above does not exist");
  }

  // record positions of the working columns, before the categorical expansion
  std::vector<int> pos;
  auto slots = [&](int entry, int count) {
    for (int i = 0; i < count; ++i) pos.push_back(iws[iws[entry] + i]);
  };
  slots(25, nresp);
  slots(28, 1);
  slots(27, 1);
  slots(24, ncov);
  slots(23, 1);
  slots(26, 1);
  slots(21, 1);
  slots(22, 1);
  if (m.dist == BER && nresp > 2)
    fail(run, "Only binary response variables are permissible for the", "Bernoulli sampling distribution!");
  // every column the model uses lies in the records (a GVD file whose header gives fewer
  // variables than its names would send the design to a column no record has)
  const int width = nin + (m.rawConstant ? 1 : 0);
  for (const int p : pos)
    if (std::abs(p) < 1 || std::abs(p) > width) {
      if (m.gvd)
        dataFail(run, m.gvdName + " is damaged:", "its records do not hold the columns its variables name");
      dataFail(run, "The model uses column " + std::to_string(std::abs(p)) + " of records of " + std::to_string(width) +
                        " values!");
    }
  const int offsetAt = nresp + 1;  // index in pos
  const bool offsetGiven = iws[17] == 1;
  std::vector<int> categorical;  // indexes in pos
  for (int i = 0; i < ncov; ++i)
    if (pos[nresp + 2 + i] < 0) categorical.push_back(nresp + 2 + i);
  const int q = static_cast<int>(categorical.size());
  const double code = m.rws[1];

  std::error_code sizeError;
  const uintmax_t fileBytes = fs::file_size(file, sizeError);
  // without categorical covariates the first reading builds the working records itself; with
  // them the records wait for the coding, and the reader keeps the values for the later readings
  const bool replay = q > 0;
  CaseReader reader(run, m.gvd, nin, m.rawConstant, sizeError ? 0 : fileBytes, replay, shownName);
  std::vector<double> r;
  // the places in the case of the values that make it incomplete when missing
  std::vector<int> checked;
  for (size_t i = 0; i < pos.size(); ++i)
    if (static_cast<int>(i) != offsetAt || offsetGiven) checked.push_back(std::abs(pos[i]) - 1);
  const double codes[3] = {static_cast<double>(static_cast<float>(code)), code, kMissing};
  auto complete = [&](const std::vector<double>& rec) {
    // isMissing with its three codes held
    for (const int c : checked) {
      const double x = rec[c];
      if (x == codes[0] || x == codes[1] || x == codes[2]) return false;
    }
    // a binomial case of no trials carries no information (and its proportion is 0/0)
    if (m.dist == BIN && rec[std::abs(pos[nresp]) - 1] == 0.0) {
      ++m.zeroTrials;
      return false;
    }
    return true;
  };
  // one reading of all cases; `kept` is called for every complete case
  // the first reading counts the cases and the PSUs (stratum and cluster pairs) of the file
  bool census = true;
  std::set<std::pair<double, double>> psusRead;
  std::pair<double, double> lastPsu(std::nan(""), std::nan(""));
  const int stratumAt = pos[pos.size() - 2] - 1, clusterAt = pos.back() - 1;
  m.casesRead = 0;
  // the weight and the frequency variable (when named): place in the case, name, sum
  const bool roleNamed[2] = {iws[8] == 1, iws[5] == 1};
  const int roleAt[2] = {pos[pos.size() - 3] - 1, pos[pos.size() - 4] - 1};
  const std::string roleName[2] = {trimmed(m.cws[iws[36]]), trimmed(m.cws[iws[33]])};
  double roleSum[2] = {0.0, 0.0};
  // where a case is in the data, for the messages
  auto where = [&](long caseNo) {
    return m.gvd ? "case " + std::to_string(caseNo) + " of " + m.gvdName
                 : "line " + std::to_string(reader.caseLine()) + " of " + shownName;
  };
  // a weight (k = 0) or frequency (1) that is not a number of 0 or more
  auto refuseRole = [&](int k, double x, long caseNo) {
    dataFail(run, "The " + std::string(k == 0 ? "weight " : "frequency ") + roleName[k] + " is " +
                      (std::isnan(x) ? "not a number" : x < 0 ? "negative" : "not finite") + " in " + where(caseNo));
  };
  // a value that is not a finite number is refused where it is read (a weight or frequency by
  // its role)
  auto refuseNotFinite = [&](const std::vector<double>& rec, long caseNo) {
    for (int j = 0; j < nin; ++j) {
      const double x = rec[j];
      if (std::isfinite(x)) continue;
      for (const int k : {0, 1})
        if (roleNamed[k] && roleAt[k] == j) refuseRole(k, x, caseNo);
      std::string text = reader.written(j);
      if (text.empty()) text = std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
      const std::string name = j < static_cast<int>(m.inputNames.size()) ? m.inputNames[j] : std::to_string(j + 1);
      dataFail(run, "The value " + text + " in " + where(caseNo) + " (" + name + ") is " +
                        (std::isnan(x) ? "not a number" : "not a finite number"));
    }
  };
  // the first case whose response the model cannot have: the reason kept for after the model
  // check (before the estimation); an indicator column's value other than 0 and 1 is told before
  // a case of no category or of two
  std::vector<std::string> countFault;
  double largest = -1.0;  // the size of m.largestResponse
  m.largestResponse.clear();
  auto responseCheck = [&](const std::vector<double>& rec, long caseNo) {
    auto value = [&](int i) { return rec[std::abs(pos[i]) - 1]; };
    auto name = [&](int i) { return trimmed(m.cws[iws[35] + i]); };
    auto number = [](double x) { return trimmed(csvnumber(x)); };
    std::vector<std::string>& why = m.responseFault;
    if (m.bernoulliColumn) {
      if (value(1) != 0.0 && value(1) != 1.0)
        why = {"The response of a Bernoulli model is 0 or 1 (or two 0/1 indicator columns);",
               "case " + std::to_string(caseNo) + " of your raw data holds " + number(value(1)) + "."};
      return;
    }
    if (m.dist == MUL || m.dist == BER) {
      const char* const head = m.dist == MUL ? "The response of a multinomial model is one 0/1 indicator column per category;"
                                             : "The response of a Bernoulli model is 0 or 1 (or two 0/1 indicator columns);";
      int ones = 0;
      for (int i = 0; i < nresp; ++i) {
        if (value(i) != 0.0 && value(i) != 1.0) {
          why = {head, "column " + name(i) + " of case " + std::to_string(caseNo) + " of your raw data holds " +
                           number(value(i)) + "."};
          return;
        }
        ones += value(i) == 1.0 ? 1 : 0;
      }
      if (ones != 1 && countFault.empty())
        countFault = {head, "case " + std::to_string(caseNo) + " of your raw data holds " +
                         (ones == 0 ? std::string("0 in every indicator column.")
                                    : "1 in " + std::to_string(ones) + " of its indicator columns.")};
      return;
    }
    const double y = value(0);
    if (std::fabs(y) > largest) {
      largest = std::fabs(y);
      std::string text = reader.written(std::abs(pos[0]) - 1);
      m.largestResponse = trimmed(name(0)) + " = " + (text.empty() ? number(y) : text) + " in " + where(caseNo);
    }
    // the response and where it is, for a message (formed only when one is given)
    auto at = [&] { return trimmed(name(0)) + " = " + number(y) + " in " + where(caseNo); };
    if ((m.dist == POI || m.dist == NBIN || m.dist == BIN || m.dist == GAM || m.dist == INVG) && y < 0.0) {
      const char* what = m.dist == POI ? "a Poisson count" : m.dist == NBIN ? "a negative-binomial count"
                         : m.dist == BIN ? "a number of successes" : m.dist == GAM ? "a gamma response"
                                                                    : "an inverse-Gaussian response";
      why = {at() + ": " + what + " cannot be negative"};
    } else if (m.dist == BIN) {
      const double n = value(nresp);
      if (n < 0.0)
        why = {trimmed(m.cws[iws[38]]) + " = " + number(n) + " in " + where(caseNo) +
               ": a number of trials cannot be negative"};
      else if (y > n)
        why = {at() + " is more than its " + number(n) + " trials"};
    }
  };
  // a covariate whose square overflows the doubles has no sum of squares (a response that
  // overflows the fit is named by the fit); the weight of largest size and the offset of largest size are kept, with where they
  // are, for the checks after the reading and the message of a fit that overflows
  double heaviest = -1.0, lighter = 0.0, widestOffset = -1.0;
  std::string heaviestAt;
  // each covariate's value of largest size, and where it is while its square is below the
  // normal doubles: a covariate whose every square underflows has no sum of squares either
  std::vector<double> widest(static_cast<size_t>(ncov), 0.0);
  std::vector<std::string> widestAt(static_cast<size_t>(ncov));
  m.largestOffset.clear();
  m.offsetSize = 0.0;
  auto extremes = [&](const std::vector<double>& rec, long caseNo) {
    auto nameOf = [&](int c) {
      return c < static_cast<int>(m.inputNames.size()) ? trimmed(m.inputNames[c]) : std::to_string(c + 1);
    };
    auto shown = [&](int c) {
      const std::string text = reader.written(c);
      return nameOf(c) + " = " + (text.empty() ? trimmed(csvnumber(rec[c])) : text) + " in " + where(caseNo);
    };
    for (int i = nresp + 2; i < nresp + 2 + ncov; ++i) {
      if (pos[i] < 1) continue;  // a categorical covariate's values are codes
      const double x = rec[pos[i] - 1];
      if (std::isinf(x * x))
        dataFail(run, shown(pos[i] - 1) + ": its square overflows the doubles.",
                 "Give " + nameOf(pos[i] - 1) + " in other units (divide it by a power of 10).");
      if (const size_t c = static_cast<size_t>(i - nresp - 2); std::fabs(x) > widest[c]) {
        widest[c] = std::fabs(x);
        if (widest[c] * widest[c] < std::numeric_limits<double>::min()) widestAt[c] = shown(pos[i] - 1);
      }
    }
    if (offsetGiven && pos[offsetAt] >= 1 && std::fabs(rec[pos[offsetAt] - 1]) > widestOffset) {
      widestOffset = std::fabs(rec[pos[offsetAt] - 1]);
      m.offsetSize = rec[pos[offsetAt] - 1];
      m.largestOffset = "the offset " + shown(pos[offsetAt] - 1);
    }
    if (roleNamed[0]) {
      const double w = rec[roleAt[0]];
      if (w > heaviest) {
        if (heaviest > 0.0) lighter += heaviest;
        heaviest = w;
        heaviestAt = "The weight " + shown(roleAt[0]);
      } else if (w > 0.0) {
        lighter += w;
      }
    }
  };
  auto reading = [&](bool third, const auto& kept) {
    reader.rewind();
    m.zeroTrials = 0;
    for (long caseNo = 1;; ++caseNo) {
      try {
        if (!reader.next(r)) break;
      } catch (const MisfitCase& e) {
        dataFail(run, e.line1, e.line2);
      } catch (const EmptyField& e) {
        dataFail(run, shownName, "Empty field in line " + std::to_string(e.line) + ", column " +
                                     std::to_string(e.column) + " of your raw data");
      } catch (const engines::RefusedField& e) {
        dataFail(run, "Invalid numeric data in line " + std::to_string(e.line) + " of your raw data:",
                 e.refusal.where(shownName, 0));
      } catch (const engines::IoError&) {
        if (third) dataFail(run, "Invalid numeric value in line " + std::to_string(caseNo) + " of your raw data");
        dataFail(run, shownName, "Invalid numeric data in line " + std::to_string(caseNo) + " of your raw data");
      }
      if (census) {
        ++m.casesRead;
        refuseNotFinite(r, caseNo);
        const std::pair<double, double> psu(r[stratumAt], r[clusterAt]);
        if (psu != lastPsu && !isMissing(psu.first, code) && !isMissing(psu.second, code)) {
          psusRead.insert(psu);  // the cases of a PSU mostly follow one another
          lastPsu = psu;
        }
      }
      if (!complete(r)) continue;
      if (census) {
        // a weight or frequency is a number of 0 or more, and those of the cases kept have a
        // positive sum
        for (const int k : {0, 1}) {
          if (!roleNamed[k]) continue;
          const double x = r[roleAt[k]];
          if (x >= 0.0 && std::isfinite(x)) {
            roleSum[k] += x;
            continue;
          }
          refuseRole(k, x, caseNo);
        }
      }
      if (census && m.responseFault.empty()) responseCheck(r, caseNo);
      if (census) extremes(r, caseNo);
      kept();
    }
  };

  // the working record of the current case: response, trials, offset, covariates (categorical ones
  // coded), frequency, weight, stratum and PSU; false when one of its values is missing
  std::vector<int> levels;
  std::vector<double> rec;
  auto record = [&]() {
    rec.clear();
    for (int i = 0; i < static_cast<int>(pos.size()); ++i) {
      if (i == offsetAt && !offsetGiven) {
        rec.push_back(0.0);
      } else if (pos[i] < 0) {
        const int c = static_cast<int>(std::find(categorical.begin(), categorical.end(), i) - categorical.begin());
        for (int l = 1; l < levels[c]; ++l) rec.push_back(run.units.reader(kCodedRows).f64());
      } else {
        rec.push_back(r[pos[i] - 1]);
      }
    }
    if (m.bernoulliColumn) rec[0] = 1.0 - rec[1];
    for (double x : rec)
      if (isMissing(x, code)) return false;
    return true;
  };
  m.work.clear();
  if (!replay && !sizeError) reserveValues(m.work, valuesBound(m.gvd, fileBytes) / std::max(nin, 1) * pos.size());
  long counted = 0;
  if (replay) {
    reading(false, [&]() { ++counted; });
  } else {
    // the working record straight from the complete case: each column's place in the case (-1
    // for the offset of 0 when none is given); the values complete() checked are not missing,
    // so the record is kept unless that 0 counts as missing
    std::vector<int> from(pos.size());
    for (size_t i = 0; i < pos.size(); ++i) from[i] = static_cast<int>(i) == offsetAt && !offsetGiven ? -1 : pos[i] - 1;
    const size_t width = from.size();
    const bool storing = offsetGiven || !isMissing(0.0, code);
    reading(false, [&]() {
      ++counted;
      if (!storing) return;
      const size_t at = m.work.size();
      m.work.resize(at + width);
      double* w = m.work.data() + at;
      for (size_t i = 0; i < width; ++i) w[i] = from[i] < 0 ? 0.0 : r[from[i]];
      if (m.bernoulliColumn) w[0] = 1.0 - w[1];
    });
  }
  census = false;
  for (int i = nresp + 2; i < nresp + 2 + ncov; ++i) {
    const size_t c = static_cast<size_t>(i - nresp - 2);
    if (pos[i] >= 1 && widest[c] > 0.0 && widest[c] * widest[c] < std::numeric_limits<double>::min())
      dataFail(run, widestAt[c] + " is the largest in size: the squares of " + trimmed(m.inputNames[pos[i] - 1]) +
                        " underflow the doubles.",
               "Give " + trimmed(m.inputNames[pos[i] - 1]) + " in other units (multiply it by a power of 10).");
  }
  // a weight beside which the others together are below the rounding of the doubles leaves the
  // fit to one case
  if (heaviest > 0.0 && counted > 1 && !(lighter > heaviest * 0x1p-52))
    dataFail(run, heaviestAt + " outweighs all other cases together by more than the doubles can hold:",
             "they would count for nothing in the fit. Check the weight " + roleName[0] + ".");
  if (m.responseFault.empty()) m.responseFault = countFault;
  for (const int k : {0, 1})
    if (roleNamed[k] && counted > 0 && !(roleSum[k] > 0.0))
      dataFail(run, "The " + std::string(k == 0 ? "weights in WEIGHT = " : "frequencies in FREQ = ") + roleName[k] +
                        " do not have a positive sum");
  if (q > 0) {
    run.units.open(kCodedRows, run.scratchFile("DUMMIES@@.TMP"), UnitTable::Form::Binary, UnitTable::Status::Replace);
    std::vector<std::vector<double>> values;
    reading(false, [&]() {
      std::vector<double> row;
      for (int i : categorical) row.push_back(r[std::abs(pos[i]) - 1]);
      values.push_back(row);
    });
    levels = categorical_vars(run, values, q);
    run.units.rewind(kCodedRows);
  }

  // names of the working columns
  std::vector<std::string> wnames;
  auto cell = [&](int entry, int k) { return m.cws[iws[entry] + k]; };
  for (int i = 0; i < nresp; ++i) wnames.push_back(cell(35, i));
  wnames.push_back(cell(38, 0));
  wnames.push_back(cell(37, 0));
  for (int i = 0, c = 0; i < ncov; ++i) {
    const std::string n = cell(34, i);
    if (pos[nresp + 2 + i] >= 0) {
      wnames.push_back(n);
      continue;
    }
    std::string stem = rtrim(n);
    if (!stem.empty()) stem.pop_back();
    for (int l = 1; l < levels[c]; ++l) wnames.push_back(padded(stem + std::to_string(l), 9));
    ++c;
  }
  wnames.push_back(cell(33, 0));
  wnames.push_back(cell(36, 0));
  wnames.push_back(cell(31, 0));
  wnames.push_back(cell(32, 0));
  const int ncol = static_cast<int>(wnames.size());
  if (ncol > kTable) fail(run, "The working record has more than the 1000 columns the program holds!");

  CsvExport csv(run.units, kRawCsv);
  if (m.rawdata == 1) {
    std::vector<std::string> n8;
    for (const std::string& n : wnames) n8.emplace_back(engines::firstCharacters(n, 8));
    csv.names(n8);
  }
  if (replay) {
    m.work.reserve(static_cast<size_t>(counted) * ncol);
    reading(true, [&]() {
      if (record()) m.work.insert(m.work.end(), rec.begin(), rec.end());
    });
  }
  const long written = static_cast<long>(m.work.size() / ncol);
  // the PSUs of the file that keep no case
  std::set<std::pair<double, double>> psusKept;
  lastPsu = {std::nan(""), std::nan("")};
  for (long i = 0; i < written && psusKept.size() < psusRead.size(); ++i) {
    const double* w = m.work.data() + i * ncol;
    const std::pair<double, double> psu(w[ncol - 2], w[ncol - 1]);
    if (psu != lastPsu) {
      psusKept.insert(psu);
      lastPsu = psu;
    }
  }
  m.psusRead = static_cast<long>(psusRead.size());
  m.psusLeft = 0;
  for (const auto& psu : psusRead) m.psusLeft += psusKept.count(psu) == 0 ? 1 : 0;
  if (m.rawdata == 1)
    for (long i = 0; i < written; ++i) {
      rec.assign(m.work.begin() + i * ncol, m.work.begin() + (i + 1) * ncol);
      csv.row(rec);
    }
  run.units.close(kRawData, m.gvd);
  run.units.close(kCodedRows, true);
  iws[41] = static_cast<int>(written);
  iws[42] = ncol;
  for (int l : levels) iws[4] += l - 2;
  m.ncategorical = q;
  for (int i = 1; i <= kTable; ++i) m.cws[i] = i <= ncol ? padded(wnames[i - 1], 9) : std::string(9, ' ');
  if (written == 0) dataFail(run, "No records found in raw data file:", shownName);
}

}  // namespace designfit
