#pragma once
// Messages between the web process extension, which gives "plk:" documents their
// window.external, and the UI process, which answers each call on its main thread.
//
// A connection starts with the hello frame (the per-run token); every later frame from the
// extension is a call and is answered by exactly one reply frame. A frame is a 32-bit
// little-endian body length followed by the body. This file uses only the standard library so
// the extension can compile it in without linking the core.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark::platform::wire {

// Largest frame body accepted either way: large enough for any text a page can pass
// to appWriteFile, small enough that a bad length cannot make us allocate without bound.
inline constexpr uint32_t kMaxFrame = 512u * 1024u * 1024u;
inline constexpr size_t kTokenLength = 32;

// A script value as it crosses the socket. Text is UTF-8 and may contain NUL.
struct TValue {
    enum class Kind : uint8_t { Undefined = 0, Null = 1, Boolean = 2, Number = 3, String = 4, Other = 5, Error = 6 };
    Kind kind = Kind::Undefined;
    bool boolean = false;
    double number = 0;
    std::string text;  // String: the text; Other: the value's text form; Error: the message

    static TValue Undefined() { return {}; }
    static TValue Null() { return {Kind::Null, false, 0, {}}; }
    static TValue Bool(bool b) { return {Kind::Boolean, b, 0, {}}; }
    static TValue Number(double d) { return {Kind::Number, false, d, {}}; }
    static TValue String(std::string s) { return {Kind::String, false, 0, std::move(s)}; }
    static TValue Other(std::string s) { return {Kind::Other, false, 0, std::move(s)}; }
    static TValue Error(std::string message) { return {Kind::Error, false, 0, std::move(message)}; }
    bool operator==(const TValue&) const = default;
};

struct TCall {
    uint64_t pageId = 0;  // the engine's page identifier of the calling view
    int32_t funcId = 0;   // identifier from the function table
    std::vector<TValue> args;
    bool operator==(const TCall&) const = default;
};

std::string EncodeCall(const TCall& call);
std::optional<TCall> DecodeCall(std::string_view body);
std::string EncodeValue(const TValue& value);
std::optional<TValue> DecodeValue(std::string_view body);

// Blocking frame I/O on a connected stream socket; both retry on EINTR and partial transfers.
// ReadFrame answers nothing on end of stream, an error or a length above kMaxFrame.
bool WriteFrame(int fd, std::string_view body);
std::optional<std::string> ReadFrame(int fd);

// The extension's side: connects to the UI process's socket and sends the token.
// Returns the connected socket, or -1.
int BridgeConnect(const std::string& socketPath, const std::string& token);

}  // namespace pagelark::platform::wire
