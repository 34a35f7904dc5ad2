#include "Platform/GtkBrowserForm.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Platform/GtkPrintPreview.h"
#include "Platform/WebKitEngine.h"

namespace pagelark::platform {

namespace {

constexpr int kPopupClientWidth = 411;
constexpr int kPopupClientHeight = 302;

WebKitSettings* MakeSettings(bool developerTools) {
    return webkit_settings_new_with_settings(
        "enable-developer-extras", developerTools ? TRUE : FALSE, "javascript-can-open-windows-automatically", TRUE,
        "enable-back-forward-navigation-gestures", FALSE,
        // a page left is unloaded, never kept for going back
        "enable-page-cache", FALSE, "media-playback-requires-user-gesture", FALSE, nullptr);
}

// Runs f from the main loop: once the current event has returned, or after delayMs.
void Later(unsigned delayMs, std::function<void()> f) {
    auto run = [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
    };
    auto drop = [](gpointer p) { delete static_cast<std::function<void()>*>(p); };
    auto* data = new std::function<void()>(std::move(f));
    if (delayMs == 0) {
        g_idle_add_full(G_PRIORITY_DEFAULT, run, data, drop);
    } else {
        g_timeout_add_full(G_PRIORITY_DEFAULT, delayMs, run, data, drop);
    }
}
void Later(std::function<void()> f) { Later(0, std::move(f)); }

}  // namespace

std::vector<TGtkBrowserForm*> TGtkBrowserForm::AllForms() const {
    std::vector<TGtkBrowserForm*> all{FMain};
    for (auto& p : FMain->FPopups) all.push_back(p.get());
    return all;
}

std::string TGtkBrowserForm::Caption() const {
    const char* title = FMain->FMainWindow ? gtk_window_get_title(FMain->FMainWindow) : nullptr;
    return title ? title : "";
}

size_t TGtkBrowserForm::PopupCount() const { return FMain->FPopups.size(); }
TGtkBrowserForm* TGtkBrowserForm::Popup(size_t index) const {
    return index < FMain->FPopups.size() ? FMain->FPopups[index].get() : nullptr;
}

TGtkBrowserForm* TGtkBrowserForm::ForPage(uint64_t pageId) const {
    for (auto* f : AllForms())
        if (f->FView && webkit_web_view_get_page_id(f->FView) == pageId) return f;
    return nullptr;
}

TGtkBrowserForm::TGtkBrowserForm(TWebKitEngine& engine, GtkContainer* container, shared::TBrowserFormHooks hooks)
    : FEngine(engine), FMain(this), FHooks(std::move(hooks)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(container));
    FMainWindow = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : (GTK_IS_WINDOW(container) ? GTK_WINDOW(container) : nullptr);
    WebKitSettings* settings = MakeSettings(FEngine.Host().DeveloperTools);
    // Pages of a packaged application may start sounds and videos from script, as they could
    // in the embedded browser of the original design.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    FView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.Context(), "user-content-manager",
                                         engine.ContentManager(), "settings", settings, "website-policies", policies,
                                         nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_ref_sink(FView);
    gtk_container_add(container, GTK_WIDGET(FView));
    gtk_widget_show(GTK_WIDGET(FView));
    engine.SetMainForm(this);
    Wire();
    // Script errors of every window arrive at the engine's one content manager.
    FScriptErrors = SignalConnection(FEngine.ContentManager(), "script-message-received::pagelarkScriptError",
                                     G_CALLBACK(OnScriptErrorMessage), this);
}

TGtkBrowserForm::TGtkBrowserForm(TGtkBrowserForm& main, WebKitWebView* related, bool openedByScript)
    : FEngine(main.FEngine), FMain(&main), FOpenedByScript(openedByScript) {
    FView = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
    g_object_ref_sink(FView);
    WebKitSettings* settings = MakeSettings(FEngine.Host().DeveloperTools);
    webkit_web_view_set_settings(FView, settings);
    g_object_unref(settings);
    FPopupWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(FPopupWindow), Caption().c_str());
    gtk_window_set_default_size(GTK_WINDOW(FPopupWindow), kPopupClientWidth, kPopupClientHeight);
    gtk_window_move(GTK_WINDOW(FPopupWindow), 0, 0);
    gtk_container_add(GTK_CONTAINER(FPopupWindow), GTK_WIDGET(FView));
    g_signal_connect(FPopupWindow, "delete-event", G_CALLBACK(OnPopupDelete), this);
    g_signal_connect(FView, "ready-to-show", G_CALLBACK(OnReadyToShow), this);
    // moveTo, moveBy, resizeTo and resizeBy from the popup's page land here.
    g_signal_connect(webkit_web_view_get_window_properties(FView), "notify::geometry", G_CALLBACK(OnGeometryChanged),
                     this);
    Wire();
}

TGtkBrowserForm::~TGtkBrowserForm() {
    if (FFirstPageBound) g_source_remove(FFirstPageBound);
    if (FFindDialog) gtk_widget_destroy(FFindDialog);
    if (FView) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_window_properties(FView), this);
        g_signal_handlers_disconnect_by_data(FView, this);
    }
    if (this == FMain) {
        // The main window ends the application: its popups go with it; the engine's owner
        // releases the engine afterwards.
        FPopups.clear();
        FEngine.SetMainForm(nullptr);
        if (FView) {
            if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(FView)))
                gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(FView));
            g_object_unref(FView);
            FView = nullptr;
        }
        FScriptErrors.Disconnect();  // before the engine's content manager goes
        return;
    }
    if (FPopupWindow) gtk_widget_destroy(FPopupWindow);
    if (FView) g_object_unref(FView);
}

void TGtkBrowserForm::Wire() {
    // No context menu, except the engine's own (with "Inspect Element") under the developer tools.
    g_signal_connect(
        FView, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
            return static_cast<TGtkBrowserForm*>(data)->FEngine.Host().DeveloperTools ? FALSE : TRUE;
        }),
        this);
    g_signal_connect(FView, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(FView, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(FView, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(FView, "close", G_CALLBACK(OnClose), this);
    g_signal_connect(FView, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(FView, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(FView, "print", G_CALLBACK(OnPrint), this);
}

GtkWindow* TGtkBrowserForm::Window() const {
    if (FPopupWindow) return GTK_WINDOW(FPopupWindow);
    return FMainWindow;
}

void TGtkBrowserForm::WhenFirstPageLoaded(std::function<void()> ready, std::chrono::milliseconds bound) {
    if (FFirstPageLoaded) {
        ready();
        return;
    }
    FWhenFirstPageLoaded = std::move(ready);
    if (FFirstPageBound) g_source_remove(FFirstPageBound);
    FFirstPageBound = g_timeout_add(
        static_cast<guint>(std::max<int64_t>(0, bound.count())),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<TGtkBrowserForm*>(data);
            self->FFirstPageBound = 0;
            self->FirstPageLoaded();
            return G_SOURCE_REMOVE;
        },
        this);
}

void TGtkBrowserForm::FirstPageLoaded() {
    if (FFirstPageLoaded) return;
    FFirstPageLoaded = true;
    if (FFirstPageBound) {
        g_source_remove(FFirstPageBound);
        FFirstPageBound = 0;
    }
    if (auto ready = std::exchange(FWhenFirstPageLoaded, {})) ready();
}

void TGtkBrowserForm::TakePageBackground() {
    // The window is shown once this has run: the view then fills what the engine has not
    // painted yet with the page's own background instead of white or the window's grey. In a
    // world of our own, so the page's scripts cannot change what is read.
    static constexpr const char* kScript = R"JS((() => {
        const colour = (e) => e ? getComputedStyle(e).backgroundColor : '';
        const root = colour(document.documentElement);
        return /^rgba\(.*, 0\)$|^transparent$|^$/.test(root) ? colour(document.body) : root;
    })())JS";
    struct TPending {
        TGtkBrowserForm* self;
        std::weak_ptr<void> alive;
    };
    webkit_web_view_evaluate_javascript(
        FView, kScript, -1, "pagelark-background", nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<TPending> pending(static_cast<TPending*>(data));
            GError* error = nullptr;
            GObjectPtr<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
            g_clear_error(&error);
            if (pending->alive.expired()) return;
            TGtkBrowserForm* self = pending->self;
            if (value && jsc_value_is_string(value.get())) {
                GCharPtr text(jsc_value_to_string(value.get()));
                GdkRGBA colour{};
                // Only an opaque colour: the engine takes no other for the view.
                if (gdk_rgba_parse(&colour, text.get()) && colour.alpha >= 1.0) {
                    webkit_web_view_set_background_color(self->FView, &colour);
                    self->FPageBackgroundSet = true;
                }
            }
            self->FirstPageLoaded();
        },
        new TPending{this, FLifetime});
}

void TGtkBrowserForm::Navigate(const std::string& url) { webkit_web_view_load_uri(FView, url.c_str()); }

void TGtkBrowserForm::RunScript(const std::string& script) {
    // No callback: the view keeps itself alive until the evaluation is done.
    webkit_web_view_evaluate_javascript(FView, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void TGtkBrowserForm::SetZoomPercent(int32_t percent) {
    FZoom = percent;
    int32_t shown = std::clamp<int32_t>(percent, 10, 1000);
    webkit_web_view_set_zoom_level(FView, shown / 100.0);
}

gboolean TGtkBrowserForm::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<TGtkBrowserForm*>(data);
    guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    // Ctrl+Y (and nothing else held) never reaches the engine.
    if ((event->keyval == GDK_KEY_y || event->keyval == GDK_KEY_Y) && mods == GDK_CONTROL_MASK) return TRUE;
    if (self->FEngine.Host().DeveloperTools &&
        ((event->keyval == GDK_KEY_F12 && mods == 0) ||
         ((event->keyval == GDK_KEY_i || event->keyval == GDK_KEY_I) && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))) {
        webkit_web_inspector_show(webkit_web_view_get_inspector(self->FView));
        return TRUE;
    }
    if (!self->IsPopup() && self->FHooks.KeyDown) return self->FHooks.KeyDown(event->keyval, event->state);
    return FALSE;
}

namespace {

// Whether the page a view shows may have files of the site saved or run: a "plk:" page, a page
// such a page made (an about:blank popup, a blob: document), or none yet (the runtime's own first
// navigation). The engine names no requesting document here; documents whose origin is not
// "plk:" cannot navigate to "plk:" at all (the scheme is display isolated), and a remote page
// shown in the view must not reach these passes either way. Going back to the site from a remote
// page is not held up: it is navigated as any page.
bool SitePageShown(WebKitWebView* view, bool openedByRemotePage) {
    const char* shown = webkit_web_view_get_uri(view);
    if (!shown || !*shown || g_ascii_strncasecmp(shown, "about:", 6) == 0) return !openedByRemotePage;
    return g_ascii_strncasecmp(shown, "plk:", 4) == 0 || g_ascii_strncasecmp(shown, "blob:plk:", 9) == 0;
}

}  // namespace

gboolean TGtkBrowserForm::OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* self = static_cast<TGtkBrowserForm*>(data);
    auto& host = self->FEngine.Host();
    if (!SitePageShown(view, self->FOpenedByRemotePage)) return FALSE;
    if (uri && host.SaveOrRunLinkedFile && host.SaveOrRunLinkedFile(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* TGtkBrowserForm::OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<TGtkBrowserForm*>(data);
    // window.open() reaches here without a new-window policy decision, so the check runs here.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto& host = self->FEngine.Host();
    const bool bySite = SitePageShown(view, self->FOpenedByRemotePage);
    if (uri && *uri && bySite && host.SaveOrRunLinkedFile && host.SaveOrRunLinkedFile(uri)) return nullptr;
    auto type = webkit_navigation_action_get_navigation_type(action);
    bool byScript = type != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && type != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    // Popups belong to the main browser window, not to the window that opened them.
    auto& popups = self->FMain->FPopups;
    popups.push_back(std::make_unique<TGtkBrowserForm>(*self->FMain, view, byScript));
    popups.back()->FOpenedByRemotePage = !bySite;
    return GTK_WIDGET(popups.back()->FView);
}

void TGtkBrowserForm::OnReadyToShow(WebKitWebView*, gpointer data) {
    auto* self = static_cast<TGtkBrowserForm*>(data);
    self->ApplyPopupGeometry();
    gtk_widget_show_all(self->FPopupWindow);
}

void TGtkBrowserForm::OnGeometryChanged(WebKitWindowProperties* props, GParamSpec*, gpointer data) {
    auto* self = static_cast<TGtkBrowserForm*>(data);
    // Until it is shown, the popup takes its geometry when it is ready to show.
    if (!self->FPopupWindow || self->FHasBeenClosed || !gtk_widget_get_visible(self->FPopupWindow)) return;
    GdkRectangle g{};
    webkit_window_properties_get_geometry(props, &g);
    GtkWindow* window = GTK_WINDOW(self->FPopupWindow);
    gtk_window_move(window, g.x, g.y);
    if (g.width <= 0 || g.height <= 0) return;
    if (gtk_window_get_resizable(window)) {
        gtk_window_resize(window, g.width, g.height);
    } else {
        gtk_widget_set_size_request(GTK_WIDGET(self->FView), g.width, g.height);
    }
}

void TGtkBrowserForm::ApplyPopupGeometry() {
    WebKitWindowProperties* props = webkit_web_view_get_window_properties(FView);
    GdkRectangle g{};
    webkit_window_properties_get_geometry(props, &g);
    // The engine reports a size it was not given as the opener's size (or 100x100 without
    // one); only a size that differs from those was asked for by the page.
    int openerWidth = 0, openerHeight = 0;
    if (FMain->FView) {
        openerWidth = gtk_widget_get_allocated_width(GTK_WIDGET(FMain->FView));
        openerHeight = gtk_widget_get_allocated_height(GTK_WIDGET(FMain->FView));
    }
    auto specified = [](int v, int opener) { return v > 0 && v != opener && v != 100; };
    int width = specified(g.width, openerWidth) ? g.width : kPopupClientWidth;
    int height = specified(g.height, openerHeight) ? g.height : kPopupClientHeight;
    gtk_window_move(GTK_WINDOW(FPopupWindow), std::max(0, g.x), std::max(0, g.y));
    bool resizable = webkit_window_properties_get_resizable(props);
    gtk_window_set_default_size(GTK_WINDOW(FPopupWindow), width, height);
    gtk_window_set_resizable(GTK_WINDOW(FPopupWindow), resizable);
    if (resizable) {
        gtk_window_resize(GTK_WINDOW(FPopupWindow), width, height);
    } else {
        // A window that cannot be resized takes its size from its content's request.
        gtk_widget_set_size_request(GTK_WIDGET(FView), width, height);
        gtk_window_set_type_hint(GTK_WINDOW(FPopupWindow), GDK_WINDOW_TYPE_HINT_DIALOG);
    }
}

void TGtkBrowserForm::ClosePopup() {
    FHasBeenClosed = true;
    gtk_widget_hide(FPopupWindow);
    DestroyPopupLater(this);
}

// Destroyed once the engine's event has returned, and never while one of the popup's own
// dialogs (or a call from its page) still runs further down the stack.
void TGtkBrowserForm::DestroyPopupLater(TGtkBrowserForm* target) {
    DestroyPopupLater(*target->FMain, std::weak_ptr<void>(target->FMain->FLifetime), target, 0);
}

// main is looked at only while alive says it still exists; target only while main still
// holds it.
void TGtkBrowserForm::DestroyPopupLater(TGtkBrowserForm& main, std::weak_ptr<void> alive, TGtkBrowserForm* target,
                                        unsigned delayMs) {
    Later(delayMs, [&main, alive, target] {
        if (alive.expired()) return;
        auto& popups = main.FPopups;
        auto it = std::find_if(popups.begin(), popups.end(), [&](auto& p) { return p.get() == target; });
        if (it == popups.end()) return;
        bool busy =
            target->FDialogDepth > 0 || main.FEngine.Bridge().IsAnswering(webkit_web_view_get_page_id(target->FView));
        if (busy) {
            DestroyPopupLater(main, alive, target, 100);
            return;
        }
        popups.erase(it);
    });
}

gboolean TGtkBrowserForm::OnPopupDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<TGtkBrowserForm*>(data);
    if (!self->FHasBeenClosed) self->ClosePopup();
    return TRUE;
}

void TGtkBrowserForm::OnClose(WebKitWebView*, gpointer data) { static_cast<TGtkBrowserForm*>(data)->OnScriptClose(); }

void TGtkBrowserForm::OnScriptClose() {
    if (IsPopup() && FOpenedByScript) {
        if (FHasBeenClosed) return;
        FClosedByScript = true;
        ClosePopup();
        return;
    }
    // Any other page closing itself asks the main window, whose close query decides; the main
    // window may free this browser, so that happens after the engine's event has returned.
    auto& host = FEngine.Host();
    if (host.MarkForcedClose) host.MarkForcedClose();
    auto close = FMain->FHooks.CloseMainWindow;
    if (close) Later(close);
}

gboolean TGtkBrowserForm::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<TGtkBrowserForm*>(data);
    using K = TScriptDialogRequest::Kind;
    TScriptDialogRequest request{
        K::Alert, self->Caption(), webkit_script_dialog_get_message(dialog), {}, self->Window()};
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: request.kind = K::Alert; break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: request.kind = K::Confirm; break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            request.kind = K::Prompt;
            request.defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: request.kind = K::BeforeUnload; break;
    }
    ++self->FDialogDepth;
    TScriptDialogAnswer answer = self->FEngine.ShowScriptDialog(request);
    --self->FDialogDepth;
    switch (request.kind) {
        case K::Confirm:
        case K::BeforeUnload: webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed); break;
        case K::Prompt:
            // A cancelled prompt answers null, which is what the engine gives for no text set.
            if (answer.confirmed) webkit_script_dialog_prompt_set_text(dialog, answer.text.c_str());
            break;
        default: break;
    }
    return TRUE;
}

void TGtkBrowserForm::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<TGtkBrowserForm*>(data);
    // A failed load also ends with FINISHED (after load-failed).
    if (event == WEBKIT_LOAD_FINISHED && !self->FFirstPageLoaded) self->TakePageBackground();
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->FHasDocument = true;
        if (std::exchange(self->FPageBackgroundSet, false)) {
            const GdkRGBA white{1, 1, 1, 1};  // the engine's own, for pages that set none
            webkit_web_view_set_background_color(self->FView, &white);
        }
        self->FPreviewRequested = false;  // asked by the page that is gone
        if (self->FScriptsStopped) {
            // The user stopped the scripts of the previous page only.
            self->FScriptsStopped = false;
            webkit_settings_set_enable_javascript(webkit_web_view_get_settings(self->FView), TRUE);
        }
    }
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void TGtkBrowserForm::OnScriptErrorMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* main = static_cast<TGtkBrowserForm*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    auto item = [value](guint i) { return ScriptArrayItem(value, i); };
    std::string message = item(0), source = item(1), top = item(4);
    int line = atoi(item(2).c_str()), column = atoi(item(3).c_str());
    // The message does not say which view sent it; the page address does.
    TGtkBrowserForm* target = main;
    for (auto* f : main->AllForms()) {
        const char* uri = f->FView ? webkit_web_view_get_uri(f->FView) : nullptr;
        if (uri && top == uri && !f->FHasBeenClosed) {
            target = f;
            break;
        }
    }
    if (target) target->ReportScriptError(message, source, line, column);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void TGtkBrowserForm::ReportScriptError(const std::string& message, const std::string& source, int line, int column) {
    if (FScriptsStopped) return;
    TScriptDialogRequest request{TScriptDialogRequest::Kind::ScriptError,
                                 Caption(),
                                 "An error has occurred in the script on this page.\n\nLine: " + std::to_string(line) +
                                     "\nChar: " + std::to_string(column) + "\nError: " + message + "\nURL: " + source +
                                     "\n\nDo you want to continue running scripts on this page?",
                                 {},
                                 Window()};
    ++FDialogDepth;
    TScriptDialogAnswer answer = FEngine.ShowScriptDialog(request);
    --FDialogDepth;
    if (!answer.confirmed) {
        FScriptsStopped = true;
        webkit_settings_set_enable_javascript(webkit_web_view_get_settings(FView), FALSE);
    }
}

void TGtkBrowserForm::ShowFindDialog() {
    if (FFindDialog) {
        gtk_window_present(GTK_WINDOW(FFindDialog));
        return;
    }
    FFindDialog = gtk_dialog_new_with_buttons("Find", Window(), GTK_DIALOG_DESTROY_WITH_PARENT, "_Previous", 1, "_Next",
                                              2, "_Close", GTK_RESPONSE_CLOSE, nullptr);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(FFindDialog));
    GtkWidget* entry = gtk_search_entry_new();
    GtkWidget* matchCase = gtk_check_button_new_with_mnemonic("Match _case");
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 4);
    gtk_box_pack_start(GTK_BOX(area), matchCase, FALSE, FALSE, 4);
    g_object_set_data(G_OBJECT(FFindDialog), "entry", entry);
    g_object_set_data(G_OBJECT(FFindDialog), "case", matchCase);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(FFindDialog), 2);

    auto search = +[](GtkWidget*, gpointer data) {
        auto* self = static_cast<TGtkBrowserForm*>(data);
        auto* e = GTK_ENTRY(g_object_get_data(G_OBJECT(self->FFindDialog), "entry"));
        auto* c = GTK_TOGGLE_BUTTON(g_object_get_data(G_OBJECT(self->FFindDialog), "case"));
        WebKitFindController* finder = webkit_web_view_get_find_controller(self->FView);
        const char* text = gtk_entry_get_text(e);
        if (!*text) {
            webkit_find_controller_search_finish(finder);
            return;
        }
        guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
        if (!gtk_toggle_button_get_active(c)) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
        webkit_find_controller_search(finder, text, options, G_MAXUINT);
    };
    // The search entry takes Escape for itself (stop-search), so the dialog would never see it.
    g_signal_connect(entry, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer dialog) {
                         gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
                     }),
                     FFindDialog);
    g_signal_connect(entry, "search-changed", G_CALLBACK(search), this);
    g_signal_connect(matchCase, "toggled", G_CALLBACK(search), this);
    g_signal_connect(FFindDialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         auto* self = static_cast<TGtkBrowserForm*>(data);
                         WebKitFindController* finder = webkit_web_view_get_find_controller(self->FView);
                         if (response == 1)
                             webkit_find_controller_search_previous(finder);
                         else if (response == 2)
                             webkit_find_controller_search_next(finder);
                         else {
                             webkit_find_controller_search_finish(finder);
                             gtk_widget_hide(GTK_WIDGET(d));
                         }
                     }),
                     this);
    g_signal_connect(FFindDialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_widget_show_all(FFindDialog);
}

void TGtkBrowserForm::PrintPreview() {
    // The page's window.external asks the engine to print right after this call: the engine
    // renders the pages only for a print the page itself requested, while the page waits in
    // it (the page is blocked in this call now). OnPrint turns that print into the preview.
    if (FHasDocument) FPreviewRequested = true;
}

gboolean TGtkBrowserForm::OnPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto* self = static_cast<TGtkBrowserForm*>(data);
    if (!std::exchange(self->FPreviewRequested, false)) return FALSE;  // window.print(): the engine's dialog
    TPrintPreviewOptions options{self->Caption(), self->FEngine.Host().RegisterTemporary};
    ++self->FDialogDepth;
    const bool shown = RunPrintPreview(operation, self->Window(), options);
    --self->FDialogDepth;
    // No preview (no file printer, say): the engine's print dialog still lets the user print.
    return shown ? TRUE : FALSE;
}

// One evaluation of appCanClose(0). Shared with the engine's callback, which may come after
// the wait has given up.
struct TCanCloseQuery {
    GMainLoop* loop = nullptr;
    bool done = false;
    shared::TCanCloseAnswer answer = shared::TCanCloseAnswer::Failed;
};

shared::TCanCloseAnswer TGtkBrowserForm::QueryCanClose(std::chrono::milliseconds timeout) {
    using A = shared::TCanCloseAnswer;
    if (!FHasDocument) return A::Failed;
    if (FQuerying) return A::Veto;  // the query already running decides
    // Asked from inside one of this page's own calls or dialogs (a close while appExecAndWait
    // waits, say): the page cannot run appCanClose until we have answered it, and we would be
    // waiting for appCanClose below that answer. The caller asks again once the call returned.
    if (FDialogDepth > 0 || FEngine.Bridge().IsAnswering(webkit_web_view_get_page_id(FView))) return A::Busy;
    FQuerying = true;
    auto query = std::make_shared<TCanCloseQuery>();
    query->loop = g_main_loop_new(nullptr, FALSE);
    webkit_web_view_evaluate_javascript(
        FView, "appCanClose(0)", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<TCanCloseQuery>> holder(
                static_cast<std::shared_ptr<TCanCloseQuery>*>(data));
            auto& q = **holder;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (!value) {
                g_clear_error(&error);
                q.answer = A::Failed;
            } else {
                bool allow = (jsc_value_is_boolean(value) && jsc_value_to_boolean(value)) ||
                             (jsc_value_is_number(value) && jsc_value_to_double(value) == -1.0);
                q.answer = allow ? A::Allow : A::Veto;
                g_object_unref(value);
            }
            q.done = true;
            if (q.loop) g_main_loop_quit(q.loop);
        },
        new std::shared_ptr<TCanCloseQuery>(query));

    // The timeout counts only while the page is not waiting on us: a bridge call being answered
    // (a dialog, a program being waited for) or a script dialog stops the clock.
    struct TClock {
        TGtkBrowserForm* self;
        std::shared_ptr<TCanCloseQuery> query;
        gint64 remainingUs;
        gint64 last;
    } clock{this, query, std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(),
            g_get_monotonic_time()};
    guint tick = g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
            auto* c = static_cast<TClock*>(p);
            gint64 now = g_get_monotonic_time();
            uint64_t pageId = webkit_web_view_get_page_id(c->self->FView);
            bool waitingOnUs = c->self->FDialogDepth > 0 || c->self->FEngine.Bridge().IsAnswering(pageId);
            if (!waitingOnUs) c->remainingUs -= now - c->last;
            c->last = now;
            if (c->remainingUs <= 0) {
                g_main_loop_quit(c->query->loop);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &clock);
    if (!query->done) g_main_loop_run(query->loop);
    if (clock.remainingUs > 0) g_source_remove(tick);
    GMainLoop* loop = query->loop;
    query->loop = nullptr;
    g_main_loop_unref(loop);
    FQuerying = false;
    return query->done ? query->answer : A::Failed;
}

}  // namespace pagelark::platform

namespace pagelark::shared {

std::unique_ptr<TBrowserForm> TBrowserForm::CreateMain(platform::TWebKitEngine& engine, _GtkContainer* container,
                                                       TBrowserFormHooks hooks) {
    return std::make_unique<platform::TGtkBrowserForm>(engine, container, std::move(hooks));
}

}  // namespace pagelark::shared
