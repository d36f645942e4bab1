// outconv LISTING rtf|tex|html: converts an engine's report next to it.
#include <cstdio>
#include <cstring>
#include <string>

#include "korout/outconv.h"
#include "korutils/replace_ext.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: outconv LISTING rtf|tex|html\n");
    return 1;
  }
  const std::string word = argv[2];
  int32_t code = 0;
  const char* ext = nullptr;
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
  if (len >= sizeof buffer) {
    std::fprintf(stderr, "outconv: %s: the name is too long (result -100)\n", argv[1]);
    return 1;
  }
  std::memcpy(buffer, argv[1], len + 1);
  const int32_t result = OUTCONV_main2any(buffer, code);
  if (result != 1) {
    std::fprintf(stderr, "outconv: %s: conversion failed (result %d)\n", argv[1], static_cast<int>(result));
    return 1;
  }
  std::printf("%s\n", korutils::ReplaceExt(argv[1], ext).c_str());
  return 0;
}
