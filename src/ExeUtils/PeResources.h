#pragma once
// A resource editor for PE32 and PE32+ files that needs no Windows interface: it reads the
// resource tree, lets callers change it, and writes the file back with the resource section
// rebuilt. Everything outside the resource section and the few header fields that describe
// it is copied byte for byte.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Exceptions.h"

namespace pagelark::exeutils {

// Headers or resource tree that cannot be read; the message says what is wrong.
class EPeFormatError : public pagelark::Exception {
public:
    using pagelark::Exception::Exception;
};

// Random access to the bytes of the file being edited, so a large executable (an appended
// archive of any size) is never held in memory as a whole.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Fills `out` from `offset`; callers only ask for ranges inside Size().
    virtual void ReadAt(uint64_t offset, std::span<std::byte> out) const = 0;
};

class TMemorySource final : public TByteSource {
public:
    explicit TMemorySource(std::span<const std::byte> bytes) : FBytes(bytes) {}
    uint64_t Size() const override { return FBytes.size(); }
    void ReadAt(uint64_t offset, std::span<std::byte> out) const override;

private:
    std::span<const std::byte> FBytes;
};

// Where the edited file goes: written front to back, with one late patch (the checksum,
// which is known only once every byte has passed).
class TByteSink {
public:
    virtual ~TByteSink() = default;
    virtual void Write(std::span<const std::byte> bytes) = 0;
    virtual void Patch(uint64_t offset, std::span<const std::byte> bytes) = 0;
};

class TMemorySink final : public TByteSink {
public:
    void Write(std::span<const std::byte> bytes) override;
    void Patch(uint64_t offset, std::span<const std::byte> bytes) override;
    const std::string& Bytes() const { return FBytes; }

private:
    std::string FBytes;
};

// A resource type, name or language key: an integer identifier or a UTF-16 name. Directory
// order puts names first (ordinal), then identifiers ascending, as the loader's search needs.
struct TResourceName {
    uint16_t Id = 0;
    std::u16string Name;  // empty for an integer identifier

    static TResourceName FromId(uint16_t id) { return {id, {}}; }
    static TResourceName FromName(std::u16string name) { return {0, std::move(name)}; }
    bool IsId() const { return Name.empty(); }
    friend bool operator<(const TResourceName& a, const TResourceName& b) {
        if (a.IsId() != b.IsId()) return !a.IsId();
        return a.IsId() ? a.Id < b.Id : a.Name < b.Name;
    }
    friend bool operator==(const TResourceName& a, const TResourceName& b) { return a.Id == b.Id && a.Name == b.Name; }
};

struct TResourceData {
    std::string Bytes;
    uint32_t CodePage = 0;
    friend bool operator==(const TResourceData&, const TResourceData&) = default;
};

// Languages in ascending order: the first one is what the system's language enumeration
// reports first for a type and name.
using TResourceLanguages = std::map<uint16_t, TResourceData>;
using TResourceNames = std::map<TResourceName, TResourceLanguages>;
using TResourceTypes = std::map<TResourceName, TResourceNames>;

inline constexpr uint16_t kRtIcon = 3;
inline constexpr uint16_t kRtGroupIcon = 14;
inline constexpr uint16_t kLangEnUs = 0x0409;

// The PE checksum (as CheckSumMappedFile computes it), fed in file order. The four bytes of
// the checksum field itself count as zero.
class TPeChecksum {
public:
    explicit TPeChecksum(uint64_t fieldOffset) : FField(fieldOffset) {}
    void Add(std::span<const std::byte> bytes);
    uint32_t Finish() const;

private:
    uint64_t FField;
    uint64_t FPos = 0;
    uint64_t FSum = 0;
};

class TPeResourceEditor {
public:
    // Reads headers, section table and resource tree. Throws EPeFormatError for data that is
    // not a PE32/PE32+ file or whose headers or resource tree are damaged.
    explicit TPeResourceEditor(const TByteSource& source);

    bool IsPe32Plus() const { return FPe32Plus; }
    // False when the file has no resource directory at all.
    bool HasResourceDirectory() const { return FResourceRva != 0; }
    TResourceTypes& Resources() { return FResources; }
    const TResourceTypes& Resources() const { return FResources; }

    // Writes the file with the current resources. The resource section is rebuilt in place
    // when it fits, otherwise a new section at the end of the image takes the resources.
    // Data after the image (an appended archive, the COFF symbol table, a certificate)
    // follows the image unchanged. Throws EPeFormatError when the layout leaves no room.
    void WriteTo(TByteSink& sink) const;

    // The resource section's bytes for a given section RVA (exposed for tests and fuzzing).
    std::string BuildResourceSection(uint32_t baseRva) const;

private:
    struct TSection {
        uint32_t VirtualSize = 0;
        uint32_t VirtualAddress = 0;
        uint32_t RawSize = 0;
        uint32_t RawPointer = 0;
        uint32_t Characteristics = 0;
        std::string RawName;  // the eight name bytes
        uint64_t VirtualExtent() const { return VirtualSize ? VirtualSize : RawSize; }
    };

    void ParseHeaders();
    void ParseResources();
    std::string ReadRva(uint32_t rva, uint32_t size) const;
    const TSection* SectionOfRva(uint32_t rva) const;
    void CopyOriginal(TByteSink& sink, TPeChecksum& sum, const std::string& header, uint64_t from, uint64_t to) const;

    const TByteSource& FSource;
    std::string FHeader;  // bytes 0 .. end of the section table plus room for one more entry
    bool FPe32Plus = false;
    uint64_t FCoffOffset = 0;
    uint64_t FOptionalOffset = 0;
    uint64_t FSectionTableOffset = 0;
    uint32_t FSectionAlignment = 0;
    uint32_t FFileAlignment = 0;
    uint32_t FSizeOfHeaders = 0;
    uint32_t FDirectoryCount = 0;
    uint32_t FResourceRva = 0;
    uint32_t FResourceSize = 0;
    uint64_t FImageEnd = 0;
    std::vector<TSection> FSections;
    TResourceTypes FResources;
    mutable uint64_t FDataBudget = 0;  // bytes the tree may still read (see ReadRva)
};

// ---- icon groups ----------------------------------------------------------------------

inline constexpr uint64_t kMaxIconFileSize = 1048576;

// The checks an icon file must pass before its images are used (at least 6 bytes, not an
// executable, the entry table and every image inside the file). An idCount of 0 passes.
bool IsValidIconFile(std::span<const std::byte> ico);

// Failure of one step of the icon group replacement, with the Windows error code that the
// system's own resource functions report for the same condition.
class EResourceStepError : public pagelark::Exception {
public:
    EResourceStepError(std::string step, int code)
        : pagelark::Exception(step + " (" + std::to_string(code) + ")"), Step(std::move(step)), Code(code) {}
    std::string Step;
    int Code;
};

inline constexpr int kErrorResourceDataNotFound = 1812;
inline constexpr int kErrorResourceTypeNotFound = 1813;
inline constexpr int kErrorResourceNameNotFound = 1814;

// Replaces icon group `groupName` (matched without regard to ASCII case) with the images of a
// checked icon file: the group in its first language and the images it names (each in its
// own first language) are removed, the images are added as RT_ICON in language 0x0409 and
// the new group likewise, keeping idReserved/idType of the old group. Image identifiers
// referenced by another icon group are neither deleted nor reused: new images take the old
// group's own identifiers first, then free ones. Throws EResourceStepError.
void ReplaceIconGroup(TResourceTypes& resources, std::u16string_view groupName, std::span<const std::byte> ico);

}  // namespace pagelark::exeutils
