#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "desktop/services/service.h"
#include "updater/feed.h"
#include "updater/install.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace corvane::manifest {
struct Manifest;
}

namespace corvane::desktop {

struct UpdaterConfig {
  std::string endpoint;  // the feed, https
  std::string pubkey;    // base64 of the minisign public-key file
  std::string version;   // the running version
  std::string product;   // what a package's trusted comment must name
  std::string platform;
  // Where updates are installed; none when this installation cannot update itself.
  std::optional<updater::Layout> layout;
  QList<QSslCertificate> extra_ca;  // trusted for the updater's requests only
  size_t max_feed_bytes = 1 << 20;
  uint64_t max_package_bytes = 512ull << 20;
  uint64_t max_unpacked_bytes = 1024ull << 20;
  std::chrono::milliseconds inactivity{30000};
  int max_redirects = 5;
};

// The configuration of this build: feed and key from the manifest, the layout
// the running executable belongs to when this user may write it.
UpdaterConfig default_updater_config(const manifest::Manifest& manifest);

// check reads the feed and answers null or the offer {rid, current_version,
// version, date, notes}; the page passes the rid back, never a URL.
// download_and_install {rid} downloads the offer's package with progress
// events, checks its signature and installs it (one at a time); it answers null
// once `current` names the new version. Transfers are https only, redirects
// included, end after `inactivity` without data, and are bounded in size.
class UpdaterService : public QObject, public Service {
  Q_OBJECT

 public:
  // Sends the page the event "updater-download" with a JSON payload.
  using Emit = std::function<void(const std::string& payload_json)>;
  UpdaterService(UpdaterConfig config, Emit send, QObject* parent = nullptr);
  ~UpdaterService() override;

  std::string name() const override { return "updater"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

  static constexpr const char* kEvent = "updater-download";

 private:
  struct Transfer;
  void check(const Reply& reply);
  void download_and_install(const nlohmann::json& args, const Reply& reply);
  void install(updater::Offer offer, const Reply& reply);
  void fail(const Reply& reply, const std::string& text);
  void emit_event(uint64_t rid, const char* event, nlohmann::ordered_json data);
  // Starts a GET of an https URL. `on_head` may refuse the answer by returning
  // an error; `on_data` takes each piece; `on_end` gets the outcome.
  void get(const std::string& url, uint64_t max_bytes, std::function<std::string(std::optional<uint64_t>)> on_head,
           std::function<std::string(const QByteArray&)> on_data, std::function<void(std::string error)> on_end);

  UpdaterConfig config_;
  Emit emit_;
  QNetworkAccessManager* net_;
  std::map<uint64_t, updater::Offer> offers_;
  uint64_t next_rid_ = 1;
  bool busy_ = false;
  std::thread worker_;
};

}  // namespace corvane::desktop
