/*
 * Converts between single-byte text and Unicode with two fixed tables. Decoding maps each byte to
 * one UTF-16 unit through a per-code-page function, and the UTF-8 forms go through that UTF-16
 * result. Encoding exists only for Windows-1252 and searches the same table backwards, so a change
 * to the table alters both directions together.
 */
#include "Shared/CodePages.h"

#include <array>
#include <cstdint>

#include "Shared/Utf.h"

namespace pagelark::shared {
namespace {

// 0x80..0x9F of Windows-1252. The five bytes the code page leaves unassigned keep the C1
// control of the same value so that decoding never loses a byte.
constexpr std::array<char16_t, 32> kAnsiC1 = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// 0x80..0xFF of CP437. Bytes below 0x80 are ASCII (control codes stay control codes, as the
// Windows conversion functions treat them).
constexpr std::array<char16_t, 128> kOemHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Outside 0x80..0x9F the byte value is the character itself. Byte 0x80 takes index 0 and gives
// 0x20AC; byte 0xE9 stays 0x00E9.
char16_t AnsiChar(uint8_t b) { return (b >= 0x80 && b < 0xA0) ? kAnsiC1[b - 0x80] : char16_t(b); }
char16_t OemChar(uint8_t b) { return b >= 0x80 ? kOemHigh[b - 0x80] : char16_t(b); }

// The mapping is a template argument, so both code pages share one loop. Every table entry fits a
// single UTF-16 unit, which is why the output can be sized to the byte count up front.
template <char16_t (*Map)(uint8_t)>
std::u16string Decode(std::string_view bytes) {
    std::u16string out;
    out.resize(bytes.size());
    // The cast to uint8_t matters where char is signed: without it a byte such as 0x80 would be
    // negative before it reaches the mapping.
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = Map(static_cast<uint8_t>(bytes[i]));
    return out;
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view bytes) { return Decode<AnsiChar>(bytes); }
std::string AnsiToUtf8(std::string_view bytes) { return utf::Utf16ToUtf8(AnsiToUtf16(bytes)); }
std::u16string OemToUtf16(std::string_view bytes) { return Decode<OemChar>(bytes); }
std::string OemToUtf8(std::string_view bytes) { return utf::Utf16ToUtf8(OemToUtf16(bytes)); }

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // These units equal their byte. 0x80..0x9F is left out because there the table decides:
        // 0x0081 is found at index 1 and gives byte 0x81, whereas 0x0080 is not in the table and
        // becomes "?".
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char mapped = '?';
        for (size_t k = 0; k < kAnsiC1.size(); ++k) {
            if (kAnsiC1[k] == c) {
                // The table position is the offset from 0x80: 0x20AC at index 0 gives 0x80, 0x0178
                // at index 31 gives 0x9F.
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        out.push_back(mapped);
        // A surrogate pair is one character: one "?" for both halves.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    }
    return out;
}

}  // namespace pagelark::shared
