#include "Platform/WebKitEngine.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/GtkBrowserForm.h"
#include "Platform/GtkUtils.h"
#include "Platform/EntryInputStream.h"
#include "Platform/WebExtension/EmbeddedWebExtension.h"
#include "Shared/AppIdentity.h"
#include "Shared/BrowserForm.h"
#include "Shared/Exceptions.h"
#include "Shared/StrUtils.h"
#include "Shared/SysUtils.h"
#include "Shared/UrlPaths.h"
#include "Shared/Utf.h"

namespace pagelark::platform {

std::optional<shared::THttpResponse> TWebKitEngine::Serve(const shared::THttpRequest& request) {
    try {
        if (FHost.Serve) return FHost.Serve(request);
    } catch (const std::exception&) {
        // the content callback reports its own failures
    }
    return std::nullopt;
}

namespace {

// A request the site's own documents make: without an Origin (navigations and plain loads, which
// display isolation already keeps to "plk:" documents) or with a "plk:" one.
bool FromSiteOrigin(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return !origin || g_ascii_strncasecmp(origin, "plk:", 4) == 0;
}

}  // namespace

void TWebKitEngine::OnPlkRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* engine = static_cast<TWebKitEngine*>(data);
    shared::THttpRequest http;
    http.Url = webkit_uri_scheme_request_get_uri(request);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) http.Method = method;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* range = soup_message_headers_get_one(headers, "Range"))
            http.Headers.emplace_back("Range", range);
    }
    std::optional<shared::THttpResponse> served = engine->Serve(http);
    if (!served) {
        // No one serves the scheme (the site is gone, or never came): the request is declined.
        std::unique_ptr<GError, decltype(&g_error_free)> error(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not served: %s", http.Url.c_str()), &g_error_free);
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    shared::THttpResponse& answer = *served;

    // The body streams from the entry's reader as the engine reads it; nothing is copied whole.
    const uint64_t length = answer.Body ? answer.ContentLength : 0;
    GObjectPtr<GInputStream> stream(answer.Body ? NewEntryInputStream(std::move(answer.Body), length)
                                                : g_memory_input_stream_new());
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.Status), answer.Reason.c_str());
    if (const std::string* type = answer.Header("Content-Type"))
        webkit_uri_scheme_response_set_content_type(response.get(), type->c_str());
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.Headers) soup_message_headers_append(out, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), out);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

namespace {

std::string MakePrivateFolder() {
    std::string tmpl = std::string(g_get_tmp_dir()) + "/pagelark-XXXXXX";
    if (!g_mkdtemp_full(tmpl.data(), 0700)) throw Exception("Unable to create the engine's private folder");
    return tmpl;
}

std::string JsString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Drops onto a page never navigate: a drag the page did not take is refused at the window,
// after the page's own handlers had their turn. Editable fields still take dropped text.
constexpr const char* kDropGuard = R"JS((function () {
  const editable = (t) => t && t.nodeType === 1 && (t.isContentEditable || t.localName === 'input' || t.localName === 'textarea');
  const carriesLinks = (e) => !e.dataTransfer || Array.from(e.dataTransfer.types || []).some((t) => t === 'Files' || t === 'text/uri-list');
  const refuse = (e) => {
    if (e.defaultPrevented) return;
    if (editable(e.target) && !carriesLinks(e)) return;
    e.preventDefault();
    if (e.type === 'dragover' && e.dataTransfer) e.dataTransfer.dropEffect = 'none';
  };
  window.addEventListener('dragover', refuse);
  window.addEventListener('drop', refuse);
})();)JS";

// Audio and video of "plk:" documents are pointed at the loopback media server, because the
// engine's media player cannot load from a custom scheme. Both parsed markup and sources set
// from script are covered.
constexpr const char* kMediaRewrite = R"JS((function (prefix) {
  if (location.protocol !== 'plk:') return;
  const map = (url) => {
    try {
      const u = new URL(url, document.baseURI);
      if (u.protocol === 'plk:') return prefix + u.href.slice(4).replace(/^\/\//, '');
    } catch (e) {}
    return null;
  };
  const isMedia = (el) => el && (el.localName === 'audio' || el.localName === 'video');
  const fix = (el) => {
    const src = el.getAttribute('src');
    const m = src === null ? null : map(src);
    if (!m) return;
    el.setAttribute('src', m);
    const media = el.localName === 'source' ? el.parentElement : null;
    if (isMedia(media) && (!media.currentSrc || media.currentSrc.startsWith('plk:') || media.networkState === 3)) media.load();
  };
  const scan = (node) => {
    if (node.nodeType !== 1) return;
    if (node.matches('audio,video,source')) fix(node);
    node.querySelectorAll('audio[src],video[src],source[src]').forEach(fix);
  };
  for (const proto of [HTMLMediaElement.prototype, HTMLSourceElement.prototype]) {
    const d = Object.getOwnPropertyDescriptor(proto, 'src');
    if (!d || !d.set) continue;
    Object.defineProperty(proto, 'src', {
      configurable: true, enumerable: d.enumerable, get: d.get,
      set(v) { const m = map(String(v)); d.set.call(this, m || v); },
    });
  }
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') scan(r.target);
      else r.addedNodes.forEach(scan);
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
}))JS";

constexpr const char* kErrorReporter = R"JS((function () {
  window.addEventListener('error', (e) => {
    if (!(e instanceof ErrorEvent)) return;
    let top = '';
    try { top = window.top.location.href; } catch (x) { top = location.href; }
    try {
      window.webkit.messageHandlers.pagelarkScriptError.postMessage(
        [String(e.message), String(e.filename || location.href), e.lineno | 0, e.colno | 0, top]);
    } catch (x) {}
  });
})();)JS";

// Under the developer tools every console call and uncaught error is also posted to the
// runtime, which writes it to standard error. The engine has no console signal on the UI side;
// wrapping console keeps it all in the page's own world, where the caller's line is on the stack.
constexpr const char* kConsoleRelay = R"JS((function () {
  const post = (m) => { try { window.webkit.messageHandlers.pagelarkConsole.postMessage(m); } catch (x) {} };
  const caller = () => {
    // frames: this function, the console wrapper, the page's call
    const frame = String(new Error().stack || '').split('\n')[2] || '';
    const m = /@(.*):(\d+):\d+$/.exec(frame);
    return m ? [m[1], Number(m[2])] : [location.href, 0];
  };
  const show = (v) => {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return String(v);
    try { const j = JSON.stringify(v); if (j !== undefined) return j; } catch (x) {}
    return String(v);
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    console[level] = function (...args) {
      const [source, line] = caller();
      post([level, source, line, args.map(show).join(' ')]);
      return original.apply(this, args);
    };
  }
  window.addEventListener('error', (e) => {
    if (!(e instanceof ErrorEvent)) return;
    post(['uncaught', String(e.filename || location.href), e.lineno | 0, String(e.message)]);
  });
  window.addEventListener('unhandledrejection', (e) => {
    post(['uncaught', location.href, 0, 'Unhandled promise rejection: ' + show(e.reason)]);
  });
})();)JS";

constexpr const char* kNoSelection =
    "html, body, body * { -webkit-user-select: none !important; user-select: none !important; }\n"
    "input, textarea, [contenteditable], [contenteditable] * "
    "{ -webkit-user-select: text !important; user-select: text !important; }\n";

void AddScript(WebKitUserContentManager* ucm, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
}

}  // namespace

bool DeveloperToolsRequested() {
    const char* inspector = g_getenv("PAGELARK_INSPECTOR");
    return inspector && std::strcmp(inspector, "1") == 0;
}

std::string ConsoleLine(const std::string& level, const std::string& source, int line, const std::string& text) {
    std::string where = source;
    if (g_ascii_strncasecmp(where.c_str(), "plk:", 4) == 0) {
        where.erase(0, 4);
        while (!where.empty() && where.front() == '/') where.erase(0, 1);
    }
    where = where.substr(0, where.find_first_of("?#"));
    std::string out = level == "uncaught" ? "uncaught" : "console." + level;
    out += " " + where + ":" + std::to_string(line) + ": " + text;
    // one message, one line
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string ScriptArrayItem(JSCValue* array, unsigned index) {
    GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(array, index));
    GCharPtr text(item ? jsc_value_to_string(item.get()) : nullptr);
    return text ? text.get() : "";
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void TWebKitEngine::OnConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    auto item = [value](guint i) { return ScriptArrayItem(value, i); };
    std::string line = ConsoleLine(item(0), item(1), std::atoi(item(2).c_str()), item(3));
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
G_GNUC_END_IGNORE_DEPRECATIONS

TScriptDialogAnswer TWebKitEngine::ShowScriptDialog(const TScriptDialogRequest& request) const {
    if (FDialogFunction) return FDialogFunction(request);
    using K = TScriptDialogRequest::Kind;
    bool question = request.kind != K::Alert;
    GtkWidget* dialog =
        gtk_message_dialog_new(request.parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               request.kind == K::ScriptError ? GTK_BUTTONS_YES_NO
                               : question                     ? GTK_BUTTONS_OK_CANCEL
                                                              : GTK_BUTTONS_OK,
                               "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.caption.c_str());
    GtkWidget* entry = nullptr;
    if (request.kind == K::Prompt) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), request.defaultText.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE, FALSE,
                         0);
        gtk_widget_show(entry);
    }
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    TScriptDialogAnswer answer;
    answer.confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    if (entry && answer.confirmed) answer.text = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(dialog);
    return answer;
}

void TWebKitEngine::RemovePaths(const TExitCleanup& paths) {
    g_unlink(paths.socket.c_str());
    g_rmdir(paths.bridgeFolder.c_str());
    g_unlink(paths.extension.c_str());
    g_rmdir(paths.folder.c_str());
}

void TWebKitEngine::RemovePrivateFiles() { RemovePaths(*FExitCleanup); }

TWebKitEngine::TWebKitEngine(TEngineHost host) : FHost(std::move(host)) {
    // Everything the engine keeps goes below a folder named after the application's identity,
    // not into WebKit's shared defaults, so packaged applications never see each other's storage
    // and a renamed executable keeps its own. Without an identity (engine tests) the
    // executable's name stands in.
    std::string name = shared::ExecutableFileName();
    if (name.empty()) name = "pagelark";
    const auto folders = shared::PrepareAppFolders(FHost.AppId.empty() ? name : FHost.AppId, name,
                                                   g_get_user_data_dir(), g_get_user_cache_dir());
    FDataFolder = folders.Data;
    FCacheFolder = folders.Cache;

    auto registerTemporary = [this](const std::string& path) {
        if (FHost.RegisterTemporary) FHost.RegisterTemporary(path);
    };
    FFolder = MakePrivateFolder();
    registerTemporary(FFolder + "/libpagelarkwebext.so");
    FExtensionPath = WriteWebExtension(FFolder);
    FBridge = std::make_unique<TBridgeServer>(
        [this](const wire::TCall& call) -> shared::TJsValue {
            auto& host = FHost;
            // The web process gives window.external to "plk:" pages only; checked again here
            // against the calling view's own page, so a call for no view of ours, or for a view
            // showing a page from elsewhere, reaches no host function. A popup's first page may
            // call before its view has heard of the load (the socket is quicker than the
            // engine's own messages): a view with no page yet is let through.
            shared::TBrowserForm* form = FMainForm ? FMainForm->ForPage(call.pageId) : nullptr;
            GtkWidget* widget = form ? form->Widget() : nullptr;
            if (!widget || !WEBKIT_IS_WEB_VIEW(widget))
                return shared::TJsValue::Error(u"window.external is only available to the application's own pages");
            const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget));
            if (uri && g_ascii_strncasecmp(uri, "plk:", 4) != 0)
                return shared::TJsValue::Error(u"window.external is only available to the application's own pages");
            if (!host.Call) return shared::TJsValue::Undefined();
            return host.Call(form, call);
        },
        FFolder);
    registerTemporary(FBridge->SocketPath());
    // The registry deletes files only; the two folders are removed when the engine shuts down,
    // or at exit when it never did.
    FExitCleanup =
        std::make_unique<TExitCleanup>(TExitCleanup{FBridge->SocketPath(), FBridge->Folder(), FExtensionPath, FFolder})
            .release();
    on_exit(
        [](int, void* paths) {
            auto* cleanup = static_cast<TExitCleanup*>(paths);
            if (cleanup->armed) RemovePaths(*cleanup);
        },
        FExitCleanup);
    FMedia = std::make_unique<TMediaServer>([this](const shared::THttpRequest& request) {
        // The settings entry is nobody's media: it may hold the password, and the server's
        // address is all a loader needs, from whatever origin it runs in.
        if (shared::FoldAscii(shared::LinkedEntryPath(utf::Utf8ToUtf16(request.Url))) == u"pl-config")
            return shared::NotFoundResponse(request);
        std::optional<shared::THttpResponse> served = Serve(request);
        return served ? std::move(*served) : shared::NotFoundResponse(request);
    });

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", FDataFolder.c_str(), "base-cache-directory", FCacheFolder.c_str(), nullptr);
    FContext = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    // Not the document viewer model: it keeps no unused resources in memory, so every script
    // the preload scanner fetched early is dropped again and fetched a second time, one after
    // the other, when its tag is parsed. The back/forward cache stays off (window settings).
    webkit_web_context_set_cache_model(FContext, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    g_signal_connect(FContext, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* ctx, gpointer self) {
                         auto* engine = static_cast<TWebKitEngine*>(self);
                         // With the sandbox on, the web process sees only folders added here.
                         if (webkit_web_context_get_sandbox_enabled(ctx)) {
                             webkit_web_context_add_path_to_sandbox(ctx, engine->FFolder.c_str(), TRUE);
                         }
                         webkit_web_context_set_web_extensions_directory(ctx, engine->FFolder.c_str());
                         GVariantBuilder table;
                         g_variant_builder_init(&table, G_VARIANT_TYPE("a(si)"));
                         for (const auto& [key, id] : engine->FHost.Functions)
                             g_variant_builder_add(&table, "(si)", key.c_str(), id);
                         webkit_web_context_set_web_extensions_initialization_user_data(
                             ctx, g_variant_new("(ssa(si))", engine->FBridge->SocketPath().c_str(),
                                                engine->FBridge->Token().c_str(), &table));
                     }),
                     this);

    // Only documents whose origin is "plk:" may load, fetch, embed, frame or navigate to "plk:"
    // addresses: a remote page (or a data: or sandboxed frame, whose origins are opaque) must not
    // read the site or its settings. Documents the site's pages make (about:blank popups, srcdoc
    // and blob: frames) carry the site's origin and keep their access. Display isolation stops
    // every load but a synchronous XMLHttpRequest, which the engine sends with the document's
    // Origin; such requests from any other origin are refused here. (Registered as local, the
    // scheme would stop none of them and would keep the site's own frames from reaching each
    // other.)
    webkit_web_context_register_uri_scheme(
        FContext, "plk",
        +[](WebKitURISchemeRequest* request, gpointer self) {
            if (!FromSiteOrigin(request)) {
                GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not allowed: %s",
                                            webkit_uri_scheme_request_get_uri(request));
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
                return;
            }
            OnPlkRequest(request, self);
        },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_display_isolated(webkit_web_context_get_security_manager(FContext),
                                                                    "plk");

    FContentManager = webkit_user_content_manager_new();
    AddPageScripts();
}

void TWebKitEngine::AddPageScripts() {
    auto& host = FHost;
    AddScript(FContentManager, kDropGuard);
    AddScript(FContentManager, std::string(kMediaRewrite) + "(" + JsString(FMedia->Prefix()) + ");");
    bool hideErrors = host.HideJavaScriptError ? host.HideJavaScriptError() : true;
    if (!hideErrors) {
        webkit_user_content_manager_register_script_message_handler(FContentManager, "pagelarkScriptError");
        AddScript(FContentManager, kErrorReporter);
    }
    if (host.DeveloperTools) {
        webkit_user_content_manager_register_script_message_handler(FContentManager, "pagelarkConsole");
        g_signal_connect(FContentManager, "script-message-received::pagelarkConsole", G_CALLBACK(OnConsoleMessage),
                         nullptr);
        AddScript(FContentManager, kConsoleRelay);
    }
    bool allowCopy = host.AllowUserCopyText ? host.AllowUserCopyText() : false;
    if (!allowCopy) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kNoSelection, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(FContentManager, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
}

TWebKitEngine::~TWebKitEngine() {
    if (FContentManager) g_object_unref(FContentManager);
    if (FContext) g_object_unref(FContext);
    FMedia.reset();
    FBridge.reset();  // removes the socket and its folder
    g_unlink(FExtensionPath.c_str());
    g_rmdir(FFolder.c_str());
    if (FExitCleanup) FExitCleanup->armed = false;
}

}  // namespace pagelark::platform
