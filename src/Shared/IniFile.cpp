/*
 * Parses settings text into nested hash maps and answers typed reads from them. LoadFromBytes
 * decodes the bytes to UTF-8 and splits them into lines, and SetStrings fills the maps from those
 * lines. Section and key names pass through Fold both when stored and when looked up, which makes
 * matching ignore letter case. Values stay text; numbers and Booleans are parsed anew at each
 * read, so a bad value shows up only as the caller's default.
 */
#include "Shared/IniFile.h"

#include <glib.h>

#include <limits>
#include <unordered_map>

#include "Shared/CodePages.h"
#include "Shared/Utf.h"

namespace pagelark::shared {
namespace {

struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};

// Names are compared by their full Unicode case folding.
std::string Fold(std::string_view name) {
    if (!utf::IsValidUtf8(name)) {
        // Only reachable through SetStrings with bad input; fold what can be folded.
        return Fold(utf::Utf16ToUtf8(utf::Utf8ToUtf16(name)));
    }
    // The folded text is allocated by GLib and must go back through g_free, hence the deleter.
    // Folding can change the length: "ß" becomes "ss".
    std::unique_ptr<char, GFreeDeleter> folded(g_utf8_casefold(name.data(), static_cast<gssize>(name.size())));
    return folded ? std::string(folded.get()) : std::string(name);
}

// The parameter is unsigned because bytes of non-ASCII UTF-8 letters are 128 or more; as signed
// chars they would be negative and be trimmed away.
constexpr bool IsTrimmed(unsigned char c) { return c <= 32; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsTrimmed(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // A last odd byte is dropped, since it cannot form a unit. The bytes 41 00 give U+0041 in
    // little-endian order and U+4100 in big-endian order.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return out;
}

// Settings bytes to UTF-8 text by the byte order mark.
std::string DecodeText(std::string_view bytes) {
    // substr shortens itself to the text, so input shorter than a mark simply does not match.
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (starts("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        // Malformed sequences become U+FFFD, so every later step sees valid UTF-8.
        return utf::IsValidUtf8(bytes) ? std::string(bytes) : utf::Utf16ToUtf8(utf::Utf8ToUtf16(bytes));
    }
    if (starts("\xFF\xFE")) return utf::Utf16ToUtf8(DecodeUtf16(bytes.substr(2), false));
    if (starts("\xFE\xFF")) return utf::Utf16ToUtf8(DecodeUtf16(bytes.substr(2), true));
    return AnsiToUtf8(bytes);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Both maps use the folded section name as key and must be changed together; otherwise ReadSection
// would list keys that have no value, or miss some.
struct TMemIniFile::Impl {
    using Keys = std::unordered_map<std::string, std::string>;
    // Folded section name to folded key name to value; the value keeps its spelling.
    std::unordered_map<std::string, Keys> sections;
    // Per section, its key names as first written, in order (for ReadSection).
    std::unordered_map<std::string, std::vector<std::string>> names;

    // Gives nullptr for a missing section or key, which differs from a pointer to an empty value.
    // The pointer holds only until the content is next replaced or cleared.
    const std::string* Find(std::string_view section, std::string_view ident) const {
        const auto s = sections.find(Fold(section));
        if (s == sections.end()) return nullptr;
        const auto k = s->second.find(Fold(ident));
        return k == s->second.end() ? nullptr : &k->second;
    }
};

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)), FImpl(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type. A moved-from store has no Impl and may only be destroyed or assigned to.
TMemIniFile::~TMemIniFile() = default;
TMemIniFile::TMemIniFile(TMemIniFile&&) noexcept = default;
TMemIniFile& TMemIniFile::operator=(TMemIniFile&&) noexcept = default;

void TMemIniFile::Clear() {
    FImpl->sections.clear();
    FImpl->names.clear();
}

void TMemIniFile::LoadFromBytes(std::string_view bytes) {
    std::string text = DecodeText(bytes);
    // The search comes after decoding because UTF-16 has zero bytes inside ordinary letters; in
    // the raw bytes it would end the text after the first one.
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.emplace_back(text, start);
            break;
        }
        lines.emplace_back(text, start, end - start);
        // CR LF counts as one line end: in "a\r\nb" end is 1 and the next line starts at 3. A
        // break at the very end of the text adds no empty line.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    SetStrings(lines);
}

void TMemIniFile::SetStrings(const std::vector<std::string>& lines) {
    Clear();
    // Both pointers are set together at each section line. They stay good while more sections are
    // added, because unordered_map does not move its elements when it grows.
    Impl::Keys* current = nullptr;
    std::vector<std::string>* currentNames = nullptr;
    for (const std::string& raw : lines) {
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            // A later section of the same name replaces the earlier one entirely.
            const std::string section = Fold(Trim(line.substr(1, line.size() - 2)));
            current = &FImpl->sections[section];
            current->clear();
            currentNames = &FImpl->names[section];
            currentNames->clear();
            continue;
        }
        if (!current) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, eq));
        auto [it, added] = current->insert_or_assign(Fold(name), std::string(Trim(line.substr(eq + 1))));
        (void)it;
        // A repeated key changes the value but not the listed name: after "Size=1" and "SIZE=2"
        // the value is "2" and ReadSection gives "Size" once.
        if (added) currentNames->emplace_back(name);
    }
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
    const auto found = FImpl->names.find(Fold(section));
    return found == FImpl->names.end() ? std::vector<std::string>{} : found->second;
}

// A section line without any keys below it is enough for true.
bool TMemIniFile::SectionExists(std::string_view section) const { return FImpl->sections.contains(Fold(section)); }

bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
    return FImpl->Find(section, ident) != nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view defaultValue) const {
    const std::string* value = FImpl->Find(section, ident);
    return value ? *value : std::string(defaultValue);
}

std::u16string TMemIniFile::ReadString16(std::string_view section, std::string_view ident,
                                         std::u16string_view defaultValue) const {
    // Values are kept as UTF-8, so each call converts afresh; the default is returned as given.
    const std::string* value = FImpl->Find(section, ident);
    return value ? utf::Utf8ToUtf16(*value) : std::u16string(defaultValue);
}

// Leaves value untouched when it returns false. Spaces are not skipped, so the text must be
// trimmed already, as stored values are.
bool TMemIniFile::TryParseInteger(std::string_view text, int32_t& value) {
    bool hex = false;
    // A bare "0x" is too short for this branch and fails in the decimal loop at "x".
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        hex = true;
    } else if (!text.empty() && text[0] == '$') {
        text.remove_prefix(1);
        hex = true;
    }
    if (hex) {
        // Up to 32 bits of value; leading zeros do not count.
        if (text.empty()) return false;
        uint64_t v = 0;
        for (char c : text) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            v = (v << 4) | static_cast<uint64_t>(d);
            // Testing after each digit keeps v under 36 bits, so the shift cannot overflow however
            // long the text is.
            if (v > 0xFFFFFFFFull) return false;
        }
        // The upper half of the 32-bit range becomes negative: "$80000000" gives -2147483648.
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        // One more than the largest int32_t is let through here because "-2147483648" needs it;
        // the range test after the sign is applied refuses the positive 2147483648. Stopping early
        // also keeps v far from overflowing.
        if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view ident, int32_t defaultValue) const {
    const std::string* text = FImpl->Find(section, ident);
    int32_t value = 0;
    // An absent key, an empty value and text that is not an integer all end in the default.
    return text && TryParseInteger(*text, value) ? value : defaultValue;
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const {
    // The default travels as 0 or 1, so "2" and "-1" are true, "0" is false, and "yes" gives the
    // default back.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

}  // namespace pagelark::shared
