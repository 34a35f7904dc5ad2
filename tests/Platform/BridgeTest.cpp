#include <gtest/gtest.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "Platform/BridgeServer.h"
#include "Platform/BridgeWire.h"
#include "Support/TestSupport.h"

using namespace pagelark::platform;
using pagelark::shared::TJsValue;
using pagelark::test::WaitFor;

namespace {

using namespace std::chrono_literals;

// Runs the main loop until the future is ready (the client runs on its own thread, as the web
// process would, while the main thread answers), or until `bound` has passed.
template <typename T>
bool AwaitFor(std::future<T>& f, std::chrono::steady_clock::duration bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (f.wait_for(0ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(200us);
    }
    return true;
}

template <typename T>
T Await(std::future<T>& f) {
    const bool ready = WaitFor([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                               std::chrono::seconds(30),
                               [] {
                                   if (!g_main_context_iteration(nullptr, FALSE))
                                       std::this_thread::sleep_for(std::chrono::microseconds(200));
                               });
    if (!ready) {
        ADD_FAILURE() << "the client thread did not finish within 30 s";
        std::abort();  // the thread still uses this test's server
    }
    return f.get();
}

// A reply as the host's value, for comparison.
std::optional<TJsValue> AsValue(const std::optional<std::string>& body) {
    auto v = body ? wire::ReadReply(*body) : std::nullopt;
    if (!v) return std::nullopt;
    auto text = [&] { return std::u16string(v->text.begin(), v->text.end()); };  // ASCII in these tests
    switch (v->kind) {
        case TJsValue::TKind::Undefined: return TJsValue::Undefined();
        case TJsValue::TKind::Null: return TJsValue::Null();
        case TJsValue::TKind::Boolean: return TJsValue::Boolean(v->number != 0);
        case TJsValue::TKind::Number: return TJsValue::Number(v->number);
        case TJsValue::TKind::Text: return TJsValue::Text(text());
        case TJsValue::TKind::Other: return TJsValue::Other(text());
        case TJsValue::TKind::Error: return TJsValue::Error(text());
    }
    return std::nullopt;
}

std::optional<TJsValue> Call(int fd, uint64_t page, int32_t id, int args = 0) {
    wire::TCallWriter w(page, id, static_cast<uint32_t>(args));
    for (int i = 0; i < args; ++i) w.Null();
    if (!wire::WriteFrame(fd, w.Body())) return std::nullopt;
    return AsValue(wire::ReadFrame(fd));
}

int ConnectRaw(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(BridgeWire, ACallDecodesStraightIntoHostValues) {
    wire::TCallWriter w(42, 9999, 7);
    w.Undefined();
    w.Null();
    w.Boolean(true);
    w.Number(-2.5);
    w.Text(std::string_view("a\0b\xc3\xa9\xf0\x9f\x98\x80", 9));  // NUL, é and an emoji kept
    w.Text("x\xed\xa0\x80y\xff");                                 // encoded surrogate, stray byte
    w.Other("[object Object]");
    auto call = wire::DecodeCall(w.Body());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->pageId, 42u);
    EXPECT_EQ(call->funcId, 9999);
    const std::vector<TJsValue> expected{TJsValue::Undefined(),
                                         TJsValue::Null(),
                                         TJsValue::Boolean(true),
                                         TJsValue::Number(-2.5),
                                         TJsValue::Text(std::u16string(u"a\0b\u00e9\U0001F600", 6)),
                                         TJsValue::Text(u"x\uFFFD\uFFFD\uFFFDy\uFFFD"),
                                         TJsValue::Other(u"[object Object]")};
    EXPECT_EQ(call->args, expected);
}

TEST(BridgeWire, RepliesKeepEveryKindAndTextWhole) {
    struct TCase {
        TJsValue value;
        TJsValue::TKind kind;
        double number;
        std::string text;
    } cases[] = {
        {TJsValue::Undefined(), TJsValue::TKind::Undefined, 0, ""},
        {TJsValue::Null(), TJsValue::TKind::Null, 0, ""},
        {TJsValue::Boolean(true), TJsValue::TKind::Boolean, 1, ""},
        {TJsValue::Number(1e300), TJsValue::TKind::Number, 1e300, ""},
        {TJsValue::Text(u""), TJsValue::TKind::Text, 0, ""},
        // A lone surrogate becomes U+FFFD and the text goes on after it and after a NUL.
        {TJsValue::Text(std::u16string(u"a\xD800"
                                       u"b\0c",
                                       5)),
         TJsValue::TKind::Text, 0,
         std::string("a\xef\xbf\xbd"
                     "b\0c",
                     7)},
        {TJsValue::Error(u"Unable to create directory"), TJsValue::TKind::Error, 0, "Unable to create directory"},
    };
    std::string reused(100, 'x');  // an earlier, longer reply: replaced, not appended to
    for (const auto& c : cases) {
        const std::string body = wire::EncodeReply(c.value);
        wire::EncodeReply(c.value, reused);
        EXPECT_EQ(reused, body);
        auto v = wire::ReadReply(body);
        ASSERT_TRUE(v) << int(c.kind);
        EXPECT_EQ(v->kind, c.kind);
        EXPECT_EQ(v->number, c.number);
        EXPECT_EQ(v->text, c.text);
        EXPECT_FALSE(wire::ReadReply(body + "x"));  // trailing bytes
    }
}

// A frame far larger than the socket's buffer leaves in several partial writes and arrives
// whole; a reused buffer takes each frame's exact bytes, longer or shorter than what it held.
TEST(BridgeWire, LargeFramesArriveWholeInAReusedBuffer) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string big(5 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
    const std::string frames[] = {big, "short", "", big.substr(7)};
    auto writer = std::async(std::launch::async, [&] {
        for (const auto& f : frames)
            if (!wire::WriteFrame(sv[0], f)) return false;
        return true;
    });
    std::string buffer = "left over";
    for (const auto& f : frames) {
        ASSERT_TRUE(wire::ReadFrame(sv[1], buffer));
        EXPECT_TRUE(buffer == f) << "frame of " << f.size() << " bytes arrived as " << buffer.size();
    }
    EXPECT_TRUE(writer.get());
    close(sv[0]);
    EXPECT_FALSE(wire::ReadFrame(sv[1], buffer));  // end of stream
    close(sv[1]);
}

TEST(BridgeWire, MalformedBodiesAreRejected) {
    wire::TCallWriter w(1, 11, 1);
    w.Text("notes.txt");
    const std::string good = w.Body();
    for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(wire::DecodeCall(good.substr(0, cut))) << cut;
    EXPECT_FALSE(wire::DecodeCall(good + "x"));  // trailing bytes
    std::string hugeCount = good.substr(0, 12) + std::string("\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(wire::DecodeCall(hugeCount));
    EXPECT_FALSE(wire::ReadReply(std::string(1, char(7))));  // unknown kind
    EXPECT_FALSE(
        wire::ReadReply(std::string("\x04\x05\x00\x00\x00"
                                    "abc",
                                    8)));  // text shorter than its length
}

TEST(BridgeServer, AnswersCallsFromAClientWithTheToken) {
    TBridgeServer server([](const wire::TCall& c) {
        if (c.funcId == 2) throw std::runtime_error("Unable to create directory");
        return TJsValue::Text(u"page " + std::u16string(1, char16_t(u'0' + c.pageId)) + u" args " +
                              std::u16string(1, char16_t(u'0' + c.args.size())));
    });
    struct stat st {};
    ASSERT_EQ(stat(server.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto f = std::async(std::launch::async, [&] {
        int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
        auto a = Call(fd, 7, 1, 2);
        auto b = Call(fd, 7, 2);
        auto c = Call(fd, 8, 1);  // the connection stays usable after an error
        close(fd);
        return std::vector{a, b, c};
    });
    auto r = Await(f);
    EXPECT_EQ(r[0], TJsValue::Text(u"page 7 args 2"));
    EXPECT_EQ(r[1], TJsValue::Error(u"Unable to create directory"));
    EXPECT_EQ(r[2], TJsValue::Text(u"page 8 args 0"));
}

TEST(BridgeServer, RefusesAWrongTokenAndMalformedCalls) {
    std::atomic<int> calls = 0;
    TBridgeServer server([&](const wire::TCall&) {
        ++calls;
        return TJsValue::Undefined();
    });
    auto f = std::async(std::launch::async, [&] {
        std::string wrong = server.Token();
        wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
        int bad = wire::BridgeConnect(server.SocketPath(), wrong);
        auto refused = bad >= 0 ? Call(bad, 1, 1) : std::nullopt;
        if (bad >= 0) close(bad);
        int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
        wire::WriteFrame(fd, "garbage");
        auto dropped = wire::ReadFrame(fd);
        close(fd);
        return refused.has_value() || dropped.has_value();
    });
    EXPECT_FALSE(Await(f));
    EXPECT_EQ(calls, 0);
}

TEST(BridgeServer, SilentPeersNeitherStallCallsNorStay) {
    // Peers that connect and send nothing, or stop inside the token, must not hold up the main
    // loop: the web process's call is answered while they wait (each used to stall the loop
    // for 5 s, so three of them took 15 s), and they are dropped once the hello time is over.
    TBridgeServer server([](const wire::TCall&) { return TJsValue::Text(u"answered"); });
    int silent[3];
    for (int& fd : silent) fd = ConnectRaw(server.SocketPath());
    ASSERT_GE(silent[0], 0);
    const std::string partial = std::string("\x20\x00\x00\x00", 4) + server.Token().substr(0, 5);
    ASSERT_EQ(send(silent[2], partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);  // the server takes them in

    auto f = std::async(std::launch::async, [&] {
        int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
        auto v = Call(fd, 1, 1);
        close(fd);
        return v;
    });
    ASSERT_TRUE(AwaitFor(f, 4s)) << "a silent peer held up the main loop";
    EXPECT_EQ(f.get(), TJsValue::Text(u"answered"));

    auto dropped = std::async(std::launch::async, [&] {
        for (int fd : silent) {
            char c;
            if (recv(fd, &c, 1, 0) != 0) return false;  // end of stream: the server closed it
        }
        return true;
    });
    EXPECT_TRUE(Await(dropped));
    for (int fd : silent) close(fd);
}

TEST(BridgeServer, ASlowCallKeepsTheLoopRunningAndIsMarkedAnswering) {
    // The first call waits in a nested main loop (as a dialog would); meanwhile a second web
    // process's call is answered and the first page counts as being answered.
    std::atomic<bool> release = false;
    std::atomic<bool> slowStarted = false;
    TBridgeServer* self = nullptr;
    bool answeringSeen = false;
    TBridgeServer server([&](const wire::TCall& c) {
        if (c.funcId == 1) {
            slowStarted = true;
            while (!release) g_main_context_iteration(nullptr, TRUE);
            return TJsValue::Text(u"slow");
        }
        answeringSeen = self->IsAnswering(1) && !self->IsAnswering(3);
        release = true;
        return TJsValue::Text(u"fast");
    });
    self = &server;
    auto slow = std::async(std::launch::async, [&] {
        int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
        auto v = Call(fd, 1, 1);
        close(fd);
        return v;
    });
    auto fast = std::async(std::launch::async, [&] {
        // The second call goes out only once the first is being answered.
        if (!WaitFor([&] { return slowStarted.load(); })) return std::optional<TJsValue>();
        int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
        auto v = Call(fd, 2, 2);
        close(fd);
        return v;
    });
    EXPECT_EQ(Await(fast), TJsValue::Text(u"fast"));
    EXPECT_EQ(Await(slow), TJsValue::Text(u"slow"));
    EXPECT_TRUE(answeringSeen);
    EXPECT_FALSE(server.IsAnswering(1));
    EXPECT_FALSE(server.IsAnswering(2));
}

TEST(BridgeServer, RemovesItsFolderWhenDestroyed) {
    std::string folder;
    {
        TBridgeServer server([](const wire::TCall&) { return TJsValue::Undefined(); });
        folder = server.Folder();
        auto f =
            std::async(std::launch::async, [&] { return wire::BridgeConnect(server.SocketPath(), server.Token()); });
        int fd = Await(f);
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (server.ConnectionCount() == 0 && std::chrono::steady_clock::now() < until)
            g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(server.ConnectionCount(), 1u);
        close(fd);
    }
    EXPECT_FALSE(g_file_test(folder.c_str(), G_FILE_TEST_EXISTS));
}
