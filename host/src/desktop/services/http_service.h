#pragma once

#include <QObject>

#include <map>
#include <memory>

#include "desktop/services/service.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::desktop {

// HTTP for the page: fetch starts a request and gives its id; fetch_send waits
// for the head; fetch_read_body hands over whatever body arrived since the last
// read (waiting while nothing did); fetch_cancel and fetch_cancel_body abort.
// No redirects are followed, nothing is cached, no cookies are kept, loopback
// goes without a proxy, and URLs are never logged. The URL scope is checked
// before fetch runs.
class HttpService : public QObject, public Service {
  Q_OBJECT

 public:
  explicit HttpService(QObject* parent = nullptr);
  ~HttpService() override;

  std::string name() const override { return "http"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

  // Requests still held (for tests).
  size_t open_requests() const { return requests_.size(); }

 private:
  struct Request;
  void fetch(const nlohmann::json& args, const Reply& reply);
  Request* find(const nlohmann::json& args, const std::string& command, const Reply& reply);
  void settle_head(Request& r);
  void settle_body(Request& r);
  void drop(double rid);

  QNetworkAccessManager* net_;
  std::map<double, std::unique_ptr<Request>> requests_;
  double next_rid_ = 1;
};

}  // namespace corvane::desktop
