// Runs the built pagelark tool as a child process, the way authors use it.
#include "Tools/ToolTestSupport.h"
#include "Archive/AbZipKit.h"
#include "BuildConfig.h"
#include "ExeUtils/ExeUtils.h"
#include "Support/TestSupport.h"
#include "Shared/IniFile.h"
#include "Shared/PasswordHash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using pagelark::exeutils::TExeUtils;
using pagelark::test::ReadBytes;
using pagelark::test::TTempDir;
using pagelark::test::WriteBytes;

using namespace pagelark::tooltest;

namespace {

// What pack uses when no --password is given; the tests need it to open such archives with other
// programs.
const std::string kPassword = pagelark::build::kArchivePassword;

// Works in a temporary folder owned by Tmp. Run() starts the tool there, MakeSite() and Runtime()
// supply what pack needs, and MakeZipWithPython() supplies archives that pack itself would not
// write.
class PagelarkTool : public ::testing::Test {
protected:
    TTempDir Tmp{"pagelark-tool"};
    // Initialized from Tmp, so it must be declared after it: members are set up in the order of
    // declaration.
    fs::path dir = Tmp.Path;

    void SetUp() override {
        if (!fs::exists(kTool)) GTEST_SKIP() << "the pagelark tool is not built in this tree";
    }

    // env goes in front of the command unquoted, so it can hold a variable such as "TMPDIR=..." or
    // a command such as "timeout 60". A caller must quote any value in it that needs quoting.
    Result Run(const std::vector<std::string>& args, const std::string& env = {}) {
        std::string cmd = env + " " + Quote(kTool);
        for (const auto& a : args) cmd += " " + Quote(a);
        // The output files are the same for each call, so a Result carries their contents and
        // stays valid after the next Run().
        cmd += " >" + Quote((dir / "stdout").string()) + " 2>" + Quote((dir / "stderr").string()) + " </dev/null";
        int status = std::system(cmd.c_str());
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir / "stdout"), ReadBytes(dir / "stderr")};
        return r;
    }

    // A small site: nested folders, a binary file, a name with non-ASCII letters.
    fs::path MakeSite(const std::string& name = "demo") {
        // The folder's name matters: without --config it becomes the root folder inside the
        // archive and the app's title.
        fs::path site = dir / name;
        WriteBytes(site / "index.html", "<!doctype html><h1>Hello</h1>\n");
        WriteBytes(site / "css" / "style.css", "body { color: #333; }\n");
        std::string binary;
        // A fixed sequence, so the file is the same in each run: i = 0, 1, 2 give the bytes 0, 247
        // and 238 (494 cut to eight bits). The largest product, 69999 * 7919, is about 554 million
        // and fits in an int.
        for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) >> 5);
        WriteBytes(site / "img" / "deep" / "pic.bin", binary);
        WriteBytes(site / "caf\xC3\xA9.txt", "accent\n");
        return site;
    }

    std::string Runtime() {
        fs::path runtime = dir / "runtime";
        // Copied once per test; later calls return the same path.
        if (!fs::exists(runtime)) fs::copy_file("/bin/true", runtime);
        return runtime.string();
    }

    // Python's zipfile writes whatever names it is given, which Info-ZIP's zip refuses to.
    void MakeZipWithPython(const fs::path& zip, const std::string& body) {
        // body must end with a newline, or z.close() would be joined to its last line. The script
        // gets the zip's path as its first argument.
        WriteBytes(dir / "mk.py",
                   "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w')\n" + body + "z.close()\n");
        // ASSERT leaves only this helper when it fails; the test that called it goes on.
        ASSERT_EQ(std::system(("python3 " + Quote((dir / "mk.py").string()) + " " + Quote(zip.string())).c_str()), 0);
    }
};

// The newline at the end of the text yields no empty last line. Only "\n" splits, so a "\r" would
// stay on its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST_F(PagelarkTool, PackedSiteListsSortedReadsBackAndExtractsIdentically) {
    fs::path site = MakeSite();
    // The app gets a folder to itself, so the listing below can show that pack left nothing else
    // beside it.
    const std::string out = (dir / "out" / "app").string();
    fs::create_directories(dir / "out");
    Result packed = Run({"pack", site.string(), "-o", out, "--runtime", Runtime()});
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_EQ(packed.err, "");  // no progress bar when standard error is not a terminal
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "out"), {}), std::vector<fs::path>{out});

    // The output must be executable by its owner, or the packed app could not be started.
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The runtime comes first, unchanged.
    EXPECT_EQ(ReadBytes(out).substr(0, fs::file_size("/bin/true")), ReadBytes("/bin/true"));

    Result list = Run({"list", out});
    ASSERT_EQ(list.code, 0) << list.err;
    // Names are sorted by their bytes, and pl-config is sorted with the rest: it comes last here
    // because "p" follows "d".
    EXPECT_EQ(Lines(list.out), (std::vector<std::string>{"demo/caf\xC3\xA9.txt", "demo/css/style.css",
                                                         "demo/img/deep/pic.bin", "demo/index.html", "pl-config"}));

    Result config = Run({"cat", out, "pl-config"});
    ASSERT_EQ(config.code, 0) << config.err;
    // Generated settings begin with a UTF-8 byte order mark and use CRLF line ends. The folder's
    // name gives the root folder, the title and the last part of the identity.
    EXPECT_EQ(config.out,
              "\xEF\xBB\xBF[Pagelark]\r\nRootDirName=demo\r\nIndexPage=demo/index.html\r\nAppTitle=demo\r\n"
              "AppId=io.pagelark.demo\r\n");
    Result pic = Run({"cat", out, "DEMO/IMG/deep/PIC.bin"});  // names match with ASCII case folded
    ASSERT_EQ(pic.code, 0) << pic.err;
    EXPECT_EQ(pic.out, ReadBytes(site / "img" / "deep" / "pic.bin"));

    Result extracted = Run({"extract", out, (dir / "x").string()});
    ASSERT_EQ(extracted.code, 0) << extracted.err;
    // Walks the source site and looks for each file under x/demo, as the extracted paths begin
    // with the root folder.
    for (const auto& e : fs::recursive_directory_iterator(site)) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(ReadBytes(dir / "x" / "demo" / e.path().lexically_relative(site)), ReadBytes(e.path())) << e.path();
    }
}

TEST_F(PagelarkTool, ProgressBarShowsOnATerminal) {
    if (!HasCommand("script")) GTEST_SKIP() << "script(1) not installed";
    fs::path site = MakeSite();
    // Quoted as a whole once more below, because script takes the command as a single argument and
    // hands it to a shell.
    const std::string pack = Quote(kTool) + " pack " + Quote(site.string()) + " -o " + Quote((dir / "app").string()) +
                             " --runtime " + Quote(Runtime());
    // script(1) runs the command on a pseudo-terminal and records what it drew.
    const std::string cmd = "script -qfec " + Quote(pack) + " /dev/null > " + Quote((dir / "tty").string());
    // With -e script returns the command's own exit status, so 0 means that pack succeeded.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string drawn = ReadBytes(dir / "tty");
    EXPECT_NE(drawn.find("Packing"), std::string::npos) << drawn;
    // A recording keeps the earlier states of the bar as well, so this searches for the finished
    // one instead of comparing the whole text.
    EXPECT_NE(drawn.find("Appending [##############################] 100%"), std::string::npos) << drawn;
}

TEST_F(PagelarkTool, PackedArchiveIsAcceptedByUnzipAnd7z) {
    fs::path site = MakeSite();
    const std::string out = (dir / "app").string();
    ASSERT_EQ(Run({"pack", site.string(), "-o", out, "--runtime", Runtime()}).code, 0);
    TExeUtils exe;
    // Cuts the archive out of the executable, so the other programs get an ordinary zip file.
    ASSERT_TRUE(exe.ExtractZipFromFile(out, (dir / "site.zip").string()));
    const std::string zip = Quote((dir / "site.zip").string());
    // A missing program drops its own check and not the whole test.
    if (HasCommand("unzip")) {
        EXPECT_EQ(std::system(("unzip -tq -P " + Quote(kPassword) + " " + zip + " >/dev/null").c_str()), 0);
        // Without the password the content does not come out.
        EXPECT_NE(std::system(("unzip -tq -P wrong " + zip + " >/dev/null 2>&1").c_str()), 0);
    }
    if (HasCommand("7z")) {
        EXPECT_EQ(std::system(("7z t -p" + Quote(kPassword) + " " + zip + " >/dev/null").c_str()), 0);
    }
}

TEST_F(PagelarkTool, GivenConfigIsStoredAsIsAndNamesTheRootFolder) {
    fs::path site = MakeSite("folder-name-ignored");
    // The settings are awkward on purpose: a RootDirName in another section that must not count, a
    // section and a key in lower case, and spaces around the key and its value. The root folder is
    // still "www".
    const std::string config =
        "; settings\r\n[Other]\r\nRootDirName=wrong\r\n[pagelark]\r\n rootdirname = www \r\n"
        "IndexPage=www/index.html\r\n";
    WriteBytes(dir / "site.ini", config);
    const std::string out = (dir / "app").string();
    Result packed = Run({"pack", site.string(), "--output=" + out, "--config", (dir / "site.ini").string(), "--runtime",
                         Runtime(), "--password", "other password"});
    ASSERT_EQ(packed.code, 0) << packed.err;
    Result list = Run({"list", out, "--password", "other password"});
    // The same order by bytes as elsewhere now puts pl-config first, since "p" comes before "w".
    EXPECT_EQ(Lines(list.out)[0], "pl-config");
    EXPECT_EQ(Lines(list.out)[1], "www/caf\xC3\xA9.txt");
    EXPECT_EQ(Run({"cat", out, "pl-config", "--password", "other password"}).out, config);
    Result wrong = Run({"cat", out, "www/index.html"});  // the build's password does not open it
    EXPECT_EQ(wrong.code, 1);
    // Compared whole: the entry's name, then the reader's reason, on one line.
    EXPECT_EQ(wrong.err, "pagelark: www/index.html: Cannot extract file - invalid password\n");

    // A [Pagelark] section without RootDirName is an error; the folder's name is not used in its
    // place. The output has a path of its own, because the first pack already made the other one.
    WriteBytes(dir / "bad.ini", "[Pagelark]\nAppTitle=x\n");
    Result noRoot =
        Run({"pack", site.string(), "-o", out + "2", "--config", (dir / "bad.ini").string(), "--runtime", Runtime()});
    EXPECT_EQ(noRoot.code, 1);
    EXPECT_NE(noRoot.err.find("RootDirName"), std::string::npos) << noRoot.err;
    EXPECT_FALSE(fs::exists(out + "2"));
}

TEST_F(PagelarkTool, RefusesRuntimeWithAppendedDataAndLeavesNoOutput) {
    fs::path site = MakeSite();
    const std::string out = (dir / "out" / "app").string();
    fs::create_directories(dir / "out");
    // A packed app serves as the unsuitable runtime. It lies outside dir/out, which must stay
    // empty for the check in the loop.
    const std::string used = (dir / "used-runtime").string();
    ASSERT_EQ(Run({"pack", site.string(), "-o", used, "--runtime", Runtime()}).code, 0);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string env;
        const char* message;
    };
    // Paths and settings are good except for the one fault that "what" names, so the message
    // belongs to that fault.
    const Case cases[] = {
        {"runtime already packed", {"pack", site.string(), "-o", out, "--runtime", used}, "", "appended data"},
        {"runtime not an executable",
         {"pack", site.string(), "-o", out, "--runtime", (site / "index.html").string()},
         "",
         "neither an ELF nor a PE"},
        {"missing runtime", {"pack", site.string(), "-o", out, "--runtime", (dir / "none").string()}, "", "no runtime"},
        {"runtime from the environment",
         {"pack", site.string(), "-o", out},
         "PAGELARK_RUNTIME=" + used,
         "appended data"},
        {"site is not a folder",
         {"pack", (site / "index.html").string(), "-o", out, "--runtime", Runtime()},
         "",
         "is not a folder"},
        {"output folder missing",
         {"pack", site.string(), "-o", (dir / "nowhere" / "app").string(), "--runtime", Runtime()},
         "",
         "cannot create"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args, c.env);
        EXPECT_EQ(r.code, 1) << c.what;
        // rfind with position 0 looks at the start alone: this is a "starts with" test.
        EXPECT_EQ(r.err.rfind("pagelark: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        // Neither the app nor a partly written file may remain after a failure.
        EXPECT_TRUE(fs::is_empty(dir / "out")) << c.what;
    }
}

TEST_F(PagelarkTool, UsageErrorsExitTwoAndHelpExitsZero) {
    // No files by these names are set up: usage is checked before any file is opened, so the exit
    // code is 2 and not the 1 of a failed command. Among them are an -o without a value and an -o
    // given twice.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"pack", "site"},
        {"pack", "site", "-o"},
        {"pack", "site", "-o", "x", "--bogus", "1"},
        {"pack", "site", "-o", "x", "-o", "y"},
        {"list"},
        {"list", "a", "b"},
        {"cat", "file"},
        {"extract", "file"},
    };
    for (const auto& args : bad) {
        Result r = Run(args);
        EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.err.rfind("pagelark: ", 0), 0u) << r.err;
        // Usage errors go to standard error, so a script that reads the output gets nothing.
        EXPECT_EQ(r.out, "");
    }
    Result help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* command : {"pack", "list", "cat", "extract"}) EXPECT_NE(help.out.find(command), std::string::npos);
    Result packHelp = Run({"pack", "--help"});
    EXPECT_EQ(packHelp.code, 0);
    EXPECT_NE(packHelp.out.find("--runtime"), std::string::npos);
}

TEST_F(PagelarkTool, ReadsPlainZipFilesFromInfoZip) {
    if (!HasCommand("zip")) GTEST_SKIP() << "zip not installed";
    WriteBytes(dir / "in" / "b.txt", "bee\n");
    WriteBytes(dir / "in" / "a.txt", "ay\n");
    // zip runs inside the folder, so the stored names have no folder part. It gets b.txt before
    // a.txt, and list must keep that order instead of sorting.
    const std::string zip = (dir / "plain.zip").string();
    ASSERT_EQ(
        std::system(
            ("cd " + Quote((dir / "in").string()) + " && zip -q -P secret " + Quote(zip) + " b.txt a.txt").c_str()),
        0);
    Result list = Run({"list", zip, "--password", "secret"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(Lines(list.out), (std::vector<std::string>{"b.txt", "a.txt"}));  // central directory order
    EXPECT_EQ(Run({"cat", zip, "a.txt", "--password", "secret"}).out, "ay\n");

    Result missing = Run({"cat", zip, "c.txt", "--password", "secret"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "pagelark: c.txt: no such entry\n");
    // A file that is no archive and an executable without one are told apart by their messages.
    Result notArchive = Run({"list", (dir / "in" / "a.txt").string()});
    EXPECT_EQ(notArchive.code, 1);
    EXPECT_NE(notArchive.err.find("not a PKZip file"), std::string::npos) << notArchive.err;
    Result bareRuntime = Run({"list", Runtime()});
    EXPECT_EQ(bareRuntime.code, 1);
    EXPECT_NE(bareRuntime.err.find("no appended archive"), std::string::npos) << bareRuntime.err;
}

TEST_F(PagelarkTool, CorruptEntryFailsWithTheReadersMessage) {
    const fs::path zip = dir / "crc.zip";
    // ZipFile stores entries uncompressed by default, so the payload can be found in the file as
    // plain text.
    MakeZipWithPython(zip, "z.writestr('good.txt', 'fine')\nz.writestr('bad.txt', 'PAYLOAD-PAYLOAD')\n");
    std::string bytes = ReadBytes(zip);
    size_t at = bytes.find("PAYLOAD-PAYLOAD");
    ASSERT_NE(at, std::string::npos);
    // Changes one byte and keeps the length: the offsets in the archive still fit, and only the
    // stored checksum no longer matches the data.
    bytes[at] = 'X';
    WriteBytes(zip, bytes);

    Result cat = Run({"cat", zip.string(), "bad.txt"});
    EXPECT_EQ(cat.code, 1);
    EXPECT_EQ(cat.err, "pagelark: bad.txt: Failed CRC Check\n");
    Result extracted = Run({"extract", zip.string(), (dir / "x").string()});
    EXPECT_EQ(extracted.code, 1);
    EXPECT_EQ(extracted.err, "pagelark: bad.txt: Failed CRC Check\n");
    // The good entry came first and stays, while the damaged one leaves no file, not even a
    // partial one.
    EXPECT_EQ(ReadBytes(dir / "x" / "good.txt"), "fine");
    EXPECT_FALSE(fs::exists(dir / "x" / "bad.txt"));
}

TEST_F(PagelarkTool, ExtractRefusesNamesAndLinksThatLeadOutsideTheFolder) {
    const fs::path zip = dir / "evil.zip";
    // Five of the six names lead outside the target, three by their path alone and two through
    // links placed there below. The harmless one comes after three bad ones, so it appears only if
    // extraction goes on past a refusal.
    MakeZipWithPython(zip,
                      "for n in ['../escape.txt', '/abs.txt', 'a/../../up.txt', 'ok/./fine.txt', 'link/planted.txt',"
                      " 'filelink']:\n    z.writestr(zipfile.ZipInfo(n), 'data ' + n)\n");
    // Two levels deep, so that an escape would land in a place the test can check: "../escape.txt"
    // and "a/../../up.txt" would both end in dir/t.
    const fs::path target = dir / "t" / "x";
    fs::create_directories(target);
    fs::create_directories(dir / "outside");
    // link/planted.txt has a harmless path, but this link would carry it into dir/outside.
    fs::create_directory_symlink(dir / "outside", target / "link");
    WriteBytes(dir / "outside" / "victim", "untouched");
    // Here the last part of the path is itself a link; writing through it would change victim.
    fs::create_symlink(dir / "outside" / "victim", target / "filelink");

    Result r = Run({"extract", zip.string(), target.string()});
    // One refused entry is enough for exit code 1, although the others were extracted.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(ReadBytes(target / "ok" / "fine.txt"), "data ok/./fine.txt");
    EXPECT_FALSE(fs::exists(dir / "t" / "escape.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    EXPECT_FALSE(fs::exists(dir / "t" / "up.txt"));
    EXPECT_FALSE(fs::exists(dir / "outside" / "planted.txt"));
    EXPECT_EQ(ReadBytes(dir / "outside" / "victim"), "untouched");
    // Each refused entry is reported under its stored name.
    for (const char* name : {"../escape.txt", "/abs.txt", "a/../../up.txt", "link/planted.txt", "filelink"})
        EXPECT_NE(r.err.find(std::string("pagelark: ") + name + ":"), std::string::npos) << name << "\n" << r.err;
}

TEST_F(PagelarkTool, ExtractWritesOnlyRegularFilesItCreates) {
    const fs::path zip = dir / "plain.zip";
    // Each entry meets something that already has its name in the target: a FIFO, a hard link, an
    // ordinary file and a link to a device.
    MakeZipWithPython(zip,
                      "for n in ['fifo.txt', 'hardlink.txt', 'old.txt', 'dev.txt']:\n"
                      "    z.writestr(n, 'new ' + n)\n");
    const fs::path target = dir / "x";
    fs::create_directories(target);
    // Opening a FIFO for writing waits until a reader appears, and none ever does here.
    ASSERT_EQ(::mkfifo((target / "fifo.txt").c_str(), 0644), 0);
    WriteBytes(dir / "victim", "untouched");
    // Both names share one file, so writing into hardlink.txt in place would change victim as
    // well.
    fs::create_hard_link(dir / "victim", target / "hardlink.txt");
    // Longer than the new text, so an overwrite that did not shorten the file would leave a tail
    // and fail the last check.
    WriteBytes(target / "old.txt", "old contents that are longer");
    fs::create_symlink("/dev/null", target / "dev.txt");

    // A FIFO in the way once made extraction block for ever: the timeout turns that into a failure.
    Result r = Run({"extract", zip.string(), target.string()}, "timeout 60");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("pagelark: fifo.txt: refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pagelark: dev.txt: refused"), std::string::npos) << r.err;
    // A refused name keeps what was there: the FIFO and the link are neither replaced nor removed.
    EXPECT_TRUE(fs::is_fifo(target / "fifo.txt"));
    EXPECT_TRUE(fs::is_symlink(target / "dev.txt"));
    // The planted hard link is replaced, not written through.
    EXPECT_EQ(ReadBytes(dir / "victim"), "untouched");
    EXPECT_EQ(ReadBytes(target / "hardlink.txt"), "new hardlink.txt");
    EXPECT_EQ(ReadBytes(target / "old.txt"), "new old.txt");
}

TEST_F(PagelarkTool, NamesArePrintedWithControlCharactersEscaped) {
    const fs::path zip = dir / "names.zip";
    // The doubled backslashes leave the escapes for Python to read, so the names hold a real ESC,
    // BEL and U+009B.
    MakeZipWithPython(zip,
                      "for n in ['t\\x1b]0;owned\\x07.txt', 'c1\\u009b2J.txt', 'nulXcut.txt']:\n"
                      "    z.writestr(n, 'x')\n");
    std::string bytes = ReadBytes(zip);
    // Python cuts an entry name at a zero byte, so the zero is put in afterwards: index 3 is the
    // "X" that follows "nul". The loop covers each place that holds the name, which is in both the
    // local header and the central directory; the length stays the same.
    for (size_t at; (at = bytes.find("nulXcut")) != std::string::npos;) bytes[at + 3] = '\0';
    WriteBytes(zip, bytes);

    Result list = Run({"list", zip.string()});
    ASSERT_EQ(list.code, 0) << list.err;
    // U+009B is two bytes in UTF-8 but is printed as one escape, \x9b. The zero byte is printed
    // too and does not end the name.
    EXPECT_EQ(Lines(list.out),
              (std::vector<std::string>{"t\\x1b]0;owned\\x07.txt", "c1\\x9b2J.txt", "nul\\x00cut.txt"}));
    // The name comes from the command line this time and is escaped in the message just the same.
    Result cat = Run({"cat", zip.string(), "\x1b[2Jgone"});
    EXPECT_EQ(cat.code, 1);
    EXPECT_EQ(cat.err, "pagelark: \\x1b[2Jgone: no such entry\n");
}

TEST_F(PagelarkTool, GetFailsWithTheReadersMessageAndNoCommandLeavesTemporaryFiles) {
    fs::path site = MakeSite();
    std::string page = "<!doctype html>";
    // The numbers jump about (0, 7919, 5831, ...), so the paragraphs differ and the compressed
    // entry keeps a sizeable middle to damage.
    for (int i = 0; i < 4000; ++i) page += "<p>paragraph " + std::to_string(i * 7919 % 10007) + "</p>\n";
    WriteBytes(site / "broken.html", page);
    std::string big;
    // Stops once the text has reached 8 MiB (8388608 bytes), far more than a pipe holds.
    for (int i = 0; big.size() < (8u << 20); ++i) big += "row " + std::to_string(i) + " of a large file\n";
    WriteBytes(site / "big.txt", big);
    const std::string out = (dir / "app").string();
    ASSERT_EQ(Run({"pack", site.string(), "-o", out, "--runtime", Runtime()}).code, 0);

    // Damage the middle of one entry's data.
    pagelark::archive::TAbZipKit zip;
    zip.Password = kPassword;
    // The archive begins where the executable image ends, and the offsets stored in it count from
    // there.
    const uint64_t base = TExeUtils::GetImageEndOfFile(out);
    zip.SetFileName(out, base);
    // item refers to data inside zip, so zip must stay alive and open on this file until the
    // offset is worked out.
    const auto& item = zip.Item(zip.FindFile("demo/broken.html"));
    std::string bytes = ReadBytes(out);
    // A local header has 30 fixed bytes and then the name; half the compressed size further on
    // lies inside the entry's data. XOR with a value other than zero is sure to change the byte.
    bytes[base + item.LocalHeaderOffset + 30 + item.RawName.size() + item.CompressedSize / 2] ^= 0x55;
    WriteBytes(out, bytes);

    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    // Gives the tool a temporary folder of its own, so anything it leaves behind can be seen at
    // the end.
    const std::string env = "TMPDIR=" + Quote(tmp.string());
    Result good = Run({"get", out, "plk://demo/index.html"}, env);
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(good.out, "<!doctype html><h1>Hello</h1>\n");
    Result bad = Run({"get", out, "plk://demo/broken.html"}, env);
    EXPECT_EQ(bad.code, 1);
    // None of the page may be printed before the damage is noticed; a reader would take the part
    // for the whole.
    EXPECT_EQ(bad.out, "");
    // The address, then the entry it led to. The reason after them is left open, as it depends on
    // where the damage shows.
    EXPECT_EQ(bad.err.rfind("pagelark: plk://demo/broken.html: demo/broken.html: ", 0), 0u) << bad.err;

    // Killed by SIGPIPE half-way through, and interrupted: nothing is left in TMPDIR.
    const std::string cmd = env + " " + Quote(kTool) + " cat " + Quote(out) + " demo/big.txt | head -c 100 >/dev/null";
    // The shell returns the status of head, the last command of the pipe, so 0 says nothing about
    // how cat ended.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The variable is set for timeout and inherited by the tool. The exit status is ignored,
    // because the tool may be interrupted or may finish within the 0.2 seconds.
    const std::string interrupted = env + " timeout -s INT 0.2 " + Quote(kTool) + " extract " + Quote(out) + " " +
                                    Quote((dir / "x").string()) + " >/dev/null 2>&1";
    (void)std::system(interrupted.c_str());
    EXPECT_EQ(Run({"list", out}, env).code, 0);
    // The path after << is read only if the check fails, when the folder holds at least one file
    // to name.
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

TEST_F(PagelarkTool, PackChecksTheSettingsItPacks) {
    fs::path site = MakeSite();
    struct Case {
        const char* Settings;  // after "[Pagelark]\n"
        int Code;              // without --strict
        // Each must occur in standard error; further messages are allowed. An empty list means
        // that nothing may be printed. SETTINGS stands for the path of the settings file, which is
        // known only at run time.
        std::vector<std::string> Messages;
    };
    // An IndexPage is decoded like an address: "WWW/%63af%C3%A9.txt?x=1" loses its query, %63
    // becomes "c" and %C3%A9 becomes "é", and with case ignored it finds www/café.txt. Slashes at
    // either end do not matter.
    const Case cases[] = {
        // The runtime cannot address these root folders.
        {"RootDirName=a/..\nIndexPage=a/../index.html\n", 1, {"must be a single folder name"}},
        {"RootDirName=.\nIndexPage=./index.html\n", 1, {"must be a single folder name"}},
        {"RootDirName=a//b\nIndexPage=a//b/index.html\n", 1, {"must be a single folder name"}},
        // IndexPage is looked up as a page address would be.
        {"RootDirName=www\nIndexPage=www/missing.html\n", 1, {"IndexPage \"www/missing.html\" names no file"}},
        {"RootDirName=www\n", 1, {"IndexPage \"\" names no file"}},
        {"RootDirName=www\nIndexPage=WWW/%63af%C3%A9.txt?x=1\n", 0, {}},
        {"RootDirName=www\nIndexPage=/www/CSS/style.css/\n", 0, {}},
        // Values the runtime reads as the default, and unknown keys: warnings.
        {"RootDirName=www\nIndexPage=www/index.html\nUseTrayIcon=true\nAppWindowWidth=1024px\nAppTitel=x\n"
         "AppWindowHeight=0x300\nHideJsErrors=2\n",
         0,
         {"warning: \"SETTINGS\": UseTrayIcon: \"true\" is not 0 or 1, the runtime reads the default 0",
          "warning: \"SETTINGS\": AppWindowWidth: \"1024px\" is not a whole number, the runtime reads the default 800",
          "warning: \"SETTINGS\": AppTitel: unknown key"}},
    };
    const fs::path ini = dir / "site.ini";
    const std::string out = (dir / "app").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Settings);
        // The AppId is always set, as its absence would add a warning of its own.
        WriteBytes(ini, std::string("[Pagelark]\nAppId=org.example.Test\n") + c.Settings);
        // Each case is packed twice: --strict must turn its warnings into errors and leave a case
        // without messages alone.
        for (const bool strict : {false, true}) {
            std::vector<std::string> args{"pack",     site.string(), "-o",        out,
                                          "--config", ini.string(),  "--runtime", Runtime()};
            if (strict) args.push_back("--strict");
            Result r = Run(args);
            // Reads as (strict and there are messages) ? 1 : Code. A case that only warns gives 0
            // and then 1; one that is wrong anyway gives 1 both times.
            const int expected = strict && !c.Messages.empty() ? 1 : c.Code;
            EXPECT_EQ(r.code, expected) << r.err;
            EXPECT_EQ(fs::exists(out), expected == 0);
            for (std::string m : c.Messages) {
                // m is a copy, so the table keeps its placeholder for the second round. 8 is the
                // length of "SETTINGS".
                if (const size_t at = m.find("SETTINGS"); at != std::string::npos) m.replace(at, 8, ini.string());
                // Under --strict the text is looked for without its "warning: " prefix, which is
                // nine characters long.
                if (strict && m.rfind("warning: ", 0) == 0) m.erase(0, 9);
                EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
            }
            if (c.Messages.empty()) { EXPECT_EQ(r.err, ""); }
            // Without this the next round would find the old app, and the check for a missing
            // output would fail.
            fs::remove(out);
        }
    }
}

TEST_F(PagelarkTool, PackStoresThePasswordOnlyAsASaltedHash) {
    fs::path site = MakeSite();
    const fs::path ini = dir / "site.ini";
    // Windows-1252 without a mark: the runtime compares against the decoded text "pässe wort ".
    WriteBytes(ini,
               "[Other]\r\nAppPassword=elsewhere\r\n[Pagelark]\r\nRootDirName=www\r\nIndexPage=www/index.html\r\n"
               "  apppassword = p\xE4sse wort \r\nAppTitle=T\r\n");
    const std::string out = (dir / "app").string();
    // --strict passes, so replacing the password with a hash counts as no warning.
    Result packed =
        Run({"pack", site.string(), "-o", out, "--config", ini.string(), "--runtime", Runtime(), "--strict"});
    ASSERT_EQ(packed.code, 0) << packed.err;
    const std::string config = Run({"cat", out, "pl-config"}).out;
    // The raw Windows-1252 bytes are searched for, as this is how a password copied over unchanged
    // would look.
    EXPECT_EQ(config.find("p\xE4sse"), std::string::npos) << config;
    EXPECT_NE(config.find("AppPassword=elsewhere\r\n"), std::string::npos) << config;  // other sections stay
    EXPECT_NE(config.find("\r\nAppTitle=T\r\n"), std::string::npos) << config;

    pagelark::shared::TMemIniFile settings;
    settings.LoadFromBytes(config);
    // The default comes back, so the plain key is gone from this section, although [Other] keeps
    // its own.
    EXPECT_EQ(settings.ReadString("Pagelark", "AppPassword", "none"), "none");
    const std::string hash = settings.ReadString("Pagelark", "AppPasswordHash", "");
    EXPECT_EQ(hash.rfind("pbkdf2-sha256$", 0), 0u) << hash;
    // The byte E4 was decoded to "ä", which is C3 A4 in UTF-8, and the spaces around the value are
    // not part of the password.
    EXPECT_TRUE(pagelark::shared::CheckPasswordHash(hash, "p\xC3\xA4sse wort"));
    // A capital letter, a space at the end, a missing last letter and an empty password must all
    // fail.
    for (const char* wrong : {"P\xC3\xA4sse wort", "p\xC3\xA4sse wort ", "p\xC3\xA4sse wor", ""})
        EXPECT_FALSE(pagelark::shared::CheckPasswordHash(hash, wrong)) << wrong;
    // The salt is fresh each time: two packs of one password store different hashes.
    ASSERT_EQ(Run({"pack", site.string(), "-o", out, "--config", ini.string(), "--runtime", Runtime()}).code, 0);
    // The settings file is the same, so the salt and the hash made from it are what differ.
    EXPECT_NE(Run({"cat", out, "pl-config"}).out, config);

    const std::string salt = "00112233445566778899aabbccddeeff";
    // The length 16 leaves out the literal's terminating zero, so the salt is 16 bytes, as many as
    // the 32 hex digits above stand for.
    const std::string good =
        pagelark::shared::MakePasswordHash("pw", std::as_bytes(std::span("0123456789abcdef", 16)), 1000);
    EXPECT_TRUE(pagelark::shared::CheckPasswordHash(good, "pw"));
    // Good hashes have four parts split by "$": scheme, rounds, salt and hash. The broken ones
    // miss parts, name another scheme (substr(13) drops "pbkdf2-sha256"), have zero rounds or more
    // than 32 bits can hold, carry an extra "$", lack two digits, or end in "g", which is no hex
    // digit. Each must be refused, even with the right password.
    for (const std::string& broken : {std::string("pw"), "pbkdf2-sha256$1000$" + salt, "pbkdf2-sha1" + good.substr(13),
                                      "pbkdf2-sha256$0$" + salt + "$" + std::string(64, '0'),
                                      "pbkdf2-sha256$99999999999$" + salt + "$" + std::string(64, '0'), good + "$",
                                      good.substr(0, good.size() - 2), good.substr(0, good.size() - 1) + "g"})
        EXPECT_FALSE(pagelark::shared::CheckPasswordHash(broken, "pw")) << broken;
}
