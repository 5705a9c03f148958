#include "desktop/page_scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>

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
  if (path.startsWith(kBodyPathPrefix)) {
    serve_body(job, QByteArrayView(path).sliced(qstrlen(kBodyPathPrefix)));
    return;
  }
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

namespace {

bool all_of(QByteArrayView text, bool (*pred)(char)) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), pred);
}

}  // namespace

// What this engine (6.4) does with a replied device, found by reading its
// loader: it reads the device on its IO thread whenever readyRead was emitted
// or its pipe has room. For a sequential device, read() == 0 waits for the
// next readyRead, read() == -1 with atEnd() true ends the response normally,
// and read() == -1 with atEnd() false fails it (the page sees a network
// error); atEnd() alone ends nothing. The head goes out at reply(), so a later
// job->fail() only marks the job and closes the device, and the response fails
// at its next read. When the page aborts its request the engine closes the
// device and deletes the job, and the device with it. Body segments always end
// normally: a body's failure is told by its next read over the channel, with
// the host's own error text.
void PageSchemeHandler::serve_body(QWebEngineUrlRequestJob* job, QByteArrayView rest) {
  // <rid>/<token>: a decimal id and 32 lower-case hex digits.
  const qsizetype slash = rest.indexOf('/');
  const QByteArrayView rid_text = slash < 0 ? QByteArrayView() : rest.first(slash);
  const QByteArrayView token = slash < 0 ? QByteArrayView() : rest.sliced(slash + 1);
  const bool well_formed = rid_text.size() <= 15 && all_of(rid_text, [](char c) { return c >= '0' && c <= '9'; }) &&
                           token.size() == 32 &&
                           all_of(token, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  QIODevice* body = nullptr;
  if (well_formed && body_source_ && job->requestMethod() == "GET") {
    body = body_source_(static_cast<double>(rid_text.toLongLong()), token);
  }
  if (body == nullptr) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  body->setParent(job);
  job->reply("application/octet-stream", body);
}

}  // namespace corvane::desktop
