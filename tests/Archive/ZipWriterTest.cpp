#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Archive/AbZipKit.h"
#include "Archive/ZipWriter.h"
#include "Shared/Exceptions.h"
#include "TestSupport.h"

using namespace pagelark;
using namespace pagelark::testing;
using archive::TZipSource;
using archive::TZipWriteOptions;

namespace {

// Content that deflates to several blocks but not to nothing.
std::string Mixed(size_t n, uint32_t seed) {
    std::string s;
    s.reserve(n);
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += (x >> 28) < 4 ? std::string(1, char(x >> 8)) : "word" + std::to_string(x % 97) + " ";
    }
    s.resize(n);
    return s;
}

void FixedRandom(std::span<std::byte> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::byte(i * 7 + 3);
}

class ZipWriter : public ::testing::Test {
protected:
    TempDir Dir;
    std::vector<TZipSource> Entries;

    void SetUp() override {
        WriteBytes(Dir / "disk.bin", Mixed(900'000, 1));
        Entries = {
            {.Name = "site/"},
            {.Name = "site/index.html", .Data = "<html>hello</html>"},
            {.Name = "site/disk.bin", .FilePath = Dir / "disk.bin"},
            {.Name = "site/caf\xC3\xA9 \xE2\x82\xAC.txt", .Data = "unicode name"},
            {.Name = "site/empty.txt", .Data = ""},
            {.Name = "pl-config", .Data = "[Pagelark]\nIndexPage=index.html\n", .DosTime = 0x7BCD, .DosDate = 0x5A8F},
        };
    }
};

}  // namespace

TEST_F(ZipWriter, RoundTripsThroughTheReaderWithAndWithoutPassword) {
    for (const std::string password : {"", "9d8LYyYXOyY=CJ8jUMMbVBn9ar9vVJAcnoJD"}) {
        SCOPED_TRACE(password);
        const std::string path = Dir / "out.zip";
        std::vector<std::pair<uint64_t, uint64_t>> steps;
        archive::WriteZip(path, Entries, {.Password = password},
                          [&](uint64_t done, uint64_t total) { steps.emplace_back(done, total); });
        ASSERT_EQ(steps.size(), Entries.size());
        EXPECT_EQ(steps.back().first, steps.back().second);
        EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));

        Reader r;
        r.Kit.Password = password;
        r.Kit.SetFileName(path);
        ASSERT_EQ(r.Kit.Count(), static_cast<int>(Entries.size()));
        for (size_t i = 0; i < Entries.size(); ++i) {
            const auto& e = Entries[i];
            const auto& item = r.Kit.Item(static_cast<int>(i));
            EXPECT_EQ(item.Name, e.Name);
            EXPECT_EQ(item.ModTime, e.DosTime);
            EXPECT_EQ(item.ModDate, e.DosDate);
            EXPECT_EQ(bool(item.Flags & 1), !password.empty() && !item.IsDirectory()) << e.Name;
            EXPECT_EQ(bool(item.Flags & 0x800), e.Name.find('\xC3') != std::string::npos) << e.Name;
            EXPECT_EQ(item.Flags & 0x08, 0) << "no data descriptors";
            EXPECT_EQ(r.Extract(e.Name), e.FilePath.empty() ? e.Data : ReadBytes(e.FilePath)) << e.Name;
        }
        EXPECT_TRUE(r.Failures.empty());
    }
}

TEST_F(ZipWriter, OutputIsReproducibleAcrossRunsAndThreadCounts) {
    std::string first;
    for (int threads : {1, 2, 5}) {
        for (const std::string password : {"", "pw"}) {
            const std::string path = Dir / ("t" + std::to_string(threads) + password);
            archive::WriteZip(path, Entries, {.Password = password, .Threads = threads, .RandomBytes = FixedRandom});
            const std::string bytes = ReadBytes(path);
            if (threads == 1) continue;
            EXPECT_EQ(bytes, ReadBytes(Dir / ("t1" + password))) << threads;
        }
    }
    // With the system's random source every archive gets fresh encryption headers.
    archive::WriteZip(Dir / "r1", Entries, {.Password = "pw"});
    archive::WriteZip(Dir / "r2", Entries, {.Password = "pw"});
    EXPECT_NE(ReadBytes(Dir / "r1"), ReadBytes(Dir / "r2"));
}

TEST_F(ZipWriter, BadInputFailsWithoutLeavingAFile) {
    struct Case { const char* Label; std::vector<TZipSource> Entries; } cases[] = {
        {"empty name", {{.Name = "", .Data = "x"}}},
        {"duplicate", {{.Name = "a", .Data = "1"}, {.Name = "a", .Data = "2"}}},
        {"bad utf-8", {{.Name = "a\xFF", .Data = "x"}}},
        {"folder with data", {{.Name = "d/", .Data = "x"}}},
        {"missing file", {{.Name = "a", .Data = "x"}, {.Name = "b", .FilePath = Dir / "nope"}}},
        {"unreadable late file", {{.Name = "a", .Data = "x"}, {.Name = "b", .FilePath = Dir.Path}}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(archive::WriteZip(Dir / "bad.zip", c.Entries, {}), Exception) << c.Label;
    }
    for (const auto& f : std::filesystem::directory_iterator(Dir.Path))
        EXPECT_EQ(f.path().filename(), "disk.bin") << "left behind: " << f.path();
}

TEST_F(ZipWriter, ManyEntriesUseZip64EndRecords) {
    std::vector<TZipSource> many;
    for (int i = 0; i < 70'000; ++i) many.push_back({.Name = "f/" + std::to_string(i), .Data = std::to_string(i * 3)});
    const std::string path = Dir / "many.zip";
    archive::WriteZip(path, many, {.Level = 1});
    Reader r;
    r.Kit.SetFileName(path);
    ASSERT_EQ(r.Kit.Count(), 70'000);
    EXPECT_EQ(r.Extract("f/69999"), std::to_string(69999 * 3));
    EXPECT_EQ(r.Kit.FindFile("F/12345"), 12345);
    if (HaveTool("unzip")) {
        EXPECT_EQ(std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()), 0);
    }
}

TEST_F(ZipWriter, PeersAcceptTheEncryptedArchive) {
    const std::string path = Dir / "peer.zip";
    const std::string pw = "9d8LYyYXOyY=CJ8jUMMbVBn9ar9vVJAcnoJD";
    archive::WriteZip(path, Entries, {.Password = pw});
    bool ran = false;
    if (HaveTool("unzip")) {
        ran = true;
        EXPECT_EQ(std::system(("unzip -tqq -P '" + pw + "' '" + path + "' >/dev/null 2>&1").c_str()), 0);
        EXPECT_NE(std::system(("unzip -tqq -P wrong '" + path + "' >/dev/null 2>&1").c_str()), 0);
        const std::string out = Dir / "unzipped";
        ASSERT_EQ(std::system(("unzip -qq -P '" + pw + "' '" + path + "' -d '" + out + "' >/dev/null 2>&1").c_str()), 0);
        EXPECT_EQ(ReadBytes(out + "/site/disk.bin"), ReadBytes(Dir / "disk.bin"));
        EXPECT_EQ(ReadBytes(out + "/site/caf\xC3\xA9 \xE2\x82\xAC.txt"), "unicode name");
    }
    if (HaveTool("7z")) {
        ran = true;
        EXPECT_EQ(std::system(("7z t -p'" + pw + "' '" + path + "' >/dev/null 2>&1").c_str()), 0);
    }
    if (!ran) GTEST_SKIP() << "neither unzip nor 7z installed";
}
