/*
 * Tests how styles are chosen by name, listed, turned into style sheets and previewed. The style
 * code reports through two replaceable hooks, one that receives a style sheet and one that
 * receives an error text. The fixture points both at recording functions, so the tests can check
 * what would have been applied or shown without opening a window. Hooks and records are static and
 * shared by the tests, which is why they are set up before a test and the hooks put back after it.
 */
#include "Shared/StylesUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "Shared/Exceptions.h"

using pagelark::shared::TStylesUtils;

namespace {

// Stands in for the two hooks. The functions are static so that they can be assigned without an
// object, and so the records must be static too.
struct Recorder {
    static inline std::vector<std::pair<std::string, std::string>> applied;
    static inline std::vector<std::string> errors;
    static void Apply(const std::string& name, const std::string& css) { applied.emplace_back(name, css); }
    static void Error(const std::string& text) { errors.push_back(text); }
};

class StylesUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old hooks have to be saved before the lines below replace them, or TearDown would
        // have nothing to restore.
        saveApply = TStylesUtils::ApplyStyleSheet;
        saveError = TStylesUtils::ShowStyleError;
        TStylesUtils::ApplyStyleSheet = Recorder::Apply;
        TStylesUtils::ShowStyleError = Recorder::Error;
        Recorder::applied.clear();
        Recorder::errors.clear();
        TStylesUtils::ResetForTesting();
    }
    void TearDown() override {
        TStylesUtils::ApplyStyleSheet = saveApply;
        TStylesUtils::ShowStyleError = saveError;
        TStylesUtils::ResetForTesting();
    }
    decltype(TStylesUtils::ApplyStyleSheet) saveApply;
    decltype(TStylesUtils::ShowStyleError) saveError;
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
        // Emptied for each name, so that the count of 1 below means one call for this change
        // alone.
        Recorder::applied.clear();
        TStylesUtils::TrySetStyle(given, true);
        EXPECT_EQ(TStylesUtils::GetActiveTheme(), expected) << given;
        ASSERT_EQ(Recorder::applied.size(), 1u) << given;
        EXPECT_EQ(Recorder::applied[0].first, expected);
        EXPECT_NE(Recorder::applied[0].second.find(std::string("\"") + expected + "\""), std::string::npos);
    }
    EXPECT_TRUE(Recorder::errors.empty());
}

TEST_F(StylesUtilsTest, WindowsMeansTheDesktopLook) {
    TStylesUtils::TrySetStyle("Carbon", true);
    TStylesUtils::TrySetStyle("windows", true);
    EXPECT_EQ(TStylesUtils::GetActiveTheme(), "Windows");
    ASSERT_EQ(Recorder::applied.size(), 2u);
    // The desktop look is applied as an empty sheet, which replaces the one Carbon set in the
    // first call.
    EXPECT_TRUE(Recorder::applied[1].second.empty());
    EXPECT_TRUE(Recorder::errors.empty());
}

TEST_F(StylesUtilsTest, UnknownNameShowsTheMessageWithTheTextUnchangedAndKeepsTheActiveStyle) {
    TStylesUtils::TrySetStyle("Sky", true);
    // "Carbon " and " sky" differ from real styles just by a space: names are compared without
    // trimming, and the message quotes them with the space.
    for (const char* name : {"Carbon ", "Neon", "", " sky"}) {
        TStylesUtils::TrySetStyle(name, true);
        EXPECT_EQ(TStylesUtils::GetActiveTheme(), "Sky");
    }
    EXPECT_EQ(Recorder::errors, (std::vector<std::string>{"Style 'Carbon ' not found", "Style 'Neon' not found",
                                                          "Style '' not found", "Style ' sky' not found"}));
    // The single call is the one for Sky; a name that is not found never reaches the apply hook.
    EXPECT_EQ(Recorder::applied.size(), 1u);

    // With false as the second argument an unknown name fails silently, so the count stays at the
    // four errors from the loop.
    TStylesUtils::TrySetStyle("Neon", false);
    EXPECT_EQ(Recorder::errors.size(), 4u);
}

TEST_F(StylesUtilsTest, AvailablesListWindowsFirstOrSortedIgnoringCase) {
    // The old entry shows that the list is replaced: if names were appended, the size would be 35.
    std::vector<std::string> list{"left over"};
    TStylesUtils::GetAvailables(list, false);
    // The 33 styles plus "Windows", which has no style sheet of its own.
    ASSERT_EQ(list.size(), 34u);
    EXPECT_EQ(list.front(), "Windows");
    EXPECT_EQ(list[1], "Amakrits");

    TStylesUtils::GetAvailables(list, true);
    ASSERT_EQ(list.size(), 34u);
    EXPECT_EQ(list.front(), "Amakrits");
    EXPECT_EQ(list.back(), "Yellow Graphite");
    auto at = [&](const char* n) { return std::find(list.begin(), list.end(), n) - list.begin(); };
    // A plain byte comparison would put "khaki" behind "Yellow Graphite", because small letters
    // follow the capitals in ASCII.
    EXPECT_EQ(at("khaki"), at("Iceberg Classico") + 1);
    EXPECT_EQ(at("Lavender Classico"), at("khaki") + 1);
    EXPECT_EQ(at("sepia"), at("Sapphire Kamri") + 1);
    EXPECT_LT(at("Turquoise Gray"), at("Windows"));
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), 34u);
}

TEST_F(StylesUtilsTest, EveryStyleSheetIsCompleteAndDistinct) {
    std::set<std::string> sheets;
    std::set<uint64_t> grounds;
    // Matches a placeholder in capitals between two at signs that was not filled in. The
    // "@define-color" rules are in small letters and do not match.
    const std::regex leftover("@[A-Z]+@");
    for (const auto& style : TStylesUtils::Styles()) {
        const std::string css = TStylesUtils::StyleSheet(style);
        EXPECT_FALSE(std::regex_search(css, leftover)) << style.Name;
        EXPECT_NE(css.find("@define-color theme_bg_color #"), std::string::npos) << style.Name;
        EXPECT_EQ(std::count(css.begin(), css.end(), '{'), std::count(css.begin(), css.end(), '}'));
        sheets.insert(css);
        // Packs two colours into one key, for example 0x102030 and 0x405060 into 0x102030405060.
        // The background is widened first, since the pair needs 48 bits.
        grounds.insert(uint64_t{style.Background} << 24 | style.Accent);
        // Text must stay readable on its ground.
        EXPECT_NE(style.Background, style.Foreground) << style.Name;
        EXPECT_NE(style.Base, style.Text) << style.Name;
        EXPECT_NE(style.Accent, style.AccentText) << style.Name;
    }
    // A set drops duplicates, so two styles with the same sheet would bring the count below 33.
    // The next line asks the same of the pairs of background and accent.
    EXPECT_EQ(sheets.size(), 33u);
    EXPECT_EQ(grounds.size(), 33u);
}

TEST_F(StylesUtilsTest, PreviewRefusesWindowsExactlyAndUnknownNames) {
    try {
        TStylesUtils::PreviewPalette("Windows");
        FAIL() << "no error";
    } catch (const pagelark::Exception& e) { EXPECT_STREQ(e.what(), "Not available \"Windows\" preview."); }
    EXPECT_THROW(TStylesUtils::PreviewPalette("windows"), pagelark::Exception);  // no such style
    EXPECT_THROW(TStylesUtils::PreviewPalette("Neon"), pagelark::Exception);
    EXPECT_EQ(TStylesUtils::PreviewPalette("metro blue").Name, "Metro Blue");
}

}  // namespace
