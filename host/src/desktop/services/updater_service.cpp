/*
 * Checks an update feed, then downloads and installs an offered package for the page. get performs
 * one guarded HTTPS download and hands the head, each data chunk and the end to callbacks; a head
 * or data callback that returns non-empty text aborts the reply with that text as the error. check
 * buffers the feed through get, parses it and stores the offer under a fresh rid.
 * download_and_install streams a stored offer to a file, emitting Started, Progress and Finished
 * events, and install then verifies and unpacks it on a worker thread. busy_ is set for the whole
 * download and install, and is cleared by fail or by the final success reply.
 */
#include "desktop/services/updater_service.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include "build_settings.h"
#include "manifest/manifest.h"
#include "platform/system.h"

#include <unistd.h>

namespace corvane::desktop {

namespace {

// During a download at most one Progress event goes out per interval, plus a final one at the end.
constexpr int kProgressEveryMs = 100;

// Whole seconds print without a decimal: 30000 ms gives "30 s" and 2500 ms gives "2.5 s".
std::string seconds_text(std::chrono::milliseconds ms) {
  const auto s = std::chrono::duration<double>(ms).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, s == static_cast<long long>(s) ? "%.0f s" : "%.1f s", s);
  return buf;
}

}  // namespace

// endpoint is the first entry of the updater plugin's endpoints. layout stays empty unless the
// running executable's layout is found and is user-writable; check and download_and_install treat
// an empty layout as an installation that cannot be updated.
UpdaterConfig default_updater_config(const manifest::Manifest& manifest) {
  UpdaterConfig c;
  const auto& updater = manifest.plugins["updater"];
  c.endpoint = updater["endpoints"][0].get<std::string>();
  c.pubkey = updater["pubkey"].get<std::string>();
  c.version = manifest.package.version_text;
  c.product = manifest.package.crate_name;
  c.platform = std::string(updater::platform_name());
  if (auto exe = platform::real_system().self.executable_path()) {
    auto layout = updater::find_layout(*exe);
    if (layout && updater::user_writable(*layout)) c.layout = *layout;
  }
  // get adds these PEM certificates to the default CAs of every request.
  c.extra_ca = QSslCertificate::fromData(QByteArray(build::kUpdaterExtraCa), QSsl::Pem);
  return c;
}

UpdaterService::UpdaterService(UpdaterConfig config, Emit send, QObject* parent)
    : QObject(parent), config_(std::move(config)), emit_(std::move(send)), net_(new QNetworkAccessManager(this)) {
  // The finished handler in get deletes each reply through deleteLater.
  net_->setAutoDeleteReplies(false);
}

UpdaterService::~UpdaterService() {
  // Waits for a running install so the worker thread never outlives this object.
  if (worker_.joinable()) worker_.join();
}

bool UpdaterService::call(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  if (command == "check") {
    check(reply);
    return true;
  }
  if (command == "download_and_install") {
    download_and_install(args, reply);
    return true;
  }
  return false;
}

void UpdaterService::get(const std::string& url, uint64_t max_bytes,
                         std::function<std::string(std::optional<uint64_t>)> on_head,
                         std::function<std::string(const QByteArray&)> on_data,
                         std::function<void(std::string)> on_end) {
  // Only absolute https URLs with a host are fetched; anything else ends at once through on_end,
  // and no request is made.
  const QUrl qurl(QString::fromStdString(url), QUrl::StrictMode);
  if (!qurl.isValid() || qurl.scheme() != QLatin1String("https") || qurl.host().isEmpty()) {
    on_end("the update address is not an https URL");
    return;
  }
  QNetworkRequest req(qurl);
  // Each redirect pauses until the redirected handler emits redirectAllowed, so a hop to a
  // non-https address can be refused. At most max_redirects hops are followed.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  req.setMaximumRedirectsAllowed(config_.max_redirects);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  if (!config_.extra_ca.isEmpty()) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(config_.extra_ca);
    req.setSslConfiguration(ssl);
  }
  QNetworkReply* reply = net_->get(req);
  struct State {
    std::string error;
    bool head = false;
    uint64_t received = 0;
  };
  // Shared by every handler of this reply. error keeps the first failure, and later ones do not
  // replace it.
  auto state = std::make_shared<State>();
  // The timer is parented to the reply, so it goes with it. Every head or data signal restarts it,
  // so it fires only after config_.inactivity with no signal.
  auto* idle = new QTimer(reply);
  idle->setSingleShot(true);
  idle->setInterval(static_cast<int>(config_.inactivity.count()));
  // Aborting makes the reply finish, so on_end still runs once, with the recorded error.
  const auto stop = [reply, state](std::string error) {
    if (state->error.empty()) state->error = std::move(error);
    reply->abort();
  };
  connect(idle, &QTimer::timeout, reply, [stop, this] {
    stop("the download stalled: no data for " + seconds_text(config_.inactivity));
  });
  connect(reply, &QNetworkReply::redirected, reply, [reply, stop](const QUrl& to) {
    if (to.scheme() != QLatin1String("https")) return stop("the update server redirected to an address that is not https");
    emit reply->redirectAllowed();
  });
  connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, stop, idle, max_bytes, on_head] {
    idle->start();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Skips repeats once the head was handled, signals that carry no status yet, and 3xx responses
    // that belong to a redirect hop. Only the first final status counts.
    if (state->head || !status.isValid() || (status.toInt() >= 300 && status.toInt() < 400)) return;
    state->head = true;
    if (status.toInt() < 200 || status.toInt() >= 300) {
      return stop("the update server answered HTTP " + std::to_string(status.toInt()));
    }
    std::optional<uint64_t> length;
    const QVariant header = reply->header(QNetworkRequest::ContentLengthHeader);
    if (header.isValid()) length = header.toULongLong();
    // An announced length above the cap stops the reply before any body is taken. For example,
    // 2000000 bytes announced with a cap of 1000000 aborts here.
    if (length && *length > max_bytes) {
      return stop("the download is larger than allowed (" + std::to_string(*length) + " bytes announced, at most " +
                  std::to_string(max_bytes) + ")");
    }
    if (std::string err = on_head(length); !err.empty()) stop(err);
  });
  connect(reply, &QNetworkReply::readyRead, reply, [reply, state, stop, idle, max_bytes, on_data] {
    idle->start();
    // After a stop, the remaining data is left unread.
    if (!state->error.empty()) return;
    const QByteArray data = reply->readAll();
    state->received += static_cast<uint64_t>(data.size());
    // Counts the bytes actually received, so a missing or wrong Content-Length cannot get past
    // max_bytes.
    if (state->received > max_bytes) {
      return stop("the download is larger than allowed (at most " + std::to_string(max_bytes) + " bytes)");
    }
    if (std::string err = on_data(data); !err.empty()) stop(err);
  });
  connect(reply, &QNetworkReply::finished, this, [reply, state, idle, on_end] {
    idle->stop();
    // Errors rank in this order: a stop reason, then the network error, then a reply that never
    // gave a final head. Empty text means success.
    if (state->error.empty() && reply->error() != QNetworkReply::NoError) {
      state->error = "the update server could not be reached: " + reply->errorString().toStdString();
    }
    if (state->error.empty() && !state->head) state->error = "the update server sent no answer";
    reply->deleteLater();
    on_end(state->error);
  });
  idle->start();
}

void UpdaterService::check(const Reply& reply) {
  // An installation this user cannot write is never offered an update.
  if (!config_.layout) return reply_value(reply, nullptr);
  // Only a release version can be compared with the feed; any other version gives an error, not
  // "no update".
  const auto running = updater::parse_version(config_.version);
  if (!running) return reply_error(reply, "the running version is not a release version: " + config_.version);
  // Collects the feed across chunks; get's cap keeps it within max_feed_bytes.
  auto body = std::make_shared<QByteArray>();
  get(
      config_.endpoint, config_.max_feed_bytes, [](std::optional<uint64_t>) { return std::string(); },
      [body](const QByteArray& data) {
        body->append(data);
        return std::string();
      },
      [this, body, reply, running = *running](const std::string& error) {
        if (!error.empty()) return reply_error(reply, error);
        auto offer = updater::read_feed(std::string_view(body->constData(), static_cast<size_t>(body->size())),
                                        config_.platform, running, config_.max_feed_bytes);
        if (!offer) return reply_error(reply, offer.error());
        // An empty offer means there is nothing to install, and the page gets null.
        if (!*offer) return reply_value(reply, nullptr);
        // The page receives only this rid as a handle for download_and_install; the offer itself
        // stays on the host.
        const uint64_t rid = next_rid_++;
        nlohmann::ordered_json answer;
        answer["rid"] = rid;
        answer["current_version"] = config_.version;
        answer["version"] = (*offer)->version.text;
        answer["date"] = (*offer)->pub_date.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json((*offer)->pub_date);
        answer["notes"] = (*offer)->notes;
        // Only the four newest offers are kept. The map is ordered by rid, so begin() is the
        // oldest: after rid 5 is stored, rid 1 is erased.
        offers_[rid] = std::move(**offer);
        while (offers_.size() > 4) offers_.erase(offers_.begin());
        reply_value(reply, answer);
      });
}

void UpdaterService::emit_event(uint64_t rid, const char* event, nlohmann::ordered_json data) {
  nlohmann::ordered_json payload;
  payload["rid"] = rid;
  payload["event"] = event;
  // A null data is left out of the payload entirely, as with Finished.
  if (!data.is_null()) payload["data"] = std::move(data);
  emit_(payload.dump());
}

// Every failure after busy_ was set goes through here, so a later install can start.
void UpdaterService::fail(const Reply& reply, const std::string& text) {
  busy_ = false;
  reply_error(reply, text);
}

void UpdaterService::download_and_install(const nlohmann::json& args, const Reply& reply) {
  auto rid_arg = args.find("rid");
  // rid must be a non-negative JSON integer. A rejected call never touches busy_.
  if (rid_arg == args.end() || !rid_arg->is_number_integer() || rid_arg->get<int64_t>() < 0) {
    return reply_error(reply, "invalid args `rid` for command download_and_install: expected a handle");
  }
  if (busy_) return reply_error(reply, "an update is already being installed");
  const uint64_t rid = rid_arg->get<uint64_t>();
  auto found = offers_.find(rid);
  // Offers trimmed by later checks are gone; the page has to check again.
  if (found == offers_.end()) return reply_error(reply, "the update offer no longer exists; check again");
  if (!config_.layout) return reply_error(reply, "this installation cannot update itself");
  busy_ = true;
  // A copy, so that checks during the download can trim offers_ without affecting it.
  updater::Offer offer = found->second;
  updater::remove_leftovers(*config_.layout);

  auto file = std::make_shared<QFile>(QString::fromStdString(config_.layout->download_path(offer.version.text)));
  // Truncate overwrites any earlier file written for the same version.
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return fail(reply, "write " + file->fileName().toStdString() + ": " + file->errorString().toStdString());
  }
  struct Progress {
    uint64_t pending = 0;
    QElapsedTimer since;
  };
  auto progress = std::make_shared<Progress>();
  progress->since.start();
  // Sends the bytes written since the last Progress event as chunkLength and restarts the
  // interval; does nothing when no bytes are pending.
  const auto flush = [this, rid, progress] {
    if (progress->pending == 0) return;
    emit_event(rid, "Progress", {{"chunkLength", progress->pending}});
    progress->pending = 0;
    progress->since.restart();
  };
  get(
      offer.url, config_.max_package_bytes,
      [this, rid, progress](std::optional<uint64_t> length) {
        // contentLength is null when the server announced no length.
        emit_event(rid, "Started", {{"contentLength", length ? nlohmann::ordered_json(*length) : nullptr}});
        progress->since.restart();
        return std::string();
      },
      [file, progress, flush](const QByteArray& data) {
        // A short write aborts the download through get, with this message.
        if (file->write(data) != data.size()) return "write " + file->fileName().toStdString() + ": " + file->errorString().toStdString();
        progress->pending += static_cast<uint64_t>(data.size());
        // With chunks arriving every 30 ms, the fourth chunk, at 120 ms, sends one Progress event
        // covering all four.
        if (progress->since.elapsed() >= kProgressEveryMs) flush();
        return std::string();
      },
      [this, rid, file, flush, offer, reply](const std::string& error) {
        // The last pending bytes are reported before the file is flushed and closed, whatever the
        // outcome.
        flush();
        const bool written = file->flush();
        file->close();
        // A network error or a failed flush removes the partial file and clears busy_ through
        // fail.
        if (!error.empty() || !written) {
          file->remove();
          return fail(reply, error.empty() ? "write " + file->fileName().toStdString() : error);
        }
        emit_event(rid, "Finished", nullptr);
        // busy_ stays set here; install clears it on either result.
        install(offer, reply);
      });
}

void UpdaterService::install(updater::Offer offer, const Reply& reply) {
  auto key = updater::parse_public_key(config_.pubkey);
  // A key that does not parse fails before any worker starts.
  if (!key) return fail(reply, "the update key is not valid: " + key.error());
  updater::InstallJob job{*config_.layout,
                          config_.layout->download_path(offer.version.text),
                          std::move(offer.signature),
                          *key,
                          updater::Release{config_.product, config_.platform, offer.version.text},
                          config_.max_package_bytes,
                          updater::app_package_rules(config_.max_unpacked_bytes),
                          {}};
  // Assigning to a joinable std::thread would terminate the program, so the previous worker is
  // joined first. Because busy_ blocked new installs until that worker's result was handled, the
  // worker has at most its return left.
  if (worker_.joinable()) worker_.join();
  // Checking and unpacking take seconds; the window keeps answering meanwhile.
  worker_ = std::thread([this, job = std::move(job), reply] {
    auto result = updater::install_package(job);
    // On failure, the worker thread deletes the downloaded package.
    if (!result) ::unlink(job.package_path.c_str());
    // The result is queued back to this object's thread, where busy_ and the reply are handled
    // like everywhere else in the service.
    QMetaObject::invokeMethod(
        this,
        [this, result, reply] {
          if (!result) return fail(reply, result.error());
          // Success clears busy_ and answers null.
          busy_ = false;
          reply_value(reply, nullptr);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace corvane::desktop
