/*
 * Prepares and checks the settings text and the icon that go into a packed app. The functions work
 * on the text of pl-config and on the list of archive entries in memory, reading from disk only
 * the first bytes of pictures. Mistakes that would give the app a wrong address, identity or
 * setting are thrown, while a missing AppId or an unusable AppIcon only prints a warning.
 * AddIconEntry returns an entry name of the kind CheckAppIcon later looks for under AppIcon, with
 * the same case folding.
 */
#include "Tools/PackAppSettings.h"

#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include "Shared/AppIcon.h"
#include "Shared/AppIdentity.h"
#include "Shared/Exceptions.h"
#include "Shared/IniFile.h"
#include "Shared/Utf.h"
#include "Runtime/RequestResolver.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace pagelark::tools {
namespace {

// Strips control characters as well as spaces. The unsigned casts keep bytes of 0x80 and above, as
// in UTF-8 text, from comparing as negative and being stripped.
std::string Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return std::string(s);
}

// Folds only A to Z, whatever the locale, so names that differ in the case of an accented letter
// stay different.
bool EqualsAsciiFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first bytes of a file, enough to tell a picture's kind.
std::string ReadHead(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Exception("cannot read \"" + path + "\"");
    std::string bytes(limit, '\0');
    // A file shorter than limit sets the stream's fail state, but gcount still tells how much
    // arrived: a 10-byte file gives a 10-byte string.
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

constexpr size_t kSniffBytes = 64 * 1024;

}  // namespace

// Builds the start page's address from the folder name, then requires that the runtime's decoding
// gives the same name back. A folder a+b becomes a%2Bb/index.html and passes; C# becomes
// C%23/index.html, which decodes to C# and is cut at the "#", so it throws.
std::string GeneratedIndexPage(const std::string& rootDirName) {
    std::string escaped;
    for (char c : rootDirName) {
        switch (c) {
            case '%': escaped += "%25"; break;
            case '+': escaped += "%2B"; break;
            case '#': escaped += "%23"; break;
            case '?': escaped += "%3F"; break;
            default: escaped += c;
        }
    }
    const std::string indexPage = escaped + "/index.html";
    // Checked against the runtime's own reading of an address, which decodes escapes before it
    // cuts query and fragment: an escaped "#" or "?" still ends the name there.
    if (runtime::RequestToArchivePath(utf::Utf8ToUtf16(indexPage)) != rootDirName + "/index.html")
        throw Exception("the folder name \"" + PrintableName(rootDirName) +
                        "\" cannot be part of a page address (the runtime reads \"#\" and \"?\" in an address "
                        "as the end of the file name, even escaped); rename the folder, or pass --config FILE with "
                        "another RootDirName");
    return indexPage;
}

// The id comes from the same derivation CheckAppId falls back to, so a generated config and one
// without AppId agree for the same folder name.
std::string GeneratedAppSettingsLines(const std::string& rootDirName) {
    return std::string(shared::kAppIdKey) + "=" + shared::DeriveAppId(rootDirName) + "\r\n";
}

void CheckAppId(const std::string& configPath, const std::string& config) {
    shared::TMemIniFile settings;
    settings.LoadFromBytes(config);
    // Only a missing key is let through with a warning; a value that is present but has a problem
    // throws below.
    if (!settings.ValueExists("Pagelark", shared::kAppIdKey)) {
        const std::string derived = shared::DeriveAppId(settings.ReadString("Pagelark", "RootDirName", ""));
        PrintError("warning: \"" + configPath + "\" sets no AppId; the app's identity is \"" + derived +
                   "\", taken from RootDirName. Add a line such as AppId=org.example.MyApp to section "
                   "[Pagelark], so the identity (and with it the users' stored data) stays the same if you "
                   "rename the site's folder");
        return;
    }
    const std::string appId = settings.ReadString("Pagelark", shared::kAppIdKey, "");
    if (const std::string problem = shared::AppIdProblem(appId); !problem.empty())
        throw Exception("\"" + configPath + "\": AppId \"" + appId + "\" cannot name the app: " + problem +
                        ". Use the reverse-domain form, such as org.example.Notes");
}

std::string SetSettingsValue(const std::string& config, const std::string& key, const std::string& value) {
    // The scan below compares single bytes, so it could not recognise a section header in UTF-16
    // text.
    if (config.rfind("\xFF\xFE", 0) == 0 || config.rfind("\xFE\xFF", 0) == 0)
        throw Exception("the settings file is UTF-16; add " + key + "=" + value + " to it yourself");
    if (!IsAscii(value) && config.rfind("\xEF\xBB\xBF", 0) != 0)
        throw Exception("\"" + value +
                        "\" holds non-ASCII characters but the settings file has no byte order "
                        "mark, so the runtime would read it in Windows-1252; save it as UTF-8 with a BOM");
    // Lines as the settings store splits them: at CR LF, CR or LF. The new line goes at the end
    // of the last [Pagelark] section, the one the runtime reads.
    size_t sectionEnd = std::string::npos;
    bool found = false, inPagelark = false;
    // Starts after the three bytes of a UTF-8 mark; otherwise a [Pagelark] on the first line would
    // not begin with "[" and would be missed.
    for (size_t start = config.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0; start < config.size();) {
        size_t end = config.find_first_of("\r\n", start);
        if (end == std::string::npos) end = config.size();
        const std::string line = Trimmed(std::string_view(config).substr(start, end - start));
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // The next header closes the section. In "[Pagelark]\nA=1\n[Other]\n" the header
            // [Other] starts at offset 15, so the new line is inserted there. A later [Pagelark]
            // resets the position, which makes the last one count.
            if (inPagelark) sectionEnd = start;
            inPagelark = EqualsAsciiFolded(Trimmed(std::string_view(line).substr(1, line.size() - 2)), "Pagelark");
            if (inPagelark) found = true, sectionEnd = std::string::npos;
        }
        // Either end is the end of the text or it points at a CR or LF, so each pass moves
        // forward, even over blank lines.
        start = end;
        if (start < config.size() && config[start] == '\r') ++start;
        if (start < config.size() && config[start] == '\n') ++start;
    }
    if (!found) throw Exception("the settings file has no section [Pagelark] to add " + key + " to");
    const std::string line = key + "=" + value + "\r\n";
    if (inPagelark) {
        std::string text = config;
        // Without this break, a last line lacking one, such as A=1, would run together with the
        // new key.
        if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
        return text + line;
    }
    return config.substr(0, sectionEnd) + line + config.substr(sectionEnd);
}

std::string AddIconEntry(const std::string& iconPath, const std::string& rootDirName,
                         std::vector<archive::TZipSource>& entries) {
    if (shared::SniffIcon(ReadHead(iconPath, kSniffBytes)) == shared::TIconKind::None)
        throw Exception("--icon: \"" + iconPath + "\" is not a PNG or SVG picture");
    std::error_code ec;
    // Compares the files themselves, not their paths, so another spelling or a link to a file
    // already in the site reuses that entry. Entries without a FilePath carry their bytes in Data
    // and are skipped, and a failed comparison counts as no match.
    for (const auto& entry : entries)
        if (!entry.FilePath.empty() && fs::equivalent(entry.FilePath, iconPath, ec)) return entry.Name;
    const std::string name = rootDirName + "/" + fs::path(iconPath).filename().string();
    // Compared with case folded because lookups fold it too: next to site/Logo.PNG, a new
    // site/logo.png would be the same name.
    for (const auto& entry : entries)
        if (EqualsAsciiFolded(entry.Name, name))
            throw Exception("--icon: the site already has a file \"" + entry.Name +
                            "\"; pass that one or rename the icon");
    archive::TZipSource source;
    source.Name = name;
    source.FilePath = iconPath;
    entries.push_back(std::move(source));
    return name;
}

void CheckAppIcon(const std::string& config, const std::vector<archive::TZipSource>& entries) {
    shared::TMemIniFile settings;
    settings.LoadFromBytes(config);
    const std::string name = settings.ReadString("Pagelark", shared::kAppIconKey, "");
    if (name.empty()) return;
    // The runtime's lookup: ASCII letters folded, the last entry of a name wins.
    const archive::TZipSource* found = nullptr;
    for (const auto& entry : entries)
        if (EqualsAsciiFolded(entry.Name, name)) found = &entry;
    if (!found) {
        PrintError("warning: AppIcon \"" + name + "\" names no file of the site; the app shows Pagelark's icon");
        return;
    }
    // Data shorter than the limit is taken whole. An entry's file that cannot be opened throws
    // from ReadHead instead of giving a warning.
    const std::string head =
        found->FilePath.empty() ? found->Data.substr(0, kSniffBytes) : ReadHead(found->FilePath, kSniffBytes);
    if (shared::SniffIcon(head) == shared::TIconKind::None)
        PrintError("warning: AppIcon \"" + name + "\" is not a PNG or SVG picture; the app shows Pagelark's icon");
}

}  // namespace pagelark::tools
