// The imputation job of a command file with an EM or MC line: EM estimates of the selected
// variables of the SY line's GVD file, the imputed data set(s) "imputed_data.gvd", the
// command file "imputed_data.gv2" that analyses them, and the report "imputed_data.out".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace galvir {

struct ImputationJob {
  int mode = 1;             // 1 EM, 2 MC
  std::string input;        // the command file as named by the user
  double cc = 1.0E-05;      // convergence criterion, percent change of -2 ln L
  int it = 200;             // largest number of EM iterations (at least 1)
  int tc = 0;               // cases without any observed selected value: 0 means, 1 kept, 2 deleted
};

// imputation: runs the job in the command file's folder (st.curdir) on the GVD file of
// st.gvdf.name. Returns 1 when missing values were imputed and "imputed_data.gv2" is to be
// run, 0 otherwise. std::runtime_error (nothing written) for a missing GVD file, an SE number
// outside the file's variables or a folder that the generated SY line cannot quote.
int imputation(State& st, const ImputationJob& job);

// selectvars: appends the whole numbers among the blank-separated words of text to list;
// other words are skipped. Returns 0, or the first number outside 1..nvar (list unchanged
// from there on); -1 when the list would hold more than nvar numbers.
int selectvars(std::string_view text, int nvar, std::vector<int>& list);

// The OU line without its IX= and RP= items (each keyword, "=" and value up to the next
// blank); seed and sets take their values (1235 and 1 when absent or unreadable).
std::string ouLine(const std::string& text, int& seed, int& sets);

}  // namespace galvir
