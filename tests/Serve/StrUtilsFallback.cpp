// Weak request-path helpers so these tests link before the string utilities are on the
// branch; the real definitions replace them as soon as they are linked in.
#include "Shared/StrUtils.h"

namespace pagelark::shared {

// Plus signs become spaces before escapes are decoded, so "%2B" still yields a real plus. Each
// escape makes one UTF-16 unit, with no UTF-8 decoding: "%C3%A9" gives two characters. A malformed
// escape empties the whole result.
__attribute__((weak)) std::u16string TStrUtils::UrlDecode(const std::u16string& str) {
    std::u16string s = str;
    for (auto& c : s) {
        if (c == u'+') c = u' ';
    }
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] != u'%') {
            out.push_back(s[i++]);
            continue;
        }
        // At the end of the string this may be shorter than two: "a%4" decodes to "a" and U+0004,
        // while a bare "%" returns empty.
        const std::u16string digits = s.substr(i + 1, 2);
        if (digits.empty()) return {};
        int value = 0;
        for (char16_t d : digits) {
            if (hex(d) < 0) return {};
            value = value * 16 + hex(d);
        }
        out.push_back(static_cast<char16_t>(value));
        i += 1 + digits.size();
    }
    return out;
}

// Inner slashes stay: "//a/b/" gives "a/b".
__attribute__((weak)) std::u16string TStrUtils::RemoveSideSlashes(const std::u16string& str) {
    const size_t first = str.find_first_not_of(u'/');
    if (first == std::u16string::npos) return {};
    const size_t last = str.find_last_not_of(u'/');
    return str.substr(first, last - first + 1);
}

// Cutting twice handles either order: "a?b#c" and "a#b?c" both give "a".
__attribute__((weak)) std::u16string TStrUtils::RemoveQueryFromUri(const std::u16string& uri) {
    std::u16string s = uri.substr(0, uri.find(u'?'));
    return s.substr(0, s.find(u'#'));
}

}  // namespace pagelark::shared
