/*
 * Turns window.external names into function identifiers and runs the function behind an
 * identifier. Names are matched on their folded key, both in the direct lookup and in the table
 * built for the web process, so the two agree. A call enters through ExecuteFunction, which wraps
 * the arguments in a TCall and hands them to Run; Run picks the handler, checks the argument count
 * where one matters and converts the outcome to a TJsValue. The host and the browser are borrowed
 * pointers, and either may be null.
 */
#include "Shared/BrowserJs.h"

#include <exception>
#include <optional>

#include "Platform/Dialogs.h"
#include "Shared/GlobalMainForm.h"
#include "Shared/JsConstants.h"
#include "Shared/LargeBuffers.h"
#include "Shared/StrUtils.h"
#include "Shared/SysUtils.h"
#include "Shared/Utf.h"

namespace pagelark::shared {
namespace {

TJsValue Flag(bool b) { return TJsValue::Number(b ? 1 : 0); }
// Sends a number as text, not as a JavaScript number: a zoom level of 100 reaches the page as
// "100", so a page that adds 1 to it without converting gets "1001".
TJsValue IntText(int64_t v) { return TJsValue::Text(utf::Utf8ToUtf16(std::to_string(v))); }
std::string Utf8(const std::u16string& s) { return utf::Utf16ToUtf8(s); }
// A cancelled dialog (no value) becomes undefined, which a page can tell apart from a text result.
TJsValue PathResult(const std::optional<std::string>& chosen) {
    if (!chosen) return {};
    return TJsValue::Text(utf::Utf8ToUtf16(*chosen));
}

// Read access to the arguments of one call. It holds only a span, so the caller's values must
// outlive it, and the accessors index without a bounds check: a handler has to test Count or
// CountIs before it reads argument k.
class TCall {
public:
    explicit TCall(std::span<const TJsValue> p) : P(p) {}
    size_t Count() const { return P.size(); }
    bool CountIs(std::initializer_list<size_t> counts) const {
        for (size_t c : counts)
            if (c == P.size()) return true;
        return false;
    }
    std::u16string Text(size_t k) const { return P[k].ToText(); }
    void AppendText(std::u16string& out, size_t k) const { P[k].AppendText(out); }
    size_t TextSizeHint(size_t k) const { return P[k].TextValue().size(); }
    bool Flag(size_t k) const { return P[k].ToFlag(); }
    int32_t Int(size_t k) const { return P[k].ToInt32(); }

private:
    std::span<const TJsValue> P;
};

// The first switch holds what works without a host; its default leads on to the null check and
// then to the host functions. A new function that must run with a null host belongs in the first
// switch. Returning {} gives the page undefined, which is also the answer to a wrong argument
// count.
TJsValue Run(TGlobalMainForm* host, TJsBrowser* browser, int32_t funcID, const TCall& a) {
    switch (funcID) {
        case jsid::webFind:
            if (browser) browser->ShowFindDialog();
            return {};
        case jsid::webPreview:
            if (browser) browser->PrintPreview();
            return {};
        case jsid::appParamStr: {
            if (!a.CountIs({1})) return {};
            // Only the low 16 bits of the index count: 65537 acts as 1, and 40000 becomes -25536.
            // An index above the parameter count gives undefined, a negative one gives empty text.
            const auto index = static_cast<int16_t>(a.Int(0));
            if (index > TSysUtils::ParamCount()) return {};
            if (index < 0) return TJsValue::Text({});
            return TJsValue::Text(utf::Utf8ToUtf16(TSysUtils::ParamStr(index)));
        }
        case jsid::appParamCount: return IntText(TSysUtils::ParamCount());
        case jsid::appExtractFileDir:
            if (!a.CountIs({1})) return {};
            return TJsValue::Text(TBrowserJs::ExtractFileDir(a.Text(0)));
        case jsid::SayHello: {
            if (a.Count() != 1) return TJsValue::Text(u"Hello!");
            // Built in place: the argument may be hundreds of megabytes.
            std::u16string hello;
            // "Hello " and "!" take 7 of the 32 extra units; the other 25 are room for an argument
            // whose converted text is longer than its TextValue. The hint affects only the
            // reservation, not the result.
            ReserveLarge(hello, a.TextSizeHint(0) + 32);
            hello += u"Hello ";
            a.AppendText(hello, 0);
            hello += u'!';
            return TJsValue::Text(std::move(hello));
        }
        default: break;
    }

    if (!host) return {};
    platform::TDialogs* dialogs = host->Dialogs();
    switch (funcID) {
        case jsid::appStopWav: host->StopWav(); return {};
        case jsid::appShellExec:
            if (!a.CountIs({1, 2})) return {};
            host->ShellExec(a.Text(0), a.Count() == 2 ? a.Text(1) : std::u16string());
            return {};
        case jsid::appMinimize: host->Minimize(); return {};
        case jsid::appRestore: host->Restore(); return {};
        case jsid::appFileOpenDialog: {
            if (!dialogs) return {};
            platform::TFileDialogOptions o;
            // Any other argument count still opens the dialog, just without a filter.
            if (a.Count() == 1) o.FileTypes = platform::ParseFilterText(a.Text(0));
            return PathResult(dialogs->OpenFile(o));
        }
        case jsid::appFileSaveDialog: {
            if (!dialogs) return {};
            platform::TFileDialogOptions o;
            if (a.Count() == 1 || a.Count() == 2) o.FileTypes = platform::ParseFilterText(a.Text(0));
            // The second argument is the default extension; it is read only when exactly two
            // arguments are given.
            if (a.Count() == 2) o.DefaultExt = Utf8(a.Text(1));
            return PathResult(dialogs->SaveFile(o));
        }
        case jsid::appDirOpenDialog: {
            if (!dialogs) return {};
            auto chosen = dialogs->SelectFolder({});
            // A chosen folder ends in "/" so that a page can append a file name directly:
            // "/home/a" becomes "/home/a/", while "/" stays as it is.
            if (chosen && (chosen->empty() || chosen->back() != '/')) chosen->push_back('/');
            return PathResult(chosen);
        }
        case jsid::appPlayWav:
            if (!a.CountIs({1, 2})) return {};
            host->PlayWavSound(a.Text(0), a.Count() == 2 && a.Flag(1));
            return {};
        case jsid::appOpenFile:
            if (!a.CountIs({1})) return {};
            // The host's bool result is dropped here, as it is for appOpenFileWith and appPlayWav,
            // so the page gets undefined whether or not the file was opened.
            host->OpenFile(a.Text(0));
            return {};
        case jsid::appIsRuntime: return Flag(host->IsRuntime());
        case jsid::appOpenFileWith:
            if (!a.CountIs({2})) return {};
            host->OpenFileWith(a.Text(0), a.Text(1));
            return {};
        case jsid::appReadFile:
            if (!a.CountIs({1})) return {};
            return TJsValue::Text(host->ReadFile(a.Text(0)));
        case jsid::appWriteFile:
            if (!a.CountIs({2})) return {};
            host->WriteFile(a.Text(0), a.Text(1));
            return {};
        case jsid::appFileExists:
            if (!a.CountIs({1})) return {};
            return Flag(host->DoFileExists(a.Text(0)));
        case jsid::appWriteReg:
            if (!a.CountIs({3})) return {};
            return Flag(host->WriteRegistry(a.Text(0), a.Text(1), a.Text(2)));
        case jsid::appReadReg:
            if (!a.CountIs({2})) return {};
            return TJsValue::Text(host->ReadRegistry(a.Text(0), a.Text(1)));
        case jsid::appRemoveReg:
            if (!a.CountIs({2})) return {};
            return Flag(host->RemoveRegistry(a.Text(0), a.Text(1)));
        case jsid::appComputerName: return TJsValue::Text(host->GetPCName());
        case jsid::appUserName: return TJsValue::Text(host->GetPCUserName());
        case jsid::appCreateDir:
            if (!a.CountIs({1})) return {};
            return Flag(host->CreateDir(a.Text(0)));
        case jsid::appDirExists:
            if (!a.CountIs({1})) return {};
            return Flag(host->DirExists(a.Text(0)));
        case jsid::appDocsDir: return TJsValue::Text(host->GetUserDocsDir());
        case jsid::appRemoveFile:
            if (!a.CountIs({1})) return {};
            return Flag(host->RemoveFile(a.Text(0)));
        case jsid::appSetZoomLevel:
            if (!a.CountIs({1})) return {};
            host->SetZoomLevel(a.Int(0));
            return {};
        case jsid::appGetZoomLevel: return IntText(host->GetZoomLevel());
        case jsid::appExecAndWait: {
            if (!a.CountIs({1, 2})) return {};
            // The page's optional flag means "hide", the reverse of showW: true gives 0, while
            // false or a missing flag gives 1.
            const uint16_t showW = (a.Count() == 2 && a.Flag(1)) ? 0 : 1;
            return Flag(host->ExecAndWait(a.Text(0), showW));
        }
        case jsid::appGetCmdOutput: {
            if (!a.CountIs({1, 2, 3})) return {};
            const uint16_t showW = (a.Count() >= 2 && a.Flag(1)) ? 0 : 1;
            // The page passes file, hide flag, folder, but the host takes file, folder, showW. A
            // page that wants a working folder must therefore pass the flag as well; with fewer
            // than three arguments the folder is empty.
            const std::u16string workDir = a.Count() == 3 ? a.Text(2) : std::u16string();
            return TJsValue::Text(host->GetCmdOutput(a.Text(0), workDir, showW));
        }
        default: return {};
    }
}

}  // namespace

std::u16string TBrowserJs::FunctionKey(std::u16string_view name) { return FoldAscii(name); }

// Scans the table in order and folds both sides, so when two rows differ only in case the earlier
// one wins.
int32_t TBrowserJs::FunctionIDByName(std::u16string_view name) {
    const std::u16string key = FunctionKey(name);
    for (const auto& f : JsFunctions)
        if (FunctionKey(f.Name) == key) return f.ID;
    return -1;
}

int32_t TBrowserJs::FunctionIDByName(std::string_view utf8Name) { return FunctionIDByName(utf::Utf8ToUtf16(utf8Name)); }

std::vector<std::pair<std::string, int32_t>> TBrowserJs::NameTable() {
    std::vector<std::pair<std::string, int32_t>> table;
    for (const auto& f : JsFunctions) {
        std::string key = utf::Utf16ToUtf8(FunctionKey(f.Name));
        bool seen = false;
        for (const auto& row : table) seen = seen || row.first == key;
        // The identifier comes from a fresh lookup instead of from f.ID, which keeps this table
        // tied to FunctionIDByName's first-match rule. Rows whose key is already present are
        // skipped.
        if (!seen) table.emplace_back(std::move(key), FunctionIDByName(f.Name));
    }
    return table;
}

std::u16string TBrowserJs::FunctionNameByID(int32_t ID) {
    for (const auto& f : JsFunctions)
        if (f.ID == ID) return std::u16string(f.Name);
    return {};
}

std::u16string TBrowserJs::ExtractFileDir(std::u16string_view path) {
    std::u16string dir = FolderPart(path);
    // An empty folder part also gets the slash, so the result is "/" and never empty.
    if (dir.empty() || dir.back() != u'/') dir.push_back(u'/');
    return dir;
}

// Whatever a handler throws stops here and becomes an error value; the second catch covers types
// not derived from std::exception, which carry no message to pass on.
TJsValue TBrowserJs::ExecuteFunction(TJsBrowser* browser, int32_t funcID, std::span<const TJsValue> params) const {
    try {
        return Run(FHost, browser, funcID, TCall(params));
    } catch (const std::exception& e) { return TJsValue::Error(utf::Utf8ToUtf16(e.what())); } catch (...) {
        return TJsValue::Error(u"Unknown error");
    }
}

}  // namespace pagelark::shared
