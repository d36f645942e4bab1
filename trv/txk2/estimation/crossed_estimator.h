// The estimator behind estimate_crossed_model: its state and the steps it is
// made of, one file each (data pass, starting values, E-step, generalized least
// squares, information, final point and settling, EM iterations, the report's
// numbers, macro iterations of a nonlinear outcome).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base/matrix.h"
#include "boundary_watch.h"
#include "crossed_model.h"
#include "crossed_support.h"
#include "estimation/final_point.h"
#include "settings.h"
#include "shared/final_point.h"

namespace trv::txk2::crossed {

// The score of the lower triangle of a Tau (by rows) from its EM update `next` (Fisher's identity):
// units/2 Tau^-1 (next - Tau) Tau^-1, an off-diagonal element twice. False when Tau is singular.
bool tau_score(int n, long units, const Vec& tau, const Vec& next, Vec& score);
// The gammas' block of a final point of n parameters: information X'V^-1X / sigma^2 and the
// gradient that makes the GLS step from `gamma` to `gamma_next` the Newton step. Clears the rest.
void gamma_block(trv::TrvFinalPoint& point, int n, int p, const Vec& xinfo, double s2, const Vec& gamma,
                 const Vec& gamma_next);

// The iteration state of the EM of one pass.
struct EmStep {
  Vec tr_inv, tc_inv;      // sigma^2 Tau^-1
  Vec v;                   // V on the column pattern, then its factor
  Vec v_inverse;           // V^-1 on the column pattern
  Vec column_blocks;       // K x c x c: the diagonal blocks of V^-1
  Vec g0, g, cstar;
  double log_det_m = 0.0, log_det_v = 0.0, log_det_tr = 0.0, log_det_tc = 0.0;
  double s = 0.0, q = 0.0;
  Vec dr, vr, dc, vc;
  Vec bstar;
};

class CrossedEstimator {
 public:
  CrossedEstimator(Engine& e, RunSettings& s, CrossedFit& f) : e_(e), s_(s), f_(f) {}

  void run();

 private:
  void read_data();
  // The products of every row for the outcome `ys` (the outcome variable when
  // null) and the square roots of the working weights (none when null).
  void fold_all(const std::vector<Vec>* ys, const std::vector<Vec>* root_weights);
  void run_nonlinear();
  void update_working_variables(bool first_call, bool first_nonlinear);
  bool macro_converged() const;
  double macro_distance(std::string& failure);
  void arrange_columns();
  void place_blocks();
  bool analyse_joint(double bytes);
  double least_work_of_v() const;
  void place_joint();
  void solve_v(const Vec& factor, double* x) const;
  // Adds `scale` times the c x c matrix `block` to the K diagonal blocks of a matrix on the column pattern.
  void add_diagonal_blocks(Vec& values, const Vec& block, double scale) const {
    const int c = f_.c;
    for (long k = 0; k < f_.K; ++k) {
      for (int a = 0; a < c; ++a) {
        for (int b = 0; b <= a; ++b) values[f_.block_places[z((k * c + a) * c + b)]] += scale * block[z(a * c + b)];
      }
    }
  }
  void refuse_when_too_large(double bytes, double nonzeros);
  void fold_row(RowProducts& row, const Vec& x, const Vec& w, const Vec& zz, const Vec& y);
  void least_squares();
  void starting_values();
  void fix_up(int n, Vec& tau, const Vec& d, int mode, bool columns);
  void e_step(EmStep& st);
  bool gls(const EmStep& st);
  double likelihood(const EmStep& st) const;
  double likelihood_size(const EmStep& st) const;
  void iterate();
  // The point the fit reports: the variances of its last M-step, their GLS gammas and the
  // likelihood there (an iteration's own gammas and likelihood are those of the variances its
  // E-step started from).
  void evaluate_reported_point(EmStep& st);
  void print_results_block(int t, bool converged, bool numit_reached, bool keyboard, const std::string& failure);
  void final_statistics();
  // The expected information of Tau(rows), Tau(columns) (lower triangles) and sigma^2.
  bool fisher_information(Vec& info);
  bool fisher_standard_errors(Vec& se_r, Vec& se_c, double& se_s2);
  // The final-point test at the estimates, with the expected information when `dense`, else the
  // derivative of the score by differences: `point` the point as the shared test sees it and
  // `likelihood_here` the likelihood there. "" where the point passes or only its Newton step is
  // still too long, else why it fails. `made`: the E-step at the estimates, where one was made.
  std::string final_point(bool dense, engines::FinalPoint& point, double& likelihood_here, const EmStep* made);
  // Finishes a linear fit by Newton steps (engines::settle, chord steps with the score alone while
  // they shrink), from the point of the last iteration's E-step `st`, made at Tau(rows) `tr`,
  // Tau(columns) `tc`, sigma^2 `s2` and the gammas `gamma`, to within 1e-6 standard errors of
  // every parameter and on to the rounding of the arithmetic. The fit is left at the settled point,
  // `st` its E-step. "" when settled, else why not.
  std::string settle_point(EmStep& st, const Vec& tr, const Vec& tc, double s2, const Vec& gamma, bool dense);
  // Takes the point of the E-step `st` (made at `tr`, `tc`, `s2` and `gamma`, its GLS done) as the
  // estimates, with its likelihood and random effects.
  void report_e_step_point(const EmStep& st, const Vec& tr, const Vec& tc, double s2, const Vec& gamma);
  // The score of Tau(rows), Tau(columns) (lower triangles) and sigma^2 at the estimates, by one
  // E-step (Fisher's identity); `st` keeps the E-step, `step` (when given) the EM step from the
  // estimates (Tau(rows), Tau(columns) whole, then sigma^2).
  void variance_score(EmStep& st, Vec& score, Vec* step = nullptr);
  // The same from an E-step `st` already made at the estimates.
  void score_of_e_step(const EmStep& st, Vec& score, Vec* step = nullptr) const;
  // The EM update of Tau(rows), Tau(columns) and sigma^2 from the E-step `st` at the estimates.
  void m_step(const EmStep& st, Vec& tr_next, Vec& tc_next, double& s_next) const;
  // `gamma_gradient` the gammas' gradient at the estimates (X'V^-1X / sigma^2 times their GLS
  // step); `cross` gets the information between each variance parameter (as `info`) and the
  // gammas (m x p), from the differences of that gradient.
  bool differenced_information(const Vec& score, const Vec& gamma_gradient, Vec& info, Vec& cross);
  // The gammas' gradient at the estimates and E-step `st`: X'V^-1X / sigma^2 times their GLS step
  // (the estimates, with their X'V^-1X, as they were); false where the GLS fails.
  bool gamma_gradient(const EmStep& st, Vec& gradient);
  // The complete-data information of the variance parameters at the estimates, laid out as
  // fisher_information, and the squared length of an EM step in its metric.
  void complete_information(Vec& info) const;
  double complete_length(const Vec& step) const;
  // The squared length of an iteration's step, variance parameters (as em_steps_) then gammas, in
  // the metric of I_c and of `gamma_information` (X'V^-1X / sigma^2, p x p).
  double iteration_length(const Vec& step, const Vec& gamma_information) const;
  // An upper estimate of the EM rate from the steps since the last jump and `last`, the step from
  // the estimates; -1 where the steps do not allow one.
  double em_rate(const Vec& last, const Vec& gamma_information) const;
  // Whether the point of the last E-step (Tau(rows) `tr`, Tau(columns) `tc`, sigma^2 `s2` and
  // the gammas `gamma` it was made with, `gamma_next` those of its GLS) passes the test with
  // `thresholds` by the bound of passes_em_bound, with the score of that E-step: then so does the
  // point its M-step reaches.
  bool passes_at_last_e_step(const Vec& tr, const Vec& tc, double s2, const Vec& gamma, const Vec& gamma_next,
                             const engines::FinalPointThresholds& thresholds);
  void row_tests(Vec& chi, long& used);
  void column_tests(Vec& chi, long& used);

  Engine& e_;
  RunSettings& s_;
  CrossedFit& f_;
  int kc_ = 0;
  Vec level1_means_;
  // Macro iterations of a nonlinear outcome.
  int macro_ = 0;
  bool first_pass_ = false;
  long report_position_ = -1;
  std::vector<Vec> observed_, trials_, working_z_, working_root_w_;
  Vec stored_gamma_, stored_tau_rows_, stored_tau_columns_;
  double stored_sigma_ = 1.0;
  // Settling the fixed point of the macro iterations: the squared lengths of the macro steps tested
  // in a row, whether the iterations go on to settle and how many they took.
  std::vector<double> macro_lengths_;
  bool settling_ = false;
  int settle_iterations_ = 0;
  long n0_ = 0;
  // Elements of Tau held at the boundary, kept from one macro iteration to the next.
  BoundaryWatch watch_{0, 0};
  Vec final_information_;  // the information of the final-point test, for its standard errors
  // The steps of the iterations since the last extrapolation, boundary trial or Newton step,
  // oldest first: the EM step of the variance parameters (see variance_score), then the GLS step
  // of the gammas.
  std::vector<Vec> em_steps_;
  bool keyboard_stop_ = false;
};

}  // namespace trv::txk2::crossed
