#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::manifest {

// One interface file stored in the executable: its page path and its bytes as
// one raw Brotli stream.
struct EmbeddedEntry {
  const char* key;
  const unsigned char* data;
  std::size_t size;
};

// The table generated at build time from the interface build's output.
std::span<const EmbeddedEntry> embedded_table();

// Handle to the embedded interface files.
class EmbeddedFiles {
 public:
  explicit EmbeddedFiles(std::span<const EmbeddedEntry> table);

  // Hook for the shell when the application is set up; does nothing.
  void attach() const {}
  // The file stored under exactly `key`, decompressed; none when no key matches
  // or the stored bytes do not decode.
  std::optional<std::string> file_bytes(std::string_view key) const;
  // Every entry in stored order, still compressed.
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> all_files() const;
  // Content-security hashes: the one that applies to every page, then the
  // page's own (there are none).
  std::vector<std::string> page_hashes(std::string_view key) const;

  bool contains(std::string_view key) const;

 private:
  const EmbeddedEntry* find(std::string_view key) const;
  std::span<const EmbeddedEntry> table_;
};

// What the page scheme answers for one request.
struct ServedFile {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The table key a request path names, before the fall-backs: trailing "/"
// dropped, percent-decoded, empty becomes "index.html", "\" separates too.
std::string request_key(std::string_view url_path);
// The first of key, key + ".html", key + "/index.html", "/index.html" that the
// table holds.
std::string resolve_key(const EmbeddedFiles& files, std::string_view url_path);
// Content type from the key's extension, else from the first bytes.
std::string content_type_for(std::string_view key, std::string_view bytes);
// Serves one request path: 200 with the file, or 500 with a plain-text error.
ServedFile serve_path(const EmbeddedFiles& files, std::string_view url_path);

}  // namespace corvane::manifest
