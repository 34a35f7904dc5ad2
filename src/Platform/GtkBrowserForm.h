#pragma once
// The browser window on WebKitGTK. The main instance is a child of the main window; popups
// are top-level windows owned by the application (this unit) until they close.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "Shared/BrowserForm.h"

namespace pagelark::platform {

class TGtkBrowserForm final : public shared::TBrowserForm {
public:
    // The main browser window, inside `container`.
    TGtkBrowserForm(GtkContainer* container, shared::TBrowserFormHooks hooks);
    ~TGtkBrowserForm() override;

    GtkWidget* Widget() const override { return GTK_WIDGET(FView); }
    void Navigate(const std::string& url) override;
    bool HasDocument() const override { return FHasDocument; }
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
    static std::string Caption();
    // Open popups, oldest first (for tests and shutdown).
    static size_t PopupCount();
    static TGtkBrowserForm* Popup(size_t index);
    static TGtkBrowserForm* ForPage(uint64_t pageId);

    struct TPopupTag {};
    TGtkBrowserForm(TPopupTag, WebKitWebView* related, bool openedByScript);

private:
    void Wire();
    void ApplyPopupGeometry();
    void ClosePopup();
    void OnScriptClose();
    void ReportScriptError(const std::string& message, const std::string& source, int line, int column);

    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void OnReadyToShow(WebKitWebView*, gpointer self);
    static void OnClose(WebKitWebView*, gpointer self);
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean OnPopupDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void OnScriptErrorMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);

    WebKitWebView* FView = nullptr;
    GtkWidget* FPopupWindow = nullptr;
    GtkWidget* FFindDialog = nullptr;
    shared::TBrowserFormHooks FHooks;
    int32_t FZoom = 100;
    bool FHasDocument = false;
    bool FHasBeenClosed = false;
    bool FClosedByScript = false;
    bool FOpenedByScript = false;
    bool FQuerying = false;
    bool FScriptsStopped = false;
    int FDialogDepth = 0;
    friend struct TCanCloseQuery;
};

}  // namespace pagelark::platform
