#include "app/launch_args.h"

#include <nlohmann/json.hpp>

#include "platform/json_read.h"

namespace corvane::app {

namespace {

constexpr std::string_view kScheme = "corvane";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool has_minimized_arg(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--minimized") return true;
  }
  return false;
}

std::optional<std::string> link_argument(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  std::string_view s = args[1];
  auto c0 = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && c0(s.front())) s.remove_prefix(1);
  while (!s.empty() && c0(s.back())) s.remove_suffix(1);
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
  std::string scheme;
  for (char c : s.substr(0, colon)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(lower(c));
  }
  if (scheme != kScheme) return std::nullopt;
  return scheme + std::string(s.substr(colon));
}

std::string encode_handover(const Handover& h) {
  nlohmann::json j = {{"cwd", h.working_dir}, {"args", h.args}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Handover> decode_handover(std::string_view line) {
  const auto read = platform::read_json<nlohmann::json>(line);
  if (!read || !read->is_object()) return std::nullopt;
  const nlohmann::json& j = *read;
  auto cwd = j.find("cwd");
  auto args = j.find("args");
  if (cwd == j.end() || !cwd->is_string() || args == j.end() || !args->is_array()) return std::nullopt;
  Handover h;
  h.working_dir = cwd->get<std::string>();
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  return h;
}

SecondLaunchPlan plan_second_launch(const Handover& h) {
  return {link_argument(h.args), !has_minimized_arg(h.args)};
}

}  // namespace corvane::app
