#include "driver/spss2gal.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "driver/messages.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"
#include "shared/interrupt_cleanup.h"
#include "shared/io_error.h"
#include "shared/spss.h"

namespace nivostat {

namespace {

using Kind = engines::SpssElement::Kind;

constexpr double kSpssMissing = -999999.0;  // spss_info: the missing code of the GVD file
constexpr std::streamoff kNcasesAt = engines::kGvdMagicWidth + 8 * 4;

// The GVD file under construction: a temporary file beside the target, removed unless committed.
class PendingFile {
public:
  explicit PendingFile(const std::string& target) : target_(target) {
    const std::filesystem::path t(target);
    name_ = (t.parent_path() / (t.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(name_.data());
    if (fd < 0) throw engines::IoError("Unable to create the file " + target);
    cleanup_ = engines::registerStagedOutput(name_, "");  // an interrupt removes it
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    ::close(fd);
    file_.open(name_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!file_) {
      std::remove(name_.c_str());
      engines::releaseCleanup(cleanup_);
      throw engines::IoError("Unable to create the file " + target);
    }
  }
  ~PendingFile() {
    if (!committed_) {
      file_.close();
      std::remove(name_.c_str());
    }
    engines::releaseCleanup(cleanup_);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  std::fstream& stream() { return file_; }
  // the number of rows into the header, then the rename over the target
  void commit(int32_t rows) {
    file_.seekp(kNcasesAt);
    engines::ByteWriter(file_).i32(rows);
    file_.flush();
    const bool ok = static_cast<bool>(file_);
    file_.close();
    if (!ok || std::rename(name_.c_str(), target_.c_str()) != 0)
      throw engines::IoError("Unable to write the file " + target_);
    committed_ = true;
  }

private:
  std::string target_, name_;
  std::fstream file_;
  bool committed_ = false;
  engines::CleanupSlot cleanup_ = -1;
};

}  // namespace

int spss2gal(State& st, const std::string& name) {
  using engines::UnitTable;
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const size_t p = upper.rfind(".SAV");
  const std::string base = p == std::string::npos ? std::string() : name.substr(0, p + 1);
  const std::string gvdName = base + "gvd", listing = base + "out";
  // a refusal goes to the listing and to standard error
  auto message = [&](const std::string& line) {
    std::cerr << line << "\n";
    if (!st.units.connected(3)) st.units.openStaged(3, listing, UnitTable::Form::Text);
    st.units.writeLine(3, line);
    return 1;
  };

  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return message(" The file: " + name + " does not exist");
  const uint64_t size = std::filesystem::file_size(name, ec);
  std::ifstream file(name, std::ios::binary);
  if (ec || !file) return message(" The file: " + name + " does not exist");
  engines::ByteReader in(file);
  engines::SpssDictionary dict;
  try {
    const std::string head = size < 64 ? std::string() : in.text(64);
    if (head.compare(0, 4, "$FL3") == 0)
      return message(" Unable to read the SPSS file: " + name + ": " + engines::kSpssZlibRefusal);
    if (head.compare(0, 4, "$FL2") != 0) return message(" Not an SPSS FILE ");
    dict = engines::readSpssDictionary(in, size - 64);
  } catch (const engines::SpssError& e) {
    return message(" Unable to read the SPSS file: " + std::string(e.what()));
  } catch (const engines::IoError& e) {
    return message(" Unable to read the SPSS file: " + std::string(e.what()));
  }

  // the numeric variables in file order, named by their short labels
  const std::vector<std::string> labels = engines::spssLabels(dict);
  std::vector<size_t> numeric;
  for (size_t k = 0; k < dict.variables.size(); ++k)
    if (dict.variables[k].numeric()) numeric.push_back(k);
  engines::GvdHeader header;
  header.nvars = static_cast<int32_t>(numeric.size());
  header.missing = kSpssMissing;
  header.missingFlag = 0;
  header.ncases = 0;

  // a matrix file is refused before anything is written: an earlier GVD file stays as it was
  if (!dict.variables.empty() && dict.variables.front().name == "ROWTYPE_") {
    message(" Use KORVEL/TALMORE to read Covariance/Correlation MATRIX");
    return message(" " + name + " is an SPSS matrix file (ROWTYPE_): read it with korvel87");
  }

  PendingFile gvd(gvdName);
  // the GVD file; "" when it is complete, else why there is none (the cases cut short)
  auto convert = [&]() -> std::string {
    engines::ByteWriter w(gvd.stream());
    engines::writeGvdHeader(w, header);
    for (size_t k : numeric) {
      engines::GvdVariable v;
      v.name = labels[k];
      v.continuous = 0;
      engines::writeGvdVariable(w, v);
    }
    // the cases: a negative count in the header means the writer did not know it
    engines::SpssCursor cursor;
    cursor.compression = dict.compression;
    cursor.bias = dict.bias;
    cursor.sysmis = dict.sysmis;
    const size_t width = dict.variables.size();
    std::vector<double> raw(width, kSpssMissing), row(numeric.size());
    // one case into raw; false at the end of the data, where `inside` tells whether the data
    // ended inside a case
    bool inside = false, endCode = false;
    auto readCase = [&] {
      try {
        for (size_t k = 0; k < width; ++k) {
          const engines::SpssElement e = engines::spssNext(in, cursor);
          if (e.kind == Kind::EndCode || e.kind == Kind::EndOfFile) {
            inside = k > 0;
            endCode = e.kind == Kind::EndCode;
            return false;
          }
          // the system-missing value and the values and ranges the file declares missing
          const bool missing = e.kind != Kind::Value || engines::spssMissing(dict.variables[k], e);
          raw[k] = missing ? kSpssMissing : e.value;
        }
        return true;
      } catch (const engines::IoError&) {
        inside = true;
        return false;
      }
    };
    int32_t rows = 0;
    for (;;) {
      if (dict.cases >= 0 && rows >= dict.cases) break;
      if (!readCase()) {
        // a file cut short gives no GVD file: the cases it holds would pass for the whole data
        // (a data section closed by its end code holds all of them, whatever the header says)
        if (endCode && !inside) break;
        std::string why;
        if (dict.cases >= 0)
          why = name + " ends after " + std::to_string(rows) + " of its " + std::to_string(dict.cases) +
                " cases: the file is cut short.";
        else if (inside)
          why = name + " ends inside its case " + std::to_string(rows + 1) + ": the file is cut short.";
        if (why.empty()) break;
        return why;
      }
      for (size_t i = 0; i < numeric.size(); ++i) row[i] = raw[numeric[i]];
      w.f64s(row.data(), row.size());
      ++rows;
    }
    if (!gvd.stream()) throw engines::IoError("Unable to write the file " + gvdName);
    gvd.commit(rows);
    return "";
  };
  // a write that fails (a full disk) names the file and the system's reason
  std::string refused;
  errno = 0;
  try {
    refused = convert();
  } catch (const engines::IoError&) {
    const int error = errno;
    refused = gvdName + " could not be written completely: " + (error != 0 ? std::strerror(error) : "the write failed");
  }
  return refused.empty() ? 0 : message(" " + refused);
}

}  // namespace nivostat
