#include "pending.h"

namespace galvir {

PendingRoutine::PendingRoutine(const std::string& r)
    : std::runtime_error("the step `" + r + "` is not available in this version of the program"), routine(r) {}

long long allo(State& st) {
  const long long ni = st.para.ni;
  return ni + ni * (ni + 1) / 2 + 2 * ni + 10;
}

int init(State& st) {
  if (st.prob.errors > 0) return 0;
  throw PendingRoutine("init");
}

int imputation(State&, int) { throw PendingRoutine("imputation"); }
int spssdat(State&, const std::string&, int&, int) { throw PendingRoutine("spssdat"); }
int poly(State&) { throw PendingRoutine("poly"); }
int efapsub(State&) { throw PendingRoutine("efapsub"); }
int cmpfsc(State&) { throw PendingRoutine("cmpfsc"); }
int fmtrd(State&) { throw PendingRoutine("fmtrd"); }
int miscat(State&) { throw PendingRoutine("miscat"); }
int cmpw(State&) { throw PendingRoutine("cmpw"); }
int trsw(State&) { throw PendingRoutine("trsw"); }
int prsw(State&) { throw PendingRoutine("prsw"); }
int prtw(State&) { throw PendingRoutine("prtw"); }

}  // namespace galvir
