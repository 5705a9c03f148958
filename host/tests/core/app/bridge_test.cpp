#include "app/bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane::app {
namespace {

using nlohmann::ordered_json;

class FakeHost : public BridgeHost {
 public:
  std::optional<std::string> code;
  bool marker = false;
  int shown = 0;
  std::optional<tray::TrayModel> applied;
  std::vector<std::optional<std::string>> job_models;
  std::shared_future<void> job_gate = ready();
  std::thread::id install_state_thread;
  std::mutex mutex;

  static std::shared_future<void> ready() {
    std::promise<void> p;
    p.set_value();
    return p.get_future().share();
  }

  void show_window() override { ++shown; }
  std::optional<std::string> take_pending_code() override { return std::exchange(code, std::nullopt); }
  bool start_minimized_enabled() override { return marker; }
  std::expected<void, std::string> set_start_minimized(bool m) override {
    marker = m;
    return {};
  }
  bool updater_enabled() override { return true; }
  std::expected<void, std::string> tray_apply(const tray::TrayModel& m) override {
    applied = m;
    return {};
  }
  ordered_json node_connection() override {
    return {{"base_url", "http://127.0.0.1:7777"}, {"token", nullptr}, {"data_dir", "/d"},
            {"token_path", "/d/t"},                {"config_path", "/c"}, {"config_exists", false}};
  }
  ordered_json daemon_service() override { return nullptr; }
  JsonResult read_daemon_config() override { return std::unexpected("stream did not contain valid UTF-8"); }
  ordered_json daemon_config_mtime() override { return 1700000000123ull; }
  ordered_json install_state() override {
    install_state_thread = std::this_thread::get_id();
    return {{"bundled_version", nullptr}, {"installed", nullptr}, {"plan", "nothing"},
            {"install_dir", "/i"},        {"active_corv", nullptr}};
  }
  ordered_json find_daemon() override { return {{"vaned", nullptr}, {"corv", nullptr}, {"brew", false}}; }
  JsonResult start_daemon_job(const std::optional<std::string>& model) override {
    job_gate.wait();
    std::lock_guard lock(mutex);
    job_models.push_back(model);
    if (model && *model == "boom") throw std::runtime_error("lock poisoned");
    return ordered_json{{"ok", true}, {"output", "started"}, {"corv", "/bin/corv"}, {"installed", false}};
  }
  JsonResult upgrade_daemon_job(const std::optional<std::string>&) override { return std::unexpected("corv failed\nline 2"); }
  JsonResult restart_daemon_job(const std::optional<std::string>&) override { throw 42; }
};

struct Replies {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::tuple<std::string, bool, std::string>> list;

  Reply to(const std::string& label) {
    return [this, label](bool ok, std::string payload) {
      std::lock_guard lock(mutex);
      list.emplace_back(label, ok, std::move(payload));
      cv.notify_all();
    };
  }
  void wait_for(size_t n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return list.size() >= n; });
  }
  std::pair<bool, std::string> of(const std::string& label) {
    std::lock_guard lock(mutex);
    for (auto& [l, ok, p] : list)
      if (l == label) return {ok, p};
    return {false, "<no reply>"};
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  FakeHost host;
  TaskRuntime runtime{4};
  Bridge bridge{host, runtime};
  Replies replies;

  std::pair<bool, std::string> call(const std::string& name, const std::string& args = "{}") {
    const size_t before = replies.list.size();
    EXPECT_TRUE(bridge.dispatch_command({name, args, replies.to(name + args)})) << name;
    replies.wait_for(before + 1);
    return replies.of(name + args);
  }
};

TEST_F(BridgeTest, TakesExactlyTheSeventeenNames) {
  const char* taken[] = {"tray_apply", "find_daemon", "show_window", "mcp_clients", "start_daemon", "upgrade_daemon",
                         "restart_daemon", "daemon_service", "take_deep_link", "node_connection", "updater_enabled",
                         "read_daemon_config", "connect_mcp_client", "daemon_config_mtime", "get_start_minimized",
                         "set_start_minimized", "daemon_install_state"};
  for (const char* name : taken) EXPECT_TRUE(Bridge::is_command(name)) << name;
  int replied = 0;
  for (const char* name : {"Show_window", "SHOW_WINDOW", "show_window ", " show_window", "show_", "show_windows",
                           "", "sql|select", "plugin:sql|select"}) {
    EXPECT_FALSE(bridge.dispatch_command({name, "{}", [&](bool, std::string) { ++replied; }})) << name;
  }
  EXPECT_EQ(replied, 0);
  EXPECT_EQ(host.shown, 0);
  EXPECT_EQ(unknown_command_text("show_"), "command show_ not found");
}

TEST_F(BridgeTest, InlineRepliesAreCompactWithKeysInOrderAndNullsWritten) {
  EXPECT_EQ(call("node_connection", R"({"unused":1})"),
            std::make_pair(true, std::string(R"({"base_url":"http://127.0.0.1:7777","token":null,"data_dir":"/d",)"
                                             R"("token_path":"/d/t","config_path":"/c","config_exists":false})")));
  EXPECT_EQ(call("show_window", "not json at all"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(host.shown, 1);
  EXPECT_EQ(call("updater_enabled"), std::make_pair(true, std::string("true")));
  EXPECT_EQ(call("daemon_config_mtime"), std::make_pair(true, std::string("1700000000123")));
  EXPECT_EQ(call("read_daemon_config"), std::make_pair(false, std::string("stream did not contain valid UTF-8")));
  EXPECT_EQ(call("daemon_install_state"),
            std::make_pair(true, std::string(R"({"bundled_version":null,"installed":null,"plan":"nothing",)"
                                             R"("install_dir":"/i","active_corv":null})")));
  EXPECT_NE(host.install_state_thread, std::this_thread::get_id());
  EXPECT_EQ(call("find_daemon"), std::make_pair(true, std::string(R"({"vaned":null,"corv":null,"brew":false})")));
  EXPECT_EQ(call("mcp_clients"), std::make_pair(false, std::string("mcp_clients is not available in this build")));
}

TEST_F(BridgeTest, TakeDeepLinkDeliversTheCodeOnce) {
  host.code = "abc_DEF-12";
  EXPECT_EQ(call("take_deep_link"), std::make_pair(true, std::string(R"({"kind":"enroll","code":"abc_DEF-12"})")));
  EXPECT_EQ(replies.list.size(), 1u);
  bridge.dispatch_command({"take_deep_link", "{}", replies.to("second")});
  EXPECT_EQ(replies.of("second"), std::make_pair(true, std::string("null")));
}

TEST_F(BridgeTest, ArgumentErrorsNameTheKeyTheCommandAndTheFault) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"set_start_minimized", "{}", "invalid args `minimized` for command `set_start_minimized`: missing required key"},
      {"set_start_minimized", R"({"minimized":"true"})",
       "invalid args `minimized` for command `set_start_minimized`: invalid type: string \"true\", expected a boolean"},
      {"set_start_minimized", R"({"minimized":null})",
       "invalid args `minimized` for command `set_start_minimized`: invalid type: null, expected a boolean"},
      {"set_start_minimized", "[true]",
       "invalid args `minimized` for command `set_start_minimized`: invalid type: array, expected an object"},
      {"start_daemon", R"({"defaultModel":3})",
       "invalid args `defaultModel` for command `start_daemon`: invalid type: number 3, expected a string or null"},
      {"connect_mcp_client", R"({"client":"Cursor"})",
       "invalid args `client` for command `connect_mcp_client`: unknown variant `Cursor`, expected one of "
       "`claude-desktop`, `cursor`, `claude-code`"},
      {"connect_mcp_client", "{}", "invalid args `client` for command `connect_mcp_client`: missing required key"},
      {"tray_apply", "{}", "invalid args `model` for command `tray_apply`: missing required key"},
      {"tray_apply", R"({"model":{"icon":"idle","tooltip":"t","items":[{"kind":"item","id":"a","text":"A"}]}})",
       "invalid args `model` for command `tray_apply`: missing field `enabled` at `items[0]`"},
      {"tray_apply", R"({"model":{"icon":"idle","tooltip":"t","tooltip":"u","items":[]}})",
       "invalid args `model` for command `tray_apply`: duplicate field `tooltip`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), std::make_pair(false, std::string(c.error))) << c.args;
  EXPECT_FALSE(host.marker);
  EXPECT_TRUE(host.job_models.empty());
  EXPECT_FALSE(host.applied);

  EXPECT_EQ(call("set_start_minimized", R"({"minimized":true})"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(host.marker);
  EXPECT_EQ(call("get_start_minimized"), std::make_pair(true, std::string("true")));
  EXPECT_EQ(call("tray_apply", R"({"model":{"icon":"serving","tooltip":"t","items":[]}})"),
            std::make_pair(true, std::string("null")));
  ASSERT_TRUE(host.applied);
  EXPECT_EQ(host.applied->icon, "serving");
  EXPECT_EQ(call("connect_mcp_client", R"({"client":"cursor"})"),
            std::make_pair(false, std::string("connect_mcp_client is not available in this build")));
}

TEST_F(BridgeTest, ArgumentsWithNulBytesOrDeepNestingAreRefused) {
  using namespace std::string_literals;
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The menu of a tray description, `levels` deep, with an item at the bottom.
  const auto menu = [](std::size_t levels) {
    std::string open, close;
    for (std::size_t level = 1; level < levels; ++level) {
      open += R"({"kind":"submenu","text":"S","enabled":true,"items":[)";
      close += "]}";
    }
    return R"({"model":{"icon":"idle","tooltip":"t","items":[)" + open +
           R"({"kind":"item","id":"i","text":"I","enabled":true})" + close + "]}}";
  };
  const std::string deep = nested(1'000'000);  // far beyond what a recursive copy of it could follow
  const std::string too_deep = ": nesting deeper than 128 levels";
  struct Case {
    std::string name, args, error;
  };
  const Case cases[] = {
      {"start_daemon", R"({"defaultModel":)" + deep + "}",
       "invalid args `defaultModel` for command `start_daemon`" + too_deep},
      {"upgrade_daemon", R"({"defaultModel":)" + deep + "}",
       "invalid args `defaultModel` for command `upgrade_daemon`" + too_deep},
      {"restart_daemon", R"({"defaultModel":)" + deep + "}",
       "invalid args `defaultModel` for command `restart_daemon`" + too_deep},
      {"connect_mcp_client", R"({"client":)" + deep + "}",
       "invalid args `client` for command `connect_mcp_client`" + too_deep},
      {"set_start_minimized", R"({"minimized":)" + deep + "}",
       "invalid args `minimized` for command `set_start_minimized`" + too_deep},
      {"tray_apply", menu(14'000), "invalid args `model` for command `tray_apply`" + too_deep},
      // Submenus have no limit of their own: the 64th level is past the JSON's 128.
      {"tray_apply", menu(64), "invalid args `model` for command `tray_apply`" + too_deep},
      {"start_daemon", "{\"defaultModel\":\"m\"}\0garbage"s,
       "invalid args `defaultModel` for command `start_daemon`: unexpected NUL byte at offset 20"},
      {"set_start_minimized", "{\"minimized\":true}\0garbage"s,
       "invalid args `minimized` for command `set_start_minimized`: unexpected NUL byte at offset 18"},
      {"connect_mcp_client", "{\"client\":\"cursor\"}\0"s,
       "invalid args `client` for command `connect_mcp_client`: unexpected NUL byte at offset 19"},
      {"tray_apply", R"({"model":{"icon":"idle","tooltip":"t","items":[]}})"s + "\0"s + "x",
       "invalid args `model` for command `tray_apply`: unexpected NUL byte at offset 50"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.name, c.args), std::make_pair(false, c.error)) << c.name << " " << c.args.substr(0, 60);
  EXPECT_TRUE(host.job_models.empty());
  EXPECT_FALSE(host.marker);
  EXPECT_FALSE(host.applied);
  EXPECT_TRUE(call("tray_apply", menu(63)).first);
  ASSERT_TRUE(host.applied);
  std::size_t levels = 1;
  for (const tray::TrayItem* e = &host.applied->items.at(0); e->kind == tray::TrayItem::Kind::Submenu; ++levels)
    e = &e->items.at(0);
  EXPECT_EQ(levels, 63u);
}

TEST_F(BridgeTest, DefaultModelIsOptionalAndPassedUnchanged) {
  call("start_daemon", "{}");
  call("start_daemon", R"({"defaultModel":null})");
  call("start_daemon", R"({"defaultModel":""})");
  call("start_daemon", R"({"defaultModel":"none"})");
  std::vector<std::optional<std::string>> expected{std::nullopt, std::nullopt, "", "none"};
  EXPECT_EQ(host.job_models, expected);
  EXPECT_EQ(replies.of("start_daemon{}"),
            std::make_pair(true, std::string(R"({"ok":true,"output":"started","corv":"/bin/corv","installed":false})")));
}

TEST_F(BridgeTest, TaskRepliesMayFollowLaterInlineReplies) {
  std::promise<void> gate;
  host.job_gate = gate.get_future().share();
  EXPECT_TRUE(bridge.dispatch_command({"start_daemon", "{}", replies.to("task")}));
  EXPECT_TRUE(bridge.dispatch_command({"get_start_minimized", "{}", replies.to("inline")}));
  replies.wait_for(1);
  gate.set_value();
  replies.wait_for(2);
  EXPECT_EQ(std::get<0>(replies.list[0]), "inline");
  EXPECT_EQ(std::get<0>(replies.list[1]), "task");
  EXPECT_TRUE(std::get<1>(replies.list[1]));
}

TEST_F(BridgeTest, FailedJobsReplyWithTheRuntimeTextAndLaterCallsWork) {
  EXPECT_EQ(call("start_daemon", R"({"defaultModel":"boom"})"),
            std::make_pair(false, std::string("task `start_daemon` panicked: lock poisoned")));
  EXPECT_EQ(call("restart_daemon"), std::make_pair(false, std::string("task `restart_daemon` panicked")));
  EXPECT_EQ(call("upgrade_daemon"), std::make_pair(false, std::string("corv failed\nline 2")));
  EXPECT_TRUE(call("start_daemon", R"({"defaultModel":"m"})").first);
}

TEST(TaskRuntime, StopCancelsJobsThatNeverStarted) {
  std::promise<void> started, release;
  auto gate = release.get_future().share();
  std::vector<std::string> results;
  std::mutex m;
  auto note = [&](JsonResult r) {
    std::lock_guard l(m);
    results.push_back(r ? r->dump() : r.error());
  };
  {
    TaskRuntime runtime(1);
    run_task(runtime, "first", [&started, gate]() -> JsonResult {
      started.set_value();
      gate.wait();
      return 1;
    }, note);
    run_task(runtime, "second", []() -> JsonResult { return 2; }, note);
    started.get_future().wait();
    runtime.stop();
    run_task(runtime, "third", []() -> JsonResult { return 3; }, note);
    release.set_value();
  }
  EXPECT_EQ(results, (std::vector<std::string>{"task `second` was cancelled", "task `third` was cancelled", "1"}));
}

}  // namespace
}  // namespace corvane::app
