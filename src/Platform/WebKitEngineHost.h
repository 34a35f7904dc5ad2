#pragma once
// The engine host of the runtime (see TEngineHost): the application installs it, bound to its
// main window and its temporary files, before the main browser window is created.
#include "Platform/WebKitEngine.h"
#include "Shared/GlobalMainForm.h"
#include "Shared/TemporalFiles.h"

namespace pagelark::platform {

// temporalFiles may be null (nothing is registered for deletion at exit).
TEngineHost RuntimeEngineHost(shared::TGlobalMainForm& mainForm, shared::TTemporalFiles* temporalFiles);

// One window.external call through the script bridge (TBrowserJs) with mainForm as host.
shared::TJsValue CallBridge(shared::TGlobalMainForm* mainForm, shared::TBrowserForm* browser, const wire::TCall& call);

}  // namespace pagelark::platform
