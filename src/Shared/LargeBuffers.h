#pragma once
// Buffers for texts of megabytes ask for huge pages before their first write. Fresh memory
// costs a page fault per 4 KiB page on first touch, and on virtual machines each fault is
// expensive enough that a 40 MB text took longer to fault in than to convert; with 2 MiB pages
// the same buffer takes a few hundred faults. Memory that is already in use is left as it is.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace pagelark::shared {

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes).
inline void AdviseHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (bytes < 2 * kHuge) return;
    // Offsets from data, so the advised range keeps data's provenance.
    const auto start = reinterpret_cast<uintptr_t>(data);
    const size_t lead = static_cast<size_t>((kHuge - start % kHuge) % kHuge);
    const size_t end = lead + ((bytes - lead) & ~(kHuge - 1));
    if (end > lead) madvise(static_cast<std::byte*>(data) + lead, end - lead, MADV_HUGEPAGE);
}

// reserve() on a string, with huge pages for the new memory when it is large.
template <typename TString>
void ReserveLarge(TString& s, size_t count) {
    if (count <= s.capacity()) return;
    s.reserve(count);
    AdviseHugePages(s.data(), s.capacity() * sizeof(typename TString::value_type));
}

}  // namespace pagelark::shared
