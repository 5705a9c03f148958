#pragma once

#include <expected>
#include <optional>
#include <string>

namespace corvane::app {

// The marker `start-minimized` in the given configuration folder; none when the
// folder is unknown.
std::optional<std::string> start_minimized_marker_path(const std::optional<std::string>& config_dir);
std::optional<std::string> start_minimized_marker_path();

// True when the marker is a regular file (links followed); every doubt is false.
bool start_minimized_enabled(const std::optional<std::string>& config_dir);
bool start_minimized_enabled();

// Writes "1\n" to the marker (true) or removes it (false). Errors: "no config
// dir", or the system's text of the failed file operation.
std::expected<void, std::string> set_start_minimized(bool minimized, const std::optional<std::string>& config_dir);
std::expected<void, std::string> set_start_minimized(bool minimized);

}  // namespace corvane::app
