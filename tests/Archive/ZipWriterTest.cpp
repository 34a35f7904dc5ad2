/*
 * Packs archives with WriteZip into a temporary folder, then reads them back through Reader and,
 * where installed, through unzip and 7z. Several tests share the fixture's entry list, which mixes
 * a folder, in-memory data, a file on disk, a non-ASCII name, an empty entry and one with its own
 * DOS time. The others build their own lists to reach failure paths, a count beyond 16 bits and
 * piecewise deflate. Bulk content comes from a seeded generator, so each run packs the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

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
    // A linear congruential state that wraps at 32 bits, so one seed gives the same text on every
    // run.
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        // The top four bits choose: 0 to 3 of 16, about a quarter of the steps, add one raw byte,
        // the rest a word such as "word42 ". The words compress well and the raw bytes limit how
        // far.
        s += (x >> 28) < 4 ? std::string(1, char(x >> 8)) : "word" + std::to_string(x % 97) + " ";
    }
    // The last word can overshoot n, so it is cut; the tests around piece boundaries need the
    // exact length.
    s.resize(n);
    return s;
}

// A repeatable random source, so that encrypted archives can be compared byte for byte. Values
// wrap at 256 and every call starts over with 3, 10, 17.
void FixedRandom(std::span<std::byte> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::byte(i * 7 + 3);
}

class ZipWriter : public ::testing::Test {
protected:
    TempDir Dir;
    std::vector<TZipSource> Entries;

    void SetUp() override {
        // BadInputFailsWithoutLeavingAFile expects this to be the sole file in the folder, so
        // another one written here would make it fail.
        WriteBytes(Dir / "disk.bin", Mixed(900'000, 1));
        // A trailing slash marks a folder. An entry takes its bytes from FilePath when that is
        // set, otherwise from Data. The hex escapes spell a two-byte and a three-byte UTF-8
        // character.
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
    for (const std::string password : {"", "9d3ODlHBQeJ=YS7nYJZaUYm7cz5kEKHcdlWO"}) {
        SCOPED_TRACE(password);
        const std::string path = Dir / "out.zip";
        std::vector<std::pair<uint64_t, uint64_t>> steps;
        archive::WriteZip(path, Entries, {.Password = password},
                          [&](uint64_t done, uint64_t total) { steps.emplace_back(done, total); });
        ASSERT_EQ(steps.size(), Entries.size());
        EXPECT_EQ(steps.back().first, steps.back().second);
        // Pairs compare by their first member first, so sorted steps mean that the done count
        // never went backwards.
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
            // Bit 0 marks an encrypted entry. A folder has no data to encrypt, so its bit stays
            // clear even when a password is set.
            EXPECT_EQ(bool(item.Flags & 1), !password.empty() && !item.IsDirectory()) << e.Name;
            // Bit 11 declares the name to be UTF-8. It is expected just where the name holds the
            // byte 0xC3, and the plain ASCII names leave it clear.
            EXPECT_EQ(bool(item.Flags & 0x800), e.Name.find('\xC3') != std::string::npos) << e.Name;
            // With bit 3 set, CRC and sizes would follow the data instead of standing in the local
            // header.
            EXPECT_EQ(item.Flags & 0x08, 0) << "no data descriptors";
            EXPECT_EQ(r.Extract(e.Name), e.FilePath.empty() ? e.Data : ReadBytes(e.FilePath)) << e.Name;
        }
        EXPECT_TRUE(r.Failures.empty());
    }
}

TEST_F(ZipWriter, OutputIsReproducibleAcrossRunsAndThreadCounts) {
    std::string first;
    // 100 000-byte pieces cut the 900 000-byte file into nine, deflated by different workers.
    for (uint64_t piece : {uint64_t{0}, uint64_t{100'000}}) {
        // One thread has to come first: its archive is the reference for the runs with 2 and 5
        // threads.
        for (int threads : {1, 2, 5}) {
            for (const std::string password : {"", "pw"}) {
                // The name leaves out the piece size, so the second round overwrites the first and
                // each comparison stays within one piece size. Two threads with a password give
                // "t2pw".
                const std::string path = Dir / ("t" + std::to_string(threads) + password);
                archive::WriteZip(
                    path, Entries,
                    {.Password = password, .Threads = threads, .RandomBytes = FixedRandom, .ChunkSize = piece});
                const std::string bytes = ReadBytes(path);
                if (threads == 1) continue;
                EXPECT_EQ(bytes, ReadBytes(Dir / ("t1" + password))) << threads << " threads, pieces of " << piece;
            }
        }
    }
    // With the system's random source every archive gets fresh encryption headers.
    archive::WriteZip(Dir / "r1", Entries, {.Password = "pw"});
    archive::WriteZip(Dir / "r2", Entries, {.Password = "pw"});
    EXPECT_NE(ReadBytes(Dir / "r1"), ReadBytes(Dir / "r2"));
}

TEST_F(ZipWriter, BadInputFailsWithoutLeavingAFile) {
    // The last two cases put a good entry before the failing one. The very last names a folder as
    // its source, a path that exists but cannot be read as a file. The byte 0xFF occurs nowhere in
    // valid UTF-8.
    struct Case {
        const char* Label;
        std::vector<TZipSource> Entries;
    } cases[] = {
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
    // Listing the whole folder also catches a temporary file left under another name, which a
    // check for bad.zip would miss.
    for (const auto& f : std::filesystem::directory_iterator(Dir.Path))
        EXPECT_EQ(f.path().filename(), "disk.bin") << "left behind: " << f.path();
}

TEST_F(ZipWriter, ManyEntriesUseZip64EndRecords) {
    std::vector<TZipSource> many;
    // The classic end record counts entries in 16 bits, at most 65 535, so 70 000 does not fit.
    // Entry i is named after its position and holds i * 3.
    for (int i = 0; i < 70'000; ++i) many.push_back({.Name = "f/" + std::to_string(i), .Data = std::to_string(i * 3)});
    const std::string path = Dir / "many.zip";
    archive::WriteZip(path, many, {.Level = 1});
    Reader r;
    r.Kit.SetFileName(path);
    ASSERT_EQ(r.Kit.Count(), 70'000);
    EXPECT_EQ(r.Extract("f/69999"), std::to_string(69999 * 3));
    // The upper-case F shows that lookup ignores case, and the result equals the number in the
    // name because entries keep their order.
    EXPECT_EQ(r.Kit.FindFile("F/12345"), 12345);
    if (HaveTool("unzip")) { EXPECT_EQ(std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()), 0); }
}

TEST_F(ZipWriter, PeersAcceptTheEncryptedArchive) {
    const std::string path = Dir / "peer.zip";
    // The password goes into shell commands between single quotes, so it must not contain one
    // itself.
    const std::string pw = "9d3ODlHBQeJ=YS7nYJZaUYm7cz5kEKHcdlWO";
    archive::WriteZip(path, Entries, {.Password = pw});
    bool ran = false;
    if (HaveTool("unzip")) {
        ran = true;
        EXPECT_EQ(std::system(("unzip -tqq -P '" + pw + "' '" + path + "' >/dev/null 2>&1").c_str()), 0);
        // A wrong password has to fail, otherwise the success above could also come from data that
        // was never encrypted.
        EXPECT_NE(std::system(("unzip -tqq -P wrong '" + path + "' >/dev/null 2>&1").c_str()), 0);
        const std::string out = Dir / "unzipped";
        ASSERT_EQ(std::system(("unzip -qq -P '" + pw + "' '" + path + "' -d '" + out + "' >/dev/null 2>&1").c_str()),
                  0);
        EXPECT_EQ(ReadBytes(out + "/site/disk.bin"), ReadBytes(Dir / "disk.bin"));
        EXPECT_EQ(ReadBytes(out + "/site/caf\xC3\xA9 \xE2\x82\xAC.txt"), "unicode name");
    }
    if (HaveTool("7z")) {
        ran = true;
        EXPECT_EQ(std::system(("7z t -p'" + pw + "' '" + path + "' >/dev/null 2>&1").c_str()), 0);
    }
    // The skip is decided last, so one installed tool is enough for the test to count.
    if (!ran) GTEST_SKIP() << "neither unzip nor 7z installed";
}

// Raw deflate of the whole input in one zlib stream: the size pieces must stay close to.
size_t OneStreamSize(const std::string& in) {
    z_stream z{};
    // Negative window bits select raw deflate, without zlib header or checksum, which is the form
    // ZIP entries hold.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // With deflateBound bytes of room, a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// Files larger than a piece are deflated piecewise into one stream: every size around the
// piece boundaries reads back, through this reader and through the peers, and costs next to
// nothing in ratio against one stream.
TEST_F(ZipWriter, LargeFilesAreDeflatedInPiecesAsOneStream) {
    constexpr uint64_t kPiece = 50'000;  // larger than deflate's 32 KiB window
    // 400 123 bytes make eight full pieces and a ninth of 123 bytes. The other files are prefixes
    // of this text.
    const std::string text = Mixed(8 * kPiece + 123, 7);
    struct Case {
        const char* Name;
        size_t Size;
    } cases[] = {
        {"empty", 0},
        {"one byte", 1},
        {"one piece", kPiece},
        {"piece and a byte", kPiece + 1},
        {"exactly three pieces", 3 * kPiece},
        {"many pieces", text.size()},
    };
    std::vector<TZipSource> entries;
    for (const auto& c : cases) {
        pagelark::test::WriteBytes(Dir / c.Name, text.substr(0, c.Size));
        entries.push_back({.Name = std::string("site/") + c.Name, .FilePath = Dir / c.Name});
    }
    // Pieces smaller than the window: the priming bytes span several earlier pieces.
    entries.push_back({.Name = "site/small pieces", .FilePath = Dir / "many pieces"});
    const std::string pw = "9d3ODlHBQeJ=YS7nYJZaUYm7cz5kEKHcdlWO";
    for (const std::string password : {"", pw.c_str()}) {
        SCOPED_TRACE(password);
        const std::string path = Dir / "pieces.zip";
        archive::WriteZip(path, entries, {.Password = password, .Threads = 3, .ChunkSize = kPiece});
        // This archive holds just the last entry, cut at 10 000 bytes into 41 pieces, so a 32 KiB
        // window reaches back over more than three of them.
        archive::WriteZip(Dir / "small.zip", {entries.back()},
                          {.Password = password, .Threads = 3, .ChunkSize = 10'000});
        for (const std::string& zip : {path, (Dir / "small.zip").string()}) {
            Reader r;
            r.Kit.Password = password;
            r.Kit.SetFileName(zip);
            for (const auto& item : r.Kit.Items()) {
                // Sources are matched by name because small.zip holds one entry, whose index there
                // differs from its index in the list.
                const auto source =
                    std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.Name == item.Name; });
                ASSERT_NE(source, entries.end());
                const std::string out = r.Extract(item.Name);
                // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of kilobytes
                // of content.
                EXPECT_TRUE(out == ReadBytes(source->FilePath)) << item.Name;
                EXPECT_EQ(item.UncompressedSize, out.size());
            }
            EXPECT_TRUE(r.Failures.empty());
            const std::string pwArg = password.empty() ? "" : "-P '" + password + "' ";
            if (HaveTool("unzip")) {
                EXPECT_EQ(std::system(("unzip -tqq " + pwArg + "'" + zip + "' >/dev/null 2>&1").c_str()), 0) << zip;
            }
            if (HaveTool("7z")) {
                EXPECT_EQ(std::system(("7z t -p'" + password + "' '" + zip + "' >/dev/null 2>&1").c_str()), 0) << zip;
            }
        }
        Reader r;
        r.Kit.Password = password;
        r.Kit.SetFileName(path);
        const auto& many = r.Kit.Item(r.Kit.FindFile("site/many pieces"));
        // Encryption puts a 12-byte header before the data and counts it in the compressed size,
        // so it is taken off before the ratios are compared.
        const uint64_t stored = many.CompressedSize - (password.empty() ? 0 : 12);
        // Pieces may cost two percent: a single stream of 100 000 bytes allows 102 000.
        // Multiplying before dividing keeps the integer arithmetic from losing the allowance.
        EXPECT_LE(stored, OneStreamSize(text) * 102 / 100) << "one stream: " << OneStreamSize(text);
    }
}

// A file that shrinks or changes while it is being read fails the write instead of being
// packed half old, half new, or with a CRC that does not match its bytes.
TEST_F(ZipWriter, AFileThatChangesWhileBeingPackedFailsTheWrite) {
    const std::string text = Mixed(1'000'000, 3);
    const std::string big = Dir / "big.txt";
    struct Case {
        const char* Label;
        std::string Password;
        bool Shrink;
    } cases[] = {
        {"shrinks", "", true},
        {"shrinks, encrypted", "pw", true},
        {"rewritten, encrypted", "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // Each case starts from the full text again, since the one before it changed the file.
        pagelark::test::WriteBytes(big, text);
        bool touched = false;
        // Called after the first piece is written; with one worker most pieces are still unread.
        auto progress = [&](uint64_t done, uint64_t) {
            // The file is changed once per case, and not before some data has been written.
            if (touched || done == 0) return;
            touched = true;
            std::string changed = text;
            // Shrinking leaves 500 000 bytes, so the later half of the 20 pieces lies past the
            // end. Reversing keeps the length, so a check of the size alone would not notice it.
            if (c.Shrink)
                changed.resize(text.size() / 2);
            else
                std::reverse(changed.begin(), changed.end());
            pagelark::test::WriteBytes(big, changed);
        };
        EXPECT_THROW(archive::WriteZip(Dir / "c.zip", {{.Name = "big.txt", .FilePath = big}},
                                       {.Password = c.Password, .Threads = 1, .ChunkSize = 50'000}, progress),
                     Exception);
        // Without this, a write that failed before its first progress call would pass as a
        // detected change.
        EXPECT_TRUE(touched);
        EXPECT_FALSE(std::filesystem::exists(Dir / "c.zip"));
    }
}
