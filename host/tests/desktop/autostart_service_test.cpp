/*
 * Drives the autostart service through WebBridge under the real manifest permission check, inside
 * a throwaway home and config folder. Each call is matched to its reply by counting replies. The
 * test checks the desktop entry file that enable writes and disable removes, and that a call the
 * check refuses leaves the file as it was.
 */
#include "desktop/services/autostart_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/support.h"
#include "desktop/web_bridge.h"
#include "manifest/permissions.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at a fresh folder for the test's life.
class ScopedUser {
 public:
  ScopedUser() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-autostart-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable buffer.
    root_ = mkdtemp(tmpl.data());
    for (const char* var : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(var);
      // An unset variable is saved as an empty optional, so the destructor unsets it rather than
      // setting it to an empty value.
      saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
    // This config folder is what puts the expected entry under root/config/autostart.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~ScopedUser() {
    for (const auto& [var, value] : saved_) value ? setenv(var.c_str(), value->c_str(), 1) : unsetenv(var.c_str());
    fs::remove_all(root_);
  }
  fs::path root() const { return root_; }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AutostartService, TogglesTheEntryThroughThePermissionCheckedBridge) {
  ScopedUser user;
  const fs::path entry = user.root() / "config/autostart/app.corvane.desktop.desktop";
  WebBridge bridge;
  bridge.add_service(std::make_unique<AutostartService>(
      app::Autostart(platform::real_system(), {"Corvane", "app.corvane.desktop", {"--minimized"}})));
  bool app_origin = true;
  bridge.set_permission_check([&](const std::string& service, const std::string& command,
                                  const nlohmann::json& args) -> std::optional<std::string> {
    // The origin flag is read on every call, so flipping app_origin below changes the verdict for
    // the calls that follow.
    auto ok = manifest::PermissionSet::instance().check(service, command, "main", app_origin, args);
    if (ok) return std::nullopt;
    return ok.error();
  });
  std::vector<std::pair<bool, std::string>> got;
  QObject::connect(&bridge, &WebBridge::replied,
                   [&](double, bool ok, const QString& payload) { got.emplace_back(ok, payload.toStdString()); });
  auto call = [&](const char* name) {
    const size_t before = got.size();
    // Request ids start at 1 and grow with the reply count. The call spins until a new reply
    // arrives and returns the latest one.
    bridge.call(static_cast<double>(before + 1), name, "{}");
    EXPECT_TRUE(test::spin_until([&] { return got.size() > before; }));
    return got.back();
  };

  EXPECT_EQ(call("autostart|is_enabled"), std::make_pair(true, std::string("false")));
  EXPECT_EQ(call("autostart|enable"), std::make_pair(true, std::string("null")));
  const std::string text = slurp(entry);
  const std::string exe = *platform::real_system().self.executable_path();
  // The Exec line holds the executable quoted as desktop_exec_word quotes it, followed by the
  // configured argument.
  EXPECT_NE(text.find("\nExec=" + app::desktop_exec_word(exe) + " --minimized\n"), std::string::npos) << text;
  EXPECT_EQ(call("autostart|is_enabled"), std::make_pair(true, std::string("true")));

  app_origin = false;  // a page that is not the application's own
  // A refused call fails and leaves the entry in place.
  EXPECT_EQ(call("autostart|disable").first, false);
  EXPECT_TRUE(fs::exists(entry));
  app_origin = true;

  EXPECT_EQ(call("autostart|disable"), std::make_pair(true, std::string("null")));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(call("autostart|is_enabled"), std::make_pair(true, std::string("false")));
  // toggle is answered with a failure even from the application's own origin.
  EXPECT_EQ(call("autostart|toggle").first, false);
}

}  // namespace
}  // namespace corvane::desktop
