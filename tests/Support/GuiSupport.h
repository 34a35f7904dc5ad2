#pragma once
// Helpers for window tests: running the GTK loop until a condition holds, and driving the
// X server with xdotool from a second thread while a modal loop runs.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "Support/TestSupport.h"

namespace guitest {

inline void Pump(std::chrono::milliseconds atLeast = std::chrono::milliseconds(0)) {
    const auto end = std::chrono::steady_clock::now() + atLeast;
    do {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (atLeast.count()) g_usleep(5000);
    } while (std::chrono::steady_clock::now() < end);
}

inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Pump(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs the loop until nothing is ready to run (events, idle callbacks), for at most timeout;
// whether it got there.
inline bool PumpUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (gtk_events_pending()) {
        if (std::chrono::steady_clock::now() > end) return false;
        gtk_main_iteration_do(FALSE);
    }
    return true;
}

// Runs a shell command; true on exit status 0.
inline bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Quotes a text for the shell.
inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Whether a visible window with exactly this title exists.
inline bool WindowShown(const std::string& title) {
    return Sh("xdotool search --onlyvisible --name " + Quote("^" + title + "$") + " >/dev/null 2>&1");
}

// Waits for the window, activates it and types the text into it. Polled rather than
// "search --sync", which fails when a window goes away while xdotool looks at it.
inline bool TypeInto(const std::string& title, const std::string& text) {
    const std::string find = "xdotool search --onlyvisible --name " + Quote("^" + title + "$");
    pagelark::test::WaitFor([&] { return Sh(find + " >/dev/null 2>&1"); });
    return Sh(find + " windowactivate --sync >/dev/null 2>&1") && Sh("xdotool type --delay 30 -- " + Quote(text));
}

}  // namespace guitest
