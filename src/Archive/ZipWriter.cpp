#include "Archive/ZipWriter.h"
#include "Shared/SystemRandom.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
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

// Entries name regular files only: anything else (a pipe, a device) could block or never end.
std::string ReadEntryFile(const std::string& path) {
    if (!shared::IsFile(path)) throw Exception("Cannot read file \"" + path + "\": not a regular file");
    return shared::ReadWholeFile(path);
}


struct TPrepared {
    std::string Data;  // encryption header and compressed bytes, as stored
    uint32_t Crc = 0;
    uint64_t Size = 0;
    uint16_t Method = 8;
};

bool IsFolder(const TZipSource& e) { return !e.Name.empty() && e.Name.back() == '/'; }

TPrepared Prepare(const TZipSource& e, const TZipWriteOptions& options, std::span<const std::byte> random) {
    TPrepared p;
    if (IsFolder(e)) {
        p.Method = 0;
        return p;
    }
    std::string owned;
    const std::string& input = e.FilePath.empty() ? e.Data : (owned = ReadEntryFile(e.FilePath));
    p.Size = input.size();
    p.Crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));

    const bool encrypt = !options.Password.empty();
    const size_t head = encrypt ? TPkCipher::kHeaderSize : 0;
    z_stream z{};
    if (deflateInit2(&z, std::clamp(options.Level, 0, 9), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception("Cannot initialise the deflater");
    p.Data.resize(head + deflateBound(&z, input.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.next_out = reinterpret_cast<Bytef*>(p.Data.data() + head);
    // zlib counts in 32-bit units; feed and drain in slices so any size works.
    size_t inLeft = input.size(), outLeft = p.Data.size() - head;
    int rc;
    do {
        const uInt inNow = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
        const uInt outNow = static_cast<uInt>(std::min<size_t>(outLeft, 1u << 30));
        z.avail_in = inNow;
        z.avail_out = outNow;
        rc = deflate(&z, inLeft == inNow ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= inNow - z.avail_in;
        outLeft -= outNow - z.avail_out;
    } while (rc == Z_OK || (rc == Z_BUF_ERROR && outLeft > 0));
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw Exception("Cannot compress \"" + e.Name + "\"");
    p.Data.resize(p.Data.size() - outLeft);

    if (encrypt) {
        // The last header byte is the check byte: the CRC's high byte, since the sizes and
        // CRC are in the local header and no data descriptor follows.
        std::memcpy(p.Data.data(), random.data(), kRandomPerEntry);
        p.Data[kRandomPerEntry] = static_cast<char>(p.Crc >> 24);
        TPkCipher cipher(options.Password);
        cipher.Encrypt(std::as_writable_bytes(std::span(p.Data.data(), p.Data.size())));
    }
    return p;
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
        if (data.size() < kBuffer) FBuf += data;
        else Raw(data);
    }
    void Flush() {
        Raw(FBuf);
        FBuf.clear();
    }
    uint64_t Offset() const { return FOffset; }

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
        if (options.Level >= 8) flags |= 0x0002;
        else if (options.Level == 1) flags |= 0x0006;
        else if (options.Level == 2) flags |= 0x0004;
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

    std::vector<uint64_t> inputSize(entries.size());
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (!e.FilePath.empty()) {
            struct stat st {};
            if (::stat(e.FilePath.c_str(), &st) != 0)
                throw Exception("Cannot read file \"" + e.FilePath + "\": " + ErrnoText());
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
        if (options.RandomBytes) options.RandomBytes(random);
        else shared::FillRandom(random);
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

    // Entries are prepared by a pool of workers and written strictly in order. Workers claim
    // runs of consecutive entries (up to about 1 MiB of input) so that many small files do
    // not cost a hand-off each; at most `window` runs wait in memory for their turn.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = options.Threads > 0 ? static_cast<unsigned>(options.Threads) : hw;
    const size_t window = static_cast<size_t>(threads) * 2;
    constexpr uint64_t kRunBytes = 1 << 20;
    constexpr size_t kRunEntries = 256;
    std::vector<std::optional<TPrepared>> ready(entries.size());
    std::mutex mu;
    std::condition_variable readyCv, spaceCv;
    size_t nextToClaim = 0, runsClaimed = 0, runsWritten = 0;
    std::vector<size_t> runOf(entries.size());
    std::exception_ptr error;
    bool stop = false;

    auto worker = [&] {
        for (;;) {
            size_t first, last;
            {
                std::unique_lock lock(mu);
                spaceCv.wait(lock, [&] {
                    return stop || nextToClaim >= entries.size() || runsClaimed < runsWritten + window;
                });
                if (stop || nextToClaim >= entries.size()) return;
                first = nextToClaim;
                last = first + 1;
                uint64_t bytes = inputSize[first];
                while (last < entries.size() && last - first < kRunEntries && bytes + inputSize[last] <= kRunBytes)
                    bytes += inputSize[last++];
                nextToClaim = last;
                for (size_t i = first; i < last; ++i) runOf[i] = runsClaimed;
                ++runsClaimed;
            }
            try {
                std::vector<TPrepared> made;
                made.reserve(last - first);
                for (size_t i = first; i < last; ++i) {
                    const auto rnd = random.empty()
                                         ? std::span<const std::byte>()
                                         : std::span<const std::byte>(random).subspan(i * kRandomPerEntry, kRandomPerEntry);
                    made.push_back(Prepare(entries[i], options, rnd));
                }
                std::lock_guard lock(mu);
                for (size_t i = first; i < last; ++i) ready[i] = std::move(made[i - first]);
            } catch (...) {
                std::lock_guard lock(mu);
                if (!error) error = std::current_exception();
                stop = true;
            }
            readyCv.notify_one();
        }
    };

    std::vector<std::jthread> pool;
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(entries.size(), 1)));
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
    try {
        for (size_t i = 0; i < entries.size(); ++i) {
            TPrepared p;
            bool runDone = false;
            {
                std::unique_lock lock(mu);
                readyCv.wait(lock, [&] { return ready[i].has_value() || error; });
                if (error) std::rethrow_exception(error);
                p = std::move(*ready[i]);
                ready[i].reset();
                if (i + 1 == entries.size() || runOf[i + 1] != runOf[i]) {
                    ++runsWritten;
                    runDone = true;
                }
            }
            if (runDone) spaceCv.notify_one();

            const auto& e = entries[i];
            TCentral c{Flags(e, options), p.Method, p.Crc, p.Data.size(), p.Size, out.Offset()};
            const bool local64 = c.Size >= k32Max || c.CompressedSize >= k32Max;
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
            out.Write(h);
            out.Write(p.Data);
            central.push_back(c);
            done += inputSize[i];
            if (progress) progress(done, total);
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
