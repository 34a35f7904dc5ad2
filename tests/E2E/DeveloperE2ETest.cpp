// The developer tools of a packed application: off unless PAGELARK_INSPECTOR=1, then the
// console of every page on standard error. (The inspector opens docked in the page's own
// window, so no new window shows that F12 worked.)
#include <gtest/gtest.h>

#include "RuntimeSupport.h"

namespace {

using namespace e2e;

// Console calls at known lines, a popup that logs too, an uncaught error, then a mark that
// the page got past it.
const std::string kConsolePage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Dev</title></head><body><script>\n"  // 1
    "console.log('hello', 42, {a: 1});\n"                                                         // 2
    "console.error('bad\\nthing');\n"                                                             // 3
    "window.open('popup.html');\n"                                                                // 4
    "setTimeout(function () { undefinedFunction(); }, 300);\n"                                    // 5
    "setTimeout(function () { var e = window.external; e.appWriteFile(e.appParamStr(1), 'done'); }, 600);\n"
    "</script></body></html>";
const std::string kPopupPage =
    "<!DOCTYPE html><html><head><title>Popup</title></head><body><script>\n"
    "console.warn('from the popup');\n"
    "</script></body></html>";

TEST(Developer, ConsoleLinesReachStandardErrorOnlyWhenAskedFor) {
    for (bool inspector : {true, false}) {
        SCOPED_TRACE(inspector);
        TPackedApp app("devapp", {{"index.html", kConsolePage}, {"popup.html", kPopupPage}},
                       Settings("AppTitle=Dev\nHideJsErrors=1\n"));
        if (inspector) app.ExtraEnv.push_back("PAGELARK_INSPECTOR=1");
        app.Start({app.Out("done.txt").string()});
        ASSERT_FALSE(app.WaitForWindow("Dev").empty()) << app.Stderr();
        ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("done.txt")); }, 30s)) << app.Stderr();
        if (inspector) {
            EXPECT_TRUE(WaitFor([&] { return app.Stderr().find("from the popup") != std::string::npos; }, 20s));
            const std::string err = app.Stderr();
            EXPECT_NE(err.find("console.log site/index.html:2: hello 42 {\"a\":1}"), std::string::npos) << err;
            EXPECT_NE(err.find("console.error site/index.html:3: bad thing"), std::string::npos) << err;
            EXPECT_NE(err.find("console.warn site/popup.html:2: from the popup"), std::string::npos) << err;
            EXPECT_NE(err.find("uncaught site/index.html:5: ReferenceError"), std::string::npos) << err;
        } else {
            EXPECT_EQ(app.Stderr().find("console."), std::string::npos) << app.Stderr();
            EXPECT_EQ(app.Stderr().find("uncaught"), std::string::npos) << app.Stderr();
        }
        app.Signal(SIGTERM);
        EXPECT_EQ(app.Wait(20s), 143);
        EXPECT_TRUE(app.TmpDirEmpty());
    }
}

}  // namespace

namespace {

// A site folder of its own, run through the tool as a developer would.
struct TSiteFolder {
    TSiteFolder() {
        char pattern[] = "/tmp/pagelark-run-XXXXXX";
        Top = mkdtemp(pattern);
        Site = Top / "mysite";
        fs::create_directories(Site / "Parts");
    }
    ~TSiteFolder() {
        std::error_code ec;
        fs::remove_all(Top, ec);
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Site / name, std::ios::binary) << text;
    }
    // The tool's exit code and standard error for a command line that ends without a window.
    std::pair<int, std::string> Tool(const std::string& args) const {
        const fs::path err = Top / "tool-stderr.txt";
        const int status = std::system(
            (std::string(PAGELARK_TOOL) + " " + args + " 2>" + err.string() + " </dev/null >/dev/null").c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(err)};
    }
    fs::path Top, Site;
};

TEST(Run, ServesTheFolderWithTemplatesBridgeAndConsoleAndEndsCleanly) {
    TSiteFolder folder;
    // The template is named in another case than the file has, as the archive reader allows.
    folder.Write("index.html",
                 ReportPage("console.log('from run');\n"
                            "window.onload = function () {\n"
                            "  ext.appWriteFile('relative.txt', 'x');\n"
                            "  report([ext.appIsRuntime(), ext.appParamCount(), ext.appParamStr(2),\n"
                            "          document.getElementById('t').textContent, location.href].join('|'));\n"
                            "};",
                            "<!--template:parts/PART.html-->"));
    folder.Write("Parts/part.html", "<script id='t' type='text/plain'>fragment</script>");
    TPackedApp app("unused", {{"index.html", "x"}}, Settings(""));
    app.Exe = PAGELARK_TOOL;
    app.WorkDir = app.OutDir;
    app.Start({"run", folder.Site.string(), "--", app.Out("report.txt").string(), "second arg"});
    ASSERT_FALSE(app.WaitForWindow("mysite").empty()) << app.Stderr();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("report.txt")); }, 30s)) << app.Stderr();
    EXPECT_EQ(ReadText(app.Out("report.txt")), "1|2|second arg|fragment|plk://mysite/index.html");
    // Local paths are relative to where `run` was started, never the site folder.
    EXPECT_TRUE(fs::exists(app.OutDir / "relative.txt"));
    EXPECT_FALSE(fs::exists(folder.Site / "relative.txt"));
    EXPECT_TRUE(WaitFor(
        [&] { return app.Stderr().find("console.log mysite/index.html:3: from run") != std::string::npos; }, 10s))
        << app.Stderr();
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(20s), 143) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty());
}

TEST(Run, BadInputEndsWithOneLineAndItsExitCode) {
    TSiteFolder folder;
    folder.Write("page.html", "<p>no index</p>");
    std::ofstream(folder.Top / "bad-config") << "[Pagelark]\nRootDirName=mysite\nIndexPage=mysite/missing.html\n";
    std::ofstream(folder.Top / "good-config") << "[Pagelark]\nRootDirName=mysite\nIndexPage=mysite/page.html\n";
    struct Case {
        std::string args;
        int exitCode;
        std::string says;
    };
    for (const Case& c : std::vector<Case>{
             {"run", 2, "run"},
             {"run " + (folder.Top / "nothing").string(), 1, "is not a folder"},
             {"run " + folder.Site.string(), 1, "names no file of the site"},
             {"run " + folder.Site.string() + " --config " + (folder.Top / "bad-config").string(), 1, "missing.html"},
             {"run --check " + folder.Site.string() + " --config " + (folder.Top / "bad-config").string(), 1,
              "missing.html"},
             // Checked good, and no window: the command ends at once.
             {"run --check " + folder.Site.string() + " --config " + (folder.Top / "good-config").string(), 0, ""},
         }) {
        SCOPED_TRACE(c.args);
        const auto [code, err] = folder.Tool(c.args);
        EXPECT_EQ(code, c.exitCode) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

// The folder's own "pl-config" is the settings entry of a pack, never a packed site file.
TEST(Run, PackTakesTheFolderSettingsAndNeverPacksThem) {
    TSiteFolder folder;
    folder.Write("index.html", "<p>x</p>");
    folder.Write(
        "pl-config",
        "[Pagelark]\r\nRootDirName=mysite\r\nIndexPage=mysite/index.html\r\nAppTitle=Own\r\nAppId=org.example.own\r\n");
    const fs::path exe = folder.Top / "app";
    const auto [code, err] =
        folder.Tool("pack " + folder.Site.string() + " -o " + exe.string() + " --runtime " + PAGELARK_RUNTIME);
    ASSERT_EQ(code, 0) << err;
    const std::string list = Shell(std::string(PAGELARK_TOOL) + " list " + exe.string());
    EXPECT_EQ(list.find("mysite/pl-config"), std::string::npos) << list;
    const std::string settings = Shell(std::string(PAGELARK_TOOL) + " cat " + exe.string() + " pl-config");
    EXPECT_NE(settings.find("AppTitle=Own"), std::string::npos) << settings;
}

}  // namespace

namespace {

std::string FolderSettings(const std::string& title, const std::string& index = "index.html") {
    return "[Pagelark]\r\nRootDirName=mysite\r\nIndexPage=mysite/" + index + "\r\nAppTitle=" + title +
           "\r\nAppId=org.example.live\r\n";
}

// Each load logs a line and reports what the page and its template say; the first page opens
// a popup, which reports to a file of its own.
std::string LivePage(const std::string& mark) {
    return ReportPage("console.log('loaded " + mark +
                          "');\n"
                          "if ('" +
                          mark +
                          "' === 'one') window.open('popup.html');\n"
                          "window.onload = function () {\n"
                          "  report(['" +
                          mark +
                          "', document.getElementById('t').textContent, ext.appParamStr(2)].join('|'));\n"
                          "};",
                      "<!--template:parts/part.html-->");
}

std::string PopupPage(const std::string& mark) {
    return "<!DOCTYPE html><html><head><title>Popup</title></head><body><script>\n"
           "window.external.appWriteFile(window.external.appParamStr(1) + '.popup', '" +
           mark + "');\n</script></body></html>";
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Run, ReloadsOnEditsAndRestartsOnNewSettings) {
    TSiteFolder folder;
    folder.Write("pl-config", FolderSettings("First"));
    folder.Write("index.html", LivePage("one"));
    folder.Write("Parts/part.html", "<script id='t' type='text/plain'>fragment</script>");
    folder.Write("popup.html", PopupPage("popup A"));
    TPackedApp app("unused", {{"index.html", "x"}}, Settings(""));
    app.Exe = PAGELARK_TOOL;
    app.WorkDir = app.OutDir;
    const fs::path report = app.Out("report.txt");
    const fs::path popupReport = app.Out("report.txt.popup");
    app.Start({"run", folder.Site.string(), "--", report.string(), "second arg"});
    const std::string first = app.WaitForWindow("First");
    ASSERT_FALSE(first.empty()) << app.Stderr();
    auto reported = [&](const std::string& text) {
        return WaitFor([&] { return fs::exists(report) && ReadText(report) == text; }, 20s);
    };
    ASSERT_TRUE(reported("one|fragment|second arg")) << app.Stderr();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(popupReport) && ReadText(popupReport) == "popup A"; }, 20s));

    // A burst of saves in a new folder, the template among them, reloads the page once.
    fs::create_directories(folder.Site / "lib" / "deep");
    for (int i = 0; i < 5; ++i) {
        folder.Write("lib/deep/x.js", std::to_string(i));
        folder.Write("Parts/part.html", "<script id='t' type='text/plain'>fragment " + std::to_string(i) + "</script>");
        folder.Write("index.html", LivePage("two"));
        folder.Write("popup.html", PopupPage("popup B"));
    }
    EXPECT_TRUE(reported("two|fragment 4|second arg")) << app.Stderr();
    // The popup reloads with the main window.
    EXPECT_TRUE(WaitFor([&] { return ReadText(popupReport) == "popup B"; }, 20s)) << app.Stderr();
    // A change deep in the new folder alone reloads too; had the burst reloaded more than once,
    // those loads would have come first.
    folder.Write("index.html", LivePage("three"));
    folder.Write("lib/deep/x.js", "again");
    EXPECT_TRUE(reported("three|fragment 4|second arg")) << app.Stderr();
    EXPECT_EQ(Count(app.Stderr(), "loaded two"), 1u) << app.Stderr();

    // Settings with errors: one line, and the app runs on with the old ones.
    folder.Write("pl-config", FolderSettings("Broken", "missing.html"));
    EXPECT_TRUE(WaitFor([&] { return app.Stderr().find("not taken") != std::string::npos; }, 20s)) << app.Stderr();
    EXPECT_NE(app.Stderr().find("missing.html"), std::string::npos) << app.Stderr();
    EXPECT_TRUE(app.Running());
    EXPECT_FALSE(app.WaitForWindow("First", 5).empty());

    // Good settings: the same process starts again with them and with the same arguments.
    fs::remove(report);
    folder.Write("pl-config", FolderSettings("Second"));
    EXPECT_FALSE(app.WaitForWindow("Second").empty()) << app.Stderr();
    EXPECT_TRUE(reported("three|fragment 4|second arg")) << app.Stderr();
    EXPECT_TRUE(app.WaitForWindow("First", 1).empty());

    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(20s), 143) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty());
}

}  // namespace

namespace {

// The inspector opens docked in the page's window, so what shows it opened is the engine
// starting the inspector's own web process beside the page's.
size_t WebProcesses(pid_t app) {
    const std::string count = Shell("pgrep -c -f -P " + std::to_string(app) + " WebKitWebProcess");
    return count.empty() ? 0 : std::stoul(count);
}

// The page reports each key it gets; F12 reaches it only when no inspector took the key.
const std::string kKeyPage = ReportPage(
    "document.addEventListener('keydown', function (e) { if (e.key === 'F12' || e.key === 'x') report(e.key); });",
    "<title>Keys</title>");

TEST(Developer, F12OpensTheInspectorUnderRunAndInAPackedAppOnlyWhenAskedFor) {
    struct Case {
        const char* name;
        bool run, inspectorVariable, opens;
    };
    for (const Case& c : {Case{"run", true, false, true}, Case{"packed", false, false, false},
                          Case{"packed with PAGELARK_INSPECTOR=1", false, true, true}}) {
        SCOPED_TRACE(c.name);
        TSiteFolder folder;
        folder.Write("index.html", kKeyPage);
        TPackedApp app("keyapp", {{"index.html", kKeyPage}}, Settings("AppTitle=mysite\n"));
        if (c.inspectorVariable) app.ExtraEnv.push_back("PAGELARK_INSPECTOR=1");
        const fs::path report = app.Out("key.txt");
        if (c.run) {
            app.Exe = PAGELARK_TOOL;
            app.WorkDir = app.OutDir;
            app.Start({"run", folder.Site.string(), "--", report.string()});
        } else {
            app.Start({report.string()});
        }
        const std::string window = app.WaitForWindow("mysite");
        ASSERT_FALSE(window.empty()) << app.Stderr();
        // A key the page sees first, so the page is ready for keys.
        ASSERT_TRUE(WaitFor(
            [&] {
                Key(window, "x");
                return WaitFor([&] { return fs::exists(report) && ReadText(report) == "x"; }, 2s);
            },
            30s))
            << app.Stderr();
        const size_t before = WebProcesses(app.Pid);
        Key(window, "F12");
        if (c.opens) {
            EXPECT_TRUE(WaitFor([&] { return WebProcesses(app.Pid) > before; }, 20s)) << app.Stderr();
        } else {
            EXPECT_TRUE(WaitFor([&] { return ReadText(report) == "F12"; }, 20s)) << app.Stderr();
            EXPECT_EQ(WebProcesses(app.Pid), before);
        }
        app.Signal(SIGTERM);
        EXPECT_EQ(app.Wait(20s), 143) << app.Stderr();
    }
}

}  // namespace
