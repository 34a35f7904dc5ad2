/*
 * Checks how integer settings become a window style, how that style limits a size and how border
 * ordinals map to window traits. A test fills a FakeSettings map, passes it to ReadWindowStyle and
 * compares the result as a whole or field by field. Where limits matter, the same style then goes
 * to ClampToLimits with 800 x 600, so one case covers both the parsed numbers and their effect. No
 * window is opened.
 */
#include "Runtime/WindowStyle.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace pagelark::runtime;

namespace {

// Settings as the site gives them.
class FakeSettings : public TSettingsReader {
public:
    explicit FakeSettings(std::map<std::string, int32_t> values) : FValues(std::move(values)) {}
    std::string ReadString(std::string_view, std::string_view def) override { return std::string(def); }
    // A key that is not in the map returns the caller's def, so the defaults seen in the tests
    // come from ReadWindowStyle itself.
    int32_t ReadInteger(std::string_view key, int32_t def) override {
        auto it = FValues.find(std::string(key));
        return it == FValues.end() ? def : it->second;
    }
    bool ReadBool(std::string_view key, bool def) override { return ReadInteger(key, def) != 0; }

private:
    std::map<std::string, int32_t> FValues;
};

TEST(WindowStyle, MaximisedStyleAppliesNothingElse) {
    FakeSettings settings(
        {{"AppWindowStyle", 1}, {"AppBorderStyle", 3}, {"AppWindowOrder", 1}, {"AppWindowMaxWidth", 400}});
    const TWindowStyle style = ReadWindowStyle(settings);
    FakeSettings alone({{"AppWindowStyle", 1}});
    EXPECT_EQ(style, ReadWindowStyle(alone));  // the other keys change nothing
    EXPECT_TRUE(style.Maximized);
    EXPECT_EQ(BorderTraits(style.BorderStyle).Decorated, false);
    EXPECT_FALSE(style.StayOnTop);
    EXPECT_EQ(style.MaxWidth, 0);
    // A maximum of 0 means no limit, so 800 stays; had the 400 from the settings been taken over,
    // w would come back as 400.
    int w = 800, h = 600;
    ClampToLimits(style, w, h);
    EXPECT_EQ(w, 800);
}

TEST(WindowStyle, NormalStyleKeepsDesignMinimums) {
    FakeSettings settings({{"AppWindowStyle", 2}});
    const TWindowStyle style = ReadWindowStyle(settings);
    EXPECT_EQ(style, (TWindowStyle{false, 2, 300, 0, 200, 0, false}));
}

TEST(WindowStyle, LimitsApplyOnlyWhenPositive) {
    // A setting of 0 or below keeps the default: -5 and 0 still give the minimums 300 and 200. A
    // minimum of 1000 raises the width from 800 to 1000, and a maximum of 640 cuts it to 640.
    struct Case {
        std::map<std::string, int32_t> values;
        TWindowStyle expected;
        int width, height;  // after clamping 800 x 600
    } cases[] = {
        {{{"AppWindowMaxHeight", 500}}, {false, 2, 300, 0, 200, 500, false}, 800, 500},
        {{{"AppWindowMinWidth", 100}}, {false, 2, 100, 0, 200, 0, false}, 800, 600},
        {{{"AppWindowMinWidth", -5}, {"AppWindowMinHeight", 0}}, {false, 2, 300, 0, 200, 0, false}, 800, 600},
        {{{"AppWindowMinWidth", 1000}, {"AppWindowMaxWidth", 1200}}, {false, 2, 1000, 1200, 200, 0, false}, 1000, 600},
        {{{"AppWindowMaxWidth", 640}, {"AppWindowOrder", 1}, {"AppBorderStyle", 3}},
         {false, 3, 300, 640, 200, 0, true},
         640,
         600},
        {{{"AppWindowOrder", 2}}, {false, 2, 300, 0, 200, 0, false}, 800, 600},
    };
    for (const auto& c : cases) {
        FakeSettings settings(c.values);
        const TWindowStyle style = ReadWindowStyle(settings);
        EXPECT_EQ(style, c.expected);
        int w = 800, h = 600;
        ClampToLimits(style, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST(WindowStyle, BorderStylesMapToDesktopWindows) {
    using H = TWindowTypeHint;
    // Ordinals outside 0 to 5, here 6 and -1, get the traits of 2, the default border style.
    const std::pair<int32_t, TBorderTraits> cases[] = {
        {0, {false, false, H::Normal}}, {1, {true, false, H::Normal}},  {2, {true, true, H::Normal}},
        {3, {true, false, H::Dialog}},  {4, {true, false, H::Utility}}, {5, {true, true, H::Utility}},
        {6, {true, true, H::Normal}},   {-1, {true, true, H::Normal}},
    };
    for (const auto& [ordinal, traits] : cases) EXPECT_EQ(BorderTraits(ordinal), traits) << ordinal;
}

}  // namespace
