/*
 * Packs a small encrypted site, then checks name lookup, sizes and extraction through the adapter
 * the site is served from. The main rule is that a reader from OpenEntry gives exactly the bytes
 * ExtractToStream writes, whether it is read at once, in pieces or after a skip, and even when the
 * entry fails partway. The adapter works on the zip object it was given, so password changes on
 * that object affect later reads.
 */
#include "Shared/SiteArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Archive/AbZipKit.h"
#include "Archive/ZipWriter.h"
#include "Shared/Exceptions.h"
#include "Support/TestSupport.h"

using namespace pagelark;

namespace {

constexpr char kPassword[] = "site-password";

std::string Noise(size_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// A packed site read through the adapter, as the runtime reads it.
class SiteArchive : public ::testing::Test {
protected:
    // Declaration order matters: site is built over zip, and members are destroyed in reverse, so
    // both are gone before the temporary folder is.
    test::TTempDir dir{"plk-sitearchive"};
    archive::TAbZipKit zip;
    shared::TZipSiteArchive site{zip};
    const std::string big = Noise(300000);  // several skip buffers, and incompressible

    void SetUp() override {
        // List position is the entry index used by the tests. Entries 0 and 3 differ only in
        // letter case, which sets up the duplicate lookup.
        std::vector<archive::TZipSource> entries = {
            {"site/index.html", {}, "<p>first</p>"},
            {"site/big.bin", {}, big},
            {"site/empty.txt", {}, ""},
            {"SITE/Index.HTML", {}, "<p>second</p>"},
        };
        archive::TZipWriteOptions options;
        options.Password = kPassword;
        options.Threads = 1;
        archive::WriteZip(dir / "site.zip", entries, options);
        zip.Password = kPassword;
        zip.SetFileName(dir / "site.zip");
    }

    std::string Extract(int index) {
        shared::TMemoryStream out;
        site.ExtractToStream(index, out);
        return out.Bytes();
    }
};

TEST_F(SiteArchive, FindsNamesWithAsciiLettersFoldedAndTheLastMatchWins) {
    // Entries 0 and 3 both match this name, and the later one is returned whatever spelling is
    // asked for.
    EXPECT_EQ(site.FindFile("site/index.html"), 3);
    EXPECT_EQ(site.FindFile("Site/INDEX.html"), 3);
    EXPECT_EQ(site.FindFile("site/big.bin"), 1);
    EXPECT_EQ(site.FindFile("site/missing.html"), -1);
    EXPECT_EQ(site.FindFile("site/index.htm"), -1);
    EXPECT_EQ(Extract(3), "<p>second</p>");
}

TEST_F(SiteArchive, EntrySizeIsTheDeclaredSizeAndZeroForNoEntry) {
    EXPECT_EQ(site.EntrySize(1), big.size());
    EXPECT_EQ(site.EntrySize(2), 0u);
    // "<p>second</p>" is 3 + 6 + 4 = 13 bytes. Index 4 below is one past the last entry and gives
    // zero, as -1 does.
    EXPECT_EQ(site.EntrySize(3), 13u);
    EXPECT_EQ(site.EntrySize(-1), 0u);
    EXPECT_EQ(site.EntrySize(4), 0u);
}

// Whole, in odd pieces, and from a skipped-to start, the reader gives ExtractToStream's bytes.
TEST_F(SiteArchive, ReaderGivesTheExtractedBytesWholeInPiecesAndAfterASkip) {
    // Includes the empty entry and an index on either side of the valid range. With the archive
    // open, those two do not throw.
    for (int index : {0, 1, 2, 3, -1, 4}) {
        SCOPED_TRACE(index);
        const std::string expected = Extract(index);
        // Anchors the comparison: without it, extraction and reader could agree on the same wrong
        // bytes for the big entry.
        ASSERT_EQ(index == 1, expected == big);

        // Ten bytes more than the entry holds, so the returned count has to come from the data and
        // not from the buffer size.
        std::string whole(expected.size() + 10, '\0');
        auto reader = site.OpenEntry(index);
        EXPECT_EQ(reader->Read(std::as_writable_bytes(std::span(whole))), expected.size());
        whole.resize(expected.size());
        EXPECT_EQ(whole, expected);
        std::byte extra[4];
        EXPECT_EQ(reader->Read(extra), 0u);

        std::string pieces;
        reader = site.OpenEntry(index);
        // Sizes run 1, 4, 13, 40 and so on, which avoids round buffer boundaries. For the
        // 300000-byte entry the first eleven reads take 132854 bytes, the twelfth gets the
        // remaining 167146, and the next returns 0 and ends the loop.
        for (size_t piece = 1;; piece = piece * 3 + 1) {
            std::string buffer(piece, '\0');
            const size_t got = reader->Read(std::as_writable_bytes(std::span(buffer)));
            if (got == 0) break;
            pieces.append(buffer, 0, got);
        }
        EXPECT_EQ(pieces, expected);

        // A byte range from the middle: skip to its start, read its length.
        const uint64_t from = expected.size() / 3;
        reader = site.OpenEntry(index);
        EXPECT_EQ(reader->Skip(from), from);
        std::string range(expected.size() - from, '\0');
        EXPECT_EQ(reader->Read(std::as_writable_bytes(std::span(range))), range.size());
        EXPECT_EQ(range, expected.substr(from));
        EXPECT_EQ(reader->Skip(5), 0u);
    }
}

// A wrong password fails inside the entry: no exception, and the reader has what extraction has.
TEST_F(SiteArchive, ReaderOfAFailingEntryMatchesThePartialExtraction) {
    std::vector<std::string> failures;
    zip.OnProcessItemFailure = [&](const archive::TZipItem&, const std::string& m) { failures.push_back(m); };
    zip.Password = "wrong";
    zip.PasswordRetries = 0;
    const std::string partial = Extract(1);
    auto reader = site.OpenEntry(1);
    std::string read(big.size(), '\0');
    // The read fills the string first, then the string is cut to the count returned, leaving only
    // the bytes delivered.
    read.resize(reader->Read(std::as_writable_bytes(std::span(read))));
    EXPECT_EQ(read, partial);
    EXPECT_NE(read, big);
    // One failure is reported by the extraction and one by the reader.
    EXPECT_EQ(failures.size(), 2u);
}

TEST(SiteArchiveClosed, LooksUpNothingAndThrowsOnExtraction) {
    archive::TAbZipKit zip;
    shared::TZipSiteArchive site(zip);
    // Lookups on a closed archive answer "not found" and zero, while asking for content throws.
    // Callers that look up first therefore never reach the throw.
    EXPECT_EQ(site.FindFile("index.html"), -1);
    EXPECT_EQ(site.EntrySize(0), 0u);
    shared::TMemoryStream out;
    EXPECT_THROW(site.ExtractToStream(0, out), Exception);
    EXPECT_THROW(site.OpenEntry(0), Exception);
}

// A reader that only knows Read (a file read in pieces) skips by reading.
TEST(EntryReader, DefaultSkipReadsAndStopsAtTheEnd) {
    // Overrides Read alone, so the Skip calls below run the base class version.
    struct TTextReader final : shared::TEntryReader {
        std::string Text;
        size_t At = 0;
        size_t Read(std::span<std::byte> buffer) override {
            // Never more than what is left, so At cannot pass the end and a read there returns 0.
            const size_t n = std::min(buffer.size(), Text.size() - At);
            std::memcpy(buffer.data(), Text.data() + At, n);
            At += n;
            return n;
        }
    } reader;
    reader.Text = Noise(40000);
    EXPECT_EQ(reader.Skip(0), 0u);
    EXPECT_EQ(reader.Skip(20001), 20001u);
    std::byte next[1];
    ASSERT_EQ(reader.Read(next), 1u);
    EXPECT_EQ(static_cast<char>(next[0]), reader.Text[20001]);
    // After 20001 skipped bytes and one read, the position is 20002. Asking for 50000 more yields
    // only the remaining 19998.
    EXPECT_EQ(reader.Skip(50000), 40000u - 20002u);
    EXPECT_EQ(reader.Read(next), 0u);
}

}  // namespace
