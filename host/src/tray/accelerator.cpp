#include "tray/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace corvane::tray {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

enum Modifier : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kMeta = 8 };

unsigned modifier(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Modifier>, 10> kNames{{
      {"cmdorctrl", kCtrl}, {"commandorcontrol", kCtrl}, {"ctrl", kCtrl}, {"control", kCtrl},
      {"alt", kAlt}, {"option", kAlt}, {"shift", kShift},
      {"cmd", kMeta}, {"command", kMeta}, {"super", kMeta},
  }};
  const std::string l = lower(name);
  for (const auto& [n, m] : kNames) {
    if (l == n) return m;
  }
  return 0;
}

// The portable name of a key, or empty when it is none.
std::string key(std::string_view name) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    constexpr std::string_view kPunctuation = ",.-=;'/\\`[]~!@#$%^&*()_+{}|:\"<>?";
    if (kPunctuation.find(static_cast<char>(c)) != std::string_view::npos) return std::string(name);
    return {};
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kNames{{
      {"plus", "+"}, {"space", "Space"}, {"tab", "Tab"}, {"backspace", "Backspace"}, {"delete", "Del"},
      {"insert", "Ins"}, {"return", "Return"}, {"enter", "Enter"}, {"up", "Up"}, {"down", "Down"},
      {"left", "Left"}, {"right", "Right"}, {"home", "Home"}, {"end", "End"}, {"pageup", "PgUp"},
      {"pagedown", "PgDown"}, {"escape", "Esc"}, {"esc", "Esc"},
  }};
  const std::string l = lower(name);
  for (const auto& [n, portable] : kNames) {
    if (l == n) return std::string(portable);
  }
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), ::isdigit) &&
      l[1] != '0') {
    const int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> portable_key_text(std::string_view accelerator) {
  // The key may be "+" itself: "Ctrl++" ends in the separator and the key.
  std::string_view mods_text;
  std::string_view key_name = accelerator;
  bool separated = false;
  if (accelerator.size() > 1 && accelerator.ends_with("++")) {
    key_name = accelerator.substr(accelerator.size() - 1);
    mods_text = accelerator.substr(0, accelerator.size() - 2);
    separated = true;
  } else if (accelerator != "+") {
    if (const auto plus = accelerator.rfind('+'); plus != std::string_view::npos) {
      key_name = accelerator.substr(plus + 1);
      mods_text = accelerator.substr(0, plus);
      separated = true;
    }
  }
  if (key_name.empty()) return std::unexpected(std::string("no key"));

  unsigned mods = 0;
  while (separated) {
    const size_t plus = mods_text.find('+');
    const std::string_view part = mods_text.substr(0, plus);
    separated = plus != std::string_view::npos;
    if (separated) mods_text.remove_prefix(plus + 1);
    if (part.empty()) return std::unexpected(std::string("empty modifier"));
    const unsigned m = modifier(part);
    if (m == 0) return std::unexpected("unknown modifier \"" + std::string(part) + "\"");
    if (mods & m) return std::unexpected("modifier \"" + std::string(part) + "\" given twice");
    mods |= m;
  }

  const std::string k = key(key_name);
  if (k.empty()) return std::unexpected("unknown key \"" + std::string(key_name) + "\"");
  std::string out;
  for (const auto& [m, name] : std::array<std::pair<unsigned, const char*>, 4>{
           {{kCtrl, "Ctrl+"}, {kAlt, "Alt+"}, {kShift, "Shift+"}, {kMeta, "Meta+"}}}) {
    if (mods & m) out += name;
  }
  return out + k;
}

}  // namespace corvane::tray
