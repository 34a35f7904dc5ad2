#include "Shared/Utf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Shared/LargeBuffers.h"

namespace pagelark::utf {
namespace {

// Decodes one code point at s[i]; returns the number of bytes consumed (at least 1) and
// sets cp to U+FFFD for a malformed sequence (maximal subpart rule of Unicode ch. 3).
size_t DecodeOne(std::string_view s, size_t i, char32_t& cp) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int need = 0;
    char32_t value = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        cp = 0xFFFD;
        return 1;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            cp = 0xFFFD;
            return j - i;
        }
        const auto b = static_cast<uint8_t>(s[j]);
        if (b < lo || b > hi) {
            cp = 0xFFFD;
            return j - i;
        }
        lo = 0x80;
        hi = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    return j - i;
}

}  // namespace

// Both conversions write into a buffer sized up front and copy runs of ASCII eight bytes at a
// time: bridge texts run to hundreds of megabytes, so they must cost little more than a copy.
namespace {
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kHighBits16 = 0xFF80FF80FF80FF80ull;
}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    // The size first: one unit per byte that does not continue a sequence and a second one for
    // each four-byte lead. That is exact for well-formed text; malformed text (a stray
    // continuation byte is a U+FFFD of its own) may need more, so the writes below check.
    size_t units = 0;
    for (size_t k = 0; k < n; ++k) units += (p[k] & 0xC0) != 0x80 ? 1 + (p[k] >= 0xF0) : 0;
    std::u16string out;
    shared::ReserveLarge(out, units + 8);
    out.resize(units + 8);
    size_t o = 0;
    auto room = [&](size_t need) {
        if (o + need > out.size()) out.resize(std::max(out.size() * 2, o + need));
    };
    size_t i = 0;
    while (i < n) {
        uint64_t w;
        while (i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & kHighBits) == 0)) {
            room(8);
            char16_t* d = out.data() + o;
            for (int k = 0; k < 8; ++k) d[k] = p[i + k];
            o += 8;
            i += 8;
        }
        if (i >= n) break;
        room(2);
        if (p[i] < 0x80) {
            out[o++] = p[i++];
            continue;
        }
        char32_t cp;
        i += DecodeOne(s, i, cp);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[o++] = static_cast<char16_t>(cp);
        }
    }
    out.resize(o);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    AppendUtf16AsUtf8(out, s);
    return out;
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view s) {
    // First the exact length, then the bytes.
    size_t length = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x80)
            length += 1;
        else if (c < 0x800)
            length += 2;
        else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            length += 4;
            ++i;
        } else
            length += 3;  // other BMP characters, and U+FFFD for an unpaired surrogate
    }
    const size_t start = out.size();
    out.resize(start + length);
    auto* o = reinterpret_cast<unsigned char*>(out.data()) + start;
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        uint64_t w;
        while (i + 4 <= n && (std::memcpy(&w, s.data() + i, 8), (w & kHighBits16) == 0)) {
            for (int k = 0; k < 4; ++k) o[k] = static_cast<unsigned char>(s[i + k]);
            o += 4;
            i += 4;
        }
        if (i >= n) break;
        char32_t c = s[i++];
        if (c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
}

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        const size_t n = DecodeOne(s, i, cp);
        if (cp == 0xFFFD && !(n == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
        i += n;
    }
    return true;
}

}  // namespace pagelark::utf
