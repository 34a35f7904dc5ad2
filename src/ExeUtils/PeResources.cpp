/*
 * Reads the headers and resource tree of a PE executable into memory and writes a new file with
 * the tree rebuilt. Parsing turns file offsets into nested maps of type, name and language, and
 * BuildResourceSection lays these out afresh for the address they will live at. WriteTo either
 * rebuilds the resource section where it is or adds a new one, moves what follows, and edits a
 * copy of the headers to match. ReplaceIconGroup works on the maps alone and needs icon bytes that
 * have passed IsValidIconFile.
 */
#include "ExeUtils/PeResources.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace pagelark::exeutils {

namespace {

constexpr uint64_t kCopyBlock = 64 * 1024;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ
constexpr uint32_t kResourceCharacteristics = 0x40000040u;

// Built byte by byte, so host byte order and alignment do not matter. The step through uint8_t
// keeps a negative char from spreading its sign into the upper bits. Callers must make sure that
// at + 1 is in range.
uint16_t Get16(std::string_view b, uint64_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Get32(std::string_view b, uint64_t at) {
    return static_cast<uint32_t>(Get16(b, at)) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}
void Put16(std::string& b, uint64_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, uint64_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(std::span<const std::byte> b, uint64_t at) {
    return static_cast<uint16_t>(std::to_integer<uint8_t>(b[at]) | std::to_integer<uint8_t>(b[at + 1]) << 8);
}
uint32_t Get32(std::span<const std::byte> b, uint64_t at) {
    return static_cast<uint32_t>(Get16(b, at)) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

// 1000 aligned to 512 gives 1511 / 512 * 512 = 1024, and 1024 stays 1024. The alignment must not
// be 0, which ParseHeaders ensures for the header values by requiring powers of two.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::span<const std::byte> AsBytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::string ReadString(const TByteSource& source, uint64_t offset, uint64_t size) {
    std::string out(size, '\0');
    source.ReadAt(offset, std::as_writable_bytes(std::span(out.data(), out.size())));
    return out;
}

[[noreturn]] void Damaged(const std::string& what) { throw EPeFormatError(what); }

}  // namespace

// ---- sources, sinks, checksum ----------------------------------------------------------

void TMemorySource::ReadAt(uint64_t offset, std::span<std::byte> out) const {
    if (offset > FBytes.size() || out.size() > FBytes.size() - offset)
        throw EPeFormatError("read past the end of the data");
    std::memcpy(out.data(), FBytes.data() + offset, out.size());
}

void TMemorySink::Write(std::span<const std::byte> bytes) {
    FBytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TMemorySink::Patch(uint64_t offset, std::span<const std::byte> bytes) {
    if (offset > FBytes.size() || bytes.size() > FBytes.size() - offset)
        throw EPeFormatError("patch past the end of the data");
    std::memcpy(FBytes.data() + offset, bytes.data(), bytes.size());
}

// Sums the file as little-endian 16-bit words. The position carries over between calls, so a word
// may be split across two blocks: bytes 34 12 (hex) at positions 0 and 1 add 0x34 and 0x1200,
// together 0x1234. The checksum field itself counts as zero but still advances the position.
void TPeChecksum::Add(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        const uint64_t p = FPos++;
        if (p >= FField && p < FField + 4) continue;
        const uint64_t v = std::to_integer<uint8_t>(b);
        FSum += (p & 1) ? v << 8 : v;
    }
}

// Folds the carries into the low 16 bits, then adds the file length. A sum of 0x2FFFF becomes
// 0xFFFF + 2 = 0x10001 and then 1 + 1 = 2, so a file of 1000 bytes yields 1002.
uint32_t TPeChecksum::Finish() const {
    uint64_t s = FSum;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint32_t>(s + FPos);
}

// ---- reading --------------------------------------------------------------------------

TPeResourceEditor::TPeResourceEditor(const TByteSource& source) : FSource(source) {
    // The headers come first because finding the resource tree needs the section list and the
    // resource directory's address.
    ParseHeaders();
    ParseResources();
}

void TPeResourceEditor::ParseHeaders() {
    const uint64_t size = FSource.Size();
    if (size < 64) Damaged("the file is too small to be a PE executable");
    std::string dos = ReadString(FSource, 0, 64);
    if (dos[0] != 'M' || dos[1] != 'Z') Damaged("the file is not a PE executable (no MZ header)");
    const uint64_t lfanew = Get32(dos, 0x3C);
    // The 24 bytes are the signature and the COFF header. lfanew is held in 64 bits, so the sum
    // cannot wrap for a value close to 4 GiB.
    if (lfanew + 24 > size) Damaged("the PE header lies outside the file");
    std::string pe = ReadString(FSource, lfanew, 24);
    if (pe.compare(0, 4, std::string_view("PE\0\0", 4)) != 0)
        Damaged("the file is not a PE executable (no PE signature)");
    FCoffOffset = lfanew + 4;
    const uint16_t sectionCount = Get16(pe, 4 + 2);
    const uint16_t optionalSize = Get16(pe, 4 + 16);
    FOptionalOffset = FCoffOffset + 20;
    if (FOptionalOffset + optionalSize > size) Damaged("the optional header runs past the end of the file");
    if (optionalSize < 2) Damaged("the optional header is missing");
    FSectionTableOffset = FOptionalOffset + optionalSize;
    const uint64_t tableEnd = FSectionTableOffset + uint64_t{sectionCount} * kSectionHeaderSize;
    if (tableEnd > size) Damaged("the section table runs past the end of the file");
    // Reads one section header slot more than the table uses, where the file is long enough,
    // because WriteTo may add a section there and has to see whether the slot is empty.
    FHeader = ReadString(FSource, 0, std::min<uint64_t>(size, tableEnd + kSectionHeaderSize));

    const uint16_t magic = Get16(FHeader, FOptionalOffset);
    if (magic == 0x10B)
        FPe32Plus = false;
    else if (magic == 0x20B)
        FPe32Plus = true;
    else
        Damaged("the optional header is neither PE32 nor PE32+");
    const uint32_t fixedSize = FPe32Plus ? 112 : 96;
    if (optionalSize < fixedSize) Damaged("the optional header is too short");

    FSectionAlignment = Get32(FHeader, FOptionalOffset + 32);
    FFileAlignment = Get32(FHeader, FOptionalOffset + 36);
    if (!IsPowerOfTwo(FFileAlignment) || !IsPowerOfTwo(FSectionAlignment) || FSectionAlignment < FFileAlignment)
        Damaged("the section or file alignment is invalid");
    FSizeOfHeaders = Get32(FHeader, FOptionalOffset + 60);
    const uint32_t declared = Get32(FHeader, FOptionalOffset + fixedSize - 4);
    // The declared count is cut to what the optional header has room for. With 240 bytes in PE32+
    // that is (240 - 112) / 8 = 16 entries.
    FDirectoryCount = std::min<uint32_t>(declared, (optionalSize - fixedSize) / 8);
    if (FDirectoryCount > 2) {
        FResourceRva = Get32(FHeader, FOptionalOffset + fixedSize + 2 * 8);
        FResourceSize = Get32(FHeader, FOptionalOffset + fixedSize + 2 * 8 + 4);
    }

    FSections.reserve(sectionCount);
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = FSectionTableOffset + uint64_t{i} * kSectionHeaderSize;
        TSection s;
        s.RawName = FHeader.substr(at, 8);
        s.VirtualSize = Get32(FHeader, at + 8);
        s.VirtualAddress = Get32(FHeader, at + 12);
        s.RawSize = Get32(FHeader, at + 16);
        s.RawPointer = Get32(FHeader, at + 20);
        s.Characteristics = Get32(FHeader, at + 36);
        if (s.RawSize != 0) {
            const uint64_t end = uint64_t{s.RawPointer} + s.RawSize;
            if (end > size) Damaged("a section's data runs past the end of the file");
            if (s.RawPointer < tableEnd) Damaged("a section's data overlaps the headers");
            // Bytes behind this point, such as a certificate table or an appended archive, belong
            // to no section. WriteTo carries them over and may have to move them.
            FImageEnd = std::max(FImageEnd, end);
        }
        FSections.push_back(std::move(s));
    }
}

const TPeResourceEditor::TSection* TPeResourceEditor::SectionOfRva(uint32_t rva) const {
    for (const TSection& s : FSections)
        if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.VirtualExtent()) return &s;
    return nullptr;
}

// Translates an address in the loaded image into file data. The range must stay inside one
// section, and whatever lies beyond the section's raw data reads as zeros, as it would in memory.
// With raw size 0x200, reading 0x20 bytes at 0x1F0 takes 16 from the file and leaves 16 zero.
std::string TPeResourceEditor::ReadRva(uint32_t rva, uint32_t size) const {
    if (size == 0) return {};  // an empty resource may point anywhere, even at its section's end
    const TSection* s = SectionOfRva(rva);
    if (!s) Damaged("the resource tree points outside every section");
    const uint64_t inSection = rva - s->VirtualAddress;
    if (inSection + size > s->VirtualExtent()) Damaged("the resource tree runs past the end of its section");
    // Every byte read costs budget, so a tree whose entries all point at the same large
    // block cannot make the editor hold far more than the file.
    if (size > FDataBudget) Damaged("the resource tree refers to more data than the file holds");
    FDataBudget -= size;
    std::string out(size, '\0');
    if (inSection < s->RawSize) {
        const uint64_t fromFile = std::min<uint64_t>(size, s->RawSize - inSection);
        FSource.ReadAt(s->RawPointer + inSection, std::as_writable_bytes(std::span(out.data(), fromFile)));
    }
    return out;
}

void TPeResourceEditor::ParseResources() {
    if (FResourceRva == 0) return;
    // Covers all reads of the tree together: a file of 3 MiB allows 2 * 3 + 1 = 7 MiB.
    FDataBudget = 2 * FSource.Size() + (1u << 20);
    struct TEntry {
        TResourceName Name;
        uint32_t Target;
        bool IsDirectory;
    };
    // Offsets of the directories and data entries visited so far. Refusing a second visit rules
    // out cycles and shared subtrees.
    std::set<uint64_t> seen;
    // Offsets within the tree count from its start. The address inside a data entry is already
    // relative to the image, so it goes to ReadRva without this step.
    auto offsetRva = [&](uint64_t offset) -> uint32_t {
        const uint64_t rva = uint64_t{FResourceRva} + offset;
        if (rva > 0xFFFFFFFFu) Damaged("the resource tree points outside every section");
        return static_cast<uint32_t>(rva);
    };
    // Reads one directory table: a 16-byte head whose words at 12 and 14 count the named and the
    // numbered entries, then 8 bytes per entry. Counts of 2 and 3 give 5 entries and a body of 40
    // bytes.
    auto readDirectory = [&](uint32_t offset) {
        if (!seen.insert(offset).second) Damaged("the resource tree refers to one entry twice");
        const std::string head = ReadRva(offsetRva(offset), 16);
        const uint32_t count = uint32_t{Get16(head, 12)} + Get16(head, 14);
        const std::string body = ReadRva(offsetRva(uint64_t{offset} + 16), count * 8);
        std::vector<TEntry> entries;
        entries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t nameField = Get32(body, i * 8);
            const uint32_t dataField = Get32(body, i * 8 + 4);
            TEntry e{{}, dataField & ~kHighBit, (dataField & kHighBit) != 0};
            if (nameField & kHighBit) {
                // A name is stored as a 16-bit length, counted in UTF-16 units, followed by the
                // units themselves, hence the second read 2 bytes further on.
                const uint32_t at = offsetRva(nameField & ~kHighBit);
                const uint16_t length = Get16(ReadRva(at, 2), 0);
                const std::string chars = ReadRva(offsetRva(uint64_t{nameField & ~kHighBit} + 2), length * 2u);
                std::u16string name(length, u'\0');
                for (uint16_t c = 0; c < length; ++c) name[c] = static_cast<char16_t>(Get16(chars, c * 2u));
                if (name.empty()) Damaged("a resource name is empty");
                e.Name = TResourceName::FromName(std::move(name));
            } else {
                if (nameField > 0xFFFF) Damaged("a resource identifier is out of range");
                e.Name = TResourceName::FromId(static_cast<uint16_t>(nameField));
            }
            entries.push_back(std::move(e));
        }
        return entries;
    };

    // The tree has exactly three levels: type, name and language. An entry of the wrong kind at a
    // level is rejected, so the loops also limit the depth.
    for (const TEntry& type : readDirectory(0)) {
        if (!type.IsDirectory) Damaged("a resource type entry is not a directory");
        TResourceNames names;
        for (const TEntry& name : readDirectory(type.Target)) {
            if (!name.IsDirectory) Damaged("a resource name entry is not a directory");
            TResourceLanguages languages;
            for (const TEntry& lang : readDirectory(name.Target)) {
                if (lang.IsDirectory || !lang.Name.IsId()) Damaged("a resource language entry is not a data entry");
                if (!seen.insert(lang.Target).second) Damaged("the resource tree refers to one entry twice");
                const std::string entry = ReadRva(offsetRva(lang.Target), 16);
                TResourceData data;
                data.Bytes = ReadRva(Get32(entry, 0), Get32(entry, 4));
                data.CodePage = Get32(entry, 8);
                // emplace keeps the first of two entries with the same key, so a repeated language
                // is dropped, as is a repeated name or type below.
                languages.emplace(lang.Name.Id, std::move(data));
            }
            if (!languages.empty()) names.emplace(name.Name, std::move(languages));
        }
        if (!names.empty()) FResources.emplace(type.Name, std::move(names));
    }
}

// ---- writing --------------------------------------------------------------------------

std::string TPeResourceEditor::BuildResourceSection(uint32_t baseRva) const {
    // Layout: every directory table (root, types, names), then the data entries, then the
    // name strings, then the data blocks, each aligned to 8 bytes.
    uint64_t tables = 16 + 8 * uint64_t{FResources.size()};
    uint64_t leaves = 0;
    // Equal names are stored once and shared by their entries. The map first collects the texts
    // and then receives their offsets.
    std::map<std::u16string, uint64_t> strings;
    auto noteName = [&](const TResourceName& n) {
        if (!n.IsId()) strings.emplace(n.Name, 0);
    };
    for (const auto& [type, names] : FResources) {
        noteName(type);
        tables += 16 + 8 * uint64_t{names.size()};
        for (const auto& [name, langs] : names) {
            noteName(name);
            tables += 16 + 8 * uint64_t{langs.size()};
            leaves += langs.size();
        }
    }
    const uint64_t entriesAt = tables;
    uint64_t stringsAt = entriesAt + 16 * leaves;
    uint64_t at = stringsAt;
    for (auto& [text, offset] : strings) {
        offset = at;
        at += 2 + 2 * uint64_t{text.size()};
    }
    uint64_t dataAt = AlignUp(at, 8);
    uint64_t total = dataAt;
    // Has to advance exactly as nextData does further down, or the last blocks would fall outside
    // the buffer.
    for (const auto& [type, names] : FResources)
        for (const auto& [name, langs] : names)
            for (const auto& [lang, data] : langs) total = AlignUp(total + data.Bytes.size(), 8);
    // Keeps each offset below the high bit, which directory entries use as a flag, and lets the
    // 32-bit casts below keep the full value.
    if (total + baseRva > 0x7FFFFFFFu) throw EPeFormatError("the resources are too large for a PE file");

    std::string out(total, '\0');
    for (const auto& [text, offset] : strings) {
        Put16(out, offset, static_cast<uint16_t>(text.size()));
        for (size_t i = 0; i < text.size(); ++i) Put16(out, offset + 2 + 2 * i, static_cast<uint16_t>(text[i]));
    }
    uint64_t nextTable = 0;
    uint64_t nextEntry = entriesAt;
    uint64_t nextData = dataAt;
    // Writes one table at nextTable. For each child, targetOf returns the second field and so
    // decides where that child lies. Entries go out in map order, and the format wants named ones
    // before numbered ones, so the key order has to provide that.
    auto writeTable = [&](const auto& children, auto&& targetOf) {
        const uint64_t table = nextTable;
        uint16_t named = 0;
        for (const auto& child : children)
            if constexpr (requires { child.first.IsId(); }) named += child.first.IsId() ? 0 : 1;
        Put16(out, table + 12, named);
        Put16(out, table + 14, static_cast<uint16_t>(children.size() - named));
        nextTable += 16 + 8 * children.size();
        uint64_t slot = table + 16;
        for (const auto& child : children) {
            uint32_t nameField;
            if constexpr (requires { child.first.IsId(); })
                nameField = child.first.IsId() ? child.first.Id
                                               : static_cast<uint32_t>(strings.at(child.first.Name)) | kHighBit;
            else
                nameField = child.first;
            Put32(out, slot, nameField);
            Put32(out, slot + 4, targetOf(child.second));
            slot += 8;
        }
    };
    // Tables are laid out breadth first; the target of a child table is known in advance by
    // counting the tables written before it.
    std::vector<const TResourceNames*> typeOrder;
    std::vector<const TResourceLanguages*> nameOrder;
    // Runs ahead of nextTable. Both advance by the same table sizes in the same order, so an
    // offset handed out here is where that table is written later. With 2 types the first child
    // table lies at 16 + 8 * 2 = 32.
    uint64_t childTable = 16 + 8 * uint64_t{FResources.size()};
    writeTable(FResources, [&](const TResourceNames& names) {
        const uint64_t t = childTable;
        childTable += 16 + 8 * uint64_t{names.size()};
        typeOrder.push_back(&names);
        return static_cast<uint32_t>(t) | kHighBit;
    });
    for (const TResourceNames* names : typeOrder)
        writeTable(*names, [&](const TResourceLanguages& langs) {
            const uint64_t t = childTable;
            childTable += 16 + 8 * uint64_t{langs.size()};
            nameOrder.push_back(&langs);
            return static_cast<uint32_t>(t) | kHighBit;
        });
    for (const TResourceLanguages* langs : nameOrder)
        writeTable(*langs, [&](const TResourceData& data) {
            // The entry and its data block are allotted together. The data address is relative to
            // the image, but the returned entry offset counts from the section start, and its
            // clear high bit marks a leaf.
            const uint64_t entry = nextEntry;
            nextEntry += 16;
            Put32(out, entry, static_cast<uint32_t>(baseRva + nextData));
            Put32(out, entry + 4, static_cast<uint32_t>(data.Bytes.size()));
            Put32(out, entry + 8, data.CodePage);
            std::memcpy(out.data() + nextData, data.Bytes.data(), data.Bytes.size());
            nextData = AlignUp(nextData + data.Bytes.size(), 8);
            return static_cast<uint32_t>(entry);
        });
    return out;
}

// Copies a range of the original to the sink and the checksum, taking bytes from the edited header
// where the range overlaps it and from the source after that. With a header of 1000 bytes and the
// range 0 to 5000, the source supplies bytes 1000 to 4999.
void TPeResourceEditor::CopyOriginal(TByteSink& sink, TPeChecksum& sum, const std::string& header, uint64_t from,
                                     uint64_t to) const {
    if (from < header.size()) {
        const uint64_t end = std::min<uint64_t>(to, header.size());
        const auto bytes = AsBytes(std::string_view(header).substr(from, end - from));
        sink.Write(bytes);
        sum.Add(bytes);
        from = end;
    }
    std::string block;
    while (from < to) {
        const uint64_t n = std::min(kCopyBlock, to - from);
        block = ReadString(FSource, from, n);
        sink.Write(AsBytes(block));
        sum.Add(AsBytes(block));
        from += n;
    }
}

// Writes everything up to the resource data, then the new content, then the rest of the original.
// The size and space checks all come before the first write, so a tree that does not fit leaves
// the sink untouched.
void TPeResourceEditor::WriteTo(TByteSink& sink) const {
    const uint64_t fileSize = FSource.Size();
    const uint32_t fixedSize = FPe32Plus ? 112 : 96;
    const uint64_t dirBase = FOptionalOffset + fixedSize;
    if (FDirectoryCount <= 2) throw EPeFormatError("the file has no resource directory entry");
    if (FImageEnd == 0) throw EPeFormatError("the file has no section data");

    // The image ends in memory where its highest section ends, rounded up. A section at 0x1000
    // with extent 0x1800 and alignment 0x1000 gives 0x3000.
    auto imageSize = [&](const std::vector<TSection>& sections) {
        uint64_t end = 0;
        for (const TSection& s : sections) end = std::max(end, uint64_t{s.VirtualAddress} + s.VirtualExtent());
        return AlignUp(end, FSectionAlignment);
    };
    // Computed the same way as the new value below, so SizeOfImage is rewritten only when the
    // section change alters it.
    const uint64_t oldImageSize = imageSize(FSections);

    // The section that holds the current tree is rebuilt where it is when it holds nothing
    // else (".rsrc", tree at its start) and the new tree fits; otherwise the tree moves.
    const TSection* current = FResourceRva ? SectionOfRva(FResourceRva) : nullptr;
    const size_t currentIndex = current ? static_cast<size_t>(current - FSections.data()) : 0;
    const uint64_t newSize = BuildResourceSection(0).size();
    const uint64_t newRaw = AlignUp(newSize, FFileAlignment);

    bool inPlace = false;
    bool lastInFile = false;
    if (current && current->RawName == std::string_view(".rsrc\0\0\0", 8) && FResourceRva == current->VirtualAddress &&
        current->RawSize != 0) {
        // The section can grow on disk only if no other section's data follows. Data behind the
        // image does not count, because it can be moved.
        lastInFile = uint64_t{current->RawPointer} + current->RawSize == FImageEnd;
        uint64_t nextVa = UINT64_MAX;
        for (const TSection& s : FSections) {
            if (&s == current) continue;
            if (s.RawSize != 0 && s.RawPointer > current->RawPointer) lastInFile = false;
            if (s.VirtualAddress > current->VirtualAddress) nextVa = std::min<uint64_t>(nextVa, s.VirtualAddress);
        }
        // A section that is not last must make do with its present raw size. In memory the tree
        // has to end before the next section starts; without a successor, nextVa stays at its
        // maximum and the test passes.
        const bool rawFits = lastInFile || newRaw <= current->RawSize;
        const bool virtualFits = uint64_t{current->VirtualAddress} + newSize <= nextVa;
        inPlace = rawFits && virtualFits;
    }

    std::string header = FHeader;
    std::vector<TSection> sections = FSections;
    std::string content;
    uint64_t contentAt = 0;   // file offset of the rebuilt section
    uint64_t contentRaw = 0;  // its raw size
    uint64_t resumeAt = 0;    // first original byte written after it
    int64_t shift = 0;        // how far the data after the image moves
    uint32_t sectionRva = 0;

    if (inPlace) {
        TSection& s = sections[currentIndex];
        sectionRva = s.VirtualAddress;
        content = BuildResourceSection(sectionRva);
        s.VirtualSize = static_cast<uint32_t>(newSize);
        if (lastInFile) {
            if (s.RawPointer + newRaw > 0xFFFFFFFFu) throw EPeFormatError("the file is too large for a PE file");
            s.RawSize = static_cast<uint32_t>(newRaw);
            // If the section grows from 0x600 to 0xA00 raw bytes, the data behind the image moves
            // by 0x400. A smaller tree gives a negative shift and a shorter file.
            shift = static_cast<int64_t>(s.RawPointer + newRaw) - static_cast<int64_t>(FImageEnd);
            resumeAt = FImageEnd;
        } else {
            // The raw size stays as it was and the content is padded to it, so nothing behind the
            // section moves and shift remains 0.
            resumeAt = uint64_t{s.RawPointer} + s.RawSize;
        }
        contentAt = s.RawPointer;
        contentRaw = s.RawSize;
        const uint64_t at = FSectionTableOffset + currentIndex * kSectionHeaderSize;
        Put32(header, at + 8, s.VirtualSize);
        Put32(header, at + 16, s.RawSize);
    } else {
        const uint64_t at = FSectionTableOffset + sections.size() * kSectionHeaderSize;
        uint64_t firstData = FSizeOfHeaders;
        for (const TSection& s : FSections)
            if (s.RawSize != 0) firstData = std::min<uint64_t>(firstData, s.RawPointer);
        // The new header goes directly behind the table and has to end before the headers or the
        // first section's data do. Nonzero bytes there may be in use, for example by bound
        // imports, so they are not overwritten.
        const bool room =
            at + kSectionHeaderSize <= firstData && at + kSectionHeaderSize <= header.size() &&
            std::all_of(header.begin() + at, header.begin() + at + kSectionHeaderSize, [](char c) { return c == 0; });
        if (!room || sections.size() >= 0xFFFF)
            throw EPeFormatError("the section table has no room for a larger resource section");
        TSection s;
        s.RawName = std::string(".rsrc\0\0\0", 8);
        if (oldImageSize > 0xFFFFFFFFu) throw EPeFormatError("the image is too large for a PE file");
        // The old image end is already aligned, so the new section starts there and no existing
        // address changes. An earlier resource section stays in the file, but the directory no
        // longer points to it.
        s.VirtualAddress = static_cast<uint32_t>(oldImageSize);
        sectionRva = s.VirtualAddress;
        content = BuildResourceSection(sectionRva);
        s.VirtualSize = static_cast<uint32_t>(newSize);
        contentAt = AlignUp(FImageEnd, FFileAlignment);
        if (contentAt + newRaw > 0xFFFFFFFFu) throw EPeFormatError("the file is too large for a PE file");
        s.RawPointer = static_cast<uint32_t>(contentAt);
        s.RawSize = static_cast<uint32_t>(newRaw);
        contentRaw = newRaw;
        s.Characteristics = current && current->RawName == std::string_view(".rsrc\0\0\0", 8)
                                ? current->Characteristics
                                : kResourceCharacteristics;
        std::memcpy(header.data() + at, s.RawName.data(), 8);
        Put32(header, at + 8, s.VirtualSize);
        Put32(header, at + 12, s.VirtualAddress);
        Put32(header, at + 16, s.RawSize);
        Put32(header, at + 20, s.RawPointer);
        Put32(header, at + 36, s.Characteristics);
        Put16(header, FCoffOffset + 2, static_cast<uint16_t>(sections.size() + 1));
        sections.push_back(s);
        resumeAt = FImageEnd;
        // Covers the alignment gap as well as the section. With the image end at 0x1234, alignment
        // 0x200 and 0x600 new bytes, the section starts at 0x1400 and the tail moves by 0x1A00 -
        // 0x1234 = 0x7CC.
        shift = static_cast<int64_t>(contentAt + newRaw) - static_cast<int64_t>(FImageEnd);
    }
    content.resize(contentRaw, '\0');

    Put32(header, dirBase + 2 * 8, sectionRva);
    Put32(header, dirBase + 2 * 8 + 4, static_cast<uint32_t>(newSize));
    const uint64_t newImageSize = imageSize(sections);
    if (newImageSize != oldImageSize) {
        if (newImageSize > 0xFFFFFFFFu) throw EPeFormatError("the image is too large for a PE file");
        Put32(header, FOptionalOffset + 56, static_cast<uint32_t>(newImageSize));
    }
    // File offsets that point past the image follow the data they name.
    if (shift != 0) {
        auto follow = [&](uint64_t fieldAt) {
            // Zero means that the file has no such table, and a smaller offset points into a part
            // that has not moved.
            const uint32_t v = Get32(header, fieldAt);
            if (v != 0 && v >= FImageEnd) Put32(header, fieldAt, static_cast<uint32_t>(int64_t{v} + shift));
        };
        follow(FCoffOffset + 8);                           // PointerToSymbolTable
        // Unlike the other directories, this one holds a file offset rather than an address in
        // memory, so it has to follow the move.
        if (FDirectoryCount > 4) follow(dirBase + 4 * 8);  // certificate table
    }

    const uint64_t checksumAt = FOptionalOffset + 64;
    // The sum depends on the bytes and their positions, so each write to the sink is paired with
    // an Add of the same bytes in the same order.
    TPeChecksum sum(checksumAt);
    CopyOriginal(sink, sum, header, 0, inPlace ? contentAt : FImageEnd);
    if (!inPlace) {  // a moved section starts on the file alignment
        const std::string zeros(contentAt - FImageEnd, '\0');
        sink.Write(AsBytes(zeros));
        sum.Add(AsBytes(zeros));
    }
    sink.Write(AsBytes(content));
    sum.Add(AsBytes(content));
    CopyOriginal(sink, sum, header, resumeAt, fileSize);
    // Looks at the original field, so a file without a checksum stays without one. Headers keep
    // their offsets in the output, so checksumAt is valid there too.
    if (Get32(FHeader, checksumAt) != 0) {
        std::string field(4, '\0');
        Put32(field, 0, sum.Finish());
        sink.Patch(checksumAt, AsBytes(field));
    }
}

// ---- icon groups ----------------------------------------------------------------------

bool IsValidIconFile(std::span<const std::byte> ico) {
    if (ico.size() < 6) return false;
    if (ico[0] == std::byte{'M'} && ico[1] == std::byte{'Z'}) return false;
    const uint64_t count = Get16(ico, 4);
    if (6 + 16 * count > ico.size()) return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = 6 + 16 * i;
        const uint64_t bytes = Get32(ico, entry + 8);
        const uint64_t offset = Get32(ico, entry + 12);
        if (bytes + offset > 0xFFFFFFFFu || bytes + offset > ico.size()) return false;
    }
    return true;
}

namespace {

bool SameAsciiCaseless(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The image identifiers a group resource names; a group cut short names only its whole entries.
std::vector<uint16_t> GroupImageIds(const std::string& group) {
    std::vector<uint16_t> ids;
    if (group.size() < 6) return ids;
    // A group of 30 bytes that claims 3 images yields only (30 - 6) / 14 = 1. The identifier is
    // the last word of each 14-byte entry.
    const size_t count = std::min<size_t>(Get16(group, 4), (group.size() - 6) / 14);
    for (size_t i = 0; i < count; ++i) ids.push_back(Get16(group, 6 + 14 * i + 12));
    return ids;
}

}  // namespace

// Puts the images of an icon file in place of those of a named group. Identifiers used elsewhere
// are collected first, then the old group and its images are removed, and only then are new
// identifiers chosen and the images stored. Both lookups throw before anything has been changed.
void ReplaceIconGroup(TResourceTypes& resources, std::u16string_view groupName, std::span<const std::byte> ico) {
    auto groups = resources.find(TResourceName::FromId(kRtGroupIcon));
    if (groups == resources.end()) throw EResourceStepError("FindResource failed (1)", kErrorResourceTypeNotFound);
    auto group = std::find_if(groups->second.begin(), groups->second.end(), [&](const auto& g) {
        return !g.first.IsId() && SameAsciiCaseless(g.first.Name, groupName);
    });
    if (group == groups->second.end() || group->second.empty())
        throw EResourceStepError("FindResource failed (1)", kErrorResourceNameNotFound);
    // Copied because the group may be erased below. The new group is stored under this spelling,
    // which can differ in case from groupName.
    const TResourceName storedName = group->first;
    const uint16_t oldLanguage = group->second.begin()->first;
    const std::string oldGroup = group->second.begin()->second.Bytes;

    // Images that another group (or another language of this one) names must survive.
    std::set<uint16_t> usedByOthers;
    for (const auto& [name, langs] : groups->second)
        for (const auto& [lang, data] : langs)
            if (!(name == storedName && lang == oldLanguage))
                for (uint16_t id : GroupImageIds(data.Bytes)) usedByOthers.insert(id);

    group->second.erase(oldLanguage);
    if (group->second.empty()) groups->second.erase(group);

    std::vector<uint16_t> reusable;
    auto icons = resources.find(TResourceName::FromId(kRtIcon));
    for (uint16_t id : GroupImageIds(oldGroup)) {
        // Images in use elsewhere stay, and an identifier listed twice is taken once, because each
        // new image needs one of its own.
        if (id == 0 || usedByOthers.count(id) || std::count(reusable.begin(), reusable.end(), id)) continue;
        reusable.push_back(id);
        if (icons == resources.end()) continue;
        auto image = icons->second.find(TResourceName::FromId(id));
        if (image == icons->second.end()) continue;
        // Removes the first language only, so other versions under the same identifier remain. At
        // least one must exist, which ParseResources provides by dropping names without languages.
        image->second.erase(image->second.begin());
        if (image->second.empty()) icons->second.erase(image);
    }

    const uint16_t count = Get16(ico, 4);
    std::vector<uint16_t> newIds;
    // The images of the reusable identifiers may be gone from the tree by now, so without this set
    // isFree could hand one of them out a second time.
    std::set<uint16_t> taken(reusable.begin(), reusable.end());
    uint32_t candidate = 1;
    for (uint16_t i = 0; i < count; ++i) {
        // Old identifiers are used up first, then the lowest free ones. With 1, 2 and 3 reusable,
        // 4 in use and five images, the result is 1, 2, 3, 5 and 6.
        if (i < reusable.size()) {
            newIds.push_back(reusable[i]);
            continue;
        }
        auto isFree = [&](uint32_t id) {
            return !taken.count(static_cast<uint16_t>(id)) && !usedByOthers.count(static_cast<uint16_t>(id)) &&
                   (icons == resources.end() || !icons->second.count(TResourceName::FromId(static_cast<uint16_t>(id))));
        };
        while (candidate <= 0xFFFF && !isFree(candidate)) ++candidate;
        if (candidate > 0xFFFF) throw EResourceStepError("UpdateResource failed (3)", 8);
        newIds.push_back(static_cast<uint16_t>(candidate));
        taken.insert(static_cast<uint16_t>(candidate));
    }

    std::string newGroup(6 + 14 * size_t{count}, '\0');
    newGroup[0] = oldGroup.size() > 0 ? oldGroup[0] : '\0';
    newGroup[1] = oldGroup.size() > 1 ? oldGroup[1] : '\0';
    newGroup[2] = oldGroup.size() > 2 ? oldGroup[2] : '\0';
    newGroup[3] = oldGroup.size() > 3 ? oldGroup[3] : '\0';
    Put16(newGroup, 4, count);
    TResourceNames& iconNames = resources[TResourceName::FromId(kRtIcon)];
    for (uint16_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * size_t{i};
        // Both entry formats share their first 12 bytes. The icon file then has a 4-byte offset
        // and the group a 2-byte identifier, hence 16 and 14 bytes.
        std::memcpy(newGroup.data() + 6 + 14 * size_t{i}, ico.data() + entry, 12);
        Put16(newGroup, 6 + 14 * size_t{i} + 12, newIds[i]);
        const uint32_t bytes = Get32(ico, entry + 8);
        const uint32_t offset = Get32(ico, entry + 12);
        TResourceData image;
        // This range is not checked here; IsValidIconFile has to have accepted the data.
        image.Bytes.assign(reinterpret_cast<const char*>(ico.data()) + offset, bytes);
        iconNames[TResourceName::FromId(newIds[i])][kLangEnUs] = std::move(image);
    }
    // The lookup above creates the icon type even when the file has no images, so an empty one is
    // removed again.
    if (iconNames.empty()) resources.erase(TResourceName::FromId(kRtIcon));
    resources[TResourceName::FromId(kRtGroupIcon)][storedName][kLangEnUs] = TResourceData{std::move(newGroup), 0};
}

}  // namespace pagelark::exeutils
