#include "manifest/embedded_files.h"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace corvane::manifest {

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedEntry> table) : table_(table) {}

const EmbeddedEntry* EmbeddedFiles::find(std::string_view key) const {
  for (const auto& e : table_) {
    if (e.key != nullptr && key == e.key) return &e;
  }
  return nullptr;
}

bool EmbeddedFiles::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> EmbeddedFiles::file_bytes(std::string_view key) const {
  const EmbeddedEntry* e = find(key);
  if (e == nullptr) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  std::array<uint8_t, 64 * 1024> buf{};
  size_t avail_in = e->size;
  const uint8_t* next_in = e->data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> EmbeddedFiles::all_files() const {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
  for (const auto& e : table_) {
    if (e.key != nullptr) out.emplace_back(e.key, std::span<const unsigned char>(e.data, e.size));
  }
  return out;
}

std::vector<std::string> EmbeddedFiles::page_hashes(std::string_view) const {
  // One page-independent hash: the SHA-256 of the stored page document.
  static const std::string global = [this] {
    unsigned char digest[crypto_hash_sha256_BYTES];
    const EmbeddedEntry* page = find("/index.html");
    if (page != nullptr) {
      crypto_hash_sha256(digest, page->data, page->size);
    } else {
      crypto_hash_sha256(digest, nullptr, 0);
    }
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
  }();
  return {global};
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string request_key(std::string_view url_path) {
  std::string_view p = url_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = platform::lossy_utf8(percent_decode(p));
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  std::string key;
  std::string part;
  auto flush = [&] {
    if (!part.empty()) {
      key += '/';
      key += part;
    }
    part.clear();
  };
  for (char c : decoded) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  return key.empty() ? "/" : key;
}

std::string resolve_key(const EmbeddedFiles& files, std::string_view url_path) {
  const std::string key = request_key(url_path);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (files.contains(candidate)) return candidate;
  }
  return "/index.html";
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  struct Ext {
    std::string_view ext, type;
  };
  static constexpr std::array<Ext, 14> table{{{".html", "text/html"},
                                              {".htm", "text/html"},
                                              {".js", "text/javascript"},
                                              {".mjs", "text/javascript"},
                                              {".css", "text/css"},
                                              {".png", "image/png"},
                                              {".svg", "image/svg+xml"},
                                              {".jpg", "image/jpeg"},
                                              {".jpeg", "image/jpeg"},
                                              {".webp", "image/webp"},
                                              {".ico", "image/x-icon"},
                                              {".json", "application/json"},
                                              {".woff2", "font/woff2"},
                                              {".wasm", "application/wasm"}}};
  for (const auto& e : table) {
    if (ends_with(key, e.ext)) return std::string(e.type);
  }
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("GIF8")) return "image/gif";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  std::string_view head = bytes.substr(0, 64);
  auto first = head.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && head[first] == '<') return "text/html";
  return "application/octet-stream";
}

ServedFile serve_path(const EmbeddedFiles& files, std::string_view url_path) {
  const std::string key = resolve_key(files, url_path);
  std::optional<std::string> bytes = files.file_bytes(key);
  if (!bytes) {
    return {500, "text/plain", "failed to read the embedded file " + key};
  }
  ServedFile out;
  out.content_type = content_type_for(key, *bytes);
  out.body = std::move(*bytes);
  return out;
}

}  // namespace corvane::manifest
