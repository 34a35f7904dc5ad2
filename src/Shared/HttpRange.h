#pragma once
// Answers an HTTP "Range" request header for content of a known size, so media players can
// seek in large archive entries. One byte range is honoured ("bytes=a-b", "bytes=a-",
// "bytes=-n"). A header that is absent, of another unit or asks for several ranges gets the
// whole content (servers may ignore those); a byte range that cannot be read (not numbers, end
// before start, a number too large) or that starts beyond the end gets 416 with "bytes */size",
// so a page that asks for something wrong learns it instead of receiving bytes it did not ask for.
#include <cstdint>
#include <string>
#include <string_view>

namespace pagelark::shared {

struct TRangeAnswer {
    int status = 200;          // 200, 206 or 416
    uint64_t offset = 0;       // first byte to send
    uint64_t length = 0;       // bytes to send (0 for 416)
    std::string contentRange;  // value of the Content-Range header; empty for 200
    bool operator==(const TRangeAnswer&) const = default;
};

TRangeAnswer AnswerRange(std::string_view rangeHeader, uint64_t size);

// Status line text for the three statuses above.
const char* RangeStatusText(int status);

}  // namespace pagelark::shared
