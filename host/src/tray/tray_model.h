#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::tray {

// One tray menu entry as the page describes it.
struct TrayItem {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;    // Item only
  std::string text;  // Item and Submenu
  bool enabled = false;
  std::vector<TrayItem> items;  // Submenu only
};

// The page's description of the tray icon.
struct TrayModel {
  std::string icon;  // "attention", "serving", anything else is the idle image
  std::string tooltip;
  std::optional<std::string> title;  // accepted, not applied
  std::vector<TrayItem> items;
};

// How argument decoders name a JSON value in their faults: "null",
// "boolean `true`", "number 3", "string \"x\"", "array", "object".
std::string json_value_text(const nlohmann::ordered_json& value);

// Reads a TrayModel: required keys present and of the right type, `kind` one of
// "item", "separator", "submenu" anywhere in its object, unknown keys ignored.
// Submenus nest as deep as the value does: reading, like building and writing
// the menu, recurses once a level, so the value must come from
// platform::read_json, whose nesting limit bounds it (63 menu levels in
// tray_apply's arguments). The error describes the first fault and where it is.
std::expected<TrayModel, std::string> read_tray_model(const nlohmann::ordered_json& value);

// The menu's signature: the items as read, written as compact JSON with the
// keys kind, id, text, enabled (item), kind (separator), kind, text, enabled,
// items (submenu). Never empty; "[]" for no items.
std::string tray_items_json(const std::vector<TrayItem>& items);

}  // namespace corvane::tray
