// The streaming entry reader of the packed site: entries of several MiB (so they span many
// deflate blocks and several checkpoints), written by Info-ZIP and by the project's writer,
// read in pieces and in ranges, damaged, and from more than one reader or thread at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Archive/AbZipKit.h"
#include "Archive/ZipWriter.h"
#include "Shared/SiteArchive.h"
#include "Support/TestSupport.h"

using namespace pagelark;

namespace {

constexpr char kPassword[] = "site-password";

// Text-like content that deflates about 3 to 1 into many blocks of every kind.
std::string Content(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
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

std::string ReadAll(shared::TEntryReader& reader, size_t piece) {
    std::string out, buffer(piece, '\0');
    for (;;) {
        const size_t got = reader.Read(std::as_writable_bytes(std::span(buffer)));
        if (got == 0) return out;
        out.append(buffer, 0, got);
    }
}

std::string ReadSome(shared::TEntryReader& reader, size_t count) {
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        const size_t got = reader.Read(std::as_writable_bytes(std::span(out).subspan(done)));
        if (got == 0) break;
        done += got;
    }
    out.resize(done);
    return out;
}

struct TCase {
    const char* What;
    std::string Zip;   // archive file
    std::string Name;  // entry
    const std::string* Content;
};

// One archive per writer: stored, deflated and encrypted+deflated entries of 5 MiB, plus a
// small one for look-ups.
class ZipEntryReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = std::make_unique<test::TTempDir>("plk-entryreader");
        Big = std::make_unique<std::string>(Content(5 * 1024 * 1024 + 12345, 3));
        test::WriteBytes(*Dir / "tree/big.html", *Big);
        test::WriteBytes(*Dir / "tree/small.txt", "small");
        const std::string cd = "cd '" + (*Dir / "tree").string() + "' && ";
        HaveZip = std::system(("command -v zip >/dev/null && " + cd + "zip -q -0 ../stored.zip big.html small.txt && " +
                               cd + "zip -q -9 ../deflated.zip big.html small.txt && " + cd + "zip -q -P " + kPassword +
                               " ../encrypted.zip big.html small.txt && " + cd + "zip -q -0 -P " + kPassword +
                               " ../stored-encrypted.zip big.html small.txt")
                                  .c_str()) == 0;
        archive::TZipWriteOptions options;
        options.Threads = 1;
        archive::WriteZip(*Dir / "own.zip", {{"big.html", {}, *Big}, {"small.txt", {}, "small"}}, options);
        options.Password = kPassword;
        archive::WriteZip(*Dir / "own-encrypted.zip", {{"big.html", {}, *Big}, {"small.txt", {}, "small"}}, options);
    }
    static void TearDownTestSuite() {
        Big.reset();
        Dir.reset();
    }

    static std::vector<TCase> Cases() {
        std::vector<TCase> cases = {
            {"own writer, deflated", *Dir / "own.zip", "big.html", Big.get()},
            {"own writer, encrypted", *Dir / "own-encrypted.zip", "big.html", Big.get()},
        };
        if (HaveZip) {
            cases.push_back({"zip, stored", *Dir / "stored.zip", "big.html", Big.get()});
            cases.push_back({"zip, deflated", *Dir / "deflated.zip", "big.html", Big.get()});
            cases.push_back({"zip, encrypted", *Dir / "encrypted.zip", "big.html", Big.get()});
            cases.push_back({"zip, stored and encrypted", *Dir / "stored-encrypted.zip", "big.html", Big.get()});
        }
        return cases;
    }

    void Open(const std::string& zipPath) {
        zip.Password = kPassword;
        zip.SetFileName(zipPath);
    }

    std::string Extract(int index) {
        shared::TMemoryStream out;
        site.ExtractToStream(index, out);
        return out.Bytes();
    }

    inline static std::unique_ptr<test::TTempDir> Dir;
    inline static std::unique_ptr<std::string> Big;
    inline static bool HaveZip = false;

    archive::TAbZipKit zip;
    shared::TZipSiteArchive site{zip};
    std::vector<std::string> failures;
    void SetUp() override {
        zip.OnProcessItemFailure = [this](const archive::TZipItem&, const std::string& m) { failures.push_back(m); };
    }
};

TEST_F(ZipEntryReader, GivesTheExtractedBytesInAnyPieces) {
    if (!HaveZip) std::printf("zip not installed: only the project's own archives\n");
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        Open(c.Zip);
        const int index = site.FindFile(c.Name);
        ASSERT_GE(index, 0);
        ASSERT_EQ(Extract(index), *c.Content);
        for (size_t piece : {size_t{1} << 20, size_t{65537}, size_t{4093}, size_t{1}}) {
            if (piece == 1) {  // a byte at a time over a stretch crossing a checkpoint, then the rest
                auto reader = site.OpenEntry(index);
                ASSERT_EQ(reader->Skip((1 << 20) - 3000), (1u << 20) - 3000);
                std::string bytes;
                for (int i = 0; i < 6000; ++i) {
                    std::byte b;
                    ASSERT_EQ(reader->Read(std::span(&b, 1)), 1u);
                    bytes += static_cast<char>(b);
                }
                EXPECT_EQ(bytes, c.Content->substr((1 << 20) - 3000, 6000));
                continue;
            }
            auto reader = site.OpenEntry(index);
            EXPECT_TRUE(ReadAll(*reader, piece) == *c.Content) << piece;
        }
        EXPECT_TRUE(failures.empty()) << failures.front();
    }
}

// Ranges before the entry has any checkpoint, and again once readers have left them: every
// slice equals the same slice of the content, and skipping past the end stops there.
TEST_F(ZipEntryReader, SkipToAnyOffsetGivesTheSlice) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        Open(c.Zip);  // a fresh open: no checkpoints yet
        const int index = site.FindFile(c.Name);
        const uint64_t size = c.Content->size();
        const uint64_t mib = 1 << 20;
        const std::vector<uint64_t> offsets = {size - 1000,  0,           1,        32767,        mib - 1, mib, mib + 1,
                                               3 * mib + 17, 2 * mib - 5, size - 1, size / 2 + 3, 12345};
        for (int pass = 0; pass < 2; ++pass) {
            for (uint64_t from : offsets) {
                auto reader = site.OpenEntry(index);
                ASSERT_EQ(reader->Skip(from), from) << from;
                EXPECT_TRUE(ReadSome(*reader, 70000) == c.Content->substr(from, 70000))
                    << "pass " << pass << " at " << from;
            }
        }
        // One reader, several skips forward and backward-free: each lands where it should.
        auto reader = site.OpenEntry(index);
        uint64_t at = 0;
        for (uint64_t step : {mib + 7, uint64_t{10}, 2 * mib, uint64_t{1}}) {
            ASSERT_EQ(reader->Skip(step), step);
            at += step;
            EXPECT_TRUE(ReadSome(*reader, 100) == c.Content->substr(at, 100)) << at;
            at += 100;
        }
        EXPECT_EQ(reader->Skip(size), size - at);
        EXPECT_EQ(reader->Skip(1), 0u);
        std::byte b;
        EXPECT_EQ(reader->Read(std::span(&b, 1)), 0u);
        EXPECT_TRUE(failures.empty()) << failures.front();
    }
}

// A damaged byte in the compressed data: the reader gives what extraction gives (the output up
// to the damage, or everything with a CRC failure) and reports the same failure.
TEST_F(ZipEntryReader, DamagedEntriesFailLikeExtraction) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        Open(c.Zip);
        const archive::TZipItem item = zip.Item(zip.FindFile(c.Name));
        std::string bytes = test::ReadBytes(c.Zip);
        const uint64_t local = item.LocalHeaderOffset;
        const uint64_t data = local + 30 + static_cast<uint8_t>(bytes[local + 26]) +
                              256 * static_cast<uint8_t>(bytes[local + 27]) + static_cast<uint8_t>(bytes[local + 28]) +
                              256 * static_cast<uint8_t>(bytes[local + 29]);
        for (uint64_t at : {data + item.CompressedSize / 2, data + item.CompressedSize - 3}) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
            const std::string path = *Dir / "damaged.zip";
            test::WriteBytes(path, damaged);
            Open(path);
            const int index = zip.FindFile(c.Name);
            failures.clear();
            const std::string partial = Extract(index);
            ASSERT_EQ(failures.size(), 1u);
            auto reader = site.OpenEntry(index);
            EXPECT_TRUE(ReadAll(*reader, 50000) == partial) << at;
            ASSERT_EQ(failures.size(), 2u);
            EXPECT_EQ(failures[1], failures[0]);
        }
    }
}

// Two readers of one entry taking turns, and a reader on a worker thread while this thread
// goes on looking up, extracting and reading ranges of the same archive.
TEST_F(ZipEntryReader, ReadersDoNotDisturbEachOtherOrTheArchive) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        Open(c.Zip);
        const int index = site.FindFile(c.Name);
        auto a = site.OpenEntry(index), b = site.OpenEntry(index);
        ASSERT_EQ(b->Skip(2 << 20), 2u << 20);
        std::string fromA, fromB;
        for (std::string piece = "x"; !piece.empty();) {
            piece = ReadSome(*a, 10007);
            fromA += piece;
            fromB += ReadSome(*b, 7777);
        }
        EXPECT_TRUE(fromA == *c.Content);
        EXPECT_TRUE(fromB == c.Content->substr(2 << 20, fromB.size()));

        std::string onWorker;
        std::atomic<bool> done = false;
        std::thread worker([&, reader = site.OpenEntry(index)]() mutable {
            onWorker = ReadAll(*reader, 30011);
            done = true;
        });
        int rounds = 0;
        for (; rounds < 2000 && (!done || rounds < 3); ++rounds) {
            EXPECT_EQ(site.FindFile("SMALL.TXT"), zip.FindFile("small.txt"));
            EXPECT_EQ(Extract(site.FindFile("small.txt")), "small");
            auto reader = site.OpenEntry(index);
            const uint64_t from = (uint64_t(rounds) * 1'000'003) % c.Content->size();
            ASSERT_EQ(reader->Skip(from), from);
            ASSERT_TRUE(ReadSome(*reader, 1000) == c.Content->substr(from, 1000)) << from;
        }
        worker.join();
        EXPECT_TRUE(onWorker == *c.Content);
        EXPECT_TRUE(failures.empty()) << failures.front();
    }
}

// A reader keeps its own descriptor: it goes on reading after the archive is closed.
TEST_F(ZipEntryReader, OutlivesTheArchiveThatOpenedIt) {
    const TCase c = Cases()[1];
    Open(c.Zip);
    auto reader = site.OpenEntry(site.FindFile(c.Name));
    const std::string head = ReadSome(*reader, 100000);
    zip.SetFileName(*Dir / "own.zip");
    EXPECT_TRUE(head + ReadAll(*reader, 65536) == *c.Content);
}

// The bound on whole extraction guards memory; a reader holds a few hundred KiB whatever the
// entry's size, so it streams entries far above the bound.
TEST_F(ZipEntryReader, ReadsEntriesAboveTheWholeExtractionBound) {
    const TCase c = Cases()[1];
    Open(c.Zip);
    zip.MaxExtractSize = 4096;
    const int index = site.FindFile(c.Name);
    EXPECT_EQ(Extract(index), "");
    EXPECT_EQ(failures, std::vector<std::string>{archive::kMsgTooLarge});
    auto reader = site.OpenEntry(index);
    EXPECT_TRUE(ReadAll(*reader, 1 << 20) == *c.Content);
    EXPECT_EQ(failures.size(), 1u);
}

}  // namespace
