// The folder watcher on GIO: one directory monitor per folder of the tree (inotify watches no
// tree as a whole), moves reported as renames, and a file monitor for each extra file.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "Platform/FolderWatcher.h"
#include "Platform/GtkUtils.h"

namespace pagelark::platform {

namespace {

namespace fs = std::filesystem;

std::string PathOf(GFile* file) {
    if (!file) return {};
    GCharPtr path(g_file_get_path(file));
    return path ? std::string(path.get()) : std::string();
}

bool IsUnder(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

class TGioFolderWatcher final : public TFolderWatcher {
public:
    TGioFolderWatcher(std::string folder, const std::vector<std::string>& files, std::vector<std::string> skip,
                      TOnChange onChange)
        : FFolder(std::move(folder)), FSkip(std::move(skip)), FOnChange(std::move(onChange)) {
        while (FFolder.size() > 1 && FFolder.back() == '/') FFolder.pop_back();
        WatchTree(FFolder);
        for (const std::string& file : files) {
            if (IsUnder(file, FFolder)) continue;  // the folder's monitors see it already
            GObjectPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
            GError* error = nullptr;
            GFileMonitor* monitor = g_file_monitor_file(gfile.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
            if (!monitor) {
                Warn(file, error);
                continue;
            }
            FFileMonitors.push_back(Connect(monitor));
        }
    }

private:
    struct TMonitor {
        GObjectPtr<GFileMonitor> Monitor;
        SignalConnection Changed;
    };

    TMonitor Connect(GFileMonitor* monitor) {
        TMonitor m;
        m.Monitor.reset(monitor);
        m.Changed = SignalConnection(monitor, "changed", G_CALLBACK(&OnChanged), this);
        return m;
    }

    // One line for the first folder that cannot be watched (inotify's limit on watches, most
    // likely: the next ones would fail alike); the rest of the tree is still watched.
    void Warn(const std::string& path, GError* error) {
        if (!FWarned)
            std::fprintf(stderr, "pagelark: cannot watch \"%s\" for changes: %s\n", path.c_str(),
                         error ? error->message : "unknown error");
        FWarned = true;
        if (error) g_error_free(error);
    }

    bool Skipped(const std::string& dir) const {
        const std::string name = fs::path(dir).filename().string();
        return dir != FFolder && std::find(FSkip.begin(), FSkip.end(), name) != FSkip.end();
    }

    // Watches `dir` and every folder below it that is not watched yet; links to folders are not
    // followed (the site may link to something large).
    void WatchTree(const std::string& dir) {
        if (Skipped(dir) || FMonitors.count(dir)) return;
        GObjectPtr<GFile> gdir(g_file_new_for_path(dir.c_str()));
        GError* error = nullptr;
        GFileMonitor* monitor = g_file_monitor_directory(gdir.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
        if (!monitor) {
            Warn(dir, error);
            return;
        }
        FMonitors.emplace(dir, Connect(monitor));
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kindError;
            if (it->is_directory(kindError) && !it->is_symlink(kindError)) WatchTree(it->path().string());
        }
    }

    // Drops the monitors of `dir` and the folders below it (gone, or moved away).
    void Forget(const std::string& dir) {
        // Every folder below `dir` starts with its name, though not everything that does is below
        // it ("site 2" sorts between "site" and "site/a").
        for (auto it = FMonitors.lower_bound(dir); it != FMonitors.end() && it->first.starts_with(dir);)
            it = IsUnder(it->first, dir) ? FMonitors.erase(it) : std::next(it);
    }

    static bool IsFolder(const std::string& path) {
        std::error_code ec;
        return fs::is_directory(fs::symlink_status(path, ec));
    }

    static void OnChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
        auto* self = static_cast<TGioFolderWatcher*>(data);
        TFileChange change;
        change.Path = PathOf(file);
        switch (event) {
            case G_FILE_MONITOR_EVENT_CHANGED:
            case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
            case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:  // touch, so a reload can be asked for by hand
                change.Kind = TFileChangeKind::Changed;
                break;
            case G_FILE_MONITOR_EVENT_CREATED:
            case G_FILE_MONITOR_EVENT_MOVED_IN:
                change.Kind = TFileChangeKind::Created;
                if (IsFolder(change.Path)) self->WatchTree(change.Path);
                break;
            case G_FILE_MONITOR_EVENT_DELETED:
            case G_FILE_MONITOR_EVENT_MOVED_OUT:
                change.Kind = TFileChangeKind::Deleted;
                self->Forget(change.Path);
                break;
            case G_FILE_MONITOR_EVENT_RENAMED:
                change.Kind = TFileChangeKind::Renamed;
                change.NewPath = PathOf(other);
                self->Forget(change.Path);
                if (IsFolder(change.NewPath)) self->WatchTree(change.NewPath);
                break;
            default: return;  // unmounts: nothing a page can be reloaded for
        }
        // A folder's own monitor reports the folder itself going too; its parent reports that.
        if (change.Path == self->FFolder && change.Kind != TFileChangeKind::Changed) return;
        self->FOnChange(change);
    }

    std::string FFolder;
    std::vector<std::string> FSkip;
    TOnChange FOnChange;
    std::map<std::string, TMonitor> FMonitors;  // by folder
    std::vector<TMonitor> FFileMonitors;
    bool FWarned = false;
};

}  // namespace

std::unique_ptr<TFolderWatcher> WatchFolder(const std::string& folder, const std::vector<std::string>& files,
                                            const std::vector<std::string>& skipFolders,
                                            TFolderWatcher::TOnChange onChange) {
    return std::make_unique<TGioFolderWatcher>(folder, files, skipFolders, std::move(onChange));
}

}  // namespace pagelark::platform
