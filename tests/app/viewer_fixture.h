// The built mossgate-view and a fixture that runs it as a process in a
// scratch directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace viewer_fixture {

inline const std::string kViewer = std::string(MOSSGATE_BUILD_DIR) + "/mossgate-view";

// Runs the viewer with its parameters in dir_, the settings of env_ added.
class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kViewer)) GTEST_SKIP() << "mossgate-view not built";
  }
  test_support::RunOptions Options(std::vector<std::string> args) const {
    test_support::RunOptions options;
    options.program = kViewer;
    options.args = std::move(args);
    options.cwd = dir_.path();
    options.env = env_;
    return options;
  }
  test_support::RunResult View(std::vector<std::string> args) {
    return test_support::RunProgram(Options(std::move(args)));
  }
  std::map<std::string, std::string> env_;
  test_support::ScratchDir dir_;
};

}  // namespace viewer_fixture
