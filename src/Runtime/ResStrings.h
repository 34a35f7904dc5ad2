#pragma once
// Message texts of the runtime's own (the system's fixed English texts).

namespace pagelark::runtime {

inline constexpr char kNoDisplayText[] = "cannot open a display; the application needs a graphical session";

}  // namespace pagelark::runtime
