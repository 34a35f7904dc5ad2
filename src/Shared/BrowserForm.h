#pragma once
// The browser window: one engine view carrying the publication's browser settings and wired
// to the script bridge, the download check and the main window. The main window hosts one
// as a borderless child; pages get further top-level instances (popups) through the engine.
//
// This header names no toolkit header: the container and the widget are forward-declared
// GTK types, and the implementation lives in the GUI library (GtkBrowserForm.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Shared/BrowserJs.h"

struct _GtkContainer;
struct _GtkWidget;

namespace pagelark::platform {
class TWebKitEngine;
}

namespace pagelark::shared {

// Outcome of asking the page's "appCanClose(0)".
enum class TCanCloseAnswer {
    Allow,   // the script answered true (or -1)
    Veto,    // any other answer: false, 0, other numbers, undefined, null, text
    Failed,  // no document, no such function, a script error, the engine refused, or timed out
    Busy,    // the page waits in one of its own calls or dialogs: it can be asked once that returned
};

// What the owner of the main browser window supplies. Popups take the same hooks: every
// browser window reaches the main window only through these and through GlobalMainForm.
struct TBrowserFormHooks {
    // A page in a window that was not opened by script called window.close(): the main window
    // is asked to close (its close query decides). Called after the event has returned to the
    // main loop, so the callee may destroy the main browser window.
    std::function<void()> CloseMainWindow;
    // A key the main browser's page reports (keyval and modifier state as GDK gives them).
    // WebKit may report a key the page did not handle twice: the handler must be idempotent.
    // Answer true to stop the key. Only the main browser window reports keys.
    std::function<bool(unsigned keyval, unsigned state)> KeyDown;
};

// webFind and webPreview act on the calling window, so a browser window is the bridge's TJsBrowser.
class TBrowserForm : public TJsBrowser {
public:
    virtual ~TBrowserForm() = default;
    TBrowserForm(const TBrowserForm&) = delete;
    TBrowserForm& operator=(const TBrowserForm&) = delete;

    // Creates the main browser window inside `container` (normally the main GtkWindow), filling
    // it, on `engine` (web context, "plk" binding, script bridge, media server, and the browser
    // settings HideJavaScriptError and AllowUserCopyText its host gave), with the caption of the
    // container's top-level window. Its popups use the same engine, which must outlive them all.
    // Defined in the GUI library.
    static std::unique_ptr<TBrowserForm> CreateMain(platform::TWebKitEngine& engine, _GtkContainer* container,
                                                    TBrowserFormHooks hooks);

    // The engine view's widget (already added to the container given to CreateMain).
    virtual _GtkWidget* Widget() const = 0;

    // Loads `url` ("plk://index.html"); the before-navigation check applies as for any navigation.
    virtual void Navigate(const std::string& url) = 0;
    // Whether a document has been committed in the view yet.
    virtual bool HasDocument() const = 0;
    // Runs `script` in the page without waiting for it; its result and errors are dropped.
    virtual void RunScript(const std::string& script) = 0;
    // Calls `ready` once, from the main loop or right away: when the first page has finished
    // loading (so a window shown then opens on the page, not on an empty area), or once `bound`
    // has passed, whichever comes first, so a slow page still gets its window. A later call
    // replaces an earlier one still waiting. Nothing is called after the browser window is gone.
    virtual void WhenFirstPageLoaded(std::function<void()> ready, std::chrono::milliseconds /*bound*/) { ready(); }

    // Zoom in percent. The value stored is the last one requested (100 initially); the engine
    // shows it clamped to 10..1000.
    virtual void SetZoomPercent(int32_t percent) = 0;
    virtual int32_t ZoomPercent() const = 0;

    // The engine's find bar for the page (a small search entry driving the find controller).
    void ShowFindDialog() override = 0;
    // The print dialog with preview for the page, when a document is loaded.
    void PrintPreview() override = 0;

    // Evaluates "appCanClose(0)" in the page and waits in a nested main loop for the answer.
    // The timeout runs only while no script-bridge call from this page is being answered, so a
    // dialog shown from appCanClose does not let the close through. Asked while the page itself
    // waits on us (inside one of its window.external calls or script dialogs), the answer is
    // Veto: the page cannot run appCanClose until that call returns.
    virtual TCanCloseAnswer QueryCanClose(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;

protected:
    TBrowserForm() = default;
};

}  // namespace pagelark::shared
