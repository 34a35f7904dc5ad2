/*
 * Holds the table of known settings with their types, defaults and descriptions, and checks a
 * settings text against it. CheckSettingsText loads the text into an ini store, looks up each key
 * of the settings section with FindSettingKey and tries to parse the values that are not strings.
 * Its findings are plain messages for a reader; nothing in the text is changed. The table is
 * constant, so lookups share no changing state.
 */
#include "Shared/SettingsKeys.h"

#include "Shared/IniFile.h"

#include <algorithm>

namespace pagelark::shared {
namespace {

using enum TSettingType;

// Integer and Boolean rows need a default that parses as an integer, since IntegerDefault reads
// it. Keep the order around AppWindowStyle: its description speaks of "the six keys below",
// meaning AppBorderStyle to AppWindowOrder.
constexpr TSettingKey kKeys[] = {
    {"AppTheme", String, "Windows", "Name of the visual style applied to the application"},
    {"AppTitle", String, "", "Caption of the main window, hint of the tray icon, caption of the password prompt"},
    {"AppPassword", String, "",
     "Access password; when set, the main window asks for it before showing anything. The packer "
     "replaces it by AppPasswordHash"},
    {"AppPasswordHash", String, "",
     "Salted slow hash of the access password, written by the packer in place of AppPassword"},
    {"UseTrayIcon", Boolean, "0", "Whether the tray icon is shown"},
    {"RootDirName", String, "", "Name of the folder inside the archive that holds the site"},
    {"AppEscapeClose", Boolean, "0", "Whether the Escape key in the browser closes the main window"},
    {"IndexPage", String, "", "Archive name of the start page, root folder included"},
    {"ExtractFileExts", String, "zip mp3 mp4", "Extensions, separated by spaces, of files saved rather than shown"},
    {"ExecuteFileExts", String, "exe", "Extensions, separated by spaces, of files that are run"},
    {"AppWindowWidth", Integer, "800", "Initial width of the main window in pixels"},
    {"AppWindowHeight", Integer, "600", "Initial height of the main window in pixels"},
    {"HideJsErrors", Boolean, "1", "Whether script errors in pages are suppressed"},
    {"AllowCopyText", Boolean, "0", "Whether the user may select and copy page text"},
    {"AppWindowStyle", Integer, "0", "1: no border and maximised, the six keys below are not read"},
    {"AppBorderStyle", Integer, "2",
     "Border style: 0 none, 1 single, 2 sizeable, 3 dialog, 4 tool window, 5 sizeable tool window"},
    {"AppWindowMinWidth", Integer, "0", "Smallest width in pixels when greater than 0"},
    {"AppWindowMaxWidth", Integer, "0", "Largest width in pixels when greater than 0"},
    {"AppWindowMinHeight", Integer, "0", "Smallest height in pixels when greater than 0"},
    {"AppWindowMaxHeight", Integer, "0", "Largest height in pixels when greater than 0"},
    {"AppWindowOrder", Integer, "0", "1: the main window stays on top of other windows"},
    {"AppId", String, "",
     "Identity of the app in reverse-domain form (org.example.Notes); names its storage folders and "
     "its single instance. Empty: io.pagelark.<RootDirName>"},
    {"AppIcon", String, "", "Archive name of a PNG or SVG picture shown as the windows' and tray's icon"},
    {"AppSingleInstance", Boolean, "0", "1: a second launch hands its arguments to the running instance"},
};

// Folds only a to z, so "apptitle" matches "AppTitle" whatever the locale, and other bytes must be
// identical. The size test comes first because std::equal takes b's length on trust.
bool AsciiEqualFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
               return up(x) == up(y);
           });
}

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const TSettingKey> SettingsKeys() { return kKeys; }

// Returns a pointer into the static table, which the caller must not free, or nullptr for an
// unknown name.
const TSettingKey* FindSettingKey(std::string_view name) {
    for (const TSettingKey& key : kKeys)
        if (AsciiEqualFolded(key.Name, name)) return &key;
    return nullptr;
}

// AppWindowWidth gives 800 and a Boolean gives 0 or 1. String keys give 0 without a parse, even
// where their default is some text.
int32_t IntegerDefault(const TSettingKey& key) {
    int32_t value = 0;
    if (key.Type != String) TMemIniFile::TryParseInteger(key.Default, value);
    return value;
}

std::vector<TSettingsFinding> CheckSettingsText(std::string_view settingsBytes) {
    TMemIniFile store;
    store.LoadFromBytes(settingsBytes);
    // Only this section is examined; keys in other sections raise no finding.
    const std::vector<std::string> keys = store.ReadSection(kSettingsSectionName);
    std::vector<TSettingsFinding> findings;
    for (const std::string& name : keys) {
        const TSettingKey* key = FindSettingKey(name);
        if (!key) {
            findings.push_back({name, "unknown key, the runtime does not read it"});
            // Without a table row there is no type to test the value against.
            continue;
        }
        if (key->Type == String) continue;
        const std::string value = store.ReadString(kSettingsSectionName, name, "");
        int32_t parsed = 0;
        // Only whether the value parses counts, not its size, so parsed is not used further.
        if (TMemIniFile::TryParseInteger(value, parsed)) continue;
        const std::string wanted = key->Type == Boolean ? "0 or 1" : "a whole number";
        // "wide" for AppWindowWidth gives: "wide" is not a whole number, the runtime reads the
        // default 800. The name is reported as the store returned it, not in the table's spelling.
        findings.push_back({name, "\"" + value + "\" is not " + wanted + ", the runtime reads the default " +
                                      std::string(key->Default)});
    }
    // Empty when every key is known and every typed value parses.
    return findings;
}

}  // namespace pagelark::shared
