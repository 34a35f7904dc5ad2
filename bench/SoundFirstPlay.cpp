// How long the first appPlayWav of a process keeps the page waiting: the first PlaySound call,
// each in a fresh process (forked before GStreamer is touched), against doing the same work
// before returning (start GStreamer, build and preroll the pipeline), which is what the call
// waited for when it prerolled before answering. The sink is the silent clocked one.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Sound.h"

namespace {

std::string Wav(uint32_t samples) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::string w = "RIFF";
    le(w, 36 + samples * 2, 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);
    le(w, 1, 2);
    le(w, 8000, 4);
    le(w, 16000, 4);
    le(w, 2, 2);
    le(w, 16, 2);
    w += "data";
    le(w, samples * 2, 4);
    w.append(samples * 2, '\0');
    return w;
}

// Runs fn in a fresh child and returns the seconds it reported.
template <class Fn>
double InChild(Fn fn) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        [[maybe_unused]] auto n = write(fds[1], &s, sizeof s);
        _exit(0);
    }
    close(fds[1]);
    double s = -1;
    [[maybe_unused]] auto n = read(fds[0], &s, sizeof s);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return s;
}

void BM_FirstPlaySound(benchmark::State& state) {
    setenv("PAGELARK_AUDIO_SINK", "fakesink sync=true", 1);
    const std::string wav = Wav(8000);
    for (auto _ : state) state.SetIterationTime(InChild([&] { pagelark::platform::PlaySound(wav, false); }));
}

void BM_StartAndPrerollBeforeReturning(benchmark::State& state) {
    const std::string wav = Wav(8000);
    for (auto _ : state) {
        state.SetIterationTime(InChild([&] {
            gst_init(nullptr, nullptr);
            GstElement* p = gst_parse_launch(
                "giostreamsrc name=src ! wavparse ! audioconvert ! audioresample ! fakesink sync=true", nullptr);
            GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
            GBytes* bytes = g_bytes_new(wav.data(), wav.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            g_object_set(src, "stream", stream, nullptr);
            gst_element_set_state(p, GST_STATE_PAUSED);
            gst_element_get_state(p, nullptr, nullptr, 5 * GST_SECOND);
        }));
    }
}

BENCHMARK(BM_FirstPlaySound)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StartAndPrerollBeforeReturning)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

}  // namespace
