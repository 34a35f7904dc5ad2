#include "Runtime/LiveReload.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace pagelark::runtime {

namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Files editors keep beside the one being edited and rewrite while the author types (vim's
// swap files and its "4913" probe, Emacs' lock and auto-save files, backups ending in "~", Kate's
// swap files). The save itself still arrives, as a change or as a rename onto the real name.
bool IsEditorScratch(std::string_view name) {
    if (name == "4913" || name.starts_with(".#") || EndsWith(name, "~")) return true;
    if (name.size() > 1 && name.front() == '#' && name.back() == '#') return true;
    for (std::string_view tail : {".swp", ".swo", ".swx", ".kate-swp"})
        if (name.starts_with('.') && EndsWith(name, tail)) return true;
    return false;
}

}  // namespace

TLiveReload::TLiveReload(std::string folder, std::string settingsFile, std::chrono::milliseconds quiet,
                         std::chrono::milliseconds longest)
    : FFolder(std::move(folder)), FSettingsFile(std::move(settingsFile)), FQuiet(quiet), FLongest(longest) {
    while (FFolder.size() > 1 && FFolder.back() == '/') FFolder.pop_back();
}

int TLiveReload::Meaning(const std::string& path) const {
    if (path.empty()) return 0;
    if (path == FSettingsFile) return 2;
    if (path.size() <= FFolder.size() + 1 || path.compare(0, FFolder.size(), FFolder) != 0 ||
        path[FFolder.size()] != '/')
        return 0;
    const std::string_view rest = std::string_view(path).substr(FFolder.size() + 1);
    // The folder's own settings file is never a site file; when the run took its settings from
    // elsewhere it means nothing at all.
    if (rest == "pl-config") return 0;
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t slash = std::min(rest.find('/', start), rest.size());
        const std::string_view part = rest.substr(start, slash - start);
        if (std::find(kUnwatchedFolders.begin(), kUnwatchedFolders.end(), part) != kUnwatchedFolders.end()) return 0;
        if (slash == rest.size()) return IsEditorScratch(part) ? 0 : 1;
        start = slash + 1;
    }
    return 0;
}

bool TLiveReload::Notice(const platform::TFileChange& change, TClock::time_point now) {
    const int meaning = std::max(Meaning(change.Path), Meaning(change.NewPath));
    if (meaning == 0) return false;
    if (meaning == 2)
        FPending.SettingsChanged = true;
    else
        FPending.ReloadPages = true;
    if (!FFirst) FFirst = now;
    FLast = now;
    return true;
}

std::optional<TLiveReload::TClock::time_point> TLiveReload::Deadline() const {
    if (!FFirst) return std::nullopt;
    return std::min(*FLast + FQuiet, *FFirst + FLongest);
}

TLiveReload::TAction TLiveReload::Take(TClock::time_point now) {
    const auto deadline = Deadline();
    if (!deadline || now < *deadline) return {};
    const TAction action = FPending;
    FPending = {};
    FFirst.reset();
    FLast.reset();
    return action;
}

}  // namespace pagelark::runtime
