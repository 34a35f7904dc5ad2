#pragma once
// The main window's shape from the settings: border style, size limits, stacking and
// maximised state, decided without a toolkit so the rules can be checked headless.
#include <cstdint>
#include <string>
#include <string_view>

namespace pagelark::runtime {

// The three reads of the settings section, in the form the main window uses them.
class TSettingsReader {
public:
    virtual ~TSettingsReader() = default;
    virtual std::string ReadString(std::string_view key, std::string_view defaultValue) = 0;
    virtual int32_t ReadInteger(std::string_view key, int32_t defaultValue) = 0;
    virtual bool ReadBool(std::string_view key, bool defaultValue) = 0;
};

// Border styles by their ordinal in the settings.
enum class TBorderStyle : int32_t { None = 0, Single = 1, Sizeable = 2, Dialog = 3, ToolWindow = 4, SizeToolWin = 5 };

enum class TWindowTypeHint { Normal, Dialog, Utility };

// How a border style shows on the Linux desktop.
struct TBorderTraits {
    bool Decorated = true;
    bool Resizable = true;
    TWindowTypeHint TypeHint = TWindowTypeHint::Normal;
    friend bool operator==(const TBorderTraits&, const TBorderTraits&) = default;
};

// Values outside 0..5 are taken as the default, sizeable.
TBorderTraits BorderTraits(int32_t borderStyle);

inline constexpr int32_t kDesignMinWidth = 300;
inline constexpr int32_t kDesignMinHeight = 200;

struct TWindowStyle {
    bool Maximized = false;  // "AppWindowStyle" 1: borderless and maximised, nothing else applies
    int32_t BorderStyle = 2;
    int32_t MinWidth = kDesignMinWidth;
    int32_t MaxWidth = 0;  // 0: no maximum
    int32_t MinHeight = kDesignMinHeight;
    int32_t MaxHeight = 0;  // 0: no maximum
    bool StayOnTop = false;
    friend bool operator==(const TWindowStyle&, const TWindowStyle&) = default;
};

// Reads "AppWindowStyle" and, unless it is 1, "AppBorderStyle", the four size limits and
// "AppWindowOrder", in that order.
TWindowStyle ReadWindowStyle(TSettingsReader& settings);

// Outer size after the size limits: the limits may still change the size the settings asked for.
void ClampToLimits(const TWindowStyle& style, int32_t& width, int32_t& height);

}  // namespace pagelark::runtime
