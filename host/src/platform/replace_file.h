#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/system.h"

namespace corvane::platform {

struct ReplacePolicy {
  int attempts;
  std::chrono::milliseconds pause;
};

// Moves `temporary` over `target`. When the target cannot be replaced with a
// retryable error (a program runs from it), the target is moved aside to
// aside_name(attempt) and the move retried; the moved-aside file is deleted when
// possible. Attempts are `policy.pause` apart. The error is the first one that
// is not retryable, or the last one of the final attempt. The temporary file is
// left where it is on failure.
std::expected<void, OsError> replace_file(FileSystem& fs, Clock& clock, const std::string& temporary,
                                          const std::string& target,
                                          const std::function<std::string(int attempt)>& aside_name,
                                          ReplacePolicy policy);

// Eight random letters and digits, for a file name nobody else chose.
std::string fresh_suffix();

// The folder a file is in: "." for a bare name.
std::string folder_of(const std::string& path);

enum class ReplaceStep {
  Write,    // creating, writing or flushing the new file
  Check,    // the target was not (or no longer) the file the caller expected
  Rename,   // putting it in place
  Flush,    // flushing the folder after the rename
  Backup,   // writing the backup, putting it in place or flushing its folder
  PutBack,  // giving back the place of a file another program saved meanwhile
};

struct ReplaceFailure {
  ReplaceStep step;
  std::string temporary;  // the new file's name; for PutBack, where the other program's file is
  std::string folder;     // the target's folder
  OsError error;          // none for Check

  // "write <temporary>: <error>", "rename into <target>: <error>", "flush
  // <folder>: <error>" or "back up <target>: <error>", with `target` as the
  // caller names it.
  std::string text(const std::string& target) const;
};

// Replaces a file that belongs to the user and maybe to another program:
// never half-written, never through a name someone else chose. Writes `bytes`
// to a new file beside `target` under a fresh name, with `mode` (none: the
// default for new files), flushes it and renames it over `target`, then
// flushes the folder. The new file is removed on every failure before the
// rename took place; `target` is then as it was.
std::expected<void, ReplaceFailure> replace_beside(FileSystem& fs, const std::string& target,
                                                   const std::string& bytes, std::optional<unsigned> mode);

// Replaces a file that another program may save at any moment, and only while
// it is still `expected` (as read, times included; none: it must not exist).
// In order: with `backup`, the expected bytes are written under that name
// (the previous backup is kept aside until the end); the new file is written
// beside `target` and flushed; the target is compared to `expected` and at
// once swapped with the new file, so that the file taken out can be looked at
// again. When another program wrote to it or saved a file of its own there
// in between, that file gets its place back. Both ways the answer is a Check
// failure, with the target and the backup as they were. Where the file system
// cannot swap names, the new file is renamed over the target after the check.
// A failure to write the new file or to rename it leaves the backup in place.
std::expected<void, ReplaceFailure> replace_unchanged(FileSystem& fs, const std::string& target,
                                                      const std::string& bytes, std::optional<unsigned> mode,
                                                      const std::optional<RegularFile>& expected,
                                                      const std::optional<std::string>& backup = std::nullopt);

}  // namespace corvane::platform
