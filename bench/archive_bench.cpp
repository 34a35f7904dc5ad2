// Designated initializers name only the fields a benchmark changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Extraction of a large deflated, encrypted entry, and opening and searching an archive of
// 100 000 entries. Each group carries a baseline measured in the same run: plain zlib inflate
// of the same data, and a std::unordered_map lookup of the same names.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unordered_map>

#include "Archive/AbZipKit.h"
#include "Archive/ZipWriter.h"

using namespace pagelark;

namespace {

const char kPassword[] = "9d8LYyYXOyY=CJ8jUMMbVBn9ar9vVJAcnoJD";

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("plk-bench-" + std::to_string(::getpid()) + "-" + name)).string();
}

// Text-like content compressing about 3:1, similar to scripts and pages.
std::string SiteLikeContent(size_t n) {
    std::mt19937 rng(42);
    static const char* words[] = {"function", "var",  "return", "document", "window",          "<div class=\"", "\">",
                                  "</div>\n", "if (", ") {\n",  "}\n",      "getElementById(", "0123456789"};
    std::string s;
    s.reserve(n + 64);
    while (s.size() < n) {
        s += words[rng() % std::size(words)];
        s += static_cast<char>('a' + rng() % 26);
        s += static_cast<char>('a' + rng() % 26);
        s += ' ';
    }
    s.resize(n);
    return s;
}

struct BigEntry {
    std::string Path = TempPath("big.zip");
    std::string Raw;  // the deflate stream, unencrypted, for the baseline
    uint64_t Size = 64u << 20;
    BigEntry() {
        const std::string content = SiteLikeContent(Size);
        archive::WriteZip(Path, {{.Name = "big.js", .Data = content}}, {.Password = kPassword, .Level = 6});
        // The same stream without encryption, for the inflate-only baseline.
        const std::string plain = TempPath("big-plain.zip");
        archive::WriteZip(plain, {{.Name = "big.js", .Data = content}}, {.Level = 6});
        std::ifstream f(plain, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        archive::TAbZipKit kit;
        kit.SetFileName(plain);
        const auto& item = kit.Item(0);
        Raw = bytes.substr(30 + item.RawName.size(), item.CompressedSize);
        std::filesystem::remove(plain);
    }
    ~BigEntry() { std::filesystem::remove(Path); }
};

BigEntry& Big() {
    static BigEntry e;
    return e;
}

void BM_ExtractEncryptedDeflate(benchmark::State& state) {
    auto& big = Big();
    archive::TAbZipKit kit;
    kit.Password = kPassword;
    kit.SetFileName(big.Path);
    for (auto _ : state) {
        shared::TMemoryStream out;
        kit.ExtractItemToStream(0, out);
        if (static_cast<uint64_t>(out.Size()) != big.Size) state.SkipWithError("short output");
        benchmark::DoNotOptimize(out.Bytes().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big.Size));
}
BENCHMARK(BM_ExtractEncryptedDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: zlib raw inflate of the same stream from memory into a new buffer of the right
// size, without reading the file, decrypting or computing the CRC.
void BM_BaselineZlibInflate(benchmark::State& state) {
    auto& big = Big();
    for (auto _ : state) {
        std::string out(big.Size, '\0');
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = reinterpret_cast<Bytef*>(big.Raw.data());
        z.avail_in = static_cast<uInt>(big.Raw.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big.Size));
}
BENCHMARK(BM_BaselineZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kManyEntries = 100'000;

std::string EntryName(int i) { return "site/folder" + std::to_string(i % 100) + "/page" + std::to_string(i) + ".html"; }

struct ManyEntries {
    std::string Path = TempPath("many.zip");
    ManyEntries() {
        std::vector<archive::TZipSource> entries;
        entries.reserve(kManyEntries);
        for (int i = 0; i < kManyEntries; ++i)
            entries.push_back({.Name = EntryName(i), .Data = "<p>" + std::to_string(i) + "</p>"});
        archive::WriteZip(Path, entries, {.Password = kPassword, .Level = 1});
    }
    ~ManyEntries() { std::filesystem::remove(Path); }
};

ManyEntries& Many() {
    static ManyEntries m;
    return m;
}

void BM_Open100kEntries(benchmark::State& state) {
    auto& many = Many();
    for (auto _ : state) {
        archive::TAbZipKit kit;
        kit.SetFileName(many.Path);
        benchmark::DoNotOptimize(kit.Count());
    }
    state.SetItemsProcessed(state.iterations() * kManyEntries);
}
BENCHMARK(BM_Open100kEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::string> Queries() {
    std::vector<std::string> q;
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i) {
        std::string name = EntryName(static_cast<int>(rng() % kManyEntries));
        if (i % 2)
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (i % 8 == 0) name += "x";  // a miss
        q.push_back(std::move(name));
    }
    return q;
}

void BM_FindFile100kEntries(benchmark::State& state) {
    archive::TAbZipKit kit;
    kit.SetFileName(Many().Path);
    const auto queries = Queries();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(kit.FindFile(queries[i++ & 4095]));
}
BENCHMARK(BM_FindFile100kEntries);

// Baseline: std::unordered_map keyed by the upper-cased name, with the query upper-cased per
// lookup as the folding index has to do.
void BM_BaselineUnorderedMapLookup(benchmark::State& state) {
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < kManyEntries; ++i) {
        std::string n = EntryName(i);
        for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        map[n] = i;
    }
    const auto queries = Queries();
    size_t i = 0;
    std::string key;
    for (auto _ : state) {
        key = queries[i++ & 4095];
        for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        auto it = map.find(key);
        benchmark::DoNotOptimize(it == map.end() ? -1 : it->second);
    }
}
BENCHMARK(BM_BaselineUnorderedMapLookup);

}  // namespace
