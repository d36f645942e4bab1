#include "korout/outconv.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "korutils/replace_ext.h"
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

  if (code == kOutconvHtml) {
    const std::string contents = korutils::ReplaceExt(listing, ".^HT");
    std::memcpy(path, contents.c_str(), contents.size() + 1);
    if (same_file(listing, contents)) return format.create_failed;
    File out(std::fopen(target.c_str(), "w+"));
    if (!out) return format.create_failed;
    int32_t result = korout::HtmlWriter(in.get(), out.get(), target, contents).convert();
    if (std::ferror(out.get()) != 0 || std::fclose(out.release()) != 0) result = format.create_failed;
    return result;
  }

  File created(std::fopen(target.c_str(), "w"));
  if (!created) return format.create_failed;
  created.reset();
  File out(std::fopen(target.c_str(), "a+"));
  if (!out) return format.reopen_failed;

  int32_t result = code == kOutconvRtf ? korout::RtfWriter(in.get(), out.get()).convert()
                                       : korout::LatexWriter(in.get(), out.get()).convert();
  if (std::ferror(out.get()) != 0 || std::fclose(out.release()) != 0) result = format.reopen_failed;
  return result;
}
