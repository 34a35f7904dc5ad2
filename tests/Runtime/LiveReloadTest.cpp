// What a change under a site run from its folder leads to, and when.
#include "Runtime/LiveReload.h"

#include <gtest/gtest.h>

namespace {

using namespace pagelark;
using namespace std::chrono_literals;
using platform::TFileChange;
using platform::TFileChangeKind;
using runtime::TLiveReload;

const TLiveReload::TClock::time_point t0{};

TEST(LiveReload, EachChangeMeansAReloadARestartOrNothing) {
    struct Case {
        TFileChange change;
        const char* settingsFile;
        int expected;  // 0 nothing, 1 reload, 2 restart
    };
    const char* own = "/w/site/pl-config";
    const char* given = "/w/other.ini";
    const Case cases[] = {
        {{TFileChangeKind::Changed, "/w/site/index.html", ""}, own, 1},
        {{TFileChangeKind::Created, "/w/site/a/b/c/deep.css", ""}, own, 1},
        {{TFileChangeKind::Deleted, "/w/site/gone.js", ""}, own, 1},
        {{TFileChangeKind::Created, "/w/site/newfolder", ""}, own, 1},
        {{TFileChangeKind::Changed, own, ""}, own, 2},
        // Saved by writing a scratch file and renaming it onto the real name.
        {{TFileChangeKind::Renamed, "/w/site/.goutputstream-X1", own}, own, 2},
        {{TFileChangeKind::Renamed, "/w/site/index.html.tmp", "/w/site/index.html"}, own, 1},
        {{TFileChangeKind::Changed, given, ""}, given, 2},
        // With settings from elsewhere the folder's own file is not read at all.
        {{TFileChangeKind::Changed, own, ""}, given, 0},
        {{TFileChangeKind::Changed, "/w/site.old/index.html", ""}, own, 0},
        {{TFileChangeKind::Changed, "/w/site", ""}, own, 0},
        {{TFileChangeKind::Changed, "/w/site/.git/index", ""}, own, 0},
        {{TFileChangeKind::Created, "/w/site/sub/.svn", ""}, own, 0},
        // Editors' own files while the author types.
        {{TFileChangeKind::Changed, "/w/site/.index.html.swp", ""}, own, 0},
        {{TFileChangeKind::Created, "/w/site/4913", ""}, own, 0},
        {{TFileChangeKind::Created, "/w/site/index.html~", ""}, own, 0},
        {{TFileChangeKind::Created, "/w/site/.#index.html", ""}, own, 0},
        {{TFileChangeKind::Changed, "/w/site/#index.html#", ""}, own, 0},
        // Names that merely look alike are site files.
        {{TFileChangeKind::Changed, "/w/site/page.swp", ""}, own, 1},
        {{TFileChangeKind::Changed, "/w/site/4913.html", ""}, own, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.Path + " -> " + c.change.NewPath + " with " + c.settingsFile);
        TLiveReload live("/w/site/", c.settingsFile);
        EXPECT_EQ(live.Notice(c.change, t0), c.expected != 0);
        const TLiveReload::TAction action = live.Take(t0 + 1h);
        EXPECT_EQ(action.ReloadPages, c.expected == 1);
        EXPECT_EQ(action.SettingsChanged, c.expected == 2);
    }
}

TEST(LiveReload, ABurstOfChangesGivesOneActionOnceQuiet) {
    TLiveReload live("/w/site", "/w/site/pl-config", 200ms, 2000ms);
    EXPECT_FALSE(live.Deadline());
    EXPECT_FALSE(live.Take(t0).ReloadPages);
    // Writes 100 ms apart keep pushing the action back.
    for (int i = 0; i < 5; ++i) {
        live.Notice({TFileChangeKind::Changed, "/w/site/app.js", ""}, t0 + i * 100ms);
        EXPECT_FALSE(live.Take(t0 + i * 100ms + 150ms).ReloadPages) << i;
    }
    live.Notice({TFileChangeKind::Changed, "/w/site/pl-config", ""}, t0 + 450ms);
    EXPECT_EQ(live.Deadline(), t0 + 650ms);
    const auto action = live.Take(t0 + 650ms);
    EXPECT_TRUE(action.ReloadPages);
    EXPECT_TRUE(action.SettingsChanged);
    // Taken once: the next burst starts afresh.
    EXPECT_FALSE(live.Deadline());
    EXPECT_FALSE(live.Take(t0 + 10s).ReloadPages);
    // Changes that mean nothing start no burst.
    EXPECT_FALSE(live.Notice({TFileChangeKind::Changed, "/w/site/.app.js.swp", ""}, t0 + 11s));
    EXPECT_FALSE(live.Deadline());
}

TEST(LiveReload, AStreamThatNeverSettlesStillReloadsAtTheLongestWait) {
    TLiveReload live("/w/site", "/w/site/pl-config", 200ms, 2000ms);
    for (auto t = 0ms; t <= 1950ms; t += 50ms) {
        live.Notice({TFileChangeKind::Changed, "/w/site/log.txt", ""}, t0 + t);
        EXPECT_FALSE(live.Take(t0 + t).ReloadPages);
    }
    EXPECT_EQ(live.Deadline(), t0 + 2000ms);
    EXPECT_TRUE(live.Take(t0 + 2000ms).ReloadPages);
}

}  // namespace
