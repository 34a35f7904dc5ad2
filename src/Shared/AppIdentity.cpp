/*
 * Validates and derives the identity that names an application's folders, and moves data kept
 * under an older folder name to it. ResolveAppId takes the configured identity when AppIdProblem
 * finds nothing wrong with it and otherwise builds one with DeriveAppId. PrepareAppFolders turns
 * an identity into a data and a cache path, each through MoveOnce. Nothing is held in memory
 * between calls; the folders on disk are the only lasting state.
 */
#include "Shared/AppIdentity.h"

#include "Shared/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace pagelark::shared {
namespace {

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// lstat does not follow links, so a symbolic link to a folder is not taken for a folder and is
// never moved.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling symbolic link counts as existing too, and so blocks the move.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string MoveOnce(const std::string& base, std::string_view appId, std::string_view legacyName) {
    std::string target = base + "/" + std::string(appId);
    // These names do not denote a separate folder directly under base, so there is nothing to move
    // for them.
    if (legacyName.empty() || legacyName == appId || legacyName == "." || legacyName == ".." ||
        legacyName.find('/') != std::string_view::npos)
        return target;
    const std::string legacy = base + "/" + std::string(legacyName);
    // Never over an existing folder: that one belongs to this identity already.
    if (IsFolder(legacy) && !Exists(target)) {
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        std::rename(legacy.c_str(), target.c_str());
    }
    return target;
}

}  // namespace

std::string AppIdProblem(std::string_view appId) {
    if (appId.empty()) return "it is empty";
    if (appId.size() > 255) return "it is longer than 255 characters";
    size_t elements = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = appId.find('.', start);
        // Without a further dot this takes the rest of the text. For "org." start is then 4, the
        // length, and the element comes out empty instead of out of range.
        const std::string_view element = appId.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (element.empty()) return "it has an empty part (a leading, trailing or doubled \".\")";
        if (IsDigit(element.front())) return "the part \"" + std::string(element) + "\" starts with a digit";
        for (char c : element)
            if (!IsNameChar(c))
                return "it holds \"" + std::string(1, c) +
                       "\"; only letters A-Z and a-z, digits, \"_\" and \"-\" may stand between the dots";
        ++elements;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (elements < 2) return "it needs at least one \".\" (reverse-domain form such as org.example.Notes)";
    return {};
}

std::string DeriveAppId(std::string_view rootDirName) {
    std::string name;
    for (char c : rootDirName) {
        // "-" is replaced although identities allow it: "my-site 2" becomes "my_site_2". A "_"
        // already in place absorbs what follows, so "a_-b" gives "a_b".
        if (IsNameChar(c) && c != '-')
            name += c;
        else if (name.empty() || name.back() != '_')
            name += '_';
    }
    if (name.empty() || name == "_") name = "app";
    if (IsDigit(name.front())) name.insert(name.begin(), '_');
    // sizeof counts the terminating zero, hence the - 1: the prefix takes 12 characters and leaves
    // 243. Cutting comes after the "_" insertion so that the total stays within 255.
    const size_t room = 255 - (sizeof(kDerivedAppIdPrefix) - 1);
    if (name.size() > room) name.resize(room);
    return kDerivedAppIdPrefix + name;
}

std::string ResolveAppId(const TMemIniFile& settings) {
    std::string appId = settings.ReadString("Pagelark", kAppIdKey, "");
    if (IsValidAppId(appId)) return appId;
    return DeriveAppId(settings.ReadString("Pagelark", "RootDirName", ""));
}

TAppFolders PrepareAppFolders(std::string_view appId, std::string_view legacyName, std::string_view dataHome,
                              std::string_view cacheHome) {
    TAppFolders folders;
    folders.Data = MoveOnce(std::string(dataHome) + "/pagelark", appId, legacyName);
    folders.Cache = MoveOnce(std::string(cacheHome) + "/pagelark", appId, legacyName);
    return folders;
}

}  // namespace pagelark::shared
