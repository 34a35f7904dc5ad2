#include "Platform/BridgeServer.h"

#include <glib.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "Shared/Exceptions.h"
#include "Shared/SystemRandom.h"
#include "Shared/Utf.h"

namespace pagelark::platform {

namespace {

bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void SetReceiveTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

}  // namespace

struct TConnection {
    int fd = -1;
    guint source = 0;
    guint helloTimer = 0;
    bool closed = false;
    bool authenticated = false;
    std::string hello;   // the hello frame as far as it has arrived
    std::string buffer;  // a call's body, then its reply's (kept between calls: see kKeptBuffer)
};

struct TBridgeServer::TState : std::enable_shared_from_this<TState> {
    THandler handler;
    std::string token;
    int listenFd = -1;
    guint listenSource = 0;
    std::map<int, std::shared_ptr<TConnection>> connections;  // authenticated or not
    std::map<uint64_t, int> answering;

    struct TSourceData {
        std::weak_ptr<TState> state;
        std::shared_ptr<TConnection> conn;
    };

    // A new connection is only watched: its hello is read as it arrives, without blocking, so a
    // peer that connects and sends nothing (or only part of the token) costs the window nothing;
    // it is dropped when the hello has not arrived within kHelloSeconds.
    static constexpr guint kHelloSeconds = 5;

    static gboolean OnListen(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<TState*>(data);
        int fd = accept4(self->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return G_SOURCE_CONTINUE;
        if (!PeerIsSameUser(fd)) {
            close(fd);
            return G_SOURCE_CONTINUE;
        }
        auto conn = std::make_shared<TConnection>();
        conn->fd = fd;
        auto* sd = new TSourceData{self->weak_from_this(), conn};
        conn->source =
            g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &TState::OnReadable,
                               sd, [](gpointer p) { delete static_cast<TSourceData*>(p); });
        auto* td = new TSourceData{self->weak_from_this(), conn};
        conn->helloTimer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kHelloSeconds, &TState::OnHelloTimeout, td,
                                                      [](gpointer p) { delete static_cast<TSourceData*>(p); });
        self->connections[fd] = conn;
        return G_SOURCE_CONTINUE;
    }

    static gboolean OnHelloTimeout(gpointer data) {
        auto* sd = static_cast<TSourceData*>(data);
        std::shared_ptr<TConnection> conn = sd->conn;
        conn->helloTimer = 0;
        if (auto state = sd->state.lock(); state && !conn->authenticated) state->Drop(conn);
        return G_SOURCE_REMOVE;
    }

    // Removes the connection's watches (unless `keepSource`, when called from the watch itself,
    // which then returns G_SOURCE_REMOVE) and closes it.
    void Drop(const std::shared_ptr<TConnection>& conn, bool fromSource = false) {
        if (conn->closed) return;
        conn->closed = true;
        if (conn->source && !fromSource) g_source_remove(conn->source);
        conn->source = 0;
        if (conn->helloTimer) g_source_remove(conn->helloTimer);
        conn->helloTimer = 0;
        connections.erase(conn->fd);
        close(conn->fd);
        conn->fd = -1;
    }

    // Reads what has arrived of the hello frame (never past its end: a call may follow at once).
    // Returns false when the connection must be dropped.
    bool ReadHello(TConnection& conn) {
        const size_t want = 4 + wire::kTokenLength;
        while (conn.hello.size() < want) {
            char buf[4 + wire::kTokenLength];
            ssize_t r = ::recv(conn.fd, buf, want - conn.hello.size(), 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;  // the rest comes later
            }
            if (r == 0) return false;
            conn.hello.append(buf, static_cast<size_t>(r));
            if (conn.hello.size() >= 4) {
                uint32_t n = 0;
                for (int i = 0; i < 4; ++i) n |= uint32_t(static_cast<uint8_t>(conn.hello[i])) << (8 * i);
                if (n != wire::kTokenLength) return false;
            }
        }
        if (!SameBytes(std::string_view(conn.hello).substr(4), token)) return false;
        conn.authenticated = true;
        conn.hello.clear();
        if (conn.helloTimer) g_source_remove(conn.helloTimer);
        conn.helloTimer = 0;
        // Calls are read whole once their first byte is here: a call body follows its length at
        // once, and only the extension, which holds the token, gets this far. The timeout only
        // guards against a stuck extension.
        const int flags = fcntl(conn.fd, F_GETFL);
        fcntl(conn.fd, F_SETFL, flags & ~O_NONBLOCK);
        SetReceiveTimeout(conn.fd, 60);
        return true;
    }

    static gboolean OnReadable(gint, GIOCondition, gpointer data) {
        auto* sd = static_cast<TSourceData*>(data);
        std::shared_ptr<TConnection> conn = sd->conn;
        auto state = sd->state.lock();
        if (!state || conn->closed) return G_SOURCE_REMOVE;
        if (!conn->authenticated) {
            if (!state->ReadHello(*conn)) {
                state->Drop(conn, true);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        }
        auto call = wire::ReadFrame(conn->fd, conn->buffer) ? wire::DecodeCall(conn->buffer) : std::nullopt;
        wire::KeepBuffer(conn->buffer);
        if (!call) {
            state->Drop(conn, true);
            return G_SOURCE_REMOVE;
        }
        wire::TJsValue reply;
        THandler handler = state->handler;  // the server may go away while the call is answered
        ++state->answering[call->pageId];
        state.reset();
        try {
            reply = handler(*call);
        } catch (const std::exception& e) { reply = wire::TJsValue::Error(utf::Utf8ToUtf16(e.what())); }
        auto again = sd->state.lock();
        if (again && --again->answering[call->pageId] == 0) again->answering.erase(call->pageId);
        if (conn->closed) return G_SOURCE_REMOVE;
        call.reset();
        wire::EncodeReply(reply, conn->buffer);
        reply = {};
        const bool sent = wire::WriteFrame(conn->fd, conn->buffer);
        wire::KeepBuffer(conn->buffer);
        if (!sent) {
            if (again) again->Drop(conn, true);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
};

TBridgeServer::TBridgeServer(THandler handler, const std::string& parentDir) : FState(std::make_shared<TState>()) {
    FState->handler = std::move(handler);
    FToken = shared::RandomHex(wire::kTokenLength / 2);
    FState->token = FToken;

    std::string tmpl = (parentDir.empty() ? std::string(g_get_tmp_dir()) : parentDir) + "/pagelark-XXXXXX";
    if (!g_mkdtemp_full(tmpl.data(), 0700)) throw Exception("Unable to create the script bridge folder");
    FFolder = tmpl;
    FSocketPath = FFolder + "/bridge";

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (FSocketPath.size() >= sizeof addr.sun_path) {
        g_rmdir(FFolder.c_str());
        throw Exception("The script bridge socket path is too long");
    }
    std::memcpy(addr.sun_path, FSocketPath.c_str(), FSocketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        g_unlink(FSocketPath.c_str());
        g_rmdir(FFolder.c_str());
        throw Exception("Unable to open the script bridge socket");
    }
    chmod(FSocketPath.c_str(), 0600);
    FState->listenFd = fd;
    FState->listenSource = g_unix_fd_add(fd, G_IO_IN, &TState::OnListen, FState.get());
}

TBridgeServer::~TBridgeServer() {
    if (FState->listenSource) g_source_remove(FState->listenSource);
    close(FState->listenFd);
    auto conns = FState->connections;
    for (auto& [fd, conn] : conns) FState->Drop(conn);
    g_unlink(FSocketPath.c_str());
    g_rmdir(FFolder.c_str());
}

bool TBridgeServer::IsAnswering(uint64_t pageId) const { return FState->answering.count(pageId) != 0; }

size_t TBridgeServer::ConnectionCount() const {
    size_t n = 0;
    for (const auto& [fd, conn] : FState->connections) n += conn->authenticated ? 1 : 0;
    return n;
}

}  // namespace pagelark::platform
