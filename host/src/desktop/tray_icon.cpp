#include "desktop/tray_icon.h"

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <iostream>

namespace corvane::desktop {

QString literal_menu_text(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QLatin1Char('&'), QLatin1String("&&"));
  return s;
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}
TrayIcon::~TrayIcon() {
  if (icon_ != nullptr) icon_->setContextMenu(nullptr);
}

namespace {

QString image_path(const std::string& name) {
  if (name == "serving") return QStringLiteral(":/corvane/tray-serving.png");
  if (name == "attention") return QStringLiteral(":/corvane/tray-attention.png");
  return QStringLiteral(":/corvane/tray-idle.png");
}

}  // namespace

QAction* TrayIcon::make_item(QMenu* menu, const std::string& id, const std::string& text, bool enabled) {
  QAction* a = menu->addAction(literal_menu_text(text));
  a->setEnabled(enabled);
  const std::string item_id = id;
  connect(a, &QAction::triggered, this, [this, item_id] {
    if (on_menu_id) on_menu_id(item_id);
  });
  return a;
}

std::string TrayIcon::create() {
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
  icon_->setToolTip(QStringLiteral("Corvane"));
  set_menu(menu);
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
  if (icon_ != nullptr) icon_->setToolTip(QString::fromStdString(text));
}

void TrayIcon::set_menu(QMenu* menu) {
  if (icon_ == nullptr) {
    delete menu;
    return;
  }
  icon_->setContextMenu(menu);
  menu_.reset(menu);
}

}  // namespace corvane::desktop
