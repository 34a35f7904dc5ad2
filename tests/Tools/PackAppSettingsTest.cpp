// pack and the app's identity ("AppId") and icon ("AppIcon"), run as the built tool.
#include "Tools/ToolTestSupport.h"
#include "Shared/IniFile.h"
#include "Shared/UrlPaths.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

using namespace pagelark::tooltest;

namespace {

// The eight signature bytes and 32 zero bytes, 40 in all. The tests expect this to pass as a PNG,
// so the check cannot depend on a picture that decodes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0');
// The XML declaration and the comment stand before the root element, so a check that expects
// "<svg" at the very start would refuse this file.
const std::string kSvg = "<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// Pack() builds one app from site into out, and Setting() and Entries() read that app back through
// the tool's own cat and list. These two therefore mean something only after a pack that
// succeeded.
class PackAppSettings : public ::testing::Test {
protected:
    // Pack() reads site at the time of the call, so a test can point it at another folder between
    // packs. out stays the same, and a test that checks for its absence must make sure no earlier
    // pack left it there.
    fs::path dir, site, out;

    void SetUp() override {
        if (!fs::exists(kTool)) GTEST_SKIP() << "the pagelark tool is not built in this tree";
        dir = fs::temp_directory_path() / ("pagelark-appsettings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        site = dir / "www";
        out = dir / "app";
        // WriteBytes has to make dir and www on the way, because nothing else does; copy_file
        // below needs dir to exist, so it must come second.
        WriteBytes(site / "index.html", "<p>hi</p>");
        fs::copy_file("/bin/true", dir / "runtime");
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    Result Run(const std::vector<std::string>& args) {
        std::string cmd = Quote(kTool);
        for (const auto& a : args) cmd += " " + Quote(a);
        cmd += " >" + Quote((dir / "stdout").string()) + " 2>" + Quote((dir / "stderr").string()) + " </dev/null";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir / "stdout"), ReadBytes(dir / "stderr")};
    }
    // An empty config means no --config at all, and the tool then generates the settings. Anything
    // else is written to dir/pl-config first, replacing the text of an earlier call. The extra
    // arguments go last.
    Result Pack(const std::string& config, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"pack",       site.string(), "-o",
                                         out.string(), "--runtime",   (dir / "runtime").string()};
        if (!config.empty()) {
            WriteBytes(dir / "pl-config", config);
            args.insert(args.end(), {"--config", (dir / "pl-config").string()});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    // A value of the packed settings as the runtime reads it.
    std::string Setting(const std::string& key) {
        pagelark::shared::TMemIniFile settings;
        settings.LoadFromBytes(Run({"cat", out.string(), "pl-config"}).out);
        // "<unset>" is the default for a missing key, which keeps a key that is absent apart from
        // one that is set to nothing.
        return settings.ReadString("Pagelark", key, "<unset>");
    }
    std::string Entries() { return Run({"list", out.string()}).out; }
};

TEST_F(PackAppSettings, GeneratedSettingsCarryAnIdentity) {
    const Result r = Pack("");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Setting("AppId"), "io.pagelark.www");
}

// Generated settings name the folder whatever it is called: the start address the runtime
// makes from "IndexPage" (escaped as the runtime escapes it) serves the folder's index page.
// A name that no address can give back is refused before anything is written.
TEST_F(PackAppSettings, GeneratedSettingsWorkForAnyFolderName) {
    // In IndexPage a "+" becomes %2B and a "%" becomes %25, while spaces and the letters of "café"
    // stay as they are. For "50%" that gives "50%25/index.html", which decodes back to the
    // folder's real name.
    const struct {
        const char* folder;
        const char* indexPage;  // empty: refused
    } cases[] = {
        {"My Notes", "My Notes/index.html"},
        {"a+b", "a%2Bb/index.html"},
        {"50%", "50%25/index.html"},
        {"C++ Site", "C%2B%2B Site/index.html"},
        {"caf\xC3\xA9", "caf\xC3\xA9/index.html"},
        {"x#1", ""},
        {"why?", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        site = dir / c.folder;
        // The page holds the folder's name, so the get below shows that the address led to this
        // folder's page.
        WriteBytes(site / "index.html", std::string("<p>") + c.folder + "</p>");
        const Result r = Pack("");
        // True when the string is empty, that is, when its first character is the terminating
        // zero.
        if (!*c.indexPage) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("the folder name \"" + std::string(c.folder) + "\" cannot be part of a page address"),
                      std::string::npos)
                << r.err;
            // Holds only because the cases that succeed remove out at the end of their round.
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // RootDirName keeps the plain name; the escapes belong to IndexPage, which is read as an
        // address.
        EXPECT_EQ(Setting("RootDirName"), c.folder);
        EXPECT_EQ(Setting("IndexPage"), c.indexPage);
        const Result page = Run({"get", out.string(), "plk://" + pagelark::shared::EscapeAddress(c.indexPage)});
        EXPECT_EQ(page.code, 0) << page.err;
        EXPECT_EQ(page.out, std::string("<p>") + c.folder + "</p>");
        fs::remove(out);
    }
}

// "+" in an address is a space, so a file whose name holds one is named in a warning line of
// its own; the pack goes on.
TEST_F(PackAppSettings, FilesNamedWithPlusAreWarnedAbout) {
    WriteBytes(site / "a+b.png", "x");
    // Here the "+" is in the folder's name and not in the file's; the path as a whole counts.
    WriteBytes(site / "c++" / "notes.txt", "y");
    WriteBytes(site / "plain.txt", "z");
    const Result r = Pack("");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    // Reduces each line to its warning and the quoted name: the text before "warning: " goes, then
    // all that follows the closing quote. A line without "warning: " is erased entirely, since
    // find gives npos, and the empty string left over makes the comparison below fail.
    for (std::string line; std::getline(in, line);) {
        line.erase(0, line.find("warning: "));
        lines.push_back(line.substr(0, line.find("\": ") + 1));
    }
    // Sorted, so the test does not depend on the order in which the files are visited.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"warning: \"a+b.png\"", "warning: \"c++/notes.txt\""})) << r.err;
    EXPECT_NE(r.err.find("reads \"+\" as a space"), std::string::npos) << r.err;
}

TEST_F(PackAppSettings, SettingsWithoutIdentityWarnAndAreStoredAsGiven) {
    const std::string config = "[Pagelark]\r\nRootDirName=www\r\nIndexPage=www/index.html\r\n";
    const Result r = Pack(config);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: "), std::string::npos);
    EXPECT_NE(r.err.find("sets no AppId"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("io.pagelark.www"), std::string::npos) << r.err;
    // The warning suggests an identity, but the stored settings stay byte for byte as given.
    EXPECT_EQ(Run({"cat", out.string(), "pl-config"}).out, config);

    // The same settings with an AppId give no message at all, so the missing key was the sole
    // cause of the warning. This pack also replaces the app the first one wrote.
    ASSERT_EQ(Pack(config + "AppId=org.example.Notes\r\n").err, "");
}

TEST_F(PackAppSettings, BadIdentityIsAPackError) {
    // In turn: no dot, a slash, a part that starts with a digit, an empty part and a space.
    for (const char* id : {"Notes", "org.example/Notes", "org.3d.Viewer", "org..x", "org.example.My Notes"}) {
        const Result r = Pack(std::string("[Pagelark]\nRootDirName=www\nAppId=") + id + "\n");
        EXPECT_EQ(r.code, 1) << id;
        EXPECT_NE(r.err.find("AppId \"" + std::string(id) + "\" cannot name the app"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << id;
    }
}

TEST_F(PackAppSettings, IconFromOutsideTheSiteIsAddedAndNamed) {
    WriteBytes(dir / "art" / "logo.svg", kSvg);
    // The runtime reads the last [Pagelark] section: the key must land in it, not in [Other].
    const Result r = Pack(
        "[Pagelark]\nRootDirName=old\n[Pagelark]\nRootDirName=www\nIndexPage=www/index.html\nAppId=a.b\n[Other]\nx=1",
        {"--icon", (dir / "art" / "logo.svg").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The entry is named after the root folder and the file's own name: the "art" folder is not
    // carried over.
    EXPECT_EQ(Setting("AppIcon"), "www/logo.svg");
    EXPECT_EQ(Setting("RootDirName"), "www");
    EXPECT_EQ(Run({"cat", out.string(), "www/logo.svg"}).out, kSvg);
}

TEST_F(PackAppSettings, IconInsideTheSiteIsNamedNotCopied) {
    WriteBytes(site / "img" / "icon.png", kPng);
    const Result r = Pack("", {"--icon", (site / "img" / "icon.png").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Setting("AppIcon"), "www/img/icon.png");
    // The full list shows that no second copy was added, such as www/icon.png.
    EXPECT_EQ(Entries(), "pl-config\nwww/img/icon.png\nwww/index.html\n");
}

TEST_F(PackAppSettings, IconThatIsNoPictureOrClashesIsRefused) {
    // The name ends in .png but the content is text: the content decides.
    WriteBytes(dir / "icon.png", "not a picture");
    Result r = Pack("", {"--icon", (dir / "icon.png").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is not a PNG or SVG picture"), std::string::npos) << r.err;

    // The content is a good SVG, so the picture check passes and the refusal can come only from
    // the name.
    WriteBytes(dir / "index.html", kSvg);  // would replace the site's own index.html
    r = Pack("", {"--icon", (dir / "index.html").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("already has a file \"www/index.html\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(PackAppSettings, AppIconThatIsMissingOrNoPictureWarns) {
    WriteBytes(site / "notes.txt", "text");
    WriteBytes(site / "ok.png", kPng);
    // warning is the text that follows the quoted icon name; nullptr means that pack must print
    // nothing.
    struct Case {
        const char* icon;
        const char* warning;
    } cases[] = {
        {"www/missing.png", "names no file of the site"},
        {"www/notes.txt", "is not a PNG or SVG picture"},
        {"WWW/OK.PNG", nullptr},  // names match as the runtime's lookup does
    };
    for (const auto& c : cases) {
        const Result r = Pack(
            std::string("[Pagelark]\nRootDirName=www\nIndexPage=www/index.html\nAppId=a.b\nAppIcon=") + c.icon + "\n");
        // These are warnings and not errors: pack succeeds in each case and replaces the app of
        // the round before.
        ASSERT_EQ(r.code, 0) << r.err;
        if (c.warning)
            EXPECT_NE(r.err.find(std::string("warning: AppIcon \"") + c.icon + "\" " + c.warning), std::string::npos)
                << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
}

}  // namespace
