#include "Archive/ZipWriter.h"
#include "Shared/SystemRandom.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "Archive/PkCipher.h"
#include "Shared/Exceptions.h"
#include "Shared/SysUtils.h"
#include "Shared/Utf.h"

namespace pagelark::archive {
namespace {

constexpr uint64_t k32Max = 0xFFFFFFFFu;
constexpr size_t kRandomPerEntry = TPkCipher::kHeaderSize - 1;
constexpr uint64_t kDictionary = 32768;  // deflate's window
constexpr uint64_t kDefaultChunk = 1 << 20;

void Put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, static_cast<uint32_t>(v));
    Put32(s, static_cast<uint32_t>(v >> 32));
}

std::string ErrnoText() { return std::strerror(errno); }

class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(TFd&& o) noexcept {
        if (this != &o) {
            if (FFd >= 0) ::close(FFd);
            FFd = std::exchange(o.FFd, -1);
        }
        return *this;
    }
    TFd(TFd&& o) noexcept : FFd(std::exchange(o.FFd, -1)) {}
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

// One entry's bytes, read by offset: from its Data, or from its file opened once. Every read
// is exact; a file that has become shorter than when it was measured fails the write.
class TInput {
public:
    TInput(const TZipSource& e, uint64_t size) : FSource(e), FSize(size) {
        if (e.FilePath.empty()) return;
        FFd = TFd(::open(e.FilePath.c_str(), O_RDONLY | O_CLOEXEC));
        if (FFd.Get() < 0) throw Exception("Cannot read file \"" + e.FilePath + "\": " + ErrnoText());
        struct stat st {};
        if (::fstat(FFd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
            throw Exception("Cannot read file \"" + e.FilePath + "\": not a regular file");
    }
    void Read(uint64_t offset, char* into, size_t n) const {
        if (offset + n > FSize) Changed();
        if (FSource.FilePath.empty()) {
            if (offset + n > FSource.Data.size()) Changed();
            std::memcpy(into, FSource.Data.data() + offset, n);
            return;
        }
        size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(FFd.Get(), into + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw Exception("Cannot read file \"" + FSource.FilePath + "\": " + ErrnoText());
            if (got == 0) Changed();
            done += static_cast<size_t>(got);
        }
    }
    [[noreturn]] void Changed() const {
        throw Exception("File \"" + (FSource.FilePath.empty() ? FSource.Name : FSource.FilePath) +
                        "\" changed while it was being packed");
    }

private:
    const TZipSource& FSource;
    uint64_t FSize;
    TFd FFd{-1};
};

// libdeflate's CRC-32 (the same polynomial as zlib's) runs several times faster on CPUs with
// carry-less multiplication.
uint32_t Crc32(uint32_t crc, const char* p, size_t n) { return libdeflate_crc32(crc, p, n); }

class TDeflater {
public:
    explicit TDeflater(int level) {
        if (deflateInit2(&Z, std::clamp(level, 0, 9), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Exception("Cannot initialise the deflater");
    }
    ~TDeflater() { deflateEnd(&Z); }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;
    z_stream Z{};
};

// Deflates input as a part of one raw deflate stream: primed with dict (the bytes just before
// it, so matches reach back across the seam as if it were one run), and ended with a sync
// flush (the stream goes on) or, for the last part, with the final block.
std::string DeflatePart(std::string_view dict, std::string_view input, int level, bool last) {
    TDeflater d(level);
    z_stream& z = d.Z;
    if (!dict.empty() &&
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())) != Z_OK)
        throw Exception("Cannot initialise the deflater");
    std::string out(deflateBound(&z, input.size()) + 16, '\0');
    const char* in = input.data();
    size_t inLeft = input.size(), produced = 0;
    // zlib counts in 32-bit units; feed and drain in slices so any size works.
    for (;;) {
        const uInt inNow = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
        const uInt outNow = static_cast<uInt>(std::min<size_t>(out.size() - produced, 1u << 30));
        const bool lastSlice = inLeft == inNow;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z.avail_in = inNow;
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = outNow;
        const int rc = deflate(&z, lastSlice ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
        in += inNow - z.avail_in;
        inLeft -= inNow - z.avail_in;
        produced += outNow - z.avail_out;
        if (rc == Z_STREAM_ERROR) throw Exception("Cannot compress");
        if (last && rc == Z_STREAM_END) break;
        // A flush is complete once it returns with output room to spare.
        if (!last && lastSlice && z.avail_in == 0 && z.avail_out > 0) break;
        if (z.avail_out == 0) out.resize(out.size() * 2);
    }
    out.resize(produced);
    return out;
}

struct TCompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using TCompressor = std::unique_ptr<libdeflate_compressor, TCompressorFree>;

// A whole small entry in one call. On 2000 pages of 1-8 KiB libdeflate at the same level
// took about three quarters of zlib's time for 0.8% smaller output; it cannot continue a
// stream, so pieces of large files stay with zlib.
std::string DeflateWhole(libdeflate_compressor* c, std::string_view input) {
    std::string out(libdeflate_deflate_compress_bound(c, input.size()), '\0');
    const size_t n = libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size());
    if (n == 0) throw Exception("Cannot compress");
    out.resize(n);
    return out;
}

struct TPrepared {
    std::string Data;  // encryption header and compressed bytes, as stored; a piece: compressed only
    uint32_t Crc = 0;
    uint64_t Size = 0;
    uint16_t Method = 8;
};

bool IsFolder(const TZipSource& e) { return !e.Name.empty() && e.Name.back() == '/'; }

// A whole entry of at most one piece.
TPrepared Prepare(const TZipSource& e, uint64_t size, const TZipWriteOptions& options,
                  std::span<const std::byte> random, libdeflate_compressor* compressor) {
    TPrepared p;
    if (IsFolder(e)) {
        p.Method = 0;
        return p;
    }
    std::string owned;
    std::string_view input;
    if (e.FilePath.empty()) {
        input = e.Data;
    } else {
        owned.resize(static_cast<size_t>(size));
        TInput(e, size).Read(0, owned.data(), owned.size());
        input = owned;
    }
    p.Size = input.size();
    p.Crc = Crc32(0, input.data(), input.size());

    std::string deflated = DeflateWhole(compressor, input);
    if (options.Password.empty()) {
        p.Data = std::move(deflated);
        return p;
    }
    // The last header byte is the check byte: the CRC's high byte, since the sizes and CRC
    // are in the local header and no data descriptor follows.
    p.Data.reserve(TPkCipher::kHeaderSize + deflated.size());
    p.Data.assign(reinterpret_cast<const char*>(random.data()), kRandomPerEntry);
    p.Data.push_back(static_cast<char>(p.Crc >> 24));
    p.Data += deflated;
    TPkCipher cipher(options.Password);
    cipher.Encrypt(std::as_writable_bytes(std::span(p.Data.data(), p.Data.size())));
    return p;
}

// Piece [offset, offset + length) of a large entry, deflated, with the CRC of its input.
TPrepared PreparePiece(const TZipSource& e, uint64_t size, uint64_t offset, uint64_t length, int level) {
    const uint64_t dict = std::min<uint64_t>(offset, kDictionary);
    std::string buf(static_cast<size_t>(dict + length), '\0');
    TInput(e, size).Read(offset - dict, buf.data(), buf.size());
    const std::string_view all(buf);
    TPrepared p;
    p.Size = length;
    p.Crc = Crc32(0, buf.data() + dict, static_cast<size_t>(length));
    p.Data = DeflatePart(all.substr(0, static_cast<size_t>(dict)), all.substr(static_cast<size_t>(dict)), level,
                         offset + length == size);
    return p;
}

// CRC of a whole large entry, read in pieces; an encrypted entry needs it before its first byte.
uint32_t CrcOf(const TZipSource& e, uint64_t size, uint64_t piece) {
    const TInput input(e, size);
    std::string buf(static_cast<size_t>(std::min(size, piece)), '\0');
    uint32_t crc = 0;
    for (uint64_t off = 0; off < size; off += piece) {
        const size_t n = static_cast<size_t>(std::min(piece, size - off));
        input.Read(off, buf.data(), n);
        crc = Crc32(crc, buf.data(), n);
    }
    return crc;
}

// Small pieces are gathered into one buffer; large ones go straight to the file.
class TOutput {
public:
    TOutput(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
    void Write(std::string_view data) {
        FOffset += data.size();
        if (FBuf.size() + data.size() <= kBuffer) {
            FBuf += data;
            return;
        }
        Flush();
        if (data.size() < kBuffer)
            FBuf += data;
        else
            Raw(data);
    }
    void Flush() {
        Raw(FBuf);
        FBuf.clear();
    }
    uint64_t Offset() const { return FOffset; }
    // Overwrites bytes written before, whether still buffered or already in the file.
    void Patch(uint64_t offset, std::string_view data) {
        const uint64_t buffered = FOffset - FBuf.size();
        while (!data.empty() && offset < buffered) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), buffered - offset));
            const ssize_t put = ::pwrite(FFd, data.data(), n, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw Exception("Cannot write file \"" + FPath + "\": " + ErrnoText());
            data.remove_prefix(static_cast<size_t>(put));
            offset += static_cast<uint64_t>(put);
        }
        if (!data.empty()) std::memcpy(FBuf.data() + (offset - buffered), data.data(), data.size());
    }

private:
    static constexpr size_t kBuffer = 1 << 20;
    void Raw(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::write(FFd, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Exception("Cannot write file \"" + FPath + "\": " + ErrnoText());
            data.remove_prefix(static_cast<size_t>(n));
        }
    }
    int FFd;
    std::string FPath;
    std::string FBuf;
    uint64_t FOffset = 0;
};

struct TCentral {
    uint16_t Flags, Method;
    uint32_t Crc;
    uint64_t CompressedSize, Size, Offset;
};

uint16_t Flags(const TZipSource& e, const TZipWriteOptions& options) {
    uint16_t flags = 0;
    if (!options.Password.empty() && !IsFolder(e)) flags |= 0x0001;
    if (!IsFolder(e)) {
        if (options.Level >= 8)
            flags |= 0x0002;
        else if (options.Level == 1)
            flags |= 0x0006;
        else if (options.Level == 2)
            flags |= 0x0004;
    }
    if (std::any_of(e.Name.begin(), e.Name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }))
        flags |= 0x0800;
    return flags;
}

void Validate(const std::vector<TZipSource>& entries) {
    std::set<std::string_view> seen;
    for (const auto& e : entries) {
        if (e.Name.empty()) throw Exception("An archive entry has an empty name");
        if (e.Name.size() > 0xFFFF) throw Exception("Archive entry name too long: \"" + e.Name.substr(0, 64) + "...\"");
        if (!utf::IsValidUtf8(e.Name)) throw Exception("Archive entry name is not valid UTF-8");
        if (!seen.insert(e.Name).second) throw Exception("Duplicate archive entry \"" + e.Name + "\"");
        if (IsFolder(e) && (!e.Data.empty() || !e.FilePath.empty()))
            throw Exception("Folder entry \"" + e.Name + "\" cannot carry data");
    }
}

}  // namespace

void WriteZip(const std::string& ZipPath, const std::vector<TZipSource>& entries, const TZipWriteOptions& options,
              const std::function<void(uint64_t done, uint64_t total)>& progress) {
    Validate(entries);
    const uint64_t piece = options.ChunkSize > 0 ? options.ChunkSize : kDefaultChunk;

    std::vector<uint64_t> inputSize(entries.size());
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (!e.FilePath.empty()) {
            struct stat st {};
            if (::stat(e.FilePath.c_str(), &st) != 0)
                throw Exception("Cannot read file \"" + e.FilePath + "\": " + ErrnoText());
            if (!S_ISREG(st.st_mode)) throw Exception("Cannot read file \"" + e.FilePath + "\": not a regular file");
            inputSize[i] = static_cast<uint64_t>(st.st_size);
        } else {
            inputSize[i] = e.Data.size();
        }
        total += inputSize[i];
    }

    // Drawn up front and in entry order, so the output does not depend on thread timing.
    std::vector<std::byte> random;
    if (!options.Password.empty()) {
        random.resize(entries.size() * kRandomPerEntry);
        if (options.RandomBytes)
            options.RandomBytes(random);
        else
            shared::FillRandom(random);
    }
    auto randomFor = [&](size_t i) {
        return random.empty() ? std::span<const std::byte>()
                              : std::span<const std::byte>(random).subspan(i * kRandomPerEntry, kRandomPerEntry);
    };

    // The work, in output order: runs of consecutive small entries (up to about 1 MiB of
    // input, so many small files do not cost a hand-off each) and the pieces of large ones.
    struct TUnit {
        size_t First, Last;   // entries [First, Last)
        uint64_t Offset = 0;  // a piece: where it starts in its entry
        uint64_t Length = 0;  // a piece: its length; 0 for a run
    };
    std::vector<TUnit> units;
    constexpr uint64_t kRunBytes = 1 << 20;
    constexpr size_t kRunEntries = 256;
    for (size_t i = 0; i < entries.size();) {
        if (!IsFolder(entries[i]) && inputSize[i] > piece) {
            for (uint64_t off = 0; off < inputSize[i]; off += piece)
                units.push_back({i, i + 1, off, std::min(piece, inputSize[i] - off)});
            ++i;
            continue;
        }
        size_t last = i + 1;
        uint64_t bytes = inputSize[i];
        while (last < entries.size() && last - i < kRunEntries && inputSize[last] <= piece &&
               bytes + inputSize[last] <= kRunBytes)
            bytes += inputSize[last++];
        units.push_back({i, last, 0, 0});
        i = last;
    }

    // Created exclusively under a random name beside the target, with the mode a new file
    // normally gets (the umask applies).
    std::string tmpPath;
    TFd fd(-1);
    for (int attempt = 0; attempt < 16 && fd.Get() < 0; ++attempt) {
        std::byte r[6];
        shared::FillRandom(r);
        static constexpr char kHex[] = "0123456789abcdef";
        tmpPath = ZipPath + ".tmp-";
        for (std::byte b : r) {
            tmpPath.push_back(kHex[static_cast<uint8_t>(b) >> 4]);
            tmpPath.push_back(kHex[static_cast<uint8_t>(b) & 15]);
        }
        fd = TFd(::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd.Get() < 0 && errno != EEXIST) break;
    }
    if (fd.Get() < 0) throw Exception("Cannot create file \"" + ZipPath + "\": " + ErrnoText());
    bool renamed = false;
    struct Cleanup {
        const std::string& Path;
        bool& Done;
        ~Cleanup() {
            if (!Done) ::unlink(Path.c_str());
        }
    } cleanup{tmpPath, renamed};

    // Units are prepared by a pool of workers and written strictly in order; at most `window`
    // of them are claimed and not yet written, which bounds the memory held.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = options.Threads > 0 ? static_cast<unsigned>(options.Threads) : hw;
    const size_t window = static_cast<size_t>(threads) * 2;
    std::vector<std::optional<std::vector<TPrepared>>> ready(units.size());
    std::mutex mu;
    std::condition_variable readyCv, spaceCv;
    size_t nextToClaim = 0, unitsWritten = 0;
    std::exception_ptr error;
    bool stop = false;

    auto worker = [&] {
        for (;;) {
            size_t u;
            {
                std::unique_lock lock(mu);
                spaceCv.wait(
                    lock, [&] { return stop || nextToClaim >= units.size() || nextToClaim < unitsWritten + window; });
                if (stop || nextToClaim >= units.size()) return;
                u = nextToClaim++;
            }
            try {
                const TUnit& unit = units[u];
                std::vector<TPrepared> made;
                if (unit.Length > 0) {
                    made.push_back(PreparePiece(entries[unit.First], inputSize[unit.First], unit.Offset, unit.Length,
                                                options.Level));
                } else {
                    made.reserve(unit.Last - unit.First);
                    const TCompressor compressor(libdeflate_alloc_compressor(std::clamp(options.Level, 0, 9)));
                    if (!compressor) throw Exception("Cannot initialise the deflater");
                    for (size_t i = unit.First; i < unit.Last; ++i)
                        made.push_back(Prepare(entries[i], inputSize[i], options, randomFor(i), compressor.get()));
                }
                std::lock_guard lock(mu);
                ready[u] = std::move(made);
            } catch (...) {
                std::lock_guard lock(mu);
                if (!error) error = std::current_exception();
                stop = true;
            }
            readyCv.notify_one();
        }
    };

    std::vector<std::jthread> pool;
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(units.size(), 1)));
    for (unsigned t = 0; t < workers; ++t) pool.emplace_back(worker);
    auto stopPool = [&] {
        {
            std::lock_guard lock(mu);
            stop = true;
        }
        spaceCv.notify_all();
        pool.clear();
    };

    TOutput out(fd.Get(), tmpPath);
    std::vector<TCentral> central;
    central.reserve(entries.size());
    uint64_t done = 0;

    auto localHeader = [&](const TZipSource& e, const TCentral& c, bool local64) {
        std::string h;
        Put32(h, 0x04034B50);
        Put16(h, local64 ? 45 : 20);
        Put16(h, c.Flags);
        Put16(h, c.Method);
        Put16(h, e.DosTime);
        Put16(h, e.DosDate);
        Put32(h, c.Crc);
        Put32(h, local64 ? 0xFFFFFFFFu : static_cast<uint32_t>(c.CompressedSize));
        Put32(h, local64 ? 0xFFFFFFFFu : static_cast<uint32_t>(c.Size));
        Put16(h, static_cast<uint32_t>(e.Name.size()));
        Put16(h, local64 ? 20 : 0);
        h += e.Name;
        if (local64) {
            Put16(h, 0x0001);
            Put16(h, 16);
            Put64(h, c.Size);
            Put64(h, c.CompressedSize);
        }
        return h;
    };

    // A large entry being written piece by piece: its header goes out first with the sizes
    // (and, unencrypted, the CRC) still unknown, and is completed in place after its last piece.
    struct TLarge {
        TCentral C{};
        bool Local64 = false;
        uint32_t Crc = 0;      // combined from the pieces written so far
        uint32_t ReadCrc = 0;  // encrypted: from the reading pass, before the first piece
        TPkCipher Cipher;
    } large;

    try {
        for (size_t u = 0; u < units.size(); ++u) {
            std::vector<TPrepared> made;
            {
                std::unique_lock lock(mu);
                readyCv.wait(lock, [&] { return ready[u].has_value() || error; });
                if (error) std::rethrow_exception(error);
                made = std::move(*ready[u]);
                ready[u].reset();
                ++unitsWritten;
            }
            spaceCv.notify_one();
            const TUnit& unit = units[u];

            if (unit.Length == 0) {
                for (size_t i = unit.First; i < unit.Last; ++i) {
                    TPrepared& p = made[i - unit.First];
                    const auto& e = entries[i];
                    TCentral c{Flags(e, options), p.Method, p.Crc, p.Data.size(), p.Size, out.Offset()};
                    out.Write(localHeader(e, c, c.Size >= k32Max || c.CompressedSize >= k32Max));
                    out.Write(p.Data);
                    central.push_back(c);
                    done += inputSize[i];
                    if (progress) progress(done, total);
                }
                continue;
            }

            const size_t i = unit.First;
            const auto& e = entries[i];
            TPrepared& p = made.front();
            const bool encrypt = !options.Password.empty();
            if (unit.Offset == 0) {
                large = TLarge{};
                large.C = TCentral{Flags(e, options), 8, 0, 0, inputSize[i], out.Offset()};
                // Decided before the compressed size is known: deflate never grows data by
                // anything near an eighth.
                large.Local64 = inputSize[i] + inputSize[i] / 8 + TPkCipher::kHeaderSize + 65536 >= k32Max;
                if (encrypt) large.C.Crc = large.ReadCrc = CrcOf(e, inputSize[i], piece);
                out.Write(localHeader(e, large.C, large.Local64));
                if (encrypt) {
                    std::string head(reinterpret_cast<const char*>(randomFor(i).data()), kRandomPerEntry);
                    head.push_back(static_cast<char>(large.ReadCrc >> 24));
                    large.Cipher.Init(options.Password);
                    large.Cipher.Encrypt(std::as_writable_bytes(std::span(head.data(), head.size())));
                    out.Write(head);
                    large.C.CompressedSize += head.size();
                }
            }
            large.Crc = unit.Offset == 0
                            ? p.Crc
                            : static_cast<uint32_t>(crc32_combine(large.Crc, p.Crc, static_cast<z_off_t>(p.Size)));
            if (encrypt) large.Cipher.Encrypt(std::as_writable_bytes(std::span(p.Data.data(), p.Data.size())));
            out.Write(p.Data);
            large.C.CompressedSize += p.Data.size();
            done += p.Size;
            if (progress) progress(done, total);
            if (unit.Offset + unit.Length < inputSize[i]) continue;

            // The file must not have changed between the CRC pass and the pieces.
            if (encrypt && large.Crc != large.ReadCrc) TInput(e, inputSize[i]).Changed();
            large.C.Crc = large.Crc;
            out.Patch(large.C.Offset, localHeader(e, large.C, large.Local64));
            central.push_back(large.C);
        }
    } catch (...) {
        stopPool();
        throw;
    }
    stopPool();

    const uint64_t cdOffset = out.Offset();
    std::string cd;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const auto& c = central[i];
        std::string z64;
        if (c.Size >= k32Max) Put64(z64, c.Size);
        if (c.CompressedSize >= k32Max) Put64(z64, c.CompressedSize);
        if (c.Offset >= k32Max) Put64(z64, c.Offset);
        std::string extra;
        if (!z64.empty()) {
            Put16(extra, 0x0001);
            Put16(extra, static_cast<uint32_t>(z64.size()));
            extra += z64;
        }
        const uint16_t version = z64.empty() ? 20 : 45;
        Put32(cd, 0x02014B50);
        Put16(cd, (3u << 8) | version);  // made on Unix: the attributes below are Unix modes
        Put16(cd, version);
        Put16(cd, c.Flags);
        Put16(cd, c.Method);
        Put16(cd, e.DosTime);
        Put16(cd, e.DosDate);
        Put32(cd, c.Crc);
        Put32(cd, static_cast<uint32_t>(std::min(c.CompressedSize, k32Max)));
        Put32(cd, static_cast<uint32_t>(std::min(c.Size, k32Max)));
        Put16(cd, static_cast<uint32_t>(e.Name.size()));
        Put16(cd, static_cast<uint32_t>(extra.size()));
        Put16(cd, 0);  // comment
        Put16(cd, 0);  // disk
        Put16(cd, 0);  // internal attributes
        Put32(cd, IsFolder(e) ? ((040755u << 16) | 0x10) : (0100644u << 16));
        Put32(cd, static_cast<uint32_t>(std::min(c.Offset, k32Max)));
        cd += e.Name;
        cd += extra;
        out.Write(cd);
        cd.clear();
    }
    const uint64_t cdEnd = out.Offset();
    const uint64_t cdSize = cdEnd - cdOffset;
    const uint64_t count = entries.size();

    std::string end;
    const bool zip64 = count >= 0xFFFF || cdOffset >= k32Max || cdSize >= k32Max;
    if (zip64) {
        Put32(end, 0x06064B50);
        Put64(end, 44);
        Put16(end, (3u << 8) | 45);
        Put16(end, 45);
        Put32(end, 0);
        Put32(end, 0);
        Put64(end, count);
        Put64(end, count);
        Put64(end, cdSize);
        Put64(end, cdOffset);
        Put32(end, 0x07064B50);
        Put32(end, 0);
        Put64(end, cdEnd);
        Put32(end, 1);
    }
    Put32(end, 0x06054B50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFF)));
    Put16(end, static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFF)));
    Put32(end, static_cast<uint32_t>(std::min(cdSize, k32Max)));
    Put32(end, static_cast<uint32_t>(std::min(cdOffset, k32Max)));
    Put16(end, 0);
    out.Write(end);
    out.Flush();

    if (::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0)
        throw Exception("Cannot write file \"" + ZipPath + "\": " + ErrnoText());
    if (::rename(tmpPath.c_str(), ZipPath.c_str()) != 0)
        throw Exception("Cannot create file \"" + ZipPath + "\": " + ErrnoText());
    renamed = true;  // NOLINT(clang-analyzer-deadcode.DeadStores): read by cleanup's destructor
}

}  // namespace pagelark::archive
