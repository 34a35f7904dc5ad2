/*
 * Converts script calls and their replies to and from a compact byte form and moves them over a
 * stream socket. A frame is a four-byte little-endian length followed by the body; a value inside
 * a body is one kind byte followed by whatever payload that kind needs. TCallWriter builds a call
 * body that DecodeCall reads, and EncodeReply builds a reply body that ReadReply reads, so a
 * change to either half of a pair needs the matching change in the other. WriteFrame and ReadFrame
 * carry bodies without looking inside them. BridgeConnect opens the client end and sends the token
 * as the first frame, which must precede any call.
 */
#include "Platform/BridgeWire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "Shared/LargeBuffers.h"
#include "Shared/Utf.h"

namespace pagelark::platform::wire {

namespace {

// Shifting out the lowest byte first fixes the order whatever the host's own is: 0x0409 becomes 09
// 04 00 00.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A cursor over a body it does not own. Each read checks the remaining length first and returns
// false when it falls short. A failed Bytes may already have consumed its length field, so a
// reader is not reusable after a failure.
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
    bool Bytes(std::string_view& v) {
        uint32_t n;
        // The length is compared with what is left after the length field itself, so a claimed 10
        // with 9 bytes remaining fails.
        if (!U32(n) || FData.size() < n) return false;
        v = FData.substr(0, n);
        FData.remove_prefix(n);
        return true;
    }
    bool AtEnd() const { return FData.empty(); }

private:
    std::string_view FData;
};

bool GetValue(TReader& r, TJsValue& v) {
    using K = TJsValue::TKind;
    uint8_t kind;
    // The range check comes before the cast, and relies on Error having the highest value among
    // the kinds.
    if (!r.U8(kind) || kind > static_cast<uint8_t>(K::Error)) return false;
    switch (static_cast<K>(kind)) {
        case K::Undefined: v = TJsValue::Undefined(); return true;
        case K::Null: v = TJsValue::Null(); return true;
        case K::Boolean: {
            uint8_t b;
            if (!r.U8(b)) return false;
            v = TJsValue::Boolean(b != 0);
            return true;
        }
        case K::Number: {
            uint64_t bits;
            if (!r.U64(bits)) return false;
            double d;
            // Copies the bit pattern rather than converting the integer, so fractions, negative
            // zero and NaN come through unchanged.
            std::memcpy(&d, &bits, sizeof d);
            v = TJsValue::Number(d);
            return true;
        }
        case K::Text:
        case K::Other:
        case K::Error: {
            std::string_view text;
            if (!r.Bytes(text)) return false;
            std::u16string wide = utf::Utf8ToUtf16(text);
            v = kind == static_cast<uint8_t>(K::Text)    ? TJsValue::Text(std::move(wide))
                : kind == static_cast<uint8_t>(K::Other) ? TJsValue::Other(std::move(wide))
                                                         : TJsValue::Error(std::move(wide));
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<TCall> DecodeCall(std::string_view body) {
    TReader r(body);
    TCall call;
    uint32_t id, count;
    if (!r.U64(call.pageId) || !r.U32(id) || !r.U32(count)) return std::nullopt;
    // The identifier travels as unsigned bits and regains its sign here: -1 is sent as ff ff ff
    // ff.
    call.funcId = static_cast<int32_t>(id);
    // Each value takes at least one byte, so a count beyond the body is malformed.
    if (count > body.size()) return std::nullopt;
    call.args.resize(count);
    for (auto& a : call.args)
        if (!GetValue(r, a)) return std::nullopt;
    // Bytes left over mean that the count and the values disagree, so the whole call is refused.
    if (!r.AtEnd()) return std::nullopt;
    return call;
}

std::string EncodeReply(const TJsValue& value) {
    std::string out;
    EncodeReply(value, out);
    return out;
}

// Whatever `out` held is discarded first, so the server can pass the buffer that the call arrived
// in once the call has been decoded.
void EncodeReply(const TJsValue& value, std::string& out) {
    using K = TJsValue::TKind;
    out.clear();
    switch (value.Kind()) {
        case K::Boolean:
            out.push_back(static_cast<char>(K::Boolean));
            out.push_back(value.NumberValue() != 0 ? 1 : 0);
            break;
        case K::Number: {
            out.push_back(static_cast<char>(K::Number));
            uint64_t bits;
            const double d = value.NumberValue();
            std::memcpy(&bits, &d, sizeof bits);
            PutU64(out, bits);
            break;
        }
        case K::Text:
        case K::Other:
        case K::Error: {
            out.push_back(static_cast<char>(value.Kind()));
            PutU32(out, 0);  // the length, once known
            // Five bytes for kind and length, then the worst case of three UTF-8 bytes per UTF-16
            // unit; a surrogate pair needs four for its two units. Ten units therefore reserve 35
            // bytes.
            shared::ReserveLarge(out, 5 + 3 * value.TextValue().size());
            utf::AppendUtf16AsUtf8(out, value.TextValue());
            // The length leaves out the five leading bytes: a single é makes `out` seven bytes
            // long and n 2, which then overwrites the zero placeholder at offsets 1 to 4.
            const auto n = static_cast<uint32_t>(out.size() - 5);
            for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>((n >> (8 * i)) & 0xff);
            break;
        }
        default: out.push_back(static_cast<char>(value.Kind())); break;
    }
}

void KeepBuffer(std::string& buffer) {
    // clear() would normally hold on to the allocation, so an oversized buffer is swapped with a
    // temporary that frees it. The contents are gone either way.
    if (buffer.capacity() > kKeptBuffer)
        std::string().swap(buffer);
    else
        buffer.clear();
}

// The argument count is written before any argument, so the caller must append exactly `argCount`
// values afterwards; DecodeCall rejects a body with too few or too many. The buffer passed in is
// wanted only for its capacity.
TCallWriter::TCallWriter(uint64_t pageId, int32_t funcId, uint32_t argCount, std::string buffer)
    : FBody(std::move(buffer)) {
    FBody.clear();
    PutU64(FBody, pageId);
    PutU32(FBody, static_cast<uint32_t>(funcId));
    PutU32(FBody, argCount);
}

void TCallWriter::Reserve(size_t bytes) { shared::ReserveLarge(FBody, bytes); }
void TCallWriter::Undefined() { FBody.push_back(static_cast<char>(TJsValue::TKind::Undefined)); }
void TCallWriter::Null() { FBody.push_back(static_cast<char>(TJsValue::TKind::Null)); }
void TCallWriter::Boolean(bool b) {
    FBody.push_back(static_cast<char>(TJsValue::TKind::Boolean));
    FBody.push_back(b ? 1 : 0);
}
void TCallWriter::Number(double d) {
    FBody.push_back(static_cast<char>(TJsValue::TKind::Number));
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutU64(FBody, bits);
}
void TCallWriter::Text(std::string_view utf8) { PutText(TJsValue::TKind::Text, utf8); }
void TCallWriter::Other(std::string_view utf8) { PutText(TJsValue::TKind::Other, utf8); }
// The length counts UTF-8 bytes, not characters, as TReader::Bytes expects.
void TCallWriter::PutText(TJsValue::TKind kind, std::string_view utf8) {
    FBody.push_back(static_cast<char>(kind));
    PutU32(FBody, static_cast<uint32_t>(utf8.size()));
    FBody.append(utf8);
}

// The text in the result points into `body`, which must stay alive and unchanged for as long as
// the view is used. A boolean is delivered in `number` as 0 or 1.
std::optional<TReplyView> ReadReply(std::string_view body) {
    using K = TJsValue::TKind;
    TReader r(body);
    TReplyView v;
    uint8_t kind;
    if (!r.U8(kind) || kind > static_cast<uint8_t>(K::Error)) return std::nullopt;
    v.kind = static_cast<K>(kind);
    switch (v.kind) {
        case K::Boolean: {
            uint8_t b;
            if (!r.U8(b)) return std::nullopt;
            v.number = b != 0 ? 1 : 0;
            break;
        }
        case K::Number: {
            uint64_t bits;
            if (!r.U64(bits)) return std::nullopt;
            std::memcpy(&v.number, &bits, sizeof bits);
            break;
        }
        case K::Text:
        case K::Other:
        case K::Error:
            if (!r.Bytes(v.text)) return std::nullopt;
            break;
        default: break;
    }
    if (!r.AtEnd()) return std::nullopt;
    return v;
}

namespace {

bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        // MSG_WAITALL: one wake-up for a whole large body rather than one per socket buffer.
        ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
        // A signal can still cut a MSG_WAITALL read short, hence the loop. A receive timeout set
        // on the socket also ends up here and counts as failure.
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

// Header and body leave in one gathered write (a short call is one system call), and the body
// is never copied to join them.
bool WriteFrame(int fd, std::string_view body) {
    // Refused before a byte is sent, so the stream stays at a frame boundary.
    if (body.size() > kMaxFrame) return false;
    char header[4];
    const auto n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(body.data()), body.size()}};
    iovec* part = parts;
    size_t count = 2;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = part;
        message.msg_iovlen = count;
        // With MSG_NOSIGNAL a peer that has gone away gives an error return instead of a SIGPIPE,
        // which by default ends the process.
        ssize_t w = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto sent = static_cast<size_t>(w);
        // Steps past the parts sent in full, then trims the one sent in part: with a 10-byte body
        // and 6 bytes sent, the header is done and the body resumes at offset 2 with 8 left.
        // Accepting equality also retires an empty body.
        while (count > 0 && sent >= part->iov_len) {
            sent -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + sent;
            part->iov_len -= sent;
        }
    }
    return true;
}

// After a false return the stream may stand in the middle of a frame and `body` may be partly
// filled, so the connection cannot carry further frames. A zero length is a valid, empty frame.
bool ReadFrame(int fd, std::string& body) {
    char header[4];
    if (!ReadAll(fd, header, 4)) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(static_cast<uint8_t>(header[i])) << (8 * i);
    if (n > kMaxFrame) return false;
    shared::ReserveLarge(body, n);
    body.resize(n);
    return ReadAll(fd, body.data(), n);
}

std::optional<std::string> ReadFrame(int fd) {
    std::string body;
    if (!ReadFrame(fd, body)) return std::nullopt;
    return body;
}

// The caller owns the returned descriptor; -1 means failure. Success shows only that the token was
// sent, since the server does not acknowledge it: a refused token appears later as a closed
// connection.
int BridgeConnect(const std::string& socketPath, const std::string& token) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as the array is refused too, because the copy below includes the terminating
    // zero.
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
