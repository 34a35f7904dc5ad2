// pagelark desktop: puts a packed app where it stands into the user's application menu (a
// desktop entry and the icon under $XDG_DATA_HOME), or takes them away with --remove.
#include "Tools/Commands.h"
#include "Tools/DesktopFiles.h"
#include "Tools/ToolSupport.h"

#include "Shared/Exceptions.h"

#include <glib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace pagelark::tools {
namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    const fs::path pending = path.parent_path() / ("." + path.filename().string() + ".part");
    {
        std::ofstream out(pending, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) throw Exception("cannot write \"" + path.string() + "\"");
    }
    fs::rename(pending, path);
}

}  // namespace

int RunDesktop(TArgList args) {
    // --remove is the one option without a value.
    bool remove = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--remove") {
            remove = true;
            continue;
        }
        rest.push_back(args[i]);
        if ((args[i] == "--password") && i + 1 < args.size()) rest.push_back(args[++i]);
    }
    TParsedArgs parsed(rest, {{"--password", "--password"}}, 1, "desktop");
    const fs::path app = fs::absolute(parsed.Positional()[0]).lexically_normal();
    const TPackedAppInfo info = ReadPackedApp(app.string(), PasswordOption(parsed));

    const fs::path data = g_get_user_data_dir();
    const fs::path entry = data / "applications" / (info.AppId + ".desktop");
    const fs::path hicolor = data / "icons/hicolor";
    const auto icons = HicolorIcons(info.Icon, info.AppId);
    if (remove) {
        std::error_code ec;
        fs::remove(entry, ec);
        // Every size an earlier icon may have had, not only the ones this one has.
        if (fs::is_directory(hicolor, ec))
            for (const auto& size : fs::directory_iterator(hicolor, ec))
                for (const char* ext : {".png", ".svg"}) fs::remove(size.path() / "apps" / (info.AppId + ext), ec);
        return 0;
    }
    for (const auto& [path, bytes] : icons) WriteFile(hicolor / path, bytes);
    const std::string wmClass = app.filename().string();
    WriteFile(entry, DesktopEntry(info, QuoteExecArgument(app.string()), wmClass));
    std::printf("%s\n", entry.c_str());
    return 0;
}

}  // namespace pagelark::tools
