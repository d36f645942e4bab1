// The run sequence of TRVN2 and TRVN: options, then an MDM creation or an
// analysis of a multivariate MDM file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/engine.h"
#include "settings.h"

namespace trv::trvn {

// `estimate_multivariate_model`: fits the models of TRVN; TRVN2 stops with
// its message on the console and the report.
void estimate_multivariate_model(Engine& e, const Variant& v, RunSettings& s);

// The estimation step of the run sequence (replaceable for tests).
using EstimationStep = std::function<void(Engine&, const Variant&, RunSettings&)>;

// The whole run of TRVN2 or TRVN; returns the exit status.
int run_trvn(Engine& e, const Variant& v, const std::vector<std::string>& args,
             const EstimationStep& estimate = estimate_multivariate_model);

}  // namespace trv::trvn
