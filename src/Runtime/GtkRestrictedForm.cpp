/*
 * Builds a fixed-size modal password dialog with GTK and draws its icon with cairo. The
 * constructor creates the widgets and connects the entry's change signal; the caller then sets the
 * expected password or its hash and runs the dialog. Each edit checks the whole text, and a match
 * sends an OK response, which ShowModal turns into its result. Other responses count as cancel.
 */
#include "Runtime/GtkRestrictedForm.h"
#include "Shared/PasswordHash.h"

#include <gtk/gtk.h>

#include <cmath>

namespace pagelark::runtime {

namespace {

constexpr int kClientWidth = 313;
constexpr int kClientHeight = 54;

// Cairo takes channels from 0 to 1, so 122 becomes about 0.48.
void Rgb(cairo_t* cr, double r, double g, double b) { cairo_set_source_rgb(cr, r / 255, g / 255, b / 255); }

}  // namespace

// The caller owns the returned surface and must destroy it.
cairo_surface_t* CreateKeyPadlockPicture() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);

    // Key, lying diagonally from the upper left: a ring bow, a shaft and two bits.
    cairo_save(cr);
    cairo_translate(cr, 10.5, 10.5);
    // With the origin at the bow's centre, the key can be drawn along the x axis: the shaft's end
    // at x = 20.5 lands near (25, 25).
    cairo_rotate(cr, M_PI / 4);
    cairo_pattern_t* gold = cairo_pattern_create_linear(0, -6, 0, 6);
    cairo_pattern_add_color_stop_rgb(gold, 0, 1.0, 0.86, 0.42);
    cairo_pattern_add_color_stop_rgb(gold, 1, 0.80, 0.58, 0.12);
    cairo_arc(cr, 0, 0, 6.5, 0, 2 * M_PI);
    // Without a new sub-path, a line would join the outer circle to the inner one.
    cairo_new_sub_path(cr);
    cairo_arc_negative(cr, 0, 0, 2.6, 2 * M_PI, 0);
    cairo_rectangle(cr, 5.5, -1.8, 15, 3.6);
    cairo_rectangle(cr, 15, 1.6, 2.4, 3.6);
    cairo_rectangle(cr, 18.6, 1.6, 2.4, 2.6);
    // Points within the inner circle lie inside two outlines, so even-odd filling leaves the bow's
    // hole transparent.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source(cr, gold);
    cairo_fill_preserve(cr);
    Rgb(cr, 122, 84, 14);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_pattern_destroy(gold);
    cairo_restore(cr);

    // Padlock at the lower right: a steel shackle over a blue body with a keyhole.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_line_width(cr, 2.4);
    Rgb(cr, 96, 104, 116);
    // The arc spans x = 19.3 to 27.7 (23.5 ± 4.2); both legs reach y = 22, just below the body's
    // top edge at 21.5, so the body hides their ends.
    cairo_arc(cr, 23.5, 19, 4.2, M_PI, 2 * M_PI);
    cairo_line_to(cr, 27.7, 22);
    cairo_move_to(cr, 19.3, 22);
    cairo_line_to(cr, 19.3, 19);
    cairo_stroke(cr);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 21, 0, 31);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.36, 0.62, 0.92);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.13, 0.33, 0.66);
    // Half-pixel edges let the 1-unit outline cover whole pixels: the left one at 16.5 fills 16 to
    // 17.
    const double x = 16.5, y = 21.5, w = 14, h = 10, r = 2;
    cairo_new_sub_path(cr);
    // Each arc is joined to the previous one by a straight line, which forms the sides.
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    Rgb(cr, 22, 52, 104);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Rgb(cr, 12, 28, 60);
    cairo_arc(cr, 23.5, 25.3, 1.5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 22.9, 25.5, 1.2, 3.2);
    cairo_fill(cr);

    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

TRestrictedForm::TRestrictedForm() {
    FDialog = gtk_dialog_new();
    // This reference keeps FDialog valid until the destructor releases it.
    g_object_ref_sink(FDialog);
    GtkWindow* window = GTK_WINDOW(FDialog);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_skip_taskbar_hint(window, FALSE);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(FDialog));
    gtk_container_set_border_width(GTK_CONTAINER(FDialog), 0);
    gtk_box_set_spacing(GTK_BOX(content), 0);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, kClientWidth, kClientHeight);
    gtk_box_pack_start(GTK_BOX(content), fixed, TRUE, TRUE, 0);

    cairo_surface_t* picture = CreateKeyPadlockPicture();
    FImage = gtk_image_new_from_surface(picture);
    cairo_surface_destroy(picture);
    gtk_widget_set_size_request(FImage, 32, 32);
    gtk_fixed_put(GTK_FIXED(fixed), FImage, 16, 16);

    FInputEdit = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(FInputEdit), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(FInputEdit), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_widget_set_size_request(FInputEdit, 225, 21);
    gtk_fixed_put(GTK_FIXED(fixed), FInputEdit, 64, 16);
    // The handler receives this object's address, so the object must not move while connected.
    g_signal_connect(FInputEdit, "changed", G_CALLBACK(&TRestrictedForm::InputEditChange), this);

    // Shows only the contents; the dialog itself appears when gtk_dialog_run shows it.
    gtk_widget_show_all(content);
    // The prompt has no buttons; the empty button row would only add a margin.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_hide(gtk_dialog_get_action_area(GTK_DIALOG(FDialog)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_grab_focus(FInputEdit);
}

TRestrictedForm::~TRestrictedForm() {
    // Disconnecting first keeps later signals from reaching an object being destroyed.
    g_signal_handlers_disconnect_by_data(FInputEdit, this);
    gtk_widget_destroy(FDialog);
    g_object_unref(FDialog);
}

void TRestrictedForm::SetCaption(const std::string& caption) {
    gtk_window_set_title(GTK_WINDOW(FDialog), caption.c_str());
}

int TRestrictedForm::ShowModal() {
    // Runs a nested main loop until a response arrives; closing the window gives a response other
    // than OK.
    const int response = gtk_dialog_run(GTK_DIALOG(FDialog));
    gtk_widget_hide(FDialog);
    return response == GTK_RESPONSE_OK ? kModalResultOK : kModalResultCancel;
}

void TRestrictedForm::InputEditChange(GtkEditable* editable, gpointer self) {
    auto* form = static_cast<TRestrictedForm*>(self);
    // Exact, case-sensitive comparison of the whole text: no trimming, no normalisation.
    const char* typed = gtk_entry_get_text(GTK_ENTRY(editable));
    // A non-empty FInput takes precedence, and FInputHash is then ignored.
    const bool matches =
        form->FInput.empty() ? shared::CheckPasswordHash(form->FInputHash, typed) : form->FInput == typed;
    if (!matches) return;
    // The pause holds the user interface on purpose: the dialog does not respond meanwhile.
    g_usleep(static_cast<gulong>(kMatchPauseMs) * 1000);
    // Makes gtk_dialog_run return in ShowModal.
    gtk_dialog_response(GTK_DIALOG(form->FDialog), GTK_RESPONSE_OK);
}

}  // namespace pagelark::runtime
