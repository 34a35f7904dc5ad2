#pragma once
// Makes the application's icon (shared::LoadAppIcon) the default icon of every window: the main
// window, popups, dialogs and the tray icon (which takes the default when it has none).
#include "Shared/AppIcon.h"

namespace pagelark::platform {

// False when the picture cannot be decoded; the windows then keep the toolkit's default.
bool SetDefaultWindowIcon(const shared::TAppIcon& icon);

}  // namespace pagelark::platform
