/*
 * Serves HTTP from a GSocketService, with every connection driven by asynchronous GLib callbacks.
 * OnIncoming creates a TConn, OnHeadRead collects the request head, Serve checks it and asks the
 * provider for a response, and Respond, OnHeadWritten and WriteNextPiece send the answer. A
 * connection has one read or write pending at a time; its callback starts the next one or calls
 * Finish, after which the TConn must not be touched. Connections reach TState through weak
 * pointers, so they can outlive the server.
 */
#include "Platform/MediaServer.h"

#include <gio/gio.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "Shared/Exceptions.h"
#include "Shared/SystemRandom.h"

namespace pagelark::platform {

namespace {

// Checked after a read that still lacks the blank line, so the collected head holds at most 16384
// + 4096 = 20480 bytes.
constexpr size_t kMaxHead = 16 * 1024;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// The raw GLib pointers are not released by this struct: the TMediaServer constructor does it when
// it fails, otherwise ~TMediaServer.
struct TMediaServer::TState {
    TProvider provider;
    TLimits limits;
    int open = 0;  // connections held
    GSocketService* service = nullptr;
    GCancellable* cancellable = nullptr;
    uint16_t port = 0;
    std::string secret;
    std::string prefix;
    std::string host;
};

namespace {

struct TConn {
    std::weak_ptr<TMediaServer::TState> state;
    GSocketConnection* conn = nullptr;
    GCancellable* cancellable = nullptr;
    std::string head;
    // The asynchronous read fills this buffer after the starting call has returned, so it has to
    // live in the connection. The same holds for responseHead and piece, which GLib writes without
    // copying.
    char chunk[4096];
    std::string responseHead;
    std::unique_ptr<shared::TEntryReader> body;
    std::vector<char> piece;  // the part of the body being written
    guint idleTimer = 0;      // while the request head is awaited

    // Must run only when no read or write is pending, since their callbacks hold a raw pointer to
    // this object; the timer is removed for the same reason. The state may already be gone, and
    // then there is no count to lower.
    ~TConn() {
        StopIdleTimer();
        if (auto st = state.lock()) --st->open;
        if (conn) {
            g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
            g_object_unref(conn);
        }
        if (cancellable) g_object_unref(cancellable);
    }
    void StopIdleTimer() {
        if (idleTimer != 0) g_source_remove(idleTimer);
        idleTimer = 0;
    }
    GInputStream* In() { return g_io_stream_get_input_stream(G_IO_STREAM(conn)); }
    GOutputStream* Out() { return g_io_stream_get_output_stream(G_IO_STREAM(conn)); }
};

void Finish(TConn* c) { delete c; }

constexpr size_t kPieceSize = 64 * 1024;

void WriteNextPiece(TConn* c);

void OnPieceWritten(GObject* src, GAsyncResult* res, gpointer data) {
    auto* c = static_cast<TConn*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, nullptr)) return Finish(c);
    WriteNextPiece(c);
}

// Reads the next piece of the body and writes it; the connection ends after the last one, or
// when the reader fails (the player sees a short body, as from a server that broke off).
void WriteNextPiece(TConn* c) {
    size_t n = 0;
    try {
        // The previous write has completed by now, so its buffer can be reused. A read may return
        // less than kPieceSize, and only those n bytes are written: with full reads, a body of
        // 150000 bytes goes out as 65536, 65536 and 18928.
        c->piece.resize(kPieceSize);
        n = c->body->Read(std::as_writable_bytes(std::span(c->piece)));
    } catch (const std::exception&) { n = 0; }
    if (n == 0) return Finish(c);
    g_output_stream_write_all_async(c->Out(), c->piece.data(), n, G_PRIORITY_DEFAULT, c->cancellable, OnPieceWritten,
                                    c);
}

void OnHeadWritten(GObject* src, GAsyncResult* res, gpointer data) {
    auto* c = static_cast<TConn*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, nullptr) || !c->body) {
        Finish(c);
        return;
    }
    WriteNextPiece(c);
}

void Respond(TConn* c, int status, std::string_view reason, const shared::THttpHeaders& headers) {
    c->responseHead = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    bool length = false;
    for (const auto& [name, value] : headers) {
        c->responseHead += name + ": " + value + "\r\n";
        // Names are compared without regard to case, so a length given by the provider is not sent
        // twice. Error answers carry none and get a length of 0.
        length = length || g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0;
    }
    if (!length) c->responseHead += "Content-Length: 0\r\n";
    c->responseHead += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    g_output_stream_write_all_async(c->Out(), c->responseHead.data(), c->responseHead.size(), G_PRIORITY_DEFAULT,
                                    c->cancellable, OnHeadWritten, c);
}

void Respond(TConn* c, int status, const shared::THttpHeaders& headers = {}) {
    Respond(c, status, shared::StatusReason(status), headers);
}

void Serve(TConn* c, TMediaServer::TState& st) {
    std::string_view head = c->head;
    auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    auto sp1 = requestLine.find(' ');
    auto sp2 = requestLine.rfind(' ');
    // Two separate spaces are needed. In "GET /s/a.mp4 HTTP/1.1" they are at 3 and 12, so the
    // target is the 12 - 3 - 1 = 8 characters between them; "GET /s/a.mp4" has one space, sp1
    // equals sp2, and it is refused.
    if (sp1 == std::string_view::npos || sp2 == sp1) return Respond(c, 400);
    std::string_view method = requestLine.substr(0, sp1);
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);

    std::string host, range;
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = Lower(Trim(line.substr(0, colon)));
        std::string_view value = Trim(line.substr(colon + 1));
        if (name == "host")
            host = Lower(value);
        else if (name == "range")
            range = value;
    }
    // A page of another origin could reach a loopback port through a rebound host name; only
    // requests addressed to the loopback address itself are answered.
    if (host != st.host) return Respond(c, 403);
    if (method != "GET" && method != "HEAD") return Respond(c, 405, {{"Allow", "GET, HEAD"}});
    std::string expected = "/" + st.secret + "/";
    if (target.substr(0, expected.size()) != expected) return Respond(c, 404);

    shared::THttpRequest request;
    request.Method = std::string(method);
    request.Url = "plk://" + std::string(target.substr(expected.size()));
    if (!range.empty()) request.Headers.emplace_back("Range", range);
    TMediaServer::TProvider provider = st.provider;
    shared::THttpResponse response = provider(request);
    // Stored before Respond because OnHeadWritten decides by c->body whether anything follows the
    // head.
    c->body = std::move(response.Body);
    Respond(c, response.Status, response.Reason, response.Headers);
}

void OnHeadRead(GObject* src, GAsyncResult* res, gpointer data) {
    auto* c = static_cast<TConn*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, nullptr);
    auto st = c->state.lock();
    // Zero means the stream has ended, also after the idle timer's shutdown; a negative value is
    // an error or a cancellation. The lock keeps TState alive while Serve runs the provider.
    if (n <= 0 || !st) return Finish(c);
    c->head.append(c->chunk, static_cast<size_t>(n));
    auto end = c->head.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (c->head.size() > kMaxHead) return Respond(c, 431);
        g_input_stream_read_async(c->In(), c->chunk, sizeof c->chunk, G_PRIORITY_DEFAULT, c->cancellable, OnHeadRead,
                                  c);
        return;
    }
    // Keeps the CRLF of the last header line, which Serve relies on to find the end of the request
    // line, and drops the blank line with whatever follows it. With end at 23 the size becomes 25.
    c->head.resize(end + 2);
    c->StopIdleTimer();
    Serve(c, *st);
}

gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* holder = static_cast<std::weak_ptr<TMediaServer::TState>*>(data);
    auto st = holder->lock();
    if (!st) return FALSE;
    if (st->open >= st->limits.maxConnections) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    auto* c = new TConn;
    ++st->open;
    c->state = st;
    // The service holds its reference only for the signal emission, so the connection takes one of
    // its own, given back in ~TConn.
    c->conn = G_SOCKET_CONNECTION(g_object_ref(connection));
    c->cancellable = G_CANCELLABLE(g_object_ref(st->cancellable));
    // Shutting the socket down ends the pending read, which then frees the connection.
    c->idleTimer = g_timeout_add(
        st->limits.idleMilliseconds,
        [](gpointer data) -> gboolean {
            auto* idle = static_cast<TConn*>(data);
            // GLib removes this source on return, so the number is cleared first to keep
            // StopIdleTimer from removing it again.
            idle->idleTimer = 0;
            g_socket_shutdown(g_socket_connection_get_socket(idle->conn), TRUE, TRUE, nullptr);
            return G_SOURCE_REMOVE;
        },
        c);
    g_input_stream_read_async(c->In(), c->chunk, sizeof c->chunk, G_PRIORITY_DEFAULT, c->cancellable, OnHeadRead, c);
    return TRUE;
}

}  // namespace

TMediaServer::TMediaServer(TProvider provider) : TMediaServer(std::move(provider), TLimits()) {}

TMediaServer::TMediaServer(TProvider provider, TLimits limits) : FState(std::make_shared<TState>()) {
    FState->provider = std::move(provider);
    FState->limits = limits;
    FState->secret = shared::RandomHex(16);
    FState->cancellable = g_cancellable_new();
    FState->service = g_socket_service_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free port, which is then read from the effective address.
    GSocketAddress* addr = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(FState->service), addr, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
    g_object_unref(addr);
    g_object_unref(loopback);
    if (!ok) {
        g_clear_error(&error);
        g_object_unref(FState->service);
        g_object_unref(FState->cancellable);
        throw Exception("Unable to start the media server");
    }
    FState->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    FState->host = "127.0.0.1:" + std::to_string(FState->port);
    FState->prefix = "http://" + FState->host + "/" + FState->secret + "/";
    g_signal_connect_data(
        FState->service, "incoming", G_CALLBACK(OnIncoming), new std::weak_ptr<TState>(FState),
        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<TState>*>(p); }, GConnectFlags(0));
    g_socket_service_start(FState->service);
}

// Cancelling makes the pending operations of open connections fail. Their callbacks run later from
// the main loop and free each TConn, which is why a TConn holds its own reference to the
// cancellable.
TMediaServer::~TMediaServer() {
    g_cancellable_cancel(FState->cancellable);
    g_socket_service_stop(FState->service);
    g_socket_listener_close(G_SOCKET_LISTENER(FState->service));
    g_object_unref(FState->service);
    g_object_unref(FState->cancellable);
}

uint16_t TMediaServer::Port() const { return FState->port; }
const std::string& TMediaServer::Prefix() const { return FState->prefix; }

}  // namespace pagelark::platform
