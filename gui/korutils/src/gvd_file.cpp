#include "korutils/gvd_file.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "shared/bytestream.h"
#include "shared/io_error.h"

namespace korutils {

namespace fs = std::filesystem;

GvdRead ReadGvdFile(const std::string& path, engines::GvdFile& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return GvdRead::CannotOpen;
  const auto size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  try {
    engines::ByteReader reader(in);
    engines::GvdFile f = engines::readGvd(reader, size);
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
  }
  return kMsgNotGvdFile;
}

std::string TempFileBeside(const std::string& target) {
  const fs::path dir = fs::path(target).parent_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "~gvd%08x.tmp", static_cast<unsigned>(rd()));
    const fs::path p = dir / name;
    // "x": fails when the name is taken
    if (FILE* f = std::fopen(p.string().c_str(), "wbx")) {
      std::fclose(f);
      return p.string();
    }
  }
  return {};
}

bool WriteGvdFile(const std::string& path, const engines::GvdFile& file) {
  GvdStreamWriter w;
  engines::GvdHeader h = file.header;
  if (!w.Open(path, h, file.vars)) return false;
  for (double x : file.data) w.Value(x);
  const size_t nv = file.vars.size();
  return w.Finish(nv == 0 ? 0 : static_cast<int32_t>(file.data.size() / nv));
}

GvdStreamWriter::~GvdStreamWriter() { Abandon(); }

bool GvdStreamWriter::Open(const std::string& target, const engines::GvdHeader& header,
                           const std::vector<engines::GvdVariable>& vars) {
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
    failed_ = true;
  }
}

bool GvdStreamWriter::Finish(int32_t ncases) {
  if (!out_.is_open()) return false;
  out_.seekp(64);
  try {
    engines::ByteWriter w(out_);
    w.i32(ncases);
  } catch (const engines::IoError&) {
    failed_ = true;
  }
  out_.close();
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
  temp_.clear();
  return true;
}

void GvdStreamWriter::Abandon() {
  if (out_.is_open()) out_.close();
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
  }
}

}  // namespace korutils
