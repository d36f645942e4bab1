// The specification section of the report: text of the tables and
// equations for small models set up by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/report.h"
#include "base_test_support.h"
#include "model/model_spec.h"
#include "model/report_head.h"

namespace trv {
namespace {

using testing::MemoryConsole;

// The report of an engine written into memory.
class MemoryReport {
 public:
  explicit MemoryReport(Engine& e) : e_(e) {
    // The stream allocates the buffer itself and updates buffer_ and size_ on a flush or close,
    // possibly moving the buffer, so neither member may be read before that.
    stream_ = ::open_memstream(&buffer_, &size_);
    e_.report.stream = stream_;
    e_.report.is_console = false;
  }
  ~MemoryReport() {
    // The engine's pointer is cleared first so that it never refers to a closed stream. The buffer
    // is freed after fclose, which may still write to it. Because the engine is touched here, it
    // must outlive this object; the tests declare it first.
    e_.report.stream = nullptr;
    std::fclose(stream_);
    std::free(buffer_);
  }
  // A copy would close the same stream and free the same buffer twice.
  MemoryReport(const MemoryReport&) = delete;
  MemoryReport& operator=(const MemoryReport&) = delete;
  std::string text() {
    // Without the flush, buffer_ and size_ could lag behind what has been printed. The stream
    // stays open, so more text can follow.
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  Engine& e_;
  std::FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

// Level-1 variables Y and SES, level-2 MEANSES and W; 160 units of 7185 cases.
void set_up_mdm(Engine& e) {
  // The counts leave out the intercept, while the name tables carry it in slot 0. Variable indexes
  // therefore start at 1: Y is 1 and SES is 2, MEANSES is 1 and W is 2.
  e.mdm.l1_var_count = 2;
  e.mdm.l2_var_count = 2;
  e.mdm.max_l1_units = 7185;
  e.mdm.group_count = 160;
  e.mdm.l1_names = {intercept_name(1), make_var_name("y"), make_var_name("ses")};
  e.mdm.l2_names = {intercept_name(2), make_var_name("meanses"), make_var_name("w")};
  e.run.data_source_name = "hsb.mdm";
}

// Y = INTRCPT1 + SES; level-2 lists per coefficient; `random` per coefficient.
ModelSpec linear_model(const std::vector<std::vector<int>>& lists, const std::vector<int>& random) {
  ModelSpec m;
  // One set, three level-1 variables counting the intercept, and three list slots per coefficient.
  // Both arguments of this function need two entries, as the loop below reads positions 0 and 1.
  allocate_model_arrays(m, 1, 3, 3);
  m.outcome_var = 1;
  // A role of -1 marks the outcome and 1 a term of the level-1 equation, the intercept included.
  m.role(0, 1) = -1;
  m.role(0, 0) = 1;
  m.role(0, 2) = 1;
  m.coef_count = 2;
  // Positions number the coefficients, not the variables: SES is variable 2 but coefficient 1,
  // because the outcome takes no position.
  for (int pos = 0; pos < 2; ++pos) {
    const auto& list = lists[static_cast<std::size_t>(pos)];
    // Slots past the end of the list keep the end_of_list value from the allocation, which closes
    // the list.
    for (std::size_t t = 0; t < list.size(); ++t) m.l2_predictors(0, pos)[t] = list[t];
    // The flag is the inverse of the argument: fixed is 1 when the coefficient has no random
    // effect.
    m.fixed(0, pos) = random[static_cast<std::size_t>(pos)] ? 0 : 1;
  }
  m.max_iterations = 100;
  m.title = "a test model";
  m.output_name = "hsb.out";
  m.outcome_name = make_var_name("y").str();
  return m;
}

// write_report_head fills its labels through a reference, so a caller needs a named object even
// when it ignores them. This one is shared by the tests of a thread and none of them reads it, so
// leftovers from an earlier call do not matter.
ReportLabels& labels_sink() {
  thread_local ReportLabels labels;
  return labels;
}

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

std::string dashes(int n) { return " " + std::string(static_cast<std::size_t>(n), '-') + "\n"; }

// The report without the banner (which holds the date and time).
std::string after_banner(const std::string& text) {
  const std::string marker = "\n SPECIFICATIONS FOR THIS ";
  const std::size_t at = text.find(marker);
  // When the marker is absent the whole text comes back, so a failed comparison shows what was
  // printed.
  return at == std::string::npos ? text : text.substr(at);
}

TEST(ReportHead, LinearModelWithCenteredSlope) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  MemoryReport rep(e);
  set_up_mdm(e);
  // Both coefficients have the intercept and MEANSES as predictors, but just the first is random.
  // The SES slope therefore gets the '#' mark, no U1 in its equation and no Tau row.
  ModelSpec m = linear_model({{0, 1}, {0, 1}}, {1, 0});
  // Centering is indexed by variable, so 2 is SES; the value 1 means the group mean and prints as
  // '*'.
  m.l1_centering[2] = 1;
  ReportRun run;
  run.command_file_name = "hsb.trv";
  ReportLabels labels;
  write_report_head(e, m, run, labels);

  const std::string expected =
      "\n SPECIFICATIONS FOR THIS TRV2 RUN\n\n"
      "\n  Problem Title: a test model\n\n"
      "  The data source for this run  = hsb.mdm\n"
      "  The command file for this run = hsb.trv\n"
      "  Output file name              = hsb.out\n"
      "  The maximum number of level-1 units = 7185\n"
      "  The maximum number of level-2 units = 160\n"
      "  The maximum number of iterations = 100\n"
      "  Method of estimation: restricted maximum likelihood\n"
      "\n Weighting Specification\n" +
      dashes(23) +
      "                         Weight\n"
      "                         Variable\n"
      "            Weighting?   Name        Normalized?\n"
      " Level 1        no       \n"
      " Level 2        no       \n"
      " Precision      no       \n"
      "\n  The outcome variable is        Y    \n"
      "\n  The model specified for the fixed effects was:\n" +
      dashes(52) +
      "\n   Level-1                  Level-2"
      "\n   Coefficients             Predictors"
      "\n ----------------------   ---------------\n"
      "         INTRCPT1, B0      INTRCPT2, G00   \n" +
      blanks(28) + "MEANSES, G01   \n"
      "#*      SES slope, B1      INTRCPT2, G10   \n" +
      blanks(28) + "MEANSES, G11   \n"
      "\n"
      "'#' - The residual parameter variance for this level-1 coefficient has been set\n      to zero.\n"
      "'*' - This level-1 predictor has been centered around its group mean.\n"
      "\n The model specified for the covariance components was:\n" +
      dashes(57) +
      "\n         Sigma squared (constant across level-2 units)\n\n"
      "         Tau dimensions\n"
      "               INTRCPT1\n"
      "\n\n Summary of the model specified (in equation format)\n" +
      dashes(51) +
      "\nLevel-1 Model\n\n"
      "\tY = B0 + B1*(SES) + R\n"
      "\nLevel-2 Model\n"
      "\tB0 = G00 + G01*(MEANSES) + U0\n"
      "\tB1 = G10 + G11*(MEANSES) \n";
  EXPECT_EQ(after_banner(rep.text()), expected);
  EXPECT_EQ(con.out(), "") << "the report head writes nothing on the console";

  // There is one label per fixed effect, coefficient by coefficient: 2 coefficients with 2
  // predictors give 4. Entry 2 is thus G10, the first of the SES slope, and entry 3 is G11.
  ASSERT_EQ(labels.coefficient_labels.size(), 4u);
  EXPECT_EQ(labels.coefficient_labels[2], "     SES slope, B1");
  EXPECT_EQ(labels.predictor_labels[3], " MEANSES, G11   ");
  ASSERT_EQ(labels.tau_names.size(), 1u);
  EXPECT_EQ(labels.tau_names[0], intercept_name(1));
}

TEST(ReportHead, BannerLines) {
  Engine e(trv2_params());
  MemoryReport rep(e);
  // The directory part must not reach the report: the module line is expected to show TRV2S alone.
  e.run.program_name = "/opt/suite/bin/TRV2S";
  print_banner(e);
  const std::string text = rep.text();
  // Date and time change between runs, so the banner is matched by shape. The group repeated four
  // times skips four lines of free text, and regex_match covers the whole string, so extra output
  // before or after the banner fails too.
  const std::regex shape(
      "\n Program:                       TRV 6[^\n]*\n(?:[^\n]*\n){4}"
      " -{79}\n"
      " Module:      TRV2S \\(6\\.02\\)\n"
      " Date:        [ 0-9]{1,2} (January|February|March|April|May|June|July|August|September|October|November|December) "
      "[0-9]{4}, (Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday)\n"
      " Time:        [ 0-9]{2}:[ 0-9]{2}:[ 0-9]{2}\n"
      " -{79}\n\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(ReportHead, MeasuresWithinPersonsAndTermsWithoutTheIntercept) {
  Engine e(trv2_params());
  MemoryReport rep(e);
  set_up_mdm(e);
  // This flag changes the letters: level-1 coefficients become P instead of B, level-2 ones B
  // instead of G, and the errors E and R instead of R and U.
  e.mdm.growth_model = 1;
  // The second list has no intercept and names W before MEANSES. Numbering then starts at 1, since
  // 0 is kept for the intercept, and follows list order: W is B11 and MEANSES is B12.
  ModelSpec m = linear_model({{0}, {2, 1}}, {1, 1});
  write_report_head(e, m, ReportRun{}, labels_sink());
  const std::string text = rep.text();
  EXPECT_NE(text.find("         INTRCPT1, P0      INTRCPT2, B00   \n"
                      "        SES slope, P1             W, B11   \n" +
                      blanks(28) + "MEANSES, B12   \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tY = P0 + P1*(SES) + E\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tP0 = B00 + R0\n\tP1 = B11*(W) + B12*(MEANSES) + R1\n"), std::string::npos) << text;
  // Both coefficients are random, so Tau has two names, the second set further to the right.
  EXPECT_NE(text.find("               INTRCPT1\n                    SES slope\n"), std::string::npos) << text;
}

TEST(ReportHead, NoRandomEffectNoTauBlockAndConstraintColumns) {
  Engine e(trv2_params());
  MemoryReport rep(e);
  set_up_mdm(e);
  // With no random coefficient there is no Tau to describe, and the block has to vanish along with
  // its heading.
  ModelSpec m = linear_model({{0, 1}, {0, 2}}, {0, 0});
  m.constraint_list_given = 1;
  // Labels run in the order G00, G01, G10, G11. The -1 marks a later member of group 1, and the
  // table prints it without its sign, as 1.
  m.constraint_labels = {0, 1, 0, -1};  // G01 and G11 equal (after the constraint matrix)
  // Level-2 centering is indexed by variable as well: 1 is MEANSES, and the value 2 means the
  // grand mean, shown as '$'.
  m.l2_centering[1] = 2;
  write_report_head(e, m, ReportRun{}, labels_sink());
  const std::string text = rep.text();
  EXPECT_EQ(text.find("Tau dimensions"), std::string::npos);
  EXPECT_NE(text.find("\n   Level-1                  Level-2          Specified"
                      "\n   Coefficients             Predictors       Constraints"
                      "\n ----------------------   ---------------    -----------\n"
                      "#        INTRCPT1, B0      INTRCPT2, G00" + blanks(10) + "0\n"
                      "$" + blanks(27) + "MEANSES, G01" + blanks(10) + "1\n"
                      "#       SES slope, B1      INTRCPT2, G10" + blanks(10) + "0\n" +
                      blanks(34) + "W, G11" + blanks(10) + "1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("'$' - This level-2 predictor has been centered around its grand mean.\n"), std::string::npos);
  // The constraint is also written as an equation after the level-2 model, and ends_with makes
  // sure nothing follows it.
  EXPECT_TRUE(text.ends_with("\tB1 = G10 + G11*(W) \n\n\tG01 = G11\n")) << text;
}

TEST(ReportHead, WithoutConstraintsNoConstraintHeads) {
  Engine e(trv2_params());
  MemoryReport rep(e);
  set_up_mdm(e);
  write_report_head(e, linear_model({{0}, {0}}, {1, 1}), ReportRun{}, labels_sink());
  const std::string text = rep.text();
  EXPECT_EQ(text.find("Specified"), std::string::npos);
  EXPECT_EQ(text.find("Constraints"), std::string::npos);
  // Legend lines put their mark in quotes, as in '#', so a report free of quotes has no legend.
  EXPECT_EQ(text.find("'"), std::string::npos) << "no marks, no legend";
}

TEST(ReportHead, BernoulliRun) {
  Engine e(trv2_params());
  MemoryReport rep(e);
  set_up_mdm(e);
  // This flag puts NONLINEAR in the heading and renames the iteration limit: the 100 set by
  // linear_model is now reported as micro iterations, beside the 25 macro iterations.
  e.run.binary_count_run = 1;
  e.run.max_macro_iterations = 25;
  ModelSpec m = linear_model({{0}, {0}}, {1, 0});
  // Type 1 without a trials variable is reported as Bernoulli.
  m.nonlin_type = 1;
  m.popavg_iterations = 1;
  m.full_ml = 1;
  write_report_head(e, m, ReportRun{}, labels_sink());
  const std::string text = rep.text();
  EXPECT_NE(text.find("\n SPECIFICATIONS FOR THIS NONLINEAR TRV2 RUN\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  The maximum number of micro iterations = 100\n"
                      "  Method of estimation: full PQL\n"
                      "  Maximum number of macro iterations = 25\n"
                      "\n  Distribution at Level-1: Bernoulli\n"),
            std::string::npos)
      << text;
  // The level-1 variance follows from P here, so the covariance section must not list a constant
  // sigma squared.
  EXPECT_EQ(text.find("Sigma squared"), std::string::npos);
  EXPECT_NE(text.find("\nLevel-1 Model\n\n\tProb(Y=1|B) = P\n\n\tlog[P/(1-P)] = B0 + B1*(SES) \n"), std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\nLevel-1 variance = sigma_squared/[P(1-P)]\n")) << text;
}

TEST(ReportHead, BinomialRunNamesTheTrials) {
  Engine e(trv2_params());
  MemoryReport rep(e);
  set_up_mdm(e);
  e.run.binary_count_run = 1;
  ModelSpec m = linear_model({{0}, {0}}, {1, 1});
  m.nonlin_type = 1;
  // With a trials variable, type 1 becomes a binomial outcome. The index 2 is looked up in the
  // level-1 names, which is how SES gets into the formulas as the multiplier of P.
  m.trials_var = 2;
  m.trials_var_given = 1;
  m.role(0, 2) = 0;  // SES counts the trials
  // A variance fixed at 1 prints as the number 1, where the Bernoulli test, which leaves this
  // field alone, gets the symbol sigma_squared.
  m.fixed_sigma2 = 1.0;
  write_report_head(e, m, ReportRun{}, labels_sink());
  const std::string text = rep.text();
  EXPECT_NE(text.find("\tE(Y|B) = SES*P\n\tV(Y|B) = SES*P(1-P)\n\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nLevel-1 variance = 1/[SES*P(1-P)]\n")) << text;
}

}  // namespace
}  // namespace trv
