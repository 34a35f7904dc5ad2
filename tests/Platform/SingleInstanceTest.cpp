// One instance per app identity: a later launch hands its arguments to the first over a private
// session bus. The later launches are this test program again, running the helper test below.
#include "Platform/SingleInstance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>

using pagelark::platform::SecondInstanceScript;
using pagelark::platform::TSingleInstance;

namespace {

constexpr char kHelperMode[] = "PAGELARK_SINGLE_INSTANCE_HELPER";  // "second" or "alone"
constexpr char kHelperId[] = "PAGELARK_SINGLE_INSTANCE_ID";
constexpr char kHelperArgs[] = "PAGELARK_SINGLE_INSTANCE_ARGS";  // one argument a line

struct TObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Runs the helper test in a child process with the given environment additions.
std::unique_ptr<GSubprocess, TObjectUnref> StartHelper(const std::vector<std::pair<std::string, std::string>>& env) {
    std::unique_ptr<GSubprocessLauncher, TObjectUnref> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    for (const auto& [name, value] : env)
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawn(launcher.get(), &error, "/proc/self/exe",
                                                       "--gtest_filter=SingleInstance.Helper", nullptr);
    if (error) g_error_free(error);
    return std::unique_ptr<GSubprocess, TObjectUnref>(process);
}

// Exit status of a child once it ended within the bound; the main context runs meanwhile, so
// the first instance answers the later one.
std::optional<int> WaitForExit(GSubprocess* process, std::chrono::seconds bound) {
    bool ended = false;
    g_subprocess_wait_async(
        process, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &ended);
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ended && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(5000), 0);
    if (!ended) {
        g_subprocess_force_exit(process);
        while (!ended) g_main_context_iteration(nullptr, TRUE);
        return std::nullopt;
    }
    return g_subprocess_get_if_exited(process) ? std::optional<int>(g_subprocess_get_exit_status(process))
                                               : std::optional<int>(-1);
}

// A session bus of the test's own, for as long as it lives.
class TPrivateBus {
public:
    TPrivateBus() {
        GError* error = nullptr;
        FDaemon.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                                       "--print-address=1", nullptr));
        if (error) g_error_free(error);
        if (!FDaemon) return;
        std::unique_ptr<GDataInputStream, TObjectUnref> out(
            g_data_input_stream_new(g_subprocess_get_stdout_pipe(FDaemon.get())));
        gchar* line = g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr);
        if (line) Address = line;
        g_free(line);
    }
    ~TPrivateBus() {
        if (!FDaemon) return;
        g_subprocess_send_signal(FDaemon.get(), SIGTERM);
        g_subprocess_wait(FDaemon.get(), nullptr, nullptr);
    }
    std::string Address;

private:
    std::unique_ptr<GSubprocess, TObjectUnref> FDaemon;
};

}  // namespace

TEST(SingleInstance, ScriptPassesTheArgumentsAsStrings) {
    EXPECT_EQ(SecondInstanceScript({}), "if (typeof appOnSecondInstance === 'function') appOnSecondInstance([]);");
    EXPECT_EQ(SecondInstanceScript({"a b", "say \"hi\"\\", "line\nnext", "\x01", "caf\xC3\xA9", "\xE2\x80\xA8"}),
              "if (typeof appOnSecondInstance === 'function') appOnSecondInstance("
              "[\"a b\",\"say \\\"hi\\\"\\\\\",\"line\\nnext\",\"\\u0001\",\"caf\xC3\xA9\",\"\\u2028\"]);");
}

// Not a test of its own: the later launch started by the tests below.
TEST(SingleInstance, Helper) {
    const char* mode = std::getenv(kHelperMode);
    if (!mode) GTEST_SKIP() << "run by the other tests";
    std::vector<std::string> args = {"app"};
    std::istringstream lines(std::getenv(kHelperArgs) ? std::getenv(kHelperArgs) : "");
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    TSingleInstance instance(std::getenv(kHelperId), [](const std::vector<std::string>&) {});
    const bool first = instance.Claim(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(first, std::string(mode) == "alone");
}

TEST(SingleInstance, LaterLaunchHandsItsArgumentsToTheFirstAndEnds) {
    TPrivateBus bus;
    if (bus.Address.empty()) GTEST_SKIP() << "no dbus-daemon";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address.c_str(), 1);
    const std::string id = "org.pagelark.Test.Instance" + std::to_string(::getpid());
    std::vector<std::vector<std::string>> received;
    TSingleInstance first(id, [&](const std::vector<std::string>& args) { received.push_back(args); });
    std::string program = "app";
    char* argv[] = {program.data(), nullptr};
    ASSERT_TRUE(first.Claim(1, argv));

    auto second = StartHelper({{kHelperMode, "second"}, {kHelperId, id}, {kHelperArgs, "one\ntwo words\n--help"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(WaitForExit(second.get(), std::chrono::seconds(20)), 0);
    EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"one", "two words", "--help"}}));

    // Another identity is another app; no bus at all means running alone.
    auto other = StartHelper({{kHelperMode, "alone"}, {kHelperId, id + "b"}});
    EXPECT_EQ(WaitForExit(other.get(), std::chrono::seconds(20)), 0);
    auto noBus = StartHelper(
        {{kHelperMode, "alone"}, {kHelperId, id}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    EXPECT_EQ(WaitForExit(noBus.get(), std::chrono::seconds(20)), 0);
    EXPECT_EQ(received.size(), 1u);
}
