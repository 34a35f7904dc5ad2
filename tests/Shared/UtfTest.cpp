/*
 * Tests the conversions between UTF-8 and UTF-16, then a short write and read on a memory stream.
 * Malformed text is not refused by the conversions: the bad part becomes U+FFFD and the text
 * around it is kept.
 */
#include "Shared/Utf.h"
#include "Shared/Streams.h"

#include <gtest/gtest.h>

using namespace pagelark;

TEST(Utf, RoundTripsAndReplacesMalformed) {
    EXPECT_EQ(utf::Utf8ToUtf16("caf\xC3\xA9 \xF0\x9F\x98\x80"), u"caf\u00E9 \U0001F600");
    EXPECT_EQ(utf::Utf16ToUtf8(u"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // Lone continuation, truncated sequence, overlong form, surrogate code point.
    EXPECT_EQ(utf::Utf8ToUtf16("a\x80"
                               "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf::Utf8ToUtf16("a\xE2\x82"), u"a\uFFFD");
    EXPECT_EQ(utf::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    // These three bytes would encode U+D800. They give one U+FFFD per byte, whereas the cut-off
    // but otherwise well-formed start E2 82 above gives a single one for both bytes.
    EXPECT_EQ(utf::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(utf::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_TRUE(utf::IsValidUtf8("caf\xC3\xA9"));
    EXPECT_FALSE(utf::IsValidUtf8("caf\xE9"));
}

TEST(Utf, LongAndMixedTextConvertsWhole) {
    // Stray continuation bytes give more units than the size estimate counts: the output grows.
    EXPECT_EQ(utf::Utf8ToUtf16(std::string(100, '\x80')), std::u16string(100, u'\uFFFD'));
    // Eight letters fill one step exactly; the nine stray bytes then make the next letters start
    // off an eight-byte boundary.
    EXPECT_EQ(utf::Utf8ToUtf16("abcdefgh\x80\x80\x80\x80\x80\x80\x80\x80\x80ijklmnopq"),
              u"abcdefgh" + std::u16string(9, u'\uFFFD') + u"ijklmnopq");
    // ASCII runs of every length around the eight-byte steps, between multi-byte characters,
    // NULs and an unpaired surrogate, round trip (the surrogate as U+FFFD).
    std::u16string wide;
    std::string narrow;
    // Lengths 0 to 19 lie below, at and above both 8 and 16, so runs with no, one and two full
    // steps occur, with and without a remainder.
    for (int run = 0; run < 20; ++run) {
        wide += std::u16string(run, u'x') + u"\u00e9" + std::u16string(1, u'\0') + u"\U0001F600\u4e2d";
        narrow += std::string(run, 'x') + "\xC3\xA9" + std::string(1, '\0') + "\xF0\x9F\x98\x80\xE4\xB8\xAD";
    }
    EXPECT_EQ(utf::Utf8ToUtf16(narrow), wide);
    EXPECT_EQ(utf::Utf16ToUtf8(wide), narrow);
    EXPECT_EQ(utf::Utf16ToUtf8(wide + std::u16string(1, char16_t(0xDC00)) + u"abcdefgh"), narrow +
                                                                                              "\xEF\xBF\xBD"
                                                                                              "abcdefgh");
    std::string appended = "head:";
    // Appending must leave the text already in the string in place.
    utf::AppendUtf16AsUtf8(appended, wide);
    EXPECT_EQ(appended, "head:" + narrow);
}

TEST(MemoryStream, WritesAtPositionAndReadsBack) {
    shared::TMemoryStream s;
    s.Write(std::string_view("hello world"));
    // Offset 6 is the "w" of "world": the five new bytes replace that word and the length stays
    // 11.
    s.SetPosition(6);
    s.Write(std::string_view("there"));
    EXPECT_EQ(s.Bytes(), "hello there");
    s.SetPosition(0);
    std::byte buf[5];
    EXPECT_EQ(s.Read(buf), 5u);
    EXPECT_EQ(s.Position(), 5);
}
