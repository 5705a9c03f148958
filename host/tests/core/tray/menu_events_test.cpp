/*
 * Checks how on_menu_event turns a menu id into calls on a MenuHost, through a host that records
 * each call in order. It also checks the layout of the application menu and the About metadata.
 */
#include "tray/menu_events.h"

#include <gtest/gtest.h>

namespace corvane::tray {
namespace {

// Each call becomes one string, so one vector comparison checks both which calls were made and
// their order.
struct RecordingHost : MenuHost {
  std::vector<std::string> calls;
  void open_website() override { calls.push_back("website"); }
  void show_main_window() override { calls.push_back("show"); }
  void quit() override { calls.push_back("quit"); }
  void emit_tray_action(const std::string& id) override { calls.push_back("emit " + id); }
};

TEST(MenuEvents, IdRules) {
  struct Case {
    std::string id;
    std::vector<std::string> calls;
  };
  // "website", "open" and "quit" call the host directly, and "state" does nothing. "settings",
  // "about" and any "go:" id show the window and then emit; every other id, including the empty
  // one, is only emitted. Matching is case-sensitive, so "OPEN" is just emitted.
  const Case cases[] = {
      {"website", {"website"}},
      {"state", {}},
      {"open", {"show"}},
      {"quit", {"quit"}},
      {"settings", {"show", "emit settings"}},
      {"about", {"show", "emit about"}},
      {"go:models", {"show", "emit go:models"}},
      {"go:", {"show", "emit go:"}},
      {"check-updates", {"emit check-updates"}},
      {"pause", {"emit pause"}},
      {"load:llama-3", {"emit load:llama-3"}},
      {"OPEN", {"emit OPEN"}},
      {"Quit", {"emit Quit"}},
      {"Go:home", {"emit Go:home"}},
      {"", {"emit "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    RecordingHost host;
    on_menu_event(c.id, host);
    EXPECT_EQ(host.calls, c.calls);
  }
}

TEST(AppMenu, SubmenusEntriesAndAccelerators) {
  const auto menu = app_menu_definition();
  // Exactly five top-level submenus, in the named order.
  ASSERT_EQ(menu.size(), 5u);
  const char* names[] = {"File", "Edit", "View", "Window", "Help"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(menu[i].text, names[i]);

  EXPECT_EQ(menu[0].items[0].id, "settings");
  EXPECT_EQ(menu[0].items[0].text, "Settings\u2026");
  EXPECT_EQ(menu[0].items[0].accelerator, "CmdOrCtrl+,");
  // The third File entry carries the Quit role; the second entry is not checked here.
  EXPECT_EQ(menu[0].items[2].role, Role::Quit);
  EXPECT_EQ(menu[0].items[2].text, "Quit Corvane");

  const auto& view = menu[2].items;
  const char* ids[] = {"go:home", "go:chat", "go:decide", "go:models", "go:earnings", "go:logs"};
  ASSERT_EQ(view.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(view[i].id, ids[i]);
    // The six View entries take accelerators numbered 1 to 6 in menu order.
    EXPECT_EQ(view[i].accelerator, "CmdOrCtrl+" + std::to_string(i + 1));
  }
  EXPECT_EQ(view[5].text, "Activity");

  const auto& help = menu[4].items;
  EXPECT_EQ(help[0].id, "website");
  EXPECT_EQ(help[2].id, "check-updates");
  EXPECT_EQ(help[2].text, "Check for Updates\u2026");
  EXPECT_EQ(help[3].role, Role::About);
  EXPECT_EQ(menu[3].items[1].text, "Zoom");
}

TEST(AppMenu, AboutMetadata) {
  auto m = about_metadata("0.2.22");
  EXPECT_EQ(m.name, "Corvane");
  EXPECT_EQ(m.version, "0.2.22");
  EXPECT_EQ(m.comments, "Run models on your own hardware. Serve the mesh while you sleep.");
  EXPECT_TRUE(m.website.starts_with("https://"));
  EXPECT_EQ(m.website.substr(8), m.website_label);
}

}  // namespace
}  // namespace corvane::tray
