// Icon replacement checked against executables linked by MinGW and read back by icoutils'
// wrestool and binutils' objdump.
#include <gtest/gtest.h>

#include <set>

#include "ExeUtils/ExeUtils.h"
#include "ExeUtils/PeResources.h"
#include "Fixtures.h"
#include "Shared/Exceptions.h"

using namespace icontest;
using pagelark::exeutils::TExeUtils;
using pagelark::exeutils::TPeChecksum;

namespace {

// The Virtual fields describe the section in memory, relative to the image base, and the Raw
// fields describe it in the file. The two sizes differ because file data is padded and memory is
// not.
struct TSectionInfo {
    std::string Name;
    uint32_t VirtualSize, VirtualAddress, RawSize, RawPointer;
};

struct THeaders {
    size_t Optional = 0;
    uint32_t SizeOfHeaders = 0, SizeOfImage = 0, Checksum = 0, SymbolTable = 0, SectionAlignment = 0;
    std::vector<TSectionInfo> Sections;
    // Takes the highest end over all sections and does not rely on their order. Adding in 64 bits
    // keeps a pointer and size near 4 GiB from wrapping round. A COFF symbol table or appended
    // data lies beyond this point and is not counted.
    uint64_t ImageEnd() const {
        uint64_t end = 0;
        for (const auto& s : Sections) end = std::max<uint64_t>(end, uint64_t{s.RawPointer} + s.RawSize);
        return end;
    }
};

// Works for 32-bit and 64-bit images alike, since the optional header fields read here sit at the
// same offsets in both formats. The signature is not checked, so pass only files known to be
// executables.
THeaders ReadHeaders(const std::string& pe) {
    THeaders h;
    // Offset 0x3C holds the position of the four-byte PE signature, and the COFF header follows
    // it. With 0x80 stored there, coff is 0x84, Optional is 0x98 and the checksum field is at
    // 0xD8.
    const size_t coff = Get32(pe, 0x3C) + 4;
    h.Optional = coff + 20;
    h.SymbolTable = Get32(pe, coff + 8);
    h.SectionAlignment = Get32(pe, h.Optional + 32);
    h.SizeOfImage = Get32(pe, h.Optional + 56);
    h.SizeOfHeaders = Get32(pe, h.Optional + 60);
    h.Checksum = Get32(pe, h.Optional + 64);
    // The section table starts where the optional header ends. Its length differs between PE32 and
    // PE32+, so it is taken from the COFF header.
    const size_t table = h.Optional + Get16(pe, coff + 16);
    for (size_t i = 0; i < Get16(pe, coff + 2); ++i) {
        const size_t at = table + 40 * i;
        // Names are padded with zeros to eight bytes and c_str() cuts them at the first zero. A
        // name that fills all eight has no terminator in the file but gets one from the substr
        // copy.
        h.Sections.push_back(
            {pe.substr(at, 8).c_str(), Get32(pe, at + 8), Get32(pe, at + 12), Get32(pe, at + 16), Get32(pe, at + 20)});
    }
    return h;
}

// The position of the checksum field is passed along because the stored value cannot be part of
// its own sum. This uses the class under test, so the first test below compares it with a checksum
// written by binutils.
uint32_t ComputeChecksum(const std::string& pe) {
    TPeChecksum sum(ReadHeaders(pe).Optional + 64);
    sum.Add(std::as_bytes(std::span(pe.data(), pe.size())));
    return sum.Finish();
}

// A group has a six-byte header with the count at offset 4, then entries of 14 bytes whose last
// two are the image identifier. The identifier of the second entry is thus at 6 + 14 + 12 = 32.
std::vector<uint16_t> GroupIds(const std::string& group) {
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < Get16(group, 4); ++i) ids.push_back(Get16(group, 6 + 14 * i + 12));
    return ids;
}

// The group reads back as exactly the icon file's images, each one stored once.
void ExpectGroupIsIcon(const fs::path& exe, const std::string& name, int language, const std::string& ico) {
    const std::string group = RawResource(exe, "14", name, language);
    // Fatal, because the loop below cuts fixed positions out of the group. An icon with three
    // images needs 6 + 14 * 3 = 48 bytes.
    ASSERT_EQ(group.size(), 6 + 14u * Get16(ico, 4)) << name;
    const auto ids = GroupIds(group);
    for (size_t i = 0; i < ids.size(); ++i) {
        // Entries in an icon file and in a group agree in their first 12 bytes. After that the
        // file has a four-byte offset and the group a two-byte identifier, hence the steps of 16
        // and 14.
        EXPECT_EQ(group.substr(6 + 14 * i, 12), ico.substr(6 + 16 * i, 12)) << "entry " << i;
        EXPECT_EQ(RawResource(exe, "3", std::to_string(ids[i]), language), IcoImage(ico, i)) << "image " << i;
    }
    // wrestool rebuilds the icon file from the group: it begins with our file byte for byte.
    const std::string rebuilt = Capture("wrestool -x --type=14 --name=" + name + " '" + exe.string() + "'");
    // Only the beginning is compared, so extra bytes at the end of the tool's output are accepted;
    // output that is too short still fails.
    EXPECT_EQ(rebuilt.substr(0, ico.size()), ico);
}

// Every resource of `before` other than the listed ones is still there with the same bytes.
void ExpectUntouched(const fs::path& original, const fs::path& changed, const std::set<TListed>& replaced) {
    const auto after = ListResources(changed);
    for (const auto& [key, size] : ListResources(original)) {
        if (replaced.count(key)) continue;
        ASSERT_TRUE(after.count(key)) << key.Type << "/" << key.Name << "/" << key.Language << " lost";
        EXPECT_EQ(RawResource(changed, key.Type, key.Name, key.Language),
                  RawResource(original, key.Type, key.Name, key.Language))
            << key.Type << "/" << key.Name << "/" << key.Language;
    }
}

void ExpectObjdumpReads(const fs::path& exe, TArch arch) {
    // Starts as a failure, so the check below cannot pass if no status is filled in.
    int status = -1;
    const std::string out = Capture(Prefix(arch) + "objdump -p '" + exe.string() + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Resource Directory"), std::string::npos);
    EXPECT_EQ(out.find("corrupt"), std::string::npos) << out;
}

// A stored checksum of zero is accepted, because it means that the file carries none; any other
// value must match the content.
void ExpectChecksumValid(const std::string& pe) {
    const uint32_t stored = ReadHeaders(pe).Checksum;
    if (stored != 0) { EXPECT_EQ(stored, ComputeChecksum(pe)); }
}

// The language is part of the key, so one identifier in two languages counts as two.
size_t CountType(const fs::path& exe, const std::string& type) {
    size_t n = 0;
    for (const auto& [key, size] : ListResources(exe)) n += key.Type == type;
    return n;
}

class ChangeExeIconPe : public ::testing::TestWithParam<TArch> {
protected:
    // A skip here leaves SetUp at once and the test body does not run. MAINICON gets two images
    // and OTHER gets one, and the image counts expected in the tests build on that.
    void SetUp() override {
        if (!HaveMingw(GetParam()) || !HaveTool("wrestool")) GTEST_SKIP() << "MinGW or icoutils missing";
        OldIco = MakeIco({{16, ImageBytes(104, 1)}, {32, ImageBytes(296, 2)}});
        OtherIco = MakeIco({{48, ImageBytes(520, 3)}});
        WriteBytes(Dir / "old.ico", OldIco);
        WriteBytes(Dir / "other.ico", OtherIco);
    }
    // A failed link is recorded without stopping the test, and an empty path is returned. Callers
    // must check the path with ASSERT_FALSE before they use the file.
    fs::path Build(const std::string& name, const std::string& flags = {}) {
        fs::path exe =
            BuildExe(Dir.Path, name, "MAINICON ICON \"old.ico\"\nOTHER ICON \"other.ico\"\n", GetParam(), flags);
        if (exe.empty()) ADD_FAILURE() << "linking " << name << " failed";
        return exe;
    }
    void Change(const fs::path& exe, const std::string& ico) {
        WriteBytes(Dir / "new.ico", ico);
        TExeUtils().ChangeExeIcon(exe.string(), (Dir / "new.ico").string());
    }
    TTempDir Dir;
    std::string OldIco, OtherIco;
};

TEST_P(ChangeExeIconPe, ReplacesMainIconKeepsOtherGroupsAndWorksTwice) {
    const fs::path exe = Build("app.exe");
    ASSERT_FALSE(exe.empty());
    // The executable is changed in place, so a copy is kept to compare resources with afterwards.
    const fs::path original = Dir / "original.exe";
    fs::copy_file(exe, original);
    const std::string before = ReadBytes(exe);
    // binutils fills in the checksum; ours must agree with it before we rely on it.
    ASSERT_NE(ReadHeaders(before).Checksum, 0u);
    EXPECT_EQ(ReadHeaders(before).Checksum, ComputeChecksum(before));

    // Three images replace two, with lengths unlike the old ones. The odd length 999 shows that
    // the exact size is recorded and not one rounded up for alignment.
    const std::string first = MakeIco({{16, ImageBytes(40, 10)}, {32, ImageBytes(300, 11)}, {64, ImageBytes(999, 12)}});
    ASSERT_NO_THROW(Change(exe, first));
    ExpectGroupIsIcon(exe, "MAINICON", 1033, first);
    ExpectGroupIsIcon(exe, "OTHER", 1033, OtherIco);
    // OTHER's group and images (3, 4) are as they were; MAINICON's own ids 1 and 2 are reused.
    ExpectUntouched(original, exe, {{"14", "MAINICON", 1033}, {"3", "1", 1033}, {"3", "2", 1033}});
    // Three new images and the single one of OTHER make four; left-over old images would raise the
    // number.
    EXPECT_EQ(CountType(exe, "3"), 4u) << "the old images are gone, nothing else";
    ExpectObjdumpReads(exe, GetParam());
    ExpectChecksumValid(ReadBytes(exe));

    const std::string second = MakeIco({{24, ImageBytes(77, 20)}});
    ASSERT_NO_THROW(Change(exe, second));
    ExpectGroupIsIcon(exe, "MAINICON", 1033, second);
    ExpectGroupIsIcon(exe, "OTHER", 1033, OtherIco);
    // One new image plus OTHER's one. All three images of the first change must have been found
    // and removed again.
    EXPECT_EQ(CountType(exe, "3"), 2u);
    ExpectObjdumpReads(exe, GetParam());
    ExpectChecksumValid(ReadBytes(exe));
}

// A larger icon no longer fits where the resources were (.reloc and the debug sections
// follow them): the resources move to a new section at the end of the image. Everything
// else, the COFF symbol table and data appended after the image included, stays readable.
TEST_P(ChangeExeIconPe, GrowsBeyondTheOldSectionAndKeepsEverythingElse) {
    const fs::path exe = Build("big.exe");
    ASSERT_FALSE(exe.empty());
    const std::string tail = "PK-appended-archive" + ImageBytes(5000, 99);
    {
        std::string bytes = ReadBytes(exe);
        // Adds bytes that no header describes, as a self-extracting archive does. A rewrite that
        // goes only by the section table would drop them.
        WriteBytes(exe, bytes + tail);
    }
    const std::string before = ReadBytes(exe);
    const THeaders old = ReadHeaders(before);
    const std::string symbolsBefore = Capture(Prefix(GetParam()) + "objdump -t '" + exe.string() + "'");
    // Makes sure there are symbols to lose; otherwise comparing two empty listings later would
    // prove nothing.
    ASSERT_NE(symbolsBefore.find("main"), std::string::npos);

    const std::string big = MakeIco({{0, ImageBytes(300000, 30)}, {16, ImageBytes(1000, 31)}});
    ASSERT_NO_THROW(Change(exe, big));
    const std::string after = ReadBytes(exe);
    const THeaders now = ReadHeaders(after);

    ExpectGroupIsIcon(exe, "MAINICON", 1033, big);
    ExpectGroupIsIcon(exe, "OTHER", 1033, OtherIco);
    ExpectObjdumpReads(exe, GetParam());
    ExpectChecksumValid(after);
    // The old resource section keeps its place and its header, so the count rises by one and the
    // new section is the last.
    ASSERT_EQ(now.Sections.size(), old.Sections.size() + 1);
    const TSectionInfo& added = now.Sections.back();
    EXPECT_EQ(added.Name, ".rsrc");
    EXPECT_EQ(added.VirtualAddress % old.SectionAlignment, 0u);
    // Rounds the end of the last section up to the alignment. With 0x1000, an address of 0x20000
    // and a size of 0x49A10, the end 0x69A10 becomes 0x6A000.
    EXPECT_EQ(now.SizeOfImage, (added.VirtualAddress + added.VirtualSize + old.SectionAlignment - 1) /
                                   old.SectionAlignment * old.SectionAlignment);
    // Every byte of the old image after the headers is where it was.
    EXPECT_EQ(after.substr(old.SizeOfHeaders, old.ImageEnd() - old.SizeOfHeaders),
              before.substr(old.SizeOfHeaders, old.ImageEnd() - old.SizeOfHeaders));
    // The appended data still closes the file although the image before it has grown, so a reader
    // that searches from the end of the file finds it.
    EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
    // objdump finds the symbols through the pointer in the COFF header, so this fails if the table
    // moves and the pointer does not, or the other way round. The path is the same both times, so
    // the listings can be compared as a whole.
    EXPECT_EQ(Capture(Prefix(GetParam()) + "objdump -t '" + exe.string() + "'"), symbolsBefore);

    // The moved section is the last one now, so the next change rebuilds it in place.
    ASSERT_NO_THROW(Change(exe, OldIco));
    ExpectGroupIsIcon(exe, "MAINICON", 1033, OldIco);
    // An unchanged count shows that no further section is added with each change; otherwise the
    // section table would keep growing.
    EXPECT_EQ(ReadHeaders(ReadBytes(exe)).Sections.size(), now.Sections.size());
    EXPECT_EQ(ReadBytes(exe).substr(ReadBytes(exe).size() - tail.size()), tail);
    ExpectObjdumpReads(exe, GetParam());
}

// With the resource section last in the file and in memory, it grows and shrinks in place.
TEST_P(ChangeExeIconPe, LastSectionGrowsAndShrinksInPlace) {
    // The flags remove the symbols and the relocation section, which would otherwise come after
    // the resources.
    const fs::path exe = Build("last.exe", "-s -Wl,--disable-reloc-section");
    ASSERT_FALSE(exe.empty());
    const std::string before = ReadBytes(exe);
    const THeaders old = ReadHeaders(before);
    ASSERT_EQ(old.Sections.back().Name, ".rsrc") << "fixture: resources expected last";

    const std::string big = MakeIco({{0, ImageBytes(70000, 40)}});
    ASSERT_NO_THROW(Change(exe, big));
    std::string after = ReadBytes(exe);
    ExpectGroupIsIcon(exe, "MAINICON", 1033, big);
    ExpectGroupIsIcon(exe, "OTHER", 1033, OtherIco);
    // The same number of sections together with a larger image shows that the existing section was
    // extended, unlike in the test above.
    EXPECT_EQ(ReadHeaders(after).Sections.size(), old.Sections.size());
    EXPECT_GT(ReadHeaders(after).SizeOfImage, old.SizeOfImage);
    // Everything between the headers and the start of the resource section must stay the same;
    // from there on the content is rebuilt.
    const uint32_t rsrcAt = old.Sections.back().RawPointer;
    EXPECT_EQ(after.substr(old.SizeOfHeaders, rsrcAt - old.SizeOfHeaders),
              before.substr(old.SizeOfHeaders, rsrcAt - old.SizeOfHeaders));
    ExpectObjdumpReads(exe, GetParam());
    ExpectChecksumValid(after);

    ASSERT_NO_THROW(Change(exe, OldIco));
    after = ReadBytes(exe);
    ExpectGroupIsIcon(exe, "MAINICON", 1033, OldIco);
    EXPECT_EQ(ReadHeaders(after).SizeOfImage, old.SizeOfImage);
    // Allows 4096 bytes for a different layout of the rebuilt section. That is far less than the
    // 70000 bytes of the large icon, so keeping its space would be noticed.
    EXPECT_LT(after.size(), before.size() + 4096);
    ExpectObjdumpReads(exe, GetParam());
    ExpectChecksumValid(after);
}

// Test names may hold only letters, digits and underscores, hence "PE32plus" without a plus sign.
INSTANTIATE_TEST_SUITE_P(Arch, ChangeExeIconPe, ::testing::Values(TArch::Pe32Plus, TArch::Pe32),
                         [](const auto& info) { return info.param == TArch::Pe32 ? "PE32" : "PE32plus"; });

// Resource layouts written as raw resources so identifiers and languages are ours to choose.
class ChangeExeIconLayout : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveMingw(TArch::Pe32Plus) || !HaveTool("wrestool")) GTEST_SKIP() << "MinGW or icoutils missing";
    }
    // The data files are written first because the resource script names them. The untouched copy
    // exists only when linking worked, so check the returned path before comparing against it.
    fs::path Build(const std::string& rc, const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files) WriteBytes(Dir / name, bytes);
        fs::path exe = BuildExe(Dir.Path, "layout.exe", rc, TArch::Pe32Plus);
        if (exe.empty())
            ADD_FAILURE() << "linking failed";
        else
            fs::copy_file(exe, Dir / "original.exe");
        return exe;
    }
    void Change(const fs::path& exe, const std::string& ico) {
        WriteBytes(Dir / "new.ico", ico);
        TExeUtils().ChangeExeIcon(exe.string(), (Dir / "new.ico").string());
    }
    TTempDir Dir;
};

// The group's images are deleted in their own (first) language only; the same identifiers
// in another language stay as further language variants.
TEST_F(ChangeExeIconLayout, OldImagesGoInTheirOwnLanguageOnly) {
    // Types are given as plain numbers, 14 for groups and 3 for images, so the bytes go in as they
    // are under identifiers chosen here. A language number is sublanguage * 1024 + primary
    // language: 7, 1 gives 1031 and 12, 1 gives 1036.
    const fs::path exe = Build(
        "LANGUAGE 7, 1\nMAINICON 14 \"main.grp\"\n1 3 \"de1.bin\"\n2 3 \"de2.bin\"\n"
        "LANGUAGE 12, 1\n1 3 \"fr1.bin\"\n2 3 \"fr2.bin\"\n",
        {{"main.grp", MakeGroup({1, 2})},
         {"de1.bin", ImageBytes(64, 1)},
         {"de2.bin", ImageBytes(64, 2)},
         {"fr1.bin", ImageBytes(64, 3)},
         {"fr2.bin", ImageBytes(64, 4)}});
    ASSERT_FALSE(exe.empty());
    const std::string ico = MakeIco({{16, ImageBytes(50, 5)}, {32, ImageBytes(60, 6)}});
    ASSERT_NO_THROW(Change(exe, ico));

    // The old group was in language 1031, but the new one is expected in 1033, so the replacement
    // does not take over the language of what it replaces.
    ExpectGroupIsIcon(exe, "MAINICON", 1033, ico);
    EXPECT_EQ(GroupIds(RawResource(exe, "14", "MAINICON", 1033)), (std::vector<uint16_t>{1, 2}));
    std::set<TListed> keys;
    for (const auto& [key, size] : ListResources(exe)) keys.insert(key);
    // The full list is compared, so a left-over in language 1031 fails just as a lost resource in
    // 1036 does.
    const std::set<TListed> expected{
        {"3", "1", 1033}, {"3", "1", 1036}, {"3", "2", 1033}, {"3", "2", 1036}, {"14", "MAINICON", 1033}};
    EXPECT_EQ(keys, expected);
    ExpectUntouched(Dir / "original.exe", exe, {{"3", "1", 1031}, {"3", "2", 1031}, {"14", "MAINICON", 1031}});
}

// An image that another group also names is neither deleted nor overwritten, and new images
// take identifiers nobody else uses.
TEST_F(ChangeExeIconLayout, ImagesOfOtherGroupsAreNeverDamaged) {
    // Both groups name image 2. Removing everything that MAINICON lists would take an image away
    // from OTHER.
    const fs::path exe = Build(
        "MAINICON 14 \"main.grp\"\nOTHER 14 \"other.grp\"\n1 3 \"i1.bin\"\n2 3 \"i2.bin\"\n3 3 \"i3.bin\"\n"
        "4 3 \"i4.bin\"\n",
        {{"main.grp", MakeGroup({1, 2})},
         {"other.grp", MakeGroup({2, 3})},
         {"i1.bin", ImageBytes(64, 1)},
         {"i2.bin", ImageBytes(64, 2)},
         {"i3.bin", ImageBytes(64, 3)},
         {"i4.bin", ImageBytes(64, 4)}});
    ASSERT_FALSE(exe.empty());
    // Three images are needed, but only identifier 1 belongs to MAINICON alone. It is reused, 2 to
    // 4 are passed over, and 5 and 6 are new.
    const std::string ico = MakeIco({{16, ImageBytes(50, 5)}, {32, ImageBytes(60, 6)}, {48, ImageBytes(70, 7)}});
    ASSERT_NO_THROW(Change(exe, ico));

    ExpectGroupIsIcon(exe, "MAINICON", 1033, ico);
    // 1 is MAINICON's own; 2 and 3 belong to OTHER; 4 exists already.
    EXPECT_EQ(GroupIds(RawResource(exe, "14", "MAINICON", 1033)), (std::vector<uint16_t>{1, 5, 6}));
    ExpectUntouched(Dir / "original.exe", exe, {{"3", "1", 1033}, {"14", "MAINICON", 1033}});
}

// An empty resource written last ends up pointing at the very end of the rebuilt section;
// the next change must still read it.
TEST_F(ChangeExeIconLayout, EmptyResourceAtTheEndSurvivesRepeatedChanges) {
    const fs::path exe = Build("MAINICON 14 \"main.grp\"\n1 3 \"i1.bin\"\nEMPTY 300 \"empty.bin\"\n",
                               {{"main.grp", MakeGroup({1})}, {"i1.bin", ImageBytes(64, 1)}, {"empty.bin", ""}});
    ASSERT_FALSE(exe.empty());
    const std::string ico = MakeIco({{16, ImageBytes(50, 5)}});
    // The first round writes the layout with the empty resource and the second has to read it
    // back, so one round would not show the problem.
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_THROW(Change(exe, ico)) << "round " << round;
        ExpectGroupIsIcon(exe, "MAINICON", 1033, ico);
        // at() throws if the resource is gone, so this checks that it exists as well as that its
        // size is zero.
        EXPECT_EQ(ListResources(exe).at({"300", "EMPTY", 1033}), 0);
    }
}

// ---- failures: a clear message and the file byte for byte as it was --------------------

struct TFailureCase {
    const char* Name;
    // Tried first with ".exe" added and then as it stands. "missing" copies nothing, so the target
    // does not exist.
    std::string Exe;      // which executable: "app", "nomain", "noresources", "rcdata", "text", ...
    std::string Ico;      // icon file bytes; "-" for a missing file
    std::string Message;  // expected message, or its beginning when it ends with "*"
};

// Keeps CTest's test names short: the case's name instead of its bytes.
void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.Name; }

class ChangeExeIconFailure : public ::testing::TestWithParam<TFailureCase> {
protected:
    // Runs once for the whole suite, since linking takes time; each test works on its own copy.
    // Without the tools Fixtures stays null, and that is what makes the tests skip.
    static void SetUpTestSuite() {
        if (!HaveMingw(TArch::Pe32Plus) || !HaveTool("wrestool")) return;
        Fixtures = new TTempDir;
        const fs::path d = Fixtures->Path;
        WriteBytes(d / "a.ico", MakeIco({{16, ImageBytes(64, 1)}}));
        WriteBytes(d / "data.bin", "payload");
        BuildExe(d, "app.exe", "MAINICON ICON \"a.ico\"\nOTHER ICON \"a.ico\"\n", TArch::Pe32Plus);
        BuildExe(d, "nomain.exe", "OTHER ICON \"a.ico\"\n", TArch::Pe32Plus);
        BuildExe(d, "noresources.exe", "", TArch::Pe32Plus);
        BuildExe(d, "rcdata.exe", "DATA RCDATA \"data.bin\"\n", TArch::Pe32Plus);
        WriteBytes(d / "text", "This is a text file, not a program.\n");
        const std::string app = ReadBytes(d / "app.exe");
        // The first half still starts like a program, so looking at the first bytes is not enough
        // to reject it.
        WriteBytes(d / "truncated", app.substr(0, app.size() / 2));
        std::string farHeader = app;
        // Puts the PE header almost 2 GiB into the file, far past its end. The value is still
        // positive as a signed number, so only a comparison with the file length catches it.
        Put32(farHeader, 0x3C, 0x7FFFFFF0);
        WriteBytes(d / "farheader", farHeader);
        // The first type entry of the resource root pointing back at the root itself.
        std::string loop = app;
        const THeaders h = ReadHeaders(app);
        // The root directory has a 16-byte header, and the second four bytes of its first entry
        // hold the target. The top bit marks a subdirectory and the remaining zero is the offset
        // of the root, so a walk that does not watch for loops would never end.
        for (const auto& s : h.Sections)
            if (s.Name == ".rsrc") Put32(loop, s.RawPointer + 16 + 4, 0x80000000u);
        WriteBytes(d / "loop", loop);
    }
    static void TearDownTestSuite() {
        delete Fixtures;
        Fixtures = nullptr;
    }
    static inline TTempDir* Fixtures = nullptr;
};

// An icon without images, filled up with zeros. Its header is valid at any size from six bytes, so
// in the tests the length alone decides whether it is accepted.
std::string ValidIcoOfSize(size_t size) {
    std::string ico = MakeIco({});
    ico.resize(size, '\0');
    return ico;
}

std::string CorruptIco(int which) {
    std::string ico = MakeIco({{16, ImageBytes(64, 1)}});
    switch (which) {
        case 0: ico[0] = 'M', ico[1] = 'Z'; break;      // an executable, not an icon
        case 1: Put16(ico, 4, 2); break;                // idCount runs past the file
        case 2: Put32(ico, 6 + 8, 65); break;           // image runs past the file
        // The image starts at 6 + 16 = 22. In 32 bits, 22 + 0xFFFFFFF0 wraps round to 6, which
        // would look as if the image fitted into the file.
        case 3: Put32(ico, 6 + 8, 0xFFFFFFF0u); break;  // offset + size overflows
        case 4: ico.resize(5); break;                   // shorter than the header
    }
    return ico;
}

TEST_P(ChangeExeIconFailure, LeavesTheExecutableUnchanged) {
    if (!Fixtures) GTEST_SKIP() << "MinGW or icoutils missing";
    const TFailureCase& c = GetParam();
    TTempDir work;
    const fs::path exe = work / "target.exe";
    if (c.Exe != "missing")
        fs::copy_file(*Fixtures / (fs::exists(*Fixtures / (c.Exe + ".exe")) ? c.Exe + ".exe" : c.Exe), exe);
    // Read from the copy before the call, to compare with the file afterwards; a missing
    // executable has nothing to compare.
    const std::string before = c.Exe != "missing" ? ReadBytes(exe) : std::string();
    const fs::path ico = work / "icon.ico";
    if (c.Ico != "-") WriteBytes(ico, c.Ico);

    std::string message;
    try {
        TExeUtils().ChangeExeIcon(exe.string(), ico.string());
        // Reached only if nothing was thrown. The text matches no expected message, so an
        // unexpected success fails the comparison below.
        message = "(no error)";
    } catch (const pagelark::Exception& e) { message = e.what(); }
    // A closing star means that only the text before it has to match, for messages that end with
    // something variable such as a path. back() needs a message that is not empty.
    if (c.Message.back() == '*')
        EXPECT_EQ(message.substr(0, c.Message.size() - 1), c.Message.substr(0, c.Message.size() - 1)) << message;
    else
        EXPECT_EQ(message, c.Message);
    if (c.Exe != "missing") { EXPECT_EQ(ReadBytes(exe), before); }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(work.Path)) files += entry.is_regular_file();
    // Expects the executable and the icon, so two files, or one when a case leaves either out. It
    // also shows that a missing executable is not created by the attempt.
    EXPECT_EQ(files, size_t{c.Exe != "missing"} + size_t{c.Ico != "-"}) << "a temporary file was left behind";
}

// A valid icon for the cases where the executable is at fault, so the error cannot come from the
// icon.
const std::string kOneImage = MakeIco({{16, ImageBytes(64, 1)}});

// The size case is one byte over 1 MiB; the test below covers the limit itself. The last number in
// brackets tells the failures apart: 2 for no file, 193 for a file that is not a usable program,
// 1812 for no resources, 1813 for no group icons and 1814 for no MAINICON.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeExeIconFailure,
    ::testing::Values(
        TFailureCase{"TooLargeByOneByte", "app", ValidIcoOfSize(1048577),
                     "Resource update error: Icon file is too large"},
        TFailureCase{"MzIcon", "app", CorruptIco(0), "Resource update error: Icon file is invalid"},
        TFailureCase{"CountPastFile", "app", CorruptIco(1), "Resource update error: Icon file is invalid"},
        TFailureCase{"ImagePastFile", "app", CorruptIco(2), "Resource update error: Icon file is invalid"},
        TFailureCase{"ImageOverflows", "app", CorruptIco(3), "Resource update error: Icon file is invalid"},
        TFailureCase{"ShortIcon", "app", CorruptIco(4), "Resource update error: Icon file is invalid"},
        TFailureCase{"MissingIcon", "app", "-", "Resource update error: Cannot open file *"},
        TFailureCase{"NoMainIcon", "nomain", kOneImage, "Resource update error: FindResource failed (1) (1814)"},
        TFailureCase{"NoGroupIcons", "rcdata", kOneImage, "Resource update error: FindResource failed (1) (1813)"},
        TFailureCase{"NoResources", "noresources", kOneImage, "Resource update error: FindResource failed (1) (1812)"},
        TFailureCase{"MissingExe", "missing", kOneImage, "Resource update error: BeginUpdateResource failed (1) (2)"},
        TFailureCase{"TextFile", "text", kOneImage, "Resource update error: BeginUpdateResource failed (1) (193): *"},
        TFailureCase{"Truncated", "truncated", kOneImage,
                     "Resource update error: BeginUpdateResource failed (1) (193): *"},
        TFailureCase{"HeaderOutside", "farheader", kOneImage,
                     "Resource update error: BeginUpdateResource failed (1) (193): *"},
        TFailureCase{"ResourceLoop", "loop", kOneImage,
                     "Resource update error: BeginUpdateResource failed (1) (193): *"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Exactly 1 MiB with idCount 0 passes and leaves a group without images.
TEST(ChangeExeIconLimits, OneMebibyteWithoutImagesIsAccepted) {
    if (!HaveMingw(TArch::Pe32Plus) || !HaveTool("wrestool")) GTEST_SKIP() << "MinGW or icoutils missing";
    TTempDir dir;
    WriteBytes(dir / "a.ico", MakeIco({{16, ImageBytes(64, 1)}, {32, ImageBytes(64, 2)}}));
    const fs::path exe = BuildExe(dir.Path, "app.exe", "MAINICON ICON \"a.ico\"\n", TArch::Pe32Plus);
    ASSERT_FALSE(exe.empty());
    WriteBytes(dir / "empty.ico", ValidIcoOfSize(1048576));
    ASSERT_NO_THROW(TExeUtils().ChangeExeIcon(exe.string(), (dir / "empty.ico").string()));
    // Without entries a group is just its six-byte header, which is the same as that of an icon
    // file. The zeros that filled the file up to 1 MiB must not be stored.
    EXPECT_EQ(RawResource(exe, "14", "MAINICON", 1033), MakeIco({}));
    // Both old images are removed even though no new ones take their place.
    EXPECT_EQ(CountType(exe, "3"), 0u);
    ExpectObjdumpReads(exe, TArch::Pe32Plus);
}

}  // namespace
