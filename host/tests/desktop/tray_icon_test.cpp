#include "desktop/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <string>
#include <vector>

#include "platform/json_read.h"

namespace corvane::desktop {
namespace {

using tray::TrayItem;

TrayItem entry(const std::string& id, const std::string& text, bool enabled = true) {
  return {TrayItem::Kind::Item, id, text, enabled, {}};
}
TrayItem separator() { return {TrayItem::Kind::Separator, "", "", false, {}}; }
TrayItem submenu(const std::string& text, std::vector<TrayItem> items) {
  return {TrayItem::Kind::Submenu, "", text, true, std::move(items)};
}

std::vector<TrayItem> menu_with(const std::string& state, const std::string& model, const std::string& pause_id) {
  return {entry("info:" + state, state, false), separator(),
          submenu("Loaded models (1)", {entry("unload:" + model, "Unload " + model)}),
          entry(pause_id, pause_id == "pause" ? "Pause serving" : "Resume serving"), entry("quit", "Quit Corvane")};
}

// The menu's actions, submenus flattened.
std::vector<QAction*> actions_of(QMenu* menu) {
  std::vector<QAction*> out;
  for (QAction* a : menu->actions()) {
    out.push_back(a);
    if (a->menu() != nullptr) {
      for (QAction* sub : actions_of(a->menu())) out.push_back(sub);
    }
  }
  return out;
}

TEST(TrayIcon, KeepsTheEntriesWhileOnlyTextsChangeAndBuildsAnewWhenAChoiceChanges) {
  TrayIcon tray;
  ASSERT_EQ(tray.create(), "");
  std::vector<std::string> chosen;
  tray.on_menu_id = [&](const std::string& id) { chosen.push_back(id); };

  ASSERT_TRUE(tray.set_menu(menu_with("Corvane · serving", "m1", "pause")));
  QMenu* menu = tray.menu();
  const std::vector<QAction*> before = actions_of(menu);

  // The state line (an entry that can't be chosen, its id its text) and the
  // texts change: the same entries, updated, and each reports its new id.
  ASSERT_TRUE(tray.set_menu(menu_with("Corvane · yielded", "m1", "pause")));
  EXPECT_EQ(tray.menu(), menu);
  ASSERT_EQ(actions_of(menu), before);
  EXPECT_EQ(before[0]->text().toStdString(), "Corvane · yielded");
  EXPECT_FALSE(before[0]->isEnabled());
  before[3]->trigger();  // the submenu's entry
  EXPECT_EQ(chosen, std::vector<std::string>{"unload:m1"});

  // An entry that can be chosen now means something else: a new menu.
  for (const auto& next : {menu_with("Corvane · yielded", "m2", "pause"), menu_with("Corvane · yielded", "m2", "resume")}) {
    ASSERT_TRUE(tray.set_menu(next));
    EXPECT_NE(tray.menu(), menu);
    menu = tray.menu();
  }
  actions_of(menu).at(4)->trigger();
  EXPECT_EQ(chosen.back(), "resume");
}

TEST(TrayIcon, BuildsAndUpdatesEveryLevelOfTheDeepestMenu) {
  TrayIcon tray;
  ASSERT_EQ(tray.create(), "");
  std::vector<std::string> chosen;
  tray.on_menu_id = [&](const std::string& id) { chosen.push_back(id); };
  // As deep as tray_apply's arguments can nest within the JSON reader's limit.
  const size_t deepest = (platform::kJsonMaxDepth - 2) / 2;
  const auto deep = [&](const std::string& bottom_text) {
    std::vector<TrayItem> items = {entry("bottom", bottom_text)};
    for (size_t level = 1; level < deepest; ++level) items = {submenu("S", std::move(items))};
    return items;
  };
  const auto bottom_of = [&](size_t& levels) {
    QMenu* menu = tray.menu();
    for (levels = 1; menu->actions().size() == 1 && menu->actions().front()->menu() != nullptr; ++levels)
      menu = menu->actions().front()->menu();
    return menu->actions().size() == 1 ? menu->actions().front() : nullptr;
  };

  ASSERT_TRUE(tray.set_menu(deep("Bottom")));
  size_t levels = 0;
  QAction* bottom = bottom_of(levels);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(levels, deepest);
  EXPECT_EQ(bottom->text(), "Bottom");
  bottom->trigger();
  EXPECT_EQ(chosen, std::vector<std::string>{"bottom"});

  // A new text at the bottom changes that entry in place.
  QMenu* const menu = tray.menu();
  ASSERT_TRUE(tray.set_menu(deep("Changed")));
  EXPECT_EQ(tray.menu(), menu);
  EXPECT_EQ(bottom_of(levels), bottom);
  EXPECT_EQ(bottom->text(), "Changed");
}

TEST(TrayIcon, ChangesOnlyTheEntriesWhoseTextOrSwitchChanged) {
  TrayIcon tray;
  ASSERT_EQ(tray.create(), "");
  ASSERT_TRUE(tray.set_menu(menu_with("Corvane · serving · 3 s", "m1", "pause")));
  const std::vector<QAction*> actions = actions_of(tray.menu());
  std::vector<int> changed(actions.size(), 0);
  for (size_t i = 0; i < actions.size(); ++i) {
    QObject::connect(actions[i], &QAction::changed, [&changed, i] { ++changed[i]; });
  }

  // The same menu again, then one whose state line alone moved on: only that
  // entry is touched (each touch is a change a tray host is told about).
  ASSERT_TRUE(tray.set_menu(menu_with("Corvane · serving · 3 s", "m1", "pause")));
  EXPECT_EQ(changed, std::vector<int>(actions.size(), 0));
  ASSERT_TRUE(tray.set_menu(menu_with("Corvane · serving · 4 s", "m1", "pause")));
  std::vector<int> only_first(actions.size(), 0);
  only_first[0] = 1;
  EXPECT_EQ(changed, only_first);
  EXPECT_EQ(actions[0]->text().toStdString(), "Corvane · serving · 4 s");

  // A line that becomes an entry to choose reports its newest id.
  std::vector<std::string> chosen;
  tray.on_menu_id = [&](const std::string& id) { chosen.push_back(id); };
  auto choosable = menu_with("Corvane · serving · 4 s", "m1", "pause");
  choosable[0].enabled = true;
  ASSERT_TRUE(tray.set_menu(choosable));
  ASSERT_EQ(actions_of(tray.menu()), actions);
  actions[0]->trigger();
  EXPECT_EQ(chosen, std::vector<std::string>{"info:Corvane · serving · 4 s"});
}

}  // namespace
}  // namespace corvane::desktop
