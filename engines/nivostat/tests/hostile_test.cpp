// nivostat7 on hostile inputs (testdata/hostile): every failed run ends with a message and exit
// status 1 and changes no input file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "../../shared/tests/support/hostile_runs.h"
#include "driver/messages.h"

namespace {

using engines::testsupport::HostileCase;

const char* const kProgram = SUITE_BINARY_DIR "/engines/nivostat/nivostat7";

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      // a report named as an input is refused before anything is opened for writing
      {"report_names_statements", {"s.inp", "s.inp", "-NWIN"}, 1, "",
       "\"s.inp\" is the statements file of this run and cannot also be the output file"},
      {"report_names_data", {"s.inp", "s.dat", "-NWIN"}, 1, "",
       "\"s.dat\" is the data file of this run and cannot also be the output file"},
      // a statement line is read whole: text after column 1024 is not dropped, the line is refused
      {"long_statement_line", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       "      EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS \n"
       "      (LINE 4 OF THE STATEMENTS OF THIS PROBLEM)"},
      // a data value beyond the range of a real (an exponent of ten digits) is refused, not fitted as
      // an infinity to a report of NaN with status 0
      {"overflowing_data_value", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       "      INVALID NUMERIC INPUT IN LINE \n 3 OF YOUR RAW DATA"},
      // the reason of a stop reaches the console too, not only the report
      {"reason_on_console", {"s.inp", "s.out", "-NWIN"}, 1, "", "NO FILE EXISTS WITH NAME gone.dat"},
      {"reason_on_console", {"s.inp", "s.out"}, 1, "", "NO FILE EXISTS WITH NAME gone.dat"},
      // full_disk_report: a report that cannot be written (a full disk) ends the run with the file's name
      // and the reason on the console
      {"full_disk_report", {"s.inp", "s.out", "-NWIN"}, 1, "", "\"s.out\" (unit 3): No space left on device", {},
       {{"s.out", "/dev/full"}}},
      {"full_disk_report", {"s.inp", "s.out", "-WIN"}, 1, "", "\"s.out\" (unit 3): No space left on device", {},
       {{"s.out", "/dev/full"}}},
      // a fit stopped by its iteration limit keeps its report text and ends with status 1 and the
      // reason on the console (IGLS: one iteration; MAP: 100 passes of the trees, which head for a
      // singular Phi, orange/map_stage.R)
      {"iteration_limit", {"s.inp", "s.out", "-NWIN"}, 1, "",
       " CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    1 ITERATIONS"},
      {"iteration_limit", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       " CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    1 ITERATIONS"},
      {"iteration_limit", {"m.inp", "m.out", "-NWIN"}, 1, "",
       " The MAP estimates had not converged when the limit of 100 iterations (10 x MAXITER) was reached."},
      {"iteration_limit", {"m.inp", "m.out", "-NWIN"}, 1, "m.out",
       " The MAP estimates had not converged when the limit of 100 iterations (10 x MAXITER) was reached.\n"
       " W_A_R_N_I_N_G: The MAP stage stopped short of its solution: its passes are heading for a singular "
       "level-2 covariance matrix Phi, where a larger MAXITER is not likely to converge (the smallest eigenvalue of its "
       "correlation form fell at every pass to 1.4E-02; the correlation of u2 and u1 is +0.9757)"},
      // file_paragraph_twice: a second file paragraph inside the value of the first is refused with its line
      {"file_paragraph_twice", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       "      ERROR: INVALID STATEMENT LINE (A FILE NAME MAY NOT HOLD \"=\"):\n"
       "       INFILE = INFILE = sleepstudy.dat ;\n"
       "      (LINE 2 OF THE STATEMENTS OF THIS PROBLEM)"},
      // statements_device: statements that are a device are refused before anything is opened
      {"statements_device", {"s.inp", "s.out", "-NWIN"}, 1, "", "s.inp is not a regular file", {"s.out"},
       {{"s.inp", "/dev/zero"}}},
      // full_disk_earlier_report (full disk): a report that cannot be written leaves the earlier one as it was
      // (below, under a file-size limit)
      // result_names_data: a result file named from the report's stem that is the data file is refused
      // before anything is written; the earlier report stays
      {"result_names_data", {"s.inp", "s.out", "-NWIN"}, 1, "",
       "\"s.RES\" is the data file of this run and cannot also be the residual file"},
      {"result_names_data", {"t.inp", "t.out", "-NWIN"}, 1, "",
       "\"t.BA2\" is the data file of this run and cannot also be the level-2 Bayes estimates file", {"t.out"}},
      // a folder given as the statements or as the data file is named as a folder
      {"folder_input", {"adir", "s.out", "-NWIN"}, 1, "", "adir is a folder, not a file", {"s.out"}, {{"adir", "/"}}},
      {"folder_input", {"s.inp", "s.out", "-NWIN"}, 1, "s.out", "  ddir is a folder, not a file", {}, {{"ddir", "/"}}},
      {"folder_input", {"s.inp", "s.out", "-NWIN"}, 1, "", "ddir is a folder, not a file", {}, {{"ddir", "/"}}},
      // an empty comma-separated field is refused with its line and column, never read as a shifted case
      {"empty_field", {"s.inp", "s.out", "-NWIN"}, 1, "s.out", "      EMPTY FIELD IN LINE 4, COLUMN 3 OF YOUR RAW DATA"},
      {"empty_field", {"t.inp", "t.out", "-NWIN"}, 1, "t.out", "      EMPTY FIELD IN LINE 7, COLUMN 16 OF YOUR RAW DATA"},
      {"empty_field", {"u.inp", "u.out", "-NWIN"}, 1, "", "      EMPTY FIELD IN LINE 2, COLUMN 1 OF YOUR RAW DATA"},
      // values that are not a whole number of records (sleepstudy, testdata/sleepstudy): a line one
      // value short, whose record runs on into the next line and ends inside it, and a file that
      // ends inside a record; records over two lines each are read whole and fit as lme4 does
      // (lmer(Reaction ~ Days + (Days | Subject), sleepstudy, REML = FALSE): deviance 1751.939)
      {"records_not_whole", {"short.inp", "s.out", "-NWIN"}, 1, "",
       "      line 3 of short.dat holds 3 values; INPUT names 4:\n"
       "      record 3 runs on into line 4 and ends there with 3 values of the line left over,\n"
       "      so the values are not a whole number of records"},
      {"records_not_whole", {"end.inp", "e.out", "-NWIN"}, 1, "e.out",
       "      end.dat ends inside record 180: the file holds 179 records and 3 values; INPUT names 4"},
      {"records_not_whole", {"over.inp", "o.out", "-NWIN"}, 0, "o.out", " DEVIANCE= -2*LOG(LIKELIHOOD) =         1751.939"},
      // the records of a unit apart (sleepstudy sorted by Days; Pastes with two records of batch 1
      // moved to the end) would make a unit of each run of equal IDs: refused with the ID, its
      // value and the case; level-2 IDs that start again in each level-3 unit are read as units
      // of their level-3 unit (Pastes, samples 1 to 3 in each batch: lme4's deviance 247.9945)
      {"units_apart", {"days.inp", "d.out", "-NWIN"}, 1, "",
       "      Subject 1 appears again in case 19: the cases of a unit must be together;\n"
       "      sort the cases by Subject (Data > Sort Case) and run again"},
      {"units_apart", {"batch.inp", "b.out", "-NWIN"}, 1, "b.out",
       "      batch 1 appears again in case 59: the cases of a unit must be together;"},
      {"units_apart", {"within.inp", "w.out", "-NWIN"}, 0, "w.out",
       " DEVIANCE= -2*LOG(LIKELIHOOD) =          247.994465862425"},  // testdata/pastes/deviance.R
      // a criterion that every change meets (CONVERGE = 10) at a limit of one iteration: the fixed
      // part's last step is 35.6 of its standard errors, so the run fails naming the step (the same
      // fit goes on to the solution when iterations are left: driver_test's soybean rows)
      {"final_point_short", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       " W_A_R_N_I_N_G: The final point is not a solution (not stationary): the step of the fixed coefficient one is "
       "35.59 standard errors"},
      {"final_point_short", {"s.inp", "s.out", "-NWIN"}, 1, "", " CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    1 ITERATIONS"},
      // a curve model by marginal ML whose default 10 iterations stop short of the maximum (the
      // 10-point rule's maximum lies at 854.145028: testdata/logis/ml_reference10.py): the reason
      // before the estimates and on the console, status 1
      {"curve_final_point", {"ml.inp", "ml.out", "-NWIN"}, 1, "ml.out",
       " standard errors\n\n\n  +----------------------+ \n  |  Correlation matrix  | "},
      {"curve_final_point", {"ml.inp", "ml.out", "-NWIN"}, 1, "ml.out",
       " W_A_R_N_I_N_G: The final point is not a solution (not stationary): the step of b2 is "},
      {"curve_final_point", {"ml.inp", "ml.out", "-NWIN"}, 1, "",
       "The final point is not a solution (not stationary): the step of b2 is "},
      // a variance that the units cannot give is refused, not reported with standard errors of 0
      {"single_record", {"a.inp", "a.out", "-NWIN"}, 1, "a.out",
       "   1 record in 1 level-2 unit and 1 level-3 unit: the variances cannot be estimated"},
      {"single_unit", {"a.inp", "a.out", "-NWIN"}, 1, "a.out",
       "   40 records in 1 level-2 unit and 1 level-3 unit: the variances cannot be estimated"},
      {"single_unit", {"a.inp", "a.out", "-NWIN"}, 1, "", "the variances cannot be estimated"},
      // a SUBPOP value far beyond its categories (found by fuzzing: an int overflow, then a huge table)
      {"category_span", {"a.inp", "a.out", "-NWIN"}, 1, "a.out",
       "   ERROR: THE VALUES OF A RESPONSE OR SUBPOP VARIABLE SPAN\n   MORE THAN 10000 CATEGORIES"},
      // a unit number that is not a number is refused with its value, line and field
      {"nan_unit_id", {"a.inp", "a.out", "-NWIN"}, 1, "a.out",
       "      line 1, field 3 of d.dat: the value \"nan\" is not a finite number"},
      // a name given twice in FIXED
      {"name_twice_in_fixed", {"a.inp", "a.out", "-NWIN"}, 1, "a.out",
       "   ERROR: one IS NAMED TWICE IN THE FIXED= PARAGRAPH\n   (THE FIXED PART WOULD BE SINGULAR)"},
      // a .sav file cut short gives no GVD file
      {"sav_cut_short", {"cut.sav", "-SPSS"}, 1, "", " cut.sav ends after 72 of its 180 cases: the file is cut short.",
       {"cut.gvd"}},
      {"sav_cut_short", {"cut.sav", "-SPSS"}, 1, "cut.out", " cut.sav ends after 72 of its 180 cases"},
      // the statements named as the data file are said to be so, not to be missing
      {"statements_as_data", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       "  s.inp is the statements file of this run and cannot also be the data file"},
      // a FIXPAT code that is no whole number in range is refused, never read as 0
      {"fixpat_values", {"ok.inp", "ok.out", "-NWIN"}, 0, "ok.out", " CONVERGENCE REACHED IN "},
      {"fixpat_values", {"inf.inp", "inf.out", "-NWIN"}, 1, "inf.out", "    INVALID NUMERIC INPUT IN FIXPAT= PARAGRAPH: inf"},
      {"fixpat_values", {"1e300.inp", "1e300.out", "-NWIN"}, 1, "1e300.out",
       "    INVALID NUMERIC INPUT IN FIXPAT= PARAGRAPH: 1e300"},
      {"fixpat_values", {"neg.inp", "neg.out", "-NWIN"}, 1, "neg.out", "    INVALID NUMERIC INPUT IN FIXPAT= PARAGRAPH: -1"},
      // CONTRAST names a file: weights written in the statements are refused as such
      {"contrast_numbers", {"c.inp", "c.out", "-NWIN"}, 1, "c.out", "   CONTRAST names a file: 1 -1 0 0 is not a file name"},
      // a fixed or start value that is no finite number is refused where the statements are read
      {"infinite_fixed_values", {"fv.inp", "fv.out", "-NWIN"}, 1, "fv.out", "   FIXVAL: inf is not a finite number"},
      {"infinite_fixed_values", {"cv.inp", "cv.out", "-NWIN"}, 1, "", "   COV2VAL: inf is not a finite number"},
      // an SPSS matrix file is refused before anything is written: the earlier m.gvd stays
      {"sav_matrix_file", {"m.sav", "-SPSS"}, 1, "", " m.sav is an SPSS matrix file (ROWTYPE_): read it with korvel87"},
      {"sav_matrix_file", {"m.sav", "-SPSS"}, 1, "m.out",
       " Use KORVEL/TALMORE to read Covariance/Correlation MATRIX\n"
       " m.sav is an SPSS matrix file (ROWTYPE_): read it with korvel87"},
      // a level-1 weight beside which the others vanish leaves one record with all the weight
      {"dominating_weight", {"w3.inp", "w3.out", "-NWIN"}, 1, "w3.out",
       "   the level-1 weights are not usable: w1 = 1e308 in line 11 of d3.dat outweighs the others by 1e308"},
  };
  engines::testsupport::runHostileCases(kProgram, SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// The numbers of a table row stand apart: a value too wide for its fixed form takes the exponent
// form with as many decimals as leave a blank before it.
TEST(Hostile, TableNumbersStandApart) {
  const struct {
    double v;
    int w;
    const char* shown;
  } rows[] = {
      {60.2625, 14, "      60.26250"},
      {41996254829019.5, 14, "   4.19963E+13"},
      {-1234567.123456, 14, "  -1.23457E+06"},
      {-123456.123456, 14, " -123456.12346"},
      {1.0e300, 13, " 1.00000E+300"},
      {-1.0e300, 13, " -1.0000E+300"},
      {0.0000014349, 13, "      0.00000"},
  };
  for (const auto& r : rows) EXPECT_EQ(nivostat::apart(r.v, r.w, 5), r.shown) << r.v;
}

// pipe_inputs: a pipe without a writer, as the statements or as the data file, is refused at
// once instead of waiting for a writer.
TEST(Hostile, PipesAreRefusedWithoutWaiting) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "nivostat_fifo_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path fifo = fs::path(tmpl) / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<HostileCase> cases = {
      {"pipe_inputs", {"sleepstudy.inp", "o.out", "-NWIN"}, 1, "", "sleepstudy.inp is not a regular file",
       {"o.out"}, {{"sleepstudy.inp", fifo.string()}}},
      {"full_disk_earlier_report", {"sleepstudy.inp", "o.out", "-NWIN"}, 1, "o.out", "  sleepstudy.dat is not a regular file", {},
       {{"sleepstudy.dat", fifo.string()}}},
  };
  // the data file of the second case is replaced by the link
  const fs::path fixtures = SUITE_BINARY_DIR "/test-tmp/nivostat_fifo_fixtures";
  fs::remove_all(fixtures);
  fs::create_directories(fixtures / "full_disk_earlier_report");
  fs::copy_file(SUITE_TEST_DIR "/tests/testdata/hostile/full_disk_earlier_report/sleepstudy.inp",
                fixtures / "full_disk_earlier_report" / "sleepstudy.inp");
  fs::create_directories(fixtures / "pipe_inputs");
  fs::copy_file(SUITE_TEST_DIR "/tests/testdata/hostile/pipe_inputs/sleepstudy.dat",
                fixtures / "pipe_inputs" / "sleepstudy.dat");
  engines::testsupport::runHostileCases(kProgram, fixtures, cases);
  fs::remove_all(fixtures);
  fs::remove_all(tmpl);
}

// full_disk_earlier_report: under a file-size limit of 2 KB (a full disk) the report cannot be written: the
// run ends with status 1 naming the file, and the earlier report is there byte for byte.
TEST(Hostile, AFailedReportLeavesTheEarlierOne) {
  const std::vector<HostileCase> cases = {
      {"full_disk_earlier_report", {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" sleepstudy.inp sleepstudy.out -NWIN", kProgram},
       1, "", "\"sleepstudy.out\""},
  };
  engines::testsupport::runHostileCases("/bin/sh", SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// full_disk_gvd: under a file-size limit of 1 KB (a full disk) the GVD file of an SPSS conversion
// cannot be written: the message names the file and the cause, on the console and in s.out, and
// the earlier s.gvd is there byte for byte.
TEST(Hostile, AFailedConversionNamesTheFileAndTheCause) {
  const std::vector<HostileCase> cases = {
      {"full_disk_gvd", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" s.sav -SPSS", kProgram}, 1, "",
       " s.gvd could not be written completely: File too large"},
      {"full_disk_gvd", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" s.sav -SPSS", kProgram}, 1, "s.out",
       " s.gvd could not be written completely: File too large"},
  };
  engines::testsupport::runHostileCases("/bin/sh", SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// huge_variances: variances of about 1e80 (a response on the scale 1e41) are printed in the exponent
// form by the shared matrix printer, never looped on. The absolute convergence criterion is never
// met at that scale; the test of the final point, free of the data's units, is: the balanced
// design's maximum is reached in the second iteration (its closed form, sum of squares within and
// between the six groups: 9.77248333E+79 and 2.33067489E+80), status 0.
TEST(Hostile, HugeVariancesEndTheRun) {
  const std::vector<HostileCase> cases = {
      {"huge_variances", {"big.inp", "big.out", "-NWIN"}, 0, "big.out",
       " one           0.233067488888889E+81\n"},
      {"huge_variances", {"big.inp", "big.out", "-NWIN"}, 0, "big.out",
       "  one     /one               9.77248E+79  2.82107E+79      3.46410   0.00053\n"},
      {"huge_variances", {"big.inp", "big.out", "-NWIN"}, 0, "big.out", " CONVERGENCE REACHED IN    2 ITERATIONS"},
  };
  engines::testsupport::runHostileCases(kProgram, SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

}  // namespace
