#pragma once
// The application's icon: the archive entry named by "AppIcon" (written as "IndexPage" is, with
// the root folder: site/icon.png) when it is a PNG or SVG picture, else Pagelark's own icon.
// The windows, dialogs and tray icon all show it; the authoring tool installs it with desktop
// entries and packages.
#include <string>
#include <string_view>

namespace pagelark::archive {
class TAbZipKit;
}

namespace pagelark::shared {

class TMemIniFile;
class TSiteArchive;

enum class TIconKind { None, Png, Svg };

// What the bytes are, by their content (never by a name): the PNG signature, or XML text whose
// first element is <svg>.
TIconKind SniffIcon(std::string_view bytes);

// Pagelark's neutral icon, SVG text.
std::string_view DefaultAppIconSvg();

struct TAppIcon {
    std::string Bytes;
    TIconKind Kind = TIconKind::None;
    bool IsDefault = true;
};

// The picture named by "AppIcon" in `zip`, or the default icon when the key is unset, the entry
// is missing or it is not a PNG or SVG picture.
TAppIcon LoadAppIcon(const TMemIniFile& settings, archive::TAbZipKit& zip);
// The same from the site's files as the host operations see them (a site run from its folder).
TAppIcon LoadAppIcon(const TMemIniFile& settings, TSiteArchive& files);

}  // namespace pagelark::shared
