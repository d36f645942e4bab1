// Conversion of an engine's plain-text report into an RTF, LaTeX or HTML document.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define KOROUT_EXPORT __attribute__((visibility("default")))
#else
#define KOROUT_EXPORT
#endif

// Format codes of the conversion entry.
enum : int32_t { kOutconvRtf = 505, kOutconvLatex = 521, kOutconvHtml = 522 };

// Converts the listing named in `path` (a 256-byte buffer, rewritten in place with the
// target's extension, ".^HT" for HTML) to the document of format `code`, written next to
// the listing.  1 on success; -100 listing not readable or name too long for the buffer;
// -110/-120 (RTF), -210/-220 (LaTeX), -310 (HTML) target not created or not written, or
// named like the listing; 0 for an unknown code (nothing is created).
extern "C" KOROUT_EXPORT int32_t OUTCONV_main2any(char* path, int32_t code);
