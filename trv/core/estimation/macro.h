// Macro iterations of nonlinear runs: the decisions at the end of each pass
// of the driver, the limit prompt, the stages after the unit-specific model
// and the report position the results are written from.
#pragma once

#include <cstdio>
#include <vector>

#include "base/engine.h"
#include "estimation/em.h"
#include "estimation/pql.h"
#include "estimation/unit_data.h"
#include "estimation/unit_pass.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

// n rows of `cols` values of a (leading dimension lda) times s, each row 60
// values to a line (the layout of the PRINTVARIANCE-COVARIANCE files).
void write_matrix_rows(std::FILE* f, int n, int cols, const double* a, int lda, double s, const char* format);

// The PRINTVARIANCE-COVARIANCE files of a Laplace-type stage.
struct StageFiles {
  const char* tau;          // Tau, then (with_information) the inverse information of its elements
  const char* gamma;        // gamma, then its covariance
  bool with_information;
};
// Writes them when `print_vc` is set ("w" for 1, "a+" for 2); the Tau file only when r > 0.
void write_stage_variance_files(Engine& e, const ModelSpec& m, const StageFiles& files, int r, int g,
                                const EstimationState& st);

// `report_resume_offset` takes the report's current position (a report that
// is the console is never rewound).
void mark_report_position(Engine& e);

// The report back at `report_resume_offset` (when set), so that the next
// block replaces the one written from there.
void rewind_report(Engine& e);

// Cuts the report file at its current position (never the console).
void cut_report(Engine& e);

// What the end of a pass works with.
struct MacroPassContext {
  ResultsContext& rc;
  ModelSpec& m;  // the record the stages and the renewal change
  UnitPassData& pass;
  UnitData& d;
  const std::vector<int>& df;
  const NameField& outcome;
  const PqlInputs& pql;
  bool weighted = false;
};

// The results of a pass without random effects, which no iteration block
// prints: the header, sigma_squared, the fixed effects, odds ratios, robust
// standard errors, contrasts and (binary/count runs after the linear start)
// the deviance of the PQL likelihood.
void print_no_random_results(MacroPassContext& c, EstimationState& st);

// The final-point test of a point of the Laplace or quadrature likelihood: its
// gradient and information in gamma and Tau's lower triangle (by rows).  ""
// when the point passes, else what fails.
std::string newton_point_failure(const MacroPassContext& c, const EstimationState& st,
                                 const std::vector<double>& gradient, const std::vector<double>& information);

// Whether the likelihood of a fixed-point estimator (no maximum there: it moves to first order) has
// settled: the change still to come, its last change over one minus the rate at which its changes
// shrink, is below a hundredth of the deviance's last printed digit, or the change is rounding.
// <-> last_likelihood, last_change: those of the iteration before (HUGE_VAL: none), updated.
// No arithmetic fault, also where the likelihood stands still.
bool likelihood_settled(double likelihood, double& last_likelihood, double& last_change);

// The largest Newton step of such a point's parameters in their standard errors (HUGE_VAL where
// the information does not give one): what settling the point measures.
double newton_point_step_se(const MacroPassContext& c, const EstimationState& st, const std::vector<double>& gradient,
                            const std::vector<double>& information);

// The end-of-pass decisions of a binary/count or multinomial run: the macro
// convergence test, the limit prompt, the end of the unit-specific model with
// its stages, the population-average phase, the PQL renewal of the data and
// the count-down of the remaining macro iterations.  Returns true when the
// pass was the run's last.
bool end_macro_pass(MacroPassContext& c, EstimationState& st);

}  // namespace trv
