/*
 * Supports a two-level fit between and around its iterations: it builds a unit's level-2 design,
 * repairs a starting Tau, extrapolates Tau, judges macro convergence and heads the results. Each
 * repair route under fix_tau0 ends with a matrix that tau_usable accepts or with the run stopped.
 * The interrupt functions share one flag: the handler sets it, a poll reads it, and
 * ask_stop_iterating or end_iteration_interrupt settles it. Matrices are contiguous and stored by
 * rows, so a wrong stride silently reads another element.
 */
#include "estimation/em.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "base/signals.h"
#include "shared/signal_points.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major index, widened before the product so that large unit offsets are not computed in int:
// at(2, 3, 1) is 2 * 3 + 1 = 7.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// The one flag a signal handler may touch.
volatile std::sig_atomic_t interrupt_flag = 0;

// Only notes the request; the run goes on until the flag is next polled.
extern "C" void on_interrupt(int) {
  interrupt_flag = 1;
  install_signal_handlers();  // a second interrupt ends the run
}


void show_tau_on_console(Engine& e, int r, const double* tau, const RandomLabels& labels) {
  if (!e.report.is_console) con_printf(e, "\n Tau(0)\n");
  for (int k = 0; k < r; ++k) {
    con_printf(e, " %.9s ", sz(k) < labels.names.size() ? labels.names[sz(k)].data() : "");
    for (int l = 0; l < r; ++l) con_printf(e, "%12.5lf ", tau[at(k, r, l)]);
    con_printf(e, "\n");
  }
  con_printf(e, "\n");
}

// Asks for the lower triangle only and mirrors each entry, which keeps Tau symmetric. A refused
// matrix is not restored: the next round starts from the values just entered.
void manual_tau(Engine& e, int r, double* tau, double& sigma_squared, bool vknown) {
  for (;;) {
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l <= k; ++l) {
        con_printf(e, "The current value of Tau(%d,%d) is %lf\n", k, l, tau[at(k, r, l)]);
        double v = tau[at(k, r, l)];
        const std::string prompt = format_text("Reset Tau(%d,%d) to (hit return to leave unchanged) ", k, l);
        if (read_manual_value(e, prompt.c_str(), v)) {
          tau[at(k, r, l)] = v;
          tau[at(l, r, k)] = v;
        }
      }
    }
    if (tau_usable(r, tau)) break;
    con_printf(e, "Entered tau is not acceptable. Try again.\n");
  }
  if (vknown) return;
  con_printf(e, "Sigma(0)_squared = %lf\n", sigma_squared);
  if (ask_yes_no(e, "Would you like to change it? ")) {
    if (read_manual_value(e, "Enter new value for sigma ", sigma_squared)) {
      con_printf(e, "New sigma(0)_squared = %lf\n", sigma_squared);
    }
  }
}

// Tries the mildest repair first and ends with a diagonal matrix of 0.2 times the reference
// diagonal; if even that is unusable, the run stops.
void automatic_tau(Engine& e, int r, double* tau, const double* d, const RandomLabels& labels) {
  if (e.run.max_macro_iterations != 0) {
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l < r; ++l) tau[at(k, r, l)] = k == l ? std::fabs(tau[at(k, r, l)]) : 0.0;
    }
  }
  // Runs after the absolute values above because a zero variance survives fabs and still has to be
  // replaced.
  if (mat_neg_diagonal(r, tau, r)) {
    for (int k = 0; k < r; ++k) {
      if (tau[at(k, r, k)] <= 0.0) tau[at(k, r, k)] = 0.2 * d[at(k, r, k)];
    }
  }
  // Each pass shrinks a covariance whose correlation reaches 1: with unit variances, 1.5 becomes
  // 1.05 and then 0.735, where the shrinking stops. The limit of 50 passes ends the loop when the
  // range check stays unsatisfied.
  for (int pass = 0; pass < 50 && mat_corr_out_of_range(r, tau, r); ++pass) {
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l < k; ++l) {
        const double ratio = std::fabs(tau[at(k, r, l)]) / std::sqrt(std::fabs(tau[at(k, r, k)] * tau[at(l, r, l)]));
        if (ratio >= 1.0) {
          tau[at(k, r, l)] *= 0.7;
          tau[at(l, r, k)] *= 0.7;
        }
      }
    }
  }
  if (tau_usable(r, tau)) return;
  for (int k = 0; k < r; ++k) {
    for (int l = 0; l < r; ++l) tau[at(k, r, l)] = k == l ? 0.2 * d[at(k, r, k)] : 0.0;
  }
  if (tau_usable(r, tau)) return;
  con_printf(e, "Unable to compute Tau(0)\n");
  print_labeled_matrix(e, r, r, tau, labels, "Bad Tau(0)", r);
  error_stop(e);
}

}  // namespace

// Gives each coefficient its own run of columns, so a row is zero outside its own predictors. With
// lists {0, 3} and {0}, row 0 holds 1 and the third level-2 variable in columns 0 and 1, and row 1
// holds 1 in column 2.
void build_level2_design(const Engine& e, const ModelSpec& m, int P, int g, long j, std::vector<double>& work,
                         double* w) {
  const int n2 = e.mdm.l2_var_count;
  const int columns = g + m.constraint_count;
  const bool unordered = e.run.multinomial_run && !m.ordinal;
  const int blocks = unordered ? m.category_count - 1 : 1;
  const int per_block = blocks > 0 ? P / blocks : P;
  work.assign(sz(P) * sz(columns), 0.0);
  int c = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int k = 0; k < per_block; ++k) {
      const int row = b * per_block + k;
      const int* list = m.l2_predictors(b, k);
      for (int s = 0; s < m.l2_slot_count && list[s] != end_of_list && c < columns; ++s, ++c) {
        // Entry 0 stands for the intercept, so variable numbers count from 1 and are shifted down
        // by one for the data.
        work[at(row, columns, c)] = list[s] == 0 ? 1.0 : e.mdm.l2_data.at(at(j, n2, list[s] - 1));
      }
    }
  }
  if (m.constraint_count == 0) {
    std::copy(work.begin(), work.end(), w);
  } else {
    // The constraint matrix folds the g + constraint_count columns back into the g that are
    // estimated.
    mat_mul(P, columns, g, work.data(), m.constraint_matrix.data(), w);
  }
}

int remove_fixed_rows(const ModelSpec& m, int P, int per_block, int cols, double* a) {
  int rows = P;
  const int blocks = per_block > 0 ? P / per_block : 1;
  // Going from the last row to the first keeps the index b * per_block + k valid, since a deletion
  // moves only the rows below it.
  for (int b = blocks - 1; b >= 0; --b) {
    for (int k = per_block - 1; k >= 0; --k) {
      if (m.fixed(b, k) == 0) continue;
      mat_delete_row(a, cols, b * per_block + k, rows);
      --rows;
    }
  }
  return rows;
}

bool tau_usable(int r, const double* tau) {
  std::vector<double> inverse(sz(r) * sz(r)), work(std::max<std::size_t>(sz(r) * sz(r + 1) / 2, 3));
  double cond = 0.0;
  return sym_inverse_packed(r, tau, inverse.data(), work.data(), r, r) == 0 &&
         check_covariance_matrix_scaled(r, tau, &cond, r) == 0;
}

// Options 1, 3 and 4 act at once; the others show Tau and ask. An option 1 that fails asks again,
// because zeroing covariances cannot mend a bad variance.
void fix_tau0(Engine& e, int r, double* tau, const double* d, int option, const RandomLabels& labels,
              double& sigma_squared, bool vknown) {
  const bool ask = option == 2 || option < 1 || option > 4;
  // the menu answer; without anyone to ask, the automatic fix-up
  auto ask_choice = [&] {
    if (someone_to_ask(e)) return static_cast<int>(ask_int(e, 1, 4, tau_menu));
    take_default_answer(e, "\nThe starting Tau(0) is to be repaired.", "the automatic fix-up is made (the answer 3)");
    return 3;
  };
  int choice = option;
  if (ask) {
    show_tau_on_console(e, r, tau, labels);
    choice = ask_choice();
  }
  for (;;) {
    if (choice == 1) {
      for (int k = 0; k < r; ++k) {
        for (int l = 0; l < r; ++l) {
          if (k != l) tau[at(k, r, l)] = 0.0;
        }
      }
      if (tau_usable(r, tau)) break;
      choice = ask_choice();
    } else if (choice == 2) {
      manual_tau(e, r, tau, sigma_squared, vknown);
      break;
    } else if (choice == 3) {
      automatic_tau(e, r, tau, d, labels);
      break;
    } else {
      rep_printf(e, "fixtau set to 4, so no correction to tau made. Unable to continue.\n");
      error_stop(e);
    }
  }
  if (e.run.full_output) print_labeled_matrix(e, r, r, tau, labels, "New Tau(0)", r);
}

// Leaves value alone unless a number is read. Parsing stops at the first character that does not
// fit, so "0.5x" gives 0.5, while a line with no leading number is turned down.
bool read_manual_value(Engine& e, const char* prompt, double& value) {
  constexpr std::size_t manual_entry_length = 19;  // characters of a manual entry that are read
  bool changed = false;
  ask_line(e, prompt, [&](const std::string& line) {
    const std::string text = line.substr(0, manual_entry_length);
    if (text.find_first_not_of(" \t") == std::string::npos) return true;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    value = v;
    changed = true;
    return true;
  });
  return changed;
}

int accelerate_tau(int r, double& ratio, double* tau, const double* tau_prev, const double* tau_prev2) {
  double s = ratio;
  // A nonzero incoming ratio counts as one more observation in the mean.
  int n = r * (r + 1) / 2 + (ratio != 0.0 ? 1 : 0);
  for (int k = 0; k < r; ++k) {
    for (int l = 0; l <= k; ++l) {
      s += (tau[at(k, r, l)] - tau_prev[at(k, r, l)]) / (tau_prev[at(k, r, l)] - tau_prev2[at(k, r, l)]);
    }
  }
  ratio = n > 0 ? s / n : 0.0;
  // The negated form also turns away a NaN, which arises when an element did not change over
  // either step. The upper bound keeps the divisor 1 - ratio at 0.015 or more.
  if (!(ratio > 0.01 && ratio <= 0.985)) return 0;
  for (int k = 0; k < r; ++k) {
    for (int l = 0; l < r; ++l) {
      tau[at(k, r, l)] = tau_prev[at(k, r, l)] + (tau[at(k, r, l)] - tau_prev[at(k, r, l)]) / (1.0 - ratio);
    }
  }
  return 1;
}

void install_iteration_interrupt() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
}

bool interrupt_requested() { return interrupt_flag != 0; }

bool iteration_interrupt_requested() {
  engines::signalPoint(engines::SignalPointKind::Iteration);
  return interrupt_requested();
}
void clear_interrupt_request() { interrupt_flag = 0; }

// The engine's handler must be back before the raise; with on_interrupt still installed, the
// signal would just set the flag again and return.
void end_on_unanswered_interrupt(Engine& e) {
  if (interrupt_flag == 0) return;
  if (e.console.out != nullptr) std::fflush(e.console.out);
  std::fflush(stdout);
  install_signal_handlers();
  ::raise(SIGINT);  // the engine's handler ends the process
}

void end_iteration_interrupt(Engine& e) {
  engines::signalPoint(engines::SignalPointKind::End);
  end_on_unanswered_interrupt(e);
  install_signal_handlers();
}

// Returns only when the iterations are to stop; with no one to ask, the answer stays 1 and the run
// ends.
void ask_stop_iterating(Engine& e, ModelSpec& m, EstimationState& st) {
  // an interrupt that no one can be asked about ends the run (the earlier report stays)
  long answer = 1;
  if (someone_to_ask(e)) {
    answer = ask_int(e, 0, 1, "Enter 0 to stop iterating, 1 to exit now");
  } else {
    take_default_answer(e, "\nThe iterations were interrupted.", "the run ends here (the answer 1)");
  }
  if (answer == 1) error_stop(e);
  ++st.iterations_stopped;
  ++st.stopped_from_keyboard;
  m.laplace6_iterations = 0;
  m.laplace8_iterations = 0;
  // Cleared before the handler goes back in, so that an interrupt arriving after the
  // reinstallation is not wiped out.
  clear_interrupt_request();
  install_iteration_interrupt();
}

// Compares relative changes: with stop_macro at 0.0001, a gamma going from 2.0 to 2.001 moves by
// 0.0005 and counts. Without previous values nothing is compared and the result is 1, so a
// previous iteration must be stored first.
int macro_convergence_test(const ModelSpec& m, const EstimationState& st, int r) {
  int moved = 0;
  auto check = [&](double current, double previous) {
    if (previous == 0.0) {  // a move away from 0 cannot be scaled
      moved += current != 0.0 ? 1 : 0;
      return;
    }
    // A change at the rounding of the estimates is none, whatever the criterion.
    const double d = std::fabs((current - previous) / previous);
    if (d > 1.0e-8 && d > m.stop_macro) ++moved;
  };
  for (std::size_t k = 0; k < st.gamma.size() && k < st.previous_gamma.size(); ++k) {
    if (st.previous_gamma[k] != 0.0) check(st.gamma[k], st.previous_gamma[k]);
  }
  if (st.tau.size() >= sz(r) * sz(r) && st.previous_tau.size() >= sz(r) * sz(r)) {
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l <= k; ++l) {
        // A Tau element that is now 0 is passed over, but one that has left 0 counts as moved.
        if (st.tau[at(k, r, l)] != 0.0) check(st.tau[at(k, r, l)], st.previous_tau[at(k, r, l)]);
      }
    }
  }
  return moved == 0 ? 1 : 0;
}

void print_results_header(Engine& e, const ModelSpec& m, const EstimationState& st) {
  const DriverState& run = e.run;
  // An offset of -999 means none is set. Otherwise the header overwrites the report from that
  // position, after pending output is flushed.
  if (run.report_resume_offset != -999 && !e.report.is_console) {
    std::fflush(e.report.stream);
    std::fseek(e.report.stream, run.report_resume_offset, SEEK_SET);
  }
  if (run.multinomial_run) {
    rep_printf(e, "\fRESULTS FOR %s ITERATION %d\n\n", m.ordinal ? "ORDINAL" : "MULTINOMIAL", st.macro_iteration);
  } else if (run.nonlin_setup_pass) {
    if (run.full_output) {
      rep_printf(e, "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n");
      rep_printf(e, " Sigma_squared = %12.5lf\n", st.sigma_squared);
    }
  } else if (run.hetl1_setup_pass) {
    rep_printf(e, "\fRESULTS FOR HOMOGENEOUS SIGMA-SQUARED\n");
    rep_printf(e, "\n Var(R) = Sigma_squared\n\n");
  } else if (run.hetl1_run) {
    rep_printf(e, "\fRESULTS FOR HETEROGENEOUS SIGMA-SQUARED\n");
    rep_printf(e, "(macro iteration %d)\n", st.macro_iteration);
    rep_printf(e, "\n Var(R) = Sigma_squared and\n log(Sigma_squared) = alpha0");
    for (int i = 1; i <= m.hetl1_var_count && sz(i) <= m.hetl1_vars.size(); ++i) {
      std::string name = e.mdm.l1_names.at(sz(m.hetl1_vars[sz(i - 1)])).str();
      // Cuts the padded name to its first word, so "  SES   " becomes "SES"; a name of blanks only
      // becomes empty.
      name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
      name = name.substr(0, name.find(' '));
      rep_printf(e, " + alpha%d(%s)", i, name.c_str());
    }
    rep_printf(e, "\n\n");
  } else {
    rep_printf(e, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG");
    // Completes the word begun above: type 1 reads LOGIT, other types LOG.
    if (m.nonlin_type == 1) rep_printf(e, "IT");
    rep_printf(e, " LINK FUNCTION: ");
    if (st.popavg_phase) {
      rep_printf(e, "\nPopulation Average Model\n");
    } else {
      rep_printf(e, "Unit-Specific Model\n");
      rep_printf(e, "(macro iteration %d)\n", st.macro_iteration);
    }
  }
}

}  // namespace trv
