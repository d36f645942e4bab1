// The SPSS .sav reader of the engines: the dictionary, then the data elements.
#include "fuzz_input.h"
#include "shared/io_error.h"
#include "shared/spss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 64 || std::string(reinterpret_cast<const char*>(data), 4) != "$FL2") return 0;
  std::istringstream in = fuzzStream(data, size);
  engines::ByteReader reader(in);
  try {
    reader.skip(64);
    const engines::SpssDictionary dict = engines::readSpssDictionary(reader, size - 64);
    engines::spssLabels(dict);
    engines::SpssCursor cursor;
    cursor.compression = dict.compression;
    cursor.bias = dict.bias;
    cursor.sysmis = dict.sysmis;
    for (int k = 0; k < 4096; ++k) {
      const engines::SpssElement e = engines::spssNext(reader, cursor);
      if (e.kind == engines::SpssElement::Kind::EndCode || e.kind == engines::SpssElement::Kind::EndOfFile) break;
      engines::spssText(e);
    }
  } catch (const engines::IoError&) {
    // a file that ends early
  } catch (const engines::SpssError&) {
    // a file the reader cannot take
  }
  return 0;
}
