/*
 * Builds complete responses from a request and the content found for it. AnswerContent chooses
 * between an error page, the whole entry and one byte range; each of these goes through Respond,
 * which adds Content-Length and decides whether a body is attached. Bodies are readers that give
 * their bytes when pulled: TMemoryReader serves a string, TRangeReader limits another reader to a
 * window. Both move forward only, so a body can be read once.
 */
#include "Shared/HttpServe.h"

#include <algorithm>
#include <cstring>

#include "Shared/ContentTypes.h"
#include "Shared/HttpRange.h"

namespace pagelark::shared {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// One byte range of an entry. The start is passed over on the first read, so the work of
// reaching it happens where the body is read, not where the response is made.
class TRangeReader final : public TEntryReader {
public:
    // Takes over the inner reader, which must still stand at its first byte because offset is
    // counted from there.
    TRangeReader(std::unique_ptr<TEntryReader> inner, uint64_t offset, uint64_t length)
        : FInner(std::move(inner)), FOffset(offset), FLeft(length) {}

    size_t Read(std::span<std::byte> buffer) override {
        // FOffset doubles as the flag for work still to do: it is set to 0 after the skip, so
        // later reads go straight on.
        if (FOffset) {
            const uint64_t passed = FInner->Skip(FOffset);
            if (passed < FOffset) FLeft = 0;  // the entry was shorter than it declared
            FOffset = 0;
        }
        if (FLeft == 0) return 0;
        // The minimum is taken in 64 bits before the cast, so a range longer than size_t can hold
        // is not cut to a wrong number. Limiting the buffer keeps the inner reader from giving
        // bytes beyond the range.
        const size_t n = FInner->Read(buffer.first(static_cast<size_t>(std::min<uint64_t>(buffer.size(), FLeft))));
        // A read of 0 bytes ends the range for good, even when FLeft said more was to come; the
        // inner reader is not asked again.
        FLeft = n == 0 ? 0 : FLeft - n;
        return n;
    }

private:
    std::unique_ptr<TEntryReader> FInner;
    uint64_t FOffset;
    uint64_t FLeft;
};

// The text becomes element content in ErrorPage and can hold part of the request address, so
// characters that mean markup there are written as entities.
std::string HtmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string ErrorPage(int status, std::string_view what) {
    const std::string title = std::to_string(status) + " " + std::string(StatusReason(status));
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" + title +
           "</h1><p>" + HtmlEscaped(what) + "</p></body></html>\n";
}

// Returns plain text with the path as given; ErrorPage does the escaping, so doing it here as well
// would escape twice. The reason in why is used only by the default case.
std::string ErrorText(int status, std::string_view path, std::string_view why = {}) {
    const std::string quoted = "\"" + std::string(path) + "\"";
    switch (status) {
        case 400: return "The address cannot name a file of this application.";
        case 404: return "This application has no file " + quoted + ".";
        case 414: return "The address is longer than any file name of this application.";
        case 416: return "The requested byte range lies outside " + quoted + ".";
        default: return "The file " + quoted + " cannot be read" + (why.empty() ? "" : ": " + std::string(why)) + ".";
    }
}

THttpResponse Respond(const THttpRequest& request, int status, THttpHeaders headers, uint64_t length,
                      std::unique_ptr<TEntryReader> body) {
    THttpResponse r;
    r.Status = status;
    r.Reason = std::string(StatusReason(status));
    r.Headers = std::move(headers);
    r.Headers.emplace_back("Content-Length", std::to_string(length));
    r.ContentLength = length;
    // For HEAD the reader is dropped, while Content-Length and ContentLength still tell the size
    // GET would send.
    if (length != 0 && !EqualsNoCase(request.Method, "HEAD")) r.Body = std::move(body);
    return r;
}

THttpResponse ErrorResponse(const THttpRequest& request, int status, std::string_view path, THttpHeaders headers,
                            std::string_view why = {}) {
    std::string page = ErrorPage(status, ErrorText(status, path, why));
    headers.emplace(headers.begin(), "Content-Type", "text/html");
    // The size is taken before the page is moved: within the call below, the order in which
    // arguments are evaluated is not fixed.
    const uint64_t length = page.size();
    return Respond(request, status, std::move(headers), length, std::make_unique<TMemoryReader>(std::move(page)));
}

}  // namespace

// The result points into the given list, so it is valid only while that list lives and is not
// changed.
const std::string* FindHeader(const THttpHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name)) return &v;
    return nullptr;
}

size_t TMemoryReader::Read(std::span<std::byte> buffer) {
    // FAt never passes the end of FBytes, so the subtraction cannot wrap; at the end n is 0, which
    // tells the caller there is no more.
    const size_t n = std::min(buffer.size(), FBytes.size() - FAt);
    // An empty span may hold a null pointer, which memcpy must not get even for 0 bytes.
    if (n) std::memcpy(buffer.data(), FBytes.data() + FAt, n);
    FAt += n;
    return n;
}

uint64_t TMemoryReader::Skip(uint64_t count) {
    const uint64_t n = std::min<uint64_t>(count, FBytes.size() - FAt);
    FAt += static_cast<size_t>(n);
    return n;
}

std::string_view StatusReason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 414: return "URI Too Long";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return {};
    }
}

THttpResponse AnswerContent(const THttpRequest& request, TSchemeContent content) {
    // Status 200 without a body contradicts itself and is reported as 500; other statuses pass
    // through unchanged.
    if (!content.Body)
        return ErrorResponse(request, content.Status == 200 ? 500 : content.Status, content.Path, {}, content.Error);

    THttpHeaders headers;
    // Unknown extensions get no type: the engine then looks at the bytes, as it always did, so
    // a page kept under a name without an extension still shows as a page instead of being
    // offered for download.
    if (const std::string_view type = ContentTypeFor(content.Path); !type.empty())
        headers.emplace_back("Content-Type", std::string(type));
    headers.emplace_back("Accept-Ranges", "bytes");

    const std::string* range = FindHeader(request.Headers, "Range");
    // Without a Range header the empty view has no "=", so AnswerRange gives 200.
    const TRangeAnswer answer = AnswerRange(range ? *range : std::string_view{}, content.Size);
    if (answer.status == 416) {
        // The headers so far describe the entry, but an error page is sent. Keeping them could
        // leave two Content-Type headers, as ErrorResponse adds its own.
        headers.clear();
        headers.emplace_back("Content-Range", answer.contentRange);
        return ErrorResponse(request, 416, content.Path, std::move(headers));
    }
    if (answer.status == 206) {
        headers.emplace_back("Content-Range", answer.contentRange);
        return Respond(request, 206, std::move(headers), answer.length,
                       std::make_unique<TRangeReader>(std::move(content.Body), answer.offset, answer.length));
    }
    return Respond(request, 200, std::move(headers), content.Size, std::move(content.Body));
}

THttpResponse NotFoundResponse(const THttpRequest& request) {
    const std::string& url = request.Url;
    const size_t colon = url.find(':');
    std::string_view path =
        colon == std::string::npos ? std::string_view(url) : std::string_view(url).substr(colon + 1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return ErrorResponse(request, 404, path.substr(0, path.find_first_of("?#")), {});
}

}  // namespace pagelark::shared
