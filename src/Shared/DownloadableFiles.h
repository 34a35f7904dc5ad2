#pragma once
// Files linked from a page that are saved or run instead of being shown.
#include <string>
#include <string_view>

namespace pagelark::shared {

class THostOperations;

// The text after the last "." that follows the last "\\" and ":" (a "/" does not end it),
// with every "." removed; empty when there is none.
std::u16string DownloadExtension(std::u16string_view url);
// Where a program of the site is looked for beside the executable: the archive path with
// every RootDirName (any case) removed, "\\" turned into "/", put after exeFolder, with
// doubled "/" collapsed.
std::string BesideExecutablePath(std::u16string_view archivePath, std::u16string_view appRootDir,
                                 const std::string& exeFolder);

// True when url names a file to save or run (the navigation is then cancelled). The entry and
// its extension come from the decoded path (LinkedEntryPath), without query or fragment.
bool SaveOrRunLinkedFile(THostOperations& host, std::u16string_view url);

}  // namespace pagelark::shared
