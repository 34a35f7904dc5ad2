/*
 * Writes one archive entry to standard output and returns 1 when the entry is absent or its
 * extraction reports a failure.
 */
#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include <unistd.h>

namespace pagelark::tools {

int RunCat(TArgList args) {
    TParsedArgs parsed(args, {{"--password", "--password"}}, 2, "cat");
    const std::string& entry = parsed.Positional()[1];
    TArchiveInput input(parsed.Positional()[0], PasswordOption(parsed));
    archive::TAbZipKit& zip = input.Zip();
    if (zip.FindFile(entry) < 0) {
        PrintError(PrintableName(entry) + ": no such entry");
        return 1;
    }
    std::string failure;
    // Set before extraction starts, so that its failures are caught; the first message is kept and
    // later ones are ignored.
    zip.OnProcessItemFailure = [&failure](const archive::TZipItem&, const std::string& message) {
        if (failure.empty()) failure = message;
    };
    TFdStream out(STDOUT_FILENO);
    zip.ExtractToStream(entry, out);
    if (!failure.empty()) {
        PrintError(PrintableName(entry) + ": " + failure);
        return 1;
    }
    return 0;
}

}  // namespace pagelark::tools
