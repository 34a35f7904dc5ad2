// pagelark get FILE URL: answers a plk: URL from a packed executable through the same scheme
// component, request object and content callback as the runtime.
#include "Runtime/ExeHtmlSite.h"
#include "Runtime/RequestResolver.h"
#include "Shared/AsyncPlugProto.h"
#include "Shared/Utf.h"
#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include <unistd.h>

namespace pagelark::tools {

int RunGet(TArgList args) {
    TParsedArgs parsed(args, {}, 2, "get");
    const std::string& file = parsed.Positional()[0];
    const std::string& url = parsed.Positional()[1];

    runtime::TSiteUnits units(file);
    runtime::TExeHtmlSite& site = units.Site();
    runtime::TRequestResolver resolver(*site.FZipFile, site.ReadString("RootDirName", ""));
    shared::TInternetProtocol plk;
    plk.SetProtocol("plk");
    plk.OnRequestStream = [&resolver](shared::TInternetProtocol* sender, const std::u16string& request,
                                      std::unique_ptr<shared::TStream>& stream) {
        resolver.ResolveRequest(sender, request, stream);
    };
    plk.SetActive(true);

    std::string body;
    if (shared::ServeUrl(url, body) != shared::S_OK) {
        const size_t colon = url.find(':');
        if (colon == std::string::npos || shared::FindSchemeOwner(url.substr(0, colon)) == nullptr) {
            PrintError(url + ": declined: not a plk: URL");
        } else {
            const std::string path = runtime::RequestToArchivePath(utf::Utf8ToUtf16(url.substr(colon + 1)));
            PrintError(url + ": declined: no entry \"" + path + "\" in the site");
        }
        return 1;
    }
    TFdStream out(STDOUT_FILENO);
    out.Write(body);
    return 0;
}

}  // namespace pagelark::tools
