#pragma once
// The engine set-up shared by every browser window: one web context with per-application
// data and cache folders, the "plk" scheme binding, the web process extension written out
// from the runtime, the script bridge socket, the loopback media server and the page scripts
// that keep drops from navigating and point media at that server.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/BridgeServer.h"
#include "Platform/BridgeWire.h"
#include "Platform/MediaServer.h"
#include "Shared/HttpServe.h"

namespace pagelark::shared {
class TBrowserForm;
}

namespace pagelark::platform {

class TGtkBrowserForm;

// What the engine binding asks of the rest of the application. The runtime fills it from the
// site, the script bridge and its main window (RuntimeEngineHost in WebKitEngineHost.cpp); the
// engine tests fill it with their own answers.
struct TEngineHost {
    // The response to a "plk:" request (the URL as the engine gives it), or nothing when no
    // one serves the scheme. The body is read after the call returns, possibly on another thread.
    std::function<std::optional<shared::THttpResponse>(const shared::THttpRequest& request)> Serve;
    // The window.external name table: (lookup key, identifier), as TBrowserJs::NameTable gives
    // it; the web process looks a property's key up in it as it is.
    std::vector<std::pair<std::string, int32_t>> Functions;
    // A window.external call from a "plk:" page of `browser` (the window whose page called).
    std::function<shared::TJsValue(shared::TBrowserForm* browser, const wire::TCall& call)> Call;
    // The before-navigation check: true cancels the navigation (the file was saved or run).
    std::function<bool(const std::string& url)> SaveOrRunLinkedFile;
    // Browser settings, read when a browser window is created.
    std::function<bool()> HideJavaScriptError;
    std::function<bool()> AllowUserCopyText;
    // A page in a window not opened by script closed itself (the main window's DesignTimeForceClose).
    std::function<void()> MarkForcedClose;
    // Registers a file or folder of the engine's own for deletion at exit (the temporary files),
    // in case the process ends without shutting the engine down.
    std::function<void(const std::string& path)> RegisterTemporary;
    // The application's identity ("AppId"), naming its data and cache folders.
    std::string AppId;
    // Developer tools: the web inspector (F12, Ctrl+Shift+I and the page's context menu) and
    // every page's console messages and uncaught script errors as lines on standard error.
    bool DeveloperTools = false;
};

// Whether this process was asked for the developer tools: PAGELARK_INSPECTOR=1, or a site run
// from its folder.
bool DeveloperToolsRequested();

// One console line for standard error: "console.LEVEL SOURCE:LINE: TEXT" ("uncaught" for an
// uncaught script error). A "plk:" source is shown as the site path it names.
std::string ConsoleLine(const std::string& level, const std::string& source, int line, const std::string& text);

// Element `index` of a script array as text ("" when it has none): how the page scripts' reports
// (console lines, script errors) reach the UI process.
std::string ScriptArrayItem(JSCValue* array, unsigned index);

// How a script dialog (alert, confirm, prompt, the script-error question) is shown. The default
// shows a modal GTK message box; tests replace it to answer without a user.
struct TScriptDialogRequest {
    enum class Kind { Alert, Confirm, Prompt, BeforeUnload, ScriptError } kind;
    std::string caption;
    std::string message;
    std::string defaultText;  // prompt
    GtkWindow* parent = nullptr;
};
struct TScriptDialogAnswer {
    bool confirmed = false;  // OK / Yes
    std::string text;        // prompt
};
using TScriptDialogFunction = std::function<TScriptDialogAnswer(const TScriptDialogRequest&)>;

// One per application: its owner builds it with the host the browser windows answer to and
// hands it to the main browser window (TBrowserForm::CreateMain), whose popups share it.
// Destroying it releases the media server, the bridge socket and the extension folder; every
// view must be gone by then.
class TWebKitEngine {
public:
    explicit TWebKitEngine(TEngineHost host);
    ~TWebKitEngine();
    TWebKitEngine(const TWebKitEngine&) = delete;
    TWebKitEngine& operator=(const TWebKitEngine&) = delete;

    // Removes the private folder and what the engine keeps in it, touching nothing else (for
    // ends that cannot shut the engine down, such as a lost display).
    void RemovePrivateFiles();

    // What the browser windows ask of the application.
    TEngineHost& Host() { return FHost; }

    // How script dialogs are shown: unset, a modal GTK message box; tests answer without a user.
    void SetScriptDialogFunction(TScriptDialogFunction f) { FDialogFunction = std::move(f); }
    TScriptDialogAnswer ShowScriptDialog(const TScriptDialogRequest& request) const;

    WebKitWebContext* Context() const { return FContext; }
    WebKitUserContentManager* ContentManager() const { return FContentManager; }
    TBridgeServer& Bridge() { return *FBridge; }
    TMediaServer& Media() { return *FMedia; }
    // The private folder holding the extension (and the bridge socket's folder).
    const std::string& PrivateFolder() const { return FFolder; }
    // The per-application data and cache folders handed to WebKit.
    const std::string& DataFolder() const { return FDataFolder; }
    const std::string& CacheFolder() const { return FCacheFolder; }
    // The main browser window (set while it exists): bridge calls are answered for the window,
    // its own or a popup's, whose page made them.
    void SetMainForm(TGtkBrowserForm* form) { FMainForm = form; }

private:
    // The private files, for removal at exit when the process ends without destroying the
    // engine (std::exit from a restart). Handed to on_exit as its argument and never freed:
    // the exit handler may run after the engine is gone, and then finds it disarmed.
    struct TExitCleanup {
        std::string socket, bridgeFolder, extension, folder;
        bool armed = true;
    };
    static void RemovePaths(const TExitCleanup& paths);

    void AddPageScripts();
    // The host's response, or nothing when no one serves the scheme (or the host failed).
    std::optional<shared::THttpResponse> Serve(const shared::THttpRequest& request);
    static void OnPlkRequest(WebKitURISchemeRequest* request, gpointer self);
    static void OnConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);

    TEngineHost FHost;
    TScriptDialogFunction FDialogFunction;
    TExitCleanup* FExitCleanup = nullptr;
    std::string FFolder, FExtensionPath, FDataFolder, FCacheFolder;
    TGtkBrowserForm* FMainForm = nullptr;
    std::unique_ptr<TBridgeServer> FBridge;
    std::unique_ptr<TMediaServer> FMedia;
    WebKitWebContext* FContext = nullptr;
    WebKitUserContentManager* FContentManager = nullptr;
};

}  // namespace pagelark::platform
