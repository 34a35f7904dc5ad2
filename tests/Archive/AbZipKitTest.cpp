/*
 * Runs the ZIP reader TAbZipKit over small archives, most of them assembled in memory by BuildZip,
 * with sound, odd or deliberately false fields. The fixture writes the bytes to a temporary file,
 * sets the password and opens it; the tests then look entries up by name and extract them into a
 * string or a stream. Errors come back in two ways: an archive that cannot be opened throws
 * Exception, while a fault in one entry adds a message to the reader's failure list and extraction
 * returns normally. That list and the reader's settings outlive a reopening, so tests that open
 * several archives clear or reset them in between.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Archive/AbZipKit.h"
#include "Archive/ZipWriter.h"
#include "Shared/Exceptions.h"
#include "TestSupport.h"

using namespace pagelark;
using namespace pagelark::testing;
using archive::TAbZipKit;

namespace {

class ZipReader : public ::testing::Test {
protected:
    TempDir Dir;
    Reader R;

    // Every call rewrites the same file. The default empty password replaces one left by an
    // earlier call, so a later case does not inherit it; R.Failures, MaxExtractSize and
    // OnNeedPassword are not touched here.
    void Open(const std::string& bytes, const std::string& password = "") {
        const std::string path = Dir / "site";
        WriteBytes(path, bytes);
        R.Kit.Password = password;
        R.Kit.SetFileName(path);
    }
    void Open(const std::vector<FixEntry>& entries, const std::string& password = "") {
        Open(BuildZip(entries), password);
    }
};

// Numbered lines compress well but never repeat exactly. The loop may overshoot and resize cuts
// the last line: the first line has 19 characters, so Text(20) builds 38 and keeps 20. A shorter
// text is a prefix of a longer one.
std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of the page\n";
    s.resize(n);
    return s;
}

}  // namespace

TEST_F(ZipReader, ExtractsStoredDeflatedAndEncryptedEntries) {
    // The same password is set for the whole archive, so the unencrypted entries also show that a
    // password does not disturb them.
    const std::string big = Text(700'000);  // several extraction blocks
    Open({{.Name = "root/a.txt", .Content = "stored", .Method = 0},
          {.Name = "root/b.html", .Content = big},
          {.Name = "root/c.css", .Content = big, .Password = "pw"},
          {.Name = "root/d.bin", .Content = "plain but encrypted", .Method = 0, .Password = "pw"},
          {.Name = "root/dir/", .Content = "", .Method = 0}},
         "pw");
    ASSERT_EQ(R.Kit.Count(), 5);
    EXPECT_EQ(R.Extract("root/a.txt"), "stored");
    EXPECT_EQ(R.Extract("root/b.html"), big);
    EXPECT_EQ(R.Extract("root/c.css"), big);
    EXPECT_EQ(R.Extract("root/d.bin"), "plain but encrypted");
    EXPECT_EQ(R.Extract("root/dir/"), "");
    EXPECT_TRUE(R.Failures.empty());
    EXPECT_TRUE(R.Kit.Item(4).IsDirectory());

    // A stream that is not a memory stream gets the same bytes through Write.
    struct Collect : shared::TStream {
        std::string Data;
        void Write(std::span<const std::byte> d) override {
            Data.append(reinterpret_cast<const char*>(d.data()), d.size());
        }
        // Nothing can be read back and seeking has no effect, so the data comes out right only if
        // the reader writes it strictly in order.
        size_t Read(std::span<std::byte>) override { return 0; }
        int64_t Position() const override { return static_cast<int64_t>(Data.size()); }
        void SetPosition(int64_t) override {}
        int64_t Size() const override { return static_cast<int64_t>(Data.size()); }
    } other;
    R.Kit.ExtractToStream("root/c.css", other);
    EXPECT_EQ(other.Data, big);

    // Extraction writes at the stream's position.
    shared::TMemoryStream s(std::string("0123456789"));
    // "stored" has 6 bytes and replaces exactly the 6 after position 4, so the result is again 10
    // bytes long.
    s.SetPosition(4);
    R.Kit.ExtractToStream("root/a.txt", s);
    EXPECT_EQ(s.Bytes(), "0123stored");
}

TEST_F(ZipReader, FindFileFoldsOnlyAsciiLettersAndLastRecordWins) {
    // Indexes follow the order of the central directory: the two spellings of dup.txt are 2 and 3,
    // and the lookup returns 3. The accented letters end in the bytes 89 and A9, which differ by
    // 0x20 just as ASCII cases do, so folding every byte that way would wrongly match them.
    Open({{.Name = "root/index.html", .Content = "index"},
          {.Name = "root/CAF\xC3\x89.html", .Content = "cafe", .Flags = 0x800},
          {.Name = "root/dup.txt", .Content = "first"},
          {.Name = "ROOT/DUP.TXT", .Content = "second"},
          {.Name = "root/sub/", .Content = "", .Method = 0}});
    // Index is the expected result, -1 for no match. Separators count: a backslash, a leading
    // slash, and an added or omitted trailing slash each make a different name.
    struct Case {
        const char* Query;
        int Index;
    } cases[] = {
        {"root/index.html", 0},
        {"ROOT/Index.HTML", 0},
        {"root\\index.html", -1},
        {"/root/index.html", -1},
        {"root/index.html/", -1},
        {"root/index.htm", -1},
        {"root/CAF\xC3\x89.html", 1},
        {"root/caf\xC3\x89.html", 1},   // only the ASCII letters differ
        {"root/caf\xC3\xA9.html", -1},  // the accented letter is not folded
        {"root/dup.txt", 3},
        {"root/sub/", 4},
        {"root/sub", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(R.Kit.FindFile(c.Query), c.Index) << c.Query;
    // Extraction by name goes by the same rule as FindFile and so reads the later duplicate.
    EXPECT_EQ(R.Extract("Root/Dup.txt"), "second");
}

TEST_F(ZipReader, EndRecordIsFoundBehindCommentsAndAppendedBytes) {
    const std::vector<FixEntry> entries = {{.Name = "a", .Content = "alpha"}};
    // A fake end record near the end whose comment would run past the file is skipped.
    std::string fake;
    // Signature, 16 zero bytes and the comment length make up 20 + 2 = 22 bytes, a complete end
    // record in form. Its comment would need 5000 bytes, but only the 4 of "tail" follow, so the
    // search has to go on towards the front.
    Put32(fake, 0x06054B50);
    fake += std::string(16, '\0');
    Put16(fake, 5000);
    // 65535 is the longest comment the 16-bit length field can express; it puts the end record
    // 65535 + 22 = 65557 bytes before the end of the file. The appended bytes of the second case
    // are covered by no comment length at all.
    const std::string cases[] = {
        BuildZip(entries, {.Comment = "archive comment"}),
        BuildZip(entries, {.Trailer = std::string(100'000, 'x')}),  // beyond the last 64 KiB
        BuildZip(entries, {.Trailer = fake + "tail"}),
        BuildZip(entries, {.Comment = std::string(511, 'c')}),  // straddles the first window
        BuildZip(entries, {.Comment = std::string(65535, 'c')}),
    };
    for (const auto& bytes : cases) {
        Open(bytes);
        EXPECT_EQ(R.Kit.Count(), 1);
        EXPECT_EQ(R.Extract("a"), "alpha");
    }
}

TEST_F(ZipReader, InvalidArchivesFailToOpen) {
    const std::vector<FixEntry> entries = {{.Name = "a", .Content = "alpha"}};
    std::string badCentral = BuildZip(entries);
    // The find locates the first central record, and + 3 reaches the last byte of its signature.
    // The end record still points there, so the archive fails on the directory and not on the
    // search for its end.
    badCentral[badCentral.find("PK\x01\x02") + 3] = 9;
    // The last case joins the first 40 bytes to the 22-byte end record, which still describes the
    // directory of the longer file.
    const std::string cases[] = {
        "short",
        std::string(4096, 'z'),
        BuildZip(entries, {.Prefix = "MZ stub in front"}),  // offsets not corrected for a prefix
        badCentral,
        BuildZip(entries).substr(0, 40) + BuildZip(entries).substr(BuildZip(entries).size() - 22),
    };
    for (const auto& bytes : cases) {
        try {
            Open(bytes);
            ADD_FAILURE() << "opened";
        } catch (const Exception& e) { EXPECT_STREQ(e.what(), archive::kMsgNotPkZip); }
        // After a failed open the reader counts as closed, and a lookup answers -1 instead of
        // throwing.
        EXPECT_FALSE(R.Kit.IsOpen());
        EXPECT_EQ(R.Kit.FindFile("a"), -1);
    }
}

TEST_F(ZipReader, EmptyFileAndClosedReader) {
    shared::TMemoryStream s(std::string("keep"));
    // On a closed reader the two calls differ: the lookup just finds nothing, but extraction
    // throws, since there is no archive to report an entry failure for.
    EXPECT_EQ(R.Kit.FindFile("a"), -1);
    try {
        R.Kit.ExtractToStream("a", s);
        ADD_FAILURE() << "no throw";
    } catch (const Exception& e) { EXPECT_STREQ(e.what(), archive::kMsgNoArchive); }
    // A file of zero bytes opens as an archive without entries, unlike a short file with other
    // content, which is refused.
    Open(std::string());
    EXPECT_TRUE(R.Kit.IsOpen());
    EXPECT_EQ(R.Kit.Count(), 0);
    EXPECT_EQ(R.Kit.FindFile("a"), -1);
    // With an archive open, an unknown name is no error: nothing is thrown and the stream keeps
    // its bytes.
    R.Kit.ExtractToStream("a", s);
    EXPECT_EQ(s.Bytes(), "keep");
    EXPECT_THROW(R.Kit.SetFileName(Dir / "missing"), Exception);
}

// Any stream but a memory one: the reader hands it the bytes through Write.
class TStringSink final : public shared::TStream {
public:
    std::string Bytes;
    // Declaring this override hides any other Write overloads of the base; the using declaration
    // below makes them callable again.
    void Write(std::span<const std::byte> d) override {
        Bytes.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    using TStream::Write;
    size_t Read(std::span<std::byte>) override { return 0; }
    int64_t Position() const override { return static_cast<int64_t>(Bytes.size()); }
    // Seeking is ignored and Position equals Size, so every write appends.
    void SetPosition(int64_t) override {}
    int64_t Size() const override { return static_cast<int64_t>(Bytes.size()); }
};

TEST_F(ZipReader, ItemFailuresAreReportedNotRaised) {
    const std::string content = Text(5000);
    // Flipping bits in two neighbouring bytes at the middle leaves the first half of the
    // compressed data intact, so some correct output comes before the damage.
    std::string corrupt = Deflate(content);
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    struct Case {
        const char* Label;
        FixEntry Entry;
        std::string Password;
        std::string Message;  // empty: any inflater message
        // Empty: the fault is found before any output. Prefix: what was written matches the start
        // of the content. Shorter: only the length is checked, as wrong bytes may have been
        // written before the inflater noticed.
        enum { Empty, Prefix, Shorter } Output;
    } cases[] = {
        {"wrong password",
         {.Name = "e", .Content = content, .Password = "right"},
         "wrong",
         archive::kMsgInvalidPassword,
         Case::Empty},
        {"empty password",
         {.Name = "e", .Content = content, .Password = "right"},
         "",
         archive::kMsgInvalidPassword,
         Case::Empty},
        {"newer version", {.Name = "e", .Content = content, .Needed = 64}, "", archive::kMsgNewerVersion, Case::Empty},
        {"local signature",
         {.Name = "e", .Content = content, .BadLocalSignature = true},
         "",
         archive::kMsgNotPkZip,
         Case::Empty},
        {"unknown method",
         {.Name = "e", .Content = content, .Method = 12},
         "",
         archive::kMsgUnsupportedMethod,
         Case::Empty},
        {"truncated deflate",
         {.Name = "e", .Content = content, .RawData = Deflate(content).substr(0, 200)},
         "",
         archive::kMsgEndOfData,
         Case::Prefix},
        {"truncated stored",
         {.Name = "e", .Content = content, .Method = 0, .RawData = content.substr(0, 100)},
         "",
         archive::kMsgEndOfData,
         Case::Prefix},
        {"corrupt deflate",
         {.Name = "e", .Content = content, .RawData = corrupt},
         "",
         "",
         Case::Shorter},  // garbage may precede detection
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // Open does not empty the list, so without this the count of one below would fail from the
        // second case on.
        R.Failures.clear();
        Open({c.Entry}, c.Password);
        const std::string out = R.Extract("e");
        // Stops the test here if the list is empty, as the next line reads its first element.
        ASSERT_EQ(R.Failures.size(), 1u);
        if (!c.Message.empty()) { EXPECT_EQ(R.Failures[0], c.Message); }
        if (c.Output == Case::Empty) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_LT(out.size(), content.size());
            EXPECT_FALSE(out.empty()) << "the output before the damage is kept";
        }
        // Compares only as many bytes as came out; how far the reader gets before the data ends is
        // left open.
        if (c.Output == Case::Prefix) { EXPECT_EQ(out, content.substr(0, out.size())); }
        // Written to another kind of stream, a damaged entry gives the same partial output.
        TStringSink other;
        R.Kit.ExtractToStream("e", other);
        EXPECT_EQ(other.Bytes, out);
        // The second extraction adds its own message to the first one, and both have to be the
        // same.
        ASSERT_EQ(R.Failures.size(), 2u);
        EXPECT_EQ(R.Failures[1], R.Failures[0]);
    }
}

TEST_F(ZipReader, CrcMismatchKeepsTheWholeOutput) {
    Open({{.Name = "e", .Content = "all of it", .CrcOverride = 0x12345678},
          {.Name = "s", .Content = "stored too", .Method = 0, .CrcOverride = 1}});
    // The checksum can be judged only after the last byte, when the output has already been
    // written; it is reported but not taken back.
    EXPECT_EQ(R.Extract("e"), "all of it");
    EXPECT_EQ(R.Extract("s"), "stored too");
    EXPECT_EQ(R.Failures, (std::vector<std::string>{archive::kMsgCrcFailed, archive::kMsgCrcFailed}));
}

TEST_F(ZipReader, OutputNeverExceedsTheDeclaredSize) {
    const std::string content = Text(300'000);
    // Both entries hold 300,000 bytes but declare 1000 and 10. Output stops at the declared size
    // for deflated and stored data alike.
    Open({{.Name = "d", .Content = content, .SizeOverride = 1000},
          {.Name = "s", .Content = content, .Method = 0, .SizeOverride = 10, .RawData = content}});
    EXPECT_EQ(R.Extract("d"), content.substr(0, 1000));
    EXPECT_EQ(R.Extract("s"), content.substr(0, 10));
    EXPECT_EQ(R.Failures.size(), 2u);  // the CRC covers the whole content, not the prefix

    // A declared size above the caller's bound fails before anything is allocated.
    R.Failures.clear();
    // The bound is a setting of the reader and survives the Open below. 300,000 is above 4096 and
    // fails with no output at all, not with the first 4096 bytes; the 2 bytes of "small" pass.
    R.Kit.MaxExtractSize = 4096;
    Open({{.Name = "big", .Content = content}, {.Name = "small", .Content = "ok"}});
    EXPECT_EQ(R.Extract("big"), "");
    EXPECT_EQ(R.Extract("small"), "ok");
    EXPECT_EQ(R.Failures, std::vector<std::string>{archive::kMsgTooLarge});
}

TEST_F(ZipReader, PasswordCheckByteAndRetries) {
    // With the data-descriptor flag in the local header the check byte is the high byte of the
    // local modification time; the fixture encrypts accordingly.
    Open({{.Name = "dd", .Content = "descriptor", .Password = "pw", .LocalFlags = 0x08, .ModTime = 0xA1B2}}, "pw");
    // For the time 0xA1B2 the check byte is 0xA1. A reader that took it from the CRC here would
    // reject the right password.
    EXPECT_EQ(R.Extract("dd"), "descriptor");
    EXPECT_TRUE(R.Failures.empty());

    // Without a handler a wrong password is checked 4 times; a handler may supply the right one.
    Open({{.Name = "e", .Content = "secret", .Password = "right"}}, "wrong");
    int asked = 0;
    // Returning false supplies no new password, yet the reader goes on. The password already set
    // is checked first and the handler is asked between checks, so 4 checks make 3 calls.
    R.Kit.OnNeedPassword = [&](std::string&) {
        ++asked;
        return false;
    };
    EXPECT_EQ(R.Extract("e"), "");
    EXPECT_EQ(asked, 3);
    R.Kit.OnNeedPassword = [&](std::string& pw) {
        // The counter starts at 3 here, so the first call makes it 4 and answers "nope", and the
        // second makes it 5 and answers "right".
        pw = ++asked == 5 ? "right" : "nope";
        return true;
    };
    EXPECT_EQ(R.Extract("e"), "secret");
    // The accepted password is stored in the reader, so entries extracted later start with it.
    EXPECT_EQ(R.Kit.Password, "right");

    // An encrypted empty entry still has its header checked.
    R.Failures.clear();
    // The handler is removed so that the wrong password below is not replaced by another answer.
    R.Kit.OnNeedPassword = nullptr;
    Open({{.Name = "z", .Content = "", .Method = 0, .Password = "right"}}, "wrong");
    EXPECT_EQ(R.Extract("z"), "");
    EXPECT_EQ(R.Failures, std::vector<std::string>{archive::kMsgInvalidPassword});
    R.Failures.clear();
    // A password changed while the archive is open applies to the next extraction; no reopening is
    // needed.
    R.Kit.Password = "right";
    EXPECT_EQ(R.Extract("z"), "");
    EXPECT_TRUE(R.Failures.empty());
}

TEST_F(ZipReader, NamesAreDecodedByTheFirstRuleThatApplies) {
    const std::string raw437 = "\x80\x82\xE1.txt";  // "Çéß" in CP437, "€‚á" in Windows-1252
    // A Unicode path field holds a version byte of 1, the CRC-32 of the name as stored in the
    // header, and the UTF-8 name. The CRC ties the two names together: in stalePath it belongs to
    // "other", so the field is passed over and the name is decoded by the host rule.
    std::string upath = "\x01";
    Put32(upath, Crc(raw437));
    upath += "from-unicode-path\xE2\x9C\x93";
    std::string stalePath = "\x01";
    Put32(stalePath, Crc("other"));
    stalePath += "stale";
    std::string nuxc;
    Put32(nuxc, 0x5843554E);
    Put16(nuxc, 3);
    Put16(nuxc, 0);
    // Each character is stored as one 16-bit unit. U+0416, U+00E9 and x come back as the UTF-8
    // bytes D0 96, C3 A9 and 78.
    for (char16_t c : std::u16string(u"\u0416\u00E9x")) Put16(nuxc, c);
    // The high byte of MadeBy names the host system and the low byte the ZIP version, so 0x0314 is
    // host 3 with version 2.0, and 0x0B14 is host 11. Only the host decides between the two code
    // pages. Invalid UTF-8 under flag 11 is not rejected: the byte FF becomes U+FFFD.
    struct Case {
        const char* Label;
        FixEntry Entry;
        std::string Expected;
    } cases[] = {
        {"flag 11", {.Name = "a\xC3\xA9", .Flags = 0x800}, "a\xC3\xA9"},
        {"flag 11, malformed", {.Name = "a\xFF", .Flags = 0x800}, "a\xEF\xBF\xBD"},
        {"utf-8 without flag", {.Name = "\xE2\x82\xAC.txt", .MadeBy = 0x0014}, "\xE2\x82\xAC.txt"},
        {"unicode path field", {.Name = raw437, .Extra = ExtraField(0x7075, upath)}, "from-unicode-path\xE2\x9C\x93"},
        {"stale unicode path",
         {.Name = raw437, .MadeBy = 0x0014, .Extra = ExtraField(0x7075, stalePath)},
         "\xC3\x87\xC3\xA9\xC3\x9F.txt"},
        {"NUXC field", {.Name = raw437, .Extra = ExtraField(0x554E, nuxc)}, "\xD0\x96\xC3\xA9x"},
        {"MS-DOS host: CP437", {.Name = raw437, .MadeBy = 0x0014}, "\xC3\x87\xC3\xA9\xC3\x9F.txt"},
        {"NTFS host: CP437", {.Name = raw437, .MadeBy = 0x0B14}, "\xC3\x87\xC3\xA9\xC3\x9F.txt"},
        {"Unix host: Windows-1252", {.Name = raw437, .MadeBy = 0x0314}, "\xE2\x82\xAC\xE2\x80\x9A\xC3\xA1.txt"},
        {"1252 hole kept as C1", {.Name = "\x81\x8D", .MadeBy = 0x0314}, "\xC2\x81\xC2\x8D"},
        {"backslash kept", {.Name = "a\\b/c", .MadeBy = 0x0014}, "a\\b/c"},
    };
    for (auto& c : cases) {
        c.Entry.Content = "x";
        Open({c.Entry});
        EXPECT_EQ(R.Kit.Item(0).Name, c.Expected) << c.Label;
        // Lookup takes the decoded UTF-8 name, not the raw bytes of the header.
        EXPECT_EQ(R.Kit.FindFile(c.Expected), 0) << c.Label;
    }
}

TEST_F(ZipReader, Zip64FieldsReplaceSaturatedValues) {
    // Central record with 0xFFFFFFFF sizes and offset, real values in the ZIP64 extra field,
    // behind a ZIP64 end record.
    const std::string content = "zip64 content";
    const std::string data = Deflate(content);
    std::string out;
    Put32(out, 0x04034B50);
    Put16(out, 45);
    Put16(out, 0);
    Put16(out, 8);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, Crc(content));
    Put32(out, 0xFFFFFFFF);
    Put32(out, 0xFFFFFFFF);
    Put16(out, 1);
    // Length of the extra field: 4 bytes of tag and size plus two 64-bit sizes, 20 in all. The
    // central record has an offset as well and so needs 28. These lengths must follow any change
    // to the fields.
    Put16(out, 20);
    out += "z";
    std::string lextra;
    Put64(lextra, content.size());
    Put64(lextra, data.size());
    out += ExtraField(1, lextra);
    out += data;
    std::string extra;
    // ZIP64 values have a fixed order: uncompressed size, compressed size, offset. A value is
    // present only if its 32-bit field is saturated, so swapping two of them would give the reader
    // the wrong sizes.
    Put64(extra, content.size());
    Put64(extra, data.size());
    Put64(extra, 0);
    std::string cd;
    Put32(cd, 0x02014B50);
    Put16(cd, 0x031E);
    Put16(cd, 45);
    Put16(cd, 0);
    Put16(cd, 8);
    Put16(cd, 0);
    Put16(cd, 0);
    Put32(cd, Crc(content));
    Put32(cd, 0xFFFFFFFF);
    Put32(cd, 0xFFFFFFFF);
    Put16(cd, 1);
    Put16(cd, 28);
    Put16(cd, 0);
    Put16(cd, 0);
    Put16(cd, 0);
    Put32(cd, 0);
    Put32(cd, 0xFFFFFFFF);
    cd += "z" + ExtraField(1, extra);
    // Taken before the directory is appended, when the size of the output equals the place where
    // the directory will start. The same holds for e64 below.
    const uint64_t cdOffset = out.size();
    out += cd;
    const uint64_t e64 = out.size();
    Put32(out, 0x06064B50);
    // Size of the rest of this record, without the signature and this field: 2 + 2 + 4 + 4 + 4 * 8
    // = 44.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, 1);
    Put64(out, 1);
    Put64(out, cd.size());
    Put64(out, cdOffset);
    // The locator carries the position of the ZIP64 end record and has to stand directly before
    // the ordinary end record, where readers look for it.
    Put32(out, 0x07064B50);
    Put32(out, 0);
    Put64(out, e64);
    Put32(out, 1);
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    // Saturated counts, size and offset say that the real values are in the ZIP64 end record.
    Put16(out, 0xFFFF);
    Put16(out, 0xFFFF);
    Put32(out, 0xFFFFFFFF);
    Put32(out, 0xFFFFFFFF);
    Put16(out, 0);
    Open(out);
    ASSERT_EQ(R.Kit.Count(), 1);
    EXPECT_EQ(R.Kit.Item(0).CompressedSize, data.size());
    EXPECT_EQ(R.Kit.Item(0).UncompressedSize, content.size());
    // The 32-bit field held 0xFFFFFFFF, so a zero here can only come from the extra field.
    EXPECT_EQ(R.Kit.Item(0).LocalHeaderOffset, 0u);
    EXPECT_EQ(R.Extract("z"), content);
    EXPECT_TRUE(R.Failures.empty());
}

// Archives that lie so as to expand a small file into a great deal of output or memory.
TEST_F(ZipReader, RefusesEntriesThatShareBytesWithAnotherOrWithTheCentralDirectory) {
    const std::string big = Text(200'000);
    std::string deflated = Deflate(big);
    struct Case {
        const char* What;
        std::vector<FixEntry> Entries;
    };
    std::vector<FixEntry> many{{.Name = "a.txt", .Content = big}};
    // The overlapping-entry bomb: further records all naming the first entry's data.
    for (int i = 0; i < 20; ++i)
        many.push_back({.Name = "copy" + std::to_string(i), .Content = big, .CentralOffset = 0});
    // The local header of a.txt takes 30 + 5 = 35 bytes, so offset 40 lies 5 bytes inside its
    // data. In the last case the eight bytes are little-endian with a 1 in the sixth, which is
    // 2^40; the explicit length 8 keeps the zeros from ending the string.
    const Case cases[] = {
        {"records naming one entry", many},
        {"an entry's local header inside another's data",
         {{.Name = "a.txt", .Content = big}, {.Name = "b.txt", .Content = "x", .CentralOffset = 40}}},
        {"a compressed size running into the central directory",
         {{.Name = "a.txt", .Content = big, .CentralCompressed = uint32_t(deflated.size() + 100)}}},
        {"a ZIP64 compressed size of 1 TiB over 5 real bytes",
         {{.Name = "a.txt",
           .Content = big,
           .Method = 0,
           .RawData = std::string("12345"),
           .Extra = ExtraField(0x0001, std::string("\0\0\0\0\0\x01\0\0", 8)),
           .CentralCompressed = 0xFFFFFFFFu}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        try {
            // The whole archive is refused on opening, before any entry is extracted, so the
            // reader ends up closed.
            Open(c.Entries);
            ADD_FAILURE() << "opened";
        } catch (const Exception& e) { EXPECT_STREQ(e.what(), archive::kMsgOverlap); }
        EXPECT_FALSE(R.Kit.IsOpen());
    }
    // Entries that only touch, each right after the other, are of course fine.
    Open({{.Name = "a.txt", .Content = big}, {.Name = "b.txt", .Content = ""}, {.Name = "c.txt", .Content = big}});
    EXPECT_EQ(R.Extract("c.txt"), big);
}

TEST_F(ZipReader, MemoryReservedIsBoundedByTheCompressedBytesPresent) {
    // 20 real bytes that claim to expand to 512 MiB: a declared size is no reason to reserve it.
    R.Kit.MaxExtractSize = uint64_t{1} << 30;
    Open({{.Name = "liar.txt", .Content = "short", .SizeOverride = uint64_t{512} << 20}});
    shared::TMemoryStream s;
    R.Kit.ExtractToStream("liar.txt", s);
    EXPECT_EQ(s.Bytes(), "short");
    EXPECT_LT(s.Bytes().capacity(), size_t{1} << 20);
}

TEST_F(ZipReader, OpensAnArchiveAtAnOffsetWithinTheFile) {
    // 4099 is 3 more than 4096, so the archive does not start on a block boundary.
    const std::string image(4099, '\x7F');  // stands for the runtime in front of the archive
    const std::string path = Dir / "packed";
    pagelark::test::WriteBytes(path,
                               image + BuildZip({{.Name = "root/index.html", .Content = Text(90'000), .Password = "pw"},
                                                 {.Name = "pl-config", .Content = "[Pagelark]\n", .Method = 0}}));
    R.Kit.Password = "pw";
    // Offsets inside the archive count from its own first byte, so the reader has to add the
    // length of the image to each.
    R.Kit.SetFileName(path, image.size());
    ASSERT_EQ(R.Kit.Count(), 2);
    EXPECT_EQ(R.Extract("ROOT/index.html"), Text(90'000));
    EXPECT_EQ(R.Extract("pl-config"), "[Pagelark]\n");
    EXPECT_TRUE(R.Failures.empty());
    // Read from the file's start instead, the offsets point to the wrong place.
    EXPECT_THROW(R.Kit.SetFileName(path), Exception);
    // A start beyond the end of the file throws too.
    EXPECT_THROW(R.Kit.SetFileName(path, image.size() + 1'000'000), Exception);
}

// Entries of a few MiB take the reader's other paths: decryption on a second thread a few
// blocks ahead, and blockwise output into streams other than memory. Whole or damaged, any
// stream gets the same bytes, and a damaged entry still gives the output before the damage.
TEST_F(ZipReader, LargeEncryptedEntriesReadTheSameIntoAnyStream) {
    std::string content(6 << 20, '\0');
    uint32_t x = 1;
    for (size_t i = 0; i < content.size(); ++i) {  // random below 4 MiB, text above
        x = x * 1103515245u + 12345u;
        // The shift by 23 leaves 9 bits, of which the cast keeps the lower 8; the shift by 28
        // leaves 0 to 15, giving the letters a to p. The fixed seed makes the content the same on
        // every run.
        content[i] = i < (4u << 20) ? static_cast<char>(x >> 23) : static_cast<char>('a' + (x >> 28));
    }
    const std::string path = Dir / "large.zip";
    const std::string pw = "9d8LYyYXOyY=CJ8jUMMbVBn9ar9vVJAcnoJD";
    archive::WriteZip(path, {{.Name = "big", .Data = content}}, {.Password = pw});
    // The undamaged pass has to come first, because the second one alters the same file in place.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        if (damaged) {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            // Skips the fixed local header (30), the name "big" (3) and the encryption header
            // (12), then 2 MiB of data. The cipher's keys depend on the decrypted bytes, so
            // everything after the changed byte decrypts wrongly too.
            f.seekp(30 + 3 + 12 + (2 << 20));
            f.put('\x5A');
        }
        archive::TAbZipKit kit;
        std::vector<std::string> failures;
        kit.OnProcessItemFailure = [&](const archive::TZipItem&, const std::string& m) { failures.push_back(m); };
        kit.Password = pw;
        kit.SetFileName(path);
        shared::TMemoryStream memory;
        kit.ExtractToStream("big", memory);
        TStringSink other;
        kit.ExtractToStream("big", other);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of data.
        EXPECT_TRUE(memory.Bytes() == other.Bytes);
        if (!damaged) {
            EXPECT_TRUE(memory.Bytes() == content);
            EXPECT_TRUE(failures.empty());
        } else {
            // One message for each of the two extractions so far.
            ASSERT_EQ(failures.size(), 2u);
            // The random part hardly compresses, so damage 2 MiB into the data leaves close to 2
            // MiB of good output; asking for 1 MiB leaves a margin.
            EXPECT_GT(memory.Bytes().size(), 1u << 20);
            EXPECT_LT(memory.Bytes().size(), content.size());
            EXPECT_TRUE(memory.Bytes().compare(0, 1 << 20, content, 0, 1 << 20) == 0);
        }
        // A memory stream that already holds bytes gets the entry after them, whatever path
        // the entry took.
        shared::TMemoryStream after(std::string("head"));
        after.SetPosition(4);
        kit.ExtractToStream("big", after);
        EXPECT_TRUE(after.Bytes() == "head" + other.Bytes);
        EXPECT_EQ(after.Position(), after.Size());
    }
}
