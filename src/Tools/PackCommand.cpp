/*
 * Turns a site folder into one executable: a copy of the runtime with a ZIP of the site's files
 * and its settings entry appended. RunPack settles the settings text and root folder name first,
 * since each collected file is named under that root, then checks the finished entry list before
 * it writes anything. The ZIP and the executable grow in temporary files beside the output, and a
 * rename puts the executable in place last. LoadSiteConfig, CheckSiteSettings and RuntimePath
 * offer the same rules to the run command, which needs no archive.
 */
#include "Tools/Commands.h"
#include "Tools/PackAppSettings.h"
#include "Tools/ToolSupport.h"

#include "Archive/ZipWriter.h"
#include "ExeUtils/ExeUtils.h"
#include "Runtime/RequestResolver.h"
#include "Shared/CodePages.h"
#include "Shared/IniFile.h"
#include "Shared/PasswordHash.h"
#include "Shared/SettingsKeys.h"
#include "Shared/SysUtils.h"
#include "Shared/Exceptions.h"
#include "Shared/Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace pagelark::tools {
namespace {

// RootDirName as the runtime will read it, through the same settings rules.
std::string ReadRootDirName(const std::string& configPath, const std::string& bytes) {
    const bool marked =
        bytes.rfind("\xEF\xBB\xBF", 0) == 0 || bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
    shared::TMemIniFile settings;
    settings.LoadFromBytes(bytes);
    const std::string rootDirName = settings.ReadString("Pagelark", "RootDirName", "");
    if (rootDirName.empty()) throw Exception("\"" + configPath + "\" sets no RootDirName in section [Pagelark]");
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    const bool ascii = std::all_of(rootDirName.begin(), rootDirName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !marked)
        throw Exception("\"" + configPath +
                        "\": RootDirName holds non-ASCII characters but the file has no "
                        "byte order mark, so the runtime would read it in Windows-1252; save it as UTF-8 with a BOM");
    // The runtime addresses the site as RootDirName + "/" + path, and page addresses reach it
    // only when that is one plain folder name.
    if (rootDirName.find('/') != std::string::npos || rootDirName == "." || rootDirName == "..")
        throw Exception("\"" + configPath + "\": RootDirName \"" + PrintableName(rootDirName) +
                        "\" must be a single folder name (no \"/\", not \".\" or \"..\")");
    return rootDirName;
}

// What pack knows about the settings it packs, against the table of keys: an error when
// IndexPage names no file of the site; a warning (an error with --strict) for each value the
// runtime would read as the default and for each key it does not know. Returns false when
// the pack must stop.
bool CheckSettings(const std::string& configName, const std::string& config,
                   const std::vector<archive::TZipSource>& entries, bool strict) {
    bool ok = true;
    shared::TMemIniFile settings;
    settings.LoadFromBytes(config);
    // Looked up as a request for "plk://" + IndexPage is: escapes decoded, side slashes and
    // query dropped, ASCII letters folded.
    const std::string indexPage = settings.ReadString(shared::kSettingsSectionName, "IndexPage", "");
    const std::string indexPath = runtime::RequestToArchivePath(utf::Utf8ToUtf16(indexPage));
    // Shifts only the bytes of a to z, so "index.html" and "Index.HTML" both become "INDEX.HTML"
    // while the bytes of a multi-byte UTF-8 character stay as they are.
    auto fold = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return s;
    };
    const std::string wanted = fold(indexPath);
    // An empty path is refused before the search. back() needs a non-empty name, which CollectSite
    // ensures by putting "/" into each one.
    const bool found = !indexPath.empty() && std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return e.Name.back() != '/' && fold(e.Name) == wanted;
    });
    if (!found) {
        // LoadSiteConfig uses the bare word settings for generated text only. A file's name comes
        // with quotes around it, so even "--config settings" does not match here and gets no hint
        // about index.html.
        PrintError(configName + ": IndexPage \"" + PrintableName(indexPage) + "\" names no file of the site" +
                   (configName == "settings" ? " (the site has no index.html: add one, or pass --config FILE)" : ""));
        ok = false;
    }
    for (const shared::TSettingsFinding& f : shared::CheckSettingsText(config)) {
        PrintError(std::string(strict ? "" : "warning: ") + configName + ": " + PrintableName(f.Key) + ": " +
                   PrintableName(f.Message));
        if (strict) ok = false;
    }
    return ok;
}

// Each "AppPassword" line of section [Pagelark] becomes an "AppPasswordHash" line, so the
// packed settings do not give the author's password away; the rest of the text stays byte for
// byte. Only 8-bit texts (UTF-8 with its mark, or Windows-1252) are rewritten.
std::string HashPasswords(const std::string& configName, const std::string& config) {
    shared::TMemIniFile settings;
    settings.LoadFromBytes(config);
    bool any = false;
    for (const std::string& key : settings.ReadSection(shared::kSettingsSectionName))
        if (shared::FindSettingKey(key) == shared::FindSettingKey("AppPassword")) any = true;
    if (!any) return config;
    const bool utf8 = config.rfind("\xEF\xBB\xBF", 0) == 0;
    // The loop below compares single bytes. In UTF-16 a zero byte sits beside each ASCII letter,
    // so neither the section nor the key would ever match.
    if (!utf8 && (config.rfind("\xFF\xFE", 0) == 0 || config.rfind("\xFE\xFF", 0) == 0))
        throw Exception(configName +
                        ": AppPassword can only be stored hashed from a UTF-8 or Windows-1252 text; "
                        "save the settings as UTF-8");
    auto trim = [](std::string_view v) {
        while (!v.empty() && static_cast<unsigned char>(v.front()) <= 32) v.remove_prefix(1);
        while (!v.empty() && static_cast<unsigned char>(v.back()) <= 32) v.remove_suffix(1);
        return v;
    };
    auto folded = [](std::string_view v) {
        std::string f(v);
        for (char& c : f)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return f;
    };
    std::string out;
    bool inSection = false;
    for (size_t start = 0; start < config.size();) {
        size_t end = config.find_first_of("\r\n", start);
        if (end == std::string::npos) end = config.size();
        size_t next = end;
        if (next < config.size())
            next += (config[next] == '\r' && next + 1 < config.size() && config[next + 1] == '\n') ? 2 : 1;
        const std::string_view raw = std::string_view(config).substr(start, end - start);
        const std::string_view line = trim(raw);
        std::string replaced;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            inSection = folded(trim(line.substr(1, line.size() - 2))) == "PAGELARK";
        } else if (const size_t eq = line.find('=');
                   inSection && eq != std::string_view::npos && folded(trim(line.substr(0, eq))) == "APPPASSWORD") {
            const std::string_view value = trim(line.substr(eq + 1));
            if (!value.empty())
                replaced = "AppPasswordHash=" +
                           shared::MakePasswordHash(utf8 ? std::string(value) : shared::AnsiToUtf8(value));
        }
        out += replaced.empty() ? std::string(raw) : replaced;
        // Copies the line end as found: next - end is 2 for CR LF, 1 for a lone CR or LF and 0
        // when the last line has none.
        out.append(config, end, next - end);
        start = next;
    }
    return out;
}

// An empty PAGELARK_RUNTIME counts as unset. Without the variable, the link /proc/self/exe gives
// the tool's real location whatever the working directory is: /opt/p/Tools/pagelark leads to
// /opt/p/Runtime/pagelark-runtime once the ".." is folded away. The result is not tested here;
// RunPack and RunRun each check it before use.
std::string DefaultRuntime() {
    if (const char* env = std::getenv("PAGELARK_RUNTIME"); env && *env) return env;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Exception("cannot find the tool's own path; pass --runtime PATH");
    return (self.parent_path() / ".." / "Runtime" / "pagelark-runtime").lexically_normal().string();
}

// A file beside the output, removed again unless the pack completes.
class TPendingFile {
public:
    // mkstemp creates the file and fills the X characters in place, so "dist/app" with tag ".zip-"
    // may become "dist/.app.zip-a1B2c3". Sharing the output's folder keeps the later rename within
    // one file system, where it can replace the target in one step.
    explicit TPendingFile(const fs::path& beside, const char* tag) {
        std::string pattern = (beside.parent_path() / ("." + beside.filename().string() + tag + "XXXXXX")).string();
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw Exception("cannot create a file beside \"" + beside.string() + "\": " + std::strerror(errno));
        ::close(fd);
        FPath = pattern;
    }
    ~TPendingFile() {
        if (!FPath.empty()) ::unlink(FPath.c_str());
    }
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;
    const std::string& Path() const { return FPath; }
    void Keep() { FPath.clear(); }

private:
    std::string FPath;
};

// Appends entries for the regular files below site, each holding the file's path and not its
// bytes. Folders get no entry, so an empty one is missing from the archive. The order is that of
// the directory walk; RunPack sorts afterwards.
void CollectSite(const fs::path& site, const std::string& rootDirName, const fs::path& output,
                 std::vector<archive::TZipSource>& entries) {
    std::error_code ec;
    struct stat outputSt {};
    const bool outputExists = ::stat(output.c_str(), &outputSt) == 0;

    fs::recursive_directory_iterator it(site, ec), end;
    if (ec) throw Exception("cannot read \"" + site.string() + "\": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) throw Exception("cannot read \"" + site.string() + "\": " + ec.message());
        const fs::directory_entry& entry = *it;
        // Relative to the site, so only the "pl-config" at the top equals kFolderSettingsName
        // below; "docs/pl-config" is packed like other files.
        const fs::path rel = entry.path().lexically_relative(site);
        // is_directory follows links, so the link test is needed to tell a linked folder from a
        // real one. A link to a regular file goes on and is packed under the link's own name.
        if (entry.is_symlink() && entry.is_directory()) {
            PrintError("warning: not following the folder link \"" + rel.string() + "\"");
            continue;
        }
        if (entry.is_directory()) continue;
        if (!entry.is_regular_file()) {
            PrintError("warning: skipping \"" + rel.string() + "\", not a regular file");
            continue;
        }
        struct stat st {};
        // Device and inode identify the earlier output even when it is reached by another spelling
        // of the path or through a link. Without this, an output inside the site would be packed
        // into the next one.
        if (outputExists && ::stat(entry.path().c_str(), &st) == 0 && st.st_dev == outputSt.st_dev &&
            st.st_ino == outputSt.st_ino)
            continue;  // the previous output of this very command
        // The folder's own settings are the settings entry (they may hold "AppPassword"), never a
        // file the site serves.
        if (rel == kFolderSettingsName) continue;
        const std::string name = rootDirName + "/" + rel.generic_string();
        if (!utf::IsValidUtf8(name))
            throw Exception("\"" + entry.path().string() + "\": the file name is not valid UTF-8");
        // Addresses read "+" as a space, so a page's plain link to this file finds nothing.
        if (rel.generic_string().find('+') != std::string::npos)
            PrintError("warning: \"" + PrintableName(rel.generic_string()) +
                       "\": a page address reads \"+\" as a space; link to this file with \"%2B\" in place of "
                       "\"+\", or rename it");
        archive::TZipSource source;
        source.Name = name;
        source.FilePath = entry.path().string();
        entries.push_back(std::move(source));
    }
}

}  // namespace

TSiteConfig LoadSiteConfig(const fs::path& site, const std::string& configOption) {
    TSiteConfig out;
    const fs::path own = site / kFolderSettingsName;
    std::error_code ec;
    // A given --config is not tested for existence here, so a wrong path fails in ReadWholeFile
    // and does not fall back to the folder's settings. A missing "pl-config" is no error and leads
    // to generated text.
    if (!configOption.empty() || fs::is_regular_file(own, ec)) {
        const std::string configPath = configOption.empty() ? own.string() : configOption;
        out.Text = shared::ReadWholeFile(configPath);
        out.Name = "\"" + configPath + "\"";
        out.RootDirName = ReadRootDirName(configPath, out.Text);
        CheckAppId(configPath, out.Text);
        return out;
    }
    // For "shop" the absolute path ends in the name itself. For "." inside /home/me/shop it
    // normalizes to "/home/me/shop/", whose filename is empty, so the parent path supplies "shop".
    // The file system root yields no name either way and throws.
    std::string rootDirName = fs::absolute(site).lexically_normal().filename().string();
    if (rootDirName.empty()) rootDirName = fs::absolute(site).lexically_normal().parent_path().filename().string();
    if (rootDirName.empty())
        throw Exception("cannot name the site after \"" + site.string() + "\"; pass --config FILE");
    // With the byte order mark the runtime reads the names as UTF-8, whatever they hold.
    out.Text = "\xEF\xBB\xBF[Pagelark]\r\nRootDirName=" + rootDirName +
               "\r\nIndexPage=" + GeneratedIndexPage(rootDirName) + "\r\nAppTitle=" + rootDirName + "\r\n" +
               GeneratedAppSettingsLines(rootDirName);
    out.Name = "settings";
    out.RootDirName = rootDirName;
    return out;
}

bool CheckSiteSettings(const fs::path& site, const TSiteConfig& config) {
    std::vector<archive::TZipSource> entries;
    // stat fails on the empty path, so no file is left out as an earlier output. With strict off,
    // only a bad IndexPage makes the check return false.
    CollectSite(site, config.RootDirName, fs::path(), entries);
    return CheckSettings(config.Name, config.Text, entries, false);
}

std::string RuntimePath() { return DefaultRuntime(); }

// Returns 1 when the settings check refuses the site and 0 when the output is in place; other
// failures throw. Up to the final rename, a file already at the output path stays untouched.
int RunPack(TArgList args) {
    // The one option without a value.
    std::vector<std::string> rest;
    bool strict = false;
    // Takes --strict out because the option table given to TParsedArgs lists options with a value.
    // The scan stops at "--", which is handed on with all that follows it, so a "--strict" after
    // it is left for the parser.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (args[i] == "--strict")
            strict = true;
        else
            rest.push_back(args[i]);
    }
    args = rest;
    TParsedArgs parsed(args,
                       {{"-o", "--output"},
                        {"--output", "--output"},
                        {"--config", "--config"},
                        {"--runtime", "--runtime"},
                        {"--password", "--password"},
                        {"--icon", "--icon"}},
                       1, "pack");
    if (!parsed.Has("--output")) throw UsageError("no output given (-o OUTPUT)");
    const fs::path site = parsed.Positional()[0];
    const fs::path output = parsed.Get("--output");
    if (!fs::is_directory(site)) throw Exception("\"" + site.string() + "\" is not a folder");
    if (output.empty() || fs::is_directory(output))
        throw Exception("\"" + output.string() + "\" is a folder, not a file name");

    // Settings entry and the root folder name it promises: --config, else the folder's own
    // "pl-config", else generated from the folder's name.
    const TSiteConfig siteConfig = LoadSiteConfig(site, parsed.Get("--config"));
    std::string config = siteConfig.Text;
    const std::string rootDirName = siteConfig.RootDirName;
    const std::string configName = siteConfig.Name;

    // The runtime must end where its image ends, or the archive would not be found.
    const std::string runtime = parsed.Has("--runtime") ? parsed.Get("--runtime") : DefaultRuntime();
    if (!fs::is_regular_file(runtime))
        throw Exception("no runtime at \"" + runtime + "\"; build it or pass --runtime PATH");
    // An ELF executable carries no icon: on Linux the picture goes into the site as "AppIcon".
    const bool iconInSite = parsed.Has("--icon") && IsElfFile(runtime);
    const uint64_t imageEnd = exeutils::TExeUtils::GetImageEndOfFile(runtime);
    const int64_t runtimeSize = exeutils::TExeUtils::GetFileSizeFromPath(runtime);
    if (static_cast<uint64_t>(runtimeSize) != imageEnd)
        throw Exception("\"" + runtime + "\" already carries " +
                        std::to_string(runtimeSize - static_cast<int64_t>(imageEnd)) +
                        " bytes of appended data; use a clean runtime");

    config = HashPasswords(configName, config);
    std::vector<archive::TZipSource> entries;
    CollectSite(site, rootDirName, output, entries);
    // Must follow CollectSite, as AddIconEntry looks for the picture among the site's entries and
    // may add one, and must precede the sort.
    if (iconInSite)
        config = SetSettingsValue(config, "AppIcon", AddIconEntry(parsed.Get("--icon"), rootDirName, entries));
    CheckAppIcon(config, entries);
    archive::TZipSource settings;
    settings.Name = "pl-config";
    settings.Data = config;
    entries.push_back(std::move(settings));
    std::sort(entries.begin(), entries.end(),
              [](const archive::TZipSource& a, const archive::TZipSource& b) { return a.Name < b.Name; });
    // Runs on the text as it will be packed, after the password and icon steps, and before the
    // first temporary file exists.
    if (!CheckSettings(configName, config, entries, strict)) return 1;

    // Never given Keep(), so it goes away on success too, once its bytes stand behind the runtime.
    TPendingFile zipFile(output, ".zip-");
    {
        archive::TZipWriteOptions options;
        options.Password = PasswordOption(parsed);
        // The bar's destructor ends its line, so this block must close before the next bar starts.
        TProgressBar bar("Packing  ");
        bool started = false;
        archive::WriteZip(zipFile.Path(), entries, options, [&](uint64_t done, uint64_t total) {
            // The total first arrives with the callback. SetMax also puts the position back to 0,
            // so it is called once.
            if (!started) bar.SetMax(static_cast<int64_t>(total)), started = true;
            bar.SetPosition(static_cast<int64_t>(done));
        });
    }

    TPendingFile exeFile(output, ".exe-");
    std::error_code ec;
    // mkstemp has already created the target, so without overwrite_existing the copy would fail.
    fs::copy_file(runtime, exeFile.Path(), fs::copy_options::overwrite_existing, ec);
    if (ec) throw Exception("cannot copy the runtime \"" + runtime + "\": " + ec.message());
    // The icon goes in before the archive: the resources may grow the image.
    if (parsed.Has("--icon") && !iconInSite) exeutils::TExeUtils().ChangeExeIcon(exeFile.Path(), parsed.Get("--icon"));
    {
        TProgressBar bar("Appending");
        exeutils::TExeUtils exe;
        exe.OnProgressMax = [&bar](exeutils::TExeUtils*, int64_t max) { bar.SetMax(max); };
        exe.OnProgressPos = [&bar](exeutils::TExeUtils*, int64_t pos) { bar.SetPosition(pos); };
        exe.AppendZipToExe(zipFile.Path(), exeFile.Path());
    }

    // umask reports the mask only while setting a new one, hence the second call to restore it.
    // With a mask of 022 the mode becomes 0777 & ~022 = 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(exeFile.Path().c_str(), 0777 & ~mask) != 0)
        throw Exception("cannot make \"" + output.string() + "\" executable: " + std::strerror(errno));
    // The mode is set before this point, so the file appears under its final name complete and
    // executable, replacing an older output in one step.
    if (::rename(exeFile.Path().c_str(), output.c_str()) != 0)
        throw Exception("cannot write \"" + output.string() + "\": " + std::strerror(errno));
    exeFile.Keep();
    return 0;
}

}  // namespace pagelark::tools
