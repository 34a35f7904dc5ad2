#pragma once
// Visual themes: 33 built-in style sheets generated from one palette table, plus "Windows",
// the desktop's own look. The toolkit side (applying a sheet, the error box) is a style engine
// handed to each call, so the name rules stay testable without a display.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark::shared {

// Colours as 0xRRGGBB.
struct TThemePalette {
    std::string_view Name;
    uint32_t Background;  // window and dialog background
    uint32_t Foreground;  // label text
    uint32_t Base;        // entries, views
    uint32_t Text;        // text inside entries and views
    uint32_t Accent;      // selection, default button, focus
    uint32_t AccentText;  // text drawn on the accent
    uint32_t Header;      // title bars and header bars
    uint32_t HeaderText;  // title text
    uint32_t Border;      // frames and separators
};

inline constexpr std::string_view kSystemStyleName = "Windows";

// Where a chosen style goes and which one is active. The base applies nothing and writes its
// messages to standard error; the toolkit's engine (GtkStylesUtils.h) overrides the two hooks.
// The application object owns the one its windows wear.
class TStyleEngine {
public:
    TStyleEngine() = default;
    virtual ~TStyleEngine() = default;
    TStyleEngine(const TStyleEngine&) = delete;
    TStyleEngine& operator=(const TStyleEngine&) = delete;

    // Hands the style's sheet (empty for the system look) to the toolkit; the style becomes
    // the active one.
    void Activate(std::string_view styleName, const std::string& css);
    const std::string& ActiveStyle() const { return FActiveStyle; }
    void ShowError(const std::string& text) { ShowStyleError(text); }

protected:
    virtual void ApplyStyleSheet(const std::string& styleName, const std::string& css);
    virtual void ShowStyleError(const std::string& text);

private:
    std::string FActiveStyle{kSystemStyleName};
};

class TStylesUtils {
public:
    TStylesUtils() = delete;

    // Makes the style named themeName (letter case ignored) the active style of engine, for
    // every window of the application. A name that matches nothing shows "Style '%s' not
    // found" when showError is set and leaves the active style alone.
    static void TrySetStyle(TStyleEngine& engine, const std::string& themeName, bool showError);
    static std::string GetActiveTheme(const TStyleEngine& engine);
    // "Windows" followed by the built-in styles; sorted ignoring letter case when asked.
    static void GetAvailables(std::vector<std::string>& list, bool sorted);

    // The built-in styles in their table order.
    static std::span<const TThemePalette> Styles();
    // Case-insensitive lookup of a built-in style; nullptr for none (and for "Windows").
    static const TThemePalette* FindStyle(std::string_view themeName);
    // The GTK style sheet of a built-in style.
    static std::string StyleSheet(const TThemePalette& palette);
    // Checks that themeName can be previewed and returns its palette. Throws
    // pagelark::Exception "Not available \"Windows\" preview." for exactly "Windows", and
    // "Style '%s' not found" for a name that matches no built-in style.
    static const TThemePalette& PreviewPalette(const std::string& themeName);
};

}  // namespace pagelark::shared
