#include "desktop/services/http_service.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "desktop/page_scheme.h"
#include "desktop/services/http_request_rules.h"

namespace corvane::desktop {

namespace {

// Keeps no cookies at all.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
};

bool is_loopback(const QUrl& url) {
  const QString host = url.host().toLower();
  return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

// Loopback goes direct; everything else follows the system's proxy settings.
class ProxyUnlessLoopback : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    if (is_loopback(query.url())) return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return QNetworkProxyFactory::systemProxyForQuery(query);
  }
};

const char* const kClosedBeforeAnswer = "error sending request: connection closed before the answer";

std::string transport_error(QNetworkReply* reply) {
  // The error string may embed the URL; give the kind of failure only.
  switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
      return "error sending request: connection refused";
    case QNetworkReply::RemoteHostClosedError:
      return kClosedBeforeAnswer;
    case QNetworkReply::HostNotFoundError:
      return "error sending request: host not found";
    case QNetworkReply::TimeoutError:
      return "error sending request: timed out";
    case QNetworkReply::OperationCanceledError:
      return "request cancelled";
    case QNetworkReply::SslHandshakeFailedError:
      return "error sending request: TLS handshake failed";
    default:
      return "error sending request: network error " + std::to_string(static_cast<int>(reply->error()));
  }
}

// Whether a body that came with a length stopped short of it. The transport can
// report a connection the server dropped mid-body as a normal end; the length
// tells. (Qt drops the header from bodies it decompresses.)
bool cut_short(QNetworkReply* reply, bool head, qint64 received) {
  if (head) return false;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status == 204 || status == 304) return false;
  if (!reply->hasRawHeader("Content-Length")) return false;
  bool ok = false;
  const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
  return ok && received < length;
}

// Compares in time independent of where the texts differ.
bool same_token(QByteArrayView a, QByteArrayView b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

BodyStream::BodyStream(std::function<void(bool)> gone, QObject* parent)
    : QIODevice(parent), gone_(std::move(gone)) {}

BodyStream::~BodyStream() {
  if (gone_) gone_(sealed());
}

bool BodyStream::append(const QByteArray& bytes) {
  {
    QMutexLocker lock(&mutex_);
    if (sealed_ || ended_ || (taken_ > 0 && taken_ >= kSegmentBytes)) return false;
    if (bytes.isEmpty()) return true;
    pieces_.push_back(bytes);
    available_ += bytes.size();
    taken_ += bytes.size();
  }
  emit readyRead();
  return true;
}

void BodyStream::end() {
  {
    QMutexLocker lock(&mutex_);
    if (ended_) return;
    ended_ = true;
  }
  // Wakes the reader even when no bytes came, so it sees the end.
  emit readyRead();
}

bool BodyStream::sealed() const {
  QMutexLocker lock(&mutex_);
  return sealed_;
}

qint64 BodyStream::bytesAvailable() const {
  QMutexLocker lock(&mutex_);
  return available_;
}

qint64 BodyStream::readData(char* data, qint64 max) {
  QMutexLocker lock(&mutex_);
  if (sealed_) return -1;
  if (pieces_.empty()) {
    if (taken_ == 0 && !ended_) return 0;  // wait for the first bytes
    sealed_ = true;
    return -1;
  }
  qint64 n = 0;
  while (n < max && !pieces_.empty()) {
    const QByteArray& front = pieces_.front();
    const qint64 take = std::min<qint64>(max - n, front.size() - offset_);
    std::memcpy(data + n, front.constData() + offset_, static_cast<size_t>(take));
    n += take;
    offset_ += take;
    if (offset_ == front.size()) {
      pieces_.pop_front();
      offset_ = 0;
    }
  }
  available_ -= n;
  return n;
}

struct HttpService::Request {
  double rid = 0;
  QNetworkReply* reply = nullptr;
  QByteArray buffer;
  bool head_ready = false;
  bool finished = false;
  std::optional<std::string> error;  // transport failure
  std::vector<Reply> waiting_head;
  std::vector<Reply> waiting_body;
  QByteArray body_token;          // hex; the body URL handed out and not yet opened
  bool streaming = false;         // the body is read from body URLs only
  QPointer<BodyStream> segment;   // the segment the page reads now
  bool head = false;              // a HEAD request: no body comes, whatever its length says
  qint64 received = 0;            // body bytes taken so far
};

HttpService::HttpService(QObject* parent) : QObject(parent), net_(new QNetworkAccessManager(this)) {
  net_->setCookieJar(new NoCookies(net_));
  net_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  net_->setAutoDeleteReplies(false);
  net_->setTransferTimeout(0);
  net_->setProxyFactory(new ProxyUnlessLoopback());
}

HttpService::~HttpService() {
  for (auto& [rid, r] : requests_) {
    if (r->segment) r->segment->end();
    if (r->reply != nullptr) {
      r->reply->disconnect(this);
      r->reply->abort();
      r->reply->deleteLater();
    }
  }
}

bool HttpService::call(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  if (command == "fetch") {
    fetch(args, reply);
    return true;
  }
  if (command == "fetch_send") {
    if (Request* r = find(args, command, reply)) {
      r->waiting_head.push_back(reply);
      settle_head(*r);
    }
    return true;
  }
  if (command == "fetch_read_body") {
    if (Request* r = find(args, command, reply)) read_body(*r, args, reply);
    return true;
  }
  if (command == "fetch_cancel" || command == "fetch_cancel_body") {
    auto rid = args.find("rid");
    if (rid != args.end() && rid->is_number()) {
      auto it = requests_.find(rid->get<double>());
      if (it != requests_.end()) {
        const double id = it->first;
        Request& r = *it->second;
        r.reply->disconnect(this);
        r.reply->abort();
        r.error = "request cancelled";
        r.finished = true;
        r.buffer.clear();
        if (r.segment) r.segment->end();
        settle_head(r);
        settle_body(r);  // may drop the request
        drop(id);
      }
    }
    reply_value(reply, nullptr);
    return true;
  }
  return false;
}

HttpService::Request* HttpService::find(const nlohmann::json& args, const std::string& command, const Reply& reply) {
  auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_number()) {
    reply_error(reply, "invalid args `rid` for command " + command + ": expected a number");
    return nullptr;
  }
  auto it = requests_.find(rid->get<double>());
  if (it == requests_.end()) {
    reply_error(reply, "the request no longer exists");
    return nullptr;
  }
  return it->second.get();
}

void HttpService::fetch(const nlohmann::json& args, const Reply& reply) {
  auto cfg = args.find("clientConfig");
  if (cfg == args.end() || !cfg->is_object()) {
    reply_error(reply, "invalid args `clientConfig` for command fetch: expected an object");
    return;
  }
  const std::string url_text = cfg->value("url", std::string());
  std::string method = "GET";
  if (auto m = cfg->find("method"); m != cfg->end() && !m->is_null()) {
    if (!m->is_string()) {
      reply_error(reply, "invalid args `clientConfig.method` for command fetch: expected a string");
      return;
    }
    method = m->get<std::string>();
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (auto h = cfg->find("headers"); h != cfg->end() && !h->is_null()) {
    const bool pairs = h->is_array() && std::ranges::all_of(*h, [](const nlohmann::json& e) {
      return e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string();
    });
    if (!pairs) {
      reply_error(reply, "invalid args `clientConfig.headers` for command fetch: expected [name, value] text pairs");
      return;
    }
    for (const auto& e : *h) headers.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
  }
  // Refused before anything is sent: nothing the page writes can split the request.
  if (auto fault = request_fault(method, headers)) {
    reply_error(reply, *fault);
    return;
  }
  const QUrl url(QString::fromStdString(url_text), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    reply_error(reply, "invalid URL");
    return;
  }
  QNetworkRequest req(url);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  for (const auto& [name, value] : headers) {
    req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  QByteArray body;
  if (auto data = cfg->find("data"); data != cfg->end() && data->is_string()) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data->get<std::string>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
      reply_error(reply, "invalid args `clientConfig.data` for command fetch: not base64");
      return;
    }
    body = *decoded;
  }

  auto r = std::make_unique<Request>();
  r->rid = next_rid_++;
  r->head = QByteArray::fromStdString(method).toUpper() == "HEAD";
  // Qt knows a HEAD answer has no body only when asked through head().
  r->reply = r->head ? net_->head(req) : net_->sendCustomRequest(req, QByteArray::fromStdString(method), body);
  Request* raw = r.get();
  connect(raw->reply, &QNetworkReply::metaDataChanged, this, [this, raw] {
    raw->head_ready = true;
    settle_head(*raw);
  });
  connect(raw->reply, &QNetworkReply::readyRead, this, [this, raw] {
    raw->head_ready = true;
    take(*raw, raw->reply->readAll());
    settle_head(*raw);
    settle_body(*raw);
  });
  connect(raw->reply, &QNetworkReply::finished, this, [this, raw] {
    take(*raw, raw->reply->readAll());
    const auto code = raw->reply->error();
    // An HTTP error status is an answer; only a failure of the transport (or a
    // body cut short) is an error.
    const bool has_status = raw->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (code != QNetworkReply::NoError && (code < 200 || !has_status) && !raw->error) {
      raw->error = transport_error(raw->reply);
    }
    if (code == QNetworkReply::NoError && !raw->error && cut_short(raw->reply, raw->head, raw->received)) {
      raw->error = kClosedBeforeAnswer;
    }
    raw->head_ready = has_status;
    raw->finished = true;
    if (raw->segment) raw->segment->end();
    settle_head(*raw);
    settle_body(*raw);
  });
  const double rid = r->rid;
  requests_[rid] = std::move(r);
  reply_value(reply, rid);
}

void HttpService::take(Request& r, const QByteArray& bytes) {
  r.received += bytes.size();
  if (r.segment && r.segment->append(bytes)) return;
  r.buffer += bytes;
}

void HttpService::read_body(Request& r, const nlohmann::json& args, const Reply& reply) {
  auto stream = args.find("stream");
  if (stream != args.end() && !stream->is_boolean()) {
    reply_error(reply, "invalid args `stream` for command fetch_read_body: expected a boolean");
    return;
  }
  const bool wants_url = stream != args.end() && stream->get<bool>();
  if (!wants_url && r.streaming) {
    reply_error(reply, "the body is being read from its URL");
    return;
  }
  if (wants_url && r.segment && !r.segment->sealed()) {
    reply_error(reply, "the body's last URL is still being read");
    return;
  }
  // Once nothing is left the answer is the plain read's: the end, or the error.
  if (!wants_url || (r.finished && r.buffer.isEmpty())) {
    r.waiting_body.push_back(reply);
    settle_body(r);
    return;
  }
  // 128 random bits from the system's generator; asking again replaces an unused URL.
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  r.body_token = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
  const QByteArray url = page_origin() + kBodyPathPrefix + QByteArray::number(static_cast<qint64>(r.rid)) + '/' +
                         r.body_token;
  reply_value(reply, nlohmann::ordered_json{{"url", url.toStdString()}});
}

BodyStream* HttpService::open_body(double rid, QByteArrayView token) {
  auto it = requests_.find(rid);
  if (it == requests_.end()) return nullptr;
  Request& r = *it->second;
  if (r.body_token.isEmpty() || !same_token(r.body_token, token)) return nullptr;
  r.body_token.clear();
  if (r.segment && !r.segment->sealed()) return nullptr;

  // The engine destroys the device with its job. A segment destroyed before it
  // was sealed means the page aborted its read: nobody reads on.
  auto* segment = new BodyStream([self = QPointer<HttpService>(this), rid](bool sealed) {
    if (sealed || !self) return;
    auto found = self->requests_.find(rid);
    if (found == self->requests_.end()) return;
    found->second->reply->disconnect(self);
    found->second->reply->abort();
    self->drop(rid);
  });
  segment->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  segment->append(r.buffer);  // what arrived before comes first
  r.buffer.clear();
  if (r.finished) segment->end();
  r.segment = segment;
  r.streaming = true;
  return segment;
}

void HttpService::settle_head(Request& r) {
  if (r.waiting_head.empty()) return;
  const QVariant status = r.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && !(r.finished && r.error == "request cancelled")) {
    nlohmann::ordered_json head;
    head["status"] = status.toInt();
    head["statusText"] = r.reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    head["url"] = r.reply->url().toString(QUrl::FullyEncoded).toStdString();
    nlohmann::ordered_json headers = nlohmann::ordered_json::array();
    for (const auto& [k, v] : r.reply->rawHeaderPairs()) headers.push_back({k.toStdString(), v.toStdString()});
    head["headers"] = std::move(headers);
    head["rid"] = r.rid;
    for (const Reply& w : r.waiting_head) reply_value(w, head);
    r.waiting_head.clear();
  } else if (r.finished) {
    for (const Reply& w : r.waiting_head) reply_error(w, r.error.value_or("error sending request"));
    r.waiting_head.clear();
  }
}

void HttpService::settle_body(Request& r) {
  if (r.waiting_body.empty()) return;
  if (!r.buffer.isEmpty()) {
    // One waiting read takes the bytes; any other waits for more.
    Reply first = r.waiting_body.front();
    r.waiting_body.erase(r.waiting_body.begin());
    reply_value(first, nlohmann::ordered_json{{"data", r.buffer.toBase64().toStdString()}, {"done", false}});
    r.buffer.clear();
    return;
  }
  if (!r.finished) return;
  std::vector<Reply> waiting = std::move(r.waiting_body);
  r.waiting_body.clear();
  for (const Reply& w : waiting) {
    if (r.error) reply_error(w, *r.error);
    else reply_value(w, nlohmann::ordered_json{{"data", ""}, {"done", true}});
  }
  drop(r.rid);
}

void HttpService::drop(double rid) {
  auto it = requests_.find(rid);
  if (it == requests_.end()) return;
  if (it->second->reply != nullptr) {
    it->second->reply->disconnect(this);
    it->second->reply->deleteLater();
  }
  requests_.erase(it);
}

}  // namespace corvane::desktop
