#pragma once
// The UI-process end of window.external: a Unix socket in a private folder that the web
// process extension connects to. A connection is accepted only from a process of the same
// user (peer credentials) that presents the per-run token first (read as it arrives, so a peer
// that sends nothing never holds up the main loop); each later frame is one call,
// answered on the main thread by the handler, while the calling page waits for the reply.
//
// Runs on the GLib main context of the thread that creates it (the main thread). While one call
// is being answered (a dialog, a program being waited for), the main loop keeps running, so
// windows stay live and calls from other web processes are still answered.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Platform/BridgeWire.h"

namespace pagelark::platform {

class TBridgeServer {
public:
    using THandler = std::function<wire::TJsValue(const wire::TCall&)>;

    // Creates an owner-only folder (mode 0700) in `parentDir` (the temporary folder when empty),
    // listens on a socket inside it and draws a random token. Throws pagelark::Exception on failure.
    explicit TBridgeServer(THandler handler, const std::string& parentDir = {});
    ~TBridgeServer();  // drops every connection, removes the socket and the folder
    TBridgeServer(const TBridgeServer&) = delete;
    TBridgeServer& operator=(const TBridgeServer&) = delete;

    const std::string& Folder() const { return FFolder; }
    const std::string& SocketPath() const { return FSocketPath; }
    const std::string& Token() const { return FToken; }

    // Whether a call from the page is being answered right now (nesting counted).
    bool IsAnswering(uint64_t pageId) const;
    size_t ConnectionCount() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
    std::string FFolder;
    std::string FSocketPath;
    std::string FToken;
};

}  // namespace pagelark::platform
