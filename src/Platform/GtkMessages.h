#pragma once
// Modal message boxes of the runtime. Without a display they fall back to standard error so
// a message is never lost.
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace pagelark::platform {

enum class TMessageKind { Information, Warning, Error };

// Caption used by message boxes that have no window of their own to take it from.
void SetMessageCaption(const std::string& caption);
const std::string& MessageCaption();

// A modal box with one Close button (Error) or OK button (others). parent may be null.
void ShowMessageBox(const std::string& text, TMessageKind kind, GtkWindow* parent = nullptr);

// The start-up error box: caption "Error", error icon, one OK button, no owner. Without a
// display the text goes to standard error as "Error: <text>".
void ShowStartupError(const std::string& text);

}  // namespace pagelark::platform
