#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/services/service.h"

class QWidget;

namespace corvane::desktop {

// open_url, open_path and reveal_item_in_dir. The scopes are checked before a
// command runs; revealing shows the item in the file manager and never opens it.
class OpenerService : public Service {
 public:
  // Opens a URL with the user's default application; false on failure.
  using UrlOpener = std::function<bool(const std::string& url)>;
  explicit OpenerService(UrlOpener opener = {});
  std::string name() const override { return "opener"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  UrlOpener open_;
};

// Desktop notifications over the session bus; silent where no notification
// server runs. Texts are plain: a server that reads markup in bodies gets the
// body escaped.
class NotificationService : public Service {
 public:
  explicit NotificationService(QDBusConnection bus = QDBusConnection::sessionBus());
  std::string name() const override { return "notification"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  void send(const QString& title, const QString& body);

  QDBusConnection bus_;
  // Whether the server reads markup in bodies, once it has said so.
  std::shared_ptr<std::optional<bool>> body_markup_ = std::make_shared<std::optional<bool>>();
};

// Native context menus: `new` describes one, `popup` shows it at the pointer
// and answers the chosen item's id, or null when it was dismissed.
class MenuService : public QObject, public Service {
  Q_OBJECT

 public:
  explicit MenuService(QWidget* owner, QObject* parent = nullptr);
  std::string name() const override { return "menu"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  QPointer<QWidget> owner_;
  std::map<double, nlohmann::json> menus_;
  double next_rid_ = 1;
};

// Moving and maximising the main window from the page's drag regions.
class WindowService : public Service {
 public:
  explicit WindowService(QWidget* window) : window_(window) {}
  std::string name() const override { return "window"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace corvane::desktop
