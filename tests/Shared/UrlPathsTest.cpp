// Archive names inside "plk:" addresses: escaped for the engine, decoded from it.
#include <gtest/gtest.h>

#include "Shared/UrlPaths.h"
#include "Shared/Utf.h"

namespace pagelark::shared {
namespace {

TEST(UrlPaths, AnAddressIsEscapedWhereAUrlCannotCarryItLiterally) {
    const struct {
        const char* written;
        const char* escaped;
    } cases[] = {
        {"site/index.html", "site/index.html"},
        {"My Notes/index.html", "My%20Notes/index.html"},
        {"caf\xC3\xA9/\xE2\x82\xAC.html", "caf%C3%A9/%E2%82%AC.html"},
        {"a\tb\x7F/c\x01.html", "a%09b%7F/c%01.html"},
        // Escapes written in the setting keep working; a "%" that starts none is a percent sign.
        {"My%20Notes/index.html", "My%20Notes/index.html"},
        {"50%/a%2Bb/%e9.html", "50%25/a%2Bb/%e9.html"},
        {"x/%", "x/%25"},
        {"x/%4", "x/%254"},
        {"x/%zz", "x/%25zz"},
        // Query and fragment keep their meaning; what follows them is escaped the same way.
        {"site/page.html?q=a b&x=1#part two", "site/page.html?q=a%20b&x=1#part%20two"},
        // What the first segment (the engine's host) would read as port, user or IPv6 parts, and
        // what neither host nor path can hold.
        {"a:b@c/[d]|e^f.html", "a%3Ab%40c/%5Bd%5D%7Ce%5Ef.html"},
        {"q\"<>`{}\\.html", "q%22%3C%3E%60%7B%7D%5C.html"},
        {"C++ Site/x!$&'()*,;=~_-.html", "C++%20Site/x!$&'()*,;=~_-.html"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeAddress(c.written), c.escaped) << c.written;
}

TEST(UrlPaths, DecodingReadsEscapedUtf8AsUtf8AndEverythingElseAsLatin1) {
    const struct {
        const char16_t* text;
        const char* decoded;
    } cases[] = {
        {u"site/caf%C3%A9.zip", "site/caf\xC3\xA9.zip"},
        {u"site/caf%E9.zip", "site/caf\xC3\xA9.zip"},  // not UTF-8: the Latin-1 letter
        {u"site/run%20me.exe", "site/run me.exe"},
        {u"site/a+b.exe", "site/a b.exe"},
        {u"site/a%2Bb.exe", "site/a+b.exe"},
        {u"site/bad%zz.exe", ""},
        {u"site/caf\u00E9%C3%A9", "site/caf\xC3\xA9\xC3\x83\xC2\xA9"},  // a literal letter: escapes stay Latin-1
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeUrlText(c.text), c.decoded) << utf::Utf16ToUtf8(c.text);
}

TEST(UrlPaths, ALinkNamesItsEntryWithoutQueryOrFragment) {
    const struct {
        const char16_t* url;
        const char16_t* entry;
    } cases[] = {
        {u"plk://site/files/a.zip", u"site/files/a.zip"},
        {u"PLK://site/My%20Files/a.zip/", u"site/My Files/a.zip"},
        {u"plk://site/caf%C3%A9.zip?dl=1#top", u"site/caf\u00E9.zip"},
        {u"plk://site/run%20me.exe#", u"site/run me.exe"},
        {u"plk://site/x%231.zip", u"site/x#1.zip"},  // an escaped "#" is part of the name
        {u"plk:///site/x/plk://y.exe", u"site/x/y.exe"},
        {u"plk://site/bad%zz.zip", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(LinkedEntryPath(c.url), c.entry) << utf::Utf16ToUtf8(c.url);
}

}  // namespace
}  // namespace pagelark::shared
