#pragma once
// The private URL scheme ("plk"): a scheme component that owns a name in the process-wide
// scheme registry, and ServeRequest, which answers a request of a registered scheme through the
// owning component's content callback. Plain code: no GTK or WebKit header.
//
// How a binding uses this unit
// ----------------------------
// The engine's scheme hook (and the media server, and `pagelark get`) call ServeRequest with
// the URL as the engine gives it (UTF-8, e.g. "plk://site/index.html") and the request's
// method and headers. The scheme is the text before the first ":", the request text everything
// after it. Nothing: no component owns the scheme or it has no callback (the binding fails the
// request). Otherwise an HTTP-shaped response (HttpServe.h) whose body the binding pulls.
//
// ServeRequest may be called on any thread: the content callback always runs on the thread that
// created the component (its GLib main context must be running for calls from other threads;
// the call blocks until the callback has returned). The engine's scheme callback already runs
// on the main thread, where the hand-off is a direct call. The response's body touches only the
// entry reader the callback opened, so it may be read on any one thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Exceptions.h"
#include "Shared/HttpServe.h"

namespace pagelark::shared {

class EInternetException : public pagelark::Exception {
public:
    using pagelark::Exception::Exception;
};

class TInternetProtocol;

// Content callback: fills Content for the request (leaving it as it is means "no such entry").
// Request is the URL text after the first ":" (e.g. "//site/index.html").
using TProtocolRequest =
    std::function<void(TInternetProtocol* Sender, const std::u16string& Request, TSchemeContent& Content)>;

// Scheme component. Owner thread = the constructing thread (with its thread-default GLib main
// context); registry changes (Active, Protocol, destruction) belong on that thread.
class TInternetProtocol {
public:
    TInternetProtocol();
    ~TInternetProtocol();  // Active := false (unregisters)
    TInternetProtocol(const TInternetProtocol&) = delete;
    TInternetProtocol& operator=(const TInternetProtocol&) = delete;

    bool Active() const { return FActive; }
    // Registers/unregisters FProtocol; setting the current value does nothing.
    void SetActive(bool value);

    const std::string& Protocol() const { return FProtocol; }  // default "private"
    // Throws EInternetException "The Internet Protocol selected is not a valid protocol
    // identifier" for an invalid name (nothing changes); otherwise re-registers if active.
    void SetProtocol(std::string_view value);

    TProtocolRequest OnRequestStream;

    // The hand-off: runs OnRequestStream on the owner thread (directly when already there,
    // otherwise marshalled to the owner's main context and waited for). An exception thrown
    // by the callback comes back out of this call. False when there is no callback (any more).
    bool HandOff(const std::u16string& request, TSchemeContent& content);

    // Letters/digits in the Unicode sense, "_" allowed, no leading digit, not empty.
    static bool IsValidIdentifier(std::string_view name);

    struct Core;  // shared with in-flight hand-offs so a destroyed component is never called

private:
    friend void RegisterScheme(std::string_view name, TInternetProtocol* component);

    std::shared_ptr<Core> FCore;
    bool FActive = false;
    std::string FProtocol = "private";
};

// Registry functions (registry lock held inside; call on the main thread). The last component
// to register a name takes it over (the previous owner becomes inactive).
void RegisterScheme(std::string_view name, TInternetProtocol* component);
void UnregisterScheme(std::string_view name);

// The component owning a scheme (letter case ignored), or nullptr.
TInternetProtocol* FindSchemeOwner(std::string_view scheme);

// Shut-down of the registry: deactivates the first listed component until none is left. Safe
// to call more than once.
void ShutdownSchemeRegistry();

// One request (see above). An exception from the callback is answered with 500.
std::optional<THttpResponse> ServeRequest(const THttpRequest& request);

}  // namespace pagelark::shared
