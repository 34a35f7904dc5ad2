// Round trip of one window.external call through the bridge socket, as the web process makes
// it (encode, write, the UI's main loop answers, read, decode), against a bare socketpair echo
// of the same bytes measured in the same run.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Platform/BridgeServer.h"
#include "Platform/BridgeWire.h"

using namespace pagelark::platform;

static void BM_BridgeCall(benchmark::State& state) {
    TBridgeServer server([](const wire::TCall&) { return wire::TJsValue::Text(u"C:/Users/me/Documents/"); });
    std::atomic<bool> stop = false;
    std::thread loop([&] {
        // The server's sources live on the default context; this thread plays the main thread.
        while (!stop) g_main_context_iteration(nullptr, TRUE);
    });
    int fd = wire::BridgeConnect(server.SocketPath(), server.Token());
    wire::TCallWriter call(1, 23, 1);
    call.Text("notes.txt");
    for (auto _ : state) {
        wire::WriteFrame(fd, call.Body());
        auto reply = wire::ReadFrame(fd);
        benchmark::DoNotOptimize(wire::ReadReply(*reply));
    }
    close(fd);
    stop = true;
    g_main_context_wakeup(nullptr);
    loop.join();
}
BENCHMARK(BM_BridgeCall)->UseRealTime();

static void BM_SocketpairEcho(benchmark::State& state) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::thread echo([&] {
        while (auto f = wire::ReadFrame(sv[1])) wire::WriteFrame(sv[1], *f);
    });
    wire::TCallWriter call(1, 23, 1);
    call.Text("notes.txt");
    for (auto _ : state) {
        wire::WriteFrame(sv[0], call.Body());
        benchmark::DoNotOptimize(wire::ReadFrame(sv[0]));
    }
    close(sv[0]);
    echo.join();
    close(sv[1]);
}
BENCHMARK(BM_SocketpairEcho)->UseRealTime();
