#pragma once
// Live reload for a site run from its folder: watches the folder and the settings file, and
// once a burst of changes has settled, asks for the pages to reload or, when the settings
// changed, for a restart.
#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "Platform/FolderWatcher.h"
#include "Runtime/LiveReload.h"

namespace pagelark::runtime {

class TGtkLiveReload {
public:
    TGtkLiveReload(const std::string& folder, const std::string& settingsFile, std::function<void()> reloadPages,
                   std::function<void()> settingsChanged);
    ~TGtkLiveReload();
    TGtkLiveReload(const TGtkLiveReload&) = delete;
    TGtkLiveReload& operator=(const TGtkLiveReload&) = delete;

private:
    void OnChange(const platform::TFileChange& change);
    void Arm();
    static gboolean OnDeadline(gpointer self);

    TLiveReload FLogic;
    std::function<void()> FReloadPages, FSettingsChanged;
    std::unique_ptr<platform::TFolderWatcher> FWatcher;
    guint FTimer = 0;
};

}  // namespace pagelark::runtime
