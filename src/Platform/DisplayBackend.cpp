#include "Platform/DisplayBackend.h"

namespace pagelark::platform {

std::string PreferredGdkBackends(const char* gdkBackend, const char* display, const char* waylandDisplay) {
    if (gdkBackend && *gdkBackend) return {};  // the user's choice
    const bool x11 = display && *display;
    const bool wayland = waylandDisplay && *waylandDisplay;
    if (x11 && wayland) return "x11,wayland";
    return {};  // one server or none: GTK finds it (or says there is no display)
}

}  // namespace pagelark::platform
