// Services of the model code kept in memory for tests.
#pragma once

#include <map>
#include <string>
#include <vector>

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

}  // namespace wtrv_test
