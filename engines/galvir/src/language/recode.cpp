#include "language/recode.h"

#include <algorithm>
#include <array>
#include <limits>

#include "driver/messages.h"
#include "language/lexicon.h"
#include "language/names.h"
#include "language/numbers.h"
#include "language/text.h"
#include "print/pmsl.h"
#include "shared/fortran_format.h"
#include "shared/scan.h"

namespace galvir {

using text::at;
using text::skipBlanks;

void mitran(std::string& stmt, int& pos, int& len) {
  int p = pos;
  skipBlanks(stmt, p, len);
  const int start = p;
  int end = p - 1;  // last position of the value list
  while (p <= len) {
    while (p <= len && at(stmt, p) != ' ' && at(stmt, p) != ',') ++p;
    end = p - 1;
    skipBlanks(stmt, p, len);
    if (at(stmt, p) != ',') break;
    ++p;
    skipBlanks(stmt, p, len);
  }
  const std::string values = text::part(stmt, start, end);
  const std::string variables = text::part(stmt, end + 1, len);
  stmt = variables + " OLD=" + values;
  pos = 1;
  len = static_cast<int>(stmt.size());
}

int instr(State& st, std::string_view key, double& low, double& high, std::string& stmt, int& after,
          int len, int mode, int& status) {
  status = 0;
  if (!key.empty() && key.back() == '=') key.remove_suffix(1);  // "OLD=" and "OLD" alike
  const std::string k = text::upper(key);
  const int n = static_cast<int>(k.size());
  int at0 = 0;
  for (int p = 1; p + n <= len && at0 == 0; ++p)
    if (text::upper(text::part(stmt, p, p + n - 1)) == k && at(stmt, p + n) == '=') at0 = p;
  if (at0 == 0) return 0;
  int p = at0 + n + 1;
  while (p <= len && (at(stmt, p) == ' ' || at(stmt, p) == '=' || at(stmt, p) == ',')) ++p;
  const int valueStart = p;
  int err = 0;
  low = fnum(st, stmt, p, len, err);
  high = low;
  int valueEnd = p - 1;
  if (err == 0 && at(stmt, p) == '-') {
    ++p;
    high = fnum(st, stmt, p, len, err);
    valueEnd = p - 1;
  }
  status = err != 0 ? 1 : 0;
  // blank the value (mode 1) or the keyword and the value (mode 0)
  text::blankOut(stmt, mode == 0 ? at0 : valueStart, valueEnd);
  after = valueEnd + 1;
  return at0;
}

float widenLow(float low) { return low >= 0.0f ? low * 0.99999899f : low * 1.0000010f; }
float widenHigh(float high) { return high > 0.0f ? high * 1.0000010f : high * 0.99999899f; }

int valueGroups(State& st, std::string& stmt, int pos, int len, int line, int& listEnd,
                std::vector<float>& groups) {
  groups.clear();
  listEnd = len;
  int errors = 0;
  bool first = true;
  for (;;) {
    double low = 0.0;
    double high = 0.0;
    int afterOld = 0;
    int status = 0;
    const int oldAt = instr(st, "OLD", low, high, stmt, afterOld, len, 1, status);
    if (oldAt == 0) {
      message(st, Tag::Syntax, "KEYWORD OLD= NOT FOUND. ERROR CODE 106", 106, {CodeAt::None});
      groups.clear();
      return errors + 1;
    }
    errors += status;
    float newValue = static_cast<float>(st.para.xmiss);
    int afterNew = 0;
    int newAt = 0;
    if (line == kRE) {
      double nlow = 0.0;
      double nhigh = 0.0;
      newAt = instr(st, "NEW", nlow, nhigh, stmt, afterNew, len, 1, status);
      if (newAt == 0) {
        message(st, Tag::Syntax, "KEYWORD NEW= NOT FOUND. ERROR CODE 106", 106, {CodeAt::None});
        groups.clear();
        return errors + 1;
      }
      errors += status;
      newValue = static_cast<float>(nlow);
    }
    if (first) {
      listEnd = oldAt - 1;
      if (newAt > 0) listEnd = std::min(listEnd, newAt - 1);
      first = false;
    }
    groups.push_back(widenLow(static_cast<float>(low)));
    groups.push_back(widenHigh(static_cast<float>(high)));
    groups.push_back(newValue);
    const int reach = std::max({pos, afterOld, afterNew});
    if (reach > len) break;
    if (groups.size() > static_cast<size_t>(3 * len)) break;  // cannot hold more groups than characters
  }
  return errors;
}

int scanab(State& st, std::string& stmt, int pos, int len, int& listEnd, float& low, float& high,
           int& errors) {
  low = -1.0e30f;
  high = 1.0e30f;
  errors = 0;
  const std::string up = text::upper(text::part(stmt, 1, len));
  const bool byCase = up.find("CASE") != std::string::npos;
  if (byCase) {
    if (up.find("ODD") != std::string::npos) st.memread.icase = 1;
    if (up.find("EVEN") != std::string::npos) st.memread.icase = 2;
  }
  listEnd = len;
  bool firstOp = true;
  for (int p = pos; p <= len; ++p) {
    const char op = at(stmt, p);
    if (op != '=' && op != '<' && op != '>') continue;
    if (firstOp) {
      listEnd = p - 1;
      firstOp = false;
    }
    int q = p + 1;
    int err = 0;
    skipBlanks(stmt, q, len);
    const double v = fnum(st, stmt, q, len, err);
    errors += err;
    if (op == '>') {
      if (byCase) st.memread.ncase = engines::itrunc(v);
      else low = static_cast<float>(v + 1.0e-05);
    } else if (op == '<') {
      if (byCase) st.memread.ncase = -engines::itrunc(v);
      else high = static_cast<float>(v - 1.0e-05);
    } else if (!byCase) {
      low = static_cast<float>(v - 1.0e-05);
      high = low + 2.0e-05f;
    }
    text::blankOut(stmt, p, q - 1);
    p = q - 1;
  }
  return byCase ? 1 : 0;
}

void implis(State& st, std::string& stmt, int& pos, int len, const std::vector<std::string>& labels,
            std::vector<float>& decl, int nvar, int& count, int& status) {
  count = 0;
  status = 0;
  std::array<int, 4> paren{};
  int p = pos;
  for (int i = 0; i < 4; ++i) {
    const char want = i % 2 == 0 ? '(' : ')';
    while (p <= len && at(stmt, p) != want) ++p;
    if (p > len) {
      report(st, " F_A_T_A_L  E_R_R_O_R: PARENTHESIS DO NOT MATCH");
      status = 1;
      pos = len + 1;
      return;
    }
    paren[static_cast<size_t>(i)] = p++;
  }
  for (int q : paren) text::put(stmt, q, ' ');
  decl.push_back(26.0f);
  for (int list = 0; list < 2; ++list) {
    int q = paren[static_cast<size_t>(2 * list)] + 1;
    const int end = paren[static_cast<size_t>(2 * list + 1)] - 1;
    for (;;) {
      int first = 0;
      int last = 0;
      int rs = 0;
      labrng(st, stmt, q, end, first, last, nvar, labels, rs);
      if (rs == -1) break;
      if (rs == 1) {
        status = 1;
        continue;
      }
      for (int v = first; v <= last; ++v) {
        decl.push_back(static_cast<float>(list == 0 ? v : -v));
        ++count;
      }
    }
  }
  pos = paren[3];
}

int mistab(State& st, int ni, int ncases, std::vector<double>& counts, std::vector<double>& percent) {
  const size_t m = static_cast<size_t>(ni) * static_cast<size_t>(ni + 1) / 2;
  counts.resize(m + static_cast<size_t>(ni) + 1, 0.0);
  percent.assign(m, 0.0);
  report(st, "");
  int effective = std::numeric_limits<int>::max();
  for (size_t k = 0; k < m; ++k) {
    percent[k] = ncases > 0 ? 100.0 * counts[k] / ncases : 0.0;
    counts[k] = ncases - counts[k];
    if (st.para.tr == 0) effective = std::min(effective, engines::itrunc(counts[k]));
  }
  double total = 0.0;
  int most = 0;
  for (int j = 0; j <= ni; ++j) {
    const double c = counts[m + static_cast<size_t>(j)];
    total += c;
    if (c != 0.0) most = j;
  }
  if (st.para.tr != 0 || m == 0) effective = engines::itrunc(counts[m]);
  if (most > 0) {
    report(st, " Distribution of Missing Values");
    report(st, "");
  }
  report(st, " Total Sample Size =" + engines::countApart(static_cast<int64_t>(engines::itrunc(total)), 7));
  if (most == 0) return effective;

  const int block = st.para.wp == 0 ? 16 : 12;
  for (int b = 0; b <= most; b += block) {
    std::vector<engines::FItem> number{std::string(" Number of Missing Values")};
    std::vector<engines::FItem> cases{std::string(10, ' ') + "Number of Cases"};
    for (int j = b; j <= std::min(most, b + block - 1); ++j) {
      number.emplace_back(static_cast<int64_t>(j));
      cases.emplace_back(static_cast<int64_t>(engines::itrunc(counts[m + static_cast<size_t>(j)])));
    }
    report(st, engines::fwrite("(A,16I6)", number).front());
    std::string caseLine = std::get<std::string>(cases.front());
    for (size_t q = 1; q < cases.size(); ++q) caseLine += engines::countApart(std::get<int64_t>(cases[q]), 6);
    report(st, caseLine);
  }
  if (st.para.tr == 1) {
    report(st, " Listwise Deletion");
    report(st, "");
    report(st, " Total Effective Sample Size =" + engines::countApart(static_cast<int64_t>(effective), 7));
  } else {
    std::vector<float> sizes(m);
    for (size_t k = 0; k < m; ++k) sizes[k] = static_cast<float>(counts[k]);
    pmsl(st, ni, {}, sizes, "", st.prob.labels, kPrintSampleSizes);
    pmsl(st, ni, percent, {}, "", st.prob.labels, kPrintMissingPercent);
  }
  return effective;
}

void alltab(int ni, const std::vector<int>& types, std::vector<int>& offsets, int& pos, int& start, int ma) {
  auto categories = [&](int i) {
    const int t = static_cast<size_t>(i - 1) < types.size() ? types[static_cast<size_t>(i - 1)] : 0;
    return t < 0 ? -t : 0;
  };
  offsets.assign(static_cast<size_t>(ni) * static_cast<size_t>(ni + 1) / 2, 0);
  int offset = 1;
  size_t k = 0;
  for (int i = 1; i <= ni; ++i) {
    for (int j = 1; j <= i; ++j, ++k) {
      offsets[k] = offset;
      const int ci = categories(i);
      const int cj = categories(j);
      int size = 0;
      if (i == j) size = ci > 0 ? ci : 15;
      else if (ma == 7) size = 0;
      else if (ci > 0 && cj > 0) size = ci * cj;
      else if (ci > 0 || cj > 0) size = 3 * std::max(ci, cj);
      else size = 6;
      offset += size;
    }
  }
  start = pos;
  pos += offset / 2 + 1;
}

}  // namespace galvir
