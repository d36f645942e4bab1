// Model graphs through wtrv-script: a run leaves its graph file, "Model
// graphs" reads it, the choice dialog takes the foci and `series` writes the
// curves.  The graph file is made by testdata/graph/make_graph_files.py.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "wtrv_process.h"

namespace wtrv_test {
namespace {

// REACTION = INTRCPT1 + DAYS with both random effects, saved as m.trv, run by a stub engine.
const std::string model_and_run =
    "popup 110\nclick REACTION\npopup 111\nclick DAYS\ncommand 393 2495\nfile m.trv\ncommand 104\n"
    "command 108\nwait\n";

// A folder with the sleep MDM file, a stub engine and the sleep graph file,
// the engine folder set for wtrv-script.
fs::path graphDir(const std::string& name, std::string& env, const std::string& graphFile = "sleep.geq") {
  const fs::path dir = sleep_dir(name);
  fs::create_directories(dir / "engines");
  write_file(dir / "engines" / "TRV2S", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "engines" / "TRV2S").c_str(), 0755);
  fs::copy_file(fixtures / "graph" / graphFile, dir / "grapheq.geq");
  env = "WTRV_ENGINE_DIR=" + (dir / "engines").string();
  ::putenv(const_cast<char*>(env.c_str()));
  return dir;
}

// `script` run on the sleep MDM file in the folder of graphDir.
Outcome runSleepScript(const std::string& name, const std::string& script, fs::path& dir,
                       const std::string& graphFile = "sleep.geq") {
  std::string env;
  dir = graphDir(name, env, graphFile);
  Outcome r = run_script(dir, script, {(dir / "sleep.mdm").string()});
  ::unsetenv("WTRV_ENGINE_DIR");
  return r;
}

// A run that fails leaves the graph file of an earlier run or its own: the model graphs opened
// after it say that they come from a run that failed; the next run that ends well drops the mark.
TEST(GraphScript, GraphsOfAFailedRunAreMarked) {
  std::string env;
  const fs::path dir = graphDir("graph_failed", env);
  write_file(dir / "engines" / "TRV2S", "#!/bin/sh\nexit 1\n");
  const std::string choose = "dialog 2532\nselect 167 DAYS\nselect 170 10th to 90th percentiles\npress 1\n";
  Outcome r = run_script(dir, model_and_run + choose + "command 155\ngraphs\n", {(dir / "sleep.mdm").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("graph 0: Graph for model in m.trv - from a run that failed: not a solution\n"),
            std::string::npos)
      << r.out;
  write_file(dir / "engines" / "TRV2S", "#!/bin/sh\nexit 0\n");
  r = run_script(dir, "open m.trv\ncommand 108\nwait\n" + choose + "command 155\ngraphs\n", {});
  ::unsetenv("WTRV_ENGINE_DIR");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("graph 0: Graph for model in m.trv\n"), std::string::npos) << r.out;
}

// A graph always shows the last run's model.  Run 1 leaves the graph file of the sleep model,
// run 2 (the model saved as m2.trv) that of the lme4 fit (testdata/graph/sleep_lmer.R): the open
// model graph is drawn again from it when run 2 ends, under the new file's name; the report's
// window of run 1 says it is of an earlier run.  While run 3 goes on, the graph and the reports
// say that they are of an earlier run, and the graphs of its results wait for its end.
TEST(GraphScript, AGraphShowsTheLastRunOrSaysItIsOfAnEarlierOne) {
  std::string env;
  const fs::path dir = graphDir("graph_last_run", env);
  write_file(dir / "engines" / "TRV2S",
             "#!/bin/sh\nn=$(cat runs 2>/dev/null || echo 0); n=$((n + 1)); echo $n > runs\n"
             "cp graph$n.geq grapheq.geq\n[ $n = 3 ] && while :; do sleep 1; done\nexit 0\n");
  fs::copy_file(fixtures / "graph" / "sleep.geq", dir / "graph1.geq");
  fs::copy_file(fixtures / "graph" / "sleep_lmer.geq", dir / "graph2.geq");
  fs::copy_file(fixtures / "graph" / "sleep.geq", dir / "graph3.geq");
  const std::string choose = "dialog 2532\nselect 167 DAYS\nselect 170 10th to 90th percentiles\npress 1\n";
  const Outcome r = run_script(dir,
                               model_and_run + choose +
                                   "command 155\nseries s1.txt\ngraphs\ncommand 139\nviewers\n"
                                   // run 2 of the model saved as m2.trv
                                   "file m2.trv\ncommand 104\ncommand 108\nwait\ngraphs\nseries s2.txt\nviewers\n"
                                   // the graph of the last run is open: it comes to the front, no dialog
                                   "command 155\ngraphs\ncommand 139\nviewers\n"
                                   // run 3 goes on
                                   "command 108\ngraphs\nviewers\nmessage ok\ncommand 155\nmessage yes\nquit\n",
                               {(dir / "sleep.mdm").string()});
  ::unsetenv("WTRV_ENGINE_DIR");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(read_file(dir / "s1.txt"), "kind 1\ncurve 0 0 2 \n1 260\n9 340\npages 0\n");
  // run 2's curve: lme4's fixed effects 251.40510484848497 + 10.467285959595987 DAYS at DAYS 1 and 9
  std::istringstream s2(read_file(dir / "s2.txt"));
  std::string line;
  std::getline(s2, line);
  EXPECT_EQ(line, "kind 1");
  std::getline(s2, line);
  EXPECT_EQ(line, "curve 0 0 2 ");
  for (double x : {1.0, 9.0}) {
    double gx = 0.0, gy = 0.0;
    s2 >> gx >> gy;
    EXPECT_EQ(gx, x);
    EXPECT_NEAR(gy, 251.40510484848497 + 10.467285959595987 * x, 1e-9);
  }
  const std::string report = "viewer: " + (dir / "trv2.txt").string();  // the model's OUTPUT file
  const std::string earlier = report + " - from an earlier run: View Output shows the last\n";
  EXPECT_EQ(r.out, "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 111 112 113 ~114\n"
                   "graph 0: Graph for model in m.trv\n" + report + "\n"
                   // run 2 ended: its graph, the report of run 1 marked
                   "graph 0: Graph for model in m2.trv\n" + earlier +
                   // the graph open as it is; the report of run 2
                   "graph 0: Graph for model in m2.trv\n" + earlier + report + "\n"
                   // run 3 goes on
                   "graph 0: Graph for model in m2.trv - from an earlier run: choose the graph again to draw the "
                   "last run\n" + earlier + earlier +
                   "message: The analysis is still running: its graph is drawn once the run has ended.\n"
                   "message: TRV2S is still running. Stop it and close WTRV?\\n(No keeps WTRV open and the run "
                   "going.)\n");
}

TEST(GraphScript, ModelGraphOfTheSleepModel) {
  std::string env;
  const fs::path dir = graphDir("graph_script", env);
  // X focus DAYS over the 10th to 90th percentiles; the page saved, written as SVG, closed, and a new graph.
  const std::string choose = "dialog 2532\nselect 167 DAYS\nselect 170 10th to 90th percentiles\npress 1\n";
  const Outcome r = run_script(dir,
                               model_and_run + choose +
                                   "command 155\nseries s.txt\ngraphs\ngraph 0 menu 450\ngraph 0 405\n"
                                   // Graph Settings: the 25th to 75th percentiles (2 and 7) in the same chart.
                                   "dialog 2532\nprint 167\nselect 170 25th to 75th percentiles\npress 1\n"
                                   "graph 0 450\nseries s2.txt\nfile page.svg\ngraph 0 15\n"
                                   "graph 0 404\ngraph 0 107\ngraphs\n" +
                                   choose + "command 155\ngraphs\n",
                               {(dir / "sleep.mdm").string()});
  ::unsetenv("WTRV_ENGINE_DIR");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // DAYS's 10th and 90th percentiles are 1 and 9: 250 + 10 x.
  EXPECT_EQ(read_file(dir / "s.txt"), "kind 1\ncurve 0 0 2 \n1 260\n9 340\npages 0\n");
  const std::string caption = "graph 0: Graph for model in m.trv\n";
  EXPECT_EQ(r.out, "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 111 112 113 ~114\n" + caption +
                       "graph 0 menu 450: 1\ntext 167: DAYS\n" + caption);
  EXPECT_EQ(read_file(dir / "s2.txt"), "kind 1\ncurve 0 0 2 \n2 270\n7 320\npages 0\n");
  // The page file: the chart's place, scale (x 1 to 9, y 260 to 340), ticks a quarter apart, the titles and
  // the series' one curve.
  EXPECT_EQ(read_file(dir / "SAVEPAGE.ASC"),
            "SAVEPAGE 1\npage Graph for model in m.trv"
            "\nchart 0 0 1 1\nplotarea 0.125 0.14999999999999999 0.67000000000000004 0.84999999999999998\n"
                "scale 1 260 9 340\nxaxis 2 4 2\nyaxis 20 4 1\nxtitle DAYS\nytitle REACTION\n"
                "dataset groupline 9 2 1 \n1 260\n9 340\nend\n");
  const std::string svg = read_file(dir / "page.svg");
  for (const char* t : {">DAYS</text>", ">REACTION</text>"}) EXPECT_NE(svg.find(t), std::string::npos) << t;
}

// The data graphs of the sleep MDM file before any run, through their
// dialogs: the scatter plot of DAYS against REACTION over all groups and the
// box plots of REACTION ordered by median, against testdata/graph/data_graphs.R.
TEST(GraphScript, DataGraphsOfTheSleepFileBeforeAnyRun) {
  fs::path dir;
  const std::string script =
      "dialog 2288\nselect 167 DAYS\nselect 172 REACTION\nselect 170 All groups (n = 18)\npress 135\n"
      "command 278\nseries scatter.txt\ngraphs\ngraph 0 107\n"
      "dialog 2289\nselect 167 REACTION\npress 185\nselect 170 All groups (n = 18)\npress 135\n"
      "command 279\nseries box.txt\ngraph 0 107\n";
  const Outcome r = runSleepScript("graph_data", script, dir);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "graph 0: Graph for data in " + (dir / "sleep.mdm").string() + "\n");
  EXPECT_EQ(read_file(dir / "scatter.txt"), read_file(fixtures / "graph" / "sleep_scatter.txt"));
  EXPECT_EQ(read_file(dir / "box.txt"), read_file(fixtures / "graph" / "sleep_box_median.txt"));
}

// Series text against an expected one: words equal, numbers within 1e-9 relative.
void expectSeries(const std::string& actual, const std::string& expected) {
  std::istringstream a(actual), e(expected);
  std::string x, y;
  int words = 0;
  while (e >> y) {
    ASSERT_TRUE(static_cast<bool>(a >> x)) << "short after " << words << " words";
    char* end = nullptr;
    const double ey = std::strtod(y.c_str(), &end);
    if (*end != '\0') {
      EXPECT_EQ(x, y) << words;
    } else {
      EXPECT_NEAR(std::strtod(x.c_str(), nullptr), ey, 1e-9 * std::max(1.0, std::fabs(ey))) << words;
    }
    ++words;
  }
  EXPECT_FALSE(static_cast<bool>(a >> x)) << "more than " << words << " words";
}

// The choice dialogs of the other graph commands: their checks, the Z list
// of a two-valued level-2 variable, the transformation slot buttons, and,
// from the graph file of the lme4 fit (testdata/graph/sleep_lmer.R), the
// units' level-1 equations, the DAYS coefficient intervals and the
// residuals against fitted values.
TEST(GraphScript, ChoiceDialogsOfTheDataAndEquationGraphs) {
  fs::path dir;
  const std::string script =
      model_and_run +
      // Line and scatter plots: X and Y needed, then the probability of the random sample.
      "dialog 2288\npress 135\nselect 167 DAYS\nselect 172 REACTION\n"
      "select 170 Random sample of spec'd prob\nset 177 0\npress 135\nset 177 \npress 135\n"
      "set 177 1\npress 135\n"
      "message ok\nmessage ok\nmessage ok\ncommand 278\ngraph 0 107\n"
      // Box plots: ONE is 1 in every unit, so its range list stays disabled.
      "dialog 2289\nselect 380 ONE\nenabled 383\npress 135\nselect 167 DAYS\npress 135\n"
      "message ok\ncommand 279\ngraph 0 107\n"
      // Level-1 equation graphs: OK and the slot buttons want an X, the interaction a Z at its level;
      // the power dialog offers no variable besides the X focus.
      "dialog 2277\npress 1\npress 1401\nselect 167 DAYS\npress 1401\npress 1402\nselect 170 All groups (n = 18)\n"
      "press 1\nmessage ok\nmessage ok\npopup 458\nmessage ok\npopup 459\ndialog 2554\nprint 195\nprint 196\npress 1\n"
      "command 277\nseries equation.txt\ngraph 0 107\n"
      // Residuals against predicted values (a scatter plot), and the coefficient intervals of DAYS.
      "dialog 2288\nprint 167\nprint 172\nenabled 167\nprint 225\nselect 170 All groups (n = 18)\npress 135\n"
      "command 283\nseries resid.txt\ngraph 0 107\n"
      "dialog 2290\nprint 167\nselect 167 DAYS\nselect 170 All groups (n = 18)\npress 1\ncommand 284\n"
      "series intervals.txt\ngraph 0 107\n";
  const Outcome r = runSleepScript("graph_dialogs", script, dir, "sleep_lmer.geq");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out,
            "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 111 112 113 ~114\n"
            "message: You have to choose both an X and a Y!\n"
            "message: The selection probability must between 0 and 1!\n"
            "message: You must enter a selection probability!\n"
            "enabled 383: 0\nmessage: You have to choose a variable for the Y axis!\n"
            "message: You have to choose a variable for the X axis!\n"
            "message: You must at least choose the x-axis first.\npopup: 462 458 459 460 461\n"
            "message: You need to have one of the Z's at the same level as the X to use this.\n"
            "popup: 462 458 459 460 461\ntext 195: (not chosen)\ntext 196: \n"
            "text 167: Pred. val.\ntext 172: REACTION\nenabled 167: 0\ncheck 225: 1\n"
            "text 167: INTRCPT1\n");
  const fs::path expected = fixtures / "graph";
  expectSeries(read_file(dir / "equation.txt"), read_file(expected / "sleep_equation.txt"));
  expectSeries(read_file(dir / "resid.txt"), read_file(expected / "sleep_residuals.txt"));
  expectSeries(read_file(dir / "intervals.txt"), read_file(expected / "sleep_intervals.txt"));
}

// The pages of a three-level data graph, eight charts of a level-3 unit each: every chart shows
// its axes' titles and tick labels whole, none cut to "..." (testdata/threelevel).
TEST(GraphScript, ThreeLevelPagesShowTheirLabelsWhole) {
  const fs::path dir = scratch("graph_three");
  for (const char* f : {"l1.dat", "l2.dat", "l3.dat", "three.mdmt"}) fs::copy_file(fixtures / "threelevel" / f, dir / f);
  ASSERT_EQ(run_program(dir, trv3s, {"-r", "three.mdmt"}).status, 0);
  const Outcome r = run_script(dir,
                               "dialog 2291\nselect 167 HOURS\nselect 172 SCORE\npress 135\ncommand 278\n"
                               "drawing 0 page.txt\nscreenshot 0 page.png\n",
                               {(dir / "three.mdm").string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string page = read_file(dir / "page.txt");
  int charts = 0, xTitles = 0, yTitles = 0;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    charts += line.rfind("chart ", 0) == 0;
    xTitles += line.rfind("axis x HOURS: ", 0) == 0;
    yTitles += line.rfind("axis y SCORE: ", 0) == 0;
    EXPECT_NE(line.rfind("cut ", 0), 0u) << line;
  }
  EXPECT_EQ(charts, 9);  // the title strip and eight charts
  EXPECT_EQ(xTitles, 8);
  EXPECT_EQ(yTitles, 8);
  EXPECT_GT(fs::file_size(dir / "page.png"), 0u);
}

// The pages of eight residual charts of a three-level model run by TRV3S (residuals against
// predicted values, their box plots, the intervals of the level-3 intercepts): every axis title
// is whole (a long one on two lines, or in smaller type) and every Y axis has two ticks or more.
TEST(GraphScript, ThreeLevelResidualPagesShowTitlesAndScales) {
  const fs::path dir = scratch("graph_three_residuals");
  for (const char* f : {"l1.dat", "l2.dat", "l3.dat", "three.mdmt"}) fs::copy_file(fixtures / "threelevel" / f, dir / f);
  ASSERT_EQ(run_program(dir, trv3s, {"-r", "three.mdmt"}).status, 0);
  const std::string engines = "WTRV_ENGINE_DIR=" + fs::path(trv3s).parent_path().string();
  ::putenv(const_cast<char*>(engines.c_str()));
  const Outcome r = run_script(dir,
                               "popup 110\nclick SCORE\npopup 111\nclick HOURS\nfile m3.trv\ncommand 104\n"
                               "command 108\nwait\n"
                               "dialog 2296\npress 135\ncommand 283\ndrawing 0 predicted.txt\nscreenshot 0 predicted.png\n"
                               "dialog 2292\npress 135\ncommand 282\ndrawing 0 boxes.txt\n"
                               "dialog 2295\npress 1\ncommand 284\ndrawing 0 intervals.txt\n",
                               {(dir / "three.mdm").string()});
  ::unsetenv("WTRV_ENGINE_DIR");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (const char* page : {"predicted.txt", "boxes.txt", "intervals.txt"}) {
    SCOPED_TRACE(page);
    std::istringstream lines(read_file(dir / page));
    int yAxes = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.rfind("cut ", 0), 0u) << line;
      if (line.rfind("axis y ", 0) != 0) continue;
      ++yAxes;
      const std::string ticks = line.substr(line.find(": ") + 2);
      EXPECT_GE(std::count(ticks.begin(), ticks.end(), ' ') + 1, 2) << line;
    }
    EXPECT_EQ(yAxes, 8);
  }
  EXPECT_NE(read_file(dir / "predicted.txt").find("axis y Level-1<br>Residual: "), std::string::npos);
  EXPECT_GT(fs::file_size(dir / "predicted.png"), 0u);
}

}  // namespace
}  // namespace wtrv_test
