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
    std::string Name;                 // archive name, UTF-8, "/" separators
    std::string FilePath;             // read from disk when Data is unset
    std::string Data;                 // used when FilePath is empty
    uint16_t DosTime = 0;             // fixed by default so output does not depend on the clock
    uint16_t DosDate = (1 << 5) | 1;  // 1980-01-01
};

struct TZipWriteOptions {
    std::string Password;  // empty: no encryption
    int Level = 6;         // zlib level
    int Threads = 0;       // 0: all cores
    // Fills the 11 random bytes of each encryption header; unset: the system's random source.
    // Only tests set it, to make encrypted output repeatable.
    std::function<void(std::span<std::byte>)> RandomBytes;
    // Files larger than this are read and deflated in pieces of this size, on all workers at
    // once, as one deflate stream (each piece primed with the 32 KiB before it). The size is
    // part of what the output depends on; 0: 1 MiB. Only tests change it.
    uint64_t ChunkSize = 0;
};

// Names ending in "/" are folder entries and carry no data; every other entry is deflated.
// Files are read in bounded pieces, never whole; an encrypted entry larger than a piece is
// read twice (once for the CRC its encryption header needs), and a file that changes while
// it is read fails the write.
// The archive is written to a temporary file beside ZipPath and renamed into place at the
// end, so a failure never leaves a half-written archive under the final name.
// Writes the entries, in the given order, to ZipPath. Throws pagelark::Exception on errors.
// Progress reports bytes of input consumed so far against the total.
void WriteZip(const std::string& ZipPath, const std::vector<TZipSource>& entries, const TZipWriteOptions& options,
              const std::function<void(uint64_t done, uint64_t total)>& progress = {});

}  // namespace pagelark::archive
