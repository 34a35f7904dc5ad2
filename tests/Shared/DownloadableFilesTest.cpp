// Links to files that are saved or run instead of shown.
#include <gtest/gtest.h>

#include "BridgeFixture.h"
#include "Shared/DownloadableFiles.h"

namespace pagelark::test {
namespace {

// Feeds links to the host and then looks at what the fake dialogs, shell and archive of the base
// fixture saw.
class Downloads : public BridgeTest {
protected:
    // True means the link was taken over, even if nothing was saved or run; false leaves it to
    // normal navigation.
    bool Handle(std::u16string_view url) { return Host->HandleDownloableFiles(std::u16string(url)); }
    // Sets both lists before building the host anew, so the new host starts with them. Tests that
    // skip this rely on the fixture's own lists.
    void Settings(std::u16string extract, std::u16string execute) {
        Services.ExtractExts = std::move(extract);
        Services.ExecuteExts = std::move(execute);
        MakeHost();
    }
};

TEST(DownloadRules, ExtensionArchivePathAndPlaceBesideTheExecutable) {
    using namespace shared;
    // Takes the text after the last dot as it stands, so a query or a path behind the dot stays in
    // it: "zip?x=1" and "v2/readme". A backslash behind the dot gives no extension.
    for (auto [url, ext] :
         std::vector<std::pair<std::u16string, std::u16string>>{{u"plk://files/setup.exe", u"exe"},
                                                                {u"plk://files/a.zip?x=1", u"zip?x=1"},
                                                                {u"plk://files/readme", u""},
                                                                {u"plk://site.v2/readme", u"v2/readme"},
                                                                {u"plk://a.b\\c", u""},
                                                                {u"plk://x/a.tar.gz", u"gz"},
                                                                {u"plk://x/a.", u""}})
        EXPECT_EQ(DownloadExtension(url), ext) << utf::Utf16ToUtf8(url);
    // Removes the root folder's name wherever it occurs, ignoring case: "site/website.exe" without
    // "site" is "/web.exe". Backslashes become slashes and doubled slashes collapse.
    EXPECT_EQ(BesideExecutablePath(u"site/tools/run.exe", u"site", "/apps/prog/"), "/apps/prog/tools/run.exe");
    EXPECT_EQ(BesideExecutablePath(u"site/website.exe", u"SITE", "/apps/prog/"), "/apps/prog/web.exe");
    EXPECT_EQ(BesideExecutablePath(u"site/a\\b.exe", u"site", "/apps/prog/"), "/apps/prog/a/b.exe");
    EXPECT_EQ(BesideExecutablePath(u"x//y.exe", u"", "/apps/"), "/apps/x/y.exe");
}

TEST_F(Downloads, OnlyPlkUrlsWithAListedExtensionAreHandled) {
    Settings(u"zip mp3 mp4", u"exe");
    // Each link fails for its own reason: another scheme, an extension in a different case from
    // the list, no extension before the query, none at all, an unlisted one, the scheme not at the
    // start, and a malformed escape.
    for (std::u16string url :
         {u"https://example.com/a.zip", u"plk://site/Setup.EXE", u"plk://site/readme?x.zip", u"plk://site/readme",
          u"plk://site/index.html", u"file:///plk://a.zip", u"plk://site/bad%zz.zip"})
        EXPECT_FALSE(Handle(url)) << utf::Utf16ToUtf8(url);
    // Padding in a list must not create an empty entry, which would match the link without an
    // extension.
    Settings(u"  zip  ", u"");
    EXPECT_FALSE(Handle(u"plk://site/readme"));
    EXPECT_TRUE(Handle(u"plk://site/a.zip"));
    Settings(u"", u"  ");
    EXPECT_FALSE(Handle(u"plk://site/a.zip"));
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_TRUE(Shell.Calls.empty());
}

TEST_F(Downloads, SaveAsksForATargetWritesTheEntryAndOpensIt) {
    Archive.Entries["site/files/a.zip"] = "PK-data";
    const std::string target = Tmp.Path + "/saved.zip";
    // Longer than the new data, so a save that did not truncate the file would leave a tail and
    // fail the comparison.
    WriteBytes(target, "old content that is longer");
    Dialogs.Answers = {target, std::nullopt};
    EXPECT_TRUE(Handle(u"PLK://site/files/a.zip"));
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].first, "save");
    EXPECT_EQ(Dialogs.Shown[0].second.DefaultExt, "zip");
    EXPECT_EQ(Dialogs.Shown[0].second.FileTypes, (std::vector<platform::TFileType>{{"ZIP", "*.zip"}}));
    EXPECT_EQ(ReadBytes(target), "PK-data");
    ASSERT_EQ(Shell.Calls.size(), 1u);
    EXPECT_EQ(Shell.Calls[0].Verb, "open");
    EXPECT_EQ(Shell.Calls[0].Path, target);

    // The dialog starts from the previous choice; cancelling saves nothing and still cancels
    // the navigation.
    Archive.Entries["site/b.mp3"] = "ID3";
    EXPECT_TRUE(Handle(u"plk://site/b.mp3"));
    ASSERT_EQ(Dialogs.Shown.size(), 2u);
    EXPECT_EQ(Dialogs.Shown[1].second.FileName, target);
    EXPECT_EQ(Dialogs.Shown[1].second.FileTypes, (std::vector<platform::TFileType>{{"MP3", "*.mp3"}}));
    EXPECT_EQ(Shell.Calls.size(), 1u);

    // An entry missing from the archive shows no dialog.
    EXPECT_TRUE(Handle(u"plk://site/missing.mp4"));
    EXPECT_EQ(Dialogs.Shown.size(), 2u);
}

// Links reach the host as the engine writes them: non-ASCII and spaces escaped, perhaps with a
// query or fragment. The entry is the one the decoded path names.
TEST_F(Downloads, EscapedLinksWithQueriesNameTheirEntries) {
    Archive.Entries["site/caf\xC3\xA9.zip"] = "PK-cafe";
    Archive.Entries["site/run me.exe"] = "MZ-run";
    const std::string target = Tmp.Path + "/saved.zip";
    Dialogs.Answers = {target, Tmp.Path + "/second.zip"};
    EXPECT_TRUE(Handle(u"plk://site/caf%C3%A9.zip"));
    EXPECT_EQ(ReadBytes(target), "PK-cafe");
    // The query and fragment must be cut off before the lookup, so this finds the same entry as
    // the plain link.
    EXPECT_TRUE(Handle(u"plk://site/caf%C3%A9.zip?dl=1#top"));
    EXPECT_EQ(ReadBytes(Tmp.Path + "/second.zip"), "PK-cafe");
    EXPECT_TRUE(Handle(u"plk://site/run%20me.exe"));
    // Two saved files opened, then one program run. run.exe has no copy beside the executable, so
    // it adds a single call.
    ASSERT_EQ(Shell.Calls.size(), 3u);
    EXPECT_EQ(Shell.Calls[2].Contents, "MZ-run");
    EXPECT_EQ(Dialogs.Shown.size(), 2u);
}

TEST_F(Downloads, ASaveThatCannotBeWrittenIsReportedAndNotOpened) {
    Archive.Entries["site/a.zip"] = "PK";
    // The folder does not exist, so the write fails after the dialog has been answered.
    Dialogs.Answers = {Tmp.Path + "/no/such/folder/a.zip"};
    EXPECT_TRUE(Handle(u"plk://site/a.zip"));
    EXPECT_TRUE(Shell.Calls.empty());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find(u"a.zip"), std::u16string::npos);
}

TEST_F(Downloads, ProgramsRunFromATemporaryCopyAndBesideTheExecutable) {
    Archive.Entries["site/tools/run.exe"] = "MZ-packed";
    mkdir((App + "tools").c_str(), 0755);
    WriteBytes(App + "tools/run.exe", "MZ-beside", 0755);
    EXPECT_TRUE(Handle(u"plk://site/tools/run.exe"));
    EXPECT_TRUE(Handle(u"plk://site/tools/run.exe"));
    // Two clicks with two runs each: the archived program from a temporary copy, then the file
    // beside the executable.
    ASSERT_EQ(Shell.Calls.size(), 4u);
    // Pass A then pass B, each time; every run makes a fresh, executable, registered copy.
    EXPECT_EQ(Shell.Calls[0].Contents, "MZ-packed");
    EXPECT_EQ(Shell.Calls[1].Path, App + "tools/run.exe");
    EXPECT_EQ(Shell.Calls[2].Contents, "MZ-packed");
    EXPECT_NE(Shell.Calls[0].Path, Shell.Calls[2].Path);
    EXPECT_EQ(Registered, (std::vector<std::string>{Shell.Calls[0].Path, Shell.Calls[2].Path}));
    EXPECT_EQ(Shell.Calls[0].Path.substr(Shell.Calls[0].Path.size() - 4), ".exe");
    struct stat st;
    ASSERT_EQ(stat(Shell.Calls[0].Path.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Neither in the archive nor beside the executable: handled, nothing runs.
    Shell.Calls.clear();
    EXPECT_TRUE(Handle(u"plk://site/other.exe"));
    EXPECT_TRUE(Shell.Calls.empty());

    // Every occurrence of the root folder's name goes, even inside a file name.
    WriteBytes(App + "web.exe", "MZ-web", 0755);
    EXPECT_TRUE(Handle(u"plk://site/website.exe"));
    ASSERT_EQ(Shell.Calls.size(), 1u);
    EXPECT_EQ(Shell.Calls[0].Path, App + "web.exe");
}

TEST_F(Downloads, ProgramsOutsideTheExecutablesFolderAreNotRun) {
    const std::string outside = Tmp.Path + "/evil.exe";
    WriteBytes(outside, "MZ", 0755);
    // Without the root name both links come out one level above the executable's folder, the first
    // through a backslash that turns into a slash, the second because two steps up outweigh the
    // one step into x.
    EXPECT_TRUE(Handle(u"plk://site/..\\evil.exe"));
    EXPECT_TRUE(Handle(u"plk://site/x/../../evil.exe"));
    EXPECT_TRUE(Shell.Calls.empty());
}

TEST_F(Downloads, AnExtensionOnBothListsIsSavedFirstThenRun) {
    Settings(u"exe", u"exe");
    Archive.Entries["site/setup.exe"] = "MZ";
    WriteBytes(App + "setup.exe", "MZ-beside", 0755);
    const std::string target = Tmp.Path + "/setup-saved.exe";
    Dialogs.Answers = {target};
    EXPECT_TRUE(Handle(u"plk://site/setup.exe"));
    // The saved file is opened first, then the temporary copy runs, then the program beside the
    // executable.
    ASSERT_EQ(Shell.Calls.size(), 3u);
    EXPECT_EQ(Shell.Calls[0].Path, target);
    // at() throws when nothing was registered, so a missing copy fails the test instead of reading
    // past the end.
    EXPECT_EQ(Shell.Calls[1].Path, Registered.at(0));
    EXPECT_EQ(Shell.Calls[2].Path, App + "setup.exe");
}

}  // namespace
}  // namespace pagelark::test
