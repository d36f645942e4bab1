// The TRV engines' command-file reader, on a model over an MDM header with three level-1 and two
// level-2 variables.
#include <string>
#include <string_view>

#include "base/engine.h"
#include "base/errors.h"
#include "model/command_file.h"
#include "model/model_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trv::Engine e{trv::trv2_params()};
  trv::ModelSpec m;
  m.output_name = "out.txt";
  e.mdm.l1_var_count = 3;
  e.mdm.l2_var_count = 2;
  trv::make_intercept_names(e.mdm, -1);
  const char* l1[] = {"y", "x", "z"};
  const char* l2[] = {"w", "v"};
  for (int i = 0; i < 3; ++i) e.mdm.l1_names[static_cast<size_t>(i + 1)] = trv::make_var_name(l1[i]);
  for (int i = 0; i < 2; ++i) e.mdm.l2_names[static_cast<size_t>(i + 1)] = trv::make_var_name(l2[i]);
  e.mdm.delete_now = 1;
  e.run.data_source_name = "test.mdm";
  trv::allocate_model_arrays(m, e.mdm);
  try {
    trv::parse_command_text(e, m, std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const trv::RunEnd&) {
    // a refused command file ends the run with a message
  }
  return 0;
}
