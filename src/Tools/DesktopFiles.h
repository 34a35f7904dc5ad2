#pragma once
// What the deb and desktop commands install for a packed app: its desktop entry and its icon in
// the hicolor theme, named after the app's identity.
#include "Shared/AppIcon.h"

#include <string>
#include <utility>
#include <vector>

namespace pagelark::tools {

struct TPackedAppInfo {
    std::string Title;  // "AppTitle", else the file's name
    std::string AppId;  // the identity the runtime uses
    shared::TAppIcon Icon;
};

// The settings and icon of a packed app. Throws "... is not a packed Pagelark app ..." for
// anything else (no appended archive, no settings entry, another password).
TPackedAppInfo ReadPackedApp(const std::string& file, const std::string& password);

// `path` as one argument of an Exec line: quoted when it holds anything but plain characters.
std::string QuoteExecArgument(const std::string& path);

// A desktop entry that desktop-file-validate accepts. `exec` is already quoted.
std::string DesktopEntry(const TPackedAppInfo& app, const std::string& exec, const std::string& wmClass);

// The icon files, as (path below the hicolor folder, bytes): PNGs at the usual sizes (no larger
// than a PNG picture itself), and the SVG itself under "scalable". Throws when the picture
// cannot be decoded.
std::vector<std::pair<std::string, std::string>> HicolorIcons(const shared::TAppIcon& icon, const std::string& appId);

}  // namespace pagelark::tools
