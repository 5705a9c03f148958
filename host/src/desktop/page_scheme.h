#pragma once

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>

#include "manifest/embedded_files.h"

namespace corvane::desktop {

// The scheme and host of the application's own pages: app://localhost/.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageHost = "localhost";
QByteArray page_origin();  // "app://localhost"

// Registers the page scheme as secure with host syntax; call before the
// application object exists.
void register_page_scheme();

// Serves the embedded interface files.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  PageSchemeHandler(const manifest::EmbeddedFiles& files, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const manifest::EmbeddedFiles& files_;
};

}  // namespace corvane::desktop
