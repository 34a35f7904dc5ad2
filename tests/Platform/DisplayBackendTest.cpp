/*
 * Runs PreferredGdkBackends over a table of environment settings: the X11-first list is expected
 * only when both display servers are named and no backend is chosen, otherwise an empty string.
 */
#include "Platform/DisplayBackend.h"

#include <gtest/gtest.h>

TEST(DisplayBackend, X11FirstWhenBothServersAreThereAndTheUserDecidesOtherwise) {
    using pagelark::platform::PreferredGdkBackends;
    // An empty gdkBackend or display must count the same as an unset one.
    struct Case {
        const char *gdkBackend, *display, *wayland, *expected;
    } cases[] = {
        {nullptr, ":0", "wayland-0", "x11,wayland"},
        {"", ":0", "wayland-0", "x11,wayland"},
        {"wayland", ":0", "wayland-0", ""},  // the user's override
        {nullptr, nullptr, "wayland-0", ""},
        {nullptr, "", "wayland-0", ""},
        {nullptr, ":0", nullptr, ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreferredGdkBackends(c.gdkBackend, c.display, c.wayland), c.expected)
            << (c.gdkBackend ? c.gdkBackend : "-") << " " << (c.display ? c.display : "-");
}
