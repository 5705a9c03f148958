#include "desktop/web_bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/services/event_service.h"
#include "desktop/support.h"

namespace corvane::desktop {
namespace {

struct Echo : Service {
  std::string name() const override { return "echo"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override {
    if (command != "say") return false;
    reply_value(reply, args);
    return true;
  }
};

struct Reply3 {
  double id;
  bool ok;
  std::string payload;
};

std::vector<Reply3> collect(WebBridge& bridge, size_t n) {
  std::vector<Reply3> out;
  QObject::connect(&bridge, &WebBridge::replied, [&](double id, bool ok, const QString& p) {
    out.push_back({id, ok, p.toStdString()});
  });
  test::spin_until([&] { return out.size() >= n; });
  return out;
}

TEST(WebBridge, RoutesCommandsServicesAndRefusals) {
  WebBridge bridge;
  bridge.add_service(std::make_unique<Echo>());
  bridge.set_command_handler([](const std::string& name, const std::string& args, Reply reply) {
    if (name != "node_connection") return false;
    // Answered later from another thread, as task commands are.
    std::thread([reply, args] { reply(true, args); }).detach();
    return true;
  });
  bridge.set_permission_check([](const std::string& service, const std::string& command,
                                 const nlohmann::json&) -> std::optional<std::string> {
    if (service == "echo" && command == "secret") return "echo.secret not allowed";
    return std::nullopt;
  });

  std::vector<Reply3> got;
  QObject::connect(&bridge, &WebBridge::replied, [&](double id, bool ok, const QString& p) {
    got.push_back({id, ok, p.toStdString()});
  });
  bridge.call(1, "node_connection", "{\"x\":1}");
  bridge.call(2, "echo|say", "{\"a\":[1,2]}");
  bridge.call(3, "echo|secret", "{}");
  bridge.call(4, "Node_connection", "{}");
  bridge.call(5, "echo|nope", "{}");
  bridge.call(6, "nothing|say", "{}");
  bridge.call(7, "echo|say", "[1]");
  ASSERT_TRUE(test::spin_until([&] { return got.size() == 7; }));

  std::map<double, Reply3> by_id;
  for (const auto& r : got) by_id[r.id] = r;
  EXPECT_TRUE(by_id[1].ok);
  EXPECT_EQ(by_id[1].payload, "{\"x\":1}");
  EXPECT_EQ(by_id[2].payload, "{\"a\":[1,2]}");
  EXPECT_FALSE(by_id[3].ok);
  EXPECT_EQ(by_id[3].payload, "echo.secret not allowed");
  EXPECT_EQ(by_id[4].payload, "command Node_connection not found");
  EXPECT_EQ(by_id[5].payload, "command echo|nope not found");
  EXPECT_EQ(by_id[6].payload, "command nothing|say not found");
  EXPECT_FALSE(by_id[7].ok);
}

TEST(WebBridge, RefusesServiceArgumentsWithNulBytesOrDeepNesting) {
  WebBridge bridge;
  bridge.add_service(std::make_unique<Echo>());
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::string refused[] = {
      std::string(R"({"a":1})") + '\0' + "garbage",
      std::string(R"({"a":1})") + '\0',
      R"({"a":)" + deep + "}",
  };
  std::vector<Reply3> got;
  QObject::connect(&bridge, &WebBridge::replied, [&](double id, bool ok, const QString& p) {
    got.push_back({id, ok, p.toStdString()});
  });
  for (size_t i = 0; i < std::size(refused); ++i)
    bridge.call(static_cast<double>(i), "echo|say", QString::fromStdString(refused[i]));
  bridge.call(9, "echo|say", QString::fromStdString(R"({"a":)" + std::string(127, '[') + std::string(127, ']') + "}"));
  ASSERT_TRUE(test::spin_until([&] { return got.size() == std::size(refused) + 1; }));
  for (const auto& r : got) {
    if (r.id == 9) {
      EXPECT_TRUE(r.ok) << r.payload;
      continue;
    }
    EXPECT_FALSE(r.ok) << r.id;
    EXPECT_EQ(r.payload, "invalid args for command echo|say: not a JSON object") << r.id;
  }
}

TEST(WebBridge, PageEmitReachesPageAndHostListeners) {
  WebBridge bridge;
  bridge.add_service(std::make_unique<EventService>(bridge));
  std::vector<std::pair<std::string, std::string>> page_events;
  QObject::connect(&bridge, &WebBridge::event, [&](const QString& n, const QString& p) {
    page_events.emplace_back(n.toStdString(), p.toStdString());
  });
  std::string host_saw;
  bridge.listen_host("tray-action", [&](const std::string& p) { host_saw = p; });

  bridge.call(1, "event|listen", R"({"event":"tray-action"})");
  bridge.call(2, "event|emit", R"({"event":"tray-action","payload":"pause"})");
  bridge.call(3, "event|emit", R"({"event":"bad name!","payload":1})");
  auto replies = collect(bridge, 3);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_TRUE(replies[1].ok);
  EXPECT_FALSE(replies[2].ok);
  ASSERT_EQ(page_events.size(), 1u);
  EXPECT_EQ(page_events[0], (std::pair<std::string, std::string>{"tray-action", "\"pause\""}));
  EXPECT_EQ(host_saw, "\"pause\"");
}

}  // namespace
}  // namespace corvane::desktop
