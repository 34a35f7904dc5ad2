#pragma once
// Which display backend GTK should use. On a Wayland session GTK 3 picks Wayland, where window
// positions, stay-on-top and tray icons silently do nothing; X11 through XWayland keeps them
// working. So X11 comes first whenever an X server is there, Wayland when there is none, and a
// GDK_BACKEND set by the user is left alone.
#include <string>

namespace pagelark::platform {

// The list for gdk_set_allowed_backends (called before GTK opens its display), or "" to leave
// GTK's own choice. Arguments are the environment values (nullptr when unset).
std::string PreferredGdkBackends(const char* gdkBackend, const char* display, const char* waylandDisplay);

}  // namespace pagelark::platform
