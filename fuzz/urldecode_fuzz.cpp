// Fuzz target for the percent-decoder that every "plk:" request and path argument passes
// through. Input bytes are read as UTF-16 code units (little-endian pairs).
#include "Shared/StrUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using pagelark::shared::TStrUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    const std::u16string decoded = TStrUtils::UrlDecode(text);
    // Every escape takes at least two characters to make one; nothing else grows.
    if (decoded.size() > text.size()) std::abort();
    if (text.find(u'%') == std::u16string::npos) {
        std::u16string expected = text;
        for (char16_t& c : expected)
            if (c == u'+') c = u' ';
        if (decoded != expected) std::abort();
    }

    // Code units up to 0xFF encode as exactly two hex digits and so come back unchanged.
    std::u16string narrow;
    for (char16_t c : text) narrow.push_back(static_cast<char16_t>(c & 0xFF));
    if (TStrUtils::UrlDecode(TStrUtils::UrlEncode(narrow)) != narrow) std::abort();
    return 0;
}
