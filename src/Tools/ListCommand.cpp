/*
 * Prints the name of every entry in an archive, one per line, and returns 1 when standard output
 * cannot be flushed.
 */
#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include <cstdio>

namespace pagelark::tools {

int RunList(TArgList args) {
    TParsedArgs parsed(args, {{"--password", "--password"}}, 1, "list");
    TArchiveInput input(parsed.Positional()[0], PasswordOption(parsed));
    for (const archive::TZipItem& item : input.Zip().Items()) {
        const std::string shown = PrintableName(item.Name) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace pagelark::tools
