// Services of the model code kept in memory for tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/base/names.h"
#include "mdm/mdm_header.h"
#include "model/basic_specs.h"
#include "model/context.h"
#include "model/model_edit.h"
#include "model/model_state.h"
#include "model/services.h"

namespace wtrv_test {

struct FakeServices : trv::wtrv::Services {
  std::vector<std::string> messages;
  std::map<int, bool> commands;
  void showMessage(std::string_view text) override { messages.emplace_back(text); }
  int textWidth(trv::wtrv::Font, std::string_view text) override { return 7 * static_cast<int>(text.size()); }
  void enableCommand(int id, bool on) override { commands[id] = on; }
  void enableTopMenu(trv::wtrv::TopMenu, bool) override {}
};

// A model state as after opening an MDM file of `modelType` with the given names per level.
inline trv::wtrv::Context opened(int modelType, const std::vector<std::vector<std::string>>& names) {
  using namespace trv::wtrv;
  Context ctx;
  SetModelType(ctx, modelType);
  for (std::size_t level = 0; level < names.size(); ++level) {
    ctx.model.counts[level] = static_cast<int>(names[level].size()) - 1;
    AllocLevelNames(ctx, static_cast<int>(level));
    for (std::size_t i = 0; i < names[level].size(); ++i) {
      ctx.model.names[level][i] = trv::name_from_text(names[level][i]);
      trv::trim_name_list(static_cast<int>(i), ctx.model.names[level]);
    }
  }
  AllocItemTables(ctx);
  return ctx;
}

// Two-level sleep model names as an opened MDM file gives them (with the threshold slots).
inline trv::wtrv::Context sleepModel() {
  using namespace trv::wtrv;
  Context ctx = opened(1, {{"INTRCPT1", "REACTION", "DAYS", "EXPO"}, {"INTRCPT2", "ONE"}});
  for (int k = 1; k <= threshold_slots; ++k) {
    ctx.model.names[0][static_cast<std::size_t>(3 + k)] = trv::name_from_text("THOLD" + std::to_string(k + 1));
    trv::trim_name_list(3 + k, ctx.model.names[0]);
  }
  ctx.model.mdmFileName = "sleep.mdm";
  ctx.model.outputFileName = "trv2.txt";
  ctx.model.graphFileName = "grapheq.geq";
  return ctx;
}

// The model REACTION = INTRCPT1 + DAYS (DAYS added by `command`, 111 uncentred).
inline void withOutcome(trv::wtrv::Context& ctx, FakeServices& ui, int command = 111) {
  using namespace trv::wtrv;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  ctx.model.selectedLevel = 0;
  ctx.model.selectedItem = 2;
  AddLevel1Term(ctx, ui, command);
}

// Basic Settings' OK as the dialog would send it after clicking `button`.
inline bool ok(trv::wtrv::Context& ctx, FakeServices& ui, int button, const std::string& categories = "",
               const std::string& count = "None") {
  using namespace trv::wtrv;
  BasicSpecsDistributionClick(ctx, button);
  BasicSpecsChoice c = BasicSpecsOpening(ctx);
  c.distributionButton = button;
  c.categories = categories;
  c.countVariable = count;
  c.overDispersion = false;
  return ApplyBasicSpecs(ctx, ui, c);
}

}  // namespace wtrv_test
