#include "input/raw_data.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "driver/files.h"
#include "input/cards.h"
#include "input/readli.h"
#include "output/messages.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/list_input.h"
#include "shared/plain_data.h"
#include "shared/packed.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

namespace {

constexpr const char* kCaseName = "for87.tmp";

std::string trimmedText(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// A record of a separate text file as it stands, however long: control characters blanked but
// NUL, which is no blank of raw data. A field in quotes, one holding a semicolon and a decimal
// comma are refused (refuseRawFields).
bool plainRecord(State& st, int unit, std::string& record) {
  if (!st.units.readLine(unit, record)) return false;
  refuseRawFields(record);
  for (char& c : record)
    if (engines::isDataBlank(c)) c = ' ';
  return true;
}

// A record of free-format values: its first field that is no value of the list reader's
// (engines::isListValue) is refused, thrown as engines::RefusedField.
void refuseNonValues(const std::string& record) {
  if (const auto refused = engines::refusedField(record, engines::isListValue))
    throw engines::RefusedField{*refused, 0, record};
}

// The free-format values of line(1:len) into x (at most x.size() kept): its fields (blanks and
// commas separate them), each a finite plain number, whole however long.
struct Parsed {
  int count = 0;       // values found
  int badAt = 0;       // 1-based number of the first word that is not a number (0: none)
  std::string badWord;
};
Parsed parseValues(const std::string& line, int len, std::span<double> x) {
  Parsed r;
  const std::string_view text = std::string_view(line).substr(0, static_cast<size_t>(std::max(len, 0)));
  const auto separates = [](char c) { return engines::isDataBlank(c) || c == ','; };
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && separates(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !separates(text[j])) ++j;
    if (j == i) break;
    const std::string_view word = text.substr(i, j - i);
    i = j;
    double v = 0.0;
    if (!engines::parsePlainReal(word, v) || !std::isfinite(v)) {
      r.badAt = r.count + 1;
      r.badWord = std::string(word);
      return r;
    }
    if (static_cast<size_t>(r.count) < x.size()) x[static_cast<size_t>(r.count)] = v;
    ++r.count;
  }
  return r;
}

// The first empty field of a comma-separated record: the column of a comma first on the line
// or of the second of two commas with only blanks between, or the column after a comma last
// on the line; 0 when there is none.
int firstEmptyField(std::string_view r) {
  int lastComma = 0;   // column of the comma before, while only blanks followed it
  bool before = false; // a value stood before it on the line
  for (size_t k = 0; k < r.size(); ++k) {
    const char c = r[k];
    if (c == ',') {
      if (lastComma != 0 || !before) return static_cast<int>(k) + 1;
      lastComma = static_cast<int>(k) + 1;
    } else if (c != ' ') {
      before = true;
      lastComma = 0;
    }
  }
  return lastComma != 0 ? lastComma + 1 : 0;
}

// The record with the code written into every empty field: each field between commas (and
// before the first and after the last) that holds only blanks, so that a record of k commas
// always gives k + 1 values.
std::string filledFields(std::string_view r, double code) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", code);
  std::string out;
  for (size_t from = 0;;) {
    const size_t comma = r.find(',', from);
    const std::string_view field = r.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    if (field.find_first_not_of(' ') == std::string_view::npos) {
      out += field;
      out += text;
    } else {
      out += field;
    }
    if (comma == std::string_view::npos) break;
    out += ',';
    from = comma + 1;
  }
  return out;
}

// Runs of blanks shrink to one blank, as the line classifier does it.
std::string squeezed(std::string s) {
  for (size_t k = s.find("  "); k != std::string::npos && s.size() > 2; k = s.find("  ", k))
    s.erase(k, 1);
  return s;
}

// The first word of a record that is not a number (a value the list reader takes, such as
// "NaN" or "Inf", that is no finite number); empty when there is none.
std::string firstNonNumber(const std::string& record) {
  std::string word;
  const auto take = [&]() {
    double v = 0.0;
    const bool bad = !word.empty() && !engines::rconv(word, v);
    if (!bad) word.clear();
    return bad;
  };
  for (char c : record) {
    if (c == ' ' || c == ',') {
      if (take()) return word;
      continue;
    }
    word += c;
  }
  return take() ? word : std::string();
}

int illegal(State& st, int unit) {
  er(st, 2, 0, "Illegal character(s) in Raw Data");
  return er(st, 2, 3, "Error occurred in file " + trimmedText(st.units.name(unit)));
}

// A line of inline data holds one case: more values are refused.
int surplus(State& st, int nv) {
  er(st, 2, 0, "A line of the raw data holds more than " + std::to_string(nv) + " values;");
  return er(st, 2, 3, "a line holds the values of one case.");
}

// A case of a separate file that ended inside its last line: the values after it are refused
// (the next case would start on a new line and pass them over).
int caseEndedInside(State& st, const std::string& file, int64_t line, int values, int left) {
  const auto count = [](int k) { return std::to_string(k) + (k == 1 ? " value" : " values"); };
  er(st, 2, 0, "Line " + std::to_string(line) + " of " + file + " holds " + count(values) +
                   ": a case ended after " + std::to_string(values - left) + " of them and " + count(left) +
                   (left == 1 ? " is" : " are") + " left over.");
  return er(st, 2, 3, "A line holds one case, which may run on over lines to the end of one.");
}

// The words of a free-format record, and whether it uses the list forms "r*v" or "/" (whose
// value counts are not its word counts).
struct RecordWords {
  int count = 0;
  bool listForms = false;
};
RecordWords countWords(const std::string& record) {
  RecordWords w;
  bool inWord = false;
  for (char c : record) {
    const bool sep = c == ' ' || c == ',';
    if (c == '*' || c == '/') w.listForms = true;
    if (!sep && !inWord) ++w.count;
    inWord = !sep;
  }
  return w;
}

int tooFew(State& st, int64_t n) { return tooFewCases(st, n); }

}  // namespace

int tooFewCases(State& st, int64_t n) {
  if (n == 0 && st.rep.w(2) > 1) {
    er(st, 2, 0, "The raw data hold " + std::to_string(st.rep.w(2) - 1) + " of the " +
                     std::to_string(st.rep.w(1)) + " repetitions asked for by RP;");
    return er(st, 2, 3, "the repetitions stop here.");
  }
  er(st, 2, 0, "Fewer than 2 cases were read from the raw data (" + std::to_string(n) + ");");
  return er(st, 2, 3, "the moments cannot be computed.");
}

void openCaseFile(State& st, int group, bool multilevel) {
  if (group <= 1) {
    if (st.units.connected(kCaseUnit)) {
      st.units.close(kCaseUnit, true);
    } else {
      const std::string path = scratchFile(st, kCaseName);
      std::error_code ec;
      if (std::filesystem::exists(path, ec)) std::filesystem::remove(path, ec);
    }
    if (!multilevel) {
      st.units.open(kCaseUnit, scratchFile(st, kCaseName),
                    engines::UnitTable::Form::Binary, engines::UnitTable::Status::Replace);
    }
  } else if (st.units.connected(kCaseUnit)) {
    st.units.endfile(kCaseUnit);
  } else if (!multilevel) {
    openbin(st, kCaseUnit, scratchFile(st, kCaseName));
  }
  // where the group's cases begin, for the full-information re-run of its EM
  std::vector<int64_t>& starts = st.missing.caseStart;
  if (group <= 1) {
    starts.clear();
    st.missing.emBlocks.clear();
  }
  if (!multilevel && group >= 1 && st.units.connected(kCaseUnit)) {
    st.units.flush(kCaseUnit);
    starts.resize(static_cast<size_t>(group), -1);
    starts[static_cast<size_t>(group - 1)] =
        static_cast<int64_t>(std::filesystem::file_size(st.units.name(kCaseUnit)));
  }
}

void gvdDesign(State& st, const engines::GvdFile& file, bool replicate) {
  for (int w = 1; w <= 5; ++w) st.weighting.w(w) = 0;
  const int nvFile = static_cast<int>(file.vars.size());
  const auto inRange = [nvFile](int v) { return v >= 1 && v <= nvFile ? v : 0; };
  const int stratum = inRange(file.header.stratum);
  const int cluster = inRange(file.header.cluster);
  const int weight = inRange(file.header.weight);
  st.weighting.w(6) = stratum;
  st.weighting.w(7) = cluster;
  if (stratum > 0) st.weighting.w(1) = 1;
  if (cluster > 0) st.weighting.w(2) = 1;
  if (weight > 0) {
    st.weighting.w(8) = replicate ? weight + st.rep.w(2) - 1 : weight;
    st.weighting.w(3) = 1;
    st.weighting.w(4) = 1;
  } else if (const int frequency = inRange(file.header.freqWeight); frequency > 0) {
    // the frequency-weight column weighs the cases as they stand
    st.weighting.w(8) = frequency;
    st.weighting.w(3) = 1;
  }
  st.outp.missingCode = gvdMissingCode(file.header, st.outp.missingCode);
}

double gvdMissingCode(const engines::GvdHeader& header, double given) {
  if (given != kNoMissingCode) return given;
  double code = header.missing;
  for (double slot : header.codeSlots)
    if (slot > kUnsetCodeSlot) code = slot;
  return code;
}

int readGvdData(State& st, const std::string& path, engines::GvdFile& file) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (probe && !engines::isGvd(probe)) {
      st.units.writeLine(st.lunits.report, " The file is not a GALVIR system file!");
      return 1;
    }
  }
  try {
    file = engines::readGvdFile(path);
  } catch (const engines::IoError& e) {
    er(st, 2, 0, "The GVD data file could not be read:");
    return er(st, 2, 3, path + " (" + e.what() + ")");
  }
  return 0;
}

MomentSums::MomentSums(int nv)
    : nv_(std::max(nv, 0)),
      origin_(static_cast<size_t>(nv_), 0.0),
      sums_(static_cast<size_t>(nv_), 0.0),
      products_(static_cast<size_t>(nv_) * (nv_ + 1) / 2, 0.0) {}

void MomentSums::add(std::span<const double> x) {
  assert(x.size() >= static_cast<size_t>(nv_));
  if (n_ == 0) std::copy_n(x.begin(), nv_, origin_.begin());
  for (int i = 1; i <= nv_; ++i) {
    const double xi = x[static_cast<size_t>(i - 1)] - origin_[static_cast<size_t>(i - 1)];
    sums_[static_cast<size_t>(i - 1)] += xi;
    for (int j = 1; j <= i; ++j) {
      const double xj = x[static_cast<size_t>(j - 1)] - origin_[static_cast<size_t>(j - 1)];
      products_[static_cast<size_t>(engines::idx(i, j) - 1)] += xi * xj;
    }
  }
  ++n_;
}

void MomentSums::finish(std::span<double> means, std::span<double> covariances) const {
  assert(n_ >= 2 && means.size() >= static_cast<size_t>(nv_) &&
         covariances.size() >= products_.size());
  const double n = static_cast<double>(n_);
  for (int i = 1; i <= nv_; ++i) {
    const double mi = sums_[static_cast<size_t>(i - 1)] / n;
    for (int j = 1; j <= i; ++j) {
      const double mj = sums_[static_cast<size_t>(j - 1)] / n;
      const size_t k = static_cast<size_t>(engines::idx(i, j) - 1);
      covariances[k] = (products_[k] - n * mi * mj) / (n - 1.0);
    }
  }
  for (int i = 0; i < nv_; ++i)
    means[static_cast<size_t>(i)] = origin_[static_cast<size_t>(i)] + sums_[static_cast<size_t>(i)] / n;
}

int readra(State& st, std::span<const std::string> labels, int nv, int nl, double& cases,
           std::string& line, int& pos, int& len, int& kind, int& dunit, int unit,
           std::span<double> means, std::span<double> moments, double xmiss, int& missing,
           const engines::GvdFile* gvd, int group) {
  const int command = st.lunits.command;
  const bool inlineData = gvd == nullptr && unit == command;
  const size_t n = static_cast<size_t>(std::max(nv, 0));
  std::fill(means.begin(), means.end(), 0.0);
  std::fill(moments.begin(), moments.end(), 0.0);
  kind = -1;

  // the number of cases to read (0: up to the end of the data)
  const int64_t declared = engines::itrunc(cases);
  const int64_t target = gvd != nullptr ? declared : (declared > 0 ? declared + 1 : 0);

  std::vector<double> x(n, 0.0);
  MomentSums sums(nv);
  std::string format = "*";
  std::optional<engines::FortranFormat> compiled;
  const auto compile = [&]() -> bool {
    try {
      compiled = engines::FortranFormat::compile(trimmedText(format));
      return true;
    } catch (const engines::FormatError&) {
      er(st, 2, 1, "Error in format " + trimmedText(format));
      return false;
    }
  };
  // formatted reading of one case from the records next() gives
  const auto readFormatted = [&](const std::function<bool(std::string&)>& next) -> int {
    try {
      const auto items = compiled->read(next, std::vector<char>(n, 'd'));
      for (size_t i = 0; i < n && i < items.size(); ++i) x[i] = std::get<double>(items[i]);
      return 0;
    } catch (const engines::EndOfInput&) {
      return 2;
    } catch (const engines::FormatError&) {
      return 1;
    } catch (const engines::IoError&) {
      return 1;
    }
  };
  // an empty comma-separated field of a free-format record: the missing-value code where one
  // is given, else refused with its line and column
  struct EmptyRefused {};
  bool emptyTaken = false;
  int64_t fileLine = 0;  // records of a separate file read
  const auto fields = [&](std::string& record, int where, int64_t lineNo) -> bool {
    if (compiled) return true;
    const int column = firstEmptyField(record);
    if (column == 0) return true;
    if (xmiss == kNoMissingCode) {
      emptyFieldError(st, where, lineNo, record, column);
      return false;
    }
    record = filledFields(record, xmiss);
    emptyTaken = true;
    return true;
  };
  // the words of the records a free-format case of a separate file took (surplus values of
  // its last record are ignored by the list-directed read, with a warning)
  RecordWords caseWords;
  int lastWords = 0;       // the words of the last record read
  std::string lastRecord;  // the last record read, as it stood
  int64_t lastLine = 0;    // its line number (0: not known)
  const auto fileRecord = [&](std::string& record) {
    if (!plainRecord(st, unit, record)) return false;
    ++fileLine;
    lastRecord = record;
    lastLine = fileLine;
    if (!fields(record, unit, fileLine)) throw EmptyRefused{};
    if (!compiled) refuseNonValues(record);
    const RecordWords w = countWords(record);
    lastWords = w.count;
    caseWords.count += w.count;
    caseWords.listForms = caseWords.listForms || w.listForms;
    return true;
  };

  const auto commandRecord = [&](std::string& record) {
    int p = len + 1;
    if (readc(st, p, line, len, command) != 0) return false;
    record = line.substr(0, static_cast<size_t>(len));
    pos = len + 1;
    lastRecord = record;
    lastLine = currentLine(st, command);
    if (!fields(record, command, lastLine)) throw EmptyRefused{};
    refuseNonValues(record);
    return true;
  };
  engines::ListReader list(inlineData ? std::function<bool(std::string&)>(commandRecord)
                                      : std::function<bool(std::string&)>(fileRecord));
  // a value of the last record that is not a number: the word the reader quoted
  std::string badWord;
  const auto notNumber = [&](int where) {
    return rawValueRefused(st, badWord, lastRecord, where, lastLine);
  };
  // 4: the file ended inside the case (its values so far in caseWords)
  const auto readFileCase = [&](double* to, size_t count) -> int {
    caseWords = RecordWords{};
    try {
      list.readReals(to, count);
    } catch (const engines::EndOfInput&) {
      return caseWords.count > 0 && !caseWords.listForms ? 4 : 2;
    } catch (const engines::IoError& e) {
      const std::string what = e.what();
      const size_t open = what.find('"'), close = what.rfind('"');
      badWord = open < close ? what.substr(open + 1, close - open - 1) : what;
      return 1;
    } catch (const EmptyRefused&) {
      return 3;
    } catch (const engines::RefusedField& e) {
      rawFieldRefused(st, e.refusal, e.record, unit);
      return 3;
    }
    // a value that is no finite number ("NaN", "Inf") is refused as any other word
    if (!std::all_of(to, to + count, [](double v) { return std::isfinite(v); })) {
      badWord = firstNonNumber(lastRecord);
      if (badWord.empty()) badWord = "NaN";
      return 1;
    }
    if (!caseWords.listForms && caseWords.count > static_cast<int>(count)) {
      caseEndedInside(st, trimmedText(st.units.name(unit)), lastLine, lastWords,
                      caseWords.count - static_cast<int>(count));
      return 3;
    }
    return 0;
  };
  std::vector<std::string> names(labels.begin(), labels.begin() + std::min<size_t>(labels.size(), n + static_cast<size_t>(std::max(nl, 0))));
  // a separate file that ends inside a case: its values are not a whole number of cases
  const auto cutCase = [&](int64_t which, int values) {
    er(st, 2, 0, trimmedText(st.units.name(unit)) + " ends inside case " + std::to_string(which) + ": " +
                     std::to_string(values) + " of its " + std::to_string(nv) + " values are there.");
    return er(st, 2, 3, "Raw data must hold a whole number of cases of the observed variables.");
  };

  int64_t c = 0;
  try {
    openCaseFile(st, group, false);
    bool haveCase = false;

    // the first case
    if (gvd != nullptr) {
      if (gvd->header.ncases >= 1 && gvd->data.size() >= n) {
        std::copy_n(gvd->data.begin(), n, x.begin());
        haveCase = true;
      }
    } else {
      std::string first;
      std::string buffer;
      int bpos = 1, blen = 0;
      bool have = false;
      if (inlineData) {
        // the first line is taken as it stands: a blank line is not skipped
        have = readLine(st, line, len, command) == 0;
        pos = len + 1;
        if (have) first = line.substr(0, static_cast<size_t>(len));
        if (have && first.find(',') != std::string::npos && first[0] != '(' &&
            !fields(first, command, currentLine(st, command)))
          return 1;
      } else {
        try {
          have = plainRecord(st, unit, first);
        } catch (const engines::RefusedField& e) {
          return rawFieldRefused(st, e.refusal, e.record, unit);
        }
        if (have) ++fileLine;
        if (have && first.find(',') != std::string::npos && first.find('(') == std::string::npos &&
            !fields(first, unit, fileLine))
          return 1;
        int l = 0;
        engines::justl(first, static_cast<int>(first.size()), l);
        first.resize(static_cast<size_t>(l));
      }
      if (!have) {
        kind = sentence::Title;
        return tooFew(st, 0);
      }
      // a blank first line is no data: an empty word is not a number
      if (trimmedText(first).empty()) return illegal(st, unit);
      if (!first.empty() && first[0] == '(') {
        // a format: every case is read under it
        char letter = 'X';
        if (inlineData) {
          pos = 1;
          if (fmtrd(st, command, line, pos, len, format, letter) != 0) return 1;
        } else {
          buffer = first;
          blen = static_cast<int>(buffer.size());
          if (fmtrd(st, unit, buffer, bpos, blen, format, letter) != 0) return 1;
        }
        if (!compile()) return 1;
        if (!inlineData) {
          const int rc = readFormatted(fileRecord);
          if (rc == 1) return illegal(st, unit);
          haveCase = rc == 0;
          if (rc == 2) return tooFew(st, 0);
        }
      } else {
        const Parsed values = parseValues(first, static_cast<int>(first.size()), x);
        if (values.badAt != 0) {
          badWord = trimmedText(values.badWord);
          lastRecord = first;
          lastLine = inlineData ? currentLine(st, command) : fileLine;
          return notNumber(unit);
        }
        if (values.count > nv && !inlineData)
          return caseEndedInside(st, trimmedText(st.units.name(unit)), fileLine, values.count, values.count - nv);
        if (values.count > nv) {
          er(st, 2, 0, "The first line of the raw data holds more values than there are");
          return er(st, 2, 3, "variables: " + first.substr(0, 100));
        }
        if (inlineData) pos = len + 1;
        haveCase = true;
        if (values.count < nv) {
          if (inlineData) {
            try {
              list.readReals(x.data() + values.count, n - static_cast<size_t>(values.count));
            } catch (const engines::EndOfInput&) {
              haveCase = false;  // the data ended inside the first case
            } catch (const engines::IoError& e) {
              const std::string what = e.what();
              const size_t open = what.find('"'), close = what.rfind('"');
              badWord = open < close ? what.substr(open + 1, close - open - 1) : what;
              return notNumber(unit);
            } catch (const EmptyRefused&) {
              return 1;
            } catch (const engines::RefusedField& e) {
              return rawFieldRefused(st, e.refusal, e.record, command);
            }
            if (haveCase && !std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) {
              badWord = firstNonNumber(lastRecord);
              if (badWord.empty()) badWord = "NaN";
              return notNumber(unit);
            }
          } else {
            const int rc = readFileCase(x.data() + values.count, n - static_cast<size_t>(values.count));
            if (rc == 3) return 1;
            if (rc == 4) return cutCase(1, values.count + caseWords.count);
            if (rc == 1) return notNumber(unit);
            haveCase = rc == 0;  // 2: the data ended inside the first case
          }
        }
      }
    }

    // every case
    for (;;) {
      if (haveCase) {
        engines::ByteWriter& out = st.units.writer(kCaseUnit);
        for (double v : x) out.f64(v);
        if (missing == 0 && std::find(x.begin(), x.end(), xmiss) != x.end()) missing = 1;
        if (missing == 0) sums.add(x);
        ++c;
        if (target > 0 && c == target) break;
      }
      haveCase = false;
      std::fill(x.begin(), x.end(), 0.0);

      if (gvd != nullptr) {
        if (c >= gvd->header.ncases || gvd->data.size() < (static_cast<size_t>(c) + 1) * n) break;
        std::copy_n(gvd->data.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(c) * n), n,
                    x.begin());
        haveCase = true;
        continue;
      }
      if (!inlineData) {
        if (compiled) {
          const int rc = readFormatted(fileRecord);
          if (rc == 2) break;
          if (rc == 1) return illegal(st, unit);
        } else {
          const int rc = readFileCase(x.data(), n);
          if (rc == 2) break;
          if (rc == 4) return cutCase(c + 1, caseWords.count);
          if (rc == 3) return 1;
          if (rc == 1) return notNumber(unit);
        }
        haveCase = true;
        continue;
      }

      // inline data: a line that is a sentence ends the data
      pos = len + 1;
      if (readc(st, pos, line, len, command) != 0) {
        kind = sentence::Title;
        break;
      }
      const std::string asRead = line.substr(0, static_cast<size_t>(len));
      int lineKind = 0;
      const int rc = readli(st, names, 0, lineKind, line, pos, len, dunit, command, 1);
      if (rc == kReadliNotOpened) return 1;
      if (rc == kReadliEnd) {
        kind = sentence::Title;
        break;
      }
      if (lineKind != sentence::None) {
        kind = lineKind;
        break;
      }
      // the classifier squeezes runs of blanks: a data line is read as it stood, unless the
      // classifier carried a line out itself and returned the one after it
      std::string data = line.substr(0, static_cast<size_t>(len));
      if (squeezed(asRead) == data) data = asRead;
      pos = len + 1;
      if (!fields(data, command, currentLine(st, command))) return 1;
      if (compiled) {
        bool given = false;
        const int frc = readFormatted([&](std::string& record) {
          if (given) return false;
          given = true;
          record = data;
          return true;
        });
        if (frc != 0) return illegal(st, command);
        haveCase = true;
        continue;
      }
      const Parsed values = parseValues(data, static_cast<int>(data.size()), x);
      if (values.badAt == 1) {
        // a line that starts with a variable name is a relationship
        std::string word = trimmedText(values.badWord);
        if (word.size() > 8) word = word.substr(word.size() - 8);
        word = std::string(8 - word.size(), ' ') + word;
        int index = -1;
        if (!names.empty() && varnmr(st, index, names, static_cast<int>(names.size()), word, 2, 0) == 0) {
          kind = sentence::Relationships;
          pos = 1;
          break;
        }
        badWord = trimmedText(values.badWord);
        lastRecord = data;
        lastLine = currentLine(st, command);
        return notNumber(command);
      }
      if (values.badAt != 0) {
        badWord = trimmedText(values.badWord);
        lastRecord = data;
        lastLine = currentLine(st, command);
        return notNumber(command);
      }
      if (values.count < nv) return illegal(st, command);
      if (values.count > nv) return surplus(st, nv);
      haveCase = true;
    }
  } catch (const engines::IoError& e) {
    return er(st, 2, 1, std::string("The scratch file could not be written: ") + e.what());
  }

  if (emptyTaken)
    st.units.writeLine(st.lunits.report,
                       " NOTE: Empty fields of the raw data were read as the missing-value code.");
  if (c < 2) return tooFew(st, c);
  cases = static_cast<double>(c - 1);
  if (missing == 0) sums.finish(means, moments);
  return 0;
}

}  // namespace korvel
