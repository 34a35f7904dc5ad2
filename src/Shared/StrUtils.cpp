#include "Shared/StrUtils.h"
#include "Shared/SystemRandom.h"

#include "Shared/Exceptions.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pagelark::shared {
namespace {

void AppendAscii(std::u16string& out, std::string_view s) {
    for (char c : s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Default colours of the Windows system colour indexes (COLOR_SCROLLBAR .. COLOR_MENUBAR),
// written as 0xRRGGBB. A TColor whose top byte is 0xFF names one of these by its low byte.
constexpr std::array<uint32_t, 31> kSystemColors = {
    0xC8C8C8,  // scroll bar
    0x000000,  // desktop background
    0x99B4D1,  // active caption
    0xBFCDDB,  // inactive caption
    0xF0F0F0,  // menu
    0xFFFFFF,  // window
    0x646464,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0x000000,  // caption text
    0xB4B4B4,  // active border
    0xF4F7FC,  // inactive border
    0xABABAB,  // application workspace
    0x0078D7,  // highlight
    0xFFFFFF,  // highlight text
    0xF0F0F0,  // button face
    0xA0A0A0,  // button shadow
    0x6D6D6D,  // grey text
    0x000000,  // button text
    0x000000,  // inactive caption text
    0xFFFFFF,  // button highlight
    0x696969,  // 3D dark shadow
    0xE3E3E3,  // 3D light
    0x000000,  // tooltip text
    0xFFFFE1,  // tooltip background
    0x000000,  // (unused index)
    0x0066CC,  // hot-tracked item
    0xB9D1EA,  // gradient of the active caption
    0xD7E4F2,  // gradient of the inactive caption
    0x0078D7,  // highlighted menu item
    0xF0F0F0,  // menu bar
};

// Resolves a system colour to its RGB value (red in the low byte); other values pass.
uint32_t ColorToRGB(TColor color) {
    auto value = static_cast<uint32_t>(color);
    if (color >= 0) return value;
    uint32_t index = value & 0xFF;
    if (index >= kSystemColors.size()) return 0;  // what the platform answers for an unknown index
    uint32_t rgb = kSystemColors[index];
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

}  // namespace

std::u16string TStrUtils::UrlEncode(const std::u16string& str) {
    std::u16string result;
    result.reserve(str.size());
    for (char16_t c : str) {
        bool kept = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-' ||
                    c == u'.' || c == u'_';
        if (kept) {
            result.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(c));
            AppendAscii(result, hex);
        }
    }
    return result;
}

std::u16string TStrUtils::UrlDecode(const std::u16string& str) {
    std::u16string result;
    result.reserve(str.size());
    size_t i = 0;
    while (i < str.size()) {
        char16_t c = str[i];
        if (c == u'+') {
            result.push_back(u' ');
            ++i;
        } else if (c != u'%') {
            result.push_back(c);
            ++i;
        } else {
            // Up to two characters after the "%", every one a hex digit ("+" was a space by now).
            size_t taken = std::min<size_t>(2, str.size() - i - 1);
            if (taken == 0) return {};
            int value = 0;
            for (size_t k = 1; k <= taken; ++k) {
                char16_t d = str[i + k] == u'+' ? u' ' : str[i + k];
                int v = HexValue(d);
                if (v < 0) return {};
                value = value * 16 + v;
            }
            result.push_back(static_cast<char16_t>(value));
            i += 1 + taken;
        }
    }
    return result;
}

std::u16string TStrUtils::RemoveSideSlashes(const std::u16string& str) {
    size_t first = str.find_first_not_of(u'/');
    if (first == std::u16string::npos) return {};
    size_t last = str.find_last_not_of(u'/');
    return str.substr(first, last - first + 1);
}

std::u16string TStrUtils::RemoveQueryFromUri(const std::u16string& uri) {
    std::u16string result = uri.substr(0, uri.find(u'?'));
    return result.substr(0, result.find(u'#'));
}

TArrayStrings TStrUtils::ExplodeStrings(const std::u16string& separator, const std::u16string& str) {
    TArrayStrings result;
    if (separator.empty()) {
        result.push_back(str);
        return result;
    }
    size_t start = 0;
    for (size_t at = str.find(separator); at != std::u16string::npos; at = str.find(separator, start)) {
        result.push_back(str.substr(start, at - start));
        start = at + separator.size();
    }
    result.push_back(str.substr(start));
    return result;
}

std::u16string TStrUtils::ImplodeStrings(const std::u16string& separator, const TArrayStrings& aArray) {
    std::u16string result;
    for (size_t i = 0; i < aArray.size(); ++i) {
        if (i > 0) result += separator;
        result += aArray[i];
    }
    return result;
}

std::u16string TStrUtils::RepeatString(const std::u16string& str, uint32_t count) {
    std::u16string result;
    result.reserve(str.size() * count);
    for (uint32_t i = 0; i < count; ++i) result += str;
    return result;
}

std::u16string TStrUtils::RandomString(int32_t strLen) {
    static constexpr char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::u16string result;
    if (strLen <= 0) return result;
    result.reserve(static_cast<size_t>(strLen));
    unsigned char pool[64];
    size_t used = sizeof pool;
    while (result.size() < static_cast<size_t>(strLen)) {
        if (used == sizeof pool) {
            FillRandom(std::as_writable_bytes(std::span(pool)));
            used = 0;
        }
        unsigned char b = pool[used++];
        // 208 = 4 * 52: rejecting the top of the byte range keeps every letter equally likely.
        if (b < 208) result.push_back(kLetters[b % 52]);
    }
    return result;
}

std::u16string TStrUtils::GetGUID() {
    unsigned char b[16];
    FillRandom(std::as_writable_bytes(std::span(b)));
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    std::u16string result;
    AppendAscii(result, text);
    return result;
}

std::u16string TStrUtils::FormatByteSize(int64_t bytes) {
    // The system default locale of a Linux process is "C", whose separator is ".".
    return FormatByteSizeWith(bytes, u".");
}

std::u16string FoldAscii(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

std::u16string FormatByteSizeWith(int64_t bytes, std::u16string_view decimalSeparator) {
    const char* unit = "bytes";
    int64_t divisor = 1;
    if (bytes > 1073741824) {
        unit = "GB";
        divisor = 1073741824;
    } else if (bytes > 1048576) {
        unit = "MB";
        divisor = 1048576;
    } else if (bytes > 1024) {
        unit = "KB";
        divisor = 1024;
    }
    // Hundredths rounded half away from zero, in integers so 1.125 KB gives 1.13 as a
    // decimal formatter would, not the 1.12 of binary round-half-even.
    __int128 scaled = static_cast<__int128>(bytes) * 100;
    bool negative = scaled < 0;
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-scaled) : static_cast<unsigned __int128>(scaled);
    unsigned __int128 hundredths =
        (magnitude + static_cast<unsigned __int128>(divisor / 2)) / static_cast<unsigned __int128>(divisor);
    auto whole = static_cast<unsigned long long>(hundredths / 100);
    auto fraction = static_cast<unsigned>(hundredths % 100);
    char text[64];
    std::snprintf(text, sizeof text, "%s%llu", negative && hundredths != 0 ? "-" : "", whole);
    std::u16string result;
    AppendAscii(result, text);
    if (fraction != 0) {
        if (fraction % 10 == 0)
            std::snprintf(text, sizeof text, "%u", fraction / 10);
        else
            std::snprintf(text, sizeof text, "%02u", fraction);
        result += decimalSeparator;
        AppendAscii(result, text);
    }
    result += u' ';
    AppendAscii(result, unit);
    return result;
}

std::u16string TStrUtils::ColorToWebRGB(TColor ColorToConvert, bool IncludePrefixChar) {
    uint32_t rgb = ColorToRGB(ColorToConvert);
    char text[16];
    std::snprintf(text, sizeof text, "%s%02X%02X%02X", IncludePrefixChar ? "#" : "", rgb & 0xFF, (rgb >> 8) & 0xFF,
                  (rgb >> 16) & 0xFF);
    std::u16string result;
    AppendAscii(result, text);
    return result;
}

TColor TStrUtils::GetInvertedColor(TColor color) {
    return static_cast<TColor>((ColorToRGB(color) & 0xFFFFFF) ^ 0x808080);
}

std::u16string FolderPart(std::u16string_view path) {
    const auto slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos) return {};
    // The root keeps its "/", as does a "/" that follows another one.
    if (slash == 0 || path[slash - 1] == u'/') return std::u16string(path.substr(0, slash + 1));
    return std::u16string(path.substr(0, slash));
}

}  // namespace pagelark::shared
