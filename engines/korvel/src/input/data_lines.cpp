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

// RA: raw data from the command input, a text file or a GVD data file (given: the cases of a
// GVD file already read).
int readRaw(State& st, MatrixInput& in, int unit, const engines::GvdFile* given = nullptr) {
  const bool multilevel = st.korvelMsem.w(6) == 1 && given == nullptr;
  int missing = 0;
  if (multilevel) {
    missing = 1;
    st.missfile.w(1) = 0;
  } else {
    st.missfile.w(1) = 1;
  }
  std::string upperName = in.name;
  for (char& c : upperName)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  const bool gvd = given != nullptr || upperName.find(".GVD") != std::string::npos;

  if (multilevel && !gvd && unit == st.lunits.command)
    return er(st, 2, 1, "The raw data of a multilevel problem must be read from a file.");
  try {
    openCaseFile(st, st.group.w(1), multilevel);
  } catch (const engines::IoError& e) {
    return er(st, 2, 1, std::string("The scratch file could not be written: ") + e.what());
  }

  engines::GvdFile file;
  if (given != nullptr) {
    file = *given;
    st.dim.slot(slot::NOBS) = file.header.ncases;
  } else if (gvd && gvdHeader(st, in, unit, file) != 0) {
    return 1;
  }
  const int nv = st.dim.slot(slot::NV);

  const auto emGroup = [&](int64_t cases) {
    EmGroup g;
    g.group = static_cast<int>(st.group.w(1));
    g.dataUnit = unit;
    g.dataName = unit == st.lunits.command && !gvd ? std::string() : trimmedName(in.name);
    g.callerKind = 1;
    g.nv = nv;
    g.cases = cases;
    for (int i = 1; i <= nv; ++i) g.names.push_back(trimmedName(st.labels[inputLabel(st, nv, i)]));
    g.means = std::span<double>(st.work.at(in.me), static_cast<size_t>(nv));
    g.cov = std::span<double>(st.work.at(in.s), static_cast<size_t>(nv) * (nv + 1) / 2);
    return g;
  };
  if (multilevel) {
    // the multilevel phase reads the file itself
    if (!gvd && st.units.connected(unit)) st.units.rewind(unit);
    in.pos = in.len + 1;
    EmGroup g = emGroup(0);
    return em_miss(st, g);
  }

  const int64_t nv2 = static_cast<int64_t>(nv) * (nv + 1) / 2;
  // S and the means are cleared; the selection list keeps an SE line given before
  st.work.zero(in.s, nv2);
  st.work.zero(in.me, nv);
  // the sums are taken about the first case, which keeps them accurate for data far from 0
  std::vector<double> x(static_cast<size_t>(nv)), origin(static_cast<size_t>(nv));
  std::optional<CaseSums> sums;
  // NO= of the group's own DA line reads at most so many cases; without it the whole file
  const int64_t no = in.noGiven != 0 ? std::max(0, st.dim.slot(slot::NOBS)) : 0;
  const double code = st.outp.missingCode;
  bool emptyTaken = false;  // an empty field was read as the missing-value code
  int64_t n = 0;
  // cases of plain records taken straight from the buffer of a text file
  std::vector<double> block;
  const size_t perCase = static_cast<size_t>(nv);
  constexpr int64_t kBlockCases = 64;
  constexpr int kRestart = 3;
  // where the reading of a text file stands (at: the unit's position), to go back to
  struct Mark {
    ReadState rs;
    std::string format;
    char formLetter;
    int64_t at;
  };
  const auto markAt = [&](int64_t at) { return Mark{in.rs, in.format, in.formLetter, at}; };
  const auto goBackTo = [&](const Mark& m) -> int {
    in.rs = m.rs;
    in.format = m.format;
    in.formLetter = m.formLetter;
    try {
      st.units.seek(unit, m.at);
    } catch (const engines::IoError& e) {
      return er(st, 2, 1, std::string("The raw data could not be read again: ") + e.what());
    }
    return 0;
  };
  int64_t unread = 0;  // cases of the file after the NO cases read (-1: more data, not counted)
  // Reads the cases; with keep unset none is written to the scratch file, and the reading
  // stops (kRestart) at the first missing value, whose group the missing-data step reads back.
  const auto readCases = [&](bool keep) -> int {
    sums.emplace(perCase, static_cast<size_t>(kBlockCases));
    n = 0;
    unread = 0;
    // cases of whole records: false when a missing value turns up and the cases are not kept
    // (mayMiss unset: no value equals the missing-value code)
    const engines::Take takeCases = [&](const double* values, size_t cases, bool mayMiss) {
      if (keep) st.units.writer(kScratchUnit).f64s(values, cases * perCase);
      if (n == 0) std::copy_n(values, perCase, origin.begin());
      if (missing == 0) {
        size_t complete = cases;  // the cases before the first with a missing value
        const bool any = mayMiss && engines::anyEqual(values, cases * perCase, code);
        for (size_t c = 0; any && c < cases && complete == cases; ++c) {
          const double* v = values + c * perCase;
          if (std::find(v, v + perCase, code) != v + perCase) complete = c;
        }
        if (complete < cases && !keep) return false;
        sums->addBlock(values, complete, origin.data());
        if (complete < cases) missing = 1;
      }
      n += static_cast<int64_t>(cases);
      return true;
    };
    // a large file's plain records are read on several threads, once
    bool parallelTried = gvd || nv <= 0;
    // NO cases read from a text file in free form that end inside a line: a value too many or
    // too few before them shifts every case after it, and the file is refused unless the rest
    // of it is whole cases. The rest of a separate file is counted for the report (the cases
    // left unread), then the file goes on from where the cases ended, for a later group that
    // reads on. more: the cases counted, -1 when the rest is not plain records to count.
    const auto restWhole = [&](int64_t& more) -> int {
      more = -1;
      if (gvd) {
        more = file.header.ncases - n;
        return 0;
      }
      if (nv <= 0 || unit == st.lunits.command) return 0;
      int p = in.rs.pos;
      while (p <= in.rs.len && static_cast<size_t>(p) <= in.rs.line.size() &&
             (in.rs.line[static_cast<size_t>(p - 1)] == ' ' || in.rs.line[static_cast<size_t>(p - 1)] == ','))
        ++p;
      const bool inside = in.rs.form == 1 && p <= in.rs.len && static_cast<size_t>(p) <= in.rs.line.size();
      int64_t at = -1;
      try {
        at = st.units.tell(unit);
      } catch (const engines::IoError&) {
        return 0;
      }
      const Mark mark = markAt(at);
      more = 0;
      if (!inside) {
        // without a message: whole plain records, and a record freadRecords leaves (one that
        // ends its buffer) read as a line of whole cases; anything else is not counted
        try {
          for (;;) {
            const int64_t got = freadRecords(st, unit, in.format, in.formLetter, in.rs, nv, kBlockCases, block);
            if (got > 0) {
              more += got;
              continue;
            }
            std::string record;
            if (!st.units.readLine(unit, record)) break;
            const int64_t cases = plainCases(record, nv);
            if (cases < 0) {
              more = -1;
              break;
            }
            more += cases;
          }
        } catch (const engines::IoError&) {
          more = -1;
        }
        return goBackTo(mark);
      }
      std::vector<double> rest(perCase);
      for (;;) {
        const int64_t got = freadRecords(st, unit, in.format, in.formLetter, in.rs, nv,
                                         kBlockCases, block);
        if (got > 0) {
          more += got;
          continue;
        }
        FreadItems items;
        items.kind = Items::Doubles;
        items.n = nv;
        items.values = rest;
        items.endAllowed = true;
        items.csvFields = true;
        if (code != kNoMissingCode) items.emptyCode = code;
        in.rs.leftOver = 0;
        const int rc =
            fread(st, unit, in.line, in.pos, in.len, in.format, in.formLetter, in.rs, items);
        if (rc == 2) return goBackTo(mark);
        if (rc != 0 && in.rs.end == 1 && in.rs.leftOver > 0) {
          const int64_t values = (n + more) * nv + in.rs.leftOver;
          return er(st, 2, 3, trimmedName(in.name) + " holds " + std::to_string(values) +
                                  " values: " + std::to_string(values / nv) + " cases of " +
                                  std::to_string(nv) + " and " +
                                  std::to_string(values % nv) + " left over.");
        }
        if (rc != 0) return 1;
        ++more;
      }
    };

    try {
      for (;;) {
        if (no > 0 && n >= no) {
          if (restWhole(unread) != 0) return 1;
          // repetitions (RP) read the file NO cases at a time: the rest is theirs
          if (st.rep.w(1) > 1) unread = 0;
          break;
        }
        if (!parallelTried) {
          bool refused = false;
          int64_t got = 0;
          try {
            got = freadRecordsParallel(st, unit, in.format, in.formLetter, in.rs, nv,
                                       no > 0 ? no - n : std::numeric_limits<int64_t>::max(),
                                       kBlockCases, code, takeCases, refused);
          } catch (const engines::IoError& e) {
            return er(st, 2, 1, std::string("The raw data could not be read: ") + e.what());
          }
          if (refused) return kRestart;
          if (got >= 0) parallelTried = true;
          if (got > 0) continue;
        }
        if (!gvd && nv > 0) {
          const int64_t most = no > 0 ? std::min(kBlockCases, no - n) : kBlockCases;
          const int64_t got = freadRecords(st, unit, in.format, in.formLetter, in.rs, nv, most, block);
          if (got > 0) {
            if (!takeCases(block.data(), static_cast<size_t>(got), true)) return kRestart;
            continue;
          }
        }
        std::fill(x.begin(), x.end(), 0.0);
        if (gvd) {
          if (n >= file.header.ncases) break;
          std::copy_n(file.data.begin() + n * nv, nv, x.begin());
        } else {
          FreadItems items;
          items.kind = Items::Doubles;
          items.n = nv;
          items.values = x;
          items.endAllowed = unit != st.lunits.command;
          items.csvFields = true;
          if (code != kNoMissingCode) items.emptyCode = code;
          items.emptyTaken = &emptyTaken;
          in.rs.leftOver = 0;
          const int rc =
              fread(st, unit, in.line, in.pos, in.len, in.format, in.formLetter, in.rs, items);
          if (rc == 2) break;  // the data file has ended
          if (rc != 0 && in.rs.end == 1 && in.rs.leftOver > 0) {
            // the file ended inside a case: its values are not a whole number of cases
            const long long left = in.rs.leftOver;
            return er(st, 2, 3, trimmedName(in.name) + " holds " +
                                    std::to_string(n * nv + left) + " values: " + std::to_string(n) +
                                    " cases of " + std::to_string(nv) + " and " +
                                    std::to_string(left) + " left over.");
          }
          if (rc != 0) return 1;
        }
        if (keep) st.units.writer(kScratchUnit).f64s(x.data(), x.size());
        if (std::find(x.begin(), x.end(), code) != x.end()) {
          if (!keep) return kRestart;
          missing = 1;
        }
        if (n == 0) origin = x;
        if (missing == 0) sums->add(x, origin);
        ++n;
      }
    } catch (const engines::IoError& e) {
      return er(st, 2, 1, std::string("The scratch file could not be written: ") + e.what());
    }
    return 0;
  };
  // The scratch file keeps the cases for the missing-data step and the full-information fit,
  // which read it back. A complete last group of a separate text file, without design weights
  // and without an earlier group's full-information fit, is read by neither: its cases are not
  // written unless a missing value turns up, and then the file is read again from where it
  // began, with every case kept.
  const bool mayDrop = !gvd && unit != st.lunits.command && missing == 0 &&
                       st.group.w(1) >= st.dim.slot(slot::NG) && st.weighting.w(1) == 0 &&
                       st.weighting.w(2) == 0 && st.weighting.w(3) == 0 &&
                       st.mlmiss.pass() == 0;
  int64_t start = -1;
  try {
    if (mayDrop) start = st.units.tell(unit);
  } catch (const engines::IoError&) {
    start = -1;
  }
  int rc = 0;
  if (start >= 0) {
    const Mark mark = markAt(start);
    rc = readCases(false);
    if (rc == kRestart) {
      if (goBackTo(mark) != 0) return 1;
      rc = readCases(true);
    }
  } else {
    rc = readCases(true);
  }
  if (rc != 0) return 1;
  if (unread != 0 && unit != st.lunits.command) {
    // a NO= smaller than the file: the report says how much of it was left unread
    const int groups = st.dim.slot(slot::NG);
    std::string text = std::string(" NOTE: ") + (groups > 1 ? "Group " + std::to_string(st.group.w(1)) + ", " : "") +
                       "NO=" + std::to_string(no) + ": the first " + std::to_string(n) +
                       " cases of " + trimmedName(in.name) + " were read; ";
    text += unread > 0 ? std::to_string(unread) + (unread == 1 ? " case" : " cases") + " of the file " +
                             (unread == 1 ? "was" : "were") + " left unread."
                       : "the data after them were left unread.";
    st.units.writeLine(st.lunits.report, "");
    st.units.writeLine(st.lunits.report, text);
  }
  if (emptyTaken)
    st.units.writeLine(st.lunits.report,
                       " NOTE: Empty fields of the raw data were read as the missing-value code.");
  sums->store(st.work.at(in.me), st.work.at(in.s));

  // no moments can be computed from fewer than two cases
  if (n < 2) return tooFewCases(st, n);
  double& cell = st.work[static_cast<int64_t>(st.dim.slot(slot::OBS))];
  cell = static_cast<double>(std::max<int64_t>(n - 1, 1));
  st.usefiml.w(1) = 0;
  if (st.weighting.w(1) != 0 || st.weighting.w(2) != 0 || st.weighting.w(3) != 0) {
    st.usefiml.w(1) = 1;
    missing = 1;
  }
  st.mlmiss.w(1) = 0;
  st.mlmiss.w(2) = 0;

  // once an earlier group has turned the full-information fit on, a complete group goes
  // through the missing-data step too
  if (missing == 0 && st.mlmiss.pass() == 1) missing = 1;
  if (missing == 0) {
    const double dn = static_cast<double>(n);
    const double c = cell;
    for (int i = 1; i <= nv; ++i) st.work[in.me + i - 1] /= dn;
    for (int i = 1; i <= nv; ++i) {
      const double mi = st.work[in.me + i - 1];
      for (int j = 1; j <= i; ++j) {
        double& sij = st.work[in.s + engines::idx(i, j) - 1];
        sij = (sij - dn * mi * st.work[in.me + j - 1]) / c;
      }
    }
    for (int i = 1; i <= nv; ++i) st.work[in.me + i - 1] += origin[static_cast<size_t>(i - 1)];
  } else {
    st.dataformat.word101 = in.rs.form;
    EmGroup eg = emGroup(n);
    if (em_miss(st, eg) != 0) return 1;
    n = eg.cases;
    cell = static_cast<double>(std::max<int64_t>(n - 1, 1));
    if (missing == 0 && st.units.connected(kScratchUnit)) st.units.rewind(kScratchUnit);
    if (missing == 1 && st.outp.ime() == 0) st.mlmiss.pass() = 1;
  }

  in.pos = 1025;
  in.meansPresent = 1;
  in.rawData = 1;
  st.dim.slot(slot::NOBS) = static_cast<int32_t>(std::min<int64_t>(n, 2147483647));
  return 0;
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
