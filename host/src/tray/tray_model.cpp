#include "tray/tray_model.h"

#include <set>

namespace corvane::tray {

using nlohmann::ordered_json;

namespace {

class Reader {
 public:
  std::expected<TrayModel, std::string> model(const ordered_json& v) {
    if (!v.is_object()) return fail("", "invalid type: " + json_value_text(v) + ", expected a TrayModel object");
    TrayModel m;
    if (!text(v, "", "icon", m.icon) || !text(v, "", "tooltip", m.tooltip)) return std::unexpected(error_);
    if (auto it = v.find("title"); it != v.end() && !it->is_null()) {
      if (!it->is_string()) return fail("title", "invalid type: " + json_value_text(*it) + ", expected a string or null");
      m.title = it->get<std::string>();
    }
    if (!list(v, "", m.items)) return std::unexpected(error_);
    return m;
  }

 private:
  std::unexpected<std::string> fail(const std::string& where, const std::string& what) {
    error_ = where.empty() ? what : what + " at `" + where + "`";
    return std::unexpected(error_);
  }

  static std::string join(const std::string& at, const char* key) { return at.empty() ? key : at + "." + key; }

  const ordered_json* member(const ordered_json& obj, const std::string& at, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      fail(at, std::string("missing field `") + key + "`");
      return nullptr;
    }
    return &*it;
  }

  bool text(const ordered_json& obj, const std::string& at, const char* key, std::string& out) {
    const ordered_json* v = member(obj, at, key);
    if (!v) return false;
    if (!v->is_string()) return fail(join(at, key), "invalid type: " + json_value_text(*v) + ", expected a string"), false;
    out = v->get<std::string>();
    return true;
  }

  bool flag(const ordered_json& obj, const std::string& at, const char* key, bool& out) {
    const ordered_json* v = member(obj, at, key);
    if (!v) return false;
    if (!v->is_boolean()) return fail(join(at, key), "invalid type: " + json_value_text(*v) + ", expected a boolean"), false;
    out = v->get<bool>();
    return true;
  }

  bool list(const ordered_json& obj, const std::string& at, std::vector<TrayItem>& out) {
    const ordered_json* v = member(obj, at, "items");
    if (!v) return false;
    const std::string where = join(at, "items");
    if (!v->is_array()) return fail(where, "invalid type: " + json_value_text(*v) + ", expected an array"), false;
    for (size_t i = 0; i < v->size(); ++i) {
      TrayItem item;
      if (!entry((*v)[i], where + "[" + std::to_string(i) + "]", item)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }

  bool entry(const ordered_json& v, const std::string& at, TrayItem& out) {
    if (!v.is_object()) return fail(at, "invalid type: " + json_value_text(v) + ", expected a TrayItem object"), false;
    std::string kind;
    if (!text(v, at, "kind", kind)) return false;
    if (kind == "item") {
      out.kind = TrayItem::Kind::Item;
      return text(v, at, "id", out.id) && text(v, at, "text", out.text) && flag(v, at, "enabled", out.enabled);
    }
    if (kind == "separator") {
      out.kind = TrayItem::Kind::Separator;
      return true;
    }
    if (kind == "submenu") {
      out.kind = TrayItem::Kind::Submenu;
      return text(v, at, "text", out.text) && flag(v, at, "enabled", out.enabled) && list(v, at, out.items);
    }
    return fail(join(at, "kind"),
                "unknown variant `" + kind + "`, expected one of `item`, `separator`, `submenu`"),
           false;
  }

  std::string error_;
};

ordered_json items_value(const std::vector<TrayItem>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) {
    ordered_json e = ordered_json::object();
    switch (item.kind) {
      case TrayItem::Kind::Item:
        e["kind"] = "item";
        e["id"] = item.id;
        e["text"] = item.text;
        e["enabled"] = item.enabled;
        break;
      case TrayItem::Kind::Separator: e["kind"] = "separator"; break;
      case TrayItem::Kind::Submenu:
        e["kind"] = "submenu";
        e["text"] = item.text;
        e["enabled"] = item.enabled;
        e["items"] = items_value(item.items);
        break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::string json_fault_text(const std::exception& e) {
  std::string what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

std::string json_value_text(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null: return "null";
    case ordered_json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case ordered_json::value_t::string:
      return "string " + v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    case ordered_json::value_t::array: return "array";
    case ordered_json::value_t::object: return "object";
    default: return "number " + v.dump();
  }
}

std::expected<ordered_json, std::string> parse_json_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  ordered_json::parser_callback_t on_event = [&](int, ordered_json::parse_event_t event, ordered_json& parsed) {
    if (event == ordered_json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == ordered_json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == ordered_json::parse_event_t::key && !open_objects.empty() && duplicate.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!open_objects.back().insert(key).second) duplicate = key;
    }
    return true;
  };
  try {
    auto value = ordered_json::parse(text.begin(), text.end(), on_event);
    if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
    return value;
  } catch (const ordered_json::exception& e) {
    return std::unexpected(json_fault_text(e));
  }
}

std::expected<TrayModel, std::string> read_tray_model(const ordered_json& value) { return Reader().model(value); }

std::string tray_items_json(const std::vector<TrayItem>& items) { return items_value(items).dump(); }

}  // namespace corvane::tray
