#pragma once
// The engine host of the runtime (see TEngineHost): installed by the first main browser
// window when nothing else was set.
#include "Platform/WebKitEngine.h"

namespace pagelark::platform {

TEngineHost RuntimeEngineHost();

// One window.external call through the script bridge (TBrowserJs) with GlobalMainForm as host.
shared::TJsValue CallBridge(shared::TBrowserForm* browser, const wire::TCall& call);

}  // namespace pagelark::platform
