#include "deeplink/deep_link.h"

#include <nlohmann/json.hpp>

#include "platform/json_read.h"
#include "platform/text.h"

namespace corvane::deeplink {

namespace {

constexpr std::string_view kPrefix = "corvane://";

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> enroll_code(std::string_view link) {
  std::string_view s = platform::trim_unicode(link);
  if (!s.starts_with(kPrefix)) return std::nullopt;
  s.remove_prefix(kPrefix.size());

  const size_t q = s.find('?');
  std::string_view path = s.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : s.substr(q + 1);

  path = path.substr(0, path.find('#'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!ascii_iequals(path, "enroll")) return std::nullopt;

  query = query.substr(0, query.find('#'));
  while (true) {
    const size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "code") {
      std::string_view value = platform::trim_unicode(piece.substr(eq + 1));
      if (value.size() < 8 || value.size() > 64) return std::nullopt;
      for (char c : value) {
        if (!code_char(c)) return std::nullopt;
      }
      return std::string(value);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string ignored_line(std::string_view link) {
  return "deep link ignored (not corvane://enroll?code=\u2026): " + std::string(link);
}

void write_deep_link_payload(std::string_view code, std::string& out) {
  out += R"({"kind":"enroll","code":)";
  out += nlohmann::json(std::string(code)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '}';
}

std::string deep_link_payload(std::string_view code) {
  std::string out;
  write_deep_link_payload(code, out);
  return out;
}

std::optional<std::vector<std::string>> parse_new_url_payload(std::string_view json) {
  const auto v = platform::read_json<nlohmann::json>(json);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

void Pending::store(std::string code) {
  std::lock_guard lock(mutex_);
  code_ = std::move(code);
}

std::optional<std::string> Pending::take() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> out = std::move(code_);
  code_.reset();
  return out;
}

void handle_deep_link(std::string_view link, Pending& pending, DeepLinkSink& sink) {
  std::optional<std::string> code = enroll_code(link);
  if (!code) {
    sink.log_line(ignored_line(link));
    return;
  }
  pending.store(*code);
  sink.emit_deep_link(deep_link_payload(*code));
  sink.show_main_window();
}

}  // namespace corvane::deeplink
