// Serving benchmarks: one plk: request (scheme component, resolution, extraction, template
// expansion) for pages of 10 KiB, 100 KiB and 1 MiB, with and without directives, against a
// raw inflate of the same bytes; and start-up of the site object from a packed executable with
// a 100 MiB archive against "cp" of that executable.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <optional>
#include <vector>

#include "Archive/AbZipKit.h"
#include "Archive/ZipWriter.h"
#include "BuildConfig.h"
#include "ExeUtils/ExeUtils.h"
#include "Runtime/ExeHtmlSite.h"
#include "Runtime/RequestResolver.h"
#include "Shared/InternetProtocol.h"

namespace fs = std::filesystem;
using namespace pagelark;

namespace {

// The folder is made on the first call and the same path is returned from then on. mkdtemp
// replaces the X's in place, so pattern has to be a writable array.
const fs::path& WorkDir() {
    static const fs::path dir = [] {
        char pattern[] = "/tmp/pagelark-serve-bench-XXXXXX";
        return fs::path(mkdtemp(pattern));
    }();
    return dir;
}

// HTML-like text of the given size; with directives, one every 2 KiB naming one of four
// 256-byte fragments.
std::string Page(size_t size, bool directives) {
    static constexpr std::string_view kLine = "<p class=\"para\">Lorem ipsum dolor sit amet, consectetur.</p>\n";
    std::string page;
    int n = 0;
    while (page.size() < size) {
        // n counts the directives written so far, so the next is due once the page passes (n + 1)
        // * 2048 bytes. Lines are 61 bytes, so the first lands at 34 * 61 = 2074, and a 10 KiB
        // page gets four, part0 to part3.
        if (directives && page.size() / 2048 > static_cast<size_t>(n)) {
            page += "<!--template:part" + std::to_string(n++ % 4) + ".html-->\n";
        }
        page += kLine;
    }
    // The loop overshoots by part of a line. Cutting to the exact size keeps the entry names and
    // the byte rates, which both use size, true.
    page.resize(size);
    return page;
}

// Benchmarks pick a size by index, so a fourth size also needs the DenseRange(0, 2) registrations
// widened.
constexpr size_t kSizes[] = {10 << 10, 100 << 10, 1 << 20};

// Members are destroyed in reverse order, so plk, whose handler calls resolver, goes before
// resolver, archive and zip. That handler captures this, so the object must stay where it was
// built.
struct ServedSite {
    std::unique_ptr<archive::TAbZipKit> zip;
    std::unique_ptr<shared::TZipSiteArchive> archive;
    std::unique_ptr<runtime::TRequestResolver> resolver;
    std::unique_ptr<shared::TInternetProtocol> plk;
    std::vector<std::string> raw;  // raw deflate of each plain page, by size index

    ServedSite() {
        std::vector<archive::TZipSource> entries;
        auto add = [&](std::string name, std::string data) {
            archive::TZipSource s;
            s.Name = std::move(name);
            s.Data = std::move(data);
            entries.push_back(std::move(s));
        };
        // The fragments are runs of one letter, 'a' to 'd', with no directives of their own, so
        // expansion never nests.
        for (int i = 0; i < 4; ++i) add("site/part" + std::to_string(i) + ".html", std::string(256, 'a' + i));
        for (size_t size : kSizes) {
            add("site/plain" + std::to_string(size) + ".html", Page(size, false));
            add("site/tpl" + std::to_string(size) + ".html", Page(size, true));
            // Pushed in kSizes order, so raw[i] is the page of kSizes[i], which BM_RawInflate
            // relies on.
            raw.push_back(Deflate(Page(size, false)));
        }
        const std::string path = (WorkDir() / "site.zip").string();
        archive::TZipWriteOptions options;
        options.Password = build::kArchivePassword;
        archive::WriteZip(path, entries, options);
        zip = std::make_unique<archive::TAbZipKit>();
        zip->Password = build::kArchivePassword;
        // Opening reads the central directory and builds the name index once, here, so no timed
        // request pays for it.
        zip->SetFileName(path);
        archive = std::make_unique<shared::TZipSiteArchive>(*zip);
        resolver = std::make_unique<runtime::TRequestResolver>(*archive, "site");
        plk = std::make_unique<shared::TInternetProtocol>();
        plk->SetProtocol("plk");
        plk->OnRequestStream = [this](auto* s, const auto& r, auto& st) { resolver->ResolveRequest(s, r, st); };
        plk->SetActive(true);
    }

    // Negative window bits give bare deflate data without zlib header or trailer, the form a zip
    // entry holds. The output is sized by deflateBound for these settings, so a single Z_FINISH
    // call can complete the stream, and total_out then trims the unused tail.
    static std::string Deflate(const std::string& data) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, data.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }
};

// Built on the first call and shared. Callers reach it before their timing loop, so packing and
// compressing stay out of the figures.
ServedSite& Site() {
    static ServedSite site;
    return site;
}

void BM_RawInflate(benchmark::State& state) {
    const size_t size = kSizes[state.range(0)];
    const std::string& packed = Site().raw[state.range(0)];
    std::string out(size, '\0');
    for (auto _ : state) {
        // Inflater set-up and teardown are timed too, while the output buffer is reused. Nothing
        // here decrypts or checks a CRC, so this is a floor for serving.
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Serve(benchmark::State& state, const char* kind) {
    const size_t size = kSizes[state.range(0)];
    // Called for its side effect: it activates the plk handler that ServeRequest needs.
    Site();
    // Must spell the names ServedSite adds: "plain" at index 0 asks for the entry
    // site/plain10240.html.
    const std::string url = "plk://site/" + std::string(kind) + std::to_string(size) + ".html";
    shared::THttpRequest request;
    request.Url = url;
    std::vector<std::byte> piece(64 * 1024);
    for (auto _ : state) {
        std::optional<shared::THttpResponse> response = shared::ServeRequest(request);
        // SkipWithError does not leave the current iteration, so the response is tested again
        // before its body is touched.
        if (!response || response->Status != 200) state.SkipWithError("not served");
        if (response && response->Body)
            while (response->Body->Read(piece) != 0) benchmark::DoNotOptimize(piece.data());
    }
    // Counts the page size before expansion: a 10 KiB template page counts as 10240 bytes although
    // its fragments make the response longer.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ServePlain(benchmark::State& state) { Serve(state, "plain"); }
void BM_ServeTemplates(benchmark::State& state) { Serve(state, "tpl"); }

BENCHMARK(BM_RawInflate)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServePlain)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeTemplates)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A packed executable (/bin/true + archive) whose archive holds 100 MiB of incompressible data
// and a settings entry.
const std::string& BigPacked() {
    static const std::string exe = [] {
        std::vector<archive::TZipSource> entries;
        archive::TZipSource config;
        config.Name = "pl-config";
        config.Data = "[Pagelark]\nAppTitle=Bench\n";
        entries.push_back(config);
        // A fixed seed gives the same archive contents on each run; 25 blobs of 4 MiB make the 100
        // MiB.
        std::mt19937_64 random(42);
        for (int i = 0; i < 25; ++i) {
            archive::TZipSource s;
            s.Name = "site/blob" + std::to_string(i) + ".bin";
            s.Data.resize(4 << 20);
            for (size_t k = 0; k + 8 <= s.Data.size(); k += 8) {
                const uint64_t v = random();
                std::memcpy(s.Data.data() + k, &v, 8);
            }
            entries.push_back(std::move(s));
        }
        const std::string zip = (WorkDir() / "big.zip").string();
        archive::TZipWriteOptions options;
        options.Password = build::kArchivePassword;
        // Random bytes do not shrink, so a higher level would only lengthen the set-up.
        options.Level = 1;
        archive::WriteZip(zip, entries, options);
        const std::string path = (WorkDir() / "big-app").string();
        fs::copy_file("/bin/true", path, fs::copy_options::overwrite_existing);
        exeutils::TExeUtils().AppendZipToExe(zip, path);
        fs::remove(zip);
        return path;
    }();
    return exe;
}

void BM_SiteStartup100MiB(benchmark::State& state) {
    const std::string& exe = BigPacked();
    // Sends temporary files that honour TMPDIR to the work folder, which is removed at exit. The
    // setting stays for the rest of the process.
    setenv("TMPDIR", WorkDir().c_str(), 1);
    for (auto _ : state) {
        runtime::TExeHtmlSite site(exe);
        benchmark::DoNotOptimize(site.ReadString("AppTitle", ""));
    }
    // Counts the whole file however little start-up reads, the same basis as the cp benchmark, so
    // the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(exe)));
}

void BM_CpOfPacked100MiB(benchmark::State& state) {
    const std::string& exe = BigPacked();
    const std::string command = "cp '" + exe + "' '" + (WorkDir() / "copy").string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    }
    fs::remove(WorkDir() / "copy");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(exe)));
}

// cp runs in a child process whose CPU time is not charged to this one, so only wall time is
// meaningful.
BENCHMARK(BM_CpOfPacked100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SiteStartup100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Removes the work folder when the process ends.
struct Cleanup {
    Cleanup() { WorkDir(); }  // made first, so it is still there when this runs
    ~Cleanup() {
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the process.
        std::error_code ec;
        fs::remove_all(WorkDir(), ec);
    }
} gCleanup;

}  // namespace
