#include "input/data_lines.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/files.h"
#include "input/asymptotic.h"
#include "input/case_sums.h"
#include "input/patterns.h"
#include "input/raw_data.h"
#include "missing/em_miss.h"
#include "output/messages.h"
#include "shared/characters.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/gvd.h"
#include "shared/io_error.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {

namespace {

// The whole cases of nv values that a record holds when each of its fields is a plain number
// (or an empty field, read as the missing-value code); -1 otherwise.
int64_t plainCases(std::string_view text, int nv) {
  if (nv <= 0 || engines::refusedField(text)) return -1;
  const auto values = static_cast<int64_t>(engines::recordValues(text));
  return values % nv == 0 ? values / nv : -1;
}

constexpr int kScratchUnit = kCaseUnit;
constexpr int32_t kUnselected = -999;

// Label-array entry of input label i (i = 1..NV+1; NV+1 is the constant).
int64_t inputLabel(const State& st, int nv, int i) {
  return static_cast<int64_t>(st.dim.slot(slot::VL)) + nv + i - 1;
}

// Entries first..first+n-1 lie in the label array before its format area (the last 80).
bool labelsFit(const State& st, int64_t first, int64_t n) {
  return first >= 1 && first + n - 1 <= st.labels.size() - 80;
}

std::string trimmedName(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// An 8-character label right-adjusted, NUL characters blanked.
std::string rightAdjusted(std::string s) {
  for (char& c : s)
    if (c == '\0') c = ' ';
  return engines::labelField(s, 8, true);
}

// Reads n labels into the label entries from first (fread kind 2).
int readLabels(State& st, MatrixInput& in, int unit, int64_t first, int n) {
  if (n <= 0) return 0;
  if (!labelsFit(st, first, n)) return er(st, 2, 1, "Not enough space for variable labels.");
  std::vector<std::string> labels(static_cast<size_t>(n)), wholes(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) labels[static_cast<size_t>(i)] = st.labels[first + i];
  FreadItems items;
  items.kind = Items::Labels;
  items.n = n;
  items.labels = labels;
  items.wholeLabels = wholes;
  if (fread(st, unit, in.line, in.pos, in.len, in.format, in.formLetter, in.rs, items) != 0)
    return 1;
  if (labelsCutAlike(st, labels, wholes, "labels") != 0) return 1;
  for (int i = 0; i < n; ++i) st.labels[first + i] = labels[static_cast<size_t>(i)];
  return 0;
}

// Reads n doubles into the work array from element first (fread kind 0).
int readDoubles(State& st, MatrixInput& in, int unit, int64_t first, int64_t n) {
  if (n <= 0) return 0;
  if (first < 1 || first + n - 1 > st.work.size()) {
    in.need = std::max(in.need, first + n - 1);
    return er(st, 2, 1, "Not enough space for the moment matrices.");
  }
  FreadItems items;
  items.kind = Items::Doubles;
  items.n = static_cast<int>(n);
  items.values = std::span<double>(st.work.at(first), static_cast<size_t>(n));
  return fread(st, unit, in.line, in.pos, in.len, in.format, in.formLetter, in.rs, items);
}

// A moment matrix of n values. A file of its own in free form that holds fewer or more values
// than NI asks for is refused with both counts.
int readMatrix(State& st, MatrixInput& in, int unit, int64_t first, int64_t n) {
  const int rc = readDoubles(st, in, unit, first, n);
  if (unit == st.lunits.command || n <= 0 || in.rs.form != 1 || in.formLetter == 'F') return rc;
  if (rc != 0 && in.rs.end != 1) return rc;
  double value = 0.0;
  FreadItems one;
  one.kind = Items::Doubles;
  one.n = 1;
  one.values = std::span<double>(&value, 1);
  one.endAllowed = true;
  // the values the file holds: those after the n read, or all of them when it ended early
  int64_t held = n;
  ReadState again;
  ReadState& rs = rc == 0 ? in.rs : again;
  if (rc != 0) {
    held = 0;
    st.units.rewind(unit);
  }
  std::string line;
  int pos = 1, len = 0;
  std::string format = "*";
  char letter = 'X';
  for (;;) {
    const int r = fread(st, unit, line, pos, len, format, letter, rs, one);
    if (r == 2) break;
    if (r != 0) return 1;
    ++held;
  }
  if (held == n) return 0;
  er(st, 2, 0, "The matrix file " + st.units.name(unit) + " holds " + std::to_string(held) + " values;");
  return er(st, 2, 3, "NI=" + std::to_string(st.dim.slot(slot::NV)) + " needs " + std::to_string(n) + ".");
}

// SE: the selected variables, by label or number (fread kind 3).
int readSelection(State& st, MatrixInput& in, int unit, int nv) {
  const bool am = st.dim.slot(slot::MA) == 5;
  const int count = am ? nv + 1 : nv;
  std::vector<int32_t> sel(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) sel[static_cast<size_t>(i - 1)] = st.work.getInt(in.sel, i);
  std::vector<std::string> names(static_cast<size_t>(nv));
  for (int i = 1; i <= nv; ++i)
    names[static_cast<size_t>(i - 1)] = st.labels[inputLabel(st, nv, i)];
  FreadItems items;
  items.kind = Items::Names;
  items.n = count;
  items.integers = sel;
  items.names = names;
  if (fread(st, unit, in.line, in.pos, in.len, in.format, in.formLetter, in.rs, items) != 0)
    return 1;
  for (int i = 1; i <= count; ++i) {
    int32_t v = sel[static_cast<size_t>(i - 1)];
    if (v == 0 && am) v = nv + 1;  // CONST under MA=AM
    if (v != kUnselected && (v < 1 || v > (am ? nv + 1 : nv))) {
      // an unknown name has been counted by the name lookup; a bad number is counted here
      if (v != -1)
        er(st, 2, 10, "The selected variable " + std::to_string(v) + " is not valid.");
      v = kUnselected;
    }
    st.work.setInt(in.sel, i, v);
  }
  in.seGiven = 1;
  return 0;
}

// AC, AV: the asymptotic covariance or variance matrix of the group.
int readAsymptotic(State& st, MatrixInput& in) {
  const int nv = st.dim.slot(slot::NV);
  const int64_t nv2 = static_cast<int64_t>(nv) * (nv + 1) / 2;
  if (st.group.w(1) > 1 && st.lw.w(1) == 0) {
    er(st, 2, 0, "An Asymptotic Covariance Matrix was to be read,");
    return er(st, 2, 3, "but was not present in the previous group.");
  }
  int64_t size = nv2;
  if (st.dim.slot(slot::MA) == 3) size = nv2 - nv;  // no diagonal under MA=KM
  if (st.lw.w(2) != 0) size = size * (size + 1) / 2;
  const int64_t words = nv2 * (nv2 + 1) / 2 + nv2;
  if (words > WorkArray::kMaxCount || in.last - size - 1 < 1)
    return er(st, 2, 1, "The asymptotic matrix does not fit into the work array.");
  st.lw.w(1) = static_cast<int32_t>(words);
  in.last -= size + 1;
  in.acSize = static_cast<int>(size);
  if (in.name.find_first_not_of(' ') == std::string::npos)
    return er(st, 2, 1, "No file is named for the asymptotic matrix.");
  int unit = 0;
  std::string name = trimmedName(in.name);
  if (lfile(st, unit, name, kLfileBinWfile) != 0) return 1;
  return wread(st, size, st.dim.slot(slot::MA), unit, in.last);
}

// The header and variables of a GVD data file named on an RA line: NV, NO, the labels and
// the design variables. Returns 0, or 1 after a fatal message.
int gvdHeader(State& st, MatrixInput& in, int unit, engines::GvdFile& file) {
  // the line loop opened the file as text on the data unit
  const bool opened = unit != st.lunits.command && st.units.connected(unit);
  std::string path = opened ? st.units.name(unit) : trimmedName(in.name);
  if (opened) st.units.close(unit);
  if (!opened) path = engines::resolveName(path, st.curdir.text);
  if (readGvdData(st, path, file) != 0) return 1;
  gvdDesign(st, file, in.reWord == 1);
  const int nvFile = static_cast<int>(file.vars.size());

  const int ni = st.dim.slot(slot::NV);
  if (nvFile > ni) {
    for (const std::string& rec :
         engines::fwrite("(' ERROR: The number of variables (',I5,') specified in',/,"
                         "' the syntax file is different from the actual number (',I5,')',/,"
                         "' which appears in the .GVD file')",
                         {int64_t{ni}, int64_t{nvFile}}))
      st.units.writeLine(st.lunits.report, rec);
    erstop(st);
  }
  if (nvFile < ni) {
    // the group goes on with the file's variables
    st.dim.slot(slot::NV) = nvFile;
    st.dim.slot(slot::NV2) = nvFile * (nvFile + 1) / 2;
    layoutMomentBlock(in, nvFile);
    if (startGroupData(st, in) != 0) return 1;
  }
  st.dim.slot(slot::NOBS) = file.header.ncases;
  if (!labelsFit(st, inputLabel(st, nvFile, 1), nvFile))
    return er(st, 2, 1, "Not enough space for variable labels.");
  for (int i = 1; i <= nvFile; ++i)
    st.labels[inputLabel(st, nvFile, i)] =
        rightAdjusted(file.vars[static_cast<size_t>(i - 1)].name);
  return 0;
}

// RA: the raw data of one group from the command input, a text file or a GVD data file (given:
// the cases of a GVD file already read), read in steps: the source, the cases and their sums,
// the rest of the data after NO= cases, the notes, and the moments (or the missing-data step).
class RawGroup {
public:
  RawGroup(State& st, MatrixInput& in, int unit, const engines::GvdFile* given)
      : st_(st), in_(in), unit_(unit), given_(given) {}

  int run() {
    if (source() != 0) return 1;
    nv_ = st_.dim.slot(slot::NV);
    if (multilevel_) return multilevelGroup();
    start();
    if (readAll() != 0) return 1;
    notes();
    sums_->store(st_.work.at(in_.me), st_.work.at(in_.s));
    return moments();
  }

private:
  // the cases of plain records are taken this many at a time
  static constexpr int64_t kBlockCases = 64;
  // the reading stopped at a missing value (cases not kept): it starts again, keeping them
  static constexpr int kRestart = 3;

  // where the reading of a text file stands (at: the unit's position), to go back to
  struct Mark {
    ReadState rs;
    std::string format;
    char formLetter;
    int64_t at;
  };

  // The kind of data, the scratch file of the cases, and a GVD file's header.
  int source() {
    multilevel_ = st_.korvelMsem.w(6) == 1 && given_ == nullptr;
    if (multilevel_) {
      missing_ = 1;
      st_.missfile.w(1) = 0;
    } else {
      st_.missfile.w(1) = 1;
    }
    std::string upperName = in_.name;
    for (char& c : upperName)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    gvd_ = given_ != nullptr || upperName.find(".GVD") != std::string::npos;

    if (multilevel_ && !gvd_ && unit_ == st_.lunits.command)
      return er(st_, 2, 1, "The raw data of a multilevel problem must be read from a file.");
    try {
      openCaseFile(st_, st_.group.w(1), multilevel_);
    } catch (const engines::IoError& e) {
      return er(st_, 2, 1, std::string("The scratch file could not be written: ") + e.what());
    }

    if (given_ != nullptr) {
      file_ = *given_;
      st_.dim.slot(slot::NOBS) = file_.header.ncases;
    } else if (gvd_ && gvdHeader(st_, in_, unit_, file_) != 0) {
      return 1;
    }
    return 0;
  }

  EmGroup emGroup(int64_t cases) {
    EmGroup g;
    g.group = static_cast<int>(st_.group.w(1));
    g.dataUnit = unit_;
    g.dataName = unit_ == st_.lunits.command && !gvd_ ? std::string() : trimmedName(in_.name);
    g.callerKind = 1;
    g.nv = nv_;
    g.cases = cases;
    for (int i = 1; i <= nv_; ++i) g.names.push_back(trimmedName(st_.labels[inputLabel(st_, nv_, i)]));
    g.means = std::span<double>(st_.work.at(in_.me), static_cast<size_t>(nv_));
    g.cov = std::span<double>(st_.work.at(in_.s), static_cast<size_t>(nv_) * (nv_ + 1) / 2);
    return g;
  }

  // the multilevel phase reads the file itself
  int multilevelGroup() {
    if (!gvd_ && st_.units.connected(unit_)) st_.units.rewind(unit_);
    in_.pos = in_.len + 1;
    EmGroup g = emGroup(0);
    return em_miss(st_, g);
  }

  // The moments cleared and the reading set up.
  void start() {
    const int64_t nv2 = static_cast<int64_t>(nv_) * (nv_ + 1) / 2;
    // S and the means are cleared; the selection list keeps an SE line given before
    st_.work.zero(in_.s, nv2);
    st_.work.zero(in_.me, nv_);
    // the sums are taken about the first case, which keeps them accurate for data far from 0
    x_.assign(static_cast<size_t>(nv_), 0.0);
    origin_.assign(static_cast<size_t>(nv_), 0.0);
    // NO= of the group's own DA line reads at most so many cases; without it the whole file
    no_ = in_.noGiven != 0 ? std::max(0, st_.dim.slot(slot::NOBS)) : 0;
    code_ = st_.outp.missingCode;
    perCase_ = static_cast<size_t>(nv_);
  }

  Mark markAt(int64_t at) const { return Mark{in_.rs, in_.format, in_.formLetter, at}; }

  int goBackTo(const Mark& m) {
    in_.rs = m.rs;
    in_.format = m.format;
    in_.formLetter = m.formLetter;
    try {
      st_.units.seek(unit_, m.at);
    } catch (const engines::IoError& e) {
      return er(st_, 2, 1, std::string("The raw data could not be read again: ") + e.what());
    }
    return 0;
  }

  // The scratch file keeps the cases for the missing-data step and the full-information fit,
  // which read it back. A complete last group of a separate text file, without design weights
  // and without an earlier group's full-information fit, is read by neither: its cases are not
  // written unless a missing value turns up, and then the file is read again from where it
  // began, with every case kept.
  int readAll() {
    const bool mayDrop = !gvd_ && unit_ != st_.lunits.command && missing_ == 0 &&
                         st_.group.w(1) >= st_.dim.slot(slot::NG) && st_.weighting.w(1) == 0 &&
                         st_.weighting.w(2) == 0 && st_.weighting.w(3) == 0 &&
                         st_.mlmiss.pass() == 0;
    int64_t startAt = -1;
    try {
      if (mayDrop) startAt = st_.units.tell(unit_);
    } catch (const engines::IoError&) {
      startAt = -1;
    }
    int rc = 0;
    if (startAt >= 0) {
      const Mark mark = markAt(startAt);
      rc = readCases(false);
      if (rc == kRestart) {
        if (goBackTo(mark) != 0) return 1;
        rc = readCases(true);
      }
    } else {
      rc = readCases(true);
    }
    return rc != 0 ? 1 : 0;
  }

  // Cases of whole records: false when a missing value turns up and the cases are not kept
  // (mayMiss unset: no value equals the missing-value code).
  bool takeCases(const double* values, size_t cases, bool mayMiss, bool keep) {
    if (keep) st_.units.writer(kScratchUnit).f64s(values, cases * perCase_);
    if (n_ == 0) std::copy_n(values, perCase_, origin_.begin());
    if (missing_ == 0) {
      size_t complete = cases;  // the cases before the first with a missing value
      const bool any = mayMiss && engines::anyEqual(values, cases * perCase_, code_);
      for (size_t c = 0; any && c < cases && complete == cases; ++c) {
        const double* v = values + c * perCase_;
        if (std::find(v, v + perCase_, code_) != v + perCase_) complete = c;
      }
      if (complete < cases && !keep) return false;
      sums_->addBlock(values, complete, origin_.data());
      if (complete < cases) missing_ = 1;
    }
    n_ += static_cast<int64_t>(cases);
    return true;
  }

  // Reads the cases; with keep unset none is written to the scratch file, and the reading
  // stops (kRestart) at the first missing value, whose group the missing-data step reads back.
  int readCases(bool keep) {
    sums_.emplace(perCase_, static_cast<size_t>(kBlockCases));
    n_ = 0;
    unread_ = 0;
    const engines::Take take = [&](const double* values, size_t cases, bool mayMiss) {
      return takeCases(values, cases, mayMiss, keep);
    };
    // a large file's plain records are read on several threads, once
    bool parallelTried = gvd_ || nv_ <= 0;
    try {
      for (;;) {
        if (no_ > 0 && n_ >= no_) {
          if (restWhole(unread_) != 0) return 1;
          // repetitions (RP) read the file NO cases at a time: the rest is theirs
          if (st_.rep.w(1) > 1) unread_ = 0;
          break;
        }
        if (!parallelTried) {
          bool refused = false;
          int64_t got = 0;
          try {
            got = freadRecordsParallel(st_, unit_, in_.format, in_.formLetter, in_.rs, nv_,
                                       no_ > 0 ? no_ - n_ : std::numeric_limits<int64_t>::max(),
                                       kBlockCases, code_, take, refused);
          } catch (const engines::IoError& e) {
            return er(st_, 2, 1, std::string("The raw data could not be read: ") + e.what());
          }
          if (refused) return kRestart;
          if (got >= 0) parallelTried = true;
          if (got > 0) continue;
        }
        if (!gvd_ && nv_ > 0) {
          const int64_t most = no_ > 0 ? std::min(kBlockCases, no_ - n_) : kBlockCases;
          const int64_t got = freadRecords(st_, unit_, in_.format, in_.formLetter, in_.rs, nv_, most, block_);
          if (got > 0) {
            if (!takeCases(block_.data(), static_cast<size_t>(got), true, keep)) return kRestart;
            continue;
          }
        }
        std::fill(x_.begin(), x_.end(), 0.0);
        if (gvd_) {
          if (n_ >= file_.header.ncases) break;
          std::copy_n(file_.data.begin() + n_ * nv_, nv_, x_.begin());
        } else {
          const int rc = readCase();
          if (rc == 2) break;  // the data file has ended
          if (rc != 0) return 1;
        }
        if (keep) st_.units.writer(kScratchUnit).f64s(x_.data(), x_.size());
        if (std::find(x_.begin(), x_.end(), code_) != x_.end()) {
          if (!keep) return kRestart;
          missing_ = 1;
        }
        if (n_ == 0) origin_ = x_;
        if (missing_ == 0) sums_->add(x_, origin_);
        ++n_;
      }
    } catch (const engines::IoError& e) {
      return er(st_, 2, 1, std::string("The scratch file could not be written: ") + e.what());
    }
    return 0;
  }

  // One case of text data into x: 0, 2 at the end of the data file, 1 after a message.
  int readCase() {
    FreadItems items;
    items.kind = Items::Doubles;
    items.n = nv_;
    items.values = x_;
    items.endAllowed = unit_ != st_.lunits.command;
    items.csvFields = true;
    if (code_ != kNoMissingCode) items.emptyCode = code_;
    items.emptyTaken = &emptyTaken_;
    in_.rs.leftOver = 0;
    const int rc = fread(st_, unit_, in_.line, in_.pos, in_.len, in_.format, in_.formLetter, in_.rs, items);
    if (rc == 2) return 2;
    if (rc != 0 && in_.rs.end == 1 && in_.rs.leftOver > 0) {
      // the file ended inside a case: its values are not a whole number of cases
      const long long left = in_.rs.leftOver;
      return er(st_, 2, 3, trimmedName(in_.name) + " holds " +
                               std::to_string(n_ * nv_ + left) + " values: " + std::to_string(n_) +
                               " cases of " + std::to_string(nv_) + " and " +
                               std::to_string(left) + " left over.");
    }
    return rc != 0 ? 1 : 0;
  }

  // NO cases read from a text file in free form that end inside a line: a value too many or
  // too few before them shifts every case after it, and the file is refused unless the rest
  // of it is whole cases. The rest of a separate file is counted for the report (the cases
  // left unread), then the file goes on from where the cases ended, for a later group that
  // reads on. more: the cases counted, -1 when the rest is not plain records to count.
  int restWhole(int64_t& more) {
    more = -1;
    if (gvd_) {
      more = file_.header.ncases - n_;
      return 0;
    }
    if (nv_ <= 0) return 0;
    if (unit_ == st_.lunits.command) return restOfStatement(more);
    int p = in_.rs.pos;
    while (p <= in_.rs.len && static_cast<size_t>(p) <= in_.rs.line.size() &&
           (in_.rs.line[static_cast<size_t>(p - 1)] == ' ' || in_.rs.line[static_cast<size_t>(p - 1)] == ','))
      ++p;
    const bool inside = in_.rs.form == 1 && p <= in_.rs.len && static_cast<size_t>(p) <= in_.rs.line.size();
    int64_t at = -1;
    try {
      at = st_.units.tell(unit_);
    } catch (const engines::IoError&) {
      return 0;
    }
    const Mark mark = markAt(at);
    more = 0;
    if (!inside) {
      countRecords(more);
      return goBackTo(mark);
    }
    std::vector<double> rest(perCase_);
    for (;;) {
      const int64_t got = freadRecords(st_, unit_, in_.format, in_.formLetter, in_.rs, nv_,
                                       kBlockCases, block_);
      if (got > 0) {
        more += got;
        continue;
      }
      FreadItems items;
      items.kind = Items::Doubles;
      items.n = nv_;
      items.values = rest;
      items.endAllowed = true;
      items.csvFields = true;
      if (code_ != kNoMissingCode) items.emptyCode = code_;
      in_.rs.leftOver = 0;
      const int rc =
          fread(st_, unit_, in_.line, in_.pos, in_.len, in_.format, in_.formLetter, in_.rs, items);
      if (rc == 2) return goBackTo(mark);
      if (rc != 0 && in_.rs.end == 1 && in_.rs.leftOver > 0) {
        const int64_t values = (n_ + more) * nv_ + in_.rs.leftOver;
        return er(st_, 2, 3, trimmedName(in_.name) + " holds " + std::to_string(values) +
                                 " values: " + std::to_string(values / nv_) + " cases of " +
                                 std::to_string(nv_) + " and " +
                                 std::to_string(values % nv_) + " left over.");
      }
      if (rc != 0) return 1;
      ++more;
    }
  }

  // Without a message: whole plain records, and a record freadRecords leaves (one that ends
  // its buffer) read as a line of whole cases; anything else is not counted (more -1).
  void countRecords(int64_t& more) {
    try {
      for (;;) {
        const int64_t got = freadRecords(st_, unit_, in_.format, in_.formLetter, in_.rs, nv_, kBlockCases, block_);
        if (got > 0) {
          more += got;
          continue;
        }
        std::string record;
        if (!st_.units.readLine(unit_, record)) break;
        const int64_t cases = plainCases(record, nv_);
        if (cases < 0) {
          more = -1;
          break;
        }
        more += cases;
      }
    } catch (const engines::IoError&) {
      more = -1;
    }
  }

  // NO cases of data in the command file that end inside its line: the values after them on
  // the line are whole cases left unread (said in the report), or the data are refused: a
  // value too many or too few shifts every case.
  int restOfStatement(int64_t& more) {
    more = 0;
    const std::string text = in_.line.substr(0, static_cast<size_t>(std::clamp(in_.len, 0, static_cast<int>(in_.line.size()))));
    const size_t from = static_cast<size_t>(std::clamp(in_.pos, 1, static_cast<int>(text.size()) + 1) - 1);
    int64_t values = 0;
    for (size_t c = from; c < text.size();) {
      while (c < text.size() && (text[c] == ' ' || text[c] == ',')) ++c;
      if (c >= text.size()) break;
      ++values;
      while (c < text.size() && text[c] != ' ' && text[c] != ',') ++c;
    }
    if (values % nv_ == 0) {
      more = values / nv_;
      restLine_ = currentLine(st_, unit_);
      return 0;
    }
    const int64_t at = currentLine(st_, unit_);
    const std::string file = trimmedName(st_.units.name(unit_));
    const std::string where = at > 0 ? "Line " + std::to_string(at) + " of " + file : "The last line of raw data in " + file;
    er(st_, 2, 0, where + " holds " + std::to_string(values) + (values == 1 ? " value" : " values") + " after the NO=" +
                      std::to_string(no_) + " cases read: not whole cases of " + std::to_string(nv_) + ".");
    return er(st_, 2, 3, "A value too many or too few shifts every case after it: check the data or NO=.");
  }

  // A NO= smaller than the data: the report says how much of them was left unread; empty
  // fields read as the missing-value code are said once.
  void notes() {
    if (unread_ != 0 && (unit_ != st_.lunits.command || unread_ > 0)) {
      const int groups = st_.dim.slot(slot::NG);
      const bool command = unit_ == st_.lunits.command;
      const std::string source = command ? "the raw data in " + trimmedName(st_.units.name(unit_)) : trimmedName(in_.name);
      std::string text = std::string(" NOTE: ") + (groups > 1 ? "Group " + std::to_string(st_.group.w(1)) + ", " : "") +
                         "NO=" + std::to_string(no_) + ": the first " + std::to_string(n_) +
                         " cases of " + source + " were read; ";
      if (command) {
        text += std::to_string(unread_) + (unread_ == 1 ? " case" : " cases") + " after them on" +
                (restLine_ > 0 ? " line " + std::to_string(restLine_) : " their line") +
                (unread_ == 1 ? " was" : " were") + " left unread.";
      } else {
        text += unread_ > 0 ? std::to_string(unread_) + (unread_ == 1 ? " case" : " cases") + " of the file " +
                                  (unread_ == 1 ? "was" : "were") + " left unread."
                            : "the data after them were left unread.";
      }
      st_.units.writeLine(st_.lunits.report, "");
      st_.units.writeLine(st_.lunits.report, text);
    }
    if (emptyTaken_)
      st_.units.writeLine(st_.lunits.report,
                          " NOTE: Empty fields of the raw data were read as the missing-value code.");
  }

  // The group's means and covariances from the sums, or through the missing-data step.
  int moments() {
    // no moments can be computed from fewer than two cases
    if (n_ < 2) return tooFewCases(st_, n_);
    double& cell = st_.work[static_cast<int64_t>(st_.dim.slot(slot::OBS))];
    cell = static_cast<double>(std::max<int64_t>(n_ - 1, 1));
    st_.usefiml.w(1) = 0;
    if (st_.weighting.w(1) != 0 || st_.weighting.w(2) != 0 || st_.weighting.w(3) != 0) {
      st_.usefiml.w(1) = 1;
      missing_ = 1;
    }
    st_.mlmiss.w(1) = 0;
    st_.mlmiss.w(2) = 0;

    // once an earlier group has turned the full-information fit on, a complete group goes
    // through the missing-data step too
    if (missing_ == 0 && st_.mlmiss.pass() == 1) missing_ = 1;
    if (missing_ == 0) {
      const double dn = static_cast<double>(n_);
      const double c = cell;
      for (int i = 1; i <= nv_; ++i) st_.work[in_.me + i - 1] /= dn;
      for (int i = 1; i <= nv_; ++i) {
        const double mi = st_.work[in_.me + i - 1];
        for (int j = 1; j <= i; ++j) {
          double& sij = st_.work[in_.s + engines::idx(i, j) - 1];
          sij = (sij - dn * mi * st_.work[in_.me + j - 1]) / c;
        }
      }
      for (int i = 1; i <= nv_; ++i) st_.work[in_.me + i - 1] += origin_[static_cast<size_t>(i - 1)];
    } else {
      st_.dataformat.word101 = in_.rs.form;
      EmGroup eg = emGroup(n_);
      if (em_miss(st_, eg) != 0) return 1;
      n_ = eg.cases;
      cell = static_cast<double>(std::max<int64_t>(n_ - 1, 1));
      if (missing_ == 0 && st_.units.connected(kScratchUnit)) st_.units.rewind(kScratchUnit);
      if (missing_ == 1 && st_.outp.ime() == 0) st_.mlmiss.pass() = 1;
    }

    in_.pos = 1025;
    in_.meansPresent = 1;
    in_.rawData = 1;
    st_.dim.slot(slot::NOBS) = static_cast<int32_t>(std::min<int64_t>(n_, 2147483647));
    return 0;
  }

  State& st_;
  MatrixInput& in_;
  const int unit_;
  const engines::GvdFile* const given_;
  bool multilevel_ = false;
  bool gvd_ = false;
  int missing_ = 0;
  engines::GvdFile file_;
  int nv_ = 0;
  std::vector<double> x_, origin_;
  std::optional<CaseSums> sums_;
  int64_t no_ = 0;
  double code_ = 0.0;
  bool emptyTaken_ = false;  // an empty field was read as the missing-value code
  int64_t n_ = 0;
  // cases of plain records taken straight from the buffer of a text file
  std::vector<double> block_;
  size_t perCase_ = 0;
  int64_t unread_ = 0;  // cases of the data after the NO cases read (-1: more data, not counted)
  int64_t restLine_ = 0;  // the line of the command file where NO cases ended
};

int readRaw(State& st, MatrixInput& in, int unit, const engines::GvdFile* given = nullptr) {
  return RawGroup(st, in, unit, given).run();
}

}  // namespace

void layoutMomentBlock(MatrixInput& in, int nv) {
  const int64_t n = nv > 0 ? nv : 0;
  in.sel = in.mem - n;  // NV doubles from MEM - NV (the driver reads the list there)
  if (n == 0) in.sel = in.mem;
  in.s = in.sel - n * (n + 1) / 2;
  in.sd = in.s - (n + 1);
  in.me = in.sd - (n + 1);
  in.last = std::min(in.s - 3 * n, in.me - 1);
  in.blockNv = n;
}

int checkMomentBlock(State& st, MatrixInput& in) {
  const int64_t nv = st.dim.slot(slot::NV);
  if (nv < 0) return er(st, 2, 1, "NI less than 0.");
  if (nv == 0) return er(st, 2, 1, "NI not specified.");
  // SEL holds NV + 1 integers, two to a double; SD and ME NV + 1 doubles each
  const int64_t top = std::max({in.s + nv * (nv + 1) / 2, in.sd + nv + 1, in.me + nv + 1,
                                in.sel + (nv + 2) / 2}) - 1;
  if (nv <= in.blockNv && std::min({in.sel, in.s, in.sd, in.me}) >= 1 && top <= st.work.size())
    return 0;
  // a work array never holds more than kMaxCount elements: a larger top is only "more"
  in.need = std::max(in.need, std::min(top, WorkArray::kMaxCount + 1));
  return er(st, 2, 1, "Not enough space for the moment matrices.");
}

int startGroupData(State& st, MatrixInput& in) {
  Dim& d = st.dim;
  const int nv = d.slot(slot::NV);
  const int64_t nv2 = static_cast<int64_t>(nv) * (nv + 1) / 2;
  assert(in.me >= 1 && in.sel + (nv + 1) / 2 <= st.work.size() + 1);
  if (st.opts.w(3) == 0) {
    in.meansPresent = 0;
    st.work.zero(in.s, nv2);
    for (int i = 1; i <= nv + 1; ++i) st.work.setInt(in.sel, i, 0);
    st.work.zero(in.me, nv);
    st.work[in.me + nv] = 1.0;  // the mean of the constant
  }
  in.seGiven = 0;
  in.leGiven = 0;
  in.lkGiven = 0;
  d.slot(slot::LUN) = st.lunits.command;

  if (in.estimate == 0) {
    // the partition of a problem without a model: one augmented matrix per group
    const int64_t ng = d.slot(slot::NG);
    const int64_t g = st.group.w(1);
    const int64_t piece = (static_cast<int64_t>(nv) + 1) * (nv + 2) / 2;
    const int64_t s = 3 * ng + (g - 1) * piece + 1;
    const int64_t isol = 3 * ng + ng * piece + 1;
    if (isol > WorkArray::kMaxCount) {
      in.need = isol;
      return er(st, 2, 1, "Not enough space for the moment matrices.");
    }
    d.slot(slot::S) = static_cast<int32_t>(s);
    d.slot(slot::ISOL) = static_cast<int32_t>(isol);
    st.group.w(2) = static_cast<int32_t>(isol);
    in.need = std::max(in.need, isol);
  }

  if (!labelsFit(st, inputLabel(st, nv, 1), nv + 1))
    return er(st, 2, 1, "Not enough space for variable labels.");
  for (int i = 1; i <= nv + 1; ++i) {
    if (st.opts.w(3) == 0) {
      st.work[in.sd + i - 1] = 1.0;
      st.labels[inputLabel(st, nv, i)] = plab(i, "VAR");
    }
    st.work.setInt(in.sel, i, kUnselected);
  }
  st.work.setInt(in.sel, nv + 1, nv + 1);
  st.labels[inputLabel(st, nv, nv + 1)] = "  CONST.";
  return 0;
}

int spssRawData(State& st, MatrixInput& in, const engines::GvdFile& cases) {
  if (static_cast<int>(cases.vars.size()) != st.dim.slot(slot::NV))
    return er(st, 2, 1, "The SPSS file's variables do not match its cases.");
  const int pos = in.pos;
  const int rc = readRaw(st, in, st.dim.slot(slot::LUN), &cases);
  in.pos = pos;
  return rc;
}

int dataLine(State& st, MatrixInput& in, int kind) {
  const Dim& d = st.dim;
  const int nv = d.slot(slot::NV);
  const int unit = d.slot(slot::LUN);
  const bool am = d.slot(slot::MA) == 5;
  if (kind != lk::LA && kind != lk::LE && kind != lk::LK && checkMomentBlock(st, in) != 0) return 1;
  switch (kind) {
    case lk::LA:
      if (readLabels(st, in, unit, inputLabel(st, nv, 1), nv) != 0) return 1;
      in.pos = in.len + 1;
      return 0;
    case lk::LE:
    case lk::LK: {
      if (in.estimate == 0) return er(st, 2, 1, "MO line missing or out of order");
      // over the constant's label, one entry further under MA=AM; the LK labels behind NE
      int64_t first = inputLabel(st, nv, nv + 1) + (am ? 1 : 0);
      if (kind == lk::LK) first += d.slot(slot::M);
      const int n = kind == lk::LE ? d.slot(slot::M) : d.slot(slot::N);
      if (readLabels(st, in, unit, first, n) != 0) return 1;
      (kind == lk::LE ? in.leGiven : in.lkGiven) = 1;
      if (st.group.w(1) == 1) (kind == lk::LE ? in.leGroup1 : in.lkGroup1) = 1;
      in.pos = in.len + 1;
      return 0;
    }
    case lk::MM:
    case lk::CM:
    case lk::KM:
      if (readMatrix(st, in, unit, in.s, static_cast<int64_t>(nv) * (nv + 1) / 2) != 0) return 1;
      if (kind == lk::MM) in.mmGiven = 1;
      if (in.foFlag != 0) in.pos = 1025;
      return 0;
    case lk::SD:
      if (readDoubles(st, in, unit, in.sd, nv) != 0) return 1;
      in.sdPresent = 1;
      return 0;
    case lk::ME:
      if (readDoubles(st, in, unit, in.me, nv) != 0) return 1;
      in.meansPresent = 1;
      return 0;
    case lk::SE:
      return readSelection(st, in, unit, nv);
    case lk::AC:
    case lk::AV:
      return readAsymptotic(st, in);
    case lk::RA:
      return readRaw(st, in, unit);
    default:
      assert(false && "not a data line");
      return 0;
  }
}

}  // namespace korvel
