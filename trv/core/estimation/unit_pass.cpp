#include "estimation/unit_pass.h"

#include "base/engine.h"
#include "model/model_spec.h"

namespace trv {

void UnitStore::attach_memory(int units, std::size_t per_unit) {
  stream_ = nullptr;
  per_unit_ = per_unit;
  memory_.assign(static_cast<std::size_t>(units) * per_unit, 0.0);
}
void UnitStore::attach_stream(std::FILE* stream) { stream_ = stream; }
void UnitStore::rewind() {}
void UnitStore::put(Engine&, int, const double*, std::size_t) {}
void UnitStore::get(Engine&, int, double*, std::size_t) {}
void UnitStore::put_symmetric(Engine&, int, int, const double*) {}
void UnitStore::get_symmetric(Engine&, int, int, double*) {}

void begin_unit_pass(Engine&, const ModelSpec&, UnitPassData&) {}
void run_unit_pass(Engine&, ModelSpec&, UnitData&, const UnitPassSettings&, UnitPassData&) {}
void end_unit_pass(Engine&, UnitPassData&) {}

}  // namespace trv
