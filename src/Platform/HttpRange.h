#pragma once
// Answers an HTTP "Range" request header for content of a known size, so media players can
// seek in large archive entries. One byte range is honoured ("bytes=a-b", "bytes=a-",
// "bytes=-n"); a header that is absent, malformed, of another unit or asks for several ranges
// gets the whole content (servers may ignore Range), and a range that starts beyond the end gets
// 416 with "bytes */size".
#include <cstdint>
#include <string>
#include <string_view>

namespace pagelark::platform {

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

}  // namespace pagelark::platform
