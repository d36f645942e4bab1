/*
 * Turns the structs of a model file into bytes and back, in one fixed order: header, model block,
 * element records, tail. The model block governs what follows it: dimensions, group count, pattern
 * words and the sign of ncon fix how many elements, constraint entries and labels come after. The
 * writer compares the tail's lists with those counts before it puts out the tail. The reader
 * carries the number of bytes left from block to block, and a count is held against it before a
 * vector is sized from it. msfModelFault is a separate test of decoded contents, which readMsf
 * does not call.
 */
#include "output/msf_format.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "shared/io_error.h"

namespace korvel {

namespace {

using engines::ByteReader;
using engines::ByteWriter;
using engines::IoError;

[[noreturn]] void damaged(const std::string& what) { throw IoError("MSF file: " + what); }

std::string str(int64_t v) { return std::to_string(v); }

// The bytes still to be read must hold need more bytes.
void mustHold(uint64_t available, uint64_t need, const std::string& what) {
  if (need > available)
    damaged(what + " needs " + std::to_string(need) + " bytes, only " +
            std::to_string(available) + " are left");
}

// count records of size bytes each must fit in the bytes left (checked by division, so that
// no product can overflow).
void mustHoldRecords(uint64_t available, int64_t count, uint64_t size, const std::string& what) {
  // A negative count is refused first, because the cast below would turn -1 into a huge number and
  // the message would speak of too many records.
  if (count < 0) damaged(what + ": negative count " + str(count));
  // The division rounds down, so a partial record does not count: 130 bytes left hold two records
  // of 60, and a count of 3 is refused.
  if (static_cast<uint64_t>(count) > available / size)
    damaged(what + ": " + str(count) + " records of " + std::to_string(size) +
            " bytes do not fit in the " + std::to_string(available) + " bytes left");
}

template <size_t N>
void writeInts(ByteWriter& out, const std::array<int32_t, N>& a) {
  for (int32_t v : a) out.i32(v);
}

template <size_t N>
void readInts(ByteReader& in, std::array<int32_t, N>& a) {
  for (int32_t& v : a) v = in.i32();
}

void checkDimension(int32_t v, const char* name) {
  if (v < 0 || v > kMsfLargestDimension)
    damaged(std::string(name) + " = " + str(v) + " lies outside 0 .. " + str(kMsfLargestDimension));
}

// Entries of a symmetric matrix of order k stored as one triangle with its diagonal: order 3 gives
// 6.
int64_t packed(int64_t k) { return k * (k + 1) / 2; }

// rows and columns of the error covariances run over the y- and x-variables together
constexpr int32_t kLargestIndex = 2 * kMsfLargestDimension;

}  // namespace

// The table follows the pattern numbering 1 to 12, so its order must match MsfModel::patterns.
// With IP = 2, M = 1, no x or ksi and only LY, PS and TE present, the count is 2 + 1 + 3 plus the
// 2 derived eta entries, 8 in all. The arithmetic is 64-bit: at the largest dimension one matrix
// alone can have over four thousand million entries.
int64_t msfElementsPerGroup(const MsfModel& m) {
  const int64_t ip = m.ip, iq = m.iq, ne = m.m, nk = m.n;
  const int64_t sizes[12] = {ip * ne, iq * nk, ne * ne, ne * nk, packed(nk), packed(ne),
                             packed(ip + iq), 0, ip, iq, ne, nk};
  // The covariances and means of the etas have no pattern word and are therefore counted whatever
  // the patterns say.
  int64_t count = packed(ne) + ne;
  for (int k = 1; k <= 12; ++k)
    if (m.pattern(k) >= 0) count += sizes[k - 1];
  return count;
}

// constraintLength has two meanings, told apart by the sign of ncon: a length of linear code here,
// a number of program entries in msfProgramEntries when ncon is negative. At most one of the two
// counts is above 0. The halving drops the remainder, so lengths 4 and 5 both give 3 doubles.
int64_t msfConstraintDoubles(const MsfModel& m) {
  return m.ncon >= 0 && m.constraintLength >= 1 ? m.constraintLength / 2 + 1 : 0;
}

int64_t msfProgramEntries(const MsfModel& m) { return m.ncon < 0 ? m.constraintLength : 0; }

// ---------------------------------------------------------------- writers

void writeMsfHeader(ByteWriter& out, const MsfHeader& h) {
  out.i32(h.dump);
  out.text(h.output, kMsfNameWidth);
  out.i32(h.df);
  out.f64(h.chisq);
  out.i32(h.pathFlag);
}

// The order of these writes is the file layout and must stay in step with readMsfModel. They add
// up to 92 words of 4 bytes and 4 doubles of 8, which is 368 + 32 = kMsfModelBytes; a field added
// here changes that constant and the offset of the solution block.
void writeMsfModel(ByteWriter& out, const MsfModel& m) {
  for (int32_t v : {m.ip, m.iq, m.m, m.n, m.nobs, m.ng, m.noi, m.lw, m.constraintLength, m.nap})
    out.i32(v);
  writeInts(out, m.options);
  writeInts(out, m.patterns);
  writeInts(out, m.outp);
  writeInts(out, m.form);
  for (double v : m.conv) out.f64(v);
  writeInts(out, m.convWords);
  out.f32(m.timeLimit);
  for (double v : m.dauto) out.f64(v);
  writeInts(out, m.dautoWords);
  out.i32(m.lwAgain);
  writeInts(out, m.rep);
  for (float v : m.ppath) out.f32(v);
  out.i32(m.ncon);
}

// Five words and five doubles, 20 + 40 = kMsfElementBytes; the reader sizes the whole block from
// that constant.
void writeMsfElement(ByteWriter& out, const MsfElement& e) {
  for (int32_t v : {e.spec, e.reserved, e.matrix, e.row, e.column}) out.i32(v);
  for (double v : {e.value, e.t, e.mi, e.change, e.standardized}) out.f64(v);
}

void writeMsfTail(ByteWriter& out, const MsfFile& f) {
  const MsfModel& m = f.model;
  // counts first, so that nothing is written that the reader would take differently
  if (static_cast<int64_t>(f.constraintCode.size()) != msfConstraintDoubles(m))
    damaged("the constraint code has " + str(static_cast<int64_t>(f.constraintCode.size())) +
            " doubles, the model block asks for " + str(msfConstraintDoubles(m)));
  if (static_cast<int64_t>(f.program.size()) != msfProgramEntries(m))
    damaged("the nonlinear-constraint program has " + str(static_cast<int64_t>(f.program.size())) +
            " entries, the model block asks for " + str(msfProgramEntries(m)));
  // A negative group count in the model block is treated as 0, so it asks for an empty list.
  if (static_cast<int64_t>(f.groups.size()) != std::max<int64_t>(m.ng, 0))
    damaged(str(static_cast<int64_t>(f.groups.size())) + " groups in the tail, " + str(m.ng) +
            " in the model block");
  // The sums are widened to 64 bits first, since the dimensions of a struct to be written have not
  // passed checkDimension.
  for (const MsfGroup& g : f.groups)
    if (static_cast<int64_t>(g.variables.size()) != int64_t{m.ip} + m.iq ||
        static_cast<int64_t>(g.latent.size()) != int64_t{m.m} + m.n)
      damaged("a group's variable or label count disagrees with the model block");
  // The position in the list decides the unit: entry 0 must be unit 10, entry 2 unit 12. A unit
  // without a file therefore keeps its place with an empty name.
  for (size_t k = 0; k < f.files.size(); ++k) {
    if (f.files[k].unit != kMsfFirstFileUnit + static_cast<int32_t>(k))
      damaged("matrix file units must run 10, 11, ... in order");
    if (f.files[k].name.size() > static_cast<size_t>(kMsfNameWidth))
      damaged("file name longer than 192 characters: " + f.files[k].name);
  }

  for (double v : f.constraintCode) out.f64(v);
  for (const MsfProgramEntry& p : f.program) {
    out.text(p.code, kMsfCodeWidth);
    out.f64(p.first);
    out.f64(p.second);
  }
  for (const MsfGroup& g : f.groups) {
    for (int32_t v : g.variables) out.i32(v);
    for (const std::string& t : g.title) out.text(t, kMsfLabelWidth);
    for (const std::string& l : g.latent) out.text(l, kMsfLabelWidth);
  }
  out.i32(static_cast<int32_t>(f.files.size()));
  // Unlike the fixed-width texts above, a name is stored at its own length with the length in
  // front, so an empty name takes just the 8 bytes of the two words.
  for (const MsfUnitFile& u : f.files) {
    out.i32(u.unit);
    out.i32(static_cast<int32_t>(u.name.size()));
    out.bytes(u.name.data(), u.name.size());
  }
}

void writeMsf(ByteWriter& out, const MsfFile& f) {
  writeMsfHeader(out, f.header);
  writeMsfModel(out, f.model);
  for (const MsfElement& e : f.elements) writeMsfElement(out, e);
  writeMsfTail(out, f);
}

// ---------------------------------------------------------------- readers

MsfHeader readMsfHeader(ByteReader& in, uint64_t available) {
  mustHold(available, kMsfHeaderBytes, "the header block");
  MsfHeader h;
  h.dump = in.i32();
  h.output = in.text(kMsfNameWidth);
  h.df = in.i32();
  h.chisq = in.f64();
  h.pathFlag = in.i32();
  return h;
}

MsfModel readMsfModel(ByteReader& in, uint64_t available) {
  mustHold(available, kMsfModelBytes, "the model block");
  MsfModel m;
  for (int32_t* v : {&m.ip, &m.iq, &m.m, &m.n, &m.nobs, &m.ng, &m.noi, &m.lw,
                     &m.constraintLength, &m.nap})
    *v = in.i32();
  readInts(in, m.options);
  readInts(in, m.patterns);
  readInts(in, m.outp);
  readInts(in, m.form);
  for (double& v : m.conv) v = in.f64();
  readInts(in, m.convWords);
  m.timeLimit = in.f32();
  for (double& v : m.dauto) v = in.f64();
  readInts(in, m.dautoWords);
  m.lwAgain = in.i32();
  readInts(in, m.rep);
  for (float& v : m.ppath) v = in.f32();
  m.ncon = in.i32();

  // Later sizes rest on these limits: with dimensions from 0 to 65535 the products in
  // msfElementsPerGroup stay far inside 64 bits, and the unsigned casts in readMsfTail keep their
  // values. Zero passes here, as does a group count of 0; msfModelFault is stricter.
  checkDimension(m.ip, "NY");
  checkDimension(m.iq, "NX");
  checkDimension(m.m, "NE");
  checkDimension(m.n, "NK");
  if (m.ng < 0) damaged("negative number of groups " + str(m.ng));
  if (m.noi < 0) damaged("negative number of free parameters " + str(m.noi));
  if (m.constraintLength < 0) damaged("negative length of the constraint code " + str(m.constraintLength));
  return m;
}

std::vector<MsfElement> readMsfElements(ByteReader& in, uint64_t available, int64_t count) {
  // This comes before the vector is made, so a damaged count cannot ask for more records than the
  // bytes left could fill.
  mustHoldRecords(available, count, kMsfElementBytes, "the parameter solution block");
  std::vector<MsfElement> out(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) {
    MsfElement& e = out[static_cast<size_t>(k)];
    e.spec = in.i32();
    e.reserved = in.i32();
    e.matrix = in.i32();
    e.row = in.i32();
    e.column = in.i32();
    e.value = in.f64();
    e.t = in.f64();
    e.mi = in.f64();
    e.change = in.f64();
    e.standardized = in.f64();
    if (e.matrix < 1 || e.matrix > 14)
      damaged("element " + str(k + 1) + " has the matrix code " + str(e.matrix));
    // Rows and columns count from 1. The upper limit is twice the largest dimension, 131070, as an
    // error covariance may belong to the last of the y- and x-variables together.
    if (e.row < 1 || e.row > kLargestIndex || e.column < 1 || e.column > kLargestIndex)
      damaged("element " + str(k + 1) + " has the row " + str(e.row) + " and the column " +
              str(e.column));
  }
  return out;
}

void readMsfTail(ByteReader& in, uint64_t available, const MsfModel& m, MsfFile& f) {
  uint64_t left = available;
  // left is unsigned and would wrap round below 0, so take must follow a successful mustHold or
  // mustHoldRecords for the same bytes.
  const auto take = [&](uint64_t n) { left -= n; };

  const int64_t doubles = msfConstraintDoubles(m);
  mustHoldRecords(left, doubles, 8, "the constraint code");
  take(static_cast<uint64_t>(doubles) * 8);
  f.constraintCode.resize(static_cast<size_t>(doubles));
  for (double& v : f.constraintCode) v = in.f64();

  const int64_t entries = msfProgramEntries(m);
  const uint64_t entryBytes = kMsfCodeWidth + 16;
  mustHoldRecords(left, entries, entryBytes, "the nonlinear-constraint program");
  take(static_cast<uint64_t>(entries) * entryBytes);
  f.program.resize(static_cast<size_t>(entries));
  for (MsfProgramEntry& p : f.program) {
    p.code = in.text(kMsfCodeWidth);
    p.first = in.f64();
    p.second = in.f64();
  }

  // Bytes of one group: 4 per observed variable, and 8 per title cell and latent label. With IP =
  // 2, IQ = 1, M = 1 and N = 1 that is 4 * 3 + 8 * (10 + 2) = 108. The title cells keep it above
  // 0, so it can serve as a divisor.
  const uint64_t groupBytes = 4 * (uint64_t{static_cast<uint32_t>(m.ip)} + static_cast<uint32_t>(m.iq)) +
                              kMsfLabelWidth * (kMsfTitleCells + uint64_t{static_cast<uint32_t>(m.m)} +
                                                static_cast<uint32_t>(m.n));
  mustHoldRecords(left, m.ng, groupBytes, "the variable indices and labels of the groups");
  take(static_cast<uint64_t>(m.ng) * groupBytes);
  f.groups.resize(static_cast<size_t>(m.ng));
  for (MsfGroup& g : f.groups) {
    g.variables.resize(static_cast<size_t>(m.ip) + static_cast<size_t>(m.iq));
    for (int32_t& v : g.variables) v = in.i32();
    for (std::string& t : g.title) t = in.text(kMsfLabelWidth);
    g.latent.resize(static_cast<size_t>(m.m) + static_cast<size_t>(m.n));
    for (std::string& l : g.latent) l = in.text(kMsfLabelWidth);
  }

  mustHold(left, 4, "the count of matrix files");
  take(4);
  const int32_t count = in.i32();
  // The 8 bytes are the least an entry can take, its unit and name length. This bounds the vector;
  // the names, whose lengths are not known yet, are held against the bytes left one at a time in
  // the loop.
  mustHoldRecords(left, count, 8, "the list of matrix files");
  f.files.resize(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    MsfUnitFile& u = f.files[static_cast<size_t>(k)];
    mustHold(left, 8, "matrix file " + str(k + 1));
    take(8);
    u.unit = in.i32();
    const int32_t length = in.i32();
    // With a count of 3 the units 10, 11 and 12 are accepted.
    if (u.unit < kMsfFirstFileUnit || u.unit > kMsfFirstFileUnit - 1 + count)
      damaged("matrix file " + str(k + 1) + " has the unit " + str(u.unit) + " outside 10 .. " +
              str(kMsfFirstFileUnit - 1 + int64_t{count}));
    // The length must be known to be at least 0 before it is cast to unsigned for the test of the
    // bytes left.
    if (length < 0 || length > kMsfNameWidth)
      damaged("matrix file " + str(k + 1) + " has a name of " + str(length) + " characters");
    mustHold(left, static_cast<uint64_t>(length), "the name of matrix file " + str(k + 1));
    take(static_cast<uint64_t>(length));
    u.name = in.text(static_cast<size_t>(length));
  }
}

MsfFile readMsf(ByteReader& in, uint64_t available, int64_t perGroup) {
  MsfFile f;
  f.header = readMsfHeader(in, available);
  available -= kMsfHeaderBytes;
  f.model = readMsfModel(in, available);
  available -= kMsfModelBytes;
  if (perGroup < 0) perGroup = msfElementsPerGroup(f.model);
  // NG is checked against the bytes left before the product is formed
  if (perGroup > 0)
    mustHoldRecords(available / static_cast<uint64_t>(perGroup), f.model.ng, kMsfElementBytes,
                    "the parameter solution block of " + str(f.model.ng) + " groups");
  // The product cannot overflow: the test above has shown that this many records of 60 bytes fit
  // in the file. With perGroup at 0 it is 0, and the group count is then tested in readMsfTail.
  const int64_t count = perGroup * f.model.ng;
  f.elements = readMsfElements(in, available, count);
  available -= static_cast<uint64_t>(count) * kMsfElementBytes;
  readMsfTail(in, available, f.model, f);
  return f;
}

// The first fault found is returned, so the order of the tests decides which message a file with
// several faults gets.
std::string msfModelFault(const MsfFile& f) {
  const MsfHeader& h = f.header;
  if (h.dump != 0 && h.dump != 1)
    return "its first word is " + str(h.dump) + ", where a model file holds the DUMP switch 0 or 1";
  for (const char c : h.output) {
    // Without the cast a byte above 127 would be negative where char is signed and would be taken
    // for a control character; such bytes are accepted in a name.
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127)
      return "the report name of its header holds the byte " + str(code) + ", which is no text";
  }
  // isfinite also rejects NaN, which the comparison with 0 alone would let through.
  if (!std::isfinite(h.chisq) || h.chisq < 0.0)
  {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", h.chisq);
    return "the chi-square of its header is " + std::string(text) + ", not a number of 0 or more";
  }
  const MsfModel& m = f.model;
  if (m.ng < 1) return "its model has no group (NG = " + str(m.ng) + ")";
  if (int64_t{m.ip} + m.iq < 1) return "its model has no observed variable (NY = 0, NX = 0)";
  return {};
}

MsfFile readMsfFile(const std::string& path) {
  // Opening at the end makes tellg give the file size, which becomes the byte budget of readMsf;
  // the seek back to 0 has to come before the first read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw IoError("cannot open the MSF file " + path);
  const auto size = static_cast<uint64_t>(static_cast<std::streamoff>(in.tellg()));
  in.seekg(0);
  ByteReader reader(in);
  return readMsf(reader, size);
}

}  // namespace korvel
