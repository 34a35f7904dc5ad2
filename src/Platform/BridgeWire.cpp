#include "Platform/BridgeWire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pagelark::platform::wire {

namespace {

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

class TReader {
public:
    explicit TReader(std::string_view s) : FData(s) {}
    bool U8(uint8_t& v) {
        if (FData.size() < 1) return false;
        v = static_cast<uint8_t>(FData[0]);
        FData.remove_prefix(1);
        return true;
    }
    bool U32(uint32_t& v) {
        if (FData.size() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(FData[i])) << (8 * i);
        FData.remove_prefix(4);
        return true;
    }
    bool U64(uint64_t& v) {
        if (FData.size() < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<uint8_t>(FData[i])) << (8 * i);
        FData.remove_prefix(8);
        return true;
    }
    bool Bytes(std::string& v) {
        uint32_t n;
        if (!U32(n) || FData.size() < n) return false;
        v.assign(FData.substr(0, n));
        FData.remove_prefix(n);
        return true;
    }
    bool AtEnd() const { return FData.empty(); }

private:
    std::string_view FData;
};

void PutValue(std::string& out, const TValue& v) {
    out.push_back(static_cast<char>(v.kind));
    switch (v.kind) {
        case TValue::Kind::Boolean: out.push_back(v.boolean ? 1 : 0); break;
        case TValue::Kind::Number: {
            uint64_t bits;
            std::memcpy(&bits, &v.number, sizeof bits);
            PutU64(out, bits);
            break;
        }
        case TValue::Kind::String:
        case TValue::Kind::Other:
        case TValue::Kind::Error:
            PutU32(out, static_cast<uint32_t>(v.text.size()));
            out += v.text;
            break;
        default: break;
    }
}

bool GetValue(TReader& r, TValue& v) {
    uint8_t kind;
    if (!r.U8(kind) || kind > static_cast<uint8_t>(TValue::Kind::Error)) return false;
    v = TValue{};
    v.kind = static_cast<TValue::Kind>(kind);
    switch (v.kind) {
        case TValue::Kind::Boolean: {
            uint8_t b;
            if (!r.U8(b)) return false;
            v.boolean = b != 0;
            return true;
        }
        case TValue::Kind::Number: {
            uint64_t bits;
            if (!r.U64(bits)) return false;
            std::memcpy(&v.number, &bits, sizeof bits);
            return true;
        }
        case TValue::Kind::String:
        case TValue::Kind::Other:
        case TValue::Kind::Error: return r.Bytes(v.text);
        default: return true;
    }
}

}  // namespace

std::string EncodeCall(const TCall& call) {
    std::string out;
    PutU64(out, call.pageId);
    PutU32(out, static_cast<uint32_t>(call.funcId));
    PutU32(out, static_cast<uint32_t>(call.args.size()));
    for (const auto& a : call.args) PutValue(out, a);
    return out;
}

std::optional<TCall> DecodeCall(std::string_view body) {
    TReader r(body);
    TCall call;
    uint32_t id, count;
    if (!r.U64(call.pageId) || !r.U32(id) || !r.U32(count)) return std::nullopt;
    call.funcId = static_cast<int32_t>(id);
    // Each value takes at least one byte, so a count beyond the body is malformed.
    if (count > body.size()) return std::nullopt;
    call.args.resize(count);
    for (auto& a : call.args)
        if (!GetValue(r, a)) return std::nullopt;
    if (!r.AtEnd()) return std::nullopt;
    return call;
}

std::string EncodeValue(const TValue& value) {
    std::string out;
    PutValue(out, value);
    return out;
}

std::optional<TValue> DecodeValue(std::string_view body) {
    TReader r(body);
    TValue v;
    if (!GetValue(r, v) || !r.AtEnd()) return std::nullopt;
    return v;
}

namespace {

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool WriteFrame(int fd, std::string_view body) {
    if (body.size() > kMaxFrame) return false;
    std::string header;
    PutU32(header, static_cast<uint32_t>(body.size()));
    return WriteAll(fd, header.data(), header.size()) && WriteAll(fd, body.data(), body.size());
}

std::optional<std::string> ReadFrame(int fd) {
    char header[4];
    if (!ReadAll(fd, header, 4)) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(static_cast<uint8_t>(header[i])) << (8 * i);
    if (n > kMaxFrame) return std::nullopt;
    std::string body(n, '\0');
    if (!ReadAll(fd, body.data(), n)) return std::nullopt;
    return body;
}

int BridgeConnect(const std::string& socketPath, const std::string& token) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !WriteFrame(fd, token)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace pagelark::platform::wire
