#include "estimation/unit_data.h"

#include "base/engine.h"
#include "base/fatal.h"
#include "model/model_spec.h"

namespace trv {

void use_mdm_stream(Engine& e, UnitData& d) {
  close_unit_stream(d);
  d.stream.reader = e.mdm_in.get();
  if (d.stream.reader != nullptr) d.stream.reader->seek(e.mdm.first_group_position);
}
void use_work_file_stream(Engine&, UnitData&, const std::string&) {}
void close_unit_stream(UnitData& d) { d.stream.reader = nullptr; }
int read_unit_data(Engine&, UnitData&, int, int, int& n_j, double*, double*) {
  n_j = 0;
  return 0;
}
DeletionSet runtime_deletion_set(Engine&, ModelSpec&, bool, bool) { return {}; }
int delete_incomplete_cases(int n_j, int, double*, const DeletionSet&) { return n_j; }
void recompute_unit_means(const ModelSpec&, int, int, const double*, double*) {}
void center_unit_cases(Engine&, const ModelSpec&, int, int, const double*, double*) {}
void prepare_level2_data(Engine&, const ModelSpec&, UnitData&, bool) {}
void weights_not_positive(Engine& e, const char*) { error_stop(e); }
void prepare_nonlinear_data(Engine&, ModelSpec&, UnitData&, double& sigma_squared) { sigma_squared = 1.0; }

}  // namespace trv
