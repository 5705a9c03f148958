#include "desktop/services/desktop_services.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include "desktop/tray_icon.h"

namespace corvane::desktop {

namespace {

std::optional<std::string> text_arg(const nlohmann::json& args, const char* key, const std::string& command,
                                    const Reply& reply) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    reply_error(reply, std::string("invalid args `") + key + "` for command " + command + ": expected a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

bool default_open(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

// Asks the file manager to show the item selected; false when none answers.
bool show_in_file_manager(const QString& path) {
  QDBusMessage msg = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  msg << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  QDBusMessage answer = QDBusConnection::sessionBus().call(msg, QDBus::Block, 3000);
  return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

OpenerService::OpenerService(UrlOpener opener) : open_(opener ? std::move(opener) : UrlOpener(default_open)) {}

bool OpenerService::call(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  if (command == "open_url") {
    auto url = text_arg(args, "url", command, reply);
    if (!url) return true;
    if (!open_(*url)) return reply_error(reply, "failed to open the URL with the default application"), true;
    reply_value(reply, nullptr);
    return true;
  }
  if (command == "open_path") {
    auto path = text_arg(args, "path", command, reply);
    if (!path) return true;
    const QFileInfo info(QString::fromStdString(*path));
    if (!info.exists()) return reply_error(reply, "failed to open path: No such file or directory (os error 2)"), true;
    if (!open_(QUrl::fromLocalFile(info.absoluteFilePath()).toString().toStdString())) {
      return reply_error(reply, "failed to open the path with the default application"), true;
    }
    reply_value(reply, nullptr);
    return true;
  }
  if (command == "reveal_item_in_dir") {
    auto path = text_arg(args, "path", command, reply);
    if (!path) return true;
    const QFileInfo info(QString::fromStdString(*path));
    if (!info.exists()) return reply_error(reply, "failed to reveal path: No such file or directory (os error 2)"), true;
    // Never the item itself: its folder is the fall-back.
    if (!show_in_file_manager(info.absoluteFilePath()) &&
        !open_(QUrl::fromLocalFile(info.absolutePath()).toString().toStdString())) {
      return reply_error(reply, "failed to reveal the item in the file manager"), true;
    }
    reply_value(reply, nullptr);
    return true;
  }
  return false;
}

NotificationService::NotificationService(QDBusConnection bus) : bus_(std::move(bus)) {}

// Fire and forget: no notification server means no notification, not an error.
// The body is escaped unless the server has said it shows bodies as they are.
void NotificationService::send(const QString& title, const QString& body) {
  auto notify = [bus = bus_, title, body](bool markup) mutable {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    msg << QStringLiteral("Corvane") << 0u << QStringLiteral("app.corvane.desktop") << title
        << (markup ? body.toHtmlEscaped() : body) << QStringList() << QVariantMap() << -1;
    bus.asyncCall(msg);
  };
  if (body_markup_->has_value()) {
    notify(**body_markup_);
    return;
  }
  QDBusMessage caps = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(caps));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, notify, known = body_markup_]() mutable {
                     QDBusPendingReply<QStringList> answer = *watcher;
                     if (answer.isValid()) *known = answer.value().contains(QStringLiteral("body-markup"));
                     notify(known->value_or(true));
                     watcher->deleteLater();
                   });
}

bool NotificationService::call(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  if (command == "is_permission_granted") {
    reply_value(reply, true);
    return true;
  }
  if (command == "request_permission") {
    reply_value(reply, "granted");
    return true;
  }
  if (command == "notify") {
    auto options = args.find("options");
    if (options == args.end() || !options->is_object() || !options->contains("title") ||
        !(*options)["title"].is_string()) {
      reply_error(reply, "invalid args `options` for command notify: expected an object with a title");
      return true;
    }
    const QString title = QString::fromStdString((*options)["title"].get<std::string>());
    const auto body_it = options->find("body");
    const QString body =
        body_it != options->end() && body_it->is_string() ? QString::fromStdString(body_it->get<std::string>()) : QString();
    send(title, body);
    reply_value(reply, nullptr);
    return true;
  }
  return false;
}

MenuService::MenuService(QWidget* owner, QObject* parent) : QObject(parent), owner_(owner) {}

bool MenuService::call(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  if (command == "new") {
    auto items = args.find("items");
    if (items == args.end() || !items->is_array()) {
      reply_error(reply, "invalid args `items` for command new: expected an array");
      return true;
    }
    // A malformed accelerator refuses the whole menu, so the mistake shows.
    for (size_t i = 0; i < items->size(); ++i) {
      const nlohmann::json& item = (*items)[i];
      auto accel = item.is_object() ? item.find("accelerator") : item.end();
      if (!item.is_object() || accel == item.end() || accel->is_null()) continue;
      std::optional<std::string> fault;
      if (!accel->is_string()) fault = "expected a string";
      else if (auto key = menu_shortcut(accel->get<std::string>()); !key) fault = key.error();
      if (fault) {
        reply_error(reply, "invalid accelerator " +
                               accel->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               " of menu item " + std::to_string(i + 1) + ": " + *fault);
        return true;
      }
    }
    const double rid = next_rid_++;
    menus_[rid] = *items;
    reply_value(reply, rid);
    return true;
  }
  if (command == "popup") {
    auto rid = args.find("rid");
    auto it = rid != args.end() && rid->is_number() ? menus_.find(rid->get<double>()) : menus_.end();
    if (it == menus_.end()) {
      reply_error(reply, "the menu no longer exists");
      return true;
    }
    const nlohmann::json items = std::move(it->second);
    menus_.erase(it);
    auto* menu = new QMenu(owner_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto chosen = std::make_shared<std::optional<std::string>>();
    for (const auto& item : items) {
      if (!item.is_object()) continue;
      if (item.value("kind", std::string("item")) == "separator") {
        menu->addSeparator();
        continue;
      }
      QAction* a = menu->addAction(literal_menu_text(item.value("text", std::string())));
      a->setEnabled(item.value("enabled", true));
      // Shown beside the text; as a shortcut it acts only while this menu is open.
      if (auto accel = item.find("accelerator"); accel != item.end() && accel->is_string()) {
        a->setShortcut(menu_shortcut(accel->get<std::string>()).value_or(QKeySequence()));
      }
      const std::string id = item.value("id", std::string());
      connect(a, &QAction::triggered, menu, [chosen, id] { *chosen = id; });
    }
    connect(menu, &QMenu::aboutToHide, menu, [reply, chosen, menu] {
      // Triggered fires after aboutToHide; answer once the event loop has both.
      QMetaObject::invokeMethod(
          menu,
          [reply, chosen] {
            if (*chosen) reply_value(reply, **chosen);
            else reply_value(reply, nullptr);
          },
          Qt::QueuedConnection);
    });
    menu->popup(QCursor::pos());
    return true;
  }
  return false;
}

bool WindowService::call(const std::string& command, const nlohmann::json&, const Reply& reply) {
  if (command == "start_dragging") {
    if (window_ && window_->windowHandle()) window_->windowHandle()->startSystemMove();
    reply_value(reply, nullptr);
    return true;
  }
  if (command == "internal_toggle_maximize") {
    if (window_) window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
    reply_value(reply, nullptr);
    return true;
  }
  return false;
}

}  // namespace corvane::desktop
