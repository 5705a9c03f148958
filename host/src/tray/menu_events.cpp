#include "tray/menu_events.h"

#include "build_settings.h"

namespace corvane::tray {

MenuAction menu_action_for(std::string_view id) {
  if (id == "website") return MenuAction::OpenWebsite;
  if (id == "state") return MenuAction::Nothing;
  if (id == "open") return MenuAction::ShowWindow;
  if (id == "quit") return MenuAction::Quit;
  if (id.starts_with("go:") || id == "settings" || id == "about") return MenuAction::ShowAndEmit;
  return MenuAction::Emit;
}

void on_menu_event(std::string_view id, MenuHost& host) {
  switch (menu_action_for(id)) {
    case MenuAction::OpenWebsite:
      host.open_website();
      break;
    case MenuAction::Nothing:
      break;
    case MenuAction::ShowWindow:
      host.show_main_window();
      break;
    case MenuAction::Quit:
      host.quit();
      break;
    case MenuAction::ShowAndEmit:
      host.show_main_window();
      host.emit_tray_action(std::string(id));
      break;
    case MenuAction::Emit:
      host.emit_tray_action(std::string(id));
      break;
  }
}

namespace {

std::string host_of(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  return std::string(url.substr(0, url.find_first_of("/?#")));
}

MenuEntry item(std::string id, std::string text, std::string accel = {}) {
  MenuEntry e;
  e.id = std::move(id);
  e.text = std::move(text);
  e.accelerator = std::move(accel);
  return e;
}

MenuEntry predefined(Role role, std::string text = {}) {
  MenuEntry e;
  e.role = role;
  e.text = std::move(text);
  return e;
}

MenuEntry submenu(std::string text, std::vector<MenuEntry> items) {
  MenuEntry e;
  e.submenu = true;
  e.text = std::move(text);
  e.items = std::move(items);
  return e;
}

}  // namespace

AboutMetadata about_metadata(std::string_view version) {
  return {
      build::kProductName,
      std::string(version),
      build::kCopyright,
      build::kWebsite,
      host_of(build::kWebsite),
      "Run models on your own hardware. Serve the mesh while you sleep.",
  };
}

std::vector<MenuEntry> view_menu_items() {
  static const std::pair<const char*, const char*> pages[] = {
      {"home", "Home"},     {"chat", "Chat"},         {"decide", "Decide"},
      {"models", "Models"}, {"earnings", "Earnings"}, {"logs", "Activity"},
  };
  std::vector<MenuEntry> out;
  int n = 1;
  for (const auto& [id, text] : pages) {
    out.push_back(item(std::string("go:") + id, text, "CmdOrCtrl+" + std::to_string(n++)));
  }
  return out;
}

std::vector<MenuEntry> app_menu_definition() {
  return {
      submenu("File", {item("settings", "Settings\u2026", "CmdOrCtrl+,"), predefined(Role::Separator),
                       predefined(Role::Quit, "Quit Corvane")}),
      submenu("Edit", {predefined(Role::Undo), predefined(Role::Redo), predefined(Role::Separator),
                       predefined(Role::Cut), predefined(Role::Copy), predefined(Role::Paste),
                       predefined(Role::SelectAll)}),
      submenu("View", view_menu_items()),
      submenu("Window", {predefined(Role::Minimize), predefined(Role::Maximize, "Zoom"),
                         predefined(Role::Separator), predefined(Role::CloseWindow)}),
      submenu("Help", {item("website", "Corvane Website"), predefined(Role::Separator),
                       item("check-updates", "Check for Updates\u2026"),
                       predefined(Role::About, "About Corvane")}),
  };
}

}  // namespace corvane::tray
