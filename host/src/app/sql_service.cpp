#include "app/sql_service.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <set>
#include <thread>

#include "platform/folders.h"

namespace corvane::app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kBookkeepingTable = "_corvane_migrations";

std::string sqlite_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// "sqlite:corvane.db" -> "corvane.db". Only a plain file name is accepted, so
// the page cannot reach files outside the configuration folder.
std::expected<std::string, std::string> file_name_of(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || url.substr(0, colon) != "sqlite")
    return std::unexpected("invalid database url `" + url + "`: expected sqlite: followed by a file name");
  std::string name = url.substr(colon + 1);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return std::unexpected("invalid database url `" + url + "`: expected sqlite: followed by a file name");
  return name;
}

int deny_attach(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// Parameters written $N (or ?N, :N, @N) take the Nth value; a bare ? takes the
// value at its own position.
std::expected<void, std::string> bind_values(sqlite3_stmt* stmt, const json& values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    size_t index = static_cast<size_t>(i);
    if (name != nullptr) {
      std::string_view digits(name + 1);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 6)
        return std::unexpected(std::string("unsupported parameter ") + name + "; use $1, $2, ...");
      index = std::stoul(std::string(digits));
    }
    if (index == 0 || index > values.size())
      return std::unexpected("no value for parameter " + (name ? std::string(name) : "?" + std::to_string(i)) +
                             " (" + std::to_string(values.size()) + " given)");
    const json& v = values[index - 1];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case json::value_t::null: rc = sqlite3_bind_null(stmt, i); break;
      case json::value_t::boolean: rc = sqlite3_bind_int64(stmt, i, v.get<bool>() ? 1 : 0); break;
      case json::value_t::number_integer: rc = sqlite3_bind_int64(stmt, i, v.get<int64_t>()); break;
      case json::value_t::number_unsigned: {
        const auto u = v.get<uint64_t>();
        rc = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? sqlite3_bind_int64(stmt, i, static_cast<int64_t>(u))
                 : sqlite3_bind_double(stmt, i, static_cast<double>(u));
        break;
      }
      case json::value_t::number_float: rc = sqlite3_bind_double(stmt, i, v.get<double>()); break;
      case json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      default: {  // arrays and objects are stored as their JSON text
        const std::string s = v.dump();
        rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(sqlite3_db_handle(stmt)));
  }
  return {};
}

ordered_json column_value(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, col);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      ordered_json bytes = ordered_json::array();
      for (int k = 0, n = sqlite3_column_bytes(stmt, col); k < n; ++k) bytes.push_back(p[k]);
      return bytes;
    }
    default: return nullptr;
  }
}

struct RunTotals {
  int64_t rows_affected = 0;
  ordered_json rows = ordered_json::array();
};

// Runs every statement of `query` with the same values; keeps the rows when asked.
std::expected<RunTotals, std::string> run_all(sqlite3* db, const std::string& query, const json& values, bool keep_rows) {
  RunTotals totals;
  const char* rest = query.c_str();
  const char* end = rest + query.size();
  while (rest < end) {
    Stmt stmt;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, rest, static_cast<int>(end - rest), &stmt.s, &tail) != SQLITE_OK)
      return std::unexpected(sqlite_error(db));
    rest = tail;
    if (stmt.s == nullptr) continue;  // blank text or a comment
    if (auto bound = bind_values(stmt.s, values); !bound) return std::unexpected(bound.error());
    const int64_t before = sqlite3_total_changes64(db);
    const int columns = sqlite3_column_count(stmt.s);
    int rc;
    while ((rc = sqlite3_step(stmt.s)) == SQLITE_ROW) {
      if (!keep_rows) continue;
      ordered_json row = ordered_json::object();
      for (int c = 0; c < columns; ++c) row[sqlite3_column_name(stmt.s, c)] = column_value(stmt.s, c);
      totals.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(db));
    if (sqlite3_total_changes64(db) != before) totals.rows_affected += sqlite3_changes64(db);
  }
  return totals;
}

std::expected<void, std::string> exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
  std::string text = err ? err : sqlite_error(db);
  sqlite3_free(err);
  return std::unexpected(text);
}

std::expected<void, std::string> migrate(sqlite3* db, const std::vector<Migration>& migrations) {
  const std::string table = kBookkeepingTable;
  if (auto r = exec(db, "CREATE TABLE IF NOT EXISTS " + table +
                            " (version INTEGER PRIMARY KEY, description TEXT NOT NULL,"
                            " installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,"
                            " success BOOLEAN NOT NULL, checksum BLOB NOT NULL,"
                            " execution_time INTEGER NOT NULL)");
      !r)
    return std::unexpected("cannot create the migration table: " + r.error());

  struct Applied {
    bool success;
    std::string checksum;
  };
  std::map<int64_t, Applied> applied;
  {
    Stmt stmt;
    if (sqlite3_prepare_v2(db, ("SELECT version, success, checksum FROM " + table + " ORDER BY version").c_str(), -1,
                           &stmt.s, nullptr) != SQLITE_OK)
      return std::unexpected(sqlite_error(db));
    int rc;
    while ((rc = sqlite3_step(stmt.s)) == SQLITE_ROW) {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt.s, 2));
      applied[sqlite3_column_int64(stmt.s, 0)] = {
          sqlite3_column_int64(stmt.s, 1) != 0,
          std::string(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(stmt.s, 2)))};
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(db));
  }

  std::map<int64_t, const Migration*> known;
  for (const auto& m : migrations) known[m.version] = &m;
  for (const auto& [version, row] : applied)
    if (!row.success) return std::unexpected("migration " + std::to_string(version) + " was partially applied");
  for (const auto& [version, row] : applied)
    if (!known.contains(version))
      return std::unexpected("migration " + std::to_string(version) +
                             " was applied to this database but is missing from this build");
  // Every changed text is found before anything is applied.
  for (const auto& [version, m] : known) {
    auto it = applied.find(version);
    if (it == applied.end()) continue;
    const auto digest = sha384(m->sql);
    if (it->second.checksum != std::string(reinterpret_cast<const char*>(digest.data()), digest.size()))
      return std::unexpected("migration " + std::to_string(version) + " was changed after it was applied");
  }

  for (const auto& [version, m] : known) {
    if (applied.contains(version)) continue;
    const std::string name = "migration " + std::to_string(version) + " (" + m->description + ")";
    const auto started = std::chrono::steady_clock::now();
    if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) return std::unexpected(name + " failed: " + r.error());
    auto step = exec(db, std::string(m->sql));
    if (step) {
      Stmt stmt;
      const auto digest = sha384(m->sql);
      if (sqlite3_prepare_v2(db,
                             ("INSERT INTO " + table +
                              " (version, description, success, checksum, execution_time) VALUES (?1, ?2, 1, ?3, -1)")
                                 .c_str(),
                             -1, &stmt.s, nullptr) != SQLITE_OK ||
          sqlite3_bind_int64(stmt.s, 1, version) != SQLITE_OK ||
          sqlite3_bind_text(stmt.s, 2, m->description.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
          sqlite3_bind_blob(stmt.s, 3, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
          sqlite3_step(stmt.s) != SQLITE_DONE)
        step = std::unexpected(sqlite_error(db));
    }
    if (step) step = exec(db, "COMMIT");
    if (!step) {
      exec(db, "ROLLBACK");
      return std::unexpected(name + " failed: " + step.error());
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    exec(db, "UPDATE " + table + " SET execution_time = " + std::to_string(elapsed) +
                 " WHERE version = " + std::to_string(version));
  }
  return {};
}

}  // namespace

// One database and the worker thread that runs its statements in order.
class SqlService::Connection {
 public:
  using Job = std::function<void(Connection&)>;

  explicit Connection(std::string url) : url_(std::move(url)), worker_([this] { loop(); }) {}
  ~Connection() { finish(); }

  const std::string& url() const { return url_; }
  sqlite3* handle() const { return db_; }

  // Queues a job; jobs run one after another on the worker thread.
  void post(Job job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    cv_.notify_one();
  }

  // Queues the close: the handle is released after every job queued before it.
  void post_close(std::function<void()> after) {
    post([after = std::move(after)](Connection& c) {
      c.close_handle();
      if (after) after();
    });
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_one();
  }

  void finish() {
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();  // released by its own last job; the loop ends on its own
    else
      worker_.join();
  }

  std::expected<void, std::string> open(const std::filesystem::path& file, const std::vector<Migration>& migrations) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      std::string err = "cannot open " + file.string() + ": " + sqlite_error(db_);
      close_handle();
      return std::unexpected(err);
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_set_authorizer(db_, deny_attach, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    if (auto r = exec(db_, "PRAGMA foreign_keys = ON"); !r) {
      close_handle();
      return std::unexpected(r.error());
    }
    if (auto r = migrate(db_, migrations); !r) {
      close_handle();
      return r;
    }
    return {};
  }

  void close_handle() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  void loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job(*this);
    }
  }

  std::string url_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts after the members it uses
};

SqlService::SqlService(std::map<std::string, std::vector<Migration>> migrations, FolderResolver folder)
    : migrations_(std::move(migrations)), folder_(std::move(folder)) {
  if (!folder_) folder_ = []() -> std::optional<std::filesystem::path> {
      auto dir = platform::app_config_dir();
      if (!dir) return std::nullopt;
      return std::filesystem::path(*dir);
    };
}

SqlService::~SqlService() {
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [url, c] : open_) {
      c->post_close({});
      all.push_back(c);
    }
    open_.clear();
    for (auto& c : retired_) all.push_back(c);
    retired_.clear();
  }
  for (auto& c : all) c->finish();
}

std::shared_ptr<SqlService::Connection> SqlService::find(const std::string& db) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(db);
  return it == open_.end() ? nullptr : it->second;
}

void SqlService::load(const std::string& db, Done done) {
  auto name = file_name_of(db);
  if (!name) return done(std::unexpected(name.error()));
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(db); it != open_.end()) {
      it->second->post([db, done](Connection&) { done(ordered_json(db)); });
      return;
    }
    conn = std::make_shared<Connection>(db);
    open_[db] = conn;
  }
  auto it = migrations_.find(db);
  const std::vector<Migration> migrations = it == migrations_.end() ? std::vector<Migration>{} : it->second;
  conn->post([this, db, file = *name, migrations, done](Connection& c) {
    auto folder = folder_();
    std::expected<void, std::string> opened;
    if (!folder) {
      opened = std::unexpected("no configuration folder");
    } else {
      std::error_code ec;
      std::filesystem::create_directories(*folder, ec);
      if (ec)
        opened = std::unexpected("cannot create " + folder->string() + ": " + ec.message());
      else
        opened = c.open(*folder / file, migrations);
    }
    if (opened) return done(ordered_json(db));
    {
      // A failed load leaves nothing open; the next load tries afresh.
      std::lock_guard lock(mutex_);
      if (auto found = open_.find(db); found != open_.end() && found->second.get() == &c) {
        found->second->post_close({});
        retired_.push_back(found->second);
        open_.erase(found);
      }
    }
    done(std::unexpected(opened.error()));
  });
}

namespace {

std::string not_loaded(const std::string& db) { return "database " + db + " is not loaded"; }

}  // namespace

void SqlService::execute(const std::string& db, const std::string& query, const json& values, Done done) {
  auto conn = find(db);
  if (!conn) return done(std::unexpected(not_loaded(db)));
  conn->post([query, values, db, done](Connection& c) {
    if (!c.handle()) return done(std::unexpected(not_loaded(db)));
    auto r = run_all(c.handle(), query, values, false);
    if (!r) return done(std::unexpected(r.error()));
    done(ordered_json::array({r->rows_affected, sqlite3_last_insert_rowid(c.handle())}));
  });
}

void SqlService::select(const std::string& db, const std::string& query, const json& values, Done done) {
  auto conn = find(db);
  if (!conn) return done(std::unexpected(not_loaded(db)));
  conn->post([query, values, db, done](Connection& c) {
    if (!c.handle()) return done(std::unexpected(not_loaded(db)));
    auto r = run_all(c.handle(), query, values, true);
    if (!r) return done(std::unexpected(r.error()));
    done(std::move(r->rows));
  });
}

void SqlService::close(const std::optional<std::string>& db, Done done) {
  std::vector<std::shared_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    if (db) {
      auto it = open_.find(*db);
      if (it == open_.end()) return done(std::unexpected(not_loaded(*db)));
      closing.push_back(it->second);
      open_.erase(it);
    } else {
      for (auto& [url, c] : open_) closing.push_back(c);
      open_.clear();
    }
    for (auto& c : closing) retired_.push_back(c);
  }
  if (closing.empty()) return done(ordered_json(true));
  auto remaining = std::make_shared<std::atomic<size_t>>(closing.size());
  for (auto& c : closing)
    c->post_close([remaining, done] {
      if (--*remaining == 0) done(ordered_json(true));
    });
}

bool SqlService::call(std::string_view command, const json& args, Done done) {
  auto text = [&](const char* key) -> std::expected<std::string, std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
      return std::unexpected(std::string("invalid args `") + key + "` for command `" + std::string(command) +
                             "`: expected a string");
    return args[key].get<std::string>();
  };
  auto values = [&]() -> std::expected<json, std::string> {
    if (!args.is_object() || !args.contains("values") || args["values"].is_null()) return json::array();
    if (!args["values"].is_array())
      return std::unexpected("invalid args `values` for command `" + std::string(command) + "`: expected an array");
    return args["values"];
  };
  if (command == "load") {
    auto db = text("db");
    if (!db) done(std::unexpected(db.error()));
    else load(*db, std::move(done));
    return true;
  }
  if (command == "execute" || command == "select") {
    auto db = text("db");
    auto query = db ? text("query") : std::unexpected(db.error());
    auto vals = query ? values() : std::unexpected(query.error());
    if (!vals) done(std::unexpected(vals.error()));
    else if (command == "execute") execute(*db, *query, *vals, std::move(done));
    else select(*db, *query, *vals, std::move(done));
    return true;
  }
  if (command == "close") {
    if (!args.is_object() || !args.contains("db") || args["db"].is_null()) {
      close(std::nullopt, std::move(done));
    } else if (auto db = text("db"); !db) {
      done(std::unexpected(db.error()));
    } else {
      close(*db, std::move(done));
    }
    return true;
  }
  return false;
}

}  // namespace corvane::app
