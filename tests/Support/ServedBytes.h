#pragma once
// Test hosts of the engine serve pages from strings: the same response the runtime would give
// for an entry holding those bytes (type from the URL's extension, ranges, HEAD), or 404.
#include <optional>
#include <string>
#include <utility>

#include "Shared/HttpServe.h"

namespace pagelark::test {

inline shared::THttpResponse ServeBytes(const shared::THttpRequest& request, std::optional<std::string> bytes) {
    shared::TSchemeContent content;
    const std::string& url = request.Url;
    const size_t start = url.find("//") == std::string::npos ? url.find(':') + 1 : url.find("//") + 2;
    content.Path = url.substr(start, url.find_first_of("?#", start) - start);
    if (bytes) {
        content.Size = bytes->size();
        content.Body = std::make_unique<shared::TMemoryReader>(std::move(*bytes));
    }
    return shared::AnswerContent(request, std::move(content));
}

}  // namespace pagelark::test
