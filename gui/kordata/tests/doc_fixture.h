// The fixture of the document and view tests: the Qt application, recorded message boxes and a
// fresh folder.
#pragma once

#include <gtest/gtest.h>

#include "qt_app.h"
#include "recording_services.h"
#include "temp_dir.h"

namespace kordata_test {

struct DocFixture : ::testing::Test {
  DocFixture() {
    korapp_test::qtApp();
    korapp::setServices(&ui);
  }
  ~DocFixture() override { korapp::setServices(nullptr); }
  korapp_test::RecordingServices ui;
  engines::testing::TempDir dir;
};

}  // namespace kordata_test
