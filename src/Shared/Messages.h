#pragma once
// Messages the runtime shows to the user outside of any page: the "can't be read" report of
// the content callback, and the report of a failed start-up.
//
// Whoever reports takes the function that shows the message from its owner: the application
// passes one that opens a modal message box once GTK is up; the default writes one line to
// standard error, so the core works without a display.
#include <functional>
#include <string>
#include <string_view>

namespace pagelark::shared {

// Shows one error report (text is UTF-8). Empty: WriteMessageToStderr.
using TMessageFunction = std::function<void(std::string_view text)>;

void WriteMessageToStderr(std::string_view text);

// "File \"%s\" can't be read. Error message: %s." with both arguments inserted as given.
std::string FileReadErrorText(std::string_view fileName, std::string_view message);
// Formats the text above and passes it to show (standard error when show is empty).
void ShowFileReadError(const TMessageFunction& show, std::string_view fileName, std::string_view message);

}  // namespace pagelark::shared
