#include "Archive/AbZipKit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "Archive/PkCipher.h"
#include "Shared/CodePages.h"
#include "Shared/Exceptions.h"
#include "Shared/LargeBuffers.h"
#include "Shared/Utf.h"

namespace pagelark::archive {
namespace {

constexpr uint32_t kSigLocal = 0x04034B50;
constexpr uint32_t kSigCentral = 0x02014B50;
constexpr uint32_t kSigEnd = 0x06054B50;
constexpr uint32_t kSigEnd64 = 0x06064B50;
constexpr uint32_t kSigEnd64Locator = 0x07064B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// Extraction works through the entry in blocks this large: big enough that the per-call
// costs of read, decrypt, inflate and CRC vanish, small enough to stay in cache.
constexpr size_t kBlock = 256 * 1024;
// A deflated entry extracted into a memory stream (which holds the whole entry anyway) is
// inflated in one call when its compressed data is at most this large. Other streams get
// the entry in blocks: a buffer for the whole output costs more in page faults than the
// faster inflater saves.
constexpr uint64_t kWholeInputLimit = uint64_t(1) << 30;
// A streaming reader reads its compressed input in pieces this large, and passes over skipped
// output through a scratch buffer of the same size.
constexpr size_t kReaderPiece = 64 * 1024;
// Checkpoints of an entry's index: one about every this many bytes of output, but no more than
// kMaxCheckpoints per entry (each holds a 32 KiB window), so a huge entry spaces them wider.
constexpr uint64_t kCheckpointSpacing = uint64_t(1) << 20;
constexpr uint64_t kMaxCheckpoints = 256;
constexpr size_t kWindowSize = 32768;

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }
inline const uint8_t* U8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    TFd(TFd&& o) noexcept : FFd(std::exchange(o.FFd, -1)) {}
    TFd& operator=(TFd&& o) noexcept {
        if (this != &o) {
            Reset();
            FFd = std::exchange(o.FFd, -1);
        }
        return *this;
    }
    ~TFd() { Reset(); }
    int Get() const { return FFd; }
    void Reset() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
};

// Reads up to size bytes at offset; fewer only at the end of the file or on an I/O error.
size_t ReadAt(int fd, uint64_t offset, void* into, size_t size) {
    size_t done = 0;
    auto* out = static_cast<char*>(into);
    while (done < size) {
        if (offset + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

[[noreturn]] void ThrowNotPkZip() { throw Exception(kMsgNotPkZip); }

// Sequential reader over the central directory, refilled in large blocks.
template <class TSource>
class TBufferedReader {
public:
    TBufferedReader(const TSource& source, uint64_t pos) : FSource(source), FPos(pos) {}

    // Appends exactly n bytes to out, or throws when the file ends first.
    void Read(size_t n, std::string& out) {
        while (n > 0) {
            if (FOff == FBuf.size()) Fill();
            const size_t take = std::min(n, FBuf.size() - FOff);
            out.append(FBuf.data() + FOff, take);
            FOff += take;
            n -= take;
        }
    }

private:
    void Fill() {
        FBuf.resize(64 * 1024);
        const size_t got = FSource.Read(FPos, FBuf.data(), FBuf.size());
        if (got == 0) ThrowNotPkZip();
        FBuf.resize(got);
        FPos += got;
        FOff = 0;
    }

    const TSource& FSource;
    uint64_t FPos;
    std::string FBuf;
    size_t FOff = 0;
};

// Name folding works on eight bytes at a time: only the bytes 'a'..'z' become 'A'..'Z';
// bytes of 0x80 and above (parts of UTF-8 sequences) are never touched.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

inline uint64_t FoldWord(uint64_t x) {
    const uint64_t low7 = x & ~kHigh;
    const uint64_t atLeastA = low7 + (0x80 - 'a') * kOnes;    // high bit: byte >= 'a'
    const uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit: byte > 'z'
    const uint64_t lower = atLeastA & ~aboveZ & ~x & kHigh;   // ...and the byte is ASCII
    return x - (lower >> 2);                                  // 0x80 >> 2 == 0x20
}

// The i-th word of s, zero-padded past the end.
inline uint64_t LoadWord(std::string_view s, size_t i) {
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, std::min<size_t>(8, s.size() - i));
    return w;
}

uint64_t FoldedHash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    for (size_t i = 0; i < s.size(); i += 8) {
        h = (h ^ FoldWord(LoadWord(s, i))) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

bool FoldedEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i += 8)
        if (FoldWord(LoadWord(a, i)) != FoldWord(LoadWord(b, i))) return false;
    return true;
}

// Calls fn(id, data) for each well-formed field of an extra block; stops at the first field
// whose length runs past the block.
template <class Fn>
void ForEachExtra(std::string_view extra, Fn&& fn) {
    size_t off = 0;
    while (off + 4 <= extra.size()) {
        const uint16_t id = Le16(U8(extra.data() + off));
        const uint16_t len = Le16(U8(extra.data() + off + 2));
        if (off + 4 + len > extra.size()) break;
        if (!fn(id, extra.substr(off + 4, len))) return;
        off += 4 + len;
    }
}

// "Well-formed" in the loose sense the name rule uses: lead bytes C2..DF, E0..EF, F0..F4
// followed by the right number of continuation bytes; no check for overlong forms.
bool LooksUtf8WithHighBytes(std::string_view s) {
    bool high = false;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        high = true;
        size_t need;
        if (b >= 0xC2 && b <= 0xDF)
            need = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            need = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            need = 3;
        else
            return false;
        if (i + need >= s.size()) return false;
        for (size_t k = 1; k <= need; ++k) {
            const auto c = static_cast<uint8_t>(s[i + k]);
            if (c < 0x80 || c > 0xBF) return false;
        }
        i += need + 1;
    }
    return high;
}

// Names always leave the reader as valid UTF-8; a malformed sequence becomes U+FFFD.
std::string CleanUtf8(std::string_view s) {
    if (utf::IsValidUtf8(s)) return std::string(s);
    return utf::Utf16ToUtf8(utf::Utf8ToUtf16(s));
}

// Host systems of "version made by" whose archivers write names in the OEM code page even
// though they are not MS-DOS itself: OS/2 HPFS (6), Windows NTFS (11) and VFAT (14). Names
// from every other host without a Unicode marker are read as ANSI.
bool LooksOemEncoded(const TZipItem& item) {
    const int host = item.VersionMadeBy >> 8;
    return host == 6 || host == 11 || host == 14;
}

std::string DecodeName(const TZipItem& item) {
    const std::string_view raw = item.RawName;
    if ((item.Flags & (1u << 11)) || LooksUtf8WithHighBytes(raw)) return CleanUtf8(raw);

    std::string result;
    bool found = false;
    ForEachExtra(item.Extra, [&](uint16_t id, std::string_view data) {
        if (id != 0x7075 || data.size() <= 6 || static_cast<uint8_t>(data[0]) != 1) return true;
        const uint32_t nameCrc = static_cast<uint32_t>(crc32(0, U8(raw.data()), static_cast<uInt>(raw.size())));
        if (Le32(U8(data.data() + 1)) != nameCrc) return true;
        result = CleanUtf8(data.substr(5));
        found = true;
        return false;
    });
    if (found) return result;

    ForEachExtra(item.Extra, [&](uint16_t id, std::string_view data) {
        if (id != 0x554E || data.size() <= 10 || Le32(U8(data.data())) != 0x5843554E) return true;
        const size_t len = Le16(U8(data.data() + 4));
        if (data.size() != 8 + 2 * len) return true;
        std::u16string text(len, u'\0');
        for (size_t i = 0; i < len; ++i) text[i] = static_cast<char16_t>(Le16(U8(data.data() + 8 + 2 * i)));
        result = utf::Utf16ToUtf8(text);
        found = true;
        return false;
    });
    if (found) return result;

    // The OEM (CP437) and ANSI (Windows-1252) code pages always differ here.
    if ((item.VersionMadeBy >> 8) == 0 || LooksOemEncoded(item)) return shared::OemToUtf8(raw);
    return shared::AnsiToUtf8(raw);
}

void ApplyZip64(TZipItem& item, uint32_t comp32, uint32_t uncomp32, uint32_t offset32, uint16_t disk16) {
    ForEachExtra(item.Extra, [&](uint16_t id, std::string_view data) {
        if (id != 0x0001) return true;
        size_t off = 0;
        auto take64 = [&](uint64_t& v) {
            if (off + 8 <= data.size()) {
                v = Le64(U8(data.data() + off));
                off += 8;
            }
        };
        if (uncomp32 == 0xFFFFFFFFu) take64(item.UncompressedSize);
        if (comp32 == 0xFFFFFFFFu) take64(item.CompressedSize);
        if (offset32 == 0xFFFFFFFFu) take64(item.LocalHeaderOffset);
        if (disk16 == 0xFFFF && off + 4 <= data.size()) item.DiskNumberStart = Le32(U8(data.data() + off));
        return false;
    });
}

// The entry's data: exactly the declared compressed size, never a byte past it and never
// past the end of the file.
class TDataWindow {
public:
    TDataWindow(int fd, uint64_t start, uint64_t length) : FFd(fd), FPos(start), FLeft(length) {}
    size_t Read(std::byte* into, size_t size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size, FLeft));
        const size_t got = want ? ReadAt(FFd, FPos, into, want) : 0;
        FPos += got;
        FLeft -= got;
        if (got < want) FLeft = 0;  // the file ended before the declared size
        return got;
    }
    uint64_t Left() const { return FLeft; }

private:
    int FFd;
    uint64_t FPos;
    uint64_t FLeft;
};

// The entry's data as extraction consumes it: decrypted when the entry is encrypted. The
// cipher is a serial chain of table look-ups per byte and runs no faster than the inflater,
// so a large encrypted entry is decrypted on a second thread, a few blocks ahead of the
// inflater, instead of taking turns with it.
class TPlainSource {
public:
    TPlainSource(TDataWindow& data, TPkCipher* cipher) : FData(data), FCipher(cipher), FLeft(data.Left()) {
        if (!FCipher || FLeft < kPipelineMin) return;
        for (auto& b : FBufs) b.Bytes.resize(kBlock);
        FThread = std::jthread([this] { Produce(); });
    }
    ~TPlainSource() {
        if (!FThread.joinable()) return;
        {
            std::lock_guard lock(FMu);
            FStop = true;
        }
        FCv.notify_all();
    }
    TPlainSource(const TPlainSource&) = delete;
    TPlainSource& operator=(const TPlainSource&) = delete;

    // Like TDataWindow::Read: up to n bytes, 0 once the data (or the file) has ended.
    size_t Read(std::byte* into, size_t n) {
        if (!FThread.joinable()) {
            const size_t got = FData.Read(into, n);
            if (FCipher) FCipher->Decrypt(std::span(into, got));
            FLeft = FData.Left();
            return got;
        }
        size_t done = 0;
        while (done < n) {
            TBuf& b = FBufs[FTake % kBufs];
            {
                std::unique_lock lock(FMu);
                FCv.wait(lock, [&] { return FTake < FFilled || FEnded; });
                if (FTake == FFilled) {  // ended, all handed over
                    FLeft = 0;
                    break;
                }
            }
            const size_t take = std::min(n - done, b.Size - FOff);
            std::memcpy(into + done, b.Bytes.data() + FOff, take);
            done += take;
            FOff += take;
            FLeft -= std::min<uint64_t>(FLeft, take);
            if (FOff == b.Size) {
                FOff = 0;
                {
                    std::lock_guard lock(FMu);
                    ++FTake;
                }
                FCv.notify_all();
            }
        }
        return done;
    }
    // Bytes not yet handed out; 0 also when the file ended before the declared size.
    uint64_t Left() const { return FLeft; }

private:
    static constexpr size_t kBufs = 4;
    static constexpr uint64_t kPipelineMin = 1 << 20;
    struct TBuf {
        std::vector<std::byte> Bytes;
        size_t Size = 0;
    };

    void Produce() {
        for (uint64_t i = 0;; ++i) {
            {
                std::unique_lock lock(FMu);
                FCv.wait(lock, [&] { return FStop || i < FTake + kBufs; });
                if (FStop) return;
            }
            TBuf& b = FBufs[i % kBufs];
            b.Size = FData.Read(b.Bytes.data(), b.Bytes.size());
            FCipher->Decrypt(std::span(b.Bytes.data(), b.Size));
            {
                std::lock_guard lock(FMu);
                if (b.Size > 0) ++FFilled;
                if (b.Size == 0 || FData.Left() == 0) FEnded = true;
            }
            FCv.notify_all();
            if (b.Size == 0 || FData.Left() == 0) return;
        }
    }

    TDataWindow& FData;
    TPkCipher* FCipher;
    uint64_t FLeft;
    TBuf FBufs[kBufs];
    size_t FOff = 0;       // consumer: read position in the current buffer
    uint64_t FTake = 0;    // consumer: buffers fully handed out
    uint64_t FFilled = 0;  // producer: buffers filled
    bool FEnded = false, FStop = false;
    std::mutex FMu;
    std::condition_variable FCv;
    std::jthread FThread;  // last: joined before the members it uses go
};

// Grows bytes to n and lets fill(data) write the new part; fill returns the size to keep
// (at most n). Where the library allows it the new part is not zeroed first: for a page of
// tens of MB that zeroing was a whole extra pass over memory.
template <class TFill>
void GrowAndFill(std::string& bytes, size_t n, TFill&& fill) {
#ifdef __cpp_lib_string_resize_and_overwrite
    bytes.resize_and_overwrite(n, [&](char* data, size_t) { return fill(data); });
#else
    bytes.resize(n);
    bytes.resize(fill(bytes.data()));
#endif
}

// Where extracted bytes go. A memory stream written at its end is filled in place, which
// saves a copy of every byte; any other stream gets the bytes through Write in blocks. Either
// way every byte passes the CRC exactly once.
class TSink {
public:
    TSink(shared::TStream& stream, uint64_t expected) : FStream(stream) {
        auto* mem = dynamic_cast<shared::TMemoryStream*>(&stream);
        if (mem && mem->Position() == mem->Size() && expected < (uint64_t(1) << 40)) {
            FMem = mem;
            FBase = mem->Bytes().size();
            mem->Bytes().reserve(FBase + static_cast<size_t>(expected));
            // Fresh memory touched 4 KiB at a time cost more than inflating into it (a third of
            // the time for a page of tens of MB): huge pages where the kernel gives them.
            shared::AdviseHugePages(mem->Bytes().data() + FBase, static_cast<size_t>(expected));
        } else {
            FBuf.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, std::max<uint64_t>(expected, 1))));
        }
    }
    ~TSink() {
        if (FMem) FMem->SetPosition(static_cast<int64_t>(FBase + FWritten));
    }
    TSink(const TSink&) = delete;
    TSink& operator=(const TSink&) = delete;

    // Whether the output can take a whole entry in one piece (a memory stream).
    bool InMemory() const { return FMem != nullptr; }
    // Calls produce(room, want), which writes up to `want` bytes at room and returns how many
    // it wrote; those are the next bytes of the output. `want` is at most the block size
    // unless the output is in memory. Anything produce throws is passed on after the output
    // is left as it was.
    template <class TProduce>
    size_t Fill(size_t want, TProduce&& produce) {
        size_t made = 0;
        if (!FMem) {
            made = produce(FBuf.data(), std::min(want, FBuf.size()));
            Commit(FBuf.data(), made);
            FStream.Write(std::span<const std::byte>(FBuf.data(), made));
            return made;
        }
        std::string& bytes = FMem->Bytes();
        const size_t at = FBase + FWritten;
        if (bytes.capacity() - at < want) bytes.reserve(std::max(at + want, bytes.capacity() * 2));
        // The filling must not throw, so a failure is carried out of it.
        std::exception_ptr failure;
        GrowAndFill(bytes, at + want, [&](char* data) {
            try {
                made = produce(reinterpret_cast<std::byte*>(data + at), want);
            } catch (...) {
                failure = std::current_exception();
                made = 0;
            }
            return at + made;
        });
        if (failure) std::rethrow_exception(failure);
        Commit(reinterpret_cast<const std::byte*>(bytes.data() + at), made);
        return made;
    }
    uint32_t Crc() const { return static_cast<uint32_t>(FCrc); }

private:
    void Commit(const std::byte* p, size_t n) {
        FCrc = libdeflate_crc32(FCrc, p, n);
        FWritten += n;
    }

    shared::TStream& FStream;
    shared::TMemoryStream* FMem = nullptr;
    size_t FBase = 0;
    size_t FWritten = 0;
    std::vector<std::byte> FBuf;
    uint32_t FCrc = 0;
};

struct TDecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Inflates all of `in` in one call: several times faster than streaming, but it gives all of
// the output or nothing, so a failure is answered by streaming the same input again.
bool InflateWhole(std::span<const std::byte> in, std::byte* out, size_t room, size_t& produced) {
    std::unique_ptr<libdeflate_decompressor, TDecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) return false;
    size_t used = 0;
    return libdeflate_deflate_decompress_ex(d.get(), in.data(), in.size(), out, room, &used, &produced) ==
           LIBDEFLATE_SUCCESS;
}

struct TInflater {
    z_stream Z{};
    bool Ready = false;
    TInflater() {
        if (inflateInit2(&Z, -MAX_WBITS) != Z_OK) throw Exception("Cannot initialise the inflater");
        Ready = true;
    }
    ~TInflater() {
        if (Ready) inflateEnd(&Z);
    }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;
};

// Where an entry's data begins once its local header is read and its password checked.
struct TEntryStart {
    uint64_t DataStart = 0;   // archive offset of the data past the encryption header
    uint64_t DataLength = 0;  // bytes from there, as far as the file really has them
    uint64_t Stored = 0;      // the declared compressed size as far as present, with the header
    bool Encrypted = false;
    TPkCipher Cipher;  // keys for the data's first byte
};

// A point from which inflating can start again: the next input byte (In, counted from the
// data's start), the bits of the byte before it that the inflater has not used yet, the keys
// that decrypt byte In, and the output window the next blocks may refer back into.
struct TCheckpoint {
    uint64_t Out = 0;
    uint64_t In = 0;
    int Bits = 0;
    uint8_t PrimeByte = 0;  // the byte before In, decrypted, when Bits > 0
    TPkCipher Cipher;
    std::vector<unsigned char> Window;
};

// The checkpoints of one entry, shared by all its readers; its lock guards FPoints alone.
// Checkpoints are only ever appended, at increasing output offsets, and never change.
class TEntryIndex {
public:
    explicit TEntryIndex(uint64_t size) : Spacing(std::max<uint64_t>(kCheckpointSpacing, size / kMaxCheckpoints + 1)) {}

    // The output offset from which the next checkpoint is wanted.
    uint64_t NextMark() const {
        std::lock_guard lock(FMu);
        return FPoints.empty() ? Spacing : FPoints.back()->Out + Spacing;
    }
    // Keeps the checkpoint when it extends the index (two readers may offer the same span).
    void Add(std::shared_ptr<const TCheckpoint> point) {
        std::lock_guard lock(FMu);
        if (point->Out >= (FPoints.empty() ? Spacing : FPoints.back()->Out + Spacing))
            FPoints.push_back(std::move(point));
    }
    // The last checkpoint at or before out, or null.
    std::shared_ptr<const TCheckpoint> Before(uint64_t out) const {
        std::lock_guard lock(FMu);
        auto it = std::upper_bound(FPoints.begin(), FPoints.end(), out,
                                   [](uint64_t o, const std::shared_ptr<const TCheckpoint>& p) { return o < p->Out; });
        return it == FPoints.begin() ? nullptr : *std::prev(it);
    }

    const uint64_t Spacing;

private:
    mutable std::mutex FMu;
    std::vector<std::shared_ptr<const TCheckpoint>> FPoints;
};

}  // namespace

struct TAbZipKit::Impl {
    std::string FileName;
    TFd Fd;
    uint64_t Base = 0;      // where the archive starts in the file
    uint64_t FileSize = 0;  // bytes of the archive: from Base to the end of the file
    bool Open = false;
    std::vector<TZipItem> Items;
    // Open-addressing table keyed by the ASCII-folded name. Each slot keeps the name's hash
    // beside the item index (-1: empty) so that probing rarely has to touch the item itself.
    // The names are also copied one after another into NameBlob, so a probe reads the slot
    // and the blob instead of chasing the item and its name's own allocation.
    struct TSlot {
        uint32_t Hash;
        int32_t Index;
        uint32_t Length;
        uint64_t Offset;
    };
    std::vector<TSlot> Slots;
    std::string NameBlob;

    std::string_view SlotName(const TSlot& slot) const {
        return std::string_view(NameBlob).substr(slot.Offset, slot.Length);
    }

    size_t Read(uint64_t offset, void* into, size_t size) const {
        if (offset >= FileSize) return 0;
        return ReadAt(Fd.Get(), Base + offset, into, static_cast<size_t>(std::min<uint64_t>(size, FileSize - offset)));
    }

    // Checkpoint indexes by entry, made when a reader of the entry first wants one. Readers
    // hold their entry's index themselves, so closing drops only the archive's reference.
    mutable std::mutex IndexMu;
    mutable std::unordered_map<int, std::shared_ptr<TEntryIndex>> Indexes;

    std::shared_ptr<TEntryIndex> IndexOf(int index, uint64_t size) const {
        std::lock_guard lock(IndexMu);
        auto& p = Indexes[index];
        if (!p) p = std::make_shared<TEntryIndex>(size);
        return p;
    }

    void Close() {
        {
            std::lock_guard lock(IndexMu);
            Indexes.clear();
        }
        Fd.Reset();
        Base = 0;
        Open = false;
        FileSize = 0;
        Items.clear();
        Slots.clear();
        NameBlob.clear();
    }

    TEntryStart StartEntry(const TZipItem& item, std::string& password, int retries,
                           const std::function<bool(std::string&)>& onNeedPassword) const;
    uint64_t FindEndRecord(uint8_t (&rec)[kEndSize]) const;
    void Load();
    void CheckOverlaps(uint64_t cdOffset, uint64_t cdEnd) const;
    void BuildIndex();
    int Find(std::string_view name) const;
};

TEntryStart TAbZipKit::Impl::StartEntry(const TZipItem& item, std::string& password, int retries,
                                        const std::function<bool(std::string&)>& onNeedPassword) const {
    uint8_t lh[kLocalSize];
    if (Read(item.LocalHeaderOffset, lh, kLocalSize) != kLocalSize || Le32(lh) != kSigLocal)
        throw Exception(kMsgNotPkZip);
    const uint16_t localFlags = Le16(lh + 6);
    const uint8_t checkByte =
        (localFlags & 0x08) ? static_cast<uint8_t>(Le16(lh + 10) >> 8) : static_cast<uint8_t>(item.Crc32 >> 24);
    // The declared compressed size is taken only as far as the file really has bytes: it
    // bounds reading and the memory reserved for the output.
    const uint64_t dataStart = item.LocalHeaderOffset + kLocalSize + Le16(lh + 26) + Le16(lh + 28);
    const uint64_t present = dataStart < FileSize ? FileSize - dataStart : 0;
    TEntryStart start;
    start.Stored = std::min(item.CompressedSize, present);
    start.DataStart = dataStart;
    start.DataLength = start.Stored;
    start.Encrypted = item.Flags & 0x01;
    if (!start.Encrypted) return start;

    if (password.empty()) throw Exception(kMsgInvalidPassword);
    std::byte header[TPkCipher::kHeaderSize];
    if (start.DataLength < sizeof header || Read(dataStart, header, sizeof header) != sizeof header)
        throw Exception(kMsgEndOfData);
    start.DataStart += sizeof header;
    start.DataLength -= sizeof header;
    for (int attempt = 0;; ++attempt) {
        std::byte copy[TPkCipher::kHeaderSize];
        std::memcpy(copy, header, sizeof header);
        start.Cipher.Init(password);
        start.Cipher.Decrypt(copy);
        if (static_cast<uint8_t>(copy[11]) == checkByte) return start;
        if (attempt >= retries) break;
        std::string next = password;
        if (onNeedPassword && onNeedPassword(next)) {
            if (next.empty()) break;
            password = next;
        }
    }
    throw Exception(kMsgInvalidPassword);
}

uint64_t TAbZipKit::Impl::FindEndRecord(uint8_t (&rec)[kEndSize]) const {
    if (FileSize < kEndSize) ThrowNotPkZip();
    if (Read(FileSize - kEndSize, rec, kEndSize) == kEndSize && Le32(rec) == kSigEnd && Le16(rec + 20) == 0)
        return FileSize - kEndSize;

    // Backward search in growing windows. Candidates at p in [start, limit] are examined in
    // this window; the window reaches 22 bytes past limit so each candidate's whole record
    // is inside it, and the next window ends 22 bytes into this one.
    std::string window;
    uint64_t limit = FileSize - kEndSize;  // highest candidate position still to examine
    uint64_t winSize = 512;
    for (;;) {
        const uint64_t start = limit + 1 > winSize - kEndSize ? limit + 1 - (winSize - kEndSize) : 0;
        const uint64_t end = std::min<uint64_t>(FileSize, limit + kEndSize);
        window.resize(static_cast<size_t>(end - start));
        if (Read(start, window.data(), window.size()) != window.size()) ThrowNotPkZip();
        const auto* w = U8(window.data());
        for (uint64_t p = limit + 1; p-- > start;) {
            const uint8_t* r = w + (p - start);
            if (r[0] != 0x50 || Le32(r) != kSigEnd) continue;
            const uint64_t after = FileSize - (p + kEndSize);
            if (Le16(r + 20) <= after) {
                std::memcpy(rec, r, kEndSize);
                return p;
            }
        }
        if (start == 0) break;
        limit = start - 1;
        winSize = std::min<uint64_t>(winSize * 2, 65536);
    }
    ThrowNotPkZip();
}

void TAbZipKit::Impl::Load() {
    uint8_t rec[kEndSize];
    const uint64_t endPos = FindEndRecord(rec);

    uint64_t total = Le16(rec + 10);
    uint64_t cdOffset = Le32(rec + 16);
    const bool saturated = Le16(rec + 10) == 0xFFFF || Le16(rec + 8) == 0xFFFF || Le32(rec + 12) == 0xFFFFFFFFu ||
                           Le32(rec + 16) == 0xFFFFFFFFu;
    // ZIP64: the locator sits right in front of the end record and points to the 64-bit end
    // record, whose counts replace the saturated 16- and 32-bit ones.
    if (saturated && endPos >= 20) {
        uint8_t loc[20];
        if (Read(endPos - 20, loc, sizeof loc) == sizeof loc && Le32(loc) == kSigEnd64Locator) {
            uint8_t e64[56];
            if (Read(Le64(loc + 8), e64, sizeof e64) == sizeof e64 && Le32(e64) == kSigEnd64) {
                total = Le64(e64 + 32);
                cdOffset = Le64(e64 + 48);
            }
        }
    }

    Items.clear();
    // Every record takes at least 46 bytes, which bounds what a lying count can make us reserve.
    Items.reserve(static_cast<size_t>(std::min<uint64_t>(total, FileSize / kCentralSize)));
    if (cdOffset > FileSize) ThrowNotPkZip();
    TBufferedReader reader(*this, cdOffset);
    uint64_t cdEnd = cdOffset;
    std::string hdr, var;
    for (uint64_t i = 0; i < total; ++i) {
        hdr.clear();
        reader.Read(kCentralSize, hdr);
        const uint8_t* h = U8(hdr.data());
        if (Le32(h) != kSigCentral) ThrowNotPkZip();
        TZipItem item;
        item.VersionMadeBy = Le16(h + 4);
        item.VersionNeeded = Le16(h + 6);
        item.Flags = Le16(h + 8);
        item.Method = Le16(h + 10);
        item.ModTime = Le16(h + 12);
        item.ModDate = Le16(h + 14);
        item.Crc32 = Le32(h + 16);
        const uint32_t comp32 = Le32(h + 20), uncomp32 = Le32(h + 24);
        const size_t nameLen = Le16(h + 28), extraLen = Le16(h + 30), commentLen = Le16(h + 32);
        const uint16_t disk16 = Le16(h + 34);
        item.ExternalAttributes = Le32(h + 38);
        const uint32_t offset32 = Le32(h + 42);
        item.CompressedSize = comp32;
        item.UncompressedSize = uncomp32;
        item.DiskNumberStart = disk16;
        item.LocalHeaderOffset = offset32;
        var.clear();
        reader.Read(nameLen + extraLen + commentLen, var);
        item.RawName = var.substr(0, nameLen);
        item.Extra = var.substr(nameLen, extraLen);
        item.Comment = var.substr(nameLen + extraLen);
        ApplyZip64(item, comp32, uncomp32, offset32, disk16);
        item.Name = DecodeName(item);
        Items.push_back(std::move(item));
        cdEnd += kCentralSize + nameLen + extraLen + commentLen;
    }
    CheckOverlaps(cdOffset, cdEnd);
    BuildIndex();
}

// Each entry takes at least its 30-byte local header and its compressed data, from its local
// header on; the central directory takes the records just read. These spans are never longer
// than the real ones, so any overlap found is a real one: refused as Info-ZIP refuses it.
void TAbZipKit::Impl::CheckOverlaps(uint64_t cdOffset, uint64_t cdEnd) const {
    struct TSpan {
        uint64_t Start, End;
    };
    std::vector<TSpan> spans;
    spans.reserve(Items.size() + 1);
    if (cdEnd > cdOffset) spans.push_back({cdOffset, cdEnd});
    for (const TZipItem& item : Items) {
        // Sizes are 64-bit and may lie: saturate instead of wrapping.
        const uint64_t len =
            item.CompressedSize > UINT64_MAX - kLocalSize ? UINT64_MAX : item.CompressedSize + kLocalSize;
        const uint64_t end = item.LocalHeaderOffset > UINT64_MAX - len ? UINT64_MAX : item.LocalHeaderOffset + len;
        spans.push_back({item.LocalHeaderOffset, end});
    }
    std::sort(spans.begin(), spans.end(), [](const TSpan& a, const TSpan& b) { return a.Start < b.Start; });
    uint64_t reached = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && spans[i].Start < reached) throw Exception(kMsgOverlap);
        reached = std::max(reached, spans[i].End);
    }
}

void TAbZipKit::Impl::BuildIndex() {
    size_t cap = 16;
    while (cap < Items.size() * 2) cap *= 2;
    Slots.assign(cap, TSlot{0, -1, 0, 0});
    size_t blobSize = 0;
    for (const auto& item : Items) blobSize += item.Name.size();
    NameBlob.clear();
    NameBlob.reserve(blobSize);
    const size_t mask = cap - 1;
    for (size_t i = 0; i < Items.size(); ++i) {
        const std::string& name = Items[i].Name;
        const uint64_t h = FoldedHash(name);
        const auto h32 = static_cast<uint32_t>(h >> 32);
        size_t s = h & mask;
        while (Slots[s].Index >= 0 && !(Slots[s].Hash == h32 && FoldedEqual(SlotName(Slots[s]), name)))
            s = (s + 1) & mask;
        // A later record with the same folded name takes the slot over.
        Slots[s] = {h32, static_cast<int32_t>(i), static_cast<uint32_t>(name.size()), NameBlob.size()};
        NameBlob += name;
    }
}

int TAbZipKit::Impl::Find(std::string_view name) const {
    if (Slots.empty()) return -1;
    const size_t mask = Slots.size() - 1;
    const uint64_t h = FoldedHash(name);
    const auto h32 = static_cast<uint32_t>(h >> 32);
    for (size_t s = h & mask; Slots[s].Index >= 0; s = (s + 1) & mask)
        if (Slots[s].Hash == h32 && FoldedEqual(SlotName(Slots[s]), name)) return Slots[s].Index;
    return -1;
}

TAbZipKit::TAbZipKit() : FImpl(std::make_unique<Impl>()) {}
TAbZipKit::~TAbZipKit() = default;

void TAbZipKit::SetFileName(const std::string& path) { SetFileName(path, 0); }

void TAbZipKit::SetFileName(const std::string& path, uint64_t archiveOffset) {
    FImpl->Close();
    FImpl->FileName = path;
    if (path.empty()) return;
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) throw Exception("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Exception("Cannot open file \"" + path + "\". Not a regular file");
    if (archiveOffset > static_cast<uint64_t>(st.st_size))
        throw Exception("Cannot open file \"" + path + "\". The archive would start past its end");
    FImpl->Fd = std::move(fd);
    FImpl->Base = archiveOffset;
    FImpl->FileSize = static_cast<uint64_t>(st.st_size) - archiveOffset;
    if (FImpl->FileSize > 0) {
        try {
            FImpl->Load();
        } catch (...) {
            FImpl->Close();
            throw;
        }
    }
    FImpl->Open = true;
}

const std::string& TAbZipKit::FileName() const { return FImpl->FileName; }
bool TAbZipKit::IsOpen() const { return FImpl->Open; }
int TAbZipKit::Count() const { return static_cast<int>(FImpl->Items.size()); }
const TZipItem& TAbZipKit::Item(int index) const { return FImpl->Items.at(static_cast<size_t>(index)); }
const std::vector<TZipItem>& TAbZipKit::Items() const { return FImpl->Items; }

int TAbZipKit::FindFile(std::string_view aFileName) const {
    if (!FImpl->Open) return -1;
    return FImpl->Find(aFileName);
}

void TAbZipKit::ExtractToStream(std::string_view aFileName, shared::TStream& ToStream) {
    if (!FImpl->Open) throw Exception(kMsgNoArchive);
    const int index = FindFile(aFileName);
    if (index < 0) return;
    ExtractItemToStream(index, ToStream);
}

void TAbZipKit::ExtractItemToStream(int index, shared::TStream& ToStream) {
    if (!FImpl->Open) throw Exception(kMsgNoArchive);
    if (index < 0 || static_cast<size_t>(index) >= FImpl->Items.size()) return;
    const TZipItem& item = FImpl->Items[static_cast<size_t>(index)];
    auto fail = [&](const std::string& message) {
        if (OnProcessItemFailure) OnProcessItemFailure(item, message);
    };
    try {
        if ((item.VersionNeeded & 0xFF) > 63) throw Exception(kMsgNewerVersion);
        if (MaxExtractSize != 0 && item.UncompressedSize > MaxExtractSize) throw Exception(kMsgTooLarge);

        const Impl& file = *FImpl;
        const TEntryStart start = file.StartEntry(item, Password, PasswordRetries, OnNeedPassword);
        TDataWindow data(file.Fd.Get(), file.Base + start.DataStart, start.DataLength);
        const uint64_t compressed = start.Stored;
        const bool encrypted = start.Encrypted;
        TPkCipher cipher = start.Cipher;

        const uint64_t size = item.UncompressedSize;
        if (size == 0) return;
        if (item.Method != 0 && item.Method != 8) throw Exception(kMsgUnsupportedMethod);

        // Reserve for the whole entry, but no more than the compressed bytes present could
        // possibly expand to (stored: 1 to 1; deflate: at most 1032 to 1), so a lying header
        // cannot make us allocate gigabytes up front; the output grows past that only as it comes.
        const uint64_t ratio = item.Method == 0 ? 1 : 1032;
        const uint64_t expected = std::min<uint64_t>(size, compressed * ratio + (item.Method == 0 ? 0 : 65536));
        uint32_t crc = 0;
        {  // the sink settles the stream's size and position when it goes
            TSink sink(ToStream, expected);
            TPlainSource source(data, encrypted ? &cipher : nullptr);
            uint64_t left = size;
            const size_t inSize = static_cast<size_t>(std::min<uint64_t>(kBlock, std::max<uint64_t>(compressed, 1)));

            if (item.Method == 0) {
                while (left > 0) {
                    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, left));
                    const size_t got = sink.Fill(want, [&](std::byte* room, size_t n) { return source.Read(room, n); });
                    if (got == 0) throw Exception(kMsgEndOfData);
                    left -= got;
                }
            } else {
                std::vector<std::byte> in;
                size_t inHeld = 0;  // bytes of `in` that are the entry's whole (decrypted) data
                const uint64_t rest = source.Left();
                const bool whole = rest <= kWholeInputLimit && sink.InMemory();
                if (whole) {
                    in.resize(static_cast<size_t>(rest));
                    inHeld = source.Read(in.data(), in.size());
                    // Taken only when it is the entry as stored: on damaged data the whole-buffer
                    // inflater may decode garbage that zlib would have stopped in, and a damaged
                    // entry must give zlib's output up to the damage wherever it goes. Otherwise
                    // nothing is kept: the same input is streamed below, which gives the output
                    // up to the damage.
                    const size_t got = sink.Fill(static_cast<size_t>(expected), [&](std::byte* out, size_t room) {
                        size_t produced = 0;
                        const bool entire = InflateWhole(std::span(in.data(), inHeld), out, room, produced) &&
                                            produced == room && libdeflate_crc32(0, out, produced) == item.Crc32;
                        return entire ? produced : 0;
                    });
                    if (got > 0) left = 0;
                } else {
                    in.resize(inSize);
                }
                TInflater inf;
                z_stream& z = inf.Z;
                if (inHeld > 0) {
                    z.next_in = reinterpret_cast<Bytef*>(in.data());
                    z.avail_in = static_cast<uInt>(inHeld);
                }
                bool ended = false;
                while (left > 0 && !ended) {
                    if (z.avail_in == 0 && !whole) {
                        const size_t got = source.Read(in.data(), in.size());
                        z.next_in = reinterpret_cast<Bytef*>(in.data());
                        z.avail_in = static_cast<uInt>(got);
                    }
                    const bool inputDone = source.Left() == 0;
                    // Never ask for more than the declared size: extra output is simply not made.
                    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, left));
                    int rc = Z_OK;
                    const size_t produced = sink.Fill(want, [&](std::byte* room, size_t n) {
                        z.next_out = reinterpret_cast<Bytef*>(room);
                        z.avail_out = static_cast<uInt>(n);
                        rc = inflate(&z, Z_NO_FLUSH);
                        return n - z.avail_out;
                    });
                    left -= produced;
                    if (rc == Z_STREAM_END) {
                        ended = true;
                    } else if (rc == Z_BUF_ERROR) {
                        // No progress possible: the inflater wants input that the entry does not have.
                        if (inputDone && z.avail_in == 0) throw Exception(kMsgEndOfData);
                    } else if (rc != Z_OK) {
                        throw Exception(z.msg ? std::string("Inflate error: ") + z.msg : "Inflate error");
                    }
                }
            }
            crc = sink.Crc();
        }
        if (crc != item.Crc32) fail(kMsgCrcFailed);
    } catch (const std::exception& e) { fail(e.what()); }
}

struct TZipEntryReader::State {
    TZipItem Item;  // for the failure notification
    std::function<void(const TZipItem&, const std::string&)> OnFailure;
    TFd Fd;
    uint64_t DataStart = 0;  // file offset of the data past the encryption header
    uint64_t DataLength = 0;
    uint64_t Size = 0;
    bool Encrypted = false;
    bool Deflated = false;

    TPkCipher Cipher;    // keys for the input byte at InPos
    uint64_t InPos = 0;  // next data byte to read
    std::unique_ptr<TInflater> Inflater;
    std::vector<std::byte> In;  // the input piece the inflater works on, decrypted
    uint64_t InBufPos = 0;      // data offset of In[0]
    TPkCipher InCipher;         // keys for In[0]
    std::vector<std::byte> Scratch;

    std::shared_ptr<TEntryIndex> Index;  // null: the entry needs none
    uint64_t NextMark = UINT64_MAX;      // output offset of the next checkpoint wanted

    uint64_t Pos = 0;
    uint32_t Crc = 0;
    bool CrcValid = true;  // false once a jump has passed over bytes the CRC did not see
    bool Ended = false;
    std::string Failure;

    void Fail(const std::string& message) {
        Ended = true;
        if (!Failure.empty()) return;
        Failure = message;
        if (OnFailure) OnFailure(Item, message);
    }
    void Finish() {
        if (Ended) return;
        Ended = true;
        if (CrcValid && Crc != Item.Crc32) Fail(kMsgCrcFailed);
    }
    void Produced(const std::byte* p, size_t n) {
        if (CrcValid) Crc = static_cast<uint32_t>(libdeflate_crc32(Crc, p, n));
        Pos += n;
    }

    // Fills the buffer as far as the entry goes, so callers never see a short piece before the end.
    size_t Read(std::span<std::byte> buffer) {
        size_t done = 0;
        while (done < buffer.size() && !Ended) {
            const std::span<std::byte> rest = buffer.subspan(done);
            const size_t got = Deflated ? ReadDeflated(rest) : ReadStored(rest);
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    size_t ReadStored(std::span<std::byte> buffer) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), Size - Pos));
        if (want == 0) {
            Finish();
            return 0;
        }
        const size_t avail = static_cast<size_t>(std::min<uint64_t>(want, DataLength - InPos));
        const size_t got = avail ? ReadAt(Fd.Get(), DataStart + InPos, buffer.data(), avail) : 0;
        if (got == 0) {
            Fail(kMsgEndOfData);
            return 0;
        }
        if (Encrypted) Cipher.Decrypt(buffer.first(got));
        InPos += got;
        Produced(buffer.data(), got);
        if (got < avail) DataLength = InPos;  // the file ended early
        if (Index && Pos >= NextMark) {
            auto point = std::make_shared<TCheckpoint>();
            point->Out = Pos;
            point->In = InPos;
            point->Cipher = Cipher;
            Index->Add(std::move(point));
            NextMark = Index->NextMark();
        }
        if (Pos == Size) Finish();
        return got;
    }

    void Refill() {
        z_stream& z = Inflater->Z;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(In.size(), DataLength - InPos));
        const size_t got = want ? ReadAt(Fd.Get(), DataStart + InPos, In.data(), want) : 0;
        InCipher = Cipher;
        InBufPos = InPos;
        if (Encrypted) Cipher.Decrypt(std::span(In.data(), got));
        InPos += got;
        if (got < want) DataLength = InPos;
        z.next_in = reinterpret_cast<Bytef*>(In.data());
        z.avail_in = static_cast<uInt>(got);
    }

    size_t ReadDeflated(std::span<std::byte> buffer) {
        z_stream& z = Inflater->Z;
        for (;;) {
            if (Ended) return 0;
            // Never ask for more than the declared size: extra output is simply not made.
            const size_t want = static_cast<size_t>(std::min<uint64_t>({buffer.size(), Size - Pos, uint64_t(1) << 30}));
            if (want == 0) {
                Finish();
                return 0;
            }
            if (z.avail_in == 0) Refill();
            const bool inputDone = InPos >= DataLength;
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(want);
            // Z_BLOCK: inflate also stops at the end of each deflate block, where a checkpoint
            // can be taken.
            const int rc = inflate(&z, Z_BLOCK);
            const size_t produced = want - z.avail_out;
            Produced(buffer.data(), produced);
            if (rc == Z_STREAM_END) {
                Finish();
            } else if (rc == Z_BUF_ERROR) {
                // No progress possible: the inflater wants input that the entry does not have.
                if (inputDone && z.avail_in == 0) Fail(kMsgEndOfData);
            } else if (rc != Z_OK) {
                Fail(z.msg ? std::string("Inflate error: ") + z.msg : "Inflate error");
            } else if (Index && Pos >= NextMark) {
                TakeCheckpoint();
            }
            if (produced > 0) {
                if (Pos == Size) Finish();
                return produced;
            }
        }
    }

    // At the end of a block that is not the last one, everything before it has been handed
    // out and no input past it has been used but up to 7 bits of the byte before next_in.
    void TakeCheckpoint() {
        z_stream& z = Inflater->Z;
        if (!(z.data_type & 128) || (z.data_type & 64)) return;
        const int bits = z.data_type & 7;
        const auto used = static_cast<size_t>(reinterpret_cast<std::byte*>(z.next_in) - In.data());
        if (bits > 0 && used == 0) return;  // that byte was in the previous piece: wait for the next block
        auto point = std::make_shared<TCheckpoint>();
        point->Out = Pos;
        point->In = InBufPos + used;
        point->Bits = bits;
        point->PrimeByte = bits ? static_cast<uint8_t>(In[used - 1]) : 0;
        point->Cipher = InCipher;
        if (Encrypted) point->Cipher.Advance(std::span(In.data(), used));
        point->Window.resize(kWindowSize);
        uInt length = kWindowSize;
        if (inflateGetDictionary(&z, point->Window.data(), &length) != Z_OK) return;
        point->Window.resize(length);
        Index->Add(std::move(point));
        NextMark = Index->NextMark();
    }

    void Resume(const TCheckpoint& point) {
        if (Deflated) {
            z_stream& z = Inflater->Z;
            if (inflateReset(&z) != Z_OK) return;
            if (point.Bits > 0 && inflatePrime(&z, point.Bits, point.PrimeByte >> (8 - point.Bits)) != Z_OK) return;
            if (!point.Window.empty() &&
                inflateSetDictionary(&z, point.Window.data(), static_cast<uInt>(point.Window.size())) != Z_OK)
                return;
            z.next_in = nullptr;
            z.avail_in = 0;
        }
        Cipher = point.Cipher;
        InPos = point.In;
        Pos = point.Out;
        CrcValid = false;
    }

    uint64_t Skip(uint64_t count) {
        if (Ended) return 0;
        const uint64_t from = Pos;
        const uint64_t target = Pos + std::min(count, Size - Pos);
        if (!Deflated && !Encrypted) {
            // Stored and plain: the output offset is the input offset.
            const uint64_t reach = std::min(target, DataLength);
            if (reach > Pos) CrcValid = false;
            Pos = InPos = reach;
            if (reach < target)
                Fail(kMsgEndOfData);
            else if (Pos == Size)
                Finish();
            return Pos - from;
        }
        if (Index) {
            const auto point = Index->Before(target);
            if (point && point->Out > Pos) Resume(*point);
        }
        if (Scratch.empty()) Scratch.resize(kReaderPiece);
        while (Pos < target) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(target - Pos, Scratch.size()));
            if (Read(std::span(Scratch.data(), want)) == 0) break;
        }
        return Pos - from;
    }
};

TZipEntryReader::TZipEntryReader(std::unique_ptr<State> state) : F(std::move(state)) {}
TZipEntryReader::~TZipEntryReader() = default;
size_t TZipEntryReader::Read(std::span<std::byte> buffer) { return F->Read(buffer); }
uint64_t TZipEntryReader::Skip(uint64_t count) { return F->Skip(count); }
uint64_t TZipEntryReader::Position() const { return F->Pos; }
const std::string& TZipEntryReader::Failure() const { return F->Failure; }

std::unique_ptr<TZipEntryReader> TAbZipKit::OpenItemReader(int index) {
    if (!FImpl->Open) throw Exception(kMsgNoArchive);
    auto state = std::make_unique<TZipEntryReader::State>();
    TZipEntryReader::State& st = *state;
    st.Ended = true;  // until the entry is known to have bytes to give
    if (index >= 0 && static_cast<size_t>(index) < FImpl->Items.size()) {
        const TZipItem& item = FImpl->Items[static_cast<size_t>(index)];
        st.Item = item;
        st.OnFailure = OnProcessItemFailure;
        st.Ended = false;
        try {
            if ((item.VersionNeeded & 0xFF) > 63) throw Exception(kMsgNewerVersion);
            const TEntryStart start = FImpl->StartEntry(item, Password, PasswordRetries, OnNeedPassword);
            st.Size = item.UncompressedSize;
            if (st.Size == 0) {
                st.Ended = true;
            } else {
                if (item.Method != 0 && item.Method != 8) throw Exception(kMsgUnsupportedMethod);
                TFd fd(::fcntl(FImpl->Fd.Get(), F_DUPFD_CLOEXEC, 0));
                if (fd.Get() < 0) throw Exception(std::string("Cannot read the archive: ") + std::strerror(errno));
                st.Fd = std::move(fd);
                st.DataStart = FImpl->Base + start.DataStart;
                st.DataLength = start.DataLength;
                st.Encrypted = start.Encrypted;
                st.Cipher = start.Cipher;
                st.Deflated = item.Method == 8;
                if (st.Deflated) {
                    st.Inflater = std::make_unique<TInflater>();
                    st.In.resize(kReaderPiece);
                }
                if ((st.Deflated || st.Encrypted) && st.Size > kCheckpointSpacing) {
                    st.Index = FImpl->IndexOf(index, st.Size);
                    st.NextMark = st.Index->NextMark();
                }
            }
        } catch (const std::exception& e) { st.Fail(e.what()); }
    }
    return std::make_unique<TZipEntryReader>(std::move(state));
}

}  // namespace pagelark::archive
