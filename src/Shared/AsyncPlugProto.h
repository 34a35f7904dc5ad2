#pragma once
// The private URL scheme ("plk"): a scheme component that owns a name in the process-wide
// scheme registry, and the per-request object that asks the owning component for content and
// hands it to the browser engine. Plain code: no GTK or WebKit header.
//
// Engine seam (how a binding drives this unit)
// --------------------------------------------
// The engine cannot unregister a scheme, so the binding registers its hook once per engine
// context, for "plk", and then asks this registry on every request:
//   1. Simple form: `std::string body; HRESULT hr = ServeUrl(url, body);` with the full URL as
//      the engine gives it (UTF-8, e.g. "plk://site/index.html"). S_OK: `body` holds the whole
//      content, to be handed to the engine in one piece (no MIME type: the engine sniffs it).
//      Anything else means the request is declined (no component owns the scheme, no callback,
//      or the callback gave no stream): finish the engine's request with an error.
//   2. Step by step (what ServeUrl does): TInternetProtocolHandlerFactory::CreateInstance with
//      kIID_IInternetProtocol, then Start(url, sink). INET_E_USE_DEFAULT_PROTOCOLHANDLER is a
//      decline (no sink call was made). S_OK: the sink got one ReportData (flags 13, size) and
//      ReportResult(S_OK); call Read until it returns S_FALSE (E_PENDING means more bytes
//      remain), then Terminate. The content stream is freed when the lock count reaches 0.
// Start may be called on any thread: the content callback always runs on the thread that
// created the component (its GLib main context must be running for calls from other threads;
// the call blocks until the callback has returned). The engine's scheme callback already runs
// on the main thread, where the hand-off is a direct call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Exceptions.h"
#include "Shared/Streams.h"

namespace pagelark::shared {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
inline constexpr HRESULT INET_E_USE_DEFAULT_PROTOCOLHANDLER = static_cast<HRESULT>(0x800C0011u);

// ReportData flags.
inline constexpr uint32_t BSCF_FIRSTDATANOTIFICATION = 0x01;
inline constexpr uint32_t BSCF_LASTDATANOTIFICATION = 0x04;
inline constexpr uint32_t BSCF_DATAFULLYAVAILABLE = 0x08;

inline constexpr std::string_view kIID_IUnknown = "{00000000-0000-0000-C000-000000000046}";
inline constexpr std::string_view kIID_IInternetProtocol = "{79EAC9E4-BAF9-11CE-8C82-00AA004BA90B}";

class EInternetException : public pagelark::Exception {
public:
    using pagelark::Exception::Exception;
};

class TInternetProtocol;

// Content callback: leave Stream empty (decline) or store a stream whose ownership passes to
// the request object. Request is the URL text after the first ":" (e.g. "//site/index.html").
using TProtocolRequest =
    std::function<void(TInternetProtocol* Sender, const std::u16string& Request, std::unique_ptr<TStream>& Stream)>;

// The sink a request object reports to (IInternetProtocolSink).
class IInternetProtocolSink {
public:
    virtual ~IInternetProtocolSink() = default;
    virtual void ReportData(uint32_t flags, uint32_t progress, uint32_t progressMax) = 0;
    virtual void ReportResult(HRESULT result, uint32_t error, const char16_t* resultText) = 0;
};

// Scheme component. Owner thread = the constructing thread (with its thread-default GLib main
// context); registry changes (Active, Protocol, destruction) belong on that thread.
class TInternetProtocol {
public:
    explicit TInternetProtocol(void* AOwner = nullptr);  // the owner is not consulted
    ~TInternetProtocol();                                // Active := false (unregisters)
    TInternetProtocol(const TInternetProtocol&) = delete;
    TInternetProtocol& operator=(const TInternetProtocol&) = delete;

    bool Active() const { return FActive; }
    // Registers/unregisters FProtocol; setting the current value does nothing. While loading
    // (BeginLoading .. Loaded) only the flag is recorded.
    void SetActive(bool value);

    const std::string& Protocol() const { return FProtocol; }  // default "private"
    // Throws EInternetException "The Internet Protocol selected is not a valid protocol
    // identifier" for an invalid name (nothing changes); otherwise re-registers if active.
    void SetProtocol(std::string_view value);

    TProtocolRequest OnRequestStream;
    TProtocolRequest OnReleaseStream;  // kept for completeness; never invoked

    // Streaming-in notifications: between the two, SetActive only records the value; Loaded
    // registers if Active was recorded as true.
    void BeginLoading();
    void Loaded();

    // The hand-off: runs OnRequestStream on the owner thread (directly when already there,
    // otherwise marshalled to the owner's main context and waited for). An exception thrown
    // by the callback comes back out of this call.
    void HandOff(const std::u16string& request, std::unique_ptr<TStream>& stream);

    // Letters/digits in the Unicode sense, "_" allowed, no leading digit, not empty.
    static bool IsValidIdentifier(std::string_view name);

    struct Core;  // shared with in-flight hand-offs so a destroyed component is never called

private:
    friend void RegisterScheme(std::string_view name, TInternetProtocol* component);

    std::shared_ptr<Core> FCore;
    bool FActive = false;
    bool FLoading = false;
    std::string FProtocol = "private";
};

// Per-request object (IInternetProtocol). Lifetime is the binding's; the stream is freed when
// the lock count returns to 0, or at destruction at the latest.
class TInternetProtocolHandler {
public:
    TInternetProtocolHandler();
    ~TInternetProtocolHandler();
    TInternetProtocolHandler(const TInternetProtocolHandler&) = delete;
    TInternetProtocolHandler& operator=(const TInternetProtocolHandler&) = delete;

    HRESULT Start(std::string_view url, std::shared_ptr<IInternetProtocolSink> sink, uint32_t grfPI = 0);
    HRESULT Continue() { return S_OK; }
    HRESULT Abort(HRESULT /*reason*/, uint32_t /*options*/) { return E_NOTIMPL; }
    HRESULT Terminate(uint32_t options = 0);
    HRESULT Suspend() { return E_NOTIMPL; }
    HRESULT Resume() { return E_NOTIMPL; }
    // Copies up to buffer.size() bytes; E_PENDING until everything was delivered, then S_FALSE.
    HRESULT Read(std::span<std::byte> buffer, uint32_t& bytesRead);
    HRESULT Seek(int64_t /*move*/, uint32_t /*origin*/, uint64_t& /*newPos*/) { return E_NOTIMPL; }
    HRESULT LockRequest(uint32_t options = 0);
    HRESULT UnlockRequest();

    // State, for bindings and tests.
    int32_t LockCount() const { return FLockCount; }
    int64_t StreamSize() const { return FStreamSize; }
    int64_t StreamPosition() const { return FStreamPosition; }
    bool HasStream() const { return static_cast<bool>(FStream); }
    bool HasSink() const { return static_cast<bool>(FProtSink); }

private:
    void DropLock();

    std::shared_ptr<IInternetProtocolSink> FProtSink;
    std::unique_ptr<TStream> FStream;
    int64_t FStreamPosition = 0;
    int64_t FStreamSize = 0;
    int32_t FLockCount = 0;
};

// The shared class factory (IClassFactory).
class TInternetProtocolHandlerFactory {
public:
    // Accepts kIID_IInternetProtocol and kIID_IUnknown (braces and letter case as written or
    // not); anything else gives E_NOINTERFACE and no object.
    HRESULT CreateInstance(std::string_view iid, std::unique_ptr<TInternetProtocolHandler>& object);
    HRESULT LockServer(bool lock);
    int32_t ServerLocks() const { return FServerLocks.load(); }

private:
    std::atomic<int32_t> FServerLocks{0};
};

// Registry functions (registry lock held inside; call on the main thread).
void RegisterScheme(std::string_view name, TInternetProtocol* component);
void UnregisterScheme(std::string_view name);

// The component owning a scheme (letter case ignored), or nullptr.
TInternetProtocol* FindSchemeOwner(std::string_view scheme);
// The shared factory while any scheme is registered, else nullptr.
std::shared_ptr<TInternetProtocolHandlerFactory> SchemeFactory();
// Identity of the current session: 0 while none exists; each new session gets a new number.
uint64_t SchemeSessionId();
std::vector<std::string> RegisteredSchemes();

// Shut-down of the registry: deactivates the first listed component until none is left and
// releases the factory and session. Safe to call more than once.
void ShutdownSchemeRegistry();

// One whole request through the factory, Start, Read and Terminate (see the seam above).
// S_OK with the content in body, or the decline/failure result with body empty.
HRESULT ServeUrl(std::string_view url, std::string& body);

}  // namespace pagelark::shared
