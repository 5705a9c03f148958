#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray/tray_model.h"

namespace corvane::tray {

// What was last applied to the tray icon; one per process, empty at start.
struct Tray {
  std::mutex mutex;
  std::string icon;
  std::string tooltip;
  std::string signature;              // tray_items_json of the last applied menu
  std::optional<std::string> title;   // stays none here: nothing writes it
};

enum class TrayImage { Idle, Serving, Attention };

// "attention" and "serving" exactly; every other name is the idle image.
TrayImage tray_image_for(std::string_view icon);

// The shell's side of the tray. Called on the thread that runs tray_apply; an
// implementation hands the work to its event-loop thread when needed.
class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Whether the tray icon "main" exists.
  virtual bool has_main_icon() = 0;
  // Decodes the image and sets it on the icon.
  virtual std::expected<void, std::string> set_icon(TrayImage image) = 0;
  // Its outcome is not looked at.
  virtual void set_tooltip(const std::string& tooltip) = 0;
  // Builds the menu from the items (entries with ids report clicks with those
  // ids; texts are shown literally, "&" included) and sets it on the icon.
  virtual std::expected<void, std::string> set_menu(const std::vector<TrayItem>& items) = 0;
};

// Applies only what differs from `tray`: image, then tooltip, then menu. Fails
// with "tray not built" when there is no icon, else with the port's text.
std::expected<void, std::string> tray_apply(const TrayModel& model, Tray& tray, TrayPort& port);

}  // namespace corvane::tray
