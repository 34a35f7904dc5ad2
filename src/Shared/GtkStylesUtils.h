#pragma once
// The GTK side of the themes: applies style sheets to every window of the application and
// draws style previews.
#include <memory>
#include <string>

typedef struct _GtkImage GtkImage;
typedef struct _cairo_surface cairo_surface_t;

namespace pagelark::shared {

struct TCairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const;
};
using TCairoSurface = std::unique_ptr<cairo_surface_t, TCairoSurfaceDeleter>;

// Makes TStylesUtils apply its sheets through a screen-wide GtkCssProvider.
void InstallGtkStyleEngine();

// A sample window of the style, captioned with its name, drawn into a new ARGB32 surface.
// Throws like TStylesUtils::PreviewPalette.
TCairoSurface DrawThemePreviewSurface(const std::string& themeName, int width, int height);
// The same, drawn over the image's whole allocated area (its requested size before it is
// allocated) and set as its picture.
void DrawThemePreview(const std::string& themeName, GtkImage* targetImage);

}  // namespace pagelark::shared
