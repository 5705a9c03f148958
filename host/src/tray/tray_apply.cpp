#include "tray/tray_apply.h"

namespace corvane::tray {

TrayImage tray_image_for(std::string_view icon) {
  if (icon == "attention") return TrayImage::Attention;
  if (icon == "serving") return TrayImage::Serving;
  return TrayImage::Idle;
}

std::expected<void, std::string> tray_apply(const TrayModel& model, Tray& tray, TrayPort& port) {
  if (!port.has_main_icon()) return std::unexpected("tray not built");
  std::lock_guard lock(tray.mutex);

  if (model.icon != tray.icon) {
    if (auto r = port.set_icon(tray_image_for(model.icon)); !r) return r;
    tray.icon = model.icon;
  }
  if (model.tooltip != tray.tooltip) {
    port.set_tooltip(model.tooltip);
    tray.tooltip = model.tooltip;
  }
  std::string signature = tray_items_json(model.items);
  if (signature != tray.signature) {
    if (auto r = port.set_menu(model.items); !r) return r;
    tray.signature = std::move(signature);
  }
  return {};
}

}  // namespace corvane::tray
