/*
 * Checks how the end of an ELF or PE image is worked out from its headers, and how an archive is
 * appended at that point and copied out again. Small synthetic images with known layouts drive the
 * end calculation, while copies of real programs drive the append and extract round trips. Files
 * live in a temporary directory held by the fixture, and progress callbacks record what the
 * copying reports. The last test appends an archive to a copy of this test program and runs that
 * copy, filtered to a child test that extracts from its own executable; an environment variable
 * carries the target path between them.
 */
#include "ExeUtils/ExeUtils.h"

#include "Shared/Exceptions.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using pagelark::exeutils::TExeUtils;
using pagelark::test::ReadBytes;
using pagelark::test::TTempDir;
using pagelark::test::WriteBytes;

namespace {

// Fills the string from the index and seed alone, so the same arguments give the same bytes and a
// shifted or lost block shows up on comparison.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
    return s;
}

// Tmp must stay declared before dir, because members are initialised in declaration order and dir
// reads Tmp.Path.
struct Scratch : ::testing::Test {
    TTempDir Tmp{"pagelark-exe"};
    fs::path dir = Tmp.Path;
};

// Writes the low width bytes of v at the given offset, growing the buffer with zeros if it is too
// short and never shrinking it. With width 2, the value 1 becomes 01 00 by default and 00 01 when
// bigEndian is set.
void Put(std::string& b, size_t at, uint64_t v, int width, bool bigEndian = false) {
    if (b.size() < at + static_cast<size_t>(width)) b.resize(at + static_cast<size_t>(width));
    for (int i = 0; i < width; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>(v >> ((bigEndian ? width - 1 - i : i) * 8));
}

struct ElfSection {
    uint32_t type;
    uint64_t offset, size;
};

// A minimal ELF image: header, one program header covering [0, loadSize), and a section
// table at shoff. Only the fields the image-end rule reads are filled in.
std::string MakeElf(bool is64, bool bigEndian, uint64_t loadSize, uint64_t shoff,
                    const std::vector<ElfSection>& sections) {
    std::string b(is64 ? 64 : 52, '\0');
    // The literal is split because a hex escape takes in every hex digit that follows, so the E
    // would otherwise become part of the escape.
    std::memcpy(b.data(),
                "\x7F"
                "ELF",
                4);
    b[4] = is64 ? 2 : 1;
    b[5] = bigEndian ? 2 : 1;
    b[6] = 1;
    const int w = is64 ? 8 : 4;
    // The 32-bit and 64-bit layouts differ in header sizes, entry sizes and field offsets, so each
    // write below picks its position by is64. The program header directly follows the file header.
    const uint64_t phoff = is64 ? 64 : 52, phentsize = is64 ? 56 : 32, shentsize = is64 ? 64 : 40;
    Put(b, is64 ? 32 : 28, phoff, w, bigEndian);
    Put(b, is64 ? 40 : 32, shoff, w, bigEndian);
    Put(b, is64 ? 52 : 40, is64 ? 64 : 52, 2, bigEndian);
    Put(b, is64 ? 54 : 42, phentsize, 2, bigEndian);
    Put(b, is64 ? 56 : 44, 1, 2, bigEndian);
    Put(b, is64 ? 58 : 46, shentsize, 2, bigEndian);
    Put(b, is64 ? 60 : 48, sections.size(), 2, bigEndian);
    // Program header: PT_LOAD, p_offset 0, p_filesz loadSize.
    Put(b, phoff, 1, 4, bigEndian);
    Put(b, phoff + (is64 ? 8 : 4), 0, w, bigEndian);
    Put(b, phoff + (is64 ? 32 : 16), loadSize, w, bigEndian);
    // Pads up to the section table. With shoff 0 the program header sets the length instead: 52 +
    // 32 = 84 bytes for a 32-bit image.
    b.resize(std::max<size_t>(phoff + phentsize, shoff));
    for (size_t i = 0; i < sections.size(); ++i) {
        size_t e = shoff + i * shentsize;
        Put(b, e + 4, sections[i].type, 4, bigEndian);
        Put(b, e + (is64 ? 24 : 16), sections[i].offset, w, bigEndian);
        Put(b, e + (is64 ? 32 : 20), sections[i].size, w, bigEndian);
    }
    // The last write stops at the size field, so the final entry is still short of shentsize. Two
    // 64-bit entries at 0x200 bring the image to 0x280 bytes.
    if (!sections.empty()) b.resize(shoff + sections.size() * shentsize);
    return b;
}

// Initialisers give the pointer first, although the section header stores the size at offset 16
// and the pointer at offset 20.
struct PeSection {
    uint32_t pointer, size;
};

std::string MakePe(const std::vector<PeSection>& sections, size_t fileSize) {
    std::string b(0x80, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put(b, 0x3C, 0x80, 4);
    // The explicit length keeps the two NUL bytes; without it the string would end after "PE".
    b += std::string("PE\0\0", 4);
    Put(b, 0x84 + 2, sections.size(), 2);
    Put(b, 0x84 + 16, 0xF0, 2);
    // Signature end, 20-byte file header and optional header size add up to 0x84 + 0x14 + 0xF0 =
    // 0x188, where the 40-byte section entries start.
    size_t table = 0x84 + 20 + 0xF0;
    for (size_t i = 0; i < sections.size(); ++i) {
        Put(b, table + i * 40 + 16, sections[i].size, 4);
        Put(b, table + i * 40 + 20, sections[i].pointer, 4);
    }
    b.resize(std::max(b.size(), fileSize));
    return b;
}

}  // namespace

using ExeImage = Scratch;

TEST_F(ExeImage, ElfEndIsTheFurthestOfHeadersSegmentsAndFileBackedSections) {
    struct Case {
        const char* what;
        bool is64, bigEndian;
        uint64_t loadSize, shoff;
        std::vector<ElfSection> sections;
        uint64_t end;
    };
    // In the first case the table ends at 0x200 + 2 * 64 = 0x280, past the segment and the section
    // data. A NOBITS section (type 8) takes no file space, so its large size must not count. The
    // big-endian case has a table ending at 0x250, but its section reaches 0x200 + 0x100 = 0x300.
    const Case cases[] = {
        {"section table last", true, false, 0x180, 0x200, {{0, 0, 0}, {1, 0x100, 0x80}}, 0x280},
        {"NOBITS section ignored", true, false, 0x180, 0x200, {{0, 0, 0}, {8, 0x180, 0x100000}}, 0x280},
        {"an earlier entry reaches furthest",
         true,
         false,
         0x100,
         0x200,
         {{0, 0, 0}, {1, 0x300, 0x400}, {1, 0x100, 0x10}},
         0x700},
        {"segment beyond the sections", true, false, 0x900, 0x200, {{0, 0, 0}}, 0x900},
        {"32-bit big-endian", false, true, 0x100, 0x200, {{0, 0, 0}, {1, 0x200, 0x100}}, 0x300},
        {"32-bit little-endian, no sections", false, false, 0x60, 0, {}, 0x60},
    };
    for (const auto& c : cases) {
        std::string image = MakeElf(c.is64, c.bigEndian, c.loadSize, c.shoff, c.sections);
        // Section or segment data may reach past the built headers, as with 0x700 in the third
        // case. Padding to the expected end makes the appended bytes start exactly there.
        image.resize(std::max<size_t>(image.size(), c.end));
        fs::path p = dir / "image";
        WriteBytes(p, image + "appended bytes");
        EXPECT_EQ(TExeUtils::GetImageEndOfFile(p.string()), c.end) << c.what;
    }
}

TEST_F(ExeImage, PeEndIsTheLargestSectionEndAs32Bits) {
    struct Case {
        const char* what;
        std::vector<PeSection> sections;
        uint64_t end;
    };
    // The wrapping case adds 0xFFFFFF00 + 0x200, which leaves 0x100 in 32 bits, so the first
    // section's end at 0x600 is the larger one.
    const Case cases[] = {
        {"no sections", {}, 0},
        {"last section empty and earlier", {{0x400, 0x1000}, {0x1400, 0x200}, {0x600, 0}}, 0x1600},
        {"middle section furthest", {{0x400, 0x200}, {0x2000, 0x400}, {0x600, 0x200}}, 0x2400},
        {"sum wraps at 32 bits", {{0x400, 0x200}, {0xFFFFFF00, 0x200}}, 0x600},
    };
    for (const auto& c : cases) {
        fs::path p = dir / "image.exe";
        // The file is just 0x400 bytes long, so the larger expected ends must come from the
        // section table and not be capped at the file size.
        WriteBytes(p, MakePe(c.sections, 0x400));
        EXPECT_EQ(TExeUtils::GetImageEndOfFile(p.string()), c.end) << c.what;
    }
}

TEST_F(ExeImage, MalformedAndForeignFilesAreRefused) {
    // The whole image is 0x280 bytes. Cutting it at 0x210 leaves 16 of the table's 128 bytes, and
    // the PE cut at 0x100 falls before its table at 0x188.
    std::string elf = MakeElf(true, false, 0x100, 0x200, {{0, 0, 0}, {1, 0x100, 0x10}});
    const std::string cases[] = {
        "",                                            // empty
        "PK\x03\x04 just a zip file.......",           // neither format
        elf.substr(0, 0x210),                          // section table cut short
        MakePe({{0x400, 0x200}}, 0).substr(0, 0x100),  // section table cut short
        std::string("MZ") + std::string(0x3A, '\0') + "\x40\0\0\0" + "NE\0\0" + std::string(40, '\0'),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        fs::path p = dir / "bad";
        WriteBytes(p, cases[i]);
        EXPECT_THROW(TExeUtils::GetImageEndOfFile(p.string()), pagelark::Exception) << i;
    }
    EXPECT_THROW(TExeUtils::GetImageEndOfFile((dir / "missing").string()), pagelark::Exception);
    // For a missing path the size query reports -1, whereas the image-end query above throws.
    EXPECT_EQ(TExeUtils::GetFileSizeFromPath((dir / "missing").string()), -1);
}

TEST_F(ExeImage, RealElfAndPeProgramsEndWhereTheFileEnds) {
    EXPECT_EQ(TExeUtils::GetImageEndOfFile("/bin/true"),
              static_cast<uint64_t>(TExeUtils::GetFileSizeFromPath("/bin/true")));
    EXPECT_EQ(TExeUtils::GetImageEnd(), static_cast<uint64_t>(TExeUtils::GetExeFileSize()));

    // The ELF checks above have already run by now; a missing cross compiler skips just the PE
    // part.
    if (std::system("command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "x86_64-w64-mingw32-gcc not installed";
    WriteBytes(dir / "hello.c", "int main(void) { return 0; }\n");
    // The -s option strips the symbol table, which would otherwise lie after the last section and
    // make the file longer than its image end.
    std::string cmd =
        "x86_64-w64-mingw32-gcc -s -O2 -o '" + (dir / "hello.exe").string() + "' '" + (dir / "hello.c").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto pe = (dir / "hello.exe").string();
    EXPECT_EQ(TExeUtils::GetImageEndOfFile(pe), static_cast<uint64_t>(TExeUtils::GetFileSizeFromPath(pe)));

    TExeUtils exe;
    // These bytes are no real zip, so the round trip passes only if the content is copied without
    // being parsed.
    WriteBytes(dir / "site.zip", Pattern(30000, 7));
    exe.AppendZipToExe((dir / "site.zip").string(), pe);
    ASSERT_TRUE(exe.ExtractZipFromFile(pe, (dir / "out.zip").string()));
    EXPECT_EQ(ReadBytes(dir / "out.zip"), ReadBytes(dir / "site.zip"));
}

using ExeContainer = Scratch;

TEST_F(ExeContainer, AppendThenExtractRoundTripsWithProgressInBlocks) {
    fs::copy_file("/bin/true", dir / "app");
    const std::string runtime = ReadBytes(dir / "app");
    // Three full blocks and 17 bytes over force a short final block: 3 * 10240 + 17 = 30737, the
    // last position expected below.
    const std::string archive = Pattern(3 * TExeUtils::kCopyBufferSize + 17, 1);
    WriteBytes(dir / "site.zip", archive);

    TExeUtils exe;
    std::vector<int64_t> maxes, positions;
    exe.OnProgressMax = [&](TExeUtils* sender, int64_t max) {
        EXPECT_EQ(sender, &exe);
        maxes.push_back(max);
    };
    exe.OnProgressPos = [&](TExeUtils*, int64_t pos) { positions.push_back(pos); };
    exe.AppendZipToExe((dir / "site.zip").string(), (dir / "app").string());
    EXPECT_EQ(ReadBytes(dir / "app"), runtime + archive);
    EXPECT_EQ(maxes, std::vector<int64_t>{static_cast<int64_t>(archive.size())});
    EXPECT_EQ(positions, (std::vector<int64_t>{10240, 20480, 30720, 30737}));

    // Cleared so that the checks after extraction see that operation's reports alone.
    maxes.clear();
    positions.clear();
    // Bytes added after the archive (a signature, say) come out with it.
    WriteBytes(dir / "app", ReadBytes(dir / "app") + "SIG");
    ASSERT_TRUE(exe.ExtractZipFromFile((dir / "app").string(), (dir / "out.zip").string()));
    EXPECT_EQ(ReadBytes(dir / "out.zip"), archive + "SIG");
    EXPECT_EQ(maxes, std::vector<int64_t>{static_cast<int64_t>(archive.size() + 3)});
    // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), maxes.back());
}

TEST_F(ExeContainer, NothingAppendedCreatesNothingAndMissingFilesRaise) {
    fs::copy_file("/bin/true", dir / "app");
    TExeUtils exe;
    EXPECT_FALSE(exe.ExtractZipFromFile((dir / "app").string(), (dir / "out.zip").string()));
    EXPECT_FALSE(fs::exists(dir / "out.zip"));

    // This archive exists, so the second append below can fail only on the missing executable.
    WriteBytes(dir / "site.zip", "zip");
    EXPECT_THROW(exe.AppendZipToExe((dir / "missing.zip").string(), (dir / "app").string()), pagelark::Exception);
    EXPECT_THROW(exe.AppendZipToExe((dir / "site.zip").string(), (dir / "missing").string()), pagelark::Exception);
    EXPECT_FALSE(fs::exists(dir / "missing"));  // the executable is never created
    EXPECT_EQ(ReadBytes(dir / "app"), ReadBytes("/bin/true"));
    EXPECT_THROW(exe.ExtractZipFromFile((dir / "missing").string(), (dir / "out.zip").string()), pagelark::Exception);
}

TEST_F(ExeContainer, EmptyArchiveAppendsNothingButStillReportsProgress) {
    fs::copy_file("/bin/true", dir / "app");
    WriteBytes(dir / "empty.zip", "");
    TExeUtils exe;
    // Starts at -1 so that a reported maximum of 0 can be told from a callback that was not
    // called.
    int64_t max = -1;
    exe.OnProgressMax = [&](TExeUtils*, int64_t m) { max = m; };
    exe.AppendZipToExe((dir / "empty.zip").string(), (dir / "app").string());
    EXPECT_EQ(max, 0);
    EXPECT_EQ(ReadBytes(dir / "app"), ReadBytes("/bin/true"));
}

// The running image of this test program has nothing appended.
TEST(ExeContainerDeathTest, RunningImageWithoutArchiveShowsTheMessageAndExitsZero) {
    const auto target = fs::temp_directory_path() / ("pagelark-never-" + std::to_string(::getpid()));
    // The call ends its process, so it runs in a child process; the message is matched against
    // what that child writes to standard error.
    EXPECT_EXIT(TExeUtils().ExtractZipFromExe(target.string()), ::testing::ExitedWithCode(0),
                "This is not a valid Windows application");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EXIT(
        {
            TExeUtils exe;
            exe.ShowInvalidApplicationMessage = [](const std::string& text) {
                // Has to go to standard error, the stream the death test matches. The exit code
                // must still be 0 with the message handler replaced.
                std::fprintf(stderr, "replaced: %s\n", text.c_str());
            };
            exe.ExtractZipFromExe(target.string());
        },
        ::testing::ExitedWithCode(0), "replaced: This is not a valid Windows application");
}

// Run inside a copy of this test program that carries an archive; see the test below.
TEST(ExeContainerChild, ExtractOwnArchive) {
    const char* target = std::getenv("PAGELARK_TEST_EXTRACT_TO");
    if (!target) GTEST_SKIP() << "only runs inside a packed copy of this program";
    TExeUtils exe;
    int64_t max = -1, last = -1;
    exe.OnProgressMax = [&](TExeUtils*, int64_t m) { max = m; };
    exe.OnProgressPos = [&](TExeUtils*, int64_t p) { last = p; };
    exe.ExtractZipFromExe(target);
    // If neither callback ran, both would still be -1 and pass here; the parent's search for the
    // exact count in the log catches that.
    ASSERT_EQ(max, last);
    std::printf("copied %lld\n", static_cast<long long>(max));
}

TEST_F(ExeContainer, PackedCopyOfAProgramExtractsItsOwnArchive) {
    // Resolves the link to the running binary, so the copy is certain to contain the child test.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path packed = dir / "packed";
    fs::copy_file(self, packed);
    const std::string archive = Pattern(25000, 3);
    WriteBytes(dir / "site.zip", archive);
    TExeUtils().AppendZipToExe((dir / "site.zip").string(), packed.string());

    // An existing file at the target is emptied first.
    WriteBytes(dir / "copy.zip", std::string(100000, 'x'));
    std::string cmd = "PAGELARK_TEST_EXTRACT_TO='" + (dir / "copy.zip").string() + "' '" + packed.string() +
                      "' --gtest_filter=ExeContainerChild.ExtractOwnArchive > '" + (dir / "log").string() + "' 2>&1";
    int status = std::system(cmd.c_str());
    // Exit status 0 alone proves little: a skipped child test gives it too, and so does running
    // without an archive. The log and content checks below show that the extraction took place.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(dir / "log");
    EXPECT_NE(ReadBytes(dir / "log").find("copied 25000"), std::string::npos) << ReadBytes(dir / "log");
    // The target held 100000 bytes before, so any left over would make it longer than the
    // 25000-byte archive.
    EXPECT_EQ(ReadBytes(dir / "copy.zip"), archive);
}
