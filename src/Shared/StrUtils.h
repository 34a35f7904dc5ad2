#pragma once
// String utilities. Text is UTF-16; a character is one code unit.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark::shared {

using TArrayStrings = std::vector<std::u16string>;
using TColor = int32_t;

class TStrUtils {
public:
    TStrUtils() = delete;
    static std::u16string UrlEncode(const std::u16string& str);
    static std::u16string UrlDecode(const std::u16string& str);
    static std::u16string RemoveSideSlashes(const std::u16string& str);
    static std::u16string RemoveQueryFromUri(const std::u16string& uri);
    static TArrayStrings ExplodeStrings(const std::u16string& separator, const std::u16string& str);
    static std::u16string ImplodeStrings(const std::u16string& separator, const TArrayStrings& aArray);
    static std::u16string RepeatString(const std::u16string& str, uint32_t count);
    static std::u16string RandomString(int32_t strLen);
    static std::u16string GetGUID();
    static std::u16string FormatByteSize(int64_t bytes);
    static std::u16string ColorToWebRGB(TColor ColorToConvert, bool IncludePrefixChar);
    static TColor GetInvertedColor(TColor color);
};

// The size text of FormatByteSize with the given decimal separator: TStrUtils::FormatByteSize
// and TSysUtils::FormatByteSize differ only in where the separator comes from.
std::u16string FormatByteSizeWith(int64_t bytes, std::u16string_view decimalSeparator);

// A-Z replaced by a-z, every other character kept: the ASCII-only case rule of names and of
// the "plk://" prefix.
std::u16string FoldAscii(std::u16string_view s);

// Folder part of a "/"-separated path, as appWriteFile and appExtractFileDir use it: up to the
// last "/", without that "/" unless it is the first character or follows another "/" (so
// "/b.txt" gives "/"); empty when the path has no "/".
std::u16string FolderPart(std::u16string_view path);

}  // namespace pagelark::shared
