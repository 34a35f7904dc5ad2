#pragma once
// Messages the runtime shows to the user outside of any page: the "can't be read" report of
// the content callback and the sound function, and the report of a failed start-up.
//
// Each goes through a replaceable function pointer. The defaults write one line to standard
// error, so the core works without a display; the window code installs modal message boxes
// once GTK is up (and may restore the default when its windows are gone).
#include <string>
#include <string_view>

namespace pagelark::shared {

using TMessageFunction = void (*)(std::string_view text);

// Error reports (text is UTF-8). Default: WriteMessageToStderr.
extern TMessageFunction ShowErrorMessage;

void WriteMessageToStderr(std::string_view text);

// "File \"%s\" can't be read. Error message: %s." with both arguments inserted as given.
std::string FileReadErrorText(std::string_view fileName, std::string_view message);
// Formats the text above and passes it to ShowErrorMessage.
void ShowFileReadError(std::string_view fileName, std::string_view message);

}  // namespace pagelark::shared
