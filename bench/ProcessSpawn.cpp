// Running a program and waiting for it ('/bin/true'): the runtime's RunAndWait and
// TSysUtils::ExecAndWait (appExecAndWait below the bridge) against a bare posix_spawn +
// waitpid, and against GLib's spawn (the way programs were started before). The argument is
// resident memory in MiB held by the process, since the runtime runs inside the browser's UI
// process, whose size makes copying the address space (fork) costly.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Processes.h"
#include "Shared/SysUtils.h"

extern char** environ;

namespace {

void HoldResident(size_t mib) {
    static std::vector<std::unique_ptr<char[]>> held;
    static size_t heldMib = 0;
    while (heldMib < mib) {
        auto block = std::make_unique<char[]>(size_t{1} << 20);
        std::memset(block.get(), 1, size_t{1} << 20);
        held.push_back(std::move(block));
        ++heldMib;
    }
}

void BM_BarePosixSpawnWait(benchmark::State& state) {
    HoldResident(static_cast<size_t>(state.range(0)));
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

void BM_RunAndWait(benchmark::State& state) {
    HoldResident(static_cast<size_t>(state.range(0)));
    const std::vector<std::string> argv{"/bin/true"};
    for (auto _ : state) {
        if (!pagelark::platform::RunAndWait(argv, {}, false).Exited) state.SkipWithError("run");
    }
}

void BM_ExecAndWait(benchmark::State& state) {
    HoldResident(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (!pagelark::shared::TSysUtils::ExecAndWait("/bin/true", 1)) state.SkipWithError("exec");
    }
}

void BM_GLibSpawnSync(benchmark::State& state) {
    HoldResident(static_cast<size_t>(state.range(0)));
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    for (auto _ : state) {
        gint status = 0;
        if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status,
                          nullptr))
            state.SkipWithError("g_spawn_sync");
    }
}

// Resident memory first grows with the argument, so each size runs all four in turn.
#define SPAWN_BENCH(fn) BENCHMARK(fn)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly()
SPAWN_BENCH(BM_BarePosixSpawnWait);
SPAWN_BENCH(BM_RunAndWait);
SPAWN_BENCH(BM_ExecAndWait);
SPAWN_BENCH(BM_GLibSpawnSync);
#undef SPAWN_BENCH
#define SPAWN_BENCH_BIG(fn)             \
    BENCHMARK(fn)                       \
        ->Name(#fn "/resident_MiB:400") \
        ->Arg(400)                      \
        ->Unit(benchmark::kMicrosecond) \
        ->Repetitions(5)                \
        ->ReportAggregatesOnly()
SPAWN_BENCH_BIG(BM_BarePosixSpawnWait);
SPAWN_BENCH_BIG(BM_RunAndWait);
SPAWN_BENCH_BIG(BM_ExecAndWait);
SPAWN_BENCH_BIG(BM_GLibSpawnSync);

}  // namespace
