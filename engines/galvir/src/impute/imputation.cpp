/*
 * Runs a whole imputation job: it reads the selection and output options from the command file,
 * loads the GVD data, estimates means and covariances with em_miss and passes the grouped cases to
 * mult_impute. A callback gives each completed data set to ImputedWriter, which appends it to one
 * temporary file and renames that after the last set. The order of the selected variables runs
 * through everything, tying the columns of estimates, ranges and imputed values back to columns of
 * the file. The job returns 1 only after imputation has run; the early exits return 0, with
 * fatalStop set unless there was simply nothing missing.
 */
#include "impute/imputation.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "driver/files.h"
#include "driver/messages.h"
#include "driver/words.h"
#include "impute/em_job.h"
#include "impute/mult_impute.h"
#include "shared/bytestream.h"
#include "shared/em_core.h"
#include "shared/filenames.h"
#include "shared/gvd.h"
#include "shared/interrupt_cleanup.h"
#include "shared/io_error.h"
#include "shared/maprn.h"

namespace galvir {

namespace fs = std::filesystem;
using engines::UnitTable;

namespace {

constexpr int kCommandUnit = 4;
constexpr int kReportUnit = 3;
constexpr int kGv2Unit = 7;
// Used when the OU line has no readable IX= item.
constexpr int kDefaultSeed = 1235;
// Limits the quoted name on the SY line and the text taken from an SE line. The file name takes 16
// characters, leaving 176 for the folder.
constexpr size_t kNameField = 192;
constexpr int64_t kCasesOffset = 64;     // header: number of cases
constexpr int64_t kListwiseOffset = 120;  // header: listwise flag
constexpr const char* kOutName = "imputed_data.out";
constexpr const char* kGvdName = "imputed_data.gvd";
constexpr const char* kGv2Name = "imputed_data.gv2";

size_t u(int64_t i) { return static_cast<size_t>(i); }

// A whole number read in free form from a word (up to a "," or "/").
bool wholeNumber(std::string_view word, long long& v) {
  // "12,7" is read as 12.
  const size_t end = word.find_first_of(",/");
  if (end != std::string_view::npos) word = word.substr(0, end);
  // from_chars accepts a minus sign but no plus sign.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return false;
  const auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // The whole word must be used up, so "12a" fails, as does a number too large for v. In the "12a"
  // case v has already been set to 12, so callers must test the result before using v.
  return ec == std::errc() && p == word.data() + word.size();
}

// Removes the item of `key` ("IX=") from the upper-cased line and its original; the value
// runs to the next blank. Returns the value text, or false when the key is absent.
bool takeItem(std::string& text, std::string& upper, std::string_view key, std::string& value) {
  // Positions found in the upper-cased line are applied to the original, so the two must stay
  // aligned character by character.
  const size_t at = upper.find(key);
  if (at == std::string::npos) return false;
  const size_t from = at + key.size();
  const size_t blank = upper.find(' ', from);
  value = text.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
  const std::string before = rtrim(text.substr(0, at));
  const std::string behind = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  text = before + " " + behind;
  // Rebuilt after the cut so that the next key is found at the right place. Taking IX= from "OU
  // IX=77 RP=5" leaves "OU RP=5".
  upper = upcase(text);
  return true;
}

std::string i8(long long v) {
  char b[32];
  std::snprintf(b, sizeof b, "%8lld", v);
  return b;
}

void putI32(std::vector<char>& bytes, int64_t offset, int32_t v) {
  // Low byte first, whatever the machine's byte order: 258 is stored as 2, 1, 0, 0. The caller
  // must ensure that four bytes exist at the offset.
  for (int k = 0; k < 4; ++k)
    bytes[u(offset + k)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFFu);
}

// The imputed GVD file, written beside its final name and renamed when complete.
class ImputedWriter {
 public:
  // The GVD data are held by reference and must outlive the writer. n is the number of cases with
  // some selected value observed, and select must have the order used in the estimation.
  ImputedWriter(std::string target, std::vector<char> head, const engines::GvdFile& data,
                std::vector<int> select, int tc, double code, int64_t n)
      : target_(std::move(target)), temp_(target_ + ".part"), head_(std::move(head)), data_(data),
        select_(std::move(select)), tc_(tc), code_(code), n_(n) {}
  ~ImputedWriter() {
    // The stream is closed before the removal, since some systems refuse to delete an open file.
    // Unless the rename succeeded, the partial file goes, also when an exception unwinds; removal
    // errors are ignored because a destructor must not throw.
    if (out_.is_open()) out_.close();
    if (!done_) {
      std::error_code ec;
      fs::remove(temp_, ec);
    }
    engines::releaseCleanup(cleanup_);
  }

  // imputed_data: data set m of sets.
  void write(int m, int sets, std::span<const double> means, std::span<const double> rawdata,
             const ReportSink& report) {
    const int nvar = data_.header.nvars;
    const int64_t cases = data_.header.ncases;
    const int p = static_cast<int>(select_.size());
    // The first set prepares the file and later calls append to the open stream, so sets must
    // arrive in order from 1 to sets.
    if (m == 1) {
      // With 100 cases, 90 of them used, and 5 sets, the total is 450 when all-missing cases are
      // dropped and 500 otherwise. The header holds this count in 32 bits, hence the limit.
      const int64_t total = static_cast<int64_t>(sets) * (tc_ == 2 ? n_ : cases);
      if (total > INT32_MAX) throw std::runtime_error("the imputed data sets hold more cases than a GVD file can count");
      putI32(head_, kCasesOffset, static_cast<int32_t>(total));
      putI32(head_, kListwiseOffset, 1);
      out_.open(temp_, std::ios::binary | std::ios::trunc);
      if (!out_) throw engines::IoError("cannot create " + temp_);
      cleanup_ = engines::registerStagedOutput(temp_, "");  // an interrupt removes it
      out_.write(head_.data(), static_cast<std::streamsize>(head_.size()));
      if (cases > n_) {
        report("");
        report(" Note: There are " + i8(cases - n_) + " cases with missing values");
        report(" on all of the selected variables.");
        if (tc_ == 0) report(" These missing values will be replaced by the estimated means.");
        if (tc_ == 1) report(" These missing values will be kept in the dataset.");
        if (tc_ == 2) {
          report(" Cases with all values missing will be deleted.");
          report("    ");
        }
      }
    }
    engines::ByteWriter w(out_);
    std::vector<double> row(u(nvar));
    int64_t used = 0;
    bool surplus = false;
    for (int64_t c = 0; c < cases && !surplus; ++c) {
      // Starting from the original row carries the unselected variables over unchanged.
      std::copy_n(data_.data.begin() + static_cast<std::ptrdiff_t>(c * nvar), nvar, row.begin());
      int missing = 0;
      for (int k : select_) missing += engines::isMissingValue(row[u(k - 1)], code_);
      // Such a case has no row in rawdata, so used does not advance. It is dropped, filled with
      // this set's means or, for tc 1, written with its missing codes intact.
      if (missing == p) {
        if (tc_ == 2) continue;
        if (tc_ == 0)
          for (int k = 0; k < p; ++k) row[u(select_[u(k)] - 1)] = means[u(k)];
      } else {
        // Tested before the copy, because one more used case than n_ would read past the end of
        // rawdata.
        if (used == n_) {
          surplus = true;
          break;
        }
        // rawdata has p values per used case in file order: with p = 3, the fifth used case starts
        // at index 12.
        for (int k = 0; k < p; ++k) row[u(select_[u(k)] - 1)] = rawdata[u(used * p + k)];
        ++used;
      }
      w.f64s(row.data(), row.size());
    }
    // Also catches too few used cases and failed writes, so a mismatch with the estimation never
    // reaches the final name.
    if (surplus || used != n_ || !out_) throw std::runtime_error("the imputed values do not match the cases of the GVD file");
    if (m == sets) {
      // Closing flushes the last buffered bytes, so a full disk shows up here, before the rename
      // can replace a good file.
      out_.close();
      if (!out_) throw engines::IoError("cannot write " + temp_);
      // the previous file stays until the new one is complete; one under another spelling goes
      if (const std::string old = engines::findExisting(target_); old != target_) {
        std::error_code ec;
        fs::remove(old, ec);
      }
      fs::rename(temp_, target_);
      // Set only after the rename, so that a failed rename still has the temporary file removed by
      // the destructor.
      done_ = true;
      engines::releaseCleanup(std::exchange(cleanup_, -1));
    }
  }

 private:
  std::string target_, temp_;
  std::vector<char> head_;
  const engines::GvdFile& data_;
  std::vector<int> select_;
  // Treatment of cases with all selected values missing: 0 fills in means, 1 keeps them missing, 2
  // deletes them.
  int tc_;
  double code_;
  int64_t n_;
  std::ofstream out_;
  bool done_ = false;
  engines::CleanupSlot cleanup_ = -1;
};

// The header and one descriptor per variable are copied as raw bytes, so names and other fields
// carry over and the writer patches just the case count and the listwise flag. A file too short
// for them fails the read and throws.
std::vector<char> headBytes(const std::string& path, int nvar) {
  std::vector<char> head(u(engines::kGvdHeaderBytes) + u(nvar) * engines::kGvdDescriptorBytes);
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (!in) throw engines::IoError("cannot read the GVD file " + path);
  return head;
}

}  // namespace

// Appends to list, so several SE lines build one selection. Words that are not whole numbers are
// passed over, which also disposes of the rest of the SE keyword. An entry above nvar stops the
// scan and is returned, for example 9 when nvar is 5.
int selectvars(std::string_view text, int nvar, std::vector<int>& list) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(text.find(' ', start), text.size());
    long long v = 0;
    if (wholeNumber(text.substr(start, end - start), v)) {
      if (v < 1 || v > nvar) return static_cast<int>(std::clamp<long long>(v, INT32_MIN + 1LL, INT32_MAX));
      // Repeated entries count as well: with 3 variables, "1 1 2 3" gives -1 at the fourth entry.
      if (static_cast<int>(list.size()) >= nvar) return -1;
      list.push_back(static_cast<int>(v));
    }
    pos = end;
  }
  return 0;
}

// Both outputs are reset first, so an OU line without these items restores the defaults. "OU ME=ML
// IX=77 RP=5" gives seed 77, 5 sets and the text "OU ME=ML", which goes into the generated command
// file.
std::string ouLine(const std::string& text, int& seed, int& sets) {
  std::string line = text, upper = upcase(text), value;
  seed = kDefaultSeed;
  sets = 1;
  long long v = 0;
  if (takeItem(line, upper, "IX=", value)) seed = wholeNumber(value, v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : kDefaultSeed;
  if (takeItem(line, upper, "RP=", value)) sets = wholeNumber(value, v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : 1;
  return rtrim(line);
}

int imputation(State& st, const ImputationJob& job) {
  const std::string folder = st.curdir.text;
  // The name is written between single quotes, so a quote within the folder would end it early.
  if (folder.find('\'') != std::string::npos || folder.size() + std::string_view(kGvdName).size() > kNameField)
    throw std::runtime_error("the folder of the command file cannot be named on the SY line of " + std::string(kGv2Name) +
                             " (it holds \"'\" or is longer than " + std::to_string(kNameField - 16) + " characters)");

  // the command file: OU and SE lines
  std::vector<std::string> lines;
  st.units.open(kCommandUnit, engines::resolveName(job.input, ""), UnitTable::Form::Text, UnitTable::Status::Old);
  for (std::string raw; st.units.readLine(kCommandUnit, raw);) lines.push_back(rtrim(raw.substr(0, std::min<size_t>(raw.size(), 1024))));
  st.units.close(kCommandUnit);
  int seed = kDefaultSeed, sets = 1;
  std::string ou;
  std::vector<std::string> selections;
  for (const std::string& l : lines) {
    const std::string upper = upcase(l);
    // With several OU lines the last one decides the text, the seed and the number of sets.
    if (upper.find("OU ") != std::string::npos) ou = ouLine(l, seed, sets);
    // The text starts at the E of the keyword, which selectvars skips as a non-number.
    if (const size_t se = upper.find("SE "); se != std::string::npos) selections.push_back(l.substr(se + 1, kNameField));
  }

  // the data file and the selection
  if (rtrim(st.gvdf.name).empty()) throw std::runtime_error("the imputation needs a GVD data file named on an SY line");
  const std::string gvdPath = filePath(st, st.gvdf.name);
  std::error_code ec;
  if (!fs::is_regular_file(gvdPath, ec)) throw std::runtime_error("the GVD data file " + rtrim(st.gvdf.name) + " cannot be found");
  bool isGvd = false;
  {
    std::ifstream probe(gvdPath, std::ios::binary);
    // Checked before the full read, so that a file of another kind leads to a line in the report
    // instead of a read error.
    isGvd = probe && engines::isGvd(probe);
  }
  engines::GvdFile data;
  std::vector<int> select;
  if (isGvd) {
    data = engines::readGvdFile(gvdPath);
    const int nvar = data.header.nvars;
    // Without SE lines every variable takes part.
    if (selections.empty()) {
      for (int i = 1; i <= nvar; ++i) select.push_back(i);
    } else {
      for (const std::string& s : selections) {
        const int bad = selectvars(s, nvar, select);
        if (bad == -1) throw std::runtime_error("*** More variables selected than defined in .GVD file");
        if (bad != 0)
          throw std::runtime_error("*** Variable " + std::to_string(bad) + " of the SE line is not in the .GVD file (1 to " +
                                   std::to_string(nvar) + ")");
      }
    }
  }

  // the report, the generated command file and the old imputed data
  st.units.openStaged(kReportUnit, folder + kOutName, UnitTable::Form::Text);
  const ReportSink report = [&](const std::string& l) { st.units.writeLine(kReportUnit, l); };
  report(" The following lines were read from " + job.input);
  for (const std::string& l : lines) report(" " + l);
  report("");
  report("");
  const std::string pad(24, ' '), dashes(31, '-');
  report(pad + dashes);
  report(pad + " EM Algoritm for missing Data: ");
  report(pad + dashes);
  report("");
  report("");
  if (!isGvd) {
    report(" The file is not a GALVIR system file!");
    st.units.close(kReportUnit);
    st.fatalStop = 1;
    return 0;
  }
  const std::string target = folder + kGvdName;
  st.units.openStaged(kGv2Unit, folder + kGv2Name, UnitTable::Form::Text);
  st.units.writeLine(kGv2Unit, "!Syntax generated by imputation procedure ");
  // The command file is finished before the estimation, so it exists, naming the imputed file,
  // even when no data are imputed later.
  st.units.writeLine(kGv2Unit, "SY= '" + rtrim(target) + "'");
  st.units.writeLine(kGv2Unit, ou);
  st.units.close(kGv2Unit);

  // the missing-value code, the observed ranges and whole-number flags
  const double code = data.header.missing == engines::kGvdReserved ? -999999.0 : data.header.missing;
  const int nvar = data.header.nvars;
  const int p = static_cast<int>(select.size());
  ImputeSettings settings;
  settings.mode = job.mode;
  settings.seed = seed;
  settings.sets = sets;
  settings.nonInteger.assign(u(p), 0);
  // Starting limits beyond ordinary data, so the first observed value replaces both. A variable
  // with no observed value keeps its minimum above its maximum.
  settings.varMin.assign(u(p), 1.0E250);
  settings.varMax.assign(u(p), -1.0E250);
  for (int64_t c = 0; c < data.header.ncases; ++c)
    for (int k = 0; k < p; ++k) {
      // Rows are contiguous and select is 1-based: case 2 (0-based) of variable 3 among 5 is at 2
      // * 5 + 3 - 1 = 12.
      const double x = data.data[u(c * nvar + select[u(k)] - 1)];
      if (engines::isMissingValue(x, code)) continue;
      settings.varMax[u(k)] = std::max(settings.varMax[u(k)], x);
      settings.varMin[u(k)] = std::min(settings.varMin[u(k)], x);
      if (std::fabs(x - std::trunc(x)) >= 1.0E-60) settings.nonInteger[u(k)] = 1;
    }

  std::vector<std::string> names;
  // Blanks are trimmed here because these names go into failure messages; the printed tables get
  // the names as stored.
  for (int k : select) {
    const std::string& nm = data.vars[u(k - 1)].name;
    const size_t first = nm.find_first_not_of(' ');
    names.push_back(first == std::string::npos ? std::string() : rtrim(nm.substr(first)));
  }
  EmResult em;
  const int error = em_miss(data.data, data.header.ncases, nvar, select, code, job.cc, job.it, report, em, names);
  if (error != 0) {
    st.units.close(kReportUnit);
    st.fatalStop = 1;
    return 0;
  }
  // Nothing to impute is not an error: fatalStop is left alone and no data file is written.
  if (em.flag == 0) {
    report(std::string(10, ' ') + " **** No missing values detected ");
    report(std::string(10, ' ') + " **** Please ensure that a missing value code is defined ");
    if (data.header.missingFlag == 0)  // written by a run under listwise deletion
      report(std::string(10, ' ') + " **** " + rtrim(st.gvdf.name) +
             " was written under listwise deletion: its cases with missing values were left out ");
    st.units.close(kReportUnit);
    return 0;
  }
  char percent[64];
  // The share is taken over all cases read, including those with nothing observed: a fraction
  // observed of 0.9 prints as 10.00.
  std::snprintf(percent, sizeof percent, "%6.2f", 100.0 * (1.0 - em.fractionObserved));
  report(std::string(10, ' ') + " Percentage missing values= " + percent);
  report("");
  names.clear();
  for (int k : select) names.push_back(data.vars[u(k - 1)].name);
  report(std::string(10, ' ') + " Estimated Means ");
  const std::vector<std::string> blankLabel{std::string(8, ' ')};
  for (const std::string& l : engines::maprn(em.means, p, p, 1, 4, names, blankLabel)) report(l);
  report("");
  report(std::string(10, ' ') + " Estimated Covariances ");
  for (const std::string& l : engines::maprn(em.cov, 0, p, p, 4, names, names)) report(l);
  // The means and covariances are already in the report at this point, so they can be inspected
  // although no values are imputed from them.
  if (!em.failure.empty()) {
    // no values are imputed from estimates that are not the maximum
    st.units.close(kReportUnit);
    const std::string text = "W_A_R_N_I_N_G: " + em.failure + " No data were imputed (" + kOutName + ").";
    if (st.lunits.console < 0) std::cerr << text << '\n';
    else scp(st, text);
    st.fatalStop = 1;
    return 0;
  }

  // No file is created until the first set is written. If mult_impute or the callback throws,
  // leaving this scope destroys the writer and removes the partial file.
  ImputedWriter writer(target, headBytes(gvdPath, nvar), data, select, job.tc, code, em.n);
  Variates rng;
  mult_impute(em.cases, em.n, em.means, em.cov, settings, rng, report,
              [&](int m, int count, std::span<const double> means, std::span<const double> rawdata) {
                writer.write(m, count, means, rawdata, report);
              });
  st.units.close(kReportUnit);
  return 1;
}

}  // namespace galvir
