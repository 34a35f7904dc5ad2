/*
 * Hands out the bytes of archive entries as forward-only readers, in one of two ways. The base
 * OpenEntry extracts an entry into a memory stream and serves it from the resulting string, so it
 * works for a source that only implements ExtractToStream. The zip adapter instead wraps the
 * archive's own piecewise reader, and passes lookups and extraction on to FZip. ExtractRefusal
 * compares EntrySize with the bound kept in FZip, where 0 means no bound.
 */
#include "Shared/SiteArchive.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Archive/AbZipKit.h"

namespace pagelark::shared {
namespace {

// An entry already extracted whole.
class TBytesReader final : public TEntryReader {
public:
    explicit TBytesReader(std::string bytes) : FBytes(std::move(bytes)) {}
    size_t Read(std::span<std::byte> buffer) override {
        // Read and Skip both clamp to what is left, so FAt never passes FBytes.size() and this
        // subtraction cannot wrap.
        const size_t n = std::min(buffer.size(), FBytes.size() - FAt);
        if (n) std::memcpy(buffer.data(), FBytes.data() + FAt, n);
        FAt += n;
        return n;
    }
    uint64_t Skip(uint64_t count) override {
        const uint64_t n = std::min<uint64_t>(count, FBytes.size() - FAt);
        FAt += static_cast<size_t>(n);
        return n;
    }

private:
    std::string FBytes;
    size_t FAt = 0;
};

class TZipReader final : public TEntryReader {
public:
    explicit TZipReader(std::unique_ptr<archive::TZipEntryReader> reader) : FReader(std::move(reader)) {}
    size_t Read(std::span<std::byte> buffer) override { return FReader->Read(buffer); }
    uint64_t Skip(uint64_t count) override { return FReader->Skip(count); }

private:
    std::unique_ptr<archive::TZipEntryReader> FReader;
};

}  // namespace

uint64_t TEntryReader::Skip(uint64_t count) {
    std::byte scratch[16384];
    uint64_t done = 0;
    while (done < count) {
        // The last round asks only for the remainder, so the reader never moves past count: 20000
        // takes 16384, then 3616 if the first read was full.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, sizeof scratch));
        const size_t got = Read(std::span(scratch, want));
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::unique_ptr<TEntryReader> TSiteArchive::OpenEntry(int index) {
    TMemoryStream whole;
    ExtractToStream(index, whole);
    return std::make_unique<TBytesReader>(whole.TakeBytes());
}

std::string TSiteArchive::ExtractRefusal(int /*index*/) const { return {}; }

int TZipSiteArchive::FindFile(std::string_view name) const { return FZip.FindFile(name); }

uint64_t TZipSiteArchive::EntrySize(int index) const {
    // Keeps a bad index away from Item; the 0 also makes ExtractRefusal report no refusal for it.
    if (index < 0 || index >= FZip.Count()) return 0;
    return FZip.Item(index).UncompressedSize;
}

void TZipSiteArchive::ExtractToStream(int index, TStream& to) { FZip.ExtractItemToStream(index, to); }

std::unique_ptr<TEntryReader> TZipSiteArchive::OpenEntry(int index) {
    return std::make_unique<TZipReader>(FZip.OpenItemReader(index));
}

std::string TZipSiteArchive::ExtractRefusal(int index) const {
    // The same test ExtractItemToStream makes on the declared size.
    if (FZip.MaxExtractSize == 0 || EntrySize(index) <= FZip.MaxExtractSize) return {};
    return std::string(archive::kMsgTooLarge) + " of " + std::to_string(FZip.MaxExtractSize) + " bytes";
}

}  // namespace pagelark::shared
