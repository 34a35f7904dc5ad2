// The starter site of `pagelark init`, packed by `pagelark pack` with the real runtime, opens
// its window on a private X server and its script runs: it counts the visit in the registry
// store through window.external.
#include <gtest/gtest.h>

#include "Platform/RegistryStore.h"
#include "RuntimeSupport.h"

using namespace e2e;

TEST(InitSite, PacksAndRunsAtOnce) {
    TPackedApp app("my-app", {}, "");
    const fs::path site = app.Dir / "site";
    ASSERT_EQ(std::system((std::string(PAGELARK_TOOL) + " init " + site.string() + " >/dev/null").c_str()), 0);
    fs::remove(app.Exe);
    const std::string pack = std::string(PAGELARK_TOOL) + " pack " + site.string() + " -o " + app.Exe.string() +
                             " --config " + (site / "pl-config").string() + " --runtime " + PAGELARK_RUNTIME +
                             " >/dev/null";
    ASSERT_EQ(std::system(pack.c_str()), 0);

    app.Start();
    ASSERT_FALSE(app.WaitForWindow("My app").empty()) << app.Stderr();
    const auto visits = [&]() -> std::string {
        pagelark::platform::TRegistryStore store(app.Registry.string());
        auto value = store.ReadValue("Software\\MyApp", "Visits");
        return value ? value->Data : "";
    };
    EXPECT_TRUE(WaitFor([&] { return visits() == "1"; }, 30s)) << visits() << app.Stderr();
    app.Signal(SIGTERM);
    EXPECT_TRUE(app.Wait(20s).has_value());
}
