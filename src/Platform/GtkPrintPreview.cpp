/*
 * Prints a page to a temporary PDF, shows that PDF in a modal window and, if the user asks, prints
 * the page again through the print dialog. RunPrintPreview drives the steps: TTemporaryPdf
 * supplies the file, PrintToPdf fills it by way of WaitForPrint, and TPreviewWindow displays it
 * with Poppler. Waiting for the print and waiting for the user each run a nested GLib main loop,
 * so other events are still dispatched meanwhile. The window just records how it was closed;
 * RunPrintPreview acts on that once window, document and file are gone.
 */
#include "Platform/GtkPrintPreview.h"

#include <glib/gstdio.h>
#include <poppler.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "Platform/GtkUtils.h"
#include "Shared/TemporalFiles.h"

namespace pagelark::platform {

namespace {

// A print that never reports its end (a printing back end gone astray) must not hold the page
// for ever; a long document still finishes well within this.
constexpr guint kPrintBoundMs = 120000;
// Pixels of grey kept free on each side of the page in OnDraw, so a 624-pixel-wide area leaves 600
// for the page.
constexpr int kPageMargin = 12;

struct TMainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, TMainLoopUnref>;

// A top-level window we created, destroyed on every way out.
struct TWidgetDestroy {
    // GTK holds its own reference to a top-level window, so dropping ours would not close it; it
    // has to be destroyed.
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
using TopLevelPtr = std::unique_ptr<GtkWidget, TWidgetDestroy>;

// The temporary PDF: registered for deletion at exit, and deleted here when the preview ends.
class TTemporaryPdf {
public:
    // The file exists before it is registered, and registerTemporary may be left empty.
    explicit TTemporaryPdf(const TPrintPreviewOptions& options) : FPath(shared::CreateTemporaryFile(".pdf")) {
        if (options.registerTemporary) options.registerTemporary(FPath);
    }
    ~TTemporaryPdf() { g_unlink(FPath.c_str()); }
    TTemporaryPdf(const TTemporaryPdf&) = delete;
    TTemporaryPdf& operator=(const TTemporaryPdf&) = delete;
    // Empty when the path cannot be turned into a URI; RunPrintPreview treats that as a failed
    // print.
    std::string Uri() const {
        GCharPtr uri(g_filename_to_uri(FPath.c_str(), nullptr, nullptr));
        return uri ? uri.get() : std::string();
    }

private:
    std::string FPath;
};

// Runs the operation (already set up) until it reports "finished"; true unless it failed.
bool WaitForPrint(WebKitPrintOperation* operation, bool withDialog, GtkWindow* parent) {
    // Shared by the two signal handlers and the timer below, which hold its address. It is
    // declared before the connections so that it outlives them.
    struct TWait {
        MainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};
        bool finished = false;
        bool failed = false;
    } wait;
    SignalConnection finished(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                                  auto* w = static_cast<TWait*>(data);
                                  w->finished = true;
                                  g_main_loop_quit(w->loop.get());
                              }),
                              &wait);
    // The engine reports "failed" and then "finished".
    SignalConnection failed(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                                g_warning("Printing the page failed: %s", error ? error->message : "no reason given");
                                static_cast<TWait*>(data)->failed = true;
                            }),
                            &wait);
    if (withDialog) {
        // Cancelling the dialog leaves before the timer exists, so there is nothing to remove. The
        // time the user spends in the dialog does not count towards the bound either.
        if (webkit_print_operation_run_dialog(operation, parent) != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return false;
    } else {
        webkit_print_operation_print(operation);
    }
    guint bound = g_timeout_add(
        kPrintBoundMs,
        +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<TWait*>(data)->loop.get());
            return G_SOURCE_REMOVE;
        },
        &wait);
    // The operation may finish before this point. Quitting a loop that is not running has no
    // effect, so without this test the loop would start with "finished" already past and sit there
    // until the timer fires.
    if (!wait.finished) g_main_loop_run(wait.loop.get());
    // Still unfinished means the timer ended the loop. It removed itself by returning
    // G_SOURCE_REMOVE, so just the finished path below has a source to remove.
    if (!wait.finished) return false;
    g_source_remove(bound);
    return !wait.failed;
}

bool PrintToPdf(WebKitPrintOperation* operation, const std::string& uri) {
    GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
    // The toolkit's file printer writes the engine's pages as they are. Printers are found by
    // name, and the toolkit names this one in the user's language.
    gtk_print_settings_set_printer(settings.get(), g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
    webkit_print_operation_set_print_settings(operation, settings.get());
    return WaitForPrint(operation, false, nullptr);
}

// The preview window, alive while its nested main loop runs.
class TPreviewWindow {
public:
    enum class TResult { Closed, Print };

    // The document is borrowed and must outlive this window. The handlers get `this` as their
    // data, so the object must also stay where it is.
    TPreviewWindow(PopplerDocument* document, GtkWindow* parent, const std::string& caption)
        : FDocument(document), FPageCount(poppler_document_get_n_pages(document)) {
        // A dialog, so that whatever answers the application's dialogs (Escape, a test's
        // closer) closes this one too.
        GtkWidget* window = gtk_dialog_new();
        FWindow.reset(window);
        gtk_widget_set_name(window, kPreviewWindowName);
        gtk_window_set_title(GTK_WINDOW(window), caption.empty() ? "Print Preview" : caption.c_str());
        gtk_window_set_modal(GTK_WINDOW(window), TRUE);
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
        if (parent) {
            gtk_window_set_transient_for(GTK_WINDOW(window), parent);
            gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
            gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
        }
        gtk_window_set_default_size(GTK_WINDOW(window), 620, 820);

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
        FPrevious = Button(bar, "_Previous", kPreviewPreviousName, false);
        FNext = Button(bar, "_Next", kPreviewNextName, false);
        FLabel = gtk_label_new(nullptr);
        gtk_widget_set_name(FLabel, kPreviewPageLabelName);
        gtk_box_pack_start(GTK_BOX(bar), FLabel, FALSE, FALSE, 6);
        // Packed from the end of the bar: Close, added first, takes the outer edge and Print sits
        // inside it.
        GtkWidget* close = Button(bar, "_Close", kPreviewCloseName, true);
        GtkWidget* print = Button(bar, "P_rint", kPreviewPrintName, true);
        FPages = gtk_drawing_area_new();
        gtk_widget_set_name(FPages, kPreviewPagesName);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), FPages, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window))), box, TRUE, TRUE, 0);

        // One handler serves both buttons: a click on FNext goes a page forward, a click on the
        // other goes a page back.
        auto step = +[](GtkButton* button, gpointer self) {
            auto* p = static_cast<TPreviewWindow*>(self);
            p->Show(p->FPage + (GTK_WIDGET(button) == p->FNext ? 1 : -1));
        };
        g_signal_connect(FPrevious, "clicked", G_CALLBACK(step), this);
        g_signal_connect(FNext, "clicked", G_CALLBACK(step), this);
        g_signal_connect(close, "clicked",
                         G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<TPreviewWindow*>(self)->End(); }),
                         this);
        g_signal_connect(print, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             static_cast<TPreviewWindow*>(self)->End(TResult::Print);
                         }),
                         this);
        g_signal_connect(FPages, "draw", G_CALLBACK(OnDraw), this);
        g_signal_connect(window, "key-press-event", G_CALLBACK(OnKeyPress), this);
        g_signal_connect(window, "response",
                         G_CALLBACK(+[](GtkDialog*, int, gpointer self) { static_cast<TPreviewWindow*>(self)->End(); }),
                         this);
        // Returning TRUE keeps GTK from destroying the window here; End hides it, and FWindow
        // destroys it later.
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<TPreviewWindow*>(self)->End();
                             return TRUE;
                         }),
                         this);
        // The page's window may go while the preview is open (destroy-with-parent).
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             // GTK is already destroying the window, so FWindow gives it up first;
                             // otherwise it would be destroyed a second time. With FWindow null,
                             // End also skips hiding it.
                             auto* p = static_cast<TPreviewWindow*>(self);
                             (void)p->FWindow.release();
                             p->End();
                         }),
                         this);
        // Comes last because Show writes to the label, the buttons and the drawing area.
        Show(0);
    }

    // Members go in reverse order, so FLoop is released before FWindow destroys the window. The
    // "destroy" handler would then call End on a loop that is gone, hence the window's handlers
    // are disconnected first.
    ~TPreviewWindow() {
        if (FWindow) g_signal_handlers_disconnect_by_data(FWindow.get(), this);
    }

    // Blocks until End has been called, and skips the loop if that happened while the window was
    // being shown, since nothing would quit it afterwards. The window is then hidden but not yet
    // destroyed.
    TResult Run() {
        gtk_widget_show_all(FWindow.get());
        gtk_window_present(GTK_WINDOW(FWindow.get()));
        if (!FEnded) g_main_loop_run(FLoop.get());
        return FResult;
    }

private:
    static GtkWidget* Button(GtkWidget* bar, const char* text, const char* name, bool atEnd) {
        GtkWidget* button = gtk_button_new_with_mnemonic(text);
        gtk_widget_set_name(button, name);
        if (atEnd)
            gtk_box_pack_end(GTK_BOX(bar), button, FALSE, FALSE, 0);
        else
            gtk_box_pack_start(GTK_BOX(bar), button, FALSE, FALSE, 0);
        return button;
    }

    // Takes a zero-based page and clamps it, so callers may step past either end: with 3 pages,
    // Page Down on the last asks for 3, gets 2, and the label reads "Page 3 of 3" with Next
    // disabled. The inner max keeps the upper bound from dropping below 0, which std::clamp does
    // not allow.
    void Show(int page) {
        FPage = std::clamp(page, 0, std::max(0, FPageCount - 1));
        GCharPtr text(g_strdup_printf("Page %d of %d", FPage + 1, FPageCount));
        gtk_label_set_text(GTK_LABEL(FLabel), text.get());
        gtk_widget_set_sensitive(FPrevious, FPage > 0);
        gtk_widget_set_sensitive(FNext, FPage + 1 < FPageCount);
        gtk_widget_queue_draw(FPages);
    }

    // The first call decides the result. One closing can arrive by several signals, and a later
    // one must not turn Print back into Closed.
    void End(TResult result = TResult::Closed) {
        if (FEnded) return;
        FEnded = true;
        FResult = result;
        if (FWindow) gtk_widget_hide(FWindow.get());
        g_main_loop_quit(FLoop.get());
    }

    // The page scaled to fit, centred, on a white sheet.
    static gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer self) {
        auto* p = static_cast<TPreviewWindow*>(self);
        const int width = gtk_widget_get_allocated_width(area);
        const int height = gtk_widget_get_allocated_height(area);
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_paint(cr);
        GObjectPtr<PopplerPage> page(poppler_document_get_page(p->FDocument, p->FPage));
        // Without a usable page the area stays plain grey.
        if (!page) return TRUE;
        double pageWidth = 0, pageHeight = 0;
        poppler_page_get_size(page.get(), &pageWidth, &pageHeight);
        if (pageWidth <= 0 || pageHeight <= 0) return TRUE;
        // The tighter direction decides the scale. A 600 by 800 page in a 624 by 424 area gives
        // min(600/600, 400/800) = 0.5, placed at x = (624 - 300) / 2 = 162 and y = (424 - 400) / 2
        // = 12. The floor of 0.01 keeps the scale positive when the area is smaller than its
        // margins.
        const double scale = std::max(
            0.01, std::min((width - 2.0 * kPageMargin) / pageWidth, (height - 2.0 * kPageMargin) / pageHeight));
        const double x = (width - pageWidth * scale) / 2, y = (height - pageHeight * scale) / 2;
        // Moving before scaling keeps x and y in pixels of the area; from the scaling on,
        // coordinates are in the page's own units, which is why the sheet is drawn at the unscaled
        // page size.
        cairo_translate(cr, x, y);
        cairo_scale(cr, scale, scale);
        cairo_rectangle(cr, 0, 0, pageWidth, pageHeight);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        poppler_page_render(page.get(), cr);
        return TRUE;
    }

    // Connected to the window, so the keys work whichever button has the focus. TRUE consumes the
    // key; FALSE passes the rest on, so that Tab, Enter and the mnemonics still reach the buttons.
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
        auto* p = static_cast<TPreviewWindow*>(self);
        switch (event->keyval) {
            case GDK_KEY_Escape: p->End(); return TRUE;
            case GDK_KEY_Page_Down:
            case GDK_KEY_KP_Page_Down: p->Show(p->FPage + 1); return TRUE;
            case GDK_KEY_Page_Up:
            case GDK_KEY_KP_Page_Up: p->Show(p->FPage - 1); return TRUE;
            case GDK_KEY_Home: p->Show(0); return TRUE;
            case GDK_KEY_End: p->Show(p->FPageCount - 1); return TRUE;
            default: return FALSE;
        }
    }

    // Not owned; RunPrintPreview declares the document before the window, so it is released after
    // it.
    PopplerDocument* FDocument;
    const int FPageCount;
    int FPage = 0;
    // Null once GTK has destroyed the window itself.
    TopLevelPtr FWindow;
    // These four belong to the window's widget tree and are valid just as long as the window is.
    GtkWidget* FPrevious = nullptr;
    GtkWidget* FNext = nullptr;
    GtkWidget* FLabel = nullptr;
    GtkWidget* FPages = nullptr;
    MainLoopPtr FLoop{g_main_loop_new(nullptr, FALSE)};
    bool FEnded = false;
    TResult FResult = TResult::Closed;
};

}  // namespace

bool RunPrintPreview(WebKitPrintOperation* operation, GtkWindow* parent, const TPrintPreviewOptions& options) {
    // Set by Run on the one path that leaves the try block without returning, so it has a value
    // when it is read below.
    TPreviewWindow::TResult result;
    try {
        TTemporaryPdf pdf(options);
        const std::string uri = pdf.Uri();
        if (uri.empty() || !PrintToPdf(operation, uri)) {
            // The caller may fall back on the print dialog, which must not offer our file.
            GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
            webkit_print_operation_set_print_settings(operation, settings.get());
            return false;
        }
        GError* error = nullptr;
        GObjectPtr<PopplerDocument> document(poppler_document_new_from_file(uri.c_str(), nullptr, &error));
        if (!document) {
            g_warning("Print preview: %s", error ? error->message : "the printed page cannot be read");
            g_clear_error(&error);
            return false;
        }
        if (poppler_document_get_n_pages(document.get()) < 1) return false;
        TPreviewWindow window(document.get(), parent, options.caption);
        result = window.Run();
    } catch (const std::exception& e) {  // no temporary file: nothing to show
        g_warning("Print preview: %s", e.what());
        return false;
    }
    // Leaving the try block has destroyed the preview window, released the document and deleted
    // the PDF, in that order, so the print dialog opens over the page's window with no preview in
    // between.
    if (result == TPreviewWindow::TResult::Print) {
        // The print dialog starts from the usual settings, not from the preview's file printer.
        GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
        webkit_print_operation_set_print_settings(operation, settings.get());
        // The outcome is ignored on purpose: the preview was shown, so the result is true even if
        // the user cancels the dialog or this print fails.
        WaitForPrint(operation, true, parent);
    }
    return true;
}

}  // namespace pagelark::platform
