#include "assistants/connect.h"

#include <cerrno>
#include <cstdio>

#include "assistants/config_file.h"
#include "assistants/config_json.h"
#include "daemon/common.h"
#include "daemon/install_state.h"
#include "daemon/runner.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "platform/text.h"

namespace corvane::assistants {

namespace {

constexpr std::string_view kServerName = "corvane";

json::Value server_entry(std::string_view corv) {
  json::Value entry = json::Value::object();
  entry.set("command", json::Value::string(std::string(corv)));
  entry.set("args", json::Value::array({json::Value::string("mcp")}));
  return entry;
}

std::string not_json_text(const std::string& reason) {
  return "the existing file is not valid JSON (" + reason + ") — fix it by hand or move it aside";
}

}  // namespace

nlohmann::ordered_json to_json(const ConnectResult& result) {
  const auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(platform::lossy_utf8(*s)) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["path"] = platform::lossy_utf8(result.path);
  j["backup"] = text_or_null(result.backup);
  j["changed"] = result.changed;
  j["output"] = text_or_null(result.output);
  return j;
}

std::string shell_quote(std::string_view text) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+:@").find(c) != std::string_view::npos;
  };
  bool all_plain = true;
  for (char c : text) all_plain = all_plain && plain(c);
  if (all_plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string claude_add_hint(std::string_view corv) {
  return "claude mcp add --scope user corvane -- " + shell_quote(corv) + " mcp";
}

std::expected<std::string, std::string> with_server_entry(std::string_view old_text, std::string_view corv) {
  json::Value root = json::Value::object();
  if (!platform::trim_unicode(old_text).empty()) {
    auto parsed = json::parse(old_text);
    if (!parsed) return std::unexpected(not_json_text(parsed.error()));
    if (!parsed->is_object()) return std::unexpected("the existing file is not a JSON object");
    root = std::move(*parsed);
  }
  json::Value* servers = root.find("mcpServers");
  if (servers == nullptr) {
    root.set("mcpServers", json::Value::object());
    servers = root.find("mcpServers");
  } else if (!servers->is_object()) {
    return std::unexpected("\"mcpServers\" in the existing file is not an object");
  }
  json::Value* entry = servers->find(kServerName);
  if (entry != nullptr && entry->is_object()) {
    entry->set("command", json::Value::string(std::string(corv)));
    entry->set("args", json::Value::array({json::Value::string("mcp")}));
  } else {
    servers->set(kServerName, server_entry(corv));
  }
  return json::write_pretty(root) + "\n";
}

std::expected<ClaudeRun, std::string> run_claude_cli(platform::System& sys, const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds time_limit) {
  // Where the command line's own installers put it and its interpreter. An
  // empty PATH adds nothing: an empty entry would search the working folder.
  std::string path = "/opt/homebrew/bin:/usr/local/bin:" +
                     daemon::detail::join(daemon::detail::profile_dir(sys.env), ".local/bin");
  if (auto old = sys.env.get("PATH"); old && !old->empty()) path += ":" + platform::lossy_utf8(*old);

  platform::RunRequest request{program, args, time_limit, {{"PATH", path}}};
  auto r = sys.runner.run(request);
  if (!r) return std::unexpected(daemon::run_error_text(program, args, r.error().text()));
  if (r->timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    return std::unexpected(daemon::run_error_text(
        program, args, "no answer within " + std::to_string(seconds) + " s; the program was stopped"));
  }
  return ClaudeRun{r->success(), std::string(platform::trim_unicode(daemon::joined_output(*r)))};
}

namespace {

using Job = std::expected<ConnectResult, std::string>;

// How many times an edit starts again when another program changed the file
// between its reading and the rename.
constexpr int kEditAttempts = 4;

// A program that saves in place empties the file, then writes it: a read in
// between finds it empty or cut short. Such a read counts only once the file
// has stayed as it is for kSettleQuiet (by its time of change, or as watched
// every kSettleStep), for at most kSettleLimit.
constexpr std::chrono::milliseconds kSettleQuiet{1000};
constexpr std::chrono::milliseconds kSettleStep{50};
constexpr std::chrono::milliseconds kSettleLimit{10000};

// What a read taken halfway through a save in place may look like.
bool maybe_half_written(const std::string& bytes) {
  if (!platform::is_valid_utf8(bytes)) return true;
  return platform::trim_unicode(bytes).empty() || !json::parse(bytes);
}

bool same_read(const platform::RegularFile& a, const platform::RegularFile& b) {
  return a.device == b.device && a.inode == b.inode && a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns &&
         a.bytes == b.bytes;
}

std::chrono::nanoseconds since_changed(const platform::RegularFile& file) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now) - std::chrono::nanoseconds(file.mtime_ns);
}

// The file's bytes and facts, none when it does not exist; a read that may be
// part of another program's save is taken again once the file has settled.
std::expected<std::optional<platform::RegularFile>, std::string> read_config(platform::System& sys,
                                                                             const std::string& path,
                                                                             const std::string& target) {
  const auto start = sys.clock.now();
  auto quiet_since = start;
  std::optional<platform::RegularFile> last;
  for (;;) {
    auto read = sys.fs.read_regular_file(target, kConfigReadLimit);
    if (!read) {
      if (read.error().not_found()) return std::nullopt;
      return std::unexpected("read " + path + ": " + read.error().text());
    }
    if (!maybe_half_written(read->bytes)) return std::move(*read);
    const auto now = sys.clock.now();
    if (!last || !same_read(*last, *read)) quiet_since = now;
    last = std::move(*read);
    if (since_changed(*last) >= kSettleQuiet || now - quiet_since >= kSettleQuiet) break;
    if (now - start >= kSettleLimit)
      return std::unexpected("read " + path + ": another program is still writing the file; try again when it is done");
    sys.clock.sleep_for(kSettleStep);
  }
  if (!platform::is_valid_utf8(last->bytes))
    return std::unexpected("read " + path + ": stream did not contain valid UTF-8");
  return last;
}

std::string mode_text(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Why the user protected the file from changes, by its owner and mode bits
// (access() lets root write anything); none when it may be replaced.
std::optional<std::string> read_only_reason(const platform::RegularFile& file, unsigned user) {
  if (file.owner != user) return "the file is read-only (owned by another user)";
  if ((file.mode & 0200) == 0) return "the file is read-only (mode " + mode_text(file.mode) + ")";
  return std::nullopt;
}

// Why no file may be made in a folder, none when they may. Root, whom the
// kernel lets write anywhere, is held to the folder's owner and mode as to a
// file's.
std::optional<std::string> folder_refusal(platform::System& sys, const std::string& folder) {
  const auto info = sys.fs.stat(folder);
  if (!info) return std::nullopt;  // what keeps it from being read shows when it is written to
  const unsigned user = sys.self.user_id();
  const auto allowed = sys.fs.may_write_in(folder);
  if (allowed && (user != 0 || (info->owner == user && (info->mode & 0200) != 0))) return std::nullopt;
  if (!allowed && allowed.error().code != EACCES && allowed.error().code != EPERM)
    return "the folder " + folder + " cannot be written to (" + allowed.error().text() + ")";
  if (info->owner != user) return "the folder " + folder + " is read-only (owned by another user)";
  return "the folder " + folder + " is read-only (mode " + mode_text(info->mode) + ")";
}

// The nearest folder of `folder` and its ancestors that exists.
std::string nearest_existing(platform::System& sys, std::string folder) {
  while (!sys.fs.is_directory(folder)) {
    const auto parent = platform::parent_path(platform::kNativeStyle, folder);
    if (!parent || parent->empty() || *parent == folder) break;
    folder = *parent;
  }
  return folder;
}

std::string failure_text(const platform::ReplaceFailure& failure, const std::string& path) {
  switch (failure.step) {
    case platform::ReplaceStep::Backup: return "back up to " + path + ".bak: " + failure.error.text();
    case platform::ReplaceStep::Write: return "write " + path + ".tmp: " + failure.error.text();
    default: return failure.text(path);
  }
}

Job connect_file(platform::System& sys, const std::string& path, const std::string& corv) {
  auto target = sys.fs.resolve_links(path);
  if (!target) return std::unexpected("read " + path + ": " + target.error().text());
  const auto lock = lock_config_file(*target);

  // The assistant may save its file while the edit runs: the edit starts again
  // from what it saved rather than replace it.
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    auto old = read_config(sys, path, *target);
    if (!old) return std::unexpected(old.error());
    auto text = with_server_entry(*old ? std::string_view((*old)->bytes) : std::string_view(), corv);
    if (!text) return std::unexpected(text.error());
    if (*old && (*old)->bytes == *text) return ConnectResult{path, std::nullopt, false, std::nullopt};
    if (*old) {
      if (auto why = read_only_reason(**old, sys.self.user_id())) return std::unexpected("write " + path + ": " + *why);
    }

    const auto folder = platform::parent_path(platform::kNativeStyle, path);
    if (folder && !folder->empty() && !sys.fs.is_directory(*folder)) {
      if (auto why = folder_refusal(sys, nearest_existing(sys, *folder)))
        return std::unexpected("create " + *folder + ": " + *why);
      if (auto made = sys.fs.create_directories(*folder); !made)
        return std::unexpected("create " + *folder + ": " + made.error().text());
    }
    // The backup goes beside the user's path, the new file beside the file a link leads to.
    const std::optional<std::string> backup = *old ? std::optional(path + ".bak") : std::nullopt;
    std::vector<std::string> written_in{platform::folder_of(*target)};
    if (backup && platform::folder_of(path) != written_in.front()) written_in.push_back(platform::folder_of(path));
    for (const auto& into : written_in) {
      if (auto why = folder_refusal(sys, into)) return std::unexpected("write " + path + ": " + *why);
    }

    // The new files get the old file's permissions: a private configuration stays private.
    const std::optional<unsigned> mode = *old ? std::optional((*old)->mode & 0777) : std::nullopt;
    // A link stays a link: the file it leads to is the one replaced.
    if (auto replaced = platform::replace_unchanged(sys.fs, *target, *text, mode, *old, backup); !replaced) {
      if (replaced.error().step == platform::ReplaceStep::Check) continue;
      return std::unexpected(failure_text(replaced.error(), path));
    }
    return ConnectResult{path, backup, true, std::nullopt};
  }
  return std::unexpected("rename into " + path + ": another program kept changing the file; it was left as it is");
}

// The "corvane" entry of Claude Code's user configuration, when the file reads
// as JSON and has one.
std::optional<json::Value> registered_entry(platform::System& sys, const std::string& path) {
  auto read = sys.fs.read_regular_file(path, kConfigReadLimit);
  if (!read || !platform::is_valid_utf8(read->bytes)) return std::nullopt;
  auto root = json::parse(read->bytes);
  if (!root || !root->is_object()) return std::nullopt;
  const json::Value* servers = root->find("mcpServers");
  if (servers == nullptr || !servers->is_object()) return std::nullopt;
  const json::Value* entry = servers->find(kServerName);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

// The command line of an entry that `claude mcp add` can write again as it
// was: a command with string arguments, nothing else but the stdio type and
// an empty environment.
std::optional<std::vector<std::string>> plain_command(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  std::vector<std::string> command_line;
  const json::Value* command = entry.find("command");
  if (command == nullptr || !command->is_string() || command->text.empty()) return std::nullopt;
  command_line.push_back(command->text);
  for (const auto& m : entry.members) {
    if (m.key == "command") continue;
    if (m.key == "args" && m.value.is_array()) {
      for (const auto& a : m.value.items) {
        if (!a.is_string()) return std::nullopt;
        command_line.push_back(a.text);
      }
    } else if (m.key == "type" && m.value.is_string() && m.value.text == "stdio") {
    } else if (m.key == "env" && m.value.is_object() && m.value.members.empty()) {
    } else {
      return std::nullopt;
    }
  }
  return command_line;
}

std::vector<std::string> add_args(const std::vector<std::string>& command_line) {
  std::vector<std::string> args{"mcp", "add", "--scope", "user", std::string(kServerName), "--"};
  args.insert(args.end(), command_line.begin(), command_line.end());
  return args;
}

Job connect_claude_code(platform::System& sys, const std::string& path, const std::string& corv) {
  const auto claude = find_claude_cli(sys);
  if (!claude) return std::unexpected("claude not found — run this in a terminal: " + claude_add_hint(corv));
  const auto lock = lock_config_file(sys.fs.resolve_links(path).value_or(path));

  std::string output;
  const auto previous = registered_entry(sys, path);
  // After a failed registration: put back the entry the removal took away, or say it is gone.
  const auto previous_fate = [&]() -> std::string {
    if (!previous || registered_entry(sys, path)) return "";
    if (const auto command_line = plain_command(*previous)) {
      auto again = run_claude_cli(sys, *claude, add_args(*command_line));
      if (again && again->success) return "\nThe previous \"corvane\" entry was put back.";
      return "\nThe previous \"corvane\" entry was removed and could not be put back.";
    }
    return "\nThe previous \"corvane\" entry was removed.";
  };

  if (previous) {
    auto removed = run_claude_cli(sys, *claude, {"mcp", "remove", "--scope", "user", std::string(kServerName)});
    if (!removed) return std::unexpected(removed.error() + previous_fate());
    output += removed->output + "\n";
  }
  auto added = run_claude_cli(sys, *claude, add_args({corv, "mcp"}));
  if (!added) return std::unexpected(added.error() + previous_fate());
  output += added->output;
  if (!added->success) {
    return std::unexpected("claude mcp add failed: " + added->output + "\nRun it by hand: " + claude_add_hint(corv) +
                           previous_fate());
  }
  return ConnectResult{path, std::nullopt, true, std::string(platform::trim_unicode(output))};
}

}  // namespace

std::expected<ConnectResult, std::string> connect_client_job(platform::System& sys, McpClient client,
                                                             const std::string& path, const std::string& corv) {
  if (client == McpClient::ClaudeCode) return connect_claude_code(sys, path, corv);
  return connect_file(sys, path, corv);
}

std::expected<ConnectResult, std::string> connect_mcp_client(platform::System& sys, const ClientFolders& folders,
                                                             McpClient client) {
  const auto corv = daemon::cli_to_use(sys);
  if (!corv) return std::unexpected("corv not found — install the daemon first");
  auto path = client_config_path(client, folders);
  if (!path) return std::unexpected(path.error());
  return connect_client_job(sys, client, *path, *corv);
}

}  // namespace corvane::assistants
