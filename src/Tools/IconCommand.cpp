// pagelark icon EXE ICO: gives a Windows executable (a runtime or a packed application) the
// images of an icon file as its main icon.
#include "ExeUtils/ExeUtils.h"
#include "Shared/Exceptions.h"
#include "Tools/Commands.h"

#include <fstream>
#include <string>

namespace pagelark::tools {

bool IsElfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string_view(magic, 4) ==
                                    "\x7f"
                                    "ELF";
}

int RunIcon(TArgList args) {
    TParsedArgs parsed(args, {}, 2, "icon");
    const std::string& exe = parsed.Positional()[0];
    const std::string& ico = parsed.Positional()[1];
    // Said plainly rather than as a resource error: Linux programs take their icon from a
    // .desktop file, not from the executable.
    if (IsElfFile(exe))
        throw Exception("\"" + exe + "\" is an ELF executable, which carries no icon; only Windows executables do");
    exeutils::TExeUtils().ChangeExeIcon(exe, ico);
    return 0;
}

}  // namespace pagelark::tools
