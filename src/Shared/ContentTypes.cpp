/*
 * Looks up a media type by file extension in a fixed table. The path is cut to its last part, then
 * to the text after the last dot, folded to lower case in a small stack buffer and compared with
 * each row. A query or fragment is not removed, so "a.css?v=1" finds no type.
 */
#include "Shared/ContentTypes.h"

#include <array>
#include <utility>

namespace pagelark::shared {

std::string_view ContentTypeFor(std::string_view path) {
    // Keys must be lower case and at most 16 characters, or the lookup can't match them. The array
    // size has to be raised when a row is added.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 45> kTypes{{
        {"html", "text/html"},        {"htm", "text/html"},        {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"cjs", "text/javascript"},  {"css", "text/css"},
        {"json", "application/json"}, {"map", "application/json"}, {"wasm", "application/wasm"},
        {"svg", "image/svg+xml"},     {"png", "image/png"},        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},        {"webp", "image/webp"},
        {"avif", "image/avif"},       {"ico", "image/x-icon"},     {"bmp", "image/bmp"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
        {"otf", "font/otf"},          {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},        {"opus", "audio/ogg"},
        {"flac", "audio/flac"},       {"aac", "audio/aac"},        {"m4a", "audio/mp4"},
        {"mp4", "video/mp4"},         {"m4v", "video/mp4"},        {"webm", "video/webm"},
        {"ogv", "video/ogg"},         {"mov", "video/quicktime"},  {"mkv", "video/x-matroska"},
        {"vtt", "text/vtt"},          {"txt", "text/plain"},       {"xml", "application/xml"},
        {"pdf", "application/pdf"},   {"zip", "application/zip"},  {"xhtml", "application/xhtml+xml"},
        {"csv", "text/csv"},          {"md", "text/markdown"},     {"webmanifest", "application/manifest+json"},
    }};
    // Cutting at the slash first keeps a dot in a folder name from counting: "v1.2/readme" has no
    // extension.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // The limit of 16 is the size of ext below; the two must change together, or the copy loop
    // could write past the buffer.
    if (dot == std::string_view::npos || name.size() - dot - 1 > 16) return {};
    char ext[16];
    const std::string_view given = name.substr(dot + 1);
    for (size_t i = 0; i < given.size(); ++i) {
        const char c = given[i];
        ext[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    const std::string_view folded(ext, given.size());
    for (const auto& [e, type] : kTypes) {
        // The returned view points into the static table, not into ext, so it stays valid after
        // the return.
        if (e == folded) return type;
    }
    return {};
}

}  // namespace pagelark::shared
