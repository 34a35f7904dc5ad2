/*
 * Converts bridge values to text and to 32-bit integers by the script's rules rather than the C
 * library's. ToText goes through AppendText, which hands numbers to JsNumberToText. ToInt32 first
 * turns text into a double with TextToNumber, then wraps it with DoubleToInt32. Unreadable text is
 * not an error on this path: it becomes NaN, and NaN becomes 0.
 */
#include "Shared/JsValue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace pagelark::shared {
namespace {

// Widens byte by byte, so it suits ASCII only, such as the digits and signs JsNumberToText builds.
std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

bool IsJsSpace(char16_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

// The script's ToNumber of a string: trimmed decimal, 0x/0o/0b integers, "Infinity"; the
// empty string is 0; anything else NaN.
double TextToNumber(std::u16string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && IsJsSpace(t[b])) ++b;
    while (e > b && IsJsSpace(t[e - 1])) --e;
    t = t.substr(b, e - b);
    if (t.empty()) return 0;
    std::string s;
    for (char16_t c : t) {
        if (c > 0x7F) return NAN;
        s.push_back(static_cast<char>(c));
    }
    // A digit, "." or "e" in second place keeps the text decimal: "012" is 12 and "0e5" is 0. A
    // bare "0x" is too short for this branch and is refused by the decimal check below.
    if (s.size() > 2 && s[0] == '0' && (s[1] | 0x20) != 'e' && (s[1] < '0' || s[1] > '9') && s[1] != '.') {
        int base = (s[1] | 0x20) == 'x' ? 16 : (s[1] | 0x20) == 'o' ? 8 : (s[1] | 0x20) == 'b' ? 2 : 0;
        if (base == 0) return NAN;
        // Summed in a double, so a long literal loses precision instead of overflowing an integer.
        double v = 0;
        for (size_t i = 2; i < s.size(); ++i) {
            int d = std::isdigit(static_cast<unsigned char>(s[i]))   ? s[i] - '0'
                    : std::isalpha(static_cast<unsigned char>(s[i])) ? (s[i] | 0x20) - 'a' + 10
                                                                     : 99;
            // Also refuses characters that are no digit at all, which were given 99. "0b12" fails
            // here on its 2.
            if (d >= base) return NAN;
            v = v * base + d;
        }
        return v;
    }
    std::string_view body = s;
    bool neg = false;
    // from_chars accepts no leading "+", so the sign is taken off here and put back at the end.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "Infinity") return neg ? -INFINITY : INFINITY;
    // Only decimal literals: digits, one ".", an exponent.
    for (char c : body)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return NAN;
    if (body.empty() || body == ".") return NAN;
    double v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Overflow to infinity, underflow to zero, as the script does.
        v = std::strtod(std::string(body).c_str(), nullptr);
    } else if (ec != std::errc() || p != body.data() + body.size()) {
        // from_chars stops at the first character it can't use: "1.5e" reads as 1.5 with the "e"
        // left over, which makes the whole text NaN.
        return NAN;
    }
    return neg ? -v : v;
}

int32_t DoubleToInt32(double d) {
    if (!std::isfinite(d)) return 0;
    double t = std::trunc(d);
    // Folded into 0..2^32-1 before the cast, because casting a double outside the target's range
    // is undefined. fmod keeps the sign, hence the correction: -1 becomes 4294967295 and comes
    // back as -1, while 2147483648 comes back as -2147483648.
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    auto u = static_cast<uint32_t>(m);
    return static_cast<int32_t>(u);
}

}  // namespace

std::u16string JsNumberToText(double d) {
    if (std::isnan(d)) return u"NaN";
    if (std::isinf(d)) return d < 0 ? u"-Infinity" : u"Infinity";
    // Negative zero compares equal to 0 as well, so it prints without a sign.
    if (d == 0) return u"0";
    std::u16string out;
    if (d < 0) {
        out.push_back(u'-');
        d = -d;
    }
    // Shortest round-trip digits and their exponent, then the script's layout.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    const int k = static_cast<int>(digits.size());
    // n is where the decimal point falls, counted from the first digit: 1234.5 has digits "12345",
    // exponent 3 and n = 4.
    const int n = exp10 + 1;
    std::string s;
    // Whole numbers, padded with zeros: 1500 has digits "15" and n = 4. 1e20 (n = 21) is still
    // written out; 1e21 is not.
    if (k <= n && n <= 21) {
        s = digits + std::string(n - k, '0');
    } else if (0 < n && n <= 21) {
        s = digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        // 0.00015 has n = -3, so three zeros follow the point. 1e-7 has n = -6 and takes the
        // exponent form.
        s = "0." + std::string(-n, '0') + digits;
    } else {
        s = digits.substr(0, 1);
        if (k > 1) s += "." + digits.substr(1);
        s += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
    }
    return out + Widen(s);
}

std::u16string TJsValue::ToText() const {
    std::u16string s;
    AppendText(s);
    return s;
}

void TJsValue::AppendText(std::u16string& out) const {
    switch (FKind) {
        case TKind::Undefined:
        case TKind::Null: return;
        case TKind::Boolean: out += FNumber != 0 ? u"true" : u"false"; return;
        case TKind::Number: out += JsNumberToText(FNumber); return;
        case TKind::Text:
        case TKind::Other:
        case TKind::Error: {
            // Text ends at the first U+0000, as every path and text the host hands on does.
            const std::u16string_view text(FText);
            out += text.substr(0, text.find(u'\0'));
            return;
        }
    }
}

int32_t TJsValue::ToInt32() const {
    switch (FKind) {
        case TKind::Boolean:
        case TKind::Number: return DoubleToInt32(FNumber);
        // Reads the stored text whole, not cut at U+0000 as in AppendText.
        case TKind::Text: return DoubleToInt32(TextToNumber(FText));
        default: return 0;
    }
}

}  // namespace pagelark::shared
