#pragma once
// What the file changes under a site run from its folder mean, and when to act on them: a burst
// of changes (an editor saving several files, a build writing many) becomes one action once
// the folder has been quiet for a moment. The settings file changing means a restart with the
// new settings; any other file of the site means the open pages reload. Editors' swap, backup
// and probe files mean nothing, so typing in an editor reloads nothing until the file is saved.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/FolderWatcher.h"

namespace pagelark::runtime {

// Folders of version control: not watched, and changes in them mean nothing.
inline constexpr std::array<std::string_view, 3> kUnwatchedFolders = {".git", ".hg", ".svn"};

class TLiveReload {
public:
    using TClock = std::chrono::steady_clock;

    // folder: the site folder; settingsFile: the settings the run started with (inside the folder
    // or not). quiet: how long nothing must change before acting; longest: how long a steady
    // stream of changes may hold an action back.
    TLiveReload(std::string folder, std::string settingsFile,
                std::chrono::milliseconds quiet = std::chrono::milliseconds(200),
                std::chrono::milliseconds longest = std::chrono::milliseconds(2000));

    // Takes one change seen at `now`; false when it means nothing.
    bool Notice(const platform::TFileChange& change, TClock::time_point now);
    // When to act on the changes noticed so far, or nothing when none waits.
    std::optional<TClock::time_point> Deadline() const;

    struct TAction {
        bool ReloadPages = false;
        bool SettingsChanged = false;
    };
    // What to do at `now`: nothing before the deadline; at or after it, the action of every change
    // since the last one taken (which it forgets).
    TAction Take(TClock::time_point now);

    const std::string& SettingsFile() const { return FSettingsFile; }

private:
    // What a change to `path` means: 0 nothing, 1 a site file, 2 the settings.
    int Meaning(const std::string& path) const;

    std::string FFolder, FSettingsFile;
    std::chrono::milliseconds FQuiet, FLongest;
    std::optional<TClock::time_point> FFirst, FLast;
    TAction FPending;
};

}  // namespace pagelark::runtime
