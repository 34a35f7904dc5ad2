// Copy-out of a 1 GiB appended archive: the container's ExtractZipFromFile with its
// 10240-byte blocks and with 1 MiB blocks, against `cp` of the same number of bytes.
// Run: build/bench/bench_copyout --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "ExeUtils/ExeUtils.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using pagelark::exeutils::TExeUtils;

namespace {

constexpr uint64_t kArchiveSize = 1ull << 30;

struct Fixture {
    fs::path dir, packed, plain;
    Fixture() {
        dir = fs::temp_directory_path() / ("pagelark-copyout-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        packed = dir / "packed";
        plain = dir / "plain.zip";
        fs::copy_file("/bin/true", packed);
        std::ofstream a(packed, std::ios::binary | std::ios::app), b(plain, std::ios::binary);
        std::vector<uint64_t> block(1 << 17);
        uint64_t x = 88172645463325252ull;
        for (uint64_t done = 0; done < kArchiveSize; done += block.size() * 8) {
            for (auto& v : block) {  // xorshift: cheap bytes that no file system can compress
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                v = x;
            }
            a.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
            b.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& Files() {
    static Fixture f;
    return f;
}

void BM_CopyOut(benchmark::State& state) {
    Fixture& f = Files();
    const fs::path out = f.dir / "out.zip";
    for (auto _ : state) {
        if (state.range(0) == 0) {
            std::string cmd = "cp '" + f.plain.string() + "' '" + out.string() + "'";
            if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
        } else {
            TExeUtils exe;
            exe.ExtractZipFromFile(f.packed.string(), out.string(), static_cast<size_t>(state.range(0)));
        }
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveSize));
}

}  // namespace

// Argument: 0 = cp, otherwise the copy buffer size.
BENCHMARK(BM_CopyOut)->Arg(0)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
