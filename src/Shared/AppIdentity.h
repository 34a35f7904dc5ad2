#pragma once
// The identity of a packed application ("AppId", reverse-domain such as org.example.Notes) and
// what hangs on it: the folders the engine keeps per application, and the move of data kept by
// earlier versions under a folder named after the executable. The identity survives renaming
// the executable, so a user who downloads "notes-1.1" keeps the storage of "notes".
#include <string>
#include <string_view>

namespace pagelark::shared {

class TMemIniFile;

inline constexpr char kAppIdKey[] = "AppId";
inline constexpr char kAppIconKey[] = "AppIcon";
inline constexpr char kAppSingleInstanceKey[] = "AppSingleInstance";
// Prefix of identities derived from "RootDirName" when the settings carry none.
inline constexpr char kDerivedAppIdPrefix[] = "io.pagelark.";

// D-Bus well-known name rules (so the identity can also name a single instance on the session
// bus), which also keep it a plain folder name: 2 or more elements separated by ".", each of
// [A-Za-z0-9_-] and not starting with a digit, at most 255 characters. Empty when valid,
// else why not (one English sentence).
std::string AppIdProblem(std::string_view appId);
inline bool IsValidAppId(std::string_view appId) { return AppIdProblem(appId).empty(); }

// "io.pagelark." + the root folder name with every run of other characters turned into one
// "_" (and "_" before a leading digit); always a valid identity.
std::string DeriveAppId(std::string_view rootDirName);

// The identity the runtime uses: "AppId" of section "Pagelark" when valid, else the one
// derived from "RootDirName" (sites packed before the key existed).
std::string ResolveAppId(const TMemIniFile& settings);

struct TAppFolders {
    std::string Data;   // <dataHome>/pagelark/<appId>
    std::string Cache;  // <cacheHome>/pagelark/<appId>
};

// The engine's folders for `appId`. Data or cache found under the folder named after the
// executable (`legacyName`, the layout before identities) is moved once to the new place when
// that does not exist yet; a failed move leaves both where they are and the new folder is used.
TAppFolders PrepareAppFolders(std::string_view appId, std::string_view legacyName, std::string_view dataHome,
                              std::string_view cacheHome);

}  // namespace pagelark::shared
