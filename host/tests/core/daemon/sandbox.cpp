#include "core/daemon/sandbox.h"

namespace corvane::testing {

DaemonSandbox::DaemonSandbox() {
  make_dirs(home);
  make_dirs(app);
  ts.env.vars["HOME"] = home;
  ts.env.vars["PATH"] = "/nonexistent";
  ts.self.exe = app + "/Corvane";
}

void DaemonSandbox::ship() {
  fake.install(app, "corv");
  fake.install(app, "vaned");
}

std::string DaemonSandbox::install_copy(const std::string& version) {
  fake.install(install_dir, "vaned");
  fake.set_for(install_dir, "version.out", "corv " + version + "\n");
  return fake.install(install_dir, "corv");
}

std::string DaemonSandbox::path_copy(const std::string& dir, const std::string& version) {
  fake.install(dir, "vaned");
  fake.set_for(dir, "version.out", "corv " + version + "\n");
  ts.env.vars["PATH"] = dir;
  return fake.install(dir, "corv");
}

}  // namespace corvane::testing
