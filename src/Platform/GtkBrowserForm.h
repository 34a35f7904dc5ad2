#pragma once
// The browser window on WebKitGTK. The main instance is a child of the main window; popups
// are top-level windows owned by the main instance until they close.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/GtkUtils.h"
#include "Shared/BrowserForm.h"

namespace pagelark::platform {

class TWebKitEngine;

class TGtkBrowserForm final : public shared::TBrowserForm {
public:
    // The main browser window, inside `container`, on `engine` (which must outlive it).
    TGtkBrowserForm(TWebKitEngine& engine, GtkContainer* container, shared::TBrowserFormHooks hooks);
    ~TGtkBrowserForm() override;

    GtkWidget* Widget() const override { return GTK_WIDGET(FView); }
    void Navigate(const std::string& url) override;
    bool HasDocument() const override { return FHasDocument; }
    void RunScript(const std::string& script) override;
    void WhenFirstPageLoaded(std::function<void()> ready, std::chrono::milliseconds bound) override;
    void SetZoomPercent(int32_t percent) override;
    int32_t ZoomPercent() const override { return FZoom; }
    void ShowFindDialog() override;
    void PrintPreview() override;
    shared::TCanCloseAnswer QueryCanClose(std::chrono::milliseconds timeout) override;

    WebKitWebView* View() const { return FView; }
    // The top-level window: the popup's own, or the main window for the main browser.
    GtkWindow* Window() const;
    bool IsPopup() const { return FPopupWindow != nullptr; }
    bool OpenedByScript() const { return FOpenedByScript; }
    bool HasBeenClosed() const { return FHasBeenClosed; }
    bool ScriptsStopped() const { return FScriptsStopped; }

    // The caption every browser window and script dialog carries: the main window's title.
    std::string Caption() const;
    // The popups of the main browser window, oldest first (for tests and shutdown).
    size_t PopupCount() const;
    TGtkBrowserForm* Popup(size_t index) const;
    // The main browser window or one of its popups showing that engine page, or nullptr.
    TGtkBrowserForm* ForPage(uint64_t pageId) const;

    // A popup of `main`, opened from the page of `related`.
    TGtkBrowserForm(TGtkBrowserForm& main, WebKitWebView* related, bool openedByScript);

private:
    void Wire();
    void FirstPageLoaded();
    // Gives the view the first page's background colour, then reports the first page loaded.
    void TakePageBackground();
    void ApplyPopupGeometry();
    void ClosePopup();
    std::vector<TGtkBrowserForm*> AllForms() const;
    static void DestroyPopupLater(TGtkBrowserForm* target);
    static void DestroyPopupLater(TGtkBrowserForm& main, std::weak_ptr<void> alive, TGtkBrowserForm* target,
                                  unsigned delayMs);
    void OnScriptClose();
    void ReportScriptError(const std::string& message, const std::string& source, int line, int column);

    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void OnReadyToShow(WebKitWebView*, gpointer self);
    static void OnGeometryChanged(WebKitWindowProperties*, GParamSpec*, gpointer self);
    static void OnClose(WebKitWebView*, gpointer self);
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer self);
    static gboolean OnPopupDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void OnScriptErrorMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);

    TWebKitEngine& FEngine;  // the main browser window's, shared by its popups
    TGtkBrowserForm* FMain;  // this, for the main browser window
    // Main browser window only: its top-level window, the popups it owns, and a token that
    // pending main-loop callbacks check before they touch it.
    GtkWindow* FMainWindow = nullptr;
    std::vector<std::unique_ptr<TGtkBrowserForm>> FPopups;
    std::shared_ptr<void> FLifetime = std::make_shared<int>(0);
    WebKitWebView* FView = nullptr;
    GtkWidget* FPopupWindow = nullptr;
    GtkWidget* FFindDialog = nullptr;
    shared::TBrowserFormHooks FHooks;
    SignalConnection FScriptErrors;  // main browser window only
    // The first page's load has ended (or the wait for it gave up); who waits for that.
    bool FFirstPageLoaded = false;
    std::function<void()> FWhenFirstPageLoaded;
    guint FFirstPageBound = 0;
    int32_t FZoom = 100;
    bool FHasDocument = false;
    bool FHasBeenClosed = false;
    bool FClosedByScript = false;
    bool FOpenedByScript = false;
    // A popup whose opener showed no site page: its own blank start is no site page either.
    bool FOpenedByRemotePage = false;
    bool FQuerying = false;
    bool FScriptsStopped = false;
    bool FPageBackgroundSet = false;  // the view's background is the first page's
    bool FPreviewRequested = false;   // webPreview was called: the page's next print is the preview
    int FDialogDepth = 0;
    friend struct TCanCloseQuery;
};

}  // namespace pagelark::platform
