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

#include <cerrno>
#include <cstring>

#include "Shared/Exceptions.h"
#include "Shared/SystemRandom.h"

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
    bool closed = false;
};

struct TBridgeServer::TState : std::enable_shared_from_this<TState> {
    THandler handler;
    std::string token;
    int listenFd = -1;
    guint listenSource = 0;
    bool stopped = false;
    std::map<int, std::shared_ptr<TConnection>> connections;
    std::map<uint64_t, int> answering;

    struct TSourceData {
        std::weak_ptr<TState> state;
        std::shared_ptr<TConnection> conn;
    };

    static gboolean OnListen(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<TState*>(data);
        int fd = accept4(self->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return G_SOURCE_CONTINUE;
        SetReceiveTimeout(fd, 5);
        auto hello = PeerIsSameUser(fd) ? wire::ReadFrame(fd) : std::nullopt;
        if (!hello || !SameBytes(*hello, self->token)) {
            close(fd);
            return G_SOURCE_CONTINUE;
        }
        // A call body follows its length at once; the timeout only guards against a stuck peer.
        SetReceiveTimeout(fd, 60);
        auto conn = std::make_shared<TConnection>();
        conn->fd = fd;
        auto* sd = new TSourceData{self->weak_from_this(), conn};
        conn->source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &TState::OnCall, sd,
                                          [](gpointer p) { delete static_cast<TSourceData*>(p); });
        self->connections[fd] = conn;
        return G_SOURCE_CONTINUE;
    }

    void Drop(const std::shared_ptr<TConnection>& conn) {
        if (conn->closed) return;
        conn->closed = true;
        connections.erase(conn->fd);
        close(conn->fd);
        conn->fd = -1;
    }

    static gboolean OnCall(gint, GIOCondition, gpointer data) {
        auto* sd = static_cast<TSourceData*>(data);
        std::shared_ptr<TConnection> conn = sd->conn;
        auto state = sd->state.lock();
        if (!state || conn->closed) return G_SOURCE_REMOVE;
        auto body = wire::ReadFrame(conn->fd);
        auto call = body ? wire::DecodeCall(*body) : std::nullopt;
        if (!call) {
            conn->source = 0;
            state->Drop(conn);
            return G_SOURCE_REMOVE;
        }
        wire::TValue reply;
        THandler handler = state->handler;  // the server may go away while the call is answered
        ++state->answering[call->pageId];
        try {
            reply = handler(*call);
        } catch (const std::exception& e) {
            reply = wire::TValue::Error(e.what());
        }
        if (auto again = sd->state.lock()) {
            if (--again->answering[call->pageId] == 0) again->answering.erase(call->pageId);
        }
        if (conn->closed) return G_SOURCE_REMOVE;
        if (!wire::WriteFrame(conn->fd, wire::EncodeValue(reply))) {
            conn->source = 0;
            if (auto again = sd->state.lock()) again->Drop(conn);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
};

TBridgeServer::TBridgeServer(THandler handler, const std::string& parentDir)
    : FState(std::make_shared<TState>()) {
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
    for (auto& [fd, conn] : conns) {
        if (conn->source) g_source_remove(conn->source);
        conn->source = 0;
        FState->Drop(conn);
    }
    g_unlink(FSocketPath.c_str());
    g_rmdir(FFolder.c_str());
}

bool TBridgeServer::IsAnswering(uint64_t pageId) const {
    return FState->answering.count(pageId) != 0;
}

size_t TBridgeServer::ConnectionCount() const { return FState->connections.size(); }

}  // namespace pagelark::platform
