#include "korout/outconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "korutils/replace_ext.h"
#include "shared/interrupt_cleanup.h"
#include "html_writer.h"
#include "latex_writer.h"
#include "rtf_writer.h"

#if defined(QT_CORE_LIB) || defined(QT_VERSION)
#error "the output converter is built with the standard library only"
#endif

namespace {

constexpr std::size_t kPathBuffer = 256;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Target extension and failure codes of a format code; false for an unknown code.
struct Format {
  const char* ext;
  int32_t create_failed;
  int32_t reopen_failed;
};

bool format_of(int32_t code, Format& f) {
  switch (code) {
    case kOutconvRtf:
      f = {".RTF", -110, -120};
      return true;
    case kOutconvLatex:
      f = {".TEX", -210, -220};
      return true;
    case kOutconvHtml:
      f = {".HTM", -310, -310};
      return true;
    default:
      return false;
  }
}

// False when `name` exists and is not a regular file (a device, a folder, a pipe).
bool regular_or_absent(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

// The document is written to a file of its own beside the target (a name no other run uses) and
// renamed over the target only when every write succeeded: a failed or interrupted run leaves
// the target as it was and no partial file beside it.
class StagedDocument {
 public:
  explicit StagedDocument(const std::string& target) : target_(target) {
    engines::InterruptsHeld held;
    for (int i = 0; i < 100 && !file_; ++i) {
      name_ = target + "." + std::to_string(::getpid()) + "." + std::to_string(i);
      const int fd = ::open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        break;
      }
      file_.reset(::fdopen(fd, "w+"));
      if (!file_) {
        ::close(fd);
        ::unlink(name_.c_str());
      }
    }
    if (file_) slot_ = engines::registerStagedOutput(name_, "");
  }
  ~StagedDocument() {
    engines::InterruptsHeld held;
    if (file_) file_.reset();
    if (!kept_ && !name_.empty()) ::unlink(name_.c_str());
    release();
  }
  std::FILE* get() const { return file_.get(); }
  const std::string& name() const { return name_; }
  // Closes the file, checking every write, and renames it over the target.
  bool keep() {
    if (!file_) return false;
    bool ok = std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
    ok = ::fsync(::fileno(file_.get())) == 0 && ok;
    ok = std::fclose(file_.release()) == 0 && ok;
    engines::InterruptsHeld held;
    if (ok) engines::outputsInPlace();
    if (ok && ::rename(name_.c_str(), target_.c_str()) == 0) kept_ = true;
    release();
    return kept_;
  }
  // The file was renamed over the target by its writer.
  void placed() {
    engines::InterruptsHeld held;
    file_.reset();
    kept_ = true;
    release();
  }

 private:
  void release() {
    if (slot_ >= 0) engines::releaseCleanup(slot_);
    slot_ = -1;
  }
  std::string target_, name_;
  File file_;
  bool kept_ = false;
  engines::CleanupSlot slot_ = -1;
};

}  // namespace

extern "C" int32_t OUTCONV_main2any(char* path, int32_t code) {
  Format format{};
  if (!format_of(code, format)) return 0;
  if (path == nullptr) return -100;
  const std::size_t len = strnlen(path, kPathBuffer);
  if (len == kPathBuffer) return -100;
  const std::string listing(path, len);
  const std::string target = korutils::ReplaceExt(listing, format.ext);
  if (target.size() + 1 > kPathBuffer) return -100;

  std::error_code ec;
  if (std::filesystem::is_directory(listing, ec)) return -100;
  File in(std::fopen(listing.c_str(), "r"));
  if (!in) return -100;
  std::memcpy(path, target.c_str(), target.size() + 1);
  // a listing whose name already has the target's extension is never overwritten
  if (same_file(listing, target)) return format.create_failed;

  if (!regular_or_absent(target)) return format.create_failed;

  if (code == kOutconvHtml) {
    const std::string contents = korutils::ReplaceExt(listing, ".^HT");
    std::memcpy(path, contents.c_str(), contents.size() + 1);
    if (same_file(listing, contents)) return format.create_failed;
    StagedDocument out(target);
    if (out.get() == nullptr) return format.create_failed;
    // the table of contents is gathered in a staged file of this run's own, into which the
    // body is copied at the end; that file then becomes the document
    StagedDocument toc(target);
    korout::HtmlWriter writer(in.get(), out.get(), target, toc.get() != nullptr ? toc.name() : std::string());
    writer.convert();
    if (writer.failed()) return format.create_failed;
    if (writer.placed()) {
      toc.placed();
      return 1;
    }
    // without a contents file the body alone is the document
    if (!out.keep()) return format.create_failed;
    return 1;
  }

  StagedDocument out(target);
  if (out.get() == nullptr) return format.create_failed;
  if (code == kOutconvRtf)
    korout::RtfWriter(in.get(), out.get()).convert();
  else
    korout::LatexWriter(in.get(), out.get()).convert();
  return out.keep() ? 1 : format.reopen_failed;
}
