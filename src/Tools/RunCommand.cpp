// pagelark run DIR [--config FILE] [--check] [-- ARGS...]: the site straight from its folder.
// The settings are found and checked as pack would; then this process becomes the runtime, told
// through private environment variables to read the site from the folder. Nothing is copied,
// and the working directory stays the folder local paths are relative to. When the settings
// change, the runtime checks them with --check and, if they are good, ends and starts this
// command again in the same process, so the terminal, the process id and the exit code stay
// the developer's.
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
    bool passing = false, checkOnly = false;
    for (const std::string& a : args) {
        if (!passing && a == "--")
            passing = true;
        else if (!passing && a == "--check")
            checkOnly = true;
        else
            (passing ? appArgs : options).push_back(a);
    }
    TParsedArgs parsed(options, {{"--config", "--config"}}, 1, "run");
    const fs::path site = parsed.Positional()[0];
    if (!fs::is_directory(site)) throw Exception("\"" + site.string() + "\" is not a folder");

    const TSiteConfig config = LoadSiteConfig(site, parsed.Get("--config"));
    if (!CheckSiteSettings(site, config)) return 1;
    if (checkOnly) return 0;

    const std::string runtime = RuntimePath();
    if (access(runtime.c_str(), X_OK) != 0)
        throw Exception("no runtime at \"" + runtime + "\"; build it or set PAGELARK_RUNTIME");
    const std::string folder = fs::absolute(site).lexically_normal().string();
    setenv(runtime::kRunFolderVariable, folder.c_str(), 1);
    setenv(runtime::kRunSettingsVariable, config.Text.c_str(), 1);
    // Absolute, so the restart finds both whatever the pages did to the working directory.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    setenv(runtime::kRunToolVariable, ec ? "" : self.c_str(), 1);
    const std::string configFile = parsed.Get("--config");
    setenv(runtime::kRunConfigVariable, configFile.empty() ? "" : fs::absolute(configFile).lexically_normal().c_str(),
           1);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(runtime.c_str()));
    for (std::string& a : appArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(runtime.c_str(), argv.data());
    throw Exception("cannot start the runtime \"" + runtime + "\": " + std::strerror(errno));
}

}  // namespace pagelark::tools
