#include "desktop/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include <iostream>

#include "tray/accelerator.h"

namespace corvane::desktop {

QString literal_menu_text(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QLatin1Char('&'), QLatin1String("&&"));
  return s;
}

QString status_notifier_menu_text(const std::string& text) {
  QString s = literal_menu_text(text);
  s.replace(QLatin1Char('_'), QLatin1String("__"));
  return s;
}

bool status_notifier_host_registered() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                         QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

QString plain_text_html(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap); }

std::expected<QKeySequence, std::string> menu_shortcut(std::string_view accelerator) {
  auto text = tray::portable_key_text(accelerator);
  if (!text) return std::unexpected(text.error());
  return QKeySequence(QString::fromStdString(*text), QKeySequence::PortableText);
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}
TrayIcon::~TrayIcon() {
  if (icon_ != nullptr) icon_->setContextMenu(nullptr);
}

// Without a status-notifier host Qt draws the icon as an XEmbed widget named
// "QSystemTrayIconSys" and shows its tooltip with QToolTip, which takes text
// that looks like markup for markup. The tooltip comes from the daemon's data
// (model ids, versions), so it is shown here as escaped rich text instead. A
// status-notifier host gets the tooltip as its plain title and is not involved.
bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType() ||
      watched->objectName() != QLatin1String("QSystemTrayIconSys")) {
    return false;
  }
  auto* widget = static_cast<QWidget*>(watched);
  if (icon_ == nullptr || widget->toolTip() != icon_->toolTip()) return false;
  if (tooltip_.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plain_text_html(tooltip_), widget);
  }
  return true;
}

namespace {

QString image_path(const std::string& name) {
  if (name == "serving") return QStringLiteral(":/corvane/tray-serving.png");
  if (name == "attention") return QStringLiteral(":/corvane/tray-attention.png");
  return QStringLiteral(":/corvane/tray-idle.png");
}

}  // namespace

QString TrayIcon::menu_text(const std::string& text) const {
  return status_notifier_ ? status_notifier_menu_text(text) : literal_menu_text(text);
}

QAction* TrayIcon::make_item(QMenu* menu, const std::string& id, const std::string& text, bool enabled) {
  QAction* a = menu->addAction(menu_text(text));
  a->setEnabled(enabled);
  a->setData(QString::fromStdString(id));
  connect(a, &QAction::triggered, this, [this, a] {
    if (on_menu_id) on_menu_id(a->data().toString().toStdString());
  });
  return a;
}

std::string TrayIcon::create() {
  // Qt makes the same test once, when the first tray icon is created.
  status_notifier_ = status_notifier_host_registered();
  auto* menu = new QMenu();
  make_item(menu, "state", "Corvane \u00b7 starting\u2026", false);
  menu->addSeparator();
  make_item(menu, "open", "Open Corvane", true);
  make_item(menu, "quit", "Quit Corvane", true);

  icon_ = new QSystemTrayIcon(this);
  if (std::string err = set_image("idle"); !err.empty()) {
    delete menu;
    delete icon_;
    icon_ = nullptr;
    return err;
  }
  set_tooltip("Corvane");
  qApp->installEventFilter(this);
  replace_menu(menu);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && menu_) menu_->popup(QCursor::pos());
  });
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::cerr << "no system tray is available; the tray icon is not shown" << std::endl;
  }
  icon_->show();
  return {};
}

std::string TrayIcon::set_image(const std::string& name) {
  if (icon_ == nullptr) return "tray not built";
  QImage image;
  if (!image.load(image_path(name), "PNG")) return "failed to decode the tray image " + name.substr(0, 64);
  icon_->setIcon(QIcon(QPixmap::fromImage(image)));
  return {};
}

void TrayIcon::set_tooltip(const std::string& text) {
  if (icon_ == nullptr) return;
  tooltip_ = QString::fromStdString(text);
  icon_->setToolTip(tooltip_);
}

std::expected<void, std::string> TrayIcon::set_icon(tray::TrayImage image) {
  const char* name = image == tray::TrayImage::Serving ? "serving" : image == tray::TrayImage::Attention ? "attention" : "idle";
  if (std::string err = set_image(name); !err.empty()) return std::unexpected(err);
  return {};
}

namespace {

void add_items(TrayIcon& tray, QMenu* menu, const std::vector<tray::TrayItem>& items) {
  for (const tray::TrayItem& item : items) {
    switch (item.kind) {
      case tray::TrayItem::Kind::Item:
        tray.make_item(menu, item.id, item.text, item.enabled);
        break;
      case tray::TrayItem::Kind::Separator:
        menu->addSeparator();
        break;
      case tray::TrayItem::Kind::Submenu: {
        QMenu* sub = menu->addMenu(tray.menu_text(item.text));
        sub->setEnabled(item.enabled);
        add_items(tray, sub, item.items);
        break;
      }
    }
  }
}

// Whether two menus have the same entries in the same places: kinds, submenus,
// and each entry's id, unless the entry can't be chosen before or after (a line
// of information, whose id follows its text).
bool same_shape(const std::vector<tray::TrayItem>& a, const std::vector<tray::TrayItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    if (a[i].kind == tray::TrayItem::Kind::Item && a[i].id != b[i].id && (a[i].enabled || b[i].enabled)) return false;
    if (a[i].kind == tray::TrayItem::Kind::Submenu && !same_shape(a[i].items, b[i].items)) return false;
  }
  return true;
}

// Brings the texts and switches of a menu built from `was` up to date with
// `items` of the same shape, touching only what differs: every change of an
// entry is a change the tray host is told about.
void update_items(const TrayIcon& tray, QMenu* menu, const std::vector<tray::TrayItem>& was,
                  const std::vector<tray::TrayItem>& items) {
  const QList<QAction*> actions = menu->actions();
  for (size_t i = 0; i < items.size(); ++i) {
    const tray::TrayItem& item = items[i];
    const tray::TrayItem& old = was[i];
    QAction* a = actions[static_cast<qsizetype>(i)];
    if (item.kind == tray::TrayItem::Kind::Separator) continue;
    if (item.text != old.text) a->setText(tray.menu_text(item.text));
    if (item.kind == tray::TrayItem::Kind::Item) {
      if (item.enabled != old.enabled) a->setEnabled(item.enabled);
      // Only an entry that can be chosen reports its id; a line of information
      // (whose id follows its text) takes its new one once it can be.
      const QString id = QString::fromStdString(item.id);
      if (item.enabled && a->data().toString() != id) a->setData(id);
    } else {
      if (item.enabled != old.enabled) a->menu()->setEnabled(item.enabled);  // as add_items sets it
      update_items(tray, a->menu(), old.items, item.items);
    }
  }
}

}  // namespace

std::expected<void, std::string> TrayIcon::set_menu(const std::vector<tray::TrayItem>& items) {
  if (icon_ == nullptr) return std::unexpected("tray not built");
  // Entries keep their exported ids while only texts and switches change, so a
  // tray's click on an entry it read just before still lands.
  if (menu_ && menu_items_ && same_shape(*menu_items_, items)) {
    update_items(*this, menu_.get(), *menu_items_, items);
    menu_items_ = items;
    return {};
  }
  auto* menu = new QMenu();
  add_items(*this, menu, items);
  replace_menu(menu);
  menu_items_ = items;
  return {};
}

void TrayIcon::replace_menu(QMenu* menu) {
  menu_items_.reset();
  if (icon_ == nullptr) {
    delete menu;
    return;
  }
  icon_->setContextMenu(menu);
  menu_.reset(menu);
}

}  // namespace corvane::desktop
