#include "sysfile/spssdat.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "data/wrtgvd.h"
#include "driver/files.h"
#include "driver/messages.h"
#include "driver/statements.h"
#include "driver/words.h"
#include "language/lexicon.h"
#include "language/text.h"
#include "shared/gvd.h"
#include "shared/spss.h"
#include "transform/program.h"

namespace galvir {

namespace {

constexpr double kUnused = engines::kGvdReserved;  // an unused missing-value slot of a GVD file
constexpr double kDefaultMissing = -999999.0;

// A dictionary that cannot be read: the reason goes to the report.
struct Refused {
  std::string reason;
};

// Bytes from the reader's position to the end of the file.
struct Extent {
  uint64_t size = 0;
  engines::ByteReader* in = nullptr;
  uint64_t left() const {
    const uint64_t at = in->position();
    return at < size ? size - at : 0;
  }
  // Refuses `count` items of `width` bytes that cannot all be in the file (checked by division,
  // so that no product can overflow).
  void need(int64_t count, uint64_t width, const char* what) const {
    if (count < 0 || (width > 0 && static_cast<uint64_t>(count) > left() / width))
      throw Refused{std::string("damaged dictionary (") + what + ")"};
  }
};

std::string leftJustified(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string_view::npos ? std::string() : rtrim(s.substr(a));
}

// Label of variable k from a file's name: right-aligned in 8 characters; a blank name gets the
// default label.
std::string labelOf(std::string_view name, int k) {
  const std::string word = leftJustified(name);
  return word.empty() ? defaultLabel(k) : rjust(word);
}

// Declaration code of a GVD variable kind (CO, CA, CB, CE, FI); 0 for ordinal or unknown kinds.
int kindCode(int32_t kind) {
  switch (kind) {
    case 1: return kCO;
    case 2: return kCA;
    case 3: return kCB;
    case 4: return kCE;
    case 5: return kFI;
    default: return 0;
  }
}

// Single-precision bounds that enclose a double: the largest float not above it and the
// smallest float not below it (values out of the float range go to the infinite side).
float floatBelow(double v) {
  constexpr double top = std::numeric_limits<float>::max();
  if (v > top) return std::numeric_limits<float>::max();
  if (v < -top) return -std::numeric_limits<float>::infinity();
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

float floatAbove(double v) {
  constexpr double top = std::numeric_limits<float>::max();
  if (v > top) return std::numeric_limits<float>::infinity();
  if (v < -top) return -std::numeric_limits<float>::max();
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

float toFloat(double v) {
  constexpr double top = std::numeric_limits<float>::max();
  if (v > top) return std::numeric_limits<float>::infinity();
  if (v < -top) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Value that a compressed string slot of eight blanks stands for: the eight bytes read as a
// double, as an uncompressed file or a bytecode-253 slot would give them.
double blankSlot() { return std::bit_cast<double>(uint64_t{0x2020202020202020}); }

std::string i4(int64_t v) {
  char buf[32];
  if (v < -999 || v > 9999) return "****";
  std::snprintf(buf, sizeof buf, "%4lld", static_cast<long long>(v));
  return buf;
}

// Labels of an SPSS file: right-aligned, the default label for a blank name.
std::vector<std::string> labelsOf(const engines::SpssDictionary& dict) {
  std::vector<std::string> labels = engines::spssLabels(dict);
  for (size_t i = 0; i < labels.size(); ++i) labels[i] = labelOf(labels[i], static_cast<int>(i + 1));
  return labels;
}

// What `spssdat` sets up, made first and taken over when the whole dictionary was read.
struct Setup {
  int nvar = 0;
  std::vector<std::string> labels;
  std::vector<float> decl;
  std::vector<float> program;
  std::vector<std::string> catlab;
  double xmiss = kDefaultMissing;
  int tr = 1;
  bool carryWritten = false;  // "gvd_info.tmp" was (re)written
};

// ------------------------------------------------------------------ SPSS dictionary

void spssDictionary(State& st, engines::ByteReader& in, const Extent& ext, Setup& out) {
  SpssInfo& si = st.spss_info;
  in.skip(32);  // rest of the product name
  const engines::SpssDictionary dict = engines::readSpssDictionary(in, ext.left());
  if (dict.variables.front().name == "ROWTYPE_") throw Refused{"SPSS matrix data file (not supported)"};
  out.nvar = static_cast<int>(dict.variables.size());
  out.labels = labelsOf(dict);
  st.para.no = dict.cases;
  si.headerCases = dict.cases;
  si.casesRead = 0;
  si.compression = dict.compression;
  si.sysmis = dict.sysmis;
  si.variables = dict.variables;
}

// ------------------------------------------------------------------ GVD dictionary

int gvdDictionary(State& st, int unit, engines::ByteReader& in, const Extent& ext, Setup& out) {
  if (st.gvdf.carry == 0) st.gvdf.carry = 2;
  const int carry = st.gvdf.carry;
  int32_t design[3];
  for (int32_t& d : design) d = in.i32();
  int32_t reserved[5];
  for (int32_t& r : reserved) r = in.i32();
  const int32_t ncases = in.i32();
  const int32_t nvars = in.i32();
  if (nvars < 1) throw Refused{"GVD file without variables"};
  if (ncases < 0) throw Refused{"damaged GVD header (number of cases)"};
  if (static_cast<uint64_t>(nvars) > (ext.left() - std::min<uint64_t>(ext.left(), 56)) / engines::kGvdDescriptorBytes)
    throw Refused{"damaged GVD header (" + std::to_string(nvars) + " variables do not fit in the file)"};
  const uint64_t dataBytes = ext.left() - 56 - static_cast<uint64_t>(nvars) * engines::kGvdDescriptorBytes;
  if (static_cast<uint64_t>(ncases) > dataBytes / 8 / static_cast<uint64_t>(nvars))
    throw Refused{"damaged GVD header (" + std::to_string(ncases) + " cases do not fit in the file)"};

  // Declared missing values and recodes go to `out`; setmis appends to st.prob.program.
  double fileMiss = kUnused;
  out.xmiss = st.para.xmiss;
  if (setmis(st, unit, out.xmiss, fileMiss, nvars, 0) != 0) throw Refused{"damaged GVD header"};
  int32_t missingFlag = in.i32();

  engines::ByteWriter* copy = nullptr;
  if (carry > 0) {
    st.units.open(kCarryUnit, filePath(st, "gvd_info.tmp"), engines::UnitTable::Form::Binary,
                  engines::UnitTable::Status::Replace);
    out.carryWritten = true;
    copy = &st.units.writer(kCarryUnit);
    for (int32_t d : design) copy->i32(d);
    for (int32_t r : reserved) copy->i32(r);
    copy->i32(nvars);
    copy->i32(missingFlag);
  }
  if (carry == 1) missingFlag = 1;
  out.tr = missingFlag != 0 ? 0 : 1;

  const int32_t countColumn = in.i32();
  if (copy != nullptr) copy->i32(countColumn);
  if (countColumn < 0 || countColumn > nvars)
    throw Refused{"damaged GVD header (count column " + std::to_string(countColumn) + ")"};
  if (countColumn != 0 && carry != 1)
    out.decl.insert(out.decl.end(), {static_cast<float>(kWE), static_cast<float>(countColumn),
                                     static_cast<float>(countColumn)});

  out.nvar = nvars;
  out.labels.resize(static_cast<size_t>(nvars));
  for (int k = 1; k <= nvars; ++k) {
    std::string name = in.text(8);
    for (char& c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 32 || u > 126) c = ' ';
    }
    name = leftJustified(name);
    out.labels[static_cast<size_t>(k - 1)] = labelOf(name, k);
    const std::string reservedBytes = in.text(32);
    const int32_t kind = in.i32();
    const int code = carry == 1 ? kCO : kindCode(kind);
    if (code != 0)
      out.decl.insert(out.decl.end(), {static_cast<float>(code), static_cast<float>(k), static_cast<float>(k)});
    if (setmis(st, unit, out.xmiss, fileMiss, nvars, k) != 0) throw Refused{"damaged GVD descriptor"};
    const int32_t c = in.i32();
    if (c < 0 || c > engines::kGvdMaxCategories)
      throw Refused{"damaged GVD descriptor (" + std::to_string(c) + " categories of " + name + ")"};
    if (copy != nullptr) {
      copy->text(name, 8);
      copy->bytes(reservedBytes.data(), 32);
      copy->i32(kind);
      copy->i32(c);
    }
    // Category labels: a pair of cells per labelled category (value and label; the range k k).
    std::vector<size_t> cell(static_cast<size_t>(c), std::string::npos);
    const std::string range = k <= 9999 ? i4(k) + i4(k) : std::string();
    for (int i = 0; i < engines::kGvdMaxCategories; ++i) {
      std::string label = in.text(8);
      if (copy != nullptr) copy->bytes(label.data(), 8);
      if (i >= c || range.empty()) continue;
      for (char& ch : label)
        if (ch == '\0') ch = ' ';
      label = leftJustified(label);
      if (label.empty()) continue;
      label = label.substr(0, std::min<size_t>(4, label.size()));
      cell[static_cast<size_t>(i)] = out.catlab.size();
      out.catlab.push_back("    " + label + std::string(4 - label.size(), ' '));
      out.catlab.push_back(range);
    }
    for (int i = 0; i < engines::kGvdMaxCategories; ++i) {
      unsigned char b[4];
      in.bytes(b, 4);
      if (copy != nullptr) copy->bytes(b, 4);
      if (i >= c || cell[static_cast<size_t>(i)] == std::string::npos) continue;
      if (b[0] == ' ' && b[1] == ' ' && b[2] == ' ' && b[3] == ' ') continue;
      const auto value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
      out.catlab[cell[static_cast<size_t>(i)]].replace(0, 4, i4(value));
    }
  }
  if (copy != nullptr) st.units.flush(kCarryUnit);
  st.gvd_info.ncases = ncases;
  st.spss_info.casesLeft = ncases;
  return 0;
}

}  // namespace

int spssdat(State& st, const std::string&, int&, int) {
  if (st.lda.nfile < 1 || st.lda.nfile > kMaxDataFiles) return 1;
  return spssdat(st, st.lda.file[static_cast<size_t>(st.lda.nfile - 1)].unit);
}

int spssdat(State& st, int unit) {
  const std::string path = st.units.name(unit);
  // Everything spssdat may change, restored when the file is refused.
  const Para para = st.para;
  const GvdInfo gvdInfo = st.gvd_info;
  const Gvdf gvdf = st.gvdf;
  const SpssInfo spssInfo = st.spss_info;
  const std::vector<float> program = st.prob.program;

  Setup out;
  std::string reason;
  try {
    engines::ByteReader& in = st.units.reader(unit);
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) throw Refused{"its size cannot be determined"};
    const Extent ext{static_cast<uint64_t>(size), &in};
    if (ext.left() < 32) throw Refused{"neither a GVD file nor an SPSS system file"};
    const std::string magic = in.text(32);
    if (magic.compare(0, engines::kGvdMagic.size(), engines::kGvdMagic) == 0) {
      gvdDictionary(st, unit, in, ext, out);
      st.spss_info.fromFile = kInputGvd;
    } else if (magic.compare(0, 4, "$FL2") == 0) {
      spssDictionary(st, in, ext, out);
      out.xmiss = st.para.xmiss;
      out.tr = st.para.tr;
      st.spss_info.fromFile = kInputSpss;
    } else if (magic.compare(0, 4, "$FL3") == 0) {
      throw Refused{engines::kSpssZlibRefusal};
    } else {
      throw Refused{"neither a GVD file nor an SPSS system file"};
    }
  } catch (const Refused& r) {
    reason = r.reason;
  } catch (const engines::SpssError& e) {
    reason = e.what();
  } catch (const engines::IoError& e) {
    reason = std::string("damaged dictionary: ") + e.what();
  }
  if (!reason.empty()) {
    st.para = para;
    st.gvd_info = gvdInfo;
    st.gvdf = gvdf;
    st.spss_info = spssInfo;
    st.prob.program = program;
    if (out.carryWritten && st.units.connected(kCarryUnit)) st.units.close(kCarryUnit, true);
    if (st.units.connected(unit)) st.units.rewind(unit);  // clears a failed read
    report(st, " F_A_T_A_L  E_R_R_O_R: CANNOT READ THE DATA FILE " + path);
    report(st, std::string(23, ' ') + reason + ".");
    scp(st, "F_A_T_A_L  E_R_R_O_R: CANNOT READ THE DATA FILE " + path + ": " + reason + ".");
    return 1;
  }

  st.para.ni = out.nvar;
  st.para.xmiss = out.xmiss;
  st.para.tr = out.tr;
  st.prob.labels = out.labels;
  st.prob.wholeLabels.clear();
  st.prob.decl.insert(st.prob.decl.end(), out.decl.begin(), out.decl.end());
  st.prob.catlab.insert(st.prob.catlab.end(), out.catlab.begin(), out.catlab.end());
  for (DataFile& f : st.lda.file)
    if (f.unit == unit) f.nvar = out.nvar;
  st.spss_info.ready = 1;
  return 0;
}

int setmis(State& st, int unit, double& xmiss, double& fileMiss, int nvar, int v) {
  double m[5];
  try {
    engines::ByteReader& in = st.units.reader(unit);
    for (double& x : m) x = in.f64();
    if (v == 0) {
      fileMiss = in.f64();
      if (fileMiss != kUnused) xmiss = fileMiss;
    }
  } catch (const engines::IoError&) {
    return 1;
  }
  const int first = v == 0 ? 1 : v;
  const int last = v == 0 ? nvar : v;
  for (int i = 0; i < 4; ++i) {
    if (m[i] == kUnused || m[i] == fileMiss) continue;
    const double high = i < 3 ? m[i] : m[4];
    // Bounds enclose the declared doubles; the new value is the problem's missing-value code.
    putRecode(st.prob.program, first, last, {floatBelow(m[i]), floatAbove(high), toFloat(xmiss)});
  }
  return 0;
}

int rdspssrw(State& st, int unit, std::vector<double>& x, int first, int n, int& pos, double xmiss) {
  SpssInfo& si = st.spss_info;
  if (si.ready == 0 || n <= 0) return 1;
  if (first < 1 || static_cast<size_t>(first - 1) + static_cast<size_t>(n) > x.size())
    throw std::logic_error("rdspssrw: case vector too short");
  engines::ByteReader& in = st.units.reader(unit);
  double* value = x.data() + (first - 1);
  auto damaged = [&]() {
    const std::string name = st.units.name(unit);
    st.units.rewind(unit);  // clears the failed read; the run stops
    return engines::IoError("the data file " + name + " ends inside a case");
  };

  if (si.fromFile == kInputGvd) {
    if (si.casesLeft <= 0) return 1;
    try {
      for (int j = 0; j < n; ++j) value[j] = in.f64();
    } catch (const engines::IoError&) {
      throw damaged();
    }
    --si.casesLeft;
    return 0;
  }

  // A system-missing value and a value the file declares missing become the problem's
  // missing-value code, which stays what it is: the values that MI and the file's declarations
  // recode to it are missing too.
  const auto declared = [&](int j) -> const engines::SpssVariable* {
    const size_t k = static_cast<size_t>(j);
    return k < si.variables.size() ? &si.variables[k] : nullptr;
  };
  if (si.compression != 0 && (pos < 1 || pos > 8))
    throw std::logic_error("rdspssrw: control-block position outside 1..8");
  engines::SpssCursor cursor{si.compression, 100.0, si.sysmis, si.block, pos};
  using Kind = engines::SpssElement::Kind;
  bool cut = false, ended = false;
  // the data end where the header says: a file that ends before its cases is cut short
  auto end = [&]() {
    if (si.headerCases >= 0 && si.casesRead < si.headerCases) {
      const std::string name = st.units.name(unit);
      st.units.rewind(unit);
      throw CutShort(name + " ends after " + std::to_string(si.casesRead) + " of its " +
                             std::to_string(si.headerCases) + " cases: the file is cut short");
    }
    return 1;
  };
  try {
    for (int j = 0; j < n && !cut && !ended; ++j) {
      const engines::SpssElement e = engines::spssNext(in, cursor);
      si.block = cursor.block;
      pos = cursor.pos;
      switch (e.kind) {
        case Kind::EndOfFile:
          if (j == 0) ended = true;
          else cut = true;
          break;
        case Kind::EndCode:
          ended = true;
          break;
        case Kind::Value:
        case Kind::SystemMissing:
        case Kind::Blank: {
          const engines::SpssVariable* v = declared(j);
          if (e.kind == Kind::SystemMissing || (v != nullptr && engines::spssMissing(*v, e)))
            value[j] = xmiss;
          else
            value[j] = e.kind == Kind::Blank ? blankSlot() : e.value;
          break;
        }
      }
    }
  } catch (const engines::IoError&) {
    cut = true;
  }
  if (cut) throw damaged();
  if (ended) return end();
  ++si.casesRead;
  return 0;
}

}  // namespace galvir
