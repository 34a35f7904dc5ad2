#pragma once
// The packer's handling of the application's identity ("AppId") and icon ("AppIcon") in the
// settings entry: generated for generated settings, checked in an author's, and "AppIcon" set
// from --icon.
#include "Archive/ZipWriter.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pagelark::tools {

// The settings file at the top of a site folder: the settings entry, never a site file.
inline constexpr char kFolderSettingsName[] = "pl-config";

// A site folder's settings: the text, how messages name it, and the root folder it promises.
struct TSiteConfig {
    std::string Text, Name, RootDirName;
};
// configOption (--config) when given, else the folder's own "pl-config", else the generated
// settings named after the folder. Throws for an unreadable file or a bad "AppId".
TSiteConfig LoadSiteConfig(const std::filesystem::path& site, const std::string& configOption);
// The checks pack makes (an "IndexPage" naming no file is an error, the rest warnings), printed;
// false when the settings cannot be used.
bool CheckSiteSettings(const std::filesystem::path& site, const TSiteConfig& config);
// The runtime the tool uses: $PAGELARK_RUNTIME, else ../Runtime/pagelark-runtime beside it.
std::string RuntimePath();

// "IndexPage" of generated settings: the root folder's index.html, with the characters a page
// address gives a meaning of its own ("%", "+", "#", "?") escaped, so the runtime finds the
// entry whatever the folder is called. Throws when the runtime's reading of the address cannot
// give back that entry name.
std::string GeneratedIndexPage(const std::string& rootDirName);

// Lines to add to generated settings (CR LF ended): the identity derived from the root folder.
std::string GeneratedAppSettingsLines(const std::string& rootDirName);

// An author's settings: a bad "AppId" throws; a missing one gives a warning naming the identity
// the runtime will derive.
void CheckAppId(const std::string& configPath, const std::string& config);

// Settings text with `key` set to `value` in the last "Pagelark" section (the one the runtime
// reads), replacing nothing: a later line of a key wins. Throws for UTF-16 text and for a
// non-ASCII value in text without a byte order mark (it would be read as Windows-1252).
std::string SetSettingsValue(const std::string& config, const std::string& key, const std::string& value);

// --icon FILE on a Linux runtime: the entry name of the picture (an entry of the site when FILE
// is one of its files, else a new entry added to `entries`). Throws when FILE is no PNG or SVG.
std::string AddIconEntry(const std::string& iconPath, const std::string& rootDirName,
                         std::vector<archive::TZipSource>& entries);

// Warns when "AppIcon" names no entry of `entries` or one that is no PNG or SVG picture.
void CheckAppIcon(const std::string& config, const std::vector<archive::TZipSource>& entries);

}  // namespace pagelark::tools
