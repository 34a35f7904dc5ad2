#pragma once
// The packer's handling of the application's identity ("AppId") and icon ("AppIcon") in the
// settings entry: generated for generated settings, checked in an author's, and "AppIcon" set
// from --icon.
#include "Archive/ZipWriter.h"

#include <string>
#include <vector>

namespace pagelark::tools {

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
