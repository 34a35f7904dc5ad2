// The icon command and pack's --icon option, run as the built tool.
#include <gtest/gtest.h>

#include "ExeUtils/Fixtures.h"

using namespace icontest;

namespace {

// PAGELARK_BINARY_DIR must expand to a string literal, since the compiler joins it with the path
// that follows.
const fs::path kTool = PAGELARK_BINARY_DIR "/src/Tools/pagelark";

struct TResult {
    int Status;
    std::string Errors;  // standard error
};

// The arguments reach the shell as they are, so a caller must quote each path itself, as Q() does.
// Standard output is dropped; standard error passes through a file in dir, which must exist and be
// writable.
TResult RunTool(const std::string& arguments, const fs::path& dir) {
    const fs::path err = dir / "stderr.txt";
    const int rc =
        std::system(("'" + kTool.string() + "' " + arguments + " >/dev/null 2>'" + err.string() + "'").c_str());
    // std::system gives a wait status, not an exit code; -1 marks a run that did not exit
    // normally. The file is read before it is removed, and removing it leaves dir as the test set
    // it up.
    TResult r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadBytes(err)};
    fs::remove(err);
    return r;
}

class IconCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kTool)) GTEST_SKIP() << "the pagelark tool is not built";
        if (!HaveMingw(TArch::Pe32Plus) || !HaveTool("wrestool")) GTEST_SKIP() << "MinGW or icoutils missing";
        // The old icon differs from new.ico in its images and its length, so MainIcon() cannot
        // match NewIco before a change.
        WriteBytes(Dir / "old.ico", MakeIco({{16, ImageBytes(64, 1)}}));
        Exe = BuildExe(Dir.Path, "runtime.exe", "MAINICON ICON \"old.ico\"\n", TArch::Pe32Plus, "-s");
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on Exe.
        ASSERT_FALSE(Exe.empty());
        NewIco = MakeIco({{32, ImageBytes(300, 2)}, {48, ImageBytes(500, 3)}});
        WriteBytes(Dir / "new.ico", NewIco);
        fs::create_directory(Dir / "site");
        WriteBytes(Dir / "site" / "index.html", "<p>hello</p>");
    }
    std::string Q(const fs::path& p) const { return "'" + p.string() + "'"; }
    std::string MainIcon(const fs::path& exe) const {
        // Cut to the length of NewIco, so bytes after the icon do not count. A shorter or empty
        // output simply differs from NewIco and fails the comparison.
        return Capture("wrestool -x --type=14 --name=MAINICON " + Q(exe)).substr(0, NewIco.size());
    }
    TTempDir Dir;
    fs::path Exe;
    std::string NewIco;
};

TEST_F(IconCommand, ChangesTheIconOfAWindowsExecutable) {
    const TResult r = RunTool("icon " + Q(Exe) + " " + Q(Dir / "new.ico"), Dir.Path);
    EXPECT_EQ(r.Status, 0) << r.Errors;
    EXPECT_EQ(r.Errors, "");
    EXPECT_EQ(MainIcon(Exe), NewIco);
}

TEST_F(IconCommand, FailuresAreOneLineWithTheMessage) {
    // One copy serves the whole table: the comparison after the loop shows that no case changed
    // the executable, not even the one that names it as its own icon.
    const std::string before = ReadBytes(Exe);
    // Status 1 is a command that failed at its work, 2 is wrong usage. Errors is compared whole,
    // so an extra line fails too.
    struct TCase {
        std::string Arguments;
        int Status;
        std::string Errors;
    } cases[] = {
        {"icon " + Q(Exe) + " " + Q(Dir / "missing.ico"), 1,
         "pagelark: Resource update error: Cannot open file \"" + (Dir / "missing.ico").string() +
             "\". No such file or directory\n"},
        {"icon " + Q(Exe) + " " + Q(Exe), 1, "pagelark: Resource update error: Icon file is invalid\n"},
        {"icon /bin/sh " + Q(Dir / "new.ico"), 1,
         "pagelark: \"/bin/sh\" is an ELF executable, which carries no icon; only Windows executables do\n"},
        {"icon " + Q(Exe), 2, "pagelark: missing arguments for 'icon' (try 'pagelark icon --help')\n"},
    };
    for (const TCase& c : cases) {
        const TResult r = RunTool(c.Arguments, Dir.Path);
        EXPECT_EQ(r.Status, c.Status) << c.Arguments;
        EXPECT_EQ(r.Errors, c.Errors) << c.Arguments;
    }
    EXPECT_EQ(ReadBytes(Exe), before);
}

TEST_F(IconCommand, PackTakesAnIconForAWindowsRuntime) {
    const fs::path out = Dir / "app.exe";
    const TResult r =
        RunTool("pack " + Q(Dir / "site") + " -o " + Q(out) + " --runtime " + Q(Exe) + " --icon " + Q(Dir / "new.ico"),
                Dir.Path);
    ASSERT_EQ(r.Status, 0) << r.Errors;
    EXPECT_EQ(MainIcon(out), NewIco);
    // The archive still follows the (changed) image.
    EXPECT_NE(Capture("'" + kTool.string() + "' list " + Q(out)).find("site/index.html"), std::string::npos);
}

TEST_F(IconCommand, PackTakesNoIcoForAnElfRuntime) {
    // On Linux the icon is a picture of the site; an .ico is neither PNG nor SVG.
    const fs::path out = Dir / "app";
    const TResult r = RunTool(
        "pack " + Q(Dir / "site") + " -o " + Q(out) + " --runtime /bin/sh --icon " + Q(Dir / "new.ico"), Dir.Path);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Errors.find("is not a PNG or SVG picture"), std::string::npos) << r.Errors;
    // One newline means one line of message.
    EXPECT_EQ(std::count(r.Errors.begin(), r.Errors.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
