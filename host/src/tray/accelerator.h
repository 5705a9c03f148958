#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::tray {

// Turns an accelerator in the shell's syntax ("CmdOrCtrl+,", "Shift+Alt+F4",
// "CmdOrCtrl+Plus") into the portable key text the desktop's key sequences
// read ("Ctrl+,", "Alt+Shift+F4", "Ctrl++"): modifiers in a fixed order
// (Ctrl, Alt, Shift, Meta), then one key. CmdOrCtrl and Ctrl are Ctrl here, Cmd
// and Super the Meta key. Names are matched without regard to case. The error
// names the part that is wrong, e.g. `unknown key "Foo"`.
std::expected<std::string, std::string> portable_key_text(std::string_view accelerator);

}  // namespace corvane::tray
