#include "desktop/page_scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace corvane::desktop {

QByteArray page_origin() { return QByteArray(kPageScheme) + "://" + kPageHost; }

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

PageSchemeHandler::PageSchemeHandler(const manifest::EmbeddedFiles& files, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), files_(files) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != kPageHost) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The raw, still percent-encoded path: decoding is part of the lookup rules.
  const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  manifest::ServedFile served = manifest::serve_path(files_, std::string_view(path.constData(), path.size()));

  if (served.status != 200) {
    // This web engine's scheme jobs carry no status code: a failed job is its 500.
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(served.body));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(served.content_type), buffer);
}

}  // namespace corvane::desktop
