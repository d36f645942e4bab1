// Runs of TRV2S, TRV3S, TRVN and TRVN2 on one input (trv_run.h). The first byte chooses the
// run: an analysis of TRV3S, TRVN or TRVN2 (a command file and an MDM file: the command file
// is read, the MDM header and the model checked and the specification reported as a run
// does, without the fit), or an MDM creation of TRV2S, TRV3S, TRVN or TRVN2 (a template, -r,
// and the raw data files it names: ASCII with formats or a package's files), or
// a fit of TRV3S (a start-value file, then an MDM file, for a fixed three-level command file),
// of TRV2S, TRVN or TRVN2 (an MDM file for a fixed command file): the MDM records as the fits read
// them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/mdm_template.h"
#include "driver.h"
#include "settings.h"
#include "trv_run.h"
#include "../../../trv/trv2s/driver.h"
#include "../../../trv/trvn/driver.h"
#include "../../../trv/trvn/settings.h"

namespace {

// A creation reads only a template: anything else given to -r would be the console's
// answers of an analysis.
bool is_template(const trv::Engine& e, std::string_view text) {
  return trv::is_mdm_template(e, text.substr(0, text.find('\n')));
}

// The fits: a few iterations (of TRV3S from the start values of sv.txt).
constexpr std::string_view trv3_fit =
    "NUMIT:3\nSTOPVAL:0.000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nSTARTVALS:sv.txt\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\n"
    "CONSTRAIN:N\nLVR-BETA:N\nTITLE:fit\nOUTPUT:t.out\n";
constexpr std::string_view trv2_fit =
    "NUMIT:3,N\nLEVEL1:REACTION=INTRCPT1+DAYS+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
    "LEVEL2:DAYS=INTRCPT2+RANDOM/\nHYPOTH:n\nHETEROL1VAR:N\nLVR:N\nCONSTRAIN:N\nRESFIL1:N\nRESFIL2:N\n"
    "OUTPUT:t.out\nTITLE:fit\n";
constexpr std::string_view trvn_fit =
    "LEVEL1:DISTANCE=INTRCPT1+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2\n"
    "R_E_MODEL:UNRESTRICTED\nNUMIT:3\nTITLE:fit\nOUTPUT:t.out\nLVR:N\n";
constexpr std::string_view trvn2_fit =
    "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+GOLDEN+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+BLOCKNO,2+RANDOM\nLEVEL3:GOLDEN=INTRCPT3\nLEVEL2:NITRO=INTRCPT2+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nNUMIT:3,N\nTITLE:fit\nOUTPUT:t.out\nR_E_MODEL:UNRESTRICTED\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const std::vector<std::string_view> parts =
      fuzzRunParts(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const int kind = data[0] % 11;
  const std::vector<std::string> fit_args{"ENGINE", "d.mdm", "t.cmd"};
  if (kind == 7) {
    std::vector<std::pair<std::string, std::string_view>> files{{"t.cmd", trv3_fit}, {"sv.txt", parts[0]}};
    if (parts.size() > 1) files.emplace_back("d.mdm", parts[1]);
    fuzzRunEngine("trvrun", trv::trv3::trv3_params(), files,
                  [&](trv::Engine& e) { trv::trv3::run_trv3s(e, fit_args); });
    return 0;
  }
  if (kind == 8) {
    fuzzRunEngine("trvrun", trv::trv2_params(), {{"t.cmd", trv2_fit}, {"d.mdm", parts[0]}},
                  [&](trv::Engine& e) { trv::run_trv2s(e, fit_args); });
    return 0;
  }
  if (kind == 9 || kind == 10) {
    const trv::trvn::Variant& v = kind == 9 ? trv::trvn::trvn_variant() : trv::trvn::trvn2_variant();
    fuzzRunEngine("trvrun", trv::trvn::trvn_params(v), {{"t.cmd", kind == 9 ? trvn_fit : trvn2_fit}, {"d.mdm", parts[0]}},
                  [&](trv::Engine& e) { trv::trvn::run_trvn(e, v, fit_args); });
    return 0;
  }
  if (!fuzzRunNamesStayInFolder(parts[0])) return -1;
  const bool creation = kind >= 3;
  std::vector<std::pair<std::string, std::string_view>> files{{creation ? "t.mdmt" : "t.cmd", parts[0]}};
  const std::vector<std::string> others = fuzzTemplateDataNames(parts[0]);
  for (std::size_t i = 1; i < parts.size() && i <= 3; ++i) {
    files.emplace_back(creation ? others[i - 1] : "d.mdm", parts[i]);
    if (!creation) break;
  }
  const std::vector<std::string> args =
      creation ? std::vector<std::string>{"ENGINE", "-r", "t.mdmt"} : std::vector<std::string>{"ENGINE", "d.mdm", "t.cmd"};
  const auto trvn = [&](const trv::trvn::Variant& v) {
    fuzzRunEngine("trvrun", trv::trvn::trvn_params(v), files, [&](trv::Engine& e) {
      if (creation && !is_template(e, parts[0])) return;
      trv::trvn::run_trvn(e, v, args, [](trv::Engine&, const trv::trvn::Variant&, trv::trvn::RunSettings&) {});
    });
  };
  const auto trv3 = [&] {
    fuzzRunEngine("trvrun", trv::trv3::trv3_params(), files, [&](trv::Engine& e) {
      if (creation && !is_template(e, parts[0])) return;
      trv::trv3::run_trv3s(e, args, [](trv::Engine&, trv::trv3::RunSettings&) {});
    });
  };
  switch (kind) {
    case 0: case 4: trv3(); break;
    case 1: case 5: trvn(trv::trvn::trvn_variant()); break;
    case 2: case 6: trvn(trv::trvn::trvn2_variant()); break;
    case 3:
      fuzzRunEngine("trvrun", trv::trv2_params(), files, [&](trv::Engine& e) {
        if (is_template(e, parts[0])) trv::run_trv2s(e, args);
      });
      break;
  }
  return 0;
}
