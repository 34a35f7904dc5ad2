#pragma once
// The site archive as every part of the runtime reads it: the request resolver (pages and
// template fragments), the host operations (files a page asks for that are not on disk) and,
// through the resolver, the media server (byte ranges of large entries). Entries are named by
// index; an index comes from FindFile and stays valid while the archive lives.
//
// The packed site is read by TZipSiteArchive. Another source (a folder of loose files, a test's
// map) implements FindFile, EntrySize and ExtractToStream, and OpenEntry when it can read an
// entry in pieces without producing all of it first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Shared/Streams.h"

namespace pagelark::archive {
class TAbZipKit;
}

namespace pagelark::shared {

// One entry's bytes, read front to back.
class TEntryReader {
public:
    virtual ~TEntryReader() = default;
    // Copies the next bytes into buffer; returns how many (0 only at the end, or for an
    // empty buffer).
    virtual size_t Read(std::span<std::byte> buffer) = 0;
    // Passes over up to count bytes (the start of a byte range); returns how many were passed
    // over, fewer only at the end. Default: reads them and drops them.
    virtual uint64_t Skip(uint64_t count);
};

class TSiteArchive {
public:
    virtual ~TSiteArchive() = default;

    // Index of the entry whose name equals name with ASCII letters folded ("A".."Z" only);
    // when several match, the last one; -1 when none or no archive is open. Never throws.
    virtual int FindFile(std::string_view name) const = 0;
    // The entry's size as the archive declares it (0 for an index that names no entry). A
    // damaged entry may give fewer bytes.
    virtual uint64_t EntrySize(int index) const = 0;
    // Writes the entry's bytes into to at its position. Throws only when no archive is open;
    // an entry that fails part-way (bad data, wrong password) leaves what was written before
    // the failure, and an index that names no entry writes nothing.
    virtual void ExtractToStream(int index, TStream& to) = 0;
    // A reader of the same bytes ExtractToStream writes, for answering byte ranges and copying
    // large entries in pieces. Throws when ExtractToStream would. Default: the entry is
    // extracted whole into memory when opened and read from there.
    virtual std::unique_ptr<TEntryReader> OpenEntry(int index);
    // Why ExtractToStream would refuse the entry whole without reading it (it is above the
    // reader's bound of whole extraction), or "" when it would not. ExtractToStream reports
    // such a refusal only to the reader's failure notification and writes nothing, so callers
    // that must not take an empty entry for a real one ask first. OpenEntry reads the entry
    // all the same. Default: "".
    virtual std::string ExtractRefusal(int index) const;
};

// The packed site: the archive reader of the site object, which must outlive this adapter.
// Entries are read with the reader's settings (password, size bound, failure notification).
// OpenEntry streams (archive::TZipEntryReader): the entry is read, decrypted and inflated
// piece by piece as it is asked for, in a few hundred KiB whatever its size, and the size
// bound of ExtractToStream does not apply. A reader may be moved to and read on a worker
// thread while this thread goes on looking entries up or opening other readers: each reader
// reads through a descriptor of its own with pread and shares only the entry's checkpoint
// index, which has its own lock; the archive's tables are not changed after it is opened.
// Failures met while reading go to the archive's failure notification on the reading thread.
// Skip resumes from the entry's checkpoints (see archive::TZipEntryReader) instead of
// inflating from the start.
class TZipSiteArchive final : public TSiteArchive {
public:
    explicit TZipSiteArchive(archive::TAbZipKit& zip) : FZip(zip) {}
    int FindFile(std::string_view name) const override;
    uint64_t EntrySize(int index) const override;
    void ExtractToStream(int index, TStream& to) override;
    std::unique_ptr<TEntryReader> OpenEntry(int index) override;
    std::string ExtractRefusal(int index) const override;

private:
    archive::TAbZipKit& FZip;
};

}  // namespace pagelark::shared
