// TRV2S on damaged and hostile inputs (testdata/hostile): a damaged file or an invalid
// value ends the run with its message and status, no input file changes and no temporary
// file is left.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../core/tests/trv_hostile.h"

namespace {

namespace fs = std::filesystem;
using engines::testsupport::HostileCase;

// Copies of the package files of testdata/mdm_packages (made by its
// make_packages.R and make_systat.py) cut after a number of bytes, in a folder of their own that
// the cases link to; removed with the object.
class CutTransportFiles {
 public:
  CutTransportFiles() {
    std::string pattern = (fs::temp_directory_path() / "trvcut_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~CutTransportFiles() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  CutTransportFiles(const CutTransportFiles&) = delete;
  CutTransportFiles& operator=(const CutTransportFiles&) = delete;

  // The path of `file` cut after `bytes` bytes.
  std::string cut(const std::string& file, std::size_t bytes) const {
    const std::string whole = engines::testsupport::slurpFile(fs::path(packages) / file);
    EXPECT_LT(bytes, whole.size()) << file;
    const fs::path path = dir_ / (std::to_string(bytes) + "_" + file);
    std::ofstream(path, std::ios::binary) << whole.substr(0, bytes);
    return path.string();
  }
  static constexpr const char* packages = SUITE_TEST_DIR "/tests/testdata/mdm_packages";

 private:
  fs::path dir_;
};

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const CutTransportFiles xpt;
  const std::string whole1 = std::string(CutTransportFiles::packages) + "/sleep1.xpt";
  const std::string whole2 = std::string(CutTransportFiles::packages) + "/sleep2.xpt";
  const std::string whole2sys = std::string(CutTransportFiles::packages) + "/sleep2.sys";
  const std::vector<HostileCase> cases = {
      // the whole invalid option is shown and written to the report; the run goes on
      {"invalid_level2_option", {"sim.mdm", "roundtrip.trv"}, 0, "roundtrip.out",
       "WARNING: invalid option on level-2 variable W: -2147483648 (ignored)"},
      {"constraint_label_beyond", {"sleep.mdm", "model.trv"}, 1, "",
       "Invalid constraint label 2147483647: labels run from 0 to the number of fixed effects, 2"},
      {"largest_group_beyond_file", {"est.mdm", "model.trv"}, 1, "", "The MDM file est.mdm is damaged: the largest group is larger than the file."},
      {"output_command", {"sleep.mdm", "model.trv"}, 1, "",
       "\"model.trv\" is the command file of this run and cannot also be the report (OUTPUT:)."},
      // the command-file error keeps its own exit status
      {"stopval_nan", {"sleep.mdm", "model.trv"}, 8, "", "Error in command file at line   3"},
      {"slash_in_name", {"sleep.mdm", "model.trv"}, 8, "", "Error in command file at line   5"},
      // a report on a full disk ends like a newcmd or MDM file that cannot be written
      {"full_report", {"sleep.mdm", "sleep.trv"}, 5, "",
       "The report sleep.out could not be written: No space left on device\n Unable to write. Full disk?\n",
       {}, {{"sleep.out", "/dev/full"}}},
      // the input template keeps its name and its comment line; the copy goes beside it
      {"template_copy", {"-r", "creatmdm.mdmt"}, 0, "creatmdm.new.mdmt", "mdmname:sleep.mdm\n"},
      {"template_copy", {"-r", "creatmdm.mdmt"}, 0, "",
       "creatmdm.mdmt is the template of this run: the template is written as creatmdm.new.mdmt.\n"},
      // devices that never end are not read
      {"zero_device", {"sleep.mdm", "z.trv"}, 1, "", "z.trv is not a regular file and cannot be read.\n", {},
       {{"z.trv", "/dev/zero"}}},
      {"zero_device", {"-r", "sleep.mdmt"}, 1, "", "sleep1.dat is not a regular file and cannot be read.\n",
       {"new.mdm"}, {{"sleep1.dat", "/dev/zero"}}},
      // a pipe that no one writes is refused at once, as command file, MDM file or raw data
      {"full_report", {"sleep.mdm", "f.trv"}, 1, "", "f.trv is not a regular file and cannot be read.\n", {},
       {{"f.trv", trv::testsupport::pipe_without_writer()}}},
      {"full_report", {"f.mdm", "sleep.trv"}, 1, "", "f.mdm is not a regular file and cannot be read.\n", {},
       {{"f.mdm", trv::testsupport::pipe_without_writer()}}},
      {"zero_device", {"-r", "sleep.mdmt"}, 1, "", "sleep1.dat is not a regular file and cannot be read.\n",
       {"new.mdm"}, {{"sleep1.dat", trv::testsupport::pipe_without_writer()}}},
      // the command file the run writes cannot also be its report
      {"newcmd_report", {"sleep.mdm", "sleep.trv"}, 1, "",
       trv::testsupport::written_command_file_clash("newcmd.trv"), {"newcmd.trv"}},
      // package files with fewer cases than their headers claim make no MDM
      {"cut_packages", {"-r", "spss.mdmt"}, 1, "", "sleep1.sav ends after 145 of its 180 cases: the file is cut short.\n",
       {"spss.mdm"}},
      {"cut_packages", {"-r", "stata.mdmt"}, 1, "",
       "sleep1.dta ends after 141 of its 180 cases: the file is cut short.\n", {"stata.mdm"}},
      // a transport file holds no count: a cut inside a case (of 24 bytes, across the
      // 80-byte records), at a record's end, in the level-2 file, or in the descriptors
      {"cut_packages", {"-r", "sas.mdmt"}, 1, "", "sleep1.xpt ends inside its case 159: the file is cut short.\n",
       {"sas.mdm"}, {{"sleep1.xpt", xpt.cut("sleep1.xpt", 5000)}, {"sleep2.xpt", whole2}}},
      {"cut_packages", {"-r", "sas.mdmt"}, 1, "", "sleep1.xpt ends inside its case 167: the file is cut short.\n",
       {"sas.mdm"}, {{"sleep1.xpt", xpt.cut("sleep1.xpt", 5200)}, {"sleep2.xpt", whole2}}},
      {"cut_packages", {"-r", "sas.mdmt"}, 1, "", "sleep2.xpt ends inside its case 17: the file is cut short.\n",
       {"sas.mdm"}, {{"sleep1.xpt", whole1}, {"sleep2.xpt", xpt.cut("sleep2.xpt", 1300)}}},
      {"cut_packages", {"-r", "sas.mdmt"}, 1, "", "The level-1 file does not seem to be a SAS transport file!\n",
       {"sas.mdm"}, {{"sleep1.xpt", xpt.cut("sleep1.xpt", 1000)}, {"sleep2.xpt", whole2}}},
      // whole cases, but not a whole number of 80-byte records
      {"cut_packages", {"-r", "sas.mdmt"}, 1, "",
       "sleep1.xpt ends inside a record: a transport file is a whole number of 80-byte records.\n", {"sas.mdm"},
       {{"sleep1.xpt", xpt.cut("sleep1.xpt", 2208)}, {"sleep2.xpt", whole2}}},
      // a SYSTAT case record without its closing byte, or cut in a block
      {"cut_packages", {"-r", "systat.mdmt"}, 1, "", "sleep1.sys is damaged: it ends inside record 180.\n",
       {"systat.mdm"}, {{"sleep1.sys", xpt.cut("sleep1.sys", 25676)}, {"sleep2.sys", whole2sys}}},
      {"cut_packages", {"-r", "systat.mdmt"}, 1, "", "sleep1.sys is damaged: it ends inside record 140.\n",
       {"systat.mdm"}, {{"sleep1.sys", xpt.cut("sleep1.sys", 20000)}, {"sleep2.sys", whole2sys}}},
      // values the command language does not define are refused where they are read
      {"bad_values", {"sleep.mdm", "sigma_neg.trv"}, 1, "",
       "Invalid specification of FIXSIGMA2, -1: FIXSIGMA2 must be a positive number\n", {"sleep.out", "newcmd.trv"}},
      {"bad_values", {"sleep.mdm", "sigma_word.trv"}, 1, "",
       "Invalid specification of FIXSIGMA2, Y: FIXSIGMA2 must be a positive number\n", {"sleep.out", "newcmd.trv"}},
      {"bad_values", {"sleep.mdm", "het_nosuch.trv"}, 9, "",
       "Batch file heterol1var specification invalid\nNOSUCH does not exist\n", {"sleep.out", "newcmd.trv"}},
      {"bad_values", {"sleep.mdm", "het_level2.trv"}, 1, "",
       "HETEROL1VAR: ONE is a level-2 variable; the level-1 variance takes level-1 variables\n",
       {"sleep.out", "newcmd.trv"}},
      // a start that stops before the estimation is no success
      {"bad_values", {"sleep.mdm", "sigma_tiny.trv"}, 1, "sleep.out",
       "Sigma_squared(0) is virtually zero. Please examine your level-1 model\n", {"newcmd.trv"}},
      // data of 1e308: no table of numbers that are not finite, the stop names the variable
      {"bad_values", {"big.mdm", "sleep.trv"}, 1, "sleep.out",
       " ------------------------------------------------------------------------------\n"
       "The OLS estimates are not finite numbers: the values of REACTION overflow\n",
       {"newcmd.trv"}},
      {"bad_values", {"big.mdm", "sleep.trv"}, 1, "",
       "The OLS estimates are not finite numbers: the values of REACTION overflow\n", {"newcmd.trv"}},
      // the overflows on the way are said by the math-error hook, naming the routine and stage
      {"bad_values", {"big.mdm", "sleep.trv"}, 1, "",
       "WHOOPS! math err in run_unit_pass (the data pass): a logarithm, exponential or division met a value outside "
       "its range\n",
       {"newcmd.trv"}},
      // one name for two outputs, or for an input, is refused before anything is written
      {"bad_values", {"sleep.mdm", "res_same.trv"}, 1, "",
       "\"r.dat\" is the level-1 residual file (RESFIL1NAME:) of this run and cannot also be the level-2 residual "
       "file (RESFIL2NAME:).\n",
       {"r.dat", "newcmd.trv", "sleep.out"}},
      {"bad_values", {"sleep.mdm", "res_report.trv"}, 1, "",
       "\"sleep.out\" is the report (OUTPUT:) of this run and cannot also be the level-2 residual file "
       "(RESFIL2NAME:).\n",
       {"newcmd.trv", "sleep.out"}},
      {"bad_values", {"sleep.mdm", "res_mdm.trv"}, 1, "",
       "\"sleep.mdm\" is the MDM file of this run and cannot also be the level-1 residual file (RESFIL1NAME:).\n",
       {"newcmd.trv", "sleep.out"}},
      {"bad_values", {"sleep.mdm", "graph_report.trv"}, 1, "",
       "\"sleep.out\" is the report (OUTPUT:) of this run and cannot also be the graph file (GRAPHGAMMAS:).\n",
       {"newcmd.trv", "sleep.out"}},
      // an iteration limit in exponent form is the number it writes; one that is not a whole number
      // or exceeds the whole numbers is refused
      {"numit_values", {"sleep.mdm", "e3.trv"}, 0, "sleep.out", "  The maximum number of iterations = 1000\n"},
      {"numit_values", {"sleep.mdm", "e3.trv"}, 0, "newcmd.trv", "NUMIT:1000,N\n"},
      {"numit_values", {"sleep.mdm", "half.trv"}, 1, "", "NUMIT:1.5 is not a whole number\n", {"sleep.out"}},
      {"numit_values", {"sleep.mdm", "big.trv"}, 1, "", "NUMIT:2147483648 is out of range\n", {"sleep.out"}},
      // a thousands separator, a hexadecimal number or a blank after the colon is refused with
      // the line, before anything is estimated; a NUL byte in a command file or template is
      // refused with its line before it can cut a name
      {"keyword_lines", {"sleep.mdm", "thousands.trv"}, 1, "", "NUMIT:1,000,N: 000 is not Y or N\n",
       {"sleep.out", "newcmd.trv"}},
      {"keyword_lines", {"sleep.mdm", "hex.trv"}, 1, "", "NUMIT:0x10 is not a whole number\n",
       {"sleep.out", "newcmd.trv"}},
      {"keyword_lines", {"sleep.mdm", "blank.trv"}, 8, "",
       "blank.trv, line 2: NUMIT: 1000,N: no blank may follow the colon\n Error in command file at line   2\n",
       {"sleep.out", "newcmd.trv"}},
      {"keyword_lines", {"sleep.mdm", "nul.trv"}, 1, "",
       "nul.trv, line 14 holds a NUL character: a command file is plain text\n", {"sleep.out", "newcmd.trv"}},
      {"keyword_lines", {"-r", "nul.mdmt"}, 1, "",
       "nul.mdmt, line 13 holds a NUL character after \"mdmname:new.mdm\": a template is plain text\n",
       {"new.mdm", "TRV2MDM.STS", "creatmdm.mdmt"}},
      // an interrupt after the last look of the iterations (raised there by the test: SIGINT at the end of the iterations) ends
      // the run as the handler does: the earlier report stays byte for byte
      {"interrupt_after_iterations", {"sleep.mdm", "sleep.trv"}, 1, "", "Program interrupted by Ctrl-C\n",
       {"newcmd.trv"}, {}, {"SUITE_SIGNAL_AT=2:1:end"}},
      // a first run from R's CSV files (the plants of lme4's CO2): quoted IDs shift every fixed
      // column, so a number would lose its last digit; files out of order are named with the record
      {"co2_quoted", {"-r", "co2.mdmt"}, 1, "",
       "co2_2.dat, line 1: the number in columns 6-9 runs into column 10, which the format skips; is a quote or a "
       "space out of place?\n",
       {"co2.mdm"}},
      {"co2_unsorted", {"-r", "co2.mdmt"}, 1, "",
       "co2_2.dat is not in ascending order of its IDs: QC1 (record 4) comes after QN3. Sort both files by the ID "
       "(text IDs in byte order of their upper case, a shorter ID first) and re-run.\n",
       {"co2.mdm"}},
      // a command file that answers no setup question, without a terminal: every keyword named at once
      {"co2_first_run", {"co2.mdm", "min.trv"}, 15, "",
       "min.trv does not answer every question, and standard input is not a terminal to ask them; add these lines:\n"
       "  HETEROL1VAR: (heterogeneous sigma^2?)\n  CONSTRAIN: (constraints on the gammas?)\n"
       "  HYPOTH: (hypothesis tests?)\n  LVR: (a latent variable regression?)\n"
       "  RESFIL1: (a level-1 residual file?)\n  RESFIL2: (a level-2 residual file?)\n"
       "  NUMIT: (the number of iterations)\n  LEV1OLS: (the units with OLS estimates in the report)\n"
       "  TITLE: (the title of the report)\nUnable to get a proper response\n",
       {"min.out", "newcmd.trv"}},
      // with those lines the run asks nothing and gives lme4's REML fit
      {"co2_first_run", {"co2.mdm", "full.trv"}, 0, "min.out", " Deviance                       = 476.152703\n"},
      {"co2_first_run", {"co2.mdm", "full.trv"}, 0, "min.out", "      QUEBEC, G01           8.700133"},
      // a non-linear model (survival::rats, tumour by litter) takes MACROIT: and MICROIT:, which a
      // file lacking them is told to add, all at once; NUMIT: is refused with its line; with both
      // the fit is glmer's nAGQ=10 maximum (deviance 185.690807, G10 1.127717)
      {"nonlinear_iterations", {"rats.mdm", "none.trv"}, 15, "",
       "none.trv does not answer every question, and standard input is not a terminal to ask them; add these "
       "lines:\n  MACROIT: (the number of macro iterations)\n"
       "  MICROIT: (the number of micro iterations of each macro iteration)\nUnable to get a proper response\n",
       {"rats.out", "newcmd.trv"}},
      {"nonlinear_iterations", {"rats.mdm", "macro.trv"}, 15, "",
       "add these lines:\n  MICROIT: (the number of micro iterations of each macro iteration)\n", {"rats.out"}},
      {"nonlinear_iterations", {"rats.mdm", "numit.trv"}, 1, "",
       "numit.trv, line 4: NUMIT:100,N\n The numit directive should not be used when specifying a non-linear or\n"
       " heterogeneous L1 variance model. Use the microit and macroit keywords.\n",
       {"rats.out"}},
      {"nonlinear_iterations", {"rats.mdm", "both.trv"}, 0, "rats.out", " Deviance                       = 185.690807\n"},
      {"nonlinear_iterations", {"rats.mdm", "both.trv"}, 0, "rats.out", "    INTRCPT2, G10           1.127717   0.418218"},
      // an MDM file cut short is named with what is missing, before anything is estimated
      {"mdm_cut", {"sleep.mdm", "sleep.trv"}, 1, "", "sleep.mdm is cut short: it holds 2000 of its 4277 bytes.\n",
       {"sleep.out"}},
      // squares beyond the doubles: the standard deviation is infinite, never 0
      {"mdm_overflow", {"-r", "sleep.mdmt"}, 0, "TRV2MDM.STS", " inf       194.33 "},
  };
  trv::testsupport::runTrvHostileCases(SUITE_BINARY_DIR "/trv/trv2s/TRV2S", SUITE_TEST_DIR "/tests/testdata/hostile",
                                       cases);
}

// A run that cannot write its report or that is interrupted leaves the earlier report.
TEST(Hostile, EarlierReportSurvivesFullDisksAndInterrupts) {
  trv::testsupport::expect_earlier_report_survives(SUITE_BINARY_DIR "/trv/trv2s/TRV2S",
                                                   SUITE_TEST_DIR "/tests/testdata/hostile/full_report",
                                                   {"sleep.mdm", "sleep.trv"}, "sleep.out", {"newcmd.trv"});
}

// An MDM creation interrupted while it puts its files in place leaves all the earlier ones or
// makes all the new ones.
TEST(Hostile, InterruptedCreationKeepsItsOutputsTogether) {
  trv::testsupport::expect_creation_outputs_together(SUITE_BINARY_DIR "/trv/trv2s/TRV2S",
                                                     SUITE_TEST_DIR "/tests/testdata/nl_rats", "rats.mdmt",
                                                     {"rats.mdm", "TRV2MDM.STS", "creatmdm.mdmt"});
}

}  // namespace
