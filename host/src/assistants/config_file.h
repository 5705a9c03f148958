#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system.h"

// Replacing a file that belongs to the user and to another program: never
// half-written, never through a name someone else chose.
namespace corvane::assistants {

// The lock of one configuration file (by its path after links), held around a
// whole edit so that two edits of one file never interleave.
std::unique_lock<std::mutex> lock_config_file(const std::string& target);

enum class ReplaceStep {
  Write,   // creating, writing or flushing the new file
  Rename,  // putting it in place
  Flush,   // flushing the folder after the rename
};

struct ReplaceFailure {
  ReplaceStep step;
  std::string temporary;  // the new file's name
  platform::OsError error;
};

// Writes `bytes` to a new file beside `target` under a fresh name, with
// `mode` (none: the default for new files), flushes it, renames it over
// `target` and flushes the folder. The new file is removed on every failure
// before the rename took place; `target` is then as it was.
std::expected<void, ReplaceFailure> replace_beside(platform::FileSystem& fs, const std::string& target,
                                                   const std::string& bytes, std::optional<unsigned> mode);

}  // namespace corvane::assistants
