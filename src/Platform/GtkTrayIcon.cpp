#include "Platform/GtkTrayIcon.h"

#include <gtk/gtk.h>

// GtkStatusIcon is deprecated in favour of AppIndicator, which cannot report clicks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace pagelark::platform {

namespace {

void OnActivate(GtkStatusIcon*, gpointer self) { static_cast<TTrayIcon*>(self)->Click(); }

}  // namespace

TTrayIcon::TTrayIcon(std::function<void()> onClick) : FOnClick(std::move(onClick)) {
    // No icon of its own: the application's icon, or a generic one while there is none.
    GList* icons = gtk_window_get_default_icon_list();
    if (icons && icons->data) {
        FIcon = gtk_status_icon_new_from_pixbuf(GDK_PIXBUF(icons->data));
    } else {
        FIcon = gtk_status_icon_new_from_icon_name("applications-internet");
    }
    g_list_free(icons);
    gtk_status_icon_set_visible(FIcon, FALSE);
    g_signal_connect(FIcon, "activate", G_CALLBACK(OnActivate), this);
}

TTrayIcon::~TTrayIcon() {
    g_signal_handlers_disconnect_by_data(FIcon, this);
    gtk_status_icon_set_visible(FIcon, FALSE);
    g_object_unref(FIcon);
}

void TTrayIcon::SetVisible(bool visible) { gtk_status_icon_set_visible(FIcon, visible); }
bool TTrayIcon::Visible() const { return gtk_status_icon_get_visible(FIcon); }
void TTrayIcon::SetHint(const std::string& hint) {
    gtk_status_icon_set_tooltip_text(FIcon, hint.c_str());
    gtk_status_icon_set_title(FIcon, hint.c_str());
}
bool TTrayIcon::Embedded() const { return gtk_status_icon_is_embedded(FIcon); }
void TTrayIcon::Click() {
    if (FOnClick) FOnClick();
}

}  // namespace pagelark::platform

G_GNUC_END_IGNORE_DEPRECATIONS
