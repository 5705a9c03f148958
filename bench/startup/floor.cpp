// The floor for the start-up benchmark: the least a Qt WebEngine window that
// shows a page from a custom scheme costs.
#include <QApplication>
#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

class Handler : public QWebEngineUrlSchemeHandler {
 public:
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    auto* buf = new QBuffer(job);
    buf->setData("<!doctype html><title>floor</title><p>floor</p>");
    buf->open(QIODevice::ReadOnly);
    job->reply("text/html", buf);
  }
};

int main(int argc, char** argv) {
  QWebEngineUrlScheme scheme("floor");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  Handler handler;
  QWebEngineProfile::defaultProfile()->installUrlSchemeHandler("floor", &handler);
  QWebEngineView view;
  view.resize(1240, 820);
  view.load(QUrl("floor://localhost/index.html"));
  view.show();
  return app.exec();
}
