/*
 * Finds where the executable image in an ELF or PE file ends and treats the bytes behind that
 * point as an appended archive, which can be written there or copied back out. The image end is
 * worked out from the file's own headers on each call. Extraction opens the executable once, takes
 * its size and image end from that descriptor and gives the remaining range to CopyTail, which
 * reports progress through the events. Failed opens, reads and writes are thrown as Exception, and
 * FileHandle closes the descriptors as the stack unwinds.
 */
#include "ExeUtils/ExeUtils.h"

#include "Shared/Exceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pagelark::exeutils {
namespace {

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr const char* kInvalidApplication = "This is not a valid Windows application";

// Owns one descriptor, since many steps between opening and finishing can throw. Copying is
// deleted because two owners would close the same number twice, and the second close could hit an
// unrelated file.
class FileHandle {
public:
    explicit FileHandle(int fd) : FFd(fd) {}
    ~FileHandle() {
        if (FFd >= 0) ::close(FFd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return FFd; }

private:
    int FFd;
};

[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int err) {
    throw Exception(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

int OpenOrThrow(const std::string& path, int flags, mode_t mode, const char* what) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) ThrowFileError(what, path, errno);
    return fd;
}

// Reads exactly size bytes at offset; false when the file ends first.
bool ReadAt(int fd, void* into, size_t size, uint64_t offset) {
    auto* p = static_cast<char*>(into);
    // pread leaves the file position alone, so header parsing can jump about without disturbing a
    // later sequential copy. A short count is normal and just moves the window on.
    while (size > 0) {
        ssize_t got = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("Read error: ") + std::strerror(errno));
        }
        if (got == 0) return false;
        p += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("Write error: ") + std::strerror(errno));
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
}

size_t ReadSome(int fd, char* into, size_t size) {
    for (;;) {
        ssize_t got = ::read(fd, into, size);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) throw Exception(std::string("Read error: ") + std::strerror(errno));
    }
}

// Little- or big-endian field reader over a byte buffer whose size has been checked.
struct Fields {
    const unsigned char* base;
    bool bigEndian;
    uint64_t Get(size_t offset, int width) const {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            // For the bytes 12 34 (hex), big-endian shifts the first one by 8 and gives 0x1234;
            // little-endian shifts the second one by 8 and gives 0x3412.
            int shift = bigEndian ? (width - 1 - i) * 8 : i * 8;
            v |= static_cast<uint64_t>(base[offset + static_cast<size_t>(i)]) << shift;
        }
        return v;
    }
};

[[noreturn]] void ThrowBadImage(const char* kind) { throw Exception(std::string("Invalid ") + kind + " image"); }

// Reads a table of count entries of entrySize bytes; the whole table must lie in the file.
std::vector<unsigned char> ReadTable(int fd, uint64_t fileSize, uint64_t offset, uint64_t count, uint64_t entrySize,
                                     const char* kind) {
    if (count == 0) return {};
    // Dividing avoids the overflow that count * entrySize could hit. With fileSize 1000, offset
    // 200 and entrySize 40, at most 800 / 40 = 20 entries pass, so the allocation below cannot
    // exceed the file size.
    if (entrySize == 0 || offset > fileSize || count > (fileSize - offset) / entrySize) ThrowBadImage(kind);
    std::vector<unsigned char> table(static_cast<size_t>(count * entrySize));
    if (!ReadAt(fd, table.data(), table.size(), offset)) ThrowBadImage(kind);
    return table;
}

// Takes the furthest byte reached by the ELF header, both header tables, the segments' file ranges
// and the section contents. Sections often lie behind the last segment, and the section header
// table commonly comes last, so no single table gives the answer.
uint64_t ElfImageEnd(int fd, uint64_t fileSize, const unsigned char* ident) {
    const bool is64 = ident[4] == 2;
    if (ident[4] != 1 && ident[4] != 2) ThrowBadImage("ELF");
    if (ident[5] != 1 && ident[5] != 2) ThrowBadImage("ELF");
    const bool bigEndian = ident[5] == 2;
    unsigned char header[64];
    const size_t headerSize = is64 ? 64 : 52;
    if (!ReadAt(fd, header, headerSize, 0)) ThrowBadImage("ELF");
    Fields h{header, bigEndian};
    const int word = is64 ? 8 : 4;
    const uint64_t phoff = h.Get(is64 ? 32 : 28, word);
    const uint64_t shoff = h.Get(is64 ? 40 : 32, word);
    const uint64_t ehsize = h.Get(is64 ? 52 : 40, 2);
    const uint64_t phentsize = h.Get(is64 ? 54 : 42, 2);
    uint64_t phnum = h.Get(is64 ? 56 : 44, 2);
    const uint64_t shentsize = h.Get(is64 ? 58 : 46, 2);
    uint64_t shnum = h.Get(is64 ? 60 : 48, 2);

    // Over 0xff00 sections (or 0xffff program headers) the real counts sit in section 0.
    if (shoff != 0 && (shnum == 0 || phnum == 0xFFFF)) {
        auto first = ReadTable(fd, fileSize, shoff, 1, shentsize, "ELF");
        if (shentsize < (is64 ? 64u : 40u)) ThrowBadImage("ELF");
        Fields s{first.data(), bigEndian};
        // The section count is in sh_size of section 0 and the program header count in its
        // sh_info. Each is used only when the ELF header holds its escape value.
        if (shnum == 0) shnum = s.Get(is64 ? 32 : 20, word);
        if (phnum == 0xFFFF) phnum = s.Get(is64 ? 44 : 28, 4);
    }

    uint64_t end = ehsize;
    auto grow = [&end](uint64_t offset, uint64_t size) {
        if (offset + size < offset) ThrowBadImage("ELF");
        if (offset + size > end) end = offset + size;
    };
    if (shoff != 0) grow(shoff, shnum * shentsize);
    if (phoff != 0) grow(phoff, phnum * phentsize);

    if (phoff != 0 && phnum != 0) {
        if (phentsize < (is64 ? 56u : 32u)) ThrowBadImage("ELF");
        auto table = ReadTable(fd, fileSize, phoff, phnum, phentsize, "ELF");
        for (uint64_t i = 0; i < phnum; ++i) {
            Fields p{table.data() + i * phentsize, bigEndian};
            grow(p.Get(is64 ? 8 : 4, word), p.Get(is64 ? 32 : 16, word));
        }
    }
    if (shoff != 0 && shnum != 0) {
        if (shentsize < (is64 ? 64u : 40u)) ThrowBadImage("ELF");
        auto table = ReadTable(fd, fileSize, shoff, shnum, shentsize, "ELF");
        constexpr uint64_t kNoBits = 8;
        for (uint64_t i = 0; i < shnum; ++i) {
            Fields s{table.data() + i * shentsize, bigEndian};
            // Such a section, .bss for example, has a size but takes no space in the file.
            // Counting it could push the end into the appended archive.
            if (s.Get(4, 4) == kNoBits) continue;
            grow(s.Get(is64 ? 24 : 16, word), s.Get(is64 ? 32 : 20, word));
        }
    }
    return end;
}

uint64_t PeImageEnd(int fd, uint64_t fileSize) {
    unsigned char dos[64];
    if (!ReadAt(fd, dos, sizeof dos, 0)) ThrowBadImage("PE");
    const uint64_t lfanew = Fields{dos, false}.Get(0x3C, 4);
    unsigned char fileHeader[24];
    if (!ReadAt(fd, fileHeader, sizeof fileHeader, lfanew)) ThrowBadImage("PE");
    if (std::memcmp(fileHeader, "PE\0\0", 4) != 0) ThrowBadImage("PE");
    Fields coff{fileHeader + 4, false};
    const uint64_t sections = coff.Get(2, 2);
    const uint64_t optionalHeaderSize = coff.Get(16, 2);
    // Signature, COFF header and optional header precede the table. With lfanew 128 and an
    // optional header of 240 bytes it starts at 128 + 4 + 20 + 240 = 392.
    const uint64_t tableOffset = lfanew + 4 + 20 + optionalHeaderSize;
    auto table = ReadTable(fd, fileSize, tableOffset, sections, 40, "PE");
    uint32_t end = 0;
    for (uint64_t i = 0; i < sections; ++i) {
        Fields s{table.data() + i * 40, false};
        // The sum is a 32-bit quantity in the format, and wraps like one.
        uint32_t sectionEnd = static_cast<uint32_t>(s.Get(20, 4)) + static_cast<uint32_t>(s.Get(16, 4));
        if (sectionEnd > end) end = sectionEnd;
    }
    return end;
}

uint64_t ImageEndOfOpenFile(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) ThrowFileError("Cannot open file", path, errno);
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    unsigned char ident[16] = {};
    if (fileSize >= 16 && ReadAt(fd, ident, sizeof ident, 0)) {
        // The literal is split because a hex escape swallows every hex digit that follows, and the
        // E of ELF is one.
        if (std::memcmp(ident,
                        "\x7F"
                        "ELF",
                        4) == 0)
            return ElfImageEnd(fd, fileSize, ident);
        if (ident[0] == 'M' && ident[1] == 'Z') return PeImageEnd(fd, fileSize);
    }
    throw Exception("\"" + path + "\" is neither an ELF nor a PE executable");
}

}  // namespace

void TExeUtils::ShowInvalidApplication() const {
    if (ShowInvalidApplicationMessage) {
        ShowInvalidApplicationMessage(kInvalidApplication);
        return;
    }
    std::fprintf(stderr, "Error: %s\n", kInvalidApplication);
    std::fflush(stderr);
}

int64_t TExeUtils::GetFileSizeFromPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t TExeUtils::GetExeFileSize() { return GetFileSizeFromPath(kSelfExe); }

uint64_t TExeUtils::GetImageEnd() { return GetImageEndOfFile(kSelfExe); }

uint64_t TExeUtils::GetImageEndOfFile(const std::string& path) {
    FileHandle fd(OpenOrThrow(path, O_RDONLY, 0, "Cannot open file"));
    return ImageEndOfOpenFile(fd.get(), path);
}

// Writes the archive behind the current last byte of the executable, changing that file in place.
// Extraction starts at the image end, so it gives back exactly this archive only if the executable
// had nothing appended before.
void TExeUtils::AppendZipToExe(const std::string& ZipPath, const std::string& ExePath) {
    FileHandle zip(OpenOrThrow(ZipPath, O_RDONLY, 0, "Cannot open file"));
    FileHandle exe(OpenOrThrow(ExePath, O_WRONLY, 0, "Cannot open file"));
    const int64_t exeSize = GetFileSizeFromPath(ExePath);
    if (exeSize < 0 || ::lseek(exe.get(), exeSize, SEEK_SET) < 0) ThrowFileError("Cannot open file", ExePath, errno);
    const int64_t zipSize = GetFileSizeFromPath(ZipPath);
    if (OnProgressMax) OnProgressMax(this, zipSize);
    auto buffer = std::make_unique<char[]>(kCopyBufferSize);
    int64_t total = 0;
    while (total < zipSize) {
        size_t got = ReadSome(zip.get(), buffer.get(), kCopyBufferSize);
        if (got == 0) break;
        WriteAll(exe.get(), buffer.get(), got);
        total += static_cast<int64_t>(got);
        if (OnProgressPos) OnProgressPos(this, total);
    }
}

// Meant for a range that runs to the end of the source: each read asks for a whole block, and end
// of file cuts the last one short. For 25000 bytes in blocks of 10240, full reads give 10240,
// 10240 and 4520, with progress at 10240, 20480 and 25000.
void TExeUtils::CopyTail(int from, uint64_t offset, int64_t size, int to, size_t bufferSize) {
    // ReadSome reads from the descriptor's current position, which the pread calls of the header
    // parsing have not moved, so it has to be set here.
    if (::lseek(from, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw Exception(std::string("Read error: ") + std::strerror(errno));
    if (OnProgressMax) OnProgressMax(this, size);
    auto buffer = std::make_unique<char[]>(bufferSize);
    int64_t total = 0;
    while (total < size) {
        size_t got = ReadSome(from, buffer.get(), bufferSize);
        if (got == 0) break;
        WriteAll(to, buffer.get(), got);
        total += static_cast<int64_t>(got);
        if (OnProgressPos) OnProgressPos(this, total);
    }
}

void TExeUtils::ExtractZipFromExe(const std::string& ZipPath) {
    // Open the image once so the size, the headers and the bytes copied all come from the
    // same file even if the path is replaced meanwhile.
    FileHandle exe(OpenOrThrow(kSelfExe, O_RDONLY, 0, "Cannot open file"));
    struct stat st {};
    if (::fstat(exe.get(), &st) != 0) ThrowFileError("Cannot open file", kSelfExe, errno);
    const uint64_t imageEnd = ImageEndOfOpenFile(exe.get(), kSelfExe);
    // Both operands are made signed first. An unsigned difference would wrap to a huge size when
    // the image end lies past the end of the file.
    const int64_t archiveSize = static_cast<int64_t>(st.st_size) - static_cast<int64_t>(imageEnd);
    // A negative size means a truncated image: nothing usable is appended either.
    if (archiveSize <= 0) {
        ShowInvalidApplication();
        // std::exit does not run the destructors of locals, so the system closes the exe
        // descriptor.
        std::exit(0);
    }
    // Opened only once an archive is known to exist, so an earlier failure leaves a file already
    // at ZipPath as it was. O_NOFOLLOW makes the open fail if the last path component is a
    // symbolic link, and 0600 limits a newly created file to its owner.
    FileHandle zip(OpenOrThrow(ZipPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, "Cannot create file"));
    CopyTail(exe.get(), imageEnd, archiveSize, zip.get(), kCopyBufferSize);
}

// Takes the same steps as ExtractZipFromExe, but reports an empty tail through the return value
// instead of ending the process. The output may be a symbolic link here, and a new file's mode is
// 0666 less the umask.
bool TExeUtils::ExtractZipFromFile(const std::string& ExePath, const std::string& ZipPath, size_t bufferSize) {
    FileHandle exe(OpenOrThrow(ExePath, O_RDONLY, 0, "Cannot open file"));
    struct stat st {};
    if (::fstat(exe.get(), &st) != 0) ThrowFileError("Cannot open file", ExePath, errno);
    const uint64_t imageEnd = ImageEndOfOpenFile(exe.get(), ExePath);
    const int64_t archiveSize = static_cast<int64_t>(st.st_size) - static_cast<int64_t>(imageEnd);
    if (archiveSize <= 0) return false;
    FileHandle zip(OpenOrThrow(ZipPath, O_WRONLY | O_CREAT | O_TRUNC, 0666, "Cannot create file"));
    CopyTail(exe.get(), imageEnd, archiveSize, zip.get(), bufferSize == 0 ? kCopyBufferSize : bufferSize);
    return true;
}

}  // namespace pagelark::exeutils
