// File and folder functions through ExecuteFunction, on a real temporary folder.
#include <gtest/gtest.h>

#include "BridgeFixture.h"

namespace pagelark::test {
namespace {

using FileFunctions = BridgeTest;

// Each step adds a copy in a place that outranks the ones before it while the older copies stay,
// so every answer shows precedence and not just presence. Archive entries are stored below
// "site/", and the names passed in leave that prefix out.
TEST_F(FileFunctions, ReadFileLooksInTheCurrentFolderThenBesideTheExecutableThenInTheArchive) {
    Archive.Entries["site/notes.txt"] = "from archive";
    Archive.Entries["site/data/list.txt"] = "list";
    EXPECT_EQ(Call(u"appReadFile", {T(u"notes.txt")}), T(u"from archive"));
    // The archive look-up ignores case, so NOTES.TXT finds site/notes.txt.
    EXPECT_EQ(Call(u"appReadFile", {T(u"NOTES.TXT")}), T(u"from archive"));
    // Slashes at both ends are dropped before the entry name is formed: "/data/list.txt/" becomes
    // site/data/list.txt.
    EXPECT_EQ(Call(u"appReadFile", {T(u"/data/list.txt/")}), T(u"list"));
    EXPECT_EQ(Call(u"appReadFile", {T(u"data\\list.txt")}), T(u""));  // backslashes are not separators

    WriteBytes(App + "notes.txt", "beside");
    // A leading slash does not stop the search beside the executable; this expects no notes.txt in
    // the file system's root.
    EXPECT_EQ(Call(u"appReadFile", {T(u"/notes.txt")}), T(u"beside"));
    WriteBytes(Cwd + "notes.txt", "current");
    EXPECT_EQ(Call(u"appReadFile", {T(u"notes.txt")}), T(u"current"));
    // A full path names exactly one file, so the copy in the current folder does not shadow it.
    EXPECT_EQ(Call(u"appReadFile", {T(utf::Utf8ToUtf16(App + "notes.txt"))}), T(u"beside"));

    EXPECT_EQ(Call(u"appReadFile", {T(u"missing.txt")}), T(u""));
    // A damaged entry (here: read with the wrong password) is no error, just no text.
    Archive.Password = "wrong";
    // The same entry gave "list" above, so the empty text comes from the password and not from a
    // missing name.
    EXPECT_EQ(Call(u"appReadFile", {T(u"data/list.txt")}), T(u""));
    EXPECT_EQ(Call(u"appReadFile", {TJsValue::Null()}), T(u""));  // "" names no file: archive "site/"
}

TEST_F(FileFunctions, ReadFileKeepsTheByteOrderMarkAndReplacesMalformedBytes) {
    // The literal is split after \xBF because the following "a" is a hex digit and would otherwise
    // be read as part of the escape.
    WriteBytes(Cwd + "bom.txt",
               "\xEF\xBB\xBF"
               "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(Call(u"appReadFile", {T(u"bom.txt")}), T(u"\uFEFFa\u00E9\U0001F600"));
    // The five bytes are a, FF, b, E2, 82. FF gives one U+FFFD, and the cut-off sequence E2 82
    // gives one more, not one for each byte.
    WriteBytes(Cwd + "bad.txt", std::string("a\xFF"
                                            "b\xE2\x82",
                                            5));
    EXPECT_EQ(Call(u"appReadFile", {T(u"bad.txt")}), T(u"a\uFFFDb\uFFFD"));
}

TEST_F(FileFunctions, ReadFileOfAnUnreadableFileIsAnError) {
    // Mode 0000 does not keep root from reading, so the failure under test could not happen there.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    WriteBytes(Cwd + "locked.txt", "x", 0000);
    const TJsValue r = Call(u"appReadFile", {T(u"locked.txt")});
    // A file that exists but cannot be read must differ from a missing one, which gives empty
    // text.
    ASSERT_TRUE(r.IsError());
    EXPECT_NE(r.TextValue().find(u"locked.txt"), std::u16string::npos);
}

// CR, LF and CR LF each count as one line end and come out as CR LF. A last line without an end
// gets one, but empty text stays empty: "a\rb\n\nc" becomes four lines, while "" leaves only the
// three bytes of the mark.
TEST_F(FileFunctions, WriteFileWritesUtf8WithMarkAndCrLfLines) {
    struct TCase {
        std::u16string Contents;
        std::string Bytes;
    };
    const std::vector<TCase> cases = {
        {u"a\nb",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n"},
        {u"a\r\nb\r\n",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n"},
        {u"a\rb\n\nc",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n\r\nc\r\n"},
        {u"", "\xEF\xBB\xBF"},
        {u"\n", "\xEF\xBB\xBF\r\n"},
        {u"\u00E9\U0001F600", "\xEF\xBB\xBF\xC3\xA9\xF0\x9F\x98\x80\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(u"appWriteFile", {T(u"out.txt"), T(c.Contents)}), TJsValue());
        // All cases write the same file, so the 3 bytes for empty text, following a 14-byte
        // result, also show that old contents are replaced. A bare name is written beside the
        // executable.
        EXPECT_EQ(ReadBytes(App + "out.txt"), c.Bytes);
    }
    EXPECT_FALSE(Exists(Cwd + "out.txt"));
    // Reading it back gives the mark and CR LF.
    Call(u"appWriteFile", {T(u"out.txt"), T(u"a\nb")});
    EXPECT_EQ(Call(u"appReadFile", {T(u"out.txt")}), T(u"\uFEFFa\r\nb\r\n"));
}

TEST_F(FileFunctions, WriteFileTargetDependsOnTheFolderPart) {
    mkdir((Cwd + "sub").c_str(), 0755);
    // A folder part that exists below the current folder keeps the target there, unlike the bare
    // name in the previous test.
    Call(u"appWriteFile", {T(u"sub/x.txt"), T(u"1")});
    EXPECT_TRUE(Exists(Cwd + "sub/x.txt"));
    const std::u16string absolute = utf::Utf8ToUtf16(Tmp.Path + "/abs.txt");
    Call(u"appWriteFile", {T(absolute), T(u"2")});
    EXPECT_TRUE(Exists(Tmp.Path + "/abs.txt"));

    // The folder does not exist: the target moves below the executable's folder, where the
    // folder is missing too, and the page gets the error; nothing is created.
    const TJsValue r = Call(u"appWriteFile", {T(u"/nosuch/x.txt"), T(u"x")});
    ASSERT_TRUE(r.IsError());
    // The message must name the second target, the one below the executable's folder, which proves
    // that the move was made before the write failed.
    EXPECT_NE(r.TextValue().find(utf::Utf8ToUtf16(App + "nosuch/x.txt")), std::u16string::npos);
    EXPECT_FALSE(Exists("/nosuch"));
    EXPECT_EQ(Call(u"SayHello"), T(u"Hello!"));  // later calls work
}

TEST_F(FileFunctions, ExistenceChecksTellFilesFromFoldersAndIgnoreTheArchive) {
    Archive.Entries["site/only.txt"] = "x";
    mkdir((Cwd + "folder").c_str(), 0755);
    WriteBytes(App + "beside.txt", "x");
    // appReadFile would find this entry, but the existence check answers for the disk alone.
    EXPECT_EQ(Call(u"appFileExists", {T(u"only.txt")}), N(0));
    EXPECT_EQ(Call(u"appFileExists", {T(u"folder")}), N(0));
    // The file check also looks beside the executable, as the file is not in the current folder.
    EXPECT_EQ(Call(u"appFileExists", {T(u"beside.txt")}), N(1));
    EXPECT_EQ(Call(u"appDirExists", {T(u"folder")}), N(1));
    EXPECT_EQ(Call(u"appDirExists", {T(u"beside.txt")}), N(0));
    symlink((Cwd + "folder").c_str(), (Cwd + "link").c_str());
    // The link is followed, so a link to a folder counts as a folder.
    EXPECT_EQ(Call(u"appDirExists", {T(u"link")}), N(1));
}

TEST_F(FileFunctions, CreateDirMakesEveryLevel) {
    const std::u16string deep = utf::Utf8ToUtf16(Tmp.Path + "/a/b/c/");
    // None of a, a/b and a/b/c exists yet, and the trailing slash must not disturb the last level.
    EXPECT_EQ(Call(u"appCreateDir", {T(deep)}), N(1));
    EXPECT_EQ(Call(u"appDirExists", {T(deep)}), N(1));
    // A folder that is already there counts as success, so callers may repeat the call.
    EXPECT_EQ(Call(u"appCreateDir", {T(deep)}), N(1));
    EXPECT_EQ(Call(u"appCreateDir", {T(u"ab")}), N(1));  // a short relative name is created too
    EXPECT_EQ(Call(u"appDirExists", {T(u"ab")}), N(1));
    EXPECT_EQ(Call(u"appCreateDir", {T(u"/")}), N(1));
    WriteBytes(Cwd + "file", "x");
    // A plain file stands where a parent folder is needed; that gives 0, whereas an empty name
    // gives an error value.
    EXPECT_EQ(Call(u"appCreateDir", {T(u"file/sub")}), N(0));
    const TJsValue r = Call(u"appCreateDir", {T(u"")});
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.TextValue(), u"Unable to create directory");
}

TEST_F(FileFunctions, RemoveFileDeletesFilesAndWholeTreesWithoutFollowingLinks) {
    const std::string outside = Tmp.Path + "/outside";
    mkdir(outside.c_str(), 0755);
    WriteBytes(outside + "/keep.txt", "keep");
    mkdir((Cwd + "tree").c_str(), 0755);
    mkdir((Cwd + "tree/sub").c_str(), 0755);
    WriteBytes(Cwd + "tree/sub/f.txt", "x");
    // Both links lead out of the tree. Removal has to unlink them and not descend, or keep.txt
    // would be lost.
    symlink(outside.c_str(), (Cwd + "tree/sub/link").c_str());
    symlink((outside + "/keep.txt").c_str(), (Cwd + "tree/filelink").c_str());
    WriteBytes(Cwd + "single.txt", "x");

    EXPECT_EQ(Call(u"appRemoveFile", {T(u"single.txt")}), N(1));
    EXPECT_FALSE(Exists(Cwd + "single.txt"));
    EXPECT_EQ(Call(u"appRemoveFile", {T(u"tree/")}), N(1));
    EXPECT_FALSE(Exists(Cwd + "tree"));
    EXPECT_EQ(ReadBytes(outside + "/keep.txt"), "keep");
    // The tree is already gone, and removing nothing gives 0 instead of an error.
    EXPECT_EQ(Call(u"appRemoveFile", {T(u"tree")}), N(0));

    // A link to a folder goes, the folder stays.
    symlink(outside.c_str(), (Cwd + "dirlink").c_str());
    EXPECT_EQ(Call(u"appRemoveFile", {T(u"dirlink")}), N(1));
    EXPECT_FALSE(Exists(Cwd + "dirlink"));
    EXPECT_EQ(ReadBytes(outside + "/keep.txt"), "keep");
}

TEST_F(FileFunctions, DocsDirEndsWithASlash) {
    const TJsValue r = Call(u"appDocsDir");
    ASSERT_TRUE(r.IsText());
    ASSERT_FALSE(r.TextValue().empty());
    // Pages can append a file name directly to the result.
    EXPECT_EQ(r.TextValue().back(), u'/');
}

}  // namespace
}  // namespace pagelark::test
