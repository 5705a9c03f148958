#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop/services/service.h"

namespace corvane::desktop {

// The page's door to the host over the web channel: application commands by
// bare name, service commands as "service|command", and events to the page.
class WebBridge : public QObject {
  Q_OBJECT

 public:
  // Takes an application command; false when the name is not one.
  using CommandHandler = std::function<bool(const std::string& name, const std::string& args_json, Reply reply)>;
  // Refusal text for a service command from the current page, or none to allow.
  using PermissionCheck = std::function<std::optional<std::string>(
      const std::string& service, const std::string& command, const nlohmann::json& args)>;

  explicit WebBridge(QObject* parent = nullptr);
  ~WebBridge() override;

  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void set_permission_check(PermissionCheck check) { permission_check_ = std::move(check); }
  void add_service(std::unique_ptr<Service> service);
  Service* service(const std::string& name) const;

  // Sends an event to the page and to host-side listeners. Main thread.
  void emit_event(const std::string& name, const std::string& payload_json);
  using HostListener = std::function<void(const std::string& payload_json)>;
  void listen_host(const std::string& name, HostListener listener);

  // A reply function for call `id` that may be used from any thread.
  Reply reply_for(double id);

 public slots:
  void call(double id, const QString& name, const QString& args);

 signals:
  void replied(double id, bool ok, const QString& payload);
  void event(const QString& name, const QString& payload);

 private:
  CommandHandler command_handler_;
  PermissionCheck permission_check_;
  std::map<std::string, std::unique_ptr<Service>> services_;
  std::multimap<std::string, HostListener> host_listeners_;
};

}  // namespace corvane::desktop
