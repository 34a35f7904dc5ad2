/*
 * Checks how an application gets its identity, its data and cache folders, and the type of its
 * icon. An id from the settings is used if it is valid; otherwise one is derived from the root
 * folder's name. That id then names the folders, and a folder under the older name is moved there
 * if the new one does not exist yet. The folder tests work on real files in a temporary tree,
 * while the others run purely in memory.
 */
#include "Shared/AppIcon.h"
#include "Shared/AppIdentity.h"
#include "Shared/IniFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace pagelark::shared;

TEST(AppIdentity, ValidationFollowsBusNameRules) {
    struct Case {
        const char* id;
        bool valid;
    } cases[] = {
        {"org.example.Notes", true},
        {"io.pagelark.my_site", true},
        {"a.b", true},
        {"com.example-corp.App2", true},
        {"_1.x", true},
        {"", false},
        {"Notes", false},       // no dot
        {"org..Notes", false},  // empty element
        {".org.Notes", false},
        {"org.Notes.", false},
        {"org.3d.Viewer", false},      // element starts with a digit
        {"org.example/Notes", false},  // would name a sub-folder
        {"org.example.Nötes", false},  // non-ASCII
        {"org.example.My Notes", false},
        {"../..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidAppId(c.id), c.valid) << c.id << ": " << AppIdProblem(c.id);
    // "a." plus 253 characters is 255, the longest id accepted; one more is refused.
    EXPECT_TRUE(IsValidAppId("a." + std::string(253, 'b')));
    EXPECT_FALSE(IsValidAppId("a." + std::string(254, 'b')));
}

// Characters that are not allowed become underscores, with one for the whole two-byte "ä". A
// leading digit gets an underscore in front, and a name with nothing usable falls back to "app".
TEST(AppIdentity, DerivedIdentityIsAlwaysValid) {
    struct Case {
        const char* root;
        const char* id;
    } cases[] = {
        {"notes", "io.pagelark.notes"}, {"My Site", "io.pagelark.My_Site"}, {"my-site.v2", "io.pagelark.my_site_v2"},
        {"3d", "io.pagelark._3d"},      {"Stätte", "io.pagelark.St_tte"},   {"", "io.pagelark.app"},
        {"!!!", "io.pagelark.app"},
    };
    for (const auto& c : cases) EXPECT_EQ(DeriveAppId(c.root), c.id) << c.root;
    // Simply adding the prefix would pass the length limit, so a long name has to be shortened as
    // well.
    EXPECT_TRUE(IsValidAppId(DeriveAppId(std::string(400, 'x'))));
}

TEST(AppIdentity, ResolveTakesAValidAppIdElseDerives) {
    TMemIniFile settings;
    settings.LoadFromBytes("[Pagelark]\nRootDirName=notes\nAppId=org.example.Notes\n");
    EXPECT_EQ(ResolveAppId(settings), "org.example.Notes");
    // The same object is loaded again, so this also relies on a load dropping the AppId from the
    // one before.
    settings.LoadFromBytes("[Pagelark]\nRootDirName=notes\n");
    EXPECT_EQ(ResolveAppId(settings), "io.pagelark.notes");
    // An invalid id is not an error; it is passed over as if it were absent.
    settings.LoadFromBytes("[Pagelark]\nRootDirName=notes\nAppId=../evil\n");
    EXPECT_EQ(ResolveAppId(settings), "io.pagelark.notes");
}

class AppFolders : public ::testing::Test {
protected:
    fs::path dir;
    std::string data, cache;
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("pagelark-appfolders-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left under the same name.
        fs::remove_all(dir);
        data = (dir / "data").string();
        cache = (dir / "cache").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    static void Write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // proves that the file exists.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(AppFolders, NamedAfterIdentity) {
    const auto folders = PrepareAppFolders("org.example.Notes", "notes", data, cache);
    EXPECT_EQ(folders.Data, data + "/pagelark/org.example.Notes");
    EXPECT_EQ(folders.Cache, cache + "/pagelark/org.example.Notes");
}

TEST_F(AppFolders, OldFolderMovesOnceAndRenamedExecutableKeepsIt) {
    Write(fs::path(data) / "pagelark/notes/localstorage/x", "kept");
    Write(fs::path(cache) / "pagelark/notes/c", "cached");
    auto folders = PrepareAppFolders("org.example.Notes", "notes", data, cache);
    EXPECT_EQ(Read(fs::path(folders.Data) / "localstorage/x"), "kept");
    EXPECT_EQ(Read(fs::path(folders.Cache) / "c"), "cached");
    EXPECT_FALSE(fs::exists(fs::path(data) / "pagelark/notes"));

    // A renamed copy finds the same folder; a later folder of the old name is not moved over it.
    Write(fs::path(data) / "pagelark/notes/localstorage/x", "other app");
    // The folder follows the id, not the executable: "notes-1.1" has no old folder, yet the data
    // is found. The next call does meet an old "notes" folder again, but the destination exists by
    // then, so it is left where it is.
    folders = PrepareAppFolders("org.example.Notes", "notes-1.1", data, cache);
    folders = PrepareAppFolders("org.example.Notes", "notes", data, cache);
    EXPECT_EQ(Read(fs::path(folders.Data) / "localstorage/x"), "kept");
    EXPECT_TRUE(fs::exists(fs::path(data) / "pagelark/notes/localstorage/x"));
}

TEST_F(AppFolders, LegacyNamesThatAreNoFolderOfTheirOwnAreLeftAlone) {
    Write(fs::path(data) / "pagelark/keep", "");
    // An empty name or "." would mean the shared parent folder itself, ".." the one above it,
    // "a/b" something nested in another folder, and "keep" is a plain file. Moving any of these
    // would take data that is not this application's.
    for (const char* legacy : {"", ".", "..", "a/b", "keep"}) {
        const auto folders = PrepareAppFolders("org.example.Notes", legacy, data, cache);
        EXPECT_FALSE(fs::exists(folders.Data)) << legacy;
    }
    EXPECT_TRUE(fs::exists(fs::path(data) / "pagelark/keep"));  // a file, not a data folder
}

TEST(AppIcon, KindComesFromTheContent) {
    struct Case {
        std::string bytes;
        TIconKind kind;
    } cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", TIconKind::Png},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", TIconKind::Svg},
        {"\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE svg>\n<svg>", TIconKind::Svg},
        {"<svgx/>", TIconKind::None},
        {"<html><svg/></html>", TIconKind::None},
        {"<!-- never closed <svg>", TIconKind::None},
        {"\x89PNG", TIconKind::None},
        {"", TIconKind::None},
    };
    // PNG needs the complete signature, so "\x89PNG" alone is refused. For SVG, a byte order mark,
    // XML declaration, comments and doctype may come first, but the root element must be exactly
    // svg: "svgx", an svg inside html and an unclosed comment are all refused.
    for (const auto& c : cases) EXPECT_EQ(SniffIcon(c.bytes), c.kind) << c.bytes;
    EXPECT_EQ(SniffIcon(DefaultAppIconSvg()), TIconKind::Svg);
}
