// The packed runtime on a Wayland session, played by Weston's headless backend: X11 through
// XWayland when Weston offers an X server (so the window settings reach the window manager),
// Wayland when it does not, and GDK_BACKEND over both. Weston is started here, with a runtime
// folder and socket of its own, so this test needs no display from outside.
//
// Which backend the app took is seen from outside: on X11 its window is on XWayland's server
// (xdotool finds it by title); on Wayland the app's own protocol trace (WAYLAND_DEBUG=client on
// its standard error) shows GTK giving its toplevel the title.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "RuntimeSupport.h"

using namespace e2e;

namespace {

// A Weston on the headless backend, in a process group of its own so that its helpers
// (XWayland, the shell's clients) end with it.
class TWeston {
public:
    TWeston(const fs::path& dir, bool xwayland) : FRuntimeDir(dir / "runtime"), FLog(dir / "weston.log") {
        fs::create_directories(FRuntimeDir);
        fs::permissions(FRuntimeDir, fs::perms::owner_all, fs::perm_options::replace);
        FSocket = "pagelark-wl-" + std::to_string(::getpid());
        std::vector<std::string> args = {
            "weston",      "--backend=headless-backend.so", "--socket=" + FSocket, "--idle-time=0",
            "--no-config", "--log=" + FLog.string()};
        if (xwayland) args.push_back("--xwayland");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string runtimeDir = FRuntimeDir.string();
        FPid = fork();
        if (FPid == 0) {
            setpgid(0, 0);
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (FPid > 0) setpgid(FPid, FPid);  // either side may run first

        // Ready once its socket is there; with XWayland, once it has said which X display it
        // listens on (XWayland itself starts on the first X client).
        const bool ready = WaitFor(
            [&] {
                if (!Running()) return true;
                if (!fs::exists(FRuntimeDir / FSocket)) return false;
                if (!xwayland) return true;
                std::smatch m;
                const std::string log = pagelark::test::ReadBytes(FLog);
                if (!std::regex_search(log, m, std::regex("xserver listening on display (:[0-9]+)"))) return false;
                FDisplay = m[1];
                return true;
            },
            30s);
        if (!Running())
            FError = "weston ended at start-up (status " + std::to_string(FStatus) + "): " + Log();
        else if (!ready)
            FError = "weston was not ready within 30 s: " + Log();
    }
    ~TWeston() {
        if (FPid <= 0) return;
        kill(-FPid, SIGTERM);
        if (!WaitFor([&] { return !Running(); }, 10s)) {
            kill(-FPid, SIGKILL);
            WaitFor([&] { return !Running(); }, 10s);
        }
    }
    TWeston(const TWeston&) = delete;
    TWeston& operator=(const TWeston&) = delete;

    // Why it cannot serve ("" when it can).
    const std::string& Error() const { return FError; }
    const fs::path& RuntimeDir() const { return FRuntimeDir; }
    const std::string& Socket() const { return FSocket; }
    const std::string& XDisplay() const { return FDisplay; }  // "" without XWayland
    std::string Log() const { return fs::exists(FLog) ? pagelark::test::ReadBytes(FLog) : "(no log)"; }

private:
    bool Running() {
        if (FPid <= 0) return false;
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            FPid = -1;
            return false;
        }
        return true;
    }

    fs::path FRuntimeDir, FLog;
    std::string FSocket, FDisplay, FError;
    pid_t FPid = -1;
    int FStatus = 0;
};

bool HaveProgram(const std::string& name) { return std::system(("command -v " + name + " >/dev/null").c_str()) == 0; }

void SetOrUnset(const char* name, const std::string& value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

TEST(WaylandSession, BackendFollowsTheServersThereAndTheUsersChoice) {
    if (!HaveProgram("weston")) GTEST_SKIP() << "weston is not installed (Debian package weston)";
    if (!HaveProgram("Xwayland")) GTEST_SKIP() << "Xwayland is not installed (Debian package xwayland)";
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to start for every app

    struct Case {
        const char* name;
        bool xwayland;           // Weston offers an X server
        std::string gdkBackend;  // the user's GDK_BACKEND ("" unset)
        bool expectX11;
    } cases[] = {
        {"both servers", true, "", true},
        {"Wayland alone", false, "", false},
        {"both servers, GDK_BACKEND=wayland", true, "wayland", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string title = std::string("Weston ") + (c.expectX11 ? "X11" : "Wayland");
        TPackedApp app("wayland-app",
                       {{"index.html", ReportPage("window.onload = function () { report('loaded'); };")}},
                       Settings("AppTitle=" + title +
                                "\nAppWindowWidth=640\nAppWindowHeight=480\n"
                                "AppWindowMinWidth=400\nAppWindowMinHeight=300\n"));
        TWeston weston(app.Dir, c.xwayland);
        if (!weston.Error().empty()) GTEST_SKIP() << "Weston's headless backend cannot run here: " << weston.Error();
        ASSERT_EQ(c.xwayland, !weston.XDisplay().empty());

        // The app's session: Weston's runtime folder and socket, its X display if any, and its
        // own data folders.
        setenv("XDG_RUNTIME_DIR", weston.RuntimeDir().c_str(), 1);
        setenv("WAYLAND_DISPLAY", weston.Socket().c_str(), 1);
        SetOrUnset("DISPLAY", weston.XDisplay());
        SetOrUnset("GDK_BACKEND", c.gdkBackend);
        for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            setenv(var, (app.Dir / "home" / var).c_str(), 1);
        setenv("WAYLAND_DEBUG", "client", 1);
        app.Start({app.Out("report.txt").string()});
        unsetenv("WAYLAND_DEBUG");  // not for xdotool and xprop

        ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("report.txt")); }, 60s))
            << app.Stderr().substr(0, 4000) << "\nweston: " << weston.Log();
        EXPECT_EQ(ReadText(app.Out("report.txt")), "loaded");
        // The window is shown once its page has loaded, so its Wayland toplevel may come a moment
        // after the page's report.
        const auto waylandToplevel = [&] {
            return app.Stderr().find(".set_title(\"" + title + "\")") != std::string::npos;
        };
        if (!c.expectX11) { EXPECT_TRUE(WaitFor(waylandToplevel, 30s)) << app.Stderr().substr(0, 4000); }

        if (c.expectX11) {
            const std::string window = app.WaitForWindow(title);
            ASSERT_FALSE(window.empty()) << "no X11 window \"" << title << "\" on " << weston.XDisplay();
            EXPECT_FALSE(waylandToplevel());
            EXPECT_EQ(Shell("xdotool getwindowgeometry " + window + " | sed -n 's/.*Geometry: //p'"), "640x480");
            // Weston's X window manager keeps no stay-on-top state, so the size limits stand for
            // the settings the window manager is told.
            EXPECT_NE(Shell("xprop -id " + window + " WM_NORMAL_HINTS").find("minimum size: 400 by 300"),
                      std::string::npos);
        } else if (!weston.XDisplay().empty()) {
            // The page has loaded in a shown window: none of that title is on the X server.
            EXPECT_EQ(Shell("xdotool search --name '^" + title + "$' 2>/dev/null"), "");
        }

        app.Kill();
        for (const char* var : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DISPLAY", "GDK_BACKEND"}) unsetenv(var);
    }
}

}  // namespace
