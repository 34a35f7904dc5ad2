/*
 * Decodes an icon held in memory and installs it, in several sizes, as GTK's default window icon.
 * The bytes go through a pixbuf loader, the result is limited to kLargest, and smaller copies are
 * made from that picture. Smart pointers hold the loader, errors and pictures, so early returns
 * release them.
 */
#include "Platform/GtkAppIcon.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace pagelark::platform {
namespace {

struct TObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// X servers without big requests take no property above 256 KB, and GTK silently drops an icon
// list that does not fit: the largest picture is 128 pixels, and smaller copies spare window
// managers the scaling.
constexpr int kLargest = 128;
constexpr int kSmaller[] = {64, 48, 32, 16};

GdkPixbuf* ScaledToFit(GdkPixbuf* pixbuf, int size) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int side = w > h ? w : h;
    // A picture that already fits is never enlarged. It comes back with an added reference, so the
    // caller owns the result on both paths.
    if (side <= size) return GDK_PIXBUF(g_object_ref(pixbuf));
    // The longer side becomes size and the ratio is kept: 200x100 at 128 gives 128x64. Integer
    // division can reach 0, as 1000x2 does for its height, hence the minimum of 1 below.
    const int sw = w * size / side, sh = h * size / side;
    return gdk_pixbuf_scale_simple(pixbuf, sw > 0 ? sw : 1, sh > 0 ? sh : 1, GDK_INTERP_HYPER);
}

}  // namespace

bool SetDefaultWindowIcon(const shared::TAppIcon& icon) {
    if (icon.Kind == shared::TIconKind::None || icon.Bytes.empty()) return false;
    std::unique_ptr<GdkPixbufLoader, TObjectUnref> loader(
        gdk_pixbuf_loader_new_with_type(icon.Kind == shared::TIconKind::Svg ? "svg" : "png", nullptr));
    if (!loader) return false;
    // The size must be set before the first write, since the loader uses it while decoding.
    if (icon.Kind == shared::TIconKind::Svg) gdk_pixbuf_loader_set_size(loader.get(), kLargest, kLargest);
    GError* raw = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon.Bytes.data()),
                                                 icon.Bytes.size(), &raw);
    std::unique_ptr<GError, TErrorFree> writeError(raw);
    // GLib expects an empty error pointer on entry, and writeError now owns the earlier error.
    raw = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
    std::unique_ptr<GError, TErrorFree> closeError(raw);
    if (!written || !closed) return false;
    // The loader must stay alive until ScaledToFit has taken its own reference or made a copy.
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!picture) return false;

    std::vector<std::unique_ptr<GdkPixbuf, TObjectUnref>> sizes;
    sizes.emplace_back(ScaledToFit(picture, kLargest));
    for (int size : kSmaller) {
        GdkPixbuf* largest = sizes.front().get();
        // Only real reductions are added: a 40x40 icon skips 64 and 48 and gains 32 and 16.
        if (gdk_pixbuf_get_width(largest) > size || gdk_pixbuf_get_height(largest) > size)
            sizes.emplace_back(ScaledToFit(largest, size));
    }
    GList* list = nullptr;
    for (auto& pixbuf : sizes) list = g_list_append(list, pixbuf.get());
    gtk_window_set_default_icon_list(list);  // takes its own references
    // Frees the list nodes only; the pictures are released by sizes.
    g_list_free(list);
    return true;
}

}  // namespace pagelark::platform
