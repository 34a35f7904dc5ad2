/*
 * Reads a packed executable's title, identity and icon from its appended archive, then turns them
 * into the text of a desktop entry and a set of icon files. ReadPackedApp fills a TPackedAppInfo;
 * DesktopEntry uses its title and id, and HicolorIcons names each icon file after the id it is
 * given, so both must receive the same id for the entry to find its picture. Results are built in
 * memory and returned, and failures leave as exceptions.
 */
#include "Tools/DesktopFiles.h"

#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include "Shared/AppIdentity.h"
#include "Shared/Exceptions.h"
#include "Shared/IniFile.h"
#include "Shared/Streams.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <memory>

namespace pagelark::tools {
namespace {

// Must stay ascending with the smallest first: HicolorIcons stops at the first size larger than
// the picture and treats element 0 as the size that is made regardless.
constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct TObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using TPixbuf = std::unique_ptr<GdkPixbuf, TObjectUnref>;

// A value of a desktop entry: the escapes of its string type, on one line.
std::string EntryValue(const std::string& text) {
    // A backslash is doubled as well, so text that QuoteExecArgument has already escaped survives:
    // its \$ becomes \\$ here, and a reader that undoes the string escapes gets \$ back.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Decodes the icon's bytes into a picture the caller owns. svgSize matters only for an SVG; every
// other kind goes to the PNG loader and keeps its own dimensions.
TPixbuf Decode(const shared::TAppIcon& icon, int svgSize) {
    std::unique_ptr<GdkPixbufLoader, TObjectUnref> loader(
        gdk_pixbuf_loader_new_with_type(icon.Kind == shared::TIconKind::Svg ? "svg" : "png", nullptr));
    if (!loader) throw Exception("cannot decode the app's icon: no loader for its kind of picture");
    // Has to precede the first write, because the loader ignores a size set after it has worked
    // out the picture's dimensions.
    if (icon.Kind == shared::TIconKind::Svg) gdk_pixbuf_loader_set_size(loader.get(), svgSize, svgSize);
    GError* raw = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon.Bytes.data()),
                                      icon.Bytes.size(), &raw);
    std::unique_ptr<GError, TErrorFree> writeError(raw);
    // A GError out-parameter must be null on entry, and the write's error already belongs to
    // writeError.
    raw = nullptr;
    // Close stands left of the && so that it runs even after a failed write; a failure of either
    // call leaves ok false.
    ok = gdk_pixbuf_loader_close(loader.get(), &raw) && ok;
    std::unique_ptr<GError, TErrorFree> closeError(raw);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!ok || !pixbuf) {
        const GError* e = writeError ? writeError.get() : closeError.get();
        throw Exception(std::string("cannot decode the app's icon: ") + (e ? e->message : "no picture"));
    }
    // The loader owns the picture it hands out, so an extra reference is taken to keep it alive
    // once the loader is released.
    return TPixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// A square picture of `size` pixels: the picture scaled to fit, centred on transparency.
TPixbuf Square(GdkPixbuf* picture, int size) {
    const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    const int side = w > h ? w : h;
    // The longer side becomes size and the other shrinks in proportion: 200x100 at 64 gives 64x32,
    // placed at (0, 16). The minimum of 1 covers very thin pictures, where 1000x2 at 16 would
    // otherwise round down to a height of 0.
    const int sw = std::max(1, w * size / side), sh = std::max(1, h * size / side);
    TPixbuf scaled(gdk_pixbuf_scale_simple(picture, sw, sh, GDK_INTERP_HYPER));
    TPixbuf square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
    // A new pixbuf's memory is not cleared, so the margins would hold leftover bytes without this
    // fill.
    gdk_pixbuf_fill(square.get(), 0);
    TPixbuf withAlpha(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
    gdk_pixbuf_copy_area(withAlpha.get(), 0, 0, sw, sh, square.get(), (size - sw) / 2, (size - sh) / 2);
    return square;
}

std::string PngBytes(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* raw = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &raw, nullptr)) {
        std::unique_ptr<GError, TErrorFree> error(raw);
        throw Exception(std::string("cannot write the icon: ") + (raw ? raw->message : ""));
    }
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

}  // namespace

TPackedAppInfo ReadPackedApp(const std::string& file, const std::string& password) {
    auto notAnApp = [&](const std::string& why) {
        return Exception("\"" + file + "\" is not a packed Pagelark app (" + why + ")");
    };
    if (!std::filesystem::is_regular_file(file)) throw notAnApp("no such file");
    if (!IsElfFile(file)) throw notAnApp("not a Linux executable");
    std::unique_ptr<TArchiveInput> input;
    try {
        input = std::make_unique<TArchiveInput>(file, password);
    } catch (const std::exception& e) { throw notAnApp(e.what()); }
    archive::TAbZipKit& zip = input->Zip();
    const int index = zip.FindFile("pl-config");
    if (index < 0) throw notAnApp("its archive has no settings entry pl-config");
    // A failed extraction is reported through the callback, so the flag is checked before the
    // bytes are parsed as settings.
    bool failed = false;
    zip.OnProcessItemFailure = [&](const archive::TZipItem&, const std::string&) { failed = true; };
    shared::TMemoryStream config;
    zip.ExtractItemToStream(index, config);
    if (failed) throw notAnApp("its settings cannot be read; was it packed with another password?");
    shared::TMemIniFile settings;
    settings.LoadFromBytes(config.Bytes());

    TPackedAppInfo app;
    app.Title = settings.ReadString("Pagelark", "AppTitle", "");
    if (app.Title.empty()) app.Title = std::filesystem::path(file).filename().string();
    app.AppId = shared::ResolveAppId(settings);
    // The icon is read through zip, which belongs to input, so this must happen before the
    // function returns and input is destroyed.
    app.Icon = shared::LoadAppIcon(settings, zip);
    return app;
}

std::string QuoteExecArgument(const std::string& path) {
    // An empty path is not plain and comes back as a pair of quotes, so it still counts as an
    // argument. /opt/my-app is returned unchanged, while /opt/a$b becomes "/opt/a\$b" with its
    // quotes.
    bool plain = !path.empty();
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+'))
            plain = false;
    if (plain) return path;
    // Inside double quotes, these four take a backslash; the entry's string escapes come after.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// exec passes through EntryValue on top of its own quoting, and %F stays outside those quotes so
// the launcher can replace it with the chosen files. Icon holds the bare id, without folder or
// extension, which is how a theme lookup expects it.
std::string DesktopEntry(const TPackedAppInfo& app, const std::string& exec, const std::string& wmClass) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           EntryValue(app.Title) +
           "\n"
           "Exec=" +
           EntryValue(exec) +
           " %F\n"
           "Icon=" +
           app.AppId +
           "\n"
           "Terminal=false\n"
           "Categories=Utility;\n"
           "StartupWMClass=" +
           EntryValue(wmClass) + "\n";
}

std::vector<std::pair<std::string, std::string>> HicolorIcons(const shared::TAppIcon& icon, const std::string& appId) {
    std::vector<std::pair<std::string, std::string>> files;
    const std::string name = "/apps/" + appId;
    if (icon.Kind == shared::TIconKind::Svg) {
        // An SVG is rendered anew for each size, so every PNG is drawn from the vectors instead of
        // being scaled from another bitmap.
        for (int size : kSizes) {
            TPixbuf picture = Decode(icon, size);
            files.emplace_back(std::to_string(size) + "x" + std::to_string(size) + name + ".png",
                               PngBytes(Square(picture.get(), size).get()));
        }
        files.emplace_back("scalable" + name + ".svg", icon.Bytes);
        return files;
    }
    TPixbuf picture = Decode(icon, 0);
    const int side = std::max(gdk_pixbuf_get_width(picture.get()), gdk_pixbuf_get_height(picture.get()));
    // A 100x60 PNG has side 100 and yields 16, 24, 32, 48 and 64, stopping at 128. A 10x10 one
    // yields only 16, enlarged.
    for (int size : kSizes) {
        // Never larger than the picture, but at least the smallest size.
        if (size > side && size != kSizes[0]) break;
        files.emplace_back(std::to_string(size) + "x" + std::to_string(size) + name + ".png",
                           PngBytes(Square(picture.get(), size).get()));
    }
    return files;
}

}  // namespace pagelark::tools
