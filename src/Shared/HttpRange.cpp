/*
 * Turns a Range header value and a content size into the status, first byte, byte count and
 * Content-Range text of an answer. AnswerRange first sorts out headers that do not ask for one
 * byte range, then reads the two ends as numbers and clips them to the content. Nothing is kept
 * between calls.
 */
#include "Shared/HttpRange.h"

#include <charconv>
#include <optional>

namespace pagelark::shared {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Digits only (no sign, no spaces inside); nothing on overflow.
std::optional<uint64_t> Number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    // from_chars stops at the first character that is not a digit and still reports success, so
    // "12x" is refused only by comparing the end pointer.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

TRangeAnswer Whole(uint64_t size) { return {200, 0, size, {}}; }
TRangeAnswer Unsatisfiable(uint64_t size) { return {416, 0, 0, "bytes */" + std::to_string(size)}; }

}  // namespace

TRangeAnswer AnswerRange(std::string_view header, uint64_t size) {
    header = Trim(header);
    auto eq = header.find('=');
    if (eq == std::string_view::npos || !EqualsNoCase(Trim(header.substr(0, eq)), "bytes")) return Whole(size);
    std::string_view byteRange = Trim(header.substr(eq + 1));
    if (byteRange.find(',') != std::string_view::npos) return Whole(size);
    auto dash = byteRange.find('-');
    if (dash == std::string_view::npos) return Unsatisfiable(size);
    std::string_view first = Trim(byteRange.substr(0, dash)), last = Trim(byteRange.substr(dash + 1));

    uint64_t from, to;
    if (first.empty()) {
        auto n = Number(last);
        // The test for size 0 keeps size - 1 below from wrapping.
        if (!n || *n == 0 || size == 0) return Unsatisfiable(size);
        // With size 2000, "-500" gives bytes 1500 to 1999; "-5000" asks for more than there is and
        // starts at 0.
        from = *n >= size ? 0 : size - *n;
        to = size - 1;
    } else {
        auto a = Number(first);
        if (!a) return Unsatisfiable(size);
        std::optional<uint64_t> b;
        if (!last.empty()) {
            b = Number(last);
            if (!b || *b < *a) return Unsatisfiable(size);
        }
        // This also refuses every start when size is 0, so size - 1 cannot wrap.
        if (*a >= size) return Unsatisfiable(size);
        from = *a;
        // An end past the content is clipped: "900-5000" of 1000 bytes becomes 900 to 999, length
        // 100.
        to = (b && *b < size) ? *b : size - 1;
    }
    return {206, from, to - from + 1,
            "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size)};
}

const char* RangeStatusText(int status) {
    switch (status) {
        case 206: return "Partial Content";
        case 416: return "Range Not Satisfiable";
        default: return "OK";
    }
}

}  // namespace pagelark::shared
