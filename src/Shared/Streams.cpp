/*
 * Reads and writes a growable byte string at one shared position, which may be set beyond the end.
 */
#include "Shared/Streams.h"

#include <algorithm>
#include <cstring>

namespace pagelark::shared {

void TMemoryStream::Write(std::span<const std::byte> data) {
    if (data.empty()) return;
    // A write past the end first fills the gap: position 10 in a 4-byte stream zeroes bytes 4 to
    // 9.
    if (FPos > FData.size()) FData.resize(FPos, '\0');
    const size_t end = FPos + data.size();
    if (end > FData.size()) FData.resize(end);
    std::memcpy(FData.data() + FPos, data.data(), data.size());
    FPos = end;
}

size_t TMemoryStream::Read(std::span<std::byte> into) {
    if (FPos >= FData.size()) return 0;
    const size_t n = std::min(into.size(), FData.size() - FPos);
    std::memcpy(into.data(), FData.data() + FPos, n);
    FPos += n;
    return n;
}

void TMemoryStream::SetPosition(int64_t pos) { FPos = pos < 0 ? 0 : static_cast<size_t>(pos); }

}  // namespace pagelark::shared
