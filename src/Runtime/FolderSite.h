#pragma once
// A site run straight from its folder (`pagelark run`): the tool starts the runtime with the
// folder and the settings text in private environment variables, and the runtime reads every
// site file from the folder instead of from an archive appended to itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/SiteArchive.h"

namespace pagelark::runtime {

// The environment variables `pagelark run` sets for the runtime it starts.
inline constexpr char kRunFolderVariable[] = "PAGELARK_RUN_FOLDER";
inline constexpr char kRunSettingsVariable[] = "PAGELARK_RUN_SETTINGS";
// The tool itself and the settings file it was given (empty: the folder's own), so the runtime
// can check changed settings with the tool and start it again on them.
inline constexpr char kRunToolVariable[] = "PAGELARK_RUN_TOOL";
inline constexpr char kRunConfigVariable[] = "PAGELARK_RUN_CONFIG";
// The settings file at the top of a site folder.
inline constexpr char kFolderSettingsName[] = "pl-config";

struct TFolderRun {
    std::string Folder;    // the site folder
    std::string Settings;  // the settings text ("pl-config")
    std::string Tool;      // the tool that started the run (empty when not known)
    std::string Config;    // the settings file given to the tool, or empty for the folder's own

    // The settings file the run's settings come from (which may not exist: generated settings).
    std::string SettingsFile() const { return Config.empty() ? Folder + "/" + kFolderSettingsName : Config; }
    // The tool's command line for this run with the application's command line `args`.
    std::vector<std::string> ToolCommand(const std::vector<std::string>& args) const;
};
// The folder run asked for through the environment, or nothing for a packed application.
std::optional<TFolderRun> FolderRunRequested();
// Removes the variables, so programs the pages start (another packed app among them) do
// not take them for their own.
void ForgetFolderRun();

// The site archive over a folder: the entry "ROOT/path" is the file "FOLDER/path", each name
// part matched without regard to ASCII case (as the archive reader matches names). Only
// regular files below the folder are entries; the settings file at the top of the folder is
// none. Nothing is read until asked for and nothing is copied; a file that went away since it
// was found is extracted as nothing.
class TFolderSiteArchive final : public shared::TSiteArchive {
public:
    TFolderSiteArchive(std::string folder, std::string rootDirName);
    int FindFile(std::string_view name) const override;
    void ExtractToStream(int index, shared::TStream& to) override;
    uint64_t EntrySize(int index) const override;
    // The file an index stands for.
    const std::string& PathOf(int index) const { return FPaths.at(static_cast<size_t>(index)); }

private:
    std::string FFolder, FRoot;
    // Every file found so far; its position is its index.
    mutable std::vector<std::string> FPaths;
};

}  // namespace pagelark::runtime
