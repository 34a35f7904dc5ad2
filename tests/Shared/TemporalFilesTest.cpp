/*
 * Tests a list of temporary files that deletes its entries when it is destroyed, and the function
 * that creates such files. The deletion tests fill the list in an inner block, so its destructor
 * has run by the time they look at the disk. Their files live in a scratch folder named after the
 * process id, which is removed with its content when the test ends.
 */
#include "Shared/TemporalFiles.h"

#include "Shared/Exceptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using pagelark::shared::CreateTemporaryFile;
using pagelark::shared::TemporaryFolder;
using pagelark::shared::TTemporalFiles;

namespace {

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        path = fs::path(TemporaryFolder()) / ("pagelark-tf-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    std::string File(const std::string& name, bool create) const {
        auto p = path / name;
        // The unnamed stream is closed at the end of this statement, so the file is complete on
        // disk before its path is returned.
        if (create) std::ofstream(p) << "x";
        return p.string();
    }
};

}  // namespace

TEST(TemporalFiles, AddIgnoresDuplicatesWithoutRegardToCase) {
    TTemporalFiles files;
    files.Add("/tmp/AbcDefGhij");
    files.Add("/TMP/abcdefghij");
    files.Add("/tmp/Other");
    // Case is ignored outside ASCII too: this and the next line swap the capital and small
    // accented letters, and the first spelling is the one kept.
    files.Add("/tmp/\u00C9t\u00E9");
    files.Add("/tmp/\u00E9T\u00C9");
    files.Add("relative/AbcDefGhij");  // another form of a path is another entry
    EXPECT_EQ(files.Files(),
              (std::vector<std::string>{"/tmp/AbcDefGhij", "/tmp/Other", "/tmp/\u00C9t\u00E9", "relative/AbcDefGhij"}));
}

TEST(TemporalFiles, DestroyDeletesWhatExistsAndSkipsTheRest) {
    ScratchDir dir;
    std::string a = dir.File("a.tmp", true);
    std::string never = dir.File("never-created", false);
    std::string gone = dir.File("gone.tmp", true);
    std::string b = dir.File("b.exe", true);
    {
        TTemporalFiles files;
        files.Add(a);
        files.Add(never);
        files.Add(gone);
        files.Add(b);
        fs::remove(gone);  // someone else removed it first
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(never));
}

TEST(TemporalFiles, FileThatCannotBeDeletedIsLeftAfterTheBoundAndShutdownCompletes) {
    ScratchDir dir;
    // A directory at a registered path resists unlink whoever runs the test.
    std::string stubborn = (dir.path / "stubborn").string();
    fs::create_directory(stubborn);
    std::string after = dir.File("after.tmp", true);
    {
        TTemporalFiles files;
        // Added before the good entry, so a clean-up that walked the list in order and gave up at
        // the first failure would leave after.tmp behind.
        files.Add(stubborn);
        files.Add(after);
    }
    EXPECT_TRUE(fs::is_directory(stubborn));
    EXPECT_FALSE(fs::exists(after));
}

TEST(TemporalFiles, CreateTemporaryFileMakesOwnerOnlyRandomNames) {
    // A usual mask would clear group and other bits and so hide a mode that is too wide. The mask
    // belongs to the whole process, hence it is put back right after the two calls.
    mode_t oldMask = ::umask(0);  // the mode must not depend on the caller's umask
    std::string plain = CreateTemporaryFile();
    std::string program = CreateTemporaryFile(".sh", true);
    ::umask(oldMask);
    // Registered before the first ASSERT, which leaves the test when it fails, so the two files
    // are deleted in that case as well.
    TTemporalFiles cleanup;
    cleanup.Add(plain);
    cleanup.Add(program);

    const std::string folder = TemporaryFolder();
    ASSERT_EQ(folder.back(), '/');
    ASSERT_EQ(plain.rfind(folder, 0), 0u);
    std::string stem = plain.substr(folder.size());
    ASSERT_EQ(stem.size(), 10u);
    for (char c : stem) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << stem;
    // Ten random letters and the three characters of ".sh" make 13.
    EXPECT_EQ(program.size(), folder.size() + 13);
    EXPECT_EQ(program.substr(program.size() - 3), ".sh");

    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the file would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(plain.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(TemporalFiles, ExtensionCannotLeaveTheTemporaryFolder) {
    EXPECT_THROW(CreateTemporaryFile("/../../etc/x"), pagelark::Exception);
    // The explicit length 4 keeps the NUL and the "b" in the string; without it the text would end
    // after ".a".
    EXPECT_THROW(CreateTemporaryFile(std::string(".a\0b", 4)), pagelark::Exception);
}
