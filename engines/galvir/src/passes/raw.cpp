#include "passes/raw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "driver/messages.h"
#include "driver/statements.h"
#include "driver/words.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/list_input.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "sysfile/spssdat.h"
#include "transform/program.h"

namespace galvir {

namespace {

// The read-error report of a case: the values of the file being read, then the stop.
void readError(State& st, int caseNo, const std::vector<double>& x, int first, int n) {
  using engines::FItem;
  report(st, "");
  report(st, engines::fwrite("(A,I5,A)", {std::string("F_A_T_A_L  E_R_R_O_R: ERROR IN RAW DATA FOR CASE "),
                                          static_cast<int64_t>(caseNo), std::string(":")})
                 .front());
  std::vector<FItem> values;
  for (int k = 0; k < n; ++k) values.emplace_back(x[static_cast<size_t>(first + k)]);
  if (!values.empty())
    for (const std::string& l : engines::fwrite("(10F8.3)", values)) report(st, l);
  scp(st, "F_A_T_A_L  E_R_R_O_R: ERROR IN RAW DATA. SEE OUTPUT FILE.", 0, 1);
  report(st, "");
  report(st, "PROGRAM STOPPED. ERROR CODE 407.");
}

bool blankFormat(const std::string& f) { return f.empty() || f[0] == ' '; }

// A raw value that cannot be taken: the text of the message.
struct BadValue {
  std::string text;
};

std::string placeOf(State& st, int unit, size_t column) {
  return "in line " + std::to_string(st.reader.lines[unit]) + ", column " + std::to_string(column) +
         " of the data file " + st.units.name(unit);
}

// The fields of a free-format data line: an empty one (",,", a leading or a trailing comma)
// would shift the case, a number that is not finite ("nan", "inf", "1e400") would be taken
// into every moment, and a field that is no value (a text, a quoted number, a semicolon, a
// decimal comma) would be read as another number; each is refused.
void checkFields(State& st, int unit, const std::string& line) {
  if (const int column = engines::emptyFieldColumn(line); column > 0)
    throw BadValue{"an empty field " + placeOf(st, unit, static_cast<size_t>(column))};
  if (const auto refused = engines::refusedField(line, engines::isListValue)) {
    if (refused->fault == engines::FieldFault::NotFinite)
      throw BadValue{"the value \"" + engines::visibleText(refused->text) + "\" " + placeOf(st, unit, static_cast<size_t>(refused->column)) +
                     " is not a finite number"};
    throw BadValue{refused->where("the data file " + st.units.name(unit), st.reader.lines[unit])};
  }
  // a value the list reader takes that is no finite number ("1e400", a repeat of "inf")
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && (engines::isDataBlank(line[i]) || line[i] == ',')) ++i;
    size_t j = i;
    while (j < line.size() && !engines::isDataBlank(line[j]) && line[j] != ',') ++j;
    const std::string word = line.substr(i, j - i);
    double v = 0.0;
    if (!word.empty() && (engines::parsePlainReal(word, v) || engines::parseListReal(word, v)) && !std::isfinite(v))
      throw BadValue{"the value \"" + engines::visibleText(word) + "\" " + placeOf(st, unit, i + 1) + " is not a finite number"};
    i = j;
  }
}

std::string valuesOf(size_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

// One list-directed read of n values (blanks and commas separate, a case continues on the next
// lines as needed). A line holds one case, which may run on over the lines after it to the end
// of one of them: values a read would pass over at the end of its last line, or a file that
// ends inside a case, mean the values are not a whole number of cases (a line short by a value
// shifts every later case, a decimal comma read as a separator gives a line a value too many);
// both are refused. A line of plain numbers that holds the case is read straight.
void freeRead(State& st, int unit, int caseNo, double* out, int n, bool caseBegun) {
  // the lines of this read: the first count of st.reader.caseLines, whose buffers are reused
  std::vector<std::string>& lines = st.reader.caseLines;
  if (lines.empty()) lines.emplace_back();
  std::string& first = lines.front();
  if (!nextLine(st, unit, first)) {
    if (!caseBegun) throw engines::EndOfInput("end of the data");
    first.clear();
  }
  const long firstLine = st.reader.lines[unit];
  std::vector<double>& values = st.reader.lineValues;
  values.resize(first.size() / 2 + 1);
  const double* const end = engines::plainRecord(first.data(), first.data() + first.size(),
                                                 first.data() + first.size(), values.data());
  const auto taken = end == nullptr ? size_t{0} : static_cast<size_t>(end - values.data());
  if (end != nullptr && taken == static_cast<size_t>(n)) {
    std::copy_n(values.data(), n, out);
    return;
  }
  if (end != nullptr && taken > static_cast<size_t>(n))
    throw BadValue{"line " + std::to_string(firstLine) + " of the data file " + st.units.name(unit) + " holds " +
                   valuesOf(taken) + ", where a case has " + std::to_string(n) +
                   ": a line holds one case, so the values are not a whole number of cases"};
  struct Taken {
    State& st;
    int unit;
    size_t count = 1;
    bool pending = true;
  } t{st, unit};
  checkFields(st, unit, first);
  engines::ListReader reader([p = &t](std::string& line) {
    std::vector<std::string>& kept = p->st.reader.caseLines;
    if (p->pending) {
      p->pending = false;
      line = kept.front();
      return true;
    }
    if (!nextLine(p->st, p->unit, line)) return false;
    checkFields(p->st, p->unit, line);
    if (p->count == kept.size()) kept.emplace_back();
    kept[p->count++].assign(line);
    return true;
  });
  size_t given = 0;
  try {
    reader.readReals(out, static_cast<size_t>(n));
  } catch (const engines::EndOfInput&) {
    for (size_t k = 0; k < t.count; ++k) given += engines::listValues(lines[k]);
    if (given == 0 && !caseBegun) throw;
    std::string text = "the data file " + st.units.name(unit) + " ends inside case " + std::to_string(caseNo) + ": ";
    if (st.para.no > 0) text += "NO=" + std::to_string(st.para.no) + " asks for " + std::to_string(st.para.no) + " cases, ";
    throw BadValue{text + "the file holds " + std::to_string(caseNo - 1) + (caseNo == 2 ? " case" : " cases") +
                   " and " + std::to_string(given) + " values, where a case has " + std::to_string(n)};
  }
  const size_t left = reader.valuesLeftInLine();
  if (left == 0) return;
  if (t.count < 2)
    throw BadValue{"line " + std::to_string(firstLine) + " of the data file " + st.units.name(unit) + " holds " +
                   valuesOf(engines::listValues(lines.front())) + ", where a case has " + std::to_string(n) +
                   ": a line holds one case, so the values are not a whole number of cases"};
  throw BadValue{"line " + std::to_string(firstLine) + " of the data file " + st.units.name(unit) + " holds " +
                 std::to_string(engines::listValues(lines.front())) + " values, where a case has " + std::to_string(n) +
                 ": the case runs on into line " + std::to_string(st.reader.lines[unit]) + " and ends there with " +
                 std::to_string(left) + (left == 1 ? " value" : " values") +
                 " of the line left over, so the values are not a whole number of cases"};
}

// One formatted read of n values.
void formattedRead(State& st, int unit, const std::string& format, double* out, int n) {
  const engines::FortranFormat f = engines::FortranFormat::compile(format);
  std::vector<engines::FItem> items;
  try {
    items = f.read([&](std::string& line) { return nextLine(st, unit, line); }, std::vector<char>(static_cast<size_t>(n), 'd'));
  } catch (const engines::IoError& e) {
    if (dynamic_cast<const engines::EndOfInput*>(&e) != nullptr) throw;
    throw BadValue{"line " + std::to_string(st.reader.lines[unit]) + " of the data file " + st.units.name(unit) +
                   " does not match the format " + format + ": " + e.what()};
  }
  for (int k = 0; k < n && static_cast<size_t>(k) < items.size(); ++k) {
    out[k] = std::get<double>(items[static_cast<size_t>(k)]);
    if (!std::isfinite(out[k]))
      throw BadValue{"value " + std::to_string(k + 1) + " of the case read from line " +
                     std::to_string(st.reader.lines[unit]) + " of the data file " + st.units.name(unit) +
                     " is not a finite number"};
  }
}

// The stop for a value that cannot be taken.
void badValue(State& st, int caseNo, const BadValue& bad) {
  using engines::FItem;
  report(st, "");
  report(st, engines::fwrite("(A,I5,A)", {std::string("F_A_T_A_L  E_R_R_O_R: ERROR IN RAW DATA FOR CASE "),
                                          static_cast<int64_t>(caseNo), std::string(":")})
                 .front());
  report(st, " " + bad.text + ".");
  scp(st, "F_A_T_A_L  E_R_R_O_R: ERROR IN RAW DATA FOR CASE " + std::to_string(caseNo) + ": " + bad.text + ".", 0, 1);
  report(st, "");
  report(st, "PROGRAM STOPPED. ERROR CODE 407.");
}

}  // namespace

int rawrea(State& st, int& caseNo, std::vector<double>& x) {
  ++caseNo;
  if (caseNo == 1) st.pass.blockPos = 1;
  const int nfull = st.pass.nread > 0 ? st.pass.nread : st.para.ni;
  x.assign(static_cast<size_t>(std::max(nfull, 0)), 0.0);

  int first = 0;
  bool anyFile = false;
  for (int g = 0; g < std::min(st.lda.nfile, kMaxDataFiles); ++g) {
    const DataFile& file = st.lda.file[static_cast<size_t>(g)];
    const int n = std::min(file.nvar, nfull - first);
    if (file.unit == 0 || n <= 0) continue;
    anyFile = true;
    try {
      if (st.spss_info.fromFile == kInputSpss || st.spss_info.fromFile == kInputGvd) {
        if (rdspssrw(st, file.unit, x, first + 1, n, st.pass.blockPos, st.para.xmiss) != 0) return kRawEnd;
      } else if (blankFormat(file.format)) {
        freeRead(st, file.unit, caseNo, x.data() + first, n, first > 0);
      } else {
        formattedRead(st, file.unit, file.format, x.data() + first, n);
      }
    } catch (const engines::EndOfInput&) {
      return kRawEnd;
    } catch (const CutShort& e) {
      report(st, "");
      report(st, std::string(" F_A_T_A_L  E_R_R_O_R: ") + e.what() + ". PROGRAM STOPPED.");
      scp(st, std::string("F_A_T_A_L  E_R_R_O_R: ") + e.what() + ".");
      return kRawError;
    } catch (const engines::IoError&) {
      readError(st, caseNo, x, first, n);
      return kRawError;
    } catch (const engines::FormatError&) {
      readError(st, caseNo, x, first, n);
      return kRawError;
    } catch (const BadValue& bad) {
      badValue(st, caseNo, bad);
      return kRawError;
    }
    first += n;
  }
  // Without a data file the cases are made by the program alone: NO of them.
  if (!anyFile && st.para.no <= 0) return kRawEnd;

  if (st.memread.ncase > 0 && caseNo <= st.memread.ncase) return kRawSkipped;
  if ((st.memread.icase == 1 && caseNo % 2 == 0) || (st.memread.icase == 2 && caseNo % 2 == 1)) return kRawSkipped;
  return trans(st, x, caseNo, st.pass.warnings) ? kRawUsed : kRawSkipped;
}

int missca(State& st, std::vector<double>& x, int n, double w, int mode, int listwise, int& drop) {
  const double xmiss = st.para.xmiss;
  Pass& p = st.pass;
  if (mode == kMissCount) {
    const size_t pairs = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
    if (p.missing.size() < pairs + static_cast<size_t>(n) + 1) p.missing.resize(pairs + static_cast<size_t>(n) + 1, 0.0);
    int m = 0;
    for (int i = 0; i < n; ++i)
      if (x[static_cast<size_t>(i)] == xmiss) ++m;
    // the pairs with a missing value (none in a complete case)
    size_t k = 0;
    for (int i = 0; i < n && m > 0; ++i) {
      const bool mi = x[static_cast<size_t>(i)] == xmiss;
      for (int j = 0; j <= i; ++j, ++k)
        if (mi || x[static_cast<size_t>(j)] == xmiss) p.missing[k] += w;
    }
    p.missing[pairs + static_cast<size_t>(m)] += w;
    if (m > 0) {
      if (listwise == 1) drop = 1;
      if (st.mispat.listwise == 1) ++p.incomplete;
    }
  } else if (mode == kMissReplace) {
    for (int i = 0; i < n; ++i) {
      double& v = x[static_cast<size_t>(i)];
      if (v == xmiss) continue;
      const int c = p.type[static_cast<size_t>(i)];
      if (c < 0) {
        const std::vector<float>& values = p.catValues[static_cast<size_t>(i)];
        int k = -c;
        for (int j = 0; j < -c && static_cast<size_t>(j) < values.size(); ++j)
          if (static_cast<float>(v) < values[static_cast<size_t>(j)] + 0.000001f) {
            k = j + 1;
            break;
          }
        v = k;
      } else {
        const auto& s = p.stats[static_cast<size_t>(i)];
        if (s[10] != 0.0) {
          if (v <= s[2]) v = s[8];
          if (v >= s[4]) v = s[9];
        }
      }
    }
  }
  return 0;
}

int rawsca(State& st, const std::vector<double>& x, int n, double w) {
  Pass& p = st.pass;
  const float fw = static_cast<float>(w);
  const double xmiss = st.para.xmiss;
  const auto mc = static_cast<size_t>(std::clamp(st.para.mc, 1, 15));
  const double* xs = x.data();
  double* sumValues = p.sumValues.data();
  double* sumWeights = p.sumWeights.data();
  int* type = p.type.data();
  for (int i = 0; i < n; ++i) {
    const auto ii = static_cast<size_t>(i);
    const double v = xs[ii];
    if (v == xmiss) continue;
    const float f = static_cast<float>(v);
    sumValues[ii] += static_cast<float>(f * fw);
    sumWeights[ii] += w;
    int& c = type[ii];
    if (c < 0) {
      std::vector<float>& values = p.catValues[ii];
      std::vector<float>& freq = p.catFreq[ii];
      if (values.size() < mc) values.resize(mc, 0.0f);
      if (freq.size() < mc) freq.resize(mc, 0.0f);
      float* value = values.data();
      float* count = freq.data();
      if (sumWeights[ii] == w) {  // the first non-missing case starts the table
        value[0] = f;
        count[0] = fw;
      } else {
        const auto seen = static_cast<size_t>(-c);
        // the first equal value, without a branch per value (the categories come in any order)
        uint32_t equal = 0;
        for (size_t k = 0; k < seen; ++k) equal |= static_cast<uint32_t>(value[k] == f) << k;
        const size_t hit = equal != 0 ? static_cast<size_t>(std::countr_zero(equal)) : seen;
        if (hit < seen) {
          count[hit] += fw;
        } else if (seen < mc) {
          size_t k = seen;
          for (; k > 0 && value[k - 1] > f; --k) {
            value[k] = value[k - 1];
            count[k] = count[k - 1];
          }
          value[k] = f;
          count[k] = fw;
          --c;
        } else {
          report(st, "");
          report(st, " W_A_R_N_I_N_G:" + rjust(st.prob.labels.at(ii)) + " has more than " +
                         engines::fwrite("(I2)", {static_cast<int64_t>(mc)}).front() + " categories and will be");
          report(st, std::string(26, ' ') + "treated as continuous. ERROR CODE 201.");
          c = 0;
        }
      }
    }
    auto& s = p.stats[ii];
    s[6] += static_cast<float>(f * f * fw);
    s[7] += static_cast<float>(fw * f);
    // the extremes in double precision: values apart in a double stay apart (100000001 and
    // 100000004 are one number in single precision); the first value sets both, however large
    if (s[3] == 0.0 || v <= s[2]) {
      if (s[3] != 0.0 && v == s[2]) s[3] += 1.0;
      else {
        s[2] = v;
        s[3] = 1.0;
      }
    }
    if (s[5] == 0.0 || v >= s[4]) {
      if (s[5] != 0.0 && v == s[4]) s[5] += 1.0;
      else {
        s[4] = v;
        s[5] = 1.0;
      }
    }
  }
  return 0;
}

}  // namespace galvir
