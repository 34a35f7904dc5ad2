#pragma once
// Archive writer of the authoring side: deflate, traditional PKWARE encryption, UTF-8 names,
// sizes and CRC in the local headers, ZIP64 when needed. Reproducible for the same input.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pagelark::archive {

struct TZipSource {
    std::string Name;      // archive name, UTF-8, "/" separators
    std::string FilePath;  // read from disk when Data is unset
    std::string Data;      // used when FilePath is empty
    uint16_t DosTime = 0;  // fixed by default so output does not depend on the clock
    uint16_t DosDate = (1 << 5) | 1;  // 1980-01-01
};

struct TZipWriteOptions {
    std::string Password;  // empty: no encryption
    int Level = 6;         // zlib level
    int Threads = 0;       // 0: all cores
    // Fills the 11 random bytes of each encryption header; unset: the system's random source.
    // Only tests set it, to make encrypted output repeatable.
    std::function<void(std::span<std::byte>)> RandomBytes;
};

// Names ending in "/" are folder entries and carry no data; every other entry is deflated.
// The archive is written to a temporary file beside ZipPath and renamed into place at the
// end, so a failure never leaves a half-written archive under the final name.
// Writes the entries, in the given order, to ZipPath. Throws pagelark::Exception on errors.
// Progress reports bytes of input consumed so far against the total.
void WriteZip(const std::string& ZipPath, const std::vector<TZipSource>& entries,
              const TZipWriteOptions& options,
              const std::function<void(uint64_t done, uint64_t total)>& progress = {});

}  // namespace pagelark::archive
