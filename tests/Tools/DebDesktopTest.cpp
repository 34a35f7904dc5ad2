// pagelark deb and pagelark desktop, run as the built tool on apps packed onto /bin/true (a
// real ELF runtime whose one shared library is the C library).
#include "Tools/ToolTestSupport.h"
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

using namespace pagelark::tooltest;

namespace {

// Icon of the packed test app. As a vector image it is expected in the results both as the
// scalable SVG and as PNG files of fixed sizes.
const std::string kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
    "<rect width='10' height='10' fill='#2f6f8f'/></svg>";

// Gives each test its own folder, packs an app into it and runs the tool and the Debian utilities
// through the shell. The tests are skipped where the tool or those utilities are missing.
class Installing : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        if (!fs::exists(kTool)) GTEST_SKIP() << "the pagelark tool is not built in this tree";
        if (!HasCommand("dpkg-shlibdeps") || !HasCommand("desktop-file-validate"))
            GTEST_SKIP() << "dpkg-dev or desktop-file-utils missing";
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders. A leftover from an earlier process with the same id is removed below.
        dir = fs::temp_directory_path() / ("pagelark-install-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The path is still empty when SetUp skipped the test before choosing a folder, because
        // TearDown runs in that case too.
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Runs one command and returns its exit status and both output texts. The output goes through
    // two files in the test folder, so the folder must exist and the next call overwrites them.
    // The redirections are appended to the text and would cover just the last part of a compound
    // command. Input comes from /dev/null, so a command that asks a question gets end of file
    // instead of waiting.
    Result Shell(const std::string& command) {
        const int status = std::system((command + " >" + Quote((dir / "stdout").string()) + " 2>" +
                                        Quote((dir / "stderr").string()) + " </dev/null")
                                           .c_str());
        // The status is -1 when the shell did not end normally, which no expected exit code in
        // these tests equals.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir / "stdout"), ReadBytes(dir / "stderr")};
    }
    Result Run(const std::vector<std::string>& args, const std::string& env = "") {
        // The environment text stands in front of the command as shell assignments and is not
        // quoted here, so callers must quote values with special characters themselves. The
        // arguments are quoted one by one.
        std::string cmd = env + " " + Quote(kTool);
        for (const auto& a : args) cmd += " " + Quote(a);
        return Shell(cmd);
    }
    // A packed app with an SVG icon and a title that needs no escaping.
    fs::path PackApp(const std::string& fileName, const std::string& extraSettings = "") {
        WriteBytes(dir / "site/index.html", "<p>hi</p>");
        WriteBytes(dir / "site/logo.svg", kSvg);
        // The AppId set here gives the desktop entry and the icon files their names in the checks
        // below, for example org.example.Notes.desktop.
        WriteBytes(dir / "pl-config",
                   "[Pagelark]\nRootDirName=site\nIndexPage=site/index.html\nAppTitle=My Notes\n"
                   "AppId=org.example.Notes\nAppIcon=site/logo.svg\n" +
                       extraSettings);
        const fs::path app = dir / fileName;
        // The file name may contain folders, as in "my apps/notes$1", and they have to exist
        // before the tool writes there.
        fs::create_directories(app.parent_path());
        const Result r = Run({"pack", (dir / "site").string(), "-o", app.string(), "--config",
                              (dir / "pl-config").string(), "--runtime", "/bin/true"});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used
        // in a function that returns a path.
        EXPECT_EQ(r.code, 0) << r.err;
        return app;
    }
};

// Builds one package and looks at it in four stages: its control fields, its file list, its
// unpacked content and, when run as root, a real install and removal.
TEST_F(Installing, DebInstallsTheAppWithEntryIconAndComputedDepends) {
    const fs::path app = PackApp("Notes");
    const fs::path deb = dir / "notes.deb";
    Result r = Run({"deb", app.string(), "-o", deb.string(), "--version", "2.1", "--maintainer", "A B <a@b.example>"});
    ASSERT_EQ(r.code, 0) << r.err;

    const Result info = Shell("dpkg-deb --field " + Quote(deb.string()));
    ASSERT_EQ(info.code, 0) << info.err;
    // No --name was given, so the package name comes from the file name "Notes", in small letters
    // as Debian requires.
    EXPECT_NE(info.out.find("Package: notes\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Version: 2.1\n"), std::string::npos);
    EXPECT_NE(info.out.find("Maintainer: A B <a@b.example>\n"), std::string::npos);
    // The check stops before the version number, which depends on the C library of the machine
    // that runs the test.
    EXPECT_NE(info.out.find("Depends: libc6 (>= "), std::string::npos) << info.out;  // from the runtime's libraries

    const Result contents = Shell("dpkg-deb --contents " + Quote(deb.string()));
    // The leading space and the closing newline tie each text to the complete path at the end of a
    // listing line, so a longer path with the same beginning or end does not match.
    for (const char* path : {" ./opt/notes/notes\n", " ./usr/bin/notes -> /opt/notes/notes\n",
                             " ./usr/share/applications/org.example.Notes.desktop\n",
                             " ./usr/share/icons/hicolor/48x48/apps/org.example.Notes.png\n",
                             " ./usr/share/icons/hicolor/256x256/apps/org.example.Notes.png\n",
                             " ./usr/share/icons/hicolor/scalable/apps/org.example.Notes.svg\n"})
        EXPECT_NE(contents.out.find(path), std::string::npos) << path << contents.out;

    // Unpacks the files without installing them, which needs neither root nor a package database.
    ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb.string()) + " " + Quote((dir / "x").string())).code, 0);
    const fs::path entry = dir / "x/usr/share/applications/org.example.Notes.desktop";
    const Result valid = Shell("desktop-file-validate " + Quote(entry.string()));
    EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    const std::string text = ReadBytes(entry);
    EXPECT_NE(text.find("\nName=My Notes\n"), std::string::npos) << text;
    // The bare command works through the link in /usr/bin, which is on the search path. %F lets
    // the desktop pass a list of files.
    EXPECT_NE(text.find("\nExec=notes %F\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=org.example.Notes\n"), std::string::npos) << text;
    // The installed program must be the packed app byte for byte.
    EXPECT_EQ(ReadBytes(dir / "x/opt/notes/notes"), ReadBytes(app));

    // Installed and removed again in a throwaway root (no maintainer scripts, so no chroot).
    if (::geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root here";
    // The smallest database dpkg will work with: its folders and, below, an empty status file,
    // which means that no package is installed.
    const fs::path root = dir / "root";
    for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        fs::create_directories(root / d);
    WriteBytes(root / "var/lib/dpkg/status", "");
    // The empty root has no libc6, so without --force-depends the dependency checked above would
    // stop the install.
    const std::string dpkg = "dpkg --root=" + Quote(root.string()) + " --log=/dev/null --force-depends ";
    r = Shell(dpkg + "-i " + Quote(deb.string()));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(root / "opt/notes/notes"));
    // The link target is absolute and is meant for an installed system. Following it from here
    // would look in the host's /opt, so the link itself is read.
    EXPECT_EQ(fs::read_symlink(root / "usr/bin/notes"), "/opt/notes/notes");
    r = Shell(dpkg + "-r notes");
    ASSERT_EQ(r.code, 0) << r.err;
    // The folder must be gone as well, not just the program in it.
    EXPECT_FALSE(fs::exists(root / "opt/notes"));
    EXPECT_FALSE(fs::exists(root / "usr/share/applications/org.example.Notes.desktop"));
}

// What lintian says of packages made with and without a Debian revision and the optional fields.
// Its errors fail the test except those that cannot apply to an app packaged outside Debian:
// - dir-or-file-in-opt: the app goes to /opt/NAME by design; /opt is for add-on software from
//   outside the distribution (FHS), which Debian's policy only keeps its own archive out of.
TEST_F(Installing, DebPackagesPassLintianWithCopyrightAndChangelog) {
    if (!HasCommand("lintian")) GTEST_SKIP() << "lintian missing";
    const fs::path app = PackApp("Notes");
    const fs::path native = dir / "notes_2.1_all.deb", revised = dir / "notes_2.1-1_all.deb";
    // The maintainer is given through the environment here and by option in the second call, so
    // both ways are used.
    Result r =
        Run({"deb", app.string(), "-o", native.string(), "--version", "2.1"}, "DEBFULLNAME='C D' DEBEMAIL=c@d.example");
    ASSERT_EQ(r.code, 0) << r.err;
    r = Run({"deb", app.string(), "-o", revised.string(), "--version", "2.1-1", "--maintainer", "A B <a@b.example>",
             "--license", "MIT", "--copyright", "2026 A B"});
    ASSERT_EQ(r.code, 0) << r.err;

    ASSERT_EQ(Shell("dpkg-deb -x " + Quote(revised.string()) + " " + Quote((dir / "x").string())).code, 0);
    const std::string copyright = ReadBytes(dir / "x/usr/share/doc/notes/copyright");
    // The last text is the separate licence paragraph: its continuation lines start with a space,
    // so this also shows that some licence text follows.
    for (const char* line : {"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
                             "\nFiles: *\nCopyright: 2026 A B\nLicense: MIT", "\nLicense: MIT\n "})
        EXPECT_NE(copyright.find(line), std::string::npos) << line << copyright;
    r = Shell("zcat " + Quote((dir / "x/usr/share/doc/notes/changelog.Debian.gz").string()));
    EXPECT_EQ(r.out.rfind("notes (2.1-1) unstable; urgency=medium\n", 0), 0u) << r.out << r.err;
    EXPECT_NE(r.out.find("\n -- A B <a@b.example>  "), std::string::npos) << r.out;
    // A version without a revision, such as 2.1, marks a native package, whose changelog is
    // changelog.gz. With the revision in 2.1-1 the file is changelog.Debian.gz, as read above.
    EXPECT_NE(Shell("dpkg-deb --contents " + Quote(native.string())).out.find(" ./usr/share/doc/notes/changelog.gz\n"),
              std::string::npos);

    // The exit status is not checked, since an error is expected in any case; the output lines
    // decide.
    r = Shell("lintian --no-cfg " + Quote(native.string()) + " " + Quote(revised.string()));
    const std::set<std::string> notOurs = {"dir-or-file-in-opt"};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Warnings and notes are passed over. An error line such as "E: notes: dir-or-file-in-opt
        // ..." splits at the spaces into level, package and tag.
        if (line.rfind("E: ", 0) != 0) continue;
        std::istringstream fields(line);
        std::string level, package, tag;
        fields >> level >> package >> tag;
        EXPECT_TRUE(notOurs.count(tag)) << line;
    }
    // The /opt error is always there: without it lintian has not looked at the packages.
    EXPECT_NE(r.out.find("dir-or-file-in-opt"), std::string::npos) << r.out << r.err;
}

// Runs the command with one thing wrong at a time and checks the exit code, a part of the message
// and that the message is a single line.
TEST_F(Installing, DebRefusesWhatItCannotPackage) {
    const fs::path app = PackApp("Notes");
    WriteBytes(dir / "text.txt", "just text");
    WriteBytes(dir / "fake.zip", "PK\x05\x06");
    struct Case {
        std::vector<std::string> args;
        // 1 stands for input or a value that the command refuses, 2 for a command line without the
        // required output.
        int code;
        std::string message;
    } cases[] = {
        {{"deb", "/bin/true", "-o", "x.deb"}, 1, "\"/bin/true\" is not a packed Pagelark app"},
        {{"deb", (dir / "text.txt").string(), "-o", "x.deb"},
         1,
         "is not a packed Pagelark app (not a Linux executable)"},
        {{"deb", (dir / "missing").string(), "-o", "x.deb"}, 1, "is not a packed Pagelark app (no such file)"},
        {{"deb", app.string(), "-o", "x.deb", "--password", "other"}, 1, "is not a packed Pagelark app"},
        {{"deb", app.string(), "-o", "x.deb", "--name", "My_App"}, 1, "package name \"My_App\""},
        {{"deb", app.string(), "-o", "x.deb", "--version", "v1"}, 1, "version \"v1\""},
        {{"deb", app.string(), "-o", "x.deb", "--license", "my license"}, 1, "license \"my license\""},
        {{"deb", app.string()}, 2, "no output given"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[1] << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one newline means one line of error text, with no usage help or second message
        // behind it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.deb"));
}

TEST_F(Installing, DesktopAddsAndRemovesTheEntryForTheAppWhereItStands) {
    const fs::path app = PackApp("my apps/notes$1");  // a path that needs quoting on the Exec line
    // Moves the user's data folder into the test folder, so the test neither changes nor depends
    // on the menu of whoever runs it.
    const std::string env = "XDG_DATA_HOME=" + Quote((dir / "data").string());
    Result r = Run({"desktop", app.string()}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path entry = dir / "data/applications/org.example.Notes.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const Result valid = Shell("desktop-file-validate " + Quote(entry.string()));
    EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    // The C++ literal stands for two backslashes in the file. The dollar sign needs one inside the
    // quotes of an Exec argument, and the general escaping of desktop entry values doubles it, so
    // "notes$1" is written as notes\\$1.
    EXPECT_NE(ReadBytes(entry).find("\nExec=\"" + (dir / "my apps/notes\\\\$1").string() + "\" %F\n"),
              std::string::npos)
        << ReadBytes(entry);
    EXPECT_TRUE(fs::exists(dir / "data/icons/hicolor/64x64/apps/org.example.Notes.png"));
    EXPECT_TRUE(fs::exists(dir / "data/icons/hicolor/scalable/apps/org.example.Notes.svg"));

    r = Run({"desktop", app.string(), "--remove"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(entry));
    // Removal may leave empty folders behind, but no regular file, so the icons must be gone along
    // with the entry.
    for (const auto& f : fs::recursive_directory_iterator(dir / "data")) EXPECT_FALSE(f.is_regular_file()) << f.path();
}

}  // namespace
