/*
 * Feeds settings text to the in-memory INI reader as raw bytes and checks what comes back through
 * the string, integer and boolean reads. Loading settles the encoding, the line ends and which
 * duplicate section or key counts; the typed reads then interpret the stored text and fall back to
 * the caller's default. Most rules are rows in parameter tables, so a new rule usually needs only
 * a new row.
 */
#include "Shared/IniFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using pagelark::shared::TMemIniFile;

namespace {

// A byte literal with embedded NULs, without its terminator.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
    // N counts the terminator the compiler adds, hence N - 1. Passing the length matters, since
    // building a string from the bare pointer would stop at the first embedded NUL.
    return std::string(s, N - 1);
}

TMemIniFile Load(std::string_view bytes) {
    TMemIniFile ini;
    ini.LoadFromBytes(bytes);
    return ini;
}

// The default is a marker that no row stores as a value, so a missing key can be told from a key
// whose value is empty.
std::string Str(const TMemIniFile& ini, std::string_view key, std::string_view def = "<def>") {
    return ini.ReadString("Pagelark", key, def);
}

}  // namespace

// One settings text in, one read out: the line and lookup rules.
struct StringCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique and use only characters that are valid in an identifier.
    const char* name;
    // A std::string and not a pointer, because the UTF-16 and NUL rows hold zero bytes that must
    // reach the loader.
    std::string text;
    const char* key;
    const char* expected;
};

class IniStringReads : public ::testing::TestWithParam<StringCase> {};

TEST_P(IniStringReads, ReadsTheExpectedValue) {
    const auto& c = GetParam();
    EXPECT_EQ(Str(Load(c.text), c.key), c.expected);
}

// A repeated section replaces the earlier one as a whole: in LastSectionHidesEarlier, IndexPage=a
// is lost although the second section never mentions it. Trimming removes spaces and control
// characters below them but not 0x7F, so "x\x7f\x0b" reads as "x\x7f". A line that starts with a
// bracket opens a section even if it contains "=", which is why AppTitle after "[x=y]" is not
// found. Some literals are split in two so that a hex escape does not swallow the letter after it.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniStringReads,
    ::testing::Values(
        StringCase{"PlainKey", "[Pagelark]\nAppTitle=Demo\n", "AppTitle", "Demo"},
        StringCase{"CaseOfSectionAndKey", "[pagelark]\napptitle=Demo", "AppTitle", "Demo"},
        StringCase{"TrimsNameAndValue", "[Pagelark]\n\t AppTitle \t= My App \t\r\n", "AppTitle", "My App"},
        StringCase{"SectionNameTrimmed", "[  Pagelark\t]\nAppTitle=x", "AppTitle", "x"},
        StringCase{"QuotesKept", "[Pagelark]\nAppTitle=\"Demo\"", "AppTitle", "\"Demo\""},
        StringCase{"EmptyValueIsNotDefault", "[Pagelark]\nExtractFileExts=", "ExtractFileExts", ""},
        StringCase{"LastKeyWins", "[Pagelark]\nAppTitle=One\nAppTitle=Two", "AppTitle", "Two"},
        StringCase{"LastSectionHidesEarlier",
                   "[Pagelark]\nAppTitle=One\nIndexPage=a\n[Other]\n[PAGELARK]\nAppTitle=Two", "IndexPage", "<def>"},
        StringCase{"LastSectionValue", "[Pagelark]\nAppTitle=One\n[PAGELARK]\nAppTitle=Two", "AppTitle", "Two"},
        StringCase{"FirstEqualsSplits", "[Pagelark]\nAppTitle=a=b", "AppTitle", "a=b"},
        StringCase{"CommentSkipped", "[Pagelark]\n;AppTitle=x\n  ;AppTitle=y", "AppTitle", "<def>"},
        StringCase{"SemicolonInsideValueKept", "[Pagelark]\nAppTitle=a;b", "AppTitle", "a;b"},
        StringCase{"LineWithoutEqualsNeverMatches", "[Pagelark]\nAppTitle", "AppTitle", "<def>"},
        StringCase{"KeysBeforeFirstSectionIgnored", "AppTitle=x\n[Pagelark]", "AppTitle", "<def>"},
        StringCase{"OtherSectionNotSeen", "[Other]\nAppTitle=x", "AppTitle", "<def>"},
        StringCase{"LoneCrEndsLine", "[Pagelark]\rAppTitle=x\rIndexPage=y", "AppTitle", "x"},
        StringCase{"CrCrLfIsTwoLines", "[Pagelark]\r\r\nAppTitle=x", "AppTitle", "x"},
        StringCase{"NulEndsText", Bytes("[Pagelark]\nAppTitle=ab\0c\nIndexPage=z"), "AppTitle", "ab"},
        StringCase{"NulHidesLaterKeys", Bytes("[Pagelark]\nAppTitle=ab\0c\nIndexPage=z"), "IndexPage", "<def>"},
        StringCase{"ControlCharactersTrimmed",
                   "[Pagelark]\n\x01\x1f"
                   "AppTitle=x\x7f\x0b",
                   "AppTitle", "x\x7f"},
        StringCase{"BracketsInsideSectionLine", "[Pagelark]\n[x=y]\nAppTitle=z", "AppTitle", "<def>"},
        StringCase{"Utf8WithMark", "\xEF\xBB\xBF[Pagelark]\nAppTitle=Caf\xC3\xA9", "AppTitle", "Caf\xC3\xA9"},
        // Without a mark the bytes are Windows-1252: each UTF-8 byte becomes its own character.
        StringCase{"Utf8WithoutMarkIsAnsi", "[Pagelark]\nAppTitle=Caf\xC3\xA9", "AppTitle", "Caf\xC3\x83\xC2\xA9"},
        StringCase{"AnsiEuroSign", "[Pagelark]\nAppTitle=\x80", "AppTitle", "\xE2\x82\xAC"},
        StringCase{"Utf16Le", Bytes("\xFF\xFE[\0P\0a\0g\0e\0l\0a\0r\0k\0]\0\n\0K\0=\0\xE9\0"), "K", "\xC3\xA9"},
        StringCase{"Utf16Be", Bytes("\xFE\xFF\0[\0P\0a\0g\0e\0l\0a\0r\0k\0]\0\r\0\n\0K\0=\x20\xAC"), "K",
                   "\xE2\x82\xAC"},
        // Full Unicode case folding: German sharp s folds to "ss", Greek final sigma to sigma.
        StringCase{"UnicodeFoldedKeys", "\xEF\xBB\xBF[Pagelark]\nSTRASSE=1\n\xCE\xA3\xCE\xB9=2",
                   "stra\xC3\x9F"
                   "e",
                   "1"},
        StringCase{"UnicodeFoldedGreek", "\xEF\xBB\xBF[Pagelark]\n\xCE\xA3\xCE\xB9=2", "\xCF\x82\xCE\xB9", "2"}),
    [](const auto& info) { return info.param.name; });

// Empty input is a valid load: there are no sections, each typed read returns the caller's
// default, and the file name stays empty because the text came from memory.
TEST(IniFile, MissingKeyAndEmptyStoreGiveDefaults) {
    const TMemIniFile empty = Load("");
    EXPECT_EQ(Str(empty, "AppTheme", "Windows"), "Windows");
    EXPECT_EQ(empty.ReadInteger("Pagelark", "AppWindowWidth", 800), 800);
    EXPECT_TRUE(empty.ReadBool("Pagelark", "HideJsErrors", true));
    EXPECT_FALSE(empty.SectionExists("Pagelark"));
    EXPECT_EQ(empty.FileName(), "");
}

TEST(IniFile, LoadingAgainReplacesContent) {
    TMemIniFile ini;
    ini.LoadFromBytes("[Pagelark]\nA=1");
    ini.LoadFromBytes("[Pagelark]\nB=2");
    // The second load drops A and does not merge with it. The next check uses lower case to show
    // that ValueExists folds names as the reads do.
    EXPECT_FALSE(ini.ValueExists("Pagelark", "A"));
    EXPECT_TRUE(ini.ValueExists("pagelark", "b"));
}

// Integer reads: the value text and the read with default 800.
struct IntCase {
    const char* value;
    int32_t expected;
};

class IniIntegerReads : public ::testing::TestWithParam<IntCase> {};

TEST_P(IniIntegerReads, FollowsTheIntegerRule) {
    const auto& c = GetParam();
    // The space added after the value must be trimmed before parsing, otherwise "1024 " would give
    // the default. For the empty row the line holds only that space, which trims to nothing and
    // yields 800.
    const TMemIniFile ini = Load(std::string("[Pagelark]\nAppWindowWidth=") + c.value + " \n");
    EXPECT_EQ(ini.ReadInteger("Pagelark", "AppWindowWidth", 800), c.expected) << "value '" << c.value << "'";
}

// The whole text must be a number, so "12px" and "1 024" give 800 and not a leading part. Decimals
// must fit int32: 2147483647 is read, 2147483648 is not. Hex after "$" or "0x" may fill 32 bits
// and is then taken as signed, so $FFFFFFFF is -1 while $100000000 is too wide. Leading zeros do
// not count towards that width, and a sign before hex is refused.
INSTANTIATE_TEST_SUITE_P(
    Values, IniIntegerReads,
    ::testing::Values(IntCase{"1024", 1024}, IntCase{" 1024", 1024}, IntCase{"+7", 7}, IntCase{"-1", -1},
                      IntCase{"0x400", 1024}, IntCase{"0X400", 1024}, IntCase{"$400", 1024}, IntCase{"$ff", 255},
                      IntCase{"0x", 800}, IntCase{"0", 0}, IntCase{"007", 7}, IntCase{"$", 800}, IntCase{"0xg", 800},
                      IntCase{"wide", 800}, IntCase{"", 800}, IntCase{"1 024", 800}, IntCase{"12px", 800},
                      IntCase{"1.5", 800}, IntCase{"-", 800}, IntCase{"--1", 800}, IntCase{"2147483647", 2147483647},
                      IntCase{"2147483648", 800}, IntCase{"-2147483648", INT32_MIN}, IntCase{"-2147483649", 800},
                      IntCase{"99999999999999999999", 800}, IntCase{"$FFFFFFFF", -1}, IntCase{"0x00000000FFFFFFFF", -1},
                      IntCase{"$100000000", 800}, IntCase{"-0x10", 800}, IntCase{"\"5\"", 800}));

TEST(IniFile, BooleanReadsAreIntegerReads) {
    // Words such as true, yes and false are not integers, so they yield the default: H=false read
    // with default true gives true. Any nonzero number is true, including 2 and -1.
    const TMemIniFile ini = Load("[Pagelark]\nA=true\nB=2\nC=0\nD=-1\nE=yes\nF=\nG=1\nH=false\n");
    const struct {
        const char* key;
        bool def;
        bool expected;
    } cases[] = {
        {"A", false, false}, {"A", true, true},       {"B", false, true},        {"C", true, false},
        {"D", false, true},  {"E", true, true},       {"F", true, true},         {"G", false, true},
        {"H", true, true},   {"Missing", true, true}, {"Missing", false, false},
    };
    for (const auto& c : cases) {
        // The key and default are printed because one loop covers every row and a failure would
        // otherwise not say which.
        EXPECT_EQ(ini.ReadBool("Pagelark", c.key, c.def), c.expected) << c.key << " default " << c.def;
    }
}
