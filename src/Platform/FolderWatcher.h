#pragma once
// Watching a folder tree for changes, without naming the toolkit that does it: the GUI library
// defines WatchFolder on GIO's file monitors.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pagelark::platform {

enum class TFileChangeKind { Created, Changed, Deleted, Renamed };

// One change as the file system reported it. Paths are absolute; NewPath is set for Renamed
// only (a file moved into or out of a watched folder is Created or Deleted).
struct TFileChange {
    TFileChangeKind Kind = TFileChangeKind::Changed;
    std::string Path;
    std::string NewPath;
};

// Watches while it lives; no callback comes after it is gone.
class TFolderWatcher {
public:
    using TOnChange = std::function<void(const TFileChange&)>;
    virtual ~TFolderWatcher() = default;
    TFolderWatcher(const TFolderWatcher&) = delete;
    TFolderWatcher& operator=(const TFolderWatcher&) = delete;

protected:
    TFolderWatcher() = default;
};

// Reports, from the main loop, every change to a file under `folder` at any depth (folders made
// later are watched as they appear; `skipFolders` names folders, such as ".git", not worth
// watching) and to each file of `files` (which may lie outside it, or not exist yet).
std::unique_ptr<TFolderWatcher> WatchFolder(const std::string& folder, const std::vector<std::string>& files,
                                            const std::vector<std::string>& skipFolders,
                                            TFolderWatcher::TOnChange onChange);

}  // namespace pagelark::platform
