// pagelark run DIR [--config FILE] [-- ARGS...]: the site straight from its folder. The
// settings are found and checked as pack would; then this process becomes the runtime, told
// through two private environment variables to read the site from the folder. Nothing is
// copied, and the working directory stays the folder local paths are relative to.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Runtime/FolderSite.h"
#include "Shared/Exceptions.h"
#include "Tools/Commands.h"
#include "Tools/PackAppSettings.h"

namespace pagelark::tools {

namespace fs = std::filesystem;

int RunRun(TArgList args) {
    // Everything after "--" is the application's own command line.
    std::vector<std::string> options, appArgs;
    bool passing = false;
    for (const std::string& a : args) {
        if (!passing && a == "--")
            passing = true;
        else
            (passing ? appArgs : options).push_back(a);
    }
    TParsedArgs parsed(options, {{"--config", "--config"}}, 1, "run");
    const fs::path site = parsed.Positional()[0];
    if (!fs::is_directory(site)) throw Exception("\"" + site.string() + "\" is not a folder");

    const TSiteConfig config = LoadSiteConfig(site, parsed.Get("--config"));
    if (!CheckSiteSettings(site, config)) return 1;

    const std::string runtime = RuntimePath();
    if (access(runtime.c_str(), X_OK) != 0)
        throw Exception("no runtime at \"" + runtime + "\"; build it or set PAGELARK_RUNTIME");
    const std::string folder = fs::absolute(site).lexically_normal().string();
    setenv(runtime::kRunFolderVariable, folder.c_str(), 1);
    setenv(runtime::kRunSettingsVariable, config.Text.c_str(), 1);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(runtime.c_str()));
    for (std::string& a : appArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(runtime.c_str(), argv.data());
    throw Exception("cannot start the runtime \"" + runtime + "\": " + std::strerror(errno));
}

}  // namespace pagelark::tools
