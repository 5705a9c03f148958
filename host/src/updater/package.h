#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace corvane::updater {

// What a package may hold. A package is a POSIX tar archive compressed with
// Brotli, holding only regular files whose names are in `allowed` (no folders,
// no links, no other entry kinds), `required` among them.
struct PackageRules {
  std::vector<std::string> allowed;
  std::string required;
  uint64_t max_unpacked_bytes = 0;  // the decompressed archive, headers included
};

// The rules of an application package on this platform, with `max_unpacked_bytes`.
PackageRules app_package_rules(uint64_t max_unpacked_bytes);

// Unpacks the package read from the open file `fd` (from its start) into the
// existing empty folder `dir`. Files are created new (never through a link),
// executable when the archive marks them so, and flushed to the disk with the
// folder. `on_file` runs after each file is written. On an error the folder may
// hold some files; the caller removes it.
std::expected<void, std::string> unpack_package(int fd, const std::string& dir, const PackageRules& rules,
                                                const std::function<void(const std::string& name)>& on_file = {});

}  // namespace corvane::updater
