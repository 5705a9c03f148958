#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/launch_args.h"
#include "deeplink/deep_link.h"
#include "manifest/embedded_files.h"
#include "manifest/manifest.h"
#include "tray/menu_events.h"
#include "tray/tray_apply.h"

class QMenuBar;
class QWebEngineProfile;

namespace corvane::desktop {

class MainWindow;
class PageSchemeHandler;
class TrayIcon;
class WebBridge;
class AppBridgeHost;

// The running application: window, tray, menus, page services and the records
// the page's commands reach.
class DesktopApp : public QObject, public tray::MenuHost, public deeplink::DeepLinkSink {
  Q_OBJECT

 public:
  DesktopApp(manifest::Manifest manifest, const manifest::EmbeddedFiles& files, std::vector<std::string> args);
  ~DesktopApp() override;

  // Creates the hidden main window with its page, the web channel and the
  // application menu.
  void build();
  // The setup step: tray icon, start-minimized decision, link listener, start-up
  // links. Returns an error text that stops start-up, or empty.
  std::string setup();

  void on_second_instance(const app::Handover& handover);
  void on_deep_link_urls(const std::string& payload_json);

  // MenuHost
  void open_website() override;
  void show_main_window() override;
  void quit() override;
  void emit_tray_action(const std::string& id) override;
  // DeepLinkSink
  void emit_deep_link(const std::string& payload_json) override;
  void log_line(const std::string& line) override;

  const manifest::Manifest& manifest() const { return manifest_; }
  deeplink::Pending& pending() { return pending_; }
  WebBridge* bridge() const { return bridge_; }
  MainWindow* window() const { return window_.get(); }
  TrayIcon* tray() const { return tray_; }
  tray::Tray& tray_record() { return tray_record_; }

 private:
  void build_app_menu();

  manifest::Manifest manifest_;
  const manifest::EmbeddedFiles& files_;
  std::vector<std::string> args_;
  deeplink::Pending pending_;
  tray::Tray tray_record_;
  std::unique_ptr<AppBridgeHost> bridge_host_;
  std::unique_ptr<app::Bridge> command_bridge_;

  QWebEngineProfile* profile_ = nullptr;
  PageSchemeHandler* scheme_handler_ = nullptr;
  WebBridge* bridge_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  TrayIcon* tray_ = nullptr;
};

}  // namespace corvane::desktop
