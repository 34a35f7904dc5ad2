#pragma once
// The desktop's "open": documents and folders go to their default application; an
// executable file is run directly with its arguments split the way a shell splits them.
#include <string>

namespace pagelark::platform {

bool IsExecutableFile(const std::string& path);
bool ShellOpenPath(const std::string& path);
bool ShellExecPath(const std::string& path, const std::string& arguments);
// Shows the item in the file manager (FileManager1 over D-Bus; else opens its folder).
bool ShellShowItem(const std::string& path);
// Removes a file or folder tree without following symbolic links. False when nothing was
// there or something could not be removed.
bool RemoveTree(const std::string& path);

}  // namespace pagelark::platform
