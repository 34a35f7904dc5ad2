/*
 * Turns a filter string into dialog file types and completes a chosen save path with an extension.
 * The parser cuts twice with Split, at commas and then at bars, and converts to UTF-8 only after
 * trimming. Both functions work on their arguments alone and touch no files.
 */
#include "Platform/Dialogs.h"

#include <vector>

#include "Shared/Utf.h"

namespace pagelark::platform {

namespace {

// The parts are views into s, so its characters must outlive them. Empty parts are kept, and an
// empty s gives one empty part.
std::vector<std::u16string_view> Split(std::u16string_view s, char16_t sep) {
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        if (pos == std::u16string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

// Spaces and control characters, as the toolkit's Trim removes them.
std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && s.front() <= u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<TFileType> ParseFilterText(std::u16string_view filterText) {
    std::vector<TFileType> types;
    for (auto piece : Split(filterText, u',')) {
        const auto parts = Split(piece, u'|');
        if (parts.size() != 2) continue;
        types.push_back({utf::Utf16ToUtf8(Trim(parts[0])), utf::Utf16ToUtf8(Trim(parts[1]))});
    }
    return types;
}

std::string ApplyDefaultExtension(const std::string& path, const std::string& defaultExt) {
    if (defaultExt.empty() || path.empty() || path.back() == '/') return path;
    const auto slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = name.rfind('.');
    // "report.txt" has its dot at 6 and returns unchanged; ".profile" (dot at 0) and "report."
    // (nothing after the dot) go on to get the extension.
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) return path;
    std::string ext = defaultExt;
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (!name.empty() && name.back() == '.') return path + ext;
    return path + "." + ext;
}

}  // namespace pagelark::platform
