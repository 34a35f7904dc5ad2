#pragma once
// Message texts of the runtime's own (the system's fixed English texts).

namespace pagelark::runtime {

// Shown when the runtime is started without a site appended to it.
inline constexpr char kNoPackedSiteText[] = "This program contains no packed site.";
inline constexpr char kNoDisplayText[] = "cannot open a display; the application needs a graphical session";

}  // namespace pagelark::runtime
