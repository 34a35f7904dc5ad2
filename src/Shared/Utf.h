#pragma once
#include <string>
#include <string_view>

// Text crosses the Linux edge (files, argv, GTK, WebKit) as UTF-8; where the system's rules
// count UTF-16 code units (string utilities, bridge texts) text is held as std::u16string.
namespace pagelark::utf {

// Malformed UTF-8 decodes to U+FFFD per maximal subpart, as browsers and GLib do.
std::u16string Utf8ToUtf16(std::string_view s);
// Unpaired surrogates encode as U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// The same conversion appended to `out` (no intermediate string).
void AppendUtf16AsUtf8(std::string& out, std::u16string_view s);
bool IsValidUtf8(std::string_view s);

}  // namespace pagelark::utf
