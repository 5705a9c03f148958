#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QWebEngineUrlSchemeHandler>

#include <functional>

#include "manifest/embedded_files.h"

namespace corvane::desktop {

// The scheme and host of the application's own pages: app://localhost/.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageHost = "localhost";
QByteArray page_origin();  // "app://localhost"
// Path of a request body handed to the page: /__body/<rid>/<token>.
inline constexpr const char* kBodyPathPrefix = "/__body/";

// Registers the page scheme as secure with host syntax; call before the
// application object exists.
void register_page_scheme();

// Serves the embedded interface files, and the bodies of host requests under
// /__body/ from the body source.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  // The device streaming request `rid`'s body for `token`, or nullptr when the
  // pair is unknown or was used. The handler parents it to the job.
  using BodySource = std::function<QIODevice*(double rid, QByteArrayView token)>;

  PageSchemeHandler(const manifest::EmbeddedFiles& files, QObject* parent = nullptr);
  void set_body_source(BodySource source) { body_source_ = std::move(source); }
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  void serve_body(QWebEngineUrlRequestJob* job, QByteArrayView rest);

  const manifest::EmbeddedFiles& files_;
  BodySource body_source_;
};

}  // namespace corvane::desktop
