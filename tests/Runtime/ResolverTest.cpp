/*
 * Checks how a request text becomes an archive path, how template directives in HTML pages are
 * expanded, and what status, type and bytes the answer carries. The tests fill an in-memory
 * archive, then send requests through a new resolver, either for the body alone or on through the
 * serve function as a full HTTP answer. Errors that the resolver reports are collected in a global
 * list, which the fixture empties before each test. A test therefore adds its entries first, then
 * makes the request, then looks at the list.
 */
#include "Runtime/RequestResolver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Shared/Exceptions.h"
#include "Shared/HttpServe.h"
#include "Shared/Utf.h"
#include "Shared/Messages.h"

using namespace pagelark;
using runtime::TRequestResolver;

namespace {

// An in-memory site: names compared with ASCII letters folded, as the archive reader does.
class FakeSite final : public shared::TSiteArchive {
public:
    // The position in this list is the index that FindFile returns and the other methods take.
    std::vector<std::pair<std::string, std::string>> Entries;
    std::map<std::string, std::string> Failing;  // name -> bytes written before the failure
    mutable int Extractions = 0;

    // Returns the site itself so that calls can be chained.
    FakeSite& Add(std::string name, std::string bytes) {
        Entries.emplace_back(std::move(name), std::move(bytes));
        return *this;
    }
    // Searches from the end, so of two entries with equal names the one added later is found; -1
    // means none. The lengths are compared first because std::equal reads as many characters from
    // name as n has.
    int FindFile(std::string_view name) const override {
        for (int32_t i = static_cast<int32_t>(Entries.size()) - 1; i >= 0; --i) {
            const std::string& n = Entries[i].first;
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return Fold(a) == Fold(b); }))
                return i;
        }
        return -1;
    }
    // An index out of range throws std::out_of_range through at().
    uint64_t EntrySize(int index) const override { return Entries.at(index).second.size(); }
    void ExtractToStream(int index, shared::TStream& to) override {
        ++Extractions;
        const auto& [name, bytes] = Entries.at(index);
        // Failures are looked up by the stored entry name, not by the spelling of the request, so
        // keys in Failing must match the name given to Add exactly.
        if (const auto f = Failing.find(name); f != Failing.end()) {
            // The bytes go out before the throw, so the caller is left with a partly filled
            // stream, as when a read breaks off midway.
            to.Write(f->second);
            throw Exception("Disk is on fire");
        }
        to.Write(bytes);
    }

private:
    // Folds A to Z only, for example 'A' (65) to 'a' (97). Bytes from 0x80 up stay as they are, so
    // names that differ in the case of a non-ASCII letter are separate entries.
    static char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
};

// Global because the resolver is given the plain function Capture, which has no fixture to write
// to.
std::vector<std::string> gMessages;
void Capture(std::string_view text) { gMessages.emplace_back(text); }

class Resolver : public ::testing::Test {
protected:
    void SetUp() override { gMessages.clear(); }

    // Serves a request; "<STATUS>" when no body was produced.
    std::string Get(std::u16string request, std::string root = "site") {
        // A new resolver for each request, so nothing but the archive and the message list carries
        // over from one call to the next.
        TRequestResolver resolver(site, std::move(root));
        resolver.SetErrorFunction(&Capture);
        shared::TSchemeContent content;
        resolver.ResolveRequest(nullptr, request, content);
        // The brackets keep a bare status such as "<404>" apart from body text.
        if (!content.Body) return "<" + std::to_string(content.Status) + ">";
        return ReadAll(*content.Body);
    }

    // The whole request through the resolver and the serve function: "STATUS TYPE|BODY".
    std::string Serve(std::u16string request, std::string method = "GET", std::string range = {}) {
        TRequestResolver resolver(site, "site");
        resolver.SetErrorFunction(&Capture);
        shared::TSchemeContent content;
        resolver.ResolveRequest(nullptr, request, content);
        shared::THttpRequest http;
        http.Method = std::move(method);
        // An empty range means that no Range header is sent, rather than a header with an empty
        // value.
        if (!range.empty()) http.Headers.emplace_back("Range", range);
        // The content is moved into the answer and must not be used after this.
        shared::THttpResponse r = shared::AnswerContent(http, std::move(content));
        const std::string* type = r.Header("Content-Type");
        const std::string* length = r.Header("Content-Length");
        // Each answer must state its length and agree with ContentLength, including HEAD answers
        // and error pages.
        EXPECT_TRUE(length && *length == std::to_string(r.ContentLength));
        std::string body = r.Body ? ReadAll(*r.Body) : std::string();
        // Compared only when there is a body: a HEAD answer announces the length of the entry but
        // sends nothing.
        if (r.Body) { EXPECT_EQ(body.size(), r.ContentLength); }
        if (r.Status >= 400) body = body.empty() ? "" : "page";  // the error page's wording is not the point
        return std::to_string(r.Status) + " " + (type ? *type : "-") + "|" + body;
    }

    static std::string ReadAll(shared::TEntryReader& reader) {
        std::string out;
        // Longer bodies take several reads; a read of 0 bytes marks the end.
        char buffer[4096];
        while (const size_t n = reader.Read(std::as_writable_bytes(std::span(buffer)))) out.append(buffer, n);
        return out;
    }

    FakeSite site;
};

}  // namespace

// The order of the steps shows in the results. A plus sign becomes a space before escapes are
// decoded, so %2B stays a plus. A final slash is dropped only at the end of the whole text, so
// "folder/sub/?x=1" keeps the slash before its query. A broken escape empties the result even when
// it stands in the query. Escapes are decoded once: %C3%83%C2%A9 gives two characters, not one.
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
        {u"//caf%C3%A9.html?q=\u20AC", "caf\xC3\xA9.html"},  // the query is not read with the path
    };
    for (const auto& c : cases) { EXPECT_EQ(runtime::RequestToArchivePath(c.request), c.path) << c.path; }
}

// The extension is taken from the last part of the path, where a slash, a backslash or a colon
// ends a part. So "a.html\b" and "a.html:x" have none, while "c:page.html" does. It must match as
// a whole, which rules out "html5" and "shtml".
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

// A missing entry is an ordinary answer, not a read error, so nothing is reported. The request
// "//" cleans to an empty path and counts as missing too.
TEST_F(Resolver, MissingEntriesGiveNoBodyAndNoMessage) {
    site.Add("site/index.html", "x");
    EXPECT_EQ(Get(u"//site/other.html"), "<404>");
    EXPECT_EQ(Get(u"//"), "<404>");
    EXPECT_TRUE(gMessages.empty());
}

TEST_F(Resolver, AnswersAsAServerWould) {
    site.Add("site/index.html", "<p><!--template:menu.html--></p>")
        .Add("site/menu.html", "MENU")
        .Add("site/app.mjs", "export default 1;")
        .Add("site/data.json", "{}")
        .Add("site/pic.SVG", "<svg/>")
        .Add("site/mod.wasm", std::string("\0asm", 4))
        .Add("site/README", "plain")
        .Add("site/empty.txt", "")
        .Add("site/digits.txt", "0123456789");
    // Range ends are inclusive: bytes=2-4 of "0123456789" is "234", and bytes=-3 is the last three
    // bytes. In the expanded "<p>MENU</p>" the tag takes offsets 0 to 2, so 3-6 is "MENU". A unit
    // other than bytes is ignored and the whole entry is sent with 200.
    const struct {
        const char16_t* request;
        const char* method;
        const char* range;
        const char* expected;
    } cases[] = {
        {u"//site/index.html", "GET", "", "200 text/html|<p>MENU</p>"},
        {u"//site/app.mjs?v=2", "GET", "", "200 text/javascript|export default 1;"},
        {u"//site/data.json", "GET", "", "200 application/json|{}"},
        {u"//site/pic.SVG", "GET", "", "200 image/svg+xml|<svg/>"},
        {u"//site/README", "GET", "", "200 -|plain"},  // unknown: the engine sniffs
        {u"//site/empty.txt", "GET", "", "200 text/plain|"},
        {u"//site/digits.txt", "HEAD", "", "200 text/plain|"},
        {u"//site/digits.txt", "POST", "", "200 text/plain|0123456789"},
        {u"//site/digits.txt", "GET", "bytes=2-4", "206 text/plain|234"},
        {u"//site/digits.txt", "GET", "bytes=-3", "206 text/plain|789"},
        {u"//site/digits.txt", "GET", "bytes=7-", "206 text/plain|789"},
        {u"//site/digits.txt", "HEAD", "bytes=2-4", "206 text/plain|"},
        {u"//site/index.html", "GET", "bytes=3-6", "206 text/html|MENU"},  // ranges of the expanded page
        {u"//site/digits.txt", "GET", "items=1-2", "200 text/plain|0123456789"},
        {u"//site/missing.html", "GET", "", "404 text/html|page"},
        {u"//site/missing.html", "HEAD", "", "404 text/html|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Serve(c.request, c.method, c.range), c.expected)
            << pagelark::utf::Utf16ToUtf8(c.request) << " " << c.method << " " << c.range;
    }
}

// Requests that cannot name an entry get a clear 4xx and never another entry's bytes.
TEST_F(Resolver, BadRequestsAreRefused) {
    // The entries "secret.txt" and "site/.." really exist, so a 400 for them shows that the
    // request itself was refused and not just that nothing was found.
    site.Add("site/digits.txt", "0123456789").Add("secret.txt", "SECRET").Add("site/..", "dots");
    // The file has ten bytes at offsets 0 to 9, so bytes=10- starts just past the end. Reversed,
    // unreadable and overflowing ranges end in 416 as well, not in the whole file.
    const struct {
        std::u16string request;
        const char* range;
        const char* expected;
    } cases[] = {
        {u"//site/digits.txt?q=100%", "", "400 text/html|page"},
        {u"//site/digits%2", "", "400 text/html|page"},
        {u"//site/%zz.txt", "", "400 text/html|page"},
        {u"//site/../secret.txt", "", "400 text/html|page"},
        {u"//site/%2E%2E/secret.txt", "", "400 text/html|page"},
        {u"//site/..%5Csecret.txt", "", "400 text/html|page"},
        {u"//site/.", "", "400 text/html|page"},
        {u"//site/..", "", "400 text/html|page"},
        {u"//site/a%00.txt", "", "400 text/html|page"},
        {u"//site/" + std::u16string(5000, u'a'), "", "414 text/html|page"},
        {u"//site/digits.txt", "bytes=10-", "416 text/html|page"},
        {u"//site/digits.txt", "bytes=5-2", "416 text/html|page"},
        {u"//site/digits.txt", "bytes=x-y", "416 text/html|page"},
        {u"//site/digits.txt", "bytes=99999999999999999999999-", "416 text/html|page"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Serve(c.request, "GET", c.range), c.expected) << pagelark::utf::Utf16ToUtf8(c.request) << c.range;
    // Refused requests are the caller's mistake and are not reported as file errors.
    EXPECT_TRUE(gMessages.empty());
}

TEST_F(Resolver, LookupFoldsAsciiButExpansionNeedsTheExactExtension) {
    site.Add("folder/page.html", "[<!--template:menu.html-->]").Add("site/menu.html", "MENU");
    // The archive finds the page whatever the case, but the spelling in the request decides on
    // expansion: "PAGE.html" has the lower-case extension, "page.HTML" does not. The fragment
    // comes from the root "site" although the page lies in "folder".
    EXPECT_EQ(Get(u"//Folder/PAGE.html"), "[MENU]");
    EXPECT_EQ(Get(u"//folder/page.HTML"), "[<!--template:menu.html-->]");
}

TEST_F(Resolver, NonPagesAreServedExactlyAsExtracted) {
    std::string binary;
    // Covers each byte value, including zero and line breaks, so a text conversion on the way
    // would show up. The directive appended below must survive because .bin is no page extension.
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    site.Add("site/data.bin", binary + "<!--template:menu.html-->").Add("site/menu.html", "MENU");
    EXPECT_EQ(Get(u"//site/data.bin"), binary + "<!--template:menu.html-->");
}

// Each case: a page body, the entries next to it, and the expected result.
struct ExpandCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique and hold only letters, digits or underscores.
    const char* name;
    std::string page;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string expected;
};

class Expansion : public Resolver, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(Expansion, ProducesTheExpectedPage) {
    const auto& c = GetParam();
    // The page lies one folder below the root, so a fragment looked up next to the page would give
    // a different result from one looked up in the root.
    site.Add("site/docs/page.html", c.page);
    for (const auto& [n, b] : c.entries) site.Add(n, b);
    EXPECT_EQ(Get(u"//site/docs/page.html"), c.expected);
    // Holds for the cases with a missing fragment too: the directive stays in the page and no
    // error is reported.
    EXPECT_TRUE(gMessages.empty());
}

// Strings with a zero byte need their length spelled out: 7 bytes, the 25 of the directive and 2
// more make 34, and with the 2-byte fragment in its place 11. In the last case the first
// directive's fragment also replaces the second, whose name differs only in case, so the entry
// holding "E" is never inserted and the result is "e|e".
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
    // Each pass turns the directive into "x" plus the same directive, so the page gains one "x"
    // per pass and still ends in a directive when the bound stops it.
    for (int i = 0; i < runtime::kMaxTemplatePasses; ++i) expected += "x";
    EXPECT_EQ(served, expected + "<!--template:loop.html-->");

    TRequestResolver resolver(site, "site");
    shared::TMemoryStream page("<!--template:loop.html-->");
    // The return value is the number of passes made, here the full bound.
    EXPECT_EQ(resolver.ExpandTemplates("site/page.html", page), runtime::kMaxTemplatePasses);
    shared::TMemoryStream plain("<!--TEMPLATE:loop.html-->");
    // Without a directive in lower case no pass starts, hence 0.
    EXPECT_EQ(resolver.ExpandTemplates("site/page.html", plain), 0);
}

TEST_F(Resolver, RunawayGrowthFailsThePassAndServesThePageFromBefore) {
    // A fragment naming itself twice doubles the page with every replacement.
    const std::string fragment = std::string(100, 'z') + "<!--template:two.html--><!--template:two.html-->";
    // The directive is 24 bytes and the fragment 100 + 2 * 24 = 148, so each replaced copy adds
    // 124 bytes and leaves two new directives. Pass 2 goes from 148 to 148 + 2 * 124 = 396, then
    // to 396 + 4 * 124 = 892.
    site.Add("site/page.html", "<!--template:two.html-->").Add("site/two.html", fragment);
    TRequestResolver resolver(site, "site");
    resolver.SetErrorFunction(&Capture);
    // Set low so that the growth bound is reached before the pass bound can end the expansion.
    resolver.SetMaxGrowth(1000);
    shared::TSchemeContent content;
    resolver.ResolveRequest(nullptr, u"//site/page.html", content);
    // The body is dereferenced below, so a missing one must end the test here.
    ASSERT_NE(content.Body, nullptr);
    // Pass 1 inserts the fragment (148 bytes); pass 2 replaces 2, then 4 copies (892 bytes);
    // pass 3 would pass the bound.
    EXPECT_EQ(content.Size, 892u);
    // The announced size and the bytes really delivered must agree after the failed pass has been
    // dropped.
    EXPECT_EQ(ReadAll(*content.Body).size(), 892u);
    // Exactly one message is required before the first is read, as indexing an empty list would be
    // undefined.
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0],
              "File \"site/page.html\" can't be read. Error message: The expanded page grows by more than 1000 bytes.");
}

TEST_F(Resolver, ErrorsAreReportedOnceAndPagesServedAsFarAsTheyGot) {
    site.Add("site/broken.html", "unused")
        .Add("site/page.html", "<!--template:frag.html-->ok")
        .Add("site/frag.html", "unused")
        .Add("site/broken.bin", "unused");
    site.Failing["site/broken.html"] = "part";
    // Fails without writing anything. The page that includes this fragment can itself be read,
    // which separates a failure during expansion from a failure of the page.
    site.Failing["site/frag.html"] = "";
    site.Failing["site/broken.bin"] = "part";

    // The page itself fails: the partial content is served.
    EXPECT_EQ(Get(u"//site/broken.html"), "part");
    // A fragment fails during the pass: the page from before the pass is served.
    EXPECT_EQ(Get(u"//Site/Page.html?x"), "<!--template:frag.html-->ok");
    // Another entry that cannot even be opened is answered with an error status.
    EXPECT_EQ(Get(u"//site/broken.bin"), "<500>");
    // One message per request, in request order. Each names the requested path in the spelling of
    // the request, so the second says "Site/Page.html" even though it was the fragment that could
    // not be read.
    EXPECT_EQ(gMessages,
              (std::vector<std::string>{"File \"site/broken.html\" can't be read. Error message: Disk is on fire.",
                                        "File \"Site/Page.html\" can't be read. Error message: Disk is on fire.",
                                        "File \"site/broken.bin\" can't be read. Error message: Disk is on fire."}));
}

TEST(Messages, FileReadErrorText) {
    // Quotes inside the name are not escaped, and the full stop after the error text is added
    // here, so texts passed in should come without one.
    EXPECT_EQ(shared::FileReadErrorText("a\"b", "x"), "File \"a\"b\" can't be read. Error message: x.");
}
