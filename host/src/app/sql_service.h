#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/migrations.h"

namespace corvane::app {

// The page's SQL service: databases named "sqlite:<file>" live as <file> in
// the application's configuration folder. Each open database has a worker
// thread of its own that runs its statements one after another in call order.
//
// Every operation answers once through `done`, on that database's worker
// thread (or on the calling thread when it fails before reaching one). The
// caller marshals the result to wherever it needs it.
class SqlService {
 public:
  using Result = std::expected<nlohmann::ordered_json, std::string>;
  using Done = std::function<void(Result)>;
  using FolderResolver = std::function<std::optional<std::filesystem::path>()>;

  // `folder` resolves the configuration folder (platform::app_config_dir by
  // default); `migrations` maps a database URL to the migrations its load applies.
  explicit SqlService(std::map<std::string, std::vector<Migration>> migrations, FolderResolver folder = {});
  ~SqlService();  // closes every database after its queued statements

  SqlService(const SqlService&) = delete;
  SqlService& operator=(const SqlService&) = delete;

  // Creates the folder and the file when missing, opens the database and
  // migrates it; answers the URL itself. Loading an open database again answers
  // at once without touching it.
  void load(const std::string& db, Done done);
  // Runs every statement of `query`; answers [rowsAffected, lastInsertId].
  void execute(const std::string& db, const std::string& query, const nlohmann::json& values, Done done);
  // Runs one statement; answers an array of rows, each an object keyed by
  // column name in column order.
  void select(const std::string& db, const std::string& query, const nlohmann::json& values, Done done);
  // Closes one database, or all when `db` is none; answers true.
  void close(const std::optional<std::string>& db, Done done);

  // The service commands as the page names them ("load", "execute", "select",
  // "close"), with the page's argument object ({db, query, values}). False,
  // with nothing answered, for any other command.
  bool call(std::string_view command, const nlohmann::json& args, Done done);

 private:
  class Connection;
  std::shared_ptr<Connection> find(const std::string& db);

  std::map<std::string, std::vector<Migration>> migrations_;
  FolderResolver folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> open_;
  std::vector<std::shared_ptr<Connection>> retired_;
};

}  // namespace corvane::app
