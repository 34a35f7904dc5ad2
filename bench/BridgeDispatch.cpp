// Cost of one window.external call through the bridge with a host that does nothing,
// against calling the host operation directly (the baseline of the same run).
#include <benchmark/benchmark.h>

#include <vector>

#include "Platform/BridgeWire.h"
#include "Shared/BrowserJs.h"
#include "Shared/GlobalMainForm.h"
#include "Shared/JsConstants.h"

namespace {

using namespace pagelark::shared;

// Times the layers a script call passes through, one benchmark per layer: the bare host method,
// the name lookup, ExecuteFunction with a known id, lookup plus execution, and a very large text
// message decoded, executed and encoded again. The small cases share one host whose answers are
// constants or its own argument, so what is measured is dispatch and value conversion, not file or
// system work. Each TBrowserJs and each argument list held in a variable is built before its timed
// loop, which keeps setup out of the figures. The two bulk cases take their bytes from the same
// builder, so their throughputs can be compared directly.
class TTrivialHost final : public TGlobalMainForm {
public:
    bool IsRuntime() override { return true; }
    std::u16string ReadFile(const std::u16string& p) override { return p; }
    // Tests only that the text is non-empty, so "data/notes.txt" gives true without touching the
    // disk.
    bool DoFileExists(const std::u16string& p) override { return !p.empty(); }
    bool CreateDir(const std::u16string&) override { return true; }
    bool RemoveFile(const std::u16string&) override { return true; }
    bool DirExists(const std::u16string&) override { return true; }
    void WriteFile(const std::u16string&, const std::u16string&) override {}
    bool OpenFile(const std::u16string&) override { return true; }
    bool OpenFileWith(const std::u16string&, const std::u16string&) override { return true; }
    bool PlayWavSound(const std::u16string&, bool) override { return true; }
    bool HandleDownloableFiles(const std::u16string&) override { return false; }
    bool WriteRegistry(const std::u16string&, const std::u16string&, const std::u16string&) override { return true; }
    std::u16string ReadRegistry(const std::u16string&, const std::u16string&) override { return {}; }
    bool RemoveRegistry(const std::u16string&, const std::u16string&) override { return true; }
    std::u16string GetPCName() override { return u"host"; }
    std::u16string GetPCUserName() override { return u"user"; }
    std::u16string GetUserDocsDir() override { return u"/home/user/Documents/"; }
    int32_t GetZoomLevel() override { return 100; }
    void SetZoomLevel(int32_t) override {}
    bool ExecAndWait(const std::u16string&, uint16_t) override { return true; }
    std::u16string GetCmdOutput(const std::u16string&, const std::u16string&, uint16_t) override { return {}; }
};

TTrivialHost gHost;

void BM_DirectHostCall(benchmark::State& state) {
    TGlobalMainForm* host = &gHost;
    const std::u16string path = u"data/notes.txt";
    for (auto _ : state) {
        // Made inside the loop on purpose: moved outside, the baseline would lose the cost of one
        // string copy per call.
        std::u16string copy = path;  // the bridge also copies the argument text
        benchmark::DoNotOptimize(host->DoFileExists(copy));
    }
}
BENCHMARK(BM_DirectHostCall);

void BM_LookupByName(benchmark::State& state) {
    // The lookup is static, so neither a host nor a TBrowserJs takes part in this figure.
    for (auto _ : state) benchmark::DoNotOptimize(TBrowserJs::FunctionIDByName(u"APPGETCMDOUTPUT"));
}
BENCHMARK(BM_LookupByName);

void BM_ExecuteFileExists(benchmark::State& state) {
    // Built once, so the loop pays for reading the argument but not for creating it.
    const std::vector<TJsValue> args{TJsValue::Text(u"data/notes.txt")};
    TBrowserJs js(&gHost);
    for (auto _ : state) benchmark::DoNotOptimize(js.ExecuteFunction(nullptr, jsid::appFileExists, args));
}
BENCHMARK(BM_ExecuteFileExists);

void BM_ExecuteReadFile(benchmark::State& state) {
    const std::vector<TJsValue> args{TJsValue::Text(u"data/notes.txt")};
    TBrowserJs js(&gHost);
    for (auto _ : state) benchmark::DoNotOptimize(js.ExecuteFunction(nullptr, jsid::appReadFile, args));
}
BENCHMARK(BM_ExecuteReadFile);

void BM_ExecuteGetZoomLevel(benchmark::State& state) {
    TBrowserJs js(&gHost);
    for (auto _ : state) benchmark::DoNotOptimize(js.ExecuteFunction(nullptr, jsid::appGetZoomLevel, {}));
}
BENCHMARK(BM_ExecuteGetZoomLevel);

void BM_LookupAndExecuteWithNumberArgument(benchmark::State& state) {
    const std::vector<TJsValue> args{TJsValue::Number(42)};
    TBrowserJs js(&gHost);
    // The name is resolved again on every pass, so each iteration pays for lookup and execution
    // together.
    for (auto _ : state)
        benchmark::DoNotOptimize(js.ExecuteFunction(nullptr, TBrowserJs::FunctionIDByName(u"appReadFile"), args));
}
BENCHMARK(BM_LookupAndExecuteWithNumberArgument);

// Bulk text through the UI process's half of the bridge: a 20-million-character SayHello
// argument (mixed ASCII and non-ASCII, as UTF-8 on the wire) decoded, dispatched and its reply
// encoded, against copying the same bytes twice (the least any answer must do).
std::string BulkCallBody() {
    // 36 ASCII characters plus one of two bytes and one of three: 38 characters, but 41 bytes.
    std::string unit = "abcdefghijklmnopqrstuvwxyz0123456789\xc3\xa9\xe4\xb8\xad";  // 38 characters
    std::string text;
    // Integer division gives 526315 repeats, so the text has 19,999,970 characters in 21,578,915
    // bytes. The extra unit in the reservation keeps the appends below from reallocating.
    text.reserve(unit.size() * (20'000'000 / 38 + 1));
    for (int i = 0; i < 20'000'000 / 38; ++i) text += unit;
    pagelark::platform::wire::TCallWriter call(1, jsid::SayHello, 1);
    call.Text(text);
    return call.Body();
}

void BM_SayHello20MCharacters(benchmark::State& state) {
    const std::string body = BulkCallBody();
    TBrowserJs js(nullptr);  // SayHello needs no host
    for (auto _ : state) {
        // Decoding belongs inside the loop because it is part of the cost of answering; every pass
        // starts again from the same untouched body.
        auto call = pagelark::platform::wire::DecodeCall(body);
        const TJsValue reply = js.ExecuteFunction(nullptr, call->funcId, call->args);
        benchmark::DoNotOptimize(pagelark::platform::wire::EncodeReply(reply));
    }
    // Counts only the incoming body, once per pass, although a reply is produced too. The copy
    // baseline counts the same way, so the two rates stay comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_SayHello20MCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopySameBytesTwice(benchmark::State& state) {
    const std::string body = BulkCallBody();
    for (auto _ : state) {
        // The first copy stands for taking the message in, the second for giving the answer out;
        // std::string copies do not share storage, so the bytes really are duplicated twice.
        std::string in = body;
        std::string out = in;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_CopySameBytesTwice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
