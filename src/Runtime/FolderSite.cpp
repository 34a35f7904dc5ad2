/*
 * Serves a site's files straight from a folder on disk and reads the environment variables that
 * ask for such a run. FindFile walks the folder one name part at a time and turns an entry name
 * into an index into FPaths; EntrySize and ExtractToStream go by that index alone. Paths are only
 * ever appended, so an index keeps its meaning for the life of the archive. The variables have to
 * be read before ForgetFolderRun removes them.
 */
#include "Runtime/FolderSite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pagelark::runtime {

namespace {

namespace fs = std::filesystem;

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of `folder` named `part`: the exact name when it is there, else the first entry
// equal to it without regard to ASCII case; empty when there is none.
std::string FindPart(const std::string& folder, std::string_view part) {
    std::string exact = folder + "/" + std::string(part);
    struct stat st {};
    // An exact match wins without a listing, so "A.css" and "a.css" side by side are each reached
    // by their own spelling.
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be listed, or is really a file,
    // yields no match. The listing order is unspecified, so which of several case variants comes
    // first is too.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (EqualFolded(name, part)) return folder + "/" + name;
    }
    return {};
}

}  // namespace

std::optional<TFolderRun> FolderRunRequested() {
    const char* folder = std::getenv(kRunFolderVariable);
    if (!folder || !*folder) return std::nullopt;
    auto value = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    return TFolderRun{folder, value(kRunSettingsVariable), value(kRunToolVariable), value(kRunConfigVariable)};
}

void ForgetFolderRun() {
    for (const char* name : {kRunFolderVariable, kRunSettingsVariable, kRunToolVariable, kRunConfigVariable})
        ::unsetenv(name);
}

std::vector<std::string> TFolderRun::ToolCommand(const std::vector<std::string>& args) const {
    // With Config "c" and args {"x"} this gives: Tool run Folder --config c -- x.
    std::vector<std::string> command{Tool, "run", Folder};
    if (!Config.empty()) command.insert(command.end(), {"--config", Config});
    command.push_back("--");
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

TFolderSiteArchive::TFolderSiteArchive(std::string folder, std::string rootDirName)
    : FFolder(std::move(folder)), FRoot(std::move(rootDirName)) {
    while (FFolder.size() > 1 && FFolder.back() == '/') FFolder.pop_back();
}

int TFolderSiteArchive::FindFile(std::string_view name) const {
    // The length test comes first, so reading name[FRoot.size()] stays in range and `rest` is not
    // empty: with root "site", "site/" is refused and "site/a" leaves "a".
    if (name.size() <= FRoot.size() + 1 || !EqualFolded(name.substr(0, FRoot.size()), FRoot) ||
        name[FRoot.size()] != '/')
        return -1;
    std::string_view rest = name.substr(FRoot.size() + 1);
    // The settings file is the settings entry, never a file of the site.
    if (EqualFolded(rest, kFolderSettingsName)) return -1;
    std::string path = FFolder;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // No empty parts and no way out of the folder.
        if (part.empty() || part == "." || part == "..") return -1;
        path = FindPart(path, part);
        if (path.empty()) return -1;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // Without this, "a.html/" would end the loop like "a.html" and be found.
        if (slash != std::string_view::npos && rest.empty()) return -1;
    }
    if (!IsRegularFile(path)) return -1;
    // The path has the spelling on disk, so requests differing only in case normally share one
    // index.
    const auto known = std::find(FPaths.begin(), FPaths.end(), path);
    if (known != FPaths.end()) return static_cast<int>(known - FPaths.begin());
    FPaths.push_back(path);
    return static_cast<int>(FPaths.size() - 1);
}

uint64_t TFolderSiteArchive::EntrySize(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= FPaths.size()) return 0;
    std::error_code ec;
    const auto size = std::filesystem::file_size(FPaths[static_cast<size_t>(index)], ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

void TFolderSiteArchive::ExtractToStream(int index, shared::TStream& to) {
    if (index < 0 || static_cast<size_t>(index) >= FPaths.size()) return;
    std::ifstream in(FPaths[static_cast<size_t>(index)], std::ios::binary);
    if (!in) return;
    // An empty file still causes one empty Write; a file that cannot be opened causes none.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    to.Write(std::string_view(bytes));
}

}  // namespace pagelark::runtime
