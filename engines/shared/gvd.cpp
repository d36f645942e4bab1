/*
 * Converts GVD data files between a byte stream and a GvdFile. Fields carry no tags or separators,
 * so the order of the calls is the layout, and each write function and its read counterpart must
 * change together. Writing derives both counts from the data before anything goes out; reading
 * checks both counts against the bytes available before it sizes its vectors. Rejected input and
 * values too long for their field end in an IoError.
 */
#include "shared/gvd.h"

#include <cstring>
#include <fstream>

#include "shared/io_error.h"

namespace engines {

namespace {

// Text of at most `width` bytes, zero-padded.
void zeroPadded(ByteWriter& out, std::string_view s, size_t width, const char* what) {
  // Also bounds the copy into buf; a width above 64 would need a larger buffer.
  if (s.size() > width) throw IoError(std::string("GVD file: ") + what + " longer than " + std::to_string(width) + " bytes");
  std::array<char, 64> buf{};
  std::memcpy(buf.data(), s.data(), s.size());
  out.bytes(buf.data(), width);
}

// Name without its padding (trailing zero bytes and blanks).
std::string stripPadding(std::string s, bool blanksToo) {
  while (!s.empty() && (s.back() == '\0' || (blanksToo && s.back() == ' '))) s.pop_back();
  // "AB" followed by two blanks and zero bytes becomes "AB" with blanksToo, but keeps its blanks
  // without it; pure padding becomes empty.
  return s;
}

// Text field up to its first zero byte.
std::string cutAtZero(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace

uint64_t gvdFileSize(int64_t nvars, int64_t ncases) {
  // Widened before multiplying: 2 variables and 3 cases give 128 + 536 + 48 = 712 bytes.
  return static_cast<uint64_t>(kGvdHeaderBytes) + static_cast<uint64_t>(nvars) * kGvdDescriptorBytes +
         static_cast<uint64_t>(nvars) * static_cast<uint64_t>(ncases) * 8u;
}

void writeGvdHeader(ByteWriter& out, const GvdHeader& h) {
  zeroPadded(out, kGvdMagic, kGvdMagicWidth, "magic");
  out.i32(h.stratum);
  out.i32(h.cluster);
  out.i32(h.weight);
  for (int32_t r : h.reserved) out.i32(r);
  out.i32(h.ncases);
  out.i32(h.nvars);
  for (double c : h.codeSlots) out.f64(c);
  out.f64(h.missing);
  out.i32(h.missingFlag);
  out.i32(h.freqWeight);
}

void writeGvdVariable(ByteWriter& out, const GvdVariable& v) {
  zeroPadded(out, stripPadding(v.name, true), 8, "variable name");
  zeroPadded(out, v.label, 32, "variable label");
  out.i32(v.continuous);
  for (double c : v.codeSlots) out.f64(c);
  out.i32(v.ncat);
  // Only zero bytes are stripped here, so labels stored with blank padding keep it through a read
  // and a write.
  for (const std::string& l : v.labels) zeroPadded(out, stripPadding(l, false), 8, "category label");
  for (int32_t x : v.values) out.i32(x);
}

void writeGvd(ByteWriter& out, const GvdFile& file) {
  const size_t nv = file.vars.size();
  // Testing nv first keeps the remainder from dividing by zero. Ten values for four variables
  // leave 2 over and are refused.
  if ((nv == 0 && !file.data.empty()) || (nv != 0 && file.data.size() % nv != 0))
    throw IoError("GVD file: the cases do not fill whole rows");
  // Works on a copy, so the counts in the caller's header are neither used nor changed.
  GvdHeader h = file.header;
  h.nvars = static_cast<int32_t>(nv);
  h.ncases = nv == 0 ? 0 : static_cast<int32_t>(file.data.size() / nv);
  writeGvdHeader(out, h);
  for (const GvdVariable& v : file.vars) writeGvdVariable(out, v);
  for (double x : file.data) out.f64(x);
}

bool isGvd(std::istream& in) {
  char buf[23];
  in.read(buf, sizeof buf);
  const bool ok = in.gcount() == static_cast<std::streamsize>(sizeof buf) &&
                  std::string_view(buf, sizeof buf) == kGvdMagic;
  // A file under 23 bytes leaves the stream failed, and seekg would then do nothing. The rewind
  // goes to the start of the stream, not to where the caller stood.
  in.clear();
  in.seekg(0);
  return ok;
}

GvdHeader readGvdHeader(ByteReader& in) {
  const std::string magic = in.text(kGvdMagicWidth);
  // Compares the 23 magic characters only; the padding behind them is not checked.
  if (magic.compare(0, kGvdMagic.size(), kGvdMagic) != 0) throw IoError("not a GVD data file");
  GvdHeader h;
  h.stratum = in.i32();
  h.cluster = in.i32();
  h.weight = in.i32();
  for (int32_t& r : h.reserved) r = in.i32();
  h.ncases = in.i32();
  h.nvars = in.i32();
  for (double& c : h.codeSlots) c = in.f64();
  h.missing = in.f64();
  h.missingFlag = in.i32();
  h.freqWeight = in.i32();
  return h;
}

GvdVariable readGvdVariable(ByteReader& in) {
  GvdVariable v;
  // Cutting comes first, so leftovers behind a zero byte never reach the name.
  v.name = stripPadding(cutAtZero(in.text(8)), true);
  v.label = cutAtZero(in.text(32));
  v.continuous = in.i32();
  for (double& c : v.codeSlots) c = in.f64();
  v.ncat = in.i32();
  if (v.ncat < 0 || v.ncat > kGvdMaxCategories)
    throw IoError("GVD file: variable " + v.name + " has " + std::to_string(v.ncat) + " categories (at most 15)");
  // All 15 slots are read whatever ncat says, which keeps the next descriptor aligned.
  for (std::string& l : v.labels) l = stripPadding(in.text(8), false);
  for (int32_t& x : v.values) x = in.i32();
  return v;
}

GvdFile readGvd(ByteReader& in, uint64_t available) {
  GvdFile f;
  // Without this check the subtraction of the header size below could wrap around.
  if (available < static_cast<uint64_t>(kGvdHeaderBytes)) throw IoError("GVD file: shorter than its header");
  f.header = readGvdHeader(in);
  const GvdHeader& h = f.header;
  if (h.nvars < 0 || h.ncases < 0)
    throw IoError("GVD file: negative number of variables or cases");
  // Checked by subtraction from the bytes available, so that no product can overflow.
  uint64_t left = available - kGvdHeaderBytes;
  if (static_cast<uint64_t>(h.nvars) > left / kGvdDescriptorBytes)
    throw IoError("GVD file: " + std::to_string(h.nvars) + " variables do not fit in the file");
  left -= static_cast<uint64_t>(h.nvars) * kGvdDescriptorBytes;
  // With 1000 bytes, 872 follow the header; 3 variables take 804, and the remaining 68 hold 68 / 8
  // / 3 = 2 cases. Surplus bytes are accepted.
  if (h.nvars > 0 && static_cast<uint64_t>(h.ncases) > left / 8u / static_cast<uint64_t>(h.nvars))
    throw IoError("GVD file: " + std::to_string(h.ncases) + " cases do not fit in the file");
  f.vars.reserve(static_cast<size_t>(h.nvars));
  for (int32_t j = 0; j < h.nvars; ++j) f.vars.push_back(readGvdVariable(in));
  const size_t n = static_cast<size_t>(h.nvars) * static_cast<size_t>(h.ncases);
  f.data.resize(n);
  for (double& x : f.data) x = in.f64();
  return f;
}

GvdFile readGvdFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw IoError("cannot open the GVD file " + path);
  // Opening at the end makes the position the file size; the stream must go back to 0 before
  // reading.
  const auto size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  ByteReader reader(in);
  return readGvd(reader, size);
}

}  // namespace engines
