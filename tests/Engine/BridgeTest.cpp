/*
 * Checks the bridge's wire encoding by itself, then a live server answering clients over its
 * socket. Each server test builds a TBridgeServer around a handler and runs the client in a
 * std::async thread, while the main thread pumps the GLib loop in Await, since calls are answered
 * from that loop. A client connects with the server's path and token, exchanges frames through
 * Call, and hands its results back through the future to be compared on the main thread.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "Platform/BridgeServer.h"
#include "Platform/BridgeWire.h"
#include "Support/TestSupport.h"

using namespace pagelark::platform;
using pagelark::test::WaitFor;
using wire::TValue;

namespace {

// Runs the main loop until the future is ready (the client runs on its own thread, as the web
// process would, while the main thread answers).
template <typename T>
T Await(std::future<T>& f) {
    const bool ready = WaitFor([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                               std::chrono::seconds(30), [] {
                                   // A non-blocking iteration, so the future and the timeout are
                                   // looked at again even when no event arrives; the short sleep
                                   // keeps an idle loop from spinning.
                                   if (!g_main_context_iteration(nullptr, FALSE))
                                       std::this_thread::sleep_for(std::chrono::microseconds(200));
                               });
    if (!ready) {
        ADD_FAILURE() << "the client thread did not finish within 30 s";
        // Unwinding would not help either: a future from std::async waits for its thread when
        // destroyed, and with the loop no longer pumped that could hang.
        std::abort();  // the thread still uses this test's server
    }
    return f.get();
}

// One round trip, blocking the calling thread. Empty when the write fails, no reply frame comes,
// or the reply does not decode, so a refused client shows up as nullopt.
std::optional<TValue> Call(int fd, const wire::TCall& call) {
    if (!wire::WriteFrame(fd, wire::EncodeCall(call))) return std::nullopt;
    auto body = wire::ReadFrame(fd);
    return body ? wire::DecodeValue(*body) : std::nullopt;
}

}  // namespace

TEST(BridgeWire, CallsAndValuesSurviveEncoding) {
    // The explicit length of 5 keeps the embedded NUL and the two-byte UTF-8 character; without it
    // the string would end after "a".
    wire::TCall call{42, 9999,
                     {TValue::Undefined(), TValue::Null(), TValue::Bool(true), TValue::Number(-2.5),
                      TValue::String(std::string("a\0b\xc3\xa9", 5)), TValue::Other("[object Object]")}};
    EXPECT_EQ(wire::DecodeCall(wire::EncodeCall(call)), call);
    for (const auto& v : {TValue::Error("boom"), TValue::String(""), TValue::Number(1)})
        EXPECT_EQ(wire::DecodeValue(wire::EncodeValue(v)), v);
}

TEST(BridgeWire, MalformedBodiesAreRejected) {
    std::string good = wire::EncodeCall({1, 11, {TValue::String("notes.txt")}});
    // Tries each proper prefix, from the empty body up to one byte short.
    for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(wire::DecodeCall(good.substr(0, cut))) << cut;
    EXPECT_FALSE(wire::DecodeCall(good + "x"));  // trailing bytes
    // Keeps the first 12 bytes, then claims 2147483647 arguments (ff ff ff 7f, little-endian) with
    // none following.
    std::string hugeCount = good.substr(0, 12) + std::string("\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(wire::DecodeCall(hugeCount));
    EXPECT_FALSE(wire::DecodeValue(std::string(1, char(7))));  // unknown kind
}

TEST(BridgeServer, AnswersCallsFromAClientWithTheToken) {
    TBridgeServer server([](const wire::TCall& c) {
        // An exception from the handler reaches the client as an Error value carrying its message.
        if (c.funcId == 2) throw std::runtime_error("Unable to create directory");
        return TValue::String("page " + std::to_string(c.pageId) + " args " + std::to_string(c.args.size()));
    });
    struct stat st{};
    ASSERT_EQ(stat(server.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto f = std::async(std::launch::async, [&] {
        int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
        auto a = Call(fd, {7, 1, {TValue::Null(), TValue::Bool(false)}});
        auto b = Call(fd, {7, 2, {}});
        auto c = Call(fd, {8, 1, {}});  // the connection stays usable after an error
        close(fd);
        return std::vector{a, b, c};
    });
    auto r = Await(f);
    EXPECT_EQ(r[0], TValue::String("page 7 args 2"));
    EXPECT_EQ(r[1], TValue::Error("Unable to create directory"));
    EXPECT_EQ(r[2], TValue::String("page 8 args 0"));
}

TEST(BridgeServer, RefusesAWrongTokenAndMalformedCalls) {
    std::atomic<int> calls = 0;
    TBridgeServer server([&](const wire::TCall&) { ++calls; return TValue::Undefined(); });
    auto f = std::async(std::launch::async, [&] {
        std::string wrong = server.Token();
        // Changes one character, so the token keeps its length but is sure to differ.
        wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
        int bad = wire::BridgeConnect(server.SocketPath(), wrong);
        // Refusal may show as a failed connect or as a call without a reply; both leave this
        // empty.
        auto refused = bad >= 0 ? Call(bad, {1, 1, {}}) : std::nullopt;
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

TEST(BridgeServer, ASlowCallKeepsTheLoopRunningAndIsMarkedAnswering) {
    // The first call waits in a nested main loop (as a dialog would); meanwhile a second web
    // process's call is answered and the first page counts as being answered.
    std::atomic<bool> release = false;
    std::atomic<bool> slowStarted = false;
    TBridgeServer* self = nullptr;
    // A plain bool will do, as the handler and the final check both run on the main thread.
    bool answeringSeen = false;
    TBridgeServer server([&](const wire::TCall& c) {
        if (c.funcId == 1) {
            slowStarted = true;
            while (!release) g_main_context_iteration(nullptr, TRUE);
            return TValue::String("slow");
        }
        answeringSeen = self->IsAnswering(1) && !self->IsAnswering(3);
        release = true;
        return TValue::String("fast");
    });
    // The handler needs the server it is passed to, so the pointer is set before either client
    // starts.
    self = &server;
    auto slow = std::async(std::launch::async, [&] {
        int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
        auto v = Call(fd, {1, 1, {}});
        close(fd);
        return v;
    });
    auto fast = std::async(std::launch::async, [&] {
        // The second call goes out only once the first is being answered.
        if (!WaitFor([&] { return slowStarted.load(); })) return std::optional<TValue>();
        int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
        auto v = Call(fd, {2, 2, {}});
        close(fd);
        return v;
    });
    // Pumping for the fast reply also dispatches the slow call, whose nested loop then answers the
    // fast one.
    EXPECT_EQ(Await(fast), TValue::String("fast"));
    EXPECT_EQ(Await(slow), TValue::String("slow"));
    EXPECT_TRUE(answeringSeen);
    EXPECT_FALSE(server.IsAnswering(1));
    EXPECT_FALSE(server.IsAnswering(2));
}

TEST(BridgeServer, RemovesItsFolderWhenDestroyed) {
    std::string folder;
    {
        TBridgeServer server([](const wire::TCall&) { return TValue::Undefined(); });
        folder = server.Folder();
        auto f = std::async(std::launch::async, [&] { return wire::BridgeConnect(server.SocketPath(), server.Token()); });
        int fd = Await(f);
        // The client's connect can return before the server has counted it, so the loop gets up to
        // 50 turns to do so.
        for (int i = 0; i < 50 && server.ConnectionCount() == 0; ++i) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(server.ConnectionCount(), 1u);
        // No loop iteration follows, so the server is destroyed while still holding this
        // connection.
        close(fd);
    }
    EXPECT_FALSE(g_file_test(folder.c_str(), G_FILE_TEST_EXISTS));
}
