// Program entry of a packaged application: GTK first (so start-up failures can be message
// boxes), then the application object, which owns every part of the program (GtkApp.h).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "Platform/DisplayBackend.h"
#include "Platform/GtkMessages.h"
#include "Runtime/FolderSite.h"
#include "Runtime/GtkApp.h"
#include "Runtime/ResStrings.h"

int main(int argc, char** argv) {
    using namespace pagelark;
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
        runtime::TApplication application;
        if (!haveDisplay) {
            std::fprintf(stderr, "%s: %s\n", program, runtime::kNoDisplayText);
            return 1;
        }
        return application.Run(argc, argv);
    } catch (const runtime::EApplicationHalt& halt) {
        return halt.ExitCode;  // no site appended: the message has been shown
    } catch (const std::exception& error) {
        const int exitCode = runtime::ReportStartupFailure(program, error);
        if (haveDisplay) platform::ShowMessageBox(error.what(), platform::TMessageKind::Error);
        return exitCode;
    }
}
