#include "desktop/edit_menu.h"

namespace corvane::desktop {

std::vector<EditMenuEntry> edit_menu_entries(bool editable, bool has_selection,
                                             QWebEngineContextMenuRequest::EditFlags flags) {
  using Req = QWebEngineContextMenuRequest;
  if (editable) {
    return {
        {QWebEnginePage::Undo, flags.testFlag(Req::CanUndo)},
        {QWebEnginePage::Redo, flags.testFlag(Req::CanRedo)},
        {},
        {QWebEnginePage::Cut, flags.testFlag(Req::CanCut)},
        {QWebEnginePage::Copy, flags.testFlag(Req::CanCopy)},
        {QWebEnginePage::Paste, flags.testFlag(Req::CanPaste)},
        {},
        {QWebEnginePage::SelectAll, flags.testFlag(Req::CanSelectAll)},
    };
  }
  if (has_selection) return {{QWebEnginePage::Copy, true}};
  return {};
}

}  // namespace corvane::desktop
