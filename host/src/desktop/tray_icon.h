#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray/tray_apply.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace corvane::desktop {

// The tray icon "main" over QSystemTrayIcon. Menu entries report their id to
// `on_menu_id`. The menu opens on a left click as on a right click.
class TrayIcon : public QObject, public tray::TrayPort {
  Q_OBJECT

 public:
  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  // Creates the icon with the idle image, the tooltip "Corvane" and the start-up
  // menu. Returns an error text when the image cannot be decoded.
  std::string create();
  bool exists() const { return icon_ != nullptr; }

  // Images: "serving", "attention", anything else the idle image. Empty on success.
  std::string set_image(const std::string& name);
  void set_tooltip(const std::string& text) override;
  void replace_menu(QMenu* menu);  // takes ownership
  QMenu* menu() const { return menu_.get(); }

  std::function<void(const std::string& id)> on_menu_id;

  // The tooltip exactly as set: plain text, never markup.
  QString tooltip() const { return tooltip_; }

  // tray::TrayPort
  bool has_main_icon() override { return exists(); }
  std::expected<void, std::string> set_icon(tray::TrayImage image) override;
  std::expected<void, std::string> set_menu(const std::vector<tray::TrayItem>& items) override;

  // The text of a menu entry as written, for the tray that shows the menu.
  QString menu_text(const std::string& text) const;

  // An entry that reports `id` when chosen.
  QAction* make_item(QMenu* menu, const std::string& id, const std::string& text, bool enabled);

 protected:
  // Shows the tooltip of an XEmbed tray widget as the plain text it is.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSystemTrayIcon* icon_ = nullptr;
  std::unique_ptr<QMenu> menu_;
  std::optional<std::vector<tray::TrayItem>> menu_items_;  // what menu_ was built from by set_menu
  QString tooltip_;
  // Qt exports the icon and its menu to a status-notifier host over D-Bus.
  bool status_notifier_ = false;
};

// Menu texts show "&" as written; Qt would take it for a mnemonic marker.
QString literal_menu_text(const std::string& text);

// The same for a menu that Qt exports over D-Bus (com.canonical.dbusmenu),
// whose hosts also take a single "_" for an access-key marker.
QString status_notifier_menu_text(const std::string& text);

// Whether Qt draws the tray icon through a status-notifier host, as Qt decides
// it: a StatusNotifierWatcher on the session bus with a host registered.
bool status_notifier_host_registered();

// Rich text that shows `text` exactly, for places where Qt would guess markup.
QString plain_text_html(const QString& text);

// The key sequence of an accelerator in the shell's syntax ("CmdOrCtrl+,"), or
// why it is malformed.
std::expected<QKeySequence, std::string> menu_shortcut(std::string_view accelerator);

}  // namespace corvane::desktop
