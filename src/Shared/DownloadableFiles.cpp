/*
 * Decides whether a clicked link to a site entry is saved or run instead of shown, and does it.
 * The link is decoded to an archive path, and its extension is compared with two space-separated
 * lists from the host's services. A match in the extract list asks for a target, writes the entry
 * there and opens it; a match in the execute list opens a temporary copy of the entry, then a file
 * of the same relative path beside the executable.
 */
#include "Shared/DownloadableFiles.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "Platform/Dialogs.h"
#include "Shared/HostOperations.h"
#include "Shared/StrUtils.h"
#include "Shared/SysUtils.h"
#include "Shared/UrlPaths.h"
#include "Shared/Utf.h"

namespace pagelark::shared {
namespace {

// Removes every occurrence of `what` (ASCII letters folded) from s.
std::u16string RemoveAllFolded(std::u16string_view s, std::u16string_view what) {
    // An empty pattern would match at every position without advancing, and the loop below would
    // never end.
    if (what.empty()) return std::u16string(s);
    const std::u16string fs = FoldAscii(s), fw = FoldAscii(what);
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        // Matching uses the folded copies, while the output is taken from s, so the remaining text
        // keeps its case. This relies on folding not changing the length.
        if (fs.compare(i, fw.size(), fw) == 0) {
            i += fw.size();
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

std::vector<std::u16string> SplitList(std::u16string_view s) {
    std::vector<std::u16string> out;
    size_t start = 0;
    while (start <= s.size()) {
        auto end = s.find(u' ', start);
        if (end == std::u16string_view::npos) end = s.size();
        // Empty pieces are dropped, so repeated, leading or trailing spaces add no entry: "zip
        // exe" gives "zip" and "exe".
        if (end > start) out.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::u16string UpperAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return s;
}

// Looks at whole segments only: "a/../b" matches, "a/..b/c" does not. The <= in the loop lets the
// last segment be checked too.
bool HasDotDotSegment(std::string_view p) {
    size_t start = 0;
    while (start <= p.size()) {
        auto end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        if (p.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Without a ShowMessage service the failure passes silently.
void Report(THostOperations& host, const std::u16string& what, const std::exception& e) {
    if (host.Services().ShowMessage)
        host.Services().ShowMessage(u"File \"" + what + u"\" can't be written. Error message: " +
                                    utf::Utf8ToUtf16(e.what()) + u".");
}

}  // namespace

std::u16string DownloadExtension(std::u16string_view url) {
    const auto dot = url.rfind(u'.');
    const auto sep = url.find_last_of(u"\\:");
    if (dot == std::u16string_view::npos || (sep != std::u16string_view::npos && dot < sep)) return {};
    std::u16string ext;
    // The text starts at the last dot, so the loop drops just that one: "setup.tar.gz" gives "gz".
    for (char16_t c : url.substr(dot))
        if (c != u'.') ext.push_back(c);
    return ext;
}

std::string BesideExecutablePath(std::u16string_view archivePath, std::u16string_view appRootDir,
                                 const std::string& exeFolder) {
    // The root is removed before the backslashes are turned, so it must be spelled with the
    // archive path's separators. With root "site\" and folder "/opt/app/", "Site\tools\run.exe"
    // becomes "/opt/app/tools/run.exe". No separator is inserted between folder and remainder; one
    // of them has to bring it.
    std::u16string rel = RemoveAllFolded(archivePath, appRootDir);
    for (auto& c : rel)
        if (c == u'\\') c = u'/';
    const std::string joined = exeFolder + utf::Utf16ToUtf8(rel);
    std::string out;
    for (char c : joined) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

bool SaveOrRunLinkedFile(THostOperations& host, std::u16string_view url) {
    if (FoldAscii(url.substr(0, 6)) != u"plk://") return false;
    auto& services = host.Services();
    const auto extractList = SplitList(services.ExtractExts);
    const auto executeList = SplitList(services.ExecuteExts);
    if (extractList.empty() && executeList.empty()) return false;
    // The entry the link names, as the engine hands the link over: escaped ("caf%C3%A9.zip"),
    // perhaps with a query or fragment that names no part of the file.
    const std::u16string archivePath = LinkedEntryPath(url);
    const std::u16string ext = DownloadExtension(archivePath);
    const std::string archiveName = utf::Utf16ToUtf8(archivePath);
    // Gives -1 when no archive is set, which the loops treat like an entry that was not found.
    auto find = [&]() { return services.Archive ? services.Archive->FindFile(archiveName) : -1; };
    bool result = false;

    for (const auto& entry : extractList) {
        // The comparison is exact, including case.
        if (entry != ext) continue;
        // Set before anything can fail: a listed extension cancels the navigation even if the
        // entry is missing, the dialog is cancelled or the write fails.
        result = true;
        platform::TFileDialogOptions options;
        options.DefaultExt = utf::Utf16ToUtf8(ext);
        options.FileTypes = {{utf::Utf16ToUtf8(UpperAscii(ext)), "*." + utf::Utf16ToUtf8(ext)}};
        const int index = find();
        if (index < 0 || !services.Dialogs) continue;
        options.FileName = host.DownloadFileName();
        const auto chosen = services.Dialogs->SaveFile(options);
        if (!chosen) continue;
        // Remembered in the host, so the next save dialog starts from this name.
        host.DownloadFileName() = *chosen;
        try {
            const std::string bytes = host.ExtractToBytes(index);
            FILE* f = std::fopen(chosen->c_str(), "wb");
            if (!f) throw std::runtime_error("Cannot create file \"" + *chosen + "\"");
            const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
            // fclose comes first in the condition so that the file is closed even after a short
            // write, and its own result is checked because buffered data may fail only then.
            if (std::fclose(f) != 0 || !ok) throw std::runtime_error("Cannot write file \"" + *chosen + "\"");
        } catch (const std::exception& e) {
            Report(host, utf::Utf8ToUtf16(*chosen), e);
            continue;
        }
        host.Shell().Open(*chosen);
    }

    for (const auto& entry : executeList) {
        if (entry != ext) continue;
        result = true;
        const int index = find();
        if (index < 0) continue;
        try {
            const std::string copy = host.MakeTemporaryCopy(index, "." + utf::Utf16ToUtf8(ext), true);
            // Only an existing regular copy is opened; a missing one is skipped without a message.
            if (IsFile(copy)) host.Shell().Open(copy);
        } catch (const std::exception& e) { Report(host, archivePath, e); }
    }

    // A separate pass, independent of the archive lookup: a program that exists only beside the
    // executable is still started, and if both exist both are opened.
    for (const auto& entry : executeList) {
        if (entry != ext) continue;
        result = true;
        const std::string beside = BesideExecutablePath(archivePath, services.AppRootDir, host.ExeFolder());
        // Only what lies below the executable's folder.
        if (HasDotDotSegment(beside)) continue;
        if (IsFile(beside)) host.Shell().Open(beside);
    }
    return result;
}

}  // namespace pagelark::shared
