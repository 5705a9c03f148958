#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tray {

// What the host does for a click on a menu entry, by the entry's id.
enum class MenuAction {
  OpenWebsite,   // "website": the product site in the browser
  Nothing,       // "state": the status row
  ShowWindow,    // "open"
  Quit,          // "quit": exit with code 0
  ShowAndEmit,   // "settings", "about" and "go:…": show the window, then tell the page
  Emit,          // anything else: tell the page
};

MenuAction menu_action_for(std::string_view id);

// The host side of menu clicks.
class MenuHost {
 public:
  virtual ~MenuHost() = default;
  virtual void open_website() = 0;
  virtual void show_main_window() = 0;
  virtual void quit() = 0;
  // Sends "tray-action" with the id to the page; failures are ignored.
  virtual void emit_tray_action(const std::string& id) = 0;
};

void on_menu_event(std::string_view id, MenuHost& host);

// The application menu, as data the shell turns into native menus.
enum class Role {
  None, Separator, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize, CloseWindow, About,
};

struct MenuEntry {
  Role role = Role::None;          // None: a plain item with `id`
  std::string id;
  std::string text;                // empty for predefined entries that keep the shell's text
  std::string accelerator;         // shell syntax, "CmdOrCtrl+1"; empty for none
  std::vector<MenuEntry> items;    // for a submenu
  bool submenu = false;
};

struct AboutMetadata {
  std::string name;
  std::string version;
  std::string copyright;
  std::string website;
  std::string website_label;
  std::string comments;
};

AboutMetadata about_metadata(std::string_view version);

// File, Edit, View, Window and Help, in that order.
std::vector<MenuEntry> app_menu_definition();

// The screen entries of the View menu: "go:<page>" with CmdOrCtrl+1 to +6.
std::vector<MenuEntry> view_menu_items();

}  // namespace corvane::tray
