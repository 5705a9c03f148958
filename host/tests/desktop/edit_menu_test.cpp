/*
 * Checks that edit_menu_entries builds the context menu from three inputs: whether the target is
 * editable, whether text is selected, and which edit flags the engine allows. Each entry pairs a
 * page action with its enabled state, and an empty entry is a separator.
 */
#include "desktop/edit_menu.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

TEST(EditMenu, HoldsOnlyEditActions) {
  using Req = QWebEngineContextMenuRequest;
  using P = QWebEnginePage;
  const Req::EditFlags all = Req::EditFlags(Req::CanUndo) | Req::CanRedo | Req::CanCut | Req::CanCopy | Req::CanPaste |
                             Req::CanDelete | Req::CanSelectAll | Req::CanTranslate | Req::CanEditRichly;
  struct Case {
    const char* what;
    bool editable;
    bool selection;
    Req::EditFlags flags;
    std::vector<EditMenuEntry> entries;
  };
  // An editable field gets the full undo, clipboard and select-all layout, with unavailable items
  // disabled. Delete, Translate and rich editing never appear even when allowed.
  const Case cases[] = {
      {"field that allows everything", true, true, all,
       {{P::Undo, true}, {P::Redo, true}, {}, {P::Cut, true}, {P::Copy, true}, {P::Paste, true}, {}, {P::SelectAll, true}}},
      {"empty field", true, false, Req::EditFlags(Req::CanPaste) | Req::CanSelectAll,
       {{P::Undo, false}, {P::Redo, false}, {}, {P::Cut, false}, {P::Copy, false}, {P::Paste, true}, {}, {P::SelectAll, true}}},
      {"selected read-only text", false, true, Req::EditFlags(Req::CanCopy) | Req::CanSelectAll, {{P::Copy, true}}},
      {"nothing selected, not editable", false, false, Req::CanSelectAll, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(edit_menu_entries(c.editable, c.selection, c.flags), c.entries);
  }
}

}  // namespace
}  // namespace corvane::desktop
