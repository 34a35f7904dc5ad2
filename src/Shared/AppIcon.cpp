/*
 * Picks the application's icon: the archive entry named in the settings if its content is
 * recognised as PNG or SVG, else a built-in SVG. LoadAppIcon looks the entry up, extracts it to
 * memory and lets SniffIcon judge the bytes, so the entry's file extension plays no part. An empty
 * name, an absent entry and an unrecognised format all end at the built-in icon.
 */
#include "Shared/AppIcon.h"

#include "Shared/SiteArchive.h"

#include "Archive/AbZipKit.h"
#include "Shared/AppIdentity.h"
#include "Shared/HostOperations.h"
#include "Shared/IniFile.h"
#include "Shared/Streams.h"

namespace pagelark::shared {
namespace {

// A page with a lark, on the project's blue; drawn for 256 x 256 and legible at 16 x 16.
constexpr std::string_view kDefaultIcon =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="48" fill="#2f6f8f"/>
  <path d="M64 40h92l44 44v132a8 8 0 0 1-8 8H64a8 8 0 0 1-8-8V48a8 8 0 0 1 8-8z" fill="#f7f4ea"/>
  <path d="M156 40v36a8 8 0 0 0 8 8h36z" fill="#c9c2ab"/>
  <path d="M78 168c22-34 52-52 86-50-12 6-22 14-30 24 14-4 28-2 40 6-26 2-46 12-62 30-10-4-22-7-34-10z" fill="#e0a030"/>
  <circle cx="150" cy="128" r="4" fill="#2b2b2b"/>
  <path d="M78 196h100M78 210h70" stroke="#9aa7ad" stroke-width="6" stroke-linecap="round"/>
</svg>
)svg";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips white space, the XML declaration, processing instructions, comments and a DOCTYPE;
// what follows must be the <svg> element.
bool StartsWithSvgElement(std::string_view text) {
    // A UTF-8 byte order mark may precede the markup and would hide the first "<".
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Each round skips one construct; the bound of 64 limits the work on odd input.
    for (int guard = 0; guard < 64; ++guard) {
        while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
        std::string_view close;
        if (text.substr(0, 2) == "<?")
            close = "?>";
        else if (text.substr(0, 4) == "<!--")
            close = "-->";
        else if (text.substr(0, 9) == "<!DOCTYPE")
            close = ">";
        else
            break;
        const size_t end = text.find(close);
        // An unterminated construct leaves no place where the root element could start.
        if (end == std::string_view::npos) return false;
        text.remove_prefix(end + close.size());
    }
    // The character after the name is checked so that "<svgx" fails while "<svg>" and "<svg "
    // pass; the size test keeps text[4] in range.
    return text.substr(0, 4) == "<svg" && text.size() > 4 && (IsSpace(text[4]) || text[4] == '>');
}

}  // namespace

TIconKind SniffIcon(std::string_view bytes) {
    // substr shortens to what is there, so input under 8 bytes just fails to match.
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return TIconKind::Png;
    if (StartsWithSvgElement(bytes)) return TIconKind::Svg;
    return TIconKind::None;
}

std::string_view DefaultAppIconSvg() { return kDefaultIcon; }

TAppIcon LoadAppIcon(const TMemIniFile& settings, archive::TAbZipKit& zip) {
    TZipSiteArchive files(zip);  // an archive that never opened has no entries: the default icon
    return LoadAppIcon(settings, files);
}

TAppIcon LoadAppIcon(const TMemIniFile& settings, TSiteArchive& files) {
    const std::string name = settings.ReadString("Pagelark", kAppIconKey, "");
    if (!name.empty()) {
        const int index = files.FindFile(name);
        if (index >= 0) {
            TMemoryStream stream;
            // Nothing is caught here: an exception from extraction reaches the caller rather than
            // selecting the built-in icon.
            files.ExtractToStream(index, stream);
            TAppIcon icon;
            icon.Kind = SniffIcon(stream.Bytes());
            if (icon.Kind != TIconKind::None) {
                icon.Bytes = stream.TakeBytes();
                icon.IsDefault = false;
                return icon;
            }
        }
    }
    TAppIcon icon;
    icon.Bytes = std::string(kDefaultIcon);
    icon.Kind = TIconKind::Svg;
    return icon;
}

}  // namespace pagelark::shared
