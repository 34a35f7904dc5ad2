#pragma once
// Lookup and dispatch of the window.external functions. The name rule is FunctionIDByName; the
// UI process hands NameTable (made from it) to the web process, which answers a property read
// with one lookup of the name's FunctionKey there (an unknown name is the engine's ordinary
// "not a function"). A call then runs with ExecuteFunction, its arguments in script order.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shared/GlobalMainForm.h"
#include "Shared/JsValue.h"

namespace pagelark::shared {

// The browser of the window whose page called: webFind and webPreview act on it.
class TJsBrowser {
public:
    virtual ~TJsBrowser() = default;
    virtual void ShowFindDialog() = 0;
    virtual void PrintPreview() = 0;
};

class TBrowserJs {
public:
    // host: the main window whose operations the functions run; null runs only the functions
    // that need no host (the command line, appExtractFileDir, webFind, webPreview, SayHello).
    explicit TBrowserJs(TGlobalMainForm* host) : FHost(host) {}

    // Identifier of the row whose name equals `name` with only A-Z folded; -1 when none.
    // No trimming. The UTF-8 form is for engines that hand out UTF-8 names.
    static int32_t FunctionIDByName(std::u16string_view name);
    static int32_t FunctionIDByName(std::string_view utf8Name);
    // The lookup key of a name: A-Z replaced by a-z, nothing else changed (no trimming, no
    // other letters). Two names are the same function exactly when their keys are equal.
    static std::u16string FunctionKey(std::u16string_view name);
    // (key as UTF-8, identifier) for every distinct key of the table, with the identifier
    // FunctionIDByName gives it: what the web process looks property names up in.
    static std::vector<std::pair<std::string, int32_t>> NameTable();
    // Name of the first row with that identifier, or the empty string.
    static std::u16string FunctionNameByID(int32_t ID);

    // Runs function `funcID` with `params` in script order. Returns the result: text, the
    // number 1 or 0 for a flag, undefined for functions without a result, for a wrong
    // argument count and for an unknown identifier. An error raised by the handler or a host
    // operation comes back as TJsValue::Error(message); nothing in the bridge needs repair
    // afterwards. `browser` may be null (webFind/webPreview then do nothing).
    TJsValue ExecuteFunction(TJsBrowser* browser, int32_t funcID, std::span<const TJsValue> params) const;

    // appExtractFileDir's rule: the folder part (FolderPart) ending in "/".
    static std::u16string ExtractFileDir(std::u16string_view path);

private:
    TGlobalMainForm* FHost;
};

}  // namespace pagelark::shared
