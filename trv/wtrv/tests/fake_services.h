// Services of the model code kept in memory for tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/base/names.h"
#include "mdm/mdm_header.h"
#include "model/context.h"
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

}  // namespace wtrv_test
