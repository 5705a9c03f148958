/*
 * Checks the strict reader that turns JSON text into a TrayModel, and tray_apply, which pushes a
 * model to a TrayPort. The reader refuses duplicate keys, wrong types, missing fields and unknown
 * kinds with messages that name the path. tray_apply compares the icon, the tooltip and a
 * canonical menu signature with what Tray remembers and calls the port only for parts that differ.
 * A failed part leaves its remembered value alone, so the next call retries it.
 */
#include "tray/tray_apply.h"

#include <gtest/gtest.h>

#include "platform/json_read.h"
#include "tray/tray_model.h"

namespace corvane::tray {
namespace {

// Records each successful port call as text; the flags make has_main_icon answer false or make
// set_icon or set_menu fail without recording anything.
class FakePort : public TrayPort {
 public:
  bool has_icon = true;
  bool fail_icon = false;
  bool fail_menu = false;
  std::vector<std::string> calls;

  bool has_main_icon() override { return has_icon; }
  std::expected<void, std::string> set_icon(TrayImage image) override {
    if (fail_icon) return std::unexpected("bad image");
    calls.push_back(std::string("icon:") +
                    (image == TrayImage::Attention ? "attention" : image == TrayImage::Serving ? "serving" : "idle"));
    return {};
  }
  void set_tooltip(const std::string& tooltip) override { calls.push_back("tooltip:" + tooltip); }
  std::expected<void, std::string> set_menu(const std::vector<TrayItem>& items) override {
    if (fail_menu) return std::unexpected("menu failed");
    // The menu is recorded in the same canonical JSON form that tray_items_json produces for the
    // signature.
    calls.push_back("menu:" + tray_items_json(items));
    return {};
  }
};

// Parses with duplicate keys refused and then reads the model; a parse error is passed through
// unchanged.
std::expected<TrayModel, std::string> read(const std::string& text) {
  auto v = platform::read_json<nlohmann::ordered_json>(text, platform::DuplicateKeys::Refused);
  if (!v) return std::unexpected(v.error());
  return read_tray_model(*v);
}

// A bad model fails the current test but returns an empty TrayModel, so the test can go on.
TrayModel model(const std::string& text) {
  auto m = read(text);
  EXPECT_TRUE(m) << m.error();
  return m ? *m : TrayModel{};
}

TEST(TrayModelReader, AcceptsTheDescribedShapes) {
  // The title may be missing, null or a string, and unknown keys are ignored. A separator ignores
  // its other keys, even a numeric id, empty text is allowed, and submenus nest inside submenus.
  const char* accepted[] = {
      R"({"icon":"idle","tooltip":"","items":[]})",
      R"({"icon":"idle","tooltip":"t","title":null,"items":[]})",
      R"({"icon":"idle","tooltip":"t","title":"x","items":[]})",
      R"({"items":[{"id":"a","text":"A","enabled":true,"kind":"item"}],"tooltip":"t","icon":"idle","extra":[1]})",
      R"({"icon":"idle","tooltip":"t","items":[{"kind":"separator","id":5,"whatever":{}}]})",
      R"({"icon":"idle","tooltip":"t","items":[{"kind":"submenu","text":"S","enabled":false,"items":[]}]})",
      R"({"icon":"idle","tooltip":"t","items":[{"kind":"submenu","text":"S","enabled":true,"items":[
           {"kind":"submenu","text":"T","enabled":true,"items":[{"kind":"item","id":"x","text":"","enabled":false}]}]}]})",
  };
  for (const char* text : accepted) EXPECT_TRUE(read(text)) << text << ": " << read(text).error();
}

TEST(TrayModelReader, RefusesWrongTypesMissingKeysDuplicatesAndUnknownKinds) {
  // Messages give the path of the bad value, such as `items[0].enabled` or
  // `items[0].items[0].kind`, and kind names must match in case.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"tooltip":"t","items":[]})", "missing field `icon`"},
      {R"({"icon":1,"tooltip":"t","items":[]})", "invalid type: number 1, expected a string at `icon`"},
      {R"({"icon":"idle","tooltip":null,"items":[]})", "invalid type: null, expected a string at `tooltip`"},
      {R"({"icon":"idle","tooltip":"t","title":3,"items":[]})",
       "invalid type: number 3, expected a string or null at `title`"},
      {R"({"icon":"idle","tooltip":"t","items":{}})", "invalid type: object, expected an array at `items`"},
      {R"({"icon":"idle","tooltip":"t","items":[{"kind":"item","id":"a","text":"A"}]})",
       "missing field `enabled` at `items[0]`"},
      {R"({"icon":"idle","tooltip":"t","items":[{"kind":"item","id":"a","text":"A","enabled":"true"}]})",
       "invalid type: string \"true\", expected a boolean at `items[0].enabled`"},
      {R"({"icon":"idle","tooltip":"t","items":[{"kind":"Item","id":"a","text":"A","enabled":true}]})",
       "unknown variant `Item`, expected one of `item`, `separator`, `submenu` at `items[0].kind`"},
      {R"({"icon":"idle","tooltip":"t","items":[{"id":"a"}]})", "missing field `kind` at `items[0]`"},
      {R"({"icon":"idle","tooltip":"t","items":[{"kind":"submenu","text":"S","enabled":true,"items":[{"kind":0}]}]})",
       "invalid type: number 0, expected a string at `items[0].items[0].kind`"},
      {R"({"icon":"idle","icon":"serving","tooltip":"t","items":[]})", "duplicate field `icon`"},
      {R"({"icon":"idle","tooltip":"t","items":[{"kind":"item","id":"a","id":"b","text":"A","enabled":true}]})",
       "duplicate field `id`"},
      {R"([])", "invalid type: array, expected a TrayModel object"},
  };
  for (const auto& [text, error] : refused) {
    auto r = read(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // Equal keys in different objects are no duplicates.
  EXPECT_TRUE(read(R"({"icon":"idle","tooltip":"t","items":[{"kind":"separator"},{"kind":"separator"}]})"));
}

// The argument text of tray_apply whose menu nests `levels` deep (the tray's
// menu the first), with one item at the bottom.
std::string deep_menu_args(size_t levels) {
  // Builds levels - 1 nested submenus named S1, S2 and so on, with the closing brackets gathered
  // in the same order.
  std::string open, close;
  for (size_t level = 1; level < levels; ++level) {
    open += R"({"kind":"submenu","text":"S)" + std::to_string(level) + R"(","enabled":true,"items":[)";
    close += "]}";
  }
  // The model is wrapped in an argument object under "model", as the argument text carries it.
  return R"({"model":{"icon":"idle","tooltip":"t","items":[)" + open +
         R"({"kind":"item","id":"deep","text":"Deep","enabled":true})" + close + "]}}";
}

TEST(TrayModelReader, MenusNestAsDeepAsTheArgumentReaderAllows) {
  // The argument object, the model and the tray's menu take three levels of
  // JSON, each submenu two more and the bottom item one.
  constexpr size_t deepest = (platform::kJsonMaxDepth - 2) / 2;
  // With a limit of 128, the 63 levels take 3 + 2 × 62 + 1 = 128 levels of JSON, exactly the
  // limit.
  static_assert(deepest == 63);
  auto args = platform::read_json<nlohmann::ordered_json>(deep_menu_args(deepest), platform::DuplicateKeys::Refused);
  ASSERT_TRUE(args) << args.error();
  const nlohmann::ordered_json& sent = (*args)["model"];
  auto m = read_tray_model(sent);
  ASSERT_TRUE(m) << m.error();
  // Counting starts at 1 for the tray's menu, and each submenu stepped through adds one.
  size_t levels = 1;
  const TrayItem* bottom = &m->items.at(0);
  for (; bottom->kind == TrayItem::Kind::Submenu; ++levels) {
    EXPECT_EQ(bottom->text, "S" + std::to_string(levels));
    bottom = &bottom->items.at(0);
  }
  EXPECT_EQ(levels, deepest);
  EXPECT_EQ(bottom->id, "deep");

  // Every level reaches the signature and the menu the shell builds.
  Tray tray;
  FakePort port;
  ASSERT_TRUE(tray_apply(*m, tray, port));
  // The signature equals the compact dump of what was sent, because the generator emits every key
  // in the order the reader canonicalises to; so no level was dropped.
  EXPECT_EQ(port.calls.back(), "menu:" + sent["items"].dump());
  EXPECT_EQ(tray.signature, sent["items"].dump());

  // One level more is past the JSON reader's limit.
  auto beyond = platform::read_json<nlohmann::ordered_json>(deep_menu_args(deepest + 1));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "nesting deeper than 128 levels");
}

TEST(TrayModelReader, SignatureIgnoresKeyOrderAndUnreadKeys) {
  auto a = model(R"({"icon":"idle","tooltip":"t","items":[{"kind":"item","id":"a","text":"A & \"B\"","enabled":true},
                     {"kind":"separator"},{"kind":"submenu","text":"S","enabled":false,"items":[]}]})");
  auto b = model(R"({"items":[{"enabled":true,"text":"A & \"B\"","x":1,"id":"a","kind":"item"},
                     {"kind":"separator","id":"q"},{"items":[],"enabled":false,"text":"S","kind":"submenu"}],
                     "tooltip":"t","icon":"idle"})");
  // Key order and unread keys, such as "x" or a separator's "id", leave the signature unchanged.
  EXPECT_EQ(tray_items_json(a.items), tray_items_json(b.items));
  // Canonical order is kind, id, text, enabled for items and kind, text, enabled, items for
  // submenus; quotes are escaped and "&" is kept as is.
  EXPECT_EQ(tray_items_json(a.items),
            R"([{"kind":"item","id":"a","text":"A & \"B\"","enabled":true},{"kind":"separator"},)"
            R"({"kind":"submenu","text":"S","enabled":false,"items":[]}])");
  EXPECT_EQ(tray_items_json({}), "[]");
}

TEST(TrayApply, AppliesOnlyWhatDiffers) {
  Tray tray;
  FakePort port;
  const std::string menu = R"("items":[{"kind":"item","id":"open","text":"Open","enabled":true}])";
  struct Step {
    std::string model;
    std::vector<std::string> calls;
  };
  const std::vector<Step> steps = {
      // Empty icon and tooltip equal the remembered empty values; the first menu always applies.
      {R"({"icon":"","tooltip":"","items":[]})", {"menu:[]"}},
      {R"({"icon":"idle","tooltip":"Corvane",)" + menu + "}",
       {"icon:idle", "tooltip:Corvane", R"(menu:[{"kind":"item","id":"open","text":"Open","enabled":true}])"}},
      {R"({"icon":"idle","tooltip":"Corvane",)" + menu + "}", {}},
      {R"({"icon":"idle","tooltip":"Corvane","title":"new",)" + menu + "}", {}},
      {R"({"tooltip":"Corvane","icon":"idle","items":[{"enabled":true,"text":"Open","id":"open","kind":"item","z":0}]})",
       {}},
      {R"({"icon":"Attention","tooltip":"Corvane",)" + menu + "}", {"icon:idle"}},
      {R"({"icon":"attention","tooltip":"Corvane",)" + menu + "}", {"icon:attention"}},
      {R"({"icon":"serving","tooltip":"",)" + menu + "}", {"icon:serving", "tooltip:"}},
  };
  for (const auto& step : steps) {
    port.calls.clear();
    ASSERT_TRUE(tray_apply(model(step.model), tray, port));
    EXPECT_EQ(port.calls, step.calls) << step.model;
  }
  EXPECT_FALSE(tray.title);
}

TEST(TrayApply, FailuresKeepTheRememberedValuesSoTheNextCallRetries) {
  Tray tray;
  FakePort port;
  auto m = model(R"({"icon":"serving","tooltip":"busy","items":[{"kind":"separator"}]})");

  port.has_icon = false;
  // Without a built tray icon, tray_apply fails before calling the port at all.
  EXPECT_EQ(tray_apply(m, tray, port).error(), "tray not built");
  EXPECT_TRUE(port.calls.empty());
  port.has_icon = true;

  port.fail_icon = true;
  // A failed image stops the apply, so neither tooltip nor menu is attempted.
  EXPECT_EQ(tray_apply(m, tray, port).error(), "bad image");
  EXPECT_TRUE(port.calls.empty());  // neither tooltip nor menu after a failed image
  port.fail_icon = false;

  port.fail_menu = true;
  EXPECT_EQ(tray_apply(m, tray, port).error(), "menu failed");
  // The icon and the tooltip were applied and remembered, but the signature stays empty after the
  // failed menu.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"icon:serving", "tooltip:busy"}));
  EXPECT_EQ(tray.icon, "serving");
  EXPECT_EQ(tray.tooltip, "busy");
  EXPECT_EQ(tray.signature, "");
  port.fail_menu = false;

  port.calls.clear();
  // The icon and tooltip now match what is remembered, so only the menu is applied.
  EXPECT_TRUE(tray_apply(m, tray, port));
  EXPECT_EQ(port.calls, (std::vector<std::string>{R"(menu:[{"kind":"separator"}])"}));
}

}  // namespace
}  // namespace corvane::tray
