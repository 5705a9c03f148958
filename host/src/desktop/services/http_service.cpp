#include "desktop/services/http_service.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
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
    if (full_locked()) return false;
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

qint64 BodyStream::room() const {
  QMutexLocker lock(&mutex_);
  return full_locked() ? 0 : kSegmentBytes - taken_;
}

qint64 BodyStream::bytesAvailable() const {
  QMutexLocker lock(&mutex_);
  return available_;
}

qint64 BodyStream::readData(char* data, qint64 max) {
  QMutexLocker lock(&mutex_);
  if (sealed_) return -1;
  if (pieces_.empty()) {
    if (!ended_ && taken_ < kSegmentBytes) return 0;  // more comes
    sealed_ = true;
    lock.unlock();
    emit readChannelFinished();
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
  QByteArray buffer;              // taken from the network and not handed over yet
  bool finished = false;          // the network side is done
  std::optional<std::string> error;  // transport failure
  bool head = false;              // a HEAD request: no body comes, whatever its length says
  qint64 received = 0;            // body bytes taken from the network so far
  // Read by calls.
  std::vector<Reply> waiting_head;
  std::vector<Reply> waiting_body;
  // Pushed.
  bool push = false;
  bool head_sent = false;
  QByteArray body_token;          // hex; the body URL handed out and not yet opened
  QPointer<BodyStream> segment;   // the segment the page reads now
  QTimer segment_timer;           // ends the segment once idle or old
  QElapsedTimer segment_opened;
  QElapsedTimer last_append;
  qint64 handed = 0;              // body bytes pushed inline or put into segments
  qint64 acked = 0;               // of those, what the page said it has taken

  bool has_status() const { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }
  int status() const { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
  // A head the page can take: a final status that a Response carries. An
  // informational one (the transport takes a 101 or 103 as the answer) or one
  // past 599 ends the request instead (see refuse_head).
  bool has_head() const { return has_status() && status() >= 200 && status() <= 599; }
  qint64 credit() const { return kWindowBytes - (handed - acked); }
  // A body URL is out, or its segment still takes bytes or is being read.
  bool segment_busy() const { return !body_token.isEmpty() || (segment && !segment->sealed()); }
  // Nothing more comes and nothing is left to hand over.
  bool drained() const { return finished && buffer.isEmpty() && (!reply->isOpen() || reply->bytesAvailable() <= 0); }
};

namespace {

// Header bytes as a browser hands them to a page: each byte one code point
// (Latin-1), written as UTF-8 for the JSON text.
std::string latin1_text(const QByteArray& bytes) { return QString::fromLatin1(bytes).toStdString(); }

nlohmann::ordered_json head_json(QNetworkReply* reply, double rid, bool with_rid) {
  nlohmann::ordered_json head;
  head["status"] = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // The transport reads the reason phrase as Latin-1 already.
  head["statusText"] = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
  head["url"] = reply->url().toString(QUrl::FullyEncoded).toStdString();
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [k, v] : reply->rawHeaderPairs()) headers.push_back({latin1_text(k), latin1_text(v)});
  head["headers"] = std::move(headers);
  if (with_rid) head["rid"] = rid;
  return head;
}

}  // namespace

HttpService::HttpService(Push push, QObject* parent)
    : QObject(parent), push_(std::move(push)), net_(new QNetworkAccessManager(this)) {
  net_->setCookieJar(new NoCookies(net_));
  net_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  net_->setAutoDeleteReplies(false);
  net_->setTransferTimeout(0);
  net_->setProxyFactory(new ProxyUnlessLoopback());
  flush_timer_.setSingleShot(true);
  connect(&flush_timer_, &QTimer::timeout, this, &HttpService::flush);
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
      if (r->push) {
        reply_error(reply, "the response is pushed to the page");
      } else {
        r->waiting_head.push_back(reply);
        settle_head(*r);
      }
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
        halt(r, "request cancelled");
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
  bool push = false;
  if (auto p = args.find("push"); p != args.end() && !p->is_null()) {
    if (!p->is_boolean()) {
      reply_error(reply, "invalid args `push` for command fetch: expected a boolean");
      return;
    }
    push = p->get<bool>();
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
  r->push = push;
  r->head = QByteArray::fromStdString(method).toUpper() == "HEAD";
  // Qt knows a HEAD answer has no body only when asked through head().
  r->reply = r->head ? net_->head(req) : net_->sendCustomRequest(req, QByteArray::fromStdString(method), body);
  Request* raw = r.get();
  const double rid = r->rid;
  raw->segment_timer.setSingleShot(true);
  connect(&raw->segment_timer, &QTimer::timeout, this, [raw] {
    BodyStream* s = raw->segment;
    if (s == nullptr || s->full()) return;
    const qint64 idle = kSegmentIdleMs - raw->last_append.elapsed();
    const qint64 old = kSegmentMaxMs - raw->segment_opened.elapsed();
    if (idle <= 0 || old <= 0) s->end();
    else raw->segment_timer.start(static_cast<int>(std::min(idle, old)));
  });
  // Past this much unread, the network side stops reading the connection. The
  // reply tells its network side only once the request runs, which a request
  // with a body does on the next turn of the event loop: set again then.
  raw->reply->setReadBufferSize(kBufferBytes);
  QMetaObject::invokeMethod(raw->reply, [reply = raw->reply] { reply->setReadBufferSize(kBufferBytes); },
                            Qt::QueuedConnection);
  connect(raw->reply, &QNetworkReply::metaDataChanged, this, [this, raw] {
    if (raw->has_status() && !raw->has_head()) return refuse_head(*raw);
    if (raw->push) schedule(false);
    else settle_head(*raw);
  });
  connect(raw->reply, &QNetworkReply::readyRead, this, [this, raw] { on_data(*raw); });
  connect(raw->reply, &QNetworkReply::finished, this, [this, raw] {
    if (raw->has_status() && !raw->has_head()) return refuse_head(*raw);
    const auto code = raw->reply->error();
    // An HTTP error status is an answer; only a failure of the transport (or a
    // body cut short) is an error.
    const bool has_status = raw->has_status();
    if (code != QNetworkReply::NoError && (code < 200 || !has_status) && !raw->error) {
      raw->error = transport_error(raw->reply);
    }
    const qint64 arrived = raw->received + std::max<qint64>(0, raw->reply->bytesAvailable());
    if (code == QNetworkReply::NoError && !raw->error && cut_short(raw->reply, raw->head, arrived)) {
      raw->error = kClosedBeforeAnswer;
    }
    raw->finished = true;
    if (raw->push) {
      feed_segment(*raw);
      schedule(true);
    } else {
      settle_head(*raw);
      settle_body(*raw);
    }
  });
  requests_[rid] = std::move(r);
  reply_value(reply, rid);
}

void HttpService::halt(Request& r, std::string error) {
  r.reply->disconnect(this);
  r.reply->abort();
  r.error = std::move(error);
  r.finished = true;
  r.buffer.clear();
  if (r.segment) r.segment->end();
}

void HttpService::refuse_head(Request& r) {
  halt(r, "error sending request: unexpected status " + std::to_string(r.status()));
  if (r.push) {
    schedule(true);
  } else {
    settle_head(r);
    settle_body(r);
  }
}

qint64 HttpService::held_bytes(double rid) const {
  auto it = requests_.find(rid);
  if (it == requests_.end()) return 0;
  const Request& r = *it->second;
  return r.buffer.size() + (r.reply->isOpen() ? std::max<qint64>(0, r.reply->bytesAvailable()) : 0);
}

void HttpService::pump(Request& r) {
  if (!r.reply->isOpen()) return;  // aborted
  while (r.buffer.size() < kBufferBytes) {
    const qint64 ready = r.reply->bytesAvailable();
    if (ready <= 0) return;
    const QByteArray bytes = r.reply->read(std::min<qint64>(ready, kBufferBytes - r.buffer.size()));
    if (bytes.isEmpty()) return;
    r.received += bytes.size();
    r.buffer += bytes;
  }
}

void HttpService::on_data(Request& r) {
  if (!r.push) {
    pump(r);
    settle_head(r);
    settle_body(r);
    return;
  }
  if (r.segment && !r.segment->full()) {
    feed_segment(r);
    return;
  }
  pump(r);
  if (!r.head_sent) schedule(false);
  else if (!r.segment_busy() && r.credit() > 0) schedule(r.buffer.size() >= kInlineBytes);
}

void HttpService::read_body(Request& r, const nlohmann::json& args, const Reply& reply) {
  auto taken = args.find("taken");
  if (taken == args.end() || taken->is_null()) {
    if (r.push) return reply_error(reply, "the body is pushed to the page");
    r.waiting_body.push_back(reply);
    settle_body(r);
    return;
  }
  // A whole number of bytes, compared as a double before any conversion: a
  // value past what an integer holds never gets cast.
  const double bytes = taken->is_number() ? taken->get<double>() : -1;
  if (!(bytes >= 0) || bytes != std::floor(bytes)) {
    return reply_error(reply, "invalid args `taken` for command fetch_read_body: expected a whole number of bytes");
  }
  if (!r.push) return reply_error(reply, "the body is read by calls");
  const qint64 unacked = r.handed - r.acked;
  if (bytes > static_cast<double>(unacked)) {
    return reply_error(reply, "invalid args `taken` for command fetch_read_body: more than the " +
                                  std::to_string(unacked) + " bytes handed over and not yet acknowledged");
  }
  r.acked += static_cast<qint64>(bytes);
  reply_value(reply, nullptr);
  if (r.segment && !r.segment->full()) {
    feed_segment(r);
    return;
  }
  pump(r);
  if (r.head_sent && !r.buffer.isEmpty() && !r.segment_busy()) schedule(r.buffer.size() >= kInlineBytes);
}

BodyStream* HttpService::open_body(double rid, QByteArrayView token) {
  auto it = requests_.find(rid);
  if (it == requests_.end()) return nullptr;
  Request& r = *it->second;
  if (r.body_token.isEmpty() || !same_token(r.body_token, token)) return nullptr;
  r.body_token.clear();

  // The engine destroys the device with its job. A segment destroyed before it
  // was sealed means the page aborted its read (or went away): nobody reads on.
  auto* segment = new BodyStream([self = QPointer<HttpService>(this), rid](bool sealed) {
    if (sealed || !self) return;
    auto found = self->requests_.find(rid);
    if (found == self->requests_.end()) return;
    Request& gone = *found->second;
    gone.reply->disconnect(self);
    gone.reply->abort();
    gone.segment = nullptr;
    gone.buffer.clear();
    gone.finished = true;
    gone.error = "the response body could not be read";
    self->schedule(true);
  });
  segment->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  connect(segment, &QIODevice::readChannelFinished, this, [this, rid, segment] { segment_sealed(rid, segment); },
          Qt::QueuedConnection);
  r.segment = segment;
  r.segment_opened.start();
  r.last_append.start();
  r.segment_timer.start(kSegmentIdleMs);
  feed_segment(r);
  return segment;
}

void HttpService::feed_segment(Request& r) {
  BodyStream* s = r.segment;
  if (s == nullptr || s->full()) return;
  for (;;) {
    pump(r);
    const qint64 room = std::min({r.credit(), static_cast<qint64>(r.buffer.size()), s->room()});
    if (room <= 0) break;
    const QByteArray piece = r.buffer.first(room);
    if (!s->append(piece)) break;
    r.buffer.remove(0, room);
    r.handed += room;
    r.last_append.restart();
    if (s->full()) return;
  }
  if (r.drained()) s->end();  // all of the body is in it
}

void HttpService::segment_sealed(double rid, const BodyStream* which) {
  auto it = requests_.find(rid);
  if (it == requests_.end()) return;
  Request& r = *it->second;
  if (r.segment && r.segment.data() != which) return;  // a later segment is being read
  r.segment = nullptr;
  r.segment_timer.stop();
  pump(r);
  if (r.drained()) schedule(true);
  else if (!r.buffer.isEmpty() && r.credit() > 0) schedule(r.buffer.size() >= kInlineBytes);
}

void HttpService::schedule(bool soon) {
  if (soon) {
    if (!flush_timer_.isActive() || flush_timer_.remainingTime() > 0) flush_timer_.start(0);
  } else if (!flush_timer_.isActive()) {
    flush_timer_.start(kGroupMs);
  }
}

void HttpService::flush() {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  std::vector<double> done;
  for (auto& [rid, r] : requests_) {
    if (!r->push) continue;
    if (auto entry = news(*r)) {
      if (entry->contains("end") || entry->contains("error")) done.push_back(rid);
      entries.push_back(std::move(*entry));
    }
  }
  for (double rid : done) drop(rid);
  if (!entries.empty() && push_) push_(entries.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// What request `r` has for the page now: its head, a piece of its body inline
// or a body URL, and how it ended; none when nothing is new.
std::optional<nlohmann::ordered_json> HttpService::news(Request& r) {
  nlohmann::ordered_json entry;
  entry["rid"] = r.rid;
  bool told = false;
  if (!r.head_sent) {
    if (!r.has_head()) {
      if (!r.finished) return std::nullopt;
      entry["error"] = r.error.value_or("error sending request");
      return entry;
    }
    entry["head"] = head_json(r.reply, r.rid, false);
    r.head_sent = true;
    told = true;
  }
  if (r.segment_busy()) return told ? std::optional(entry) : std::nullopt;
  pump(r);
  if (!r.buffer.isEmpty() && r.credit() > 0) {
    if (r.buffer.size() >= kInlineBytes) {
      // 128 random bits from the system's generator.
      quint32 words[4];
      QRandomGenerator::system()->fillRange(words);
      r.body_token = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
      entry["url"] = (page_origin() + kBodyPathPrefix + QByteArray::number(static_cast<qint64>(r.rid)) + '/' +
                      r.body_token).toStdString();
      return entry;
    }
    const qsizetype n = static_cast<qsizetype>(std::min<qint64>(r.buffer.size(), r.credit()));
    entry["data"] = r.buffer.first(n).toBase64().toStdString();
    r.buffer.remove(0, n);
    r.handed += n;
    told = true;
    pump(r);
  }
  if (r.drained()) {
    if (r.error) entry["error"] = *r.error;
    else entry["end"] = true;
    return entry;
  }
  if (!r.buffer.isEmpty() && r.credit() > 0) schedule(r.buffer.size() >= kInlineBytes);
  return told ? std::optional(entry) : std::nullopt;
}

void HttpService::settle_head(Request& r) {
  if (r.waiting_head.empty()) return;
  if (r.has_head() && !(r.finished && r.error == "request cancelled")) {
    const nlohmann::ordered_json head = head_json(r.reply, r.rid, true);
    for (const Reply& w : r.waiting_head) reply_value(w, head);
    r.waiting_head.clear();
  } else if (r.finished) {
    for (const Reply& w : r.waiting_head) reply_error(w, r.error.value_or("error sending request"));
    r.waiting_head.clear();
  }
}

void HttpService::settle_body(Request& r) {
  if (r.waiting_body.empty()) return;
  pump(r);
  if (!r.buffer.isEmpty()) {
    // One waiting read takes the bytes; any other waits for more.
    Reply first = r.waiting_body.front();
    r.waiting_body.erase(r.waiting_body.begin());
    reply_value(first, nlohmann::ordered_json{{"data", r.buffer.toBase64().toStdString()}, {"done", false}});
    r.buffer.clear();
    pump(r);
    return;
  }
  if (!r.drained()) return;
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
  if (it->second->segment) it->second->segment->end();
  if (it->second->reply != nullptr) {
    it->second->reply->disconnect(this);
    it->second->reply->deleteLater();
  }
  requests_.erase(it);
}

}  // namespace corvane::desktop
