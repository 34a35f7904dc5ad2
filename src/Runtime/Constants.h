#pragma once
// Fixed values of the runtime's windows.

namespace pagelark::runtime {

inline constexpr char kSchemeName[] = "plk";
inline constexpr char kSchemePrefix[] = "plk://";

// The main window before the settings shape it.
inline constexpr char kDesignCaption[] = "[Publication Title]";
inline constexpr int kDesignClientWidth = 651;
inline constexpr int kDesignClientHeight = 409;

}  // namespace pagelark::runtime
