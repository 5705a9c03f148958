#pragma once

// A temporary world for the daemon code: a profile folder (HOME), an
// application folder, the install folder, a PATH folder, the fake corv, and a
// TestSystem whose environment points at them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/daemon/fake_corv.h"
#include "core/platform/test_system.h"

namespace corvane::testing {

class DaemonSandbox : public ::testing::Test {
 protected:
  DaemonSandbox();

  platform::System sys() { return ts.sys(); }

  // Ships corv and vaned beside the application.
  void ship();
  // A corv in the install folder (and its vaned) answering `version`.
  std::string install_copy(const std::string& version);
  // A corv (and vaned) in `dir`, which is put on PATH, answering `version`.
  std::string path_copy(const std::string& dir, const std::string& version);
  // The tool runs the fake saw, less the probe's `version` queries.
  std::vector<std::string> tool_commands() {
    std::vector<std::string> out;
    for (const auto& c : fake.commands()) {
      if (!c.ends_with(" version")) out.push_back(c);
    }
    return out;
  }

  TempDir root;
  FakeCorv fake{root.path()};
  TestSystem ts;
  std::string home = root.sub("home");
  std::string app = root.sub("app");
  std::string install_dir = root.sub("home/.corvane/bin");
  std::string managed_corv = install_dir + "/corv";
};

}  // namespace corvane::testing
