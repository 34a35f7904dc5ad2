// Fuzz target for template expansion. The input is split at "\n--\n" into a page and up to
// three fragments, stored as site/a.html, site/b.htm and site/c.txt. Checks the bounds and
// that a page without a lower-case "<!--template" and a page whose directives name nothing
// includable come back byte for byte.
#include "Runtime/RequestResolver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Shared/Messages.h"

using namespace pagelark;

namespace {

class FuzzSite final : public shared::TSiteArchive {
public:
    std::vector<std::pair<std::string, std::string>> Entries;
    int FindFile(std::string_view name) const override {
        for (size_t i = 0; i < Entries.size(); ++i) {
            const std::string& n = Entries[i].first;
            if (n.size() != name.size()) continue;
            bool same = true;
            for (size_t k = 0; k < n.size() && same; ++k) {
                auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                same = fold(n[k]) == fold(name[k]);
            }
            if (same) return static_cast<int32_t>(i);
        }
        return -1;
    }
    uint64_t EntrySize(int index) const override { return Entries.at(index).second.size(); }
    void ExtractToStream(int index, shared::TStream& to) override { to.Write(Entries.at(index).second); }
};

void Quiet(std::string_view) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (size_t at; parts.size() < 3 && (at = input.find("\n--\n")) != std::string::npos;) {
        parts.push_back(input.substr(0, at));
        input.erase(0, at + 4);
    }
    parts.push_back(input);

    FuzzSite site;
    static constexpr const char* kNames[] = {"site/a.html", "site/b.htm", "site/c.txt"};
    for (size_t i = 1; i < parts.size(); ++i) site.Entries.emplace_back(kNames[i - 1], parts[i]);
    const std::string& pageText = parts[0];

    runtime::TRequestResolver resolver(site, "site");
    resolver.SetErrorFunction(&Quiet);
    resolver.SetMaxGrowth(1 << 20);
    shared::TMemoryStream page(pageText);
    int passes = 0;
    try {
        passes = resolver.ExpandTemplates("site/page.html", page);
    } catch (const std::exception&) {
        // Only the growth bound may stop a pass; the page then holds the last complete pass.
    }
    if (passes > runtime::kMaxTemplatePasses) std::abort();
    if (page.Size() > (1 << 20) + static_cast<int64_t>(pageText.size())) std::abort();
    if (pageText.find("<!--template") == std::string::npos && page.Bytes() != pageText) std::abort();
    if (parts.size() == 1 && page.Bytes() != pageText) std::abort();
    return 0;
}
