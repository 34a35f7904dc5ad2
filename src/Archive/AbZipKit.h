#pragma once
// Site archive reader: opens a ZIP archive once, indexes its names, and extracts entries
// (traditional PKWARE decryption, stored and deflate) into streams. Read-only.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Streams.h"

namespace pagelark::archive {

// One central directory record, decoded. Name is UTF-8 (decoded per the name rules).
struct TZipItem {
    std::string Name;
    std::string RawName;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t ModTime = 0;
    uint16_t ModDate = 0;
    uint32_t Crc32 = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
    uint32_t DiskNumberStart = 0;
    uint64_t LocalHeaderOffset = 0;
    uint32_t ExternalAttributes = 0;
    std::string Extra;
    std::string Comment;
    bool IsDirectory() const { return !Name.empty() && Name.back() == '/'; }
};

// Fixed texts of the reader's failures.
inline constexpr const char kMsgNotPkZip[] = "Invalid file - not a PKZip file";
inline constexpr const char kMsgNoArchive[] = "Archive does not exist - Filename is blank";
inline constexpr const char kMsgNewerVersion[] = "Cannot extract file - newer version required";
inline constexpr const char kMsgInvalidPassword[] = "Cannot extract file - invalid password";
inline constexpr const char kMsgUnsupportedMethod[] = "Cannot extract file - unsupported compression method";
inline constexpr const char kMsgCrcFailed[] = "Failed CRC Check";
inline constexpr const char kMsgTooLarge[] = "Cannot extract file - entry is larger than the allowed size";
inline constexpr const char kMsgEndOfData[] = "Unexpected end of data";
// Raised by the open: two entries' data, or an entry and the central directory, share bytes.
// No archiver writes that; it is how a small file expands to gigabytes.
inline constexpr const char kMsgOverlap[] = "Invalid file - overlapped components (possible zip bomb)";

enum class TArchiveType { Zip };
enum class TCompressionMethod { Stored, Deflate };

class TZipEntryReader;

class TAbZipKit {
public:
    TAbZipKit();
    ~TAbZipKit();
    TAbZipKit(const TAbZipKit&) = delete;
    TAbZipKit& operator=(const TAbZipKit&) = delete;

    // Settings; set before opening.
    std::string Password;  // bytes are the key of the traditional cipher
    TArchiveType ArchiveType = TArchiveType::Zip;
    bool ForceType = true;
    TCompressionMethod CompressionMethodToUse = TCompressionMethod::Deflate;
    int PasswordRetries = 3;
    // An entry whose declared uncompressed size is above this bound fails as an item
    // failure instead of exhausting memory (0 = no bound).
    uint64_t MaxExtractSize = 0;

    // Item-failure notification: entry and message ("Failed CRC Check", ...). Unset in the runtime.
    std::function<void(const TZipItem& item, const std::string& message)> OnProcessItemFailure;
    // Asked for a new password after a failed check; returns false to keep the current one.
    std::function<bool(std::string& password)> OnNeedPassword;

    // Opens the archive (setting FileName). Throws pagelark::Exception on an invalid archive
    // ("Invalid file - not a PKZip file") and on I/O errors.
    void SetFileName(const std::string& path);
    // Opens an archive that starts archiveOffset bytes into the file (a packed executable read
    // in place): every offset of the archive counts from there, and nothing before it is read.
    void SetFileName(const std::string& path, uint64_t archiveOffset);
    const std::string& FileName() const;
    bool IsOpen() const;

    int Count() const;
    const TZipItem& Item(int index) const;
    const std::vector<TZipItem>& Items() const;

    // Index of the entry whose name equals aFileName with ASCII letters folded; last wins; -1
    // when none or no archive is open. Never throws.
    int FindFile(std::string_view aFileName) const;
    // Writes the entry's uncompressed bytes into ToStream at its position. Throws only when no
    // archive is open ("Archive does not exist - Filename is blank"); item failures go to
    // OnProcessItemFailure and the call returns normally.
    void ExtractToStream(std::string_view aFileName, shared::TStream& ToStream);
    // Same for an index known from FindFile.
    void ExtractItemToStream(int index, shared::TStream& ToStream);
    // A reader of the bytes ExtractItemToStream writes, produced piece by piece as they are
    // asked for (see TZipEntryReader). Throws only when no archive is open. The version and
    // password checks run here, on the calling thread (OnNeedPassword may be asked); their
    // failures, like those met while reading, go to OnProcessItemFailure and leave a reader
    // that gives nothing. MaxExtractSize does not apply: a reader never holds the entry.
    // Safe to call from any thread while others look names up or read, as long as nobody
    // changes the settings or reopens the archive meanwhile.
    std::unique_ptr<TZipEntryReader> OpenItemReader(int index);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// One entry read front to back in pieces: the compressed bytes are read with pread on a
// descriptor of the reader's own (a duplicate of the archive's, so the reader outlives a
// reopened or destroyed archive and shares no file position with anyone), decrypted and
// inflated as the caller asks, in buffers of a few hundred KiB whatever the entry's size.
//
// Threads: a reader belongs to one thread at a time, any thread. It keeps nothing of the
// archive but copies of what it needs and the entry's checkpoint index, which the archive
// shares among the readers of an entry under the index's own lock; so readers on worker
// threads and look-ups on the main thread never touch the same unguarded state. A failure
// is reported through a copy of the archive's OnProcessItemFailure, on the reading thread.
//
// Byte ranges: readers of a deflated or encrypted entry leave checkpoints as they pass over
// it, about every MiB of output (more widely spaced in very large entries, at most 256 per
// entry): the input position, the bits of a partly used input byte, the cipher's keys and the
// last 32 KiB of output, at the end of a deflate block (the zran method). Skip resumes from the
// last checkpoint before its target instead of inflating from the start, and inflates only
// the rest; a Skip past every checkpoint leaves new ones on its way for the next request.
class TZipEntryReader {
public:
    ~TZipEntryReader();
    TZipEntryReader(const TZipEntryReader&) = delete;
    TZipEntryReader& operator=(const TZipEntryReader&) = delete;

    // Copies the next bytes into buffer; returns how many: the buffer's size but at the end
    // of the entry (or of what could be read of it, after a failure). The output
    // never runs past the declared size. Read from the start to the end, the entry's CRC is
    // checked; a mismatch is a failure like any other.
    size_t Read(std::span<std::byte> buffer);
    // Passes over up to count bytes; returns how many, fewer only at the end or on a failure.
    uint64_t Skip(uint64_t count);
    // Bytes of the entry passed so far.
    uint64_t Position() const;
    // The first failure met ("Failed CRC Check", "Unexpected end of data", ...), or empty.
    const std::string& Failure() const;

    // Made by TAbZipKit::OpenItemReader only (its state is private to the reader).
    struct State;
    explicit TZipEntryReader(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> F;
};

}  // namespace pagelark::archive
