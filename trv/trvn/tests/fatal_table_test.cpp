// The error routines of TRVN2 and TRVN: the messages of their codes and the
// exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/fatal.h"
#include "settings.h"

namespace fatal_table_test {

using trv::trvn::trvn2_variant;
using trv::trvn::trvn_variant;

// Each case raises one code on a fresh engine, catches the RunEnd that fatal_error throws and
// compares both the exit status and the printed text byte for byte. The code is its own exit
// status, so a case lists no separate one.
TEST(TrvnFatalTable, MessagesOfBothEngines) {
  struct Case {
    bool three_level;
    int code;
    std::string text;
    std::string console;
  };
  // Codes 13 and 19 stand here for both engines because one number has a different message in
  // each.
  const std::vector<Case> cases = {
      {true, 14, "", "Unable to get a proper response\n"},
      {false, 15, "", "Unable to get a proper response\n"},
      {true, 19, "", "Bad exit code 19\n"},
      {false, 19, "AGE", "(At least) one of your level-1 random predictors is not subject-invariant.\n"
                         "Please either fix AGE or remove it from the model.\n"},
      {true, 13, "2",
       "TRVN2 is unable to compute starting values based on the specified model.\n"
       "Every level-2 predictor matrix was near singular.\n1) Center one or more level-2 predictors.\n"
       "2) One (or more) of the random effects should be either deleted from the model\n   or treated as fixed.\n"},
      {false, 13, "2", "Sum of level-2 weights is zero. Unable to continue\n"},
      {false, 2, "", " More level-1 records per level-2 than specified in input\n"},
      {true, 4, "x.mdm", " Unexpected end of file on read: x.mdm\n"},
      {false, 8, "  7", " Error in batch file at line   7\n"},
      {false, 17, "", "Program interrupted by user\n"},
  };
  for (const Case& c : cases) {
    trv::EngineParams params = trv::trvn::trvn_params(c.three_level ? trvn2_variant() : trvn_variant());
    // The empty pause hook returns at once, so a case cannot hold up the test there.
    params.pause = [](int) {};
    trv::Engine e(params);
    std::FILE* out = std::tmpfile();
    e.console.out = out;
    // No case has the code -1, so a fatal_error that returned without throwing would fail the
    // status check.
    int status = -1;
    try {
      trv::fatal_error(e, c.code, c.text);
    } catch (const trv::RunEnd& end) {
      status = end.status;
    }
    // The console lets go of the temporary file before it is closed below, so the engine keeps no
    // pointer to a closed stream.
    e.console.out = stdout;
    std::rewind(out);
    std::string printed;
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    EXPECT_EQ(status, c.code) << c.code;
    EXPECT_EQ(printed, c.console) << c.three_level << " " << c.code;
  }
}

}  // namespace fatal_table_test
