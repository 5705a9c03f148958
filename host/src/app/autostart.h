#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

// Launch at log-in on this platform: an XDG autostart entry named after the
// application identifier, starting the running executable (the stable path of
// an updatable installation).
namespace corvane::app {

struct AutostartEntry {
  std::string name;               // Name= of the entry
  std::string identifier;         // the file is "<identifier>.desktop"; also its Icon=
  std::vector<std::string> args;  // arguments after the executable
};

// "$XDG_CONFIG_HOME/autostart" when that is an absolute path, else
// "$HOME/.config/autostart"; none when neither is known.
std::optional<std::string> autostart_dir(const platform::Env& env);

// One word of an Exec value by the Desktop Entry rules: double-quoted when it
// holds a reserved character (with ", `, $ and \ escaped inside), every % written
// %%, then the key file's string escapes (\\, \n, \t, \r) applied.
std::string desktop_exec_word(std::string_view word);

// The entry's text: starts `executable` with the entry's arguments.
std::string autostart_entry_text(const AutostartEntry& entry, std::string_view executable);

// Whether an entry's text leaves it enabled: Hidden=true or
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group disable it.
bool autostart_entry_enabled(std::string_view text);

// Reads, writes and removes the entry. Errors name the step and the path, then
// the system's description ("write <path>: <error> (os error <code>)").
class Autostart {
 public:
  Autostart(platform::System& sys, AutostartEntry entry);

  // The entry's path; none when no configuration folder is known.
  std::optional<std::string> entry_path() const;

  // True when the entry is there and not disabled by the user's desktop.
  std::expected<bool, std::string> is_enabled();
  // Writes the entry for the running executable: a new file under a fresh
  // name beside it, synced, then renamed over it.
  std::expected<void, std::string> enable();
  // Removes the entry; nothing to remove is no error.
  std::expected<void, std::string> disable();

 private:
  platform::System& sys_;
  AutostartEntry entry_;
};

}  // namespace corvane::app
