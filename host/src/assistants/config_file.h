#pragma once

#include <mutex>
#include <string>

// The lock around an edit of a configuration file that belongs to the user and
// to another program; the file itself is replaced with platform::replace_unchanged.
namespace corvane::assistants {

// The lock of one configuration file (by its path after links), held around a
// whole edit so that two edits of one file never interleave.
std::unique_lock<std::mutex> lock_config_file(const std::string& target);

}  // namespace corvane::assistants
