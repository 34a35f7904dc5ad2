#include "Runtime/GtkLiveReload.h"

#include <algorithm>
#include <chrono>

namespace pagelark::runtime {

TGtkLiveReload::TGtkLiveReload(const std::string& folder, const std::string& settingsFile,
                               std::function<void()> reloadPages, std::function<void()> settingsChanged)
    : FLogic(folder, settingsFile),
      FReloadPages(std::move(reloadPages)),
      FSettingsChanged(std::move(settingsChanged)),
      FWatcher(platform::WatchFolder(folder, {settingsFile},
                                     std::vector<std::string>(kUnwatchedFolders.begin(), kUnwatchedFolders.end()),
                                     [this](const platform::TFileChange& change) { OnChange(change); })) {}

TGtkLiveReload::~TGtkLiveReload() {
    if (FTimer) g_source_remove(FTimer);
}

void TGtkLiveReload::OnChange(const platform::TFileChange& change) {
    if (FLogic.Notice(change, TLiveReload::TClock::now())) Arm();
}

// One timer, set again for the latest deadline after every change that counts.
void TGtkLiveReload::Arm() {
    if (FTimer) g_source_remove(FTimer);
    FTimer = 0;
    const auto deadline = FLogic.Deadline();
    if (!deadline) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TLiveReload::TClock::now());
    FTimer = g_timeout_add(static_cast<guint>(std::max<int64_t>(wait.count(), 0)), &OnDeadline, this);
}

gboolean TGtkLiveReload::OnDeadline(gpointer data) {
    auto* self = static_cast<TGtkLiveReload*>(data);
    self->FTimer = 0;
    const TLiveReload::TAction action = self->FLogic.Take(TLiveReload::TClock::now());
    if (!action.ReloadPages && !action.SettingsChanged) {
        self->Arm();  // woken a little early
        return G_SOURCE_REMOVE;
    }
    // A restart shows every file as it is now; a reload is only needed when the settings could not
    // be taken.
    if (action.SettingsChanged) self->FSettingsChanged();
    if (action.ReloadPages) self->FReloadPages();
    return G_SOURCE_REMOVE;
}

}  // namespace pagelark::runtime
