/*
 * Checks how portable_key_text rewrites accelerator text into one spelling, and the exact error
 * text for each refused form.
 */
#include "tray/accelerator.h"

#include <gtest/gtest.h>

namespace corvane::tray {
namespace {

TEST(Accelerator, PortableKeyText) {
  // Aliases become Ctrl, Alt, Shift and Meta, and the modifiers come out in that order whatever
  // order they went in. Single letters are upper-cased, "Plus" becomes "+", and a lone or trailing
  // "+" is the key itself.
  const std::pair<const char*, const char*> valid[] = {
      {"CmdOrCtrl+,", "Ctrl+,"},
      {"CmdOrCtrl+1", "Ctrl+1"},
      {"CommandOrControl+Shift+p", "Ctrl+Shift+P"},
      {"shift+alt+F4", "Alt+Shift+F4"},
      {"Super+Space", "Meta+Space"},
      {"Cmd+Option+Esc", "Alt+Meta+Esc"},
      {"Ctrl+Plus", "Ctrl++"},
      {"Ctrl++", "Ctrl++"},
      {"+", "+"},
      {"Delete", "Del"},
      {"Control+PageDown", "Ctrl+PgDown"},
      {"F24", "F24"},
      {"Alt+/", "Alt+/"},
  };
  for (const auto& [in, out] : valid) {
    SCOPED_TRACE(in);
    const auto got = portable_key_text(in);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, out);
  }

  // Every part before the last is a modifier, so "Ctrl+A+B" names an unknown modifier and a "+" in
  // any other place leaves an empty one. Function keys run only from F1 to F24; non-ASCII and
  // control characters are unknown keys.
  const std::pair<const char*, const char*> invalid[] = {
      {"", "no key"},
      {"CmdOrCtrl+", "no key"},
      {"CmdOrCtrl+Foo", "unknown key \"Foo\""},
      {"F0", "unknown key \"F0\""},
      {"F25", "unknown key \"F25\""},
      {"Hyper+A", "unknown modifier \"Hyper\""},
      {"Ctrl+Control+A", "modifier \"Control\" given twice"},
      {"Ctrl++A", "empty modifier"},
      {"++", "empty modifier"},
      {"Ctrl+A+B", "unknown modifier \"A\""},
      {"Ctrl+\xc3\xa9", "unknown key \"\xc3\xa9\""},
      {"Ctrl+\n", "unknown key \"\n\""},
  };
  for (const auto& [in, error] : invalid) {
    SCOPED_TRACE(in);
    const auto got = portable_key_text(in);
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error(), error);
  }
}

}  // namespace
}  // namespace corvane::tray
