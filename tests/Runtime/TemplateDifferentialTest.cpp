// The resolver's template expansion against the model of the rules (TemplateModel.cpp), on
// random pages and fragments built from the pieces that make directives interact: copies of
// a directive inside fragments, directive starts cut at seams, names in other letter cases,
// missing and non-page fragments, self-inclusion, and runaway growth against a small bound.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Runtime/RequestResolver.h"
#include "Shared/Exceptions.h"
#include "TemplateModel.h"

using namespace pagelark;

namespace {

class MapSite final : public shared::TSiteArchive {
public:
    std::vector<std::pair<std::string, std::string>> Entries;
    int FindFile(std::string_view name) const override {
        for (int32_t i = static_cast<int32_t>(Entries.size()) - 1; i >= 0; --i) {
            const std::string& n = Entries[i].first;
            if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
                }))
                return i;
        }
        return -1;
    }
    uint64_t EntrySize(int index) const override { return Entries.at(index).second.size(); }
    void ExtractToStream(int index, shared::TStream& to) override { to.Write(Entries.at(index).second); }
};

const std::vector<std::string> kPieces = {
    "text ",
    "\n",
    "\r\n",
    "<",
    "!--",
    "-->",
    ">",
    "<!--",
    "<!--template:",
    "<!--TEMPLATE:",
    "<!--Template:",
    "a.html-->",
    "b.html-->",
    "c.htm-->",
    "A.HTML-->",
    "x.txt-->",
    "missing.html-->",
    " a.html -->",
    "<!--template:a.html-->",
    "<!--template:b.html-->",
    "<!--tEmPlAtE:B.html-->",
    "<!--template:c.htm-->",
    "<!--template:\xE9.html-->",
    "<!--template:\xC9.html-->",
    "\xE9",
    "\x81",
    "<!--templ",
    "ate:a.html-->",
    "<!--template:<!--template:a.html-->",
    "<!--template:-->-->",
};

std::string RandomText(std::mt19937& rng, int maxPieces) {
    std::uniform_int_distribution<int> count(0, maxPieces);
    std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
    std::string text;
    for (int n = count(rng); n > 0; --n) text += kPieces[pick(rng)];
    return text;
}

TEST(TemplateExpansion, AgreesWithTheModelOnRandomPages) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 20000; ++round) {
        MapSite site;
        // Fragments are mostly plain so that most pages take the common path; some hold
        // directives or partial directive starts.
        auto fragment = [&] {
            std::uniform_int_distribution<int> kind(0, 3);
            return kind(rng) == 0 ? RandomText(rng, 4) : std::string("<b>") + std::to_string(rng() % 100) + "</b>";
        };
        site.Entries = {{"site/a.html", fragment()},
                        {"site/b.html", fragment()},
                        {"site/c.htm", fragment()},
                        {"site/x.txt", fragment()},
                        {"site/\xC3\xA9.html", fragment()}};
        const std::string page = RandomText(rng, 12);
        // Self-including fragments double the page up to the bound: keep it small.
        const int64_t growth = round % 5 == 0 ? 40 : 4096;

        const model::TModelResult expected = model::ExpandWithModel(site, "site", page, growth);

        runtime::TRequestResolver resolver(site, "site");
        resolver.SetMaxGrowth(growth);
        shared::TMemoryStream stream(page);
        int passes = 0;
        bool failed = false;
        try {
            passes = resolver.ExpandTemplates("site/page.html", stream);
        } catch (const Exception&) { failed = true; }
        SCOPED_TRACE("round " + std::to_string(round) + " page: " + page);
        ASSERT_EQ(stream.Bytes(), expected.page);
        ASSERT_EQ(failed, expected.failed);
        if (!failed) { ASSERT_EQ(passes, expected.passes); }
    }
}

// Fragments shorter, as long as, and longer than their directives, in every order: the page is
// rewritten where it lies when its text only moves one way, and built anew otherwise.
TEST(TemplateExpansion, FragmentsOfEverySizeInEveryOrderAgreeWithTheModel) {
    MapSite site;
    site.Entries = {{"site/a.html", ""},
                    {"site/b.html", std::string(60, 'B')},
                    {"site/c.htm", "ccccccccccccccccccccc"}};  // as long as its directive
    const std::string directives[] = {"<!--template:a.html-->", "<!--template:b.html-->", "<!--template:c.htm-->"};
    for (int length = 1; length <= 4; ++length) {
        int combinations = 1;
        for (int k = 0; k < length; ++k) combinations *= 3;
        for (int n = 0; n < combinations; ++n) {
            std::string page = "head ";
            for (int k = 0, rest = n; k < length; ++k, rest /= 3)
                page += directives[rest % 3] + " mid" + std::to_string(k);
            const model::TModelResult expected = model::ExpandWithModel(site, "site", page, 4096);
            runtime::TRequestResolver resolver(site, "site");
            shared::TMemoryStream stream(page);
            resolver.ExpandTemplates("site/page.html", stream);
            ASSERT_EQ(stream.Bytes(), expected.page) << page;
        }
    }
}

TEST(TemplateExpansion, BoundCountsGrowthNotSize) {
    MapSite site;
    site.Entries = {{"site/small.html", "s"}};
    const std::string page = std::string(5000, 'x') + "<!--template:small.html-->";
    runtime::TRequestResolver resolver(site, "site");
    resolver.SetMaxGrowth(10);
    shared::TMemoryStream stream(page);
    EXPECT_EQ(resolver.ExpandTemplates("site/page.html", stream), 1);
    EXPECT_EQ(stream.Bytes(), std::string(5000, 'x') + "s");

    site.Entries = {{"site/big.html", std::string(11, 'b')}};
    shared::TMemoryStream grown("<!--template:big.html-->");
    resolver.SetMaxGrowth(10);
    // 24 bytes become 11: no growth at all, so the bound of 10 is not reached.
    EXPECT_EQ(resolver.ExpandTemplates("site/page.html", grown), 1);
    site.Entries = {{"site/big.html", std::string(35, 'b')}};
    shared::TMemoryStream tooBig("<!--template:big.html-->");
    EXPECT_THROW(resolver.ExpandTemplates("site/page.html", tooBig), Exception);
    EXPECT_EQ(tooBig.Bytes(), "<!--template:big.html-->");
}

}  // namespace
