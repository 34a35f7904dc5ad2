#pragma once
// The one table of the keys of section "Pagelark" in "pl-config": name, type, default and
// meaning. The runtime's reads, the packer's checks and the documentation all come from it,
// so a key is added in one place.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark::shared {

class TMemIniFile;

enum class TSettingType { String, Integer, Boolean };

struct TSettingKey {
    std::string_view Name;
    TSettingType Type;
    std::string_view Default;  // as text: "800", "1", "zip mp3 mp4"
    std::string_view Meaning;
};

inline constexpr char kSettingsSectionName[] = "Pagelark";

// Every key, in the order the main window reads them.
std::span<const TSettingKey> SettingsKeys();
// The key of that name (letter case ignored, as the settings store ignores it), or nullptr.
const TSettingKey* FindSettingKey(std::string_view name);
// The integer default of an Integer or Boolean key (0 for a String key).
int32_t IntegerDefault(const TSettingKey& key);

// What a settings text would make the runtime do that its author probably did not mean.
struct TSettingsFinding {
    std::string Key;      // as written
    std::string Message;  // one line, without the key's name in front
};

// Values of 0/1 or integer keys that the runtime cannot read ("true", "1024px") and so reads
// as the default, and keys the runtime does not know. Reads section "Pagelark" of the text.
std::vector<TSettingsFinding> CheckSettingsText(std::string_view settingsBytes);

}  // namespace pagelark::shared
