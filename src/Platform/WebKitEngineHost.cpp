// The runtime's answers to the engine binding: content through the "plk" scheme registry,
// window.external through the script bridge on the main window, and the browser settings and
// before-navigation check of the main window.
#include "Platform/WebKitEngineHost.h"

#include "Runtime/ExeHtmlSite.h"
#include "Shared/AppIdentity.h"
#include "Shared/InternetProtocol.h"
#include "Shared/BrowserForm.h"
#include "Shared/BrowserJs.h"
#include "Shared/JsConstants.h"
#include "Shared/TemporalFiles.h"
#include "Shared/Utf.h"

namespace pagelark::platform {

shared::TJsValue CallBridge(shared::TGlobalMainForm* mainForm, shared::TBrowserForm* browser, const wire::TCall& call) {
    // The bridge object keeps no state between calls, so one per call is as good as one per window.
    shared::TBrowserJs js(mainForm);
    return js.ExecuteFunction(browser, call.funcId, call.args);
}

TEngineHost RuntimeEngineHost(shared::TGlobalMainForm& mainForm, shared::TTemporalFiles* temporalFiles) {
    TEngineHost host;
    host.Serve = [](const shared::THttpRequest& request) { return shared::ServeRequest(request); };
    host.Functions = shared::TBrowserJs::NameTable();
    host.DeveloperTools = DeveloperToolsRequested();
    host.Call = [&mainForm](shared::TBrowserForm* browser, const wire::TCall& call) {
        return CallBridge(&mainForm, browser, call);
    };
    host.SaveOrRunLinkedFile = [&mainForm](const std::string& url) {
        return mainForm.HandleDownloableFiles(utf::Utf8ToUtf16(url));
    };
    host.HideJavaScriptError = [&mainForm] { return !(mainForm.IsRuntime() && !mainForm.HideJavaScriptError); };
    host.AllowUserCopyText = [&mainForm] { return mainForm.AllowUserCopyText; };
    host.MarkForcedClose = [&mainForm] { mainForm.DesignTimeForceClose = true; };
    host.RegisterTemporary = [temporalFiles](const std::string& path) {
        if (temporalFiles) temporalFiles->Add(path);
    };
    return host;
}

}  // namespace pagelark::platform
