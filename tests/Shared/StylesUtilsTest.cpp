/*
 * Checks how a theme name chosen by the user turns into a style sheet, an error message or a
 * preview palette. TrySetStyle looks the name up without regard to case, passes the matching sheet
 * to the engine and makes the style active; a failed lookup leaves the engine as it was. The
 * active style belongs to the engine object, so a recording engine stands in for the real one and
 * each test starts with a new one.
 */
#include "Shared/StylesUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "Shared/Exceptions.h"

using pagelark::shared::TStyleEngine;
using pagelark::shared::TStylesUtils;

namespace {

// A style engine that records what reaches the toolkit.
class Recorder : public TStyleEngine {
public:
    // Name and sheet of each style applied, in call order. The sheet is what tells the desktop
    // look from a real style.
    std::vector<std::pair<std::string, std::string>> applied;
    std::vector<std::string> errors;

protected:
    // Both overrides only record, so no toolkit is needed to see what would have been applied or
    // shown.
    void ApplyStyleSheet(const std::string& name, const std::string& css) override { applied.emplace_back(name, css); }
    void ShowStyleError(const std::string& text) override { errors.push_back(text); }
};

class StylesUtilsTest : public ::testing::Test {
protected:
    Recorder engine;
};

TEST_F(StylesUtilsTest, NamesMatchIgnoringCaseAndBecomeActiveUnderTheirOwnSpelling) {
    const std::pair<const char*, const char*> cases[] = {
        {"carbon", "Carbon"},
        {"SEPIA", "sepia"},
        {"KhAkI", "khaki"},
        {"cobalt xemedia", "Cobalt XEMedia"},
        {"Smokey Quartz Kamri", "Smokey Quartz Kamri"},
    };
    for (const auto& [given, expected] : cases) {
        // Cleared on each round so that the count below means exactly one sheet for this name.
        engine.applied.clear();
        TStylesUtils::TrySetStyle(engine, given, true);
        EXPECT_EQ(TStylesUtils::GetActiveTheme(engine), expected) << given;
        ASSERT_EQ(engine.applied.size(), 1u) << given;
        EXPECT_EQ(engine.applied[0].first, expected);
        // The sheet itself contains the style's name in quotes, in its own spelling and not as the
        // user typed it.
        EXPECT_NE(engine.applied[0].second.find(std::string("\"") + expected + "\""), std::string::npos);
    }
    EXPECT_TRUE(engine.errors.empty());
}

TEST_F(StylesUtilsTest, WindowsMeansTheDesktopLook) {
    EXPECT_EQ(TStylesUtils::GetActiveTheme(engine), "Windows");  // before any choice
    TStylesUtils::TrySetStyle(engine, "Carbon", true);
    TStylesUtils::TrySetStyle(engine, "windows", true);
    EXPECT_EQ(TStylesUtils::GetActiveTheme(engine), "Windows");
    ASSERT_EQ(engine.applied.size(), 2u);
    // Going back to the desktop look still applies a sheet, an empty one, so that it takes the
    // place of Carbon's.
    EXPECT_TRUE(engine.applied[1].second.empty());
    EXPECT_TRUE(engine.errors.empty());
}

TEST_F(StylesUtilsTest, UnknownNameShowsTheMessageWithTheTextUnchangedAndKeepsTheActiveStyle) {
    TStylesUtils::TrySetStyle(engine, "Sky", true);
    // Names are not trimmed, so a stray space makes a known style unknown. An empty name is an
    // error as well and does not mean the desktop look.
    for (const char* name : {"Carbon ", "Neon", "", " sky"}) {
        TStylesUtils::TrySetStyle(engine, name, true);
        EXPECT_EQ(TStylesUtils::GetActiveTheme(engine), "Sky");
    }
    EXPECT_EQ(engine.errors, (std::vector<std::string>{"Style 'Carbon ' not found", "Style 'Neon' not found",
                                                       "Style '' not found", "Style ' sky' not found"}));
    // Only the first call for Sky reached the toolkit.
    EXPECT_EQ(engine.applied.size(), 1u);

    // With the last argument false the lookup fails without a message, so the error count stays at
    // four.
    TStylesUtils::TrySetStyle(engine, "Neon", false);
    EXPECT_EQ(engine.errors.size(), 4u);
}

TEST_F(StylesUtilsTest, AvailablesListWindowsFirstOrSortedIgnoringCase) {
    // The old entry must disappear: the list is replaced, not appended to.
    std::vector<std::string> list{"left over"};
    TStylesUtils::GetAvailables(list, false);
    // The 33 styles plus "Windows".
    ASSERT_EQ(list.size(), 34u);
    EXPECT_EQ(list.front(), "Windows");
    EXPECT_EQ(list[1], "Amakrits");

    TStylesUtils::GetAvailables(list, true);
    ASSERT_EQ(list.size(), 34u);
    EXPECT_EQ(list.front(), "Amakrits");
    EXPECT_EQ(list.back(), "Yellow Graphite");
    // Gives the position of a name in the list, so that neighbours can be compared.
    auto at = [&](const char* n) { return std::find(list.begin(), list.end(), n) - list.begin(); };
    // A plain byte comparison would put the lower-case "khaki" and "sepia" after "Yellow
    // Graphite". Ignoring case places them among the capitalised names.
    EXPECT_EQ(at("khaki"), at("Iceberg Classico") + 1);
    EXPECT_EQ(at("Lavender Classico"), at("khaki") + 1);
    EXPECT_EQ(at("sepia"), at("Sapphire Kamri") + 1);
    EXPECT_LT(at("Turquoise Gray"), at("Windows"));
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), 34u);
}

TEST_F(StylesUtilsTest, EveryStyleSheetIsCompleteAndDistinct) {
    std::set<std::string> sheets;
    std::set<uint64_t> grounds;
    // Matches an upper-case placeholder between two at signs that was never filled in. Directives
    // such as "@define-color" are lower case and do not match.
    const std::regex leftover("@[A-Z]+@");
    for (const auto& style : TStylesUtils::Styles()) {
        const std::string css = TStylesUtils::StyleSheet(style);
        EXPECT_FALSE(std::regex_search(css, leftover)) << style.Name;
        EXPECT_NE(css.find("@define-color theme_bg_color #"), std::string::npos) << style.Name;
        // Equal counts of opening and closing braces catch a rule that was cut off.
        EXPECT_EQ(std::count(css.begin(), css.end(), '{'), std::count(css.begin(), css.end(), '}'));
        sheets.insert(css);
        // Packs both colours into one number, with the background above the accent's 24 bits. The
        // widening comes first because the shift would otherwise lose the upper bits.
        grounds.insert(uint64_t{style.Background} << 24 | style.Accent);
        // Text must stay readable on its ground.
        EXPECT_NE(style.Background, style.Foreground) << style.Name;
        EXPECT_NE(style.Base, style.Text) << style.Name;
        EXPECT_NE(style.Accent, style.AccentText) << style.Name;
    }
    // As many different sheets as styles, so no two styles share one; the next check says the same
    // of the background and accent pairs.
    EXPECT_EQ(sheets.size(), 33u);
    EXPECT_EQ(grounds.size(), 33u);
}

TEST_F(StylesUtilsTest, PreviewRefusesWindowsExactlyAndUnknownNames) {
    try {
        TStylesUtils::PreviewPalette("Windows");
        FAIL() << "no error";
    } catch (const pagelark::Exception& e) { EXPECT_STREQ(e.what(), "Not available \"Windows\" preview."); }
    // The special message is tied to the exact spelling "Windows". Any other casing goes through
    // the normal lookup, where no style has that name.
    EXPECT_THROW(TStylesUtils::PreviewPalette("windows"), pagelark::Exception);  // no such style
    EXPECT_THROW(TStylesUtils::PreviewPalette("Neon"), pagelark::Exception);
    // Real styles are still found without regard to case, and the palette returned carries the
    // style's own spelling.
    EXPECT_EQ(TStylesUtils::PreviewPalette("metro blue").Name, "Metro Blue");
}

}  // namespace
