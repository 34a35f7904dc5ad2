// Fuzz target for the settings parser: any bytes as "pl-config" text, then the reads the
// main window makes. Checks that reads agree with each other and never depend on case.
#include "Shared/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using pagelark::shared::TMemIniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TMemIniFile ini;
    ini.LoadFromBytes(bytes);

    static constexpr const char* kKeys[] = {"AppTheme",    "AppTitle", "RootDirName", "AppWindowWidth",
                                            "UseTrayIcon", "a",        "A",           ""};
    for (const char* key : kKeys) {
        const bool present = ini.ValueExists("Pagelark", key);
        const std::string value = ini.ReadString("Pagelark", key, "\x01");
        if (!present && value != "\x01") std::abort();
        // ASCII case never matters for names.
        std::string upper(key);
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (ini.ReadString("PAGELARK", upper, "\x01") != value) std::abort();
        // Values come back trimmed.
        if (present && !value.empty() &&
            (static_cast<unsigned char>(value.front()) <= 32 || static_cast<unsigned char>(value.back()) <= 32))
            std::abort();
        int32_t parsed = 0;
        const bool isInt = present && TMemIniFile::TryParseInteger(value, parsed);
        if (ini.ReadInteger("Pagelark", key, 12345) != (isInt ? parsed : 12345)) std::abort();
        if (ini.ReadBool("Pagelark", key, true) != (isInt ? parsed != 0 : true)) std::abort();
    }

    // The integer rule alone, on the raw input.
    int32_t value = 0;
    TMemIniFile::TryParseInteger(bytes.substr(0, 64), value);
    return 0;
}
