/*
 * Turns the cases held in memory into the rows of a GVD data file, lines of a raw-data text file,
 * or both, and keeps variable descriptors between runs in a small binary carry-over file. The main
 * routine first settles the header and one descriptor per output column, then passes once over the
 * cases, converting each into a row that feeds both outputs. Design variables and old descriptors
 * live in the shared `st.gvdHeld`, which the carry-over reader replaces, so it must run before the
 * header is filled. The carry-over writer and reader must agree field by field, as the format has
 * no tags.
 */
#include "data/wrtgvd.h"

#include <cmath>
#include <algorithm>
#include <optional>
#include <string_view>

#include "driver/words.h"
#include "shared/characters.h"
#include "shared/fortran_format.h"
#include "shared/gvd.h"

namespace galvir {

namespace {

std::string leftJustified(const std::string& label) {
  const size_t first = label.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : rtrim(std::string_view(label).substr(first));
}

// Undoes the zero padding that writeCarry gives its fixed 8-byte fields, so that names compare as
// plain text.
std::string stripZeros(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

engines::GvdVariable fromHeld(const GvdDescriptor& d) {
  engines::GvdVariable v;
  v.name = d.name;
  v.continuous = d.flag;
  v.ncat = d.ncat;
  v.labels = d.labels;
  v.values = d.values;
  return v;
}

// `var` counts from 1. A type code of -3 gives an ordinal variable with 3 categories, capped at
// the format's maximum. A category without a label gets four blanks, and one without a value gets
// 0.
engines::GvdVariable newDescriptor(const GvdCases& in, int var) {
  const auto i = static_cast<size_t>(var - 1);
  engines::GvdVariable v;
  v.name = leftJustified(in.names.at(i));
  const int code = in.catInt.at(i);
  v.continuous = code >= 0 ? 1 : 0;
  // A continuous variable has no categories, whatever its type code.
  v.ncat = code < 0 ? std::min(-code, engines::kGvdMaxCategories) : 0;
  for (int k = 0; k < v.ncat; ++k) {
    const auto kk = static_cast<size_t>(k);
    std::string label = i < in.catLabels.size() && kk < in.catLabels[i].size() ? in.catLabels[i][kk] : "";
    // Labels are exactly four bytes: "  Yes" becomes "Yes ", and a longer label is cut.
    label = leftJustified(label).substr(0, std::min<size_t>(4, leftJustified(label).size()));
    v.labels[kk] = label + std::string(4 - label.size(), ' ');
    const float value = i < in.catValues.size() && kk < in.catValues[i].size() ? in.catValues[i][kk] : 0.0f;
    v.values[kk] = static_cast<int32_t>(std::lround(value));
  }
  return v;
}

}  // namespace

int wrtgvd(State& st, int unit, const GvdCases& in) {
  GvdHeld& held = st.gvdHeld;
  const int V = in.ni + (in.iwe != 0 ? 1 : 0);
  const int stride = V;  // values held per case: the ni variables and the weight column last

  bool carry = false;
  // The carry-over file serves once: it is closed after reading, and a connected one is also
  // closed unread when this problem carries nothing over.
  if (in.write != 0 && in.carry > 0 && st.units.connected(kCarryUnit)) {
    st.units.rewind(kCarryUnit);
    readCarry(st, kCarryUnit, held);
    st.units.close(kCarryUnit, true);
    carry = true;
  } else if (in.write != 0 && in.carry == 0 && st.units.connected(kCarryUnit)) {
    st.units.close(kCarryUnit, true);
  }

  engines::GvdFile file;
  engines::GvdHeader& h = file.header;
  // A request within 1 to V replaces the held value and stays there for later calls; anything else
  // falls back on what is held. With V = 5, a request of 4 is stored, while 0 leaves a held 3 in
  // force.
  auto design = [V](int requested, int& heldValue) {
    if (requested >= 1 && requested <= V) heldValue = requested;
    return heldValue;
  };
  h.stratum = design(st.weighting.ist, held.stratum);
  h.cluster = design(st.weighting.icl, held.cluster);
  h.weight = design(st.weighting.iwt, held.weight);
  h.reserved = held.reserved;
  h.missing = in.xmiss;
  if (carry) {
    h.missingFlag = held.missingFlag;
    h.freqWeight = held.freqWeight;
  } else {
    h.missingFlag = 1 - st.mispat.listwise;
    h.freqWeight = in.iwe;
  }

  // Output column j takes source variable j; with a weight variable p, column p takes the
  // weight held last and the columns after it take source variable j - 1.
  auto source = [&](int j) { return in.iwe == 0 || j < in.iwe ? j : (j == in.iwe ? 0 : j - 1); };
  for (int j = 1; j <= V; ++j) {
    // With ni = 3 and iwe = 2 there are four columns, whose sources are 1, 0, 2 and 3; 0 marks the
    // weight.
    const int s = source(j);
    const int var = s == 0 ? in.ni + 1 : s;
    const std::string name = var <= in.ni ? leftJustified(in.names.at(static_cast<size_t>(var - 1))) : "";
    const GvdDescriptor* found = nullptr;
    if (carry) {
      // Names match after padding and trailing blanks are removed, and the first match wins. A
      // match is taken whole, with its old type and categories, in place of the problem's own.
      for (const GvdDescriptor& d : held.old)
        if (rtrim(stripZeros(d.name)) == name) {
          found = &d;
          break;
        }
    }
    if (found != nullptr) file.vars.push_back(fromHeld(*found));
    else if (s == 0) {
      engines::GvdVariable w;
      w.name = in.names.size() > static_cast<size_t>(in.ni) ? leftJustified(in.names[static_cast<size_t>(in.ni)]) : "WEIGHT";
      file.vars.push_back(w);
    } else {
      file.vars.push_back(newDescriptor(in, s));
    }
  }

  std::vector<engines::FItem> rawItems;
  std::optional<engines::FortranFormat> rawFormat;
  if (in.rawUnit != 0) {
    std::string f;
    for (char c : in.rawFormat)
      if (c != ' ') f += c;
    rawFormat = engines::FortranFormat::compile(f);
  }

  // The division drops an incomplete last row, and the test avoids dividing by zero when there are
  // no columns.
  const size_t ncases = stride == 0 ? 0 : in.cases.size() / static_cast<size_t>(stride);
  // the cases held are those analysed: leading cases lost to lags are already gone
  long long total = 0;
  int written = 0;
  std::vector<double> row(static_cast<size_t>(V));
  for (size_t c = 0; c < ncases; ++c) {
    // The limit counts weighted cases and is tested before a row is taken, so the last row may
    // pass it. With no = 100 and weights of 40, three rows are taken and the loop stops at 120.
    if (in.no > 0 && total >= in.no) break;
    const double* x = in.cases.data() + c * static_cast<size_t>(stride);
    long long count = 1;
    bool hasMissing = false;
    for (int j = 1; j <= V; ++j) {
      const int s = source(j);
      double v;
      if (s == 0) {
        v = x[in.ni];
        count = std::llround(v);
      } else {
        v = x[s - 1];
        const int code = in.catInt.at(static_cast<size_t>(s - 1));
        if (code < 0 && v != in.xmiss) {
          // An ordinal variable holds the index of its category.
          const long idx = std::lround(v);
          const auto& values = in.catValues.at(static_cast<size_t>(s - 1));
          // With category values 1, 3 and 7, index 2 is written as 3; an index outside the list
          // stays as it is.
          if (idx >= 1 && idx <= static_cast<long>(values.size())) v = values[static_cast<size_t>(idx - 1)];
        } else if (in.deviation > 0 && v != in.xmiss) {
          v += in.means.at(static_cast<size_t>(s - 1));
        }
      }
      if (v == in.xmiss) hasMissing = true;
      row[static_cast<size_t>(j - 1)] = v;
    }
    // A row dropped here adds nothing to the weighted total, so it does not use up the case limit.
    // Without listwise deletion the row is kept, with the missing-value code in its cells.
    if (hasMissing && st.mispat.listwise != 0) continue;
    if (in.write == 1) {
      file.data.insert(file.data.end(), row.begin(), row.end());
      // Only rows stored for the GVD file are counted, so a run that writes raw lines alone
      // returns 0.
      ++written;
    }
    if (rawFormat) {
      rawItems.clear();
      for (double v : row) {
        // The item type has to suit the edit descriptors of the format: doubles when decimals are
        // asked for, otherwise integers, with halves rounded away from zero.
        if (in.nd > 0) rawItems.emplace_back(v);
        else rawItems.emplace_back(static_cast<int64_t>(std::llround(v)));
      }
      for (const std::string& line : rawFormat->write(rawItems)) st.units.writeLine(in.rawUnit, line);
    }
    total += count;
  }

  if (in.write != 0) {
    engines::ByteWriter& out = st.units.writer(unit);
    engines::writeGvd(out, file);  // the case count is the number of rows written
    st.units.endfile(unit);
  }
  return written;
}

// The descriptor count goes before the two flags, and readCarry takes them in that order. Every
// label and value slot is written, whatever the number of categories, so all descriptors have the
// same length.
void writeCarry(State& st, int unit, const GvdHeld& held) {
  engines::ByteWriter& out = st.units.writer(unit);
  out.i32(held.stratum);
  out.i32(held.cluster);
  out.i32(held.weight);
  for (int32_t r : held.reserved) out.i32(r);
  out.i32(static_cast<int32_t>(held.old.size()));
  out.i32(held.missingFlag);
  out.i32(held.freqWeight);
  for (const GvdDescriptor& d : held.old) {
    engines::GvdVariable v = fromHeld(d);
    std::array<char, 8> name{};
    const std::string_view kept = engines::wholeCharactersIn(v.name, 8);  // never a character cut
    std::copy_n(kept.begin(), kept.size(), name.begin());
    out.bytes(name.data(), 8);
    const std::array<char, 32> zeros{};
    // These 32 bytes hold the place of fields that are not kept; readCarry skips the same number.
    out.bytes(zeros.data(), zeros.size());
    out.i32(v.continuous);
    out.i32(v.ncat);
    for (const std::string& l : v.labels) {
      std::array<char, 8> b{};
      std::copy_n(l.begin(), std::min<size_t>(8, l.size()), b.begin());
      out.bytes(b.data(), 8);
    }
    for (int32_t x : v.values) out.i32(x);
  }
}

// Replaces `held` in place while reading. The design variables and flags are already overwritten
// when the descriptor count is checked, so an exception leaves `held` partly changed.
void readCarry(State& st, int unit, GvdHeld& held) {
  engines::ByteReader& in = st.units.reader(unit);
  held.stratum = in.i32();
  held.cluster = in.i32();
  held.weight = in.i32();
  for (int32_t& r : held.reserved) r = in.i32();
  const int32_t m = in.i32();
  held.missingFlag = in.i32();
  held.freqWeight = in.i32();
  // Each descriptor takes 248 bytes; the count is checked as the descriptors are read.
  if (m < 0 || m > 100000) throw engines::IoError("gvd_info.tmp: damaged descriptor count");
  // Cleared only once the count is accepted, so descriptors of an earlier problem never mix with
  // those read.
  held.old.clear();
  for (int32_t k = 0; k < m; ++k) {
    GvdDescriptor d;
    d.name = stripZeros(in.text(8));
    in.skip(32);
    d.flag = in.i32();
    d.ncat = in.i32();
    if (d.ncat < 0 || d.ncat > 15) throw engines::IoError("gvd_info.tmp: damaged category count");
    for (std::string& l : d.labels) l = stripZeros(in.text(8));
    for (int32_t& x : d.values) x = in.i32();
    held.old.push_back(d);
  }
}

}  // namespace galvir
