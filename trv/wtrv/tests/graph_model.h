// The two-level model of the graph-file tests, with its graph file from
// testdata/graph.
#pragma once

#include "fake_services.h"
#include "wtrv_process.h"

namespace wtrv_test {

using namespace trv::wtrv;

inline const fs::path graph_data = fixtures / "graph";

// Y = INTRCPT1 + X + RANDOM, INTRCPT1 = INTRCPT2 + W (+ V) + random, X = INTRCPT2;
// two units, four records.
inline Context graphModel(FakeServices& ui, const std::string& file, bool withV = false, int distribution = 0,
                          bool withX = true) {
  Context ctx = opened(1, {{"INTRCPT1", "Y", "X"}, {"INTRCPT2", "W", "V"}});
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  ctx.model.selectedLevel = 1;
  ctx.model.selectedItem = 1;
  EXPECT_EQ(AddLevel2Term(ctx, ui, 115), 1);
  if (withV) {
    ctx.model.selectedItem = 2;
    EXPECT_EQ(AddLevel2Term(ctx, ui, 115), 1);
  }
  if (withX) {
    ctx.model.selectedLevel = 0;
    ctx.model.selectedItem = 2;
    EXPECT_NE(AddLevel1Term(ctx, ui, 111), no_node);
  }
  ctx.model.distribution = distribution;
  ctx.model.gammaCount = (withV ? 4 : 3) - (withX ? 0 : 1);
  ctx.model.level1TermCount = CountLevel1Terms(ctx);
  CountRandomEquations(ctx);
  ctx.mdm.numVars = {2, 2, 0, 0};
  ctx.mdm.numTopUnits = 2;
  ctx.mdm.numLevel1Records = 4;
  ctx.model.graphFileName = (graph_data / file).string();
  return ctx;
}

}  // namespace wtrv_test
