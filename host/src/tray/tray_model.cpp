#include "tray/tray_model.h"

namespace corvane::tray {

using nlohmann::ordered_json;

namespace {

class Reader {
 public:
  std::expected<TrayModel, std::string> model(const ordered_json& v) {
    if (!v.is_object()) return fail("invalid type: " + json_value_text(v) + ", expected a TrayModel object");
    TrayModel m;
    if (!text(v, "icon", m.icon) || !text(v, "tooltip", m.tooltip)) return std::unexpected(error_);
    if (auto it = v.find("title"); it != v.end() && !it->is_null()) {
      if (!it->is_string())
        return fail("invalid type: " + json_value_text(*it) + ", expected a string or null", "title");
      m.title = it->get<std::string>();
    }
    if (!list(v, m.items)) return std::unexpected(error_);
    return m;
  }

 private:
  // One step from the model to where the reader is: a key, or an index when
  // `key` is null. The path is written out only for a fault.
  struct Step {
    const char* key;
    size_t index;
  };

  // Fails at the current place, or at its member `key`.
  std::unexpected<std::string> fail(const std::string& what, const char* key = nullptr) {
    std::string where;
    const auto add_key = [&](const char* k) {
      if (!where.empty()) where += '.';
      where += k;
    };
    for (const Step& step : path_) {
      if (step.key) add_key(step.key);
      else where += "[" + std::to_string(step.index) + "]";
    }
    if (key) add_key(key);
    error_ = where.empty() ? what : what + " at `" + where + "`";
    return std::unexpected(error_);
  }

  const ordered_json* member(const ordered_json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      fail(std::string("missing field `") + key + "`");
      return nullptr;
    }
    return &*it;
  }

  bool text(const ordered_json& obj, const char* key, std::string& out) {
    const ordered_json* v = member(obj, key);
    if (!v) return false;
    if (!v->is_string()) return fail("invalid type: " + json_value_text(*v) + ", expected a string", key), false;
    out = v->get<std::string>();
    return true;
  }

  bool flag(const ordered_json& obj, const char* key, bool& out) {
    const ordered_json* v = member(obj, key);
    if (!v) return false;
    if (!v->is_boolean()) return fail("invalid type: " + json_value_text(*v) + ", expected a boolean", key), false;
    out = v->get<bool>();
    return true;
  }

  bool list(const ordered_json& obj, std::vector<TrayItem>& out) {
    const ordered_json* v = member(obj, "items");
    if (!v) return false;
    if (!v->is_array()) return fail("invalid type: " + json_value_text(*v) + ", expected an array", "items"), false;
    path_.push_back({"items", 0});
    for (size_t i = 0; i < v->size(); ++i) {
      TrayItem item;
      path_.push_back({nullptr, i});
      if (!entry((*v)[i], item)) return false;
      path_.pop_back();
      out.push_back(std::move(item));
    }
    path_.pop_back();
    return true;
  }

  bool entry(const ordered_json& v, TrayItem& out) {
    if (!v.is_object()) return fail("invalid type: " + json_value_text(v) + ", expected a TrayItem object"), false;
    std::string kind;
    if (!text(v, "kind", kind)) return false;
    if (kind == "item") {
      out.kind = TrayItem::Kind::Item;
      return text(v, "id", out.id) && text(v, "text", out.text) && flag(v, "enabled", out.enabled);
    }
    if (kind == "separator") {
      out.kind = TrayItem::Kind::Separator;
      return true;
    }
    if (kind == "submenu") {
      out.kind = TrayItem::Kind::Submenu;
      return text(v, "text", out.text) && flag(v, "enabled", out.enabled) && list(v, out.items);
    }
    return fail("unknown variant `" + kind + "`, expected one of `item`, `separator`, `submenu`", "kind"), false;
  }

  std::vector<Step> path_;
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

std::expected<TrayModel, std::string> read_tray_model(const ordered_json& value) { return Reader().model(value); }

std::string tray_items_json(const std::vector<TrayItem>& items) { return items_value(items).dump(); }

}  // namespace corvane::tray
