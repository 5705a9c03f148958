#include "app/autostart.h"

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "updater/relaunch.h"

namespace corvane::app {

namespace {

using platform::PathStyle;

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The key file's escapes for a string value.
std::string key_file_escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> autostart_dir(const platform::Env& env) {
  auto base = platform::config_home(env);
  if (!base) return std::nullopt;
  return platform::join_path(PathStyle::Posix, *base, "autostart");
}

std::string desktop_exec_word(std::string_view word) {
  std::string quoted;
  if (word.empty() || word.find_first_of(kReserved) != std::string_view::npos) {
    quoted += '"';
    for (char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = word;
  }
  std::string out;
  for (char c : quoted) {
    out += c;
    if (c == '%') out += '%';
  }
  return key_file_escape(out);
}

std::string autostart_entry_text(const AutostartEntry& entry, std::string_view executable) {
  std::string exec = desktop_exec_word(executable);
  for (const std::string& arg : entry.args) exec += " " + desktop_exec_word(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + key_file_escape(entry.name) + "\n"
         "Exec=" + exec + "\n"
         "Icon=" + key_file_escape(entry.identifier) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_entry || eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "Hidden" && (value == "true" || value == "1")) return false;
    if (key == "X-GNOME-Autostart-enabled" && (value == "false" || value == "0")) return false;
  }
  return true;
}

Autostart::Autostart(platform::System& sys, AutostartEntry entry) : sys_(sys), entry_(std::move(entry)) {}

std::optional<std::string> Autostart::entry_path() const {
  auto dir = autostart_dir(sys_.env);
  if (!dir) return std::nullopt;
  return platform::join_path(PathStyle::Posix, *dir, entry_.identifier + ".desktop");
}

std::expected<bool, std::string> Autostart::is_enabled() {
  auto path = entry_path();
  if (!path) return false;
  auto info = sys_.fs.stat(*path);
  if (!info || info->kind != platform::FileKind::Regular) return false;
  auto text = sys_.fs.read_file(*path);
  if (!text) {
    if (text.error().not_found()) return false;
    return std::unexpected("read " + *path + ": " + text.error().text());
  }
  return autostart_entry_enabled(*text);
}

std::expected<void, std::string> Autostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected("no config dir");
  auto exe = sys_.self.executable_path();
  if (!exe || !platform::is_absolute_path(PathStyle::Posix, *exe)) {
    return std::unexpected("cannot find the running executable");
  }
  const std::string dir = *autostart_dir(sys_.env);
  if (auto made = sys_.fs.create_directories(dir); !made) {
    return std::unexpected("create " + dir + ": " + made.error().text());
  }
  // An updatable installation starts from its stable path, so the entry outlives updates.
  const std::string program = updater::stable_program(*exe);
  if (auto written = platform::replace_beside(sys_.fs, *path, autostart_entry_text(entry_, program), 0644); !written)
    return std::unexpected(written.error().text(*path));
  return {};
}

std::expected<void, std::string> Autostart::disable() {
  auto path = entry_path();
  if (!path) return {};
  if (auto removed = sys_.fs.remove(*path); !removed && !removed.error().not_found()) {
    return std::unexpected("remove " + *path + ": " + removed.error().text());
  }
  return {};
}

}  // namespace corvane::app
