/*
 * Themes the application's windows by keeping at most one CSS provider of its own on the default
 * GDK screen, and paints sample windows of a palette with cairo and Pango. A style change takes
 * the old provider off before a new sheet is loaded, so an empty sheet is enough to return to the
 * desktop look, and the destructor uses that same route. The preview functions share no state with
 * the engine: one settles the size, the next makes the surface, and DrawSampleWindow paints it
 * back to front. Palette colours are integers in 0xRRGGBB form.
 */
#include "Shared/GtkStylesUtils.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include "Shared/StylesUtils.h"

namespace pagelark::shared {

void TCairoSurfaceDeleter::operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }

namespace {

// Weighted brightness from 0 (black) to 1 (white). The weights add up to 1, so the grey 0x202020
// gives 32 / 255, about 0.13, which ApplyStyleSheet counts as dark.
double Luminance(uint32_t rgb) {
    return (0.299 * ((rgb >> 16) & 0xff) + 0.587 * ((rgb >> 8) & 0xff) + 0.114 * (rgb & 0xff)) / 255.0;
}

void SetColor(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Without a new sub-path cairo would draw a line from the previous current point to the first
    // arc. The sides need no calls of their own, because each arc is joined to the end of the one
    // before.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

void Text(cairo_t* cr, const char* text, double x, double y, double maxWidth, uint32_t rgb, bool bold) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(bold ? "Sans Bold 9" : "Sans 9");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
    // Pango takes -1 as "no width limit", so a narrow window must not pass a negative width: a
    // caption in a window 60 wide asks for -10 and gets 1 pixel.
    pango_layout_set_width(layout, static_cast<int>(maxWidth > 1 ? maxWidth : 1) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    SetColor(cr, rgb);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void DrawSampleWindow(cairo_t* cr, const TThemePalette& p, const std::string& caption, int width, int height) {
    const double w = width, h = height;
    // Low previews shrink the title bar in proportion: a height of 50 gives 11, while 80 and above
    // give 24.
    const double title = h < 80 ? h * 0.22 : 24;
    // frame and title bar
    SetColor(cr, p.Border);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    SetColor(cr, p.Header);
    cairo_rectangle(cr, 1, 1, w - 2, title);
    cairo_fill(cr);
    Text(cr, caption.c_str(), 8, title / 2 - 7, w - 70, p.HeaderText, true);
    for (int i = 0; i < 3; ++i) {  // caption buttons
        SetColor(cr, i == 2 ? p.Accent : p.HeaderText);
        // The circles run from right to left, centred at w - 14, w - 30 and w - 46, so the
        // accented one is the leftmost.
        cairo_arc(cr, w - 14 - i * 16, 1 + title / 2, 4, 0, 2 * G_PI);
        cairo_fill(cr);
    }
    // client area
    SetColor(cr, p.Background);
    cairo_rectangle(cr, 1, 1 + title, w - 2, h - title - 2);
    cairo_fill(cr);
    const double cx = 10, cy = title + 10, cw = w - 20;
    Text(cr, "Label", cx, cy, cw, p.Foreground, false);
    // entry with a selection
    SetColor(cr, p.Base);
    cairo_rectangle(cr, cx, cy + 20, cw, 22);
    cairo_fill(cr);
    SetColor(cr, p.Border);
    // The half-pixel offset centres the one-pixel line on a pixel row or column; on whole
    // coordinates it would blur over two.
    cairo_rectangle(cr, cx + 0.5, cy + 20.5, cw - 1, 21);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    SetColor(cr, p.Accent);
    cairo_rectangle(cr, cx + 4, cy + 24, cw * 0.35, 14);
    cairo_fill(cr);
    Text(cr, "Selected", cx + 6, cy + 24, cw * 0.35 - 4, p.AccentText, false);
    Text(cr, "text", cx + cw * 0.35 + 8, cy + 24, cw * 0.3, p.Text, false);
    // buttons: a plain one and the default one
    const double by = cy + 52, bw = 72, bh = 24;
    SetColor(cr, p.Base);
    RoundedRect(cr, w - 2 * bw - 18, by, bw, bh, 3);
    // Keeps the path, so the same outline can be stroked as the border.
    cairo_fill_preserve(cr);
    SetColor(cr, p.Border);
    cairo_stroke(cr);
    Text(cr, "Cancel", w - 2 * bw - 8, by + 4, bw - 12, p.Foreground, false);
    SetColor(cr, p.Accent);
    RoundedRect(cr, w - bw - 10, by, bw, bh, 3);
    cairo_fill(cr);
    Text(cr, "OK", w - bw, by + 4, bw - 12, p.AccentText, true);
}

}  // namespace

TGtkStyleEngine::TGtkStyleEngine(TShowError showError) : FShowError(std::move(showError)) {}

// The windows that outlive the engine (none in the application) go back to the desktop look.
TGtkStyleEngine::~TGtkStyleEngine() {
    // Runs while FProvider still exists. Going through ApplyStyleSheet also resets the dark
    // preference, which removing the provider alone would leave set.
    if (ActiveStyle() != kSystemStyleName) ApplyStyleSheet(std::string(kSystemStyleName), {});
}

void TGtkStyleEngine::RemoveProvider() {
    if (!FProvider) return;
    // The screen holds its own reference to the provider, so dropping ours without this call would
    // leave the sheet in force.
    if (GdkScreen* screen = gdk_screen_get_default())
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(FProvider.get()));
    FProvider.reset();
}

void TGtkStyleEngine::ApplyStyleSheet(const std::string& styleName, const std::string& css) {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    RemoveProvider();
    // A null palette counts as light, which clears a dark preference left by the previous style.
    const TThemePalette* palette = TStylesUtils::FindStyle(styleName);
    // Dark styles also ask for the dark variant so parts no sheet reaches (icons, the
    // file chooser's inner views) stay legible.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 palette && Luminance(palette->Background) < 0.5 ? TRUE : FALSE, nullptr);
    if (css.empty()) return;
    FProvider.reset(gtk_css_provider_new());
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(FProvider.get(), css.data(), static_cast<gssize>(css.size()), &error)) {
        // The sheets are ours; a failure is a build fault, not a user error.
        g_warning("style sheet \"%s\": %s", styleName.c_str(), error ? error->message : "?");
        g_clear_error(&error);
    }
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(FProvider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void TGtkStyleEngine::ShowStyleError(const std::string& text) {
    if (FShowError)
        FShowError(text);
    else
        TStyleEngine::ShowStyleError(text);
}

TCairoSurface DrawThemePreviewSurface(const std::string& themeName, int width, int height) {
    const TThemePalette& palette = TStylesUtils::PreviewPalette(themeName);
    TCairoSurface surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width > 0 ? width : 1, height > 0 ? height : 1));
    cairo_t* cr = cairo_create(surface.get());
    DrawSampleWindow(cr, palette, themeName, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}

void DrawThemePreview(const std::string& themeName, GtkImage* targetImage) {
    GtkWidget* widget = GTK_WIDGET(targetImage);
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    // An image not yet laid out has no useful allocation. The size request may hold -1 for an
    // unset side, and each side then gets its own default: 400 by -1 becomes 400 by 200.
    if (!gtk_widget_get_realized(widget) || width <= 1 || height <= 1)
        gtk_widget_get_size_request(widget, &width, &height);
    if (width <= 0) width = 320;
    if (height <= 0) height = 200;
    TCairoSurface surface = DrawThemePreviewSurface(themeName, width, height);
    // The image takes its own reference, so the surface may be released here on return.
    gtk_image_set_from_surface(targetImage, surface.get());
}

}  // namespace pagelark::shared
