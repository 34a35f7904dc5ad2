// Reading a packed site in place, in one program so that bench/entry_stream.sh can time and
// measure each step as a process of its own:
//   make DIR               packs DIR/small (a small site) and DIR/big (the same site plus a
//                          150 MB entry it never uses) behind a copy of /bin/true, encrypted
//                          with the runtime's password, as the pack command does
//   open DIR RUNS          site-object start-up of both, in place (now) and through a copy of
//                          the archive in the temporary folder (before): medians and ratios
//   stream FILE ENTRY      the entry through OpenEntry in 64 KiB pieces into nothing
//   extract FILE ENTRY     the same entry extracted whole into memory (the former OpenEntry)
//   skip FILE ENTRY RUNS   Skip to the entry's last MiB: on a fresh open (no checkpoints yet,
//                          so it inflates from the start) and again (checkpoints kept)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Archive/AbZipKit.h"
#include "Archive/ZipWriter.h"
#include "BuildConfig.h"
#include "ExeUtils/ExeUtils.h"
#include "Runtime/ExeHtmlSite.h"
#include "Shared/SiteArchive.h"

namespace fs = std::filesystem;
using namespace pagelark;

namespace {

constexpr uint64_t kBigSize = 150'000'000;

double Seconds(auto&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Text-like bytes that deflate about 3 to 1, as pages and scripts do.
std::string Content(uint64_t size) {
    std::mt19937 rng(5);
    std::string s;
    s.reserve(size + 64);
    while (s.size() < size) {
        const uint32_t r = rng();
        if (r % 7 == 0)
            for (int i = 0; i < 40; ++i) s += static_cast<char>(rng());
        else
            s += "<p id=\"" + std::to_string(r % 100000) + "\">line " + std::to_string(r % 977) + "</p>\n";
    }
    s.resize(size);
    return s;
}

void Pack(const fs::path& exe, const std::vector<archive::TZipSource>& entries) {
    fs::copy_file("/bin/true", exe, fs::copy_options::overwrite_existing);
    const fs::path zip = exe.string() + ".zip";
    archive::TZipWriteOptions options;
    options.Password = build::kArchivePassword;
    archive::WriteZip(zip, entries, options);
    exeutils::TExeUtils().AppendZipToExe(zip, exe);
    fs::remove(zip);
}

int Make(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<archive::TZipSource> site = {
        {"pl-config", {}, "[Pagelark]\nRootDirName=site\nIndexPage=site/index.html\n"},
        {"site/index.html", {}, "<p>index</p>"},
    };
    for (int i = 0; i < 200; ++i) site.push_back({"site/img" + std::to_string(i) + ".txt", {}, Content(4000 + i)});
    Pack(dir / "small", site);
    site.push_back({"site/big.bin", {}, Content(kBigSize)});
    Pack(dir / "big", site);
    return 0;
}

// Site-object start-up: in place, and as before (copy the archive out, then open the copy).
int Open(const fs::path& dir, int runs) {
    std::vector<double> now[2], before[2];
    const char* names[2] = {"small", "big"};
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            const std::string exe = dir / names[k];
            now[k].push_back(Seconds([&] { runtime::TExeHtmlSite site(exe); }));
            const std::string copy = dir / "copy.zip";
            before[k].push_back(Seconds([&] {
                exeutils::TExeUtils().ExtractZipFromFile(exe, copy);
                archive::TAbZipKit zip;
                zip.Password = build::kArchivePassword;
                zip.SetFileName(copy);
                shared::TMemoryStream settings;
                zip.ExtractToStream(runtime::kSettingsEntry, settings);
                ::unlink(copy.c_str());
            }));
        }
    }
    std::printf(
        "site start-up, median of %d (ms): in place small %.3f big %.3f ratio %.3f; "
        "copy-out small %.3f big %.3f ratio %.3f\n",
        runs, Median(now[0]) * 1e3, Median(now[1]) * 1e3, Median(now[1]) / Median(now[0]), Median(before[0]) * 1e3,
        Median(before[1]) * 1e3, Median(before[1]) / Median(before[0]));
    return 0;
}

struct TOpened {
    archive::TAbZipKit Zip;
    shared::TZipSiteArchive Site{Zip};
    int Index = -1;
    explicit TOpened(const std::string& file, const std::string& entry) {
        Zip.Password = build::kArchivePassword;
        Zip.SetFileName(file, exeutils::TExeUtils::GetImageEndOfFile(file));
        Index = Zip.FindFile(entry);
        if (Index < 0) {
            std::fprintf(stderr, "no entry %s\n", entry.c_str());
            std::exit(1);
        }
    }
};

int Stream(const std::string& file, const std::string& entry, bool whole) {
    TOpened o(file, entry);
    uint64_t total = 0;
    const double t = Seconds([&] {
        if (whole) {
            shared::TMemoryStream out;
            o.Site.ExtractToStream(o.Index, out);
            total = out.Bytes().size();
        } else {
            auto reader = o.Site.OpenEntry(o.Index);
            std::vector<std::byte> buffer(64 * 1024);
            while (const size_t got = reader->Read(buffer)) total += got;
        }
    });
    std::printf("%s: %llu bytes in %.3f s\n", whole ? "extract" : "stream", static_cast<unsigned long long>(total), t);
    return total == o.Site.EntrySize(o.Index) ? 0 : 1;
}

int Skip(const std::string& file, const std::string& entry, int runs) {
    std::vector<double> cold, warm;
    for (int run = 0; run < runs; ++run) {
        TOpened o(file, entry);  // a fresh open has no checkpoints
        const uint64_t to = o.Site.EntrySize(o.Index) - (1 << 20);
        std::vector<std::byte> buffer(1 << 20);
        for (auto* times : {&cold, &warm}) {
            times->push_back(Seconds([&] {
                auto reader = o.Site.OpenEntry(o.Index);
                if (reader->Skip(to) != to || reader->Read(buffer) == 0) std::exit(1);
            }));
        }
    }
    std::printf("skip to the last MiB and read, median of %d (ms): without checkpoints %.1f, with %.2f, ratio %.1f\n",
                runs, Median(cold) * 1e3, Median(warm) * 1e3, Median(cold) / Median(warm));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "make") return Make(a[1]);
    if (a.size() == 3 && a[0] == "open") return Open(a[1], std::atoi(a[2].c_str()));
    if (a.size() == 3 && (a[0] == "stream" || a[0] == "extract")) return Stream(a[1], a[2], a[0] == "extract");
    if (a.size() == 4 && a[0] == "skip") return Skip(a[1], a[2], std::atoi(a[3].c_str()));
    std::fprintf(stderr, "usage: see the head of bench/entry_stream.cpp\n");
    return 2;
}
