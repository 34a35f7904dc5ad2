// The packed runtime end to end: real windows on a private X server, pages that report
// through window.external, keys and close buttons from xdotool.
#include <gtest/gtest.h>

#include "Platform/RegistryStore.h"
#include "RuntimeSupport.h"
#include "Shared/IEBrowserFix.h"

using namespace e2e;
using pagelark::platform::TRegistryStore;
using pagelark::shared::TIEBrowserFix;

namespace {

std::optional<uint32_t> FeatureValue(const TPackedApp& app, std::string_view key) {
    TRegistryStore store(app.Registry.string());
    auto value = store.ReadValue(key, app.Exe.filename().string());
    if (!value) return std::nullopt;
    return value->AsDWord();
}

std::string Geometry(const std::string& window) {
    return Shell("xdotool getwindowgeometry " + window + " | sed -n 's/.*Geometry: //p'");
}

TEST(Runtime, ServesTheSiteWithItsSettingsAndLeavesNothingBehind) {
    TPackedApp app("report-app",
                   {{"index.html", ReportPage("window.onload = function () {\n"
                                              "  report([ext.appIsRuntime(), ext.appParamCount(),\n"
                                              "          document.getElementById('t').textContent,\n"
                                              "          location.href].join('|'));\n"
                                              "};",
                                              "<!--template:part.html-->")},
                    {"part.html", "<script id='t' type='text/plain'>fragment</script>"}},
                   Settings("AppTitle=E2E Report\nAppEscapeClose=1\nAppWindowWidth=700\nAppWindowHeight=500\n"));
    app.Start({app.Out("report.txt").string(), "second arg"});
    const std::string window = app.WaitForWindow("E2E Report");
    ASSERT_FALSE(window.empty()) << app.Stderr();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("report.txt")); }, 30s)) << app.Stderr();
    EXPECT_EQ(ReadText(app.Out("report.txt")), "1|2|fragment|plk://site/index.html");
    EXPECT_EQ(Geometry(window), "700x500");
    EXPECT_EQ(FeatureValue(app, TIEBrowserFix::kEmulationKey), 11001u);
    EXPECT_EQ(FeatureValue(app, TIEBrowserFix::kGpuRenderingKey), 1u);
    EXPECT_FALSE(app.TmpDirEmpty());  // the archive copy while it runs

    Key(window, "Escape");  // no appCanClose: closes at once
    EXPECT_EQ(app.Wait(20s), 0) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty());
    EXPECT_EQ(FeatureValue(app, TIEBrowserFix::kEmulationKey), std::nullopt);
    EXPECT_EQ(FeatureValue(app, TIEBrowserFix::kGpuRenderingKey), std::nullopt);
    EXPECT_TRUE(TRegistryStore(app.Registry.string()).KeyExists(TIEBrowserFix::kEmulationKey));
}

// "IndexPage" names an archive entry as written, whatever the site's folder is called: the
// start address is escaped for the engine, escapes written in the setting keep working, and a
// query and fragment keep their meaning.
TEST(Runtime, AnIndexPageInAFolderWithSpacesAndAccentsOpens) {
    const std::string root = "My Notes caf\xC3\xA9";
    const struct {
        std::string indexPage;
        std::string reported;
    } cases[] = {
        {root + "/start page.html?x=1#top", "start page.html|?x=1|#top"},
        {"My%20Notes caf\xC3\xA9/start%20page.html", "start page.html||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.indexPage);
        TPackedApp app(
            "folder-app",
            {{"start page.html", ReportPage("window.onload = function () {\n"
                                            "  report([decodeURIComponent(location.pathname.split('/').pop()),\n"
                                            "          location.search, location.hash].join('|'));\n"
                                            "};")}},
            "\xEF\xBB\xBF[Pagelark]\nRootDirName=" + root + "\nIndexPage=" + c.indexPage + "\nAppTitle=E2E Folder\n",
            root);
        app.Start({app.Out("report.txt").string()});
        ASSERT_FALSE(app.WaitForWindow("E2E Folder").empty()) << app.Stderr();
        ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("report.txt")); }, 30s)) << app.Stderr();
        EXPECT_EQ(ReadText(app.Out("report.txt")), c.reported);
        app.Signal(SIGTERM);
        EXPECT_TRUE(app.Wait(20s).has_value());
    }
}

TEST(Runtime, AppCanCloseVetoesEscapeAndTheCloseButtonUntilItAgrees) {
    // Each question is counted in a file; the page agrees once the test creates "allow".
    TPackedApp app(
        "veto-app",
        {{"index.html", ReportPage("var asked = 0;\n"
                                   "window.onload = function () { report('0:loaded'); };\n"
                                   "function appCanClose(x) {\n"
                                   "  asked++;\n"
                                   "  ext.appWriteFile(ext.appParamStr(1), asked + ':' + x + ':' + typeof x);\n"
                                   "  return ext.appFileExists(ext.appParamStr(2)) === 1;\n"
                                   "}")}},
        Settings("AppTitle=E2E Veto\nAppEscapeClose=1\n"));
    const fs::path allow = app.Out("allow");
    app.Start({app.Out("asked.txt").string(), allow.string()});
    const std::string window = app.WaitForWindow("E2E Veto");
    ASSERT_FALSE(window.empty()) << app.Stderr();
    ASSERT_TRUE(WaitFor([&] { return ReadText(app.Out("asked.txt")) == "0:loaded"; }, 30s)) << app.Stderr();

    // Each refusal is shown to have kept the window by the next question being asked at all.
    Key(window, "Escape");
    ASSERT_TRUE(WaitFor([&] { return ReadText(app.Out("asked.txt")) == "1:0:number"; }, 15s))
        << ReadText(app.Out("asked.txt"));

    Key(window, "alt+F4");  // the window manager's close request
    ASSERT_TRUE(WaitFor([&] { return ReadText(app.Out("asked.txt")).rfind("2:", 0) == 0; }, 15s))
        << ReadText(app.Out("asked.txt")) << app.Stderr();

    std::ofstream(allow) << "yes";
    Key(window, "alt+F4");
    EXPECT_EQ(app.Wait(20s), 0) << app.Stderr();
    EXPECT_EQ(ReadText(app.Out("asked.txt")).substr(0, 2), "3:");
    EXPECT_TRUE(app.TmpDirEmpty());
}

TEST(Runtime, EscapeDoesNothingUnlessEnabledAndSignalsEndInOrder) {
    TPackedApp app("escape-app",
                   {{"index.html", ReportPage("var keys = [];\n"
                                              "window.onload = function () { report('up'); };\n"
                                              "addEventListener('keydown', function (e) {\n"
                                              "  keys.push(e.key); report(keys.join(' '));\n"
                                              "});")}},
                   Settings("AppTitle=E2E Escape\n"));
    app.Start({app.Out("up.txt").string()});
    const std::string window = app.WaitForWindow("E2E Escape");
    ASSERT_FALSE(window.empty()) << app.Stderr();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("up.txt")); }, 30s));
    // Escape goes on to the page, and a key after it finds the window still open.
    Key(window, "Escape");
    Key(window, "a");
    EXPECT_TRUE(WaitFor([&] { return ReadText(app.Out("up.txt")) == "Escape a"; }, 15s))
        << ReadText(app.Out("up.txt")) << app.Stderr();

    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(20s), 128 + SIGTERM) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty());
    EXPECT_EQ(FeatureValue(app, TIEBrowserFix::kEmulationKey), std::nullopt);
}

TEST(Runtime, PasswordPromptGuardsTheSite) {
    const std::map<std::string, std::string> site{{"index.html", ReportPage("report('served');")}};
    const std::string config = Settings("AppTitle=E2E Locked\nAppPassword=Se cret\n");

    {  // wrong letter case refused, then the exact text opens the site
        TPackedApp app("locked-app", site, config);
        app.Start({app.Out("served.txt").string()});
        const std::string prompt = app.WaitForWindow("E2E Locked");
        ASSERT_FALSE(prompt.empty()) << app.Stderr();
        Retype(prompt, "SE CRET");
        EXPECT_FALSE(WaitFor([&] { return fs::exists(app.Out("served.txt")); }, 1500ms));
        EXPECT_EQ(app.WaitForWindow("E2E Locked", 5), prompt);  // still asking
        // A key lost by a busy X server leaves the prompt waiting; type the text again then.
        bool served = false;
        for (int attempt = 0; attempt < 3 && !served; ++attempt) {
            if (app.WaitForWindow("E2E Locked", 5) == prompt) Retype(prompt, "Se cret");
            served = WaitFor([&] { return fs::exists(app.Out("served.txt")); }, 10s);
        }
        EXPECT_TRUE(served) << app.Stderr();
        app.Signal(SIGTERM);
        EXPECT_TRUE(app.Wait(20s).has_value());
        EXPECT_TRUE(app.TmpDirEmpty());
    }
    {  // the prompt closed: exit 0, nothing served, nothing left behind
        TPackedApp app("locked-app", site, config);
        app.Start({app.Out("served.txt").string()});
        const std::string prompt = app.WaitForWindow("E2E Locked");
        ASSERT_FALSE(prompt.empty()) << app.Stderr();
        Key(prompt, "alt+F4");
        EXPECT_EQ(app.Wait(20s), 0) << app.Stderr();
        EXPECT_FALSE(fs::exists(app.Out("served.txt")));
        EXPECT_TRUE(app.TmpDirEmpty());
        EXPECT_EQ(FeatureValue(app, TIEBrowserFix::kEmulationKey), std::nullopt);
    }
    {  // Ctrl+C in the terminal while the prompt waits: the prompt's own loop ends in order
        TPackedApp app("locked-app", site, config);
        app.Start({app.Out("served.txt").string()});
        ASSERT_FALSE(app.WaitForWindow("E2E Locked").empty()) << app.Stderr();
        app.Signal(SIGINT);
        EXPECT_EQ(app.Wait(20s), 128 + SIGINT) << app.Stderr();
        EXPECT_FALSE(fs::exists(app.Out("served.txt")));
        EXPECT_TRUE(app.TmpDirEmpty());
        EXPECT_EQ(FeatureValue(app, TIEBrowserFix::kEmulationKey), std::nullopt);
    }
}

// A linked file of an "ExtractFileExts" type asks where to save it: cancelled, nothing is
// written; answered, the archive's bytes land in the chosen file.
TEST(Runtime, LinkedFileOfAnExtractTypeIsSavedWhereTheUserSays) {
    const std::string data("PK\x03\x04 not really a zip \x00\x01\x02", 26);
    TPackedApp app("save-app",
                   {{"index.html", ReportPage("function fetchIt() { location.href = 'files/data.zip'; }\n"
                                              "window.onload = function () { report('up'); fetchIt(); };\n"
                                              "document.onkeydown = fetchIt;")},
                    {"files/data.zip", data}},
                   Settings("AppTitle=E2E Save\nExtractFileExts=zip\n"));
    const fs::path saved = app.Out("saved.zip");
    app.Start({app.Out("up.txt").string()});
    const std::string window = app.WaitForWindow("E2E Save");
    ASSERT_FALSE(window.empty()) << app.Stderr();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(app.Out("up.txt")); }, 30s)) << app.Stderr();

    std::string dialog = app.WaitForWindow("Save As");
    ASSERT_FALSE(dialog.empty()) << app.Stderr();
    Key(dialog, "Escape");
    EXPECT_TRUE(WaitFor([&] { return app.WaitForWindow("Save As", 1).empty(); }, 10s));
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_TRUE(app.Running());

    Key(window, "space");
    dialog = app.WaitForWindow("Save As");
    ASSERT_FALSE(dialog.empty()) << app.Stderr();
    Shell("xdotool windowactivate --sync " + dialog +
          " >/dev/null 2>&1; xdotool key --clearmodifiers ctrl+a; "
          "xdotool type --delay 20 '" +
          saved.string() + "'");
    // The name field completes the path as it is typed, looking the folders up in the
    // background; a Return that comes while its list of matches is still up closes the list,
    // not the dialog. The user then presses it again, as a test does, a few times at most.
    auto saving = [&] { return fs::exists(saved) || app.WaitForWindow("Save As", 0).empty(); };
    for (int press = 0; press < 5 && !saving(); ++press) {
        Key(dialog, "Return");
        WaitFor(saving, 2s);
    }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(saved) && fs::file_size(saved) == data.size(); }, 15s)) << app.Stderr();
    EXPECT_EQ(pagelark::test::ReadBytes(saved), data);
    EXPECT_TRUE(app.Running());
    app.Signal(SIGTERM);
    EXPECT_TRUE(app.Wait(20s).has_value());
    EXPECT_TRUE(app.TmpDirEmpty());
}

// The prompt is a window of the application's own, so it shows the theme.
TEST(Runtime, ThemeRestylesTheApplicationsWindows) {
    // The colour of the prompt's ground once the prompt is painted: once it is the expected
    // one, or, with none expected, once three pictures in a row agree ("" if neither comes).
    auto promptColour = [](const std::string& theme, const std::string& expected) {
        TPackedApp app("theme-app", {{"index.html", ReportPage("")}},
                       Settings("AppTitle=E2E Theme\nAppPassword=x\nAppTheme=" + theme + "\n"));
        app.Start();
        const std::string prompt = app.WaitForWindow("E2E Theme");
        if (prompt.empty()) {
            ADD_FAILURE() << "no prompt: " << app.Stderr();
            app.Kill();
            return std::string();
        }
        const fs::path shot = app.Dir / "prompt.png";
        std::string colour, last;
        int same = 0;
        const bool painted = WaitFor(
            [&] {
                Shell("import -window " + prompt + " " + shot.string());
                colour = Shell("convert " + shot.string() + " -format '%[hex:p{3,50}]' info:").substr(0, 6);
                if (!expected.empty()) return colour == expected;
                same = !colour.empty() && colour == last ? same + 1 : 0;
                last = colour;
                return same >= 2;
            },
            30s);
        app.Kill();
        return painted ? colour : std::string();
    };
    const std::string desktop = promptColour("Windows", "");
    const std::string carbon = promptColour("carbon", "262626");
    EXPECT_EQ(carbon, "262626");
    EXPECT_FALSE(desktop.empty());
    EXPECT_NE(desktop, carbon);
}

TEST(Runtime, WindowStyleSettingsShapeTheMainWindow) {
    const struct {
        const char* settings;
        const char* geometry;
    } cases[] = {
        {"AppWindowWidth=640\nAppWindowHeight=480\nAppWindowMaxHeight=400\n", "640x400"},
        {"AppWindowWidth=200\nAppWindowHeight=100\nAppWindowMinWidth=100\n", "200x200"},
        {"AppWindowStyle=1\nAppWindowMaxWidth=300\nAppBorderStyle=3\n", "1280x1024"},
    };
    for (const auto& c : cases) {
        TPackedApp app("style-app", {{"index.html", ReportPage("")}},
                       Settings(std::string("AppTitle=E2E Style\n") + c.settings));
        app.Start();
        const std::string window = app.WaitForWindow("E2E Style");
        ASSERT_FALSE(window.empty()) << app.Stderr();
        EXPECT_TRUE(WaitFor([&] { return Geometry(window) == c.geometry; }, 5s))
            << c.settings << " gave " << Geometry(window);
        app.Signal(SIGTERM);
        EXPECT_TRUE(app.Wait(20s).has_value());
    }
}

// Without a site the runtime cannot do anything: it says so (an Error box with one OK
// button, or standard error without a display) and ends with 1, leaving nothing behind.
TEST(Runtime, ARuntimeWithoutASiteSaysSoAndEndsWithOne) {
    TPackedApp app("plain-app", {}, "");
    fs::copy_file(PAGELARK_RUNTIME, app.Exe, fs::copy_options::overwrite_existing);
    app.Start({}, /*withDisplay=*/false);
    EXPECT_EQ(app.Wait(20s), 1);
    EXPECT_EQ(app.Stderr(), "Error: This program contains no packed site.");
    EXPECT_TRUE(app.TmpDirEmpty());

    app.Start();
    const std::string box = app.WaitForWindow("Error");
    ASSERT_FALSE(box.empty()) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty());  // while the message is shown
    Key(box, "Return");              // the one button
    EXPECT_EQ(app.Wait(20s), 1) << app.Stderr();
    EXPECT_TRUE(app.TmpDirEmpty());
}

}  // namespace
