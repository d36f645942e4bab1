/*
 * Reads a whole GVD file into memory, checks its counts against its size, and turns it into what
 * the parser can use: a scratch file of raw doubles plus INFILE and INPUT statements on unit 7,
 * which must already be open. When dummy coding is asked for, the distinct values of one variable
 * become 0/1 columns, and the GVD file is replaced before the scratch data is written. The list of
 * name cells and the scratch rows are built separately but must keep one column order: the file's
 * variables, then an added intercept, then the dummies.
 */
#include "data/gvd_reader.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver/messages.h"
#include "shared/gvd.h"
#include "shared/interrupt_cleanup.h"
#include "shared/scan.h"

namespace nivostat {

namespace {

constexpr size_t kHeader = 128;      // header text and header record
constexpr size_t kDescriptor = 268;
constexpr size_t kNcasesAt = 64, kNvarsAt = 68, kMissingAt = 112;  // the sixth header double
constexpr int kMaxCategories = 500;

// Little-endian on every host: bytes 2C 01 00 00 give 300. The caller makes sure that four bytes
// exist at the offset.
int32_t getI32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
  return static_cast<int32_t>(v);
}
// Overwrites four bytes in place, so the string must already reach that far; a fresh field starts
// as four zero bytes for this reason.
void putI32(std::string& b, size_t at, int32_t x) {
  uint32_t v = static_cast<uint32_t>(x);
  for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}
double getF64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
void appendF64(std::string& b, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int k = 0; k < 8; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Ends the run without the stop box (the reader's own stops), status 1.
[[noreturn]] void plainStop(State& st) {
  st.units.close(7);
  throw ErrorStop{1};
}

// A name with an inner blank or an asterisk is put in quotes, so that it stays one name in the
// INPUT statement; a cell can thus be ten characters long.
std::string cellOf(std::string name) {
  engines::rmvnull(name);
  int len = 0;
  engines::justl(name, 8, len);
  const std::string t = trim(name.substr(0, 8));
  if (t.find(' ') != std::string::npos || t.find('*') != std::string::npos) return "'" + t + "'";
  return t;
}

}  // namespace

// The first phase (l > 1) builds a heap with the largest key on top, the second moves that top to
// the end and shrinks the range. Fewer than two keys must return early: with n = 1 the test for ir
// == 1 would be passed over at 0 and the loop would run out of the array.
void sort2a(int n, std::vector<double>& ra, std::vector<double>& rb) {
  if (n < 2) return;
  auto A = [&](int i) -> double& { return ra[static_cast<size_t>(i - 1)]; };
  auto B = [&](int i) -> double& { return rb[static_cast<size_t>(i - 1)]; };
  int l = n / 2 + 1, ir = n;
  for (;;) {
    double rra, rrb;
    if (l > 1) {
      --l;
      rra = A(l), rrb = B(l);
    } else {
      rra = A(ir), rrb = B(ir);
      A(ir) = A(1), B(ir) = B(1);
      if (--ir == 1) {
        A(1) = rra, B(1) = rrb;
        return;
      }
    }
    int i = l, j = l + l;
    while (j <= ir) {
      // Follows the larger child, so that the key moved up is not below its sibling.
      if (j < ir && A(j) < A(j + 1)) ++j;
      if (rra < A(j)) {
        A(i) = A(j), B(i) = B(j);
        i = j;
        j += j;
      } else {
        // Puts j past the range to end the loop: the place for the held pair is found.
        j = ir + 1;
      }
    }
    A(i) = rra, B(i) = rrb;
  }
}

// Thirteen cells give lines of six, six and one. The semicolon that ends the statement goes on the
// last cell, and a cell longer than 11 characters widens its column instead of being cut.
std::vector<std::string> inputLines(const std::vector<std::string>& cells) {
  std::vector<std::string> lines;
  std::string line = " INPUT=";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0 && i % 6 == 0) {
      lines.push_back(trim(line));
      line = std::string(7, ' ');
    }
    std::string c = trim(cells[i]);
    if (i + 1 == cells.size()) c += ";";
    line += field(c, std::max<size_t>(11, c.size()));
  }
  lines.push_back(trim(line));
  return lines;
}

void readgvdfile(State& st, const std::string& gvdName, const std::string& dataName,
                 const DummyRequest& dummy, int idFlag, bool curveModel) {
  st.noDummies = NoDummies{};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(gvdName, ec)) {
    out(st, "");
    out(st, "");
    out(st, "*** The file: " + trim(gvdName) + " does not exist ***");
    plainStop(st);
  }
  std::string bytes;
  {
    std::ifstream in(gvdName, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    // A file that exists but cannot be opened arrives here with the fail bit set and no
    // end-of-file bit.
    if (!in.good() && !in.eof()) {
      out(st, " Unable to read the file " + trim(gvdName));
      plainStop(st);
    }
  }
  if (bytes.size() < engines::kGvdMagic.size() || bytes.compare(0, engines::kGvdMagic.size(), engines::kGvdMagic) != 0) {
    out(st, " The file is not a GALVIR system file!");
    plainStop(st);
  }
  // A file shorter than the header gets counts of -1, which the next test refuses, so nothing is
  // read past the end.
  const int32_t ncases = bytes.size() >= kHeader ? getI32(bytes, kNcasesAt) : -1;
  const int32_t nvars = bytes.size() >= kHeader ? getI32(bytes, kNvarsAt) : -1;
  // Divides instead of multiplying, so that huge counts cannot overflow. Two variables and three
  // cases need 128 + 2*268 + 3*2*8 = 712 bytes; extra bytes at the end are accepted.
  if (ncases < 0 || nvars <= 0 || bytes.size() < kHeader ||
      (bytes.size() - kHeader) / kDescriptor < static_cast<uint64_t>(nvars) ||
      (bytes.size() - kHeader - static_cast<uint64_t>(nvars) * kDescriptor) / 8 / static_cast<uint64_t>(nvars) <
          static_cast<uint64_t>(ncases)) {
    out(st, " The file " + trim(gvdName) + " is damaged: its counts do not fit its size");
    plainStop(st);
  }
  const double missing = getF64(bytes, kMissingAt);
  const size_t nv = static_cast<size_t>(nvars), nc = static_cast<size_t>(ncases);
  const size_t rowsAt = kHeader + nv * kDescriptor;
  // Rows are stored case by case: with two variables, case 2, variable 1 (both from 0) lies at
  // (2*2 + 1)*8 = 40 bytes after rowsAt.
  auto value = [&](size_t c, size_t v) { return getF64(bytes, rowsAt + (c * nv + v) * 8); };

  std::vector<std::string> cells;
  for (size_t v = 0; v < nv; ++v) cells.push_back(cellOf(bytes.substr(kHeader + v * kDescriptor, 8)));
  bool hasIntercept = false;
  for (const auto& c : cells) hasIntercept = hasIntercept || c.compare(0, 7, "intcept") == 0;
  if (!hasIntercept) cells.push_back("intcept");

  // the dummy request
  bool coding = false;
  size_t coded = 0;
  std::string prefix = "dummy";
  if (dummy.active == 1) {
    bool found = false;
    for (size_t v = 0; v < nv && !found; ++v)
      if (field(cells[v], 8) == field(dummy.name, 8)) found = true, coded = v;
    if (!found) {
      out(st, "   Cannot create dummy variables, since the variable");
      out(st, "   " + trim(dummy.name) + " is not listed in " + trim(gvdName));
      plainStop(st);
    }
    if (dummy.prefixFlag == 1) {
      prefix = trim(dummy.prefix);
      // Five characters leave room for a three-digit number in an eight-character name, enough for
      // the limit of 500 categories.
      if (prefix.size() > 5) prefix.resize(5);
    }
    coding = true;
    for (const auto& c : cells)
      if (trim(c) == prefix + "1") coding = false;  // coded by an earlier run
  }

  // categories of the coded variable
  std::vector<double> categories, order;
  if (coding) {
    for (size_t c = 0; c < nc; ++c) {
      // The fraction is dropped before comparing, so 2.0 and 2.7 fall into the same category 2.
      const double x = std::trunc(value(c, coded));
      if (x == missing) continue;
      if (std::find(categories.begin(), categories.end(), x) != categories.end()) continue;
      // Tested before the value is added: 500 distinct values pass, the 501st stops the run.
      if (static_cast<int>(categories.size()) == kMaxCategories) {
        out(st, "     Unable to create dummy variables ");
        out(st, "     Program restriction is 500 maximum");
        out(st, "     ");
        plainStop(st);
      }
      categories.push_back(x);
      order.push_back(static_cast<double>(categories.size()));
    }
    if (categories.empty()) coding = false;  // every value missing: nothing to code
    // Ascending order fixes the numbering: for values seen as 3, 1, 2 the first dummy stands for
    // 1, and a case with 3 gets 0, 0, 1.
    sort2a(static_cast<int>(categories.size()), categories, order);
  }
  const size_t ndum = coding ? categories.size() : 0;
  // A case whose coded variable is missing gets the missing code in all its dummies, not zeros.
  // Both the GVD file and the scratch file take their dummies from here, so they agree.
  auto dummiesOf = [&](size_t c) {
    std::vector<double> d(ndum, 0.0);
    const double x = std::trunc(value(c, coded));
    for (size_t k = 0; k < ndum; ++k) d[k] = x == missing ? missing : (x == categories[k] ? 1.0 : 0.0);
    return d;
  };

  // the rewritten GVD file: beside the original, renamed over it only when complete
  if (coding) {
    std::string out_ = bytes.substr(0, rowsAt);
    putI32(out_, kNvarsAt, nvars + static_cast<int32_t>(ndum));
    // The last variable's descriptor is the pattern for the new ones. The pieces must add up to
    // kDescriptor: 8 + 32 + 4 + 40 + 4 + 15*8 + 60 = 268.
    const std::string last = bytes.substr(kHeader + (nv - 1) * kDescriptor, kDescriptor);
    for (size_t k = 1; k <= ndum; ++k) {
      std::string d = field(prefix + std::to_string(k), 8);
      d += last.substr(8, 32);
      std::string i4(4, '\0');
      putI32(i4, 0, 1);
      d += i4;
      d += last.substr(44, 40);
      putI32(i4, 0, 0);
      d += i4;
      for (int l = 0; l < 15; ++l) d += last.substr(8, 8);
      d += std::string(60, '\0');
      out_ += d;
    }
    // The dummies go at the end of each case's row, since the rows are stored by case and a block
    // at the end of the file would not fit that layout.
    for (size_t c = 0; c < nc; ++c) {
      out_.append(bytes, rowsAt + c * nv * 8, nv * 8);
      for (double x : dummiesOf(c)) appendF64(out_, x);
    }
    const std::filesystem::path target(gvdName);
    // The temporary file is in the same folder, so that the rename stays within one file system
    // and replaces the old file in one step.
    std::string tmpl = (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
    bool ok = false;
    const int fd = mkstemp(tmpl.data());
    if (fd >= 0) {
      const engines::CleanupSlot cleanup = engines::registerStagedOutput(tmpl, "");  // an interrupt removes it
      size_t done = 0;
      // A write may take fewer bytes than asked for, so it is repeated; an error leaves done short
      // and ok false.
      while (done < out_.size()) {
        const ssize_t w = ::write(fd, out_.data() + done, out_.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      // The data is forced to disk before the rename, so that the name does not come to point at
      // unwritten contents.
      ok = done == out_.size() && ::fsync(fd) == 0;
      ok = (::close(fd) == 0) && ok;
      if (ok) {
        std::error_code perm;
        // mkstemp creates the file for its owner alone; the original's permissions are copied
        // before it takes the original's name.
        std::filesystem::permissions(tmpl, std::filesystem::status(gvdName).permissions(), perm);
        ok = std::rename(tmpl.c_str(), gvdName.c_str()) == 0;
      }
      if (!ok) std::filesystem::remove(tmpl, ec);
      engines::releaseCleanup(cleanup);
    }
    if (!ok) {
      out(st, "   Unable to write the dummy variables into the file");
      out(st, "   " + trim(gvdName) + " (the file is left as it was)");
      plainStop(st);
    }
    // The names are added after the file was replaced, in the order in which dummiesOf fills the
    // columns.
    for (size_t k = 1; k <= ndum; ++k) cells.push_back(prefix + std::to_string(k));
    st.noDummies.count = static_cast<int>(ndum);
    st.noDummies.first = field(prefix + "1", 8);
    st.noDummies.last = field(prefix + std::to_string(ndum), 8);
  }

  // the binary scratch data file
  {
    std::string rows;
    rows.reserve(nc * (nv + 1 + ndum) * 8);
    for (size_t c = 0; c < nc; ++c) {
      rows.append(bytes, rowsAt + c * nv * 8, nv * 8);
      // The constant goes between the file's variables and the dummies, where its name stands in
      // cells.
      if (!hasIntercept) appendF64(rows, 1.0);
      if (coding)
        for (double x : dummiesOf(c)) appendF64(rows, x);
    }
    std::ofstream f(dataName, std::ios::binary | std::ios::trunc);
    f.write(rows.data(), static_cast<std::streamsize>(rows.size()));
    f.close();
    // Tested after the close, because buffered data may fail to reach the disk only then.
    if (!f) {
      out(st, " Unable to write the scratch data file " + dataName);
      plainStop(st);
    }
  }

  // the scratch data file lies beside the scratch statements: its bare name
  st.units.writeLine(7, " INFILE=" + std::filesystem::path(dataName).filename().string() + ";");
  for (const auto& l : inputLines(cells)) st.units.writeLine(7, l);
  // a constant level-3 unit for a model that names no level of its own; a curve model takes its
  // units from its highest ID (as from a raw data file), which the added level would replace
  if (idFlag == 0 && !curveModel) {
    st.units.writeLine(7, " ID3=intcept;");
    st.units.writeLine(7, " RANDOM3=intcept;");
  }
}

}  // namespace nivostat
