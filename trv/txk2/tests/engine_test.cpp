// The engine-wide helpers of TXK2S: the work files reserved at start and the
// removal of list entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/files.h"
#include "txk2_run_support.h"

namespace engine_test {

using namespace txk2_test;

TEST(Txk2sEngine, FourWorkFilesThatTheEndRemoves) {
  Workspace ws;
  ::setenv("TMP", ws.tmp().c_str(), 1);
  trv::EngineParams params = trv::txk2::txk2_params();
  params.pause = [](int) {};
  trv::Engine e(params);
  trv::init_engine_globals(e);
  ::unsetenv("TMP");
  const std::vector<std::string> names = {e.scratch.temp_name_1, e.scratch.temp_name_2, e.scratch.temp_command_file,
                                          e.scratch.temp_name_4};
  int files = 0;
  for (const auto& entry : fs::directory_iterator(ws.tmp())) {
    ++files;
    EXPECT_NE(std::find(names.begin(), names.end(), entry.path().string()), names.end()) << entry.path();
  }
  EXPECT_EQ(files, 4);
  EXPECT_EQ(trv::run_guarded(e, [&] { trv::fatal_error(e, 0); }), 0);
  EXPECT_TRUE(ws.tmp_empty());
}

TEST(Txk2sEngine, RemoveNameEntryByKind) {
  // Names (kind 0): entry 0 of three removed.
  trv::NameList names = {trv::name_from_text("A"), trv::name_from_text("B"), trv::name_from_text("C")};
  trv::remove_name_entry(names, 0, 3, 0);
  EXPECT_EQ(names[0].str(), "B           ");
  EXPECT_EQ(names[1].str(), "C           ");
  EXPECT_EQ(names[2].str(), std::string(12, ' '));

  // Labels: kind 1 keeps at most 29 characters of a moved entry, kind 2 at most 59.
  struct Case {
    int kind, index, count;
    std::vector<std::string> after;
  };
  const std::string long_label(70, 'x');
  const std::vector<std::string> before = {"first", long_label, "third", "not counted"};
  const std::string blank(12, ' ');
  const Case cases[] = {
      {1, 0, 3, {std::string(29, 'x'), "third", blank, "not counted"}},
      {2, 0, 3, {std::string(59, 'x'), "third", blank, "not counted"}},
      {1, 1, 3, {"first", "third", blank, "not counted"}},
      {2, 2, 3, {"first", long_label, blank, "not counted"}},
      {0, 0, 3, before},  // names are not labels
      {3, 0, 3, before},
      {1, 0, 5, before},  // a count beyond the list
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels = before;
    trv::txk2::remove_name_entry(labels, c.index, c.count, c.kind);
    EXPECT_EQ(labels, c.after) << c.kind << " " << c.index;
  }
}

}  // namespace engine_test
