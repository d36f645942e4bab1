// Runs of TXK2S on one input (trv_run.h). The first byte chooses the run: an analysis (a
// command file and an MDM file: the command file is read, the MDM header and the model
// checked and the specification reported as a run does, without the fit) or an MDM creation
// (a template, -r, and the raw data files it names), or a fit (a start-value
// file, then an MDM file, for a fixed command file).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/mdm_template.h"
#include "driver.h"
#include "settings.h"
#include "trv_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const std::vector<std::string_view> parts =
      fuzzRunParts(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (data[0] % 3 == 2) {
    // a few iterations from the start values of sv.txt
    static constexpr std::string_view fit_command =
        "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+PLATENO+SAMPNO+RANDOMB+RANDOMC\nNUMIT:3\n"
        "DEFLECTION:INDEPENDENT\nSTARTVALS:sv.txt\nHYPOTH:N\nRESROW:N\nRESCOL:N\nTITLE:fit\nOUTPUT:m.out\n";
    std::vector<std::pair<std::string, std::string_view>> files{{"t.cmd", fit_command}, {"sv.txt", parts[0]}};
    if (parts.size() > 1) files.emplace_back("d.mdm", parts[1]);
    fuzzRunEngine("txk2run", trv::txk2::txk2_params(), files, [&](trv::Engine& e) {
      trv::txk2::run_txk2s(e, {"TXK2S", "d.mdm", "t.cmd"});
    });
    return 0;
  }
  if (!fuzzRunNamesStayInFolder(parts[0])) return -1;
  const bool creation = data[0] % 3 == 1;
  std::vector<std::pair<std::string, std::string_view>> files{{creation ? "t.mdmt" : "t.cmd", parts[0]}};
  const std::vector<std::string> others = fuzzTemplateDataNames(parts[0]);
  for (std::size_t i = 1; i < parts.size() && i <= 3; ++i) {
    files.emplace_back(creation ? others[i - 1] : "d.mdm", parts[i]);
    if (!creation) break;
  }
  const std::vector<std::string> args =
      creation ? std::vector<std::string>{"TXK2S", "-r", "t.mdmt"} : std::vector<std::string>{"TXK2S", "d.mdm", "t.cmd"};
  fuzzRunEngine("txk2run", trv::txk2::txk2_params(), files, [&](trv::Engine& e) {
    // a creation reads only a template: anything else given to -r would be the console's answers
    if (creation && !trv::is_mdm_template(e, parts[0].substr(0, parts[0].find('\n')))) return;
    trv::txk2::run_txk2s(e, args, [](trv::Engine&, trv::txk2::RunSettings&) {});
  });
  return 0;
}
