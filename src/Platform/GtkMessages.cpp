#include "Platform/GtkMessages.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace pagelark::platform {

namespace {

// Process-wide on purpose, like GTK's default window icon: the caption of every message box
// shown without a window of its own, from wherever in the program it is shown.
std::string& Caption() {
    static std::string caption;
    return caption;
}

bool HaveDisplay() { return gdk_display_get_default() != nullptr; }

}  // namespace

void SetMessageCaption(const std::string& caption) { Caption() = caption; }
const std::string& MessageCaption() { return Caption(); }

namespace {

void RunMessageBox(const std::string& text, TMessageKind kind, GtkWindow* parent, GtkButtonsType buttons,
                   const std::string& caption) {
    const GtkMessageType type = kind == TMessageKind::Error     ? GTK_MESSAGE_ERROR
                                : kind == TMessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
    // GTK 3 message boxes carry no icon by themselves; the kind shows as the usual symbol.
    const char* icon = kind == TMessageKind::Error     ? "dialog-error"
                       : kind == TMessageKind::Warning ? "dialog-warning"
                                                       : "dialog-information";
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(image);
    gtk_window_set_title(GTK_WINDOW(dialog), caption.empty() ? g_get_prgname() : caption.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace

void ShowMessageBox(const std::string& text, TMessageKind kind, GtkWindow* parent) {
    if (!HaveDisplay()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    RunMessageBox(text, kind, parent, kind == TMessageKind::Error ? GTK_BUTTONS_CLOSE : GTK_BUTTONS_OK, Caption());
}

void ShowStartupError(const std::string& text) {
    if (!HaveDisplay()) {
        std::fprintf(stderr, "Error: %s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    RunMessageBox(text, TMessageKind::Error, nullptr, GTK_BUTTONS_OK, "Error");
}

}  // namespace pagelark::platform
