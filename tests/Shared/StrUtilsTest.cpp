/*
 * Pins the exact results of the string helpers: URL encoding and decoding, splitting and joining,
 * random text, size formatting and colour conversion. The helpers hold no state that the tests
 * have to set up, so each test is a list of inputs with their expected outputs. Many rows fix
 * deliberate corner behaviour, so a changed expectation here changes what callers receive.
 */
#include "Shared/StrUtils.h"

#include <gtest/gtest.h>

#include <set>

using pagelark::shared::FormatByteSizeWith;
using pagelark::shared::TArrayStrings;
using pagelark::shared::TStrUtils;

TEST(StrUtils, UrlEncodeKeepsOnlyTheUnreservedSetAndWritesCodeUnits) {
    // The tilde is escaped too, although many encoders leave it alone.
    EXPECT_EQ(TStrUtils::UrlEncode(u"a b/c~"), u"a%20b%2Fc%7E");
    EXPECT_EQ(TStrUtils::UrlEncode(u"AZaz09-._"), u"AZaz09-._");
    // Each UTF-16 code unit is written as its own number, with at least two hex digits: U+00E9
    // gives %E9 and U+20AC gives %20AC. The decoder takes two digits per escape, so it would read
    // %20AC as a space followed by "AC"; text above U+00FF does not survive a round trip.
    EXPECT_EQ(TStrUtils::UrlEncode(u"\u00E9\u20AC\n"), u"%E9%20AC%0A");
}

TEST(StrUtils, UrlDecodeCases) {
    struct Case {
        std::u16string in, out;
    };
    // A bad escape empties the whole result, so an empty return can mean either empty input or
    // malformed text. A single hex digit is accepted only at the very end: "ab%4" ends in U+0004,
    // while "ok%4g" fails.
    const Case cases[] = {
        {u"a+b%2Bc", u"a b+c"},
        {u"%41%42", u"AB"},
        {u"%zz", u""},
        {u"50%", u""},
        {u"ab%", u""},
        {u"ab%4", u"ab\u0004"},
        {u"%C3%A9", u"\u00C3\u00A9"},  // no UTF-8 joining
        {u"%e9x", u"\u00E9x"},
        {u"ok%4g", u""},          // half an escape fails the whole text
        {u"%2+", u""},            // "+" became a space before escapes are read
        {u"%\u0661\u0662", u""},  // only ASCII hex digits count
        {u"", u""},
        {u"plain/path.html", u"plain/path.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(TStrUtils::UrlDecode(c.in), c.out);
}

TEST(StrUtils, SlashesAndQueries) {
    EXPECT_EQ(TStrUtils::RemoveSideSlashes(u"//a/b//"), u"a/b");
    EXPECT_EQ(TStrUtils::RemoveSideSlashes(u"/"), u"");
    EXPECT_EQ(TStrUtils::RemoveSideSlashes(u"///"), u"");
    // Only forward slashes are stripped; backslashes stay, and so do slashes inside the text.
    EXPECT_EQ(TStrUtils::RemoveSideSlashes(u"\\a\\"), u"\\a\\");
    EXPECT_EQ(TStrUtils::RemoveQueryFromUri(u"page.html?x=1#top"), u"page.html");
    // The cut is made at whichever of "?" and "#" comes first, so a "?" inside a fragment makes no
    // difference.
    EXPECT_EQ(TStrUtils::RemoveQueryFromUri(u"page.html#top?x"), u"page.html");
    EXPECT_EQ(TStrUtils::RemoveQueryFromUri(u"?x"), u"");
    EXPECT_EQ(TStrUtils::RemoveQueryFromUri(u"a/b.css"), u"a/b.css");
}

TEST(StrUtils, ExplodeGivesOneMoreElementThanSeparators) {
    EXPECT_EQ(TStrUtils::ExplodeStrings(u" ", u"zip mp3  mp4"), (TArrayStrings{u"zip", u"mp3", u"", u"mp4"}));
    EXPECT_EQ(TStrUtils::ExplodeStrings(u",", u"a,b,,c"), (TArrayStrings{u"a", u"b", u"", u"c"}));
    EXPECT_EQ(TStrUtils::ExplodeStrings(u",", u"a,"), (TArrayStrings{u"a", u""}));
    // Even empty text gives one element, so the result is never an empty list here.
    EXPECT_EQ(TStrUtils::ExplodeStrings(u",", u""), (TArrayStrings{u""}));
    // An empty separator matches nowhere and returns the text whole.
    EXPECT_EQ(TStrUtils::ExplodeStrings(u"", u"a,b"), (TArrayStrings{u"a,b"}));
    EXPECT_EQ(TStrUtils::ExplodeStrings(u"::", u"a::b:c::"), (TArrayStrings{u"a", u"b:c", u""}));
    // Matches are taken from the left and do not overlap: "aa" is found at position 0, leaving
    // "a".
    EXPECT_EQ(TStrUtils::ExplodeStrings(u"aa", u"aaa"), (TArrayStrings{u"", u"a"}));
}

TEST(StrUtils, ImplodeAndRepeat) {
    EXPECT_EQ(TStrUtils::ImplodeStrings(u", ", {u"a", u"b"}), u"a, b");
    // Separators go between elements even when those are empty, so two empty strings give one
    // comma. A list with no elements gives empty text.
    EXPECT_EQ(TStrUtils::ImplodeStrings(u",", {u"", u""}), u",");
    EXPECT_EQ(TStrUtils::ImplodeStrings(u",", {}), u"");
    EXPECT_EQ(TStrUtils::ImplodeStrings(u",", {u"only"}), u"only");
    EXPECT_EQ(TStrUtils::RepeatString(u"ab", 3), u"ababab");
    EXPECT_EQ(TStrUtils::RepeatString(u"ab", 0), u"");
}

TEST(StrUtils, RandomStringIsLettersOfTheAskedLengthAndDiffersPerCall) {
    std::set<std::u16string> seen;
    std::set<char16_t> letters;
    // 200 strings of 10 letters are 2000 draws, enough to see each of the 52 letters. With 52 to
    // the power of 10 possible strings, a repeat among 200 is practically impossible.
    for (int i = 0; i < 200; ++i) {
        std::u16string s = TStrUtils::RandomString(10);
        ASSERT_EQ(s.size(), 10u);
        for (char16_t c : s) {
            ASSERT_TRUE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) << int(c);
            letters.insert(c);
        }
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(letters.size(), 52u);  // 2000 draws miss a letter with negligible odds
    EXPECT_EQ(TStrUtils::RandomString(0), u"");
    // A negative length is treated as zero and does not throw.
    EXPECT_EQ(TStrUtils::RandomString(-3), u"");
}

TEST(StrUtils, GuidIsCanonicalUpperCaseVersion4) {
    std::u16string g = TStrUtils::GetGUID();
    ASSERT_EQ(g.size(), 36u);
    for (size_t i = 0; i < g.size(); ++i) {
        // The four dashes split the text into groups of 8, 4, 4, 4 and 12 digits.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(g[i], u'-');
        else
            EXPECT_TRUE((g[i] >= u'0' && g[i] <= u'9') || (g[i] >= u'A' && g[i] <= u'F')) << i;
    }
    // The first digit of the third group carries the version.
    EXPECT_EQ(g[14], u'4');
    EXPECT_NE(g, TStrUtils::GetGUID());
}

TEST(StrUtils, FormatByteSizeThresholdsAndRounding) {
    struct Case {
        int64_t bytes;
        std::u16string text;
    };
    // A unit is left only when the size exceeds 1024 of it, so 1024 is still bytes and 1025 is
    // already KB. The number keeps at most two decimals and drops trailing zeros: 1034 / 1024 =
    // 1.0098 gives 1.01, and 1025 / 1024 = 1.00098 gives 1. INT64_MAX lies just below 2^33 GB and
    // rounds up to it. Negative sizes stay in bytes.
    const Case cases[] = {
        {0, u"0 bytes"},
        {500, u"500 bytes"},
        {1024, u"1024 bytes"},
        {1025, u"1 KB"},
        {1536, u"1.5 KB"},
        {1152, u"1.13 KB"},  // 1.125 rounds half away from zero
        {1034, u"1.01 KB"},
        {1048576, u"1024 KB"},
        {1048577, u"1 MB"},
        {1073741824, u"1024 MB"},
        {1073741825, u"1 GB"},
        {5LL * 1073741824 + 536870912, u"5.5 GB"},
        {INT64_MAX, u"8589934592 GB"},
        {-5, u"-5 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(TStrUtils::FormatByteSize(c.bytes), c.text) << c.bytes;
    // The one implementation behind both FormatByteSize: only the separator differs.
    EXPECT_EQ(FormatByteSizeWith(1152, u","), u"1,13 KB");
    EXPECT_EQ(FormatByteSizeWith(1536, u"\u066B"), u"1\u066B5 KB");
    // A whole number has no decimals, so the separator is not written at all.
    EXPECT_EQ(FormatByteSizeWith(1048577, u","), u"1 MB");
}

TEST(StrUtils, ColoursResolveSystemColoursAndFlipTopBits) {
    // Red sits in the lowest byte of the number but comes first in web notation, so the bytes are
    // swapped: 0xA0B0C0 becomes C0B0A0. The flag only adds the "#".
    EXPECT_EQ(TStrUtils::ColorToWebRGB(0x0000FF, true), u"#FF0000");
    EXPECT_EQ(TStrUtils::ColorToWebRGB(0x0000FF, false), u"FF0000");
    EXPECT_EQ(TStrUtils::ColorToWebRGB(0xA0B0C0, true), u"#C0B0A0");
    EXPECT_EQ(TStrUtils::ColorToWebRGB(0x010203, false), u"030201");
    // System colours (top byte 0xFF): window is white, window text black, highlight blue.
    EXPECT_EQ(TStrUtils::ColorToWebRGB(static_cast<int32_t>(0xFF000005), true), u"#FFFFFF");
    EXPECT_EQ(TStrUtils::ColorToWebRGB(static_cast<int32_t>(0xFF000008), true), u"#000000");
    EXPECT_EQ(TStrUtils::ColorToWebRGB(static_cast<int32_t>(0xFF00000D), true), u"#0078D7");

    // Flips the top bit of each channel and does not subtract from 255: 0x00 becomes 0x80 and 0xFF
    // becomes 0x7F.
    EXPECT_EQ(TStrUtils::GetInvertedColor(0x000000), 0x808080);
    EXPECT_EQ(TStrUtils::GetInvertedColor(0xFFFFFF), 0x7F7F7F);
    EXPECT_EQ(TStrUtils::GetInvertedColor(0x0000FF), 0x80807F);
    EXPECT_EQ(TStrUtils::GetInvertedColor(0x02000000), 0x808080);  // top byte dropped
    // The system colour is looked up first, giving white, and only then flipped.
    EXPECT_EQ(TStrUtils::GetInvertedColor(static_cast<int32_t>(0xFF000005)), 0x7F7F7F);
}
