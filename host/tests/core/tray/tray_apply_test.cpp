#include "tray/tray_apply.h"

#include <gtest/gtest.h>

#include "platform/json_read.h"
#include "tray/tray_model.h"

namespace corvane::tray {
namespace {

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
    calls.push_back("menu:" + tray_items_json(items));
    return {};
  }
};

std::expected<TrayModel, std::string> read(const std::string& text) {
  auto v = platform::read_json<nlohmann::ordered_json>(text, platform::DuplicateKeys::Refused);
  if (!v) return std::unexpected(v.error());
  return read_tray_model(*v);
}

TrayModel model(const std::string& text) {
  auto m = read(text);
  EXPECT_TRUE(m) << m.error();
  return m ? *m : TrayModel{};
}

TEST(TrayModelReader, AcceptsTheDescribedShapes) {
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

// A model whose menu nests `levels` deep, with one item at the bottom. Built by
// moves: a copy of a deep value would recurse once per level.
nlohmann::ordered_json nested_menu_model(size_t levels) {
  using nlohmann::ordered_json;
  ordered_json items = ordered_json::array();
  items.push_back({{"kind", "item"}, {"id", "deep"}, {"text", "Deep"}, {"enabled", true}});
  for (size_t level = 1; level < levels; ++level) {
    ordered_json submenu = {{"kind", "submenu"}, {"text", "S"}, {"enabled", true}};
    submenu["items"] = std::move(items);
    items = ordered_json::array();
    items.push_back(std::move(submenu));
  }
  ordered_json model = {{"icon", "idle"}, {"tooltip", "t"}};
  model["items"] = std::move(items);
  return model;
}

TEST(TrayModelReader, MenusNestAtMostSixteenLevels) {
  const auto deepest = nested_menu_model(kMaxMenuLevels);
  auto m = read_tray_model(deepest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(tray_items_json(m->items), deepest["items"].dump());

  // The submenu that would open the 17th level: the 16th on the way down.
  std::string where = "items[0]";
  for (size_t submenu = 2; submenu <= kMaxMenuLevels; ++submenu) where += ".items[0]";
  // One level too many, and what once exhausted the stack of the thread reading it.
  for (size_t levels : {kMaxMenuLevels + 1, size_t{14'000}}) {
    auto r = read_tray_model(nested_menu_model(levels));
    ASSERT_FALSE(r) << levels;
    EXPECT_EQ(r.error(), "menus nested deeper than 16 levels at `" + where + "`") << levels;
  }
}

TEST(TrayModelReader, SignatureIgnoresKeyOrderAndUnreadKeys) {
  auto a = model(R"({"icon":"idle","tooltip":"t","items":[{"kind":"item","id":"a","text":"A & \"B\"","enabled":true},
                     {"kind":"separator"},{"kind":"submenu","text":"S","enabled":false,"items":[]}]})");
  auto b = model(R"({"items":[{"enabled":true,"text":"A & \"B\"","x":1,"id":"a","kind":"item"},
                     {"kind":"separator","id":"q"},{"items":[],"enabled":false,"text":"S","kind":"submenu"}],
                     "tooltip":"t","icon":"idle"})");
  EXPECT_EQ(tray_items_json(a.items), tray_items_json(b.items));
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
  EXPECT_EQ(tray_apply(m, tray, port).error(), "tray not built");
  EXPECT_TRUE(port.calls.empty());
  port.has_icon = true;

  port.fail_icon = true;
  EXPECT_EQ(tray_apply(m, tray, port).error(), "bad image");
  EXPECT_TRUE(port.calls.empty());  // neither tooltip nor menu after a failed image
  port.fail_icon = false;

  port.fail_menu = true;
  EXPECT_EQ(tray_apply(m, tray, port).error(), "menu failed");
  EXPECT_EQ(port.calls, (std::vector<std::string>{"icon:serving", "tooltip:busy"}));
  EXPECT_EQ(tray.icon, "serving");
  EXPECT_EQ(tray.tooltip, "busy");
  EXPECT_EQ(tray.signature, "");
  port.fail_menu = false;

  port.calls.clear();
  EXPECT_TRUE(tray_apply(m, tray, port));
  EXPECT_EQ(port.calls, (std::vector<std::string>{R"(menu:[{"kind":"separator"}])"}));
}

}  // namespace
}  // namespace corvane::tray
