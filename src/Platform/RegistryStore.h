#pragma once
// Per-user registry store: keys are backslash paths compared without regard to case, values
// keep their type. Backed by SQLite (WAL, busy timeout) so several processes can use one file
// at once. Default file: $XDG_CONFIG_HOME/pagelark/registry.sqlite3; the environment variable
// PAGELARK_REGISTRY names another file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark::platform {

enum class TRegDataType : int { String = 1, ExpandString = 2, Binary = 3, DWord = 4 };

struct TRegValue {
    TRegDataType Type = TRegDataType::String;
    std::string Data;  // UTF-8 text for the string types, raw bytes for Binary, 4 bytes LE for DWord

    static TRegValue String(std::string text) { return {TRegDataType::String, std::move(text)}; }
    static TRegValue ExpandString(std::string text) { return {TRegDataType::ExpandString, std::move(text)}; }
    static TRegValue Binary(std::string bytes) { return {TRegDataType::Binary, std::move(bytes)}; }
    static TRegValue DWord(uint32_t v);
    uint32_t AsDWord() const;  // 0 unless Type is DWord with 4 bytes
    friend bool operator==(const TRegValue&, const TRegValue&) = default;
};

class TRegistryStore {
public:
    // Opens (creating when missing, with its folder) the store file. Throws
    // pagelark::Exception when the file cannot be opened.
    explicit TRegistryStore(const std::string& path = DefaultPath());
    ~TRegistryStore();
    TRegistryStore(const TRegistryStore&) = delete;
    TRegistryStore& operator=(const TRegistryStore&) = delete;

    // PAGELARK_REGISTRY when set, else $XDG_CONFIG_HOME/pagelark/registry.sqlite3.
    static std::string DefaultPath();
    const std::string& Path() const { return FPath; }

    // Key paths: "Software\Demo". Leading and trailing "\" are ignored; an empty path or an
    // empty component ("a\\b") is not a valid key: the calls below then fail (false/nothing).
    bool KeyExists(std::string_view key);
    bool CreateKey(std::string_view key);  // with every missing parent; true when it exists afterwards
    bool DeleteKey(std::string_view key);  // the key, its subkeys and all their values; false when missing
    std::vector<std::string> SubKeyNames(std::string_view key);
    std::vector<std::string> ValueNames(std::string_view key);

    // Value names compare without regard to case; the empty name is the key's default value.
    bool WriteValue(std::string_view key, std::string_view name, const TRegValue& value);  // creates the key
    std::optional<TRegValue> ReadValue(std::string_view key, std::string_view name);
    bool DeleteValue(std::string_view key, std::string_view name);  // false when missing

private:
    struct Impl;
    std::string FPath;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace pagelark::platform
