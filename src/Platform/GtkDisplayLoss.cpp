/*
 * Runs a callback when the X connection breaks and then ends the process, by replacing Xlib's I/O
 * error handler with one that returns and hanging the callback on the display's exit handler.
 */
#include "Platform/GtkDisplayLoss.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>

namespace pagelark::platform {
namespace {

// Xlib calls the display's exit handler once this returns.
int ReturnFromIOError(Display*) { return 0; }

void ExitAfterIOError(Display*, void* onLost) {
    std::fprintf(stderr, "The connection to the display was lost; the application ends.\n");
    std::fflush(stderr);
    (*static_cast<std::function<void()>*>(onLost))();
    _exit(1);
}

}  // namespace

TDisplayLossHandler::TDisplayLossHandler(std::function<void()> onLost) : FOnLost(std::move(onLost)) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    FDisplay = GDK_DISPLAY_XDISPLAY(display);
    FPreviousHandler = XSetIOErrorHandler(ReturnFromIOError);
    // Xlib keeps the address of FOnLost, so this object must stay in place until the destructor
    // withdraws it.
    XSetIOErrorExitHandler(FDisplay, ExitAfterIOError, &FOnLost);
}

TDisplayLossHandler::~TDisplayLossHandler() {
    if (!FDisplay) return;
    XSetIOErrorExitHandler(FDisplay, nullptr, nullptr);
    XSetIOErrorHandler(FPreviousHandler);
}

}  // namespace pagelark::platform
