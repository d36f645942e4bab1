// DesignFit's syntax reader and data reader as the driver runs them (the syntax, the data pass,
// the model check and the design sort), without the estimation. The input is the syntax file;
// after a line "#DATA" the file "d.dat", after a second one "e.dat", after a third one "g.gvd"
// (data, population and GVD files the syntax may name). They lie in a folder of the target's
// own, emptied after each input.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "designfit.h"
#include "dfitparser.h"
#include "fuzz_folder.h"
#include "shared/filenames.h"
#include "shared/io_error.h"

namespace {

constexpr std::string_view kSeparator = "\n#DATA\n";

using namespace designfit;

void readRun(const std::string& folder, const std::string& syntax) {
  Run run;
  // the report and the scratch files lie in folders the syntax cannot name
  std::filesystem::create_directory(folder + "out");
  commandLine(run, {syntax, folder + "out/fz.out", "-NWIN"});
  run.syntaxDir = engines::directoryPart(engines::toSlashes(run.syntaxName));
  run.scratch = folder + "scratch";
  std::filesystem::create_directory(run.scratch);
  try {
    Model model;
    gzlminput(run, model);
    int refused = 0;
    gzlmspec(run.units, kReport, model.dist, model.link, model.intercept, model.dispersionWritten, model.scale,
             refused);
    if (refused == 0) {
      run.units.open(kDesign, run.scratchFile("SURVEYDATA.INF"), engines::UnitTable::Form::Binary,
                     engines::UnitTable::Status::Replace);
      Data data;
      gzlmdata(run, model, data);
    }
  } catch (const Stop&) {
    // the run ends with the message on the report
  } catch (const engines::IoError&) {
    // the run ends with the message of the error
  }
  try {
    run.units.closeAll();
  } catch (const engines::IoError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find(kSeparator);
  const std::string_view syntax = text.substr(0, cut);
  if (!fuzzNamesStayInFolder(syntax)) return -1;
  const std::string& folder = fuzzFolder("designfit");
  const std::string input = folder + "fz.inp";
  fuzzWriteFile(input, syntax);
  for (const char* file : {"d.dat", "e.dat", "g.gvd"}) {
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + kSeparator.size());
    cut = text.find(kSeparator);
    fuzzWriteFile(folder + file, text.substr(0, cut));
  }
  readRun(folder, input);
  fuzzEmptyFolder(folder);
  return 0;
}
