#include "pending.h"

#include "sysfile/spssdat.h"

namespace galvir {

PendingRoutine::PendingRoutine(const std::string& r)
    : std::runtime_error("the step `" + r + "` is not available in this version of the program"), routine(r) {}


int imputation(State&, int) { throw PendingRoutine("imputation"); }

// The SP statement has just opened its file as the problem's newest data file.
int spssdat(State& st, const std::string&, int&, int) {
  if (st.lda.nfile < 1 || st.lda.nfile > kMaxDataFiles) return 1;
  return spssdat(st, st.lda.file[static_cast<size_t>(st.lda.nfile - 1)].unit);
}
int efapsub(State&) { throw PendingRoutine("efapsub"); }

}  // namespace galvir
