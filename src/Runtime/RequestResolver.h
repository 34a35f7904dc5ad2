#pragma once
// Answers a "plk" request from the site archive: cleans the request text up into an archive
// path, extracts the entry, and expands the template directives of ".htm"/".html" pages
// ("<!--template:NAME-->", NAME resolved below the site's root folder).
//
// The main window owns one TRequestResolver and wires it to its scheme component:
//   protocol->OnRequestStream = [&r](auto* s, const auto& q, auto& c) { r.ResolveRequest(s, q, c); };
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/HttpServe.h"
#include "Shared/Messages.h"
#include "Shared/SiteArchive.h"
#include "Shared/Streams.h"

namespace pagelark::shared {
class TInternetProtocol;
}

namespace pagelark::runtime {

// Expansion passes per page at most: a fragment that includes itself would never stop.
inline constexpr int kMaxTemplatePasses = 10;
// Expansion may not make a page larger than it was when extracted by more than this. Replacing
// every copy of a directive lets a fragment that names itself twice double the page per
// directive even within one pass; such a pass fails (reported like any other error) and the
// page is served as it was before it. Only growth counts: a large page whose directives keep
// it the same size or shrink it is always expanded.
inline constexpr int64_t kMaxTemplateGrowth = int64_t{64} << 20;

// Request text ("//folder/page.html?x=1") to archive path: UrlDecode, strip side slashes, cut
// query and fragment, in this order, then read the path with shared::DecodedToUtf8 (escaped
// bytes that form UTF-8 are UTF-8). The result is UTF-8. A malformed escape gives "".
std::string RequestToArchivePath(std::u16string_view request);

// Longest archive path a request may name: the packer takes names from a Linux file system,
// whose paths are shorter.
inline constexpr size_t kMaxRequestPath = 4096;

// Whether a request text can name an entry at all: 200 when it can, 400 for a malformed escape
// (anywhere, the query included), a "." or ".." segment or a NUL, 414 for a path longer than
// kMaxRequestPath. path is RequestToArchivePath of the request.
int CheckRequest(std::u16string_view request, std::string_view path);

// ".htm"/".html" exactly (case-sensitive); the extension starts at the last "." after the
// last "\" and ":" ("/" does not end it).
bool IsTemplatePage(std::string_view path);

class TRequestResolver {
public:
    // rootDir: the "RootDirName" setting (UTF-8); template names are resolved against it.
    // The archive must outlive the resolver.
    TRequestResolver(shared::TSiteArchive& archive, std::string rootDir)
        : FArchive(archive), FAppRootDir(std::move(rootDir)) {}

    // The content callback. A page (".htm"/".html") is extracted and expanded in memory; any
    // other entry gets a reader of the archive, so its bytes stream to the engine as they are
    // read, whatever its size. Requests that name no entry get the status CheckRequest gives,
    // or 404. Errors while extracting or expanding a page are shown through ShowFileReadError
    // (with the function given to SetErrorFunction) with the cleaned-up path, and the page is
    // served as far as it got; an entry that cannot be opened, and a page the archive refuses
    // to extract whole (ExtractRefusal), are shown the same way and answered with 500 and the
    // error's message (Content.Error).
    void ResolveRequest(shared::TInternetProtocol* Sender, const std::u16string& Request,
                        shared::TSchemeContent& Content);

    // Index of an includable page (".htm"/".html" entry), else -1.
    int32_t FindTemplateFile(std::string_view path) const;

    // Expands the page's directives in place, pass after pass while the first remaining
    // directive names an includable page (within the bounds above). Returns the passes run
    // (0 when the page holds no lower-case "<!--template"). Throws on extraction failures.
    int ExpandTemplates(std::string_view pagePath, shared::TMemoryStream& page);

    // RootDirName + "/" + name, without leading and trailing codes 0..32.
    std::string IncludePath(std::string_view name) const;

    // The growth bound in bytes (default kMaxTemplateGrowth).
    void SetMaxGrowth(int64_t bytes) { FMaxGrowth = bytes; }
    // Where read errors are shown; unset: standard error.
    void SetErrorFunction(shared::TMessageFunction show) { FShowError = std::move(show); }

private:
    // One pass; the page may not exceed maxSize units. ran: false when the pre-test found no
    // "<!--template". Returns whether the first directive of the new text names an includable
    // page.
    bool ExpandOnce(shared::TMemoryStream& page, int64_t maxSize, bool& ran);
    // The pass in time proportional to the page and its fragments, rewriting page (its bytes)
    // in place; false, page untouched, when the page's directives and fragments could interact
    // (see the .cpp), and the step-by-step pass must run.
    bool LinearPass(std::string& page, std::string_view subject, int64_t maxSize);
    // Extracts a fragment into to (emptied first); throws when the archive refuses it whole.
    void ExtractFragment(int32_t index, shared::TMemoryStream& to);
    // The pass replacement by replacement, for the rare pages the linear pass leaves.
    std::u16string StepwisePass(const std::u16string& text, std::string_view subject, int64_t maxSize);

    shared::TSiteArchive& FArchive;
    std::string FAppRootDir;
    int64_t FMaxGrowth = kMaxTemplateGrowth;
    shared::TMessageFunction FShowError;
};

}  // namespace pagelark::runtime
