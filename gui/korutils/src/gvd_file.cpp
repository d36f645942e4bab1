/*
 * Reads and writes GVD data files, either wholly in memory or with the values passing in chunks
 * through a separate file of raw rows. Readers hand over their result only after the whole read
 * succeeded. Both ways of writing use GvdStreamWriter: Open puts the header and descriptors into a
 * temporary file beside the target, Value appends numbers, and Finish fills in the case count and
 * renames the file onto the target. Until that rename the target is untouched.
 */
#include "korutils/gvd_file.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "shared/bytestream.h"
#include "shared/io_error.h"

namespace korutils {

namespace fs = std::filesystem;

GvdRead ReadGvdFile(const std::string& path, engines::GvdFile& out) {
  // Opening at the end lets tellg give the file size, which the parser needs; seekg then goes back
  // to the start.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return GvdRead::CannotOpen;
  const auto size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  try {
    engines::ByteReader reader(in);
    engines::GvdFile f = engines::readGvd(reader, size);
    // The caller's object is assigned only here, so a file that fails to parse leaves it
    // unchanged.
    out = std::move(f);
    return GvdRead::Ok;
  } catch (const std::exception&) {
    return GvdRead::NotGvd;
  }
}

const char* GvdReadMessage(GvdRead r) {
  switch (r) {
    case GvdRead::Ok: return "";
    case GvdRead::CannotOpen: return kMsgFileDoesNotExist;
    case GvdRead::NotGvd: break;
    case GvdRead::Stopped: return "Stopped: the file was not opened.";
    case GvdRead::CannotWrite: return "Unable to write the work file of the data sheet.";
  }
  return kMsgNotGvdFile;
}

std::string TempFileBeside(const std::string& target) {
  // The same folder keeps the later rename within one file system. A bare file name has an empty
  // parent, which yields a name in the current folder.
  const fs::path dir = fs::path(target).parent_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "~gvd%08x.tmp", static_cast<unsigned>(rd()));
    const fs::path p = dir / name;
    // "x": fails when the name is taken
    if (FILE* f = std::fopen(p.string().c_str(), "wbx")) {
      // The empty file stays on disk to reserve the name until the caller opens it again.
      std::fclose(f);
      return p.string();
    }
  }
  // Each failed attempt draws a new name, whatever the cause, so an unwritable folder ends here
  // after 100 tries.
  return {};
}

bool WriteGvdFile(const std::string& path, const engines::GvdFile& file) {
  GvdStreamWriter w;
  engines::GvdHeader h = file.header;
  if (!w.Open(path, h, file.vars)) return false;
  for (double x : file.data) w.Value(x);
  const size_t nv = file.vars.size();
  // The case count follows from the data: 12 values of 4 variables make 3 cases. Without variables
  // the division is skipped.
  return w.Finish(nv == 0 ? 0 : static_cast<int32_t>(file.data.size() / nv));
}

namespace {

static_assert(std::endian::native == std::endian::little, "GVD values are the machine's doubles");

// Values between two reports of the progress.
constexpr std::size_t kChunkValues = 1 << 16;

}  // namespace

// The values are copied as raw bytes without decoding, which relies on the little-endian assertion
// above. On success `out` holds the header and descriptors but no data; the values are in `rows`.
GvdRead ReadGvdFileRows(const std::string& path, engines::GvdFile& out, const std::string& rows,
                        const GvdProgress& progress) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return GvdRead::CannotOpen;
  const auto size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  engines::GvdFile f;
  uint64_t values = 0;
  try {
    // the header and descriptors as the engines read them, the values checked to fit the file
    engines::ByteReader reader(in);
    if (size < static_cast<uint64_t>(engines::kGvdHeaderBytes)) return GvdRead::NotGvd;
    f.header = engines::readGvdHeader(reader);
    const engines::GvdHeader& h = f.header;
    // Negative counts must go first, since the casts below would turn them into huge unsigned
    // numbers.
    if (h.nvars < 0 || h.ncases < 0) return GvdRead::NotGvd;
    uint64_t left = size - engines::kGvdHeaderBytes;
    // Dividing the space left, rather than multiplying the counts, avoids overflow, and it bounds
    // the descriptor loop below by the real file size.
    if (static_cast<uint64_t>(h.nvars) > left / engines::kGvdDescriptorBytes) return GvdRead::NotGvd;
    left -= static_cast<uint64_t>(h.nvars) * engines::kGvdDescriptorBytes;
    // With 240 bytes left and 3 variables, 240 / 8 / 3 allows at most 10 cases.
    if (h.nvars > 0 && static_cast<uint64_t>(h.ncases) > left / 8u / static_cast<uint64_t>(h.nvars))
      return GvdRead::NotGvd;
    for (int32_t j = 0; j < h.nvars; ++j) f.vars.push_back(engines::readGvdVariable(reader));
    values = static_cast<uint64_t>(h.nvars) * static_cast<uint64_t>(h.ncases);
  } catch (const std::exception&) {
    return GvdRead::NotGvd;
  }
  std::ofstream to(rows, std::ios::binary | std::ios::trunc);
  if (!to) return GvdRead::CannotWrite;
  std::vector<char> chunk(kChunkValues * 8);
  // Rounded up, so a last partial chunk counts as a step: 65537 values make 2.
  const long total = static_cast<long>((values + kChunkValues - 1) / kChunkValues);
  for (uint64_t done = 0, step = 0; done < values; ++step) {
    if (progress && !progress(static_cast<long>(step), total)) return GvdRead::Stopped;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunkValues, values - done)) * 8;
    if (!in.read(chunk.data(), static_cast<std::streamsize>(n))) return GvdRead::NotGvd;
    if (!to.write(chunk.data(), static_cast<std::streamsize>(n))) return GvdRead::CannotWrite;
    done += n / 8;
  }
  // Buffered bytes may be written only at the close, so the stream is tested after it.
  to.close();
  if (to.fail()) return GvdRead::CannotWrite;
  out = std::move(f);
  return GvdRead::Ok;
}

bool WriteGvdFileRows(const std::string& path, const engines::GvdFile& file, const std::string& rows,
                      int32_t ncases, const GvdProgress& progress, bool* stopped) {
  if (stopped) *stopped = false;
  std::ifstream in(rows, std::ios::binary);
  if (!in) return false;
  GvdStreamWriter w;
  if (!w.Open(path, file.header, file.vars)) return false;
  // A negative case count copies no values.
  const uint64_t values = static_cast<uint64_t>(file.vars.size()) * static_cast<uint64_t>(std::max(ncases, 0));
  std::vector<double> chunk(kChunkValues);
  const long total = static_cast<long>((values + kChunkValues - 1) / kChunkValues);
  for (uint64_t done = 0, step = 0; done < values; ++step) {
    if (progress && !progress(static_cast<long>(step), total)) {
      if (stopped) *stopped = true;
      return false;  // the writer's temporary file goes with it
    }
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunkValues, values - done));
    // A rows file shorter than the case count promises ends the write; the writer's destructor
    // then removes the temporary file.
    if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n * 8))) return false;
    for (std::size_t i = 0; i < n; ++i) w.Value(chunk[i]);
    done += n;
  }
  return w.Finish(ncases);
}

GvdStreamWriter::~GvdStreamWriter() { Abandon(); }

bool GvdStreamWriter::Open(const std::string& target, const engines::GvdHeader& header,
                           const std::vector<engines::GvdVariable>& vars) {
  // Opening again drops an earlier file that was not finished.
  Abandon();
  failed_ = false;
  temp_ = TempFileBeside(target);
  if (temp_.empty()) return false;
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!out_) {
    Abandon();
    return false;
  }
  target_ = target;
  try {
    engines::ByteWriter w(out_);
    engines::GvdHeader h = header;
    // The variable count is taken from the descriptors actually written, so the two cannot
    // disagree.
    h.nvars = static_cast<int32_t>(vars.size());
    engines::writeGvdHeader(w, h);
    for (const engines::GvdVariable& v : vars) engines::writeGvdVariable(w, v);
  } catch (const engines::IoError&) {
    Abandon();
    return false;
  }
  return static_cast<bool>(out_);
}

void GvdStreamWriter::Value(double x) {
  if (!out_.is_open()) return;
  try {
    engines::ByteWriter w(out_);
    w.f64(x);
  } catch (const engines::IoError&) {
    // The failure is only remembered here; Finish reports it, so callers need not test each value.
    failed_ = true;
  }
}

bool GvdStreamWriter::Finish(int32_t ncases) {
  if (!out_.is_open()) return false;
  // The number of cases is known only at the end, so it is written over byte 64 after the values.
  out_.seekp(64);
  try {
    engines::ByteWriter w(out_);
    w.i32(ncases);
  } catch (const engines::IoError&) {
    failed_ = true;
  }
  out_.close();
  // The close flushes the stream, so late write errors show up in this test, before the target is
  // replaced.
  if (failed_ || out_.fail()) {
    Abandon();
    return false;
  }
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) {
    Abandon();
    return false;
  }
  // The temporary name is gone after the rename; clearing it leaves Abandon nothing to remove.
  temp_.clear();
  return true;
}

// May be called repeatedly: a closed stream and an empty name are skipped.
void GvdStreamWriter::Abandon() {
  if (out_.is_open()) out_.close();
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
  }
}

}  // namespace korutils
