#include "desktop/main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "desktop/edit_menu.h"
#include "desktop/page_scheme.h"
#include "desktop/web_bridge.h"
#include "manifest/manifest.h"

namespace corvane::desktop {

bool AppPage::is_app_origin() const {
  const QUrl u = url();
  return u.scheme() == kPageScheme && u.host() == kPageHost;
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  if (url.scheme() == kPageScheme && url.host() == kPageHost) return true;
  // Subframes may show about:blank; nothing else leaves the application's origin.
  return !isMainFrame && url.scheme() == "about";
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {
  // The page's console stays in the page (the DevTools protocol shows it when enabled).
}

namespace {

std::pair<QString, QKeySequence> edit_action_label(QWebEnginePage::WebAction action) {
  switch (action) {
    case QWebEnginePage::Undo: return {QStringLiteral("Undo"), QKeySequence::Undo};
    case QWebEnginePage::Redo: return {QStringLiteral("Redo"), QKeySequence::Redo};
    case QWebEnginePage::Cut: return {QStringLiteral("Cut"), QKeySequence::Cut};
    case QWebEnginePage::Copy: return {QStringLiteral("Copy"), QKeySequence::Copy};
    case QWebEnginePage::Paste: return {QStringLiteral("Paste"), QKeySequence::Paste};
    default: return {QStringLiteral("Select All"), QKeySequence::SelectAll};
  }
}

}  // namespace

void AppView::contextMenuEvent(QContextMenuEvent* event) {
  const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  if (request == nullptr || page() == nullptr) return;
  const auto entries = edit_menu_entries(request->isContentEditable(), !request->selectedText().trimmed().isEmpty(),
                                         request->editFlags());
  if (entries.empty()) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const EditMenuEntry& e : entries) {
    if (e.action == QWebEnginePage::NoWebAction) {
      menu->addSeparator();
      continue;
    }
    const auto [text, keys] = edit_action_label(e.action);
    QAction* a = menu->addAction(text);
    a->setShortcut(keys);
    a->setEnabled(e.enabled);
    connect(a, &QAction::triggered, this, [this, action = e.action] {
      if (page() != nullptr) page()->triggerAction(action);
    });
  }
  menu->popup(event->globalPos());
}

namespace {

QString read_resource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// The engine can miss a document-creation script on a fresh renderer's first
// document, so each script is also injected when the document is ready; the
// scripts do nothing the second time.
void add_script(QWebEngineScriptCollection& scripts, const QString& name, const QString& source) {
  for (auto point : {QWebEngineScript::DocumentCreation, QWebEngineScript::DocumentReady}) {
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(point);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    scripts.insert(s);
  }
}

}  // namespace

MainWindow::MainWindow(const manifest::WindowDef& def, QWebEngineProfile* profile, WebBridge* bridge,
                       QWidget* parent)
    : QMainWindow(parent) {
  setWindowTitle(QString::fromStdString(def.title));
  resize(static_cast<int>(def.width), static_cast<int>(def.height));
  setMinimumSize(static_cast<int>(def.min_width), static_cast<int>(def.min_height));
  const QColor bg(def.background.r, def.background.g, def.background.b, def.background.a);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, bg);
  setPalette(pal);
  setAutoFillBackground(true);

  view_ = new AppView(this);
  page_ = new AppPage(profile, view_);
  page_->setBackgroundColor(bg);
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::DefaultContextMenu);
  QWebEngineSettings* s = page_->settings();
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
  // The page may write the clipboard without a user gesture (a native menu's
  // action has none), never read it: paste stays the user's own.
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  setCentralWidget(view_);

  channel_ = new QWebChannel(page_);
  channel_->registerObject(QStringLiteral("corvane"), bridge);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
  add_script(*profile->scripts(), QStringLiteral("qwebchannel"),
             read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
  add_script(*profile->scripts(), QStringLiteral("corvane-page"),
             read_resource(QStringLiteral(":/corvane/page-scripts.js")));
}

void MainWindow::load_start_page() {
  page_->load(QUrl(QString::fromLatin1(page_origin()) + QStringLiteral("/index.html")));
}

void MainWindow::show_forward() {
  show();
  if (isMinimized()) showNormal();
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing only hides the window; the application lives on in the tray.
  event->ignore();
  hide();
}

}  // namespace corvane::desktop
