#pragma once
// The single-byte code pages that stand in for the Windows ANSI and OEM code pages.
// Windows-1252 maps its five unassigned bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1
// control of the same value, so decoding and encoding preserve every byte.
#include <string>
#include <string_view>

namespace pagelark::shared {

std::u16string AnsiToUtf16(std::string_view bytes);  // Windows-1252
std::string AnsiToUtf8(std::string_view bytes);
std::u16string OemToUtf16(std::string_view bytes);  // CP437
std::string OemToUtf8(std::string_view bytes);
// Characters outside Windows-1252 become "?".
std::string Utf16ToAnsi(std::u16string_view text);

}  // namespace pagelark::shared
