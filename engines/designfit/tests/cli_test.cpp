// The program as a process: command line, report, exports, exit status and scratch files.
#include <gtest/gtest.h>

#include <sstream>

#include "dfit_test.h"

namespace {

using designfit::testing::fixture;
using designfit::testing::Folder;
using designfit::testing::exists;
using designfit::testing::runProgram;
using designfit::testing::scratchLeft;

const std::string kData = "1 2 3\n4 5 6\n7 8 9\n";
const std::string kDeck =
    "GZLMOPTIONS ;\nINFILE = d.dat ;\nINPUT = a b c ;\nCOVARS = b ; DEPVAR = a ;\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The boxes of a report: each box's inner lines (between the star rules), trimmed of the frame.
std::vector<std::vector<std::string>> boxes(const std::string& report) {
  std::vector<std::vector<std::string>> out;
  const std::vector<std::string> ls = lines(report);
  for (size_t i = 0; i < ls.size(); ++i) {
    if (ls[i].size() < 3 || ls[i].find_first_not_of('*', 1) != std::string::npos) continue;
    std::vector<std::string> box;
    size_t j = i + 1;
    for (; j < ls.size() && ls[j] != ls[i]; ++j) {
      std::string t = ls[j].substr(3, ls[j].size() - 4);
      t.erase(t.find_last_not_of(' ') + 1);
      box.push_back(t);
    }
    out.push_back(box);
    i = j;
  }
  return out;
}

TEST(DesignFitProgram, ApiClus1RawDataExport) {
  Folder dir;
  dir.put("apiclus1.dat", fixture("apiclus1/apiclus1.dat"));
  dir.put("model.syn", fixture("apiclus1/model.syn"));
  const auto r = runProgram(dir, {"model.syn", "results"});
  EXPECT_EQ(r.status, 0) << r.console << dir.get("model.OUT");
  ASSERT_TRUE(exists(dir, "model.OUT"));
  ASSERT_TRUE(exists(dir, "model_RAW.CSV"));
  const std::string csv = dir.get("model_RAW.CSV");
  const std::vector<std::string> rows = lines(csv);
  const std::vector<std::string> expected = lines(fixture("apiclus1/expected_RAW.txt"));
  ASSERT_EQ(rows.size(), 182u);
  ASSERT_EQ(expected.front(), "181");
  EXPECT_EQ(rows[0], "\"api00\",\"Ntrials\",\"Offset\",\"intcept\",\"meals\",\"stype1\",\"stype2\","
                     "\"Freq\",\"pw\",\"Stratum\",\"dnum\"");
  EXPECT_EQ(rows[1], "701,1,0,1,35,1,0,1,33.846996307373,1,61");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
  EXPECT_EQ(csv.find('\0'), std::string::npos);
  // clustered design: no sample-design warning; the report ends with the CPU-time box
  EXPECT_EQ(dir.get("model.OUT").find("WARNING"), std::string::npos);
  EXPECT_NE(dir.get("model.OUT").find(" | DesignFit used "), std::string::npos);
  EXPECT_EQ(scratchLeft(dir), 0);
}

// The raw-data export, its name row taken off, is a data file that DesignFit reads back to the
// same fit: the same report from the fit statistics on (estimates, standard errors, criteria,
// covariance matrices, to their last digit) and the same residual export, byte for byte. The
// export holds every value to the digits that give it back (pw = 33.846996307373, not 33.846996)
// and text only. Cases: categorical covariates, missing values, PSUs and weights; binomial counts
// with trials (cases of none left out); a Bernoulli model of a single 0/1 column.
TEST(DesignFitProgram, RawExportReadsBackToTheSameFit) {
  struct Case {
    std::string name, data, file, syntax, back;
  };
  const std::string pairs = "INPUT = x b tr s cnt nb pos ig nor c1 c2 c3 ;\n";
  const std::vector<Case> cases = {
      {"categorical", "apiclus1/apiclus1.dat", "apiclus1.dat", fixture("apiclus1/model.syn"),
       "INPUT = api00 ntr off icpt meals stype1 stype2 freq pw st dnum ;\n"
       "CLUSTER = dnum ; WEIGHT = pw ; INTERCEPT = YES ;\nCOVARS = meals stype1 stype2 ; DEPVAR = api00 ;\n"},
      {"trials", "glm/trials.dat", "trials.dat", fixture("glm/trials.syn"),
       "INPUT = y n off icpt x freq w st cl ;\nDISTRIBUTION = BIN ; LINK = LOGIT ; NTRIALS = n ;\n"
       "INTERCEPT = YES ; COVARS = x ; DEPVAR = y ;\n"},
      {"bernoulli", "pairs/pairs.dat", "pairs.dat",
       "GZLMOPTIONS ;\nINFILE = pairs.dat ;\n" + pairs +
           "DISTRIBUTION = BER ; LINK = CLL ;\nINTERCEPT = YES ; COVARS = x nor ; DEPVAR = b ;\n",
       "INPUT = b0 b ntr off icpt x nor freq w st cl ;\nDISTRIBUTION = BER ; LINK = CLL ;\n"
       "INTERCEPT = YES ; COVARS = x nor ; DEPVAR = b0 b ;\n"},
  };
  // the report from its fit statistics on, boxes, blank lines and the CPU-time box left out
  auto results = [](const std::string& report) {
    std::string out;
    bool on = false;
    for (const std::string& l : lines(report)) {
      on = on || l.find("Goodness of Fit Statistics") != std::string::npos;
      if (on && !l.empty() && l.rfind(" *", 0) != 0 && l.find("DesignFit used") == std::string::npos) out += l + "\n";
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    dir.put(c.file, fixture(c.data));
    std::string syntax = c.syntax;
    syntax.replace(0, syntax.find(';'), "GZLMOPTIONS OUTPUT = ALL ");
    dir.put("first.syn", syntax);
    const auto first = runProgram(dir, {"first.syn"});
    ASSERT_EQ(first.status, 0) << first.console << dir.get("first.OUT");
    const std::string raw = dir.get("first_RAW.CSV");
    EXPECT_EQ(raw.find('\0'), std::string::npos);
    dir.put("back.dat", raw.substr(raw.find('\n') + 1));
    dir.put("back.syn", "GZLMOPTIONS OUTPUT = RESIDUALS ;\nINFILE = back.dat ;\n" + c.back);
    const auto back = runProgram(dir, {"back.syn"});
    ASSERT_EQ(back.status, 0) << back.console << dir.get("back.OUT");
    const std::string fit = results(dir.get("first.OUT"));
    EXPECT_NE(fit.find("Estimated Regression Weights"), std::string::npos);
    EXPECT_EQ(results(dir.get("back.OUT")), fit);
    EXPECT_EQ(dir.get("back_RES.CSV"), dir.get("first_RES.CSV"));
  }
}

TEST(DesignFitProgram, OutputNames) {
  Folder dir;
  dir.put("d.dat", kData);
  dir.put("model.syn", kDeck + "CLUSTER = c ;\n");
  EXPECT_EQ(runProgram(dir, {"model.syn", "results"}).status, 0);
  EXPECT_TRUE(exists(dir, "model.OUT"));
  EXPECT_FALSE(exists(dir, "results"));
  EXPECT_EQ(runProgram(dir, {"model.syn", "res.txt", "-WIN"}).status, 0);
  EXPECT_TRUE(exists(dir, "res.txt"));
  EXPECT_NE(dir.get("res.txt").find("CPU seconds."), std::string::npos);
  // names in the syntax are taken in the syntax file's folder; the stem is that of the file name
  std::filesystem::create_directories(dir.path() / "sub.v2");
  dir.put("sub.v2/d.dat", kData);
  dir.put("sub.v2/model", kDeck + "CLUSTER = c ;\n");
  dir.put("sub.v2/m.syn", "GZLMOPTIONS OUTPUT = RAWDATA ;\nINFILE = .\\d.dat ;\nINPUT = a b c ;\n"
                          "CLUSTER = c ; COVARS = b ; DEPVAR = a ;\n");
  EXPECT_EQ(runProgram(dir, {"sub.v2/m.syn"}).status, 0);
  EXPECT_TRUE(exists(dir, "sub.v2/m.OUT"));
  EXPECT_EQ(dir.get("sub.v2/m_RAW.CSV").substr(0, 6), "\"a\",\"N");
  EXPECT_EQ(runProgram(dir, {"sub.v2/model"}).status, 0);
  EXPECT_TRUE(exists(dir, "OUT"));
}

TEST(DesignFitProgram, RefusedLinkEndsWithCpuBox) {
  Folder dir;
  dir.put("d.dat", kData);
  dir.put("model.syn", kDeck + "CLUSTER = c ;\nDISTRIBUTION = POI ; LINK = LOGIT ;\n");
  const auto r = runProgram(dir, {"model.syn"});
  EXPECT_EQ(r.status, 1);
  const std::string report = dir.get("model.OUT");
  const auto b = boxes(report);
  ASSERT_EQ(b.size(), 1u) << report;
  EXPECT_EQ(b[0], (std::vector<std::string>{"ERROR:", "The Logistic (Logit) link is not available for the",
                                            "Poisson sampling distribution!"}));
  const std::string after = report.substr(report.find("Poisson sampling distribution!"));
  const auto rest = lines(after);
  ASSERT_EQ(rest.size(), 8u) << after;
  EXPECT_EQ(rest[5].substr(0, 3), " o=");
  EXPECT_EQ(rest[6].substr(0, 19), " | DesignFit used 0");
  EXPECT_EQ(rest[6].substr(rest[6].size() - 15), " CPU seconds. |");
  EXPECT_EQ(scratchLeft(dir), 0);
}

// A deck that asks for what the engine cannot fit is refused before the data are read, with a box
// that names the keyword and its value; no estimates, status 1.
TEST(DesignFitProgram, UnfittableRequestsAreRefused) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"DISTRIBUTION = POI ; LINK = LOG ; DISPERSION = YES ;\n",
       {"ERROR:", "The Dispersion=Yes specification is inappropriate for the", "Poisson sampling distribution!"}},
      {"DISTRIBUTION = BER ; LINK = LOGIT ; SCALE = PEARSON ;\n",
       {"ERROR:", "Estimates of scale (Scale=PEARSON) are not available for the", "Bernoulli sampling distribution!"}},
  };
  for (const auto& [statements, box] : cases) {
    SCOPED_TRACE(statements);
    Folder dir;
    dir.put("d.dat", kData);
    dir.put("model.syn", kDeck + "CLUSTER = c ;\n" + statements);
    EXPECT_EQ(runProgram(dir, {"model.syn"}).status, 1);
    const std::string report = dir.get("model.OUT");
    const auto b = boxes(report);
    ASSERT_EQ(b.size(), 1u) << report;
    EXPECT_EQ(b[0], box);
    EXPECT_EQ(report.find("Estimated Regression Weights"), std::string::npos);
    EXPECT_EQ(report.find("Number of Observations"), std::string::npos);
  }
}

// A data file name is no word of 16 characters: one of 40 runs.
TEST(DesignFitProgram, LongDataFileNameRuns) {
  Folder dir;
  const std::string name = "apiclus2_bivariate_design_records_12.dat";
  ASSERT_EQ(name.size(), 40u);
  dir.put(name, kData);
  std::string deck = kDeck + "CLUSTER = c ;\n";
  deck.replace(deck.find("d.dat"), 5, name);
  dir.put("model.syn", deck);
  EXPECT_EQ(runProgram(dir, {"model.syn"}).status, 0) << dir.get("model.OUT");
  EXPECT_NE(dir.get("model.OUT").find("Estimated Regression Weights"), std::string::npos);
}

TEST(DesignFitProgram, NoSampleDesignWarning) {
  Folder dir;
  dir.put("d.dat", kData);
  dir.put("model.syn", kDeck);
  EXPECT_EQ(runProgram(dir, {"model.syn"}).status, 0);
  const std::vector<std::string> ls = lines(dir.get("model.OUT"));
  const auto at = std::find(ls.begin(), ls.end(), " * No sample design is specified!                          *");
  ASSERT_NE(at, ls.end()) << dir.get("model.OUT");
  for (auto l = at - 2; l <= at + 2; ++l) EXPECT_EQ(l->size(), 60u) << *l;  // 59 and the leading blank
  EXPECT_EQ(*(at - 1), " * WARNING:" + std::string(47, ' ') + " *");
}

TEST(DesignFitProgram, WindowModeWithoutNameStops) {
  Folder dir;
  // with nothing on standard input to answer with, the usage line
  const auto r = runProgram(dir, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("usage: DesignFit SYNTAX"), std::string::npos) << r.console;
  // with an answer waiting, window mode still stops without a name
  const auto w = runProgram(dir, {}, "\n");
  EXPECT_EQ(w.status, 1);
  EXPECT_NE(w.console.find("no syntax file name"), std::string::npos) << w.console;
  // console mode asks for the name on the console
  dir.put("d.dat", kData);
  dir.put("m.syn", kDeck);
  const auto c = runProgram(dir, {"-NWIN"}, "m.syn\n");
  EXPECT_EQ(c.status, 0) << c.console;
  EXPECT_NE(c.console.find("  Name of DesignFit syntax file:  "), std::string::npos);
  EXPECT_TRUE(exists(dir, "OUT"));
  // the tenth usable answer is taken; ten blank answers or the end of input stop the run
  const auto tenth = runProgram(dir, {"-NWIN"}, std::string(9, '\n') + "m.syn\n");
  EXPECT_EQ(tenth.status, 0) << tenth.console;
  for (const std::string& input : {std::string(10, '\n') + "m.syn\n", std::string("\n\n")}) {
    const auto none = runProgram(dir, {"-NWIN"}, input);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.console.find("no syntax file name"), std::string::npos);
  }
}

TEST(DesignFitProgram, GvdResponseIndicators) {
  Folder dir;
  // the third case has a missing response
  designfit::testing::writeGvdFixture(dir, "t.gvd", {"resp", "x"}, -9.0, {3, 10, 1, 20, -9, 25, 2, 30});
  dir.put("m.syn",
          "GZLMOPTIONS OUTPUT = RAWDATA ;\n SY='t.gvd';\nDISTRIBUTION = MUL ; LINK = LOGIT ;\n"
          "COVARS = x ; DEPVAR = resp ;\n");
  const auto r = runProgram(dir, {"m.syn"});
  EXPECT_EQ(r.status, 0) << dir.get("m.OUT");
  const auto rows = lines(dir.get("m_RAW.CSV"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "\"resp1\",\"resp2\",\"resp3\",\"Ntrials\",\"Offset\",\"x\",\"Freq\","
                     "\"Weights\",\"Stratum\",\"Cluster\"");
  EXPECT_EQ(rows[1], "0,0,1,1,0,10,1,1,1,1");
  EXPECT_EQ(rows[2], "1,0,0,1,0,20,1,1,1,1");
  EXPECT_EQ(rows[3], "0,1,0,1,0,30,1,1,1,1");
  const std::string report = dir.get("m.OUT");
  EXPECT_NE(report.find("|  DATA FILE:"), std::string::npos);
  EXPECT_NE(report.find(" The following lines were read from the DesignFit syntax file:"), std::string::npos);
  EXPECT_EQ(scratchLeft(dir), 0);
}

TEST(DesignFitProgram, GvdWithItsOwnConstant) {
  Folder dir;
  designfit::testing::writeGvdFixture(dir, "data/t.gvd", {"y", "my var", "intcept", "a", "b", "c", "d"}, -5.0,
                                      {1, 2, 1, 3, 0, 0, 7,    // kept
                                       2, -5, 1, 4, 0, 0, 8,   // "my var" missing by the file's code
                                       3, 6, 1, 5, 0, -5, 9,   // c is missing but not used
                                       4, 7, 1, 9, 0, 0, 10,   // two more cases than the model's 3
                                       5, 2, 1, 4, 0, 0, 11});  // parameters
  dir.put("data/m.syn",
          "! first comment\nGZLMOPTIONS OUTPUT = RAWDATA ;\n SY='t.gvd'; ! the data\n"
          "INTERCEPT = YES ; COVARS = 'my var' a ;\nDEPVAR = y ; WEIGHT = d ;\n/*\nnot read\n");
  const auto r = runProgram(dir, {"data/m.syn"});
  const std::string report = dir.get("data/m.OUT");
  EXPECT_EQ(r.status, 0) << report;
  const auto rows = lines(dir.get("data/m_RAW.CSV"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "\"y\",\"Ntrials\",\"Offset\",\"intcept\",\"my var\",\"a\",\"Freq\",\"d\","
                     "\"Stratum\",\"Cluster\"");
  EXPECT_EQ(rows[1], "1,1,0,1,2,3,1,7,1,1");
  EXPECT_EQ(rows[2], "3,1,0,1,6,5,1,9,1,1");
  EXPECT_EQ(rows[3], "4,1,0,1,7,9,1,10,1,1");
  EXPECT_EQ(rows[4], "5,1,0,1,2,4,1,11,1,1");
  // report: comment before the banner, then the statements up to "/*"
  const auto ls = lines(report);
  ASSERT_GT(ls.size(), 30u);
  EXPECT_EQ(ls[0], " ! first comment");
  EXPECT_EQ(ls[1].substr(0, 3), "o--");
  const auto at = std::find(ls.begin(), ls.end(), " The following lines were read from the DesignFit syntax file:");
  ASSERT_NE(at, ls.end());
  EXPECT_EQ(*(at + 3), " GZLMOPTIONS OUTPUT = RAWDATA ;");
  EXPECT_EQ(*(at + 4), "  SY='t.gvd';");
  EXPECT_EQ(*(at + 5), " INTERCEPT = YES ; COVARS = 'my var' a ;");
  EXPECT_EQ(*(at + 6), " DEPVAR = y ; WEIGHT = d ;");
  EXPECT_EQ(report.find("not read"), std::string::npos);
}

// Bad input: the message in the report and on the console (standard error), exit 1, scratch
// folder removed, syntax and data unchanged.
struct Bad {
  const char* name;
  std::string deck;
  std::string data;
  std::string message;
  bool syntaxError = true;  // false: an error of the data, which the syntax error box does not follow
};

std::string manyWords() {
  std::string s = "GZLMOPTIONS ;\nINPUT = ";
  for (int i = 0; i < 1000; ++i) s += "a b c d e\n";
  return s + ";\n";
}

// A file name of 149 characters over three lines, in words of at most 16 characters.
std::string longName() {
  std::string s;
  for (int i = 0; i < 9; ++i) s += std::string(15, 'x') + (i % 3 == 2 ? "\\\n" : "\\");
  return s;
}

std::string levels(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(i) + " 1 " + std::to_string(i % 7) + "\n";
  return s;
}

TEST(DesignFitProgram, BadInput) {
  const std::string head = "GZLMOPTIONS ;\nINFILE = d.dat ;\nINPUT = a b c ;\n";
  const std::string model = "COVARS = b ; DEPVAR = a ;\n";
  const std::vector<Bad> cases = {
      {"long word", head + "COVARS = abcdefghijklmnopq ;", kData,
       "The word abcdefghijklmnop.. consist of more than 16 characters!"},
      {"5001 words", manyWords(), kData,
       "More than the maximimum number of 5000 words were found in the syntax file!"},
      {"quotes", head + "COVARS = 'b ;" + model, kData, "Unbalanced quotation marks!"},
      {"long line", head + "COVARS = b" + std::string(130, ' ') + "c ;" + model, kData,
       "EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS"},
      {"title", head + "TITLE My analysis ;\n" + model, kData, "Missing = in the TITLE command!"},
      {"no options", "DEPVAR = y ;\n", kData, "Missing ; and/or misspelt keyword in the GZLMOptions command!"},
      {"no semicolon", "GZLMOPTIONS ;\nINFILE = d.dat\nINPUT = a b c ;\n" + model, kData,
       "Missing ; before the INPUT command"},
      {"misspelt", head + "DEPVR = a ;\n" + model, kData, "The keyword DEPVR is misspelt"},
      {"options", "GZLMOPTIONS MAXITER 50 ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       " Missing = or keyword for an option on the DesignFit command!"},
      {"maxiter", "GZLMOPTIONS MAXITER = many ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       "The MAXITER option in the GZLMOptions command is not a whole number!"},
      // every option outside its range, with the option and the value as written
      {"maxiter 0", "GZLMOPTIONS MAXITER = 0 ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       " * The MAXITER option in the GZLMOptions command must be 1 or more! (MAXITER = 0)"},
      {"maxiter -3", "GZLMOPTIONS MAXITER = -3 ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       "must be 1 or more! (MAXITER = -3)"},
      {"maxiter 2.5", "GZLMOPTIONS MAXITER = 2.5 ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       " * The MAXITER option in the GZLMOptions command is not a whole number! (MAXITER = 2.5)"},
      {"converge 0", "GZLMOPTIONS CONVERGE = 0 ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       "above 0 and below 1! (CONVERGE = 0)"},
      {"converge text", "GZLMOPTIONS CONVERGE = tight ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       " * The CONVERGE option in the GZLMOptions command is not a number! (CONVERGE = tight)"},
      {"iterdetails", "GZLMOPTIONS ITERDETAILS = MAYBE ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       " * The ITERDETAILS option in the GZLMOptions command must be YES or NO! (ITERDETAILS = MAYBE)"},
      {"output", "GZLMOPTIONS OUTPUT = EVERYTHING ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       "must be RAWDATA, RESIDUALS or ALL! (OUTPUT = EVERYTHING)"},
      {"missingcode", "GZLMOPTIONS MISSINGCODE = none ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       "The MISSINGCODE option in the GZLMOptions command is not a number!"},
      {"distribution", head + "DISTRIBUTION = BINOMIAL ;\n" + model, kData,
       "The option in the DISTRIBUTION= command is invalid! (DISTRIBUTION = BINOMIAL)"},
      {"two distributions", head + "DISTRIBUTION = POI BIN ;\n" + model, kData,
       "More than one distribution type specified."},
      {"link omitted", head + "LINK = ;\n" + model, kData, "Option omitted from the LINK= command!"},
      {"link", head + "LINK = FOO ;\n" + model, kData, "PWR[<n>], OLOGIT, OPROBIT and OCLL. (LINK = FOO)"},
      {"power 0", head + "LINK = PWR[0] ;\n" + model, kData,
       "The option in the LINK= command is invalid! Valid Options are:"},
      {"intercept", head + "INTERCEPT = MAYBE ;\n" + model, kData,
       "The option in the INTERCEPT= command is invalid! (INTERCEPT = MAYBE)"},
      {"dispersion", head + "DISPERSION = lots ;\n" + model, kData,
       "The option in the DISPERSION= command is invalid! (DISPERSION = lots)"},
      {"scale", head + "SCALE = FOO ;\n" + model, kData, "The option in the SCALE= command is invalid! (SCALE = FOO)"},
      {"scale omitted", head + "SCALE = ;\n" + model, kData, "The scale type is omitted in the SCALE= command!"},
      {"fpc", head + "FPC = MAYBE ;\n" + model, kData, "The option in the FPC= command is invalid! (FPC = MAYBE)"},
      {"no input", "GZLMOPTIONS ;\nINFILE = d.dat ;\n" + model, kData, "No INPUT= command was found!"},
      {"two strata", head + "STRATUM = a b ;\n" + model, kData, "More than one stratum variable specified!"},
      {"unknown stratum", head + "STRATUM = z ;\n" + model, kData, "The name of the variable in the STRATUM= command"},
      {"no covars", head + "DEPVAR = a ;\n", kData, "No COVARS= command is specified!"},
      {"empty covars", head + "COVARS = ; DEPVAR = a ;\n", kData,
       "No variable(s) specified in the COVARS= command!"},
      {"unknown covars", head + "COVARS = b z y ; DEPVAR = a ;\n", kData,
       "The name(s) of 2 variable(s) in the COVARS= command"},
      {"no depvar", head + "COVARS = b ;\n", kData, "No DEPVAR= command is specified!"},
      {"unknown weight", head + model + "WEIGHT = z ;\n", kData, "The name of the variable in the WEIGHT= command"},
      {"missingcode inf", "GZLMOPTIONS MISSINGCODE = inf ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       "The MISSINGCODE option in the GZLMOptions command is not a number! (MISSINGCODE = inf)"},
      {"two missing codes", head + model + "MISSING_DAT = -9 -8 ;\n", kData,
       "More than one value specified for missing values!."},
      {"bad missing code", head + model + "MISSING_DAT = x ;\n", kData,
       "   INVALID NUMERIC INPUT IN COVARIANCE PATTERN "},
      {"long name", head + "COVARS = abcdefghi ; DEPVAR = a ;\n", kData,
       "The name abcdefghi exceeds the maximum length of 8 characters!"},
      {"range", head + "COVARS = x1 : y4 ; DEPVAR = a ;\n", kData, "The names x and y do not correspond!"},
      {"long list", "GZLMOPTIONS ;\nINFILE = d.dat ;\nINPUT = a0 : a999 b1 : b9 ;\n" + model, kData,
       "A list names more than the 1000 entries of the program's tables!"},
      {"no data file", "GZLMOPTIONS ;\nINFILE = none.dat ;\nINPUT = a b c ;\n" + model, kData,
       "The file above does not exist", false},
      {"long file name", "GZLMOPTIONS ;\nINFILE = " + longName() + "d.dat ;\nINPUT = a b c ;\n" + model,
       kData, "exceeds the permissible maximum of 127 characters"},
      {"first error in order", head + "COVARS = b ; DEPVAR = zz ; LINK = FOO ;\n", kData,
       "The option in the LINK= command is invalid! Valid Options are:"},
      {"no case left", head + model, "1 -999999 3\n-999999 2 3\n", "No records found in raw data file:", false},
      {"not a number", head + model, "1 2 3\n4 x 6\n", "Invalid numeric data in line 2 of your raw data", false},
      {"101 levels", head + "COVARS = a$ ; DEPVAR = b ;\n", levels(101), "Program restriction is 100 maximum"},
      {"bernoulli", head + "DISTRIBUTION = BER ; LINK = LOGIT ;\nCOVARS = b ; DEPVAR = a b c ;\n", kData,
       "Only binary response variables are permissible for the"},
      {"no gvd", "GZLMOPTIONS ;\n SY='none.gvd';\n" + model, kData, " does not exist ***"},
      {"not a gvd", "GZLMOPTIONS ;\n SY='d.gvd';\n" + model, kData, "The file is not a GALVIR system file!"},
      {"no fpc file", head + model + "FPC = YES ; POPULATIONSIZES = pop.txt ;\n", kData,
       "The file above does not exist", false},
      {"header row", head + model, "a b c\n1 2 3\n", "Invalid numeric data in line 1 of your raw data", false},
      {"empty field", head + model, "1,2,3\n4,,6\n", "Empty field in line 2, column 3 of your raw data", false},
      {"leading comma", head + model, "1,2,3\n,4,5,6\n", "Empty field in line 2, column 1 of your raw data", false},
      {"trailing comma", head + model, "1,2,3,\n4,5,6\n", "Empty field in line 1, column 7 of your raw data", false},
      {"data folder", "GZLMOPTIONS ;\nINFILE = sub ;\nINPUT = a b c ;\n" + model, kData,
       "sub is a folder, not a file"},
      // weights and frequencies: numbers of 0 or more with a positive sum
      {"frequencies of 0", head + model + "FREQ = c ;\n", "1 2 0\n4 5 0\n7 8 0\n",
       "The frequencies in FREQ = c do not have a positive sum", false},
      {"weight not a number", head + model + "WEIGHT = c ;\n", "1 2 3\n4 5 nan\n7 8 9\n",
       "field 3 of d.dat: the value \"nan\" is not a finite number", false},
      {"negative frequency", head + model + "FREQ = c ;\n", "1 2 3\n4 5 6\n7 8 -1\n",
       "The frequency c is negative in line 3 of d.dat", false},
      {"bernoulli values", head + "DISTRIBUTION = BER ; LINK = LOGIT ;\n" + model, kData,
       "case 2 of your raw data holds 4.", false},
      // a multinomial or ordinal response: one 0/1 indicator column per category, one 1 per case
      {"multinomial codes", head + "DISTRIBUTION = MUL ; LINK = OLOGIT ;\nCOVARS = b ; DEPVAR = a ;\n",
       "1 2 3\n2 5 6\n3 8 9\n", "column a of case 2 of your raw data holds 2.", false},
      {"multinomial column", head + "DISTRIBUTION = MUL ; LINK = LOGIT ;\nCOVARS = b ; DEPVAR = a c ;\n",
       "1 2 0\n1 5 1\n0 8 200\n", "column c of case 3 of your raw data holds 200.", false},
      {"multinomial two ones", head + "DISTRIBUTION = MUL ; LINK = OLOGIT ;\nCOVARS = b ; DEPVAR = a c ;\n",
       "1 2 0\n1 5 1\n0 8 1\n", "case 2 of your raw data holds 1 in 2 of its indicator columns.", false},
      {"bernoulli pair", head + "DISTRIBUTION = BER ; LINK = LOGIT ;\nCOVARS = b ; DEPVAR = a c ;\n",
       "1 2 0\n0 5 0\n0 8 1\n", "case 2 of your raw data holds 0 in every indicator column.", false},
      // covariates that are linearly dependent, an ordinal model's thresholds taking the constant
      {"dependent covariates", head + "INTERCEPT = YES ; COVARS = b c ; DEPVAR = a ;\n",
       "1 1 1\n2 2 -1\n0 3 -3\n4 4 -5\n", "The covariates are linearly dependent: c = 3 intcept - 2 b.", false},
      {"constant ordinal covariate", head + "DISTRIBUTION = MUL ; LINK = OLOGIT ;\nCOVARS = c ; DEPVAR = a b ;\n",
       "1 0 5\n0 1 5\n1 0 5\n",
       "The covariates are linearly dependent: c = 5 (the thresholds hold a constant's effect).", false},
      {"zero covariate", head + "INTERCEPT = YES ; COVARS = b c ; DEPVAR = a ;\n", "1 1 0\n2 2 0\n0 3 0\n4 4 0\n",
       "The covariates are linearly dependent: c is 0 in every case.", false},
      // counts and trials a model cannot have
      {"binomial trials", head + "DISTRIBUTION = BIN ; LINK = LOGIT ; NTRIALS = c ;\n" + model,
       "1 2 3\n4 5 3\n2 8 3\n", "a = 4 in line 2 of d.dat is more than its 3 trials", false},
      {"negative trials", head + "DISTRIBUTION = BIN ; LINK = LOGIT ; NTRIALS = c ;\n" + model,
       "1 2 3\n0 5 -3\n2 8 3\n", "c = -3 in line 2 of d.dat: a number of trials cannot be negative", false},
      {"negative gamma", head + "DISTRIBUTION = GAM ; LINK = LOG ;\n" + model, "1 2 3\n4 5 6\n-2 8 9\n",
       "a = -2 in line 3 of d.dat: a gamma response cannot be negative", false},
      {"converge 1", "GZLMOPTIONS CONVERGE = 1 ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       "The CONVERGE option in the GZLMOptions command must lie above 0 and below 1!"},
      // values that are not a whole number of cases: a line past its case, a case that runs on
      // into a line it leaves unread, a file that ends inside a case
      {"values past the case", head + model, "1 2 3 4\n5 6 7\n8 9 10\n", "Line 1 of d.dat holds 4 values; INPUT names 3.",
       false},
      {"commas past the case", head + model, "1,2,3\n4,5,6,7\n8,9,10\n", "Line 2 of d.dat holds 4 values; INPUT names 3.",
       false},
      {"case into the next line", head + model, "1 2 3\n4 5\n6 7 8\n9 10 11\n",
       "Its case runs on into line 3 and leaves 2 values of that line unread.", false},
      {"end inside a case", head + model, "1 2 3\n4 5 6\n7 8\n",
       "d.dat ends inside the case that begins in line 3: it holds 2 of the 3 values INPUT names.", false},
      // a response category of no case, or of no weight
      {"empty category", head + "DISTRIBUTION = MUL ; LINK = LOGIT ;\nCOVARS = c ; DEPVAR = a b ;\n",
       "1 0 5\n1 0 2\n1 0 3\n", "The response category b holds no case:",
       false},
      {"category of no weight", head + "DISTRIBUTION = MUL ; LINK = OCLL ;\nCOVARS = c ; DEPVAR = a b ;\n" + "WEIGHT = c ;\n",
       "1 0 5\n0 1 0\n1 0 3\n",
       "The response category b holds no case of positive weight:", false},
      // a count at the limit of a double: no estimates, the value named
      {"huge count", head + "DISTRIBUTION = POI ; LINK = LOG ;\nINTERCEPT = YES ; COVARS = b ; DEPVAR = a ;\n",
       "1 1 0\n1e300 2 0\n3 3 0\n2 4 0\n", "The largest response is a = 1e300 in line 2 of d.dat.", false},
      {"huge count, Newton-Raphson",
       "GZLMOPTIONS METHOD = NEWTON ;\nINFILE = d.dat ;\nINPUT = a b c ;\n"
       "DISTRIBUTION = POI ; LINK = LOG ;\nINTERCEPT = YES ; COVARS = b ; DEPVAR = a ;\n",
       "1 1 0\n1e300 2 0\n3 3 0\n2 4 0\n", "The largest response is a = 1e300 in line 2 of d.dat.", false},
      {"negbinpar", head + model + "NEGBINPAR = 2 ;\n", kData, "The NEGBINPAR= command is not supported:"},
      {"negbinval", head + model + "NEGBINVAL = 2 ;\n", kData, "The NEGBINVAL= command is not supported:"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    dir.put("d.dat", c.data);
    dir.put("d.gvd", "not a data file at all, just text of some length..........");
    dir.put("model.syn", c.deck);
    std::filesystem::create_directories(dir.path() / "sub");
    const auto r = runProgram(dir, {"model.syn"});
    EXPECT_EQ(r.status, 1);
    const std::string report = dir.get("model.OUT");
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    // the reason on the console too, the blanks of the report's layout aside
    std::string reason = c.message;
    reason.erase(0, reason.find_first_not_of(" *"));
    reason.erase(reason.find_last_not_of(" *") + 1);
    EXPECT_NE(r.console.find(reason), std::string::npos) << r.console;
    if (!c.syntaxError) {
      EXPECT_EQ(report.find("A syntax error was detected"), std::string::npos) << report;
      EXPECT_EQ(r.console.find("A syntax error was detected"), std::string::npos) << r.console;
    }
    EXPECT_EQ(report.find("Estimated Regression Weights"), std::string::npos);
    EXPECT_EQ(scratchLeft(dir), 0);
    EXPECT_EQ(dir.get("model.syn"), c.deck);
    EXPECT_EQ(dir.get("d.dat"), c.data);
  }
}

// A fit stopped before its criterion was met, by MAXITER or by estimates that diverge: the
// warning says which, with the iterations it took, then come the estimates of the last
// iteration, the reason on the console and status 1. A logit of data that b separates (a = 0
// up to b = 2, a = 1 from 3) has no maximum: its fitted probabilities reach 1 in double
// precision at iteration 14 (the iteration table counts 14 rows), long before MAXITER.
TEST(DesignFitProgram, IterationLimitKeepsTheLastEstimates) {
  const std::string head = "GZLMOPTIONS ;\nINFILE = d.dat ;\nINPUT = a b c ;\n";
  const std::string model = "COVARS = b ; DEPVAR = a ;\n";
  const std::string logit = "DISTRIBUTION = BER ; LINK = LOGIT ;\nINTERCEPT = YES ; " + model;
  const std::string separated = "0 1 1\n0 2 1\n1 3 1\n1 4 1\n";
  const std::vector<Bad> cases = {
      {"maxiter reached", "GZLMOPTIONS MAXITER = 1 ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + model, kData,
       " * The iterations reached MAXITER = 1 without converging. *"},
      {"separated", head + logit, separated, "The estimates diverge after 14 iterations: the data are separated by b."},
      {"separated at the limit", "GZLMOPTIONS MAXITER = 4 ;\nINFILE = d.dat ;\nINPUT = a b c ;\n" + logit, separated,
       "The estimates diverge after 4 iterations: the data are separated by b."},
      // ties where the two responses meet (b = 2 has both): quasi-complete separation
      {"separated with ties", head + logit, "0 1 1\n0 2 1\n1 2 1\n1 3 1\n1 4 1\n",
       ": the data are separated by b."},
      // b + c separates the responses, neither alone does: every case comes to be fitted exactly
      {"separated by a sum", head + "DISTRIBUTION = BER ; LINK = LOGIT ;\nINTERCEPT = YES ; COVARS = b c ; DEPVAR = a ;\n",
       "0 1 -2\n0 -2 1\n1 2 -1\n1 -1 2\n0 0 -1\n1 1 0\n",
       "The estimates diverge after 37 iterations: the fitted probabilities reach 0 or 1."},
      // thresholds of the increment form at the limit: the report takes them back, and the
      // warning names the limit (never an information that cannot be inverted, "not identified")
      {"cumulative probit at the limit",
       "GZLMOPTIONS METHOD = NEWTON MAXITER = 2 ;\nINFILE = d.dat ;\nINPUT = low mid high x ;\n"
       "DISTRIBUTION = MUL ; LINK = OPROBIT ;\nCOVARS = x ; DEPVAR = low mid high ;\n",
       fixture("selfcheck/ordinal.dat"), " * The iterations reached MAXITER = 2 without converging. *"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    dir.put("d.dat", c.data);
    dir.put("model.syn", c.deck);
    const auto r = runProgram(dir, {"model.syn"});
    EXPECT_EQ(r.status, 1);
    const std::string report = dir.get("model.OUT");
    const size_t warning = report.find(c.message);
    EXPECT_NE(warning, std::string::npos) << report;
    EXPECT_NE(report.find(" * The results below are those of the last iteration."), std::string::npos) << report;
    EXPECT_GT(report.find("Estimated Regression Weights"), warning) << report;
    EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
    std::string said = c.message;  // as the console says it, outside the box
    if (said.rfind(" * ", 0) == 0) said = said.substr(3, said.size() - 5);
    EXPECT_NE(r.console.find(said), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("DesignFit: The "), std::string::npos) << r.console;
    EXPECT_EQ(scratchLeft(dir), 0);
  }
}

// A case may run over several lines when each of its lines ends with its values: the fit is that
// of the same cases one to a line.
TEST(DesignFitProgram, CasesOverSeveralLines) {
  Folder dir;
  const std::string deck = "GZLMOPTIONS ;\nINFILE = d.dat ;\nINPUT = a b c ;\nINTERCEPT = YES ; COVARS = b c ; DEPVAR = a ;\n";
  dir.put("m.syn", deck);
  auto estimates = [&](const std::string& data) {
    dir.put("d.dat", data);
    const auto r = runProgram(dir, {"m.syn"});
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string text = dir.get("m.OUT");
    const size_t from = text.find("Estimated Regression Weights"), to = text.find("Correlation Matrix");
    EXPECT_NE(from, std::string::npos) << text;
    return text.substr(from, to - from);
  };
  const std::string lines = estimates("1 2 3\n4 5 1\n7 8 9\n3 1 4\n6 2 2\n");
  EXPECT_EQ(estimates("1\n2 3\n4 5 1\n7,8\n9\n3 1 4\n6\n2\n2\n"), lines);
}

// The stops before the report is opened, and one that reports a missing syntax file in it: the
// reason on the console, status 1.
TEST(DesignFitProgram, StopsBeforeTheReportSayWhy) {
  Folder dir;
  std::filesystem::create_directories(dir.path() / "adir");
  dir.put("d.dat", kData);
  dir.put("m.syn", kDeck);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"adir"}, "DesignFit: adir is a folder, not a file"},
      {{"absent.syn"}, "DesignFit: NO FILE EXISTS WITH NAME: absent.syn"},
      {{"m.syn", "d.dat"}, "DesignFit: \"d.dat\" is the data file of this run and cannot also be the output file"},
      {{"--bogus"}, "usage: DesignFit SYNTAX [OUT] [-WIN]"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(message);
    const auto r = runProgram(dir, words);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find(message), std::string::npos) << r.console;
  }
  EXPECT_EQ(dir.get("d.dat"), kData);
  // help is a request: the usage, status 0
  for (const char* help : {"-h", "--help"}) {
    const auto r = runProgram(dir, {help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, "usage: DesignFit SYNTAX [OUT] [-WIN]\n");
  }
}

// Incomplete cases are left out before the design is formed; the report counts them and the PSUs
// that keep no case.
TEST(DesignFitProgram, IncompleteCasesAreCounted) {
  Folder dir;
  // PSU 3 has only incomplete cases; one case of PSU 1 is incomplete too
  dir.put("d.dat", "1 2 1\n2 3 1\n4 -999999 1\n3 5 2\n5 4 2\n-999999 1 3\n7 -999999 3\n");
  dir.put("m.syn", kDeck + "CLUSTER = c ;\n");
  const auto r = runProgram(dir, {"m.syn"});
  const std::string report = dir.get("m.OUT");
  ASSERT_EQ(r.status, 0) << r.console << report;
  EXPECT_NE(report.find("\n    Number of Clusters (PSUs)     = 2\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n Note: 3 of the 7 cases read were left out: a value the model uses is missing.\n"
                        "       1 of the 3 PSUs of the data file kept no case and are not part of the design.\n"),
            std::string::npos)
      << report;
  // without incomplete cases there is no note
  dir.put("d.dat", kData);
  ASSERT_EQ(runProgram(dir, {"m.syn"}).status, 0);
  EXPECT_EQ(dir.get("m.OUT").find("were left out"), std::string::npos);
  // a GVD response left out before the coding of a multinomial model counts as well
  designfit::testing::writeGvdFixture(dir, "t.gvd", {"resp", "x"}, -9.0, {3, 10, 1, 20, -9, 25, 2, 30});
  dir.put("g.syn", "GZLMOPTIONS ;\n SY='t.gvd';\nDISTRIBUTION = MUL ; LINK = LOGIT ;\nCOVARS = x ; DEPVAR = resp ;\n");
  runProgram(dir, {"g.syn"});
  EXPECT_NE(dir.get("g.OUT").find(" Note: 1 of the 4 cases read were left out"), std::string::npos) << dir.get("g.OUT");
}

// A run that stops keeps its report (with the reason) but leaves the earlier exports as they were;
// a run that ends normally replaces them.
TEST(DesignFitProgram, StoppedRunKeepsEarlierExports) {
  Folder dir;
  const std::string deck = "GZLMOPTIONS OUTPUT = ALL ;\nINFILE = d.dat ;\nINPUT = a b c ;\nCOVARS = b ; DEPVAR = a ;\n";
  dir.put("m.syn", deck);
  dir.put("m_RAW.CSV", "earlier raw\n");
  dir.put("m_RES.CSV", "earlier residuals\n");
  dir.put("d.dat", "1 2 3\n4 x 6\n");
  EXPECT_EQ(runProgram(dir, {"m.syn"}).status, 1);
  EXPECT_NE(dir.get("m.OUT").find("Invalid numeric data in line 2 of your raw data"), std::string::npos);
  EXPECT_EQ(dir.get("m_RAW.CSV"), "earlier raw\n");
  EXPECT_EQ(dir.get("m_RES.CSV"), "earlier residuals\n");
  dir.put("d.dat", kData);
  EXPECT_EQ(runProgram(dir, {"m.syn"}).status, 0);
  EXPECT_EQ(lines(dir.get("m_RAW.CSV")).size(), 4u);
  EXPECT_EQ(lines(dir.get("m_RES.CSV")).size(), 4u);
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".CSV."), std::string::npos) << e.path();
}

TEST(DesignFitProgram, ResponseCategoryLimit) {
  for (const int n : {500, 501}) {
    SCOPED_TRACE(n);
    Folder dir;
    std::vector<double> data;
    for (int i = 0; i < n; ++i) data.insert(data.end(), {static_cast<double>(i), 1.0});
    designfit::testing::writeGvdFixture(dir, "t.gvd", {"y", "x"}, -9.0, data);
    dir.put("m.syn", "GZLMOPTIONS ;\n SY='t.gvd';\nDISTRIBUTION = MUL ; LINK = LOGIT ;\nCOVARS = x ; DEPVAR = y ;\n");
    const auto r = runProgram(dir, {"m.syn"});
    const std::string report = dir.get("m.OUT");
    // 500 indicator columns are coded, but the model then passes the 1000 entries of the tables
    EXPECT_EQ(r.status, 1) << report;
    EXPECT_EQ(report.find("     Program restriction is 500 maximum") != std::string::npos, n == 501) << report;
    EXPECT_EQ(report.find("A list names more than the 1000 entries") != std::string::npos, n == 500) << report;
    EXPECT_EQ(scratchLeft(dir), 0);
  }
}

TEST(DesignFitProgram, SyntaxErrorNamesTheOutputFile) {
  Folder dir;
  dir.put("model.syn", "DEPVAR = y ;\n");
  EXPECT_EQ(runProgram(dir, {"model.syn"}).status, 1);
  const auto b = boxes(dir.get("model.OUT"));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0][1], "Missing ; and/or misspelt keyword in the GZLMOptions command!");
  EXPECT_EQ(b[1], (std::vector<std::string>{"ERROR:", "A syntax error was detected - See the output file",
                                            "model.OUT for details."}));
  // a missing syntax file
  EXPECT_EQ(runProgram(dir, {"absent.syn"}).status, 1);
  EXPECT_NE(dir.get("absent.OUT").find("NO FILE EXISTS WITH NAME: absent.syn"), std::string::npos);
}

}  // namespace
