#pragma once
// The print preview of a page: the engine prints the page into a temporary PDF, and a modal
// window over the page's window shows it a page at a time, with Previous/Next, Print (the
// ordinary print dialog) and Close (also Escape).
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace pagelark::platform {

// Names of the preview's widgets (gtk_widget_get_name), so that window tests can find them.
inline constexpr const char* kPreviewWindowName = "pagelark-print-preview";
inline constexpr const char* kPreviewPreviousName = "preview-previous";
inline constexpr const char* kPreviewNextName = "preview-next";
inline constexpr const char* kPreviewPageLabelName = "preview-page";
inline constexpr const char* kPreviewPrintName = "preview-print";
inline constexpr const char* kPreviewCloseName = "preview-close";
inline constexpr const char* kPreviewPagesName = "preview-pages";

struct TPrintPreviewOptions {
    std::string caption;  // the preview window's title
    // Registers the PDF for deletion at exit, should the process end while the preview is open.
    std::function<void(const std::string& path)> registerTemporary;
};

// Prints with `operation` into a temporary PDF, waiting on the main loop (which keeps running),
// then shows the PDF over `parent` and returns once that window has closed; Print closes it and
// runs the print dialog with the same operation. The PDF is deleted before returning. False
// when the page could not be printed or the PDF not read: nothing was shown, and the operation
// is left with plain settings for the print dialog.
//
// `operation` must come from the view's "print" signal: the engine then renders the pages while
// the page waits in its print request; an operation started otherwise waits for a page that may
// be blocked in a call of its own.
bool RunPrintPreview(WebKitPrintOperation* operation, GtkWindow* parent, const TPrintPreviewOptions& options);

}  // namespace pagelark::platform
