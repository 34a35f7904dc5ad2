// Host calls as a page sees them, in the packed runtime: the round trip of a call that does
// nothing (appIsRuntime, 1000 calls) and appExecAndWait('/bin/true') (200 calls), medians of
// batch means taken by the page with performance.now(); against a bare posix_spawn + waitpid of
// '/bin/true' in this process, measured in the same run. Needs a display:
//   tests/E2E/run-under-x.sh build/bench/bench_RuntimeHostCalls
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "RuntimeSupport.h"

using namespace e2e;

namespace {

void BM_RuntimeHostCalls(benchmark::State& state) {
    for (auto _ : state) {
        TPackedApp app(
            "bench-app",
            {{"index.html",
              ReportPage("function median(a) { a.sort(function (x, y) { return x - y; }); return a[a.length >> 1]; }\n"
                         // The page's clock ticks in whole milliseconds: each sample
                         // is the mean of a batch of calls.
                         "function sample(batches, size, call) {\n"
                         "  var out = [];\n"
                         "  for (var b = 0; b < batches; b++) {\n"
                         "    var t = performance.now();\n"
                         "    for (var i = 0; i < size; i++) call();\n"
                         "    out.push((performance.now() - t) / size);\n"
                         "  }\n"
                         "  return median(out);\n"
                         "}\n"
                         "window.onload = function () {\n"
                         "  var call = sample(20, 50, function () { ext.appIsRuntime(); });\n"
                         "  var exec = sample(20, 10, function () { ext.appExecAndWait('/bin/true'); });\n"
                         "  report(call + ' ' + exec);\n"
                         "};")}},
            Settings("AppTitle=Bench\n"));
        app.Start({app.Out("report.txt").string()});
        if (!WaitFor([&] { return fs::exists(app.Out("report.txt")); }, 120s)) {
            state.SkipWithError("no report");
            return;
        }
        double callMs = 0, execMs = 0;
        std::istringstream(ReadText(app.Out("report.txt"))) >> callMs >> execMs;
        state.SetIterationTime(execMs / 1000);
        state.counters["host_call_median_us"] = callMs * 1000;
        state.counters["exec_true_median_us"] = execMs * 1000;
        app.Signal(SIGTERM);
        app.Wait(20s);
    }
}

void BM_BarePosixSpawnWait(benchmark::State& state) {
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

BENCHMARK(BM_BarePosixSpawnWait)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_RuntimeHostCalls)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BarePosixSpawnWait)
    ->Name("BM_BarePosixSpawnWait_after")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

}  // namespace
