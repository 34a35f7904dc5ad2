#pragma once
// Loopback HTTP server for the media of "plk:" pages. WebKitGTK's media player cannot load
// from a custom URI scheme, so audio and video sources are rewritten to this server's
// addresses: http://127.0.0.1:PORT/SECRET/<what followed "plk://">. It listens on the loopback
// interface only, answers only paths under the per-run secret and only with the expected Host,
// serves GET and HEAD, honours byte ranges (so players can seek), and gets the bytes from the
// same content source as the scheme, on the main thread. Writes are asynchronous, so a player
// that reads slowly never blocks the main loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pagelark::platform {

class TMediaServer {
public:
    // Produces the content for a request text (as the scheme gets it: "//site/movie.mp4?x"),
    // or nullptr when the request is declined.
    using TProvider = std::function<std::shared_ptr<const std::string>(const std::string& requestText)>;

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

    // Media type by file extension for the players (they also sniff); octet-stream otherwise.
    static const char* MediaType(const std::string& path);

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

}  // namespace pagelark::platform
