// The runtime's answers to the engine binding: content through the "plk" scheme registry,
// window.external through the script bridge on the main window, and the browser settings and
// before-navigation check of the main window.
#include "Platform/WebKitEngineHost.h"

#include "Shared/AsyncPlugProto.h"
#include "Shared/BrowserForm.h"
#include "Shared/BrowserJs.h"
#include "Shared/JsConstants.h"
#include "Shared/TemporalFiles.h"
#include "Shared/Utf.h"

namespace pagelark::platform {

namespace {

shared::TJsValue FromWire(const wire::TValue& v) {
    using K = wire::TValue::Kind;
    switch (v.kind) {
        case K::Null: return shared::TJsValue::Null();
        case K::Boolean: return shared::TJsValue::Boolean(v.boolean);
        case K::Number: return shared::TJsValue::Number(v.number);
        case K::String: return shared::TJsValue::Text(utf::Utf8ToUtf16(v.text));
        case K::Other: return shared::TJsValue::Other(utf::Utf8ToUtf16(v.text));
        default: return shared::TJsValue::Undefined();
    }
}

wire::TValue ToWire(const shared::TJsValue& v) {
    using K = shared::TJsValue::TKind;
    switch (v.Kind()) {
        case K::Null: return wire::TValue::Null();
        case K::Boolean: return wire::TValue::Bool(v.NumberValue() != 0);
        case K::Number: return wire::TValue::Number(v.NumberValue());
        case K::Text: return wire::TValue::String(utf::Utf16ToUtf8(v.TextValue()));
        case K::Other: return wire::TValue::Other(utf::Utf16ToUtf8(v.TextValue()));
        case K::Error: return wire::TValue::Error(utf::Utf16ToUtf8(v.TextValue()));
        default: return wire::TValue::Undefined();
    }
}

}  // namespace

wire::TValue CallBridge(shared::TGlobalMainForm* mainForm, shared::TBrowserForm* browser, const wire::TCall& call) {
    std::vector<shared::TJsValue> params;
    params.reserve(call.args.size());
    for (const auto& a : call.args) params.push_back(FromWire(a));
    // The bridge object keeps no state between calls, so one per call is as good as one per window.
    shared::TBrowserJs js(mainForm);
    return ToWire(js.ExecuteFunction(browser, call.funcId, params));
}

TEngineHost RuntimeEngineHost(shared::TGlobalMainForm& mainForm, shared::TTemporalFiles* temporalFiles) {
    TEngineHost host;
    host.Serve = [](const std::string& url) -> std::optional<std::string> {
        std::string body;
        if (shared::ServeUrl(url, body) != shared::S_OK) return std::nullopt;
        return body;
    };
    for (const auto& f : shared::JsFunctions) host.Functions.emplace_back(utf::Utf16ToUtf8(f.Name), f.ID);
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
