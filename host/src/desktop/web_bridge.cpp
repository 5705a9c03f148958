#include "desktop/web_bridge.h"

#include <QMetaObject>
#include <QPointer>

#include "platform/json_read.h"

namespace corvane::desktop {

WebBridge::WebBridge(QObject* parent) : QObject(parent) {}
WebBridge::~WebBridge() = default;

void WebBridge::add_service(std::unique_ptr<Service> service) {
  std::string name = service->name();
  services_[name] = std::move(service);
}

Service* WebBridge::service(const std::string& name) const {
  auto it = services_.find(name);
  return it == services_.end() ? nullptr : it->second.get();
}

void WebBridge::emit_event(const std::string& name, const std::string& payload_json) {
  emit event(QString::fromStdString(name), QString::fromStdString(payload_json));
  auto [begin, end] = host_listeners_.equal_range(name);
  for (auto it = begin; it != end; ++it) it->second(payload_json);
}

void WebBridge::listen_host(const std::string& name, HostListener listener) {
  host_listeners_.emplace(name, std::move(listener));
}

Reply WebBridge::reply_for(double id) {
  QPointer<WebBridge> self(this);
  return [self, id](bool ok, std::string payload) {
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, id, ok, payload = std::move(payload)] {
          if (self) emit self->replied(id, ok, QString::fromStdString(payload));
        },
        Qt::QueuedConnection);
  };
}

void WebBridge::call(double id, const QString& name_q, const QString& args_q) {
  const Reply reply = reply_for(id);
  const std::string name = name_q.toStdString();
  const std::string args = args_q.toStdString();
  try {
    const size_t bar = name.find('|');
    if (bar == std::string::npos) {
      if (!command_handler_ || !command_handler_(name, args, reply)) {
        reply_error(reply, "command " + name + " not found");
      }
      return;
    }
    const std::string service_name = name.substr(0, bar);
    const std::string command = name.substr(bar + 1);
    const auto parsed = platform::read_json<nlohmann::json>(args.empty() ? std::string_view("{}") : args);
    if (!parsed || !parsed->is_object()) {
      reply_error(reply, "invalid args for command " + name + ": not a JSON object");
      return;
    }
    Service* svc = service(service_name);
    if (permission_check_) {
      if (auto refusal = permission_check_(service_name, command, *parsed)) {
        reply_error(reply, *refusal);
        return;
      }
    }
    if (svc == nullptr || !svc->call(command, *parsed, reply)) {
      reply_error(reply, "command " + name + " not found");
    }
  } catch (const std::exception& e) {
    reply_error(reply, std::string("command ") + name + " failed: " + e.what());
  }
}

}  // namespace corvane::desktop
