/*
 * Exercises the opener, notification and menu services directly through their call method. Answers
 * are collected in a Replies object whose wait(n) blocks until n replies have arrived. The opener
 * is given a callback that records URLs instead of opening them. Menus are made with "new", which
 * answers a handle, and shown with "popup", which answers the chosen item's id or null. Each test
 * finds the shown menu as the application's active popup widget.
 */
#include "desktop/services/desktop_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <fstream>

#include "desktop/support.h"

namespace corvane::desktop {
namespace {

using test::Replies;
using json = nlohmann::json;

TEST(OpenerService, RevealNeverOpensTheItemItself) {
  const auto dir = std::filesystem::temp_directory_path() / "corvane-opener-test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "model.gguf") << "x";
  std::vector<std::string> opened;
  // Each URL the service would open is recorded, and returning true reports success.
  OpenerService opener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  Replies r;
  // Without a file manager on the session bus, the folder is opened instead.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  ASSERT_TRUE(opener.call("reveal_item_in_dir", {{"path", (dir / "model.gguf").string()}}, r.make()));
  ASSERT_TRUE(opener.call("open_path", {{"path", (dir / "model.gguf").string()}}, r.make()));
  // A missing path fails before anything is opened, so only three URLs reach the callback.
  ASSERT_TRUE(opener.call("open_path", {{"path", (dir / "missing").string()}}, r.make()));
  ASSERT_TRUE(opener.call("open_url", {{"url", "https://example.com/x"}}, r.make()));
  // A URL that is not a string is refused.
  ASSERT_TRUE(opener.call("open_url", {{"url", 5}}, r.make()));
  ASSERT_TRUE(r.wait(5));
  EXPECT_TRUE(r.got[0].ok);
  EXPECT_TRUE(r.got[1].ok);
  EXPECT_FALSE(r.got[2].ok);
  EXPECT_TRUE(r.got[3].ok);
  EXPECT_FALSE(r.got[4].ok);
  ASSERT_EQ(opened.size(), 3u);
  // The first recorded URL is the folder, not model.gguf itself.
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.string())).toString().toStdString());
  EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString((dir / "model.gguf").string())).toString().toStdString());
  EXPECT_EQ(opened[2], "https://example.com/x");
  std::filesystem::remove_all(dir);
}

TEST(NotificationService, AnswersWithoutANotificationServer) {
  NotificationService n;
  Replies r;
  n.call("is_permission_granted", json::object(), r.make());
  n.call("request_permission", json::object(), r.make());
  n.call("notify", {{"options", {{"title", "Couldn't pause"}, {"body", "daemon unreachable"}}}}, r.make());
  n.call("notify", {{"options", {{"body", "no title"}}}}, r.make());
  ASSERT_TRUE(r.wait(4));
  // With no server, permission still reads as granted and a notification still answers null.
  EXPECT_EQ(r.got[0].payload, "true");
  EXPECT_EQ(r.got[1].payload, "\"granted\"");
  EXPECT_EQ(r.got[2].payload, "null");
  // A notification without a title fails.
  EXPECT_FALSE(r.got[3].ok);
}

TEST(MenuService, ADismissedMenuAnswersNull) {
  QWidget owner;
  MenuService menus(&owner);
  Replies r;
  menus.call("new", {{"items", json::array({{{"id", "copy"}, {"text", "Copy & paste"}},
                                            {{"kind", "separator"}},
                                            {{"id", "off"}, {"text", "Off"}, {"enabled", false}}})}},
             r.make());
  ASSERT_TRUE(r.wait(1));
  // The value of the first reply is the handle that popup takes.
  menus.call("popup", {{"rid", r.got[0].value()}}, r.make());
  QMenu* shown = nullptr;
  // The popup appears asynchronously, so the test spins until it becomes the active popup.
  ASSERT_TRUE(test::spin_until([&] { return (shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
  // The separator counts as one of the three actions.
  ASSERT_EQ(shown->actions().size(), 3);
  // Qt reads a single ampersand as a mnemonic marker, so it is doubled to show literally.
  EXPECT_EQ(shown->actions()[0]->text(), "Copy && paste");
  EXPECT_FALSE(shown->actions()[2]->isEnabled());
  shown->close();
  ASSERT_TRUE(r.wait(2));
  EXPECT_EQ(r.got[1].payload, "null");
  // A menu is shown once.
  menus.call("popup", {{"rid", r.got[0].value()}}, r.make());
  ASSERT_TRUE(r.wait(3));
  EXPECT_FALSE(r.got[2].ok);
}

TEST(MenuService, TheChosenItemAnswersItsId) {
  QWidget owner;
  MenuService menus(&owner);
  Replies r;
  menus.call("new", {{"items", json::array({{{"id", "a"}, {"text", "A"}}, {{"id", "b"}, {"text", "B"}}})}}, r.make());
  ASSERT_TRUE(r.wait(1));
  menus.call("popup", {{"rid", r.got[0].value()}}, r.make());
  QMenu* shown = nullptr;
  ASSERT_TRUE(test::spin_until([&] { return (shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
  // Triggering the second action and then closing answers its id as a JSON string.
  shown->actions()[1]->trigger();
  shown->close();
  ASSERT_TRUE(r.wait(2));
  EXPECT_EQ(r.got[1].payload, "\"b\"");
}

TEST(MenuService, ShowsAcceleratorsAndRefusesAMalformedOne) {
  QWidget owner;
  MenuService menus(&owner);
  Replies r;
  menus.call("new", {{"items", json::array({{{"id", "s"}, {"text", "Open Settings"}, {"accelerator", "CmdOrCtrl+,"}},
                                            {{"id", "a"}, {"text", "Open Activity"}, {"accelerator", "CmdOrCtrl+6"}},
                                            {{"id", "n"}, {"text", "No shortcut"}, {"accelerator", nullptr}}})}},
             r.make());
  ASSERT_TRUE(r.wait(1));
  ASSERT_TRUE(r.got[0].ok) << r.got[0].payload;
  menus.call("popup", {{"rid", r.got[0].value()}}, r.make());
  QMenu* shown = nullptr;
  ASSERT_TRUE(test::spin_until([&] { return (shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
  ASSERT_EQ(shown->actions().size(), 3);
  // CmdOrCtrl becomes Ctrl here, and a null accelerator leaves no shortcut.
  EXPECT_EQ(shown->actions()[0]->shortcut().toString(QKeySequence::PortableText), "Ctrl+,");
  EXPECT_EQ(shown->actions()[1]->shortcut().toString(QKeySequence::PortableText), "Ctrl+6");
  EXPECT_TRUE(shown->actions()[2]->shortcut().isEmpty());
  shown->close();
  ASSERT_TRUE(r.wait(2));

  const std::pair<json, std::string> malformed[] = {
      {"CmdOrCtrl+Foo", "invalid accelerator \"CmdOrCtrl+Foo\" of menu item 2: unknown key \"Foo\""},
      {"Hyper+1", "invalid accelerator \"Hyper+1\" of menu item 2: unknown modifier \"Hyper\""},
      {7, "invalid accelerator 7 of menu item 2: expected a string"},
  };
  // The separator is item 1, so the faulty item is reported as item 2: numbering counts from one
  // and includes separators.
  for (const auto& [accel, error] : malformed) {
    const size_t before = r.got.size();
    menus.call("new", {{"items", json::array({{{"kind", "separator"}}, {{"id", "x"}, {"text", "X"}, {"accelerator", accel}}})}},
               r.make());
    // Each refusal is one more reply, so the wait target is the count before the call plus one.
    ASSERT_TRUE(r.wait(before + 1));
    EXPECT_FALSE(r.got.back().ok);
    EXPECT_EQ(r.got.back().payload, error);
  }
}

}  // namespace
}  // namespace corvane::desktop
