#pragma once
// Fixtures are written with designated initializers that name only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Hand-built ZIP archives for tests, with every header field under the test's control so that
// inconsistent and hostile archives can be made as easily as ordinary ones.
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Archive/PkCipher.h"

namespace pagelark::testing {

inline std::string Deflate(const std::string& data, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

inline std::string Encrypt(const std::string& password, uint8_t checkByte, const std::string& data) {
    std::string buf(11, '\x5A');
    buf.push_back(static_cast<char>(checkByte));
    buf += data;
    archive::TPkCipher c(password);
    c.Encrypt(std::as_writable_bytes(std::span(buf.data(), buf.size())));
    return buf;
}

struct FixEntry {
    std::string Name;
    std::string Content;       // the uncompressed bytes
    uint16_t Method = 8;       // 0 stored, 8 deflate; anything else stores Content as is
    std::string Password;      // encrypts when set
    uint16_t MadeBy = 0x031E;  // Unix host
    uint16_t Needed = 20;
    uint16_t Flags = 0;       // extra flag bits for both headers (bit 0 is added for Password)
    uint16_t LocalFlags = 0;  // extra flag bits for the local header only
    uint16_t ModTime = 0x6B3C;
    uint16_t ModDate = 0x5A21;
    std::optional<uint32_t> CrcOverride;
    std::optional<uint64_t> SizeOverride;  // declared uncompressed size
    std::optional<std::string> RawData;    // data bytes as stored, replacing the computed ones
    std::string Extra;                     // central extra field
    bool BadLocalSignature = false;
    std::optional<uint32_t> CentralCompressed;  // compressed size in the central record only
    std::optional<uint32_t> CentralOffset;      // local header offset in the central record
};

inline void Put16(std::string& s, uint32_t v) {
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}
inline void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
inline void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}
inline std::string ExtraField(uint16_t id, const std::string& data) {
    std::string s;
    Put16(s, id);
    Put16(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

struct BuildOptions {
    std::string Comment;
    std::string Prefix;   // bytes before the first local header (offsets not adjusted)
    std::string Trailer;  // bytes after the end record
};

inline std::string BuildZip(const std::vector<FixEntry>& entries, const BuildOptions& opt = {}) {
    std::string out, cd;
    for (const auto& e : entries) {
        const uint64_t offset = out.size();
        const uint32_t crc = e.CrcOverride.value_or(Crc(e.Content));
        std::string data = e.RawData ? *e.RawData : (e.Method == 8 ? Deflate(e.Content) : e.Content);
        uint16_t flags = e.Flags;
        if (!e.Password.empty()) {
            flags |= 1;
            const uint8_t check = ((flags | e.LocalFlags) & 8) ? uint8_t(e.ModTime >> 8) : uint8_t(crc >> 24);
            data = Encrypt(e.Password, check, data);
        }
        const uint64_t usize = e.SizeOverride.value_or(e.Content.size());
        Put32(out, e.BadLocalSignature ? 0x04034B51 : 0x04034B50);
        Put16(out, e.Needed);
        Put16(out, flags | e.LocalFlags);
        Put16(out, e.Method);
        Put16(out, e.ModTime);
        Put16(out, e.ModDate);
        Put32(out, crc);
        Put32(out, uint32_t(data.size()));
        Put32(out, uint32_t(usize));
        Put16(out, uint32_t(e.Name.size()));
        Put16(out, 0);
        out += e.Name;
        out += data;

        Put32(cd, 0x02014B50);
        Put16(cd, e.MadeBy);
        Put16(cd, e.Needed);
        Put16(cd, flags);
        Put16(cd, e.Method);
        Put16(cd, e.ModTime);
        Put16(cd, e.ModDate);
        Put32(cd, crc);
        Put32(cd, e.CentralCompressed.value_or(uint32_t(data.size())));
        Put32(cd, uint32_t(usize));
        Put16(cd, uint32_t(e.Name.size()));
        Put16(cd, uint32_t(e.Extra.size()));
        Put16(cd, 0);
        Put16(cd, 0);
        Put16(cd, 0);
        Put32(cd, 0);
        Put32(cd, e.CentralOffset.value_or(uint32_t(offset)));
        cd += e.Name + e.Extra;
    }
    const uint64_t cdOffset = out.size();  // the prefix is not counted, as a careless tool would
    out += cd;
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint32_t(entries.size()));
    Put16(out, uint32_t(entries.size()));
    Put32(out, uint32_t(cd.size()));
    Put32(out, uint32_t(cdOffset));
    Put16(out, uint32_t(opt.Comment.size()));
    out += opt.Comment;
    return opt.Prefix + out + opt.Trailer;
}

}  // namespace pagelark::testing
