// The site archive over a folder (`pagelark run`): which names are entries and what they hold.
#include "Runtime/FolderSite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace pagelark;

namespace {

// Each test gets its own tree: the site in Top/Site and outside.html next to it, which a lookup
// that escapes the site folder would reach.
class FolderSite : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so the pattern must be a
        // writable array.
        char pattern[] = "/tmp/pagelark-folder-XXXXXX";
        Top = mkdtemp(pattern);
        fs::create_directories(Top / "Site" / "Img");
        fs::create_directories(Top / "Site" / "empty.html");  // a folder, not a page
        Write("Site/index.html", "<p>index</p>");
        Write("Site/Img/Logo.PNG", "png");
        Write("Site/pl-config", "[Pagelark]\nAppPassword=secret\n");
        Write("outside.html", "secret");
    }
    void TearDown() override { fs::remove_all(Top); }
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete when the next step reads it. The parent folder must exist
    // already.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(Top / name, std::ios::binary) << text;
    }
    std::string Read(runtime::TFolderSiteArchive& archive, std::string_view name) {
        const int index = archive.FindFile(name);
        // A marker that no test file contains, which keeps "no entry" apart from an entry that is
        // empty.
        if (index < 0) return "<none>";
        shared::TMemoryStream out;
        archive.ExtractToStream(index, out);
        return std::string(out.Bytes());
    }
    fs::path Top;
};

TEST_F(FolderSite, NamesBelowTheRootAreFolderFilesMatchedWithoutCase) {
    // Entry names start with the given root name "mysite", not with the folder's own name "Site".
    // So "mysite/img/logo.png" leads to Site/Img/Logo.PNG on disk.
    runtime::TFolderSiteArchive archive((Top / "Site").string(), "mysite");
    struct Case {
        std::string_view name, content;
    };
    for (const Case& c :
         {Case{"mysite/index.html", "<p>index</p>"}, Case{"MYSITE/INDEX.HTML", "<p>index</p>"},
          Case{"mysite/img/logo.png", "png"},
          // not entries: the settings, folders, anything outside, other roots
          Case{"mysite/pl-config", "<none>"}, Case{"mysite/PL-CONFIG", "<none>"}, Case{"mysite/empty.html", "<none>"},
          Case{"mysite/img", "<none>"}, Case{"mysite/../outside.html", "<none>"}, Case{"mysite/./index.html", "<none>"},
          Case{"mysite//index.html", "<none>"}, Case{"mysite/img/", "<none>"}, Case{"other/index.html", "<none>"},
          Case{"mysiteX/index.html", "<none>"}, Case{"index.html", "<none>"}, Case{"mysite/missing.html", "<none>"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(archive, c.name), c.content);
    }
    // One file, one index, however it is spelt.
    EXPECT_EQ(archive.FindFile("mysite/index.html"), archive.FindFile("MySite/Index.Html"));
}

TEST_F(FolderSite, EditsAreSeenAndAVanishedFileIsNoEntry) {
    runtime::TFolderSiteArchive archive((Top / "Site").string(), "mysite");
    // Kept across the edit and the removal, to show below that an index handed out earlier can
    // still be passed in.
    const int index = archive.FindFile("mysite/index.html");
    Write("Site/index.html", "<p>edited</p>");
    // The same archive object returns the new text, so content must be read at extraction and not
    // held from the first lookup.
    EXPECT_EQ(Read(archive, "mysite/index.html"), "<p>edited</p>");
    fs::remove(Top / "Site" / "index.html");
    EXPECT_EQ(archive.FindFile("mysite/index.html"), -1);
    shared::TMemoryStream out;
    archive.ExtractToStream(index, out);  // found before it went: nothing, no throw
    EXPECT_EQ(out.Bytes().size(), 0u);
}

}  // namespace
