// pagelark get FILE URL: answers a plk: URL from a packed executable through the same scheme
// component, request object and content callback as the runtime. The archive is read in
// place, with the runtime's settings of the reader, so nothing is written anywhere.
#include "BuildConfig.h"
#include "Runtime/ExeHtmlSite.h"
#include "Runtime/RequestResolver.h"
#include "Shared/AsyncPlugProto.h"
#include "Shared/IniFile.h"
#include "Shared/Utf.h"
#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include <unistd.h>

namespace pagelark::tools {
namespace {

struct TSchemeRegistryScope {
    TSchemeRegistryScope() = default;
    TSchemeRegistryScope(const TSchemeRegistryScope&) = delete;
    TSchemeRegistryScope& operator=(const TSchemeRegistryScope&) = delete;
    ~TSchemeRegistryScope() { shared::ShutdownSchemeRegistry(); }
};

}  // namespace

int RunGet(TArgList args) {
    TParsedArgs parsed(args, {}, 2, "get");
    const std::string& file = parsed.Positional()[0];
    const std::string& url = parsed.Positional()[1];

    // The runtime's own words for an executable that carries no site.
    TArchiveInput input(file, build::kArchivePassword, "This is not a valid Windows application");
    archive::TAbZipKit& zip = input.Zip();
    zip.MaxExtractSize = runtime::kMaxExtractSize;
    shared::TMemIniFile settings;
    {
        shared::TMemoryStream bytes;
        zip.ExtractToStream(runtime::kSettingsEntry, bytes);
        settings.LoadFromBytes(bytes.Bytes());
    }
    // Set after the settings are read: those fall back to defaults silently, as in the runtime.
    std::string failure;
    zip.OnProcessItemFailure = [&failure](const archive::TZipItem& item, const std::string& message) {
        if (failure.empty()) failure = PrintableName(item.Name) + ": " + message;
    };

    TSchemeRegistryScope registry;
    shared::TZipSiteArchive site(zip);
    runtime::TRequestResolver resolver(site, settings.ReadString(runtime::kSettingsSection, "RootDirName", ""));
    shared::TInternetProtocol plk;
    plk.SetProtocol("plk");
    plk.OnRequestStream = [&resolver](shared::TInternetProtocol* sender, const std::u16string& request,
                                      std::unique_ptr<shared::TStream>& stream) {
        resolver.ResolveRequest(sender, request, stream);
    };
    plk.SetActive(true);

    std::string body;
    const bool served = shared::ServeUrl(url, body) == shared::S_OK;
    if (!failure.empty()) {
        // The runtime would show what it has; the tool says the entry is broken.
        PrintError(PrintableName(url) + ": " + failure);
        return 1;
    }
    if (!served) {
        const size_t colon = url.find(':');
        if (colon == std::string::npos || shared::FindSchemeOwner(url.substr(0, colon)) == nullptr) {
            PrintError(PrintableName(url) + ": declined: not a plk: URL");
        } else {
            const std::string path = runtime::RequestToArchivePath(utf::Utf8ToUtf16(url.substr(colon + 1)));
            PrintError(PrintableName(url) + ": declined: no entry \"" + PrintableName(path) + "\" in the site");
        }
        return 1;
    }
    TFdStream out(STDOUT_FILENO);
    out.Write(body);
    return 0;
}

}  // namespace pagelark::tools
