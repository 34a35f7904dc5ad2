/*
 * Follows a request from its raw text to the bytes served: cleaning it to an archive path, finding
 * the entry and expanding template directives pass by pass. FakeSite holds the entries in memory
 * and can break off an extraction, while Capture collects what the resolver reports. In most
 * resolver tests the site is filled first, then Get serves one request and the result is compared
 * along with gMessages. Tests of the pass and growth bounds build their own resolver, because they
 * need its pass count or a smaller limit.
 */
#include "Runtime/RequestResolver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Shared/Exceptions.h"
#include "Shared/Messages.h"

using namespace pagelark;
using runtime::TRequestResolver;

namespace {

// An in-memory site: names compared with ASCII letters folded, as the archive reader does.
class FakeSite final : public shared::TSiteArchive {
public:
    std::vector<std::pair<std::string, std::string>> Entries;
    // Keys must be spelled exactly as in Entries, since this lookup does not fold case.
    std::map<std::string, std::string> Failing;  // name -> bytes written before the failure
    mutable int Extractions = 0;

    FakeSite& Add(std::string name, std::string bytes) {
        Entries.emplace_back(std::move(name), std::move(bytes));
        return *this;
    }
    int FindFile(std::string_view name) const override {
        // Searched from the back, so of two entries whose names match the one added last wins.
        for (int32_t i = static_cast<int32_t>(Entries.size()) - 1; i >= 0; --i) {
            const std::string& n = Entries[i].first;
            // The sizes have to be compared first: std::equal takes its length from n alone and
            // would read past a shorter name.
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return Fold(a) == Fold(b); }))
                return i;
        }
        return -1;
    }
    // at() throws on a bad index, so using the -1 of a failed search shows up as an exception.
    uint64_t EntrySize(int index) const override { return Entries.at(index).second.size(); }
    void ExtractToStream(int index, shared::TStream& to) override {
        ++Extractions;
        const auto& [name, bytes] = Entries.at(index);
        if (const auto f = Failing.find(name); f != Failing.end()) {
            // The bytes go out before the throw, so the stream holds a partial entry when the
            // resolver sees the error.
            to.Write(f->second);
            throw Exception("Disk is on fire");
        }
        to.Write(bytes);
    }

private:
    // Only A to Z change. The bytes of "É" and "é" stay different, so those names are separate
    // entries.
    static char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
};

// Global because Capture is a plain function with no object to write to; SetUp empties it, since
// it outlives each test.
std::vector<std::string> gMessages;
void Capture(std::string_view text) { gMessages.emplace_back(text); }

class Resolver : public ::testing::Test {
protected:
    void SetUp() override { gMessages.clear(); }

    // Serves a request; "<none>" when no stream was produced.
    std::string Get(std::u16string request, std::string root = "site") {
        // A new resolver for each request, so nothing carries over between two calls in one test.
        TRequestResolver resolver(site, std::move(root));
        resolver.SetErrorFunction(&Capture);
        std::unique_ptr<shared::TStream> stream;
        resolver.ResolveRequest(nullptr, request, stream);
        if (!stream) return "<none>";
        // The cast relies on the resolver producing a TMemoryStream for the page.
        return static_cast<shared::TMemoryStream&>(*stream).Bytes();
    }

    FakeSite site;
};

}  // namespace

// The rows fix the order of steps. A plus becomes a space but %2B stays a plus, so decoded text is
// not converted again. A trailing slash goes before the query is cut: "folder/" loses it, while
// "folder/sub/?x=1" ends in 1 at that moment and keeps the slash. A broken escape empties the
// whole path even when it stands in the query, as in "?q=100%".
TEST(RequestPath, CleansTheRequestTextInOrder) {
    const struct {
        const char16_t* request;
        const char* path;
    } cases[] = {
        {u"//folder/page.html?x=1#top", "folder/page.html"},
        {u"//My%20Site/index.html", "My Site/index.html"},
        {u"///page.html", "page.html"},
        {u"page.html", "page.html"},
        {u"//a+b.html", "a b.html"},
        {u"//a%2Bb.html", "a+b.html"},
        {u"//folder/", "folder"},
        {u"//folder/sub/?x=1", "folder/sub/"},
        {u"//page.html?q=100%", ""},
        {u"//%zz.html", ""},
        {u"//a%5Cb.html", "a\\b.html"},
        // The engine escapes non-ASCII names as UTF-8; a lone Latin-1 escape keeps its character.
        {u"//caf%C3%A9.html", "caf\xC3\xA9.html"},
        {u"//caf%E9.html", "caf\xC3\xA9.html"},
        {u"//caf\u00e9.html", "caf\xC3\xA9.html"},
        {u"//%C3%83%C2%A9.html", "\xC3\x83\xC2\xA9.html"},
    };
    // The last rows decode just once: %C3%A9 is valid UTF-8 and gives é, a lone %E9 is not and is
    // taken as Latin-1, and %C3%83%C2%A9 gives the two characters Ã© and is not decoded again to
    // é.
    for (const auto& c : cases) { EXPECT_EQ(runtime::RequestToArchivePath(c.request), c.path) << c.path; }
}

// The extension starts at the last dot behind the last slash, backslash or colon. So "a.html:x"
// has none that counts, "c:page.html" is a page, and ".html" is one although nothing stands before
// the dot.
TEST(RequestPath, OnlyExactLowerCaseHtmlExtensionsAreTemplatePages) {
    const struct {
        const char* path;
        bool page;
    } cases[] = {
        {"a.html", true},         {"dir/a.htm", true},       {"a.HTML", false},   {"a.Htm", false},
        {"a.html5", false},       {"a.shtml", false},        {"noext", false},    {".html", true},
        {"dir.html/page", false}, {"dir.x/page.html", true}, {"a\\b.html", true}, {"a.html\\b", false},
        {"a.html:x", false},      {"c:page.html", true},
    };
    for (const auto& c : cases) EXPECT_EQ(runtime::IsTemplatePage(c.path), c.page) << c.path;
}

TEST_F(Resolver, MissingEntriesGiveNoStreamAndNoMessage) {
    site.Add("site/index.html", "x");
    EXPECT_EQ(Get(u"//site/other.html"), "<none>");
    // The entry exists, but the lone percent sign makes the cleaned path empty, so nothing is
    // found.
    EXPECT_EQ(Get(u"//site/index.html?q=100%"), "<none>");
    EXPECT_EQ(Get(u"//"), "<none>");
    EXPECT_TRUE(gMessages.empty());
}

TEST_F(Resolver, LookupFoldsAsciiButExpansionNeedsTheExactExtension) {
    site.Add("folder/page.html", "[<!--template:menu.html-->]").Add("site/menu.html", "MENU");
    EXPECT_EQ(Get(u"//Folder/PAGE.html"), "[MENU]");
    // Both requests reach the same entry. Whether it is expanded depends on the spelling in the
    // request, not on the entry's name.
    EXPECT_EQ(Get(u"//folder/page.HTML"), "[<!--template:menu.html-->]");
}

TEST_F(Resolver, NonPagesAreServedExactlyAsExtracted) {
    std::string binary;
    // Takes in all 256 byte values, including zero and line breaks, so any text conversion on the
    // way would show.
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    site.Add("site/data.bin", binary + "<!--template:menu.html-->").Add("site/menu.html", "MENU");
    EXPECT_EQ(Get(u"//site/data.bin"), binary + "<!--template:menu.html-->");
}

// Each case: a page body, the entries next to it, and the expected result.
struct ExpandCase {
    // Becomes the test's name through the lambda at the end of the list, so it must be unique and
    // use only letters, digits and underscores.
    const char* name;
    std::string page;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string expected;
};

class Expansion : public Resolver, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(Expansion, ProducesTheExpectedPage) {
    const auto& c = GetParam();
    // The page lies in site/docs while the root is site, so a name resolved against the page's
    // folder would give a different result.
    site.Add("site/docs/page.html", c.page);
    for (const auto& [n, b] : c.entries) site.Add(n, b);
    EXPECT_EQ(Get(u"//site/docs/page.html"), c.expected);
    EXPECT_TRUE(gMessages.empty());
}

// Some rows need care. A page is expanded only if it has a lower-case directive; once a pass runs,
// matching ignores case, even for é and É, so the first one's fragment replaces both. Trimming
// works on the whole path, so in "site/ menu.html " only the last space goes. AnsiBytesKept gives
// its lengths because the literals contain a zero byte: 7 + 25 + 2 = 34 before, and 7 + 2 + 2 = 11
// after.
INSTANTIATE_TEST_SUITE_P(
    Rules, Expansion,
    ::testing::Values(
        ExpandCase{"Basic", "a<!--template:menu.html-->b", {{"site/menu.html", "M"}}, "aMb"},
        // Names resolve against the root folder, not the page's folder.
        ExpandCase{"RootRelative",
                   "<!--template:menu.html-->",
                   {{"site/docs/menu.html", "wrong"}, {"site/menu.html", "M"}},
                   "M"},
        ExpandCase{"SubFolder", "<!--template:parts/head.htm-->", {{"site/parts/head.htm", "H"}}, "H"},
        ExpandCase{
            "UpperCaseOnlyIsLeft", "<!--TEMPLATE:menu.html-->", {{"site/menu.html", "M"}}, "<!--TEMPLATE:menu.html-->"},
        ExpandCase{"UpperCaseWithALowerOne",
                   "<!--TEMPLATE:menu.html-->|<!--template:foot.html-->",
                   {{"site/menu.html", "M"}, {"site/foot.html", "F"}},
                   "M|F"},
        ExpandCase{"CopiesInOtherCaseReplacedToo",
                   "<!--template:menu.html-->|<!--Template:MENU.html-->",
                   {{"site/menu.html", "M"}},
                   "M|M"},
        ExpandCase{"SplitOverLinesIsNoDirective",
                   "<!--template:menu\n.html--><!--template:a\r\nb.html-->",
                   {{"site/menu.html", "M"}},
                   "<!--template:menu\n.html--><!--template:a\r\nb.html-->"},
        ExpandCase{"VerticalTabIsALineBreakToo",
                   "<!--template:menu\v.html-->",
                   {{"site/menu\v.html", "M"}},
                   "<!--template:menu\v.html-->"},
        ExpandCase{"NameEndsAtFirstClose", "<!--template:menu.html-->x-->", {{"site/menu.html", "M"}}, "Mx-->"},
        ExpandCase{"EmptyNameIsNoDirective", "<!--template:-->", {{"site/.html", "M"}}, "<!--template:-->"},
        ExpandCase{"MissingFragmentStays",
                   "<!--template:missing.html-->|<!--template:menu.html-->",
                   {{"site/menu.html", "M"}},
                   "<!--template:missing.html-->|M"},
        ExpandCase{"NonHtmlFragmentStays",
                   "<!--template:menu.txt-->|<!--template:menu.HTML-->",
                   {{"site/menu.txt", "T"}, {"site/menu.HTML", "U"}},
                   "<!--template:menu.txt-->|<!--template:menu.HTML-->"},
        ExpandCase{"InnerSpacesKeptOuterTrimmed",
                   "<!--template: menu.html -->",
                   {{"site/ menu.html", "S"}, {"site/menu.html", "M"}},
                   "S"},
        // The fragment holding the text of a later directive gets that copy replaced in the same pass.
        ExpandCase{"FragmentCopyOfLaterDirective",
                   "<!--template:a.html-->|<!--template:b.html-->",
                   {{"site/a.html", "A<!--template:b.html-->"}, {"site/b.html", "B"}},
                   "AB|B"},
        // Directives only inside fragments are expanded by a second pass...
        ExpandCase{"NestedFragment",
                   "[<!--template:outer.html-->]",
                   {{"site/outer.html", "(<!--template:inner.html-->)"}, {"site/inner.html", "I"}},
                   "[(I)]"},
        // ...unless the first directive left names a missing file.
        ExpandCase{"NestedAfterMissingStays",
                   "<!--template:missing.html-->[<!--template:outer.html-->]",
                   {{"site/outer.html", "(<!--template:inner.html-->)"}, {"site/inner.html", "I"}},
                   "<!--template:missing.html-->[(<!--template:inner.html-->)]"},
        // Windows-1252 text model: every byte outside the directive comes back unchanged.
        ExpandCase{"Utf8BytesKept",
                   "caf\xC3\xA9 \xE2\x82\xAC <!--template:menu.html--> \xF0\x9F\x98\x80",
                   {{"site/menu.html", "\xC3\xBC"}},
                   "caf\xC3\xA9 \xE2\x82\xAC \xC3\xBC \xF0\x9F\x98\x80"},
        ExpandCase{"AnsiBytesKept",
                   std::string("\x80\x81\x8D\x8F\x90\x9D\xFF<!--template:menu.html-->\x00\x9F", 34),
                   {{"site/menu.html", "\x81\xE9"}},
                   std::string("\x80\x81\x8D\x8F\x90\x9D\xFF\x81\xE9\x00\x9F", 11)},
        ExpandCase{"NonAsciiNameFoldedInReplace",
                   "<!--template:\xE9.html-->|<!--template:\xC9.html-->",
                   {{"site/\xC3\xA9.html", "e"}, {"site/\xC3\x89.html", "E"}},
                   "e|e"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Resolver, SelfIncludingFragmentStopsAtThePassBound) {
    site.Add("site/page.html", "<!--template:loop.html-->").Add("site/loop.html", "x<!--template:loop.html-->");
    const std::string served = Get(u"//site/page.html");
    std::string expected;
    // Each pass turns the directive into an x followed by the same directive, so three passes
    // would give "xxx" and one directive. The bound is what ends it, and the last directive stays
    // in the page.
    for (int i = 0; i < runtime::kMaxTemplatePasses; ++i) expected += "x";
    EXPECT_EQ(served, expected + "<!--template:loop.html-->");

    TRequestResolver resolver(site, "site");
    shared::TMemoryStream page("<!--template:loop.html-->");
    // The return value is the number of passes; the upper-case directive below starts none and
    // gives 0.
    EXPECT_EQ(resolver.ExpandTemplates("site/page.html", page), runtime::kMaxTemplatePasses);
    shared::TMemoryStream plain("<!--TEMPLATE:loop.html-->");
    EXPECT_EQ(resolver.ExpandTemplates("site/page.html", plain), 0);
}

TEST_F(Resolver, RunawayGrowthFailsThePassAndServesThePageFromBefore) {
    // A fragment naming itself twice doubles the page with every replacement.
    const std::string fragment = std::string(100, 'z') + "<!--template:two.html--><!--template:two.html-->";
    // The directive has 24 characters, so the fragment is 100 + 2 * 24 = 148 bytes and each
    // replacement adds 124. Pass 2 goes from 148 to 396 and then to 892.
    site.Add("site/page.html", "<!--template:two.html-->").Add("site/two.html", fragment);
    TRequestResolver resolver(site, "site");
    resolver.SetErrorFunction(&Capture);
    // Growth counts from the 24 bytes of the original page, so 892 is still within the bound.
    // Replacing the 8 directives then present would add 992 more and reach 1884, which is not.
    resolver.SetMaxGrowth(1000);
    std::unique_ptr<shared::TStream> stream;
    resolver.ResolveRequest(nullptr, u"//site/page.html", stream);
    ASSERT_NE(stream, nullptr);
    // Pass 1 inserts the fragment (148 bytes); pass 2 replaces 2, then 4 copies (892 bytes);
    // pass 3 would pass the bound.
    EXPECT_EQ(stream->Size(), 892);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0],
              "File \"site/page.html\" can't be read. Error message: The expanded page grows by more than 1000 bytes.");
}

TEST_F(Resolver, ErrorsAreReportedOnceAndLeaveTheStreamAsItWas) {
    site.Add("site/broken.html", "unused")
        .Add("site/page.html", "<!--template:frag.html-->ok")
        .Add("site/frag.html", "unused");
    site.Failing["site/broken.html"] = "part";
    // An empty string makes the extraction fail before a single byte is written.
    site.Failing["site/frag.html"] = "";

    // The page itself fails: the partial content is served.
    EXPECT_EQ(Get(u"//site/broken.html"), "part");
    // A fragment fails during the pass: the page from before the pass is served.
    EXPECT_EQ(Get(u"//Site/Page.html?x"), "<!--template:frag.html-->ok");
    // The second message names the page that was asked for, in the request's spelling and without
    // the query, not the fragment that failed.
    EXPECT_EQ(gMessages,
              (std::vector<std::string>{"File \"site/broken.html\" can't be read. Error message: Disk is on fire.",
                                        "File \"Site/Page.html\" can't be read. Error message: Disk is on fire."}));
}

TEST(Messages, FileReadErrorText) {
    // Quotes inside the name are not escaped, and the full stop at the end is added to the message
    // given.
    EXPECT_EQ(shared::FileReadErrorText("a\"b", "x"), "File \"a\"b\" can't be read. Error message: x.");
}
