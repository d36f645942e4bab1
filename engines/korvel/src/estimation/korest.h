// The estimation phase of a problem: preparation, the minimisers and the start recovery.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "estimation/final_point.h"
#include "estimation/minimiser.h"
#include "state.h"

namespace korvel {

// The fit function of the current problem: fctgr, flinfo (the inverse information matrix,
// or the identity with a fixed metric when it cannot be had) and adchk.
class ModelObjective : public Objective {
public:
  explicit ModelObjective(State& st) : st_(st) {}
  void evaluate(std::span<const double> x, double& f, std::span<double> g, int& status) override;
  void flinfo(std::span<double> e, int console) override;
  int adchk(int& status) override;
  bool informative() const override { return informative_; }
  // not with CO or IR lines, whose parameters are iterated on scales of their own
  bool renewable() const override;
  bool renew(std::span<double> e, int console) override;
  // ULS: its information D'D is the Hessian only where the residuals vanish
  bool newton(std::span<const double> x, std::span<const double> metric, std::span<double> e) override;
  // ULS with a mean structure at a saddle of its means (uls_stage.h)
  int secondOrder(std::span<double> x, double& f, std::span<double> g, int budget, bool& settled) override;
  // the parameters of IR lines whose minimum lies on a bound of their interval go onto it
  bool bounds(std::span<double> x, double& f, std::span<double> g, std::vector<char>& held) override;
  // the final-point test (checkFinalPoint) of x, once testFinalPoints has been called
  bool stationary(std::span<const double> x) override;
  // from here on stationary tests the points of the n iterated parameters; inUse as for
  // checkFinalPoint
  void testFinalPoints(int n, int64_t inUse) {
    testN_ = n;
    inUse_ = inUse;
  }
  // the test of the point x: that of the last call of stationary when it was at x (and
  // nothing changed the model since), else a new one
  FinalPointCheck finalPoint(std::span<const double> x);
  // the model changed (a rescaling): an earlier test no longer holds
  void forgetFinalPoint() { tested_.clear(); }

private:
  State& st_;
  bool informative_ = true;
  int testN_ = 0;
  int64_t inUse_ = 0;
  std::vector<double> tested_;  // the point of lastCheck_
  FinalPointCheck lastCheck_;
};

// The minimisation vectors of the problem (slots X, Y, G, H, D, E).
MinVectors problemVectors(State& st);

// korest: estimates the problem.
//   ntot         <-->  work-array doubles in use
//   line          --   message buffer
//   fit          <--   fit-function value
//   runStatus    <--   0 converged, 1 Sigma not positive definite, 2 no lower point, 3 no
//                      descent direction, 4 iteration limit, 5 time limit, 6 admissibility
//   startFailure  -->  1: print the specifications and end the problem
//   msfInput      -->  1 when the problem is estimated again (model modification, MSF input)
//   ivpar         -->  parameter position table
// Returns 0 when the results phase follows, 1 when the problem ends here.
int korest(State& st, int64_t& ntot, std::string& line, double& fit, int& runStatus,
           int& startFailure, std::string& nameBuffer, int& msfInput,
           std::vector<int32_t>& ivpar);

// The degrees of freedom of the model (before estimation).
int degreesOfFreedom(const State& st);

}  // namespace korvel
