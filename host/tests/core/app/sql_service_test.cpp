#include "app/sql_service.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <unistd.h>

#include "app/migrations.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::string hex(const Sha384Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Sha384, MatchesFipsVectorsAndMigrationChecksums) {
  EXPECT_EQ(hex(sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(hex(sha384("")),
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
  EXPECT_EQ(hex(sha384("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
                       "qrsmnopqrstnopqrstu")),
            "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039");
  // 111 and 112 bytes straddle the point where the length no longer fits the last block.
  EXPECT_EQ(hex(sha384(std::string(111, 'a'))),
            "3c37955051cb5c3026f94d551d5b5e2ac38d572ae4e07172085fed81f8466b8f90dc23a8ffcdea0b8d8e58e8fdacc80a");
  EXPECT_EQ(hex(sha384(std::string(112, 'a'))),
            "187d4e07cb306103c69967bf544d0dfbe9042577599c73c330abc0cb64c61236d5ed565ee19119d8c31779a38f791fcd");

  const auto& m = chat_migrations();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].sql.size(), 951u);
  EXPECT_EQ(m[1].sql.size(), 51u);
  EXPECT_EQ(m[0].sql.substr(0, 42), "\n            CREATE TABLE conversations (\n");
  EXPECT_EQ(m[0].sql.substr(m[0].sql.size() - 9), "\n        ");
  EXPECT_EQ(m[1].sql, "ALTER TABLE messages ADD COLUMN finish_reason TEXT;");
  EXPECT_EQ(hex(sha384(m[0].sql)),
            "5cfdd280104af859c0b68cb5400a0e2531456241d73309fd06f808bcb6413734c5cc0e50dcfd0f2d42dbd9be61af013a");
  EXPECT_EQ(hex(sha384(m[1].sql)),
            "aee07ed2993240d8b56616bac124d96d2d90ab1c5f24e1eeb3c897d2564ee5057e06b0d62fef97fe8ada6ee1a64646e1");
}

class SqlServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvane-sql-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    folder_ = root_ / "config" / "app.corvane.desktop";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<SqlService> service(std::vector<Migration> migrations = chat_migrations()) {
    std::map<std::string, std::vector<Migration>> m{{std::string(kChatDbUrl), std::move(migrations)}};
    return std::make_unique<SqlService>(std::move(m), [this] { return std::optional<fs::path>(folder_); });
  }

  static SqlService::Result wait(const std::function<void(SqlService::Done)>& op) {
    std::promise<SqlService::Result> p;
    op([&p](SqlService::Result r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  }
  static SqlService::Result load(SqlService& s, const std::string& db = std::string(kChatDbUrl)) {
    return wait([&](auto done) { s.load(db, done); });
  }
  static ordered_json ok(SqlService::Result r) {
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : ordered_json();
  }
  static ordered_json exec(SqlService& s, const std::string& q, json values = json::array()) {
    return ok(wait([&](auto done) { s.execute(std::string(kChatDbUrl), q, values, done); }));
  }
  static ordered_json select(SqlService& s, const std::string& q, json values = json::array()) {
    return ok(wait([&](auto done) { s.select(std::string(kChatDbUrl), q, values, done); }));
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(SqlServiceTest, FreshLoadCreatesFolderFileSchemaAndBookkeeping) {
  auto s = service();
  EXPECT_EQ(ok(load(*s)), "sqlite:corvane.db");
  EXPECT_TRUE(fs::is_regular_file(folder_ / "corvane.db"));

  auto columns = [&](const std::string& table) {
    std::vector<std::string> names;
    for (auto& row : select(*s, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"))
      names.push_back(row["name"]);
    return names;
  };
  EXPECT_EQ(columns("conversations"), (std::vector<std::string>{"id", "title", "model", "target", "system_prompt",
                                                                 "created_at", "updated_at"}));
  EXPECT_EQ(columns("messages"),
            (std::vector<std::string>{"id", "conversation_id", "role", "content", "model", "prompt_tokens",
                                      "completion_tokens", "tok_per_sec", "created_at", "finish_reason"}));
  EXPECT_EQ(select(*s, "SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'idx_messages_conversation'")
                .size(),
            1u);
  auto rows = select(*s,
                     "SELECT version, description, success, length(checksum) AS n, execution_time >= 0 AS timed,"
                     " installed_on IS NOT NULL AS stamped FROM _corvane_migrations ORDER BY version");
  EXPECT_EQ(rows.dump(),
            R"([{"version":1,"description":"conversations and messages","success":1,"n":48,"timed":1,"stamped":1},)"
            R"({"version":2,"description":"messages.finish_reason","success":1,"n":48,"timed":1,"stamped":1}])");
  // A second load of the same database is a no-op answering the URL.
  EXPECT_EQ(ok(load(*s)), "sqlite:corvane.db");
}

TEST_F(SqlServiceTest, VersionOneDatabaseGainsFinishReasonAndKeepsRows) {
  {
    auto s = service({chat_migrations()[0]});
    ok(load(*s));
    exec(*s, "INSERT INTO conversations (title, created_at, updated_at) VALUES ('t', 'a', 'b')");
    exec(*s, "INSERT INTO messages (conversation_id, role, content, created_at) VALUES (1, 'user', 'hi', 'c')");
  }
  auto s = service();
  ok(load(*s));
  EXPECT_EQ(select(*s, "SELECT content, finish_reason FROM messages").dump(),
            R"([{"content":"hi","finish_reason":null}])");
  EXPECT_EQ(select(*s, "SELECT version FROM _corvane_migrations").size(), 2u);
}

TEST_F(SqlServiceTest, RefusesChangedPartialAndMissingMigrationsNamingTheVersion) {
  { auto s = service({chat_migrations()[0]}); ok(load(*s)); }

  // One space more in migration 1: refused, and migration 2 is not applied either.
  std::string changed = std::string(chat_migrations()[0].sql) + " ";
  {
    auto s = service({{1, "conversations and messages", changed}, chat_migrations()[1]});
    auto r = load(*s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "migration 1 was changed after it was applied");
  }
  {
    auto s = service({chat_migrations()[0]});
    ok(load(*s));
    EXPECT_EQ(select(*s, "SELECT version FROM _corvane_migrations").size(), 1u);
  }
  {
    auto s = service();
    ok(load(*s));
  }
  {
    auto s = service({chat_migrations()[0]});
    auto r = load(*s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "migration 2 was applied to this database but is missing from this build");
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "corvane.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "UPDATE _corvane_migrations SET success = 0 WHERE version = 2", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    auto s = service();
    auto r = load(*s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "migration 2 was partially applied");
  }
}

TEST_F(SqlServiceTest, FailingMigrationRollsBackAndKeepsEarlierSchema) {
  auto migrations = chat_migrations();
  migrations.push_back({3, "broken", "CREATE TABLE extra (x INTEGER); INSERT INTO nowhere VALUES (1);"});
  auto s = service(migrations);
  auto r = load(*s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("migration 3 (broken) failed: "), std::string::npos) << r.error();

  auto again = service();
  ok(load(*again));
  EXPECT_EQ(select(*again, "SELECT name FROM sqlite_master WHERE name = 'extra'").size(), 0u);
  EXPECT_EQ(select(*again, "SELECT max(version) AS v FROM _corvane_migrations").dump(), R"([{"v":2}])");
}

TEST_F(SqlServiceTest, ExecuteAndSelectBindValuesAndMapTypes) {
  auto s = service();
  ok(load(*s));
  EXPECT_EQ(exec(*s, "INSERT INTO conversations (title, model, target, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)",
                 json::array({"Hello", nullptr, "mesh", "2026-01-01T00:00:00Z"})),
            ordered_json::array({1, 1}));
  EXPECT_EQ(select(*s, "SELECT id, title, model, target, system_prompt, created_at = updated_at AS same FROM conversations")
                .dump(),
            R"([{"id":1,"title":"Hello","model":null,"target":"mesh","system_prompt":"","same":1}])");

  exec(*s, "INSERT INTO messages (conversation_id, role, content, tok_per_sec, created_at) VALUES (?, ?, ?, ?, ?)",
       json::array({1, "user", "a", 12.5, "t"}));
  exec(*s, "INSERT INTO messages (conversation_id, role, content, created_at) VALUES ($1, 'assistant', $2, 't')",
       json::array({1, "b"}));
  EXPECT_EQ(exec(*s, "UPDATE messages SET model = $1 WHERE conversation_id = $2", json::array({"m", 1})),
            ordered_json::array({2, 2}));  // the last insert id stays the connection's
  EXPECT_EQ(select(*s, "SELECT content, tok_per_sec, x'00ff' AS raw FROM messages WHERE conversation_id = $1 ORDER BY id",
                   json::array({1}))
                .dump(),
            R"([{"content":"a","tok_per_sec":12.5,"raw":[0,255]},{"content":"b","tok_per_sec":null,"raw":[0,255]}])");

  // Deleting a conversation deletes its messages (foreign keys are on).
  EXPECT_EQ(exec(*s, "DELETE FROM conversations WHERE id = $1", json::array({1}))[0], 1);
  EXPECT_EQ(select(*s, "SELECT count(*) AS n FROM messages").dump(), R"([{"n":0}])");

  // A value that looks like SQL stays a value.
  exec(*s, "INSERT INTO conversations (title, created_at, updated_at) VALUES ($1, 'a', 'a')",
       json::array({"x'); DROP TABLE messages; --"}));
  EXPECT_EQ(select(*s, "SELECT title FROM conversations").dump(), R"([{"title":"x'); DROP TABLE messages; --"}])");
  EXPECT_EQ(select(*s, "SELECT count(*) AS n FROM messages").dump(), R"([{"n":0}])");
}

TEST_F(SqlServiceTest, RefusesAttachExtensionsBadUrlsAndMissingValues) {
  auto s = service();
  ok(load(*s));
  auto fails = [&](const std::string& q, json values = json::array()) {
    auto r = wait([&](auto done) { s->execute(std::string(kChatDbUrl), q, values, done); });
    EXPECT_FALSE(r) << q;
    return r ? std::string() : r.error();
  };
  EXPECT_NE(fails("ATTACH DATABASE '" + (root_ / "other.db").string() + "' AS other").find("not authorized"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "other.db"));
  fails("SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')");
  EXPECT_EQ(fails("SELECT $2", json::array({1})), "no value for parameter $2 (1 given)");
  fails("SELECT :name", json::array({1}));

  for (const std::string url : {"sqlite:../escape.db", "sqlite:/tmp/x.db", "mysql:corvane.db", "sqlite:", "corvane.db"}) {
    auto r = load(*s, url);
    EXPECT_FALSE(r) << url;
  }
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "escape.db"));

  auto r = wait([&](auto done) { s->select("sqlite:other.db", "SELECT 1", json::array(), done); });
  EXPECT_EQ(r.error(), "database sqlite:other.db is not loaded");
}

TEST_F(SqlServiceTest, StatementsRunInCallOrderAndCloseComesLast) {
  auto s = service();
  ok(load(*s));
  std::vector<int> order;
  std::mutex m;
  std::promise<void> all;
  std::atomic<int> left = 51;
  auto note = [&](int i) {
    return [&, i](SqlService::Result r) {
      EXPECT_TRUE(r) << (r ? "" : r.error());
      { std::lock_guard lock(m); order.push_back(i); }
      if (--left == 0) all.set_value();
    };
  };
  for (int i = 0; i < 50; ++i)
    s->execute(std::string(kChatDbUrl), "INSERT INTO conversations (title, created_at, updated_at) VALUES ($1, 'a', 'a')",
               json::array({std::to_string(i)}), note(i));
  s->close(std::string(kChatDbUrl), note(50));
  all.get_future().get();
  std::vector<int> expected(51);
  for (int i = 0; i < 51; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);

  auto r = wait([&](auto done) { s->select(std::string(kChatDbUrl), "SELECT 1", json::array(), done); });
  EXPECT_FALSE(r);
  ok(load(*s));
  EXPECT_EQ(select(*s, "SELECT count(*) AS n FROM conversations").dump(), R"([{"n":50}])");
}

TEST_F(SqlServiceTest, CallDecodesThePageArguments) {
  auto s = service();
  auto call = [&](std::string_view cmd, const char* args) {
    return wait([&](auto done) { EXPECT_TRUE(s->call(cmd, json::parse(args), done)); });
  };
  EXPECT_EQ(ok(call("load", R"({"db":"sqlite:corvane.db"})")), "sqlite:corvane.db");
  EXPECT_EQ(ok(call("select", R"({"db":"sqlite:corvane.db","query":"SELECT $1 AS a","values":[7]})")).dump(),
            R"([{"a":7}])");
  EXPECT_EQ(call("execute", R"({"db":"sqlite:corvane.db","query":"SELECT 1","values":{}})").error(),
            "invalid args `values` for command `execute`: expected an array");
  EXPECT_EQ(call("select", R"({"db":"sqlite:corvane.db"})").error(),
            "invalid args `query` for command `select`: expected a string");
  EXPECT_EQ(ok(call("close", "{}")), true);
  EXPECT_FALSE(s->call("drop", json::object(), [](SqlService::Result) { ADD_FAILURE() << "answered"; }));
}

}  // namespace
}  // namespace corvane::app
