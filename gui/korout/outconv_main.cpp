// outconv LISTING rtf|tex|html: converts an engine's report next to it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "korout/outconv.h"
#include "korutils/replace_ext.h"
#include "shared/interrupt_cleanup.h"

// Converts one report named on the command line and prints the name of the document, returning 0,
// or returns 1 with a message on stderr. The arguments, the length of the name, the report and the
// target are checked before OUTCONV_main2any is called, so nothing is written when one of these
// checks fails. A request for help is looked for in all the arguments first, ahead of the check of
// their number.
int main(int argc, char** argv) {
  engines::handleInterrupts();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: outconv REPORT rtf|tex|html\n");
      return 0;
    }
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: outconv REPORT rtf|tex|html\n");
    return 1;
  }
  const std::string word = argv[2];
  int32_t code = 0;
  const char* ext = nullptr;
  // A format is taken by its word or by the number of its code, so "html" and "522" choose the
  // same conversion. The extension chosen with it gives the target name that is checked and
  // printed below.
  if (word == "rtf" || word == "505") {
    code = kOutconvRtf;
    ext = ".RTF";
  } else if (word == "tex" || word == "521") {
    code = kOutconvLatex;
    ext = ".TEX";
  } else if (word == "html" || word == "522") {
    code = kOutconvHtml;
    ext = ".HTM";
  } else {
    std::fprintf(stderr, "outconv: unknown format \"%s\" (rtf, tex or html)\n", argv[2]);
    return 1;
  }
  char buffer[256] = {};
  const std::size_t len = std::strlen(argv[1]);
  // The longest name taken has 255 characters, which leaves one byte for the terminating null.
  if (len >= sizeof buffer) {
    std::fprintf(stderr, "outconv: %s: the name is too long (result -100)\n", argv[1]);
    return 1;
  }
  struct stat st {};
  if (::stat(argv[1], &st) != 0) {
    std::fprintf(stderr, "outconv: %s: %s\n", argv[1],
                 errno == ENOENT ? "no such report" : std::strerror(errno));
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "outconv: %s is a folder, not a report\n", argv[1]);
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "outconv: %s: not a regular file\n", argv[1]);
    return 1;
  }
  // st is filled again for the target, so the report's device and inode are kept here. Comparing
  // these instead of names also recognises a link to the report.
  const struct stat report = st;
  const std::string target = korutils::ReplaceExt(argv[1], ext);
  if (::stat(target.c_str(), &st) == 0) {
    if (st.st_dev == report.st_dev && st.st_ino == report.st_ino) {
      std::fprintf(stderr, "outconv: %s is the report itself: the document would replace it; nothing was written\n",
                   argv[1]);
      return 1;
    }
    if (!S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "outconv: %s: not a regular file; nothing was written\n", target.c_str());
      return 1;
    }
  }
  std::memcpy(buffer, argv[1], len + 1);
  const int32_t result = OUTCONV_main2any(buffer, code);
  if (result == -100) {
    std::fprintf(stderr, "outconv: %s: conversion failed (result %d)\n", argv[1], static_cast<int>(result));
    return 1;
  }
  if (result != 1) {
    std::fprintf(stderr, "outconv: %s: the document could not be written completely; it was not kept (result %d)\n",
                 target.c_str(), static_cast<int>(result));
    return 1;
  }
  std::printf("%s\n", target.c_str());
  return 0;
}
