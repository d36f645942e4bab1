// Pieces of TRV3S: the MDM header reader, the parsed settings of command
// files, the constraint matrix, the fatal table and the small routines.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/fatal.h"
#include "base/report.h"
#include "core/tests/base_test_support.h"
#include "command_file.h"
#include "mdm_header.h"
#include "run_support.h"
#include "utilities.h"

namespace {

using namespace trv3_test;
using trv::trv3::RunSettings;

// The settings an analysis pass leaves for the estimation.
RunSettings settings_of(const Workspace& ws, const std::string& command, std::string* console = nullptr) {
  // The run reads the command text from a file in the workspace, next to the fixture small.mdm, so
  // the whole path from file to settings is exercised.
  write_file(ws / "s.cmd", command);
  RunSettings kept;
  // The callback copies the settings into `kept`, which is still there when the run has ended.
  const RunResult r = ws.run({"small.mdm", "s.cmd"}, "", [&](trv::Engine&, RunSettings& s) { kept = s; });
  EXPECT_EQ(r.status, 0) << r.console;
  if (console != nullptr) *console = r.console;
  return kept;
}

// Two random level-1 coefficients, INTRCPT1 and X, each with an intercept alone at levels 2 and 3.
// That gives one gamma per coefficient, hence the 2 gammas checked below. Each LEVEL3 line
// directly follows the LEVEL2 line whose term it describes.
const std::string model_lines =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n";
// Each command text in these tests ends with these lines, so a case spells out only the keywords
// it is about.
const std::string settled = "TITLE:t\nOUTPUT:s.out\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nRESFIL2:N\nRESFIL3:N\n";

TEST(Trv3sMdmHeader, ReadsTheFixtureAsWritten) {
  Workspace ws;
  std::FILE* f = std::fopen((ws / "small.mdm").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  trv::Engine e(quiet_params());
  e.mdm_in = std::make_unique<trv::ByteReader>(f, "small.mdm");
  RunSettings s;
  trv::trv3::read_mdm_header(e, s);
  const trv::trv3::MdmHeader& h = s.mdm;
  EXPECT_EQ(h.n1, 3);
  EXPECT_EQ(h.n2, 1);
  EXPECT_EQ(h.n3, 1);
  EXPECT_EQ(h.num_l1_records, 12);
  EXPECT_EQ(h.num_l2_units, 4);
  EXPECT_EQ(h.num_l3_units, 2);
  EXPECT_EQ(h.raw_type, 2);
  EXPECT_EQ(h.numeric_ids, 0);
  EXPECT_EQ(h.delete_now, 1);
  EXPECT_EQ(h.max_unit_size, 3);
  EXPECT_FLOAT_EQ(h.version, 6.01f);
  // Level-1 and level-3 variable names are 12-character fields with the text right-justified in
  // the first 8, so V has 7 blanks before it and 4 after. The unit identifiers below are
  // right-justified over all 12.
  EXPECT_EQ(h.l1_names.at(0).str(), "INTRCPT1    ");
  EXPECT_EQ(h.l1_names.at(3).str(), "       V    ");
  EXPECT_EQ(h.l3_names.at(0).str(), "INTRCPT3    ");
  EXPECT_EQ(h.l3_char_ids.at(1).str(), "          S2");
  EXPECT_EQ(h.raw_file_names[2], "l3.dat");
  // header_bytes, mean_Y and mean_V of expected.txt (printed by make_mdm.py)
  EXPECT_EQ(h.group_records_offset, 1020u);
  EXPECT_DOUBLE_EQ(h.means.at(0), 16.75);
  EXPECT_DOUBLE_EQ(h.means.at(2), 3.2916666666666665);
  EXPECT_DOUBLE_EQ(h.means.at(4), 5.0);
  EXPECT_DOUBLE_EQ(h.l3_data.at(1), 6.0);
  // The reader goes first, so that it never refers to a file that is already closed.
  e.mdm_in.reset();
  std::fclose(f);
}

TEST(Trv3sCommandFile, SettingsOfKeywords) {
  Workspace ws;
  std::string console;
  // q = 2 random level-1 coefficients: three elements, the covariance held at 0.5.
  RunSettings s = settings_of(ws, "numit:20,y\n" + model_lines + "ESTTAU2:E,0.5,E\nFISHERTYPE:0\nHETIT:5\nACCEL:1\n"
                                      "DF:2\n" + settled, &console);
  EXPECT_EQ(s.micro_iterations, 20);
  EXPECT_EQ(s.iteration_continue, 1);
  EXPECT_EQ(s.tau_pi_q, 2);
  // ESTTAU2 lists the three distinct elements of a symmetric 2 x 2 matrix. The single 0.5
  // therefore fills both off-diagonal places, and each E leaves its diagonal place as not_given.
  EXPECT_EQ(s.tau_pi_given, (std::vector<double>{trv::trv3::not_given, 0.5, 0.5, trv::trv3::not_given}));
  EXPECT_EQ(s.fisher_type, 0);
  // The 1 of ACCEL:1 does not stand; the run ends up with 3.
  EXPECT_EQ(s.accel, 3);
  // DF without DEVIANCE only brings a message; settings_of has already checked that the run still
  // ends with status 0.
  EXPECT_NE(console.find(" Deviance and df must be specified together\n"), std::string::npos) << console;
  EXPECT_EQ(s.num_gammas, 2);
  EXPECT_EQ(s.num_pi, 2);

  // Contrasts, equal Tau(beta) elements and the extra lists; a thirteenth name is passed over.
  s = settings_of(ws, "NUMIT:5\n" + model_lines + "CONTAU3:1,3\nCONTAU3:2\nGAMMA3:0.5,-1\nGAMMA30:1,1\n" +
                          "LEVEL3:INTRCPT2=INTRCPT3/Z,Z,Z,Z,Z,Z,Z,Z,Z,Z,Z,Z,Q\n" + settled);
  // Elements 1 and 3 form group 1 and element 2 is group 2. The first element of a group holds its
  // number and a later one the negative, so the list reads 1, 2, -1.
  EXPECT_EQ(s.tau_beta_equal, (std::vector<int>{1, 2, -1}));
  // GAMMA30 adds no contrast, so only the one of GAMMA3 is left.
  ASSERT_EQ(s.gamma_contrasts.size(), 1u);
  EXPECT_EQ(s.gamma_contrasts[0].hypothesis, 3);
  EXPECT_EQ(s.gamma_contrasts[0].values, (std::vector<double>{0.5, -1.0}));
  // Hypothesis 3 is counted at index 2.
  EXPECT_EQ(s.contrast_rows[2], 1);
}

// A convergence criterion that is not a number above 0 is refused on the line that gives it.
TEST(Trv3sCommandFile, CriteriaAreNumbersAboveZero) {
  Workspace ws;
  // The nan case matters because each ordered comparison with NaN is false, so a check for `<= 0`
  // alone would let it through.
  for (const std::string line : {"STOPVAL:-1", "STOPMICRO:0", "STOPMACRO:nan"}) {
    write_file(ws / "s.cmd", "NUMIT:5\n" + line + "\n" + model_lines + settled);
    const RunResult r = ws.run({"small.mdm", "s.cmd"}, "", [](trv::Engine&, RunSettings&) {});
    EXPECT_EQ(r.status, 8) << line;
    EXPECT_NE(r.console.find("line 2: " + line + ": a convergence criterion must be a number above 0\n"),
              std::string::npos)
        << r.console;
  }
}

TEST(Trv3sCommandFile, ConstraintMatrix) {
  trv::Engine e(quiet_params());
  RunSettings s;
  s.num_gammas = 6;
  // Zero leaves a gamma free; equal positive numbers tie gammas together, here the second with the
  // third and the fifth with the sixth.
  s.gamma_constraints = {0, 1, 1, 0, 2, 2};
  trv::trv3::build_constraint_matrix(e, s);
  EXPECT_EQ(s.num_folded_gammas, 2);
  // The first gamma of a group keeps its number, and the one folded into it gets the negative.
  EXPECT_EQ(s.gamma_constraints, (std::vector<int>{0, 1, -1, 0, 2, -2}));
  // There is one row for each of the 6 gammas and one column for each of the 6 - 2 = 4 free
  // parameters, stored by rows. Tied gammas have their 1 in the same column.
  const std::vector<double> expected = {1, 0, 0, 0,  //
                                        0, 1, 0, 0,  //
                                        0, 1, 0, 0,  //
                                        0, 0, 1, 0,  //
                                        0, 0, 0, 1,  //
                                        0, 0, 0, 1};
  EXPECT_EQ(s.constraint_matrix, expected);
  // A model without gammas has no fixed effect to estimate.
  trv::testing::MemoryConsole console(e);
  s.num_gammas = 0;
  s.gamma_constraints.clear();
  EXPECT_EQ(trv::testing::run_end_status([&] { trv::trv3::build_constraint_matrix(e, s); }), 17);
  EXPECT_EQ(console.out(), "There are no fixed effects!!\n");
}

TEST(Trv3sFatal, MessagesOfTheTable) {
  struct Case {
    int code;
    std::string text, console;
  };
  // The second member is the text handed to fatal_error: a file name for code 4, the level number
  // for code 2. Code 25 has no message of its own and gets the general one, and code 0 prints
  // nothing.
  const Case cases[] = {
      {13, "1",
       "TRV3 is unable to compute starting values based on the specified model.\n"
       "Every level-1 predictor matrix is near singular.\n1) Center one or more level-1 predictors.\n"
       "2) One (or more) of the random effects should be either deleted from the model\n   or treated as fixed.\n"},
      {25, "x", "Bad exit code 25\n"},
      {4, "a.mdm", " Unexpected end of file on read: a.mdm\n"},
      {2, "2", " No more level-2 groups left for analysis\n"},
      {0, "ignored", ""},
  };
  for (const Case& c : cases) {
    // A new engine and console for each case keep the output of one code out of the next
    // comparison.
    trv::Engine e(quiet_params());
    trv::testing::MemoryConsole console(e);
    EXPECT_EQ(trv::testing::run_end_status([&] { trv::fatal_error(e, c.code, c.text); }), c.code);
    EXPECT_EQ(console.out(), c.console) << c.code;
  }
}

TEST(Trv3sUtilities, TransposeBlanksNameListsAndReservedNames) {
  const double source[6] = {1, 2, 3, 4, 5, 6};
  std::vector<double> target(12, -1.0);
  // The stride of 4 is wider than the 2 source rows, so the last two places of each target row
  // must keep their -1.
  trv::trv3::mat_transpose_ld(2, 3, source, target.data(), 0, 4);
  EXPECT_EQ(target, (std::vector<double>{1, 4, -1, -1, 2, 5, -1, -1, 3, 6, -1, -1}));
  trv::trv3::mat_transpose_ld(0, 3, source, target.data(), 0, 4);
  EXPECT_EQ(target[2], -1.0);

  char* buffer = nullptr;
  std::size_t size = 0;
  // The stream sets `buffer` and `size` when it is flushed or closed, so both are read only after
  // fclose, and the caller frees the buffer.
  std::FILE* out = ::open_memstream(&buffer, &size);
  trv::print_blanks(out, 3);
  trv::print_blanks(out, 0);
  // A count of zero or less writes nothing, which leaves the 3 blanks of the first call.
  trv::print_blanks(out, -2);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "   ");
  std::free(buffer);

  // `remove_name_entry`: name lists (kind 0) and label lists (kinds 1 to 3).
  trv::NameList names = {trv::make_var_name("A"), trv::make_var_name("B"), trv::make_var_name("C")};
  // Entries behind the removed one move up and the last place is blanked, so the list keeps its
  // length.
  trv::remove_name_entry(names, 0, 3, 0);
  EXPECT_EQ(names[0].str(), "       B    ");
  EXPECT_EQ(names[2], trv::blank_name());
  std::vector<std::string> labels = {"one", "two", "three"};
  trv::remove_label_entry(labels, 1, 3, 3);
  EXPECT_EQ(labels, (std::vector<std::string>{"one", "three", "            "}));

  trv::Engine e(quiet_params());
  trv::testing::MemoryConsole console(e);
  RunSettings s;
  s.mdm.l1_names = {trv::intercept_name(1), trv::make_var_name("THOLD")};
  trv::trv3::check_reserved_names(e, s);  // right-justified, it does not begin the field
  // This name starts at the first character of its field, and the check finds it although it is in
  // lower case.
  s.mdm.l1_names.push_back(trv::name_from_text("tholdsix"));
  EXPECT_EQ(trv::testing::run_end_status([&] { trv::trv3::check_reserved_names(e, s); }), 1);
  EXPECT_EQ(console.out(), "Variable names starting with THOLD are reserved for ordinal runs\n");
}

}  // namespace
