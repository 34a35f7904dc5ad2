/*
 * Turns addresses into escaped text and links into entry paths, without shared state.
 * LinkedEntryPath cuts the query and scheme before decoding, so an escaped "?" survives as part of
 * the name, and DecodedToUtf8 then settles how the decoded characters are read.
 */
#include "Shared/UrlPaths.h"

#include "Shared/StrUtils.h"
#include "Shared/Utf.h"

namespace pagelark::shared {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters an address keeps as written: the unreserved and sub-delimiter characters, which
// mean the same in an opaque host and in a path, and the separators "/", "?" and "#".
bool KeptAsWritten(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=/?#";
    return kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

// Removes every occurrence of `what` (ASCII letters folded) from s.
std::u16string RemoveAllFolded(std::u16string_view s, std::u16string_view what) {
    const std::u16string fs = FoldAscii(s), fw = FoldAscii(what);
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        // Matching uses the folded copies while output comes from s, so folding must preserve
        // length. An empty `what` would never advance i.
        if (fs.compare(i, fw.size(), fw) == 0) {
            i += fw.size();
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

}  // namespace

std::string EscapeAddress(std::string_view address) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(address.size());
    for (size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        // Existing escapes stay as they are, so escaping twice changes nothing more. A stray
        // percent sign is escaped: "a b%2" becomes "a%20b%252".
        if (c == '%' && i + 2 < address.size() && IsHex(address[i + 1]) && IsHex(address[i + 2])) {
            out.append(address.substr(i, 3));
            i += 2;
        } else if (c != '%' && KeptAsWritten(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string DecodedToUtf8(std::u16string_view decoded) {
    bool bytesOnly = true, high = false;
    std::string bytes;
    bytes.reserve(decoded.size());
    for (char16_t c : decoded) {
        if (c > 0xFF) {
            bytesOnly = false;
            break;
        }
        high = high || c >= 0x80;
        bytes.push_back(static_cast<char>(c));
    }
    // Escapes may have decoded to one character per UTF-8 byte. U+00C3 U+00A9 is taken as the
    // bytes C3 A9, "é", while a lone U+00E9 is not valid UTF-8 and is converted normally.
    if (bytesOnly && high && utf::IsValidUtf8(bytes)) return bytes;
    return utf::Utf16ToUtf8(decoded);
}

std::string DecodeUrlText(std::u16string_view text) {
    return DecodedToUtf8(TStrUtils::UrlDecode(std::u16string(text)));
}

std::u16string LinkedEntryPath(std::u16string_view url) {
    const std::u16string_view withoutQuery = url.substr(0, url.find_first_of(u"?#"));
    const std::u16string path = utf::Utf8ToUtf16(DecodeUrlText(RemoveAllFolded(withoutQuery, u"plk://")));
    return TStrUtils::RemoveSideSlashes(path);
}

}  // namespace pagelark::shared
