// The app's identity and icon in the running runtime: storage that follows the identity, not
// the executable's name, the window icon read back from the X server, and one instance per
// identity on the session bus run-under-x.sh gives the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "RuntimeSupport.h"

using namespace e2e;

namespace {

// The _NET_WM_ICON property as hexadecimal numbers: width, height, ARGB pixels, next icon...
std::string WindowIcon(const std::string& window) {
    // `32x` prints the values as 32-bit hexadecimal numbers, and `$0+` prints all of them from the
    // first on, after a single ` = `.
    return Shell("xprop -id " + window + " -f _NET_WM_ICON 32x ' = $0+' _NET_WM_ICON");
}

// Two runs share one data folder. The page reports what it found in localStorage and then stores a
// value, so the first run must say `empty` and the second, under another file name, `stored`.
TEST(AppIdentity, RenamedAppKeepsItsLocalStorage) {
    TPackedApp app("notes",
                   {{"index.html", ReportPage("window.onload = function () {\n"
                                              "  var was = localStorage.getItem('v');\n"
                                              "  localStorage.setItem('v', 'stored');\n"
                                              "  report(was === null ? 'empty' : was);\n"
                                              "};")}},
                   Settings("AppTitle=Identity\nAppEscapeClose=1\nAppId=org.example.Notes\n"));
    ::setenv("XDG_DATA_HOME", (app.Dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (app.Dir / "cache").c_str(), 1);
    for (const char* expected : {"empty", "stored"}) {
        // Without this the second pass would find the report of the first and not wait for its
        // own.
        fs::remove(app.Out("report.txt"));
        app.Start({app.Out("report.txt").string()});
        const std::string window = app.WaitForWindow("Identity");
        ASSERT_FALSE(window.empty()) << app.Stderr();
        ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("report.txt")); }, 30s)) << app.Stderr();
        EXPECT_EQ(ReadText(app.Out("report.txt")), expected);
        Key(window, "Escape");
        // `AppEscapeClose=1` makes Escape end the app. The wait keeps the two runs from
        // overlapping.
        ASSERT_EQ(app.Wait(20s), 0) << app.Stderr();
        // The next start is a newer download under another name.
        const fs::path renamed = app.Dir / "notes-1.1";
        // The second pass renames the file to the name it already has, which changes nothing.
        fs::rename(app.Exe, renamed);
        app.Exe = renamed;
    }
    EXPECT_TRUE(fs::is_directory(app.Dir / "data/pagelark/org.example.Notes"));
}

TEST(AppIdentity, WindowShowsTheAppIconOrPagelarksOwn) {
    if (Shell("command -v convert").empty()) GTEST_SKIP() << "imagemagick missing";
    // The picture travels as base64 because its bytes include zeros and line feeds, which text
    // handling may not preserve.
    const std::string png = Shell("convert -size 32x32 xc:'#ff0000' png:- | base64 -w0");
    std::string bytes;
    {
        FILE* p = popen(("echo " + png + " | base64 -d").c_str(), "r");
        char buf[4096];
        // Appending by count keeps the zero bytes of the picture.
        for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) bytes.append(buf, n);
        if (p) pclose(p);
    }
    // A PNG file starts with the byte 0x89 followed by these three letters, so this stops the test
    // if the decoding failed.
    ASSERT_EQ(bytes.substr(1, 3), "PNG");
    struct Case {
        // `expected` begins at the equals sign, which ties it to the first icon: 0x20 is 32 pixels
        // each way and 0xffff0000 an opaque red pixel, while 0x80 is 128.
        std::string icon, expected;
    } cases[] = {
        {"AppIcon=site/red.png\n", "= 0x20, 0x20, 0xffff0000, 0xffff0000,"},
        {"AppIcon=site/index.html\n", "= 0x80, 0x80,"},  // not a picture: Pagelark's icon
        {"", "= 0x80, 0x80,"},
    };
    for (const auto& c : cases) {
        TPackedApp app("icon-app", {{"index.html", "<p>icon</p>"}, {"red.png", bytes}},
                       Settings("AppTitle=Icon App\n" + c.icon));
        app.Start();
        const std::string window = app.WaitForWindow("Icon App");
        ASSERT_FALSE(window.empty()) << app.Stderr();
        const std::string icon = WindowIcon(window);
        EXPECT_NE(icon.find(c.expected), std::string::npos) << c.icon << icon.substr(0, 200);
    }
}

// Two copies of the same app (same "AppId") stand for two launches of it; the first reports its
// start in report.txt and what later launches hand it in report.txt.args.
TEST(AppIdentity, SecondLaunchHandsItsArgumentsToTheRunningInstance) {
    const std::string page = ReportPage(
        "function appOnSecondInstance(args) {\n"
        "  ext.appWriteFile(ext.appParamStr(1) + '.args', JSON.stringify(args));\n"
        "}\n"
        "window.onload = function () { report('up'); };");
    for (const bool single : {true, false}) {
        SCOPED_TRACE(single ? "AppSingleInstance=1" : "without AppSingleInstance");
        // Both copies are packed with this one string and so share the identity. The process id in
        // it keeps other test processes running at the same time out of it.
        const std::string settings = Settings("AppTitle=Single\nAppEscapeClose=1\nAppId=org.example.Single" +
                                              std::to_string(::getpid()) + (single ? "\nAppSingleInstance=1\n" : "\n"));
        TPackedApp first("single", {{"index.html", page}}, settings);
        TPackedApp second("single", {{"index.html", page}}, settings);
        first.Start({first.Out("report.txt").string()});
        const std::string window = first.WaitForWindow("Single");
        ASSERT_FALSE(window.empty()) << first.Stderr();
        // The report shows that the first page has loaded, and with it the function that receives
        // the arguments, before the second copy starts.
        ASSERT_TRUE(WaitFor([&] { return fs::exists(first.Out("report.txt")); }, 30s)) << first.Stderr();
        Shell("xdotool windowminimize --sync " + window);
        const auto hidden = [&] {
            return Shell("xprop -id " + window + " _NET_WM_STATE").find("HIDDEN") != std::string::npos;
        };
        // The minimised state must be seen first, or the later check that the window is no longer
        // hidden could pass without it having been raised.
        ASSERT_TRUE(WaitFor(hidden, 10s));

        // The arguments try what is easily damaged on the way: a space, quotes, a backslash at the
        // end and a letter of two UTF-8 bytes.
        second.Start({second.Out("report.txt").string(), "two words", "say \"hi\"\\", "caf\xC3\xA9"});
        if (single) {
            EXPECT_EQ(second.Wait(20s), 0) << second.Stderr();
            ASSERT_TRUE(WaitFor([&] { return fs::exists(first.Out("report.txt.args")); }, 20s)) << first.Stderr();
            // The list starts with the report path, so the program's own name is not handed over.
            // JSON escapes the third argument, `say "hi"\`, as `say \"hi\"\\`.
            EXPECT_EQ(
                ReadText(first.Out("report.txt.args")),
                "[\"" + second.Out("report.txt").string() + "\",\"two words\",\"say \\\"hi\\\"\\\\\",\"caf\xC3\xA9\"]");
            EXPECT_TRUE(WaitFor([&] { return !hidden(); }, 10s)) << "the running window was not raised";
        } else {
            EXPECT_TRUE(WaitFor([&] { return fs::exists(second.Out("report.txt")); }, 30s)) << second.Stderr();
            EXPECT_TRUE(second.Running());
            // Looked at after the second copy has reported its own start, so a handover during its
            // launch has had time to show.
            EXPECT_FALSE(fs::exists(first.Out("report.txt.args")));
        }
        EXPECT_TRUE(first.Running());
    }
}

}  // namespace
