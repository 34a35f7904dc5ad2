#pragma once
// Messages between the web process extension, which gives "plk:" documents their
// window.external, and the UI process, which answers each call on its main thread.
//
// A connection starts with the hello frame (the per-run token); every later frame from the
// extension is a call and is answered by exactly one reply frame. A frame is a 32-bit
// little-endian body length followed by the body. A value is one kind byte (the order of
// TJsValue::TKind), then nothing, one byte (boolean), 8 bytes (number) or a 32-bit length and
// UTF-8 bytes (text, other, error).
//
// The UI process decodes a call straight into the host's value type, converting each text
// once; the extension writes a call from the engine's UTF-8 bytes and reads a reply as views
// of the frame, so neither side builds an intermediate value. This file uses only the standard
// library and the UTF conversions so the extension can compile it in without the core.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/JsValue.h"

namespace pagelark::platform::wire {

using shared::TJsValue;

// Largest frame body accepted either way: large enough for any text a page can pass
// to appWriteFile, small enough that a bad length cannot make us allocate without bound.
inline constexpr uint32_t kMaxFrame = 512u * 1024u * 1024u;
inline constexpr size_t kTokenLength = 32;
// Frame buffers up to this size are kept for the next call on the same connection: a text of
// megabytes then lands in memory already in use instead of fresh pages every call, while one
// huge call does not pin its memory for the life of the process.
inline constexpr size_t kKeptBuffer = 64u * 1024u * 1024u;
// Empties `buffer`, keeping its memory only when it is at most kKeptBuffer.
void KeepBuffer(std::string& buffer);

// A call as the UI process receives it.
struct TCall {
    uint64_t pageId = 0;  // the engine's page identifier of the calling view
    int32_t funcId = 0;   // identifier from the function table
    std::vector<TJsValue> args;
};

// UI process side. Text arrives as UTF-8 and becomes UTF-16 in one pass (malformed bytes
// as U+FFFD); a reply's text goes back as UTF-8 (unpaired surrogates as U+FFFD).
std::optional<TCall> DecodeCall(std::string_view body);
std::string EncodeReply(const TJsValue& value);
// The same encoding into `out` (replaced, its memory reused).
void EncodeReply(const TJsValue& value, std::string& out);

// Extension side: a call body written argument by argument.
class TCallWriter {
public:
    // `buffer` is reused for the body (a kept buffer from an earlier call; see Release).
    TCallWriter(uint64_t pageId, int32_t funcId, uint32_t argCount, std::string buffer = {});
    void Reserve(size_t bytes);
    void Undefined();
    void Null();
    void Boolean(bool b);
    void Number(double d);
    void Text(std::string_view utf8);   // a string argument
    void Other(std::string_view utf8);  // an object's text form
    const std::string& Body() const { return FBody; }
    std::string Release() { return std::move(FBody); }

private:
    void PutText(TJsValue::TKind kind, std::string_view utf8);
    std::string FBody;
};

// A reply as the extension reads it; `text` views the frame body it was read from.
struct TReplyView {
    TJsValue::TKind kind = TJsValue::TKind::Undefined;
    double number = 0;  // Number; Boolean as 1/0
    std::string_view text;
};
std::optional<TReplyView> ReadReply(std::string_view body);

// Blocking frame I/O on a connected stream socket; both retry on EINTR and partial transfers.
// ReadFrame answers nothing on end of stream, an error or a length above kMaxFrame; the
// second form reads the body into `body` (replaced, its memory reused) and answers false then.
bool WriteFrame(int fd, std::string_view body);
std::optional<std::string> ReadFrame(int fd);
bool ReadFrame(int fd, std::string& body);

// The extension's side: connects to the UI process's socket and sends the token.
// Returns the connected socket, or -1.
int BridgeConnect(const std::string& socketPath, const std::string& token);

}  // namespace pagelark::platform::wire
