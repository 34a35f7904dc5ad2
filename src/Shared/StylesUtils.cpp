/*
 * Turns a table of colour palettes into GTK style sheets and switches a style engine between them
 * by name. TrySetStyle finds the palette, StyleSheet fills the one template with its colours, and
 * Activate passes the result to ApplyStyleSheet and then records the style as active. Names are
 * compared case-folded in lookups, and the system style is handled apart from the table. The table
 * is constant, so the pointers, references and spans given out stay valid for the whole run; the
 * only state changed here is the engine's active style name.
 */
#include "Shared/StylesUtils.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "Shared/Exceptions.h"

namespace pagelark::shared {

namespace {

// One row per built-in style. Light styles keep dark text on pale grounds; the graphite,
// night and carbon families are dark. Every row differs from every other in at least its
// background and accent.
constexpr std::array<TThemePalette, 33> kStyles{{
    //  name                   background foreground base      text      accent    on-accent header    on-header border
    {"Amakrits", 0x2b2926, 0xd8d2ca, 0x1f1d1b, 0xeae4dc, 0xc87533, 0xffffff, 0x3a2f28, 0xf0e6dc, 0x4a4038},
    {"Amethyst Kamri", 0xe9e4f0, 0x2e2440, 0xffffff, 0x241a33, 0x8e5bbf, 0xffffff, 0x6b4a91, 0xffffff, 0xb9a8cf},
    {"Aqua Graphite", 0x3b3f44, 0xe2e6ea, 0x2c2f33, 0xeef2f5, 0x3fa9c9, 0x0e1a1f, 0x2a2d31, 0xbfe9f5, 0x555a60},
    {"Aqua Light Slate", 0xdfe6ea, 0x1f2d36, 0xf7fafb, 0x15222a, 0x2aa3c2, 0xffffff, 0x9fb3bf, 0x10202a, 0xa9bac4},
    {"Auric", 0x2e2a22, 0xe9dfc4, 0x221f19, 0xf3ead2, 0xd4a017, 0x1d1606, 0x3b3427, 0xf2d37a, 0x5a4f38},
    {"Blue Graphite", 0x363b44, 0xdde3ec, 0x282c33, 0xeef2f8, 0x3d7fd9, 0xffffff, 0x2a2e35, 0xa9c8f5, 0x4e5561},
    {"Carbon", 0x262626, 0xd4d4d4, 0x1a1a1a, 0xe8e8e8, 0x5a9fd6, 0x0b1620, 0x1c1c1c, 0xf0f0f0, 0x3d3d3d},
    {"Charcoal Dark Slate", 0x2f3437, 0xd5dadd, 0x23272a, 0xe4e8ea, 0x708090, 0xffffff, 0x25292c, 0xc8d2d8, 0x474e53},
    {"Cobalt XEMedia", 0x1f2a44, 0xd7e1f5, 0x16203a, 0xe6edfb, 0x2f6fed, 0xffffff, 0x14203b, 0x9cc0ff, 0x34456b},
    {"Cyan Dusk", 0x2b3a40, 0xd3e8ec, 0x223035, 0xe2f3f6, 0x1fb6c9, 0x072227, 0x24343a, 0x8fe3ee, 0x3f555c},
    {"Cyan Night", 0x14232a, 0xc2e4ea, 0x0d181d, 0xd8f1f5, 0x00bcd4, 0x00262b, 0x0f1c22, 0x6fe7f5, 0x25404a},
    {"Emerald Light Slate", 0xe2e9e6, 0x1e2f28, 0xf8fbfa, 0x15241e, 0x1f9d6b, 0xffffff, 0xa7bdb4, 0x12241c, 0xa8bab2},
    {"Golden Graphite", 0x3a3833, 0xe6e0d2, 0x2b2a26, 0xf2ecdd, 0xd9a63a, 0x221805, 0x2c2b27, 0xf1cc78, 0x57534a},
    {"Green Graphite", 0x353a35, 0xdce6dc, 0x282c28, 0xebf3eb, 0x4caf50, 0x06180a, 0x2a2e2a, 0xa5dca7, 0x4d554d},
    {"Iceberg Classico", 0xe8eef3, 0x1e2a33, 0xffffff, 0x17222b, 0x5b8db8, 0xffffff, 0xc9d8e4, 0x1e3347, 0xb3c4d2},
    {"khaki", 0xe6dfc8, 0x3a3524, 0xf7f3e6, 0x2f2a1a, 0x8a7d45, 0xffffff, 0xbfb38a, 0x2f2a1a, 0xb9ae8a},
    {"Lavender Classico", 0xece8f4, 0x2d2840, 0xfdfcff, 0x231e36, 0x8c7cc4, 0xffffff, 0xd3cbe8, 0x2d2840, 0xc2b9db},
    {"Light Green", 0xe6f2e3, 0x1f3320, 0xfbfff9, 0x172817, 0x5cb85c, 0xffffff, 0xb8dbb1, 0x173019, 0xaacca3},
    {"Lilac", 0xf1e6f2, 0x3b2a3e, 0xfffaff, 0x2f2031, 0xb46fc0, 0xffffff, 0xdcc1e0, 0x3b2a3e, 0xcdb1d2},
    {"Metro Black", 0x1d1d1d, 0xf0f0f0, 0x000000, 0xffffff, 0xe51400, 0xffffff, 0x000000, 0xffffff, 0x333333},
    {"Metro Blue", 0xf3f6fa, 0x1b1b1b, 0xfefefe, 0x000000, 0x1ba1e2, 0xffffff, 0x1ba1e2, 0xffffff, 0xc5d3e0},
    {"Metro Green", 0xf3f8f3, 0x1b1b1b, 0xfdfffd, 0x000000, 0x339933, 0xffffff, 0x339933, 0xffffff, 0xc5dcc5},
    {"Orange", 0xfbeee2, 0x3a2414, 0xfffaf5, 0x2c1a0c, 0xf28c28, 0xffffff, 0xe8772e, 0xffffff, 0xe3c3a5},
    {"Orange Graphite", 0x393633, 0xeee3d9, 0x2b2926, 0xf7ede4, 0xf07f23, 0x1f1003, 0x2d2a27, 0xffb27a, 0x56504a},
    {"Pink", 0xfbe9ef, 0x3f2029, 0xfffafc, 0x33161f, 0xe75480, 0xffffff, 0xf2b5c8, 0x3f2029, 0xe6bccb},
    {"Ruby Graphite", 0x383233, 0xeadcdc, 0x2a2526, 0xf5e9e9, 0xc2185b, 0xffffff, 0x2c2728, 0xf48fb1, 0x574b4d},
    {"Sapphire Kamri", 0xe3e8f3, 0x1a2440, 0xfcfdff, 0x121b33, 0x0f52ba, 0xffffff, 0x274b8f, 0xffffff, 0xa9b7d6},
    {"sepia", 0xefe3cf, 0x4a3623, 0xf9f1e3, 0x3d2b1a, 0xa0703c, 0xffffff, 0xd7c0a0, 0x3d2b1a, 0xcdb597},
    {"Sky", 0xe7f3fb, 0x16324a, 0xfbfdff, 0x0f2638, 0x3aa0e8, 0xffffff, 0xa9d5f2, 0x0f2638, 0xb2d3ea},
    {"Slate Classico", 0xe3e6ea, 0x252b33, 0xfafbfc, 0x1b2027, 0x5c6b7d, 0xffffff, 0xc2c9d2, 0x252b33, 0xb0b8c2},
    {"Smokey Quartz Kamri", 0xe6e1dc, 0x3a322c, 0xfaf8f6, 0x2e2620, 0x8b6f5c, 0xffffff, 0x6e5a4c, 0xffffff, 0xbfb4aa},
    {"Turquoise Gray", 0xdfe5e5, 0x223030, 0xf8fbfb, 0x182424, 0x30b0a8, 0xffffff, 0x9fb6b5, 0x182424, 0xaebfbe},
    {"Yellow Graphite", 0x3a3832, 0xebe6d4, 0x2c2a25, 0xf6f1df, 0xe8c12c, 0x1e1803, 0x2d2b26, 0xf5dc74, 0x57544a},
}};

// The one template every built-in style sheet comes from. Placeholders are @NAME@; literal
// colours are substituted so the sheet does not depend on the desktop theme's named colours.
constexpr std::string_view kTemplate = R"css(/* Pagelark style "@TITLE@" */
@define-color theme_bg_color @BG@;
@define-color theme_fg_color @FG@;
@define-color theme_base_color @BASE@;
@define-color theme_text_color @TEXT@;
@define-color theme_selected_bg_color @ACCENT@;
@define-color theme_selected_fg_color @ACCENTFG@;
@define-color borders @BORDER@;
@define-color accent_bg_color @ENGINEACCENT@;

window, dialog, messagedialog, .background, .dialog-action-area, box, grid {
  background-color: @BG@;
  background-image: none;
  color: @FG@;
}
label { color: @FG@; }
headerbar, .titlebar, window.csd > .titlebar, messagedialog .titlebar {
  background-color: @HEADER@;
  background-image: none;
  color: @HEADERFG@;
  border-color: @BORDER@;
  box-shadow: none;
}
headerbar .title, .titlebar .title, headerbar label, .titlebar label { color: @HEADERFG@; }
headerbar button, .titlebar button { color: @HEADERFG@; background-color: transparent; border-color: transparent; }
decoration { border-color: @BORDER@; }
button {
  background-color: mix(@BG@, @BASE@, 0.5);
  background-image: none;
  color: @FG@;
  border: 1px solid @BORDER@;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
}
button label { color: inherit; }
button:hover { background-color: mix(@ACCENT@, @BG@, 0.75); }
button:active, button:checked, button.default, button.suggested-action {
  background-color: @ACCENT@;
  color: @ACCENTFG@;
  border-color: shade(@ACCENT@, 0.8);
}
button:disabled { color: mix(@FG@, @BG@, 0.5); }
entry, spinbutton, textview text, treeview, view, iconview, list, row {
  background-color: @BASE@;
  background-image: none;
  color: @TEXT@;
}
entry {
  border: 1px solid @BORDER@;
  box-shadow: none;
  caret-color: @TEXT@;
}
entry:focus { border-color: @ACCENT@; box-shadow: inset 0 0 0 1px @ACCENT@; }
selection, *:selected, entry selection, textview text selection, row:selected, treeview:selected {
  background-color: @ACCENT@;
  color: @ACCENTFG@;
}
menu, .menu, .context-menu, popover, tooltip, tooltip.background {
  background-color: @BASE@;
  color: @TEXT@;
  border-color: @BORDER@;
}
menuitem:hover, modelbutton:hover { background-color: @ACCENT@; color: @ACCENTFG@; }
scrollbar { background-color: @BG@; border-color: @BORDER@; }
scrollbar slider { background-color: mix(@FG@, @BG@, 0.55); }
scrollbar slider:hover { background-color: @ACCENT@; }
separator { background-color: @BORDER@; }
frame > border, .frame { border-color: @BORDER@; }
filechooser, placessidebar, placessidebar row { background-color: @BASE@; color: @TEXT@; }
)css";

// Relative luminance (0..1) of an sRGB colour, as the web engine measures it.
double RelativeLuminance(uint32_t rgb) {
    // Undoes the sRGB transfer curve for one channel, because the weights below apply to linear
    // light. Byte 0x80 is about 0.50 as stored but only about 0.22 in linear light.
    auto linear = [](uint32_t c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives 1 and black 0. Green counts most: pure green gives
    // 0.7152 and would be darkened by EngineAccent, while pure red gives 0.2126 and would not.
    return 0.2126 * linear((rgb >> 16) & 0xff) + 0.7152 * linear((rgb >> 8) & 0xff) + 0.0722 * linear(rgb & 0xff);
}

// The accent the web engine reads (accent_bg_color) for the page's form controls. The engine
// fills an unticked checkbox or radio button with the colour it draws ticks in, which is black
// on a light accent: a light accent would make every unticked control look ticked. A light
// accent is therefore handed over darkened, keeping its hue, until the engine draws white.
uint32_t EngineAccent(uint32_t rgb) {
    // Steps of 5 %, with a margin below the engine's 0.5 so rounding cannot tip it back.
    while (RelativeLuminance(rgb) > 0.45) {
        // Scales one channel and puts it back in its place. Applying the same factor to all three
        // keeps their proportions, and so the hue, apart from rounding.
        auto scale = [rgb](int shift) {
            return static_cast<uint32_t>(std::lround(((rgb >> shift) & 0xff) * 0.95)) << shift;
        };
        // Yellow Graphite's 0xe8c12c (about 0.55) becomes 0xdcb72a (about 0.49), then 0xd1ae28
        // (about 0.44), where the loop stops. Rounding leaves channels of 10 or less unchanged,
        // but a colour that dark is far below the limit, so the loop always ends.
        rgb = scale(16) | scale(8) | scale(0);
    }
    return rgb;
}

// Writes a colour as CSS text with leading zeros kept: 0x00bcd4 gives "#00bcd4". The mask holds
// the result to six digits, so "#", the digits and the closing null fill the 8 bytes exactly.
std::string Hex(uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(rgb & 0xffffffu));
    return buf;
}

// GLib allocates the folded text, so it must be released with g_free and not with delete, which
// unique_ptr would otherwise use.
struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};

// Folds case by Unicode rules for comparing, not for display. The length is passed along, so the
// view need not end in a null. If GLib returns null, the text is used as it stands.
std::string CaseFold(std::string_view s) {
    std::unique_ptr<char, GFreeDeleter> folded(g_utf8_casefold(s.data(), static_cast<gssize>(s.size())));
    return folded ? std::string(folded.get()) : std::string(s);
}

bool SameName(std::string_view a, std::string_view b) { return CaseFold(a) == CaseFold(b); }

// Shared by TrySetStyle, which reports it through the engine, and PreviewPalette, which throws it,
// so both word the failure alike. The name appears as the caller wrote it.
std::string NotFoundText(const std::string& themeName) { return "Style '" + themeName + "' not found"; }

}  // namespace

// The name is recorded only after ApplyStyleSheet returns, so if that throws, the former style is
// still the active one. The copy is taken first, so the caller's view need not outlive the call to
// ApplyStyleSheet.
void TStyleEngine::Activate(std::string_view styleName, const std::string& css) {
    std::string name(styleName);
    ApplyStyleSheet(name, css);
    FActiveStyle = std::move(name);
}

// Applies nothing: with this body, Activate does no more than record the name.
void TStyleEngine::ApplyStyleSheet(const std::string&, const std::string&) {}

// The text is passed as an argument and not as the format, so a "%" in a style name is printed
// literally.
void TStyleEngine::ShowStyleError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::span<const TThemePalette> TStylesUtils::Styles() { return kStyles; }

// Folds the wanted name once and walks the table in order, so "SEPIA" finds "sepia". The result
// points into kStyles and must not be freed; callers have to handle nullptr for an unknown name.
const TThemePalette* TStylesUtils::FindStyle(std::string_view themeName) {
    const std::string key = CaseFold(themeName);
    for (const auto& style : kStyles)
        if (CaseFold(style.Name) == key) return &style;
    return nullptr;
}

// Expands the template in a single pass from left to right. Text already written to the output is
// not scanned again, so a value containing "@" would not be expanded. A new placeholder needs an
// entry in fields, or it stays in the sheet as written.
std::string TStylesUtils::StyleSheet(const TThemePalette& p) {
    const std::pair<std::string_view, std::string> fields[] = {
        {"@TITLE@", std::string(p.Name)},
        {"@BG@", Hex(p.Background)},
        {"@FG@", Hex(p.Foreground)},
        {"@BASE@", Hex(p.Base)},
        {"@TEXT@", Hex(p.Text)},
        {"@ACCENT@", Hex(p.Accent)},
        {"@ACCENTFG@", Hex(p.AccentText)},
        {"@HEADER@", Hex(p.Header)},
        {"@HEADERFG@", Hex(p.HeaderText)},
        {"@BORDER@", Hex(p.Border)},
        {"@ENGINEACCENT@", Hex(EngineAccent(p.Accent))},
    };
    std::string out;
    // The extra room is there because a colour such as "#2b2926" is longer than "@BG@". It only
    // saves reallocations; a longer sheet still grows as needed.
    out.reserve(kTemplate.size() + 512);
    size_t pos = 0;
    while (pos < kTemplate.size()) {
        size_t at = kTemplate.find('@', pos);
        if (at == std::string_view::npos) {
            out.append(kTemplate.substr(pos));
            break;
        }
        out.append(kTemplate.substr(pos, at - pos));
        bool replaced = false;
        for (const auto& [name, value] : fields) {
            // substr shortens itself at the end of the template, so a "@" close to the end is
            // compared without reading past it.
            if (kTemplate.substr(at, name.size()) == name) {
                out.append(value);
                pos = at + name.size();
                replaced = true;
                break;
            }
        }
        // Moving on by one character is what keeps the loop going: without it, find would return
        // this same "@" forever.
        if (!replaced) {  // "@define-color" and named colour references
            out.push_back('@');
            pos = at + 1;
        }
    }
    return out;
}

// Switches the engine to the named style, or leaves it untouched when the name is unknown;
// showError decides whether that failure is reported or passes silently.
void TStylesUtils::TrySetStyle(TStyleEngine& engine, const std::string& themeName, bool showError) {
    if (SameName(themeName, kSystemStyleName)) {
        // The system style gets an empty sheet instead of one built from the template. It is
        // tested first, so the table is not searched for it.
        engine.Activate(kSystemStyleName, {});
        return;
    }
    if (const TThemePalette* style = FindStyle(themeName)) {
        // Passes the table's spelling and not the caller's, so a request for "SEPIA" is recorded
        // as "sepia".
        engine.Activate(style->Name, StyleSheet(*style));
        return;
    }
    if (showError) engine.ShowError(NotFoundText(themeName));
}

std::string TStylesUtils::GetActiveTheme(const TStyleEngine& engine) { return engine.ActiveStyle(); }

// Replaces whatever the list held. Unsorted, the system style comes first, followed by the table's
// order.
void TStylesUtils::GetAvailables(std::vector<std::string>& list, bool sorted) {
    list.clear();
    list.emplace_back(kSystemStyleName);
    for (const auto& style : kStyles) list.emplace_back(style.Name);
    if (sorted) {
        // The system style is sorted in with the others and may lose its first place. Comparing
        // folded names puts "khaki" between "Iceberg Classico" and "Lavender Classico"; plain byte
        // order would put it after "Yellow Graphite".
        std::stable_sort(list.begin(), list.end(),
                         [](const std::string& a, const std::string& b) { return CaseFold(a) < CaseFold(b); });
    }
}

// Throws where FindStyle would return nullptr, so a caller that gets a reference always holds a
// real table row. The system style has no palette to show here and is refused with a message of
// its own.
const TThemePalette& TStylesUtils::PreviewPalette(const std::string& themeName) {
    if (themeName == kSystemStyleName) throw Exception("Not available \"Windows\" preview.");
    const TThemePalette* style = FindStyle(themeName);
    if (!style) throw Exception(NotFoundText(themeName));
    return *style;
}

}  // namespace pagelark::shared
