// Host calls that run programs, seen from the packed runtime: the application stays in
// control while a page waits for a program, and ends cleanly whatever the program does.
#include <gtest/gtest.h>

#include <sstream>

#include "Platform/RegistryStore.h"
#include "RuntimeSupport.h"
#include "Shared/IEBrowserFix.h"

using namespace e2e;

namespace {

bool ProcessGone(const fs::path& pidFile) {
    const std::string text = ReadText(pidFile);
    if (text.empty()) return false;
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    return kill(pid, 0) != 0 && errno == ESRCH;
}

void WriteProgram(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// A termination signal while the page waits for a program ends the program and the
// application at once, with 128 + the signal, and leaves no temporary file. The page calls
// again after the interrupted call: the application must not wait for that one either.
TEST(HostCalls, ATerminationSignalDuringAWaitingCallEndsTheApplication) {
    struct TCase {
        const char* Call;
        int Signal;
    };
    for (const TCase c : {TCase{"ext.appExecAndWait(prog)", SIGTERM}, TCase{"ext.appGetCmdOutput(prog, '')", SIGINT}}) {
        SCOPED_TRACE(c.Call);
        TPackedApp app("wait-app",
                       {{"index.html", ReportPage(std::string("window.onload = function () {\n"
                                                              "  var prog = ext.appParamStr(2);\n"
                                                              "  report('waiting');\n"
                                                              "  for (var i = 0; i < 3; i++) ") +
                                                  c.Call + ";\n  report('returned');\n};")}},
                       Settings("AppTitle=E2E Wait\n"));
        const fs::path prog = app.Dir / "sleeper.sh";
        WriteProgram(prog, "#!/bin/sh\necho $$ > \"" + app.Out("pid").string() + "\"\nexec sleep 300\n");
        app.Start({app.Out("report.txt").string(), prog.string()});
        ASSERT_TRUE(WaitFor([&] { return !ReadText(app.Out("pid")).empty(); }, 60s)) << app.Stderr();
        app.Signal(c.Signal);
        EXPECT_EQ(app.Wait(15s), 128 + c.Signal) << app.Stderr();
        EXPECT_TRUE(ProcessGone(app.Out("pid")));
        EXPECT_TRUE(app.TmpDirEmpty());
    }
}

// A program that never stops writing: the call fails with a message, the program is ended,
// and the application goes on (a later call works, the window closes normally).
TEST(HostCalls, EndlessOutputFailsTheCallAndTheApplicationGoesOn) {
    TPackedApp app("flood-app",
                   {{"index.html",
                     ReportPage("window.onload = function () {\n"
                                "  var result;\n"
                                "  try { result = 'length ' + ext.appGetCmdOutput(ext.appParamStr(2), '').length; }\n"
                                "  catch (e) { result = 'error: ' + e.message; }\n"
                                "  report(result + '|' + ext.appGetCmdOutput(ext.appParamStr(3), ''));\n"
                                "};")}},
                   Settings("AppTitle=E2E Flood\nAppEscapeClose=1\n"));
    const fs::path flood = app.Dir / "flood.sh";
    const fs::path hello = app.Dir / "hello.sh";
    WriteProgram(flood, "#!/bin/sh\necho $$ > \"" + app.Out("pid").string() + "\"\nexec yes\n");
    WriteProgram(hello, "#!/bin/sh\necho hello\n");
    app.Start({app.Out("report.txt").string(), flood.string(), hello.string()});
    const std::string window = app.WaitForWindow("E2E Flood");
    ASSERT_FALSE(window.empty()) << app.Stderr();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("report.txt")); }, 60s)) << app.Stderr();
    const std::string report = ReadText(app.Out("report.txt"));
    EXPECT_EQ(report.rfind("error: ", 0), 0u) << report;
    EXPECT_NE(report.find("128 MiB"), std::string::npos) << report;
    EXPECT_NE(report.find("|hello"), std::string::npos) << report;
    EXPECT_TRUE(ProcessGone(app.Out("pid")));
    Key(window, "Escape");
    EXPECT_EQ(app.Wait(20s), 0) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty());
}

// Escape and the close button while the page waits for a program are kept: once the call has
// returned, appCanClose is asked once, and its yes closes the window.
TEST(HostCalls, ACloseRequestDuringAWaitingCallIsAskedOnceItReturns) {
    TPackedApp app(
        "close-app",
        {{"index.html", ReportPage("var asked = 0;\n"
                                   "function appCanClose() { asked++; report('asked ' + asked); return true; }\n"
                                   "window.onload = function () { ext.appExecAndWait(ext.appParamStr(2)); };")}},
        Settings("AppTitle=E2E Close\nAppEscapeClose=1\n"));
    const fs::path prog = app.Dir / "hold.sh";
    const fs::path release = app.Dir / "release";
    WriteProgram(prog, "#!/bin/sh\necho $$ > \"" + app.Out("pid").string() + "\"\nwhile [ ! -e \"" + release.string() +
                           "\" ]; do sleep 0.05; done\n");
    app.Start({app.Out("report.txt").string(), prog.string()});
    const std::string window = app.WaitForWindow("E2E Close");
    ASSERT_FALSE(window.empty()) << app.Stderr();
    ASSERT_TRUE(WaitFor([&] { return !ReadText(app.Out("pid")).empty(); }, 60s)) << app.Stderr();
    Key(window, "Escape");
    Key(window, "alt+F4");
    EXPECT_FALSE(app.Wait(1500ms).has_value());
    EXPECT_FALSE(fs::exists(app.Out("report.txt")));  // not asked while it waits
    std::ofstream(release) << "go";
    EXPECT_EQ(app.Wait(20s), 0) << app.Stderr();
    EXPECT_EQ(ReadText(app.Out("report.txt")), "asked 1");
    EXPECT_TRUE(app.TmpDirEmpty());
}

// webPreview in the packed runtime: a preview of the page opens over its window, the page's
// call returns only once the preview has been closed (Escape), and its PDF leaves no trace.
TEST(HostCalls, WebPreviewReturnsOnceThePreviewHasClosed) {
    TPackedApp app("preview-app",
                   {{"index.html", ReportPage("window.onload = function () { setTimeout(function () {\n"
                                              "  report('opening'); ext.webPreview(); report('returned');\n"
                                              "}, 0); };")}},
                   Settings("AppTitle=E2E Preview\n"));
    app.Start({app.Out("report.txt").string()});
    const std::string window = app.WaitForWindow("E2E Preview");
    ASSERT_FALSE(window.empty()) << app.Stderr();
    // The preview carries the application's caption, like the engine's other dialogs.
    std::string preview;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::istringstream ids(Shell("xdotool search --onlyvisible --name '^E2E Preview$' 2>/dev/null"));
            for (std::string id; std::getline(ids, id);)
                if (id != window) preview = id;
            return !preview.empty();
        },
        60s))
        << app.Stderr();
    EXPECT_FALSE(WaitFor([&] { return ReadText(app.Out("report.txt")) != "opening"; }, 1s));
    Key(preview, "Escape");
    EXPECT_TRUE(WaitFor([&] { return ReadText(app.Out("report.txt")) == "returned"; }, 20s)) << app.Stderr();
    Key(window, "alt+F4");
    EXPECT_EQ(app.Wait(20s), 0) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty());
}

// An X server of the test's own, so the test can end it under a running application.
class TOwnXServer {
public:
    TOwnXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        Pid = fork();
        if (Pid == 0) {
            dup2(fds[1], 3);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        const ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n > 0) Display = ":" + std::string(buf, static_cast<size_t>(n - (buf[n - 1] == '\n' ? 1 : 0)));
    }
    ~TOwnXServer() { Kill(); }
    void Kill() {
        if (Pid <= 0) return;
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
    pid_t Pid = -1;
    std::string Display;
};

// The display going away without a signal (the session ends) ends the application as a normal
// end would: no temporary file, no engine folder, no browser feature values; exit code 1.
TEST(DisplayLoss, EndsTheApplicationInOrder) {
    TOwnXServer x;
    ASSERT_FALSE(x.Display.empty());
    TPackedApp app("display-app", {{"index.html", ReportPage("window.onload = function () { report('up'); };")}},
                   Settings("AppTitle=E2E Display\n"));
    const char* old = getenv("DISPLAY");
    const std::string saved = old ? old : "";
    setenv("DISPLAY", x.Display.c_str(), 1);
    app.Start({app.Out("up.txt").string()});
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("up.txt")); }, 60s)) << app.Stderr();
    const std::string exeName = app.Exe.filename().string();
    EXPECT_TRUE(pagelark::platform::TRegistryStore(app.Registry.string())
                    .ReadValue(pagelark::shared::TIEBrowserFix::kEmulationKey, exeName)
                    .has_value());
    EXPECT_FALSE(app.TmpDirEmpty());

    x.Kill();
    EXPECT_EQ(app.Wait(20s), 1) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty()) << Shell("ls -la " + app.TmpDir.string());
    pagelark::platform::TRegistryStore store(app.Registry.string());
    EXPECT_FALSE(store.ReadValue(pagelark::shared::TIEBrowserFix::kEmulationKey, exeName).has_value());
    EXPECT_FALSE(store.ReadValue(pagelark::shared::TIEBrowserFix::kGpuRenderingKey, exeName).has_value());
}

// The demo's zoom buttons step the zoom by ten percent (the level arrives as text).
TEST(HostCalls, TheDemoZoomButtonsStepByTenPercent) {
    std::ifstream in(std::string(PAGELARK_DEMO_SITE) + "/js/demo.js");
    std::stringstream demo;
    demo << in.rdbuf();
    TPackedApp app("zoom-app",
                   {{"js/demo.js", demo.str()},
                    {"index.html", ReportPage("window.addEventListener('load', function () {\n"
                                              "  zoom(10); var up = ext.appGetZoomLevel();\n"
                                              "  zoom(-10); zoom(-10);\n"
                                              "  report(up + ',' + ext.appGetZoomLevel());\n"
                                              "});",
                                              "<script src='js/demo.js'></script>")}},
                   Settings("AppTitle=E2E Zoom\n"));
    app.Start({app.Out("report.txt").string()});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("report.txt")); }, 60s)) << app.Stderr();
    EXPECT_EQ(ReadText(app.Out("report.txt")), "110,90");
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(20s), 128 + SIGTERM);
}

}  // namespace
