#pragma once
// The GTK side of the themes: applies style sheets to every window of the application and
// draws style previews.
#include <functional>
#include <memory>
#include <string>

#include "Platform/GtkUtils.h"
#include "Shared/StylesUtils.h"

typedef struct _GtkImage GtkImage;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkCssProvider GtkCssProvider;

namespace pagelark::shared {

struct TCairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const;
};
using TCairoSurface = std::unique_ptr<cairo_surface_t, TCairoSurfaceDeleter>;

// Applies the sheets through a screen-wide GtkCssProvider, which it takes off the screen
// again when it goes; shows its messages through showError (empty: standard error).
class TGtkStyleEngine final : public TStyleEngine {
public:
    using TShowError = std::function<void(const std::string& text)>;
    explicit TGtkStyleEngine(TShowError showError = {});
    ~TGtkStyleEngine() override;

protected:
    void ApplyStyleSheet(const std::string& styleName, const std::string& css) override;
    void ShowStyleError(const std::string& text) override;

private:
    void RemoveProvider();
    TShowError FShowError;
    // The one provider that carries the active style; none for the desktop look.
    platform::GObjectPtr<GtkCssProvider> FProvider;
};

// A sample window of the style, captioned with its name, drawn into a new ARGB32 surface.
// Throws like TStylesUtils::PreviewPalette.
TCairoSurface DrawThemePreviewSurface(const std::string& themeName, int width, int height);
// The same, drawn over the image's whole allocated area (its requested size before it is
// allocated) and set as its picture.
void DrawThemePreview(const std::string& themeName, GtkImage* targetImage);

}  // namespace pagelark::shared
