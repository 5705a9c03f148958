#pragma once

#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>

#include <vector>

namespace corvane::desktop {

// One entry of the web view's own context menu; NoWebAction is a separator.
struct EditMenuEntry {
  QWebEnginePage::WebAction action = QWebEnginePage::NoWebAction;
  bool enabled = true;
  bool operator==(const EditMenuEntry&) const = default;
};

// The web view's own menu holds edit actions only: in an editable field undo,
// redo, cut, copy, paste and select all (enabled as the engine allows), on
// selected read-only text copy, elsewhere nothing (no menu at all).
std::vector<EditMenuEntry> edit_menu_entries(bool editable, bool has_selection,
                                             QWebEngineContextMenuRequest::EditFlags flags);

}  // namespace corvane::desktop
