#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include <cstdio>

namespace pagelark::tools {

int RunList(TArgList args) {
    TParsedArgs parsed(args, {{"--password", "--password"}}, 1, "list");
    TArchiveInput input(parsed.Positional()[0], PasswordOption(parsed));
    for (const archive::TZipItem& item : input.Zip().Items()) std::printf("%s\n", item.Name.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace pagelark::tools
