/*
 * Turns window settings into plain values without touching a toolkit. ReadWindowStyle fills a
 * TWindowStyle, BorderTraits maps its border number to decoration, resizing and a type hint, and
 * ClampToLimits fits a size to its limits. Nothing is kept between calls, so the caller carries
 * the style along.
 */
#include "Runtime/WindowStyle.h"

#include <algorithm>

namespace pagelark::runtime {

TBorderTraits BorderTraits(int32_t borderStyle) {
    switch (static_cast<TBorderStyle>(borderStyle)) {
        case TBorderStyle::None: return {false, false, TWindowTypeHint::Normal};
        case TBorderStyle::Single: return {true, false, TWindowTypeHint::Normal};
        case TBorderStyle::Sizeable: return {true, true, TWindowTypeHint::Normal};
        case TBorderStyle::Dialog: return {true, false, TWindowTypeHint::Dialog};
        case TBorderStyle::ToolWindow: return {true, false, TWindowTypeHint::Utility};
        case TBorderStyle::SizeToolWin: return {true, true, TWindowTypeHint::Utility};
    }
    // Reached by numbers outside the enum, such as 7: the cast keeps them and no case matches.
    return {true, true, TWindowTypeHint::Normal};
}

TWindowStyle ReadWindowStyle(TSettingsReader& settings) {
    TWindowStyle style;
    if (settings.ReadInteger("AppWindowStyle", 0) == 1) {
        style.Maximized = true;
        style.BorderStyle = static_cast<int32_t>(TBorderStyle::None);
        return style;
    }
    style.BorderStyle = settings.ReadInteger("AppBorderStyle", 2);
    const int32_t minWidth = settings.ReadInteger("AppWindowMinWidth", 0);
    const int32_t maxWidth = settings.ReadInteger("AppWindowMaxWidth", 0);
    const int32_t minHeight = settings.ReadInteger("AppWindowMinHeight", 0);
    const int32_t maxHeight = settings.ReadInteger("AppWindowMaxHeight", 0);
    // Zero or a negative number leaves the default, so an unset minimum width stays 300.
    if (minWidth > 0) style.MinWidth = minWidth;
    if (maxWidth > 0) style.MaxWidth = maxWidth;
    if (minHeight > 0) style.MinHeight = minHeight;
    if (maxHeight > 0) style.MaxHeight = maxHeight;
    style.StayOnTop = settings.ReadInteger("AppWindowOrder", 0) == 1;
    return style;
}

void ClampToLimits(const TWindowStyle& style, int32_t& width, int32_t& height) {
    if (style.Maximized) return;
    // A maximum below the minimum wins, as a later size limit overrides an earlier one.
    width = std::max(width, style.MinWidth);
    // With limits 300 to 800, a width of 200 becomes 300 and 1000 becomes 800; applying a MaxWidth
    // of 0 would force the width to 0.
    if (style.MaxWidth > 0) width = std::min(width, style.MaxWidth);
    height = std::max(height, style.MinHeight);
    if (style.MaxHeight > 0) height = std::min(height, style.MaxHeight);
}

}  // namespace pagelark::runtime
