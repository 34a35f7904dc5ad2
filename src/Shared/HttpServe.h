#pragma once
// Requests and responses of the "plk" scheme in the shape web pages expect from a server: a
// status, headers (Content-Type, Content-Length, Accept-Ranges, Content-Range) and a body that
// is pulled piece by piece. The engine binding, the loopback media server and `pagelark get`
// all answer through AnswerContent, so they send the same status, headers and bytes.
// Plain code: no GTK or WebKit header.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shared/SiteArchive.h"

namespace pagelark::shared {

using THttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (letter case ignored), or nullptr.
const std::string* FindHeader(const THttpHeaders& headers, std::string_view name);

struct THttpRequest {
    std::string Method = "GET";
    std::string Url;  // as the engine gives it, e.g. "plk://site/index.html?x=1"
    THttpHeaders Headers;
};

struct THttpResponse {
    int Status = 0;
    std::string Reason;
    THttpHeaders Headers;  // Content-Length included
    uint64_t ContentLength = 0;
    // ContentLength bytes, read front to back; nullptr when there are none to send (HEAD, or an
    // empty body). May be read on another thread than the one that made the response.
    std::unique_ptr<TEntryReader> Body;

    const std::string* Header(std::string_view name) const { return FindHeader(Headers, name); }
};

// What the content callback found for a request.
struct TSchemeContent {
    // Without a body: 400 (a request that cannot name an entry), 404 (no such entry), 414 (a
    // name too long for any entry) or 500 (the entry could not be opened).
    int Status = 404;
    std::string Path;  // the entry's name in the archive; its extension gives the type
    uint64_t Size = 0;
    std::unique_ptr<TEntryReader> Body;  // Size bytes; set: the entry is answered with 200/206
    std::string Error;                   // without a body: why the entry cannot be read, for the error page
};

// A reader over bytes held in memory (an expanded page, an error page).
class TMemoryReader final : public TEntryReader {
public:
    explicit TMemoryReader(std::string bytes) : FBytes(std::move(bytes)) {}
    size_t Read(std::span<std::byte> buffer) override;
    uint64_t Skip(uint64_t count) override;

private:
    std::string FBytes;
    size_t FAt = 0;
};

// Reason phrase of a status ("Not Found"); "" for a status this server never sends.
std::string_view StatusReason(int status);

// The response for content the callback produced: 200 with the entry (206 or 416 when the
// request carries a Range header; see HttpRange.h), or the content's error status with a small
// HTML page that says what went wrong. Every response carries Content-Length; entries carry
// Accept-Ranges and, when the extension is known, Content-Type. HEAD gets the same status and
// headers with no body. Any other method is answered like GET: a page may post a form to a
// page of the site.
THttpResponse AnswerContent(const THttpRequest& request, TSchemeContent content);

// The response for a request no component answers ("declined"): 404 with the error page.
THttpResponse NotFoundResponse(const THttpRequest& request);

}  // namespace pagelark::shared
