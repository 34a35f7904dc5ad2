// The runtime's answers to the engine binding: content through the "plk" scheme registry,
// window.external through the script bridge on GlobalMainForm, and the browser settings and
// before-navigation check of the main window.
#include "Platform/WebKitEngineHost.h"

#include "Runtime/ExeHtmlSite.h"
#include "Shared/AppIdentity.h"
#include "Shared/AsyncPlugProto.h"
#include "Shared/BrowserForm.h"
#include "Shared/BrowserJs.h"
#include "Shared/GlobalMainForm.h"
#include "Shared/JsConstants.h"
#include "Shared/TemporalFiles.h"
#include "Shared/Utf.h"

namespace pagelark::platform {

shared::TJsValue CallBridge(shared::TBrowserForm* browser, const wire::TCall& call) {
    // The bridge object keeps no state between calls, so one per call is as good as one per window.
    shared::TBrowserJs js;
    return js.ExecuteFunction(browser, call.funcId, call.args);
}

TEngineHost RuntimeEngineHost() {
    TEngineHost host;
    host.Serve = [](const std::string& url) -> std::optional<std::string> {
        std::string body;
        if (shared::ServeUrl(url, body) != shared::S_OK) return std::nullopt;
        return body;
    };
    host.Functions = shared::TBrowserJs::NameTable();
    host.Call = CallBridge;
    host.HandleDownloadableFiles = [](const std::string& url) {
        return shared::GlobalMainForm && shared::GlobalMainForm->HandleDownloableFiles(utf::Utf8ToUtf16(url));
    };
    host.HideJavaScriptError = [] {
        auto* main = shared::GlobalMainForm;
        return !(main && main->IsRuntime() && !main->HideJavaScriptError);
    };
    host.AllowUserCopyText = [] { return shared::GlobalMainForm && shared::GlobalMainForm->AllowUserCopyText; };
    host.MarkForcedClose = [] {
        if (shared::GlobalMainForm) shared::GlobalMainForm->DesignTimeForceClose = true;
    };
    host.RegisterTemporary = [](const std::string& path) {
        if (shared::GlobalTemporalFiles) shared::GlobalTemporalFiles->Add(path);
    };
    if (runtime::GlobalExeHtmlSite && runtime::GlobalExeHtmlSite->FIniFile)
        host.AppId = shared::ResolveAppId(*runtime::GlobalExeHtmlSite->FIniFile);
    return host;
}

}  // namespace pagelark::platform
