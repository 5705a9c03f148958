#include "platform/json_read.h"

#include <set>
#include <vector>

namespace corvane::platform {

namespace {

// The parser's description of a fault, without its exception prefix.
std::string fault_text(const std::exception& e) {
  std::string what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

}  // namespace

template <class Json>
std::expected<Json, std::string> read_json(std::string_view text, DuplicateKeys duplicates) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("unexpected NUL byte at offset " + std::to_string(nul));
  using Event = typename Json::parse_event_t;
  bool too_deep = false;
  std::vector<std::set<std::string>> open_objects;  // keys seen, when duplicates are refused
  std::string duplicate;
  typename Json::parser_callback_t on_event = [&](int depth, Event event, Json& parsed) {
    if (event == Event::object_start || event == Event::array_start) {
      // Past the limit nothing more is kept, so the value read stays shallow.
      if (static_cast<std::size_t>(depth) >= kJsonMaxDepth) too_deep = true;
      if (too_deep) return false;
    }
    if (duplicates == DuplicateKeys::LastWins) return true;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty() && duplicate.empty()) {
      const auto& key = parsed.template get_ref<const std::string&>();
      if (!open_objects.back().insert(key).second) duplicate = key;
    }
    return true;
  };
  try {
    auto value = Json::parse(text.begin(), text.end(), on_event);
    if (too_deep) return std::unexpected("nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels");
    if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
    return value;
  } catch (const typename Json::exception& e) {
    return std::unexpected(fault_text(e));
  }
}

template std::expected<nlohmann::json, std::string> read_json(std::string_view, DuplicateKeys);
template std::expected<nlohmann::ordered_json, std::string> read_json(std::string_view, DuplicateKeys);

}  // namespace corvane::platform
