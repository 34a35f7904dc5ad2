// Damaged and odd archives from libzip's regression suite: each opens or fails cleanly, and no
// extraction goes past an entry's declared size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "Archive/AbZipKit.h"
#include "Shared/Exceptions.h"
#include "TestSupport.h"

using namespace pagelark;
using namespace pagelark::testing;

namespace {

// Beside the project's checkout; PAGELARK_ZIP_CORPUS points elsewhere (from a worktree).
const std::filesystem::path kCorpus = std::getenv("PAGELARK_ZIP_CORPUS")
                                          ? std::filesystem::path(std::getenv("PAGELARK_ZIP_CORPUS"))
                                          : std::filesystem::path(PAGELARK_SOURCE_DIR "/../shared/corpus/zip-regress");

// Fixed messages must match in full, while inflater errors are recognised by how they begin.
// kMsgOverlap is not in the list: it belongs to opening, and the test fails if an entry reports
// it.
bool KnownItemMessage(const std::string& m) {
    static const std::string fixed[] = {
        archive::kMsgNotPkZip,  archive::kMsgNewerVersion, archive::kMsgInvalidPassword, archive::kMsgUnsupportedMethod,
        archive::kMsgCrcFailed, archive::kMsgTooLarge,     archive::kMsgEndOfData};
    return std::find(std::begin(fixed), std::end(fixed), m) != std::end(fixed) || m.starts_with("Inflate error");
}

}  // namespace

TEST(ZipCorpus, EveryArchiveOpensOrFailsCleanly) {
    // Without the corpus the test is skipped, not failed.
    if (!std::filesystem::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    const std::map<std::string, std::string> passwords = {
        {"encrypt.zip", "foo"}, {"encrypt-1234.zip", "1234"}, {"empty-pkware.zip", "1"}};
    int archives = 0, opened = 0, extracted = 0;
    std::set<std::string> overlapped;
    for (const auto& file : std::filesystem::directory_iterator(kCorpus)) {
        if (file.path().extension() != ".zip") continue;
        ++archives;
        const std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        Reader r;
        // Entries that declare more than 256 MiB are refused with kMsgTooLarge, one of the known
        // messages, so an archive with a huge declared size cannot exhaust the memory of the test
        // run.
        r.Kit.MaxExtractSize = 256 << 20;
        if (auto it = passwords.find(name); it != passwords.end()) r.Kit.Password = it->second;
        try {
            r.Kit.SetFileName(file.path().string());
        } catch (const Exception& e) {
            // Only two reasons for refusing an archive are accepted. Overlaps are collected by
            // name and compared after the loop, so an unexpected one shows up there.
            if (std::string(e.what()) == archive::kMsgOverlap)
                overlapped.insert(name);
            else
                EXPECT_STREQ(e.what(), archive::kMsgNotPkZip);
            EXPECT_FALSE(r.Kit.IsOpen());
            continue;
        }
        ++opened;
        for (int i = 0; i < r.Kit.Count(); ++i) {
            shared::TMemoryStream s;
            // Emptied for each entry, so that the checks and the count of clean extractions
            // concern this entry alone.
            r.Failures.clear();
            r.Kit.ExtractItemToStream(i, s);
            // At most, not equal: a damaged entry may give less than it declares, or nothing.
            EXPECT_LE(static_cast<uint64_t>(s.Size()), r.Kit.Item(i).UncompressedSize) << r.Kit.Item(i).Name;
            for (const auto& m : r.Failures) EXPECT_TRUE(KnownItemMessage(m)) << m;
            if (r.Failures.empty()) ++extracted;
        }
    }
    // Only these two declare a compressed size that runs through the central directory and past
    // the end of the file (one of them 2^64-1 bytes); no other archive is refused as overlapping.
    EXPECT_EQ(overlapped, (std::set<std::string>{"incons-central-compsize-larger-toolarge.zip",
                                                 "incons-zip64-checkcons-overflow.zip"}));
    // Keeps the loop from passing over an almost empty folder. The next line does the same for a
    // reader that refuses too much: of 101 archives at least 51 must open.
    EXPECT_GT(archives, 100);
    EXPECT_GT(opened, archives / 2);
    std::cout << archives << " archives, " << opened << " opened, " << extracted << " entries extracted cleanly\n";
}

TEST(ZipCorpus, KnownPasswordsAndAesEntries) {
    if (!std::filesystem::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    // Failure is the one expected message; empty means there must be none, and "*" accepts either
    // of two.
    struct Case {
        const char* File;
        const char* Password;
        int Index;
        std::string Content;
        std::string Failure;
    } cases[] = {
        {"encrypt.zip", "foo", 0, "foo\n", ""},
        {"encrypt.zip", "bar", 0, "", archive::kMsgInvalidPassword},
        {"encrypt.zip", "", 0, "", archive::kMsgInvalidPassword},
        {"empty-pkware.zip", "1", 0, "", ""},
        {"encrypt-aes128.zip", "foo", 0, "plain\n", ""},
        // AES (method 99): the traditional check runs first and, on a chance match of its one
        // byte, the method is refused.
        {"encrypt-aes128.zip", "foo", 1, "", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " / " + c.Password);
        Reader r;
        // The password is set before opening and no handler is installed here, so a wrong one ends
        // in a failure message.
        r.Kit.Password = c.Password;
        r.Kit.SetFileName((kCorpus / c.File).string());
        shared::TMemoryStream s;
        r.Kit.ExtractItemToStream(c.Index, s);
        EXPECT_EQ(s.Bytes(), c.Content);
        if (c.Failure.empty()) {
            // The message after << is evaluated only if the check fails, that is when the list has
            // a first element.
            EXPECT_TRUE(r.Failures.empty()) << r.Failures.front();
        } else if (c.Failure == "*") {
            ASSERT_EQ(r.Failures.size(), 1u);
            // Which of the two appears depends on the one check byte: usually it does not match
            // and the password is blamed; by chance, about once in 256, it does and the method is
            // refused.
            EXPECT_TRUE(r.Failures[0] == archive::kMsgInvalidPassword ||
                        r.Failures[0] == archive::kMsgUnsupportedMethod)
                << r.Failures[0];
        } else {
            EXPECT_EQ(r.Failures, std::vector<std::string>{c.Failure});
        }
    }
    Reader r;
    r.Kit.Password = "1234";
    r.Kit.SetFileName((kCorpus / "encrypt-1234.zip").string());
    for (int i = 0; i < r.Kit.Count(); ++i) {
        shared::TMemoryStream s;
        r.Kit.ExtractItemToStream(i, s);
        // Only the length is compared here; wrong content would show as a CRC failure in the list.
        EXPECT_EQ(static_cast<uint64_t>(s.Size()), r.Kit.Item(i).UncompressedSize);
    }
    // The list is not cleared in the loop, so this covers all entries of the archive.
    EXPECT_TRUE(r.Failures.empty());
}
