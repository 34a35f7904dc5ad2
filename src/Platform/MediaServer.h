#pragma once
// Loopback HTTP server for the media of "plk:" pages. WebKitGTK's media player cannot load
// from a custom URI scheme, so audio and video sources are rewritten to this server's
// addresses: http://127.0.0.1:PORT/SECRET/<what followed "plk://">. It listens on the loopback
// interface only, answers only paths under the per-run secret and only with the expected Host,
// serves GET and HEAD, and answers with the same responses as the scheme (byte ranges included,
// so players can seek), made on the main thread. The body is read from the entry a piece at a
// time and written asynchronously, so a large entry is never held whole and a player that reads
// slowly never blocks the main loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Shared/HttpServe.h"

namespace pagelark::platform {

class TMediaServer {
public:
    // The scheme's response for a request; its URL is the "plk:" address the media address
    // stands for ("plk://site/movie.mp4?x"), with the method and the Range header received.
    using TProvider = std::function<shared::THttpResponse(const shared::THttpRequest& request)>;

    // Any local user can connect to the port: connections that send no complete request in
    // time are closed, and beyond a number held at once new ones are closed at once, so
    // silent connections cannot use up the process's file descriptors.
    struct TLimits {
        int maxConnections = 32;
        unsigned idleMilliseconds = 5000;  // for the request head to arrive
    };

    // Throws pagelark::Exception when it cannot listen.
    explicit TMediaServer(TProvider provider);
    TMediaServer(TProvider provider, TLimits limits);
    ~TMediaServer();
    TMediaServer(const TMediaServer&) = delete;
    TMediaServer& operator=(const TMediaServer&) = delete;

    uint16_t Port() const;
    // "http://127.0.0.1:PORT/SECRET/": a "plk://X" address becomes Prefix() + "X".
    const std::string& Prefix() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

}  // namespace pagelark::platform
