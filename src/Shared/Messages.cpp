/*
 * Builds the file error report and sends it to the caller's function or to standard error.
 */
#include "Shared/Messages.h"

#include <cstdio>

namespace pagelark::shared {

void WriteMessageToStderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string FileReadErrorText(std::string_view fileName, std::string_view message) {
    std::string text;
    // 48 covers the fixed wording, so the appends need no further allocation.
    text.reserve(fileName.size() + message.size() + 48);
    text += "File \"";
    text += fileName;
    text += "\" can't be read. Error message: ";
    text += message;
    text += ".";
    return text;
}

void ShowFileReadError(const TMessageFunction& show, std::string_view fileName, std::string_view message) {
    const std::string text = FileReadErrorText(fileName, message);
    // Calling an empty std::function would throw std::bad_function_call.
    if (show) {
        show(text);
    } else {
        WriteMessageToStderr(text);
    }
}

}  // namespace pagelark::shared
