/*
 * Talks to a TMediaServer over real loopback sockets and checks the raw HTTP answers. The server
 * does its work on the main loop, so each blocking request runs on a second thread while the test
 * thread turns the loop. The fixture's handler records what reached it and answers from one shared
 * body, which lets a test tell a request refused early from one passed on. The limits test uses
 * bare, silent sockets and a server of its own instead.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "Platform/MediaServer.h"
#include "Support/TestSupport.h"

using pagelark::platform::TMediaServer;
namespace shared = pagelark::shared;

namespace {

// One request on a connection of its own; the whole answer until the server closes it. A
// server that stops answering ends the wait after 10 s, so the caller's thread always ends.
std::string Exchange(uint16_t port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // With this timeout a stalled recv returns -1, which ends the read loop below just as a closed
    // connection does.
    const timeval patience{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "connect failed";
    }
    send(fd, request.data(), request.size(), 0);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Exchange on a thread of its own while this thread runs the main loop, which serves it.
std::string ExchangeWhileServing(uint16_t port, const std::string& request) {
    // The lambda copies the port and the request for its thread. The future's destructor waits for
    // that thread, so even after WaitFor gives up this function returns only once Exchange has
    // ended; its receive timeout keeps that wait bounded.
    auto f = std::async(std::launch::async, [=] { return Exchange(port, request); });
    const bool done = pagelark::test::WaitFor(
        [&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, std::chrono::seconds(20),
        [] {
            // The iteration must not block, or the finished future would go unnoticed. Sleeping
            // only when nothing was dispatched keeps a long body moving at full speed.
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
    return done ? f.get() : "no answer within 20 s";
}

// The handler captures this and runs only while the main loop turns. The server is declared last,
// so it is destroyed before the fields its handler uses.
struct MediaServerTest : ::testing::Test {
    std::string content;
    int provided = 0;
    std::string lastRequest;
    std::string lastMethod;
    TMediaServer server{[this](const shared::THttpRequest& request) {
        ++provided;
        lastRequest = request.Url;
        lastMethod = request.Method;
        shared::TSchemeContent entry;
        // The query is dropped from the path; without a '?' find gives npos and substr keeps the
        // whole address.
        entry.Path = request.Url.substr(0, request.Url.find('?'));
        // An address containing "missing" leaves the entry without a body, which the tests expect
        // to become a 404.
        if (request.Url.find("missing") == std::string::npos) {
            entry.Size = content.size();
            entry.Body = std::make_unique<shared::TMemoryReader>(content);
        }
        return shared::AnswerContent(request, std::move(entry));
    }};

    MediaServerTest() {
        // The body is larger than the 65536-byte buffer in Exchange, so it takes several reads.
        // The repeating alphabet makes a wrong offset visible: byte 1000 is 'm', since 1000 % 26
        // is 12.
        for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    }

    // Each header line in extra must bring its own line end, because the blank line that ends the
    // headers follows directly. An empty host stands for the server's own address.
    std::string Get(const std::string& path, const std::string& extra = {}, const std::string& method = "GET",
                    std::string host = {}) {
        if (host.empty()) host = "127.0.0.1:" + std::to_string(server.Port());
        std::string secretPath = server.Prefix().substr(server.Prefix().find('/', 7));
        std::string req = method + " " + secretPath + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
        return ExchangeWhileServing(server.Port(), req);
    }
    static std::string Body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }
};

}  // namespace

TEST_F(MediaServerTest, ServesTheWholeEntryWithItsMediaType) {
    EXPECT_EQ(server.Prefix().rfind("http://127.0.0.1:", 0), 0u);
    auto r = Get("site/clips/a%20b.mp4?v=2");
    EXPECT_EQ(lastRequest, "plk://site/clips/a%20b.mp4?v=2");  // the address it stands for, undecoded
    EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(r.find("Content-Type: video/mp4\r\n"), std::string::npos);
    EXPECT_NE(r.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    EXPECT_NE(r.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_EQ(Body(r), content);  // several pieces of the body, written one after the other
}

TEST_F(MediaServerTest, RangesLetPlayersSeek) {
    // Both ends of a range are included, so 1000-1009 is ten bytes.
    auto a = Get("site/song.mp3", "Range: bytes=1000-1009\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
    EXPECT_NE(a.find("Content-Range: bytes 1000-1009/300000\r\n"), std::string::npos);
    EXPECT_EQ(Body(a), content.substr(1000, 10));
    // A range without an end runs to the last byte, here the final ten.
    auto b = Get("site/song.mp3", "Range: bytes=299990-\r\n");
    EXPECT_EQ(Body(b), content.substr(299990));
    // The last valid offset is 299999, so a range starting at 300000 cannot be met.
    auto c = Get("site/song.mp3", "Range: bytes=300000-\r\n");
    EXPECT_EQ(c.rfind("HTTP/1.1 416 ", 0), 0u);
    EXPECT_NE(c.find("Content-Range: bytes */300000\r\n"), std::string::npos);
    // HEAD must announce the full length but send no body.
    auto h = Get("site/song.mp3", {}, "HEAD");
    EXPECT_EQ(lastMethod, "HEAD");
    EXPECT_NE(h.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_EQ(Body(h), "");
}

TEST_F(MediaServerTest, RefusesWhatIsNotItsOwn) {
    auto status = [](const std::string& r) { return r.substr(0, r.find("\r\n")); };
    EXPECT_EQ(status(Get("site/missing.mp4")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status(Get("site/a.mp4", {}, "GET", "evil.example:80")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status(Get("site/a.mp4", {}, "POST")), "HTTP/1.1 405 Method Not Allowed");
    // Get puts the secret path into every request, so this one is written by hand.
    std::string req =
        "GET /not-the-secret/site/a.mp4 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n";
    // The thread borrows server and req, which both outlive it. The loop below has to run before
    // f.get(), since the server answers from this thread.
    auto f = std::async(std::launch::async, [&] { return Exchange(server.Port(), req); });
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(status(f.get()), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(provided, 1);  // only the missing entry reached the content source
}

namespace {

// Opens a connection and sends nothing. The kernel completes the handshake for a listening socket,
// so this returns before the main loop has accepted it. The caller closes the descriptor; -1 means
// failure.
int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : (close(fd), -1);
}

// Runs the main loop until the server has closed fd (end of stream), for at most 10 s.
bool ClosedByServer(int fd) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char c;
    while (std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, FALSE);
        // Zero is an orderly close, and an error such as a reset counts as closed too. EAGAIN only
        // means that nothing has arrived yet, so the wait goes on.
        const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(MediaServerLimits, SilentConnectionsAreClosedAndCapped) {
    // Two connections fill the server, and the 300 ms idle time is far below the 10 s that
    // ClosedByServer waits.
    TMediaServer server(
        [](const shared::THttpRequest& request) {
            shared::TSchemeContent entry;
            entry.Size = 1;
            entry.Body = std::make_unique<shared::TMemoryReader>("x");
            return shared::AnswerContent(request, std::move(entry));
        },
        TMediaServer::TLimits{.maxConnections = 2, .idleMilliseconds = 300});
    const int first = Connect(server.Port());
    const int second = Connect(server.Port());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Let the server take both before the third arrives.
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
    const int third = Connect(server.Port());
    ASSERT_GE(third, 0);
    EXPECT_TRUE(ClosedByServer(third));  // over the cap: closed at once
    EXPECT_TRUE(ClosedByServer(first));  // silent: closed after the idle time
    EXPECT_TRUE(ClosedByServer(second));
    close(first);
    close(second);
    close(third);

    // The closed ones no longer count: a request is answered again.
    const std::string secretPath = server.Prefix().substr(server.Prefix().find('/', 7));
    const std::string req =
        "GET " + secretPath + "site/a.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n";
    EXPECT_EQ(ExchangeWhileServing(server.Port(), req).substr(0, 15), "HTTP/1.1 200 OK");
}
