// The folder watcher on a real file system: new, renamed and recreated folders are watched at
// once, moves are reported as renames, a settings file outside the tree is watched too, and
// version-control folders are left alone.
#include "Platform/FolderWatcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace pagelark;
using platform::TFileChange;
using platform::TFileChangeKind;

class FolderWatcher : public ::testing::Test {
protected:
    void SetUp() override {
        Site = Dir / "site";
        fs::create_directories(Site / "a");
        Outside = Dir / "other.ini";
        test::WriteBytes(Outside, "[Pagelark]\n");
        Watcher = platform::WatchFolder(Site.string(), {Outside.string()}, {".git"},
                                        [this](const TFileChange& change) { Seen.push_back(change); });
    }

    // Runs the main loop until a change to `path` (before or after a rename) has been reported.
    bool Sees(const fs::path& path, std::optional<TFileChangeKind> kind = std::nullopt) {
        auto match = [&](const TFileChange& c) {
            return (c.Path == path.string() || c.NewPath == path.string()) && (!kind || c.Kind == *kind);
        };
        return test::WaitFor([&] { return std::any_of(Seen.begin(), Seen.end(), match); }, std::chrono::seconds(10),
                             [] {
                                 while (g_main_context_iteration(nullptr, FALSE)) {}
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                             });
    }

    test::TTempDir Dir;
    fs::path Site, Outside;
    std::vector<TFileChange> Seen;
    std::unique_ptr<platform::TFolderWatcher> Watcher;
};

TEST_F(FolderWatcher, FoldersMadeRenamedOrRecreatedLaterAreWatchedAtAnyDepth) {
    test::WriteBytes(Site / "a" / "page.html", "1");
    EXPECT_TRUE(Sees(Site / "a" / "page.html"));

    fs::create_directories(Site / "new");
    ASSERT_TRUE(Sees(Site / "new", TFileChangeKind::Created));
    fs::create_directories(Site / "new" / "deeper");
    ASSERT_TRUE(Sees(Site / "new" / "deeper", TFileChangeKind::Created));
    test::WriteBytes(Site / "new" / "deeper" / "x.js", "1");
    EXPECT_TRUE(Sees(Site / "new" / "deeper" / "x.js"));

    // A rename is one change naming both files.
    fs::rename(Site / "a" / "page.html", Site / "a" / "moved.html");
    EXPECT_TRUE(Sees(Site / "a" / "moved.html", TFileChangeKind::Renamed));
    // Late reports of earlier writes may still follow it, so the rename is looked up, not taken last.
    const auto rename = std::find_if(Seen.begin(), Seen.end(), [&](const TFileChange& c) {
        return c.Kind == TFileChangeKind::Renamed && c.NewPath == (Site / "a" / "moved.html").string();
    });
    ASSERT_NE(rename, Seen.end());
    EXPECT_EQ(rename->Path, (Site / "a" / "page.html").string());

    // A renamed folder is watched under its new name, a deleted one again once it is back.
    fs::rename(Site / "new", Site / "renamed");
    ASSERT_TRUE(Sees(Site / "renamed", TFileChangeKind::Renamed));
    test::WriteBytes(Site / "renamed" / "deeper" / "y.js", "1");
    EXPECT_TRUE(Sees(Site / "renamed" / "deeper" / "y.js"));
    fs::remove_all(Site / "a");
    ASSERT_TRUE(Sees(Site / "a", TFileChangeKind::Deleted));
    fs::create_directories(Site / "a");
    ASSERT_TRUE(Sees(Site / "a", TFileChangeKind::Created));
    test::WriteBytes(Site / "a" / "back.html", "1");
    EXPECT_TRUE(Sees(Site / "a" / "back.html"));
}

TEST_F(FolderWatcher, ASettingsFileOutsideIsWatchedAndVersionControlIsNot) {
    // Saved the way editors do: a new file renamed onto the old name.
    test::WriteBytes(Dir / "other.ini.new", "[Pagelark]\nAppTitle=x\n");
    fs::rename(Dir / "other.ini.new", Outside);
    EXPECT_TRUE(Sees(Outside));

    fs::create_directories(Site / ".git");
    ASSERT_TRUE(Sees(Site / ".git", TFileChangeKind::Created));
    test::WriteBytes(Site / ".git" / "index", "1");
    // Reported in order: once the later change is in, the one inside ".git" would have been too.
    test::WriteBytes(Site / "later.html", "1");
    ASSERT_TRUE(Sees(Site / "later.html"));
    EXPECT_TRUE(std::none_of(Seen.begin(), Seen.end(),
                             [&](const TFileChange& c) { return c.Path == (Site / ".git" / "index").string(); }));
    // Siblings of the outside file mean nothing to its monitor.
    EXPECT_TRUE(std::none_of(Seen.begin(), Seen.end(), [&](const TFileChange& c) {
        return c.Path.find("site") == std::string::npos && c.Path != Outside.string() && c.NewPath != Outside.string();
    }));
}

}  // namespace
