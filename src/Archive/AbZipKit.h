#pragma once
// Site archive reader: opens a ZIP archive once, indexes its names, and extracts entries
// (traditional PKWARE decryption, stored and deflate) into streams. Read-only.
#include <cstdint>
#include <functional>
#include <memory>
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

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace pagelark::archive
