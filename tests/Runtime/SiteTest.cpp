/*
 * Tests opening a site archive appended to an executable, serving its entries, and starting
 * packaged programs that have a good archive, none, or a broken one. The fixture copies a base
 * program, appends an archive or raw bytes, and after a run lists the temporary folder to see what
 * is left there. Some tests open the packed file within the test process; others start it, or the
 * pagelark tool, as a child and compare its exit status and output. The test binary doubles as
 * that child: an environment variable holding a URL makes it serve that URL, print a report and
 * exit before its tests run.
 */
#include "Runtime/ExeHtmlSite.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "Archive/ZipWriter.h"
#include "BuildConfig.h"
#include "ExeUtils/ExeUtils.h"
#include "Runtime/RequestResolver.h"
#include "Shared/HttpServe.h"
#include "Shared/InternetProtocol.h"
#include "Shared/TemporalFiles.h"

namespace fs = std::filesystem;
using namespace pagelark;

namespace {

// Every test process gets a temporary folder of its own, so "nothing left behind" can be
// checked by listing it. g_get_tmp_dir reads TMPDIR once, so this must run before the first
// temporary name is asked for; the fixture's SetUp does that.
const std::string& TestTempDir() {
    // The static initializer runs once per process, so later calls return the same path even after
    // a TearDown has deleted the folder itself.
    static const std::string dir = [] {
        // A child started by these tests works in its parent's folder.
        if (std::getenv("PAGELARK_SERVE_CHILD_URL") && std::getenv("TMPDIR")) return std::string(std::getenv("TMPDIR"));
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array rather than a pointer to a literal.
        char pattern[] = "/tmp/pagelark-serve-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        setenv("TMPDIR", made, 1);
        return std::string(made);
    }();
    return dir;
}

// Lists names at the top level only, so files inside the work folder don't count. The directory
// iterator throws if the folder doesn't exist, so call this between SetUp and TearDown.
std::vector<std::string> TempEntries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(TestTempDir())) names.push_back(e.path().filename().string());
    return names;
}

// Child mode: this very test binary, with a site appended, started as the packaged runtime.
// It builds the process-wide units from its own executable, serves one URL and reports.
int RunAsPackagedRuntime() {
    // RunChild sets this variable. In an ordinary test run it is absent, and the early return lets
    // the tests go ahead; once it is set, the function doesn't return, because it ends in
    // std::exit.
    const char* url = std::getenv("PAGELARK_SERVE_CHILD_URL");
    if (!url) return -1;
    int code = 0;
    try {
        // The runtime shows the message in a box; here it goes to standard error, marked.
        runtime::TSiteUnits units(
            [](const std::string& text) { std::fprintf(stderr, "message box: %s\n", text.c_str()); });
        auto& site = units.Site();
        // Printed before anything is served, so a test can tell a failure while building the units
        // (no "title=" line) from one while serving. The count drops one entry because the
        // executable being run lies in the parent's work folder, which is in the same temporary
        // folder.
        std::printf("title=%s\narchive=%s@%llu\ntemporary=%zu\n", site.ReadString("AppTitle", "").c_str(),
                    site.ArchivePath().c_str(), static_cast<unsigned long long>(site.ArchiveOffset()),
                    TempEntries().size() - 1);  // less the parent's work folder
        shared::TZipSiteArchive archive(*site.FZipFile);
        runtime::TRequestResolver resolver(archive, site.ReadString("RootDirName", ""));
        shared::TInternetProtocol plk;
        plk.SetProtocol("plk");
        plk.OnRequestStream = [&](auto* s, const auto& r, auto& st) { resolver.ResolveRequest(s, r, st); };
        plk.SetActive(true);
        shared::THttpRequest request;
        request.Url = url;
        std::optional<shared::THttpResponse> response = shared::ServeRequest(request);
        // The buffer gets the announced length, then shrinks to what one Read delivered, so a
        // short read shows up as a shorter body and not as trailing zero bytes. With no response
        // the body is empty and the status prints as 0.
        std::string body(response ? response->ContentLength : 0, '\0');
        if (response && response->Body) body.resize(response->Body->Read(std::as_writable_bytes(std::span(body))));
        std::printf("status=%d\nbody=%s\n", response ? response->Status : 0, body.c_str());
    } catch (const runtime::EApplicationHalt& halt) { code = halt.ExitCode; } catch (const std::exception& e) {
        // A halt carries its own exit code and has its handler above; other standard exceptions
        // are reported here, and the value returned becomes the exit code of the child.
        code = runtime::ReportStartupFailure("child", e);
    }
    std::fflush(stdout);
    // Exiting here keeps the child from going on to run the whole test suite, which would start
    // further children.
    std::exit(code);
}
// Runs once every static object of the program exists, as the runtime's main would.
class ChildMode final : public ::testing::Environment {
public:
    void SetUp() override { RunAsPackagedRuntime(); }
};
// Registration happens during static initialization, while SetUp runs later, from RUN_ALL_TESTS
// and ahead of the first test. GoogleTest takes ownership of the object, so it must not be deleted
// here.
[[maybe_unused]] const auto* const kChildMode = ::testing::AddGlobalTestEnvironment(new ChildMode);

// Gives each test an empty work folder for its packed files, and helpers that show what else has
// appeared beside that folder.
class Site : public ::testing::Test {
protected:
    void SetUp() override {
        work = fs::path(TestTempDir()) / "work";
        // Creates both levels, which matters from the second test on: the previous TearDown
        // removed the temporary folder too, while TestTempDir still returns its path.
        fs::create_directories(work);
    }
    void TearDown() override {
        fs::remove_all(work);
        fs::remove_all(fs::path(TestTempDir()));
    }

    // A copy of base with an encrypted site archive appended (no archive when entries is null).
    std::string Packed(const std::string& name, const std::vector<archive::TZipSource>* entries,
                       const std::string& base = "/bin/true", const std::string& raw = {}) {
        // Packing works on a copy in the work folder, so the base program is never changed. The
        // steps are copy, make writable, append the archive, then append the raw bytes.
        const std::string exe = (work / name).string();
        fs::copy_file(base, exe, fs::copy_options::overwrite_existing);
        // The copy takes over the permissions of its base, which may be read-only; the owner needs
        // write access to append and execute access to start it.
        fs::permissions(exe, fs::perms::owner_all);
        if (entries) {
            const std::string zip = (work / (name + ".zip")).string();
            archive::TZipWriteOptions options;
            options.Password = build::kArchivePassword;
            archive::WriteZip(zip, *entries, options);
            exeutils::TExeUtils().AppendZipToExe(zip, exe);
            fs::remove(zip);
        }
        // Append mode keeps the program already in the file; a plain output stream would truncate
        // it.
        if (!raw.empty()) std::ofstream(exe, std::ios::app | std::ios::binary) << raw;
        return exe;
    }

    // Temporary copies in the test's folder (everything but the work folder).
    static std::vector<std::string> Copies() {
        // Removes exact matches of "work" only, so a leftover whose name merely contains that word
        // is still reported.
        auto names = TempEntries();
        std::erase(names, "work");
        return names;
    }
    static std::string CopiesText() {
        std::string text;
        for (const auto& n : Copies()) text += n + " ";
        return text;
    }

    fs::path work;
};

archive::TZipSource Entry(std::string name, std::string data) {
    archive::TZipSource source;
    source.Name = std::move(name);
    source.Data = std::move(data);
    return source;
}

// The settings start with a UTF-8 byte order mark and hold a non-ASCII title and a hexadecimal
// number, so reading them covers all three. The index page names menu.html, so serving it gives
// "<p>MENU</p>" once the directive is replaced.
const std::vector<archive::TZipSource> kSiteWithConfig = {
    Entry("pl-config", "\xEF\xBB\xBF[Pagelark]\nAppTitle=Caf\xC3\xA9\nRootDirName=site\nAppWindowWidth=0x400\n"),
    Entry("site/index.html", "<p><!--template:menu.html--></p>"),
    Entry("site/menu.html", "MENU"),
};
const std::vector<archive::TZipSource> kSiteWithoutConfig = {Entry("site/index.html", "x")};

}  // namespace

TEST_F(Site, OpensAPackedFileAndLoadsItsSettings) {
    const std::string exe = Packed("app", &kSiteWithConfig);
    runtime::TSiteUnits units(exe);
    const auto& site = units.Site();
    // The key is written "AppTitle" in the archive and asked for in lower case, so this also
    // checks that letter case is ignored. The byte order mark must not hide the section that
    // follows it.
    EXPECT_EQ(site.ReadString("apptitle", ""), "Caf\xC3\xA9");
    // 0x400 is 4 * 256 = 1024, which differs from the default of 800, so falling back to the
    // default would fail here.
    EXPECT_EQ(site.ReadInteger("AppWindowWidth", 800), 1024);
    EXPECT_GE(site.FZipFile->FindFile("SITE/INDEX.HTML"), 0);
    EXPECT_EQ(site.FIniFile->FileName(), "");

    // Read in place from the end of the image: no copy anywhere, nothing registered.
    EXPECT_EQ(site.ArchivePath(), exe);
    // Packed appends straight after a copy of /bin/true, so the archive has to begin where the
    // image of the unmodified program ends.
    EXPECT_EQ(site.ArchiveOffset(), exeutils::TExeUtils::GetImageEndOfFile("/bin/true"));
    EXPECT_TRUE(units.TemporalFiles().Files().empty());
    EXPECT_TRUE(Copies().empty()) << CopiesText();
}

// An archive without a settings entry still opens; each read then returns the default passed by
// its caller.
TEST_F(Site, MissingSettingsEntryGivesDefaults) {
    const std::string exe = Packed("app", &kSiteWithoutConfig);
    runtime::TExeHtmlSite site(exe);
    EXPECT_EQ(site.ReadString("AppTheme", "Windows"), "Windows");
    EXPECT_EQ(site.ReadInteger("AppWindowWidth", 800), 800);
    EXPECT_FALSE(site.ReadBool("UseTrayIcon", false));
    EXPECT_FALSE(site.FIniFile->SectionExists("Pagelark"));
}

// Whole extraction has a bound (set low here); entries above it stream through a reader, and
// a page above it, which would have to be extracted whole, fails with its reason instead of
// being served empty.
TEST_F(Site, EntriesAboveTheWholeExtractionBoundStreamAndPagesAboveItFail) {
    // 64 << 10 is 65536 bytes, sixteen times the bound of 4096 set below. The fixed seed makes the
    // data the same on every run, and the top byte of the state is used because the low bits of
    // such a generator repeat after short periods.
    std::string noise(64 << 10, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    auto entries = kSiteWithConfig;
    entries.push_back(Entry("site/big.bin", noise));
    entries.push_back(Entry("site/big.html", "<p>" + noise));
    entries.push_back(Entry("site/page.html", "<!--template:big.html-->ok"));
    runtime::TExeHtmlSite site(Packed("app", &entries));
    site.FZipFile->MaxExtractSize = 4096;
    runtime::TRequestResolver resolver(site.Archive(), "site");
    std::vector<std::string> shown;
    resolver.SetErrorFunction([&shown](std::string_view text) { shown.emplace_back(text); });
    // Resolves one request and returns its status with the body actually read. The error callback
    // adds to shown across calls, so the order of the serve calls below decides the order of the
    // expected messages.
    auto serve = [&](const char16_t* request) {
        shared::TSchemeContent content;
        resolver.ResolveRequest(nullptr, request, content);
        shared::THttpResponse r = shared::AnswerContent(shared::THttpRequest{}, std::move(content));
        std::string body(r.ContentLength, '\0');
        size_t got = 0;
        // A reader may hand over less than was asked for, so reading goes on until the announced
        // length is reached or a read returns zero.
        while (r.Body && got < body.size()) {
            const size_t n = r.Body->Read(std::as_writable_bytes(std::span(body)).subspan(got));
            if (n == 0) break;
            got += n;
        }
        body.resize(got);
        return std::make_pair(r.Status, body);
    };
    const std::string refusal = std::string(archive::kMsgTooLarge) + " of 4096 bytes";

    const auto [binStatus, bin] = serve(u"//site/big.bin");
    EXPECT_EQ(binStatus, 200);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 64 KB of binary data.
    EXPECT_TRUE(bin == noise) << bin.size();
    EXPECT_EQ(serve(u"//site/index.html"), std::make_pair(200, std::string("<p>MENU</p>")));
    EXPECT_TRUE(shown.empty());

    const auto [pageStatus, page] = serve(u"//site/big.html");
    EXPECT_EQ(pageStatus, 500);
    EXPECT_NE(page.find(refusal), std::string::npos) << page;
    // A fragment above the bound fails its pass: the page from before the pass is served.
    EXPECT_EQ(serve(u"//site/page.html"), std::make_pair(200, std::string("<!--template:big.html-->ok")));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "File \"site/big.html\" can't be read. Error message: " + refusal + ".",
                         "File \"site/page.html\" can't be read. Error message: " + refusal + ".",
                     }));
}

// Both cases pass no archive: the first leaves the program bare, the second adds 4096 bytes that
// aren't a zip. Each must fail with its own message, which tells "nothing there" from "something
// unreadable".
TEST_F(Site, FailuresLeaveNoHalfBuiltUnits) {
    const struct {
        const char* name;
        bool archive;
        std::string raw;
        const char* message;
    } cases[] = {
        {"nothing-appended", false, "", "This is not a valid Windows application"},
        {"garbage-appended", false, std::string(4096, 'g'), "Invalid file - not a PKZip file"},
    };
    for (const auto& c : cases) {
        const std::string exe = Packed(c.name, c.archive ? &kSiteWithConfig : nullptr, "/bin/true", c.raw);
        try {
            runtime::TSiteUnits units(exe);
            ADD_FAILURE() << c.name << " started";
        } catch (const Exception& e) { EXPECT_STREQ(e.what(), c.message) << c.name; }
        EXPECT_TRUE(Copies().empty()) << c.name << ": " << CopiesText();
        // Without the registry the site object cleans up after itself as well.
        EXPECT_THROW(runtime::TExeHtmlSite{exe}, Exception);
        EXPECT_TRUE(Copies().empty()) << c.name << ": " << CopiesText();
    }
}

// The running-executable form: this test binary with a site appended, run as a child.
struct ChildRun {
    // Stays -1 when the program couldn't be started. Otherwise it holds the raw wait status, not
    // an exit code, so pass it to g_spawn_check_wait_status.
    int status = -1;
    std::string out, err;
};

// Runs a program with exactly the given environment (plus TMPDIR and PATH); output kept byte for byte.
ChildRun Spawn(std::vector<std::string> args, std::vector<std::string> env) {
    ChildRun run;
    // Sharing the folder with the child lets Copies() in the parent see files that the child left
    // behind.
    env.push_back("TMPDIR=" + TestTempDir());
    env.push_back("PATH=/usr/bin:/bin");
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    // These arrays only point into the strings of env and args, so nothing may be added to either
    // vector from here until the process has started. GLib expects both arrays to end with a null
    // pointer.
    std::vector<const char*> envp, argv;
    for (auto& e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    // Replaces the inherited environment instead of adding to it, so a child enters child mode
    // only when its caller passes the URL variable.
    g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(envp.data()));
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    // Drains both pipes together and waits for the process to end, so a child with much output
    // can't block on a full pipe, and its status can be read afterwards.
    if (!process || !g_subprocess_communicate(process, nullptr, nullptr, &out, &err, &error)) {
        ADD_FAILURE() << (error ? error->message : "spawn failed");
        if (error) g_error_free(error);
        if (process) g_object_unref(process);
        return run;
    }
    // Takes over the reference and releases it. GLib may return a null pointer for empty data, and
    // the empty literal then stands in with a size of 0. Passing the size keeps embedded zero
    // bytes.
    auto text = [](GBytes* bytes) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string result(data ? data : "", size);
        g_bytes_unref(bytes);
        return result;
    };
    run.out = text(out);
    run.err = text(err);
    run.status = g_subprocess_get_status(process);
    g_object_unref(process);
    return run;
}

ChildRun RunChild(const std::string& exe, const std::string& url) {
    return Spawn({exe}, {"PAGELARK_SERVE_CHILD_URL=" + url});
}

// Resolves the link in this process, giving the real path of the test binary to use as a base for
// Packed.
std::string SelfExe() { return fs::read_symlink("/proc/self/exe").string(); }

TEST_F(Site, PackagedRuntimeServesFromItsOwnExecutableInPlace) {
    const std::string exe = Packed("runtime", &kSiteWithConfig, SelfExe());
    const ChildRun run = RunChild(exe, "plk://site/index.html");
    ASSERT_TRUE(g_spawn_check_wait_status(run.status, nullptr)) << run.err;
    EXPECT_NE(run.out.find("title=Caf\xC3\xA9\n"), std::string::npos) << run.out;
    // The child names its archive through /proc/self/exe, not by the path of the packed copy. The
    // offset can be computed from the original test binary because the copy begins with the same
    // image.
    EXPECT_NE(
        run.out.find("archive=/proc/self/exe@" + std::to_string(exeutils::TExeUtils::GetImageEndOfFile(SelfExe()))),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("temporary=0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("status=200\nbody=<p>MENU</p>"), std::string::npos) << run.out;
    EXPECT_TRUE(Copies().empty()) << CopiesText();
}

TEST_F(Site, PackagedRuntimeWithoutArchiveOrWithABrokenOneEnds) {
    const ChildRun bare = RunChild(Packed("bare", nullptr, SelfExe()), "plk://x");
    // A program without an archive shows its message and still ends with code 0, unlike the broken
    // one below, which has to end with a failure status.
    EXPECT_TRUE(g_spawn_check_wait_status(bare.status, nullptr)) << "exit code 0 expected";
    EXPECT_NE(bare.err.find("message box: This is not a valid Windows application"), std::string::npos) << bare.err;
    EXPECT_EQ(bare.out.find("title="), std::string::npos);
    EXPECT_TRUE(Copies().empty()) << CopiesText();

    const ChildRun broken = RunChild(Packed("broken", nullptr, SelfExe(), std::string(1000, 'x')), "plk://x");
    EXPECT_FALSE(g_spawn_check_wait_status(broken.status, nullptr));
    EXPECT_NE(broken.err.find("cannot start: Invalid file - not a PKZip file"), std::string::npos) << broken.err;
    EXPECT_TRUE(Copies().empty()) << CopiesText();
}

// The authoring tool's "get" answers through the same scheme component as the runtime.
TEST_F(Site, GetCommandServesWhatTheRuntimeWould) {
    const std::string tool = PAGELARK_BINARY_DIR "/src/Tools/pagelark";
    if (!fs::exists(tool)) GTEST_SKIP() << "the pagelark tool is not built";
    // The byte at each position equals the position, so zero bytes and line ends are covered, and
    // a range can be checked by eye: 65 and 66 are "A" and "B".
    std::string binary;
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    auto entries = kSiteWithConfig;
    entries.push_back(Entry("site/data.bin", binary));
    const std::string exe = Packed("app", &entries);

    // The root folder in another letter case and the query string must both make no difference to
    // the entry found.
    const ChildRun page = Spawn({tool, "get", exe, "plk://Site/index.html?x=1"}, {});
    EXPECT_TRUE(g_spawn_check_wait_status(page.status, nullptr)) << page.err;
    EXPECT_EQ(page.out, "<p>MENU</p>");
    EXPECT_EQ(page.err, "");

    const ChildRun data = Spawn({tool, "get", exe, "plk:site/data.bin"}, {});
    EXPECT_EQ(data.out, binary);

    const ChildRun missing = Spawn({tool, "get", exe, "plk://site/missing.html"}, {});
    EXPECT_FALSE(g_spawn_check_wait_status(missing.status, nullptr));
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("404 Not Found: no entry \"site/missing.html\""), std::string::npos) << missing.err;
    const ChildRun shown = Spawn({tool, "get", "-i", exe, "plk://site/missing.html"}, {});
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with the status line and type.
    EXPECT_EQ(shown.out.rfind("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n", 0), 0u) << shown.out;
    EXPECT_NE(shown.out.find("<h1>404 Not Found</h1>"), std::string::npos) << shown.out;
    for (const char* url : {"http://site/index.html", "index.html"}) {
        const ChildRun declined = Spawn({tool, "get", exe, url}, {});
        EXPECT_FALSE(g_spawn_check_wait_status(declined.status, nullptr)) << url;
        EXPECT_EQ(declined.out, "") << url;
        EXPECT_NE(declined.err.find("declined"), std::string::npos) << declined.err;
    }
    // The length is that of the whole entry, 256, though no body follows the blank line.
    const ChildRun head = Spawn({tool, "get", "--head", exe, "plk:site/data.bin"}, {});
    EXPECT_EQ(head.out,
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 256\r\n\r\n");  // .bin: no type
    // Both ends of a byte range are included, so 65-66 is 66 - 65 + 1 = 2 bytes, while the total
    // after the slash remains 256.
    const ChildRun range = Spawn({tool, "get", "-i", "-r", "bytes=65-66", exe, "plk:site/data.bin"}, {});
    EXPECT_EQ(range.out,
              "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 65-66/256\r\n"
              "Content-Length: 2\r\n\r\nAB");
    const ChildRun bare = Spawn({tool, "get", Packed("bare", nullptr), "plk://x"}, {});
    EXPECT_FALSE(g_spawn_check_wait_status(bare.status, nullptr));
    EXPECT_NE(bare.err.find("This is not a valid Windows application"), std::string::npos) << bare.err;
    EXPECT_TRUE(Copies().empty()) << CopiesText();
}
