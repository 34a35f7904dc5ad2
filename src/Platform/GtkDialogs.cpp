/*
 * Shows the GTK file choosers for opening, saving and picking a folder, and gives back the chosen
 * path, or nullopt when there is none. The public calls differ only in the action they pass to
 * Run, which builds a modal dialog from the options, waits in a nested main loop for the answer
 * and destroys the dialog on the way out. Other main-loop callbacks can therefore run before a
 * call returns.
 */
#include "Platform/GtkDialogs.h"

#include <memory>

namespace pagelark::platform {
namespace {

// Prefers the active window, else takes the first visible top-level one; nullptr if there is
// neither, which leaves the dialog without a parent.
GtkWindow* ActiveWindow() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    for (GList* l = windows; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (gtk_window_is_active(w)) {
            active = w;
            break;
        }
        // No break here: an active window later in the list still replaces this fallback.
        if (!active && gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL)
            active = w;
    }
    // Frees the list only; the windows in it belong to GTK.
    g_list_free(windows);
    return active;
}

std::string Trim(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.erase(0, 1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    return s;
}

void AddFileTypes(GtkFileChooser* chooser, const std::vector<TFileType>& types) {
    for (const auto& type : types) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, type.Name.c_str());
        size_t start = 0;
        // With "*.txt; *.md" (size 11) the passes start at 0 and 6, then start becomes 12 and the
        // loop ends.
        while (start <= type.Mask.size()) {
            auto end = type.Mask.find(';', start);
            if (end == std::string::npos) end = type.Mask.size();
            std::string pattern = Trim(type.Mask.substr(start, end - start));
            // "*.*" means every file, also those without a dot.
            if (pattern == "*.*") pattern = "*";
            // Doubled or trailing semicolons leave empty pieces, which add no pattern.
            if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
            start = end + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
    }
}

}  // namespace

std::optional<std::string> TGtkDialogs::Run(GtkFileChooserAction action, const TFileDialogOptions& options) {
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                         : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                           : "_Open";
    const char* title = !options.Title.empty()                            ? options.Title.c_str()
                        : action == GTK_FILE_CHOOSER_ACTION_SAVE          ? "Save As"
                        : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Select Folder"
                                                                          : "Open";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, FParent ? FParent : ActiveWindow(), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    // Our own reference keeps the pointer valid through gtk_widget_destroy; the deleter drops it
    // afterwards, on every return path.
    g_object_ref_sink(dialog);
    std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> owner(dialog, [](GtkWidget* d) {
        gtk_widget_destroy(d);
        g_object_unref(d);
    });
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) AddFileTypes(chooser, options.FileTypes);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        // GTK asks nothing about overwriting, so the returned path may name an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        // Start from the previous choice: its folder and its name.
        const auto slash = options.FileName.rfind('/');
        if (slash != std::string::npos) {
            // "/home/a.txt" gives "/home" and "a.txt"; for "/a.txt" the slash is at 0 and substr
            // would give an empty folder, hence "/".
            const std::string folder = slash == 0 ? "/" : options.FileName.substr(0, slash);
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            gtk_file_chooser_set_current_name(chooser, options.FileName.substr(slash + 1).c_str());
        } else if (!options.FileName.empty()) {
            gtk_file_chooser_set_current_name(chooser, options.FileName.c_str());
        }
    }
    // Cancel, Escape and closing the window all end here.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) return std::nullopt;
    char* chosen = gtk_file_chooser_get_filename(chooser);
    if (!chosen) return std::nullopt;
    // Copied first, because the chooser's string is ours to free.
    std::string path = chosen;
    g_free(chosen);
    return path;
}

std::optional<std::string> TGtkDialogs::DoOpenFile(const TFileDialogOptions& options) {
    return Run(GTK_FILE_CHOOSER_ACTION_OPEN, options);
}
std::optional<std::string> TGtkDialogs::DoSaveFile(const TFileDialogOptions& options) {
    return Run(GTK_FILE_CHOOSER_ACTION_SAVE, options);
}
std::optional<std::string> TGtkDialogs::DoSelectFolder(const TFileDialogOptions& options) {
    return Run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options);
}

}  // namespace pagelark::platform
