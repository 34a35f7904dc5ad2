// Program entry of a packaged application: GTK first (so start-up failures can be message
// boxes), then the application object, which owns every part of the program (GtkApp.h).
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Platform/DisplayBackend.h"
#include "Platform/GtkMessages.h"
#include "Runtime/FolderSite.h"
#include "Runtime/GtkApp.h"
#include "Runtime/ResStrings.h"

namespace {

// Becomes `command` (a site run from its folder starting again on changed settings): the same
// process, so the terminal, the process id and the exit code stay those the developer started.
int Restart(const std::vector<std::string>& command) {
    // GLib's handlers stay installed after their sources went; until the new program has its own,
    // a termination signal ends the process rather than being lost.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "pagelark: cannot start \"%s\" again: %s\n", argv[0], std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pagelark;
    // The application's command line as given, before GTK takes its options out of it: a restart
    // passes it on unchanged.
    const std::vector<std::string> appArgs(argv + std::min(argc, 1), argv + argc);
    // X11 through XWayland when both servers are there, so window positions, stay-on-top and
    // the tray keep working on a Wayland session; GDK_BACKEND still decides when set.
    const std::string backends = platform::PreferredGdkBackends(std::getenv("GDK_BACKEND"), std::getenv("DISPLAY"),
                                                                std::getenv("WAYLAND_DISPLAY"));
    if (!backends.empty()) gdk_set_allowed_backends(backends.c_str());
    // Without a display the start-up messages (missing archive) go to standard error.
    const bool haveDisplay = gtk_init_check(&argc, &argv);

    // Before the site units start, so no temporary file exists while the message is shown.
    if (!runtime::FolderRunRequested() && !runtime::RunningExeHasPackedSite()) {
        platform::ShowStartupError(runtime::kNoPackedSiteText);
        return 1;
    }

    const char* program = argc > 0 ? argv[0] : "pagelark-runtime";
    try {
        std::vector<std::string> restart;
        int exitCode = 0;
        {
            runtime::TApplication application;
            if (!haveDisplay) {
                std::fprintf(stderr, "%s: %s\n", program, runtime::kNoDisplayText);
                return 1;
            }
            exitCode = application.Run(argc, argv);
            restart = application.RestartCommand(appArgs);
        }
        return restart.empty() ? exitCode : Restart(restart);
    } catch (const runtime::EApplicationHalt& halt) {
        return halt.ExitCode;  // no site appended: the message has been shown
    } catch (const std::exception& error) {
        const int exitCode = runtime::ReportStartupFailure(program, error);
        if (haveDisplay) platform::ShowMessageBox(error.what(), platform::TMessageKind::Error);
        return exitCode;
    }
}
