// Model graphs through wtrv-script: a run leaves its graph file, "Model
// graphs" reads it, the choice dialog takes the foci and `series` writes the
// curves.  The graph file is made by testdata/graph/make_graph_files.py.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "wtrv_process.h"

namespace wtrv_test {
namespace {

// REACTION = INTRCPT1 + DAYS with both random effects, saved as m.trv, run by a stub engine.
const std::string model_and_run =
    "popup 110\nclick REACTION\npopup 111\nclick DAYS\ncommand 393 2495\nfile m.trv\ncommand 104\n"
    "command 108\nwait\n";

TEST(GraphScript, ModelGraphOfTheSleepModel) {
  const fs::path dir = sleep_dir("graph_script");
  fs::create_directories(dir / "engines");
  write_file(dir / "engines" / "TRV2S", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "engines" / "TRV2S").c_str(), 0755);
  fs::copy_file(fixtures / "graph" / "sleep.geq", dir / "grapheq.geq");
  const std::string env = "WTRV_ENGINE_DIR=" + (dir / "engines").string();
  ::putenv(const_cast<char*>(env.c_str()));
  // X focus DAYS over the 10th to 90th percentiles; a second Z alone is refused first.
  const Outcome r = run_script(dir,
                               model_and_run +
                                   "dialog 2532\nselect 167 DAYS\nselect 170 10th to 90th percentiles\npress 1\n"
                                   "command 155\nseries s.txt\n",
                               {(dir / "sleep.mdm").string()});
  ::unsetenv("WTRV_ENGINE_DIR");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // DAYS's 10th and 90th percentiles are 1 and 9: 250 + 10 x.
  EXPECT_EQ(read_file(dir / "s.txt"), "kind 1\ncurve 0 0 2 \n1 260\n9 340\npages 0\n");
}

}  // namespace
}  // namespace wtrv_test
