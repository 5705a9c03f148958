#include "desktop/application.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <iostream>

#include "app/start_minimized.h"
#include "daemon/relocation.h"
#include "desktop/bridge_host.h"
#include "build_settings.h"
#include "desktop/main_window.h"
#include "desktop/page_scheme.h"
#include "desktop/services/autostart_service.h"
#include "desktop/services/desktop_services.h"
#include "desktop/services/event_service.h"
#include "desktop/services/fs_service.h"
#include "desktop/services/http_service.h"
#include "desktop/services/process_service.h"
#include "desktop/services/updater_service.h"
#include "desktop/services/sql_bridge.h"
#include "manifest/permissions.h"
#include "app/migrations.h"
#include "app/sql_service.h"
#include "desktop/tray_icon.h"
#include "desktop/web_bridge.h"
#include "platform/folders.h"
#include "platform/system.h"

namespace corvane::desktop {

namespace {

QWebEnginePage::WebAction edit_action(tray::Role role) {
  switch (role) {
    case tray::Role::Undo: return QWebEnginePage::Undo;
    case tray::Role::Redo: return QWebEnginePage::Redo;
    case tray::Role::Cut: return QWebEnginePage::Cut;
    case tray::Role::Copy: return QWebEnginePage::Copy;
    case tray::Role::Paste: return QWebEnginePage::Paste;
    default: return QWebEnginePage::SelectAll;
  }
}

QString json_string(const std::string& s) {
  return QString::fromStdString(nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

DesktopApp::DesktopApp(manifest::Manifest manifest, const manifest::EmbeddedFiles& files,
                       std::vector<std::string> args)
    : manifest_(std::move(manifest)), files_(files), args_(std::move(args)) {}

DesktopApp::~DesktopApp() {
  window_.reset();
  command_bridge_.reset();
  delete profile_;
}

void DesktopApp::build() {
  const std::string data = platform::data_home().value_or(platform::home_dir()) + "/" + manifest_.identifier;
  profile_ = new QWebEngineProfile(QStringLiteral("corvane"));
  profile_->setPersistentStoragePath(QString::fromStdString(data + "/webview"));
  profile_->setCachePath(QString::fromStdString(data + "/webview-cache"));
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  scheme_handler_ = new PageSchemeHandler(files_, profile_);
  profile_->installUrlSchemeHandler(kPageScheme, scheme_handler_);

  bridge_ = new WebBridge(this);
  bridge_host_ = std::make_unique<AppBridgeHost>(*this);
  command_bridge_ = std::make_unique<app::Bridge>(*bridge_host_);
  bridge_->set_command_handler([this](const std::string& name, const std::string& args, Reply reply) {
    return command_bridge_->dispatch_command(app::Call{name, args, std::move(reply)});
  });
  bridge_->add_service(std::make_unique<EventService>(*bridge_));
  bridge_->add_service(std::make_unique<AppService>(manifest_.package.version_text));
  bridge_->listen_host("deep-link://new-url", [this](const std::string& payload) { on_deep_link_urls(payload); });

  window_ = std::make_unique<MainWindow>(manifest_.windows.at(0), profile_, bridge_);
  window_->setWindowIcon(QIcon(QStringLiteral(":/corvane/window-icon.png")));
  auto http = std::make_unique<HttpService>([this](const std::string& payload) {
    bridge_->emit_event("http-response", payload);
  });
  scheme_handler_->set_body_source([http = QPointer<HttpService>(http.get())](double rid, QByteArrayView token) {
    return http ? static_cast<QIODevice*>(http->open_body(rid, token)) : nullptr;
  });
  bridge_->add_service(std::move(http));
  bridge_->add_service(std::make_unique<OpenerService>());
  bridge_->add_service(std::make_unique<FsService>());
  bridge_->add_service(std::make_unique<NotificationService>());
  bridge_->add_service(std::make_unique<MenuService>(window_.get()));
  bridge_->add_service(std::make_unique<WindowService>(window_.get()));
  bridge_->add_service(std::make_unique<UpdaterService>(
      default_updater_config(manifest_),
      [this](const std::string& payload) { bridge_->emit_event(UpdaterService::kEvent, payload); }));
  bridge_->add_service(std::make_unique<ProcessService>(platform::real_system().self.executable_path().value_or("")));
  bridge_->add_service(std::make_unique<AutostartService>(
      app::Autostart(platform::real_system(), {manifest_.product_name, manifest_.identifier, {"--minimized"}})));
  bridge_->add_service(std::make_unique<SqlBridgeService>(std::make_unique<app::SqlService>(
      std::map<std::string, std::vector<app::Migration>>{{std::string(app::kChatDbUrl), app::chat_migrations()}})));
  // Service commands are checked against the permission set: window "main", the
  // application's own pages, and the scopes.
  bridge_->set_permission_check([this](const std::string& service, const std::string& command,
                                       const nlohmann::json& args) -> std::optional<std::string> {
    auto ok = manifest::PermissionSet::instance().check(service, command, "main", window_->page()->is_app_origin(), args);
    if (ok) return std::nullopt;
    return ok.error();
  });
  build_app_menu();
  window_->load_start_page();
}

void DesktopApp::build_app_menu() {
  QMenuBar* bar = window_->menuBar();
  QWebEngineView* view = window_->view();
  for (const tray::MenuEntry& sub : tray::app_menu_definition()) {
    QMenu* menu = bar->addMenu(QString::fromStdString(sub.text));
    for (const tray::MenuEntry& e : sub.items) {
      QAction* action = nullptr;
      const QString text = literal_menu_text(e.text);
      switch (e.role) {
        case tray::Role::Separator:
          menu->addSeparator();
          continue;
        case tray::Role::None: {
          action = menu->addAction(text);
          const std::string id = e.id;
          connect(action, &QAction::triggered, this, [this, id] { tray::on_menu_event(id, *this); });
          break;
        }
        case tray::Role::Undo:
        case tray::Role::Redo:
        case tray::Role::Cut:
        case tray::Role::Copy:
        case tray::Role::Paste:
        case tray::Role::SelectAll:
          // The web view's own edit actions, with their texts and shortcuts.
          action = view->pageAction(edit_action(e.role));
          menu->addAction(action);
          break;
        case tray::Role::Minimize:
          action = menu->addAction(QStringLiteral("Minimize"), window_.get(), &QWidget::showMinimized);
          action->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
          break;
        case tray::Role::Maximize:
          action = menu->addAction(text, this, [this] {
            window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
          });
          break;
        case tray::Role::CloseWindow:
          action = menu->addAction(QStringLiteral("Close Window"), window_.get(), &QWidget::close);
          action->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
          break;
        case tray::Role::Quit:
          action = menu->addAction(text, this, [this] { quit(); });
          action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
          break;
        case tray::Role::About:
          action = menu->addAction(text, this, [this] {
            const tray::AboutMetadata m = tray::about_metadata(manifest_.package.version_text);
            QMessageBox box(window_.get());
            box.setWindowTitle(QStringLiteral("About Corvane"));
            box.setIconPixmap(QIcon(QStringLiteral(":/corvane/window-icon.png")).pixmap(32, 32));
            box.setTextFormat(Qt::RichText);
            box.setText(QStringLiteral("<b>%1</b> %2<br>%3<br><a href=\"%4\">%5</a><br>%6")
                            .arg(QString::fromStdString(m.name).toHtmlEscaped(),
                                 QString::fromStdString(m.version).toHtmlEscaped(),
                                 QString::fromStdString(m.comments).toHtmlEscaped(),
                                 QString::fromStdString(m.website).toHtmlEscaped(),
                                 QString::fromStdString(m.website_label).toHtmlEscaped(),
                                 QString::fromStdString(m.copyright).toHtmlEscaped()));
            box.exec();
          });
          break;
      }
      if (!e.accelerator.empty()) action->setShortcut(menu_shortcut(e.accelerator).value_or(QKeySequence()));
    }
  }
}

std::string DesktopApp::setup() {
  // 1-2: the tray icon with its start-up menu.
  tray_ = new TrayIcon(this);
  tray_->on_menu_id = [this](const std::string& id) { tray::on_menu_event(id, *this); };
  if (std::string err = tray_->create(); !err.empty()) return err;

  // 3: the start-minimized decision; the marker counts only without the argument.
  if (!app::has_minimized_arg(args_) && !app::start_minimized_enabled()) show_main_window();

  // 4: move a daemon that runs from the application folder (a thread of its own).
  daemon::start_relocation_thread();

  // 5-6: links while running arrive as "deep-link://new-url" (listened to in
  // build()); the start-up link is handed over now.
  if (auto link = app::link_argument(args_)) deeplink::handle_deep_link(*link, pending_, *this);
  return {};
}

void DesktopApp::on_second_instance(const app::Handover& handover) {
  const app::SecondLaunchPlan plan = app::plan_second_launch(handover);
  if (plan.link) {
    bridge_->emit_event("deep-link://new-url", nlohmann::json::array({*plan.link}).dump());
  }
  if (plan.show_window) show_main_window();
}

void DesktopApp::on_deep_link_urls(const std::string& payload_json) {
  auto links = deeplink::parse_new_url_payload(payload_json);
  if (!links) return;
  for (const std::string& link : *links) deeplink::handle_deep_link(link, pending_, *this);
}

void DesktopApp::open_website() { QDesktopServices::openUrl(QUrl(QString::fromUtf8(build::kWebsite))); }

void DesktopApp::show_main_window() {
  if (window_) window_->show_forward();
}

void DesktopApp::quit() { QCoreApplication::exit(0); }

void DesktopApp::emit_tray_action(const std::string& id) {
  bridge_->emit_event("tray-action", json_string(id).toStdString());
}

void DesktopApp::emit_deep_link(const std::string& payload_json) { bridge_->emit_event("deep-link", payload_json); }

void DesktopApp::log_line(const std::string& line) { std::cerr << line << std::endl; }

}  // namespace corvane::desktop
