#pragma once

#include <QMainWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineProfile;
class QWebChannel;

namespace corvane::manifest {
struct WindowDef;
}

namespace corvane::desktop {

class WebBridge;
class PageSchemeHandler;

// The page of the main window: only the application's own origin may load;
// other navigations and new windows are refused.
class AppPage : public QWebEnginePage {
  Q_OBJECT

 public:
  using QWebEnginePage::QWebEnginePage;
  bool is_app_origin() const;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
};

// The web view: its own context menu holds the edit actions only.
class AppView : public QWebEngineView {
  Q_OBJECT

 public:
  using QWebEngineView::QWebEngineView;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// The one window, "main": created hidden, only shown and hidden afterwards.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(const manifest::WindowDef& def, QWebEngineProfile* profile, WebBridge* bridge,
             QWidget* parent = nullptr);

  void show_forward();  // show, unminimize, focus
  AppPage* page() const { return page_; }
  QWebEngineView* view() const { return view_; }
  void load_start_page();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWebEngineView* view_ = nullptr;
  AppPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
};

}  // namespace corvane::desktop
